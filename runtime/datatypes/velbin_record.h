// VELBIN records: what a datatype sees of the image when it writes or reads
// its own record (the rest of the format is runtime/io/velbin.h's).
//
// Each type registers a record writer and a record reader with its
// TypeBuilder (velbin()). The framing in runtime/io/ keeps the header, the
// symbol table, the reference paths and the record prefixes (new line,
// reference, boot set records) and calls through the type table for the
// record itself. It offers its services here through Writer and Reader:
// the byte primitives are inline over the shared state, and what needs the
// framing's own tables (a nested record, a symbol, a reference path) is a
// virtual call, so that no datatype links to the layer above.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cell.h"
#include "datatypes/block.h"
#include "errors.h"
#include "memory.h"

namespace vel::velbin {

inline constexpr uint8_t MAGIC[6] = {'V', 'E', 'L', 'B', 'I', 'N'};

// Containers nested deeper than this are refused (decoder: rb-invalid-record;
// encoder: internal/stack-overflow).
constexpr uint32_t MAX_DEPTH = 4000;

// Compact-form prefix and tag bytes.
constexpr uint8_t TAG_VARIANT = 0x40;
constexpr uint8_t TAG_SMALL_INTEGER = 0x80;  // 0x80 + n: the integer n, 0 to 63
constexpr uint8_t TAG_NEW_LINE = 0xC0;
constexpr uint8_t TAG_REFERENCE = 0xC1;  // the record is a reference path
constexpr uint8_t TAG_TRUE = 0xC2;
constexpr uint8_t TAG_FALSE = 0xC3;
constexpr uint8_t TAG_SET = 0xC4;        // boot set record
constexpr uint8_t TAG_PATH = 0xFF;       // a bare reference path

// Fixed-form header bits.
constexpr uint32_t FIXED_NEW_LINE = 1u << 31;
constexpr uint32_t FIXED_REF_BIT = 1u << 19;       // contents replaced by a reference record
constexpr uint32_t FIXED_WORD_GLOBAL = 1u << 25;   // codec words: bound to the global context
constexpr uint32_t FIXED_REFERENCE = 255;          // header of a reference record
constexpr uint32_t FIXED_BITSET_NOT = 1u << 23;    // bitset!: complemented
constexpr uint32_t FIXED_MONEY_NEGATIVE = 1u << 22;  // money!: the sign
constexpr uint32_t FIXED_EVENT = 1u << 24;         // object!: the event record follows

inline void put_varint(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
}
inline uint32_t zigzag_encode(int32_t n) { return (uint32_t(n) << 1) ^ uint32_t(n >> 31); }
inline int32_t zigzag_decode(uint32_t v) { return int32_t((v >> 1) ^ (0u - (v & 1))); }
inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// A reference path: the positions from the top-level block down to a value.
using Path = std::vector<uint32_t>;

// The encoder as a record writer sees it. Records go to `out`, the
// payload; `compact` chooses the form.
class Writer {
 public:
  bool compact() const { return compact_; }

  void byte(uint8_t b) { out_.push_back(b); }
  void varint(uint32_t v) { put_varint(out_, v); }
  void zigzag(int32_t v) { varint(zigzag_encode(v)); }
  void word(uint32_t v) { put_le32(out_, v); }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void le64(uint64_t bits) {
    for (int i = 0; i < 8; i++) byte(uint8_t(bits >> (8 * i)));
  }
  void pad_to(size_t multiple) {
    while (out_.size() % multiple) byte(0);
  }
  // A count or index: a varint, or a word in the fixed form.
  void count(uint32_t v) { compact_ ? varint(v) : word(v); }
  // The compact tag byte.
  void tag(uint32_t type, bool variant) { byte(uint8_t(type | (variant ? TAG_VARIANT : 0))); }
  // The first word of a fixed-form record.
  static uint32_t fixed_header(const Cell& c, uint32_t extra = 0) {
    return uint32_t(c.type()) | extra | (c.new_line() ? FIXED_NEW_LINE : 0);
  }
  // The opening of a record with no data of its own: its tag or header.
  void head(const Cell& c, bool variant = false, uint32_t fixed_extra = 0) {
    if (compact_) tag(c.type(), variant);
    else word(fixed_header(c, fixed_extra));
  }

  // The record of a value at the current place (its parts' own places are
  // counted by a Level).
  virtual void value(const Cell& c) = 0;
  // value(), counted as the next part of the current level.
  virtual void part(const Cell& c) = 0;
  // The index of a symbol in the image's symbol table.
  virtual uint32_t symbol(uint32_t sym) = 0;
  // Where the node was first met, or null when it is new.
  virtual const Path* seen(NodeId node) const = 0;
  // A node met for the first time at the current place: where it is met
  // again, a reference to this place is written.
  virtual void register_here(NodeId node) = 0;
  // A reference path (after the record's opening).
  virtual void path(const Path& p) = 0;

  // A record for a node met before: the opening with the reference prefix
  // (compact) or bit (fixed), then the path. False, and nothing written,
  // when the node is new.
  bool reference(const Cell& c, NodeId node, bool variant = false, uint32_t fixed_extra = 0) {
    const Path* p = seen(node);
    if (!p) return false;
    if (compact_) byte(TAG_REFERENCE), tag(c.type(), variant);
    else word(fixed_header(c, fixed_extra | FIXED_REF_BIT));
    path(*p);
    return true;
  }

  // A record whose parts make a level of their own: the node registered at
  // the current place, its parts counted from 0 below it, the outer count
  // back when the record ends.
  class Level {
   public:
    Level(Writer& w, NodeId node) : w_(w), saved_(w.enter(node)) {}
    ~Level() { w_.leave(saved_); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Writer& w_;
    uint32_t saved_;
  };

 protected:
  explicit Writer(bool compact) : compact_(compact) {}
  ~Writer() = default;
  virtual uint32_t enter(NodeId node) = 0;
  virtual void leave(uint32_t saved) = 0;

  bool compact_;
  std::vector<uint8_t> out_;
};

// What the framing read of a record before its type's reader takes over.
struct RecordHead {
  TypeId type;
  bool variant;    // compact: the tag's variant bit
  bool ref;        // a reference prefix (compact) or bit 19 (fixed)
  bool new_line;
  uint32_t fixed;  // the fixed form's header word (0 in the compact form)
  size_t at;       // where the tag or header starts
};

// The decoder as a record reader sees it. Every read is checked against
// the payload end in 64-bit arithmetic; a fault is bad(), never a read
// outside the input.
class Reader {
 public:
  bool compact() const { return compact_; }
  bool boot() const { return boot_; }
  size_t pos() const { return pos_; }
  // Back to where a record starts, for a reader that reads its own tag.
  void rewind(size_t at) { pos_ = at; }

  // script/rb-invalid-record at byte offset `at`.
  [[noreturn]] void bad(size_t at) const { fire(ErrId::RB_INVALID_RECORD, integer_cell(int32_t(at + 1))); }
  size_t left() const { return end_ - pos_; }
  void need(uint64_t n) const {
    if (n > left()) bad(pos_);
  }
  uint8_t byte() {
    if (pos_ >= end_) bad(pos_);
    return img_[pos_++];
  }
  // The next byte, not consumed (0 at the end).
  uint8_t peek() const { return pos_ < end_ ? img_[pos_] : 0; }
  uint32_t varint() {
    uint32_t v = 0;
    for (int i = 0; i < 5; i++) {
      size_t at = pos_;
      uint8_t b = byte();
      if (i == 4 && (b & 0xF0)) bad(at);
      v |= uint32_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int32_t zigzag() { return zigzag_decode(varint()); }
  uint32_t word() {
    need(4);
    uint32_t v = uint32_t(img_[pos_]) | uint32_t(img_[pos_ + 1]) << 8 | uint32_t(img_[pos_ + 2]) << 16 |
                 uint32_t(img_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  // n bytes in place; the caller has checked them with need().
  const uint8_t* take(size_t n) {
    const uint8_t* p = img_ + pos_;
    pos_ += n;
    return p;
  }
  // 8 little-endian bytes.
  uint64_t le64() {
    need(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= uint64_t(img_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return bits;
  }
  uint32_t count() { return compact_ ? varint() : word(); }
  // A count that must lie in [lo, hi].
  uint32_t count_in(uint32_t lo, uint32_t hi) {
    size_t at = pos_;
    uint32_t n = count();
    if (n < lo || n > hi) bad(at);
    return n;
  }
  void skip_padding() {
    while (left() >= 4 && img_[pos_] == 0 && img_[pos_ + 1] == 0 && img_[pos_ + 2] == 0 && img_[pos_ + 3] == 0)
      pos_ += 4;
  }
  // The fixed form's padding after n bytes of data.
  void skip_pad(uint64_t n) {
    if (compact_) return;
    size_t pad = size_t((4 - n % 4) % 4);
    need(pad);
    pos_ += pad;
  }
  // A series position.
  uint32_t head_index() {
    size_t at = pos_;
    uint32_t h = count();
    if (h > 0x7FFFFFFF) bad(at);
    return h;
  }

  may_gc void append(NodeId into, Cell c, bool new_line) {
    c.set_new_line(new_line);
    block::rs_append(into, c);
  }

  // The next record, appended to `into`.
  virtual may_gc void record(NodeId into) = 0;
  // A reference path (after the record's opening), resolved.
  virtual Cell resolve_path() = 0;
  // A symbol table index, read and interned.
  virtual may_gc uint32_t symbol() = 0;
  // The global word of `sym`, the symbol that symbol() read last.
  virtual may_gc Cell global_word(TypeId t, uint32_t sym) = 0;
  // Boot mode: a word whose context is named by root cell c (-1: global),
  // at `index` there (-1: by symbol).
  virtual may_gc void boot_word(NodeId into, TypeId t, uint32_t sym, size_t at, int64_t c, int32_t index,
                                bool nl) = 0;

  // The rest of a reference record: the value its path designates, which
  // must be of type t, appended.
  may_gc void append_reference(NodeId into, TypeId t, bool nl) {
    size_t at = pos_;
    Cell c = resolve_path();
    if (!c.is(t)) bad(at);
    append(into, c, nl);
  }

  // The next record decoded aside, not into the block being built, as one
  // more level; a level too deep is reported where the record starts.
  may_gc Cell record_aside();
  // One more level of nesting, refused past the limit.
  void deeper(size_t at) {
    if (++depth_ > MAX_DEPTH) bad(at);
  }
  void shallower() { depth_--; }

  // A word's index checked against its context (-1: found by symbol).
  void check_word_index(Cell* w, size_t at);
  // The words of a context record, each at most once.
  may_gc void read_context_words(NodeId ctx, uint32_t n);
  // A context's holder where the record stands: the word it was met
  // through, bound to the context, or else the holder itself.
  may_gc void append_holder(NodeId into, const Cell* as_word, NodeId ctx, const Cell& holder, size_t index_at,
                            bool nl);
  // The head of the context record inside an object! or function! record:
  // its kind, flags and word count, checked and counted as one more level.
  struct ContextHead {
    size_t at;
    uint32_t kind, n;
    bool self, values;
  };
  ContextHead context_head(bool function);

  // Functions being decoded: the block standing in for each, and its context.
  std::unordered_map<NodeId, NodeId> pending;

 protected:
  Reader(const uint8_t* img, size_t size, bool boot) : img_(img), end_(size), boot_(boot) {}
  ~Reader() = default;

  const uint8_t* img_;
  size_t pos_ = 0;
  size_t end_;
  bool boot_;
  bool compact_ = true;
  uint32_t depth_ = 0;
};

// Records shared by several types.
void write_bare(Writer& w, const Cell& c);  // the tag or header alone
may_gc void read_bare(Reader& r, NodeId into, const RecordHead& h);
// Types no image can hold: access/no-codec both ways.
void write_no_codec(Writer& w, const Cell& c);
may_gc void read_no_codec(Reader& r, NodeId into, const RecordHead& h);
// Types without a record: internal/not-done when written, a bad record
// when read. Every type starts with these.
void write_no_record(Writer& w, const Cell& c);
may_gc void read_no_record(Reader& r, NodeId into, const RecordHead& h);
// The series types: a position, then the elements (cells, characters,
// bytes or vector items); a reference when the buffer was met before.
void write_series(Writer& w, const Cell& c);
may_gc void read_series(Reader& r, NodeId into, const RecordHead& h);

// The holders a bound word carries in place of a reference (object! and
// function!): their bodies, written where the word stands, and read after
// the holder's tag with the word to bind (null: the holder stands alone).
void write_object_body(Writer& w, const Cell& o);
void write_function_body(Writer& w, const Cell& f);
may_gc void read_object_body(Reader& r, NodeId into, bool event, const Cell* as_word, bool nl, bool standalone,
                             size_t index_at = 0);
may_gc void read_function_body(Reader& r, NodeId into, const Cell* as_word, bool nl, size_t index_at);

}  // namespace vel::velbin
