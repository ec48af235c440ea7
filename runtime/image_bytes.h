// The bytes of a heap image and of a start-up snapshot: words as the
// machine has them (an image is read only by the build that wrote it),
// read back with bounds checks that turn a short image into `ok = false`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vel::image_bytes {

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool ok = true;
  template <class T>
  T get() {
    T v{};
    if (size_t(end - at) < sizeof(T)) {
      ok = false;
      return v;
    }
    std::memcpy(&v, at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  const uint8_t* take(size_t n) {
    if (size_t(end - at) < n) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = at;
    at += n;
    return p;
  }
};

}  // namespace vel::image_bytes
