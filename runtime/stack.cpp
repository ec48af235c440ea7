#include "stack.h"

#include <algorithm>

#include "errors.h"
#include "platform/platform.h"

#if defined(VEL_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vel {

ArgStack g_stack;
uint32_t g_library_code = 0;
uint32_t g_forms_top = 0;
uintptr_t g_machine_floor = 0;

// The stack the floor was set from, for clearing it after a throw.
static uintptr_t g_machine_low = 0, g_machine_high = 0;

void machine_stack_set(uintptr_t low, uintptr_t high) {
  if (!low && !high) platform::thread_stack_bounds(&low, &high);
  if (!low || high <= low) {
    g_machine_floor = g_machine_low = g_machine_high = 0;
    return;
  }
  g_machine_low = low;
  g_machine_high = high;
  // An eighth of the stack: what a mold, a load or a parse as deep as
  // their own limits allow needs beyond a call's, also in the builds that
  // make frames larger.
  constexpr uintptr_t kLeast = uintptr_t(256) << 10, kMost = uintptr_t(32) << 20;
  uintptr_t margin = std::clamp((high - low) / 8, kLeast, kMost);
  g_machine_floor = high - low > 2 * margin ? low + margin : 0;
}

#if defined(VEL_ADDRESS_SANITIZER)
void machine_stack_unwinding() {
  // The sanitizer clears up to 64 MB itself; past that it clears nothing
  // (and says so once a process, a warning this makes moot), and the marks
  // of the unwound frames would stay.
  constexpr uintptr_t kSanitizerReach = uintptr_t(60) << 20, kPage = 4096;
  const uintptr_t here = uintptr_t(__builtin_frame_address(0));
  if (here <= g_machine_low + kPage || here >= g_machine_high || g_machine_high - here <= kSanitizerReach) return;
  const uintptr_t from = (here - kPage) & ~(kPage - 1);
  __asan_unpoison_memory_region(reinterpret_cast<void*>(from), g_machine_high - from);
}
#endif

void machine_stack_overflow() { fire(ErrId::STACK_OVERFLOW); }

void stack_init() {
  if (!g_machine_floor) machine_stack_set(0, 0);
  g_stack.cells_node = alloc_fixed_series(ARG_STACK_CELLS, sizeof(Cell));
  Buffer* b = node_buffer(g_stack.cells_node);
  g_stack.begin = g_stack.top = g_stack.base = reinterpret_cast<Cell*>(b->data());
  g_stack.end = g_stack.begin + ARG_STACK_CELLS;
  auto* frames = static_cast<CallFrame*>(lowlevel_allocate(sizeof(CallFrame) * FRAME_STACK_SIZE));
  g_stack.frames = g_stack.frame_top = frames;
  g_stack.frame_end = frames + FRAME_STACK_SIZE;
}

void stack_overflow() {
  // Leave room for the error's own work before raising it.
  g_stack.top = (g_stack.top - g_stack.begin > 5) ? g_stack.top - 5 : g_stack.begin;
  fire(ErrId::STACK_OVERFLOW);
}

}  // namespace vel
