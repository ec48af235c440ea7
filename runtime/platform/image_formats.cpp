#include "platform/image_formats.h"

#include <algorithm>

#include "byteorder.h"
#include "platform/image.h"

namespace vel::image {

namespace {

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

}  // namespace

void bmp_write(uint32_t w, uint32_t h, const uint8_t* pixels, size_t stride, std::vector<uint8_t>& o) {
  uint32_t data = uint32_t(size_t(w) * h * 4);
  o.reserve(o.size() + 14 + 124 + size_t(data));
  o.push_back('B');
  o.push_back('M');
  put32(o, 14 + 124 + data);
  put32(o, 0);
  put32(o, 14 + 124);
  put32(o, 124);
  put32(o, w);
  put32(o, h);
  put16(o, 1);
  put16(o, 32);
  put32(o, 3);  // bit fields
  put32(o, data);
  put32(o, 2835);  // 72 dpi
  put32(o, 2835);
  put32(o, 0);
  put32(o, 0);
  put32(o, 0x00FF0000);
  put32(o, 0x0000FF00);
  put32(o, 0x000000FF);
  put32(o, 0xFF000000);
  put32(o, 0x73524742);           // sRGB
  o.insert(o.end(), 36 + 12, 0);  // end points, gamma
  put32(o, 4);                    // intent: images
  put32(o, 0);
  put32(o, 0);
  put32(o, 0);
  for (uint32_t y = h; y-- > 0;) {
    const uint8_t* row = pixels + size_t(y) * stride;
    o.insert(o.end(), row, row + size_t(w) * 4);
  }
}

GifFrame gif_index(uint32_t w, uint32_t h, const uint8_t* pixels, size_t stride) {
  GifFrame f;
  std::vector<uint32_t>& colors = f.colors;
  bool any_transparent = false;
  colors.reserve(size_t(w) * h);
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t* p = pixels + size_t(y) * stride;
    for (uint32_t x = 0; x < w; x++, p += 4) {
      if (p[3] < 128) any_transparent = true;
      else colors.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
  }
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  bool exact = colors.size() + (any_transparent ? 1 : 0) <= 256;
  if (!exact) {
    colors.clear();
    for (int r = 0; r < 6; r++)
      for (int g = 0; g < 7; g++)
        for (int b = 0; b < 6; b++) colors.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 255 / 6) << 8 | uint32_t(b * 51));
  }
  colors.shrink_to_fit();
  if (any_transparent) f.transparent = int(colors.size());
  f.indexes.resize(size_t(w) * h);
  uint8_t* out = f.indexes.data();
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t* p = pixels + size_t(y) * stride;
    for (uint32_t x = 0; x < w; x++, p += 4) {
      if (p[3] < 128 && any_transparent) {
        *out++ = uint8_t(f.transparent);
      } else if (exact) {
        uint32_t c = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        *out++ = uint8_t(std::lower_bound(colors.begin(), colors.end(), c) - colors.begin());
      } else {
        int r = (p[2] + 25) / 51, g = (p[1] * 6 + 127) / 255, b = (p[0] + 25) / 51;
        *out++ = uint8_t((r * 7 + g) * 6 + b);
      }
    }
  }
  return f;
}

namespace {

// TIFF tags and field types the layout check reads.
enum : uint16_t {
  TAG_WIDTH = 256,
  TAG_LENGTH = 257,
  TAG_STRIP_OFFSETS = 273,
  TAG_SAMPLES = 277,
  TAG_ROWS_PER_STRIP = 278,
  TAG_STRIP_BYTES = 279,
  TAG_PLANAR = 284,
  TAG_TILE_WIDTH = 322,
  TAG_TILE_LENGTH = 323,
  TAG_TILE_OFFSETS = 324,
  TAG_TILE_BYTES = 325,
};
enum : uint16_t { TYPE_BYTE = 1, TYPE_SHORT = 3, TYPE_LONG = 4 };

// Bytes per value of each field type, 1 .. 13; 0 for a type the codecs skip.
uint64_t tiff_type_size(uint16_t type) {
  static constexpr uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(sizes) ? sizes[type] : 0;
}

class TiffLayout {
 public:
  explicit TiffLayout(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()), intel_(s.size() >= 2 && s[0] == 'I') {}

  uint16_t u16(size_t at) const { return intel_ ? load_le16(p_ + at) : load_be16(p_ + at); }
  uint32_t u32(size_t at) const { return intel_ ? load_le32(p_ + at) : load_be32(p_ + at); }
  size_t size() const { return n_; }

  // Whether [at, at + length) lies inside the bytes.
  bool inside(uint64_t at, uint64_t length) const { return at <= n_ && length <= n_ - at; }

  // The directory at `at`, when its entry count, entries and next-directory
  // offset all lie inside the bytes past the header.
  bool directory_ok(uint64_t at) const {
    if (at < 8 || !inside(at, 2)) return false;
    uint16_t count = u16(size_t(at));
    return count >= 1 && inside(at + 2, uint64_t(count) * 12 + 4);
  }

  // An entry of the first directory: where its values start, and how many.
  struct Field {
    uint16_t type = 0;
    uint32_t count = 0;
    size_t values = 0;
  };

  // The fields of the directory at `dir`, checked: false when the values of
  // one lie past the end of the bytes.
  bool read_fields(size_t dir) {
    uint16_t count = u16(dir);
    for (size_t i = 0; i < count; i++) {
      size_t e = dir + 2 + 12 * i;
      Field f;
      uint16_t tag = u16(e);
      f.type = u16(e + 2);
      f.count = u32(e + 4);
      uint64_t bytes = tiff_type_size(f.type) * f.count;
      f.values = e + 8;
      if (bytes > 4) {
        f.values = u32(e + 8);
        if (!inside(f.values, bytes)) return false;
      }
      if (tiff_type_size(f.type) == 0) continue;
      for (Slot& slot : slots_)
        if (slot.tag == tag) slot.field = f, slot.present = true;
    }
    return true;
  }

  bool has(uint16_t tag) const { return slot(tag).present; }
  uint32_t count(uint16_t tag) const { return slot(tag).field.count; }

  // Value `i` of an unsigned integer field; false when the field is missing,
  // of another type or shorter.
  bool value(uint16_t tag, uint32_t i, uint32_t& out) const {
    const Slot& s = slot(tag);
    if (!s.present || i >= s.field.count) return false;
    size_t at = s.field.values;
    switch (s.field.type) {
      case TYPE_BYTE: out = p_[at + i]; return true;
      case TYPE_SHORT: out = u16(at + 2 * size_t(i)); return true;
      case TYPE_LONG: out = u32(at + 4 * size_t(i)); return true;
    }
    return false;
  }

  // The first `parts` offsets under `offsets_tag`, with their byte counts
  // under `bytes_tag`, each inside the bytes.
  bool parts_ok(uint16_t offsets_tag, uint16_t bytes_tag, uint64_t parts) const {
    if (parts == 0 || count(offsets_tag) < parts || count(bytes_tag) < parts) return false;
    for (uint32_t i = 0; i < parts; i++) {
      uint32_t at = 0, length = 0;
      if (!value(offsets_tag, i, at) || !value(bytes_tag, i, length) || !inside(at, length)) return false;
    }
    return true;
  }

 private:
  struct Slot {
    uint16_t tag;
    bool present = false;
    Field field{};
  };
  const Slot& slot(uint16_t tag) const {
    for (const Slot& s : slots_)
      if (s.tag == tag) return s;
    return slots_[0];  // never reached: every tag asked for has a slot
  }

  const uint8_t* p_;
  size_t n_;
  bool intel_;
  Slot slots_[11] = {{TAG_WIDTH},          {TAG_LENGTH},       {TAG_STRIP_OFFSETS}, {TAG_SAMPLES},
                     {TAG_ROWS_PER_STRIP}, {TAG_STRIP_BYTES},  {TAG_PLANAR},        {TAG_TILE_WIDTH},
                     {TAG_TILE_LENGTH},    {TAG_TILE_OFFSETS}, {TAG_TILE_BYTES}};
};

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

bool tiff_layout_ok(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8) return false;
  bool intel = bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0;
  if (!intel && !(bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42)) return false;
  TiffLayout t(bytes);
  // The chain, which readers walk to count the directories before they read
  // the first: the fast walk checks each directory before it is followed,
  // and meets the slow one if the chain comes back on itself.
  uint32_t first = t.u32(4);
  auto next = [&](uint32_t dir) { return t.u32(dir + 2 + 12 * size_t(t.u16(dir))); };
  uint32_t slow = first, fast = first;
  if (!t.directory_ok(first)) return false;
  for (;;) {
    fast = next(fast);
    if (fast == 0) break;
    if (!t.directory_ok(fast)) return false;
    fast = next(fast);
    if (fast == 0) break;
    if (!t.directory_ok(fast)) return false;
    slow = next(slow);
    if (slow == fast) return false;
  }
  if (!t.read_fields(first)) return false;
  uint32_t width = 0, height = 0, samples = 1, planar = 1;
  if (!t.value(TAG_WIDTH, 0, width) || !t.value(TAG_LENGTH, 0, height)) return false;
  if (width < 1 || height < 1 || width > SIDE_MAX || height > SIDE_MAX ||
      uint64_t(width) * height * 4 > PIXEL_BYTES_MAX)
    return false;
  if (t.has(TAG_SAMPLES) && !t.value(TAG_SAMPLES, 0, samples)) return false;
  if (t.has(TAG_PLANAR) && !t.value(TAG_PLANAR, 0, planar)) return false;
  // Separate planes have their strips or tiles one plane after another.
  uint64_t planes = planar == 2 ? std::max<uint32_t>(samples, 1) : 1;
  if (t.has(TAG_TILE_WIDTH) || t.has(TAG_TILE_LENGTH) || t.has(TAG_TILE_OFFSETS)) {
    uint32_t tile_width = 0, tile_length = 0;
    if (!t.value(TAG_TILE_WIDTH, 0, tile_width) || !t.value(TAG_TILE_LENGTH, 0, tile_length) || tile_width < 1 ||
        tile_length < 1)
      return false;
    uint64_t tiles = ceil_div(width, tile_width) * ceil_div(height, tile_length) * planes;
    return t.parts_ok(TAG_TILE_OFFSETS, TAG_TILE_BYTES, tiles);
  }
  // Rows per strip defaults to the whole image.
  uint32_t rows = height;
  if (t.has(TAG_ROWS_PER_STRIP) && (!t.value(TAG_ROWS_PER_STRIP, 0, rows) || rows < 1)) return false;
  uint64_t strips = ceil_div(height, std::min(rows, height)) * planes;
  return t.parts_ok(TAG_STRIP_OFFSETS, TAG_STRIP_BYTES, strips);
}

}  // namespace vel::image
