// The start-up snapshot built into the executable: generated at build time
// by vel --write-snapshot (snapshot.h), or empty.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vel {

extern const unsigned char g_snapshot[];
extern const size_t g_snapshot_size;

// The pages of the snapshot's heap that a start writes, found by a start
// of the executable once it is linked and written over this list in its
// file (snapshot.h); as linked, the list is empty. Defined apart from its
// readers, so that none takes the empty list for a constant.
struct StartPages {
  static constexpr uint32_t MAGIC = 0x56535047;  // "GPSV"
  static constexpr uint32_t MAX_RUNS = 64;
  uint32_t magic;
  uint32_t heap_pages;  // the heap's pages when they were found (0: none found)
  uint32_t count;       // runs used
  uint32_t unused;
  platform::PageRun runs[MAX_RUNS];
};
extern const StartPages g_start_pages;

}  // namespace vel
