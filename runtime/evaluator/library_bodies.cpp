#include "evaluator/library_bodies.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>
#include <type_traits>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/block.h"
#include "datatypes/series_actions.h"
#include "evaluator/apply.h"
#include "evaluator/arith.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_control.h"
#include "evaluator/parse.h"
#include "evaluator/plain_texts.h"
#include "families.h"
#include "native_frames.h"
#include "routine_frames.h"
#include "natives_table.h"
#include "roots.h"
#include "stack.h"

namespace vel::interp {

namespace {

// The library words a C++ body stands in for: the names of its frames, and
// the values that must still be theirs.
constexpr uint32_t MAX_WORDS = 11;
constexpr uint32_t FEW_WORDS = 6;
// The most frame cells of the function the C++ reads.
constexpr uint32_t MAX_FRAME = 5;
// The blocks and paths of a body, its own block first. Both lists are
// checked whole at each call, the unused entries repeating the first.
constexpr uint32_t MAX_SERIES = 10;

// Installs of the table (kernel_fop_holds makes its checks again after one).
uint32_t g_installs = 1;

}  // namespace

struct LibraryBody {
  Status (*run)(const LibraryBody& b, Cell* base, Cell* result);
  Cell body;                  // the body block cell
  NodeId lib;                 // the library context
  uint32_t nseries;
  NodeId series[MAX_SERIES];  // every block and path of the body
  uint32_t stamps[MAX_SERIES];
  uint64_t stamp_sum;         // theirs
  uint32_t nwords;
  Cell word[MAX_WORDS];       // the body's word naming each, bound to lib
  Cell value[MAX_WORDS];      // its value at start-up
  Cell extra[4];              // cells of the body the runner pushes
  bool uncompiled;            // see runs_uncompiled
};

namespace {

// --- attempt -----------------------------------------------------------------------------

// Its body:
//   either safer [unless error? set/any 'value try/all code [:value]]
//                [unless error? set/any 'value try code [:value]]
enum AttemptWord { A_EITHER, A_UNLESS, A_ERROR_Q, A_SET, A_TRY, A_WORDS };
enum AttemptExtra { A_SAFER_BLOCK, A_PLAIN_BLOCK, A_VALUE_WORD };
// The cells of attempt's frame the body reads, in the order of the entry's
// frame words below: start-up checks them against the function's spec.
enum AttemptFrame { CODE, SAFER };

// The frames the body lays out on the stack hold these natives' arguments
// where their specs put them.
static_assert(nat::either::COND == 0 && nat::either::TRUE_BLK == 1 && nat::either::FALSE_BLK == 2);
static_assert(nat::set::WORD == 0 && nat::set::VALUE == 1);
static_assert(nat::try_::BLOCK == 0 && nat::try_::ALL == 1 && nat::try_::KEEP == 2);

// The frame of a native the body calls: its copy pushed, then its frame
// named by the body's word.
inline Cell* open_native(const LibraryBody& b, uint32_t w) {
  push(b.value[w]);
  return stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, b.word[w].w2, b.word[w].w1);
}

// The frame of a native the body calls, written in place (the room is
// checked): its copy at cell `at`, its frame with its base after it.
inline void place_native(const LibraryBody& b, uint32_t w, CallFrame*& f, uint32_t at, uint32_t& base) {
  g_stack.begin[at] = b.value[w];
  *f++ = CallFrame{FRAME_NATIVE | FRAME_INTERPRETED | FRAME_LIBRARY, b.word[w].w1, b.word[w].w2, 0, g_stack.begin + base,
                   g_stack.begin + at + 1};
  base = at + 1;
}

// The stacks as the body has them when try runs the caller's block: either
// (its condition and blocks), the chosen block, unless, error?, set (the
// word value) and try (the block and its two refinements) each in a frame
// of its own; then try's own. The answer is try's, or none when an error
// came: that is unless error? of it. The frames above the call's are
// dropped as the body's run drops them; a signal leaves them to its target.
may_gc Status run_attempt(const LibraryBody& b, Cell* base, Cell* result) {
  constexpr uint32_t CELLS = 13, FRAMES = 5;
  LibraryCodeScope library(true);
  CallFrame* own = g_stack.frame_top;
  bool safer = truthy(base[SAFER]);
  const Cell& chosen = b.extra[safer ? A_SAFER_BLOCK : A_PLAIN_BLOCK];
  Cell* at;
  if (g_stack.top + CELLS <= g_stack.end && own + FRAMES <= g_stack.frame_end) [[likely]] {
    uint32_t t = cell_index(g_stack.top);
    uint32_t fb = cell_index(g_stack.base);
    CallFrame* f = own;
    Cell* c = g_stack.top;
    place_native(b, A_EITHER, f, t, fb);
    c[1] = base[SAFER];
    c[2] = b.extra[A_SAFER_BLOCK];
    c[3] = b.extra[A_PLAIN_BLOCK];
    c[4] = chosen;
    place_native(b, A_UNLESS, f, t + 5, fb);
    place_native(b, A_ERROR_Q, f, t + 6, fb);
    place_native(b, A_SET, f, t + 7, fb);
    c[8] = b.extra[A_VALUE_WORD];
    place_native(b, A_TRY, f, t + 9, fb);
    c[10] = base[CODE];
    c[11] = logic_cell(safer);
    c[12] = logic_cell(false);
    g_stack.frame_top = f;
    g_stack.top = c + CELLS;
    at = g_stack.base = c + 10;
  } else {
    // Near the end of a stack: pushed one by one, to overflow where the
    // body's own run would.
    open_native(b, A_EITHER);
    push(base[SAFER]);
    push(b.extra[A_SAFER_BLOCK]);
    push(b.extra[A_PLAIN_BLOCK]);
    push(chosen);
    open_native(b, A_UNLESS);
    open_native(b, A_ERROR_Q);
    open_native(b, A_SET);
    push(b.extra[A_VALUE_WORD]);
    at = open_native(b, A_TRY);
    push(base[CODE]);
    push(logic_cell(safer));
    push(logic_cell(false));
  }
  bool caught = false;
  VEL_TRY(run_try(at, false, &caught));
  Cell answer = at[0];
  g_stack.frame_top = own;
  g_stack.base = base;
  *result = caught || answer.is(TYPE_ERROR) ? none_cell() : answer;
  g_stack.top = result + 1;
  return Status::OK;
}

// --- split -------------------------------------------------------------------------------

// Its body:
//   out: make block! 8
//   size: either string? dlm [length? dlm] [1]
//   parse series [any [copy piece [to dlm | to end] (append out piece) size skip]]
//   out
// Nothing in it runs the caller's code or can fail on the types its spec
// takes, so no frame of it is ever seen, but where the stacks lack the
// room its run takes: there the Vel body runs, to overflow where it would.
// block! is a word of the datatypes' context: its value is read at each
// call.
enum SplitFrame { SERIES, DLM };

// The Vel body's run in place of the C++ (the call's frame and the body's
// result cell as the C++ has them): through its form where it has one.
may_gc Status run_vel_body(const LibraryBody& b, Cell* result) {
  if (Form* f = valid_form(b.body)) return run_form(*f, b.body, result);
  return walk_block(b.body, result, 0, block::total(b.body));
}
enum SplitExtra { S_BLOCK_TYPE };

may_gc Status run_split(const LibraryBody& b, Cell* base, Cell* result) {
  // parse's frame over either's or make's, and append's in the paren.
  constexpr uint32_t CELLS = 48, FRAMES = 4;
  const Cell& w = b.extra[S_BLOCK_TYPE];
  const Cell* type = context::value_at(w.w1, w.w3);
  if (!type || !type->is(TYPE_DATATYPE) || type->w1 != TYPE_BLOCK || g_stack.top + CELLS > g_stack.end ||
      g_stack.frame_top + FRAMES > g_stack.frame_end) [[unlikely]]
    return run_vel_body(b, result);
  const Cell& dlm = base[DLM];
  int64_t size = 1;
  if (dlm.is(TYPE_STRING)) size = std::max<int64_t>(0, int64_t(series_total(dlm)) - series_index(dlm));
  RootedCell out(block::make_at(8));
  if (!split_pieces(base[SERIES], base[DLM], size, *out)) [[unlikely]]
    return run_vel_body(b, result);
  *result = *out;
  g_stack.top = result + 1;
  return Status::OK;
}

// --- pad ---------------------------------------------------------------------------------

// Its body:
//   unless string? :str [str: form :str]
//   n: n - length? str
//   if n > 0 [either left [insert/dup str any [c #" "] n] [insert/dup tail str any [c #" "] n]]
//   str
// A string! that no object owns takes its padding here, through string!'s
// own insert: nothing runs the caller's code, and nothing can fail where
// the count stays small. Any other value, a count past that or a difference
// that would overflow, runs the Vel body, which forms the value or raises
// the error where it would.
enum PadFrame { P_STR, P_N, P_LEFT, P_WITH, P_C };

// Beyond this many characters the body's insert runs, with its size checks.
constexpr int64_t PAD_HERE = int64_t(1) << 20;

may_gc Status run_pad(const LibraryBody& b, Cell* base, Cell* result) {
  const Cell& str = base[P_STR];
  const Cell& c = base[P_C];
  if (!str.is(TYPE_STRING) || !takes_plain_texts(str) ||
      g_types[TYPE_STRING].actions[ACT_INSERT] != string::detail::insert_action || !base[P_N].is(TYPE_INTEGER) ||
      !(c.is(TYPE_NONE) || c.is(TYPE_CHAR))) [[unlikely]]
    return run_vel_body(b, result);
  uint32_t total = node_buffer(str.node())->length();
  int64_t length = std::clamp<int64_t>(int64_t(total) - str.index(), 0, total);
  int64_t n = int64_t(base[P_N].i2()) - length;
  if (n < INT32_MIN || n > PAD_HERE) [[unlikely]]
    return run_vel_body(b, result);
  Cell out = str;
  if (n > 0) {
    uint32_t cp = c.is(TYPE_CHAR) ? c.w2 : ' ';
    uint32_t at = truthy(base[P_LEFT]) ? uint32_t(total - length) : total;
    if (node_buffer(str.node())->unit() == 1 && cp < 256) {
      // A one-byte text keeps its unit: the characters go in by hand.
      Buffer* d = grow_chars(str.node(), uint64_t(n));
      uint8_t* p = d->head_ptr();
      std::memmove(p + at + n, p + at, total - at);
      std::memset(p + at, int(cp), size_t(n));
      d->tail += uint32_t(n);
    } else {
      RootedCell keep(str);
      Cell pos = str;
      pos.w1 = at;
      (void)string::insert(pos, char_cell(cp), nullptr, false, int32_t(n));
      out = *keep;
    }
  }
  *result = out;
  g_stack.top = result + 1;
  return Status::OK;
}

// --- the table -----------------------------------------------------------------------------

struct Entry {
  const char* name;      // the global word of the function
  const char* body;      // its body, molded flat
  const char* frame[MAX_FRAME];  // the words of the frame cells the C++ reads, from the first
  const char* words[MAX_WORDS];
  Status (*run)(const LibraryBody& b, Cell* base, Cell* result);
};

// Bodies the operator kernel computes (kernel_body_holds) have no C++ run:
// their functions stay unmarked, and every call of them runs the Vel body
// wherever the kernel is not asked.
constexpr Entry kEntries[] = {
    {"attempt",
     "[either safer [unless error? set/any 'value try/all code [:value]] "
     "[unless error? set/any 'value try code [:value]]]",
     {"code", "safer"},
     {"either", "unless", "error?", "set", "try"},
     run_attempt},
    {"split",
     "[out: make block! 8 size: either string? dlm [length? dlm] [1] "
     "parse series [any [copy piece [to dlm | to end] (append out piece) size skip]] out]",
     {"series", "dlm"},
     {"make", "either", "string?", "length?", "parse", "append"},
     run_split},
    {"pad",
     "[unless string? :str [str: form :str] n: n - length? str if n > 0 [either left [insert/dup str any [c #\" \"] n] "
     "[insert/dup tail str any [c #\" \"] n]] str]",
     {"str", "n", "left", "with", "c"},
     {"unless", "string?", "form", "length?", "if", "either", "insert", "any", "tail", "-", ">"},
     run_pad},
    {"mod",
     "[r: remainder a b if negative? r [r: r + b] a: absolute a either all [(a + r) = (a + b) positive? (r + r) - b] "
     "[r - b] [r]]",
     {"a", "b"},
     {"remainder", "if", "negative?", "+", "absolute", "either", "all", "=", "positive?", "-"},
     nullptr},
    {"modulo",
     "[r: mod a absolute b either any [(a - r) = a (r + b) = b] [0] [r]]",
     {"a", "b"},
     {"mod", "absolute", "either", "any", "-", "=", "+"},
     nullptr},
};
constexpr uint32_t MOD_ENTRY = 3, MODULO_ENTRY = 4;
constexpr uint32_t ENTRY_COUNT = sizeof kEntries / sizeof kEntries[0];

LibraryBody g_bodies[ENTRY_COUNT] = {};

inline uint32_t cells_in(NodeId n) { return node_buffer(n)->used() >> 4; }
inline const Cell& cell_at(NodeId n, uint32_t i) { return node_buffer(n)->cells()[i]; }

// The value the library word has now.
inline const Cell* lib_value(NodeId lib, const Cell& word) { return context::value_at(lib, word.w3); }

inline bool same_bits(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// The sum of the stamps of N series: stamps only grow while their series
// lives, so the sum shows any change.
template <uint32_t N, typename Id>
[[gnu::always_inline]] inline uint64_t stamps_sum(const Id* series) {
  const uint32_t* stamps = g_node_stamps;
  uint64_t sum = 0;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < N; i++) sum += stamps[series[i]];
  return sum;
}

// Whether any of the N cells values[index[w]] differs, bit for bit, from
// then[w]: the words a body's check reads, compared all at once.
template <uint32_t N, typename Index>
[[gnu::always_inline]] inline bool cells_differ(const Cell* values, const Index* index, const Cell* then) {
#if defined(__SSE2__)
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 16
  for (uint32_t w = 0; w < N; w++) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + index[w]));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(then + w));
    diff = _mm_or_si128(diff, _mm_xor_si128(a, b));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF;
#else
  bool changed = false;
  for (uint32_t w = 0; w < N; w++) changed |= !same_bits(values[index[w]], then[w]);
  return changed;
#endif
}

// What each word must hold at start-up for the C++ to stand in for it.
bool expected_value(std::string_view name, const Cell& v) {
  if (name == "error?") {
    return v.is(TYPE_ROUTINE) && func::more_cell(v, func::MORE_CODE)->is(TYPE_INTEGER) &&
           uint32_t(func::more_cell(v, func::MORE_CODE)->i2()) == func::routine_find(rtn::error_q::NAME);
  }
  if (name == "string?") {
    func::TypeTest t = v.is(TYPE_ROUTINE) ? func::routine_type_test(v) : func::TypeTest{};
    return t.type == TYPE_STRING && !t.typeset;
  }
  if (name == "-") return v.is(TYPE_OP) && func::op_source_type(v) == TYPE_ACTION && v.w1 == ACT_SUBTRACT;
  if (name == "+") return v.is(TYPE_OP) && func::op_source_type(v) == TYPE_ACTION && v.w1 == ACT_ADD;
  if (name == "=") return v.is(TYPE_OP) && func::op_source_type(v) == TYPE_NATIVE && v.w1 == NAT_EQUAL_Q;
  // modulo's mod: the library's, whose entry comes first.
  if (name == "mod") return v.is(TYPE_FUNCTION) && kernel_body_holds(v) == FOP_MOD;
  if (name == ">") return v.is(TYPE_OP) && func::op_source_type(v) == TYPE_NATIVE && v.w1 == NAT_GREATER_Q;
  ActionId action = name == "make"      ? ACT_MAKE
                    : name == "length?" ? ACT_LENGTH_Q
                    : name == "append"  ? ACT_APPEND
                    : name == "form"    ? ACT_FORM
                    : name == "insert"  ? ACT_INSERT
                    : name == "tail"    ? ACT_TAIL
                    : name == "remainder" ? ACT_REMAINDER
                    : name == "absolute"  ? ACT_ABSOLUTE
                                        : ActionId(0);
  if (action) return v.is(TYPE_ACTION) && v.w1 == action;
  NativeId number = name == "either" ? NAT_EITHER
                    : name == "parse"  ? NAT_PARSE
                    : name == "unless" ? NAT_UNLESS
                    : name == "set"    ? NAT_SET
                    : name == "try"    ? NAT_TRY
                    : name == "if"     ? NAT_IF
                    : name == "any"    ? NAT_ANY
                    : name == "all"    ? NAT_ALL
                    : name == "negative?" ? NAT_NEGATIVE_Q
                    : name == "positive?" ? NAT_POSITIVE_Q
                                       : NativeId(0);
  return number && v.is(TYPE_NATIVE) && v.w1 == number;
}

// Whether fn's frame has the entry's frame words at their cells: a spec
// that moved or renamed them leaves the body to the interpreter.
bool frame_matches(const Entry& e, const Cell& fn) {
  for (uint32_t k = 0; k < MAX_FRAME && e.frame[k]; k++)
    if (context::find_word(func::context_of(fn), symbol::make(e.frame[k])) != int32_t(k)) return false;
  return true;
}

// Fills b from fn's body when it is the entry's; false otherwise.
may_gc bool read_body(const Entry& e, const Cell& fn, NodeId lib, LibraryBody* b) {
  if (!frame_matches(e, fn)) return false;
  Cell body = *func::more_cell(fn, func::MORE_BODY);
  if (!body.is(TYPE_BLOCK) || body.index() != 0 || !(node_buffer(body.node())->flags & BUF_LIBRARY)) return false;
  {
    RootedCell keep(body);
    RootedNode text(make_string(128));
    mold_value(*keep, text, MOLD_FLAT);
    if (string_text(text) != e.body) return false;
  }
  *b = LibraryBody{};
  b->run = e.run;
  b->body = body;
  b->lib = lib;
  // Every block and path, and the entry's words in them: each occurrence
  // bound alike, to the library. The words' symbols are looked up once.
  uint32_t wanted[MAX_WORDS] = {};
  for (uint32_t w = 0; w < MAX_WORDS && e.words[w]; w++) wanted[w] = symbol::resolve(symbol::make(e.words[w]));
  std::vector<NodeId> work{body.node()};
  while (!work.empty()) {
    NodeId n = work.back();
    work.pop_back();
    if (b->nseries == MAX_SERIES) return false;
    if (series_stamp(n) == STAMP_WORN) return false;
    b->series[b->nseries] = n;
    b->stamps[b->nseries++] = series_stamp(n);
    for (uint32_t i = 0; i < cells_in(n); i++) {
      const Cell& c = cell_at(n, i);
      if (is_any_block(c.type())) {
        work.push_back(c.node());
        continue;
      }
      if (!c.is(TYPE_WORD)) continue;
      for (uint32_t w = 0; w < MAX_WORDS && e.words[w]; w++) {
        if (symbol::resolve(c.w2) != wanted[w]) continue;
        if (c.w1 != lib) return false;
        if (b->word[w].is(TYPE_WORD) && (b->word[w].w1 != c.w1 || b->word[w].w3 != c.w3)) return false;
        b->word[w] = c;
      }
    }
  }
  for (uint32_t w = 0; w < MAX_WORDS && e.words[w]; w++) {
    if (!b->word[w].is(TYPE_WORD)) return false;
    const Cell* v = lib_value(lib, b->word[w]);
    if (!v || !expected_value(e.words[w], *v)) return false;
    b->value[w] = *v;
    b->nwords = w + 1;
  }
  for (uint32_t i = b->nseries; i < MAX_SERIES; i++) {
    b->series[i] = b->series[0];
    b->stamps[i] = b->stamps[0];
  }
  for (uint32_t i = 0; i < MAX_SERIES; i++) b->stamp_sum += b->stamps[i];
  for (uint32_t w = b->nwords; w < MAX_WORDS; w++) {
    b->word[w] = b->word[0];
    b->value[w] = b->value[0];
  }
  return true;
}

// attempt's cells: the blocks either chooses from, and 'value as the word
// it evaluates to.
void read_attempt_cells(LibraryBody* b) {
  NodeId n = b->body.node();
  b->extra[A_SAFER_BLOCK] = cell_at(n, 2);
  b->extra[A_PLAIN_BLOCK] = cell_at(n, 3);
  Cell w = cell_at(cell_at(n, 2).node(), 3);
  w.header = TYPE_WORD;
  b->extra[A_VALUE_WORD] = w;
}

// split's word block! (its third cell, as the body's mold showed), when
// its value is block!'s datatype.
bool read_split_cells(LibraryBody* b) {
  Cell w = cell_at(b->body.node(), 2);
  if (!w.is(TYPE_WORD) || !w.w1 || w.i3() < 0) return false;
  const Cell* v = context::value_at(w.w1, w.w3);
  if (!v || !v->is(TYPE_DATATYPE) || v->w1 != TYPE_BLOCK) return false;
  b->extra[S_BLOCK_TYPE] = w;
  return true;
}

}  // namespace

may_gc void install_library_bodies(NodeId lib) {
  if (!lib) return;
  g_installs++;
  for (uint32_t i = 0; i < ENTRY_COUNT; i++) {
    const Entry& e = kEntries[i];
    int32_t gi = context::find_word(context::g_global, symbol::make(e.name));
    if (gi < 0) continue;
    Cell fn = *context::value_at(context::g_global, uint32_t(gi));
    if (!fn.is(TYPE_FUNCTION) || !(fn.header & func::FN_NO_TRACE)) continue;
    RootedCell keep(fn);
    LibraryBody b;
    if (!read_body(e, *keep, lib, &b)) continue;
    if (e.run == run_attempt) read_attempt_cells(&b);
    if (e.run == run_split) {
      if (!read_split_cells(&b)) continue;
      b.uncompiled = true;
    }
    if (e.run == run_pad) b.uncompiled = true;
    g_bodies[i] = b;
    if (!e.run) continue;
    // A start from the snapshot finds the number there already: storing it
    // again would copy the heap's page that holds it.
    Cell* code = func::more_cell(*keep, func::MORE_CODE);
    Cell number = integer_cell(int32_t(i + 1));
    if (!same_bits(*code, number)) *code = number;
  }
}

std::span<uint8_t> library_bodies_bytes() {
  static_assert(std::is_trivially_copyable_v<LibraryBody>);
  return {reinterpret_cast<uint8_t*>(g_bodies), sizeof g_bodies};
}

namespace {

bool carried_entries_hold() {
  for (uint32_t i = 0; i < ENTRY_COUNT; i++) {
    LibraryBody& b = g_bodies[i];
    if (b.nseries == 0) {
      b.run = nullptr;
      continue;
    }
    b.run = kEntries[i].run;
    // Still the body of the function the global word names, and marked
    // for this entry (unless the kernel's).
    int32_t gi = context::find_word(context::g_global, symbol::make(kEntries[i].name));
    const Cell* fn = gi < 0 ? nullptr : context::value_at(context::g_global, uint32_t(gi));
    if (!fn || !fn->is(TYPE_FUNCTION) || !same_bits(*func::more_cell(*fn, func::MORE_BODY), b.body) ||
        (b.run && !same_bits(*func::more_cell(*fn, func::MORE_CODE), integer_cell(int32_t(i + 1)))))
      return false;
    uint64_t sum = 0;
    for (uint32_t k = 0; k < MAX_SERIES; k++) sum += g_node_stamps[b.series[k]];
    if (sum != b.stamp_sum) return false;
    const Cell* values = node_buffer(context::cell(b.lib).w2)->cells();
    for (uint32_t w = 0; w < MAX_WORDS; w++)
      if (!same_bits(values[b.word[w].w3], b.value[w])) return false;
  }
  return true;
}

}  // namespace

bool library_bodies_carried(bool checked) {
  g_installs++;
  if (!checked) {
    // The check would read every entry's function, blocks and words: pages
    // of the heap that a start otherwise never touches.
    bool any = false;
    for (uint32_t i = 0; i < ENTRY_COUNT; i++) {
      LibraryBody& b = g_bodies[i];
      b.run = b.nseries ? kEntries[i].run : nullptr;
      any |= b.nseries != 0;
    }
    return any;
  }
  if (carried_entries_hold()) return true;
  for (LibraryBody& b : g_bodies) b = LibraryBody{};
  return false;
}

namespace {

// Whether an entry's blocks keep their start-up stamps and its words their
// start-up values.
[[gnu::always_inline]] inline bool entry_holds(const LibraryBody& b) {
  uint64_t changed = stamps_sum<MAX_SERIES>(b.series) ^ b.stamp_sum;
  const Cell* values = node_buffer(context::cell(b.lib).w2)->cells();
  // Most bodies name at most FEW_WORDS words: the rest are looked at only
  // for a body that names more.
  uint32_t words = b.nwords > FEW_WORDS ? MAX_WORDS : FEW_WORDS;
#if defined(__SSE2__)
  __m128i diff = _mm_setzero_si128();
#pragma GCC unroll 8
  for (uint32_t w = 0; w < FEW_WORDS; w++) {
    __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + b.word[w].w3));
    __m128i then = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.value + w));
    diff = _mm_or_si128(diff, _mm_xor_si128(now, then));
  }
  if (words > FEW_WORDS) {
#pragma GCC unroll 8
    for (uint32_t w = FEW_WORDS; w < MAX_WORDS; w++) {
      __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + b.word[w].w3));
      __m128i then = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.value + w));
      diff = _mm_or_si128(diff, _mm_xor_si128(now, then));
    }
  }
  changed |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) ^ 0xFFFF);
#else
  for (uint32_t w = 0; w < words; w++) changed |= !same_bits(values[b.word[w].w3], b.value[w]);
#endif
  return !changed;
}

}  // namespace

const LibraryBody* library_body_checked(const Cell& fn) {
  const LibraryBody& b = g_bodies[func::more_cell(fn, func::MORE_CODE)->i2() - 1];
  if (!entry_holds(b) || !same_bits(*func::more_cell(fn, func::MORE_BODY), b.body)) [[unlikely]]
    return nullptr;
  return &b;
}

uint32_t kernel_body_holds(const Cell& fn) {
  const Cell& body = *func::more_cell(fn, func::MORE_BODY);
  const LibraryBody& mod = g_bodies[MOD_ENTRY];
  const LibraryBody& modulo = g_bodies[MODULO_ENTRY];
  // (An entry not installed has no body's cell: it matches no function.)
  uint32_t fop = same_bits(body, mod.body) ? FOP_MOD : same_bits(body, modulo.body) ? FOP_MODULO : FOP_NONE;
  if (fop == FOP_NONE || mod.nseries == 0 || !entry_holds(mod)) return FOP_NONE;
  // modulo's answer is its body's while the mod it calls is the library's.
  if (fop == FOP_MODULO && (modulo.nseries == 0 || !entry_holds(modulo))) return FOP_NONE;
  return fop;
}

namespace {

// kernel_fop_holds' check of modulo's entry and mod's together: each series and each distinct word once, in lists of fixed
// lengths (the unused entries repeating the first) compared whole, as an
// entry's own are. Made from the table as installed, again after each
// install; entries too many for them are checked one by one.
constexpr uint32_t KERNEL_SERIES = 16, KERNEL_WORDS = 12;
struct KernelCheck {
  uint32_t made;  // g_installs when made (0: never)
  enum { NONE, LISTS, ENTRIES } way;
  NodeId lib;
  uint64_t stamp_sum;
  NodeId series[KERNEL_SERIES];
  uint32_t index[KERNEL_WORDS];
  Cell value[KERNEL_WORDS];
};
KernelCheck g_kernel_check;

[[gnu::noinline]] void make_kernel_check(KernelCheck& k) {
  k = KernelCheck{};
  k.made = g_installs;
  const LibraryBody* entries[2] = {&g_bodies[MOD_ENTRY], &g_bodies[MODULO_ENTRY]};
  uint32_t nseries = 0, nwords = 0;
  for (const LibraryBody* b : entries) {
    if (!b) continue;
    if (b->nseries == 0) return;
    k.way = KernelCheck::ENTRIES;
    k.lib = b->lib;
    for (uint32_t i = 0; i < b->nseries; i++) {
      if (nseries == KERNEL_SERIES) return;
      k.series[nseries++] = b->series[i];
      k.stamp_sum += b->stamps[i];
    }
    for (uint32_t w = 0; w < b->nwords; w++) {
      uint32_t at = b->word[w].w3, j = 0;
      while (j < nwords && k.index[j] != at) j++;
      if (j < nwords) continue;
      if (nwords == KERNEL_WORDS) return;
      k.index[nwords] = at;
      k.value[nwords++] = b->value[w];
    }
  }
  for (uint32_t i = nseries; i < KERNEL_SERIES; i++) {
    k.series[i] = k.series[0];
    k.stamp_sum += g_node_stamps[k.series[0]];
  }
  for (uint32_t w = nwords; w < KERNEL_WORDS; w++) {
    k.index[w] = k.index[0];
    k.value[w] = k.value[0];
  }
  k.way = KernelCheck::LISTS;
}

}  // namespace

bool kernel_fop_holds(uint32_t fop) {
  // (mod's own entry is checked as every entry is.)
  if (fop == FOP_MOD) return g_bodies[MOD_ENTRY].nseries != 0 && entry_holds(g_bodies[MOD_ENTRY]);
  if (fop != FOP_MODULO) return false;
  KernelCheck& k = g_kernel_check;
  if (k.made != g_installs) [[unlikely]]
    make_kernel_check(k);
  if (k.way != KernelCheck::LISTS) [[unlikely]] {
    if (k.way == KernelCheck::NONE || !entry_holds(g_bodies[MOD_ENTRY])) return false;
    return entry_holds(g_bodies[MODULO_ENTRY]);
  }
  uint64_t changed = stamps_sum<KERNEL_SERIES>(k.series) ^ k.stamp_sum;
  const Cell* values = node_buffer(context::cell(k.lib).w2)->cells();
  changed |= cells_differ<KERNEL_WORDS>(values, k.index, k.value);
  return !changed;
}

may_gc Status run_library_body(const LibraryBody& b, Cell* base, Cell* result) { return b.run(b, base, result); }

namespace detail {
extern bool g_walker_only;
}

bool runs_uncompiled(const LibraryBody& body) { return body.uncompiled && !detail::g_walker_only; }

}  // namespace vel::interp

// --- guard shapes ------------------------------------------------------------------------

namespace vel::interp {

namespace {

// A function's body of the shape whose call is its block's value, or none
// for an error: one store of `try`'s value into a local, given back
// unless it is an error,
//   unless error? set/any 'value try code [:value]
// or such a store under each choice of a refinement (`try/all` where it
// is set):
//   either safer [unless error? set/any 'value try/all code [:value]]
//                [unless error? set/any 'value try code [:value]]
// code its first argument, value a local. The series of the body and the
// values of the words it calls, as read, and the checks that they hold.
constexpr uint32_t SHAPE_SERIES = 8;
constexpr uint32_t SHAPE_WORDS = 5;
constexpr uint32_t SHAPES = 32;

struct GuardShape {
  Cell body;
  NodeId ctx;                     // the function's context
  uint32_t nseries;
  NodeId series[SHAPE_SERIES];
  uint64_t stamp_sum;
  uint32_t nwords;
  NodeId word_ctx;                // the one context of the words it calls
  uint32_t word_end;              // past their highest cell there
  uint32_t word_at[SHAPE_WORDS];
  Cell value[SHAPE_WORDS];
};

GuardShape g_shapes[SHAPES];
uint32_t g_shape_count = 0;

struct ShapeReader {
  Cell fn;
  NodeId ctx;
  GuardShape g{};
  // The local stored into, once seen.
  int32_t local = -1;

  bool series(NodeId n) {
    if (g.nseries == SHAPE_SERIES || series_stamp(n) == STAMP_WORN) return false;
    g.series[g.nseries++] = n;
    return true;
  }

  // The symbols of the names below, made before any cell is read (making
  // one may collect).
  static constexpr std::string_view NAMES[] = {"either", "unless", "error?", "set", "try", "any", "all", "local"};
  uint32_t syms[std::size(NAMES)] = {};

  may_gc void make_symbols() {
    for (uint32_t i = 0; i < std::size(NAMES); i++) syms[i] = symbol::resolve(symbol::make(NAMES[i]));
  }

  bool sym_is(const Cell& c, TypeId t, std::string_view name) {
    uint32_t i = 0;
    while (NAMES[i] != name) i++;
    return c.is(t) && symbol::resolve(c.w2) == syms[i];
  }

  // A word naming one of the natives it must hold, bound outside the
  // function, in the one context of all such words, whose values are a
  // series.
  bool calls(const Cell& c, std::string_view name) {
    if (!sym_is(c, TYPE_WORD, name) || !c.w1 || c.w1 == ctx || c.i3() < 0 ||
        (context::cell(c.w1).header & context::STACK_VALUES) || !context::cell(c.w1).w2)
      return false;
    const Cell* v = context::value_at(c.w1, c.w3);
    if (!v || !expected_value(name, *v)) return false;
    if (g.nwords && g.word_ctx != c.w1) return false;
    for (uint32_t w = 0; w < g.nwords; w++)
      if (g.word_at[w] == c.w3) return true;
    if (g.nwords == SHAPE_WORDS) return false;
    g.word_ctx = c.w1;
    g.word_end = std::max(g.word_end, c.w3 + 1);
    g.word_at[g.nwords] = c.w3;
    g.value[g.nwords++] = *v;
    return true;
  }

  // A word of the function's own frame at its cell i (any cell for -1).
  bool own(const Cell& c, TypeId t, int32_t i) {
    return c.is(t) && c.w1 == ctx && c.i3() >= 0 && (i < 0 || c.i3() == i);
  }

  // unless error? set/any 'value try code [:value], try a path try/all
  // where all is set.
  bool store(const Cell& blk, bool all) {
    if (!blk.is(TYPE_BLOCK) || blk.index() != 0 || cells_in(blk.node()) != 7 || !series(blk.node())) return false;
    const Cell* c = node_buffer(blk.node())->cells();
    if (!calls(c[0], "unless") || !calls(c[1], "error?")) return false;
    if (!c[2].is(TYPE_PATH) || c[2].index() != 0 || cells_in(c[2].node()) != 2 || !series(c[2].node())) return false;
    const Cell* p = node_buffer(c[2].node())->cells();
    if (!calls(p[0], "set") || !sym_is(p[1], TYPE_WORD, "any")) return false;
    if (!own(c[3], TYPE_LIT_WORD, local) || c[3].i3() == 0) return false;
    local = c[3].i3();
    if (all) {
      if (!c[4].is(TYPE_PATH) || c[4].index() != 0 || cells_in(c[4].node()) != 2 || !series(c[4].node())) return false;
      const Cell* t = node_buffer(c[4].node())->cells();
      if (!calls(t[0], "try") || !sym_is(t[1], TYPE_WORD, "all")) return false;
    } else if (!calls(c[4], "try")) {
      return false;
    }
    if (!own(c[5], TYPE_WORD, 0)) return false;
    if (!c[6].is(TYPE_BLOCK) || c[6].index() != 0 || cells_in(c[6].node()) != 1 || !series(c[6].node())) return false;
    return own(node_buffer(c[6].node())->cells()[0], TYPE_GET_WORD, local);
  }

  // A refinement of the function's spec (no /local).
  bool refinement(const Cell& w) {
    if (!own(w, TYPE_WORD, -1)) return false;
    NodeId spec = func::spec_node(fn);
    for (uint32_t i = 0; i < cells_in(spec); i++) {
      const Cell& c = cell_at(spec, i);
      if (c.is(TYPE_REFINEMENT) && symbol::resolve(c.w2) == symbol::resolve(w.w2))
        return !sym_is(c, TYPE_REFINEMENT, "local");
    }
    return false;
  }

  bool read() {
    const Cell& body = *func::more_cell(fn, func::MORE_BODY);
    if (!body.is(TYPE_BLOCK) || body.index() != 0) return false;
    g.body = body;
    g.ctx = ctx;
    uint32_t n = cells_in(body.node());
    if (n == 4) {
      const Cell* c = node_buffer(body.node())->cells();
      if (!series(body.node()) || !calls(c[0], "either") || !refinement(c[1]) || c[1].i3() == 0) return false;
      Cell safer = c[2], plain = c[3];
      if (!store(safer, true) || !store(plain, false)) return false;
    } else if (!store(body, false)) {
      return false;
    }
    for (uint32_t i = g.nseries; i < SHAPE_SERIES; i++) g.series[i] = g.series[0];
    for (uint32_t w = g.nwords; w < SHAPE_WORDS; w++) {
      g.word_at[w] = g.word_at[0];
      g.value[w] = g.value[0];
    }
    for (uint32_t i = 0; i < SHAPE_SERIES; i++) g.stamp_sum += series_stamp(g.series[i]);
    return true;
  }
};

inline bool stamps_hold(const GuardShape& g) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < SHAPE_SERIES; i++) sum += g_node_stamps[g.series[i]];
  return sum == g.stamp_sum;
}

}  // namespace

may_gc uint32_t guard_shape(const Cell& fn) {
  if (!fn.is(TYPE_FUNCTION) || (fn.header & func::FN_TRACE)) return 0;
  ShapeReader r{fn, func::context_of(fn)};
  r.make_symbols();
  if (!r.read()) return 0;
  const GuardShape& g = r.g;
  // A function compiled again keeps its entry while it holds. Once the
  // table is full, an entry whose series changed or were freed (their
  // stamps moved) is taken; with none, the calls run as calls. A node
  // that kept a taken entry's number finds another body there.
  for (uint32_t i = 0; i < g_shape_count; i++)
    if (same_bits(g_shapes[i].body, g.body) && g_shapes[i].ctx == g.ctx && guard_shape_holds(i + 1, fn)) return i + 1;
  uint32_t at = g_shape_count;
  for (uint32_t i = 0; at == SHAPES && i < SHAPES; i++)
    if (!stamps_hold(g_shapes[i])) at = i;
  if (at == SHAPES) return 0;
  g_shapes[at] = g;
  if (at == g_shape_count) g_shape_count++;
  return at + 1;
}

bool guard_shape_holds(uint32_t shape, const Cell& fn) {
  const GuardShape& g = g_shapes[shape - 1];
  if (!same_bits(*func::more_cell(fn, func::MORE_BODY), g.body) || func::context_of(fn) != g.ctx) [[unlikely]]
    return false;
  // Both lists are full, their unused entries repeating the first.
  const uint32_t* stamps = g_node_stamps;
  uint64_t sum = 0;
#pragma GCC unroll 8
  for (uint32_t i = 0; i < SHAPE_SERIES; i++) sum += stamps[g.series[i]];
  // (Unchanged series keep the words bound as read, and so their context
  // alive.)
  if (sum != g.stamp_sum) [[unlikely]]
    return false;
  // The words' one context has its values in a series (see calls).
  Buffer* values = node_buffer(context::cell(g.word_ctx).w2);
  if (g.word_end > (values->used() >> 4)) [[unlikely]]
    return false;
  bool changed = false;
  const Cell* now = values->cells();
  changed |= cells_differ<SHAPE_WORDS>(now, g.word_at, g.value);
  return !changed;
}

}  // namespace vel::interp
