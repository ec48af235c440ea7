// The start-up snapshot built into the executable: generated at build time
// by vel --write-snapshot (snapshot.h), or empty.
#pragma once
#include <cstddef>

namespace vel {

extern const unsigned char g_snapshot[];
extern const size_t g_snapshot_size;

}  // namespace vel
