// Paths: a word followed by selectors, each step through the value's
// type; a callable met on the way is called with the rest as refinements.
#include <algorithm>
#include <optional>
#include <vector>

#include "datatypes/registry.h"
#include "errors.h"
#include "evaluator/interp_detail.h"
#include "evaluator/interpreter.h"
#include "families.h"
#include "roots.h"

namespace vel::interp {

using namespace detail;
using trace::Where;

namespace {

// The datatypes whose one path step short_path takes: maps and blocks,
// and the values whose step reads or stores a field (a pair's x, a date's
// year, an event's face, an image's size or pixel).
inline bool short_head(TypeId t) {
  switch (t) {
    case TYPE_MAP:
    case TYPE_BLOCK:
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
    case TYPE_TUPLE:
    case TYPE_TIME:
    case TYPE_DATE:
    case TYPE_EVENT:
    case TYPE_IMAGE:
      return true;
    default:
      return false;
  }
}

// A path of a word and one selector that needs no evaluation (a word, a
// get-word's value, an integer) through one of those, while no trace
// runs: the one step the general walk below would take, without its
// bookkeeping for longer paths (a map counter's m/:k and m/:k: come here
// for every key). False, having done nothing, for any other path.
may_gc bool short_path(const Cell& path, uint32_t at, const Cell& first, Cell el, Code* code, const Cell* set_value,
                       bool get, bool push_mode, bool case_sensitive, uint32_t start, Status* st) {
  const Cell* head = word_slot(first);
  if (!head) return false;
  if (!short_head(head->type())) return false;
  RootedCell value(*head);
  RootedCell selector(el);
  if (el.is(TYPE_GET_WORD)) {
    const Cell* s = word_slot(el);
    if (!s || s->is(TYPE_UNSET)) return false;
    *selector = *s;
  } else if (!el.is(TYPE_WORD) && !el.is(TYPE_INTEGER)) {
    return false;
  }
  Cell none = none_cell();
  PathStep ps{&path, &none, &first, 0, case_sensitive, get, true, false};
  RootedCell next(eval_path_step(*value, *selector, set_value, ps));
  if (take_value_failure()) [[unlikely]] {
    *st = Status::RAISED;
    return true;
  }
  if (!set_value && !get && is_callable(next->type())) {
    g_stack.top = g_stack.begin + start;
    PathRefs refs{&path, at + 2};
    *st = eval_call_refs(*next, path, code, push_mode, false, &refs);
    return true;
  }
  g_stack.top = g_stack.begin + start;
  place(*next, push_mode);
  *st = Status::OK;
  return true;
}

}  // namespace

may_gc Status eval_path(const Cell& path, Code* code, bool set, bool get, bool push_mode, bool case_sensitive) {
  RootedCell keep(path);
  NodeId pnode = path.node();
  uint32_t len = block_length(pnode);
  uint32_t head = path.index() < 0 ? 0 : std::min<uint32_t>(uint32_t(path.index()), len);
  if (head >= len) return fail_eval(ErrId::EMPTY_PATH);
  Cell first = node_buffer(pnode)->cells()[head];
  if (!first.is(TYPE_WORD)) return fail_eval(ErrId::WORD_FIRST, path);
  TypeId ptype = path.type();
  VEL_TRACE(trace::EV_ENTER, Where{pnode, ptype, int32_t(head)}, nullptr);
  VEL_TRACE(trace::EV_FETCH, Where{pnode, ptype, int32_t(head)}, &first);
  uint32_t start = cell_index(g_stack.top);
  Cell set_value = set ? *g_stack.base : unset_cell();
  if (len - head == 2 && !trace::g_trace.on) {
    Status st;
    if (short_path(*keep.get(), head, first, node_buffer(pnode)->cells()[head + 1], code, set ? &set_value : nullptr,
                   get, push_mode, case_sensitive, start, &st))
      return st;
  }
  RootedCell value(word_value(first));
  if (is_callable(value->type())) {
    if (set) return fail_eval(ErrId::INVALID_PATH_SET, path);
    if (get) return fail_eval(ErrId::INVALID_PATH_GET, path);
    PathRefs refs{keep.get(), head + 1};
    VEL_TRY(eval_call_refs(*value, path, code, push_mode, false, &refs));
    VEL_TRACE(trace::EV_EXIT, Where{pnode, ptype, int32_t(len)}, g_stack.top - 1);
    return Status::OK;
  }
  if (value->is(TYPE_UNSET)) return fail_eval(ErrId::UNSET_PATH, path, first);
  VEL_TRACE(trace::EV_PUSH, Where{pnode, ptype, int32_t(head) + 1}, value.get());
  RootedCell parent(none_cell());
  RootedCell prev(first);
  int32_t step = 0;
  // A set-path keeps every level's step, with its parent and element, for
  // scalars that store a changed copy back into the level above: on the C++
  // stack for the common lengths (a map counter's m/:k: runs this for every
  // key), in vectors for longer paths.
  constexpr size_t SHORT_LEVELS = 8;
  Cell short_levels[2 * SHORT_LEVELS];
  PathStep short_steps[SHORT_LEVELS];
  std::vector<Cell> long_levels;
  std::vector<PathStep> long_steps;
  Cell* levels = short_levels;
  PathStep* steps = short_steps;
  std::optional<RootedCells> levels_root;
  if (set) {
    size_t n = len - head;
    if (n > SHORT_LEVELS) {
      long_levels.resize(2 * n);
      long_steps.resize(n);
      levels = long_levels.data();
      steps = long_steps.data();
    }
    std::fill(levels, levels + 2 * n, Cell{});
    levels_root.emplace(levels, 2 * n);
  }
  for (uint32_t k = head + 1; k < len; k++) {
    Cell el = node_buffer(pnode)->cells()[k];
    VEL_TRACE(trace::EV_FETCH, Where{pnode, ptype, int32_t(k)}, &el);
    RootedCell selector(el);
    if (el.is(TYPE_GET_WORD)) {
      *selector = word_value(el);
    } else if (el.is(TYPE_PAREN)) {
      Cell blk = el;
      blk.set_type(TYPE_BLOCK);
      VEL_TRY(eval_block(blk, false));
      *selector = *(g_stack.top - 1);
    }
    if (selector->is(TYPE_UNSET)) return fail_eval(ErrId::INVALID_PATH, path, el);
    VEL_TRACE(trace::EV_PUSH, Where{pnode, ptype, int32_t(k) + 1}, selector.get());
    bool last = k + 1 >= len;
    PathStep ps{keep.get(), parent.get(), prev.get(), step, case_sensitive, get, last, false};
    if (set && last && k - head >= 2) {
      ps.owner = (parent->is(TYPE_OBJECT) && parent->w3 != 0 && prev->is(TYPE_WORD)) || is_any_block(parent->type());
    }
    if (set) {
      size_t i = size_t(step);
      levels[2 * i] = *parent;
      levels[2 * i + 1] = *prev;
      ps.parent = &levels[2 * i];
      ps.prev_elem = &levels[2 * i + 1];
      ps.outer = i > 0 ? &steps[i - 1] : nullptr;
      steps[i] = ps;
    }
    Cell next = eval_path_step(*value, *selector, (set && last) ? &set_value : nullptr, ps);
    if (take_value_failure()) [[unlikely]]
      return Status::RAISED;
    if (!set && !get && is_callable(next.type())) {
      g_stack.top = g_stack.begin + start;
      PathRefs refs{keep.get(), k + 1};
      VEL_TRY(eval_call_refs(next, path, code, push_mode, false, &refs));
      VEL_TRACE(trace::EV_EXIT, Where{pnode, ptype, int32_t(len)}, g_stack.top - 1);
      return Status::OK;
    }
    *parent = *value;
    *value = next;
    *prev = el;
    step++;
  }
  VEL_TRACE(trace::EV_EXIT, Where{pnode, ptype, int32_t(len)}, value.get());
  g_stack.top = g_stack.begin + start;
  place(*value, push_mode);
  return Status::OK;
}

}  // namespace vel::interp
