// The 28 routines of the platform object (gui/platform.vel): what they do on
// every platform before they hand over to the chosen one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/event.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/logic.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "evaluator/script.h"
#include "frame.h"
#include "gui/headless/headless.h"
#include "gui/own_handler.h"
#include "gui/platform.h"
#include "roots.h"
#include "routine_frames.h"
#include "stack.h"
#include "symbol_block.h"

#ifdef _WIN32
#include "gui/windows/win32_platform.h"
#endif

namespace vel::gui {

namespace {

std::unique_ptr<Platform> g_platform;

// Kinds the handle! values of the platform carry.
Cell window_cell(uint64_t h) { return handle_cell(h, HANDLE_WINDOW); }

// --- screens and the system ---------------------------------------------------------------

Status fetch_all_screens(Cell* base) {
  std::vector<Screen> screens = platform().screens();
  RootedCell out(block::make_at(int64_t(screens.size())));
  for (const Screen& s : screens) {
    RootedCell entry(block::make_at(4));
    block::rs_append(entry->node(), pair_cell(s.x, s.y));
    block::rs_append(entry->node(), pair_cell(s.width, s.height));
    block::rs_append(entry->node(), float_cell(s.scale));
    block::rs_append(entry->node(), handle_cell(s.handle, HANDLE_MONITOR));
    block::rs_append(out->node(), *entry);
  }
  base[RESULT] = *out;
  return Status::OK;
}

Status get_current_screen(Cell* base) {
  base[RESULT] = handle_cell(platform().current_screen(), HANDLE_MONITOR);
  return Status::OK;
}

// The id names no screen: the primary one is measured.
Status get_screen_size(Cell* base) {
  base[RESULT] = platform().screen_size();
  return Status::OK;
}

Status support_dark_mode(Cell* base) {
  base[RESULT] = logic_cell(platform().supports_dark_mode());
  return Status::OK;
}

Status set_dark_mode(Cell* base) {
  using enum rtn::set_dark_mode::Frame;
  platform().set_dark_mode(base[FACE], window_of(base[FACE]), used(base[DARK_Q]), type_of(base[FACE]) == "window");
  base[RESULT] = none_cell();
  return Status::OK;
}

Status toggle_gpu(Cell* base) {
  platform().toggle_gpu();
  base[RESULT] = none_cell();
  return Status::OK;
}

// The version, build and product of the system, for the platform object's
// last three fields.
Status os_version(Cell* base) {
  OsVersion v = platform().os_version();
  RootedCell out(block::make_at(3));
  block::rs_append(out->node(), tuple_cell(3, uint32_t(v.major & 0xFF) | uint32_t(v.minor & 0xFF) << 8, 0, 0));
  block::rs_append(out->node(), integer_cell(v.build));
  block::rs_append(out->node(), integer_cell(v.product));
  base[RESULT] = *out;
  return Status::OK;
}

// The system's font: its name and its size in points.
Status system_font(Cell* base) {
  SystemFont f = platform().system_font();
  RootedCell name(string::load(f.name));
  RootedCell out(block::make_at(2));
  block::rs_append(out->node(), *name);
  block::rs_append(out->node(), integer_cell(f.points));
  base[RESULT] = *out;
  return Status::OK;
}

// --- text ------------------------------------------------------------------------------------

// The text is value when it is a string, the face's text when value is
// none; a face without text measures as none.
may_gc Status size_text(Cell* base) {
  using enum rtn::size_text::Frame;
  Cell text = base[VALUE];
  if (text.is(TYPE_NONE)) {
    const Cell* t = field(base[FACE], "text");
    text = t ? *t : none_cell();
  } else if (!text.is(TYPE_STRING)) {
    fire(ErrId::INVALID_TYPE, datatype_cell(text.type()));
  }
  if (!text.is(TYPE_STRING)) {
    base[RESULT] = none_cell();
    return Status::OK;
  }
  RootedCell held(text);
  float w = 0, h = 0;
  platform().text_size(base[FACE], *held, &w, &h);
  base[RESULT] = point2D_cell(w, h);
  return Status::OK;
}

// Only rich-text faces have a layout; one whose layout state (the last
// value of its handles block) says it is current is not laid out again.
may_gc Status text_box_metrics(Cell* base) {
  using enum rtn::text_box_metrics::Frame;
  if (type_of(base[BOX]) != "rich-text") {
    const Cell* t = field(base[BOX], "type");
    fire(ErrId::FACE_TYPE, t ? *t : none_cell());
  }
  const Cell* text = field(base[BOX], "text");
  if (!text || !text->is(TYPE_STRING)) {
    base[RESULT] = none_cell();
    return Status::OK;
  }
  bool relayout = true;
  if (const Cell* h = field(base[BOX], "handles"); h && h->is(TYPE_BLOCK) && block::rs_length(*h) > 0) {
    const Cell& last = block::buffer(*h)->cells()[block::total(*h) - 1];
    if (last.is(TYPE_LOGIC)) relayout = last.w1 != 0;
  }
  base[RESULT] = platform().text_box_metrics(base[BOX], base[ARG0], base[TYPE].i2(), relayout);
  return Status::OK;
}

may_gc Status update_text(Cell* base) {
  platform().update_text(base[FIRST]);
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status update_font(Cell* base) {
  using enum rtn::update_font::Frame;
  platform().update_font(base[FONT], base[FLAGS].i2());
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status update_para(Cell* base) {
  using enum rtn::update_para::Frame;
  platform().update_para(base[FACE], base[FLAGS].i2());
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status update_scroller(Cell* base) {
  using enum rtn::update_scroller::Frame;
  platform().update_scroller(base[SCROLLER], base[FLAGS].i2());
  base[RESULT] = none_cell();
  return Status::OK;
}

// --- views -----------------------------------------------------------------------------------

may_gc Status make_view(Cell* base) {
  using enum rtn::make_view::Frame;
  uint64_t parent = handle_value(base[PARENT]);
  base[RESULT] = window_cell(platform().make_view(base[FACE], parent));
  return Status::OK;
}

// A block is applied as one batch, and only when every element is a face
// object: the first that is not stops the call before any face changes.
// Screen faces have no window to update.
may_gc Status update_view(Cell* base) {
  const Cell& arg = base[FIRST];
  if (arg.is(TYPE_BLOCK)) {
    for (int32_t i = std::max(0, arg.index()); i < int32_t(block::total(arg)); i++) {
      const Cell& e = *block::rs_abs_at(arg, uint32_t(i));
      if (!e.is(TYPE_OBJECT)) fire(ErrId::INVALID_TYPE, datatype_cell(e.type()));
    }
    platform().update_views(arg);
  } else if (arg.is(TYPE_OBJECT)) {
    if (type_of(arg) != "screen") platform().update_view(arg);
  } else {
    fire(ErrId::INVALID_TYPE, datatype_cell(arg.type()));
  }
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status on_change_facet(Cell* base) {
  using enum rtn::on_change_facet::Frame;
  platform().update_facet(base[OWNER], base[WORD], base[VALUE], base[ACTION], base[NEW], base[INDEX].i2(),
                          base[PART].i2());
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status destroy_view(Cell* base) {
  using enum rtn::destroy_view::Frame;
  platform().destroy_view(base[FACE], used(base[EMPTY_Q]));
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status detach_image(Cell* base) {
  ownership_unbind(base[FIRST]);
  base[RESULT] = none_cell();
  return Status::OK;
}

Status refresh_window(Cell* base) {
  platform().refresh_window(handle_value(base[FIRST]));
  base[RESULT] = none_cell();
  return Status::OK;
}

// A face without a native window is not redrawn.
Status redraw(Cell* base) {
  if (uint64_t w = window_of(base[FIRST])) platform().redraw(w);
  base[RESULT] = none_cell();
  return Status::OK;
}

Status show_window(Cell* base) {
  platform().show_window(handle_value(base[FIRST]));
  base[RESULT] = none_cell();
  return Status::OK;
}

// --- drawing ---------------------------------------------------------------------------------

// An image without pixels is left alone, its commands unread. After
// drawing, the image's owner hears of a change of the whole image.
may_gc Status draw_image(Cell* base) {
  using enum rtn::draw_image::Frame;
  img::Size s = img::size_of(base[IMAGE]);
  if (s.w != 0 && s.h != 0) {
    platform().draw_image(base[IMAGE], base[CMDS]);
    report_change(base[IMAGE], ChangeWord::POKE, unset_cell(), -1, -1);
  }
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status draw_face(Cell* base) {
  using enum rtn::draw_face::Frame;
  if (uint64_t w = window_of(base[FACE])) platform().draw_face(base[FACE], w, base[CMDS]);
  base[RESULT] = none_cell();
  return Status::OK;
}

// --- the loop and requesters -----------------------------------------------------------------

may_gc Status do_event_loop(Cell* base) {
  base[RESULT] = logic_cell(platform().do_events(used(base[FIRST])));
  return Status::OK;
}

Status exit_event_loop(Cell* base) {
  platform().exit_loop();
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status request_font(Cell* base) {
  using enum rtn::request_font::Frame;
  base[RESULT] = platform().request_font(base[FONT], base[SELECTED], used(base[MONO_Q]));
  return Status::OK;
}

may_gc Status request_file(Cell* base) {
  using enum rtn::request_file::Frame;
  base[RESULT] = platform().request_file(base[TITLE], base[NAME_], base[FILTER], used(base[SAVE_Q]), used(base[MULTI_Q]));
  return Status::OK;
}

may_gc Status request_dir(Cell* base) {
  using enum rtn::request_dir::Frame;
  base[RESULT] = platform().request_dir(base[TITLE], base[DIR], base[FILTER], used(base[KEEP_Q]), used(base[MULTI_Q]));
  return Status::OK;
}

// --- face!'s handler ----------------------------------------------------------------------

// The facets with a change bit: 1 << (n - 1), n the facet's place in face!.
// state and extra have none, nor any field a style adds.
struct FacetBit {
  const char* name;
  uint32_t bit;
};
constexpr FacetBit kFacetBits[] = {
    {"type", 1},         {"offset", 2},       {"size", 4},       {"text", 8},         {"image", 16},
    {"color", 32},       {"menu", 64},        {"data", 128},     {"enabled?", 256},   {"visible?", 512},
    {"selected", 1024},  {"flags", 2048},     {"options", 4096}, {"parent", 8192},    {"pane", 16384},
    {"rate", 65536},     {"edge", 131072},    {"para", 262144},  {"font", 524288},    {"actors", 1048576},
    {"draw", 4194304},
};

// The canonical symbols of the words the handler's quick answer compares
// with, and the symbols of the fields it reads, interned on first use.
struct FacetWords {
  uint32_t rich_text, state, extra, size, offset;
  uint32_t own[6];   // the facets with steps of their own
  uint32_t bits[std::size(kFacetBits)];
  uint32_t debug_q, auto_sync_q, relations, type_field, state_field;
};
const FacetWords& facet_words() {
  static FacetWords w = [] {
    auto c = [](const char* name) { return symbol::resolve(symbol::make(name)); };
    FacetWords f{c("rich-text"), c("state"), c("extra"), c("size"), c("offset"), {}, {},
                 symbol::make("debug?"), symbol::make("auto-sync?"), symbol::make("relations"),
                 symbol::make("type"), symbol::make("state")};
    const char* own[] = {"pane", "font", "para", "text", "data", "selected"};
    for (size_t i = 0; i < std::size(own); i++) f.own[i] = c(own[i]);
    for (size_t i = 0; i < std::size(kFacetBits); i++) f.bits[i] = c(kFacetBits[i].name);
    return f;
  }();
  return w;
}

// Whether a facet's change needs none of face!'s steps. Only a value that
// is no series put in a facet without steps of its own (not pane, font,
// para, text, data or selected), while nothing traces, no relation exists
// and the face is no rich-text face, is settled here: on a face without a
// state nothing is left to do; on a shown one the facet's bit goes into
// state slot 2, unless it is a size or an offset set to the value it had.
// A face with a native view while auto-sync? is on is to be shown: the
// steps do that.
bool facet_settled(const Cell& face, const Cell& word, const Cell& old, const Cell& now, const Cell& view,
                   const Cell& reactivity) {
  if (!is_all_word(word.type()) || is_series_type(old.type()) || is_series_type(now.type())) return false;
  const FacetWords& fw = facet_words();
  const Cell* debug = field(view, fw.debug_q);
  const Cell* sync = field(view, fw.auto_sync_q);
  if (!debug || truthy(*debug) || !sync || sync->is(TYPE_UNSET)) return false;
  const Cell* relations = field(reactivity, fw.relations);
  if (!relations || !relations->is(TYPE_BLOCK) || block::rs_length(*relations) > 0) return false;
  const Cell* type = field(face, fw.type_field);
  if (!type || (is_all_word(type->type()) && symbol::resolve(type->w2) == fw.rich_text)) return false;
  const Cell* state = field(face, fw.state_field);
  if (!state || state->is(TYPE_UNSET)) return false;
  uint32_t w = symbol::resolve(word.w2);
  for (uint32_t own : fw.own)
    if (w == own) return false;

  if (!truthy(*state) || w == fw.state || w == fw.extra) return true;
  if (w == fw.size || w == fw.offset) {
    bool same;
    if (old.is(TYPE_PAIR) && now.is(TYPE_PAIR)) same = old.w2 == now.w2 && old.w3 == now.w3;
    else if (old.is(TYPE_NONE) || now.is(TYPE_NONE)) same = old.type() == now.type();
    else return false;
    if (same) return true;
  }
  if (!state->is(TYPE_BLOCK)) return true;
  int32_t length = block::rs_length(*state);
  uint32_t at = uint32_t(std::max(0, state->index()));
  if (length >= 1 && block::rs_abs_at(*state, at)->is(TYPE_HANDLE) && truthy(*sync)) return false;
  if (length < 2) return true;
  for (size_t i = 0; i < std::size(kFacetBits); i++) {
    if (w != fw.bits[i]) continue;
    Cell* mask = block::rs_abs_at(*state, at + 1);
    *mask = integer_cell((mask->is(TYPE_INTEGER) ? mask->i2() : 0) | int32_t(kFacetBits[i].bit));
    // Quiet to an owner, not to code compiled from the block.
    series_changed(state->node());
    break;
  }
  return true;
}

// facet-settled? face word old new view reactivity
Status facet_settled_q(Cell* base) {
  using enum rtn::facet_settled_q::Frame;
  base[RESULT] = logic_cell(facet_settled(base[FACE], base[WORD], base[OLD], base[NEW], base[VIEW], base[REACTIVITY]));
  return Status::OK;
}

// Whether face!'s on-deep-change* certainly has nothing to do for a report
// (false when its own test is to decide): a face not shown with no trace
// on; a word of the facets that are not the face's (font, para, edge,
// actors, parent); or, with auto-sync off and no trace, on a shown face
// that is no screen, a report before an insertion or of a removal done
// (the one before it was queued), or a change of a facet other than data,
// options, pane and flags whose record is already in the state's queue.
struct DeepWords {
  uint32_t debug_q, auto_sync_q, state, type, screen;
  uint32_t not_faces[5], before[5], own[4];
};
const DeepWords& deep_words() {
  static const DeepWords w = [] {
    auto c = [](const char* name) { return symbol::resolve(symbol::make(name)); };
    return DeepWords{symbol::make("debug?"),
                     symbol::make("auto-sync?"),
                     symbol::make("state"),
                     symbol::make("type"),
                     c("screen"),
                     {c("font"), c("para"), c("edge"), c("actors"), c("parent")},
                     {c("cleared"), c("removed"), c("taken"), c("insert"), c("append")},
                     {c("data"), c("options"), c("pane"), c("flags")}};
  }();
  return w;
}

// The same from the face's state and type and the view's debug? and
// auto-sync? (null for a field not there).
// With proof, an answer of true adds what it read to it: the four cells
// (of the contexts face and view), and the state block and its queue (the
// whole of them, whatever the answer needed, so that every answer for a
// face reads the same).
bool deep_settled_from(const Cell* state, const Cell* type, const Cell* debug, const Cell* sync, const Cell& word,
                       const Cell& action, QuietProof* proof = nullptr, NodeId face = 0, NodeId view = 0) {
  const DeepWords& w = deep_words();
  auto among = [](uint32_t sym, const uint32_t* list, size_t n) { return std::find(list, list + n, sym) != list + n; };
  if (!word.is(TYPE_WORD) || !action.is(TYPE_WORD)) return false;
  if (!state || !debug || !sync || state->is(TYPE_UNSET) || debug->is(TYPE_UNSET) || sync->is(TYPE_UNSET)) return false;
  if (proof) {
    // With no type field the proof could not follow what the answer reads.
    if (!type) proof->incomplete = true;
    proof->watch(face, state);
    proof->watch(view, debug);
    proof->watch(view, sync);
    if (type) proof->watch(face, type);
    if (state->is(TYPE_BLOCK)) {
      proof->stamp(state->node());
      uint32_t at = uint32_t(std::max(0, state->index())) + 2;
      if (at < block::total(*state) && block::rs_abs_at(*state, at)->is(TYPE_BLOCK))
        proof->stamp(block::rs_abs_at(*state, at)->node());
    }
  }
  bool tracing = truthy(*debug);
  if (!state->is(TYPE_BLOCK) && !tracing) return true;
  uint32_t facet = symbol::resolve(word.w2);
  if (among(facet, w.not_faces, 5)) return true;
  if (!state->is(TYPE_BLOCK) || tracing || truthy(*sync)) return false;
  if (!type || (is_all_word(type->type()) && symbol::resolve(type->w2) == w.screen)) return false;
  if (among(symbol::resolve(action.w2), w.before, 5)) return true;
  if (among(facet, w.own, 4) || block::rs_length(*state) < 3) return false;
  const Cell& queue = *block::rs_abs_at(*state, uint32_t(std::max(0, state->index())) + 2);
  if (!queue.is(TYPE_BLOCK)) return false;
  for (uint32_t k = uint32_t(std::max(0, queue.index())) + 1, n = block::total(queue); k < n; k += 8) {
    const Cell& c = *block::rs_abs_at(queue, k);
    if (is_all_word(c.type()) && symbol::resolve(c.w2) == facet) return c.is(TYPE_WORD);
  }
  return false;
}

bool deep_settled(const Cell& face, const Cell& word, const Cell& action, const Cell& view) {
  const DeepWords& w = deep_words();
  return deep_settled_from(field(face, w.state), field(face, w.type), field(view, w.debug_q), field(view, w.auto_sync_q),
                           word, action);
}

// deep-settled? face word action view
Status deep_settled_q(Cell* base) {
  using enum rtn::deep_settled_q::Frame;
  base[RESULT] = logic_cell(deep_settled(base[FACE], base[WORD], base[ACTION], base[VIEW]));
  return Status::OK;
}

// --- face!'s on-deep-change* -----------------------------------------------------------

// face!'s on-deep-change* as gui/faces.vel made it (keep-deep-handler),
// and the words of its body that are no frame's (any-of, deep-settled?,
// sys-view) with the values the first two held then.
OwnHandler g_deep_handler("gui: face!'s on-deep-change* as made at start-up");
enum DeepSlot : uint32_t { DEEP_ANY_WORD, DEEP_ANY, DEEP_SETTLED_WORD, DEEP_SETTLED, DEEP_VIEW_WORD, DEEP_SLOTS };
Cell g_deep[DEEP_SLOTS] = {};
StaticRoot g_deep_root("gui: the words face!'s on-deep-change* reads", g_deep, DEEP_SLOTS);

bool same_cell(const Cell& a, const Cell& b) {
  return a.type() == b.type() && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// Value n of an object's context (null past its values).
inline const Cell* object_value(NodeId ctx, int32_t n) {
  if (n < 0) return nullptr;
  const Cell& c = context::cell(ctx);
  if ((c.header & context::STACK_VALUES) || !c.w2) return context::value_at(ctx, uint32_t(n));
  Buffer* b = node_buffer(c.w2);
  return uint32_t(n) < b->used() / sizeof(Cell) ? b->cells() + n : nullptr;
}

const Cell* word_value(const Cell& word) { return word.w1 ? object_value(word.w1, word.i3()) : nullptr; }

}  // namespace

// The handler is a face's copy of face!'s on-deep-change*, unchanged, when
// it shares the kept spec (unchanged), has no trace flag of its own, and
// its body is the kept one bound to its frame and its face; the words it
// reads of the engine still hold what they held. It then runs
// `any-of [deep-settled? self word action sys-view ...]`: when
// deep-settled? answers true, nothing else. A trace running sees the call.
may_gc bool deep_change_settled(const Cell& fn, const Cell& owner, const Cell& word, const Cell& action,
                                QuietProof* proof) {
  if (!owner.is(TYPE_OBJECT) || trace::errors_traced() || !g_deep_handler.is_copy(fn, owner.w1, proof)) return false;
  const Cell* any = word_value(g_deep[DEEP_ANY_WORD]);
  const Cell* settled = word_value(g_deep[DEEP_SETTLED_WORD]);
  const Cell* view = word_value(g_deep[DEEP_VIEW_WORD]);
  if (!any || !same_cell(*any, g_deep[DEEP_ANY]) || !settled || !same_cell(*settled, g_deep[DEEP_SETTLED]) || !view ||
      !view->is(TYPE_OBJECT))
    return false;
  if (proof) {
    proof->watch(g_deep[DEEP_ANY_WORD].w1, any);
    proof->watch(g_deep[DEEP_SETTLED_WORD].w1, settled);
    proof->watch(g_deep[DEEP_VIEW_WORD].w1, view);
  }
  // Where the fields read were found last in the face's and the view's
  // contexts: an object's words stay where they are, and a context's node
  // freed and made again has another stamp.
  struct Fields {
    NodeId ctx = 0;
    uint32_t stamp = 0;
    int32_t at[2] = {-1, -1};
  };
  static Fields face_fields, view_fields;
  const DeepWords& w = deep_words();
  auto find = [](Fields& f, const Cell& obj, uint32_t a, uint32_t b) {
    if (f.ctx == obj.w1 && f.stamp == series_stamp(obj.w1)) return;
    f = {obj.w1, series_stamp(obj.w1), {field_index(obj, a), field_index(obj, b)}};
  };
  find(face_fields, owner, w.state, w.type);
  find(view_fields, *view, w.debug_q, w.auto_sync_q);
  return deep_settled_from(object_value(owner.w1, face_fields.at[0]), object_value(owner.w1, face_fields.at[1]),
                           object_value(view->w1, view_fields.at[0]), object_value(view->w1, view_fields.at[1]), word,
                           action, proof, owner.w1, view->w1);
}

namespace {

// keep-deep-handler face!: keeps its on-deep-change*, whose body begins
// `any-of [deep-settled? self word action sys-view`.
may_gc Status keep_deep_handler(Cell* base) {
  using enum rtn::keep_deep_handler::Frame;
  Cell proto = base[FACE];
  base[RESULT] = unset_cell();
  if (!g_deep_handler.keep(proto, "on-deep-change*")) return Status::OK;
  const Cell& body = *func::more_cell(g_deep_handler.function(), func::MORE_BODY);
  if (!body.is(TYPE_BLOCK) || block::total(body) < 2) return Status::OK;
  const Cell& any_word = block::buffer(body)->cells()[0];
  const Cell& inner = block::buffer(body)->cells()[1];
  if (!any_word.is(TYPE_WORD) || !inner.is(TYPE_BLOCK) || block::total(inner) < 6) return Status::OK;
  const Cell& settled_word = block::buffer(inner)->cells()[0];
  const Cell& view_word = block::buffer(inner)->cells()[4];
  const Cell* any = word_value(any_word);
  const Cell* settled = word_value(settled_word);
  if (!any || !settled || !view_word.is(TYPE_WORD)) return Status::OK;
  g_deep[DEEP_ANY_WORD] = any_word;
  g_deep[DEEP_ANY] = *any;
  g_deep[DEEP_SETTLED_WORD] = settled_word;
  g_deep[DEEP_SETTLED] = *settled;
  g_deep[DEEP_VIEW_WORD] = view_word;
  ownership_forget_quiet();
  return Status::OK;
}

// --- awake ---------------------------------------------------------------------------------

// Whether the global event functions would all let an event go on as it
// is, so that awake may pass it by them: they are still those gui/events.vel
// installed (the same names and the very same functions, in the same
// order), nothing traces, the face has no drag-on option (a block holding
// no such word, or no block or map at all), and the event's type is none
// that tab, field-sync, reactors, radio or enter act on. Those functions
// have no other effect for such an event.
//
// The functions installed, as a copy of system/view/handlers made once they
// are (keep-event-funcs).
Cell g_built_in_handlers = {};
StaticRoot g_built_in_handlers_root("gui: the global event functions installed at start-up", &g_built_in_handlers, 1);

bool handlers_idle(const Cell& handlers, const Cell& event, const Cell& face, const Cell& view) {
  using namespace event;
  const Cell& built_in = g_built_in_handlers;
  if (!handlers.is(TYPE_BLOCK) || !built_in.is(TYPE_BLOCK) || !event.is(TYPE_EVENT)) return false;
  switch (event::type_of(event)) {
    case EVT_NONE:
    case EVT_KEY_DOWN:
    case EVT_KEY:
    case EVT_CLICK:
    case EVT_CHANGE:
    case EVT_ENTER:
    case EVT_UNFOCUS:
    case EVT_FOCUS:
    case EVT_MOVE:
    case EVT_MOVING:
    case EVT_RESIZE:
    case EVT_RESIZING:
    case EVT_SELECT:
      return false;
    default:
      break;
  }
  static const uint32_t debug_q = symbol::make("debug?"), options = symbol::make("options"),
                        drag_on = symbol::resolve(symbol::make("drag-on"));
  const Cell* debug = field(view, debug_q);
  if (!debug || truthy(*debug)) return false;
  const Cell* opts = field(face, options);
  if (!opts || opts->is(TYPE_MAP)) return false;
  if (opts->is(TYPE_BLOCK)) {
    for (int32_t i = std::max(0, opts->index()), n = int32_t(block::total(*opts)); i < n; i++) {
      const Cell& c = *block::rs_abs_at(*opts, uint32_t(i));
      if (is_all_word(c.type()) && symbol::resolve(c.w2) == drag_on) return false;
    }
  }
  // The block last found the same as the copy, while neither has changed
  // since, is the same still.
  static struct {
    NodeId node = 0, copy = 0;
    int32_t index = 0;
    uint32_t stamp = 0, copy_stamp = 0;
  } same;
  NodeId node = handlers.node(), copy = built_in.node();
  if (same.node == node && same.index == handlers.index() && same.stamp == series_stamp(node) && same.copy == copy &&
      same.copy_stamp == series_stamp(copy))
    return true;
  int32_t n = block::rs_length(handlers);
  if (n != block::rs_length(built_in)) return false;
  for (int32_t i = 0; i < n; i++) {
    const Cell& a = *block::rs_abs_at(handlers, uint32_t(handlers.index() + i));
    const Cell& b = *block::rs_abs_at(built_in, uint32_t(built_in.index() + i));
    if (a.type() != b.type()) return false;
    if (a.is(TYPE_WORD)) {
      if (symbol::resolve(a.w2) != symbol::resolve(b.w2)) return false;
    } else if (!a.is(TYPE_FUNCTION) || a.w1 != b.w1 || a.w2 != b.w2 || a.w3 != b.w3) {
      return false;
    }
  }
  same = {node, copy, handlers.index(), series_stamp(node), series_stamp(copy)};
  return true;
}

// handlers-idle? handlers event face view
Status handlers_idle_q(Cell* base) {
  using enum rtn::handlers_idle_q::Frame;
  base[RESULT] = logic_cell(handlers_idle(base[HANDLERS], base[EVENT], base[FACE], base[VIEW]));
  return Status::OK;
}

// The actor do-actor calls: the function that the face's actors object
// holds under the name names (system/view/evt-names) pairs with type, or
// none. True where select would answer otherwise than a plain lookup (a
// name or a key that is no word!, a field without a value): do-actor
// looks up itself there.
// The position of the first key of names (pairs from its index) that is a
// word of the symbol want, or -1. The scans are kept per symbol while the
// block's stamp holds.
struct KeyScan {
  NodeId node = 0;
  int32_t index = 0;
  uint32_t stamp = 0, want = 0;
  int32_t at = -1;
};
KeyScan g_key_scans[64];

int32_t key_position(const Cell& names, uint32_t want) {
  NodeId node = names.node();
  KeyScan& scan = g_key_scans[(want * 0x9E3779B1u) >> 26];
  if (scan.node == node && scan.want == want && scan.index == names.index() && scan.stamp == series_stamp(node))
    return scan.at;
  int32_t at = -1;
  for (uint32_t k = uint32_t(std::max(0, names.index())), n = block::total(names); k < n; k += 2) {
    const Cell& c = *block::rs_abs_at(names, k);
    if (is_all_word(c.type()) && symbol::resolve(c.w2) == want) {
      at = int32_t(k);
      break;
    }
  }
  scan = {node, names.index(), series_stamp(node), want, at};
  return at;
}

Cell actor_of(const Cell& face, const Cell& type, const Cell& names) {
  static const uint32_t actors_sym = symbol::make("actors");
  const Cell* actors = field(face, actors_sym);
  if (!actors || !actors->is(TYPE_OBJECT)) return none_cell();
  if (!type.is(TYPE_WORD) || !is_any_list(names.type())) return logic_cell(true);
  uint32_t want = symbol::resolve(type.w2);
  const Cell* name = nullptr;
  int32_t k = key_position(names, want);
  if (k >= 0) {
    const Cell& c = *block::rs_abs_at(names, uint32_t(k));
    if (!c.is(TYPE_WORD)) return logic_cell(true);
    if (uint32_t(k) + 1 < block::total(names)) name = block::rs_abs_at(names, uint32_t(k) + 1);
  }
  if (!name || !truthy(*name)) return none_cell();
  if (!name->is(TYPE_WORD)) return logic_cell(true);
  const Cell* actor = field(*actors, name->w2);
  if (actor && actor->is(TYPE_UNSET)) return logic_cell(true);
  return actor && is_any_function(actor->type()) ? *actor : none_cell();
}

// The nearest ancestor of a face whose actor for type do-actor would run
// (see actor_of), or none: the parents between them have none, and an
// event bubbling through them is passed on unchanged. A chain of parents
// that loops (or is deeper than any a call stack would hold) raises
// stack-overflow, as the bubbling from parent to parent would.
Cell actor_above(const Cell& face, const Cell& type, const Cell& names) {
  static const uint32_t parent_sym = symbol::make("parent");
  Cell at = face;
  for (uint32_t steps = 0; steps < (1u << 20); steps++) {
    const Cell* up = field(at, parent_sym);
    if (!up || !up->is(TYPE_OBJECT)) return none_cell();
    at = *up;
    if (!actor_of(at, type, names).is(TYPE_NONE)) return at;
  }
  fire(ErrId::STACK_OVERFLOW);
}

// actor-above face type names
Status actor_above_q(Cell* base) {
  using enum rtn::actor_above::Frame;
  base[RESULT] = actor_above(base[FACE], base[TYPE], base[NAMES]);
  return Status::OK;
}

// actor-of face type names
Status actor_of_q(Cell* base) {
  using enum rtn::actor_of::Frame;
  base[RESULT] = actor_of(base[FACE], base[TYPE], base[NAMES]);
  return Status::OK;
}

// The actor awake may call at once for an event: the global event functions
// pass it by (handlers_idle), capturing? is off (none or false), and the
// event is no close, which has steps of its own; then do-actor's choice
// (actor_of), unless that leaves the choice to do-actor. False otherwise.
may_gc Cell direct_actor(const Cell& event, const Cell& face, const Cell& view) {
  static const uint32_t handlers_sym = symbol::make("handlers"), capturing_sym = symbol::make("capturing?"),
                        names_sym = symbol::make("evt-names");
  if (!event.is(TYPE_EVENT) || !face.is(TYPE_OBJECT) || !view.is(TYPE_OBJECT)) return logic_cell(false);
  event::EventType type = event::type_of(event);
  if (type == event::EVT_NONE || type == event::EVT_CLOSE) return logic_cell(false);
  const Cell* capturing = field(view, capturing_sym);
  if (!capturing || !(capturing->is(TYPE_NONE) || (capturing->is(TYPE_LOGIC) && !truthy(*capturing))))
    return logic_cell(false);
  const Cell* handlers = field(view, handlers_sym);
  const Cell* names = field(view, names_sym);
  if (!handlers || !names || !handlers_idle(*handlers, event, face, view)) return logic_cell(false);
  Cell actor = actor_of(face, event::type_word(type), *names);
  return actor.is(TYPE_LOGIC) ? logic_cell(false) : actor;
}

// direct-actor event face view
may_gc Status direct_actor_q(Cell* base) {
  using enum rtn::direct_actor::Frame;
  base[RESULT] = direct_actor(base[EVENT], base[FACE], base[VIEW]);
  return Status::OK;
}

// answered? face event names answer
may_gc Status answered_q(Cell* base) {
  using enum rtn::answered_q::Frame;
  static const uint32_t halt = symbol::resolve(symbol::make("halt-request")),
                        done = symbol::resolve(symbol::make("done")),
                        cont = symbol::resolve(symbol::make("continue"));
  const Cell& answer = base[ANSWER];
  if (!base[EVENT].is(TYPE_EVENT)) {
    base[RESULT] = logic_cell(false);
    return Status::OK;
  }
  RootedCell type(event::type_word(event::type_of(base[EVENT])));
  bool answered;
  if (answer.is(TYPE_ERROR)) {
    answered = false;
  } else if (answer.is(TYPE_WORD)) {
    uint32_t w = symbol::resolve(answer.w2);
    answered = w != halt && (w == done || w == cont || actor_above(base[FACE], *type, base[NAMES]).is(TYPE_NONE));
  } else {
    answered = actor_above(base[FACE], *type, base[NAMES]).is(TYPE_NONE);
  }
  base[RESULT] = logic_cell(answered);
  return Status::OK;
}

// keep-event-funcs handlers: keeps a copy of the block.
may_gc Status keep_event_funcs(Cell* base) {
  using enum rtn::keep_event_funcs::Frame;
  g_built_in_handlers = block_copy(base[HANDLERS], nullptr, false, nullptr);
  base[RESULT] = unset_cell();
  return Status::OK;
}

Status headless_q(Cell* base) {
  base[RESULT] = logic_cell(std::strcmp(platform().name(), "headless") == 0);
  return Status::OK;
}

Status win32_q(Cell* base) {
  base[RESULT] = logic_cell(std::strcmp(platform().name(), "win32") == 0);
  return Status::OK;
}

bool headless_selected() {
#ifdef _WIN32
  const char* v = std::getenv("VEL_GUI");
  return v && std::strcmp(v, "headless") == 0;
#else
  return true;
#endif
}

}  // namespace

// A platform without its own way of playing events into windows.
may_gc bool Platform::send_event(const Cell&, bool) { fire(ErrId::FEATURE_NA); }

Platform& platform() {
  if (!g_platform) {
#ifdef _WIN32
    if (!headless_selected()) g_platform = make_win32_platform();
#endif
    if (!g_platform) g_platform = make_headless_platform();
  }
  return *g_platform;
}

namespace {

// The engine and the platforms read faces by field name many times a
// measure or a show: each name is interned once, and each field's position
// is kept per word table. Both caches are checked at each use: a name by
// its text, a position by the word found there (a table only grows, and a
// table made anew in a freed node holds another word there or has none), an
// absence by the table's word count and the count of freed and moved nodes.
struct NameSlot {
  const char* name = nullptr;
  uint32_t sym = 0;
  char text[24] = {};   // the name, when it fits
};
NameSlot g_names[128];

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

struct FieldSlot {
  NodeId table = 0;
  uint32_t sym = 0;
  int32_t index = -1;
  uint32_t found = 0;   // the symbol of the word at index (a case variant of sym)
  uint32_t count = 0;   // absent: the table's word count then
  uint64_t moves = 0;   // absent: g_buffer_moves then
};
FieldSlot g_fields[512];

}  // namespace

uint32_t field_symbol(const char* name) {
  NameSlot& n = g_names[(uintptr_t(name) * 0x9E3779B97F4A7C15ull) >> 57];
  if (n.name == name && same_text(n.text, name)) [[likely]]
    return n.sym;
  uint32_t sym = symbol::make(name);
  size_t len = std::strlen(name);
  if (len >= sizeof n.text) return sym;
  n.name = name;
  n.sym = sym;
  std::memcpy(n.text, name, len + 1);
  return sym;
}

int32_t field_index(const Cell& object, const char* name) {
  return object.is(TYPE_OBJECT) ? field_index(object, field_symbol(name)) : -1;
}

int32_t field_index(const Cell& object, uint32_t sym) {
  if (!object.is(TYPE_OBJECT)) return -1;
  NodeId ctx = object.w1;
  NodeId table = context::word_table(ctx);
  FieldSlot& f = g_fields[((table * 0x85EBCA6Bu) ^ (sym * 0x9E3779B1u)) >> 23];
  uint32_t count = context::word_count(ctx);
  if (f.table == table && f.sym == sym) {
    if (f.index >= 0) {
      if (uint32_t(f.index) < count && context::word_at(ctx, uint32_t(f.index))->w2 == f.found) return f.index;
    } else if (f.count == count && f.moves == g_buffer_moves) {
      return -1;
    }
  }
  int32_t i = context::find_word(ctx, sym);
  f = {table, sym, i, i < 0 ? 0 : context::word_at(ctx, uint32_t(i))->w2, count, g_buffer_moves};
  return i;
}

const Cell* field(const Cell& object, const char* name) {
  int32_t i = field_index(object, name);
  return i < 0 ? nullptr : context::value_at(object.w1, uint32_t(i));
}

const Cell* field(const Cell& object, uint32_t sym) {
  int32_t i = field_index(object, sym);
  return i < 0 ? nullptr : context::value_at(object.w1, uint32_t(i));
}

Cell* field_for_store(const Cell& object, const char* name) {
  int32_t i = field_index(object, name);
  return i < 0 ? nullptr : context::value_for_store(object.w1, uint32_t(i));
}

uint64_t window_of(const Cell& face) {
  const Cell* state = field(face, "state");
  if (!state || !state->is(TYPE_BLOCK) || block::rs_length(*state) < 1) return 0;
  const Cell& h = *block::rs_abs_at(*state, uint32_t(state->index()));
  return h.is(TYPE_HANDLE) ? handle_value(h) : 0;
}

// Most moves leave a window on its display: only a change of display
// runs the engine's move-to-screen (gui/view.vel).
may_gc bool move_to_screen(const Cell& window_face, uint64_t monitor) {
  const Cell* parent = field(window_face, "parent");
  if (!monitor || type_of(window_face) != "window" || !parent || type_of(*parent) != "screen" ||
      window_of(*parent) == monitor)
    return false;
  RootedCell face(window_face);
  return callback_boundary(false, [&] {
    RootedCell code(load_text("move-to-screen none none"));
    *block::rs_abs_at(*code, 1) = *face;
    *block::rs_abs_at(*code, 2) = handle_cell(monitor, HANDLE_MONITOR);
    uint32_t top = cell_index(g_stack.top);
    callback_exit(throw_if_error(interp::eval_block(*code, false)));
    Cell answer = g_stack.begin[top];
    g_stack.top = g_stack.begin + top;
    return answer.is(TYPE_LOGIC) && logic_get(answer);
  });
}

std::string_view type_of(const Cell& face) {
  const Cell* t = field(face, "type");
  if (!t || !t->is(TYPE_WORD)) return {};
  return symbol::text(t->w2);
}

void register_routines() {
  struct Entry {
    const char* name;
    func::RoutineFn fn;
  } entries[] = {
      {rtn::fetch_all_screens::NAME, fetch_all_screens},
      {rtn::get_current_screen::NAME, get_current_screen},
      {rtn::get_screen_size::NAME, get_screen_size},
      {rtn::size_text::NAME, size_text},
      {rtn::on_change_facet::NAME, on_change_facet},
      {rtn::update_text::NAME, update_text},
      {rtn::update_font::NAME, update_font},
      {rtn::update_para::NAME, update_para},
      {rtn::destroy_view::NAME, destroy_view},
      {rtn::detach_image::NAME, detach_image},
      {rtn::update_view::NAME, update_view},
      {rtn::refresh_window::NAME, refresh_window},
      {rtn::redraw::NAME, redraw},
      {rtn::show_window::NAME, show_window},
      {rtn::make_view::NAME, make_view},
      {rtn::draw_image::NAME, draw_image},
      {rtn::draw_face::NAME, draw_face},
      {rtn::do_event_loop::NAME, do_event_loop},
      {rtn::exit_event_loop::NAME, exit_event_loop},
      {rtn::request_font::NAME, request_font},
      {rtn::request_file::NAME, request_file},
      {rtn::request_dir::NAME, request_dir},
      {rtn::text_box_metrics::NAME, text_box_metrics},
      {rtn::update_scroller::NAME, update_scroller},
      {rtn::set_dark_mode::NAME, set_dark_mode},
      {rtn::support_dark_mode_q::NAME, support_dark_mode},
      {rtn::toggle_GPU::NAME, toggle_gpu},
      {rtn::os_version::NAME, os_version},
      {rtn::system_font::NAME, system_font},
      {rtn::facet_settled_q::NAME, facet_settled_q},
      {rtn::deep_settled_q::NAME, deep_settled_q},
      {rtn::keep_deep_handler::NAME, keep_deep_handler},
      {rtn::handlers_idle_q::NAME, handlers_idle_q},
      {rtn::keep_event_funcs::NAME, keep_event_funcs},
      {rtn::actor_of::NAME, actor_of_q},
      {rtn::direct_actor::NAME, direct_actor_q},
      {rtn::answered_q::NAME, answered_q},
      {rtn::actor_above::NAME, actor_above_q},
      {rtn::headless_q::NAME, headless_q},
      {rtn::win32_q::NAME, win32_q},
  };
  for (const Entry& e : entries) func::routine_register(e.name, e.fn);
  if (headless_selected()) register_headless_routines();
#ifdef _WIN32
  else register_win32_test_routines();
#endif
}

}  // namespace vel::gui
