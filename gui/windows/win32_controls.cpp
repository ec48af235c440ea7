// Native views of faces (win32_controls.h).
//
// Positions and sizes are device-independent units on the face and pixels
// on the window. Check states: data true is checked, false (or anything
// else) unchecked, none the third state of a tri-state check. Slider and
// progress ranges are the control's length in pixels along its axis, so
// that every pixel is a position; a vertical slider counts from the bottom.
#include "gui/windows/win32_controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/context.h"
#include "datatypes/handle.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "errors.h"
#include "gui/event_routines.h"
#include "gui/message.h"
#include "gui/platform.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_fonts.h"
#include "gui/windows/win32_camera.h"
#include "gui/windows/win32_ime.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_widgets.h"
#include "gui/windows/win32_window.h"
#include "platform/win32/wide.h"
#include "roots.h"
#include "unicode.h"

namespace vel::gui::win32 {

namespace {

using namespace event;

// Flag bits of a face's flags facet that views read.
constexpr uint32_t F_TRI_STATE = 0x00020000, F_SCROLLABLE = 0x00040000, F_PASSWORD = 0x00080000,
                   F_NO_SYNC = 0x00100000, F_POPUP = 0x01000000, F_MODAL = 0x02000000, F_RESIZE = 0x04000000,
                   F_NO_BUTTONS = 0x08000000, F_NO_MAX = 0x10000000, F_NO_MIN = 0x20000000,
                   F_NO_TITLE = 0x40000000, F_NO_BORDER = 0x80000000;

// Facets by their number in face!.
enum Facet : uint32_t {
  // Each facet number is also a bit position in the mask that apply_facets tests with 1u << f. For
  // example, TEXT = 3 is bit 0x8 and FONT = 19 is bit 0x80000. Numbers that have no entry here are
  // never acted on.
  OFFSET = 1, SIZE = 2, TEXT = 3, IMAGE = 4, COLOR = 5, MENU = 6, DATA = 7, ENABLED = 8, VISIBLE = 9,
  SELECTED = 10, FLAGS = 11, OPTIONS = 12, PANE = 14, RATE = 16, PARA = 18, FONT = 19, DRAW = 22,
};
// The order in which changed facets are applied.
constexpr Facet kOrder[] = {OFFSET, SIZE, TEXT, DATA, ENABLED, VISIBLE, SELECTED, FLAGS, DRAW,
                            COLOR,  PANE, RATE, FONT, PARA,    MENU,    IMAGE,   OPTIONS};

// Kinds that kind_of gives for face type names. NONE stands for an unknown name, and view_spec
// fires FACE_TYPE when it gets NONE.
enum class Kind {
  WINDOW, PANEL, GROUP_BOX, BASE, RICH_TEXT, BUTTON, TOGGLE, CHECK, RADIO, FIELD, AREA, TEXT,
  DROP_DOWN, DROP_LIST, PROGRESS, SLIDER, SCROLLER, TEXT_LIST, TAB_PANEL, CALENDAR, CAMERA, NONE,
};

// A linear, exact and case-sensitive search over the table, so "Button" or "button " gives NONE.
Kind kind_of(std::string_view t) {
  static const struct {
    std::string_view name;
    Kind kind;
  } kKinds[] = {
      {"window", Kind::WINDOW},       {"panel", Kind::PANEL},         {"group-box", Kind::GROUP_BOX},
      {"base", Kind::BASE},           {"rich-text", Kind::RICH_TEXT}, {"button", Kind::BUTTON},
      {"toggle", Kind::TOGGLE},       {"check", Kind::CHECK},         {"radio", Kind::RADIO},
      {"field", Kind::FIELD},         {"area", Kind::AREA},           {"text", Kind::TEXT},
      {"drop-down", Kind::DROP_DOWN}, {"drop-list", Kind::DROP_LIST}, {"progress", Kind::PROGRESS},
      {"slider", Kind::SLIDER},       {"scroller", Kind::SCROLLER},   {"text-list", Kind::TEXT_LIST},
      {"tab-panel", Kind::TAB_PANEL}, {"calendar", Kind::CALENDAR},   {"camera", Kind::CAMERA},
  };
  for (const auto& k : kKinds)
    if (k.name == t) return k.kind;
  return Kind::NONE;
}

Kind kind_of_face(const Cell& face) { return kind_of(type_of(face)); }

// Writes only when field_for_store yields a slot. An object without that field is left unchanged,
// and nothing is reported.
void put(const Cell& object, const char* name, const Cell& v) {
  if (Cell* c = field_for_store(object, name)) *c = v;
}

// A paragraph's wrap? (none counts as wrapping).
bool para_wraps(const Cell& para) {
  // Only none and a true logic wrap. False, integers, strings and every other type count as no
  // wrap.
  Cell w = get(para, "wrap?");
  return w.is(TYPE_NONE) || (w.is(TYPE_LOGIC) && w.w1);
}


// A face text that is not a string gives an empty wide string, so setting it clears the control.
// Strings are converted through UTF-8, starting at the string's index.
std::wstring wide_of(const Cell& s) {
  if (!s.is(TYPE_STRING)) return {};
  return platform::win32::to_wide(to_utf8(s.node(), s.index()));
}

// The flags facet is rooted while face_flags, which is marked may_gc, reads it.
may_gc uint32_t flags_of(const Cell& face) {
  RootedCell f(get(face, "flags"));
  return face_flags(*f);
}

// The native handle is stored on the face as an integer. Zero gives a null HWND, which callers
// treat as a face with no view.
HWND hwnd_of_face(const Cell& face) { return reinterpret_cast<HWND>(uintptr_t(window_of(face))); }

// Vertical only when the client height is greater than the width, so a square control counts as
// horizontal. The live client rect is read on every call.
bool vertical(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r.bottom > r.right;
}

// A colour tuple as a COLORREF; false when the value is no colour.
bool color_of(const Cell& c, COLORREF* out) {
  // Components past the third are ignored. A non-tuple, or a tuple with fewer than three
  // components, leaves *out untouched.
  if (!c.is(TYPE_TUPLE) || tuple_count(c) < 3) return false;
  *out = RGB(tuple_byte(c, 0), tuple_byte(c, 1), tuple_byte(c, 2));
  return true;
}

// Check state from data, and data from the check state.
WPARAM check_state(const Cell& data, bool tri) {
  // The indeterminate state needs both tri and none. A none data on a two-state button is
  // unchecked.
  if (tri && data.is(TYPE_NONE)) return BST_INDETERMINATE;
  return data.is(TYPE_LOGIC) && data.w1 ? BST_CHECKED : BST_UNCHECKED;
}
void refresh_check_data(HWND w, const Cell& face) {
  // Reads the control's state back after it has changed, so data follows the widget: indeterminate
  // becomes none, checked becomes true, anything else becomes false.
  LRESULT s = SendMessageW(w, BM_GETCHECK, 0, 0);
  put(face, "data", s == BST_CHECKED ? logic_cell(true) : s == BST_INDETERMINATE ? none_cell() : logic_cell(false));
}

// The slider's or progress bar's length in pixels along its axis.
int32_t bar_length(HWND w) {
  // Kept at least 1, so the slider's data division in control_scroll and the bar's range are never
  // zero.
  RECT r{};
  GetClientRect(w, &r);
  return std::max<int32_t>(1, vertical(w) ? r.bottom : r.right);
}

double fraction_of(const Cell& data) {
  // Integers go through the same clamp as floats, so 3 gives 1.0 and -2 gives 0.0. NaN and
  // infinities give 0, and 0.25 stays 0.25.
  double v = data.is(TYPE_FLOAT) || data.is(TYPE_PERCENT) ? data.f64() : data.is(TYPE_INTEGER) ? data.i2() : 0.0;
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

void set_bar_data(HWND w, Kind k, const Cell& data) {
  // Example: a horizontal bar 200 pixels long with data 0.25 gives pos = int(50.5) = 50. A
  // vertical slider counts from the top, so it gets 200 - 50 = 150, and control_scroll turns that
  // back into 50.
  int32_t len = bar_length(w);
  int32_t pos = int32_t(fraction_of(data) * len + 0.5);
  if (k == Kind::PROGRESS) {
    // The range is set again on every call, so it follows the bar's current length after a resize.
    SendMessageW(w, PBM_SETRANGE32, 0, len);
    SendMessageW(w, PBM_SETPOS, WPARAM(pos), 0);
  } else {
    // The range messages do not redraw (FALSE). Only the final TBM_SETPOS redraws (TRUE).
    SendMessageW(w, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(w, TBM_SETRANGEMAX, FALSE, len);
    SendMessageW(w, TBM_SETPOS, TRUE, vertical(w) ? len - pos : pos);
  }
}

// The scroller's page fraction: `selected`, 10 % when none or below 0.
double page_fraction(const Cell& face) {
  // Examples: 0.3 stays 0.3, 2.0 gives 1.0, and none, -0.2 or NaN give 0.1.
  Cell s = get(face, "selected");
  double v = s.is(TYPE_FLOAT) || s.is(TYPE_PERCENT) ? s.f64() : s.is(TYPE_INTEGER) ? s.i2() : -1.0;
  return std::isfinite(v) && v >= 0 ? std::min(v, 1.0) : 0.1;
}

// The scroller's range is always 0..100, so page 0.1 gives nPage 10. With nPage 10 the highest
// position control_scroll allows is 100 - 10 + 1 = 91.
void set_scroller_page(HWND w, double page) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_PAGE | SIF_RANGE;
  si.nMin = 0, si.nMax = 100;
  si.nPage = UINT(page * 100 + 0.5);
  SetScrollInfo(w, SB_CTL, &si, TRUE);
}

// The text selection of an edit control from a pair! (1-based, ends included).
void set_text_selection(HWND w, const Cell& sel) {
  // A pair (3, 7) sends start 2 and end 7, so 1-based characters 3 to 7 are selected, because
  // EM_SETSEL's end is 0-based and exclusive. Any other value sends start -1, which removes the
  // selection.
  if (sel.is(TYPE_PAIR)) SendMessageW(w, EM_SETSEL, WPARAM(std::max(0, sel.i2() - 1)), LPARAM(std::max(0, sel.i3())));
  else SendMessageW(w, EM_SETSEL, WPARAM(-1), 0);
}

void fit_text_limit(HWND w, size_t length) {
  // When the text would reach the edit's limit, the limit is raised to the length plus 32768.
  // Otherwise the limit is left as it is. It is called before setting an area's text and before a
  // paste.
  size_t limit = size_t(SendMessageW(w, EM_GETLIMITTEXT, 0, 0));
  if (length >= limit) SendMessageW(w, EM_SETLIMITTEXT, WPARAM(length + 32768), 0);
}

// process_command's EN_CHANGE branch tests this flag, so text written by set_text makes no change
// event.
bool g_setting_text = false;  // a text is being set from its face

// An area's scroll bars shown only when its text needs them: lines longer
// than the client area is wide (unless they wrap), or more of them than it
// is high.
void update_area_bars(HWND w, const std::wstring& text, bool wraps) {
  // The text is measured with the control's own font using DT_CALCRECT. When wrapping, the width
  // stays fixed at the client width and only the height grows. Otherwise the starting width is 0,
  // so the rect grows to the longest line.
  RECT client{};
  GetClientRect(w, &client);
  bool h = false, v = false;
  if (!text.empty()) {
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
    RECT r{0, 0, wraps ? client.right : 0, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &r,
              DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX | (wraps ? DT_WORDBREAK : 0));
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    // A horizontal bar is shown only for text that does not wrap. Empty text hides both bars.
    h = !wraps && r.right > client.right;
    v = r.bottom > client.bottom;
  }
  ShowScrollBar(w, SB_HORZ, h);
  ShowScrollBar(w, SB_VERT, v);
}

may_gc void set_text(HWND w, Kind k, const Cell& face) {
  std::wstring t = wide_of(get(face, "text"));
  // Base and rich-text faces paint their text themselves, so they are only invalidated.
  if (k == Kind::BASE || k == Kind::RICH_TEXT) {
    InvalidateRect(w, nullptr, TRUE);
    return;
  }
  if (k == Kind::GROUP_BOX) {
    // A group box's caption belongs to the aux BUTTON frame made in set_up_view, not to the face's
    // window.
    if (WindowData* d = data_of(w); d && d->aux) SetWindowTextW(d->aux, t.c_str());
    return;
  }
  // The widget's text set from the face is no change of the user's.
  struct Setting {
    // The previous value is restored on scope exit, so a nested set keeps the flag true until the
    // outermost set returns.
    bool saved = g_setting_text;
    Setting() { g_setting_text = true; }
    ~Setting() { g_setting_text = saved; }
  } setting;
  if (k == Kind::AREA) {
    // A multi-line edit breaks lines at CR LF only.
    std::wstring crlf;
    crlf.reserve(t.size());
    // Example: "a\nb\r\nc" becomes "a\r\nb\r\nc". A LF that already follows a CR is not given
    // another CR, and a lone CR is left as it is.
    for (size_t i = 0; i < t.size(); i++) {
      if (t[i] == L'\n' && (i == 0 || t[i - 1] != L'\r')) crlf += L'\r';
      crlf += t[i];
    }
    t.swap(crlf);
    // The limit is checked against the converted length, which can only be longer than the
    // original.
    fit_text_limit(w, t.size());
  }
  SetWindowTextW(w, t.c_str());
  // Wrapping needs a para object whose wrap? is none or true. Without a para the text does not
  // wrap, which matches the ES_AUTOHSCROLL that view_spec gives an area with no para.
  if (k == Kind::AREA) update_area_bars(w, t, get(face, "para").is(TYPE_OBJECT) && para_wraps(get(face, "para")));
}

may_gc void set_data(HWND w, Kind k, const Cell& face, uint32_t flags) {
  // The data is rooted because fill_list, set_tabs and sync_calendar are may_gc.
  RootedCell data(get(face, "data"));
  switch (k) {
    case Kind::SLIDER:
    case Kind::PROGRESS:
      // Only float or percent data moves the bar here. Other data leaves it where it was.
      if (data->is(TYPE_FLOAT) || data->is(TYPE_PERCENT)) set_bar_data(w, k, *data);
      break;
    case Kind::SCROLLER:
      // The position uses the same 0..100 range as set_scroller_page, so 0.5 becomes 50. Only
      // float data is applied.
      if (data->is(TYPE_FLOAT)) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_POS;
        si.nPos = int(fraction_of(*data) * 100 + 0.5);
        SetScrollInfo(w, SB_CTL, &si, TRUE);
      }
      break;
    case Kind::CHECK:
    case Kind::TOGGLE:
    case Kind::RADIO:
      // Only a check with F_TRI_STATE is tri-state. Toggles and radios always map none to
      // unchecked.
      SendMessageW(w, BM_SETCHECK, check_state(*data, k == Kind::CHECK && (flags & F_TRI_STATE)), 0);
      break;
    case Kind::DROP_DOWN:
    case Kind::DROP_LIST:
    case Kind::TEXT_LIST: fill_list(w, face); break;
    case Kind::TAB_PANEL: set_tabs(w, face); break;
    case Kind::CALENDAR: sync_calendar(w, face); break;
    case Kind::RICH_TEXT: InvalidateRect(w, nullptr, TRUE); break;
    default: break;
  }
}

may_gc void set_selected(HWND w, Kind k, const Cell& face) {
  Cell sel = get(face, "selected");
  switch (k) {
    case Kind::SCROLLER: set_scroller_page(w, page_fraction(face)); break;
    case Kind::DROP_DOWN:
    case Kind::DROP_LIST:
    case Kind::TEXT_LIST: select_list_row(w, face); break;
    case Kind::TAB_PANEL: select_tab(w, face); break;
    case Kind::CAMERA: camera_select(w, face); break;
    case Kind::FIELD:
    case Kind::AREA: set_text_selection(w, sel); break;
    case Kind::WINDOW: {
      // A window face's selected names the control that gets the focus. With no such control, or
      // one without a view, the window itself gets it.
      HWND child = sel.is(TYPE_OBJECT) ? hwnd_of_face(sel) : nullptr;
      SetFocus(child ? child : w);
      break;
    }
    default: break;
  }
}

// Puts every child window at the top in pane order: the last face is on top.
may_gc void reorder_pane(const Cell& owner) {
  // Each child in turn is moved to HWND_TOP, so the final stacking follows pane order with the
  // last face on top. Entries before the block's index are skipped.
  Cell pane = get(owner, "pane");
  if (!pane.is(TYPE_BLOCK)) return;
  for (uint32_t i = uint32_t(std::max(0, pane.index())); i < block::total(pane); i++) {
    HWND c = hwnd_of_face(*block::rs_abs_at(pane, i));
    if (c) SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

may_gc void set_geometry(HWND w, Kind k, const Cell& face, bool move, bool size) {
  // Moving or sizing is skipped when it was not asked for, or when units_of cannot read the offset
  // or size facet.
  float x = 0, y = 0, sw = 0, sh = 0;
  UINT how = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!move || !units_of(get(face, "offset"), &x, &y)) how |= SWP_NOMOVE;
  if (!size || !units_of(get(face, "size"), &sw, &sh)) how |= SWP_NOSIZE;
  if ((how & SWP_NOMOVE) && (how & SWP_NOSIZE)) return;
  // A layered top-level base window is placed in screen coordinates.
  bool popup = is_layered_popup(w);
  // A layered popup is only sized here. follow_parent then places it in screen coordinates.
  if (popup) how |= SWP_NOMOVE;
  // Sizes are clamped to 0..32000 units before conversion, so a negative size gives an empty rect.
  RECT r{0, 0, to_pixels(std::clamp(sw, 0.0f, 32000.0f)), to_pixels(std::clamp(sh, 0.0f, 32000.0f))};
  // A window face's size is its client size. AdjustWindowRectEx grows r to the outer size,
  // including caption, frame and menu bar.
  if (k == Kind::WINDOW) AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), GetMenu(w) != nullptr,
                                            DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
  // Whether the size was a pair is recorded only when a size is being applied.
  if (WindowData* d = data_of(w); d && !(how & SWP_NOSIZE)) d->pair_geometry = get(face, "size").is(TYPE_PAIR);
  SetWindowPos(w, nullptr, to_pixels(std::clamp(x, -32000.0f, 32000.0f)), to_pixels(std::clamp(y, -32000.0f, 32000.0f)),
               r.right - r.left, r.bottom - r.top, how);
  if (popup) follow_parent(w);
  if (k == Kind::BASE) caret_update(w, face, false);
  // What follows depends on the size, so it runs only when the size was applied.
  if (how & SWP_NOSIZE) return;
  switch (k) {
    case Kind::SLIDER:
    case Kind::PROGRESS: {
      // A bar's range is its pixel length, so the position is recomputed from data. A bar at 0.5
      // stays in the middle after a resize.
      RootedCell data(get(face, "data"));
      set_bar_data(w, k, *data);
      break;
    }
    case Kind::GROUP_BOX:
      // The aux frame is resized to the face's new pixel size and stays at 0,0.
      if (WindowData* d = data_of(w); d && d->aux)
        SetWindowPos(d->aux, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
      break;
    case Kind::TEXT: InvalidateRect(w, nullptr, TRUE); break;
    case Kind::AREA: {
      Cell para = get(face, "para");
      update_area_bars(w, wide_of(get(face, "text")), para.is(TYPE_OBJECT) && para_wraps(para));
      break;
    }
    default: break;
  }
}

// The face's window face (the root of its window), whose selected becomes the face.
may_gc void select_in_window(HWND ctl, const Cell& face) {
  // GA_ROOT gives the top-level window. Its face's selected records the control last clicked or
  // focused, and focus_selected reads it back.
  RootedCell win(face_of_window(GetAncestor(ctl, GA_ROOT)));
  if (win->is(TYPE_OBJECT)) put(*win, "selected", face);
}

}  // namespace

// index is 0-based and selected is 1-based, so picking the third row (index 2) stores 3. If that
// row is already selected, no event is made.
may_gc void row_picked(HWND ctl, const Cell& face_in, const MSG& m, int32_t index) {
  RootedCell face(face_in);
  Cell sel = get(*face, "selected");
  if (sel.is(TYPE_INTEGER) && sel.i2() == index + 1) return;
  // make_event can run a handler. Its answer decides below whether a change event follows.
  int answer = make_event(m, EVT_SELECT, index);
  // The handler may have closed the window or picked the row itself.
  if (!IsWindow(ctl) || !get(*face, "state").is(TYPE_BLOCK)) return;
  sel = get(*face, "selected");
  if (sel.is(TYPE_INTEGER) && sel.i2() == index + 1) return;
  put(*face, "selected", integer_cell(index + 1));
  // A change event follows only when the select event answered 1.
  if (answer == 1) make_event(m, EVT_CHANGE, 0);
}

// --- making a view --------------------------------------------------------

bool truthy(const Cell& c) { return !c.is(TYPE_NONE) && !(c.is(TYPE_LOGIC) && !c.w1); }

// options is a flat key/value block whose keys are words or set-words. The first matching key
// wins. A trailing key with no value is ignored, and none is returned when there is no match.
Cell option_of(const Cell& face, std::string_view name) {
  Cell opts = get(face, "options");
  if (!opts.is(TYPE_BLOCK)) return none_cell();
  for (uint32_t i = uint32_t(std::max(0, opts.index())); i + 1 < block::total(opts); i += 2) {
    const Cell& key = *block::rs_abs_at(opts, i);
    if ((key.is(TYPE_SET_WORD) || key.is(TYPE_WORD)) && symbol::text(key.w2) == name) return *block::rs_abs_at(opts, i + 1);
  }
  return none_cell();
}

// Works out only the class, styles, placement and pixel size. The window itself is not created
// here.
may_gc ViewSpec view_spec(const Cell& face_in) {
  RootedCell face(face_in);
  std::string_view type = type_of(*face);
  Kind k = kind_of(type);
  // An unknown type fires FACE_TYPE with the face's type value.
  if (k == Kind::NONE) fire(ErrId::FACE_TYPE, get(*face, "type"));
  ViewSpec v;
  v.cls = class_of_type(type);
  uint32_t flags = flags_of(*face);
  float x = 0, y = 0, w = 0, h = 0;
  units_of(get(*face, "offset"), &x, &y);
  units_of(get(*face, "size"), &w, &h);
  Cell para = get(*face, "para");
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS, ex = 0;
  // A window face never gets WS_VISIBLE here, whatever its visible? says.
  if (truthy(get(*face, "visible?")) && k != Kind::WINDOW) style |= WS_VISIBLE;
  if (para.is(TYPE_OBJECT)) style |= para_flags(type, para);
  if (!truthy(get(*face, "enabled?"))) style |= WS_DISABLED;
  if (flags & F_SCROLLABLE) style |= WS_HSCROLL | WS_VSCROLL;
  // tall picks the axis of a progress bar, slider or scroller from the face's size at creation.
  // vertical() reads the live client rect later.
  bool tall = h > w;
  bool bordered = !(flags & F_NO_BORDER);
  switch (k) {
    case Kind::BUTTON: style |= BS_MULTILINE; break;
    case Kind::TOGGLE: style |= BS_PUSHLIKE | BS_AUTOCHECKBOX; break;
    case Kind::CHECK: style |= WS_TABSTOP | (flags & F_TRI_STATE ? BS_3STATE : BS_AUTOCHECKBOX); break;
    case Kind::RADIO: style |= WS_TABSTOP | BS_RADIOBUTTON; break;
    case Kind::PANEL: style |= WS_CLIPCHILDREN; break;
    case Kind::FIELD:
      style |= WS_TABSTOP | ES_AUTOHSCROLL | (flags & F_PASSWORD ? ES_PASSWORD : 0) |
               (para.is(TYPE_OBJECT) ? 0 : ES_NOHIDESEL);
      if (bordered) ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::AREA:
      style |= WS_VSCROLL | WS_TABSTOP | ES_AUTOVSCROLL | ES_MULTILINE |
               (para.is(TYPE_OBJECT) ? 0 : WS_HSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL);
      if (bordered) ex |= WS_EX_CLIENTEDGE;
      v.title = false;
      break;
    case Kind::DROP_DOWN: style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_HASSTRINGS | WS_VSCROLL; break;
    case Kind::DROP_LIST: style |= CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL; break;
    case Kind::TEXT_LIST:
      style |= WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | WS_VSCROLL | WS_HSCROLL;
      if (bordered) ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::TAB_PANEL: style |= WS_TABSTOP | WS_CLIPCHILDREN; break;
    case Kind::CALENDAR: style |= WS_TABSTOP; break;
    case Kind::PROGRESS: style |= tall ? PBS_VERTICAL : 0; break;
    case Kind::SLIDER: style |= tall ? TBS_VERT | TBS_DOWNISLEFT : 0; break;
    case Kind::SCROLLER: style |= tall ? SBS_VERT : 0; break;
    case Kind::BASE:
    case Kind::RICH_TEXT: style |= WS_CLIPCHILDREN; break;
    case Kind::WINDOW: {
      v.top = true;
      // The child styles are replaced entirely, so a window face is never WS_CHILD.
      style = WS_CLIPCHILDREN | WS_CAPTION;
      if (!(flags & F_NO_MIN)) style |= WS_MINIMIZEBOX;
      if (!(flags & F_NO_MAX)) style |= WS_MAXIMIZEBOX;
      if (!(flags & F_NO_BUTTONS)) style |= WS_SYSMENU;
      if (flags & F_POPUP) ex |= WS_EX_TOOLWINDOW;
      if (flags & F_RESIZE) style |= WS_THICKFRAME;
      else style &= ~WS_MAXIMIZEBOX;
      // F_NO_BORDER is tested after F_NO_TITLE and replaces the style again, so no border wins
      // over no title.
      if (flags & F_NO_TITLE) style = WS_POPUP | WS_BORDER;
      if (flags & F_NO_BORDER) {
        style = WS_POPUP;
        // A see-through colour needs the window's own alpha; so does the
        // accelerated option.
        Cell color = get(*face, "color");
        bool see_through = color.is(TYPE_TUPLE) && !dx::is_opaque(color);
        if (see_through || truthy(option_of(*face, "accelerated"))) ex |= WS_EX_LAYERED;
      }
      v.modal = flags & F_MODAL;
      v.menu_bar = has_menu_bar(*face);
      if (!truthy(get(*face, "enabled?"))) style |= WS_DISABLED;
      // A negative size takes the default; one beyond what Windows takes
      // is cut to it.
      if (w < 0) w = 200;
      if (h < 0) h = 200;
      w = std::min(w, 32000.0f), h = std::min(h, 32000.0f);
      break;
    }
    default: break;
  }
  v.style = style, v.ex_style = ex;
  // Set for the container and drawn kinds and for camera. Every other kind is left false.
  v.own_class = k == Kind::WINDOW || k == Kind::PANEL || k == Kind::GROUP_BOX || k == Kind::BASE ||
                k == Kind::RICH_TEXT || k == Kind::CAMERA;
  v.x = to_pixels(std::clamp(x, -32000.0f, 32000.0f)), v.y = to_pixels(std::clamp(y, -32000.0f, 32000.0f));
  RECT r{0, 0, to_pixels(std::clamp(w, 0.0f, 32000.0f)), to_pixels(std::clamp(h, 0.0f, 32000.0f))};
  // Only top-level windows turn the client size into an outer size. Children take the face's size
  // as it is.
  if (v.top) AdjustWindowRectEx(&r, style, v.menu_bar, ex);
  v.w = r.right - r.left, v.h = r.bottom - r.top;
  return v;
}

may_gc void set_up_view(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  Kind k = kind_of_face(*face);
  uint32_t flags = flags_of(*face);
  // Window, base and rich-text faces get no control font here.
  if (k != Kind::WINDOW && k != Kind::BASE && k != Kind::RICH_TEXT) set_control_font(*face, w);
  // Options, which hold the cursor, are applied before any data.
  apply_options(w, *face);
  if (k == Kind::BUTTON && !get(*face, "image").is(TYPE_NONE)) set_button_images(w, *face);
  switch (k) {
    case Kind::TOGGLE:
    case Kind::CHECK:
    case Kind::RADIO:
    case Kind::SLIDER:
    case Kind::PROGRESS:
    case Kind::DROP_DOWN:
    case Kind::DROP_LIST:
    case Kind::TEXT_LIST:
    case Kind::TAB_PANEL: set_data(w, k, *face, flags); break;
    case Kind::CALENDAR:
      set_data(w, k, *face, flags);
      set_calendar_color(w, *face);
      break;
    case Kind::CAMERA: camera_init(w, *face); break;
    case Kind::BASE:
    case Kind::RICH_TEXT: ime_init(w, *face); break;
    case Kind::GROUP_BOX: {
      RECT r{};
      GetClientRect(w, &r);
      std::wstring t = wide_of(get(*face, "text"));
      // The frame is a BUTTON child covering the whole client area. It is stored as aux, so its
      // text, visibility, size, font and destruction are handled through it.
      HWND frame = CreateWindowExW(0, L"BUTTON", t.c_str(), WS_CHILD | WS_VISIBLE | BS_GROUPBOX | WS_TABSTOP, 0, 0,
                                   r.right, r.bottom, w, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (frame) {
        SendMessageW(frame, WM_SETFONT, reinterpret_cast<WPARAM>(default_font()), FALSE);
        // The frame is put at HWND_BOTTOM so that sibling children in the pane draw above it.
        SetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (WindowData* d = data_of(w)) d->aux = frame;
      }
      break;
    }
    case Kind::SCROLLER: {
      double page = page_fraction(*face);
      // selected is rewritten as a percent when it is not already a float or percent, and data
      // starts at 0.
      if (!get(*face, "selected").is(TYPE_FLOAT) && !get(*face, "selected").is(TYPE_PERCENT))
        put(*face, "selected", percent_cell(page));
      set_scroller_page(w, page);
      put(*face, "data", float_cell(0.0));
      break;
    }
    case Kind::FIELD: {
      Cell opts = get(*face, "options");
      if (opts.is(TYPE_BLOCK)) {
        // Every hint key sends its banner, so the last non-empty hint wins.
        for (uint32_t i = uint32_t(std::max(0, opts.index())); i + 1 < block::total(opts); i += 2) {
          const Cell& key = *block::rs_abs_at(opts, i);
          if ((key.is(TYPE_SET_WORD) || key.is(TYPE_WORD)) && symbol::text(key.w2) == "hint") {
            std::wstring hint = wide_of(*block::rs_abs_at(opts, i + 1));
            if (!hint.empty()) SendMessageW(w, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(hint.c_str()));
          }
        }
      }
      set_text_selection(w, get(*face, "selected"));
      break;
    }
    case Kind::AREA: {
      // EM_SETTABSTOPS counts dialog units, 4 to an average character. The default of 16 is 4
      // characters, and tabs 8 gives 32. The value is clamped to 0..1000 characters, and the last
      // tabs key wins.
      int tabs = 16;
      Cell opts = get(*face, "options");
      if (opts.is(TYPE_BLOCK))
        for (uint32_t i = uint32_t(std::max(0, opts.index())); i + 1 < block::total(opts); i += 2) {
          const Cell& key = *block::rs_abs_at(opts, i);
          const Cell& val = *block::rs_abs_at(opts, i + 1);
          if ((key.is(TYPE_SET_WORD) || key.is(TYPE_WORD)) && symbol::text(key.w2) == "tabs" && val.is(TYPE_INTEGER))
            tabs = std::clamp(val.i2(), 0, 1000) * 4;
        }
      SendMessageW(w, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabs));
      // The text is set before the selection, since setting the text replaces what was selected.
      set_text(w, k, *face);
      set_text_selection(w, get(*face, "selected"));
      break;
    }
    default: break;
  }
}

// Bit n of bits means facet n changed. Facets are applied in kOrder order, whatever order the bits
// come in.
may_gc void apply_facets(HWND w, const Cell& face_in, uint32_t bits) {
  RootedCell face(face_in);
  Kind k = kind_of_face(*face);
  std::string_view type = type_of(*face);
  for (Facet f : kOrder) {
    if (!(bits & (1u << f))) continue;
    switch (f) {
      case OFFSET:
      case SIZE:
        // One move for both when both changed.
        if (f == SIZE && (bits & (1u << OFFSET))) break;
        set_geometry(w, k, *face, bits & (1u << OFFSET), bits & (1u << SIZE));
        if (k == Kind::TAB_PANEL) place_panels(w, *face);
        if (k == Kind::CAMERA) camera_fit(w);
        break;
      case TEXT: set_text(w, k, *face); break;
      case DATA: set_data(w, k, *face, flags_of(*face)); break;
      case ENABLED:
        EnableWindow(w, truthy(get(*face, "enabled?")));
        if (k == Kind::BASE) caret_update(w, *face, true);
        break;
      case VISIBLE: {
        bool show = truthy(get(*face, "visible?"));
        // Base and rich-text are shown with SW_SHOWNA so that showing them does not activate them.
        ShowWindow(w, show ? (k == Kind::BASE || k == Kind::RICH_TEXT ? SW_SHOWNA : SW_SHOW) : SW_HIDE);
        if (is_layered_popup(w)) follow_parent(w);  // shown only while its parent is
        if (k == Kind::BASE) caret_update(w, *face, true);
        if (WindowData* d = data_of(w); d && d->aux) ShowWindow(d->aux, show ? SW_SHOW : SW_HIDE);
        break;
      }
      case SELECTED: set_selected(w, k, *face); break;
      case FLAGS: {
        uint32_t flags = flags_of(*face);
        if (WindowData* d = data_of(w)) d->face_flags = flags;
        if (k == Kind::FIELD) {
          // A non-zero character masks what is typed. 0 shows the text plainly.
          SendMessageW(w, EM_SETPASSWORDCHAR, flags & F_PASSWORD ? 0x25CF : 0, 0);
          InvalidateRect(w, nullptr, TRUE);
          SetFocus(w);
        }
        break;
      }
      case PANE:
        // Tab panels are left out here.
        if (k != Kind::TAB_PANEL) reorder_pane(*face);
        break;
      case RATE: {
        RootedCell rate(get(*face, "rate"));
        set_rate(w, *rate);
        break;
      }
      case FONT:
        if (k != Kind::WINDOW && k != Kind::BASE && k != Kind::RICH_TEXT) set_control_font(*face, w);
        InvalidateRect(w, nullptr, TRUE);
        break;
      case PARA: {
        // para_mask gives the style bits that para_flags controls. They are cleared before the new
        // ones are OR'd in, so old alignment bits do not stay. A mask of 0 leaves the style as it
        // is.
        uint32_t mask = para_mask(type);
        if (mask && k != Kind::BASE && k != Kind::RICH_TEXT) {
          DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
          style = (style & ~mask) | para_flags(type, get(*face, "para"));
          SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR(style));
        }
        InvalidateRect(w, nullptr, TRUE);
        break;
      }
      case OPTIONS:
        apply_options(w, *face);
        // The IME is set up again because its options may have changed.
        if (k == Kind::BASE || k == Kind::RICH_TEXT) ime_init(w, *face);
        break;
      case COLOR:
        if (k == Kind::CALENDAR) set_calendar_color(w, *face);
        InvalidateRect(w, nullptr, TRUE);
        break;
      case DRAW:
      case IMAGE:
        // Buttons rebuild their images whether the image or the draw facet changed.
        if (k == Kind::BUTTON) set_button_images(w, *face);
        InvalidateRect(w, nullptr, TRUE);
        break;
      case MENU:
        if (k == Kind::WINDOW) set_menu_bar(w, *face);
        break;
    }
  }
}

// Moves many faces' windows through DeferWindowPos batches. One batch holds only siblings under
// the same parent: when the parent changes, the open batch is ended and a new one begun.
may_gc void move_together(RootedCellStack& faces) {
  HDWP batch = nullptr;
  HWND parent = nullptr;
  for (uint32_t i = 0; i < faces.size(); i++) {
    RootedCell face(faces[i]);
    HWND w = hwnd_of_face(*face);
    // Layered popups are skipped. They are placed in screen coordinates afterwards.
    if (!w || is_layered_popup(w)) continue;  // placed in screen coordinates afterwards
    HWND p = GetParent(w);
    if (batch && p != parent) {
      EndDeferWindowPos(batch);
      batch = nullptr;
    }
    if (!batch) batch = BeginDeferWindowPos(8), parent = p;
    // If a DeferWindowPos call fails, batch becomes null and the next face begins a new batch.
    // Only a failed begin stops the loop.
    if (!batch) return;  // no room: apply_facets moves them one by one
    Kind k = kind_of_face(*face);
    float x = 0, y = 0, sw = 0, sh = 0;
    UINT how = SWP_NOZORDER | SWP_NOACTIVATE;
    if (!units_of(get(*face, "offset"), &x, &y)) how |= SWP_NOMOVE;
    if (!units_of(get(*face, "size"), &sw, &sh)) how |= SWP_NOSIZE;
    RECT r{0, 0, to_pixels(std::clamp(sw, 0.0f, 32000.0f)), to_pixels(std::clamp(sh, 0.0f, 32000.0f))};
    if (k == Kind::WINDOW)
      AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), GetMenu(w) != nullptr,
                         DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
    Cell state = get(*face, "state");
    // The second cell of the state block holds the changed-facet bits. If VISIBLE is among them,
    // showing or hiding is done in the same deferred move.
    Cell bits = state.is(TYPE_BLOCK) && block::rs_length(state) >= 2 ? *block::rs_abs_at(state, uint32_t(state.index()) + 1)
                                                                       : none_cell();
    if (bits.is(TYPE_INTEGER) && (uint32_t(bits.i2()) & (1u << VISIBLE)))
      how |= truthy(get(*face, "visible?")) ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    batch = DeferWindowPos(batch, w, nullptr, to_pixels(std::clamp(x, -32000.0f, 32000.0f)),
                           to_pixels(std::clamp(y, -32000.0f, 32000.0f)), r.right - r.left, r.bottom - r.top, how);
  }
  if (batch) EndDeferWindowPos(batch);
}

// Releases what is attached to a view: the font link, the widget record, the camera, the group-box
// frame and a cursor. The cursor is destroyed only when cursor_from_face is set.
may_gc void free_view(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  unlink_face_from_font(*face);
  forget_widget(w);
  camera_release(w);
  if (WindowData* d = data_of(w)) {
    if (d->aux && IsWindow(d->aux)) DestroyWindow(d->aux);
    d->aux = nullptr;
    if (d->cursor_from_face && d->cursor) DestroyCursor(d->cursor);
    d->cursor = nullptr, d->cursor_from_face = false;
  }
  // A window face's selected is cleared so it does not keep naming a control whose view is being
  // freed.
  if (kind_of_face(*face) == Kind::WINDOW) put(*face, "selected", none_cell());
  // A layered top-level base window is owned by the top-level window, not
  // a child of its parent: it goes now, whichever window is destroyed.
  if (is_layered_popup(w)) DestroyWindow(w);
}

// Applies pane block edits to native windows. Remove, take and clear hide and unparent `part`
// children from the value's index, or all of them for clear. The insert-like actions reparent any
// child not yet under the owner's window, show the visible ones, then restack.
may_gc void pane_changed(const Cell& owner_in, const Cell& action, const Cell& value_in, int32_t part) {
  RootedCell owner(owner_in), value(value_in);
  std::string_view a = action.is(TYPE_WORD) ? symbol::text(action.w2) : std::string_view();
  if (a == "remove" || a == "take" || a == "clear") {
    if (!value->is(TYPE_BLOCK)) return;
    // n counts every entry visited, including entries that have no window.
    for (int32_t i = std::max(0, value->index()), n = 0; i < int32_t(block::total(*value)) && (a == "clear" || n < part);
         i++, n++) {
      HWND c = hwnd_of_face(*block::rs_abs_at(*value, uint32_t(i)));
      if (!c) continue;
      ShowWindow(c, SW_HIDE);
      if (is_layered_popup(c)) set_layered_parent(c, nullptr);
      else SetParent(c, nullptr);
    }
  } else if (a == "inserted" || a == "poke" || a == "put" || a == "moved" || a == "changed") {
    HWND parent = hwnd_of_face(*owner);
    // Tab panels and owners without a view are skipped.
    if (!parent || kind_of_face(*owner) == Kind::TAB_PANEL) return;
    Cell pane = get(*owner, "pane");
    if (!pane.is(TYPE_BLOCK)) return;
    for (uint32_t i = uint32_t(std::max(0, pane.index())); i < block::total(pane); i++) {
      const Cell& child = *block::rs_abs_at(pane, i);
      HWND c = hwnd_of_face(child);
      // A layered top-level base window keeps its own window, placed anew.
      if (c && is_layered_popup(c)) {
        set_layered_parent(c, parent);
        continue;
      }
      if (!c || GetParent(c) == parent) continue;
      SetParent(c, parent);
      if (truthy(get(child, "visible?"))) ShowWindow(c, SW_SHOW);
    }
    reorder_pane(*owner);
  }
}

// --- the text of a widget -----------------------------------------------------

may_gc void get_text_alt(const Cell& face_in, HWND w, int32_t index) {
  // Copies the widget's text into the face's text string. An index below 0 reads the window text;
  // any other index reads that combo row.
  RootedCell face(face_in);
  LRESULT len = index < 0 ? SendMessageW(w, WM_GETTEXTLENGTH, 0, 0) : SendMessageW(w, CB_GETLBTEXTLEN, WPARAM(index), 0);
  // A negative length, such as CB_ERR for a missing row, leaves the face's text untouched.
  if (len < 0) return;
  std::wstring buf(size_t(len) + 1, L'\0');
  LRESULT got = index < 0 ? SendMessageW(w, WM_GETTEXT, WPARAM(len + 1), reinterpret_cast<LPARAM>(buf.data()))
                          : SendMessageW(w, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buf.data()));
  if (got < 0) return;
  // Fewer characters may be copied than the length reported, so the buffer is cut to the smaller
  // count.
  buf.resize(size_t(std::min<LRESULT>(got, len)));
  // An area's lines end in CR LF in the widget and in LF in the text.
  if (kind_of_face(*face) == Kind::AREA) std::erase_if(buf, [](wchar_t ch) { return ch == L'\r'; });
  RootedCell text(get(*face, "text"));
  if (!text->is(TYPE_STRING)) {
    // A face without a string gets a new one sized for the text. Otherwise the existing string is
    // cut back to its index, keeping the part before it, and loaded again there.
    string::make_at(text.get(), uint32_t(buf.size()));
    put(*face, "text", *text);
  } else {
    string::truncate(text->node(), uint32_t(std::max(0, text->index())));
  }
  if (!buf.empty()) string::load_at(buf.data(), int64_t(buf.size()), text.get(), string::LOAD_UTF16LE);
  RootedCell word(word::load("text"));
  ownership_bind(*text, *face, *word);
}

// Brings text up to date before an event. A drop-down select reads the picked row, whose index is
// extra. A change with non-zero extra, such as EN_CHANGE's -1, reads the whole window text, unless
// the face has F_NO_SYNC or is a tab panel.
may_gc void before_event(HWND w, const Cell& face_in, EventType type, int32_t extra) {
  RootedCell face(face_in);
  Kind k = kind_of_face(*face);
  if (type == EVT_SELECT && k == Kind::DROP_DOWN) get_text_alt(*face, w, extra);
  if (type == EVT_CHANGE && extra != 0 && k != Kind::TAB_PANEL && !(flags_of(*face) & F_NO_SYNC))
    get_text_alt(*face, w, -1);
}

// --- notifications ----------------------------------------------------------

LRESULT process_command(HWND w, WPARAM wp, LPARAM lp) {
  HWND ctl = reinterpret_cast<HWND>(lp);
  if (!ctl) {
    // A WM_COMMAND with no control comes from a menu (HIWORD 0) or an accelerator (HIWORD 1). Only
    // menus are handled.
    if (HIWORD(wp) != 0) return kPass;  // an accelerator
    menu_bar_command(w, LOWORD(wp));
    return 0;
  }
  RootedCell face(face_of_window(ctl));
  if (!face->is(TYPE_OBJECT)) return kPass;
  Kind k = kind_of_face(*face);
  uint32_t code = HIWORD(wp);
  // Text lists are handled entirely by list_box_command.
  if (k == Kind::TEXT_LIST) return list_box_command(ctl, code);
  MSG m = message_of(ctl, WM_COMMAND);
  auto checked = [&] { return SendMessageW(ctl, BM_GETCHECK, 0, 0) == BST_CHECKED; };
  bool button = k == Kind::BUTTON || k == Kind::TOGGLE || k == Kind::CHECK || k == Kind::RADIO;
  bool edit = k == Kind::FIELD || k == Kind::AREA;
  bool combo = k == Kind::DROP_DOWN || k == Kind::DROP_LIST;
  if (button && code == BN_CLICKED) {
    // The button becomes its window's selected before any event is made.
    select_in_window(ctl, *face);
    switch (k) {
      case Kind::BUTTON: make_event(m, EVT_CLICK, 0); break;
      case Kind::TOGGLE:
        refresh_check_data(ctl, *face);
        make_event(m, EVT_CHANGE, 0);
        break;
      case Kind::CHECK:
        // A tri-state check is a manual one: each click takes it one step,
        // unchecked -> checked -> indeterminate -> unchecked.
        if (flags_of(*face) & F_TRI_STATE) {
          LRESULT s = SendMessageW(ctl, BM_GETCHECK, 0, 0);
          SendMessageW(ctl, BM_SETCHECK, s == BST_UNCHECKED ? BST_CHECKED : s == BST_CHECKED ? BST_INDETERMINATE
                                                                                             : BST_UNCHECKED, 0);
        }
        refresh_check_data(ctl, *face);
        make_event(m, EVT_CHANGE, 0);
        break;
      case Kind::RADIO:
        // A radio makes an event only while it is unchecked and Tab is not held down, which is
        // when GetKeyState's sign bit is clear.
        if (!checked() && GetKeyState(VK_TAB) >= 0) {
          refresh_check_data(ctl, *face);
          make_event(m, EVT_CLICK, 0);
        }
        break;
      default: break;
    }
    return 0;
  }
  if (edit) {
    switch (code) {
      case EN_CHANGE:
        // Only while a message is being processed, and not while set_text is writing. extra -1
        // makes before_event read the window text.
        if (current_msg() && !g_setting_text) make_event(m, EVT_CHANGE, -1);
        return 0;
      case EN_SETFOCUS:
        select_in_window(ctl, *face);
        make_event(m, EVT_FOCUS, 0);
        return 0;
      case EN_KILLFOCUS: make_event(m, EVT_UNFOCUS, 0); return 0;
      default: return kPass;
    }
  }
  if (combo) {
    switch (code) {
      case CBN_SELCHANGE:
        row_picked(ctl, *face, m, int32_t(SendMessageW(ctl, CB_GETCURSEL, 0, 0)));
        return 0;
      case CBN_SETFOCUS:
        select_in_window(ctl, *face);
        make_event(m, EVT_FOCUS, 0);
        return 0;
      case CBN_KILLFOCUS: make_event(m, EVT_UNFOCUS, 0); return 0;
      // Typing in a drop-down's edit part is a change.
      case CBN_EDITCHANGE: make_event(m, EVT_CHANGE, -1); return 0;
      default: return kPass;
    }
  }
  return kPass;
}

// Tab panels and calendars go to widget_notify. Button-like faces get their text drawn in the
// font's colour.
LRESULT control_notify(HWND, LPARAM lp) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (!hdr) return kPass;
  RootedCell face(face_of_window(hdr->hwndFrom));
  if (!face->is(TYPE_OBJECT)) return 0;
  Kind k = kind_of_face(*face);
  if (k == Kind::TAB_PANEL || k == Kind::CALENDAR) return widget_notify(hdr);
  if (hdr->code != UINT(NM_CUSTOMDRAW) ||
      !(k == Kind::BUTTON || k == Kind::TOGGLE || k == Kind::CHECK || k == Kind::RADIO))
    return kPass;
  // The text of a button in its font's colour: drawn here, in place of
  // the control's own.
  auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(const_cast<NMHDR*>(hdr));
  Cell font = get(*face, "font");
  COLORREF color = 0;
  // Only the prepaint stage of an enabled button whose font has a colour is drawn here. Every
  // other case gets the default drawing.
  if (!font.is(TYPE_OBJECT) || cd->dwDrawStage != CDDS_PREPAINT || (cd->uItemState & CDIS_DISABLED)) return kPass;
  bool has_color = color_of(get(font, "color"), &color);
  if (!has_color) return kPass;
  int old_mode = SetBkMode(cd->hdc, TRANSPARENT);
  SetTextColor(cd->hdc, color);
  RECT r = cd->rc;
  // Check and radio text starts 16 units to the right, converted to pixels, leaving room for the
  // box.
  if (k == Kind::CHECK || k == Kind::RADIO) r.left += to_pixels(16);
  std::wstring t = wide_of(get(*face, "text"));
  if (!t.empty()) {
    Cell para = get(*face, "para");
    UINT align = DT_CENTER | DT_VCENTER;
    if (para.is(TYPE_OBJECT)) {
      uint32_t f = para_flags(type_of(*face), para);
      // BS_CENTER is BS_LEFT | BS_RIGHT and BS_VCENTER is BS_TOP | BS_BOTTOM. That is why they are
      // tested by equality first: a plain BS_RIGHT test would also match centred text.
      align = ((f & BS_CENTER) == BS_CENTER ? DT_CENTER : (f & BS_RIGHT) ? DT_RIGHT : DT_LEFT) |
              ((f & BS_VCENTER) == BS_VCENTER ? DT_VCENTER : (f & BS_BOTTOM) ? DT_BOTTOM : DT_TOP);
    } else if (k == Kind::CHECK || k == Kind::RADIO) {
      align = DT_LEFT | DT_VCENTER;
    }
    DrawTextW(cd->hdc, t.c_str(), int(t.size()), &r, align | DT_SINGLELINE);
  }
  SetBkMode(cd->hdc, old_mode);
  // CDRF_SKIPDEFAULT tells the control not to draw this item itself.
  return CDRF_SKIPDEFAULT;
}

// Turns scroll messages into data. Slider data is a fraction of its pixel length. Scroller data is
// a fraction of its 0..100 range, with selected set to the page.
LRESULT control_scroll(HWND, UINT, WPARAM wp, LPARAM lp) {
  HWND ctl = reinterpret_cast<HWND>(lp);
  if (!ctl) return kPass;
  RootedCell face(face_of_window(ctl));
  if (!face->is(TYPE_OBJECT)) return kPass;
  Kind k = kind_of_face(*face);
  MSG m = message_of(ctl, WM_HSCROLL);
  if (k == Kind::SLIDER) {
    int32_t len = bar_length(ctl);
    int32_t pos = int32_t(SendMessageW(ctl, TBM_GETPOS, 0, 0));
    // Vertical sliders count from the top. For example, len 200 and pos 150 give 50, so data is
    // 0.25, which matches set_bar_data.
    if (vertical(ctl)) pos = len - pos;
    put(*face, "data", float_cell(double(pos) / len));
    make_event(m, EVT_CHANGE, 0);
    return 0;
  }
  if (k != Kind::SCROLLER) return kPass;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(ctl, SB_CTL, &si);
  // With the 0..100 range, a line step is max(1, 1) = 1, and a page step at page 0.1 is 10.
  int32_t range = std::max(1, si.nMax - si.nMin);
  int32_t pos = si.nPos;
  const double page = page_fraction(*face);
  switch (LOWORD(wp)) {
    case SB_LINEUP: pos -= std::max(1, int32_t(range * 0.01)); break;
    case SB_LINEDOWN: pos += std::max(1, int32_t(range * 0.01)); break;
    case SB_PAGEUP: pos -= int32_t(range * page); break;
    case SB_PAGEDOWN: pos += int32_t(range * page); break;
    case SB_THUMBTRACK:
    // The thumb position comes from HIWORD, a 16-bit value, which is wide enough for the 0..100
    // range.
    case SB_THUMBPOSITION: pos = HIWORD(wp); break;
    case SB_ENDSCROLL: return 0;
    default: break;
  }
  // The highest position that still shows a full page. With range 0..100 and page 10 it is 91, so
  // data at the end is 0.91.
  int32_t top = si.nMax - int32_t(si.nPage) + 1;
  pos = std::clamp(pos, si.nMin, std::max(si.nMin, top));
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(ctl, SB_CTL, &si, TRUE);
  put(*face, "data", float_cell(double(pos - si.nMin) / range));
  // selected is rewritten as a percent after every scroll.
  put(*face, "selected", percent_cell(page));
  make_event(m, EVT_CHANGE, 0);
  return 0;
}

// The text colour comes from the font's colour and the background from the face's colour. The
// brush returned is the stock DC_BRUSH tinted by SetDCBrushColor, so no brush has to be freed.
LRESULT control_color(HWND, UINT msg, WPARAM wp, LPARAM lp) {
  HWND ctl = reinterpret_cast<HWND>(lp);
  HDC dc = reinterpret_cast<HDC>(wp);
  RootedCell face(face_of_window(ctl));
  if (!face->is(TYPE_OBJECT)) return kPass;
  COLORREF text = 0, back = 0;
  Cell font = get(*face, "font");
  bool has_text = font.is(TYPE_OBJECT) && color_of(get(font, "color"), &text);
  bool has_back = color_of(get(*face, "color"), &back);
  if (!has_text && !has_back) return kPass;
  if (has_text) SetTextColor(dc, text);
  if (has_back) {
    // With only a background colour, the text takes the system window text colour.
    if (!has_text) SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, back);
    SetDCBrushColor(dc, back);
    return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
  }
  // With only a text colour, statics draw transparently over the button-face brush, and other
  // controls get the window colour.
  if (msg == WM_CTLCOLORSTATIC) {
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  SetDCBrushColor(dc, GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
}

// Uses the cursor apply_options stored for the window under the mouse. For base and rich-text
// windows whose cursor is not cursor_from_face, it returns 0 without setting any cursor.
LRESULT set_cursor(HWND, WPARAM wp, LPARAM) {
  HWND under = reinterpret_cast<HWND>(wp);
  WindowData* d = data_of(under);
  if (!d || !d->cursor) return kPass;
  std::string_view type = type_of(face_of_window(under));
  if ((type == "base" || type == "rich-text") && !d->cursor_from_face) return 0;
  SetCursor(d->cursor);
  return 1;
}

// For VelFace windows, the whole window hit-tests as client area, and the mouse is captured while
// the left button is down so the button-up still arrives. VelArea and VelField windows get key,
// paste and selection handling.
LRESULT control_message(const wchar_t* cls, HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  std::wstring_view c(cls);
  if (c == L"VelFace") {
    if (msg == WM_NCHITTEST) return HTCLIENT;
    if (msg == WM_LBUTTONDOWN) {
      SetCapture(w);
      return 0;
    }
    if (msg == WM_LBUTTONUP) {
      ReleaseCapture();
      return 0;
    }
    return kPass;
  }
  if (c != L"VelArea" && c != L"VelField") return kPass;
  switch (msg) {
    case WM_CHAR:
      // Enter and Tab are swallowed in a field.
      if (c == L"VelField" && (wp == '\r' || wp == '\t')) return 0;  // no beep
      // Ctrl+A arrives as character 1, and an area selects all of its text on it.
      if (c == L"VelArea" && wp == 1) {
        SendMessageW(w, EM_SETSEL, 0, -1);
        return 1;
      }
      return kPass;
    case WM_PASTE:
      // Before the default paste runs, the limit is raised to fit the current text plus the
      // clipboard text. The paste itself is passed on.
      if (IsClipboardFormatAvailable(CF_UNICODETEXT) && OpenClipboard(w)) {
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
          if (auto* t = static_cast<const wchar_t*>(GlobalLock(h))) {
            fit_text_limit(w, size_t(GetWindowTextLengthW(w)) + wcslen(t));
            GlobalUnlock(h);
          }
        }
        CloseClipboard();
      }
      return kPass;
    case WM_LBUTTONUP:
    case WM_KEYUP: {
      RootedCell face(face_of_window(w));
      if (!face->is(TYPE_OBJECT)) return kPass;
      DWORD start = 0, end = 0;
      // The selection is stored as a 1-based inclusive pair. EM_GETSEL start 2 and end 7 give (3,
      // 7), the inverse of set_text_selection, and an empty selection gives none. kPass lets
      // default processing go on.
      SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      put(*face, "selected", start == end ? none_cell() : pair_cell(int32_t(start) + 1, int32_t(end)));
      MSG m = message_of(w, msg);
      m.wParam = wp, m.lParam = lp;
      make_event(m, EVT_SELECT, int32_t(start));
      return kPass;
    }
    default: return kPass;
  }
}

// Gives the focus back to the control the window face's selected names, if that control's window
// still exists.
may_gc void focus_selected(HWND window) {
  RootedCell face(face_of_window(window));
  if (!face->is(TYPE_OBJECT)) return;
  Cell sel = get(*face, "selected");
  if (HWND child = sel.is(TYPE_OBJECT) ? hwnd_of_face(sel) : nullptr; child && IsWindow(child)) SetFocus(child);
}

// Only the cursor option is read here. An odd-length options block returns before anything
// changes, so the old cursor stays.
may_gc void apply_options(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  WindowData* d = data_of(w);
  if (!d) return;
  Cell opts = get(*face, "options");
  uint32_t from = opts.is(TYPE_BLOCK) ? uint32_t(std::max(0, opts.index())) : 0;
  uint32_t n = opts.is(TYPE_BLOCK) ? block::total(opts) : 0;
  // n - min(n, from) cannot underflow when the index lies past the end of the block.
  if ((n - std::min(n, from)) % 2) return;  // a block of odd length changes nothing
  if (d->cursor_from_face && d->cursor) DestroyCursor(d->cursor);
  d->cursor = nullptr, d->cursor_from_face = false;
  if (!opts.is(TYPE_BLOCK)) return;
  for (uint32_t i = from; i + 1 < n; i += 2) {
    const Cell& key = *block::rs_abs_at(opts, i);
    const Cell& val = *block::rs_abs_at(opts, i + 1);
    if (!(key.is(TYPE_SET_WORD) || key.is(TYPE_WORD)) || symbol::text(key.w2) != "cursor") continue;
    if (!val.is(TYPE_WORD)) continue;
    // Among cursor keys the last one wins. An unknown word gives the arrow, and non-word values
    // are skipped.
    LPCWSTR id = IDC_ARROW;
    if (is_word(val, "i-beam")) id = IDC_IBEAM;
    else if (is_word(val, "hand")) id = IDC_HAND;
    else if (is_word(val, "cross")) id = IDC_CROSS;
    else if (is_word(val, "resize-ns")) id = IDC_SIZENS;
    else if (is_word(val, "resize-ew") || is_word(val, "resize-we")) id = IDC_SIZEWE;
    // A shared system cursor is loaded. cursor_from_face stays false, so free_view and later calls
    // never destroy it.
    d->cursor = LoadCursorW(nullptr, id);
  }
}

// Walks every descendant of the window face depth-first, re-placing each one and remaking its
// font. Children are pushed last first, so they are popped in pane order.
may_gc void relayout(const Cell& window_face) {
  RootedCellStack work;
  std::vector<NodeId> remade;  // fonts shared by several faces are made once
  auto push_pane = [&](const Cell& f) {
    Cell pane = get(f, "pane");
    if (!pane.is(TYPE_BLOCK)) return;
    RootedCell p(pane);
    for (int32_t i = int32_t(block::total(*p)) - 1; i >= std::max(0, p->index()); i--) {
      const Cell& child = *block::rs_abs_at(*p, uint32_t(i));
      if (child.is(TYPE_OBJECT)) work.push(child);
    }
  };
  push_pane(window_face);
  while (work.size() > 0) {
    RootedCell f(work.back());
    work.truncate(work.size() - 1);
    HWND w = hwnd_of_face(*f);
    if (!w) continue;
    Kind k = kind_of_face(*f);
    set_geometry(w, k, *f, true, true);
    if (Cell font = get(*f, "font"); font.is(TYPE_OBJECT)) {
      RootedCell fo(font);
      // Fonts are recognised by their node, so a font shared by several faces is remade once per
      // relayout.
      if (std::find(remade.begin(), remade.end(), fo->w1) == remade.end()) {
        release_font_handles(*fo);
        make_gdi_font(none_cell(), *fo, true);
        remade.push_back(fo->w1);
      }
      if (k != Kind::WINDOW && k != Kind::BASE && k != Kind::RICH_TEXT) set_control_font(*f, w);
    } else if (k != Kind::WINDOW && k != Kind::BASE && k != Kind::RICH_TEXT) {
      // Controls without a font of their own take the system's at the new DPI.
      SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(default_font()), TRUE);
    }
    if (WindowData* d = data_of(w); d && d->aux && k == Kind::GROUP_BOX)
      SendMessageW(d->aux, WM_SETFONT, reinterpret_cast<WPARAM>(default_font()), TRUE);
    push_pane(*f);
  }
}

// n tells which scroller field changed: 0 position, 1 page-size, 3 max-size, 4 visible?. Any other
// value is ignored. The change is applied to the standard bar of the parent face's window.
may_gc void scroller_changed(const Cell& scroller, int32_t n) {
  Cell parent = get(scroller, "parent");
  HWND w = parent.is(TYPE_OBJECT) ? hwnd_of_face(parent) : nullptr;
  if (!w) return;
  int bar = truthy(get(scroller, "vertical?")) ? SB_VERT : SB_HORZ;
  auto int_of = [&](const char* name, int dflt) {
    Cell c = get(scroller, name);
    if (c.is(TYPE_INTEGER)) return c.i2();
    // Floats are clamped to ±1e9 before conversion to int. Non-finite values and other types give
    // the default.
    if (c.is(TYPE_FLOAT) && std::isfinite(c.f64())) return int(std::clamp(c.f64(), -1e9, 1e9));
    return dflt;
  };
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  switch (n) {
    case 0:  // position
      si.fMask = SIF_POS;
      si.nPos = int_of("position", 0);
      SetScrollInfo(w, bar, &si, TRUE);
      break;
    case 1:  // page-size
    case 3:  // max-size
      // Page size and range are always set together, whichever one changed. SIF_DISABLENOSCROLL
      // disables the bar rather than hiding it when nothing can scroll.
      si.fMask = SIF_PAGE | SIF_RANGE | SIF_DISABLENOSCROLL;
      si.nMin = 0;
      si.nMax = std::max(0, int_of("max-size", 0));
      si.nPage = UINT(std::max(0, int_of("page-size", 0)));
      SetScrollInfo(w, bar, &si, TRUE);
      break;
    case 4:  // visible?
      ShowScrollBar(w, bar, truthy(get(scroller, "visible?")));
      break;
    default: break;
  }
}

// Measures text in units with the face's font, or the default font when there is none. A starting
// width of 0 with no DT_WORDBREAK means lines never wrap, and each newline adds a line of height.
may_gc void measure_text(const Cell& face_in, const Cell& text, float* w, float* h) {
  RootedCell face(face_in);
  std::wstring t = wide_of(text);
  Cell font = get(*face, "font");
  HFONT f = font.is(TYPE_OBJECT) ? face_gdi_font(none_cell(), font) : nullptr;
  if (!f) f = default_font();
  HWND desk = GetDesktopWindow();
  // The desktop's DC is used, so text can be measured for a face that has no view.
  HDC dc = GetDC(desk);
  HGDIOBJ old = SelectObject(dc, f);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, t.c_str(), int(t.size()), &r, DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(desk, dc);
  *w = to_units(r.right - r.left);
  *h = to_units(r.bottom - r.top);
}

}  // namespace vel::gui::win32
