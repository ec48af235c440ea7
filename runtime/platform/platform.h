// The operating system as the runtime sees it. One implementation per OS:
// platform/win32/ (Windows, the product) and platform/posix/ (Linux).
// Everything here is thin: policy belongs to the callers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vel::platform {

// --- virtual memory --------------------------------------------------------
constexpr size_t PAGE_SIZE = 4096;
void* reserve_pages(size_t size);               // address space only; nullptr on failure
bool commit_pages(void* p, size_t size);        // inside a reserved range
void decommit_pages(void* p, size_t size);
// Pages kept committed (with their contents) but made inaccessible, or
// accessible again.
void protect_pages(void* p, size_t size, bool accessible);
void release_pages(void* p, size_t size);       // a whole reserved range
void* alloc_pages(size_t size);                 // reserved and committed; nullptr on failure
bool free_pages(void* p, size_t size);
// A hint that committed pages are about to be written: they are made
// present in one request rather than by a fault each. Nothing where the
// system has no such request.
void prefault_pages(void* p, size_t size);
// As alloc_pages, for a block whose start is written whole as soon as it
// is made: where the system has large pages (2 MB) for the asking, the
// block starts on a large page's boundary and its whole large pages are
// marked to be backed by them, one fault or one request each instead of one
// per page (the rest has small pages). Freed by free_pages.
constexpr size_t LARGE_PAGE_SIZE = size_t(2) << 20;
void* alloc_large_pages(size_t size);
// A block of alloc_large_pages (size bytes) made new_size bytes long, its
// pages moved, not copied: its bytes stay as they were, those added are
// zero, and it starts on a large page's boundary again. Answers the new
// address (the old one no longer holds the block), or nullptr where that
// cannot be done (the block is then as it was).
void* grow_large_pages(void* p, size_t size, size_t new_size);
// As alloc_pages (or alloc_large_pages, with large; at then lies on a
// large page's boundary), at exactly the address at: nullptr when any of
// those pages is taken already (nothing there is replaced) or the system
// cannot place a block.
void* alloc_pages_at(void* at, size_t size, bool large);
// A hint that size bytes of read-only data at p (any address: the pages
// around it are meant) are about to be read whole: they are made present
// in one request. Nothing where the system has no such request.
void prefetch_pages(const void* p, size_t size);
// Copies size bytes of this executable's own read-only data (at image, as
// loaded) to `to`, read from the executable's file: the system copies them
// from its cache, and the executable's pages are not mapped in for it.
// Answers false where that cannot be done (the caller copies).
bool read_own_bytes(void* to, const void* image, size_t size);
// A run of pages of a block: its first page's number in the block and how
// many.
struct PageRun {
  uint32_t first;
  uint32_t count;
};
// The running thread's stack: its lowest usable address (above any guard
// pages the system keeps) and the address just past its top. Both 0 where
// the system cannot tell.
void thread_stack_bounds(uintptr_t* low, uintptr_t* high);
// As read_own_bytes, with no copy made, for blocks of the executable's
// pages: the pages of the executable's file that hold each block's image
// are mapped at its `to`, each copied only when first written. image and
// `to` lie on page boundaries; size bytes are mapped (the last page whole).
// The file is opened once, and the ends are compared with the first
// block's only. false: some were not mapped, and no `to` is to be relied
// on (each holds what it held, or pages of zeroes): the caller commits and
// writes each block itself.
struct OwnPages {
  void* to;
  const void* image;
  size_t size;
  std::span<const PageRun> written = {};  // as `written` below, of this block
};
// `written`: runs of the first block's pages that the caller will write,
// copied at once before anything reads them (a page copied when first
// written after being read is one whose mapping the system must forget
// first, which costs far more than the copy); a block's own runs likewise.
bool map_own_pages(const OwnPages* blocks, size_t count, std::span<const PageRun> written = {});
// The runs of the pages from p on (size bytes, mapped by map_own_pages)
// that this process has written so far: copies of the file's, no longer
// its. Empty where the system cannot tell.
std::vector<PageRun> own_pages_written(const void* p, size_t size);
// Writes size bytes over the bytes of the executable file `file` that this
// executable loaded at image (the same build: its bytes there must equal
// `expect` first). false when it cannot.
bool patch_own_file(const std::string& file, const void* image, const void* expect, const void* bytes, size_t size);
// The pages a start writes, found by a start of the executable once it is
// linked and written over this list in its file (startup/snapshot.h); as
// linked, the list is empty. An area's runs number its pages from its
// first: the snapshot's heap as mapped from the executable (copied as it
// is mapped: map_own_pages), the program's own data, the allocator's
// heap (both made present before the program's constructors run), and the
// node slots and stamps of the snapshot's pools (of the first run of pools
// mapped from the executable, copied as they are mapped).
// Defined apart from its readers, so that none takes the empty list for a
// constant.
struct StartPages {
  static constexpr uint32_t MAGIC = 0x56535047;
  static constexpr uint32_t MAX_RUNS = 64;
  enum Area : uint32_t { HEAP, DATA, BREAK, SLOTS, STAMPS, AREAS };
  uint32_t magic;
  uint32_t heap_pages;  // the snapshot heap's pages when they were found (0: none found)
  uint32_t count[AREAS];
  PageRun runs[AREAS][MAX_RUNS];
};
extern const StartPages g_start_pages;
// The program's own data, initialised and zeroed, and the allocator's heap
// from the program's break as it started to the break now: empty where
// unknown.
std::span<uint8_t> program_data();
std::span<uint8_t> program_break();
// Whether map_own_pages can map the executable's pages of image (its bytes
// and any of them from a page boundary on).
bool own_bytes_mappable(const void* image, size_t size);

// --- process start ---------------------------------------------------------
// Floating point: IEEE double, round to nearest, every exception masked.
void init_fpu();
// Fault handling: faults end the process through fatal_error with the
// runtime error number of the fault.
void install_fault_handlers();
// Ctrl+C (SIGINT, the console's Ctrl+C event) only sets
// g_interrupt_pending; the evaluator takes it at its next block. There it
// halts the evaluation under way when the console has asked for that
// (interrupt_halts(true): commands typed at a terminal), and otherwise ends
// the process as an interrupted one (exit_interrupted). A second Ctrl+C
// while one is still pending ends the process at once (a native that runs
// long never looks). A Ctrl+C that was ignored when the process started (a
// background job) stays ignored.
void interrupt_halts(bool on);
bool interrupts_halt();
// Ends the process as one stopped by Ctrl+C: status 130, as shells report
// an interrupt (on Linux by SIGINT itself, once the exit handlers have run,
// so that a shell running the process knows it was interrupted).
[[noreturn]] void exit_interrupted();
extern std::atomic<int> g_interrupt_pending;
// Platform start of the runtime initialisation: COM, crypto provider,
// console detection. Idempotent.
void init();
// The Linux build takes its arguments from main; Windows reads the wide
// command line itself and ignores this.
void set_args(int argc, char** argv);
// Command-line arguments as UTF-8, program path first. `ok` is false when
// the system could not split the command line.
std::vector<std::string> command_line_args(bool& ok);
// The whole command line as typed (UTF-8).
std::string command_line();

// True when the GUI must not block on message boxes (tests, CI, no display).
bool test_mode();

// --- standard streams -------------------------------------------------------
enum class Stream { Out, Err };
// The line end of text on the standard streams, the same for every line a
// process writes: CR LF on Windows, LF on Linux.
#ifdef _WIN32
inline constexpr char LINE_END[] = "\r\n";
#else
inline constexpr char LINE_END[] = "\n";
#endif
void write_stream(Stream s, const char* bytes, size_t n);
// Shows a fatal or uncaught-error report: a task-modal message box on
// Windows, standard error in test mode and on Linux.
void error_box(const std::string& caption, const std::string& text);

[[noreturn]] void exit_process(int status);

// --- files (the minimum start-up needs; the file system layer is elsewhere) --
// Reads a whole file named by a UTF-8 path. False when it cannot be read.
bool read_file(const std::string& path, std::string& out);

}  // namespace vel::platform
