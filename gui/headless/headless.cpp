// The headless platform (headless.h).
//
// Views: make-view gives each face the next handle of a counter and keeps
// a record (parent, type) in the view tree, which changes of a pane move
// children in and out of; update-view reads the face's
// change bits (state slot 2), logs the facets they name and clears them;
// destroy-view frees the face's tree as the Win32 side does (state none,
// timers stopped) and, with empty?, turns one loop level into a pending
// exit.
//
// Text metrics are fixed: at a font size of s points (the face's font/size,
// 9 without one) a character advances s * 2/3 units and a line is s * 4/3
// units high; a character beyond U+FFFF is laid out as its two UTF-16
// units, so it advances twice. Rich text wraps at the face's width, after
// the last space that fits (inside a word when none does), its lines
// line-spacing apart when that is more than the line height; the styles of
// its data do not change the metrics. A rich-text face's layout is kept
// until a change of the face marks it out of date.
//
// The message loop follows the Win32 one: levels, pending exits, and
// exit-event-loop posting a quit message that ends the innermost waiting
// level (quits posted before one is taken are one, as Win32's quit flag).
// Its queue holds what scripts post (a block of code, run as a message is
// dispatched, errors printed as make-event's frame prints them), the quit
// messages, events sent with send-event-os, and the `time` messages of the
// virtual clock: a face with a rate gets one each time the clock, moved by
// headless/advance, passes its period. A waiting loop whose queue runs dry
// ends, where Win32 would wait forever; every waiting loop gives its level
// back however it ends.
#include "gui/headless/headless.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/logic.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "evaluator/script.h"
#include "frame.h"
#include "gui/draw_renderer.h"
#include "gui/headless/draw_recorder.h"
#include "gui/widgets.h"
#include "output.h"
#include "roots.h"
#include "routine_frames.h"
#include "stack.h"
#include "unicode.h"

namespace vel::gui {

namespace {

// Vel values of the headless platform, rooted: the call log, the message
// queue, the requesters' answers, the face of each native view (the
// view's handle is its position) and the folder request-dir/keep kept.
enum Slot { LOG, QUEUE, ANSWERS, FACES, KEPT_DIR, SLOT_COUNT };
Cell g_slots[SLOT_COUNT] = {};
StaticRoot g_slots_root("gui: headless log, queue, answers and views", g_slots, SLOT_COUNT);

may_gc Cell& slot(Slot s) {
  if (!g_slots[s].is(TYPE_BLOCK)) {
    Cell b = block::make_at(8);
    g_slots[s] = b;
  }
  return g_slots[s];
}

struct View {
  uint64_t parent = 0;
  std::string type;
  int32_t period_ms = 0;  // the rate's timer, 0 without one
  int64_t due_ms = 0;
  // The control's own state, as a list box, combo box, tab control, month
  // calendar or menu would hold it: its rows or tabs, its current row or
  // tab (from 1, 0 for none), its day, and which menu the face has.
  std::vector<std::u16string> rows;
  int32_t current = 0;
  widgets::Day day;
  std::string menu;  // "bar", "context" or ""
  std::vector<widgets::MenuItem> menu_items;
};

std::string word_text(const Cell& w) {
  return is_all_word(w.type()) ? std::string(symbol::text(w.w2)) : std::string();
}

// --- the log ----------------------------------------------------------------------------------

// One entry: the routine's name, then what it was given.
may_gc void log_call(const char* name, std::initializer_list<Cell> values) {
  std::vector<Cell> held(values);
  RootedCells keep(held.data(), held.size());
  RootedCell entry(block::make_at(int64_t(held.size() + 1)));
  block::rs_append(entry->node(), context::add_global_word(field_symbol(name), true, true));
  for (const Cell& v : held) block::rs_append(entry->node(), v);
  block::rs_append(slot(LOG).node(), *entry);
}

// A face as the log shows it: its type word.
Cell type_word(const Cell& face) {
  const Cell* t = field(face, "type");
  return t ? *t : none_cell();
}

Cell handle_int(uint64_t h) { return integer_cell(int32_t(h)); }

// --- text ---------------------------------------------------------------------------------

std::u32string code_points(const Cell& text) {
  Cell s = text;
  uint32_t start = string::rs_head_index(&s);
  int32_t n = string::rs_length(&s);
  std::u32string out(size_t(std::max(n, 0)), U'\0');
  Buffer* b = node_buffer(s.node());
  uint32_t unit = b->unit();
  const uint8_t* p = b->head_ptr() + size_t(start) * unit;
  for (int32_t i = 0; i < n; i++) out[size_t(i)] = char32_t(get_char(p + size_t(i) * unit, unit));
  return out;
}

inline int units_of(char32_t c) { return c > 0xFFFF ? 2 : 1; }

float font_size(const Cell& face) {
  if (const Cell* font = field(face, "font"); font && font->is(TYPE_OBJECT)) {
    if (const Cell* s = field(*font, "size")) {
      if (s->is(TYPE_INTEGER) && s->i2() > 0) return float(s->i2());
      if (s->is(TYPE_FLOAT) && s->f64() > 0) return float(s->f64());
    }
  }
  return 9.0f;
}

struct Metrics {
  float advance, line;
};
Metrics metrics_of(const Cell& face) {
  float s = font_size(face);
  return {s * 2 / 3, s * 4 / 3};
}

// A rich-text face's lines are its line-spacing apart, never closer than
// the font's own line height.
Metrics box_metrics_of(const Cell& box) {
  Metrics m = metrics_of(box);
  if (const Cell* sp = field(box, "line-spacing")) {
    float v = sp->is(TYPE_INTEGER) ? float(sp->i2()) : sp->is(TYPE_FLOAT) ? float(sp->f64()) : 0;
    if (std::isfinite(v) && v > m.line) m.line = v;
  }
  return m;
}

// The handles block of a rich-text face, when it has one of four values.
const Cell* handles_of(const Cell& box) {
  const Cell* h = field(box, "handles");
  return h && h->is(TYPE_BLOCK) && block::rs_length(*h) >= 4 ? h : nullptr;
}

// A laid-out line: its first character and length in characters (the line
// feed that ends it not counted), and its width in UTF-16 units.
struct Line {
  size_t start, length;
  int units;
};

std::vector<Line> lay_out(const std::u32string& t, int max_units) {
  std::vector<Line> lines;
  Line cur{0, 0, 0};
  size_t last_space = std::u32string::npos;
  for (size_t i = 0; i < t.size(); i++) {
    char32_t c = t[i];
    if (c == U'\n') {
      lines.push_back(cur);
      cur = {i + 1, 0, 0};
      last_space = std::u32string::npos;
      continue;
    }
    if (max_units > 0 && cur.length > 0 && cur.units + units_of(c) > max_units && c != U' ') {
      if (last_space != std::u32string::npos && last_space + 1 > cur.start) {
        // Break after the last space: what follows it starts the next line.
        size_t next = last_space + 1;
        Line done{cur.start, next - cur.start, 0};
        for (size_t k = done.start; k < next; k++) done.units += units_of(t[k]);
        lines.push_back(done);
        cur = {next, i - next, 0};
        for (size_t k = next; k < i; k++) cur.units += units_of(t[k]);
      } else {
        lines.push_back(cur);
        cur = {i, 0, 0};
      }
      last_space = std::u32string::npos;
    }
    if (c == U' ') last_space = i;
    cur.length++;
    cur.units += units_of(c);
  }
  lines.push_back(cur);
  return lines;
}

// Width of a line without its trailing spaces, in units of advance.
int visible_units(const std::u32string& t, const Line& l) {
  int u = l.units;
  for (size_t k = l.start + l.length; k > l.start && t[k - 1] == U' '; k--) u--;
  return u;
}

int wrap_units(const Cell& face, const Metrics& m) {
  const Cell* size = field(face, "size");
  float w = 0;
  if (size && size->is(TYPE_PAIR)) w = float(int32_t(size->w2));
  else if (size && size->is(TYPE_POINT2D)) w = point_coord(*size, 0);
  // A width of more characters than a line can count (or not a number) is
  // no limit.
  float units = w / m.advance;
  if (!(units > 0) || units >= float(1 << 30)) return 0;
  return std::max(1, int(units));
}

// The line holding character position pos (0-based; the end of the text is
// on the last line).
size_t line_of(const std::vector<Line>& lines, size_t pos) {
  for (size_t i = 0; i < lines.size(); i++)
    if (pos < lines[i].start + lines[i].length || i + 1 == lines.size() ||
        (pos == lines[i].start + lines[i].length && lines[i + 1].start > pos))
      return i;
  return lines.size() - 1;
}

int units_before(const std::u32string& t, const Line& l, size_t pos) {
  int u = 0;
  for (size_t k = l.start; k < pos && k < l.start + l.length; k++) u += units_of(t[k]);
  return u;
}

void point_of(const Cell& arg, float* x, float* y) {
  if (arg.is(TYPE_PAIR)) {
    *x = float(int32_t(arg.w2));
    *y = float(int32_t(arg.w3));
  } else {
    *x = point_coord(arg, 0);
    *y = point_coord(arg, 1);
  }
}

// --- the platform -------------------------------------------------------------------------

class Headless final : public Platform {
 public:
  const char* name() const override { return "headless"; }

  // A Windows 10 workstation, so that the engine's version rules take the
  // branch of current systems.
  OsVersion os_version() override { return {10, 0, 19045, 1}; }
  // The message font of that system at 96 DPI.
  SystemFont system_font() override { return {"Segoe UI", 9}; }

  std::vector<Screen> screens() override {
    log_call("fetch-all-screens", {});
    return screens_;
  }
  uint64_t current_screen() override { return screens_.empty() ? 0 : screens_[0].handle; }
  Cell screen_size() override {
    if (screens_.empty()) return pair_cell(0, 0);
    const Screen& s = screens_[0];
    return pair_cell(int32_t(s.width / s.scale), int32_t(s.height / s.scale));
  }
  bool supports_dark_mode() override { return false; }
  void set_dark_mode(const Cell& face, uint64_t window, bool dark, bool top) override {
    log_call("set-dark-mode", {type_word(face), logic_cell(dark), logic_cell(top)});
  }
  void toggle_gpu() override { log_call("toggle-GPU", {}); }

  may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h) override {
    Metrics m = metrics_of(face);
    std::u32string t = code_points(text);
    std::vector<Line> lines = lay_out(t, 0);
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.units);
    *w = float(widest) * m.advance;
    *h = float(lines.size()) * m.line;
  }

  // A current layout answers for the text it was made of (the copy in the
  // handles block), as a cached text layout does.
  may_gc Cell text_box_metrics(const Cell& box, const Cell& arg, int32_t type, bool relayout) override {
    Metrics m = box_metrics_of(box);
    const Cell* text_field = field(box, "text");
    RootedCell text(*text_field);
    if (relayout) {
      lay_out_box(box, *text);
    } else if (const Cell* h = handles_of(box)) {
      const Cell& copy = *block::rs_abs_at(*h, uint32_t(h->index()) + 2);
      if (copy.is(TYPE_STRING)) *text = copy;
    }
    std::u32string t = code_points(*text);
    std::vector<Line> lines = lay_out(t, wrap_units(box, m));
    auto index_arg = [&]() -> size_t {
      if (!arg.is(TYPE_INTEGER)) fire(ErrId::INVALID_ARG, arg);
      int64_t i = int64_t(arg.i2()) - 1;
      return size_t(std::clamp<int64_t>(i, 0, int64_t(t.size())));
    };
    switch (type) {
      case 0:
      case 6: {
        size_t pos = index_arg();
        size_t li = line_of(lines, pos);
        float x = float(units_before(t, lines[li], pos)) * m.advance, y = float(li) * m.line;
        if (type == 0) return point2D_cell(x, y);
        float cw = pos < t.size() && t[pos] != U'\n' ? float(units_of(t[pos])) * m.advance : 0;
        return point2D_cell(x + cw, y + m.line);
      }
      case 1:
      case 5: {
        if (!arg.is(TYPE_PAIR) && !arg.is(TYPE_POINT2D)) fire(ErrId::INVALID_ARG, arg);
        float x, y;
        point_of(arg, &x, &y);
        // Rows above the text (or not a number) are its first line, rows
        // below it its last.
        float row = std::floor(y / m.line);
        size_t li = !(row > 0) ? 0 : row >= float(lines.size()) ? lines.size() - 1 : size_t(row);
        const Line& l = lines[li];
        size_t col = 0;
        float cx = 0;
        for (; col < l.length; col++) {
          float cw = float(units_of(t[l.start + col])) * m.advance;
          if (x < cx + (type == 1 ? cw / 2 : cw)) break;
          cx += cw;
        }
        if (type == 5 && col == l.length && col > 0) col--;
        return integer_cell(int32_t(l.start + col + 1));
      }
      case 2: {
        (void)index_arg();
        return float_cell(m.line);
      }
      case 3: {
        int widest = 0;
        for (const Line& l : lines) widest = std::max(widest, visible_units(t, l));
        return point2D_cell(float(widest) * m.advance, float(lines.size()) * m.line);
      }
      default:
        return integer_cell(int32_t(lines.size()));
    }
  }

  // --- views ---

  may_gc uint64_t make_view(const Cell& face, uint64_t parent) override {
    static const char* const kTypes[] = {"button", "toggle", "check", "radio", "panel", "group-box", "tab-panel",
                                         "field", "area", "text", "text-list", "drop-down", "drop-list",
                                         "progress", "slider", "scroller", "base", "rich-text", "camera",
                                         "calendar", "window"};
    std::string type(type_of(face));
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) fire(ErrId::FACE_TYPE, type_word(face));
    View v;
    v.parent = parent;
    v.type = type;
    if (const Cell* rate = field(face, "rate")) set_rate(&v, *rate);
    RootedCell f(face);
    uint64_t h = block::rs_append(slot(FACES).node(), *f) + 1;
    views_[h] = v;
    log_call("make-view", {type_word(*f), handle_int(parent), handle_int(h)});
    set_up_widget(*f, h, ~0u);
    return h;
  }

  may_gc void update_view(const Cell& face) override { apply_changes(face, "update-view"); }

  may_gc void update_views(const Cell& faces) override {
    RootedCell blk(faces);
    log_call("update-views", {integer_cell(block::rs_length(*blk))});
    for (int32_t i = std::max(0, blk->index()); i < int32_t(block::total(*blk)); i++) {
      RootedCell f(*block::rs_abs_at(*blk, uint32_t(i)));
      apply_changes(*f, "update-view");
    }
  }

  may_gc void update_facet(const Cell& owner, const Cell& word, const Cell& value, const Cell& action,
                           const Cell& new_value, int32_t index, int32_t part) override {
    RootedCell o(owner);
    mark_layout_stale(*o);
    log_call("on-change-facet", {type_word(owner), word, action, integer_cell(index), integer_cell(part)});
    std::string w = word_text(word), a = word_text(action);
    if (w == "pane") {
      // Children leave the tree before they are removed, and the whole pane
      // is attached again after anything is put in.
      if (a == "remove" || a == "take" || a == "clear") {
        if (value.is(TYPE_BLOCK))
          for (int32_t i = std::max(0, value.index()), n = 0;
               i < int32_t(block::total(value)) && (a == "clear" || n < part); i++, n++)
            reparent(*block::rs_abs_at(value, uint32_t(i)), 0);
      } else if (a == "inserted" || a == "poke" || a == "put" || a == "moved" || a == "changed") {
        uint64_t parent = window_of(*o);
        if (const Cell* pane = field(*o, "pane"); pane && pane->is(TYPE_BLOCK) && parent)
          for (int32_t i = std::max(0, pane->index()); i < int32_t(block::total(*pane)); i++)
            reparent(*block::rs_abs_at(*pane, uint32_t(i)), parent);
      }
    } else if (w == "data") {
      data_changed(*o, value, a, index, part);
    } else if (w != "font" && w != "para") {
      apply_changes(*o, "update-view");
    }
  }

  void reparent(const Cell& child, uint64_t parent) {
    auto it = views_.find(window_of(child));
    if (it != views_.end()) it->second.parent = parent;
  }

  may_gc void destroy_view(const Cell& face, bool empty) override {
    log_call("destroy-view", {type_word(face), logic_cell(empty)});
    RootedCell f(face);
    free_faces(*f);
    // Only a running level can be handed over to a pending exit: a window
    // whose loop already ended owes none.
    if (empty && level_ > 0) {
      pending_exits_++;
      level_--;
    }
  }

  may_gc void update_text(const Cell& face) override { log_call("update-text", {type_word(face)}); }
  may_gc void update_font(const Cell& font, int32_t flags) override {
    log_call("update-font", {integer_cell(flags)});
  }
  may_gc void update_para(const Cell& face, int32_t flags) override {
    log_call("update-para", {integer_cell(flags)});
  }
  may_gc void update_scroller(const Cell& scroller, int32_t flags) override {
    log_call("update-scroller", {integer_cell(flags)});
  }

  void refresh_window(uint64_t w) override { log_call("refresh-window", {handle_int(w)}); }
  void redraw(uint64_t w) override { log_call("redraw", {handle_int(w)}); }
  void show_window(uint64_t w) override { log_call("show-window", {handle_int(w)}); }

  may_gc void draw_image(const Cell& image, const Cell& cmds) override {
    img::Size s = img::size_of(image);
    RootedCell copy(block_copy(cmds, nullptr, false, nullptr));
    log_call("draw-image", {pair_cell(int32_t(s.w), int32_t(s.h)), *copy});
    std::unique_ptr<DrawContext> ctx = make_recording_context(image);
    do_draw(*ctx, cmds, false, false);
  }
  may_gc void draw_face(const Cell& face, uint64_t window, const Cell& cmds) override {
    RootedCell f(face);
    RootedCell copy(block_copy(cmds, nullptr, false, nullptr));
    const Cell* flags = field(*f, "flags");
    log_call("draw-face", {type_word(*f), handle_int(window), *copy, flags ? *flags : none_cell()});
  }

  // Only a base face has pixels to give here: a new image of its size in
  // its colour (transparent without one), with its draw block run through
  // the draw interpreter onto it; the renderer logs the drawing and leaves
  // the pixels as they are. Controls, windows, panels, cameras and screens
  // have no pixels on this platform: none.
  may_gc Cell capture(const Cell& face, uint64_t window) override {
    RootedCell f(face);
    log_call("to-image", {type_word(*f), handle_int(window)});
    if (type_of(*f) != "base") return none_cell();
    uint32_t w = 0, h = 0;
    size_in_pixels(*f, scale_, &w, &h);
    uint8_t pixel[4] = {0, 0, 0, 0};  // B, G, R, opacity
    if (const Cell* c = field(*f, "color"); c && c->is(TYPE_TUPLE)) {
      int n = tuple_count(*c);
      for (int i = 0; i < 3; i++) pixel[2 - i] = i < n ? tuple_byte(*c, i) : 0;
      pixel[3] = uint8_t(255 - (n > 3 ? tuple_byte(*c, 3) : 0));
    }
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], pixel, 4);
    RootedCell image;
    img::make_from_pixels(image.get(), w, h, pixels.data());
    const Cell* draw = field(*f, "draw");
    if (draw && draw->is(TYPE_BLOCK) && w && h) {
      RootedCell cmds(*draw);
      std::unique_ptr<DrawContext> ctx = make_recording_context(*image);
      do_draw(*ctx, *cmds, false, false);
    }
    return *image;
  }

  // --- the loop ---

  may_gc bool do_events(bool no_wait) override {
    bool taken = false;
    // However a waiting loop ends (its quit, a dry queue, an error or a
    // halt thrown through it), it leaves the level it found, or the lower
    // one a window closed inside it left.
    struct LevelGuard {
      int32_t* level;  // null for a no-wait loop, which leaves the level alone
      int32_t entry;
      ~LevelGuard() {
        if (level) *level = std::min(*level, entry);
      }
    } guard{no_wait ? nullptr : &level_, level_};
    if (!no_wait) level_++;
    for (;;) {
      Cell& q = slot(QUEUE);
      if (block::rs_length(q) <= 0) {
        if (!no_wait) log_call("do-event-loop", {word::load("idle")});
        return taken;
      }
      RootedCell msg(*block::rs_abs_at(q, uint32_t(q.index())));
      q.w1++;
      if (block::rs_tail_q(q)) {
        block::rs_clear_from(q, 0);
        q.w1 = 0;
      }
      bool quit = msg->is(TYPE_WORD) && word_text(*msg) == "quit";
      if (quit && !no_wait) {
        // A quit that exit-event-loop posted was owed by no window: the
        // count stays at 0 rather than absorb a later window's exit.
        if (pending_exits_ > 0 && --pending_exits_ > 0) post_quit();
        return taken;
      }
      taken = true;
      if (!quit) dispatch(*msg);
      if (no_wait) return taken;
    }
  }

  // At once: awake runs as for a message of the loop (errors printed, a
  // window closed meanwhile ends the loop that runs). Queued: a message
  // that runs awake when the loop takes it.
  may_gc bool send_event(const Cell& event, bool queued) override {
    RootedCell e(event);
    RootedCell code(load_text("system/view/awake"));
    block::rs_append(code->node(), *e);
    if (queued) post(*code);
    else dispatch(*code);
    return true;
  }

  // With no waiting loop running there is nothing to end: a quit left in
  // the queue would end the next loop the moment it starts.
  void exit_loop() override {
    if (level_ > 0) post_quit();
  }

  // --- requesters ---

  may_gc Cell request_font(const Cell& font, const Cell& selected, bool mono) override {
    log_call("request-font", {selected, logic_cell(mono)});
    return next_answer();
  }
  // The filter is checked as the dialog's filter text is made, before
  // anything is shown. A string answer stands for what the dialog leaves in
  // its buffer: a system path, or with several files chosen the folder and
  // the names, each ended by a NUL ("^@").
  may_gc Cell request_file(const Cell& title, const Cell& name, const Cell& filter, bool save, bool multi) override {
    (void)widgets::filter_text(filter);
    log_call("request-file", {title, name, filter, logic_cell(save), logic_cell(multi)});
    RootedCell a(next_answer());
    if (!a->is(TYPE_STRING)) return *a;
    std::u16string buffer = to_utf16(a->node(), a->index(), -1, false);
    if (!multi) return widgets::vel_file(buffer.substr(0, buffer.find(u'\0')), false);
    buffer += u'\0';
    std::vector<std::u16string> paths = widgets::multi_select_paths(buffer.data(), buffer.size());
    RootedCell out(block::make_at(int64_t(paths.size())));
    for (const std::u16string& p : paths) block::rs_append(out->node(), widgets::vel_file(p, false));
    return *out;
  }
  // With keep?, the folder chosen the last time (a kept one) is where the
  // dialog starts: the log shows it in place of dir.
  may_gc Cell request_dir(const Cell& title, const Cell& dir, const Cell& filter, bool keep, bool multi) override {
    RootedCell start(keep && g_slots[KEPT_DIR].is(TYPE_FILE) ? g_slots[KEPT_DIR] : dir);
    log_call("request-dir", {title, *start, filter, logic_cell(keep), logic_cell(multi)});
    RootedCell a(next_answer());
    if (a->is(TYPE_STRING)) {
      std::u16string path = to_utf16(a->node(), a->index(), -1, false);
      *a = widgets::vel_file(path.substr(0, path.find(u'\0')), true);
    }
    if (keep && a->is(TYPE_FILE)) g_slots[KEPT_DIR] = *a;
    return *a;
  }

  // --- the controls of the `headless` object ---

  // New displays: the scale is the first one's, as start-up takes it.
  void set_screens(std::vector<Screen> s) {
    screens_ = std::move(s);
    scale_ = screens_.empty() ? 1.0 : screens_[0].scale;
  }
  int32_t level() const { return level_; }
  int32_t pending() const { return pending_exits_; }
  int64_t clock() const { return clock_ms_; }

  // Moves the clock on and posts the time messages of the timers that fall
  // due, in the order they do.
  // A step that would queue more than kMaxTicks messages is refused whole.
  static constexpr int64_t kMaxTicks = 100000;
  may_gc void advance(int64_t ms) {
    int64_t until = clock_ms_ + ms, ticks = 0;
    for (auto& [h, v] : views_)
      if (v.period_ms > 0 && v.due_ms <= until) ticks += (until - v.due_ms) / v.period_ms + 1;
    if (ticks > kMaxTicks) fire(ErrId::OUT_OF_RANGE, integer_cell(int32_t(ms)));
    for (;;) {
      uint64_t next = 0;
      for (auto& [h, v] : views_)
        if (v.period_ms > 0 && v.due_ms <= until && (!next || v.due_ms < views_[next].due_ms)) next = h;
      if (!next) break;
      View& v = views_[next];
      clock_ms_ = v.due_ms;
      v.due_ms += v.period_ms;
      post_time(next);
    }
    clock_ms_ = until;
  }

  may_gc void post(const Cell& code) { block::rs_append(slot(QUEUE).node(), code); }

  void reset() {
    for (Cell& c : g_slots) c = none_cell();
    views_.clear();
    screens_ = default_screens();
    scale_ = 1.0;
    level_ = pending_exits_ = 0;
    clock_ms_ = 0;
  }

  may_gc Cell views_block() {
    RootedCell out(block::make_at(int64_t(views_.size() * 3)));
    for (auto& [h, v] : views_) {
      block::rs_append(out->node(), handle_int(h));
      block::rs_append(out->node(), handle_int(v.parent));
      block::rs_append(out->node(), word::load(v.type));
    }
    return *out;
  }

  // What Win32 tells a window face's window that the system moved to put
  // its outer corner at (x, y), pixels of the desktop: on a display of
  // another scale than its screen's, first that display's DPI (the face
  // goes to the display's screen face; the window keeps its size in
  // units), then the move and, as the window takes its new size in
  // pixels, the resize; on another display of the same scale, the face
  // goes to its screen and the move follows. The display's scale becomes
  // the current one, as the moved window is the active one. False for a
  // face that is no shown window, or with no display.
  may_gc bool move_window(const Cell& face, int32_t x, int32_t y) {
    if (type_of(face) != "window" || !window_of(face) || screens_.empty()) return false;
    const Screen to = display_at(x, y);  // a copy: actors may set the displays
    double from = scale_;
    if (const Cell* screen = field(face, "parent"); screen && type_of(*screen) == "screen")
      if (const Cell* data = field(*screen, "data"); data && data->is(TYPE_FLOAT)) from = data->f64();
    bool rescaled = to.scale != from;
    RootedCell f(face);
    move_to_screen(*f, to.handle);
    scale_ = to.scale;
    // A pair! or point2D! needs no root, but the actors may move the face.
    Cell size = field(*f, "size") ? *field(*f, "size") : none_cell();
    bool as_pair = size.is(TYPE_PAIR);
    RootedCell offset(geometry(as_pair, x, y));
    if (Cell* c = field_for_store(*f, "offset")) *c = *offset;
    send_geometry(*f, "move", *offset);
    if (!rescaled || !window_of(*f)) return true;
    // The client area in pixels at the new scale, read back in units.
    float w = 0, h = 0;
    if (size.is(TYPE_PAIR)) w = float(int32_t(size.w2)), h = float(int32_t(size.w3));
    else if (size.is(TYPE_POINT2D)) w = point_coord(size, 0), h = point_coord(size, 1);
    RootedCell new_size(geometry(as_pair, int32_t(std::trunc(w * scale_ + 0.5)), int32_t(std::trunc(h * scale_ + 0.5))));
    if (Cell* c = field_for_store(*f, "size")) *c = *new_size;
    send_geometry(*f, "resize", *new_size);
    return true;
  }

  static std::vector<Screen> default_screens() { return {Screen{0, 0, 1920, 1080, 1.0, 1}}; }

  // --- the controls' own state ---

  // Fills a view's rows, tabs, day or menu from its face: all of them when
  // the view is made, then those whose facets changed (bits).
  may_gc void set_up_widget(const Cell& face, uint64_t h, uint32_t bits) {
    auto it = views_.find(h);
    if (it == views_.end()) return;
    RootedCell f(face);
    std::string type(type_of(*f));
    constexpr uint32_t kMenu = 64, kData = 128, kSelected = 1024;
    if (bits & kMenu) {
      View& v = views_[h];
      const Cell* menu = field(*f, "menu");
      v.menu_items = widgets::parse_menu(menu ? *menu : none_cell());
      v.menu = !menu || !menu->is(TYPE_BLOCK) ? "" : widgets::is_menu_bar(*menu, type) ? "bar" : "context";
    }
    bool list = type == "text-list" || type == "drop-list" || type == "drop-down";
    if (list && (bits & (kData | kSelected))) {
      View& v = views_[h];
      if (bits & kData) {
        const Cell* data = field(*f, "data");
        v.rows = widgets::rows_of(data ? *data : none_cell());
        log_call("fill-rows", {integer_cell(int32_t(v.rows.size()))});
      }
      const Cell* sel = field(*f, "selected");
      v.current = widgets::selected_row(sel ? *sel : none_cell(), int32_t(v.rows.size())) + 1;
    } else if (type == "tab-panel" && (bits & (kData | kSelected))) {
      if (bits & kData) {
        const Cell* data = field(*f, "data");
        View& v = views_[h];
        v.rows = widgets::rows_of(data ? *data : none_cell(), -1, 0, true);
        // A tab control with tabs starts on its first.
        v.current = v.rows.empty() ? 0 : 1;
        log_call("set-tabs", {integer_cell(int32_t(v.rows.size()))});
      }
      set_selected_tab(*f, h);
    } else if (type == "camera" && (bits & (kData | kSelected))) {
      // No capture device here: the face's data lists none, and a device
      // number finds nothing to open.
      if (bits == ~0u) {
        RootedCell none_found(block::make_at(2));
        if (Cell* d = field_for_store(*f, "data")) *d = *none_found;
        RootedCell said(string::load("No video capture hardware"));
        dyn_print_call_value_hooks(said.get(), true);
      }
      const Cell* sel = field(*f, "selected");
      if (sel && sel->is(TYPE_INTEGER)) fire(ErrId::CANNOT_OPEN, *sel);
    } else if (type == "calendar" && (bits & kData)) {
      const Cell* data = field(*f, "data");
      widgets::Day d;
      if (data && widgets::calendar_day(*data, &d)) views_[h].day = d;
    }
  }

  // A change inside a list's or tab panel's data, row by row.
  may_gc void data_changed(const Cell& face, const Cell& target, const std::string& action, int32_t index,
                           int32_t part) {
    uint64_t h = window_of(face);
    auto it = views_.find(h);
    if (it == views_.end()) return;
    std::string type(type_of(face));
    bool tabs = type == "tab-panel";
    if (!tabs && type != "text-list" && type != "drop-list" && type != "drop-down") return;
    if (widgets::before_change(action)) return;
    const Cell* data = field(face, "data");
    std::vector<std::u16string> want =
        widgets::rows_after_change(data ? *data : none_cell(), target, action, index, part, tabs);
    struct Logger : widgets::RowSink {
      Headless* self;
      const char* prefix;
      void clear_rows() override { self->log_call_s(prefix, "clear", -1, nullptr); }
      void delete_row(int32_t row) override { self->log_call_s(prefix, "delete", row, nullptr); }
      void insert_row(int32_t row, const std::u16string& text) override {
        self->log_call_s(prefix, "insert", row, &text);
      }
    } sink;
    sink.self = this;
    sink.prefix = tabs ? "tab" : "row";
    widgets::sync_rows(it->second.rows, std::move(want), sink);
    if (tabs) {
      View& v = views_[h];
      if (v.rows.empty()) v.current = 0;
      else v.current = std::clamp(v.current, 1, int32_t(v.rows.size()));
      RootedCell f(face);
      set_selected_tab(*f, h);
    }
  }

  // One row or tab edit in the log: [row-insert 2 "text"], [tab-delete 0],
  // [row-clear].
  may_gc void log_call_s(const char* prefix, const char* what, int32_t row, const std::u16string* text) {
    std::string name = std::string(prefix) + "-" + what;
    if (row < 0) {
      log_call(name.c_str(), {});
    } else if (!text) {
      log_call(name.c_str(), {integer_cell(row)});
    } else {
      RootedCell t(u16_string(*text));
      log_call(name.c_str(), {integer_cell(row), *t});
    }
  }

  // A tab panel's `selected`, forced between 1 and its tab count, becomes
  // its current tab as a click would make it: `select` with the tab it
  // leaves (its answer may refuse the change), then the panels swap and
  // `change` tells the new tab. Not an integer, it becomes 1 and no tab is
  // selected.
  may_gc void set_selected_tab(const Cell& face, uint64_t h) {
    RootedCell f(face);
    Cell* sel = field_for_store(*f, "selected");
    if (!sel) return;
    int32_t tabs = int32_t(views_[h].rows.size());
    int32_t want = widgets::clamp_tab(*sel, tabs);
    if (want == 0) {
      if (!sel->is(TYPE_INTEGER)) *sel = integer_cell(1);
      return;
    }
    *sel = integer_cell(want);
    int32_t old = views_[h].current;
    if (old == want) return;
    if (!send_made(*f, "select", integer_cell(old))) {
      if (Cell* s = field_for_store(*f, "selected")) *s = integer_cell(old);
      return;
    }
    if (views_.find(h) == views_.end()) return;
    show_panel(*f, old, false);
    show_panel(*f, want, true);
    views_[h].current = want;
    send_made(*f, "change", integer_cell(want));
    if (Cell* s = field_for_store(*f, "selected")) *s = integer_cell(want);
  }

  static void show_panel(const Cell& tab_panel, int32_t n, bool visible) {
    const Cell* pane = field(tab_panel, "pane");
    if (n < 1 || !pane || !pane->is(TYPE_BLOCK) || int64_t(pane->index()) + n > int64_t(block::total(*pane))) return;
    const Cell& panel = *block::rs_abs_at(*pane, uint32_t(pane->index() + n - 1));
    if (Cell* v = panel.is(TYPE_OBJECT) ? field_for_store(panel, "visible?") : nullptr) *v = logic_cell(visible);
  }

  // Runs awake on a made event of the face; false when it answers stop.
  may_gc bool send_made(const Cell& face, const char* type, const Cell& picked) {
    RootedCell f(face), p(picked);
    std::string text = std::string("system/view/awake make event! [type: '") + type + " face: none picked: none]";
    RootedCell code(load_text(text));
    Cell spec = *block::rs_abs_at(*code, block::total(*code) - 1);
    *block::rs_abs_at(spec, 3) = *f;
    *block::rs_abs_at(spec, 5) = *p;
    bool go = true;
    callback_boundary(0, [&] {
      uint32_t top = cell_index(g_stack.top);
      callback_exit(throw_if_error(interp::eval_block(*code, false)));
      Cell answer = g_stack.begin[top];
      g_stack.top = g_stack.begin + top;
      go = !(answer.is(TYPE_WORD) && word_text(answer) == "stop");
      return 0;
    });
    return go;
  }

  // What a face's control holds, for headless/widget: [rows [...] current n]
  // for lists and tab panels, [day d] for calendars, [menu bar|context
  // [items]] for a face with a menu.
  may_gc Cell widget_block(const Cell& face) {
    auto it = views_.find(window_of(face));
    if (it == views_.end()) return none_cell();
    RootedCell out(block::make_at(6));
    RootedCell rows(block::make_at(int64_t(it->second.rows.size())));
    for (const std::u16string& r : it->second.rows) block::rs_append(rows->node(), u16_string(r));
    block::rs_append(out->node(), word::load("rows"));
    block::rs_append(out->node(), *rows);
    block::rs_append(out->node(), word::load("current"));
    block::rs_append(out->node(), integer_cell(views_[window_of(face)].current));
    View& v = views_[window_of(face)];
    if (v.day.year) {
      Cell d;
      date::make_at(&d, v.day.year, v.day.month, v.day.day, 0, 0, 0, false);
      block::rs_append(out->node(), word::load("day"));
      block::rs_append(out->node(), d);
    }
    if (!v.menu.empty()) {
      block::rs_append(out->node(), word::load("menu"));
      block::rs_append(out->node(), word::load(v.menu));
      RootedCell items(menu_block(views_[window_of(face)].menu_items));
      block::rs_append(out->node(), *items);
    }
    return *out;
  }

  // Menu items as a block: text and word (none without one) per item, a
  // block for a submenu, --- for a separator.
  may_gc Cell menu_block(const std::vector<widgets::MenuItem>& items) {
    RootedCell out(block::make_at(int64_t(items.size() * 2)));
    for (const widgets::MenuItem& m : items) {
      if (m.separator) {
        block::rs_append(out->node(), word::load("---"));
        continue;
      }
      block::rs_append(out->node(), u16_string(m.text));
      if (m.submenu) {
        RootedCell sub(menu_block(m.items));
        block::rs_append(out->node(), *sub);
      } else {
        block::rs_append(out->node(), widgets::picked_word(m.symbol));
      }
    }
    return *out;
  }

  static may_gc Cell u16_string(const std::u16string& t) {
    std::string utf8;
    for (size_t i = 0; i < t.size(); i++) {
      uint32_t c = t[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size()) c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
      uint8_t b[4];
      utf8.append(reinterpret_cast<char*>(b), encode_utf8_char(c, b));
    }
    return string::load(utf8);
  }

 private:
  std::vector<Screen> screens_ = default_screens();
  double scale_ = 1.0;  // the current DPI / 96, as the windows are laid out at
  std::map<uint64_t, View> views_;
  int32_t level_ = 0, pending_exits_ = 0;
  int64_t clock_ms_ = 0;
  uint64_t layouts_ = 0;

  // Quits posted before one is taken are one quit, as Win32 keeps a flag
  // rather than a message: a window closed inside a nested loop must not
  // leave a second quit behind for the loop after it.
  may_gc void post_quit() {
    Cell& q = slot(QUEUE);
    for (int32_t i = std::max(0, q.index()); i < int32_t(block::total(q)); i++) {
      const Cell& m = *block::rs_abs_at(q, uint32_t(i));
      if (m.is(TYPE_WORD) && word_text(m) == "quit") return;
    }
    block::rs_append(q.node(), word::load("quit"));
  }

  // The display holding the point, else the nearest one (as
  // MONITOR_DEFAULTTONEAREST); there is at least one.
  const Screen& display_at(int32_t x, int32_t y) const {
    const Screen* best = &screens_[0];
    int64_t best_d = INT64_MAX;
    for (const Screen& s : screens_) {
      int64_t dx = x < s.x ? int64_t(s.x) - x : x >= int64_t(s.x) + s.width ? int64_t(x) - s.x - s.width + 1 : 0;
      int64_t dy = y < s.y ? int64_t(s.y) - y : y >= int64_t(s.y) + s.height ? int64_t(y) - s.y - s.height + 1 : 0;
      int64_t d = dx * dx + dy * dy;
      if (d < best_d) best = &s, best_d = d;
    }
    return *best;
  }

  // Pixels in units at the current scale, as the window procedure sets a
  // window's geometry facets: a pair! (truncated) for a face sized with a
  // pair, else a point2D!.
  Cell geometry(bool as_pair, int32_t px, int32_t py) const {
    double x = px / scale_, y = py / scale_;
    return as_pair ? pair_cell(int32_t(x), int32_t(y)) : point2D_cell(float(x), float(y));
  }

  // A move or resize event of a window, reporting the value given to the
  // face, dispatched as the loop dispatches a message.
  may_gc void send_geometry(const Cell& face, const char* type, const Cell& value) {
    RootedCell f(face), v(value);
    std::string text = std::string("system/view/awake make event! [type: '") + type + " face: none window: none offset: none]";
    RootedCell code(load_text(text));
    Cell spec = *block::rs_abs_at(*code, block::total(*code) - 1);
    *block::rs_abs_at(spec, 3) = *f;
    *block::rs_abs_at(spec, 5) = *f;
    *block::rs_abs_at(spec, 7) = *v;
    dispatch(*code);
  }

  may_gc Cell next_answer() {
    Cell& a = slot(ANSWERS);
    if (block::rs_length(a) <= 0) return none_cell();
    Cell v = *block::rs_abs_at(a, uint32_t(a.index()));
    a.w1++;
    return v;
  }

  // The rate facet as Win32 sets a face's timer.
  void set_rate(View* v, const Cell& rate) {
    int32_t ms = 0;
    if (rate.is(TYPE_NONE)) {
      ms = 0;
    } else if (rate.is(TYPE_INTEGER) && rate.i2() >= 1) {
      ms = 1000 / rate.i2();
    } else if (rate.is(TYPE_TIME) && rate.f64() > 0) {
      ms = int32_t(std::min(rate.f64() * 1000.0, 2147483647.0));
    } else {
      fire(ErrId::INVALID_FACET_TYPE, rate);
    }
    // A period below a millisecond runs at each millisecond, as Win32 raises
    // short periods to its minimum.
    if (!rate.is(TYPE_NONE)) ms = std::max(ms, 1);
    v->period_ms = ms;
    v->due_ms = clock_ms_ + ms;
  }

  may_gc void post_time(uint64_t h) {
    RootedCell face(face_of(h));
    RootedCell code(load_text("system/view/awake make event! [type: time face: none]"));
    // The event's face is this one: the none after face: becomes it.
    Cell spec = *block::rs_abs_at(*code, block::total(*code) - 1);
    *block::rs_abs_at(spec, block::total(spec) - 1) = *face;
    block::rs_append(slot(QUEUE).node(), *code);
  }

  // The faces block holds the face of handle h at h - 1 (none once freed).
  Cell face_of(uint64_t h) {
    Cell& f = slot(FACES);
    return h >= 1 && h <= block::total(f) ? *block::rs_abs_at(f, uint32_t(h - 1)) : none_cell();
  }

  void forget_face(uint64_t h) {
    Cell& f = slot(FACES);
    if (h >= 1 && h <= block::total(f)) *block::rs_abs_at(f, uint32_t(h - 1)) = none_cell();
  }

  // A queued message: code runs as an event handler does, behind the
  // callback boundary; a window closed meanwhile (the level fell) ends the
  // loop that dispatched it.
  may_gc void dispatch(const Cell& msg) {
    int32_t level = level_;
    RootedCell code(msg);
    callback_boundary(0, [&] {
      if (code->is(TYPE_BLOCK)) {
        uint32_t top = cell_index(g_stack.top);
        callback_exit(throw_if_error(interp::eval_block(*code, false)));
        g_stack.top = g_stack.begin + top;
      }
      return 0;
    });
    if (level_ < level) post_quit();
  }

  // A rich-text face's layout is out of date after any change of the face
  // or inside its series, shown or not.
  static void mark_layout_stale(const Cell& face) {
    if (type_of(face) == "rich-text")
      if (const Cell* h = handles_of(face)) *block::rs_abs_at(*h, uint32_t(block::total(*h)) - 1) = logic_cell(true);
  }

  may_gc void apply_changes(const Cell& face, const char* name) {
    RootedCell f(face);
    mark_layout_stale(*f);
    if (!window_of(*f)) return;
    const Cell* state = field(*f, "state");
    if (!state || block::rs_length(*state) < 2) return;
    Cell* bits_cell = block::rs_abs_at(*state, uint32_t(state->index()) + 1);
    uint32_t bits = bits_cell->is(TYPE_INTEGER) ? uint32_t(bits_cell->i2()) : 0;
    RootedCell facets(block::make_at(8));
    NodeId ctx = f->w1;
    for (uint32_t n = 0; n < 32 && n < context::word_count(ctx); n++) {
      if (!(bits & (1u << n))) continue;
      Cell w = context::word_of(ctx, n);
      w.header = (w.header & ~0xFFu) | TYPE_WORD;
      block::rs_append(facets->node(), w);
      if (word_text(w) == "rate") {
        auto it = views_.find(window_of(*f));
        if (it != views_.end()) set_rate(&it->second, *context::value_at(ctx, n));
      }
    }
    state = field(*f, "state");
    *block::rs_abs_at(*state, uint32_t(state->index()) + 1) = integer_cell(0);
    log_call(name, {type_word(*f), *facets});
    set_up_widget(*f, window_of(*f), bits);
  }

  // The face and every face of its panes, however deep the tree: a work
  // list, not recursion. A face without a native view, and what it holds,
  // is left alone.
  may_gc void free_faces(const Cell& face) {
    RootedCellStack work;
    work.push(face);
    while (work.size() > 0) {
      RootedCell f(work.back());
      work.truncate(work.size() - 1);
      uint64_t h = window_of(*f);
      if (!h) continue;
      if (const Cell* pane = field(*f, "pane"); pane && pane->is(TYPE_BLOCK)) {
        RootedCell p(*pane);
        for (int32_t i = int32_t(block::total(*p)) - 1; i >= std::max(0, p->index()); i--) {
          const Cell& child = *block::rs_abs_at(*p, uint32_t(i));
          if (child.is(TYPE_OBJECT)) work.push(child);
        }
      }
      views_.erase(h);
      forget_face(h);
      if (Cell* state = field_for_store(*f, "state")) *state = none_cell();
    }
  }

  // Records a new layout in the face's handles block: the layout's handle,
  // the text laid out and layout? false.
  may_gc void lay_out_box(const Cell& box, const Cell& text) {
    RootedCell b(box);
    log_call("layout", {type_word(*b)});
    const Cell* handles = field(*b, "handles");
    if (!handles) return;
    if (!handles->is(TYPE_BLOCK) || block::rs_length(*handles) < 4) {
      RootedCell fresh(block::make_at(4));
      for (int i = 0; i < 4; i++) block::rs_append(fresh->node(), none_cell());
      *field_for_store(*b, "handles") = *fresh;
    }
    RootedCell copy(string::load(to_utf8(text.node(), text.index())));
    handles = field(*b, "handles");
    uint32_t at = uint32_t(handles->index());
    *block::rs_abs_at(*handles, at) = handle_cell(++layouts_, HANDLE_RICH_TEXT);
    *block::rs_abs_at(*handles, at + 2) = *copy;
    *block::rs_abs_at(*handles, at + 3) = logic_cell(false);
  }
};

Headless* g_headless = nullptr;

Headless& headless() {
  platform();
  return *g_headless;
}

// --- the routines of the `headless` object ---------------------------------------------------

may_gc Status log_routine(Cell* base) {
  base[RESULT] = block_copy(slot(LOG), nullptr, false, nullptr);
  return Status::OK;
}

Status clear_log(Cell* base) {
  g_slots[LOG] = none_cell();
  clear_recorded_drawing();
  base[RESULT] = none_cell();
  return Status::OK;
}

// A block of [offset size scale] blocks, one per screen, the first primary;
// a fourth value, a positive integer, gives the display's handle (else its
// position in the list), so a test can report the same displays reordered.
may_gc Status set_screens(Cell* base) {
  const Cell& spec = base[FIRST];
  std::vector<Screen> screens;
  for (int32_t i = std::max(0, spec.index()); i < int32_t(block::total(spec)); i++) {
    const Cell& e = *block::rs_abs_at(spec, uint32_t(i));
    int32_t n = e.is(TYPE_BLOCK) ? block::rs_length(e) : 0;
    const Cell* v = n == 3 || n == 4 ? block::rs_abs_at(e, uint32_t(e.index())) : nullptr;
    if (!v || !v[0].is(TYPE_PAIR) || !v[1].is(TYPE_PAIR) || !(v[2].is(TYPE_FLOAT) || v[2].is(TYPE_INTEGER)) ||
        (n == 4 && !(v[3].is(TYPE_INTEGER) && v[3].i2() > 0)))
      fire(ErrId::INVALID_ARG, e);
    double scale = v[2].is(TYPE_FLOAT) ? v[2].f64() : double(v[2].i2());
    if (!(scale > 0) || int32_t(v[1].w2) < 0 || int32_t(v[1].w3) < 0) fire(ErrId::INVALID_ARG, e);
    uint64_t handle = n == 4 ? uint64_t(v[3].i2()) : uint64_t(screens.size() + 1);
    screens.push_back(Screen{int32_t(v[0].w2), int32_t(v[0].w3), int32_t(v[1].w2), int32_t(v[1].w3), scale, handle});
  }
  headless().set_screens(std::move(screens));
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status move_window_routine(Cell* base) {
  using enum rtn::headless_move_window::Frame;
  const Cell& to = base[TO];
  base[RESULT] = logic_cell(headless().move_window(base[FACE], int32_t(to.w2), int32_t(to.w3)));
  return Status::OK;
}

may_gc Status post_routine(Cell* base) {
  headless().post(base[FIRST]);
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status answer_routine(Cell* base) {
  block::rs_append(slot(ANSWERS).node(), base[FIRST]);
  base[RESULT] = none_cell();
  return Status::OK;
}

may_gc Status advance_routine(Cell* base) {
  if (base[FIRST].i2() < 0) fire(ErrId::OUT_OF_RANGE, base[FIRST]);
  headless().advance(base[FIRST].i2());
  base[RESULT] = none_cell();
  return Status::OK;
}

// [level pending-exits queued-messages clock]
may_gc Status loop_state(Cell* base) {
  Headless& h = headless();
  RootedCell out(block::make_at(4));
  block::rs_append(out->node(), integer_cell(h.level()));
  block::rs_append(out->node(), integer_cell(h.pending()));
  block::rs_append(out->node(), integer_cell(std::max(0, block::rs_length(slot(QUEUE)))));
  block::rs_append(out->node(), integer_cell(int32_t(h.clock())));
  base[RESULT] = *out;
  return Status::OK;
}

may_gc Status views_routine(Cell* base) {
  base[RESULT] = headless().views_block();
  return Status::OK;
}

may_gc Status widget_routine(Cell* base) {
  base[RESULT] = headless().widget_block(base[FIRST]);
  return Status::OK;
}

may_gc Status draw_log_routine(Cell* base) {
  base[RESULT] = recorded_drawing();
  return Status::OK;
}

Status reset_routine(Cell* base) {
  headless().reset();
  clear_recorded_drawing();
  base[RESULT] = none_cell();
  return Status::OK;
}

}  // namespace

std::unique_ptr<Platform> make_headless_platform() {
  auto p = std::make_unique<Headless>();
  g_headless = p.get();
  return p;
}

void register_headless_routines() {
  struct Entry {
    const char* name;
    func::RoutineFn fn;
  } entries[] = {
      {rtn::headless_log::NAME, log_routine},        {rtn::headless_clear_log::NAME, clear_log},
      {rtn::headless_screens::NAME, set_screens},    {rtn::headless_post::NAME, post_routine},
      {rtn::headless_answer::NAME, answer_routine},  {rtn::headless_advance::NAME, advance_routine},
      {rtn::headless_loop::NAME, loop_state},        {rtn::headless_views::NAME, views_routine},
      {rtn::headless_reset::NAME, reset_routine},
      {rtn::headless_draw_log::NAME, draw_log_routine},
      {rtn::headless_widget::NAME, widget_routine},
      {rtn::headless_move_window::NAME, move_window_routine},
  };
  for (const Entry& e : entries) func::routine_register(e.name, e.fn);
}

}  // namespace vel::gui
