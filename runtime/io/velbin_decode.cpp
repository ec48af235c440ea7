// VELBIN decoder: untrusted bytes to values appended to a block.
//
// The framing lives here: the header, the symbol table, the record prefixes
// and the reference paths. Each record is read by its type's reader (the
// type table's read_record).
//
// Every read goes through need()/byte()/word(), which compare against the
// payload end in 64-bit arithmetic, so a claimed length can never move the
// position past the input. Containers are appended to their parent before
// their elements are decoded, so each new series is reachable (and rooted
// through the target block) while its elements allocate.
#include <cstring>
#include <optional>

#include "byteorder.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/velbin_record.h"
#include "datatypes/word.h"
#include "errors.h"
#include "families.h"
#include "io/velbin.h"
#include "lz.h"
#include "roots.h"
#include "series_ops.h"

namespace vel::velbin {

namespace {

bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || b > 0xF4 || n - i < len) return false;
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

class Decoder final : public Reader {
 public:
  Decoder(const uint8_t* img, size_t size, NodeId root, bool boot) : Reader(img, size, boot), root_(root) {
    root_base_ = node_buffer(root)->used() >> 4;
  }

  void run(bool compact, bool symbols) {
    compact_ = compact;
    pos_ = 8;
    uint64_t payload;
    if (compact) {
      (void)varint();  // record count: not needed
      payload = varint();
      if (symbols) {
        uint64_t count = varint();
        uint64_t strings = varint();
        read_symbol_table(count, strings);
      }
    } else {
      (void)word();
      payload = word();
      if (symbols) {
        uint64_t count = word();
        uint64_t strings = word();
        read_symbol_table(count, strings);
      }
    }
    need(payload);
    end_ = pos_ + payload;
    while (true) {
      if (!compact_) skip_padding();
      if (pos_ >= end_) break;
      record(root_);
    }
  }

  may_gc void record(NodeId into) override {
    bool nl = false, ref = false;
    uint32_t type;
    bool variant = false;
    uint32_t fixed_header = 0;
    size_t tag_at;
    if (compact_) {
      uint8_t t;
      for (;;) {
        tag_at = pos_;
        t = byte();
        if (t == TAG_NEW_LINE) nl = true;
        else if (t == TAG_REFERENCE) ref = true;
        else if (t == TAG_SET) {
          if (!boot_ || ref) bad(tag_at);  // boot set-records only
          set_record(into, tag_at, 0);
          return;
        } else break;
      }
      if (t >= TAG_SMALL_INTEGER) {
        if (ref) bad(tag_at);
        Cell c;
        if (t < TAG_NEW_LINE) c = integer_cell(t & 0x3F);
        else if (t == TAG_TRUE || t == TAG_FALSE) c = logic_cell(t == TAG_TRUE);
        else if (t == TAG_PATH) c = resolve_path();
        else bad(tag_at);
        append(into, c, nl);
        return;
      }
      type = t & 0x3F;
      variant = t & 0x40;
      if (type == 63) type = varint();
    } else {
      skip_padding();
      tag_at = pos_;
      fixed_header = word();
      type = fixed_header & 0xFF;
      nl = fixed_header & FIXED_NEW_LINE;
      ref = fixed_header & FIXED_REF_BIT;  // op!'s reader knows it as its own
      if (type == FIXED_REFERENCE) {
        pos_ = tag_at;  // the path reader reads the 255 itself
        append(into, resolve_path(), nl);
        return;
      }
      if (boot_ && is_bindable_word(type) && (fixed_header & FIXED_WORD_GLOBAL)) {
        set_record(into, tag_at, fixed_header);
        return;
      }
    }
    if (type == 0 || type > TYPE_LAST_BUILTIN) bad(tag_at);
    const TypeEntry& e = g_types[type];
    if (ref && !e.record_refs) bad(tag_at);
    e.read_record(*this, into, RecordHead{TypeId(type), variant, ref, nl, fixed_header, tag_at});
  }

  // A boot set record: a word record, then the record of its value; the
  // word is set to the value and neither stays in the block. The compact
  // form's 0xC4 prefix is read; h is the fixed form's word header.
  may_gc void set_record(NodeId into, size_t tag_at, uint32_t h) {
    uint32_t before = node_buffer(into)->used() >> 4;
    if (compact_) {
      size_t at = pos_;
      uint8_t t = byte();
      uint32_t type = t & 0x3F;
      if (t >= 0x80 || !is_bindable_word(type)) bad(at);
      g_types[type].read_record(*this, into, RecordHead{TypeId(type), bool(t & TAG_VARIANT), false, false, 0, at});
    } else {
      g_types[h & 0xFF].read_record(*this, into, RecordHead{TypeId(h & 0xFF), false, false, false, h, tag_at});
    }
    record(into);
    Buffer* b = node_buffer(into);
    if ((b->used() >> 4) != before + 2) bad(tag_at);
    Cell w = b->cells()[before];
    Cell v = b->cells()[before + 1];
    b->tail = b->head + before * uint32_t(sizeof(Cell));
    series_changed(into);
    RootedCell value(v);
    context::set_in(&w, *value, w.w1, false);
  }

  // Boot mode: a word with a context reference names the context of root
  // cell root_base_ + c (an object, a function or a context standing as
  // one); index -1 looks the symbol up there.
  may_gc void boot_word(NodeId into, TypeId t, uint32_t sym, size_t at, int64_t c, int32_t index,
                        bool nl) override {
    if (c < 0) return append(into, global_word(t, sym), nl);
    Buffer* rb = node_buffer(root_);
    if (uint64_t(root_base_) + uint64_t(c) >= (rb->used() >> 4)) bad(at);
    Cell holder = rb->cells()[root_base_ + uint32_t(c)];
    NodeId ctx = 0;
    if (holder.is(TYPE_OBJECT) || holder.is(TYPE_FUNCTION)) ctx = holder.w1;
    if (!ctx) bad(at);
    Cell w = make_cell(t, ctx, sym, uint32_t(index));
    check_word_index(&w, at);
    append(into, w, nl);
  }

 private:
  NodeId root_;
  // Boot mode: set records (0xC4) and word records whose context is named
  // by a root cell counted from root_base_, the root's length at the start.
  uint32_t root_base_ = 0;
  // Symbol table view; ids are interned when a record first names them.
  size_t offsets_at_ = 0, strings_at_ = 0;
  uint32_t sym_count_ = 0, strings_size_ = 0;
  std::vector<uint32_t> sym_ids_;
  // By the same index, the symbol's word in the global context once a
  // global word has named it (-1 before): the context only grows, and a
  // word keeps its index, so one lookup serves every word of the symbol.
  std::vector<int32_t> global_ids_;
  uint32_t last_symbol_ = 0;  // the index symbol() read last
  Path path_;

  void read_symbol_table(uint64_t count, uint64_t strings) {
    if (count * 4 > left()) bad(pos_);
    offsets_at_ = pos_;
    pos_ += size_t(count) * 4;
    need(strings);
    strings_at_ = pos_;
    pos_ += size_t(strings);
    if (count > 0 && (strings == 0 || img_[pos_ - 1] != 0)) bad(pos_ - 1);
    sym_count_ = uint32_t(count);
    strings_size_ = uint32_t(strings);
    sym_ids_.assign(sym_count_, 0);
    global_ids_.assign(sym_count_, -1);
  }

  may_gc uint32_t symbol() override {
    size_t at = pos_;
    uint32_t i = count();
    if (i >= sym_count_) bad(at);
    last_symbol_ = i;
    if (sym_ids_[i]) return sym_ids_[i];
    const uint8_t* o = img_ + offsets_at_ + size_t(i) * 4;
    int32_t off = int32_t(load_le32(o));
    if (off < 0 || uint32_t(off) >= strings_size_) bad(at);
    // The area ends with 0 (checked up front), so strlen stays inside it.
    const char* text = reinterpret_cast<const char*>(img_ + strings_at_ + uint32_t(off));
    size_t len = std::strlen(text);
    if (len == 0 || !valid_utf8(reinterpret_cast<const uint8_t*>(text), len)) bad(at);
    uint32_t id = symbol::make(std::string_view(text, len));
    sym_ids_[i] = id;
    return id;
  }

  // The global word of `sym`, the symbol that symbol() read last.
  may_gc Cell global_word(TypeId t, uint32_t sym) override {
    if (global_ids_[last_symbol_] < 0) global_ids_[last_symbol_] = context::add_word(context::g_global, sym);
    return word::make(t, context::g_global, sym, global_ids_[last_symbol_]);
  }

  // A reference path (its count and elements), resolved from the root block
  // by buffer position. Only cells that exist when it is read can be named,
  // so a path to the record itself or past it is refused.
  Cell resolve_path() override {
    size_t at = pos_;
    if (!compact_ && word() != FIXED_REFERENCE) bad(at);
    at = pos_;
    uint32_t n = count();
    if (n < 1 || n > MAX_PATH || n > left()) bad(at);
    path_.resize(n);
    for (uint32_t i = 0; i < n; i++) path_[i] = count();
    Cell cur = series_cell(TYPE_BLOCK, root_);
    for (uint32_t i = 0; i < n; i++) cur = element(cur, path_[i], at);
    return cur;
  }

  // Element k of a value a path enters: a block's cells (from the buffer
  // head), an object's values, an error's values from arg1 to stack, a
  // native's spec, a function's spec (0) and body (1), and for a word the
  // values of its object or its function.
  Cell element(const Cell& c, uint32_t k, size_t at) {
    NodeId node = 0;
    uint32_t offset = 0, limit = UINT32_MAX;
    TypeId t = c.type();
    if (is_any_block(t) || t == TYPE_MAP) {
      node = c.node();
    } else if (t == TYPE_OBJECT) {
      node = context::cell(c.w1).w2;
    } else if (t == TYPE_ERROR) {
      node = context::cell(c.w1).w2, offset = error::ARG1, limit = error::STACK - error::ARG1 + 1;
    } else if (t == TYPE_NATIVE || t == TYPE_ACTION || (t == TYPE_OP && func::op_source_type(c) != TYPE_FUNCTION)) {
      // An op! over a native or action is written as it: the same spec.
      node = c.w2;
    } else if (t == TYPE_FUNCTION || (t == TYPE_OP && func::op_source_type(c) == TYPE_FUNCTION)) {
      if (k == 0) return series_cell(TYPE_BLOCK, c.w2);
      if (k == 1 && func::more_cell(c, func::MORE_BODY)->is(TYPE_BLOCK)) return *func::more_cell(c, func::MORE_BODY);
      bad(at);
    } else if (is_all_word(t) && t != TYPE_ISSUE && c.w1 && c.w1 != context::g_global) {
      if (!context::is_stack(c.w1)) {
        node = context::cell(c.w1).w2;
      } else {
        // A function's context: the function, or while its record is
        // being decoded, the block standing in for it.
        Cell owner = context::owner(c.w1);
        if (!owner.is(TYPE_FUNCTION) && !owner.is(TYPE_BLOCK)) bad(at);
        return element(owner, k, at);
      }
    } else {
      bad(at);
    }
    Buffer* b = node_buffer(node);
    if (k >= limit || uint64_t(k) + offset >= (b->used() >> 4)) bad(at);
    return b->cells()[k + offset];
  }

};

}  // namespace

may_gc void decode_into(std::span<const uint8_t> image, NodeId target, const Cell* input, bool boot) {
  Cell arg = input ? *input : none_cell();
  if (image.size() <= 10 || std::memcmp(image.data(), MAGIC, 6) != 0) fire(ErrId::INVALID_DATA, arg);
  uint8_t flags = image[7];
  std::optional<std::vector<uint8_t>> unpacked;
  if (flags & FLAG_PACKED) {
    auto body = lz_decompress(image.subspan(8));
    if (!body) fire(ErrId::INVALID_DATA, arg);
    // Offsets in errors count in the unpacked image, header included.
    unpacked.emplace(image.begin(), image.begin() + 8);
    unpacked->insert(unpacked->end(), body->begin(), body->end());
    image = *unpacked;
  }
  RootedNode root(target);
  Decoder d(image.data(), image.size(), root, boot);
  d.run(flags & FLAG_COMPACT, flags & FLAG_SYMBOLS);
}

may_gc Cell decode(std::span<const uint8_t> image, const Cell* input) {
  RootedNode result(alloc_cells(1));
  decode_into(image, result, input);
  return series_cell(TYPE_BLOCK, result);
}

}  // namespace vel::velbin
