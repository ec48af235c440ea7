// COM as the Windows platform code uses it: the apartment of a thread, an
// owned reference, and the factories that the image codecs and the GUI's
// drawing share, each made once on first use.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <unknwn.h>
#include <wincodec.h>

#include <utility>

namespace vel::platform::win32 {

// Joins the calling thread to a single-threaded apartment, once per
// thread; false when COM refuses it. Start-up calls it for the main thread;
// a factory below calls it for a thread that start-up did not set up.
bool com_ready();

// An owned COM reference.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(o.release()) {}
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.release();
    }
    return *this;
  }
  ~Com() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands back a new reference.
  T** out() {
    reset();
    return &p_;
  }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// Releases a reference held in a plain pointer and clears it.
template <typename T>
void drop(T*& p) {
  if (p) std::exchange(p, nullptr)->Release();
}

// The imaging component's factory, made on first use and kept for the
// process; null when it could not be made (every later call answers null
// too, without trying again).
IWICImagingFactory* wic_factory();

}  // namespace vel::platform::win32
#endif
