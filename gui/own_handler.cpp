/*
 * Decides whether a function an object holds is still the deep copy that `make` made of a kept
 * prototype function, by comparing its body with a copy of the kept body taken at start-up. keep
 * records the function and its prototype; seal_all copies each kept body, records the spec's stamp
 * and starts a new generation. is_copy first checks the spec node, its stamp and the trace flags,
 * then looks in a hash table of answers remembered by body and object, each valid while its frame
 * and its blocks' stamps are unchanged. Only when no answer holds does it compare the body cell
 * for cell. A true answer with a proof also records the body cell, the spec and the block nodes it
 * read.
 */
#include "gui/own_handler.h"

#include <cstdlib>
#include <iterator>
#include <new>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "eval.h"
#include "families.h"
#include "gui/platform.h"
#include "memory.h"

namespace vel::gui {

namespace {

struct Binding {
  NodeId kept_frame, frame, proto, obj;
};

inline bool same_cell(const Cell& a, const Cell& b) {
  return a.header == b.header && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// Whether body is kept cell for cell under the binding, noting the nodes
// of body's blocks in nodes[*count...].
bool same_body(const Cell& kept, const Cell& body, const Binding& b, NodeId* nodes, uint32_t* count) {
  // The two blocks must have the same index and length; the node limit stops the walk at
  // MAX_BLOCKS blocks, nested ones included.
  if (*count == OwnHandler::MAX_BLOCKS || kept.index() != body.index()) return false;
  uint32_t n = block::total(kept);
  if (n != block::total(body)) return false;
  nodes[(*count)++] = body.node();
  for (uint32_t i = 0; i < n; i++) {
    const Cell& k = *block::rs_abs_at(kept, i);
    const Cell& c = *block::rs_abs_at(body, i);
    if (k.header != c.header) return false;
    TypeId t = k.type();
    if (is_any_block(t)) {
      if (!same_body(k, c, b, nodes, count)) return false;
    } else if (is_bindable_word(t)) {
      // A word bound to the kept frame must now be bound to fn's frame, one bound to the prototype
      // to obj, and any other word must keep its binding; the rest of the word cell must match.
      NodeId to = k.w1 == b.kept_frame ? b.frame : k.w1 == b.proto ? b.obj : k.w1;
      if (c.w1 != to || c.w2 != k.w2 || c.w3 != k.w3) return false;
    } else if (is_series_type(t) || is_any_object(t) || !same_cell(k, c)) {
      return false;
    }
  }
  return true;
}

// Whether a kept body can be followed by stamps: blocks (at most
// MAX_BLOCKS) of words and values held in their cells.
bool stampable(const Cell& body, uint32_t* count) {
  // count covers the body and every nested block, so a body with three nested blocks uses four.
  if (++*count > OwnHandler::MAX_BLOCKS) return false;
  for (uint32_t i = 0, n = block::total(body); i < n; i++) {
    const Cell& c = *block::rs_abs_at(body, i);
    if (is_any_block(c.type()) ? !stampable(c, count) : is_series_type(c.type()) || is_any_object(c.type()))
      return false;
  }
  return true;
}

// Every OwnHandler, for seal_all (they are static objects, a handful).
OwnHandler* g_handlers[8];
uint32_t g_handler_count = 0;

}  // namespace

// Binding: the kept function's frame and the prototype, and the contexts their words must be bound
// to in a copy: fn's frame and the object.
OwnHandler::OwnHandler(const char* tag) : root_(tag, kept_, KEPT_CELLS) {
  // Only the first eight handlers constructed are registered, so only they are sealed by seal_all.
  if (g_handler_count < std::size(g_handlers)) g_handlers[g_handler_count++] = this;
}

bool OwnHandler::keep(const Cell& proto, const char* name) {
  int32_t i = field_index(proto, name);
  const Cell* fn = i < 0 ? nullptr : context::value_at(proto.w1, uint32_t(i));
  // A missing field or a value that is not a function answers false and leaves the kept cells as
  // they were.
  if (!fn || !fn->is(TYPE_FUNCTION)) return false;
  kept_[KEPT_FN] = *fn;
  kept_[KEPT_PROTO] = proto;
  return true;
}

may_gc void OwnHandler::seal() {
  if (!kept_[KEPT_FN].is(TYPE_FUNCTION)) return;
  Cell body = *func::more_cell(kept_[KEPT_FN], func::MORE_BODY);
  uint32_t count = 0;
  // When the body cannot be stamped, KEPT_BODY stays unset, so is_copy_unproved answers false for
  // every function.
  if (!body.is(TYPE_BLOCK) || !stampable(body, &count)) return;
  Cell copy = block_copy(body, nullptr, true, nullptr);
  kept_[KEPT_BODY] = copy;
  kept_[KEPT_SPEC_STAMP] = integer_cell(int32_t(series_stamp(kept_[KEPT_FN].w2)));
  // Bumping gen_ drops every remembered answer, since a slot counts only while its gen equals
  // gen_.
  gen_++;
  used_ = 0;
  ownership_forget_quiet();
}

may_gc void OwnHandler::seal_all() {
  for (uint32_t i = 0; i < g_handler_count; i++) g_handlers[i]->seal();
}

may_gc void own_handlers_sealed() { OwnHandler::seal_all(); }

bool OwnHandler::is_copy(const Cell& fn, NodeId obj, QuietProof* proof) {
  if (!is_copy_unproved(fn, obj)) return false;
  if (proof) {
    // seen_[last_] is the slot is_copy_unproved set when it answered true.
    const Seen& s = seen_[last_];
    proof->watch_body(func::more_cell(fn, func::MORE_BODY));
    proof->stamp(fn.w2);
    for (uint32_t i = 0; i < s.count; i++) proof->stamp(s.nodes[i]);
  }
  return true;
}

bool OwnHandler::is_copy_unproved(const Cell& fn, NodeId obj) {
  const Cell& kept = kept_[KEPT_FN];
  // Rejects a different spec node, a spec edited since sealing (its stamp changed) or a difference
  // in the trace flags.
  if (!fn.is(TYPE_FUNCTION) || !kept.is(TYPE_FUNCTION) || !kept_[KEPT_BODY].is(TYPE_BLOCK) || fn.w2 != kept.w2 ||
      series_stamp(fn.w2) != uint32_t(kept_[KEPT_SPEC_STAMP].i2()) ||
      ((fn.header ^ kept.header) & (func::FN_TRACE | func::FN_NO_TRACE)))
    return false;
  const Cell& body = *func::more_cell(fn, func::MORE_BODY);
  if (!body.is(TYPE_BLOCK)) return false;
  if (!seen_) {
    // Held for the process's life, as the static object holding it is.
    seen_ = static_cast<Seen*>(std::calloc(SLOTS, sizeof(Seen)));
    if (!seen_) throw std::bad_alloc();
  }
  // SLOTS is a power of two, so the mask keeps the hash in range; collisions probe the next slot
  // while slots of this generation continue.
  uint32_t h = ((body.node() * 0x9E3779B1u) ^ (obj * 0x85EBCA77u)) & (SLOTS - 1);
  for (; seen_[h].gen == gen_; h = (h + 1) & (SLOTS - 1)) {
    const Seen& s = seen_[h];
    if (s.body != body.node() || s.object != obj) continue;
    bool same = s.frame == fn.w1;
    for (uint32_t i = 0; same && i < s.count; i++) same = series_stamp(s.nodes[i]) == s.stamps[i];
    if (same) {
      last_ = h;
      return true;
    }
    // A stale answer for the same body and object stops the probe at its slot, so the fresh answer
    // below overwrites it.
    break;
  }
  Seen s;
  s.body = body.node();
  s.object = obj;
  s.frame = fn.w1;
  Binding b{kept.w1, fn.w1, kept_[KEPT_PROTO].w1, obj};
  if (!same_body(kept_[KEPT_BODY], body, b, s.nodes, &s.count)) return false;
  for (uint32_t i = 0; i < s.count; i++) {
    s.stamps[i] = series_stamp(s.nodes[i]);
    // A worn stamp cannot be followed, so the answer is false and nothing is remembered.
    if (s.stamps[i] == STAMP_WORN) return false;
  }
  // Filling an empty slot past half the table starts a new generation, forgetting every other
  // answer; used_ is 1 for the one about to be written.
  if (seen_[h].gen != gen_ && ++used_ > SLOTS / 2) {
    gen_++;
    used_ = 1;
  }
  s.gen = gen_;
  seen_[h] = s;
  last_ = h;
  return true;
}

}  // namespace vel::gui
