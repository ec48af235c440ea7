// The portable imaging backend (the native build): a node owns one
// B, G, R, A pixel buffer with rows of width * 4 bytes. BMP is our own;
// PNG, JPEG, GIF and TIFF go through libpng, libjpeg-turbo, giflib and
// libtiff, each read from and written to memory. Every decoder checks the
// declared size before it allocates, and fails (null) rather than raise:
// the datatype turns a failed decode into the error its caller wants.
// Each codec library is opened the first time an image of its format is
// decoded or encoded; one that cannot be opened fails every decode and
// encode of its format in the same way.
//
// The C libraries report errors by longjmp (libpng, libjpeg) or by return
// codes; each longjmp target sits in a function whose own locals are
// trivial, so no destructor is skipped.
#include "platform/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "byteorder.h"
#include "platform/image_formats.h"
#include "errors.h"
#include "platform/posix/shared_library.h"

namespace vel::image {

// Holds the pixel buffer of one node, which try_create allocates with malloc and release_node
// frees with free.
struct Backend {
  // Rows of width * 4 bytes, top row first, with no padding between rows.
  uint8_t* pixels = nullptr;
};

namespace {

// The side checks run before the product because && stops early, so w * h * 4 is only formed for
// bounded sides; zero on either side is refused.
inline bool size_ok(uint64_t w, uint64_t h) {
  return w >= 1 && h >= 1 && w <= SIDE_MAX && h <= SIDE_MAX && w * h * 4 <= PIXEL_BYTES_MAX;
}

// A node with an uninitialised buffer, or null when the size is out of
// bounds or memory is short.
Node* try_create(uint32_t w, uint32_t h) {
  // create() routes through here too, so an out-of-bounds size and a failed malloc both come back
  // as null.
  if (!size_ok(w, h)) return nullptr;
  // The buffer comes first, so the common failure (a large buffer) needs no other cleanup.
  auto* pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
  if (!pixels) return nullptr;
  Node* n = new (std::nothrow) Node;
  Backend* b = new (std::nothrow) Backend;
  // Either nothrow new can fail alone; deleting null is a no-op, so one cleanup path serves all
  // three allocations.
  if (!n || !b) {
    delete n;
    delete b;
    std::free(pixels);
    return nullptr;
  }
  b->pixels = pixels;
  n->backend = b;
  n->width = w;
  n->height = h;
  // The node starts marked as holding current pixels; lock() and set_pixel() later add
  // NODE_PIXELS_WRITTEN.
  n->flags = NODE_PIXELS_CURRENT;
  return n;
}

// Owns a node until it is handed out, so every failure path frees it.
struct NodeHolder {
  Node* n = nullptr;
  // release_node frees the buffer, the Backend and the node together.
  ~NodeHolder() {
    if (n) release_node(n);
  }
  // After take() the destructor sees null and frees nothing, so the caller owns the node.
  Node* take() {
    Node* r = n;
    n = nullptr;
    return r;
  }
  // The row offset is computed in size_t, so y * width * 4 cannot wrap in 32 bits.
  uint8_t* row(size_t y) const { return n->backend->pixels + y * size_t(n->width) * 4; }
};


// ---------------------------------------------------------------- BMP

// The value of a masked channel scaled to 8 bits.
inline uint8_t channel(uint32_t px, uint32_t mask) {
  // A zero mask means the channel is absent; an absent alpha is handled by has_alpha_mask, not
  // here.
  if (!mask) return 0;
  // The shift brings the mask's lowest set bit down to bit 0. For 0x7C00, shift is 10 and m is 31.
  // A value of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
  int shift = __builtin_ctz(mask);
  uint32_t m = mask >> shift;
  uint32_t v = (px & mask) >> shift;
  // An 8-bit mask is already in range and skips the division; others are scaled with rounding.
  return uint8_t(m == 255 ? v : (uint64_t(v) * 255 + m / 2) / m);
}

Node* bmp_decode(std::span<const uint8_t> s) {
  // 26 bytes covers the 14-byte file header and the 12-byte small header, so each read below
  // offset 26 is in range.
  if (s.size() < 26 || s[0] != 'B' || s[1] != 'M') return nullptr;
  uint32_t data_at = load_le32(&s[10]);
  uint32_t hsize = load_le32(&s[14]);
  int64_t w, h;
  uint32_t bpp, compression = 0, colors = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool has_alpha_mask = false;
  // The palette, when there is one, starts right after the info header.
  size_t pal_at = 14 + size_t(hsize);
  size_t pal_entry = 4;
  // The 12-byte header has 16-bit unsigned dimensions and 3-byte palette entries. It has no
  // compression or colour-count fields, so both stay 0.
  if (hsize == 12) {
    w = load_le16(&s[18]);
    h = int16_t(load_le16(&s[20]));
    bpp = load_le16(&s[24]);
    pal_entry = 3;
  } else if (hsize >= 40 && hsize <= 124 && s.size() >= 14 + size_t(hsize)) {
    w = int32_t(load_le32(&s[18]));
    h = int32_t(load_le32(&s[22]));
    bpp = load_le16(&s[28]);
    compression = load_le32(&s[30]);
    colors = load_le32(&s[46]);
    if (compression == 3 || compression == 6) {
      // Bit fields follow a 40-byte header, or sit inside a larger one.
      size_t at = 54;
      size_t n = compression == 6 ? 4 : 3;
      // The masks are read at offset 54 whatever hsize is, so the span is checked for them
      // separately.
      if (s.size() < at + 4 * n) return nullptr;
      for (size_t i = 0; i < n; i++) masks[i] = load_le32(&s[at + 4 * i]);
      // A header of 56 bytes or more carries an alpha mask at offset 66, even when compression is
      // 3.
      if (hsize >= 56) {
        masks[3] = load_le32(&s[54 + 12]);
        has_alpha_mask = masks[3] != 0;
      } else if (n == 4) {
        has_alpha_mask = masks[3] != 0;
      }
      // With a 40-byte header the masks sit outside it, so anything after them starts 12 or 16
      // bytes later.
      if (hsize == 40) pal_at += 4 * n;
    }
  } else {
    return nullptr;
  }
  // A negative height marks rows stored top first; otherwise the last image row comes first in the
  // file.
  bool top_down = h < 0;
  if (top_down) h = -h;
  if (w <= 0 || h <= 0 || !size_ok(uint64_t(w), uint64_t(h))) return nullptr;
  if (compression != 0 && compression != 3 && compression != 6) return nullptr;  // no RLE, no embedded PNG/JPEG
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  // Bit fields only make sense for 16- and 32-bit pixels.
  if ((compression == 3 || compression == 6) && bpp != 16 && bpp != 32) return nullptr;
  // With no compression, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8. Their top byte is
  // ignored because has_alpha_mask stays false.
  if (compression == 0) {
    if (bpp == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
  }
  uint32_t palette[256] = {};
  if (bpp <= 8) {
    // A colour count of 0 means the full 2^bpp entries. A larger count is refused, so palette[256]
    // is never overrun.
    size_t count = colors ? colors : (1u << bpp);
    if (count > (1u << bpp)) return nullptr;
    if (pal_at + count * pal_entry > s.size()) return nullptr;
    for (size_t i = 0; i < count; i++) {
      const uint8_t* p = &s[pal_at + i * pal_entry];
      // Entries are stored B, G, R, and packed as B | G<<8 | R<<16 | A<<24, the same layout the
      // 24-bit and masked cases build.
      palette[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
    }
  }
  // Rows are padded to whole 32-bit words. For w = 3 at 24 bpp: (72 + 31) / 32 = 3 words, so 12
  // bytes. For w = 10 at 1 bpp: 4 bytes.
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  // data_at is compared first so that s.size() - data_at cannot wrap. The product is 64-bit and
  // size_ok has bounded w and h.
  if (data_at > s.size() || stride * uint64_t(h) > s.size() - data_at) return nullptr;
  NodeHolder out{try_create(uint32_t(w), uint32_t(h))};
  if (!out.n) return nullptr;
  for (int64_t y = 0; y < h; y++) {
    // In bottom-up files, output row y is read from file row h - 1 - y.
    const uint8_t* src = &s[data_at + size_t(stride) * size_t(top_down ? y : h - 1 - y)];
    uint8_t* dst = out.row(size_t(y));
    for (int64_t x = 0; x < w; x++, dst += 4) {
      uint32_t px;
      switch (bpp) {
        // At 1 bpp the leftmost pixel is the byte's high bit. At 4 bpp an even x takes the high
        // nibble.
        case 1: px = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: px = palette[(src[x >> 1] >> (x & 1 ? 0 : 4)) & 15]; break;
        case 8: px = palette[src[x]]; break;
        case 24: px = uint32_t(src[3 * x]) | uint32_t(src[3 * x + 1]) << 8 | uint32_t(src[3 * x + 2]) << 16 | 0xFF000000u; break;
        default: {
          uint32_t raw = bpp == 16 ? load_le16(&src[2 * x]) : load_le32(&src[4 * x]);
          px = uint32_t(channel(raw, masks[2])) | uint32_t(channel(raw, masks[1])) << 8 |
               uint32_t(channel(raw, masks[0])) << 16 |
               uint32_t(has_alpha_mask ? channel(raw, masks[3]) : 255) << 24;
        }
      }
      // On a little-endian host the packed word is written as the bytes B, G, R, A.
      std::memcpy(dst, &px, 4);
    }
  }
  // Every failure after allocation returns through the holder's destructor, which frees the node.
  return out.take();
}

void bmp_encode(const Node* n, std::vector<uint8_t>& o) {
  // The node's rows are contiguous, so its stride is exactly width * 4.
  bmp_write(n->width, n->height, n->backend->pixels, size_t(n->width) * 4, o);
}

// ---------------------------------------------------------------- PNG

// png_jmpbuf expands to a call of png_set_longjmp_fn.
#define VEL_PNG_FUNCTIONS(X)                                                                                     \
  X(png_create_read_struct) X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_read_struct)     \
  X(png_destroy_write_struct) X(png_set_longjmp_fn) X(png_longjmp) X(png_error) X(png_get_io_ptr)               \
  X(png_set_read_fn) X(png_set_write_fn) X(png_set_chunk_malloc_max) X(png_read_info) X(png_get_IHDR)           \
  X(png_set_palette_to_rgb) X(png_set_expand_gray_1_2_4_to_8) X(png_get_valid) X(png_set_tRNS_to_alpha)         \
  X(png_set_strip_16) X(png_set_gray_to_rgb) X(png_set_filler) X(png_set_bgr) X(png_set_interlace_handling)     \
  X(png_read_update_info) X(png_get_rowbytes) X(png_read_image) X(png_set_IHDR) X(png_write_info)               \
  X(png_write_image) X(png_write_end)

VEL_PNG_FUNCTIONS(VEL_LIBRARY_POINTER)

bool png_ready() {
  // The function-local static is initialised once, on the first PNG decode or encode. A failed
  // open is remembered, and every later call fails the same way.
  static const bool ready = VEL_OPEN_LIBRARY(VEL_PNG_SONAME, VEL_PNG_FUNCTIONS);
  return ready;
}

// A read cursor over the input span; gif_read_mem reuses it.
struct PngSource {
  const uint8_t* data;
  size_t size, pos;
};

// libpng's read callback for in-memory data.
void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // pos never passes size, so the subtraction cannot wrap. png_error reaches png_fail, which jumps
  // back to the setjmp of whichever step is running.
  if (n > src->size - src->pos) png_error(png, "truncated");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// Given to libpng as its warning handler, so warnings print nothing.
void png_quiet(png_structp, png_const_charp) {}
// libpng prints an error whose handler returns; this one jumps at once.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
  std::abort();  // png_longjmp does not return, but its pointer's type cannot say so
}

// Reads the header and sets the transformations to 8-bit B, G, R, A.
// false on any libpng error.
bool png_header(png_structp png, png_infop info, png_uint_32* w, png_uint_32* h) {
  // Any libpng error raised by the calls below lands here and returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int depth, color, interlace;
  png_get_IHDR(png, info, w, h, &depth, &color, &interlace, nullptr, nullptr);
  // The size is checked from the header before try_create allocates anything.
  if (!size_ok(*w, *h)) return false;
  // The transforms below bring every colour type to 8-bit B, G, R, A. For example, 16-bit grey is
  // stripped to 8 bits, copied to R, G and B, and given a filler alpha of 0xFF.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // A tRNS chunk becomes a real alpha channel, so png_set_filler only adds 0xFF where no alpha
  // exists.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // Asks libpng to deinterlace. png_read_image then writes each row fully, whatever the interlace.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row check confirms the transforms reached exactly 4 bytes per pixel before rows of that
  // size are handed to libpng.
  return png_get_rowbytes(png, info) == size_t(*w) * 4;
}

// Decodes into the caller's row pointers. The node and the vector live in png_decode, outside the
// frame that a jump unwinds.
bool png_body(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

Node* png_decode(std::span<const uint8_t> s) {
  if (!png_ready()) return nullptr;
  // png_fail is the error handler and png_quiet the warning handler, so errors jump and nothing is
  // printed.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return nullptr;
  // A null info is not checked here. It only skips the decode below, so the read struct is still
  // destroyed on one path.
  png_infop info = png_create_info_struct(png);
  PngSource src{s.data(), s.size(), 0};
  png_set_read_fn(png, &src, png_read_mem);
  // Chunks past the image data are never read; ancillary chunks cannot
  // make libpng allocate without bound.
  png_set_chunk_malloc_max(png, 8u << 20);
  Node* result = nullptr;
  png_uint_32 w = 0, h = 0;
  if (info && png_header(png, info, &w, &h)) {
    NodeHolder out{try_create(w, h)};
    std::vector<png_bytep> rows;
    if (out.n) {
      // Each pointer addresses one node row, so libpng writes straight into the node's pixels.
      rows.resize(h);
      for (png_uint_32 y = 0; y < h; y++) rows[y] = out.row(y);
      if (png_body(png, rows.data())) result = out.take();
    }
  }
  // Runs on every path after the read struct exists; info is passed only when it was created.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return result;
}

void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  // Appends each block libpng produces, so the output grows in file order.
  out->insert(out->end(), data, data + n);
}
// Writing into a vector needs no flushing.
void png_flush_mem(png_structp) {}

bool png_write_all(png_structp png, png_infop info, const Node* n, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The file is always 8-bit RGBA and not interlaced, whatever the node's content.
  png_set_IHDR(png, info, n->width, n->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after the header is written. It makes libpng read the node's B, G, R, A rows and write
  // them as R, G, B, A.
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

bool png_encode(const Node* n, std::vector<uint8_t>& o) {
  if (!png_ready()) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(n->height);
  // The rows point at the node's own buffer, which is only read.
  for (uint32_t y = 0; y < n->height; y++) rows[y] = n->backend->pixels + size_t(y) * n->width * 4;
  png_set_write_fn(png, &o, png_write_mem, png_flush_mem);
  bool ok = info && png_write_all(png, info, n, rows.data());
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

// ---------------------------------------------------------------- JPEG

// jpeg_create_decompress and jpeg_create_compress expand to calls of
// jpeg_CreateDecompress and jpeg_CreateCompress.
#define VEL_JPEG_FUNCTIONS(X)                                                                                    \
  X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_mem_src) X(jpeg_read_header)     \
  X(jpeg_start_decompress) X(jpeg_read_scanlines) X(jpeg_finish_decompress) X(jpeg_CreateCompress)              \
  X(jpeg_destroy_compress) X(jpeg_mem_dest) X(jpeg_set_defaults) X(jpeg_start_compress) X(jpeg_write_scanlines) \
  X(jpeg_finish_compress)

VEL_JPEG_FUNCTIONS(VEL_LIBRARY_POINTER)

bool jpeg_ready() {
  // Opened once, like png_ready; a failure is remembered.
  static const bool ready = VEL_OPEN_LIBRARY(VEL_JPEG_SONAME, VEL_JPEG_FUNCTIONS);
  return ready;
}

// mgr must stay the first member: jpeg_fail turns the library's err pointer back into a JpegError
// by a cast.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit and jumps back to the setjmp of whichever step is running.
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

bool jpeg_header(jpeg_decompress_struct* d, JpegError* err, const uint8_t* data, size_t size) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(d);
  // libjpeg takes an unsigned long size here, hence the cast.
  jpeg_mem_src(d, data, (unsigned long)size);
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;
  if (!size_ok(d->image_width, d->image_height)) return false;
  // Requests B, G, R, A output from the decoder, matching the node's layout.
  d->out_color_space = JCS_EXT_BGRA;
  return true;
}

bool jpeg_body(jpeg_decompress_struct* d, JpegError* err, Node* n) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(d);
  // The output size is compared with the allocated node after decompression starts, so rows of
  // another size are never written into it.
  if (d->output_width != n->width || d->output_height != n->height || d->output_components != 4) return false;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = n->backend->pixels + size_t(d->output_scanline) * n->width * 4;
    // Each call writes one row straight into the node, at the row given by output_scanline.
    if (jpeg_read_scanlines(d, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(d);
  return true;
}

Node* jpeg_decode(std::span<const uint8_t> s) {
  if (!jpeg_ready()) return nullptr;
  // Zero-initialised, so jpeg_destroy_decompress can run even when jpeg_header failed.
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  // The handlers are set before jpeg_create_decompress runs inside jpeg_header, so errors jump
  // from the first call on.
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  Node* result = nullptr;
  if (jpeg_header(&d, &err, s.data(), s.size())) {
    // The node is sized from the header. jpeg_body then checks the decoder's output size against
    // it.
    NodeHolder out{try_create(d.image_width, d.image_height)};
    if (out.n && jpeg_body(&d, &err, out.n)) result = out.take();
  }
  jpeg_destroy_decompress(&d);
  return result;
}

bool jpeg_write_all(jpeg_compress_struct* c, JpegError* err, const Node* n, unsigned char** buf, unsigned long* size) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(c);
  // libjpeg allocates and grows buf, and reports its final length in size.
  jpeg_mem_dest(c, buf, size);
  c->image_width = n->width;
  c->image_height = n->height;
  c->input_components = 4;
  // BGRX input lets libjpeg read the node's rows directly and ignore the fourth byte, so alpha is
  // dropped from the output.
  c->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(c);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = n->backend->pixels + size_t(c->next_scanline) * n->width * 4;
    // libjpeg advances next_scanline once per row it takes.
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

bool jpeg_encode(const Node* n, std::vector<uint8_t>& o) {
  if (!jpeg_ready()) return false;
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  bool ok = jpeg_write_all(&c, &err, n, &buf, &size);
  // The compressor is destroyed on both paths, before the buffer is copied out.
  jpeg_destroy_compress(&c);
  if (ok) o.assign(buf, buf + size);
  // The buffer is freed even after a failure, since jpeg_mem_dest may already have allocated it.
  std::free(buf);
  return ok;
}

// ---------------------------------------------------------------- GIF

#define VEL_GIF_FUNCTIONS(X)                                                                                 \
  X(DGifOpen) X(DGifCloseFile) X(DGifGetRecordType) X(DGifGetExtension) X(DGifGetExtensionNext)             \
  X(DGifExtensionToGCB) X(DGifGetImageDesc) X(DGifGetLine) X(EGifOpen) X(EGifCloseFile) X(EGifSetGifVersion) \
  X(EGifPutScreenDesc) X(EGifGCBToExtension) X(EGifPutExtension) X(EGifPutImageDesc) X(EGifPutLine)         \
  X(GifMakeMapObject) X(GifFreeMapObject)

VEL_GIF_FUNCTIONS(VEL_LIBRARY_POINTER)

bool gif_ready() {
  // Opened once, like png_ready; a failure is remembered.
  static const bool ready = VEL_OPEN_LIBRARY(VEL_GIF_SONAME, VEL_GIF_FUNCTIONS);
  return ready;
}

int gif_read_mem(GifFileType* g, GifByteType* out, int n) {
  auto* src = static_cast<PngSource*>(g->UserData);
  // A negative request counts as zero. A short count at the end of the data tells giflib the input
  // is exhausted.
  size_t k = std::min(size_t(n < 0 ? 0 : n), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, k);
  src->pos += k;
  return int(k);
}

// The first frame only: frames after it are never read, so a file of many
// frames costs no more than its first.
Node* gif_decode(std::span<const uint8_t> s) {
  if (!gif_ready()) return nullptr;
  PngSource src{s.data(), s.size(), 0};
  int error = 0;
  // An error code is written to error but not used; a null handle is enough to fail.
  GifFileType* g = DGifOpen(&src, gif_read_mem, &error);
  if (!g) return nullptr;
  // -1 means no pixel index is transparent until a graphics control extension names one.
  int transparent = -1;
  Node* result = nullptr;
  for (;;) {
    GifRecordType type;
    // A read error or the end of the file ends the loop with no image.
    if (DGifGetRecordType(g, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) break;
      bool bad = false;
      while (ext) {
        // Only graphics control blocks with at least 4 data bytes are parsed. The last one before
        // the image sets its transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) {
          GraphicsControlBlock gcb;
          DGifExtensionToGCB(ext[0], ext + 1, &gcb);
          transparent = gcb.TransparentColor;
        }
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) {
          bad = true;
          break;
        }
      }
      if (bad) break;
      continue;
    }
    // The first image record decodes the frame. Any other record type ends the loop.
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) == GIF_ERROR) break;
    const GifImageDesc& d = g->Image;
    // A local colour table takes precedence over the global one. A frame with neither is refused.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0) break;
    // The node takes the frame's own size, not the logical screen size.
    NodeHolder out{try_create(uint32_t(d.Width), uint32_t(d.Height))};
    if (!out.n) break;
    std::vector<GifPixelType> line(size_t(d.Width));
    bool ok = true;
    auto put_row = [&](int y) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return false;
      uint8_t* dst = out.row(size_t(y));
      for (int x = 0; x < d.Width; x++, dst += 4) {
        int i = line[size_t(x)];
        // An index past the end of the colour table is drawn as black rather than read out of
        // range.
        const GifColorType c = i < map->ColorCount ? map->Colors[i] : GifColorType{0, 0, 0};
        dst[0] = c.Blue, dst[1] = c.Green, dst[2] = c.Red;
        // Only the transparent index gets alpha 0; every other pixel is opaque.
        dst[3] = i == transparent ? 0 : 255;
      }
      return true;
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 5 the order is 0, then 4, then 2,
      // then 1 and 3.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; pass++)
        for (int y = start[pass]; y < d.Height && ok; y += step[pass]) ok = put_row(y);
    } else {
      for (int y = 0; y < d.Height && ok; y++) ok = put_row(y);
    }
    if (ok) result = out.take();
    // The loop ends after the first image, whether or not it decoded.
    break;
  }
  // Runs on every path after the open; it also frees g.
  DGifCloseFile(g, &error);
  return result;
}

// Appends each block giflib writes to the output vector and reports all n bytes as written.
int gif_write_mem(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// One frame of at most 256 colours: the image's own colours when they fit
// (pixels under half opacity share one transparent entry), else a uniform
// 6 x 7 x 6 palette with each pixel taking its nearest entry.
bool gif_encode(const Node* n, std::vector<uint8_t>& o) {
  if (!gif_ready()) return false;
  // The colours in f are packed as 0xRRGGBB, as the unpacking below shows. f.indexes holds one
  // entry per pixel, width entries to a row.
  GifFrame f = gif_index(n->width, n->height, n->backend->pixels, size_t(n->width) * 4);
  int transparent = f.transparent;
  // The transparent entry needs a slot of its own beyond the image's colours.
  int entries = int(f.colors.size()) + (transparent >= 0 ? 1 : 0);
  int bits = 1;
  while ((1 << bits) < entries) bits++;
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (!map) return false;
  for (size_t i = 0; i < f.colors.size(); i++)
    map->Colors[i] = GifColorType{uint8_t(f.colors[i] >> 16), uint8_t(f.colors[i] >> 8), uint8_t(f.colors[i])};
  int error = 0;
  GifFileType* g = EGifOpen(&o, gif_write_mem, &error);
  bool ok = g != nullptr;
  if (ok) {
    // Marks the file as GIF89, the version that carries the graphics control extension written
    // below.
    EGifSetGifVersion(g, true);
    ok = EGifPutScreenDesc(g, int(n->width), int(n->height), bits, 0, map) != GIF_ERROR;
    if (ok && transparent >= 0) {
      // Written only when some pixel is transparent, so fully opaque images need no extension.
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.TransparentColor = transparent;
      GifByteType ext[4];
      size_t len = EGifGCBToExtension(&gcb, ext);
      ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(len), ext) != GIF_ERROR;
    }
    // The frame covers the whole screen, has no local colour table and is not interlaced.
    ok = ok && EGifPutImageDesc(g, 0, 0, int(n->width), int(n->height), false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < n->height; y++)
      ok = EGifPutLine(g, f.indexes.data() + size_t(y) * n->width, int(n->width)) != GIF_ERROR;
    // Closing flushes and frees g; a close failure also fails the encode.
    if (EGifCloseFile(g, &error) == GIF_ERROR) ok = false;
  }
  // Freed on every path after it was made.
  GifFreeMapObject(map);
  return ok;
}

// ---------------------------------------------------------------- TIFF

#define VEL_TIFF_FUNCTIONS(X)                                                                                  \
  X(TIFFSetErrorHandler) X(TIFFSetWarningHandler) X(TIFFClientOpen) X(TIFFClose) X(TIFFFlush) X(TIFFGetField) \
  X(TIFFGetFieldDefaulted) X(TIFFSetField) X(TIFFIsTiled) X(TIFFScanlineSize) X(TIFFReadScanline)             \
  X(TIFFWriteScanline) X(TIFFReadRGBAImageOriented) X(TIFFDefaultStripSize) X(_TIFFmalloc) X(_TIFFfree)

VEL_TIFF_FUNCTIONS(VEL_LIBRARY_POINTER)

// libtiff prints its errors and warnings unless told otherwise.
bool tiff_ready() {
  static const bool ready = [] {
    if (!VEL_OPEN_LIBRARY(VEL_TIFF_SONAME, VEL_TIFF_FUNCTIONS)) return false;
    // Null handlers silence libtiff's messages for every later call, once at the first open.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  return ready;
}

// One in-memory handle for both directions: reads use data and size, writes use out. pos is shared
// by read, write and seek.
struct TiffMem {
  std::vector<uint8_t>* out;  // when writing
  const uint8_t* data;
  size_t size, pos;
};

// Returning 0 when pos is past the end lets a seek beyond the data read as end of file.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n < 0 || m->pos > m->size) return 0;
  size_t k = std::min(size_t(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
// Reads open with out null, so writes there are refused.
tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (!m->out || n < 0) return 0;
  size_t end = m->pos + size_t(n);
  // Writes may land past the end after a seek, or overwrite earlier bytes. The vector only grows,
  // so earlier data stays valid.
  if (end > m->out->size()) m->out->resize(end);
  std::memcpy(m->out->data() + m->pos, buf, size_t(n));
  m->pos = end;
  // size tracks the vector, so SEEK_END and tiff_size see what has been written so far.
  m->size = m->out->size();
  return n;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  // Any whence other than SEEK_SET or SEEK_CUR is taken as relative to the end.
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->size);
  int64_t p = base + int64_t(off);
  // Only a negative position is refused; a position past the end is allowed.
  if (p < 0) return toff_t(-1);
  m->pos = size_t(p);
  return toff_t(p);
}
// The memory belongs to the caller, so closing frees nothing.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
// A file being read is already in memory: handed to libtiff as mapped,
// which also reads tiles that its buffered reader refuses.
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TiffMem*>(h);
  // Mapping is declined while writing, so libtiff falls back to the write callbacks.
  if (m->out) return 0;
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// The common layout read row by row: 8-bit RGB or RGBA, contiguous, in
// strips. Anything else goes through libtiff's general RGBA reader.
bool tiff_read_rows(TIFF* t, Node* n, uint16_t spp, bool premultiplied) {
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
  // A scanline shorter than width * spp bytes would be read past its end, so it is refused first.
  if (line.size() < size_t(n->width) * spp) return false;
  for (uint32_t y = 0; y < n->height; y++) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0) return false;
    uint8_t* dst = n->backend->pixels + size_t(y) * n->width * 4;
    const uint8_t* src = line.data();
    for (uint32_t x = 0; x < n->width; x++, dst += 4, src += spp) {
      uint8_t a = spp == 4 ? src[3] : 255;
      uint8_t r = src[0], g = src[1], b = src[2];
      // Associated alpha is divided out with rounding. For r = 64, a = 128: (64 * 255 + 64) / 128
      // = 128. Alpha 0 or 255 leaves the colours as they are.
      if (premultiplied && a && a < 255) {
        r = uint8_t(std::min(255, (r * 255 + a / 2) / a));
        g = uint8_t(std::min(255, (g * 255 + a / 2) / a));
        b = uint8_t(std::min(255, (b * 255 + a / 2) / a));
      }
      dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
    }
  }
  return true;
}

bool tiff_read_general(TIFF* t, Node* n) {
  // The general reader answers associated (premultiplied) colours.
  size_t count = size_t(n->width) * n->height;
  // The 32-bit raster is count * 4 bytes; size_ok has already bounded count.
  auto* raster = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(count * 4)));
  if (!raster) return false;
  // Asks for top-left orientation, so raster row 0 is the image's top row; the final 1 stops at
  // the first error.
  bool ok = TIFFReadRGBAImageOriented(t, n->width, n->height, raster, ORIENTATION_TOPLEFT, 1) == 1;
  for (size_t i = 0; ok && i < count; i++) {
    uint32_t v = raster[i];
    // Each raster word holds R in its low byte and A in its high byte, unpacked into named
    // channels here.
    uint8_t r = uint8_t(v), g = uint8_t(v >> 8), b = uint8_t(v >> 16), a = uint8_t(v >> 24);
    // Divides out the associated alpha, with the same rounding as tiff_read_rows.
    if (a && a < 255) {
      r = uint8_t(std::min(255, (r * 255 + a / 2) / a));
      g = uint8_t(std::min(255, (g * 255 + a / 2) / a));
      b = uint8_t(std::min(255, (b * 255 + a / 2) / a));
    }
    uint8_t* dst = n->backend->pixels + 4 * i;
    dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
  }
  _TIFFfree(raster);
  return ok;
}

// The layout is checked as the Windows build checks it, so that both refuse
// the same files.
Node* tiff_decode(std::span<const uint8_t> s) {
  if (!tiff_ready() || !tiff_layout_ok(s)) return nullptr;
  // out is null, which marks the handle as read-only for tiff_write and tiff_map.
  TiffMem m{nullptr, s.data(), s.size(), 0};
  TIFF* t = TIFFClientOpen("memory", "r", &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map, tiff_unmap);
  if (!t) return nullptr;
  Node* result = nullptr;
  uint32_t w = 0, h = 0;
  // A missing width or length leaves 0, which size_ok refuses.
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  if (size_ok(w, h)) {
    NodeHolder out{try_create(w, h)};
    if (out.n) {
      // planar starts at contiguous, and the Defaulted getters fill in the defaults for tags the
      // file omits.
      uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
      uint16_t* extra = nullptr;
      TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
      TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
      TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
      // Read without a default, so a file with no photometric tag keeps 0 and takes the general
      // path.
      TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
      TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
      // Tiled files and every other layout go to libtiff's general RGBA reader.
      bool simple = bps == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) &&
                    (spp == 3 || (spp == 4 && extra_count == 1));
      // Only a single associated-alpha extra sample counts as premultiplied; any other extra
      // sample is read as plain alpha.
      bool premultiplied = spp == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
      bool ok = simple ? tiff_read_rows(t, out.n, spp, premultiplied) : tiff_read_general(t, out.n);
      if (ok) result = out.take();
    }
  }
  TIFFClose(t);
  return result;
}

bool tiff_encode(const Node* n, std::vector<uint8_t>& o) {
  if (!tiff_ready()) return false;
  // data is null, so tiff_map declines and tiff_read finds nothing.
  TiffMem m{&o, nullptr, 0, 0};
  TIFF* t = TIFFClientOpen("memory", "w", &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map, tiff_unmap);
  if (!t) return false;
  // The node's alpha is straight, so the file marks its extra sample as unassociated.
  uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, n->width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, n->height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // TIFFDefaultStripSize chooses the rows per strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> line(size_t(n->width) * 4);
  bool ok = true;
  for (uint32_t y = 0; ok && y < n->height; y++) {
    const uint8_t* src = n->backend->pixels + size_t(y) * n->width * 4;
    for (uint32_t x = 0; x < n->width; x++) {
      // The first and third bytes are swapped, turning the node's B, G, R, A into the file's R, G,
      // B, A.
      line[4 * x] = src[4 * x + 2];
      line[4 * x + 1] = src[4 * x + 1];
      line[4 * x + 2] = src[4 * x];
      line[4 * x + 3] = src[4 * x + 3];
    }
    ok = TIFFWriteScanline(t, line.data(), y, 0) >= 0;
  }
  // The flush is evaluated first, so it runs even after a failed row; either failure fails the
  // encode.
  ok = TIFFFlush(t) == 1 && ok;
  // Closing ends libtiff's use of m; the bytes are already in o.
  TIFFClose(t);
  return ok;
}

inline bool starts(std::span<const uint8_t> s, std::initializer_list<uint8_t> sig) {
  // A span shorter than the signature never matches.
  return s.size() >= sig.size() && std::equal(sig.begin(), sig.end(), s.begin());
}

[[noreturn]] void no_memory() { fire(ErrId::NO_MEMORY); }

// Turns any null from try_create into the no-memory error, including a null caused by an
// out-of-range size.
Node* must(Node* n) {
  if (!n) no_memory();
  return n;
}

}  // namespace

// Each codec's library is checked when its format is first used, so the backend itself reports
// ready.
bool backend_ready() { return true; }

Node* create(uint32_t width, uint32_t height) { return must(try_create(width, height)); }

Node* decode_memory(std::span<const uint8_t> s) {
  // The format is chosen by signature, not by file name. Each decoder checks the header again.
  if (starts(s, {0x89, 'P', 'N', 'G'})) return png_decode(s);
  if (starts(s, {0xFF, 0xD8, 0xFF})) return jpeg_decode(s);
  if (starts(s, {'B', 'M'})) return bmp_decode(s);
  if (starts(s, {'G', 'I', 'F', '8'})) return gif_decode(s);
  if (starts(s, {'I', 'I', '*', 0}) || starts(s, {'M', 'M', 0, '*'})) return tiff_decode(s);
  // Unrecognised data yields null, like a failed decode.
  return nullptr;
}

Node* decode_file(const std::string& local_path) {
  std::FILE* f = std::fopen(local_path.c_str(), "rb");
  if (!f) return nullptr;
  std::vector<uint8_t> bytes;
  // A 64 KiB chunk on the stack is appended to bytes per read.
  uint8_t buf[65536];
  size_t k;
  bool ok = true;
  try {
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + k);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // A read error also yields null, even if some bytes were read.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok ? decode_memory(bytes) : nullptr;
}

bool encode(Node* n, Format format, std::vector<uint8_t>& out) {
  // Cleared first because the PNG and GIF writers append to out.
  out.clear();
  switch (format) {
    case Format::BMP: bmp_encode(n, out); return true;
    case Format::PNG: return png_encode(n, out);
    case Format::GIF: return gif_encode(n, out);
    case Format::JPEG: return jpeg_encode(n, out);
    case Format::TIFF: return tiff_encode(n, out);
  }
  // Reached only for a Format value outside the listed cases.
  return false;
}

Node* copy(Node* n) {
  Node* r = create(n->width, n->height);
  // Both buffers are contiguous and the same size, so one copy suffices.
  std::memcpy(r->backend->pixels, n->backend->pixels, size_t(n->width) * n->height * 4);
  return r;
}

Node* clip(Node* n, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The bounds are checked by subtraction, so x + w and y + h are never formed and cannot wrap. A
  // zero w or h passes here and is refused by create.
  if (x >= n->width || y >= n->height || w > n->width - x || h > n->height - y) no_memory();
  Node* r = create(w, h);
  for (uint32_t row = 0; row < h; row++)
    std::memcpy(r->backend->pixels + size_t(row) * w * 4, n->backend->pixels + (size_t(y + row) * n->width + x) * 4,
                size_t(w) * 4);
  return r;
}

Node* resize(Node* n, uint32_t w, uint32_t h) {
  // create fires before the loops for a zero w or h, so the divisions by w and h never see zero.
  Node* r = create(w, h);
  const auto* src = reinterpret_cast<const uint8_t*>(n->backend->pixels);
  for (uint32_t y = 0; y < h; y++) {
    // Nearest-neighbour scaling. Output row y takes source row floor(y * height / h). From 4 rows
    // to 2, rows 0 and 1 take rows 0 and 2.
    size_t sy = size_t(uint64_t(y) * n->height / h);
    for (uint32_t x = 0; x < w; x++) {
      size_t sx = size_t(uint64_t(x) * n->width / w);
      std::memcpy(r->backend->pixels + (size_t(y) * w + x) * 4, src + (sy * n->width + sx) * 4, 4);
    }
  }
  return r;
}

Node* flip_vertical(Node* n) {
  Node* r = create(n->width, n->height);
  size_t row = size_t(n->width) * 4;
  for (uint32_t y = 0; y < n->height; y++)
    std::memcpy(r->backend->pixels + size_t(n->height - 1 - y) * row, n->backend->pixels + size_t(y) * row, row);
  return r;
}

Lock lock(Node* n, bool write) {
  // A node without a buffer is refused with BAD_MEDIA before any pointer is handed out.
  if (!n || !n->backend || !n->backend->pixels) fire(ErrId::BAD_MEDIA);
  // Locking for write marks the pixels as changed at once, whether or not the caller writes.
  if (write) n->flags |= NODE_PIXELS_WRITTEN;
  // The lock exposes the node's own buffer with a stride of width * 4; nothing is copied.
  return Lock{n->backend->pixels, size_t(n->width) * 4, n, nullptr, write};
}

// Resets the lock to its default; the node's buffer is unchanged.
void unlock(Lock& l) { l = Lock{}; }

// index counts pixels, not bytes; the caller keeps it below width * height.
uint32_t get_pixel(Node* n, size_t index) {
  uint32_t v;
  // The word comes back in host order, with the bytes B, G, R, A as stored.
  std::memcpy(&v, n->backend->pixels + index * 4, 4);
  return v;
}

void set_pixel(Node* n, size_t index, uint32_t bgra) {
  std::memcpy(n->backend->pixels + index * 4, &bgra, 4);
  // Each write marks the node's pixels as changed.
  n->flags |= NODE_PIXELS_WRITTEN;
}

void release_node(Node* n) {
  if (!n) return;
  // A node without a backend has no buffer to free; free of a null buffer is a no-op.
  if (n->backend) std::free(n->backend->pixels);
  delete n->backend;
  delete n;
}

}  // namespace vel::image
