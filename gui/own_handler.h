// Recognising a library prototype's own handler in the objects made from it.
//
// `make` gives every object made from a prototype a copy of the
// prototype's functions: the same spec, the body copied deep with the
// words of the function's frame and of the prototype bound to the copy's
// frame and to the new object. When the runtime is about to call such a
// copy of a handler whose effect it can compute itself (face!'s
// on-deep-change*, reactor!'s on-change*), it may skip the call only while
// the copy is still the handler the library made: one replaced, wrapped or
// edited in place by a script (or copied from a prototype whose handler a
// script replaced) is called.
#pragma once

#include <cstdint>

#include "cell.h"
#include "datatypes/ownership.h"
#include "memory.h"
#include "roots.h"

namespace vel::gui {

class OwnHandler {
 public:
  static constexpr uint32_t MAX_BLOCKS = 4;  // blocks of a body compared, nested ones included

  explicit OwnHandler(const char* tag);

  // Keeps proto's function in field `name`: called by the library code
  // that made proto. False when proto holds no function there.
  bool keep(const Cell& proto, const char* name);

  // The end of start-up, once the library's bodies are bound for good:
  // each kept function's body is copied as it now stands (nothing else can
  // reach the copy), unless it holds more than MAX_BLOCKS blocks or other
  // series (whose content no stamp follows): that function is not told.
  static may_gc void seal_all();

  // Whether fn, held by the object obj, is a copy of the kept function:
  // the same spec (unchanged since kept), the same trace flags, the body
  // the same cell for cell, the kept frame's words bound to fn's frame and
  // proto's words to obj. An answer is remembered by body and object with
  // the stamps of the body's blocks, and holds while they do.
  // With proof, an answer of true adds to it the cells and series it read.
  bool is_copy(const Cell& fn, NodeId obj, QuietProof* proof = nullptr);

  // The kept function, for callers that read what its body's words hold.
  const Cell& function() const { return kept_[KEPT_FN]; }

 private:
  may_gc void seal();
  bool is_copy_unproved(const Cell& fn, NodeId obj);

  enum : uint32_t { KEPT_FN, KEPT_BODY, KEPT_PROTO, KEPT_SPEC_STAMP, KEPT_CELLS };
  struct Seen {
    NodeId body = 0, object = 0, frame = 0;
    uint32_t gen = 0, count = 0;
    NodeId nodes[MAX_BLOCKS] = {};
    uint32_t stamps[MAX_BLOCKS] = {};
  };
  static constexpr uint32_t SLOTS = 4096;

  Cell kept_[KEPT_CELLS] = {};
  StaticRoot root_;
  // The answers remembered, made on the first question: a static table
  // of them would be zeroed, page by page, at every start.
  Seen* seen_ = nullptr;
  uint32_t gen_ = 1, used_ = 0;
  uint32_t last_ = 0;  // the slot of the last answer of true
};

}  // namespace vel::gui
