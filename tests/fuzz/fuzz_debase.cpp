// libFuzzer target: random text through the four decoders behind debase
// (bases 2, 16, 58 and 64), with one-, two- and four-byte characters. A
// text decodes or is refused; what base 16, 58 and 64 decode must encode
// and decode back to the same bytes. A crash or a read past the text is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "datatypes/binary.h"

namespace {

using namespace vel;

using Decoder = bool (*)(const uint8_t*, uint32_t, uint32_t, std::string*);

bool decode_16_plain(const uint8_t* t, uint32_t n, uint32_t unit, std::string* out) {
  return binary::decode_16(t, n, unit, out);
}

// The characters of `data` widened to `unit` bytes each, in a buffer of
// exactly that size (so a read past the end is caught).
std::vector<uint8_t> widen(const uint8_t* data, size_t size, uint32_t unit) {
  std::vector<uint8_t> out(size * unit);
  for (size_t i = 0; i < size; i++) {
    uint32_t c = data[i];
    if (unit > 1 && (i & 7) == 7) c |= 0x100;  // now and then a character beyond one byte
    for (uint32_t k = 0; k < unit; k++) out[i * unit + k] = uint8_t(c >> (8 * k));
  }
  return out;
}

using Encoder = char* (*)(char*, const uint8_t*, size_t);

void round_trip(Decoder decode, Encoder encode, const std::string& bytes) {
  std::string text(bytes.size() * 2 + bytes.size() / 3 * 4 + 8, '\0');
  char* end = encode(text.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string again;
  uint32_t n = uint32_t(end - text.data());
  if (!decode(reinterpret_cast<const uint8_t*>(text.data()), n, 1, &again) || again != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const Decoder decoders[] = {binary::decode_2, decode_16_plain, binary::decode_58, binary::decode_64};
  for (uint32_t unit : {1u, 2u, 4u}) {
    std::vector<uint8_t> text = widen(data, size, unit);
    const Encoder encoders[] = {nullptr, binary::encode_16, binary::encode_58, binary::encode_64};
    for (int k = 0; k < 4; k++) {
      std::string out;
      if (decoders[k](text.data(), uint32_t(size), unit, &out) && encoders[k]) round_trip(decoders[k], encoders[k], out);
    }
    std::string out;
    (void)binary::decode_16(text.data(), uint32_t(size), unit, &out, true);
  }
  return 0;
}
