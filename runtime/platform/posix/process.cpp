// Process services for the Linux build.
#include <fcntl.h>
#include <fenv.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "platform/platform.h"

namespace vel::platform {

namespace {
std::vector<std::string> g_args;
}

void thread_stack_bounds(uintptr_t* low, uintptr_t* high) {
  *low = *high = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0, guard = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size) {
    (void)pthread_attr_getguardsize(&attr, &guard);
    *low = uintptr_t(addr) + guard;
    *high = uintptr_t(addr) + size;
  }
  pthread_attr_destroy(&attr);
}

void set_args(int argc, char** argv) {
  g_args.assign(argv, argv + argc);
}

void* reserve_pages(size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool commit_pages(void* p, size_t size) { return mprotect(p, size, PROT_READ | PROT_WRITE) == 0; }

void decommit_pages(void* p, size_t size) {
  // Fresh reserved pages in place of whatever was there: pages mapped from
  // a file (map_own_pages) would come back as the file's, not as zeroes,
  // after a mere MADV_DONTNEED.
  if (mmap(p, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED) return;
  madvise(p, size, MADV_DONTNEED);
  mprotect(p, size, PROT_NONE);
}

void protect_pages(void* p, size_t size, bool accessible) {
  mprotect(p, size, accessible ? PROT_READ | PROT_WRITE : PROT_NONE);
}

void release_pages(void* p, size_t size) { munmap(p, size); }

void* alloc_pages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return p;
}

bool free_pages(void* p, size_t size) { return munmap(p, size) == 0; }

void prefault_pages(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Refused by kernels before 5.14, which then fault the pages in as usual.
  madvise(p, size, MADV_POPULATE_WRITE);
#else
  (void)p, (void)size;
#endif
}

namespace {

// size bytes mapped with the given access, starting on a large page's
// boundary: over-reserved by one large page and trimmed.
void* map_on_large_boundary(size_t size, int access, int flags) {
  size_t over = size + LARGE_PAGE_SIZE;
  void* p = mmap(nullptr, over, access, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t at = (start + LARGE_PAGE_SIZE - 1) & ~uintptr_t(LARGE_PAGE_SIZE - 1);
  if (at > start) munmap(p, at - start);
  if (start + over > at + size) munmap(reinterpret_cast<void*>(at + size), start + over - (at + size));
  return reinterpret_cast<void*>(at);
}

void advise_large(void* at, size_t size) {
#ifdef MADV_HUGEPAGE
  // Refused where transparent large pages are off: small pages as usual.
  // The whole block, its last partial large page too (which keeps small
  // pages): one mapping, which grow_large_pages can move whole.
  madvise(at, size, MADV_HUGEPAGE);
#else
  (void)at, (void)size;
#endif
}

}  // namespace

void* alloc_large_pages(size_t size) {
  void* at = map_on_large_boundary(size, PROT_READ | PROT_WRITE, 0);
  if (at) advise_large(at, size);
  return at;
}

void* grow_large_pages(void* p, size_t size, size_t new_size) {
#ifdef MREMAP_FIXED
  // Onto a block reserved on a large page's boundary, so that the large
  // pages move as they are.
  void* to = map_on_large_boundary(new_size, PROT_NONE, MAP_NORESERVE);
  if (!to) return nullptr;
  void* moved = mremap(p, size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, to);
  if (moved == MAP_FAILED) {
    munmap(to, new_size);
    return nullptr;
  }
  return moved;
#else
  (void)p, (void)size, (void)new_size;
  return nullptr;
#endif
}

void* alloc_pages_at(void* at, size_t size, bool large) {
#ifdef MAP_FIXED_NOREPLACE
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE;
#else
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
  if (large && reinterpret_cast<uintptr_t>(at) % LARGE_PAGE_SIZE) return nullptr;
  void* p = mmap(at, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // A kernel that does not know the flag takes the address as a hint only.
  if (p != at) {
    munmap(p, size);
    return nullptr;
  }
  if (large) advise_large(p, size);
  return p;
}

void prefetch_pages(const void* p, size_t size) {
#ifdef MADV_POPULATE_READ
  uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(PAGE_SIZE - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size + PAGE_SIZE - 1) & ~uintptr_t(PAGE_SIZE - 1);
  // Refused by kernels before 5.14, which then fault the pages in as read.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
#else
  (void)p, (void)size;
#endif
}

namespace {

// The file offset of size bytes at image: the loaded segment of the main
// program that holds them, read from the file as it was loaded; -1 when
// none does.
off_t own_file_offset(const void* image, size_t size) {
  struct Find {
    uintptr_t image;
    size_t size;
    off_t offset = -1;
  } find{reinterpret_cast<uintptr_t>(image), size};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the main program has no name here
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const auto& ph = info->dlpi_phdr[i];
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type != PT_LOAD || f->image < start || f->image - start + f->size > ph.p_filesz) continue;
          f->offset = off_t(ph.p_offset + (f->image - start));
        }
        return 1;
      },
      &find);
  return find.offset;
}

// The file must be the one loaded: the first and last words of its copy
// at out as the image has them.
bool same_ends(const void* out, const void* image, size_t size) {
  const auto* o = static_cast<const uint8_t*>(out);
  const auto* in = static_cast<const uint8_t*>(image);
  return std::memcmp(o, in, 64) == 0 && std::memcmp(o + size - 64, in + size - 64, 64) == 0;
}

}  // namespace

bool read_own_bytes(void* to, const void* image, size_t size) {
  if (size < 128) return false;
  off_t offset = own_file_offset(image, size);
  if (offset < 0) return false;
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* out = static_cast<uint8_t*>(to);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return done == size && same_ends(out, image, size);
}

bool own_bytes_mappable(const void* image, size_t size) {
  if (size < 128 || reinterpret_cast<uintptr_t>(image) % PAGE_SIZE) return false;
  off_t offset = own_file_offset(image, size);
  return offset >= 0 && offset % off_t(PAGE_SIZE) == 0;
}

// The pages the system maps around a page fault in a file's mapping (its
// usual 64 KB).
constexpr size_t kAroundPages = 16;

bool map_own_pages(const OwnPages* blocks, size_t count, std::span<const PageRun> written) {
  if (count == 0) return true;
  off_t offsets[8];
  if (count > 8) return false;
  for (size_t i = 0; i < count; i++) {
    const OwnPages& b = blocks[i];
    if (reinterpret_cast<uintptr_t>(b.to) % PAGE_SIZE || reinterpret_cast<uintptr_t>(b.image) % PAGE_SIZE ||
        b.size < 128)
      return false;
    offsets[i] = own_file_offset(b.image, b.size);
    if (offsets[i] < 0 || offsets[i] % off_t(PAGE_SIZE)) return false;
  }
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t mapped = 0;
  while (mapped < count) {
    const OwnPages& b = blocks[mapped];
    if (mmap(b.to, b.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, offsets[mapped]) != b.to) break;
    mapped++;
  }
  close(fd);
  // The pages the caller will write, copied before anything reads them or
  // a fault maps the run of the file around them.
  auto copy_written = [](const OwnPages& b, std::span<const PageRun> runs) {
    auto* to = static_cast<uint8_t*>(b.to);
    size_t pages = (b.size + PAGE_SIZE - 1) / PAGE_SIZE;
    for (const PageRun& run : runs)
      if (run.first < pages && run.count <= pages - run.first)
        prefault_pages(to + size_t(run.first) * PAGE_SIZE, size_t(run.count) * PAGE_SIZE);
  };
  if (mapped == count) {
    copy_written(blocks[0], written);
    for (size_t i = 0; i < count; i++) copy_written(blocks[i], blocks[i].written);
  }
  // The pages come in as they are first read, the system mapping a run of
  // the file's around each fault: a start reads few of them, and making all
  // of them present at once cost more than those faults. The first block's
  // first and last pages, which the check below reads and the heap then
  // writes (its block's size word, what it allocates after its image), are
  // made private at once, before they are read: a page copied when first
  // written after being read is one whose mapping the system must forget,
  // page by page, which costs far more than the copy (in a virtual machine,
  // many faults' worth). The runs next to them come in as a fault there
  // would have brought them.
  if (mapped == count && blocks[0].size >= 2 * kAroundPages * PAGE_SIZE) {
    auto* first = static_cast<uint8_t*>(blocks[0].to);
    uint8_t* last = first + ((blocks[0].size - 1) & ~(PAGE_SIZE - 1));
    prefault_pages(first, PAGE_SIZE);
    prefault_pages(last, PAGE_SIZE);
    prefetch_pages(first + PAGE_SIZE, (kAroundPages - 1) * PAGE_SIZE);
    prefetch_pages(last - (kAroundPages - 1) * PAGE_SIZE, (kAroundPages - 1) * PAGE_SIZE);
  }
  // The file must be the one loaded: else every block is given back to
  // fresh zeroed pages.
  if (mapped == count && same_ends(blocks[0].to, blocks[0].image, blocks[0].size)) return true;
  for (size_t i = 0; i < count; i++)
    mmap(blocks[i].to, blocks[i].size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return false;
}

std::vector<PageRun> own_pages_written(const void* p, size_t size) {
  std::vector<PageRun> runs;
  int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return runs;
  // One word a page: bit 63 present, bit 61 a page of a file (or shared);
  // a present page that is not the file's is this process's copy.
  uintptr_t first = reinterpret_cast<uintptr_t>(p) / PAGE_SIZE;
  size_t pages = (size + PAGE_SIZE - 1) / PAGE_SIZE;
  std::vector<uint64_t> entries(pages);
  size_t bytes = pages * sizeof(uint64_t);
  bool ok = pread(fd, entries.data(), bytes, off_t(first * sizeof(uint64_t))) == ssize_t(bytes);
  close(fd);
  if (!ok) return runs;
  for (size_t i = 0; i < pages; i++) {
    if (!(entries[i] >> 63) || ((entries[i] >> 61) & 1)) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == i) runs.back().count++;
    else runs.push_back({uint32_t(i), 1});
  }
  return runs;
}

bool patch_own_file(const std::string& file, const void* image, const void* expect, const void* bytes, size_t size) {
  off_t offset = own_file_offset(image, size);
  if (offset < 0) return false;
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> now(size);
  bool ok = pread(fd, now.data(), size, offset) == ssize_t(size) && std::memcmp(now.data(), expect, size) == 0 &&
            pwrite(fd, bytes, size, offset) == ssize_t(size);
  return close(fd) == 0 && ok;
}

// The program's own bounds, from the linker (weak: absent, nothing is done).
// The code is taken from the ELF header on: a linker that gives read-only
// data a segment of its own may put its executable start there, after the
// code.
extern "C" {
[[gnu::weak]] extern char __ehdr_start[];
[[gnu::weak]] extern char etext[];
[[gnu::weak]] extern char __data_start[];
[[gnu::weak]] extern char _end[];
}

namespace {

// The program's break as it started, before the allocator first moved it.
uintptr_t g_start_break = 0;

uintptr_t page_down(const void* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(PAGE_SIZE - 1); }
uintptr_t page_up(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) + PAGE_SIZE - 1) & ~uintptr_t(PAGE_SIZE - 1);
}

}  // namespace

std::span<uint8_t> program_data() {
  if (!__data_start || !_end || _end <= __data_start) return {};
  return {reinterpret_cast<uint8_t*>(page_down(__data_start)), page_up(_end) - page_down(__data_start)};
}

std::span<uint8_t> program_break() {
  uintptr_t now = reinterpret_cast<uintptr_t>(sbrk(0));
  if (!g_start_break || g_start_break % PAGE_SIZE || now == uintptr_t(-1) || now <= g_start_break) return {};
  return {reinterpret_cast<uint8_t*>(g_start_break), page_down(reinterpret_cast<void*>(now)) - g_start_break};
}

namespace {

// Makes an area's runs of pages that a start writes present at once.
void prefault_runs(std::span<uint8_t> area, StartPages::Area which) {
  if (g_start_pages.magic != StartPages::MAGIC) return;
  size_t pages = area.size() / PAGE_SIZE;
  for (uint32_t i = 0; i < g_start_pages.count[which] && i < StartPages::MAX_RUNS; i++) {
    const PageRun& run = g_start_pages.runs[which][i];
    if (run.first < pages && run.count <= pages - run.first)
      prefault_pages(area.data() + size_t(run.first) * PAGE_SIZE, size_t(run.count) * PAGE_SIZE);
  }
}

// Makes the program's code present in one request: a start runs code
// spread over much of it (the static constructors, the type tables'
// entries; the native link puts them together, and a script's own code
// lies anywhere), and each page fault costs more than mapping the pages does,
// most of all in a virtual machine. The data is left alone: the loader has
// mapped its pages already (with its own tables' next to them), the few a
// start writes are written by then, and making the others private would
// copy each of them and have the system forget its mapping page by page.
// The zeroed data is left to come in page by page as it is written: most of
// it is caches a start never touches (the evaluator's probes, reactivity's
// lists found), and clearing all of its pages cost more than the faults of
// the few a start writes. Refused by kernels before 5.14, which fault the
// code in as usual.
void map_program_pages() {
#if defined(MADV_POPULATE_READ)
  if (__ehdr_start && etext && __ehdr_start < etext)
    madvise(reinterpret_cast<void*>(page_down(__ehdr_start)), page_up(etext) - page_down(__ehdr_start),
            MADV_POPULATE_READ);
#endif
}

// Runs before the constructors of every static object, whose pages it makes
// present.
[[gnu::constructor(101)]] void prepare_heap() {
  g_start_break = reinterpret_cast<uintptr_t>(sbrk(0));
  map_program_pages();
  // The allocator's heap grows by moving the break, a large page at a time
  // rather than its default of a few pages. Its pages stay small: a start
  // touches about fifty of them, scattered over its first megabyte (the
  // evaluator's stacks are reserved whole and used from their bottom), and
  // faulting those in costs less than clearing a large page would.
  mallopt(M_TOP_PAD, int(LARGE_PAGE_SIZE));
  mallopt(M_MMAP_THRESHOLD, 128 << 10);  // the allocator's default
  // The pages of the program's data and of the allocator's heap that a
  // start writes, made present in a request a run rather than a fault a
  // page. The allocator first takes its heap, at every start, so that its
  // blocks lie where the start that found them had them.
  prefault_runs(program_data(), StartPages::DATA);
  void* volatile first = std::malloc(1);
  std::free(first);
  prefault_runs(program_break(), StartPages::BREAK);
}

}  // namespace

void init_fpu() {
  // IEEE double, round to nearest, nothing traps.
#if defined(__x86_64__) && defined(__GLIBC__)
  // As fesetround(FE_TONEAREST) and fedisableexcept(FE_ALL_EXCEPT) set both
  // units, without the math library, which a start then need not open
  // (math_library.cpp).
  uint16_t control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = uint16_t((control & ~0x0C00u) | FE_ALL_EXCEPT);
  __asm__ volatile("fldcw %0" : : "m"(control));
  uint32_t status;
  __asm__ volatile("stmxcsr %0" : "=m"(status));
  status = (status & ~0x6000u) | (uint32_t(FE_ALL_EXCEPT) << 7);
  __asm__ volatile("ldmxcsr %0" : : "m"(status));
#else
  fesetround(FE_TONEAREST);
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

std::atomic<int> g_interrupt_pending{0};
// Set from the signal handler, which may touch nothing else.
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

std::atomic<bool> g_interrupt_halts{false};
bool g_exit_by_interrupt = false;

void on_fault(int sig) {
  int code = 99;
  switch (sig) {
    case SIGSEGV: code = 1; break;
    case SIGFPE: code = 13; break;
    case SIGILL: code = 17; break;
    case SIGBUS: code = 34; break;
  }
  fatal_error(code, 0);
}

// Runs on whichever thread the system picks, in the middle of anything:
// only async-signal-safe calls. The evaluator takes the flag at its next
// block; a second interrupt before it has is the default action's (the
// handler blocks SIGINT, so the raised one lands as it returns).
void on_interrupt(int) {
  if (g_interrupt_pending.exchange(1) == 0) return;
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
}

// Registered before every other exit handler, so it runs after them (the
// line editor has put the terminal back): a process ended by Ctrl+C ends
// by SIGINT, which a shell running it as part of a script acts on.
void reraise_interrupt() {
  if (!g_exit_by_interrupt) return;
  signal(SIGINT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGINT);
}

}  // namespace

void interrupt_halts(bool on) { g_interrupt_halts.store(on); }

bool interrupts_halt() { return g_interrupt_halts.load(); }

void exit_interrupted() {
  g_exit_by_interrupt = true;
  std::exit(130);
}

void install_fault_handlers() {
  // Faults report like the Windows build's exception filter. Sanitizer
  // builds keep their own handlers, which report more.
#if !defined(__SANITIZE_ADDRESS__)
  struct sigaction sa {};
  sa.sa_handler = on_fault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) sigaction(sig, &sa, nullptr);
#endif
  // A shell starts background jobs with SIGINT ignored: they are not the
  // terminal's to stop. No SA_RESTART: a read waiting for input returns,
  // and its caller sees the interrupt.
  struct sigaction was {};
  sigaction(SIGINT, nullptr, &was);
  if (was.sa_handler == SIG_IGN) return;
  std::atexit(reraise_interrupt);
  struct sigaction si {};
  si.sa_handler = on_interrupt;
  sigemptyset(&si.sa_mask);
  sigaction(SIGINT, &si, nullptr);
}

void init() {}

std::vector<std::string> command_line_args(bool& ok) {
  ok = true;
  return g_args;
}

std::string command_line() {
  std::string line;
  for (size_t i = 0; i < g_args.size(); i++) {
    if (i) line += ' ';
    const std::string& a = g_args[i];
    bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
    if (quote) line += '"';
    line += a;
    if (quote) line += '"';
  }
  return line;
}

bool test_mode() { return true; }

void write_stream(Stream s, const char* bytes, size_t n) {
  int fd = s == Stream::Out ? 1 : 2;
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += w;
    n -= size_t(w);
  }
}

void error_box(const std::string& caption, const std::string& text) {
  std::string msg = caption + ": " + text + "\n";
  write_stream(Stream::Err, msg.data(), msg.size());
}

void exit_process(int status) {
  std::exit(status);
}

bool read_file(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace vel::platform
