// block!, paren! and the four path types: the low-level block functions,
// and the actions that make, convert, print, compare, copy and take.
#include "datatypes/block.h"

#include <algorithm>
#include <cstring>

#include "action_frames.h"
#include "cycle.h"
#include "datatypes/registry.h"
#include "datatypes/series_actions.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "errors.h"
#include "families.h"
#include "frame.h"
#include "hashtable.h"
#include "roots.h"
#include "series_ops.h"
#include "unicode.h"
#include "datatypes/velbin_record.h"

namespace vel {

// Implements block!, paren! and the four path types. It covers the low-level editing of cell
// buffers (append, select, remove, insert, clone), make and to, form and mold, ordering
// comparison, copy and take, one eval-path step, and the registration that shares these actions
// among the types. Cells are 16 bytes each, so cell counts come from shifting buffer byte counts
// right by 4. Calls marked may_gc get rooted inputs (RootedCell, RootedNode), and buffers are
// re-read from their node after such calls rather than held across them. Recursive walks count
// their nesting through WalkDepth and mark blocks in progress with CycleScope or the cycle stack,
// so a block that contains itself stops the walk instead of recursing without end.
uint32_t g_walk_depth = 0;

// Raises the shared nesting count by one level and fires STACK_OVERFLOW once it passes
// MAX_WALK_DEPTH. The increment is undone before firing, so an overflow does not leave the shared
// count one level too high.
WalkDepth::WalkDepth() {
  if (++g_walk_depth > MAX_WALK_DEPTH) {
    g_walk_depth--;
    fire(ErrId::STACK_OVERFLOW);
  }
}

namespace {


// Only a hash! cell carries a hash table, in w3. Every other type gives 0, which callers read as
// having no table.
inline NodeId hash_table_of(const Cell& s) { return s.is(TYPE_HASH) ? s.w3 : 0; }

inline Cell F() { return logic_cell(false); }
inline Cell T() { return logic_cell(true); }
inline Cell N() { return none_cell(); }


// The last character of a string series, or -1 when it is empty.
int64_t last_char(NodeId out) {
  // Reads the final character, one unit wide, just below the tail. The -1 for empty output is not
  // tab, newline or CR, so block_form still adds its space.
  Buffer* b = node_buffer(out);
  if (b->used() == 0) return -1;
  return get_char(b->tail_ptr() - b->unit(), b->unit());
}

// What copy/deep replaces by a copy of its own.
bool copied_deep(TypeId t) {
  // Any type whose element kind is not NONE holds elements, and copy/deep and take/deep replace it
  // with a copy.
  ElemKind k = elem_kind(t);
  return k != ElemKind::NONE;
}

// What copy/types may replace, when the type is named.
bool copied_by_types(TypeId t) {
  return is_series_type(t) || t == TYPE_BITSET || t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_MAP;
}

}  // namespace

may_gc Cell copy_by_action(const Cell& v, bool deep, const Cell* types) {
  using namespace act::copy;
  // The types refinement is set exactly when a types cell is given, and kind is then that cell.
  Cell r = call_action(SHAPE, {{VALUE, v},
                               {DEEP, logic_cell(deep)},
                               {TYPES, logic_cell(types != nullptr)},
                               {KIND, types ? *types : none_cell()}});
  // Carries the source's new-line flag over to the copy, so molding the containing block lays it
  // out as before.
  r.set_new_line(v.new_line());
  return r;
}

const Cell* copy_types_arg(Cell* base) {
  using enum act::copy::Frame;
  // Returns null when /types was not used. Otherwise kind must be a typeset or a datatype, or an
  // argument-type error fires.
  if (!used(base[TYPES])) return nullptr;
  const Cell* types = &base[KIND];
  if (!types->is(TYPE_TYPESET) && !types->is(TYPE_DATATYPE)) fire_arg_type(*types, "kind");
  return types;
}

// ---------------------------------------------------------------------------
// Low-level block functions

namespace block {

may_gc uint32_t rs_append(NodeId blk, Cell v) {
  Cell* c = alloc_tail(blk);
  *c = v;
  Buffer* b = node_buffer(blk);
  // Gives the zero-based index of the cell just stored. For example, 48 bytes used after the
  // append means 3 cells, so index 2.
  return (b->used() >> 4) - 1;
}

may_gc void rs_append_block(NodeId blk, Cell other) {
  // other is rooted because reserve_tail may collect. Cells are copied from other's index to its
  // tail, so an index at or past the tail (n <= 0) appends nothing.
  RootedCell o(other);
  int64_t from = series_index(*o), n = int64_t(total(*o)) - from;
  if (n <= 0) return;
  uint32_t bytes = uint32_t(n) * 16;
  uint32_t at = reserve_tail(blk, bytes);
  // Appending a block to itself reads the cells where they are now.
  std::memmove(node_buffer(blk)->data() + at, buffer(*o)->cells() + from, bytes);
}

void rs_remove_last(Cell* b) {
  Buffer* buf = buffer(*b);
  if (buf->used() == 0) return;
  series_changed(b->node());
  buf->tail -= 16;
  // If the cell's index lay past the new tail, it is clamped to the tail. For example, 3 cells at
  // index 3 become 2 cells at index 2.
  uint32_t n = buf->used() >> 4;
  if (b->index() > int32_t(n)) b->w1 = n;
}

Cell rs_select(const Cell& b, const Cell& value_in) {
  Cell value = value_in;
  Buffer* buf = buffer(b);
  uint32_t n = buf->used() >> 4;
  for (int64_t i = series_index(b); i < n; i++) {
    const Cell* c = buf->cells() + i;
    // Returns the cell after the first match found from the index on. The result is none when that
    // match is the last cell or nothing matches, so selecting b in [a 1 b 2] gives 2.
    if (compare_cells(&value, c, CMP_FIND) == 0) return i + 1 < n ? buf->cells()[i + 1] : none_cell();
  }
  return none_cell();
}

Cell select_word(const Cell& b, const Cell& word, bool strict) {
  uint32_t sym = word.w2;
  // Strict mode compares raw symbol ids. Otherwise both the wanted symbol and each candidate are
  // passed through symbol::resolve before comparing.
  uint32_t want = strict ? sym : symbol::resolve(sym);
  Buffer* buf = buffer(b);
  uint32_t n = buf->used() >> 4;
  for (int64_t i = series_index(b); i < n; i++) {
    const Cell& c = buf->cells()[i];
    TypeId t = c.type();
    // Only cells whose type id lies between TYPE_WORD and TYPE_GET_WORD count as keys. Others are
    // skipped, and so is their following cell as a key.
    if (t < TYPE_WORD || t > TYPE_GET_WORD) continue;
    uint32_t s = strict ? c.w2 : symbol::resolve(c.w2);
    if (s == want) return i + 1 < n ? buf->cells()[i + 1] : none_cell();
  }
  return none_cell();
}

may_gc Removed remove_value(const Cell& b_in, const Cell& value_in, bool from_head) {
  Cell b = b_in, value = value_in;
  Buffer* buf = buffer(b);
  uint32_t n = buf->used() >> 4;
  // Removes only the first match. The search starts from the head when from_head is set, otherwise
  // from the cell's index.
  for (int64_t i = from_head ? 0 : series_index(b); i < n; i++) {
    if (compare_cells(&value, buf->cells() + i, CMP_FIND) != 0) continue;
    RootedCell keep(b);
    // The table entry is dropped while the cell is still in the buffer, and the buffer is re-read
    // afterwards because remove_range may allocate.
    if (NodeId table = hash_table_of(b)) hash_table::remove_range(table, uint32_t(i), 1);
    buf = buffer(b);
    Cell* c = buf->cells();
    std::memmove(c + i, c + i + 1, size_t(n - i - 1) * 16);
    buf->tail -= 16;
    series_changed(b.node());
    // Tells the caller where the removal fell relative to the index, so it can adjust its
    // position. For example, index 2 with the match at 1 gives AT_OR_BEFORE_INDEX.
    return i <= b.index() ? Removed::AT_OR_BEFORE_INDEX : Removed::AFTER_INDEX;
  }
  return Removed::NOT_FOUND;
}

may_gc void insert_value(Cell* b, Cell value, bool advance, bool at_head) {
  RootedCell v(value);
  NodeId node = b->node();
  Buffer* buf = node_buffer(node);
  uint32_t n = buf->used() >> 4;
  // An index past the tail is clamped first, so the insertion point and the memmove count n - at
  // never go out of range.
  if (b->index() > int32_t(n)) b->w1 = n;
  uint32_t at = at_head ? 0 : uint32_t(series_index(*b));
  // With less than one cell of room, asks for twice the bytes used plus one cell. For example, 64
  // bytes used asks for 160.
  if (buf->room() < 16) buf = expand_series(node, 2 * (uint64_t(buf->used()) + 16));
  Cell* c = buf->cells();
  std::memmove(c + at + 1, c + at, size_t(n - at) * 16);
  c[at] = *v;
  buf->tail += 16;
  series_changed(node);
  if (NodeId table = hash_table_of(*b)) {
    // If shift_indexes reports true after moving the stored indexes up by one, the whole table is
    // rebuilt for n + 1 cells. Otherwise only the new cell at `at` is added.
    if (hash_table::shift_indexes(table, at, 1)) hash_table::rebuild(table, n + 1);
    else hash_table::put(table, at);
  }
  // With advance, the index moves past the inserted cell, so repeated inserts keep their order.
  if (advance) b->w1 = uint32_t(b->index() + 1);
}

may_gc void insert_block(Cell* b, Cell other) {
  RootedCell o(other);
  int64_t i = series_index(*o), n = int64_t(total(*o)) - i;
  bool same = o->node() == b->node();
  for (int64_t k = 0; k < n; k++, i++) {
    // Each pass reads other's buffer again because insert_value may expand or move storage. Cells
    // are inserted one by one with advance set, so they keep their order.
    Cell c = buffer(*o)->cells()[i];
    insert_value(b, c, true, false);
    // Inserting a block into itself at or before the next cell to read
    // moves the cells still to read up by one.
    if (same && b->index() - 1 <= i + 1) i++;
  }
}

may_gc Cell make_at(int64_t n, TypeId t) {
  // An empty block made with no room costs its header alone (a tree's
  // leaves are such blocks); the first cell added gives it room.
  if (n < 0) n = 0;
  // A negative count gives an empty block with no room.
  return series_cell(t, alloc_cells(uint64_t(n)), 0);
}

may_gc Cell preallocate(int64_t n, bool fixed) {
  // Always at least one cell. The non-fixed block is filled with unset cells, then its tail is
  // reset to the head, so it reads as empty but keeps its room.
  if (n < 1) n = 1;
  if (fixed) return series_cell(TYPE_BLOCK, alloc_fixed_series(uint64_t(n), 16, 0), 0);
  NodeId node = alloc_unset_cells(uint64_t(n));
  Buffer* b = node_buffer(node);
  b->tail = b->head;
  return series_cell(TYPE_BLOCK, node, 0);
}

may_gc Cell make_fixed(NodeId parent, int64_t n) {
  // Unlike preallocate, the n unset cells count as content, so the block's length is n. A nonzero
  // parent gets the new block appended to it.
  if (n < 1) n = 1;
  NodeId node = alloc_fixed_series(uint64_t(n), 16, 0);
  Buffer* b = node_buffer(node);
  Cell* c = b->cells();
  for (int64_t i = 0; i < n; i++) c[i] = unset_cell();
  b->tail = b->head + uint32_t(n) * 16;
  Cell r = series_cell(TYPE_BLOCK, node, 0);
  if (parent) rs_append(parent, r);
  return r;
}

may_gc Cell clone(Cell b, bool deep, bool all_lists) {
  WalkDepth depth;
  RootedCell src(b);
  // Copies only from the index to the tail into a fresh node at index 0, with room for at least
  // one cell even when n is 0.
  int64_t from = series_index(b), n = std::max<int64_t>(int64_t(total(b)) - from, 0);
  RootedNode out(alloc_cells(uint64_t(std::max<int64_t>(n, 1))));
  std::memcpy(node_buffer(out)->cells(), buffer(*src)->cells() + from, size_t(n) * 16);
  node_buffer(out)->tail = uint32_t(n) * 16;
  if (deep) {
    for (int64_t i = 0; i < n; i++) {
      Cell c = node_buffer(out)->cells()[i];
      TypeId t = c.type();
      // A deep clone always recurses into blocks. Parens and the path types are cloned too only
      // when all_lists is set; every other cell stays shared.
      if (!(t == TYPE_BLOCK || (all_lists && (t == TYPE_PAREN || is_any_path(t))))) continue;
      Cell copy = clone(c, true, all_lists);
      // The nested clone takes over the original element's header, not the fresh one series_cell
      // gave it.
      copy.header = c.header;
      node_buffer(out)->cells()[i] = copy;
    }
  }
  return series_cell(src->type(), out, 0);
}

}  // namespace block

// ---------------------------------------------------------------------------
// Typesets and conversions

bool types_include(const Cell& types, TypeId t) {
  // A datatype matches its one type exactly. A typeset matches by membership, and any other cell
  // matches nothing.
  if (types.is(TYPE_DATATYPE)) return types.w1 == t;
  return types.is(TYPE_TYPESET) && typeset::has(types, t);
}

namespace {

// The target type of make and to: the datatype named, or the prototype's.
TypeId target_type(const Cell& proto) { return proto.is(TYPE_DATATYPE) ? TypeId(proto.w1) : proto.type(); }

// Conversions that belong to the module of the value's type.
may_gc Cell converted_by_module(const Cell& spec) { return g_types[spec.type()].to_block(spec); }

may_gc Cell retyped(Cell c, TypeId t) {
  // Replaces the whole header with the type, so no other header bits survive.
  c.header = t;
  return c;
}

// make: prototype or datatype, spec. Shared by block! and paren!.
Status block_make(Cell* base) {
  using enum act::make::Frame;
  // For example, make block! 10 gives an empty block with room for 10 cells. A float goes through
  // check_float_to_int first.
  TypeId t = target_type(base[TYPE]);
  const Cell spec = base[SPEC];
  TypeId st = spec.type();
  if (is_any_block(st)) {
    // Any block type is copied shallowly from its index on and given the target type.
    base[RESULT] = retyped(block::clone(spec, false, false), t);
  } else if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
    base[RESULT] = block::make_at(check_float_to_int(spec), t);
  } else if (st == TYPE_OBJECT || st == TYPE_MAP || st == TYPE_VECTOR) {
    base[RESULT] = retyped(converted_by_module(spec), t);
  } else {
    fire(ErrId::BAD_MAKE_ARG, datatype_cell(t), spec);
  }
  return Status::OK;
}

// to: prototype or datatype, spec.
Status block_to(Cell* base) {
  using enum act::to::Frame;
  // Any other value is wrapped whole, so to block! 5 gives [5]. Strings and typesets are converted
  // here, unlike make.
  TypeId t = target_type(base[TYPE]);
  const Cell spec = base[SPEC];
  TypeId st = spec.type();
  if (is_any_block(st)) {
    base[RESULT] = retyped(block::clone(spec, false, false), t);
  } else if (st == TYPE_OBJECT || st == TYPE_MAP || st == TYPE_VECTOR || st == TYPE_STRING) {
    base[RESULT] = retyped(converted_by_module(spec), t);
  } else if (st == TYPE_TYPESET) {
    base[RESULT] = retyped(typeset::to_block(spec), t);
  } else {
    RootedCell r(block::make_at(1, t));
    block::rs_append(r->node(), spec);
    base[RESULT] = *r;
  }
  return Status::OK;
}

// make for the path types: an any-block is cloned, a number gives the room.
Status path_make(Cell* base) {
  using enum act::make::Frame;
  TypeId t = target_type(base[TYPE]);
  const Cell spec = base[SPEC];
  TypeId st = spec.type();
  if (is_any_block(st)) {
    base[RESULT] = retyped(block::clone(spec, false, false), t);
  } else if (is_any_number(st)) {
    // An integer gives its value directly. Any other number is made a float and checked by
    // check_float_to_int.
    base[RESULT] = block::make_at(spec.is(TYPE_INTEGER) ? spec.i2() : check_float_to_int(float_cell(spec.f64())), t);
  } else {
    fire(ErrId::BAD_MAKE_ARG, datatype_cell(t), spec);
  }
  return Status::OK;
}

// to for the path types: objects, typesets and maps are held whole.
Status path_to(Cell* base) {
  using enum act::to::Frame;
  TypeId st = base[SPEC].type();
  // These three are put whole into a one-cell path rather than converted the way block_to converts
  // objects and maps.
  if (st == TYPE_OBJECT || st == TYPE_TYPESET || st == TYPE_MAP) {
    RootedCell r(block::make_at(1, target_type(base[TYPE])));
    block::rs_append(r->node(), base[SPEC]);
    base[RESULT] = *r;
    return Status::OK;
  }
  return block_to(base);
}

}  // namespace

// ---------------------------------------------------------------------------
// form and mold

namespace {

int32_t block_form(Cell v, NodeId out_in, const Cell* arg, int32_t part) {
  RootedNode out(out_in);
  RootedCell b(v);
  // cycles_detect deals with a block already being formed and returns the updated part budget.
  if (cycles_detect(*b, out, &part, false)) return part;
  WalkDepth depth;
  CycleScope guard(b->node());
  for (int64_t i = series_index(*b); i < block::total(*b); i++) {
    // part is the budget of characters still allowed. Formatting stops once it falls below 1.
    if (part < 1) break;
    part = form_value(block::buffer(*b)->cells()[i], out, arg, part);
    if (i + 1 < block::total(*b)) {
      int64_t last = last_char(out);
      // A space goes between elements unless the output already ends in tab, newline or CR.
      if (last != '\t' && last != '\n' && last != '\r') {
        append_char(out, ' ');
        part = spend(part, 1);
      }
    }
  }
  return part;
}

// A block or paren between its brackets (none with /only).
int32_t list_mold(Cell v, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t indent, char open,
                  char close) {
  RootedNode out(out_in);
  // The brackets count against the part budget like any other character.
  if (cycles_detect(v, out, &part, true)) return part;
  bool only = flags & MOLD_ONLY;
  if (!only) {
    append_char(out, open);
    part = spend(part, 1);
  }
  part = block_mold_each(v, out, flags, arg, part, indent);
  if (!only) {
    append_char(out, close);
    part = spend(part, 1);
  }
  return part;
}

int32_t block_mold(Cell v, NodeId out, uint32_t flags, const Cell* arg, int32_t part, int32_t indent) {
  return list_mold(v, out, flags, arg, part, indent, '[', ']');
}

int32_t paren_mold(Cell v, NodeId out, uint32_t flags, const Cell* arg, int32_t part, int32_t indent) {
  return list_mold(v, out, flags, arg, part, indent, '(', ')');
}

// Paths: elements with "/" between them, new-line markers ignored.
int32_t path_walk(Cell v, NodeId out_in, bool mold, uint32_t flags, const Cell* arg, int32_t part) {
  RootedNode out(out_in);
  RootedCell p(v);
  if (cycles_detect(*p, out, &part, mold)) return part;
  WalkDepth depth;
  CycleScope guard(p->node());
  int64_t first = series_index(*p);
  // Each element after the first is preceded by one '/' and ignores new-line markers. For example,
  // a path of a and b molds as a/b.
  for (int64_t i = first; i < block::total(*p); i++) {
    if (part < 1) break;
    if (i > first) {
      append_char(out, '/');
      part = spend(part, 1);
    }
    Cell c = block::buffer(*p)->cells()[i];
    part = mold ? mold_value(c, out, flags, arg, part, 0) : form_value(c, out, arg, part);
  }
  return part;
}

int32_t path_form(Cell v, NodeId out, const Cell* arg, int32_t part) { return path_walk(v, out, false, 0, arg, part); }

int32_t path_mold(Cell v, NodeId out, uint32_t flags, const Cell* arg, int32_t part, int32_t) {
  return path_walk(v, out, true, flags, arg, part);
}

int32_t lit_path_mold(Cell v, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t) {
  RootedNode out(out_in);
  // The prefix mark costs one from the budget before the path is walked.
  append_char(out, '\'');
  return path_walk(v, out, true, flags, arg, spend(part, 1));
}

int32_t get_path_mold(Cell v, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t) {
  RootedNode out(out_in);
  append_char(out, ':');
  return path_walk(v, out, true, flags, arg, spend(part, 1));
}

int32_t set_path_mold(Cell v, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t) {
  RootedNode out(out_in);
  // The trailing colon is written after the path and costs one.
  part = path_walk(v, out, true, flags, arg, part);
  append_char(out, ':');
  return spend(part, 1);
}

}  // namespace

may_gc int32_t block_mold_each(Cell v, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t indent) {
  RootedNode out(out_in);
  RootedCell b(v);
  WalkDepth depth;
  CycleScope guard(b->node());
  bool only = flags & MOLD_ONLY, flat = flags & MOLD_FLAT;
  // MOLD_ONLY is cleared for nested values, so only the outermost block loses its brackets.
  uint32_t inner = flags & ~uint32_t(MOLD_ONLY);
  bool opened = false;
  int64_t first = series_index(*b);
  for (int64_t i = first; i < block::total(*b); i++) {
    if (part < 1) return part;
    Cell c = block::buffer(*b)->cells()[i];
    // A cell flagged new-line starts a fresh line at the current indent unless MOLD_FLAT is set.
    // If the first cell is flagged and the block has brackets, the contents indent one more level.
    if (!flat && c.new_line()) {
      if (!only && i == first) {
        opened = true;
        indent++;
      }
      // With /only, a flagged first cell adds no newline of its own, only indentation.
      if (!only || i != first) {
        append_char(out, '\n');
        part = spend(part, 1);
      }
      part = vel::indent(out, indent, part);
    } else if (i != first) {
      append_char(out, ' ');
      part = spend(part, 1);
    }
    part = mold_value(c, out, inner, arg, part, indent);
  }
  // When the contents were indented, the closing bracket goes on its own line at the outer indent.
  if (opened) {
    indent--;
    append_char(out, '\n');
    part = vel::indent(out, indent, spend(part, 1));
  }
  return part;
}

// ---------------------------------------------------------------------------
// compare

int32_t block_compare(const Cell* a, const Cell* b, int op) {
  TypeId ta = a->type(), tb = b->type();
  if (ta != tb) {
    // Different types are incomparable, except path! against lit-path! under the word-match ops.
    bool paths = (ta == TYPE_PATH || ta == TYPE_LIT_PATH) && (tb == TYPE_PATH || tb == TYPE_LIT_PATH);
    if (!(paths && (op == CMP_WORD_MATCH || op == CMP_WORD_MATCH_CASE))) return CMP_INCOMPARABLE;
  }
  bool same = a->node() == b->node() && a->index() == b->index();
  if (op == CMP_SAME) return same ? 0 : -1;
  if (same) return 0;
  // If a is already being walked, the two count as equal only when b is also in progress.
  if (cycles_find(a->node())) return cycles_find(b->node()) ? 0 : -1;
  int64_t l1 = series_length_of(*a), l2 = series_length_of(*b);
  bool equality = op == CMP_EQUAL || op == CMP_NOT_EQUAL || op == CMP_STRICT_EQUAL || op == CMP_WORD_MATCH ||
                  op == CMP_WORD_MATCH_CASE || op == CMP_FIND;
  // For the equality ops, a length mismatch settles the result as unequal before any element is
  // read.
  if (l1 != l2 && equality) return 1;
  // An empty block orders before any other.
  if (l1 == 0) return l2 == 0 ? 0 : -1;
  WalkDepth depth;
  CycleScope guard_a(a->node());
  CycleScope guard_b(b->node());
  int64_t n = std::min(l1, l2);
  const Cell* ca = block::buffer(*a)->cells() + series_index(*a);
  const Cell* cb = block::buffer(*b)->cells() + series_index(*b);
  for (int64_t i = 0; i < n; i++) {
    TypeId x = ca[i].type(), y = cb[i].type();
    // Elements of different types order by type id, unless both are words of any kind or both are
    // numbers, which compare_cells then compares.
    if (x != y && !(is_all_word(x) && is_all_word(y)) && !(is_any_number(x) && is_any_number(y)))
      return x < y ? -1 : 1;
    int32_t r = compare_cells(&ca[i], &cb[i], op);
    if (r != 0) return r;
  }
  // When the shared prefix is equal, the shorter block orders first.
  return l1 < l2 ? -1 : (l1 > l2 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// copy and take

may_gc Cell block_copy(Cell src_in, const Cell* part, bool deep, const Cell* types_in) {
  RootedCell src(src_in);
  RootedCell types(types_in ? *types_in : none_cell());
  RootedCell r(series_copy(*src, part));
  // A plain copy is series_copy of the part alone, with no nested copies.
  if (!deep && !types_in) return *r;
  // A deep or /types copy of a hash! comes back as a plain block.
  if (src->is(TYPE_HASH)) r->set_type(TYPE_BLOCK);
  WalkDepth depth;
  // A deep copy of a block already on the cycle stack resets that stack and fires NO_CYCLE.
  if (deep && cycles_find(src->node())) {
    cycles_reset();
    fire(ErrId::NO_CYCLE);
  }
  struct MaybeGuard {
    bool on;
    explicit MaybeGuard(bool deep, NodeId key) : on(deep) {
      if (on) cycles_push(key);
    }
    ~MaybeGuard() {
      if (on) cycles_pop();
    }
  } guard(deep, src->node());
  for (uint32_t i = 0; i < block::total(*r); i++) {
    Cell c = block::buffer(*r)->cells()[i];
    TypeId t = c.type();
    Cell copy;
    if (!types_in) {
      if (!copied_deep(t)) continue;
      copy = is_any_block(t) ? block_copy(c, nullptr, true, nullptr) : copy_by_action(c, true, nullptr);
    } else {
      // With /types, only an element whose type can be copied by type and is in the given set is
      // replaced. Nested copies receive the types only when /deep was also used.
      if (!copied_by_types(t) || !types_include(*types, t)) continue;
      const Cell* nested_types = deep ? types.get() : nullptr;
      copy = is_any_block(t) ? block_copy(c, nullptr, deep, nested_types) : copy_by_action(c, deep, nested_types);
    }
    block::buffer(*r)->cells()[i] = copy;
  }
  return *r;
}

namespace {

// copy: value, /part, length, /deep, /types, kind.
Status block_copy_action(Cell* base) {
  using enum act::copy::Frame;
  // length is read only when /part was used.
  const Cell* part = used(base[PART]) ? &base[LENGTH] : nullptr;
  const Cell* types = copy_types_arg(base);
  base[RESULT] = block_copy(base[VALUE], part, used(base[DEEP]), types);
  return Status::OK;
}

// take: series, /part, length, /deep, /last. Without /part the taken value
// itself, with /part the block of taken values.
Status block_take(Cell* base) {
  using enum act::take::Frame;
  bool part = used(base[PART]);
  // With neither /part nor /deep, the single taken value comes straight from series_take_one.
  if (!part && !used(base[DEEP])) {
    base[RESULT] = series_take_one(&base[SERIES], used(base[LAST]));
    return Status::OK;
  }
  RootedCell r(series_take(&base[SERIES], part ? &base[LENGTH] : nullptr, used(base[LAST])));
  // A none result from series_take is returned as it is, with nothing copied.
  if (r->is(TYPE_NONE)) {
    base[RESULT] = *r;
    return Status::OK;
  }
  if (used(base[DEEP])) {
    for (uint32_t i = 0; i < block::total(*r); i++) {
      Cell c = block::buffer(*r)->cells()[i];
      if (!copied_deep(c.type())) continue;
      Cell copy = is_any_block(c.type()) ? block_copy(c, nullptr, true, nullptr) : copy_by_action(c, true, nullptr);
      block::buffer(*r)->cells()[i] = copy;
    }
  }
  if (part) base[RESULT] = *r;
  else base[RESULT] = block::total(*r) ? block::buffer(*r)->cells()[0] : none_cell();
  return Status::OK;
}

// eval-path: one path step into a block. Integers pick and poke; a word
// selects the value after it; any other element goes through select/only
// and, to set, find (both with /case for a case-sensitive path).
may_gc Cell block_eval_path(const Cell& value_in, const Cell& selector_in, const Cell* set_value, const PathStep& step) {
  RootedCell value(value_in), selector(selector_in);
  RootedCell v(set_value ? *set_value : unset_cell());
  if (selector->is(TYPE_INTEGER)) {
    // Integer selectors pick and poke by position, as with b/2.
    if (!set_value) return series_pick(*value, selector->i2());
    // b/5: x past the tail: a held error for eval_path, told to no owner.
    if (picked_index(*value, selector->i2()) < 0) return fail_value(ErrId::OUT_OF_RANGE, integer_cell(selector->i2()));
    series_poke(*value, selector->i2(), *v);
    return *v;
  }
  Cell c = logic_cell(step.case_sensitive);
  if (!set_value) {
    // A word selects directly, except on a hash!, which goes through the select action.
    if (selector->is(TYPE_WORD) && !value->is(TYPE_HASH)) return block::select_word(*value, *selector, step.case_sensitive);
    using namespace act::select;
    return call_action(SHAPE, {{SERIES, *value}, {VALUE, *selector}, {ONLY, T()}, {CASE, c}});
  }
  Cell found =
      call_action(act::find::SHAPE, {{act::find::SERIES, *value}, {act::find::VALUE, *selector}, {act::find::CASE, c}});
  if (!is_any_block(found.type())) fire(ErrId::BAD_PATH_SET, step.path ? *step.path : *selector, found);
  // Writes position 2 of the series find returned, the cell after the match. For example, setting
  // x on [x 1] to 5 gives [x 5].
  series_poke(found, 2, *v);
  return *v;
}

// What path! takes from block!: everything but random, sort and trim, and
// the slots it has of its own.
constexpr ActionId kPathFromBlock[] = {ACT_REFLECT, ACT_EVAL_PATH, ACT_COMPARE, ACT_APPEND, ACT_AT,     ACT_BACK,
                                       ACT_CHANGE,  ACT_CLEAR,     ACT_FIND,    ACT_HEAD,   ACT_HEAD_Q, ACT_INDEX_Q,
                                       ACT_INSERT,  ACT_LENGTH_Q,  ACT_MOVE,    ACT_NEXT,   ACT_PICK,   ACT_POKE,
                                       ACT_PUT,     ACT_REMOVE,    ACT_REVERSE, ACT_SELECT, ACT_SKIP,   ACT_SWAP,
                                       ACT_TAIL,    ACT_TAIL_Q,    ACT_TAKE,    ACT_MODIFY};

}  // namespace

// The searching and editing actions (append, insert, change, find, put,
// select, sort, swap, trim) live in block_edit.cpp.
void register_block_edit(TypeBuilder& b);

void register_type_BLOCK() {
  TypeBuilder b(TYPE_BLOCK);
  // Series actions are inherited first, then block's own actions are set, then the editing actions
  // from register_block_edit.
  b.velbin(velbin::write_series, velbin::read_series, true);
  b.inherit(kFromSeries);
  b.action(ACT_MAKE, block_make)
      .action(ACT_TO, block_to)
      .action(ACT_COPY, block_copy_action)
      .action(ACT_TAKE, block_take)
      .eval_path(block_eval_path)
      .form(block_form)
      .mold(block_mold)
      .compare(block_compare);
  register_block_edit(b);
  b.done();
}

// paren! is a block! in every action but trim, and molds in parentheses.
void register_type_PAREN() {
  TypeBuilder b(TYPE_PAREN);
  b.inherit_velbin();
  // Action ids run from 1 to ACTION_COUNT. Mold is left out because paren_mold is set in its place
  // below.
  for (int a = 1; a <= ACTION_COUNT; a++)
    if (a != ACT_TRIM && a != ACT_MOLD) b.inherit(ActionId(a));
  b.mold(paren_mold).done();
}

void register_type_PATH() {
  TypeBuilder b(TYPE_PATH);
  b.inherit_velbin();
  // path! inherits only the listed block actions and adds its own make, to, copy, form and mold.
  for (ActionId a : kPathFromBlock) b.inherit(a);
  b.action(ACT_MAKE, path_make)
      .action(ACT_TO, path_to)
      .action(ACT_COPY, block_copy_action)
      .form(path_form)
      .mold(path_mold)
      .done();
}

// Each of these three sets only its own mold, which adds its mark to the walked path.
void register_type_LIT_PATH() { TypeBuilder(TYPE_LIT_PATH).inherit_velbin().inherit_rest().mold(lit_path_mold).done(); }
void register_type_SET_PATH() { TypeBuilder(TYPE_SET_PATH).inherit_velbin().inherit_rest().mold(set_path_mold).done(); }
void register_type_GET_PATH() { TypeBuilder(TYPE_GET_PATH).inherit_velbin().inherit_rest().mold(get_path_mold).done(); }

}  // namespace vel
