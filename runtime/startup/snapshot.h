// Start-up from a snapshot: the heap as the boot library left it, written
// at build time and put back in place at start instead of evaluating the
// boot image again.
//
// The build runs an executable that has the boot image but no snapshot
// (`vel --write-snapshot OUT`): it initialises the runtime, runs the boot
// library as every start does, and writes what that left: the node pools,
// their stamps and every live buffer (memory.h), every registered root,
// and the counters that name things in the heap (object classes, node compactions, collections).
// A fingerprint of the runtime as its initialisation leaves it before the
// heap's words are made (runtime_init.h) goes with them: start-up takes the
// snapshot only when its own runtime matches it, node for node and root for
// root, and else makes the words and evaluates the boot image. The C++
// tables those steps fill (symbol ids, global indexes) travel with the heap.
// The heap is written for a fixed address (memory.h): a start that finds it
// free maps the heap's pages, node slots and stamps from the executable as
// they stand; one that finds it taken moves them as it reads them. The
// argument caches of the library's callables are built before the heap is
// written, so that a start's first call of each writes none.
//
// What the snapshot cannot carry is made again after it is in place:
//   - the routine registry (C++ entry points), registered in the same order
//     before the heap is replaced, so that every routine! keeps its id;
//   - the compiled forms of blocks (malloc'd): dropped when written, each
//     block compiled again when it next runs;
//   - the entry points of the C++ stand-ins of library bodies
//     (library_bodies.h): their table travels with the heap, checked by the
//     writer against the heap it writes, and a start from the executable's
//     own snapshot puts its entry points in it without reading the bodies
//     (another snapshot's start checks every entry, and reads the bodies
//     again when one no longer holds);
//   - what the boot code takes from the process (the command line, the
//     boot arguments, the current folder), taken again as the library's
//     steps take it (take_command_line);
//   - the GUI platform object, made on first use as before.
// The writer refuses (and says why) when the boot left state outside the
// heap that it cannot carry: external resources or used value slots.
// Only the native build has a snapshot: a cross build cannot run its own
// executable to write one, and the Windows boot code also takes the
// application-data folder and the displays from the process.
// Each start takes a hash seed of its own: the snapshot's tables, hashed
// under the writer's (written with them), rehash themselves on their first
// use; a word table keeps the writer's seed for its look-ups and new words
// until a new word meets a long run of buckets (hashtable.h).
//
// VEL_BOOT=eval starts the old way, evaluating the boot image.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cell.h"
#include "memory.h"

namespace vel::snapshot {

// The snapshot built into this executable (empty when it has none).
std::span<const uint8_t> embedded();

// Whether start-up should try the snapshot (one is embedded and VEL_BOOT
// does not ask for evaluation).
bool wanted();

// Of a runtime just initialised: a digest of its heap's shape, its roots
// and its build, which the snapshot must match.
uint64_t fingerprint();

// After the boot library ran in a runtime whose fingerprint, taken before,
// was before_boot: the snapshot, or an empty vector with the reason in why.
std::vector<uint8_t> write(uint64_t before_boot, std::string* why);

// Puts the snapshot in place of the boot library's evaluation, in a runtime
// just initialised (it registers the routines). Answers null, or why the
// snapshot does not fit, with the heap untouched.
const char* load(std::span<const uint8_t> image);

// The console's launch, the last step of every start: the snapshot's
// block, or one loaded now in a start that evaluated the boot image.
may_gc Cell launch_code();

// Host tool: initialises, boots, writes the snapshot as a C++ source (out
// ending in ".cpp") or raw bytes. Answers the process status.
int write_file(const std::string& out);

// The pages a start writes (platform::StartPages): the build runs a copy
// of the linked executable on an empty script with VEL_WRITE_START_PAGES
// naming the executable, and the copy writes, as it exits, the pages it
// has written of the snapshot's heap and its pools' node slots and stamps,
// of its own data and of the allocator's heap into that file's list. A
// start makes those pages present at once: the snapshot's copied as it
// maps them, before
// anything reads them (a page mapped as the file's when read and copied
// when then written costs the system far more than one copied at once),
// the others a request a run instead of a fault a page. Registered at exit
// by load when the variable is set.
void write_start_pages();

}  // namespace vel::snapshot
