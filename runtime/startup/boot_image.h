// The boot image built into the executable: generated at build time by the
// host tool (boot.h), or empty in the host tool itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vel {

extern const unsigned char g_boot_image[];
extern const size_t g_boot_image_size;
// A digest of the image's bytes (FNV-1a, 64 bits), taken when it was written.
extern const uint64_t g_boot_image_digest;

}  // namespace vel
