// VELBIN encoder: one value (and all it reaches) to a compact or fixed image.
//
// The framing lives here: the header, the symbol table and the reference
// paths. Each record is its type's own (the type table's write_record).
// The payload is built in C++ memory: the encoder reads cells but never
// allocates Vel series, so no buffer moves under it.
#include <string>
#include <unordered_map>

#include "datatypes/block.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/velbin_record.h"
#include "io/velbin.h"

namespace vel::velbin {

namespace {

class Encoder final : public Writer {
 public:
  explicit Encoder(bool compact) : Writer(compact) {}

  std::vector<uint8_t> run(const Cell& value) {
    Encoder::value(value);
    return assemble();
  }

  void value(const Cell& c) override {
    WalkDepth guard;
    if (compact_ && c.new_line()) byte(TAG_NEW_LINE);
    g_types[c.type()].write_record(*this, c);
  }

  void part(const Cell& c) override {
    value(c);
    counter_++;
  }

  uint32_t symbol(uint32_t sym) override {
    auto it = sym_index_.find(sym);
    if (it != sym_index_.end()) return it->second;
    uint32_t i = uint32_t(syms_.size());
    syms_.push_back(sym);
    sym_index_.emplace(sym, i);
    sym_offsets_.push_back(uint32_t(strings_.size()));
    std::string_view text = symbol::text(sym);
    strings_.append(text.data(), text.size());
    strings_.push_back('\0');
    if (!compact_)
      while (strings_.size() % 8) strings_.push_back('\0');
    return i;
  }

  const Path* seen(NodeId node) const override {
    auto found = refs_.find(node);
    return found == refs_.end() ? nullptr : &found->second;
  }

  void register_here(NodeId node) override {
    path_.push_back(counter_);
    refs_.emplace(node, path_);
    path_.pop_back();
  }

  void path(const Path& p) override {
    if (compact_) {
      varint(uint32_t(p.size()));
      for (uint32_t e : p) varint(e);
    } else {
      word(FIXED_REFERENCE);
      word(uint32_t(p.size()));
      for (uint32_t e : p) word(e);
    }
  }

 private:
  // Symbols in first-use order.
  std::vector<uint32_t> syms_;
  std::unordered_map<uint32_t, uint32_t> sym_index_;
  std::vector<uint32_t> sym_offsets_;
  std::string strings_;
  // Reference detection: the path of the container being written, the
  // record count at the current level, and the path of each node's first
  // occurrence (full-width node keys).
  Path path_;
  uint32_t counter_ = 0;
  std::unordered_map<NodeId, Path> refs_;

  uint32_t enter(NodeId node) override {
    uint32_t saved = counter_;
    path_.push_back(saved);
    refs_.emplace(node, path_);
    counter_ = 0;
    return saved;
  }

  void leave(uint32_t saved) override {
    path_.pop_back();
    counter_ = saved;
  }

  std::vector<uint8_t> assemble() {
    std::vector<uint8_t> img(MAGIC, MAGIC + 6);
    img.push_back(VERSION);
    bool syms = !syms_.empty();
    if (compact_) {
      img.push_back(uint8_t(FLAG_COMPACT | (syms ? FLAG_SYMBOLS : 0)));
      put_varint(img, 1);
      put_varint(img, uint32_t(out_.size()));
      if (syms) {
        put_varint(img, uint32_t(syms_.size()));
        put_varint(img, uint32_t(strings_.size()));
      }
    } else {
      img.push_back(syms ? FLAG_SYMBOLS : 0);
      put_le32(img, 1);
      put_le32(img, uint32_t(out_.size()));
      if (syms) {
        put_le32(img, uint32_t(syms_.size()));
        put_le32(img, uint32_t(strings_.size()));
      }
    }
    for (uint32_t off : sym_offsets_) put_le32(img, off);
    img.insert(img.end(), strings_.begin(), strings_.end());
    img.insert(img.end(), out_.begin(), out_.end());
    return img;
  }
};

}  // namespace

std::vector<uint8_t> encode(const Cell& value, bool compact) {
  Encoder e(compact);
  return e.run(value);
}

}  // namespace vel::velbin
