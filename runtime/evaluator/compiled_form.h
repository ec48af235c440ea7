// Compiled forms of blocks: the types the compiler, the frameless runs and
// their programs, and the runner share, and the helpers all of them use on
// their hot paths (a word's value cell, operator chains on numbers, a quick
// value), kept inline here so that no check becomes a call.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "cell.h"
#include "datatypes/context.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/time.h"
#include "datatypes/date.h"
#include "datatypes/event.h"
#include "datatypes/tuple.h"
#include "datatypes/typeset.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/word.h"
#include "hashtable.h"
#include "evaluator/apply.h"
#include "evaluator/args_cache.h"
#include "evaluator/arith.h"
#include "evaluator/code.h"
#include "evaluator/trace.h"
#include "evaluator/word_slots.h"
#include "natives_table.h"
#include "memory.h"
#include "unicode.h"

// A loop's passes (natives_control.h), which a pass program takes, and
// the frame and runner of a loop's call whose first passes it runs.
namespace vel {
struct Passes;
enum class PassEnd : uint8_t;
class LoopFrame;
struct BlockRunner;
}

namespace vel::interp {

struct Form;

// Buffer::spare of a block: 0 when never evaluated, SPARE_SEEN after its
// first evaluation, SPARE_NEVER when it stays with the walker, else the id
// of its form.
constexpr uint32_t SPARE_SEEN = 0x80000000;
constexpr uint32_t SPARE_NEVER = 0xFFFFFFFF;

constexpr uint32_t NO_END = UINT32_MAX;
constexpr uint8_t NO_UNUSED = 0xFF;

enum Kind : uint8_t {
  K_CONST,      // a value that yields itself
  K_WORD,       // a word whose value is no function
  K_GET_WORD,   // a get-word
  K_PAREN,      // a paren, run as a block
  K_CALL,       // a word naming a function, and its argument expressions
  K_PATH_CALL,  // a path naming a function and refinements
  K_SET_WORD,   // a set-word and the expression it takes
  K_SET_PATH,   // a set-path and the expression it takes
  K_PATH_GET,   // word/word through an object's field
  K_MAP_GET,    // word/selector through a map (a word, a get-word's value, an integer or a paren of one word as the key), or word/integer through a block;
                // or a path of steps (see steps_read)
  K_WALK,       // a term left to the walker
  K_EXPR,       // a term and the operators after it
  K_OP,         // one operator and its right operand
};

enum AppendShape : uint8_t { APPEND_NONE, APPEND_PLAIN, APPEND_FORMED, APPEND_JOINED, APPEND_REPEND };
// A text edit (see text_edits): append or insert, and what its node was
// found to be when the form was made: its typesets take a string! series
// and the values it writes in place (TEXT_TYPES), its value is written as
// a call of form (TEXT_FORMED), whose typeset takes them too.
enum TextEdit : uint8_t { TEXT_NONE, TEXT_APPEND = 1, TEXT_INSERT = 2, TEXT_TYPES = 4, TEXT_FORMED = 8 };
constexpr uint8_t TEXT_EDIT = TEXT_APPEND | TEXT_INSERT;

// Natives and actions the runner computes itself, given their common
// arguments (see direct_call).
enum Direct : uint8_t {
  D_NONE,
  D_TAIL_Q,  // tail? of an any-block value or a string
  D_PICK,    // pick from an any-block value or a string by an integer
  D_MAKE,    // make block! with an integer room
  D_FIND,    // find of a char in a bitset or a string, or of a text in a string
  D_NOT,     // not of any value
  D_IN,      // in of an object and a word: the word bound to it, or none
  D_GET,     // get of a word holding a value
  D_NEXT,    // next of an any-block value or a string
  D_SELECT,  // select of a key in a map or a word in an object (see map::select_quiet, object::select_quiet)
  // put of a value into a key a map holds live: a store, computed only
  // where the call runs (see direct_call), never as a read.
  D_PUT,
  // set of a word bound to a context with a value that is no operator or
  // function, where nothing watches the store (see quiet_object_store): a
  // store too, computed only where put would be.
  D_SET,
  // A function whose body is pick of its argument at an integer constant
  // (first, second, ...): that pick, while the body and the word naming
  // pick there are unchanged (see Node::body).
  D_PICK_BODY,
  // A type predicate (see func::routine_type_test): its datatype, or the
  // typeset its global word holds when it runs (Node::type_test).
  D_TYPE_Q,
  D_TAIL,    // tail of an any-block value or a string
  // An action or a comparison native the operator kernel computes (add,
  // lesser?, equal?) over arguments without effects: its operator's value
  // on two numbers or chars, or an equality of plain values (see
  // plain_equality); anything else is the callee's.
  D_KERNEL,
  // to integer! or to float! of a number: the number converted; a float
  // beyond integer!'s range (or NaN) is the action's, which raises.
  D_TO,
  // negative?, positive? or zero? of an integer or a float (Node::type_test
  // names the native): its sign tested; even? or odd? of an integer
  // (type_test SIGN_EVEN, SIGN_ODD); any other value is the callee's.
  D_SIGN_Q,
  // absolute of an integer or a float; any other value, and the integer
  // whose absolute overflows, is the action's.
  D_ABSOLUTE,
  // Reads of a series' position, of an any-block value or a string, as
  // the series actions answer them: skip and at by an integer (clamped to
  // the head and the tail), length?, index?, back, head? and head.
  D_SKIP,
  D_AT,
  D_LENGTH_Q,
  D_INDEX_Q,
  D_BACK,
  D_HEAD_Q,
  D_HEAD,
  // poke of a value into a block, a string or a binary at an integer
  // position within it, where nothing watches the series and no code was
  // planned from it (see poke_here): a store, computed only where put
  // would be.
  D_POKE,
  // remove (of one element) and clear of a block or a string, where
  // nothing watches the series and no code was planned from it (see
  // edit_here): stores, computed only where their call runs or as a
  // program's step on their argument's value.
  D_REMOVE,
  D_CLEAR,
  // A native or an action that on integers and floats can neither fail,
  // call out, allocate nor change anything (min, max, power, square-root,
  // the logarithms, exp and the trigonometry): its frame made as
  // lean_frame makes it and its routine entered there (called_here); any
  // other value, and a call that raises after all, is the callee's by the
  // general way, which makes the same call again.
  D_CALLED,
  // take of a block or a string (no refinement), where remove would be
  // computed in place: the value at the position (none at the tail), then
  // removed as remove removes it; an element that is unset or a function
  // goes to the action, so that a store of take's value checks nothing
  // after the take.
  D_TAKE,
};

// A call computed in place that removes from its series (remove, clear,
// take).
[[gnu::always_inline]] constexpr bool series_edit(uint8_t d) { return d == D_REMOVE || d == D_CLEAR || d == D_TAKE; }

// The series tail?, pick and the reads of a position compute in place:
// any block, a string and a binary.
[[gnu::always_inline]] constexpr bool picked_series(uint32_t t) {
  return is_any_block(t) || t == TYPE_STRING || t == TYPE_BINARY;
}
// The length of such a series' buffer b: a block's cells, a text's units.
[[gnu::always_inline]] inline int64_t series_units(const Buffer* b, uint32_t t) {
  return is_any_block(t) ? int64_t(b->used() >> 4) : int64_t(b->length());
}

// A call of one series argument computed in place on its value alone
// (series_on): tail?, next, tail and the position reads after D_SKIP.
[[gnu::always_inline]] constexpr bool series_one(uint8_t d) {
  return d == D_TAIL_Q || d == D_NEXT || d == D_TAIL || (d >= D_LENGTH_Q && d <= D_HEAD);
}
// A call of a series and an integer offset computed in place.
[[gnu::always_inline]] constexpr bool series_offset(uint8_t d) { return d == D_SKIP || d == D_AT; }

// Node::type_test of a D_SIGN_Q call of the actions even? and odd?.
constexpr uint32_t SIGN_EVEN = 0x40000000;
constexpr uint32_t SIGN_ODD = 0x40000001;

// Node::type_test of a D_TYPE_Q call: a datatype, or with TEST_TYPESET the
// index in the global context of the word whose typeset it reads.
constexpr uint32_t TEST_TYPESET = 0x80000000;

inline bool type_test(uint32_t test, TypeId t) {
  if (!(test & TEST_TYPESET)) return t == TypeId(test);
  const Cell* ts = context::value_at(context::g_global, test & ~TEST_TYPESET);
  return ts && ts->is(TYPE_TYPESET) && typeset::has(*ts, t);
}

enum : uint16_t {
  F_INFIX = 1,        // K_WALK: the walker applies the operators after the term
  F_TAIL_CHECK = 2,   // K_EXPR, K_SET_WORD: a word follows, which may have become an operator
  F_FUNCTION = 4,     // calls: the callee is a function!
  F_REFINEMENTS = 8,  // calls: the callee has refinements after its arguments
  F_BRANCH = 16,      // K_CALL: either, if or unless with literal blocks, run in place
  F_STORE = 32,       // K_SET_WORD: the context takes values in place (no object)
  F_ARITH = 64,       // K_EXPR: operators between constants and words only
  F_CONTINUE = 128,   // K_CALL: the continue native
  F_STORE_OBJECT = 256,  // K_SET_WORD: an object's context, in place while nothing watches it
  F_PARENS = 512,     // K_EXPR with F_ARITH: some operands are parens
  F_METHOD = 1024,    // K_PATH_CALL: object/field names the callee, refinements after it
  F_CONDS = 2048,     // K_CALL: any or all with a literal block, run in place
  F_LOOP = 4096,      // K_CALL: a loop native, its literal blocks run in place
  F_CHOICE = 8192,    // K_CALL: switch or case with a literal block, the blocks in it run in place;
                      //   K_PATH_CALL: switch/default or case/all with literal blocks (see
                      //   path_switch, path_case)
  F_QUIET = 16384,    // a shape that may run without effects or frames (see pure_cond)
  F_PURE = 32768,     // a shape that may run without frames, one store at most (see pure_expr)
};

// The conditions of either, if and unless that the call loop computes
// itself (see branch_here): operators between an argument and an integer
// constant, tail? of an argument, not of such operators, or a paren of
// such operators alone.
enum BranchCond : uint8_t { BRANCH_NONE, BRANCH_ARITH, BRANCH_TAIL, BRANCH_NOT, BRANCH_CASE, BRANCH_PAREN };

// A function call's one argument the call loop takes itself (see
// Node::pair_arg).
enum PairArg : uint8_t { PAIR_NONE, PAIR_OPERATOR, PAIR_CALL };

struct Node {
  Kind kind;
  bool stepped;       // the call loop runs it (see mark_stepped)
  // K_EXPR: a stack context's word, one operator and an integer (see
  // arith_here); K_CALL: the operator kernel's call of such a word and an
  // integer (`subtract n 1`), its node standing for the operator.
  bool local_pair;
  uint8_t direct;     // K_CALL: a native the runner computes itself (see Direct)
  // Calls with F_REFINEMENTS: the cells pushed for the refinements a call
  // does not use, bit i set for a refinement's false and clear for an
  // argument's none (NO_UNUSED: more than fit, found in the cache).
  uint8_t unused;
  // Calls: APPEND_PLAIN for append with its frame laid out as the library
  // has it (see append_here), APPEND_FORMED for such a call whose value is
  // written as form's call (see formed_append_value), APPEND_JOINED for one
  // whose value is written as a call of the library's rejoin (see
  // joined_append_value; body_* below keep rejoin's body); APPEND_REPEND
  // for a call of the library's repend (see repend_in_place; body_* keep
  // its body).
  uint8_t append;
  // K_CALL of a native, an action or a routine with no local cells, none of
  // the shapes run_call takes apart (loops, branches, choices, any/all, a
  // call computed in place or without a frame): lean_call's.
  bool lean;
  uint8_t branch_here;  // F_BRANCH calls: literal blocks and a condition branch_here computes (a BranchCond)
  bool paren_call;    // K_PAREN the loop runs: its block is one call, ending where the block does
  // Calls with a guard whose arguments are all constants their typesets
  // take: when the block's one expression runs whole in its program, its
  // value is the call's (see guard_value); cleared once that expression
  // has no program.
  mutable bool guard_quiet;
  // Calls of an action or a native of two arguments, no refinements and
  // no locals that the operator kernel computes (add, lesser?): its
  // FastOp, else FOP_NONE (see args_next in run_stepped).
  uint8_t kernel_op;
  // A native's or an action's call the loop takes the arguments of (see
  // stepped_native): bit i, argument i's typeset takes integer!.
  uint8_t int_args;
  // K_CALL of append or insert of two arguments with their frames laid
  // out as the library has them: TEXT_APPEND or TEXT_INSERT with the
  // other TextEdit bits (see text_edits), else TEXT_NONE.
  uint8_t text_edit;
  // A function's call the loop runs whose one argument is a local_pair
  // K_EXPR with F_ARITH (`f n - 1`, PAIR_OPERATOR) or a local_pair call
  // (`f subtract n 1`, PAIR_CALL): taken without the loop over its
  // arguments (see `call` in run_stepped); else PAIR_NONE.
  uint8_t pair_arg;
  // A lean call of put whose key is the value of text edits of a copy
  // (`put m append copy "k" i v`): see made_key_call.
  bool made_key;
  // F_LOOP: its literal blocks were left to run as forms of their own
  // because words in them had no value yet (see loop_call); once the loop
  // has run a pass, its form is made again (see run_loop).
  bool loop_unset = false;
  // K_SET_WORD, a body's statement before its last expression: the value
  // it stores is a function's call the loop runs, which ends the statement
  // (see `store` in run_stepped).
  bool stored_call = false;
  // An expression's shape as a block's run sees it, found at its first
  // run (see statement_shape_of in compiled.cpp; 0: not yet): whether it
  // is one call the run takes as a whole, and whether the frameless
  // prefix can never take it. Only the compiler's fields decide both.
  mutable uint8_t statement_shape = 0;
  uint32_t unused_logic;
  uint16_t flags;
  uint16_t count;     // children
  uint32_t kids;      // the first child's entry in Form::kids
  uint32_t start;     // the block position of the node's first cell
  uint32_t end;       // the position after its last cell, NO_END when unknown
  uint32_t arity;     // calls: the leading arguments; K_OP: its FastOp
  uint32_t locals;    // calls: the local cells
  uint32_t typesets;  // calls: the first argument typeset in Form::typesets
  NodeId cache;       // calls: the callee's argument cache
  NodeId values;      // words of a context with values in a series: that series
  NodeId tail_values; // K_SET_WORD with F_TAIL_CHECK: the values of the word after it
  uint32_t known;     // calls: bit i, argument i's fast way gives a value its typeset takes
  uint32_t refs;      // K_PATH_CALL: its first refinement in Form::refs; K_OP made
                      //   from a function: its call's node, plus 1 (see infix_call_node); K_PAREN,
                      //   F_BRANCH, F_CONDS and F_LOOP calls: its (first) block in
                      //   Form::subs, plus 1 (0: none); case: its block
  uint32_t nrefs;     //   and how many the path names; either: its second block;
                      //   while: its condition block; K_MAP_GET, K_SET_PATH:
                      //   the steps of a path taken by steps_read (0: none)
  uint32_t guard;     // calls of try or catch: their literal block in Form::subs, plus 1 (0: none)
  uint32_t guard_shape = 0;  // such calls of a function: its body's guard_shape
  uint32_t path;      // K_PATH_CALL, K_MAP_GET, K_SET_PATH: the path's elements in
                      //   Form::path_cells (then, for steps, each one's cache);
                      //   F_CHOICE: its blocks' subs in Form::choices
  uint32_t path_len;  //   and their number
  // A body's first statement if or unless (Form::return_range): the
  // integers of the compared argument for which its block is run, from
  // taken_lo to taken_lo + taken_span (taken_span below).
  int32_t taken_lo;
  const Node* const* kid;  // the children, linked once the form is complete
  Cell cell;          // the node's cell: a constant, a word, a path
  Cell expect;        // calls: the callee; K_OP: the op!
  // word/word paths through objects: the field found last time, by context,
  // and its word's symbol (a context id can come back as another object's).
  mutable NodeId field_ctx;
  mutable int32_t field_index;
  mutable uint32_t field_sym;
  // D_IN, D_SELECT, D_SET: the symbol of the word last looked up (see
  // word_field).
  mutable uint32_t field_query;
  // K_PATH_GET, K_SET_PATH: the stamp of the path's series, plus 1, when
  // its cells were last found those compiled (0: not yet; see path_holds).
  mutable uint32_t path_mark = 0;
  uint32_t quick;     // its straight-line program in Form::quick, plus 1 (0: none)
  // A statement of a body before its last expression (see
  // Form::body_last): its program in which a chosen block that is
  // `return value` ends the body, plus 1 (0: none). A body's one
  // expression that is a statement calling a helper (see leaf_nested):
  // the program of that call.
  uint32_t exit_quick;
  uint32_t taken_span;
  // The value cell of the node's word (of a path's head) in a context
  // with values in a series, found while g_buffer_moves was slot_moves
  // (see kept_slot).
  mutable uint64_t slot_moves;
  mutable const Cell* slot;
  // K_PATH_CALL with F_METHOD: the value cell of the field in the context
  // method_ctx, found while g_buffer_moves was field_moves.
  mutable uint64_t field_moves;
  mutable const Cell* field_slot;
  mutable NodeId method_ctx;
  // word/word paths: a shared word table (context::shares_words, a table
  // no context changes) in which table_index names the path's word, and
  // its stamp then (a freed table's id can come back as another's, its
  // stamp bumped).
  mutable NodeId field_table;
  mutable int32_t table_index;
  mutable uint32_t table_stamp;
  // K_PATH_CALL with F_METHOD whose planned callee's body had no form: the
  // form (by its id and serial) of the body of another object's copy of
  // the function that the call ran, and that copy's context, which a
  // program laid out later reads the body's shape from (see leaf).
  mutable uint32_t copy_form = 0;
  mutable uint32_t copy_serial = 0;
  mutable NodeId copy_ctx = 0;
  // A stored_call statement of a body the call loop runs statement by
  // statement: the node of the statement after it when that one stores a
  // call's value too, with no exit program, before the body's last
  // expression; -1 otherwise (see body_on). (In the padding before the
  // 64-bit fields.)
  int32_t next_stored = -1;
  // Calls the call loop enters: the callee's body and its compiled form,
  // found while g_forms_released was callee_released (see kept_callee);
  // with LEAF_CALLEE added, a body it does not enter (see leaf_value).
  mutable uint64_t callee_released;
  mutable Form* callee_form;
  mutable Cell callee_body;
  // The call loop's g_check_epoch when it last found callee_form holding
  // (kept, unchanged, no trace on): it holds while the loop's stretch
  // lasts (see kept_here).
  mutable uint64_t callee_epoch = 0;
  // Calls and operators the call loop checks: the loop's g_check_epoch
  // when the word was last found holding expect (see loop_holds); for an
  // expression with F_TAIL_CHECK, when the word after it was last found
  // no operator.
  mutable uint64_t check_epoch;
  // D_PICK_BODY (also APPEND_JOINED's rejoin, body_at there the cell of
  // joined in body_values, and APPEND_REPEND's repend): the callee's body
  // block and its stamp when compiled, the
  // index its pick takes, and the word there that names pick, with that
  // word's values series (see slot_in) and the action it held (whose
  // series typeset takes every series picked in place).
  NodeId body_node;
  uint32_t body_stamp;
  int32_t body_at;
  NodeId body_values;
  Cell body_word;
  Cell body_pick;
  // K_MAP_GET, K_SET_PATH: a selector that is a paren of one word (m/(k)),
  // read as the word's value while the paren's block keeps this stamp
  // (the word follows the path's cells in Form::path_cells).
  uint32_t sel_stamp;
  // K_MAP_GET, K_SET_PATH of a get-word or a paren's word selector: that
  // word's values series (see slot_in; 0: a stack context's word).
  NodeId sel_values;
  // D_TYPE_Q: what the predicate tests (see type_test).
  uint32_t type_test;
  // K_PATH_CALL of case (case/all) with a literal block: that block's sub,
  // plus 1 (0: none), whose conditions run in place (see run_path_case);
  // of switch/default with F_CHOICE: its default block's.
  uint32_t path_case = 0;
  // K_PATH_CALL with F_CHOICE (switch/default, case/all): the subs of the
  // blocks in its block in Form::choices, and their number.
  uint32_t choice_at = 0;
  uint32_t choice_len = 0;
  // K_EXPR (or K_CALL) with local_pair: its word's context and index, the
  // operator's FastOp and node (the call's own) and the integer, read by arith_local without going
  // through the children.
  NodeId pair_ctx;
  uint32_t pair_index;
  uint32_t pair_fop;
  int32_t pair_k;
  const Node* pair_op;
};

// A path call of case (case/all) whose conditions run in place (see
// run_path_case).
inline bool path_case_of(const Node& n) {
  return n.kind == K_PATH_CALL && n.path_case && n.expect.is(TYPE_NATIVE) && n.expect.w1 == NAT_CASE;
}

// A refinement named by a path call: its logic cell in the frame and the
// cache entry of the refinement (its arguments are the entries after it).
struct PathRef {
  uint32_t slot;
  uint32_t entry;
  uint32_t nargs;
};

// A literal block inside the code (a paren, a branch of either), compiled
// with the form and run in place while its cells are those compiled.
struct Sub {
  Cell cell;        // the block as the code holds it
  uint32_t head;    // its index
  uint32_t len;     // its tail when compiled
  uint32_t cells;   // its cells from head, in Form::sub_cells
  uint32_t top;     // its expressions by position from head, in Form::sub_top
  int32_t single;   // its one expression, or -1
  uint32_t stamp;   // the block's modification stamp when compiled
  // The library's own code (BUF_LIBRARY), as the block was when compiled:
  // the flag is set on a block with a bump of its stamp (see
  // mark_library_code) and never cleared, so it holds while the stamp does.
  bool library = false;
  // Runs of its pass program that left the pass before it began, in a row
  // (see program_rests).
  mutable uint8_t pass_fails = 0;
  // A while's condition block: runs of it before the loop's entry that
  // found it true, in a row (see while_ends_at_once).
  mutable uint8_t true_at_entry = 0;
  // A loop body's pass program in Form::passes, plus 1 (0: not made yet,
  // NO_PASS: none), made when a loop first runs it.
  mutable uint32_t pass = 0;
};

struct QOp;
struct PassPrograms;

// One of a form's arrays: laid out once, when the form is complete, in the
// form's own block.
template <class T>
struct Packed {
  T* p = nullptr;
  uint32_t n = 0;
  T& operator[](size_t i) const { return p[i]; }
  T* data() const { return p; }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
};

// A form is one allocation: this header, then its arrays. The compiler
// builds them in a reused Draft, so compiling a small block costs one
// allocation and freeing it one free.
struct Form {
  NodeId node;
  uint32_t id = 0;
  uint32_t head = 0;  // the index the block is evaluated from
  uint32_t len = 0;   // the block's tail index when compiled
  bool running = false;  // on the list of running forms (set by the sweep)
  uint32_t misses = 0;
  uint32_t generation = 0;
  bool stale = false;
  // A loop of the form ran a block as a form of its own (see
  // Node::loop_unset).
  bool block_ran = false;
  uint32_t stamp = 0;          // the block's modification stamp when compiled
  bool library = false;        // the library's own code (as Sub::library)
  // Told apart from every form made before it (see Q_INLINED).
  uint32_t serial = 0;
  size_t bytes = 0;            // of the whole block
  Packed<Cell> snapshot;       // the cells from head to len (kept only to verify stamps)
  Packed<Node> nodes;
  Packed<uint32_t> kids;
  Packed<const Node*> links;   // kids as pointers, for the runner
  Packed<int32_t> expr_at;     // per position from head: its top-level expression
  int32_t single = -1;         // the one expression of a block that holds one
  Packed<Cell> typesets;
  Packed<PathRef> refs;
  Packed<Cell> path_cells;
  Packed<Cell> held;  // the callees the nodes check against
  Packed<Sub> subs;
  Packed<Cell> sub_cells;
  Packed<int32_t> sub_top;
  Packed<uint32_t> choices;  // the subs of the blocks inside switch's and case's blocks
  // The straight-line programs of the frameless shapes (see QOp), in a
  // block of their own made after the nodes are linked.
  QOp* quick = nullptr;
  uint32_t quick_len = 0;
  // The programs are made on the form's second run: a block compiled and
  // then dropped (one made fresh and run twice) never pays for them.
  bool quick_made = false;
  // A function body the call loop runs (see run_stepped), found with the
  // programs.
  bool stepped_body = false;
  // Such a body whose expression is not one the loop runs (either, if or
  // unless, which branch_here looks at first).
  bool branch_body = false;
  // Such a body that is either, if or unless of the natives (not case or
  // switch, no function): a block branch_here chose is entered from the
  // call at once (see enter_chosen).
  bool branch_native = false;
  // Such a body that is case of the natives whose frames the loop writes
  // in place (see write_case): a block its first or second condition
  // chose is entered from the call at once as well (see enter_case_at_once).
  bool case_native = false;
  // Such a body whose first statement is first_return's (below) and whose
  // second stores the value of a call the loop runs, with no exit program:
  // a call whose first statement chose nothing enters it there at once
  // (see store_at_once).
  bool return_stores = false;
  // That statement's position (in the padding before first_return: such a
  // body of more cells than it holds enters no statement so).
  uint16_t return_stores_at = 0;
  // Such a body of statements whose first is `if` or `unless` on a
  // condition branch_here computes, choosing a block of `return value`
  // (see return_here): that statement's node, or -1.
  int32_t first_return = -1;
  // And its block's call of return (see return_of), read while that block
  // keeps its stamp.
  int32_t first_return_call = -1;
  // Such a body that is `case` whose first condition branch_here computes
  // (BRANCH_CASE): that condition's node, or -1, and its block's sub plus 1.
  int32_t first_case = -1;
  uint32_t first_case_sub = 0;
  // Its second condition when that is a constant or a word, read when the
  // first declines (`true [...]` after it): its node, or -1, and its
  // block's sub plus 1.
  int32_t second_case = -1;
  uint32_t second_case_sub = 0;
  uint8_t pass_fails = 0;  // as Sub::pass_fails, of the whole block's
  // Whether a node calls break or continue as compiled (0: not looked at
  // yet, 1: none, 2: some): a function's body of several statements runs
  // as its pass program only without them (see run_body_program).
  uint8_t loop_exits = 0;
  // A function's body of several statements found to run as run_whole
  // runs it at every call (BODY_WHOLE: no pass program, one whose steps do
  // not all go on in place, a call of break or continue), or not yet.
  static constexpr uint8_t BODY_WHOLE = 1;
  uint8_t body_way = 0;
  // first_return's condition compares an argument with an integer
  // (BRANCH_ARITH, not <>), whose block is run for the range of integers
  // its node keeps (Node::taken_lo, taken_span): return_at looks at that
  // range alone (in the padding after pass_fails).
  bool return_range = false;
  // The pass programs of the loop bodies among the form's block and its
  // literal blocks (see run_passes), and the whole block's (see Sub::pass).
  PassPrograms* passes = nullptr;
  uint32_t pass = 0;
  // The whole block's pass program as the body of a while the walker
  // calls, its condition's program laid out in front of each pass (see
  // test_pass): for the condition's program test_prog, made while
  // g_forms_released was test_released (so that form is alive while it
  // keeps it); remade a few times at most.
  uint32_t test_pass = 0;
  const QOp* test_prog = nullptr;
  uint64_t test_released = 0;
  uint8_t test_builds = 0;
  // The most cells and frames the block's own code may take above its
  // result cell, the walker's way or the runner's (see stack_room): with
  // less room left the walker runs the block, so that a deep recursion
  // runs out of stack where the walker alone would.
  uint32_t room_cells = 0;
  uint32_t room_frames = 0;
  // The expression of a body the call loop runs: its one expression, or
  // the last after statements with exit programs (single is then -1).
  int32_t body_last = -1;
  // Such a last expression after statements that is one operator between
  // two words of one stack context (`a + b`): that context (NO_LAST_CTX:
  // another shape) and each word's index among the call's cells (see
  // last_pair).
  static constexpr NodeId NO_LAST_CTX = ~NodeId(0);
  NodeId last_ctx = NO_LAST_CTX;
  uint32_t last_left = 0;
  uint32_t last_right = 0;
};

// The steps of a straight-line program (see compiled_programs.cpp).
enum QCode : uint8_t {
  Q_END,        // the value is the result
  Q_CALLEE,     // a: call node; its word still holds the callee
  Q_CONST,      // a: K_CONST node; the value is its cell
  Q_WORD,       // a: K_WORD node; the value is its word's, a plain one
  Q_TAIL,       // a: node with F_TAIL_CHECK; the word after it is no operator
  Q_NCONST,     // a: K_CONST node of a number; pushed
  Q_NWORD,      // a: K_WORD node; its value, a number, pushed
  Q_OPCONST,    // a: K_OP node, b: K_CONST operand; top op= operand (fop: a's operator)
  Q_OPWORD,     // a: K_OP node, b: K_WORD operand
  Q_OPPOP,      // a: K_OP node; the top popped is the operand of the one below
  Q_NVALUE,     // the top popped is the value
  Q_NRELOAD,    // the top is a number again as a cell of it would load
  Q_NPUSH,      // the value's number pushed (fop 1: another is pending below it)
  Q_UNCHANGED,  // sub: a block compiled in place holds its cells
  Q_TYPESET,    // a: call node; its first argument's typeset takes the value
  Q_EITHER,     // a: call node; a false value goes to target (ia, ib: the condition's typeset)
  Q_IFNOT,      // fop 1: if, 0: unless: the block is not run, go to target (the same typeset)
  Q_JUMP,       // to target
  Q_NONE,       // the value is none
  Q_SEVERAL,    // sub: the chosen block of several expressions goes back to the caller
  Q_SHORT,      // fop 1: any, 0: all; a value that decides goes to target
  Q_CONDS_END,  // fop 1: the value is none
  Q_STORE,      // a: K_SET_WORD node; the value stored
  Q_BASE,       // first: the values series most words read (ia), target cells at least
  Q_NWOPK,      // a: K_OP node with a K_CONST operand, b: K_WORD node; b's number op the constant pushed
  Q_WOPK,       // the same for a chain of that one step: its value is the value
  Q_DIRECT,     // a: call node computed in place (see direct_read); its value is the value
  Q_DIRECT_ON,  // a: such a call of one argument, on the value (see direct_on); its value held
  Q_HELD,       // the value held is the value
  Q_PATH,       // a: K_PATH_GET node; the value is its object's field's
  Q_NPATH,      // a: K_PATH_GET node; that field's number pushed
  Q_MAPGET,     // a: K_MAP_GET node; the value is its map's (see map_path_read)
  Q_SETPATH,    // a: K_SET_PATH node; the value stored into its object's field or its map's key
  Q_ARG,        // a: call node of a leaf (see Q_LEAF), target: i; the value its argument i
  Q_LEAF,       // a: call of a function (or an object's method) whose body is one frameless
                //   expression (after stores into its own words, see leaf_body): that
                //   body's programs run on the arguments above the top
                //   (fop 1: callees checked before the passes, the body's stores checked)
  Q_RETURN,     // the function's body ends with the value (see Node::exit_quick)
  // a: K_OP node of an equality operator, b: its operand (a constant, a
  // word or a K_PATH_GET); the value compared with b's by the kernel or
  // plain_equality, the logic pushed (fop 1: another pending below it).
  Q_EQPUSH,
  // The steps of a loop body's pass program (see run_passes) only:
  Q_PASS,       // target: the first step of a pass; the pass ends with the value
  Q_CONTINUE,   // the same with the value unset (fop 1: a while's, ended as by Q_WHILE_PASS)
  Q_BREAK,      // the loop ends, its value unset
  Q_REST,       // the general way takes the pass up at the expression this step begins
  Q_ENTER,      // fop: a nesting level; the value is the condition of the call whose block runs next
  Q_TEST,       // while: the condition's value decides whether the body runs
  // a: K_OP node, b: K_WORD node, ia: another K_OP node's index; all [b a b ia]
  // of a char or integer compared with two constants of its type: the
  // value, then to target; other values go on with all's own steps (fop 1:
  // the comparisons are >= and <=).
  Q_RANGE,
  // case and switch (see QuickEmitter::choice):
  Q_WHEN,       // case's condition: an unset value fails (the native reports it), a false one goes to target
  Q_FAIL,       // the general way runs the call from its start (a choice the program does not lay out)
  // a: switch's call node, b: its block's argument; the value (of a plain
  // type or a text, else a failure) looked for there as switch_find does: the j-th
  // of a's choices found goes on at the j-th Q_JUMP after this step, none
  // found at the one after those, another block fails.
  Q_SWITCH,
  Q_ON,         // a: a call of one argument computed in place, on the value (see direct_on)
  // A chain's paren of one store (see store_chain): the value held as the
  // value to store (Q_HOLD), stored into a's word at the chain's end.
  Q_HOLD,
  Q_STORE_HELD,
  // A call of two arguments computed in place (see direct_pair): the first
  // argument's value kept (Q_PUSHARG), then a: the call on it and the value.
  Q_PUSHARG,
  Q_ON2,
  Q_WOPW,       // a: K_OP node whose operand is a K_WORD node, b: K_WORD node; b's value op that word's
  // Q_WOPK whose Q_STORE after it stores into b's own word (w: w + 1): two
  // integers computed and stored in one step, past the store (fop 1: the
  // word is an object's, its store checked); anything else runs as Q_WOPK.
  Q_WOPK_SET,
  // a: a word/word path node (K_PATH_GET, K_SET_PATH) of a pass program's
  // Q_PATH, Q_NPATH or Q_SETPATH, checked once before the passes: its path
  // holds the cells compiled (no step of a pass changes a path's cells).
  Q_PATH_HOLDS,
  // Steps run one after the other as one (see fuse_calls): the Q_WORD
  // here, then the Q_ON after it; the Q_WORD here, then the Q_PUSHARG,
  // Q_WORD and Q_ON2 after it. Those steps stay for a jump landing on them.
  Q_WORD_ON,
  Q_WORD_ON2,
  // a: a call of a body of pick (D_PICK_BODY) in a pass program, checked
  // once before the passes: its block and its word's action as compiled.
  Q_BODY_HOLDS,
  // Q_WOPK_SET of an integer word and an integer constant added or
  // subtracted (i: i + 1), the operator checked before the passes: the
  // constant to add in target; anything else runs as Q_WOPK_SET.
  Q_ADD_SET,
  // Q_WOPW (or Q_WOPK of an integer constant, kept in target) of a
  // comparison whose value while's Q_TEST after it tests (QF_THEN_TEST),
  // the operator checked before the passes: two integers compared here,
  // ia's bit 0, 1 or 2 the answer when the left one is below, equal to or
  // above the right one; anything else runs as the Q_WOPW or Q_WOPK.
  Q_COMPARE_TEST,
  // Q_WOPK of the same shape as Q_ADD_SET's, a paren's store whose value
  // the Q_HOLD after it holds and the Q_NPUSH after that pushes, with no
  // number pending ((i: i + 1) = n): the three in one step; anything else
  // runs as Q_WOPK. A fop of answers (as Q_COMPARE_TEST's ia): the sum's
  // comparison with an integer word and its store, the three steps after
  // those, made here too (see held_compare).
  Q_ADD_HOLD,
  // Q_WORD_ON or Q_WORD_ON2 of a call of a series computed in place whose
  // value the Q_STORE after its call stores into a word read in place
  // (c: first t, c: pick s i; fop 0 and 1), or, for next, whose value a
  // Q_DIRECT_ON of tail? takes before that store and a Q_HELD after it
  // gives (tail? t: next t; fop 2): the call, the store and the value in
  // one step; anything else runs as the Q_WORD_ON or Q_WORD_ON2.
  Q_CALL_SET,
  // Q_PASS of a while's program (its condition's steps first): the pass's
  // value to the result cell, the count, Ctrl+C, back to the condition;
  // none of the other loops' steps to look at.
  Q_WHILE_PASS,
  // Q_ADD_SET whose store ends the pass (the Q_STORE after it, then
  // Q_WHILE_PASS): the sum stored, the pass ended, and the condition's
  // Q_COMPARE_TEST there made, in one step; anything else runs as
  // Q_ADD_SET.
  Q_ADD_PASS,
  // a: a call of put computed in place (see direct_put) whose map and key
  // the two Q_PUSHARG before its value's steps kept: the value stored into
  // the key the map holds live, the pair a select or a map path of the
  // same run found taken without a look-up (MapMemo); the value is put's.
  Q_PUT,
  // Q_RANGE of >= and <= (fop 1) of a word read in place, in a pass
  // program: fop the constants' type, need2's low half the lower bound,
  // ia the upper one; a value in the range goes on at target, one outside
  // at need2's high half, the steps the range's jump led through (any's
  // and all's ends, an either or if it decides, jumps) taken there once
  // for both answers (see fuse_ranges); a value of another type goes on
  // with all's own steps.
  Q_RANGE_IN,
  // Q_WORD of set in o 'f ... whose value is a chain on get in o 'f (the
  // same word and field), only operator steps between the get and the set:
  // the field's number pushed and its cell kept for the set, which stores
  // into it (see fuse_in_updates); the word's own steps where the word
  // holds no object or the field no number.
  Q_IN_UPDATE,
  // A while's pass program: a call statement the program cannot lay out
  // (target: the block position after it) goes back to the loop, which runs it
  // the general way and resumes the program at the next step.
  Q_GENERAL,
  // The last check made before the passes: a program resumed after a
  // Q_GENERAL goes on at PassState::resume, the checks made again.
  Q_RESUME,
  // Q_NWOPK of an integer word and an integer constant, with nothing
  // pending, whose logic (that comparison's, or a Q_OPCONST comparison's
  // after it with an integer constant) the Q_NVALUE after them makes the
  // value of and an either, if or unless then tests, in a pass program,
  // the operators checked before the passes: the comparison's answers in
  // fop (as Q_COMPARE_TEST's ia), the step the chosen way goes on at in
  // ia when true, in target when false, that way's Q_ENTER made here;
  // anything else runs as the Q_NWOPK (see fuse_branches).
  Q_INT_BRANCH,
  // Q_NWOPK of an integer word and an integer constant, with a number
  // pending, whose value the Q_OPPOP after it applies to that number
  // (acc + (i * 2)), both operators checked before the passes: the pending
  // number op the word's, in one step; anything else runs as the Q_NWOPK.
  Q_OP_WOPK,
  // Q_NVALUE whose value the Q_STORE after it stores into a word read in
  // place, no object's field: the number made the value and stored, in one
  // step (a number is never what a store declines).
  Q_NSTORE,
  // a: a statement of text edits (see edit_shape) in a pass program, or
  // of remove, take or clear, written in place (edit_in_pass); where it declines, with fop 2 (a
  // statement of a Q_OUT's shape, ia the end the pass runs to) it is run
  // as a Q_OUT's, with fop 1 (a while's statement, target the block
  // position after it) the loop runs it as a Q_GENERAL's, else the step
  // fails.
  Q_EDIT,
  // Q_PATH and Q_NPATH of a word/word path whose cells a check before the
  // passes found as compiled and whose head is a function's word (a pass
  // program's): the head read in place, where use_base placed it (QF_A,
  // QF_A2, ia), the field as Q_PATH, Q_NPATH find it.
  Q_PATH_AT,
  Q_NPATH_AT,
  // Q_MAPGET of a path of one selector whose cells a check before the
  // passes found as compiled and whose head use_base placed (QF_A, QF_A2,
  // ia), in a pass program: through a map, its get-word selector's value
  // read in place too where placed (QF_B, QF_B2, ib), the pair the run's
  // memo holds taken without a look-up (see placed_path_read); through a
  // block or a string by a positive integer (target: the integer less 1),
  // the element or char read at once (Q_BLOCK_AT). Anything else runs as
  // the Q_MAPGET.
  Q_MAPGET_AT,
  Q_BLOCK_AT,
  // a: select of a key made as text edits of a copy (Node::made_key), v
  // the map: the key made and looked up in place (made_key_read), or the
  // step fails.
  Q_KEY_SELECT,
  // a: the operator kernel's call (D_KERNEL) of a number and the constant
  // b (add x 1), its callee checked by the Q_CALLEE before it: the top op=
  // b's number by the call's operator (fop), as Q_OPCONST makes it.
  Q_KERNEL_K,
  // a: a call of a function whose body's steps follow, laid out in place
  // (see QuickEmitter::inline_body), ia: the serial of the body's form
  // then; that form is still the body's, its blocks unchanged, and the
  // stacks have the room the call would take (see inline_holds).
  Q_INLINED,
  // Q_RANGE of >= and <= (fop 1) whose upper bound is in ia (a called
  // body's range laid out in its caller's program, whose nodes are not
  // the form's).
  Q_RANGE_K,
  // Q_ON of not or a type predicate, and Q_ON2 (fop 0: of the value kept
  // and the value; fop 1: of the value and b's constant), laid out in
  // another form's program as Q_RANGE_K: the first argument's typeset's
  // bits in ia and ib (see types_word), Q_ON2's second one's in need2.
  Q_ON_K,
  Q_ON2_K,
  // Q_CALL_SET of a body of pick checked before the passes (c: first t),
  // or a Q_MAPGET of a block path whose integer selector and cells a check
  // before the passes found as compiled (c: t/1), whose value the Q_STORE
  // target steps on stores into a word read in place, no object's field,
  // the series' word read in place too (ia): a string's char ib + 1 from
  // its position, within its text, stored and the value, in one step;
  // anything else runs as the step it stands for (see fuse_picks).
  Q_PICK_SET,
  // Q_CALL_SET of next (fop 0: t: next t), or of tail? of it (fop 2:
  // tail? t: next t; fop 3: that ending until's pass, the Q_PASS five
  // steps on; fop 4: the same, the next pass's first step a Q_PICK_SET of
  // the word stored): the series one on stored and the value, for fop 3
  // and 4 the pass ended there, for fop 4 the next one's pick made on the
  // series in hand; anything else runs the steps it stands for.
  Q_NEXT_SET,
  // Q_PASS of a pass that begins with a Q_PICK_SET: for forall, whose
  // word that pick reads, the pick made by the pass's end on the series
  // in hand; any other loop's pass ends as Q_PASS ends it.
  Q_PASS_PICK,
  // Q_PICK_SET whose store the Q_NEXT_SET (fop 0) of the same series'
  // word follows, the store into another word (c: first t t: next t): the
  // char stored and the series one on stored and the value, in one step;
  // anything else runs as Q_PICK_SET.
  Q_PICK_NEXT,
  // Q_ADD_PASS of QF_RIGHT_IN_BASE whose next pass begins with a
  // Q_CALL_SET of pick (fop 1) by the word stored (while [i <= n] [c: pick
  // s i ... i: i + 1]): that pick of a string, or of a block's element a
  // store takes, made on the sum in hand; anything else runs as
  // Q_ADD_PASS.
  Q_ADD_PASS_PICK,
  Q_UNSET,      // the value is unset (an empty block chosen, as eval_block gives it)
  // a: a statement of put whose key is made as text edits of a copy
  // (Node::made_key), in a pass program's body, target the block position
  // after it: the key made and the pair stored in place (put_in_pass).
  // That allocates: the program's start runs again, its checks made and
  // its places found anew, and goes on at the next step (PassState::resume).
  // Where it declines, with fop 1 (a while's statement) the loop runs it
  // as a Q_GENERAL's, else the step fails.
  Q_PUT_KEY,
  // a: a statement of a pass program's body, target the block position
  // after it, ia the end the pass runs to: a call of a native, an action
  // or a routine on simple arguments (see out_shape), alone, before a word
  // or stored by a set-word, which the program cannot lay out (form's,
  // mold's, copy's values, an append into a block). The general way runs it
  // there, with the cells, frames and current code it would have
  // (out_in_pass); then the program's start runs again, its checks made and
  // its places found anew (anything may have been stored or moved), and
  // goes on at the next step (PassState::resume). A signal or error from
  // it ends the pass with its status; where the block changed or a trace
  // came on, the walker runs the rest of the pass. With b, a statement of
  // the block that b, a branch's or a choice's call at the body's top,
  // chose (its Sub target, the mark after the statement plus 1 ia or 0
  // after the block's last, ib the body's end): run with b's frames as the
  // general way has them (out_level_step). fop 1: a text made and stored
  // (`w: form v`, `w: copy t`), tried in place first (made_in_pass), which
  // goes on at the next step where no buffer moved; fop 3: an append
  // into a block, tried in place first (appended_in_pass).
  Q_OUT,
  // a: a path call whose program chooses (switch/default, case/all): its
  // path's cells as compiled and its head's word still holding the callee
  // (fop 1; run by Q_BODY_HOLDS's code).
  Q_PATH_CALLEE,
  // a: a call of poke computed in place (see direct_poke) whose series and
  // position the two Q_PUSHARG before its value's steps kept: the value
  // stored there (see poke_here); the value is poke's.
  Q_POKE,
  // The value's type taken by the typeset whose bits the step keeps (ia,
  // ib: see types_word), as Q_TYPESET's check of a call's first argument
  // in a body laid out in another's, whose form's typesets the running
  // program does not hold (see inline_body). Run by Q_ON_K's code (see
  // on_kept).
  Q_TYPESET_K,
  // a: K_OP node of a comparison; the value the Q_PUSHARG before kept
  // compared with the value as the operator compares them (two strings
  // too, see plain_equality_op), its logic pushed as a number (fop 1:
  // another is pending below it); any other pair fails.
  Q_CMPARG,
  // a: a set-word whose value is a call of put or poke (its map's and
  // key's, or series' and position's values kept by the two Q_PUSHARG
  // before its value's steps), or of remove, take or clear (its series' value
  // in the register): the store the call makes, then the set-word's of
  // the call's value, each checked before either is made (see
  // stored_call_step).
  Q_STORE_CALL,
  // A Q_OUT (fop 0) whose statement is one call of an action (or a
  // native) that can only allocate, edit its series arguments or raise,
  // over constants and
  // words, alone or stored into a word (see contained_statement_shape): its
  // frames made as the general way makes them and the action entered there
  // (contained_in_pass), after which only what the call can have changed
  // is found again (buffers moved: the program's start again, as after a
  // Q_OUT; else on at the next step). A callee or argument not as planned
  // runs the Q_OUT's way.
  Q_CONTAINED,
  // A Q_OUT (fop 0) whose statement is one call of such an action, or a
  // path call of it naming refinements (take/last q, find/case s t), over
  // any arguments the program computes without effects (see
  // computed_call_of): each argument's steps, its value kept by a
  // Q_PUSHARG, then this step, fop of them kept, made as Q_CONTAINED's
  // call on those values (contained_in_pass; with b, in the block b's
  // call chose, target, ia and ib as a Q_OUT's there: contained_in_level);
  // anything not as planned runs the Q_OUT's way.
  Q_CALL_ARGS,
  // a: a call of attempt whose block's steps follow (see
  // QuickEmitter::guard). fop 0: its body still the library's, before
  // them; fop 1: after them, an error value answered as none.
  Q_GUARD,
  // a: take/last's path call node (fop 0), or the set-word storing its
  // value (fop 1), b: the call node; the value is the series, then the
  // element taken (see take_last_step)
  Q_TAKE_LAST,
  // a: the last argument of the Q_CALL_ARGS after it, a call of
  // arg_call_of whose fop arguments the steps before kept: the call made
  // as contained_in_pass makes it (the statement's arguments kept before
  // it pushed where the collector sees them), its value into v. Where it
  // declines, the statement's Q_OUT way runs it from its start.
  Q_ARG_CALL,
  // a: a K_PATH_CALL the operator kernel computes (shift/left b 4), over
  // arguments without effects: the value path_kernel_here gives, the
  // path and its callee checked there (QF_HELD: before the passes).
  Q_PATH_KERNEL,
};

// Where the general way takes a pass up when a step of a pass program
// fails: the first step of each expression and its block position; for an
// expression of a block run inside a call of the pass (a chosen branch of
// several expressions), the call, its block, the mark of the expression
// that holds the call, and how deep the block is.
struct PassMark {
  uint32_t step;
  uint32_t pos;
  uint32_t parent;
  uint32_t depth;
  const Node* call;
  const Sub* sub;
  bool in_cond = false;  // a statement of while's condition block
};

struct QOp {
  QCode code;
  uint8_t fop;
  uint8_t flags;
  // A program's first step: its runs that failed in a row (see
  // program_rests).
  mutable uint8_t fails;
  uint32_t target;  // a program index, or a sub
  uint32_t ia, ib;  // with QF_A, QF_B (QF_A2, QF_B2): the words' indexes
  const Node* a;
  union {
    const Node* b;
    uint64_t need2;  // Q_BASE: the cells its second place must hold (see use_base)
  };
};

struct PassProgram {
  uint32_t ops;    // its first step in PassPrograms::ops
  uint32_t marks;  // its first mark in PassPrograms::marks
  uint32_t nmarks;
  bool with_cond;  // while's: the condition block's statements, the test, the body's
  // Laid out while a helper it calls had no form yet (see lay_out_again):
  // the passes it left to the general way, counted, and how many times the
  // body's program was laid out before it.
  bool early = false;
  uint8_t left = 0;
  uint8_t again = 0;
  // The loop word whose checks a loop's call found last (its cell's words,
  // seen_read's answer valid while seen), which the next call of the same
  // loop takes without looking through the steps again: the steps never
  // change once laid out.
  bool seen = false;
  QCode seen_read = Q_END;
  // A function's body (see run_body_pass): whether each of its steps goes
  // on in place (1), or one runs the program's start again or leaves the
  // rest to the general way at every run (2), which costs more than the
  // general way's run of its statements; 0: not looked at yet.
  uint8_t in_place = 0;
  // A loop's body: whether no step of it calls out, allocates or runs
  // another form's nodes (1), so that its passes may run before its loop's
  // frames are made (see nested_loop_step), or not (2); 0: not looked at yet.
  uint8_t frameless = 0;
  // A frameless body's loop nested in a pass program's step (its index
  // plus 1, and that loop's word, w1 and w3): whether no word the body
  // stores is one the checks before that program's passes read, nor that
  // loop's word, so that the program goes on after the nested loop without
  // its start run again (see nested_quiet).
  uint32_t quiet_at = 0;
  uint32_t quiet_w1 = 0, quiet_w3 = 0;
  bool quiet = false;
  bool guards = false;  // holds a guard's steps (see guard_failed)
  uint32_t seen_w1 = 0, seen_w2 = 0, seen_w3 = 0;
  // So for foreach's words block: the block (its node, stamp and index,
  // which fix its words) and the answer for its words together (Q_CALLEE
  // where one's is).
  bool seen_block = false;
  QCode seen_words_read = Q_END;
  NodeId seen_words = 0;
  uint32_t seen_words_stamp = 0, seen_words_at = 0;
};

// A body's pass program slot (its number plus 1) when it has none.
constexpr uint32_t NO_PASS = UINT32_MAX;
// A body whose first expression calls a helper that had no form yet (see
// lay_out_again) gets no program then: it is laid out again at the next
// passes, this many times at most, the slot counting them down to NO_PASS.
constexpr uint32_t PASS_TRIES = 4;
constexpr uint32_t NO_PASS_YET = NO_PASS - PASS_TRIES;

struct PassPrograms {
  std::vector<QOp> ops;
  std::vector<PassMark> marks;
  std::vector<PassProgram> progs;
  // The words of helpers' locals whose bodies the programs lay out in
  // place, read and stored in cells of their own (see inline_body).
  std::deque<Node> locals;
};

struct PassState;

// Defined in one of the files, used by the others.
namespace detail {

// The forms by id (see compiled_compiler.cpp).
extern std::vector<Form*> g_forms;
// Bumped whenever a form is released or goes stale: a Form* found while
// this had one value points at a live form, not stale, while it keeps it.
extern uint64_t g_forms_released;
extern bool g_verify;
// VEL_COMPILE=verify's check of a block whose stamp is the one a form (or
// one of its literal blocks) was made with: its length and cells from head
// are those kept; the process stops otherwise.
[[gnu::noinline, gnu::cold]] void verify_unchanged(NodeId node, uint32_t head, uint32_t len, const Cell* snap);
// verify_unchanged of a literal block s of the form f, and of a form's own block.
[[gnu::noinline, gnu::cold]] void verify_sub(const Form& f, const Sub& s);
[[gnu::noinline, gnu::cold]] void verify_form(const Form& f);

// The straight-line programs of a form, made on its second run (compiled_programs.cpp).
void make_quick(Form& f);

// The forms running now (see enter_form), and whether f is one of them.
extern std::vector<Form*> g_running;
bool is_running(const Form* f);
// The forms of the call loop's records (compiled.cpp), running too.
bool stepped_running(const Form* f);
void mark_stepped_running();

// The frameless runs and the programs (compiled_programs.cpp).
bool pure_call(const Form& f, const Node& n, Cell* out, uint32_t depth, const Sub** several = nullptr);
bool pure_expr(const Form& f, const Node& k, Cell* out, uint32_t depth);
bool direct_read(const Form& f, const Node& n, Cell* out, uint32_t depth);
bool direct_put(const Form& f, const Node& n, Cell* out, uint32_t depth);
bool direct_poke(const Form& f, const Node& n, Cell* out, uint32_t depth);
// remove, take or clear computed in place (D_REMOVE, D_TAKE, D_CLEAR): false, having
// changed nothing, where the action must run.
bool direct_edit(const Form& f, const Node& n, Cell* out);
bool direct_set(const Form& f, const Node& n, Cell* out, uint32_t depth);
// A path call the operator kernel computes (shift/left, shift/logical:
// Node::kernel_op) over arguments without effects, as run_path_call
// computes it: the path's cells as compiled, its head still the callee
// (held: checked before, as Q_PATH_CALLEE checks them), no trace on. Its
// value, else false having changed nothing.
bool path_kernel_here(const Form& f, const Node& n, Cell* out, bool held = false);
// set's store of the word a[0] to the value a[1] as direct_set makes it, on
// values already computed (set's frame: an argument with effects ran in it).
bool set_computed(const Cell* a, Cell* out);
// find (D_FIND) or select (D_SELECT) of a[1] in the block a[0], where the
// comparison is plain, or find of a text in the string a[0], into out;
// false, having done nothing, otherwise.
bool block_find_here(uint8_t direct, const Cell* a, Cell* out);
may_gc bool direct_call(const Form& f, const Node& n, Cell* out);
may_gc bool direct_value(const Form& f, const Node& k, Cell* out);
may_gc bool direct_step(const Form& f, const Node& k, Cell* out);
// A statement of text edits (see text_edits), of append of rejoin's value
// (APPEND_JOINED) or of repend (APPEND_REPEND), run in a pass program, and
// whether k has that shape: such a call alone or before a word.
bool edit_in_pass(const Form& f, const Node& k, Cell* out);
// select of a made key (Node::made_key) of the map m, where nothing
// allocates; false, having changed nothing seen, for the general way.
bool made_key_read(const Form& f, const Node& n, const Cell& m, Cell* out);
// A pass program's statement n of put whose key is made as text edits of
// a copy (Node::made_key), in the loop's body block: run in place, its
// value in out; false, having stored nothing, for the general way.
may_gc bool put_in_pass(const Form& f, const Node& n, const Cell& body, Cell* out);
// A pass program's statement k of a call the general way makes (Q_OUT),
// in the body block body whose pass runs to len, run as the general way
// runs it there: true, with its value in out, where the program goes on
// after it; false where the pass ended in it, with its status in status
// (OK: the rest of the pass was walked, the block or the condition block
// cond_node, if any, having changed, a trace having come on, or the form
// no longer holding; its value in out).
may_gc bool out_in_pass(const Form& f, const Node& k, const Cell& body, uint32_t len, NodeId cond_node,
                        uint32_t cond_stamp, Cell* out, Status* status);
// The call n of a guard whose block's steps a pass program left, made in
// the native's frames (see guard_failed).
enum GuardEnd { GUARD_ON, GUARD_RAN, GUARD_AGAIN };
may_gc GuardEnd guard_in_pass(const Form& f, const Node& n, const Cell& body, uint32_t len, Cell* out,
                              Status* status);
// out_in_pass of a statement that out_statement_shape takes: a call of
// a native, an action or a routine, alone or stored by a set-word.
may_gc bool call_in_pass(const Form& f, const Node& k, const Cell& body, uint32_t len, NodeId cond_node,
                         uint32_t cond_stamp, Cell* out, Status* status);
bool out_statement_shape(const Node& k);
// A statement that is a call of while whose condition, without effects,
// is false at once: its value (unset) in out, nothing made.
bool while_ends_here(const Form& f, const Node& k, Cell* out);
// A statement of out_statement_shape whose call is an action or a native
// that can only allocate, edit its series arguments or raise (never run Vel code
// nor store a word), over constants and words, alone or stored into a
// word that is no object's field: contained_in_pass makes it.
constexpr uint32_t CONTAINED_ARGS = 4;
bool contained_statement_shape(const Node& k);
enum ContainedEnd : uint8_t { CONTAINED_DECLINED, CONTAINED_PLAIN, CONTAINED_STORED, CONTAINED_RAISED };
// The call of a statement of one call of a contained action or a path
// call of it (its refinements named by the path), alone or stored into a
// word no object owns, of CONTAINED_ARGS arguments at most of any kind:
// the call node, or null (see Q_CALL_ARGS).
const Node* computed_call_of(const Form& f, const Node& k);
// An argument a of such a call that is itself a call of computed_call_of
// editing none of its arguments (copy, form, mold, find, pick, ...: a
// second run of it changes nothing seen), which a program makes before
// the statement's call (see Q_ARG_CALL): the call node, or null.
const Node* arg_call_of(const Form& f, const Node& a);
// args: the call's arguments' values the program computed (a statement
// of computed_call_of), or null to read its constants and words.
may_gc ContainedEnd contained_in_pass(const Form& f, const Node& k, const Cell& body, const Cell* args, Cell* out,
                                      Status* status);
// As contained_in_pass, for the call k that is the last argument of the
// statement at the block position at, near which its errors are (see
// Q_ARG_CALL).
may_gc ContainedEnd contained_argument(const Form& f, const Node& k, const Cell& body, const Cell* args, Cell* out,
                                       Status* status, uint32_t at);
// A Q_OUT's statement storing a text made in place (see made_in_pass),
// and whether k has its shape (a Q_OUT whose fop is 1 tries it).
may_gc bool made_in_pass(const Form& f, const Node& k, Cell* out);
bool made_shape(const Node& k);
// A Q_OUT's statement of append into a block done in place (see
// appended_in_pass), and whether k has its shape (a Q_OUT whose fop is 3
// tries it).
may_gc bool appended_in_pass(const Form& f, const Node& k, Cell* out);
bool append_shape(const Node& k);
// Whether the value argument of the append of append_shape k is one
// appended_in_pass may take (a constant, a word, a text made): any other
// is computed by the program's steps (see Q_CALL_ARGS).
bool append_value_taken(const Node& k);
// Whether the statement k is an append of two arguments, alone, that a
// Q_CALL_ARGS tries first as appended_here makes it on the values its
// steps computed.
bool append_here_shape(const Node& k);
bool appended_here(const Form& f, const Node& k, const Cell* a, Cell* out);
// Whether the text edit k declines at every run (see edit_in_pass).
bool edit_declines(const Node& k);
const Node* edit_computed(const Node& k);
// The fop of a Q_OUT of statement k (see Q_OUT).
inline uint8_t out_fop(const Node& k) { return made_shape(k) ? 1 : append_shape(k) ? 3 : 0; }
// As out_in_pass, for a statement k of the block s that the call n, a
// statement of the body, chose by cond (a branch's, or a choice's), with
// n's frames as the general way has them while s runs; a walk of the rest
// goes on in s, then in the body after n.
may_gc bool out_in_level(const Form& f, const Node& k, const Node& n, const Sub& s, const Cell& cond, const Cell& body,
                         uint32_t len, NodeId cond_node, uint32_t cond_stamp, Cell* out, Status* status,
                         bool one_call = false);
// As contained_in_pass, for a statement k of the block s that the call n,
// a statement of the body at the body's top, chose (cond its condition's
// or value's cell): its call made with n's frames as out_in_level makes
// them while s runs, s the current code at k.
may_gc ContainedEnd contained_in_level(const Form& f, const Node& k, const Node& n, const Sub& s, const Cell& cond,
                                       const Cell& body, const Cell* args, Cell* out, Status* status);
// Whether k has the shape of a Q_OUT statement, and whether such a
// statement's own steps would leave it to the general way at every pass
// (see Q_OUT).
bool out_shape(const Node& k);
bool out_rather(const Node& k);
// Whether k is a statement of text edits whose series is a block now, which
// its Q_EDIT would decline at every pass.
bool edits_block(const Node& k);
// A D_CALLED call on its arguments' values a (the typesets checked by the
// caller): its value into out, or false having changed nothing.
bool called_here(const Node& n, const Cell* a, Cell* out);
inline bool edit_shape(const Node& k) {
  const Node* t = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? k.kid[0] : &k;
  return t->kind == K_CALL && (t->text_edit || t->append == APPEND_JOINED || t->append == APPEND_REPEND ||
                               (series_edit(t->direct) && t->count == 1));
}

// How a program ended. A pass program (see run_passes) ends in QE_FAIL and
// the last four: every pass run (QE_DONE), a break, a Ctrl+C pending
// before the next pass, the general way to take the pass up (QE_FAIL: at
// the expression the failed step belongs to; QE_REST: at the one the step
// begins), or until's test of an unset value left to the loop.
// QE_RETURN: a statement's program before a body's last expression (see
// Node::exit_quick) ended the body with the value.
// QE_RAN: a Q_OUT's statement ended the pass (a signal, or the rest run
// the walker's way), its status in PassState::ran.
enum QuickEnd { QE_FAIL, QE_DONE, QE_SEVERAL, QE_BREAK, QE_STOP, QE_REST, QE_PASSED, QE_RETURN, QE_GENERAL, QE_RAN };

// A program that fails at every run (a store into an object something
// watches, a word holding a value of another type each time) would cost
// its checks on top of the general way's run each time. After
// PROGRAM_FAILS failures in a row it rests: the general way alone runs
// the next PROGRAM_REST times, then the program is tried again. A failed
// program changed nothing, so which way runs is never seen.
constexpr uint8_t PROGRAM_FAILS = 16;
constexpr uint8_t PROGRAM_REST = 224;

// Whether the program whose failures are counted in fails rests this time.
[[gnu::always_inline]] inline bool program_rests(uint8_t& fails) {
  if (fails < PROGRAM_FAILS) [[likely]]
    return false;
  if (++fails >= PROGRAM_FAILS + PROGRAM_REST) fails = 0;
  return true;
}
[[gnu::always_inline]] inline void program_ran(uint8_t& fails, bool failed) {
  if (failed) [[unlikely]]
    fails++;
  else
    fails = 0;
}

// What one run found of object fields (see compiled_programs.cpp): a run
// made inside another (a leaf's body) shares the outer run's.
struct QuietMemo;

// Guard: a called body's run whose stores keep its caller's callees and
// operators (see leaf_call).
template <bool Pass, bool Guard = false>
QuickEnd run_quick_t(const Form& f, const QOp* prog, Cell* out, const Sub** several, PassState* st,
                     QuietMemo* outer = nullptr);

// The condition of a while that the walker calls, a block of its own: the
// straight-line program of its one expression (without effects), run
// after each pass of the body's program (see while_passes).
struct WhileTest {
  const Form* f;
  const QOp* prog;
  // The condition stores (`not tail? t: next t`): its run is guarded, so
  // that it replaces no function or operator that the checks the body's
  // program made before its passes found (see leaf_store_taken).
  bool stores = false;
};

// The run of a while's condition program (see WhileTest).
QuickEnd run_while_test(const WhileTest& t, Cell* out);

// The body f's pass program (for a while whose condition is not in it)
// made where it can be: PASSED where it is there to run, else what
// run_pass_program would answer before running a step.
PassEnd pass_ready(Form& f);

// The pass program of the block of form f as the body of a while whose
// condition's straight-line program is test (of another form, alive while
// g_forms_released keeps its value): the condition's steps, the test, the
// body's, when the condition's steps read nothing of its form but their
// nodes; 0 for none.
uint32_t test_pass(Form& f, const Form& tf, const QOp* test);

PassEnd run_pass_program(Form& f, uint32_t& slot, const int32_t* top, uint32_t head, uint32_t len, Passes& p,
                         const Sub* cond = nullptr, const WhileTest* test = nullptr);
// A function's body of several statements f (its block body; result the
// stack's top, where its run pushes the block's result cell) as the one
// pass of a loop that only counts: true where
// it ran, its status in *status (OK: its value in result), a pass the
// program left taken up by the general way; false where nothing of it ran.
may_gc bool run_body_pass(Form& f, const Cell& body, Cell* result, Status* status);
// A loop's call whose first passes compiled code runs (see loop_here):
// the native, its frame, its loop frame, foreach's series cell (null for
// repeat and loop) and the runner of its blocks.
struct LoopCall {
  uint32_t native;
  Cell* base;
  const LoopFrame* lf;
  Cell* it;
  const BlockRunner* runner;
  const Sub* cond = nullptr;  // while: its condition block, whose steps the program has
  bool until = false;         // until: a pass ends with the test of its value
  bool others = false;        // while's, until's, forall's or foreach's of a words block call
  uint32_t words = 0;         // foreach of a words block (word): its length
};
// The first run of passes of a loop's call through the body s's program
// (laid out, with while's condition where call.cond has it), from the
// call's cells: repeat's word and its count from *counter to last, loop's
// count (word null), foreach's word and the series after the element
// taken, or until's and while's passes (word null). True
// where every pass ran (*counter the last). False where the passes left
// the loop before its end: the native took it up from there
// (loop_taken_up) and ended its frame, *out its status.
// Others: the call is while's, until's or forall's.
// As run_loop_program<true>, for foreach of a words block (word,
// call.words long): its first elements taken as its step (Q_PASS) takes
// the others; where its words go the general way, as the native takes them.
may_gc bool run_words_program(Form& f, const Sub& s, const Cell* word, int64_t last, const Cell* body,
                              const LoopCall& call, Status* out);
template <bool Others>
bool run_loop_program(Form& f, const Sub& s, const Cell* word, int64_t* counter, int64_t last, const Cell* body,
                      const LoopCall& call, Status* out);
// A statement of a pass program that is a call of repeat of a positive
// count, or of foreach of one word over a block or a text not at its
// tail, alone, whose body is its literal block with a pass program that
// neither calls out nor allocates (see nested_loop_step): its arguments
// (a constant, a word's plain value, the body before a word no operator)
// and, while its passes run without the frames, foreach's series and the
// loop's value.
struct NestedLoop {
  Cell args[3];
  Cell series;
  Cell result;
  uint32_t native;
};
// The statement n's arguments into nl where its callee holds, each is as
// above and the body's program is ready; false, with nothing done, for
// anything else.
bool nested_loop_args(const Form& f, const Node& n, NestedLoop* nl);
// The frames the general way makes for the statement n, from a pass
// program on the block body (len: the end its pass runs to), made where
// its loop's passes, run without them, left as e (st: their state): the
// native takes the loop up there (nested_taken_up), and the statement
// ends as call_in_pass ends it (its value in out, or false where the
// pass went the general way, its status in *status).
may_gc bool nested_loop_frames(const Form& f, const Node& n, const Cell& body, uint32_t len, NodeId cond_node,
                               uint32_t cond_stamp, NestedLoop& nl, PassState& st, QuickEnd e, Cell* out,
                               Status* status);
// The loop of call, whose passes ran through the body s's program without
// its frames and left as e (st: their state), taken up on those frames
// now made: as run_loop_program hands it to loop_left.
may_gc Status nested_taken_up(Form& f, const Sub& s, PassState& st, QuickEnd e, const LoopCall& call);

// The nodes the call loop runs (compiled.cpp).
void mark_stepped(Form& f);

}  // namespace detail

// The pairs map look-ups by a string! key of a few characters found, kept
// by the map's table, the key's node and index (the key's identity), its
// text then and the counts of table changes and node moves then: while no
// table's keys changed and no node moved, the same text has the same
// answer, so a key whose text is still that one is not looked up again
// (most loops look the same few keys up in an unchanged map). The text is
// compared at each use: a string changes without a stamp. Two ways of a
// set, the newest first: a thousand keys mostly stay.
struct ShortText {
  uint64_t head = 0, tail = 0;
  uint32_t bytes = 0;  // its length in bytes and its unit (bits 28 up)
  bool operator==(const ShortText&) const = default;
};
struct ProbeEntry {
  uint64_t changes = 0;
  ShortText text;
  uint32_t moves = 0;
  NodeId table = 0;
  NodeId key = 0;
  uint32_t index = 0;
  int32_t at = 0;
};
constexpr uint32_t PROBE_SETS = 2048;
// One for the program, outside the files' own copies of the helpers below,
// and zero as loaded: a start writes none of it.
constinit inline ProbeEntry g_probe_cache[PROBE_SETS][2];

// The checks and reads of the hot paths, inline in each file (with a copy
// of its own of the helpers they call out of line, whose registers the
// callers then know).
namespace {

using namespace detail;

// Two 8-byte compares: a memcmp the compiler leaves as a call in a large
// function costs a call for every check of a callee or an operator.
[[gnu::always_inline]] inline bool same_cell(const Cell& a, const Cell& b) {
  uint64_t x[2], y[2];
  std::memcpy(x, &a, sizeof(Cell));
  std::memcpy(y, &b, sizeof(Cell));
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

inline bool same_cells(const Cell* a, const Cell* b, uint32_t n) {
#if defined(__SSE2__)
  __m128i diff = _mm_setzero_si128();
  for (uint32_t i = 0; i < n; i++) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    diff = _mm_or_si128(diff, _mm_xor_si128(x, y));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
#else
  return std::memcmp(a, b, size_t(n) * sizeof(Cell)) == 0;
#endif
}

// A block's cells from head to len, and its length, are those a form was
// made from: its stamp is that of then. Every change of a block's cells or
// length bumps its stamp, and a node's stamp goes on from its last value
// when the node is taken again, so the stamp alone tells.
[[gnu::always_inline]] inline bool unchanged(NodeId node, uint32_t head, uint32_t len, uint32_t stamp, const Cell* snap) {
  // (series_stamp spelled out: the large runners would leave it a call.)
  if (g_node_stamps[node] != stamp) return false;
  if (g_verify) [[unlikely]]
    verify_unchanged(node, head, len, snap);
  return true;
}

// unchanged for a literal block s of the form f and for a form's own
// block: only a verifying run reads where the snapshot is.
[[gnu::always_inline]] inline bool sub_unchanged(const Form& f, const Sub& s) {
  if (g_node_stamps[s.cell.node()] != s.stamp) return false;
  if (g_verify) [[unlikely]]
    verify_sub(f, s);
  return true;
}
[[gnu::always_inline]] inline bool form_unchanged(const Form& f) {
  if (g_node_stamps[f.node] != f.stamp) return false;
  if (g_verify) [[unlikely]]
    verify_form(f);
  return true;
}

// A form entered again, with its straight-line programs.
[[gnu::always_inline]] inline Form* with_programs(Form* f) {
  if (!f->quick_made) [[unlikely]]
    make_quick(*f);
  return f;
}

// The block's form when it holds for its cells now (valid_form, inline for
// the runner's calls).
[[gnu::always_inline]] inline Form* form_now(const Cell& block) {
  Buffer* b = node_buffer(block.node());
  uint32_t sp = b->spare;
  if (sp - 1 >= SPARE_SEEN - 1) return nullptr;
  Form* f = g_forms[sp];
  uint32_t head = block.index() < 0 ? 0 : uint32_t(block.index());
  if (f->head != head || f->stale || !unchanged(block.node(), head, f->len, f->stamp, f->snapshot.data()))
    return nullptr;
  return with_programs(f);
}

// Stack room: an upper bound of what the code of a block takes on the two
// stacks while it runs, the walker's way (a frame and the set-word for a
// store, the callee's copy, arguments, refinements and locals for a call,
// a frame for each expression of any, all and case) or the runner's, not
// counting what the bodies of the functions it calls take (each checks its
// own room when it starts). Expressions run one after another, each from
// the block's result cell: a block takes what its largest one takes; an
// expression what its terms take together, with the literal blocks run in
// place inside its calls.
struct Room {
  uint32_t cells = 0;
  uint32_t frames = 0;
};
// Far more than any stack holds: a bound that reaches it only says that the
// walker runs the block.
constexpr uint32_t ROOM_LIMIT = 1u << 24;
inline uint32_t room_add(uint32_t a, uint64_t b) { return uint32_t(std::min<uint64_t>(a + b, ROOM_LIMIT)); }
inline Room room_max(Room a, Room b) { return Room{std::max(a.cells, b.cells), std::max(a.frames, b.frames)}; }
inline Room room_sum(Room a, Room b) { return Room{room_add(a.cells, b.cells), room_add(a.frames, b.frames)}; }

// Whether the stacks have the room the form's own code may take (see Room
// above): where they have not, the walker runs it, so that the stacks run
// out where they would with the walker alone.
[[gnu::always_inline]] inline bool room_for(const Form& f) {
  return g_stack.end - g_stack.top >= ptrdiff_t(f.room_cells) &&
         g_stack.frame_end - g_stack.frame_top >= ptrdiff_t(f.room_frames);
}

// The value cell of a word whose context keeps its values in the series
// values (0: a stack context, or one the general lookup must find).
[[gnu::noinline]] inline const Cell* slot_elsewhere(const Cell& w) { return word_slot(w); }

// ctx and base: the body whose cells (up to limit) are read in place (the
// running one's, or a body's that the call loop has not made the running
// one yet).
[[gnu::always_inline]] inline const Cell* slot_in(NodeId values, const Cell& w, NodeId ctx, const Cell* base,
                                                  const Cell* limit) {
  if (values) [[likely]] {
    Buffer* b = node_buffer(values);
    uint32_t i = uint32_t(w.i3());
    return i < (b->used() >> 4) ? b->cells() + i : nullptr;
  }
  if (w.w1 == ctx && w.i3() >= 0) [[likely]] {
    const Cell* p = base + uint32_t(w.i3());
    return p < limit ? p : nullptr;
  }
  return slot_elsewhere(w);
}
[[gnu::always_inline]] inline const Cell* slot_in(NodeId values, const Cell& w) {
  return slot_in(values, w, g_body_ctx, g_body_base, g_stack.top);
}

// The value cell of a node's word (w: the node's cell, or a path's head).
[[gnu::always_inline]] inline const Cell* slot_of(const Node& n, const Cell& w) { return slot_in(n.values, w); }

[[gnu::noinline]] inline const Cell* kept_slot_found(const Node& n, const Cell& w) {
  const Cell* s = slot_in(n.values, w);
  // A values series never shrinks: the cell stays while the buffer does.
  if (s && n.values) {
    n.slot = s;
    n.slot_moves = g_buffer_moves;
  }
  return s;
}

// slot_of, kept from one run to the next while no buffer moved, for the
// one word a node looks up: its own (a callee's, an operator's) or its
// path's head.
[[gnu::always_inline]] inline const Cell* kept_slot(const Node& n, const Cell& w) {
  if (n.slot_moves == g_buffer_moves) [[likely]]
    return n.slot;
  return kept_slot_found(n, w);
}

[[gnu::always_inline]] inline const Cell* own_slot(const Node& n) { return kept_slot(n, n.cell); }

// The node's word still holds what it was compiled with (its callee, its
// operator). A kept cell is never null (kept_slot_found keeps only found
// ones, and g_buffer_moves never goes back to a node's zero), so the kept
// way compares at once.
[[gnu::always_inline]] inline bool holds_expected(const Node& n) {
  if (n.slot_moves == g_buffer_moves) [[likely]]
    return same_cell(*n.slot, n.expect);
  const Cell* s = kept_slot_found(n, n.cell);
  return s && same_cell(*s, n.expect);
}

inline bool paren_fast(const Form& f, const Node& n, Cell* out);
struct MapMemo;
// A map and the index of one of its live pairs' key cell.
struct MapPair {
  Cell map;
  int32_t at = -1;
};
inline bool map_path_read(const Form& f, const Node& n, Cell* out, MapMemo* memo = nullptr, MapPair* pair = nullptr);

// An operand of an F_ARITH chain: its value, or null when the general way
// must take it.
template <bool Parens>
inline const Cell* arith_operand(const Form& f, const Node& b, Cell* tmp) {
  if (b.kind == K_CONST) return &b.cell;
  if (!Parens || b.kind == K_WORD) return slot_of(b, b.cell);
  return !trace::g_trace.on && paren_fast(f, b, tmp) ? tmp : nullptr;
}

// A chain of one equality operator over values the kernel does not take
// (words, pairs, ...): plain_equality on them, or false.
template <bool Parens>
[[gnu::noinline]] inline bool arith_equality(const Form& f, const Node& n, const Cell& l, Cell* out) {
  const Node& op = *n.kid[1];
  Cell tmp;
  const Cell* r = arith_operand<Parens>(f, *op.kid[0], &tmp);
  if (!r || !holds_expected(op)) return false;
  // A right word come to hold a function is the general way's to call.
  if (TypeId t = r->type(); t == TYPE_UNSET || t == TYPE_OP || is_callable(t)) return false;
  int eq = plain_equality_op(op.arity, op.expect, l, *r);
  if (eq < 0) return false;
  store_cell(out, logic_cell(eq != 0));
  return true;
}

// An F_ARITH chain computed by the operator kernel with no pushes and no
// calls; false, having changed nothing, for any other operand or a result
// the action must make (the general way then looks at everything again).
template <bool Parens>
inline bool arith_chain(const Form& f, const Node& n, Cell* out) {
  Cell tmp;
  const Cell* l = arith_operand<Parens>(f, *n.kid[0], &tmp);
  Num acc;
  if (!l) return false;
  if (!num_load(*l, &acc)) [[unlikely]]
    return n.count == 2 && arith_equality<Parens>(f, n, *l, out);
  for (uint32_t j = 1; j < n.count; j++) {
    const Node& op = *n.kid[j];
    const Cell* r = arith_operand<Parens>(f, *op.kid[0], &tmp);
    if (!r || !holds_expected(op) || !num_op(op.arity, acc, *r)) return false;
  }
  store_cell(out, num_cell(acc));
  return true;
}

// Chains with parens (the parens' own chains computed in place) out of
// the way of the plain ones.
[[gnu::noinline]] inline bool arith_parens(const Form& f, const Node& n, Cell* out) { return arith_chain<true>(f, n, out); }

// One operator between two integers or two chars, the commonest chain
// (a comparison, a counter's step): PAIR_DONE with the value; PAIR_DECLINED
// when the kernel refused two integers where it could not do better as a
// chain (a division by zero: the action decides); PAIR_OTHER when the
// chain must go the whole way.
enum PairEnd { PAIR_DONE, PAIR_DECLINED, PAIR_OTHER };
inline PairEnd arith_pair(const Node& n, Cell* out) {
  const Node& a = *n.kid[0];
  const Node& op = *n.kid[1];
  const Node& b = *op.kid[0];
  const Cell* l = a.kind == K_CONST ? &a.cell : slot_of(a, a.cell);
  const Cell* r = b.kind == K_CONST ? &b.cell : slot_of(b, b.cell);
  if (!l || !r || !holds_expected(op)) return PAIR_OTHER;
  TypeId t = l->type();
  if (t != r->type() || (t != TYPE_INTEGER && (t != TYPE_CHAR || op.arity < FOP_EQ))) return PAIR_OTHER;
  IntResult z = int_op(op.arity, l->i2(), r->i2());
  // num_op turns only overflowing sums, differences and products of two
  // integers into floats; the power is cell_other's, out of line.
  if (!z.ok) {
    if (t == TYPE_INTEGER && op.arity >= FOP_POW && op.arity < FOP_EQ) return cell_other(op.arity, *l, *r, out) ? PAIR_DONE : PAIR_DECLINED;
    return t == TYPE_INTEGER && op.arity > FOP_MUL ? PAIR_DECLINED : PAIR_OTHER;
  }
  store_cell(out, z.logic ? logic_cell(z.value != 0) : integer_cell(z.value));
  return PAIR_DONE;
}

[[gnu::noinline]] inline bool arith_plain(const Form& f, const Node& n, Cell* out) {
  if (n.count == 2) {
    PairEnd e = arith_pair(n, out);
    if (e != PAIR_OTHER) return e == PAIR_DONE;
  }
  return arith_chain<false>(f, n, out);
}

inline bool arith_fast(const Form& f, const Node& n, Cell* out) {
  if (n.flags & F_PARENS) return arith_parens(f, n, out);
  return arith_plain(f, n, out);
}

// A paren holding one such chain, while its cells are those compiled: its
// value without running it as a block (nothing in it can fail).
inline bool paren_fast(const Form& f, const Node& n, Cell* out) {
  if (!n.refs) return false;
  const Sub& s = f.subs[n.refs - 1];
  if (s.single < 0) return false;
  const Node& e = f.nodes[uint32_t(s.single)];
  if (e.kind != K_EXPR || !(e.flags & F_ARITH) || (e.flags & F_TAIL_CHECK)) return false;
  if (!unchanged(s.cell.node(), s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) return false;
  return arith_fast(f, e, out);
}

// A word holding a value of this type evaluates to the value itself.
[[gnu::always_inline]] inline bool plain_word_type(TypeId t) {
  return t != TYPE_UNSET && t != TYPE_OP && !is_callable(t);
}

// The value of an expression in which nothing can fail or call out (a
// constant, a word holding a plain value, operators on numbers): no frame
// pushed for it would ever be seen. False, having changed nothing, when
// the node must run.
inline bool quick_value(const Form& f, const Node& k, Cell* v) {
  const Node* e = &k;
  if (k.kind == K_EXPR) {
    if (k.flags & F_ARITH) {
      if (!arith_fast(f, k, v)) return false;
      e = nullptr;
    } else if (k.count == 1) {
      e = k.kid[0];
    } else {
      return false;
    }
    if (k.flags & F_TAIL_CHECK) {
      const Cell* after = slot_of(k, k.expect);
      if (!after || after->is(TYPE_OP)) return false;
    }
  }
  if (!e) return true;
  if (e->kind == K_CONST) {
    *v = e->cell;
    return true;
  }
  if (e->kind == K_MAP_GET) return !trace::g_trace.on && map_path_read(f, *e, v);
  if (e->kind != K_WORD) return false;
  const Cell* slot = slot_of(*e, e->cell);
  if (!slot) return false;
  if (!plain_word_type(slot->type())) return false;
  *v = *slot;
  return true;
}

// The word after an expression, which ends it, is still no operator. A
// frameless run never stores an operator, so it is looked at first.
inline bool no_operator_after(const Node& k) {
  if (!(k.flags & F_TAIL_CHECK)) return true;
  const Cell* v = slot_of(k, k.expect);
  return v && !v->is(TYPE_OP);
}

// The term of a node, also of an expression of that term alone before the
// word that ends it, which must still be no operator; null otherwise.
[[gnu::always_inline]] inline const Node* term_alone(const Node& t) {
  if (t.kind != K_EXPR) return &t;
  if (t.count != 1 || (t.flags & (F_ARITH | F_TAIL_CHECK)) != F_TAIL_CHECK) return nullptr;
  const Cell* after = slot_of(t, t.expect);
  return after && !after->is(TYPE_OP) ? t.kid[0] : nullptr;
}

// The index of the field of object o that the word names, found through
// the node's cache; -1 when o has no such field.
inline int32_t field_of(const Node& n, const Cell& o, const Cell& word) {
  NodeId ctx = o.w1;
  if (ctx == n.field_ctx && uint32_t(n.field_index) < context::word_count(ctx) &&
      context::word_at(ctx, uint32_t(n.field_index))->w2 == n.field_sym) [[likely]]
    return n.field_index;
  // An object sharing the table in which the word was found (see
  // path_value_slow).
  NodeId table = context::word_table(ctx);
  if (table == n.field_table && series_stamp(table) == n.table_stamp) return n.table_index;
  // Another object with the word where the last one had it (objects made
  // from one spec): a context holds a word once, its case folded, so the
  // word there is the one a look-up would find.
  if (n.field_ctx && uint32_t(n.field_index) < context::word_count(ctx) &&
      context::word_at(ctx, uint32_t(n.field_index))->w2 == n.field_sym) {
    n.field_ctx = ctx;
    if (context::shares_words(ctx)) {
      n.field_table = table;
      n.table_index = n.field_index;
      n.table_stamp = series_stamp(table);
    }
    return n.field_index;
  }
  int32_t i = object::path_field(o, word);
  if (i < 0) return -1;
  n.field_ctx = ctx;
  n.field_index = i;
  n.field_sym = context::word_at(ctx, uint32_t(i))->w2;
  return i;
}

// The index of the word in context ctx that word names (folded, as
// find_word looks it up), through the node's cache of the last lookup; -1
// when ctx has none. A context's words are only ever added, so the first
// match found stays the first while the word there is the one found.
inline int32_t word_field(const Node& n, NodeId ctx, const Cell& word) {
  if (word.w1 == ctx && word.i3() >= 0) return word.i3();
  if (ctx == n.field_ctx && word.w2 == n.field_query && uint32_t(n.field_index) < context::word_count(ctx) &&
      context::word_at(ctx, uint32_t(n.field_index))->w2 == n.field_sym) [[likely]]
    return n.field_index;
  // Another context with the word where the last one had it (see field_of).
  if (n.field_ctx && word.w2 == n.field_query && uint32_t(n.field_index) < context::word_count(ctx) &&
      context::word_at(ctx, uint32_t(n.field_index))->w2 == n.field_sym) {
    n.field_ctx = ctx;
    return n.field_index;
  }
  int32_t i = context::find_word(ctx, word.w2, true);
  if (i < 0) return -1;
  n.field_ctx = ctx;
  n.field_query = word.w2;
  n.field_index = i;
  n.field_sym = context::word_at(ctx, uint32_t(i))->w2;
  return i;
}

// The value cell of the field of object context ctx that word names, and
// its index (-1: none), through the node's cache of in's or select's last look
// (field_slot of the context method_ctx): kept, as path_value keeps a
// path's field, while no buffer moves (a context's words are never
// removed, and a freed context counts as a move). Null when ctx has no
// such field or no value cell for it.
[[gnu::noinline]] inline const Cell* word_field_value_slow(const Node& n, NodeId ctx, const Cell& word, int32_t* index) {
  n.field_moves = 0;
  int32_t i = word_field(n, ctx, word);
  *index = i;
  if (i < 0) return nullptr;
  const Cell* v = context::value_at(ctx, uint32_t(i));
  // Kept when the look-up cache says so (a word bound to ctx is answered
  // without it).
  if (v && !context::is_stack(ctx) && ctx == n.field_ctx && word.w2 == n.field_query && i == n.field_index) {
    n.method_ctx = ctx;
    n.field_slot = v;
    n.field_moves = g_buffer_moves;
  }
  return v;
}
[[gnu::always_inline]] inline const Cell* word_field_value(const Node& n, NodeId ctx, const Cell& word,
                                                           int32_t* index) {
  if (ctx == n.method_ctx && word.w2 == n.field_query && n.field_moves == g_buffer_moves) [[likely]] {
    *index = n.field_index;
    return n.field_slot;
  }
  return word_field_value_slow(n, ctx, word, index);
}

// The path of a path node of a word and one selector still holds the cells
// compiled: its series' stamp is the one they were last found holding under
// (a change of its cells, its length or a rebinding of its words bumps it;
// a worn stamp is never kept, its plus 1 being 0), else they are compared.
// A word/word path's selector must be a word (a set-path's may be a map's
// key, see map_path_store); a map's or a block's may be any.
[[gnu::noinline]] inline bool path_cells_hold(const Form& f, const Node& n, bool word_selector) {
  Buffer* pb = node_buffer(n.cell.node());
  uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
  const Cell* elems = &f.path_cells[n.path];
  if (word_selector && !elems[1].is(TYPE_WORD)) return false;
  if ((pb->used() >> 4) != first + 2 || !same_cells(pb->cells() + first, elems, 2)) return false;
  uint32_t stamp = series_stamp(n.cell.node());
  if (stamp != STAMP_WORN) n.path_mark = stamp + 1;
  return true;
}
[[gnu::always_inline]] inline bool path_holds(const Form& f, const Node& n, bool word_selector = true) {
  // (series_stamp spelled out, as in unchanged.)
  if (g_node_stamps[n.cell.node()] + 1 == n.path_mark) [[likely]] {
    if (g_verify) [[unlikely]] {
      uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
      verify_unchanged(n.cell.node(), first, first + 2, &f.path_cells[n.path]);
    }
    return true;
  }
  return path_cells_hold(f, n, word_selector);
}

// The object a word/word path's head holds now; Held: the path's cells
// were checked (path_holds) where nothing could change them since.
template <bool Held = false>
[[gnu::always_inline]] inline const Cell* path_head_object(const Form& f, const Node& n) {
  if (!Held && !path_holds(f, n)) return nullptr;
  // The head's value cell, kept as kept_slot keeps it, never null (inline:
  // a head in a stack frame is looked up at each read).
  const Cell* o;
  if (n.slot_moves == g_buffer_moves) [[likely]] {
    o = n.slot;
  } else {
    o = slot_of(n, f.path_cells[n.path]);
    if (!o) return nullptr;
    if (n.values) {
      n.slot = o;
      n.slot_moves = g_buffer_moves;
    }
  }
  return o->is(TYPE_OBJECT) ? o : nullptr;
}

inline const Cell* path_object(const Form& f, const Node& n, int32_t* index) {
  const Cell* o = path_head_object(f, n);
  if (!o) return nullptr;
  *index = field_of(n, *o, f.path_cells[n.path + 1]);
  return *index < 0 ? nullptr : o;
}

// The value cell of the object field a word/word path node names now,
// with the object's context and the field's index; null when the path is
// no longer one through an object field. The cell found last is kept in
// the node (field_slot, of the context method_ctx) while no buffer moves
// (see kept_slot): a context's words are never removed, and a freed
// context counts as a move.
// path_value_slow's search for the field (field_of) where the word is not
// where the last object had it.
[[gnu::noinline]] inline const Cell* path_value_found(const Node& n, const Cell& o, const Cell& word, int32_t* index) {
  int32_t i = field_of(n, o, word);
  if (i < 0) return nullptr;
  const Cell* v = context::value_at(o.w1, uint32_t(i));
  if (v && !context::is_stack(o.w1)) {
    n.method_ctx = o.w1;
    n.field_slot = v;
    n.field_moves = g_buffer_moves;
    if (context::shares_words(o.w1)) {
      n.field_table = context::word_table(o.w1);
      n.table_index = i;
      n.table_stamp = series_stamp(n.field_table);
    }
  }
  *index = i;
  return v;
}

[[gnu::noinline]] inline const Cell* path_value_other(const Node& n, const Cell& o, const Cell& word,
                                                      int32_t* index) {
  n.field_moves = 0;
  // Another object with the word where the last one had it (objects made
  // from one spec, met in turn by a loop): field_of's and value_at's
  // checks made here at once on the context's cells. Kept small, with the
  // search out of line: a loop over many objects comes here at each read.
  const Cell& head = context::cell(o.w1);
  if (n.field_ctx && !(head.header & context::STACK_VALUES) && head.w2) [[likely]] {
    uint32_t k = uint32_t(n.field_index);
    Buffer* words = node_buffer(context::words_block(o.w1));
    Buffer* values = node_buffer(head.w2);
    if (k < (words->used() >> 4) && words->cells()[k].w2 == n.field_sym && k < (values->used() >> 4)) [[likely]] {
      const Cell* v = values->cells() + k;
      if (head.header & context::SHARED_WORDS) {
        n.field_table = head.w1;
        n.table_index = int32_t(k);
        n.table_stamp = series_stamp(head.w1);
      }
      n.field_ctx = o.w1;
      n.method_ctx = o.w1;
      n.field_slot = v;
      n.field_moves = g_buffer_moves;
      *index = int32_t(k);
      return v;
    }
  }
  return path_value_found(n, o, word, index);
}

// An object sharing the word table in which the index named the word, as
// objects of one prototype or one spec do, is read there at once (the
// table never changes); path_value_other the rest.
[[gnu::noinline]] inline const Cell* path_value_slow(const Node& n, const Cell& o, const Cell& word,
                                                     int32_t* index) {
  const Cell& head = context::cell(o.w1);
  if (head.w1 == n.field_table && series_stamp(head.w1) == n.table_stamp && head.w2) [[likely]] {
    uint32_t k = uint32_t(n.table_index);
    Buffer* values = node_buffer(head.w2);
    if (k < (values->used() >> 4)) [[likely]] {
      // (The cell kept for this object; field_ctx and field_index stay
      // field_of's, which may name another table's index.)
      n.method_ctx = o.w1;
      n.field_slot = values->cells() + k;
      n.field_moves = g_buffer_moves;
      *index = int32_t(k);
      return n.field_slot;
    }
  }
  return path_value_other(n, o, word, index);
}

// path_value of the object o its head holds, found.
[[gnu::always_inline]] inline const Cell* path_field(const Form& f, const Node& n, const Cell* o, NodeId* ctx,
                                                     int32_t* index) {
  *ctx = o->w1;
  if (o->w1 == n.method_ctx && o->w1 == n.field_ctx && n.field_moves == g_buffer_moves) [[likely]] {
    *index = n.field_index;
    return n.field_slot;
  }
  return path_value_slow(n, *o, f.path_cells[n.path + 1], index);
}

template <bool Held = false>
[[gnu::always_inline]] inline const Cell* path_value(const Form& f, const Node& n, NodeId* ctx, int32_t* index) {
  const Cell* o = path_head_object<Held>(f, n);
  return o ? path_field(f, n, o, ctx, index) : nullptr;
}

// path_value's cell alone. The cell kept is that of the path's field in
// method_ctx, whichever object's field field_of found last (which the
// index path_value answers with would be).
[[gnu::always_inline]] inline const Cell* path_value_cell(const Form& f, const Node& n) {
  const Cell* o = path_head_object(f, n);
  if (!o) return nullptr;
  if (o->w1 == n.method_ctx && n.field_moves == g_buffer_moves) [[likely]]
    return n.field_slot;
  int32_t index;
  return path_value_slow(n, *o, f.path_cells[n.path + 1], &index);
}

inline ProbeEntry* probe_set(NodeId table, NodeId key, uint32_t index) {
  uint32_t h = (table * 0x9E3779B1u) ^ (key * 0x85EBCA6Bu) ^ index;
  return g_probe_cache[(h ^ (h >> 15)) & (PROBE_SETS - 1)];
}

// The string's code units from its index to its tail, when they are at
// most sixteen bytes: loads that overlap, one text of a length giving
// one ShortText.
inline bool short_text(const Cell& s, ShortText* t) {
  Buffer* b = node_buffer(s.node());
  uint32_t unit = b->unit();
  uint64_t from = uint64_t(std::max<int32_t>(s.index(), 0)) * unit;
  if (from > b->used() || b->used() - from > 16) return false;
  uint32_t n = uint32_t(b->used() - from);
  const uint8_t* p = b->head_ptr() + from;
  t->bytes = n | unit << 28;
  if (n >= 8) {
    std::memcpy(&t->head, p, 8);
    std::memcpy(&t->tail, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    t->head = x;
    t->tail = y;
  } else {
    for (uint32_t i = 0; i < n; i++) t->head |= uint64_t(p[i]) << (8 * i);
  }
  return true;
}

// map::find_quiet through the probe cache for a string! key.
inline bool find_quiet_kept(const Cell& m, const Cell& key, int32_t* at) {
  ShortText text;
  if (!key.is(TYPE_STRING) || !short_text(key, &text)) return map::find_quiet(m, key, at);
  NodeId kn = key.node();
  uint32_t ki = uint32_t(key.index());
  ProbeEntry* set = probe_set(m.w3, kn, ki);
  uint64_t changes = g_table_changes;
  uint32_t moves = node_compactions();
  // The pair's index holds while the keys do, whatever the table's buckets
  // (a table hashed under another seed is hashed again by the next look-up
  // made).
  const ProbeEntry* e = set[0].key == kn ? &set[0] : &set[1];
  if (e->key == kn && e->table == m.w3 && e->index == ki && e->changes == changes && e->moves == moves &&
      e->text == text) {
    *at = e->at;
    return true;
  }
  if (!map::find_quiet(m, key, at)) return false;
  set[1] = set[0];
  set[0] = ProbeEntry{changes, text, moves, m.w3, kn, ki, *at};
  return true;
}

// A map's or a block's path of a word and one selector still holds the
// cells compiled (see path_holds).
[[gnu::always_inline]] inline bool map_path_holds(const Form& f, const Node& n) { return path_holds(f, n, false); }

// A map path's selector, where it is a paren, still its one word compiled.
inline bool map_paren_holds(const Form& f, const Node& n) {
  const Cell& e = f.path_cells[n.path + 1];
  return !e.is(TYPE_PAREN) || series_stamp(e.node()) == n.sel_stamp;
}

// The map and the key a path of a word and one selector (a word, a
// get-word's value or an integer) names now, as the walker would find them:
// false when the path or its head changed, the selector has no value, or
// the map's table needs a rebuild first.
inline bool map_path_key(const Form& f, const Node& n, const Cell** map, Cell* key) {
  const Cell* elems = &f.path_cells[n.path];
  if (!map_path_holds(f, n)) return false;
  const Cell* m = slot_of(n, elems[0]);
  if (!m || !m->is(TYPE_MAP) || !hash_table::fresh(m->w3)) return false;
  *key = elems[1];
  if (key->is(TYPE_GET_WORD)) {
    const Cell* s = slot_in(n.sel_values, *key);
    if (!s || s->is(TYPE_UNSET)) return false;
    *key = *s;
  } else if (key->is(TYPE_PAREN)) {
    // The paren evaluated: its one word's value, which must call nothing.
    if (series_stamp(key->node()) != n.sel_stamp) return false;
    const Cell* s = slot_in(n.sel_values, elems[2]);
    if (!s || s->is(TYPE_UNSET) || s->is(TYPE_OP) || is_callable(s->type())) return false;
    *key = *s;
  }
  *map = m;
  return true;
}

// The pair a map path, a select or a put of a map found last in a run of
// steps that change no map's keys and no key's text (a straight-line
// program): a look-up in the same map by the same key cell finds it again
// without a look-up.
struct MapMemo {
  Cell map;
  Cell key;
  int32_t at = -1;  // the key cell's index, -1: no live pair
  bool set = false;
};

// The index of the live pair of key in the map m (-1: none), the pair the
// memo holds taken without a look-up: false when the general way must look.
inline bool memo_find(const Cell& m, const Cell& key, MapMemo* memo, int32_t* at) {
  if (memo && memo->set && memo->map.w2 == m.w2 && memo->map.w3 == m.w3 && same_cell(memo->key, key) &&
      (memo->at < 0 || map::live_value(m, memo->at))) {
    *at = memo->at;
    return true;
  }
  if (!find_quiet_kept(m, key, at)) return false;
  if (memo) *memo = MapMemo{m, key, *at, true};
  return true;
}

// The map a map path names now and the index of the live pair its key
// finds there (-1: none): false when the general way must take the path
// (see map_path_key).
inline bool map_path_find(const Form& f, const Node& n, MapMemo* memo, const Cell** map, int32_t* at) {
  Cell key;
  return map_path_key(f, n, map, &key) && memo_find(**map, key, memo, at);
}

// The value a K_MAP_GET path names now: false, having changed nothing,
// when the general way must take the path (see map_path_key; a function
// the path would call).
// b/k or b/:k, k a positive integer, through a block whose element there
// is a value (the path's walk would call a function) or a string with a
// char there: false otherwise.
[[gnu::always_inline]] inline bool block_path_read(const Form& f, const Node& n, Cell* out) {
  const Cell* elems = &f.path_cells[n.path];
  const Cell* b = slot_of(n, elems[0]);
  if (!b || !(b->is(TYPE_BLOCK) || b->is(TYPE_STRING))) return false;
  const Cell* k = &elems[1];
  if (k->is(TYPE_GET_WORD) && !(k = slot_in(n.sel_values, *k))) return false;
  if (!k->is(TYPE_INTEGER) || k->i2() < 1 || !map_path_holds(f, n)) return false;
  Buffer* bb = node_buffer(b->node());
  uint64_t at = uint64_t(b->index() < 0 ? 0 : b->index()) + uint64_t(k->i2()) - 1;
  if (b->is(TYPE_STRING)) {
    uint32_t shift = bb->unit_shift();
    if (at >= (bb->used() >> shift)) return false;
    *out = char_cell(get_char(bb->head_ptr() + (size_t(at) << shift), bb->unit()));
    return true;
  }
  if (at >= (bb->used() >> 4)) return false;
  const Cell& v = bb->cells()[at];
  if (v.is(TYPE_UNSET) || is_callable(v.type())) return false;
  *out = v;
  return true;
}

// poke of a[2] into the block, string or binary a[0] at the integer a[1],
// as the action makes it: the element at that position from the series'
// own (one past the tail counted as the tail), a block's stamp bumped.
// Only where nothing can fail, call out or allocate: the position within
// the series, no object owning it (its handler would be told), no code
// planned from it (BUF_CODE: what checks that code made once would not
// see the change), a string's char as wide as its text's units, a
// binary's byte an integer or a char below 256. False, having changed
// nothing, where the action must run (and raise, or widen the text).
[[gnu::always_inline]] inline bool poke_here(const Cell* a, Cell* out) {
  const Cell& s = a[0];
  const Cell& v = a[2];
  TypeId t = s.type();
  if (!a[1].is(TYPE_INTEGER) || !(t == TYPE_BLOCK || t == TYPE_STRING || t == TYPE_BINARY)) return false;
  Buffer* b = node_buffer(s.node());
  if (b->flags & (BUF_OWNED | BUF_CODE | BUF_LIBRARY)) return false;
  int64_t k = a[1].i2(), total = b->length();
  int64_t at = std::min<int64_t>(s.index() < 0 ? 0 : s.index(), total) + (k > 0 ? k - 1 : k);
  if (k == 0 || at < 0 || at >= total) return false;
  if (t == TYPE_BLOCK) {
    if (v.is(TYPE_UNSET)) return false;
    b->cells()[at] = v;
    series_changed(s.node());
  } else if (t == TYPE_STRING) {
    if (!v.is(TYPE_CHAR) || unit_for_cp(v.w2) > b->unit()) return false;
    put_char(b->head_ptr() + (size_t(at) << b->unit_shift()), b->unit(), v.w2);
  } else {
    uint32_t byte = v.is(TYPE_INTEGER) || v.is(TYPE_CHAR) ? v.w2 : 256;
    if (byte > 255) return false;
    b->head_ptr()[at] = uint8_t(byte);
  }
  store_cell(out, v);
  return true;
}

// b/k: v or b/:k: v, k an integer, through a block or a string: the
// store poke makes in place (see poke_here). False, having changed
// nothing, otherwise. A text may be a map's key: a look-up of the run
// may not hold after it.
[[gnu::noinline]] inline bool block_path_store(const Form& f, const Node& n, const Cell& v, MapMemo* memo) {
  const Cell* elems = &f.path_cells[n.path];
  const Cell* b = slot_of(n, elems[0]);
  if (!b || !(b->is(TYPE_BLOCK) || b->is(TYPE_STRING))) return false;
  const Cell* k = &elems[1];
  if (k->is(TYPE_GET_WORD) && !(k = slot_in(n.sel_values, *k))) return false;
  if (!k->is(TYPE_INTEGER) || !map_path_holds(f, n)) return false;
  Cell a[3] = {*b, *k, v}, out;
  if (!poke_here(a, &out)) return false;
  if (memo && a[0].is(TYPE_STRING)) memo->set = false;
  return true;
}

// Paths of a word and up to MAX_STEPS words, get-words and integers,
// whatever their head holds (Node::nrefs of a K_MAP_GET or K_SET_PATH
// node: its number of steps; 0 for the one-selector map paths above):
// each step is taken here in place while it is one the walker would take
// without failing, calling out or allocating; anything else goes the
// general way.
constexpr uint32_t MAX_STEPS = 8;

// The field of object o that the word sel names, through the step's cache
// (after the path's cells in Form::path_cells: the context, the symbol
// found and its index, as field_of keeps them; null for a get-word's
// value, which may name another field at each run); -1 when o has none.
[[gnu::noinline]] inline int32_t step_field_slow(const Cell& o, const Cell& sel, Cell* cache) {
  int32_t i = object::path_field(o, sel);
  if (i < 0 || !cache) return i;
  cache->w1 = o.w1;
  cache->w2 = context::word_at(o.w1, uint32_t(i))->w2;
  cache->w3 = uint32_t(i);
  return i;
}
// The cache holds the index and the word last found for the selector; any
// object with that same word there (objects of one spec, met in turn along
// a list or by a loop) has its field there, since a context holds a word
// once.
[[gnu::always_inline]] inline int32_t step_field(const Cell& o, const Cell& sel, Cell* cache) {
  NodeId ctx = o.w1;
  if (cache && cache->w1 && cache->w3 < context::word_count(ctx) &&
      context::word_at(ctx, cache->w3)->w2 == cache->w2) [[likely]]
    return int32_t(cache->w3);
  return step_field_slow(o, sel, cache);
}

// One step from v by sel (a get-word's value already read) into *out:
// an object's field, a map's key in a table that needs no rebuild, a
// block's element or a string's char by a positive integer, a pair's,
// point's, time's, date's or tuple's field, an event's that needs no
// allocation. False, having changed nothing, for any other step.
inline bool quiet_step(const Cell& v, const Cell& sel, Cell* out, Cell* cache) {
  switch (v.type()) {
    case TYPE_OBJECT: {
      if (!sel.is(TYPE_WORD)) return false;
      int32_t i = step_field(v, sel, cache);
      if (i < 0) return false;
      // An object's values are in a series (value_at's common case).
      const Cell& c = context::cell(v.w1);
      const Cell* x;
      if (!(c.header & context::STACK_VALUES) && c.w2) [[likely]] {
        Buffer* b = node_buffer(c.w2);
        x = uint32_t(i) < (b->used() >> 4) ? b->cells() + i : nullptr;
      } else {
        x = context::value_at(v.w1, uint32_t(i));
      }
      if (!x || x->is(TYPE_UNSET)) return false;
      *out = *x;
      return true;
    }
    case TYPE_MAP: {
      int32_t at;
      if (!hash_table::fresh(v.w3) || !map::find_quiet(v, sel, &at)) return false;
      const Cell* x = map::live_value(v, at);
      *out = x ? *x : none_cell();
      return true;
    }
    case TYPE_BLOCK: {
      if (!sel.is(TYPE_INTEGER) || sel.i2() < 1) return false;
      Buffer* b = node_buffer(v.node());
      uint64_t at = uint64_t(v.index() < 0 ? 0 : v.index()) + uint64_t(sel.i2()) - 1;
      if (at >= (b->used() >> 4)) return false;
      *out = b->cells()[at];
      return true;
    }
    case TYPE_STRING: {
      // A char by a positive integer within the text (t/1, s/:i).
      if (!sel.is(TYPE_INTEGER) || sel.i2() < 1) return false;
      Buffer* b = node_buffer(v.node());
      uint32_t shift = b->unit_shift();
      uint64_t at = uint64_t(v.index() < 0 ? 0 : v.index()) + uint64_t(sel.i2()) - 1;
      if (at >= (b->used() >> shift)) return false;
      *out = char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit()));
      return true;
    }
    case TYPE_PAIR: {
      int a = axis_of(sel, 2);
      if (!a) return false;
      *out = integer_cell(a == 1 ? pair_x(v) : pair_y(v));
      return true;
    }
    case TYPE_POINT2D:
    case TYPE_POINT3D: {
      int a = axis_of(sel, v.is(TYPE_POINT2D) ? 2 : 3);
      if (!a) return false;
      *out = float_cell(point_coord(v, a - 1));
      return true;
    }
    case TYPE_TIME: {
      int k = time_field_index(sel);
      // An hour past 32 bits is an error the general way raises.
      if (!k || !(std::fabs(v.f64()) < 2147483647.0 * 3600.0)) return false;
      *out = time_field(v.f64(), k);
      return true;
    }
    case TYPE_DATE: {
      int k = date::field_index(sel);
      if (!k) return false;
      *out = date::field(v, k);
      return true;
    }
    case TYPE_TUPLE:
      if (!sel.is(TYPE_INTEGER) || sel.i2() < 1 || sel.i2() > tuple_count(v)) return false;
      *out = integer_cell(tuple_byte(v, sel.i2() - 1));
      return true;
    case TYPE_EVENT:
      return event::read_quiet(v, sel, out);
    default:
      return false;
  }
}

// The path's cells are those compiled: its series' stamp is the one they
// were last found holding under (see path_holds; kept plus 1 in w1 of the
// head's cache cell, which no step uses), else they are compared.
[[gnu::noinline]] inline bool steps_cells_hold(const Form& f, const Node& n, Cell* mark) {
  Buffer* pb = node_buffer(n.cell.node());
  uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
  if ((pb->used() >> 4) != first + n.path_len || !same_cells(pb->cells() + first, &f.path_cells[n.path], n.path_len))
    return false;
  uint32_t stamp = series_stamp(n.cell.node());
  if (stamp != STAMP_WORN) mark->w1 = stamp + 1;
  return true;
}
[[gnu::always_inline]] inline bool steps_same(const Form& f, const Node& n, Cell* mark) {
  if (g_node_stamps[n.cell.node()] + 1 == mark->w1) [[likely]] {
    if (g_verify) [[unlikely]] {
      uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
      verify_unchanged(n.cell.node(), first, first + n.path_len, &f.path_cells[n.path]);
    }
    return true;
  }
  return steps_cells_hold(f, n, mark);
}
// A step's field cache, for a word written in the path only.
inline Cell* step_cache(const Cell& e, Cell* cache) { return e.is(TYPE_WORD) ? cache : nullptr; }
// The selector at a step, a get-word's value read in place: the step's
// cache holds the values series of its context (w1; see slot_in), kept
// when the path was compiled.
inline bool step_selector(const Cell& e, const Cell& cache, Cell* sel) {
  if (!e.is(TYPE_GET_WORD)) {
    *sel = e;
    return true;
  }
  const Cell* s = slot_in(cache.w1, e);
  if (!s || s->is(TYPE_UNSET)) return false;
  *sel = *s;
  return true;
}

// The cell a path of steps starts from while the path is as planned (null
// where the general way must take it), with the path's cells and its
// per-step field caches.
inline const Cell* steps_head(const Form& f, const Node& n, const Cell** elems, Cell** cache) {
  *elems = &f.path_cells[n.path];
  *cache = &f.path_cells[n.path + n.path_len];
  if (!steps_same(f, n, *cache)) return nullptr;
  return slot_of(n, (*elems)[0]);
}

// The cell of object o's field that the word sel names (see step_field),
// null where it has none or its values are not where a read finds them.
[[gnu::always_inline]] inline const Cell* step_field_cell(const Cell& o, const Cell& sel, Cell* cache) {
  int32_t i = step_field(o, sel, cache);
  if (i < 0) return nullptr;
  // An object's values are in a series (value_at's common case).
  const Cell& c = context::cell(o.w1);
  if (!(c.header & context::STACK_VALUES) && c.w2) [[likely]] {
    Buffer* b = node_buffer(c.w2);
    return uint32_t(i) < (b->used() >> 4) ? b->cells() + i : nullptr;
  }
  return context::value_at(o.w1, uint32_t(i));
}

// The steps 1 to last - 1 of a path of steps from its head's cell v: the
// cell the value they name is in (a block's element and an object's field
// read where they are, taken in line; any other step by quiet_step into
// *tmp), null where the general way must take the path. Nothing a step
// reads can move: the cells stay while the path is taken.
[[gnu::always_inline]] inline const Cell* steps_walk(const Cell* elems, Cell* cache, const Cell* v, uint32_t last,
                                                     Cell* tmp) {
  for (uint32_t k = 1; k < last; k++) {
    const Cell* sel = &elems[k];
    if (sel->is(TYPE_GET_WORD)) {
      sel = slot_in(cache[k].w1, *sel);
      if (!sel || sel->is(TYPE_UNSET)) return nullptr;
    }
    TypeId t = v->type();
    if (t == TYPE_BLOCK && sel->is(TYPE_INTEGER)) {
      int32_t i = sel->i2();
      Buffer* b = node_buffer(v->node());
      uint64_t at = uint64_t(v->index() < 0 ? 0 : v->index()) + uint64_t(int64_t(i)) - 1;
      if (i < 1 || at >= (b->used() >> 4)) return nullptr;
      v = b->cells() + at;
    } else if (t == TYPE_OBJECT && sel->is(TYPE_WORD)) {
      v = step_field_cell(*v, *sel, step_cache(elems[k], cache + k));
      if (!v) return nullptr;
    } else {
      if (!quiet_step(*v, *sel, tmp, step_cache(elems[k], cache + k))) return nullptr;
      v = tmp;
    }
  }
  // (A step from an unset value or a function takes none of the ways
  // above: only the last value is checked.)
  return v->is(TYPE_UNSET) || is_callable(v->type()) ? nullptr : v;
}

// The value a path of steps names now: false, having changed nothing,
// where the general way must take it (a step it would fail or call out
// at, a function it would call).
[[gnu::noinline]] inline bool steps_read(const Form& f, const Node& n, Cell* out) {
  const Cell* elems;
  Cell* cache;
  const Cell* h = steps_head(f, n, &elems, &cache);
  if (!h) return false;
  Cell tmp;
  const Cell* v = steps_walk(elems, cache, h, n.path_len, &tmp);
  if (!v) return false;
  *out = *v;
  return true;
}

// A path of steps through blocks alone, each by an integer or a
// get-word's integer (m/:i/:j), read in line: the value steps_read would
// read, or false, having changed nothing, where it is anything else (a
// step of another kind, an index out of the block, the path's cells not
// found as compiled last), for steps_read to take.
// One step of block_steps_read: v's element at sel (a get-word's value
// read through its step's cache cell c), or null.
[[gnu::always_inline]] inline const Cell* block_step(const Cell* v, const Cell& sel, const Cell& c) {
  const Cell* i = &sel;
  if (sel.is(TYPE_GET_WORD)) {
    i = slot_in(c.w1, sel);
    if (!i) [[unlikely]]
      return nullptr;
  }
  if (!v->is(TYPE_BLOCK) || !i->is(TYPE_INTEGER) || i->i2() < 1) [[unlikely]]
    return nullptr;
  Buffer* b = node_buffer(v->node());
  uint64_t at = uint64_t(v->index() < 0 ? 0 : v->index()) + uint32_t(i->i2() - 1);
  return at < (b->used() >> 4) ? b->cells() + at : nullptr;
}
[[gnu::always_inline]] inline bool block_steps_read(const Form& f, const Node& n, Cell* out) {
  const Cell* elems = &f.path_cells[n.path];
  uint32_t len = n.path_len;
  const Cell* cache = elems + len;
  if (g_node_stamps[n.cell.node()] + 1 != cache->w1 || g_verify) [[unlikely]]
    return false;
  const Cell* v = slot_of(n, elems[0]);
  if (!v) [[unlikely]]
    return false;
  for (uint32_t k = 1; k < len; k++)
    if (!(v = block_step(v, elems[k], cache[k]))) [[unlikely]]
      return false;
  if (v->is(TYPE_UNSET) || is_callable(v->type())) [[unlikely]]
    return false;
  store_cell(out, *v);
  return true;
}

// Where the last step of a path of steps read its value (see
// steps_read_kept): the cell an object's field, a block's element or a
// map's live key is in, for a store into the same path soon after.
struct StepsKept {
  enum Kind : uint8_t { NONE, FIELD, ELEMENT, KEY };
  Kind kind = NONE;
  Cell* cell = nullptr;
  NodeId node = 0;    // the field's context, the element's block
  uint32_t index = 0;  // the field's index
};

// steps_read, keeping where the last step read (kind NONE where no store
// could go there: a scalar's field, a map's key missing).
[[gnu::noinline]] inline bool steps_read_kept(const Form& f, const Node& n, Cell* out, StepsKept* keep) {
  keep->kind = StepsKept::NONE;
  const Cell* elems;
  Cell* cache;
  const Cell* h = steps_head(f, n, &elems, &cache);
  if (!h) return false;
  uint32_t last = n.path_len - 1;
  Cell tmp;
  const Cell* v = steps_walk(elems, cache, h, last, &tmp);
  Cell sel;
  if (!v || !step_selector(elems[last], cache[last], &sel)) return false;
  const Cell* x = nullptr;
  Cell* c = step_cache(elems[last], cache + last);
  if (v->is(TYPE_OBJECT) && sel.is(TYPE_WORD)) {
    int32_t i = step_field(*v, sel, c);
    x = i < 0 ? nullptr : context::value_at(v->w1, uint32_t(i));
    if (x) *keep = StepsKept{StepsKept::FIELD, const_cast<Cell*>(x), v->w1, uint32_t(i)};
  } else if (v->is(TYPE_BLOCK) && sel.is(TYPE_INTEGER) && sel.i2() >= 1) {
    Buffer* b = node_buffer(v->node());
    uint64_t at = uint64_t(v->index() < 0 ? 0 : v->index()) + uint64_t(sel.i2()) - 1;
    if (at < (b->used() >> 4)) {
      x = b->cells() + at;
      *keep = StepsKept{StepsKept::ELEMENT, b->cells() + at, v->node(), 0};
    }
  } else if (v->is(TYPE_MAP)) {
    int32_t at;
    if (hash_table::fresh(v->w3) && map::find_quiet(*v, sel, &at)) {
      Cell* k = map::live_value(*v, at);
      if (k) *keep = StepsKept{StepsKept::KEY, k, 0, 0};
      tmp = none_cell();
      x = k ? k : &tmp;
    }
  } else if (quiet_step(*v, sel, &tmp, c)) {
    x = &tmp;
  }
  if (!x || x->is(TYPE_UNSET) || is_callable(x->type())) {
    keep->kind = StepsKept::NONE;
    return false;
  }
  *out = *x;
  return true;
}

// A store through a path or by set over this value would undo a check
// of a callee or an operator made once before a pass program's passes
// (see hoist_checks): the general way makes it.
[[gnu::always_inline]] inline bool replaces_check(const Cell& old) {
  return old.is(TYPE_OP) || is_callable(old.type());
}

// A word's value cell stored into as a set-word would, where nothing
// watches it; null otherwise.
inline Cell* quiet_word_slot(const Node& n, const Cell& w) {
  Cell* s = const_cast<Cell*>(slot_of(n, w));
  if (!s || !w.w1 || context::kind(w.w1) != context::KIND_OBJECT || context::is_stack(w.w1)) return s;
  return w.i3() >= 0 && quiet_object_store(w.w1, uint32_t(w.i3())) ? s : nullptr;
}

// The cell an object's field, a map's live key or a block's element
// holds, to store into where nothing watches it (the block's stamp is
// bumped by the caller); null for any other step.
inline Cell* quiet_holder(const Cell& v, const Cell& sel, NodeId* block, Cell* cache) {
  switch (v.type()) {
    case TYPE_OBJECT: {
      if (!sel.is(TYPE_WORD)) return nullptr;
      int32_t i = step_field(v, sel, cache);
      const Cell* s = i < 0 ? nullptr : context::value_at(v.w1, uint32_t(i));
      if (!s || replaces_check(*s)) return nullptr;
      return quiet_object_cell(v.w1, uint32_t(i), s);
    }
    case TYPE_MAP: {
      int32_t at;
      if (!hash_table::fresh(v.w3) || !map::find_quiet(v, sel, &at)) return nullptr;
      return map::live_value(v, at);
    }
    case TYPE_BLOCK: {
      Buffer* b = node_buffer(v.node());
      if (!sel.is(TYPE_INTEGER) || sel.i2() < 1 || (b->flags & (BUF_OWNED | BUF_CODE))) return nullptr;
      uint64_t at = uint64_t(v.index() < 0 ? 0 : v.index()) + uint64_t(sel.i2()) - 1;
      if (at >= (b->used() >> 4)) return nullptr;
      *block = v.node();
      return b->cells() + at;
    }
    default:
      return nullptr;
  }
}

// A scalar with one field replaced by x, as the path's store makes it (a
// pair's or a point's axis, a tuple's byte, an event's type): false where
// the general way must (another type, a value the field does not take).
inline bool quiet_scalar_set(Cell* s, const Cell& sel, const Cell& x) {
  if (s->is(TYPE_EVENT)) return event::set_type_quiet(s, sel, x);
  if (s->is(TYPE_TUPLE)) {
    if (!sel.is(TYPE_INTEGER) || sel.i2() < 1 || sel.i2() > tuple_count(*s) || !x.is(TYPE_INTEGER)) return false;
    tuple_set_byte(s, sel.i2() - 1, uint8_t(std::clamp<int32_t>(x.i2(), 0, 255)));
    return true;
  }
  if (s->is(TYPE_PAIR)) {
    int a = axis_of(sel, 2);
    if (!a || !x.is(TYPE_INTEGER)) return false;
    if (a == 1) s->w2 = x.w2;
    else s->w3 = x.w2;
    return true;
  }
  if (s->is(TYPE_POINT2D) || s->is(TYPE_POINT3D)) {
    int a = axis_of(sel, s->is(TYPE_POINT2D) ? 2 : 3);
    if (!a || !(x.is(TYPE_INTEGER) || x.is(TYPE_FLOAT))) return false;
    point_set_coord(s, a - 1, to_f32(number_as_float(x)));
    return true;
  }
  return false;
}

// The store of a set-path of steps: every step before the last read in
// place through what holds it, the last one stored into an object's field,
// a map's live key, a block's element, or a pair's or point's axis stored
// back into what holds the scalar. False, having changed nothing, where
// the general way must take it.
[[gnu::noinline]] inline bool steps_store(const Form& f, const Node& n, const Cell& x) {
  const Cell* elems;
  Cell* cache;
  const Cell* h = steps_head(f, n, &elems, &cache);
  if (!h) return false;
  uint32_t last = n.path_len - 1;
  Cell tmp;
  const Cell* v = steps_walk(elems, cache, h, last, &tmp);
  if (!v) return false;
  Cell sel;
  if (!step_selector(elems[last], cache[last], &sel)) return false;
  NodeId block = 0;
  if (Cell* slot = quiet_holder(*v, sel, &block, step_cache(elems[last], cache + last))) {
    *slot = x;
    if (block) series_changed(block);
    return true;
  }
  // A scalar's field: the changed copy goes where the scalar was found.
  Cell s = *v;
  if (!quiet_scalar_set(&s, sel, x)) return false;
  // The cell holding the scalar (the head word's) and the block it is in.
  Cell* holder;
  NodeId holder_block = 0;
  if (last == 1) {
    holder = quiet_word_slot(n, elems[0]);
  } else {
    const Cell* above = steps_walk(elems, cache, h, last - 1, &tmp);
    Cell step;
    if (!above || !step_selector(elems[last - 1], cache[last - 1], &step)) return false;
    holder = quiet_holder(*above, step, &holder_block, step_cache(elems[last - 1], cache + last - 1));
  }
  if (!holder) return false;
  *holder = s;
  if (holder_block) series_changed(holder_block);
  return true;
}

// A path of steps of one selector (compiled for a function's local that
// held no map then) goes the map's way while its head holds a map.
inline bool steps_not_map(const Form& f, const Node& n) {
  if (n.path_len != 2) return true;
  const Cell* h = slot_of(n, f.path_cells[n.path]);
  return !h || !h->is(TYPE_MAP);
}

// pair: where the value was a map's, that map and the index of the pair
// read (-1: none, and where the value was not a map's).
inline bool map_path_read(const Form& f, const Node& n, Cell* out, MapMemo* memo, MapPair* pair) {
  if (pair) pair->at = -1;
  if (n.nrefs && steps_not_map(f, n)) return steps_read(f, n, out);
  // b/2 through a block is read first: no map's key to find (a block
  // path's selector is an integer).
  const Cell& k = f.path_cells[n.path + 1];
  if (k.is(TYPE_INTEGER) && block_path_read(f, n, out)) return true;
  const Cell* m;
  int32_t at;
  // b/:i through a block or a string, once the head is found no map.
  if (!map_path_find(f, n, memo, &m, &at)) return k.is(TYPE_GET_WORD) && block_path_read(f, n, out);
  const Cell* v = map::live_value(*m, at);
  if (v && is_callable(v->type())) return false;
  *out = v ? *v : none_cell();
  if (pair && v) *pair = MapPair{*m, at};
  return true;
}

// The store of a K_SET_PATH node of a word and one selector through a map
// into a key the map holds: false, having changed nothing, when the
// general way must take it (see map_path_key; a key to add or revive).
inline bool map_path_store(const Form& f, const Node& n, const Cell& v, MapMemo* memo = nullptr) {
  if (n.nrefs) {
    if (n.path_len == 2 && block_path_store(f, n, v, memo)) return true;
    if (steps_not_map(f, n)) return steps_store(f, n, v);
  }
  const Cell* m;
  int32_t at;
  // (b/:i: v through a block, once the head is found no map.)
  if (!map_path_find(f, n, memo, &m, &at)) return block_path_store(f, n, v, memo);
  Cell* slot = map::live_value(*m, at);
  if (!slot) return false;
  *slot = v;
  return true;
}

// A call of form, alone or as a term before the word that ends it.
inline bool form_term(const Node& t) {
  const Node& k = t.kind == K_EXPR && t.count == 1 ? *t.kid[0] : t;
  return k.kind == K_CALL && k.expect.w1 == ACT_FORM && k.expect.is(TYPE_ACTION);
}

// The callee of a call node, still the one compiled.
[[gnu::always_inline]] inline bool same_callee(const Node& n) { return holds_expected(n); }

// A value that refers to nothing the collector keeps.
inline bool plain_value(const Cell& v) {
  TypeId t = v.type();
  return t == TYPE_LOGIC || t == TYPE_NONE || t == TYPE_INTEGER;
}

// Operators between constants, words and word/word paths through object
// fields, a path among them (the runner's straight-line programs compute
// them; its other ways leave them to the general one).
// A chain whose (first) operator is made from a function: a call of that
// function (see infix_call_node), which no chain's way computes.
// An operator made from the library's mod or modulo (//), which the
// kernel computes (Node::arity its FOP_MOD or FOP_MODULO) where it may,
// its call node (refs) taking the rest.
inline bool kernel_infix(const Node& op) { return op.arity == FOP_MOD || op.arity == FOP_MODULO; }
inline bool infix_call_chain(const Node& n) {
  return n.kind == K_EXPR && n.count >= 2 && n.kid[1]->refs && !kernel_infix(*n.kid[1]);
}

inline bool path_chain(const Node& n) {
  if (n.kind != K_EXPR || n.count < 2 || (n.flags & F_ARITH) || infix_call_chain(n)) return false;
  auto plain = [](const Node& k) { return k.kind == K_CONST || k.kind == K_WORD || k.kind == K_PATH_GET; };
  bool path = n.kid[0]->kind == K_PATH_GET;
  if (!plain(*n.kid[0])) return false;
  for (uint32_t j = 1; j < n.count; j++) {
    const Node& r = *n.kid[j]->kid[0];
    if (!plain(r)) return false;
    path |= r.kind == K_PATH_GET;
  }
  return path;
}

// Operators over constants, words, paths read, calls without effects and parens of
// one such expression, a call or paren among them (`1 + any [select m k
// 0]`, `(get in o 'a) + 1`): the runner's frameless ways and its
// programs compute them on the calls' values. An operator the kernel
// has no way for (one made from a function) would decline there at every
// run, after its calls were made: such a chain is left to the general way.
inline bool call_chain(const Node& n) {
  if (n.kind != K_EXPR || n.count < 2 || (n.flags & F_ARITH) || infix_call_chain(n)) return false;
  for (uint32_t j = 1; j < n.count; j++)
    if (n.kid[j]->arity == FOP_NONE) return false;
  auto term = [](const Node& k) {
    return k.kind == K_CONST || k.kind == K_WORD || k.kind == K_MAP_GET || k.kind == K_PATH_GET ||
           ((k.kind == K_CALL || k.kind == K_PAREN) && (k.flags & F_QUIET));
  };
  auto other = [](const Node& k) { return k.kind == K_CALL || k.kind == K_MAP_GET || k.kind == K_PAREN; };
  bool call = other(*n.kid[0]);
  if (!term(*n.kid[0])) return false;
  for (uint32_t j = 1; j < n.count; j++) {
    const Node& r = *n.kid[j]->kid[0];
    if (!term(r)) return false;
    call |= other(r);
  }
  return call;
}

// The paren of one store of a value without effects (`(i: i + 1)`): that
// store's node, or null.
inline const Node* paren_store(const Form& f, const Node& k) {
  if (k.kind != K_PAREN || !k.refs) return nullptr;
  const Sub& s = f.subs[k.refs - 1];
  if (s.single < 0) return nullptr;
  const Node& e = f.nodes[uint32_t(s.single)];
  if (e.kind != K_SET_WORD || !(e.flags & (F_STORE | F_STORE_OBJECT)) || (e.flags & F_TAIL_CHECK) || e.end != s.len ||
      !(e.kid[0]->flags & F_QUIET))
    return nullptr;
  return &e;
}

// Operators over constants and words with one paren of a store among them
// (`(i: i + 1) = n`, the test of many a loop): the programs compute the
// chain on the value to store and store it at the chain's end, where no
// step can fail any more; no other operand may read the stored word, nor
// name an operator by it.
inline bool store_chain(const Form& f, const Node& n) {
  if (n.kind != K_EXPR || n.count < 2 || (n.flags & F_ARITH) || infix_call_chain(n)) return false;
  const Node* store = nullptr;
  auto same = [](const Cell& a, const Cell& b) { return a.w1 == b.w1 && a.w3 == b.w3; };
  for (uint32_t j = 0; j < n.count; j++) {
    const Node& t = j ? *n.kid[j]->kid[0] : *n.kid[0];
    if (const Node* s = paren_store(f, t)) {
      if (store) return false;
      store = s;
    } else if (t.kind != K_CONST && t.kind != K_WORD) {
      return false;
    }
  }
  if (!store) return false;
  for (uint32_t j = 0; j < n.count; j++) {
    const Node& t = j ? *n.kid[j]->kid[0] : *n.kid[0];
    if ((t.kind == K_WORD && same(t.cell, store->cell)) || (j && same(n.kid[j]->cell, store->cell))) return false;
  }
  return !(n.flags & F_TAIL_CHECK) || !same(n.expect, store->cell);
}

// The sub of the block cell among those switch's or case's call n
// compiled in place (see Node::path), plus 1; 0 for none.
inline uint32_t choice_sub_of(const Form& f, const Node& n, const Cell& block) {
  if (!block.is(TYPE_BLOCK)) return 0;
  bool path = n.kind == K_PATH_CALL;
  uint32_t first = path ? n.choice_at : n.path;
  uint32_t count = path ? n.choice_len : n.path_len;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t s = f.choices[first + i];
    if (same_cell(f.subs[s].cell, block)) return s + 1;
  }
  return 0;
}

// The condition at p of the block s of case's call n (null where none
// starts there), and in *sub the choice_sub_of of the cell after it, which
// the native takes as that condition's block (skipping its cell: no word
// after it is looked at).
inline const Node* case_arm_of(const Form& f, const Node& n, const Sub& s, uint32_t p, uint32_t* sub) {
  int32_t e = f.sub_top[s.top + (p - s.head)];
  const Node* k = e < 0 ? nullptr : &f.nodes[uint32_t(e)];
  int32_t b = k && k->end < s.len ? f.sub_top[s.top + (k->end - s.head)] : -1;
  const Node* blk = b < 0 ? nullptr : &f.nodes[uint32_t(b)];
  if (blk && blk->kind == K_EXPR && blk->count == 1) blk = blk->kid[0];
  *sub = blk && blk->kind == K_CONST ? choice_sub_of(f, n, blk->cell) : 0;
  return k;
}

// The case or switch (switch/default too) with its literal blocks that a
// store's value k is, where each block it may choose is empty or holds
// one expression without effects (`x: case [c = 1 [a] true [b]]`): the
// choice, laid out as the store's value in a program, has no effect but
// the store, so a step failing before it leaves everything as it was.
// Null for any other value.
inline const Node* stored_choice(const Form& f, const Node& k) {
  const Node* n = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? k.kid[0] : &k;
  if ((n->kind != K_CALL && n->kind != K_PATH_CALL) || (n->flags & (F_CHOICE | F_PURE)) != (F_CHOICE | F_PURE) ||
      !n->expect.is(TYPE_NATIVE) || (n->kind == K_PATH_CALL && n->expect.w1 != NAT_SWITCH))
    return nullptr;
  auto quiet_block = [&](uint32_t sub) {
    const Sub& s = f.subs[sub];
    return s.len == s.head || (s.single >= 0 && (f.nodes[uint32_t(s.single)].flags & F_QUIET));
  };
  if (n->expect.w1 == NAT_CASE) {
    // Its blocks are those after its conditions (a condition's own block,
    // any's or all's, is among the blocks inside too).
    if (!n->refs) return nullptr;
    const Sub& s = f.subs[n->refs - 1];
    for (uint32_t p = s.head, sub; p < s.len;) {
      const Node* k = case_arm_of(f, *n, s, p, &sub);
      if (!k || !sub) break;
      if (!quiet_block(sub - 1)) return nullptr;
      p = k->end + 1;
    }
    return n;
  }
  bool path = n->kind == K_PATH_CALL;
  uint32_t first = path ? n->choice_at : n->path, count = path ? n->choice_len : n->path_len;
  for (uint32_t i = 0; i < count; i++)
    if (!quiet_block(f.choices[first + i])) return nullptr;
  if (path && n->path_case && !quiet_block(n->path_case - 1)) return nullptr;
  return n;
}

// A call computed in place whose one argument is a store of a value
// without effects (`tail? s: next s`): the value's steps, the call's on
// that value, then the store (see Q_DIRECT_ON).
inline bool direct_of_store(const Node& n) {
  if (n.kind != K_CALL || !n.direct || n.direct == D_MAKE || n.arity != 1 || n.count != 1) return false;
  const Node& k = *n.kid[0];
  return k.kind == K_SET_WORD && (k.flags & F_PURE);
}

// not or a type predicate over a call computed in place whose one
// argument is a store (`not tail? s: next s`), whose typeset takes every
// value: nothing after the store can fail, so it is a store's expression
// as that call is (the store stays its last effect).
inline bool test_of_store(const Form& f, const Node& n) {
  if (n.kind != K_CALL || (n.direct != D_NOT && n.direct != D_TYPE_Q) || n.arity != 1 || n.count != 1) return false;
  const Node& k = *n.kid[0];
  const Node& c = k.kind == K_EXPR && k.count == 1 && !(k.flags & (F_ARITH | F_TAIL_CHECK)) ? *k.kid[0] : k;
  if (!direct_of_store(c) || !(c.flags & F_PURE) || !series_one(c.direct)) return false;
  // What such a call gives: a logic, an integer or the series it read.
  const Cell& ts = f.typesets[n.typesets];
  if (!func::typeset_has(ts, TYPE_LOGIC) || !func::typeset_has(ts, TYPE_INTEGER)) return false;
  for (uint32_t t = 1; t <= uint32_t(TYPE_LAST_BUILTIN); t++)
    if (picked_series(t) && !func::typeset_has(ts, TypeId(t))) return false;
  return true;
}

// Whether a call computed in place (Direct) may be computed so: a read
// only over arguments without effects (F_QUIET, set when its form is
// made), make and the stores over the arguments their compiling took.
// Over any other (error? try b, not f x) the general way runs at once.
[[gnu::always_inline]] inline bool direct_possible(const Node& n) {
  return (n.flags & F_QUIET) || n.direct == D_MAKE || n.direct == D_PUT || n.direct == D_SET || n.direct == D_POKE ||
         series_edit(n.direct);
}

// A call computed in place, or one a word follows (no operator).
inline bool direct_expr(const Node& k) {
  return (k.kind == K_CALL && k.direct) ||
         (k.kind == K_EXPR && k.count == 1 && k.kid[0]->kind == K_CALL && k.kid[0]->direct);
}

// Whether direct_value may compute such a call: over arguments it may take
// (direct_possible), or one argument that is a word's value (tail s).
// Over any other (error? set/any 'v try b) it is not tried at all.
[[gnu::always_inline]] inline bool direct_may(const Node& k) {
  const Node& n = k.kind == K_EXPR ? *k.kid[0] : k;
  if (direct_possible(n)) return true;
  const Node* w = n.arity == 1 && n.count == 1 ? term_alone(*n.kid[0]) : nullptr;
  return w && w->kind == K_WORD;
}

// Whether direct_step may compute the expression k (see direct_may).
[[gnu::always_inline]] inline bool direct_step_may(const Node& k) {
  if (direct_expr(k)) return direct_may(k);
  return k.kind == K_SET_WORD && (k.flags & (F_STORE | F_STORE_OBJECT)) && direct_expr(*k.kid[0]) &&
         direct_may(*k.kid[0]);
}

inline QuickEnd run_quick(const Form& f, const QOp* prog, Cell* out, const Sub** several) {
  return run_quick_t<false>(f, prog, out, several, nullptr);
}

}  // namespace

}  // namespace vel::interp
