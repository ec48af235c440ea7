// The C++ entries of the library's routines (library/routines.vel) and of
// the type predicates (library/predicates.vel). Each takes its arguments at
// base and leaves its result there; routines with a logic! result may leave
// any value, the caller turns it into true or false.
#include "startup/library_routines.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <initializer_list>
#include <string>
#include <vector>

#include "action_frames.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/file.h"
#include "datatypes/function.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/registry.h"
#include "datatypes/series_actions.h"
#include "datatypes/string.h"
#include "datatypes/string_impl.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "evaluator/natives_eval.h"
#include "evaluator/natives_series.h"
#include "evaluator/plain_texts.h"
#include "evaluator/trace.h"
#include "families.h"
#include "frame.h"
#include "memory.h"
#include "natives_table.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "roots.h"
#include "routine_frames.h"
#include "stack.h"
#include "startup/library.h"
#include "unicode.h"

namespace vel {

namespace {

inline uint32_t cells_in(NodeId b) { return node_buffer(b)->used() >> 4; }

// --- type predicates ---------------------------------------------------------------------

// The hottest calls of the library: one comparison of the header's type.
// Every type predicate's spec is [value], as block?'s.
static_assert(rtn::block_q::VALUE == 0);
template <TypeId T>
Status is_type(Cell* base) {
  base[RESULT] = logic_cell(base[rtn::block_q::VALUE].type() == T);
  return Status::OK;
}

// The predicate of every datatype, block? for block!, from the type list;
// the internal types and series! (a typeset's predicate) have none.
void register_type_predicates() {
  static constexpr struct {
    TypeId type;
    const char* name;
    func::RoutineFn fn;
  } kPredicates[] = {
#define VEL_X(id, cname, name, ...) {TYPE_##cname, name, is_type<TYPE_##cname>},
      VEL_DATATYPES(VEL_X)
#undef VEL_X
  };
  for (const auto& p : kPredicates) {
    if (p.type == TYPE_SYMBOL || p.type == TYPE_CONTEXT || p.type == TYPE_SERIES) continue;
    std::string name(p.name);
    name.back() = '?';
    func::routine_register(name, p.fn, {int32_t(p.type), nullptr});
  }
}

// A typeset predicate tests the typeset that its global word holds when it
// runs, so a script that sets `number!` changes `number?`; a word that no
// longer holds a typeset answers false. The word's index in the global
// context never changes, so it is looked up once.
template <const char* Name, typename Frame>
Status in_typeset(Cell* base) {
  static int32_t index = -1;
  if (index < 0) index = context::find_word(context::g_global, symbol::make(Name));
  const Cell* ts = index < 0 ? nullptr : context::value_at(context::g_global, uint32_t(index));
  base[RESULT] = logic_cell(ts && ts->is(TYPE_TYPESET) && typeset::has(*ts, base[Frame::VALUE].type()));
  return Status::OK;
}

constexpr char kNumber[] = "number!", kPlanar[] = "planar!", kAnyPoint[] = "any-point!",
               kScalar[] = "scalar!", kAnyWord[] = "any-word!", kAllWord[] = "all-word!",
               kAnyList[] = "any-list!", kAnyPath[] = "any-path!", kAnyBlock[] = "any-block!",
               kAnyFunction[] = "any-function!", kAnyObject[] = "any-object!",
               kAnyString[] = "any-string!", kSeries[] = "series!", kImmediate[] = "immediate!";

// --- process, output and bits --------------------------------------------------------------

Status quit_return(Cell* base) {
  using enum rtn::quit_return::Frame;
  platform::exit_process(base[STATUS].i2());
  return Status::OK;
}

Status last_lf(Cell* base) {
  base[RESULT] = logic_cell(last_print_newline());
  return Status::OK;
}

// Counts below 0 shift by nothing; counts of 32 or more are answered
// explicitly, since a C++ shift by them is undefined.
int32_t shift_count(const Cell& c) { return c.i2() < 0 ? 0 : c.i2(); }

Status shift_right(Cell* base) {
  using enum rtn::shift_right::Frame;
  uint32_t d = base[DATA].w2;
  int32_t n = shift_count(base[BITS]);
  uint32_t r = n >= 32 ? (int32_t(d) < 0 ? 0xFFFFFFFFu : 0) : (int32_t(d) < 0 ? ~(~d >> n) : d >> n);
  base[RESULT] = integer_cell(int32_t(r));
  return Status::OK;
}

Status shift_left(Cell* base) {
  using enum rtn::shift_left::Frame;
  int32_t n = shift_count(base[BITS]);
  base[RESULT] = integer_cell(int32_t(n >= 32 ? 0 : base[DATA].w2 << n));
  return Status::OK;
}

Status shift_logical(Cell* base) {
  using enum rtn::shift_logical::Frame;
  int32_t n = shift_count(base[BITS]);
  base[RESULT] = integer_cell(int32_t(n >= 32 ? 0 : base[DATA].w2 >> n));
  return Status::OK;
}

// --- tuples ----------------------------------------------------------------------------------

// A tuple of n bytes: the count in header bits 19-22, byte 1 lowest.
Cell tuple_of(const int32_t* bytes, int n) {
  uint32_t w[3] = {0, 0, 0};
  for (int i = 0; i < n; i++) w[i / 4] |= uint32_t(bytes[i] & 255) << (8 * (i % 4));
  Cell t = make_cell(TYPE_TUPLE, w[0], w[1], w[2]);
  t.header |= uint32_t(n) << 19;
  return t;
}

// The bytes from the frame's cells, in the order given.
Status make_tuple(Cell* base, std::initializer_list<int> cells) {
  int32_t bytes[4];
  int n = 0;
  for (int at : cells) {
    if (base[at].i2() < 0) fire(ErrId::INVALID_ARG, base[at]);
    bytes[n++] = base[at].i2();
  }
  base[RESULT] = tuple_of(bytes, n);
  return Status::OK;
}

Status as_color(Cell* base) {
  using enum rtn::as_color::Frame;
  return make_tuple(base, {R, G, B});
}
Status as_ipv4(Cell* base) {
  using enum rtn::as_ipv4::Frame;
  return make_tuple(base, {A, B, C, D});
}
Status as_rgba(Cell* base) {
  using enum rtn::as_rgba::Frame;
  return make_tuple(base, {R, G, B, A});
}

// --- UTF-8 -------------------------------------------------------------------------------

// Counts the characters from start up to pos. Both must be positions in
// the same binary; the walk never passes pos nor the tail, and a sequence
// cut short by either still counts as one character.
Status count_chars(Cell* base) {
  using enum rtn::count_chars::Frame;
  Cell start = base[START], pos = base[POS];
  if (start.node() != pos.node()) fire(ErrId::INVALID_ARG, pos);
  const Buffer* b = node_buffer(start.node());
  int32_t len = int32_t(b->length());
  int32_t from = std::clamp(start.index(), 0, len), to = std::clamp(pos.index(), 0, len);
  const uint8_t* p = b->data() + b->head;
  int32_t n = 0;
  for (int32_t i = from; i < to; n++) {
    uint32_t step = utf8_lead_length(p[i]);
    i += step ? int32_t(step) : 1;
  }
  base[RESULT] = integer_cell(n);
  return Status::OK;
}

// --- replace ---------------------------------------------------------------------------------

// replace in find mode when the value is no function: series pattern value
// size case all, the pattern already prepared and size (at least 1) the
// elements each match replaces. Without all, or in a list, each match is
// changed in place and the search goes on after the change; with all in a
// text or binary the new text is built aside and changed in at once, so
// that no change moves the whole tail again. The answer is the series.
// A size of none asks the routine to take the call only where replace would
// use the pattern as it is and change by find: a text in a text (no tag, which
// would be formed), a text or binary in a binary, the value no function; the
// size is then the pattern's length. Anything else answers none, unchanged.
may_gc Status replace_routine(Cell* base) {
  using enum rtn::replace::Frame;
  RootedCell series(base[SERIES]), pattern(base[PATTERN]), value(base[VALUE]);
  TypeId st = series->type();
  if (!is_series_type(st) || st == TYPE_IMAGE) fire(ErrId::INVALID_ARG, *series);
  if (base[SIZE].is(TYPE_NONE)) {
    TypeId pt = pattern->type();
    bool plain = is_any_string(st) ? is_any_string(pt) && pt != TYPE_TAG
                                   : st == TYPE_BINARY && is_text_or_binary(pt);
    if (!plain || is_any_function(value->type())) {
      base[RESULT] = none_cell();
      return Status::OK;
    }
    int32_t n = series_length_of(*pattern);
    if (n < 1) {
      base[RESULT] = *series;
      return Status::OK;
    }
    base[SIZE] = integer_cell(n);
  }
  if (!base[SIZE].is(TYPE_INTEGER) || base[SIZE].i2() < 1) fire(ErrId::INVALID_ARG, base[SIZE]);
  Cell size = base[SIZE];
  bool case_sensitive = truthy(base[CASE]), all = truthy(base[ALL]);
  bool text = is_text_or_binary(st);
  if (all && text) {
    // What one change of the value writes: append gives the same.
    auto make_rep = [&] {
      RootedCell empty(none_cell());
      if (st == TYPE_BINARY) binary::make_at(empty.get(), 0);
      else string::make_at(empty.get(), 0);
      return call_action(act::append::SHAPE, {{act::append::SERIES, *empty}, {act::append::VALUE, *value}});
    };
    // An owner is told of one change of the text from the position on.
    if (!series_flagged_owned(*series)) {
      (void)string::replace_in_place(*series, *pattern, uint32_t(size.i2()), case_sensitive, make_rep);
      base[RESULT] = *series;
      return Status::OK;
    }
    RootedCell out(none_cell());
    if (st == TYPE_BINARY) binary::make_at(out.get(), 0);
    else string::make_at(out.get(), 0);
    uint32_t matches = string::replace_into(*series, *pattern, uint32_t(size.i2()), case_sensitive, out->node(), make_rep);
    if (matches) {
      Cell rest = *series;
      rest.w1 = uint32_t(node_buffer(series->node())->length());
      (void)call_action(act::change::SHAPE, {{act::change::SERIES, *series},
                                             {act::change::VALUE, *out},
                                             {act::change::PART, logic_cell(true)},
                                             {act::change::RANGE, rest}});
    }
    base[RESULT] = *series;
    return Status::OK;
  }
  Cell only = logic_cell(!is_any_list(pattern->type()));
  RootedCell pos(*series);
  while (true) {
    *pos = call_action(act::find::SHAPE, {{act::find::SERIES, *pos},
                                          {act::find::VALUE, *pattern},
                                          {act::find::ONLY, only},
                                          {act::find::CASE, logic_cell(case_sensitive)}});
    if (!is_series_type(pos->type())) break;
    *pos = call_action(act::change::SHAPE, {{act::change::SERIES, *pos},
                                            {act::change::VALUE, *value},
                                            {act::change::PART, logic_cell(true)},
                                            {act::change::RANGE, size}});
    if (!all) break;
  }
  base[RESULT] = *series;
  return Status::OK;
}

// --- rejoin ----------------------------------------------------------------------------------

// Forms a plain value onto the end of text o as form_value does; integers,
// chars and strings (none of them o itself) written straight, without the
// form dispatch.
may_gc void form_plain_into(NodeId o, Cell v) {
  switch (v.type()) {
    case TYPE_INTEGER: {
      char text[12];
      int n = integer_form_signed(v.i2(), text);
      append_latin1(o, std::string_view(text, size_t(n)));
      return;
    }
    case TYPE_CHAR:
      append_char(o, v.w2);
      return;
    case TYPE_STRING: {
      uint32_t len = node_buffer(v.node())->length();
      uint32_t from = uint32_t(std::clamp<int64_t>(v.index(), 0, len));
      if (from < len) append_chars(o, v.node(), from, len - from);
      return;
    }
    default:
      (void)form_value(v, o);
  }
}

// A routine's arguments as they came, before its result takes the first
// one's cell, for the library's rest of the call.
struct RoutineArgs {
  Cell cells[4];
  uint32_t count;
  RootedCells keep;
  RoutineArgs(const Cell* base, uint32_t n) : count(n), keep(cells, n) {
    assert(n <= 4);
    std::copy(base, base + n, cells);
  }
};

// rest (a function of the library) called with the first count of the
// routine's arguments, its answer the routine's result. A throw, break or
// return in it goes on past the routine as it would past the library
// function.
// The symbol of a name the runtime calls its frames by, made once and
// checked by its text at each use: a runtime made afresh in the same
// process has symbols of its own.
may_gc uint32_t frame_symbol(uint32_t* cache, std::string_view name) {
  if (*cache && symbol::text(*cache) == name) return *cache;
  return *cache = symbol::make(name);
}

may_gc Status library_rest(const RoutineArgs& args, uint32_t rest, std::string_view name, uint32_t count, Cell* base) {
  // One symbol kept for each of the two routines that call here.
  static uint32_t names[2] = {};
  uint32_t sym = frame_symbol(&names[name == "rejoin" ? 0 : 1], name);
  RootedCell answer;
  VEL_TRY(interp::call_callback(args.cells[rest], sym, 0, args.cells, count, answer.get()));
  base[RESULT] = *answer;
  return Status::OK;
}

// rejoin's string of a few values found (kept by the caller) that
// ByteTexts takes, made to their length. False, having changed nothing,
// for any other value.
[[gnu::always_inline]] inline may_gc bool join_bytes(Cell* base, const Cell* found, uint32_t count) {
  ByteTexts texts;
  if (!texts.measure(found, count)) return false;
  RootedCell out(none_cell());
  string::make_at(out.get(), uint32_t(texts.length));
  texts.write(out->node(), found, count);
  base[RESULT] = *out;
  return true;
}

// rejoin's joining into a string: block rest, rest none when the block is
// reduced already, else the library's joining to call when the runtime
// leaves the work to it. The first value copied
// when it is a string type, else formed into a new string!, then the others
// formed after it, as append writes a block into a string, into a string
// made once with room for them all. Unless reduced, a word holding a plain
// value stands for that value, as reduce would give it. Answers false,
// having changed nothing (the frame's cells as they came), and leaves the
// work to the library, for an empty block, a first value that is another
// series, or (unless reduced) a block of values other than plain ones and
// such words.
[[gnu::always_inline]] inline may_gc bool rejoin_here(Cell* base) {
  using enum rtn::rejoin::Frame;
  // The block stays in its frame cell, which keeps it, until the result
  // takes that cell.
  const Cell& block = base[BLOCK];
  bool reduced = base[REST].is(TYPE_NONE);
  Buffer* b = node_buffer(block.node());
  uint32_t total = b->used() >> 4;
  uint32_t at = uint32_t(std::clamp<int64_t>(block.index(), 0, total));
  if (at >= total) return false;
  // Room for the texts as they are and a little for each other value.
  // Forming plain values runs no code, so the words' values stay as
  // found here until the end.
  // The first few values are kept as found, words read once.
  uint64_t room = 0;
  bool words = false;
  constexpr uint32_t FEW = ByteTexts::FEW;
  Cell found[FEW];
  for (uint32_t i = at; i < total; i++) {
    const Cell* c = &b->cells()[i];
    if (!reduced && !plain_value(c->type())) {
      c = plain_word_value(*c);
      if (!c) return false;
      words = true;
    }
    if (i - at < FEW) found[i - at] = *c;
    TypeId t = c->type();
    if (is_any_string(t)) room += node_buffer(c->node())->length() - std::min<int64_t>(c->index() < 0 ? 0 : c->index(), node_buffer(c->node())->length());
    else room += 8;
  }
  Cell first = found[0];
  if (is_series_type(first.type()) && !is_any_string(first.type())) return false;
  RootedCells keep(found, std::min(FEW, total - at));
  if (total - at <= FEW && join_bytes(base, found, total - at)) return true;
  RootedCell out(none_cell());
  if (is_any_string(first.type())) {
    *out = series_copy(first, nullptr);
    (void)grow_chars(out->node(), std::min<uint64_t>(room, MAX_CAPACITY));
  } else {
    string::make_at(out.get(), uint32_t(std::min<uint64_t>(room, MAX_CAPACITY)));
    form_plain_into(out->node(), first);
  }
  NodeId o = out->node();
  for (uint32_t i = at + 1; i < total; i++) {
    Buffer* bb = node_buffer(block.node());
    if (i >= (bb->used() >> 4)) break;
    Cell c = i - at < FEW ? found[i - at] : bb->cells()[i];
    if (words && c.is(TYPE_WORD) && i - at >= FEW) {
      const Cell* v = plain_word_value(c);
      if (!v) break;  // (cannot happen: nothing ran since the scan)
      c = *v;
      if (!c.is(TYPE_STRING)) {
        form_plain_into(o, c);
        continue;
      }
    }
    if (plain_value(c.type()) && !c.is(TYPE_STRING)) {
      form_plain_into(o, c);
      continue;
    }
    // A string! forms as its characters: most parts are short ones, copied
    // here by hand; every other value as append forms it.
    if (!c.is(TYPE_STRING)) {
      string::detail::form_cells_into(o, block, i, 1);
      continue;
    }
    Buffer* sb = node_buffer(c.node());
    uint32_t len = sb->length(), from = uint32_t(std::clamp<int64_t>(c.index(), 0, len)), n = len - from;
    if (n == 0) continue;
    if (sb->unit() != node_buffer(o)->unit() || n > 16) {
      append_chars(o, c.node(), from, n);
      continue;
    }
    Buffer* ob = grow_chars(o, n);
    sb = node_buffer(c.node());
    uint32_t bytes = n * ob->unit();
    const uint8_t* src = sb->head_ptr() + size_t(from) * ob->unit();
    uint8_t* dst = ob->tail_ptr();
    for (uint32_t k = 0; k < bytes; k++) dst[k] = src[k];
    ob->tail += bytes;
  }
  base[RESULT] = *out;
  return true;
}

// The library's reduce native (its context's snapshot of the word), or
// null where that is not the native.
// Its word's place and symbol are found once for each library context.
struct LibraryReduce {
  NodeId lib = 0;
  int32_t at = -1;
  uint32_t name = 0;
  uint32_t name_at = 0;  // the name `at` was found by
};
LibraryReduce g_reduce;

may_gc const Cell* library_reduce() {
  NodeId lib = library::context();
  if (!lib) return nullptr;
  uint32_t name = frame_symbol(&g_reduce.name, "reduce");
  if (g_reduce.lib != lib || name != g_reduce.name_at) {
    g_reduce.at = context::find_word(lib, name);
    g_reduce.lib = lib;
    g_reduce.name_at = name;
  }
  const Cell* v = g_reduce.at < 0 ? nullptr : context::value_at(lib, uint32_t(g_reduce.at));
  return v && v->is(TYPE_NATIVE) && v->w1 == NAT_REDUCE ? v : nullptr;
}

// A block of values beyond plain ones and words holding them (rejoin
// [to integer! c / 100 "." s]): reduced here as the library's rest would
// reduce it first, by the reduce native in a frame of its own, then joined
// as a reduced block is; a first value that is a series other than a text
// is copied and each other value appended to it, as the library does.
[[gnu::noinline]] may_gc Status rejoin_reduced(Cell* base, Cell reduce) {
  using enum rtn::rejoin::Frame;
  RoutineArgs args(base, 2);
  RootedCell reduced;
  VEL_TRY(interp::call_callback(reduce, g_reduce.name, 0, args.cells, 1, reduced.get()));
  if (!reduced->is(TYPE_BLOCK) || block::total(*reduced) <= uint32_t(std::max<int32_t>(reduced->index(), 0))) {
    base[RESULT] = *reduced;
    return Status::OK;
  }
  base[BLOCK] = *reduced;
  base[REST] = none_cell();
  if (rejoin_here(base)) return Status::OK;
  uint32_t at = uint32_t(reduced->index()), total = block::total(*reduced);
  RootedCell out(call_action(act::copy::SHAPE, {{act::copy::VALUE, node_buffer(reduced->node())->cells()[at]}}));
  for (uint32_t i = at + 1; i < total && i < block::total(*reduced); i++)
    (void)call_action(act::append::SHAPE,
                      {{act::append::SERIES, *out}, {act::append::VALUE, node_buffer(reduced->node())->cells()[i]}});
  base[RESULT] = *out;
  return Status::OK;
}

may_gc Status rejoin_routine(Cell* base) {
  using enum rtn::rejoin::Frame;
  if (!base[BLOCK].is(TYPE_BLOCK)) fire(ErrId::INVALID_ARG, base[BLOCK]);
  if (rejoin_here(base)) return Status::OK;
  if (base[REST].is(TYPE_NONE)) {
    base[RESULT] = none_cell();
    return Status::OK;
  }
  if (const Cell* reduce = library_reduce()) return rejoin_reduced(base, *reduce);
  RoutineArgs args(base, 2);
  return library_rest(args, REST, "rejoin", 1, base);
}

// repend's insertion into a series other than a block: value a block of
// plain values and words holding them, reduced here as reduce would (nothing
// runs), then inserted at the series' tail by append/only (insert/only at
// the tail), as the library body inserts it; the series' head. Leaves the
// result none, and the work to the library, for a block series or any
// other value.
may_gc void repend_here(Cell* base) {
  using enum rtn::repend::Frame;
  // The result takes the first argument's cell.
  RootedCell series(base[SERIES]);
  RootedCell value(base[VALUE]);
  base[RESULT] = none_cell();
  if (!is_series_type(series->type()) || is_any_block(series->type()) || !value->is(TYPE_BLOCK))
    return;
  Buffer* b = node_buffer(value->node());
  uint32_t total = b->used() >> 4;
  uint32_t at = uint32_t(std::clamp<int64_t>(value->index(), 0, total));
  // Into a text whose append is string!'s, that no object owns and that
  // no value shares, a few values are formed straight onto the tail, as
  // found here (forming plain values runs nothing): what appending the
  // reduced block writes, without the block.
  constexpr uint32_t FEW = ByteTexts::FEW;
  Cell found[FEW];
  RootedCells keep(found, 0);
  bool direct = total - at <= FEW && takes_plain_texts(*series);
  for (uint32_t i = at; i < total; i++) {
    const Cell& c = b->cells()[i];
    const Cell* v = plain_value(c.type()) ? &c : plain_word_value(c);
    if (!v) return;
    if (!direct) continue;
    if (is_series_type(v->type()) && v->node() == series->node()) direct = false;
    found[i - at] = *v;
  }
  if (direct) {
    keep.resize(found, total - at);
    if (!write_byte_texts(*series, found, total - at))
      for (uint32_t k = 0; k < total - at; k++) form_plain_into(series->node(), found[k]);
    Cell h = *series;
    h.w1 = 0;
    base[RESULT] = h;
    return;
  }
  RootedCell reduced(block::make_at(total - at));
  for (uint32_t i = at; i < total; i++) {
    const Cell& c = node_buffer(value->node())->cells()[i];
    const Cell* v = plain_value(c.type()) ? &c : plain_word_value(c);
    Buffer* rb = node_buffer(reduced->node());
    *rb->cell_tail() = *v;
    rb->tail += sizeof(Cell);
  }
  series_changed(reduced->node());
  (void)call_action(act::append::SHAPE, {{act::append::SERIES, *series},
                                         {act::append::VALUE, *reduced},
                                         {act::append::ONLY, logic_cell(true)}});
  base[RESULT] = call_action(act::head::SHAPE, {{act::head::SERIES, *series}});
}

// series value only rest: rest the library's insertion, called with the
// first three when the runtime leaves the work to it.
may_gc Status repend_routine(Cell* base) {
  using enum rtn::repend::Frame;
  RoutineArgs args(base, 4);
  repend_here(base);
  if (!base[RESULT].is(TYPE_NONE)) return Status::OK;
  static_assert(SERIES == 0 && VALUE == 1 && ONLY == 2);
  return library_rest(args, REST, "repend", 3, base);
}

// --- the stacks ------------------------------------------------------------------------------

Status stack_size(Cell* base) {
  base[RESULT] = integer_cell(int32_t(g_stack.top - g_stack.begin));
  return Status::OK;
}

// The top cell stays out of reach (idx < stack-size?): the tools that walk
// the stack count on it.
Status pick_stack(Cell* base) {
  using enum rtn::pick_stack::Frame;
  int32_t idx = base[IDX].i2();
  int32_t size = int32_t(g_stack.top - g_stack.begin);
  base[RESULT] = idx > 0 && idx < size ? g_stack.begin[idx - 1] : none_cell();
  return Status::OK;
}

Status frame_index(Cell* base) {
  int32_t at = 0;
  if (g_stack.frame_top > g_stack.frames) {
    // The routine's own frame is the top one; its caller's base is asked for.
    const CallFrame* f = g_stack.frame_top - 1;
    at = int32_t(cell_index(f->prev_base));
  }
  base[RESULT] = integer_cell(at);
  return Status::OK;
}

// The calls on the call-frame stack, outermost first, as the words that
// named them.
may_gc Status collect_calls(Cell* base) {
  using enum rtn::collect_calls::Frame;
  RootedCell blk(base[BLK]);
  uint32_t n = uint32_t(g_stack.frame_top - g_stack.frames);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t sym = g_stack.frames[i].symbol;
    if (!sym) continue;
    Cell w = word::make_global(sym);
    block::rs_append(blk->node(), w);
  }
  base[RESULT] = *blk;
  return Status::OK;
}

// The user's switch, not the event sites' flag: library bodies run with
// the latter off, and they ask whether a trace is running.
Status tracing(Cell* base) {
  base[RESULT] = logic_cell(trace::user_switch());
  return Status::OK;
}

// `trace true`/`trace false`: turns event delivery on or off while a run
// is active; outside a run it does nothing.
Status set_tracing(Cell* base) {
  using enum rtn::set_tracing::Frame;
  trace::set_user_switch(base[ON].is(TYPE_LOGIC) && base[ON].w1 != 0);
  base[RESULT] = unset_cell();
  return Status::OK;
}

// --- clipboard -------------------------------------------------------------------------------

// The UTF-8 text of a string from its position.
std::string text_from(const Cell& s) {
  std::string t = string_text(s.node());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
  const uint8_t* at = skip_utf8_chars(p, p + t.size(), size_t(std::max(0, s.index())));
  return t.substr(size_t(at - p));
}

// A local path as a file! in Vel's form, through the library's
// to-vel-file (its own definition, whatever the global word now holds).
may_gc Cell vel_file(const std::string& local) {
  RootedCell path(string::load(local));
  uint32_t sym = symbol::make("to-vel-file");
  Cell fn = none_cell();
  for (NodeId ctx : {library::context(), context::g_global}) {
    if (!ctx) continue;
    int32_t i = context::find_word(ctx, sym);
    const Cell* v = i >= 0 ? context::value_at(ctx, uint32_t(i)) : nullptr;
    if (v && is_callable(v->type())) {
      fn = *v;
      break;
    }
  }
  if (fn.is(TYPE_NONE)) return string::load(local, TYPE_FILE);
  RootedCell answer;
  if (interp::call_callback(fn, sym, 0, path.get(), 1, answer.get()) != Status::OK) fire(ErrId::INVALID_ARG, *path);
  return *answer;
}

// The image a clipboard read found: its file decoded, else its pixels;
// none when neither gives an image with pixels (a file that does not
// decode is no image the clipboard can offer).
may_gc Cell clipboard_image(const platform::ClipboardContent& c) {
  RootedCell out(none_cell());
  if (!c.encoded.empty()) {
    if (!image::backend_ready()) fire(ErrId::BAD_MEDIA);
    if (image::Node* n = image::decode_memory(c.encoded)) {
      img::make_at(out.get(), n);
      return *out;
    }
  }
  if (c.width && c.height && c.pixels.size() == size_t(c.width) * c.height * 4)
    img::make_from_pixels(out.get(), c.width, c.height, c.pixels.data());
  return *out;
}

// false when the clipboard cannot be read, none when it holds nothing
// supported, else a string, a block of files or an image.
may_gc Status read_clipboard(Cell* base) {
  platform::ClipboardContent c;
  if (!platform::clipboard_read(c)) {
    base[RESULT] = logic_cell(false);
  } else if (c.kind == platform::ClipboardContent::Kind::IMAGE) {
    base[RESULT] = clipboard_image(c);
  } else if (c.kind == platform::ClipboardContent::Kind::TEXT) {
    base[RESULT] = string::load(c.text);
  } else if (c.kind == platform::ClipboardContent::Kind::FILES) {
    RootedCell out(block::make_at(uint32_t(c.files.size())));
    for (const std::string& f : c.files) {
      RootedCell file(vel_file(f));
      block::rs_append(out->node(), *file);
    }
    base[RESULT] = *out;
  } else {
    base[RESULT] = none_cell();
  }
  return Status::OK;
}

// none empties the clipboard; a string goes as text, a block of files as
// their local paths, an image (the whole of it, whatever its position) as
// a PNG file and as its pixels. An image without pixels counts as none. A
// block holding anything but files, or an image that cannot be encoded,
// answers false without touching the clipboard; other values raise
// invalid-arg.
may_gc Status write_clipboard(Cell* base) {
  using enum rtn::write_clipboard::Frame;
  RootedCell data(base[DATA]);
  platform::ClipboardContent c;
  if (data->is(TYPE_IMAGE)) {
    if (image::Node* n = img::node_of(*data)) {
      c.kind = platform::ClipboardContent::Kind::IMAGE;
      if (!image::encode(n, image::Format::PNG, c.encoded)) {
        base[RESULT] = logic_cell(false);
        return Status::OK;
      }
      c.width = n->width;
      c.height = n->height;
      c.pixels = img::pixels(*data);
    }
  } else if (data->is(TYPE_STRING)) {
    c.kind = platform::ClipboardContent::Kind::TEXT;
    c.text = text_from(*data);
  } else if (data->is(TYPE_BLOCK)) {
    c.kind = platform::ClipboardContent::Kind::FILES;
    for (uint32_t i = uint32_t(std::max(0, data->index())); i < cells_in(data->node()); i++) {
      RootedCell f(node_buffer(data->node())->cells()[i]);
      if (!f->is(TYPE_FILE)) {
        base[RESULT] = logic_cell(false);
        return Status::OK;
      }
      RootedCell local;
      string::make_at(local.get(), 0);
      file::to_local_path(*f, local->node(), false);
      c.files.push_back(text_from(*local));
    }
  } else if (!data->is(TYPE_NONE)) {
    fire(ErrId::INVALID_ARG, *data);
  }
  base[RESULT] = logic_cell(platform::clipboard_write(c));
  return Status::OK;
}

template <int Format, typename Frame>
Status image_encode(Cell* base) {
  return img::encode_routine(base, base[Frame::IMG], base[Frame::WHERE], Format);
}

}  // namespace

// Start-up only: moves the counter of compiled class ids forward so that
// the next object completed takes `next` + 1 (the system object's id is
// fixed). Never moves it back.
Status class_counter(Cell* base) {
  using enum rtn::class_counter::Frame;
  uint32_t was = object::set_class_counter(0);
  uint32_t next = base[NEXT].is(TYPE_INTEGER) && base[NEXT].i2() > 0 ? uint32_t(base[NEXT].i2()) : 0;
  object::set_class_counter(std::max(was, next));
  base[RESULT] = unset_cell();
  return Status::OK;
}

// A typeset predicate's entry: its name, and its test reading the value from
// that predicate's own frame.
#define VEL_IN(routine, typeset) {rtn::routine::NAME, in_typeset<typeset, rtn::routine::Frame>, typeset}

void register_library_routines() {
  register_type_predicates();
  struct Entry {
    const char* name;
    func::RoutineFn fn;
    const char* typeset = nullptr;  // a typeset predicate's word
  } entries[] = {
      {rtn::quit_return::NAME, quit_return},
      {rtn::class_counter::NAME, class_counter},
      {rtn::shift_right::NAME, shift_right},
      {rtn::shift_left::NAME, shift_left},
      {rtn::shift_logical::NAME, shift_logical},
      {rtn::last_lf_q::NAME, last_lf},
      {rtn::as_color::NAME, as_color},
      {rtn::as_ipv4::NAME, as_ipv4},
      {rtn::as_rgba::NAME, as_rgba},
      {rtn::count_chars::NAME, count_chars},
      {rtn::replace::NAME, replace_routine},
      {rtn::rejoin::NAME, rejoin_routine},
      {rtn::repend::NAME, repend_routine},
      {rtn::stack_size_q::NAME, stack_size},
      {rtn::pick_stack::NAME, pick_stack},
      {rtn::frame_index_q::NAME, frame_index},
      {rtn::collect_calls::NAME, collect_calls},
      {rtn::tracing_q::NAME, tracing},
      {rtn::set_tracing::NAME, set_tracing},
      {rtn::read_clipboard::NAME, read_clipboard},
      {rtn::write_clipboard::NAME, write_clipboard},
      {rtn::image_encode_bmp::NAME, image_encode<0, rtn::image_encode_bmp::Frame>},
      {rtn::image_encode_png::NAME, image_encode<1, rtn::image_encode_png::Frame>},
      {rtn::image_encode_gif::NAME, image_encode<2, rtn::image_encode_gif::Frame>},
      {rtn::image_encode_jpeg::NAME, image_encode<3, rtn::image_encode_jpeg::Frame>},
      {rtn::image_encode_tiff::NAME, image_encode<4, rtn::image_encode_tiff::Frame>},
      {rtn::image_decode::NAME, img::decode_routine},

      VEL_IN(any_list_q, kAnyList),
      VEL_IN(any_block_q, kAnyBlock),
      VEL_IN(any_function_q, kAnyFunction),
      VEL_IN(any_object_q, kAnyObject),
      VEL_IN(any_path_q, kAnyPath),
      VEL_IN(any_string_q, kAnyString),
      VEL_IN(any_word_q, kAnyWord),
      VEL_IN(series_q, kSeries),
      VEL_IN(number_q, kNumber),
      VEL_IN(immediate_q, kImmediate),
      VEL_IN(scalar_q, kScalar),
      VEL_IN(all_word_q, kAllWord),
      VEL_IN(any_point_q, kAnyPoint),
      VEL_IN(planar_q, kPlanar),
  };
  for (const Entry& e : entries) func::routine_register(e.name, e.fn, {-1, e.typeset});
}

#undef VEL_IN

}  // namespace vel
