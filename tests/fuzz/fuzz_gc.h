// The collector in fuzz runs. It is on for every input, so that memory a
// run no longer holds is reclaimed between inputs and long runs stop only
// for faults. Every Nth input (FUZZ_GC_EVERY; 16, or 64 with the boot
// library) runs in stress mode: a collection that moves every live buffer
// at every Mth allocation (FUZZ_GC_STRIDE, default 64), starting one
// allocation later for each such input, so that over M of them a value
// held only by a C++ local across any allocation of a run is found
// (FUZZ_GC_VERIFY=1 checks the heap after each). A collection at every
// allocation (FUZZ_GC_STRIDE=1) moves the whole booted heap thousands of
// times per input: a few inputs a second, which is no fuzzing.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "collector.h"

namespace fuzz_gc {

inline uint32_t g_every = 16;
inline uint32_t g_stride = 64;
inline uint32_t g_inputs = 0;
inline uint32_t g_stressed = 0;
inline bool g_verify = false;

// After runtime_init_for_tests, which leaves the collector off. A target
// that boots the whole library (whose heap each stress collection moves)
// takes stress inputs less often.
inline void init(uint32_t every = 16) {
  g_every = every;
  if (const char* s = std::getenv("FUZZ_GC_EVERY"); s && *s) g_every = uint32_t(std::strtoul(s, nullptr, 10));
  if (const char* s = std::getenv("FUZZ_GC_STRIDE"); s && *s) g_stride = uint32_t(std::strtoul(s, nullptr, 10));
  if (g_stride == 0) g_stride = 1;
  if (const char* s = std::getenv("FUZZ_GC_VERIFY"); s && *s == '1') g_verify = true;
  vel::g_gc.enabled = true;
}

// One input's run; the stress mode lasts while it lives.
class Input {
 public:
  Input() : stress_(g_every && ++g_inputs % g_every == 0) {
    if (!stress_) return;
    vel::g_gc.stress = g_stride;
    // The first collection comes after stride - phase allocations.
    vel::g_gc.stress_count = g_stressed++ % g_stride;
    vel::g_gc.verify = g_verify;
  }
  ~Input() {
    if (!stress_) return;
    vel::g_gc.stress = 0;
    vel::g_gc.verify = false;
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

 private:
  bool stress_;
};

}  // namespace fuzz_gc
