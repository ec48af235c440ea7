#include "startup/startup.h"

#include "action_frames.h"

// Address sanitizing follows threads, not stacks switched under it.
#if defined(__SANITIZE_ADDRESS__)
#define VEL_STACK_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEL_STACK_THREAD 1
#endif
#endif

#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#endif

#include <new>
#include <string>
#include <string_view>

#include "collector.h"
#include "datatypes/error.h"
#include "datatypes/registry.h"
#include "datatypes/word.h"
#include "errors.h"
#include "evaluator/script.h"
#include "fatal.h"
#include "gui/event_routines.h"
#include "gui/platform.h"
#include "io/codecs.h"
#include "io/csv.h"
#include "io/json.h"
#include "platform/platform.h"
#include "roots.h"
#include "startup/boot.h"
#include "startup/library_routines.h"
#include "startup/library.h"
#include "startup/runtime_init.h"
#include "startup/snapshot.h"
#include "stack.h"
#include "startup/system_routines.h"

namespace vel {

namespace {

// The boot code makes every native and action with `make`, so the word
// starts out holding the make action over a bare spec; the library then
// defines it with its full spec.
may_gc void seed_make_word() {
  RootedCell spec(load_text("[type spec] 1"));
  RootedCell make(
      call_action(act::make::SHAPE, {{act::make::TYPE, datatype_cell(TYPE_ACTION)}, {act::make::SPEC, *spec}}));
  Cell w = word::load("make");
  word::set(&w, *make);
}

}  // namespace

void start_runtime() {
  bool wanted = snapshot::wanted();
  if (wanted) {
    std::span<const uint8_t> image = snapshot::embedded();
    memory_expect_image(image.size(), platform::own_bytes_mappable(image.data(), image.size()));
  }
  // The heap's words come from the snapshot when it is taken, else they are
  // made as the boot library's evaluation needs them.
  runtime_init_base();
  g_gc.enabled = true;
  g_initialising = false;
  const char* why = wanted ? snapshot::load(snapshot::embedded()) : "not used";
  memory_release_image_room();
  if (why) {
    memory_whole_first_pool();
    g_gc.enabled = false;
    runtime_init_words();
    g_gc.enabled = true;
    g_initialising = false;
    note_init(std::string("boot library evaluated (snapshot: ") + why + ")");
    run_boot_library();
  } else {
    note_init(memory_image_moved() ? "boot library from the snapshot (its heap moved: the address it was written for is taken)"
                                   : "boot library from the snapshot");
  }
  collector_boot_done();
}

void register_all_routines() {
  register_system_routines();
  register_library_routines();
  codecs::register_routines();
  json::register_routines();
  csv::register_routines();
  gui::register_routines();
  gui::register_event_routines();
  gui::register_reactivity_routines();
  library::register_routine_maker();
}

void run_boot_library() {
  seed_make_word();
  register_all_routines();
  boot::run();
  collector_boot_done();
}

int write_boot_image(const std::string& out, const std::string& root, const std::string& manifest) {
  runtime_init();
  g_gc.enabled = true;
  g_initialising = false;
  return boot::write_image(out, root, manifest);
}

#if !defined(_WIN32) && !defined(VEL_STACK_THREAD)
namespace {

// The big stack's context and the job run on it: the process has one
// thread, so nothing it unmaps or changes in its pages waits for another
// processor to forget them.
ucontext_t g_outer_context;
int (*g_stack_job)() = nullptr;
int g_stack_result = 0;

void run_stack_job() { g_stack_result = g_stack_job(); }

}  // namespace
#endif

int run_with_big_stack(int (*fn)()) {
#ifdef _WIN32
  machine_stack_set(0, 0);
  return fn();  // the linker reserves the main thread's stack
#elif !defined(VEL_STACK_THREAD)
  // The main thread itself moves to a stack of its own: reserved, not
  // committed (pages come as the stack grows), with a guard page below.
  constexpr size_t kStack = size_t(256) << 20, kGuard = size_t(64) << 10;
  void* area = mmap(nullptr, kStack + kGuard, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (area == MAP_FAILED) return fn();
  mprotect(area, kGuard, PROT_NONE);
  // The top of the stack, which a script reaches (the start itself, which
  // compiles nothing, goes some 40 KB deep; compiling a script's first
  // blocks some 100 KB), present at once rather than a fault per page.
  constexpr size_t kPresent = size_t(128) << 10;
  platform::prefault_pages(static_cast<uint8_t*>(area) + kGuard + kStack - kPresent, kPresent);
  ucontext_t inner;
  getcontext(&inner);
  inner.uc_stack.ss_sp = static_cast<uint8_t*>(area) + kGuard;
  inner.uc_stack.ss_size = kStack;
  inner.uc_link = &g_outer_context;
  g_stack_job = fn;
  makecontext(&inner, run_stack_job, 0);
  // (The system knows the thread's stack, not this one.)
  const uintptr_t floor = g_machine_floor, low = uintptr_t(area) + kGuard;
  machine_stack_set(low, low + kStack);
  if (swapcontext(&g_outer_context, &inner) != 0) {
    munmap(area, kStack + kGuard);
    machine_stack_set(0, 0);
    return fn();
  }
  g_machine_floor = floor;
  munmap(area, kStack + kGuard);
  return g_stack_result;
#else
  // Sanitizer builds: a thread, which they follow, of four times that
  // stack size: the sanitizer's frames are some four times the release's
  // (a guard zone around each local, no place shared by two scopes), and
  // a recursion meets the engine's own stacks before the machine stack's
  // floor there as in the release, at the same depth at every run.
  struct Job {
    int (*fn)();
    int result;
  } job{fn, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(1024) << 20);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    machine_stack_set(0, 0);
    j->result = j->fn();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, &job) != 0) {
    machine_stack_set(0, 0);
    return fn();
  }
  pthread_join(thread, nullptr);
  return job.result;
#endif
}

void run_outermost(void (*body)()) {
  try {
    body();
  } catch (const LowLevelThrow& t) {
    fatal_error(t.value == QUIET_EXIT_MARKER ? 0 : 95, 0);
  } catch (const VelError& e) {
    std::string caption, text;
    error::uncaught_report(e, &caption, &text);
    platform::error_box(caption, text);
    lowlevel_free_all();
    platform::exit_process(EXIT_UNCAUGHT_ERROR);
  } catch (const std::bad_alloc&) {
    fatal_error(94, 0);
  } catch (...) {
    fatal_error(95, 0);
  }
}

}  // namespace vel
