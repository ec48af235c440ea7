// Lists, tab panels, calendars and menus on Win32 (win32_widgets.h).
//
// A list control's rows are kept beside it (the texts it was given), so
// that a change of the face's data becomes the few row edits that bring
// the control to the new rows (widgets::sync_rows) rather than a refill.
#include "gui/windows/win32_widgets.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "gui/platform.h"
#include "gui/widgets.h"
#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_window.h"
#include "platform/image.h"
#include "roots.h"
#include "unicode.h"

namespace vel::gui::win32 {

using event::EVT_CHANGE;
using event::EVT_MENU;
using event::EVT_SELECT;

namespace {

// Per-window state, kept in g_widgets under the control's HWND; it is made on the first
// g_widgets[w] and lasts until forget_widget erases it.
struct WidgetState {
  std::vector<std::u16string> rows;  // a list's rows as the control holds them
  size_t longest = 0;                // a list box's longest row in characters, which sets its extent
  // -1 means no change is under way: tab_leaving sets it, and select_tab and widget_notify put it
  // back to -1 once tab_changed has run.
  int32_t leaving_tab = -1;          // the tab a tab control leaves, from its TCN_SELCHANGING
};
// operator[] default-constructs an entry, so any function here that indexes a window gives it
// fresh state (no rows, longest 0, leaving_tab -1).
std::unordered_map<HWND, WidgetState> g_widgets;

// Reinterprets the UTF-16 units as wchar_t, which is 16 bits on Windows; the pointer is valid only
// while s lives and is unchanged.
const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Writes only when field_for_store finds a slot for the name; otherwise the store silently does
// nothing.
void put(const Cell& object, const char* name, const Cell& v) {
  if (Cell* c = field_for_store(object, name)) *c = v;
}

// window_of gives the window as an integer; 0 turns into a null HWND, which callers test before
// use.
HWND hwnd_of_face(const Cell& face) { return reinterpret_cast<HWND>(uintptr_t(window_of(face))); }

// Only a text-list uses LB_ messages; every other list face is treated as a combo box and gets CB_
// messages.
bool is_list_box(const Cell& face) { return type_of(face) == "text-list"; }

// --- lists ----------------------------------------------------------------------------------

// The rows' width in the control's font.
class TextWidth {
 public:
  // Selects the control's own font into its DC so widths match what the control draws; if the font
  // cannot be selected, old_ stays null and the destructor skips the restore.
  explicit TextWidth(HWND w) : w_(w), dc_(GetDC(w)) {
    if (dc_) old_ = SelectObject(dc_, reinterpret_cast<HGDIOBJ>(SendMessageW(w, WM_GETFONT, 0, 0)));
  }
  // The previous font goes back into the DC before the DC is released.
  ~TextWidth() {
    if (!dc_) return;
    if (old_) SelectObject(dc_, old_);
    ReleaseDC(w_, dc_);
  }
  // Width in pixels, or 0 when there is no DC or the measure fails; a 0 then clears the extent in
  // set_extent.
  int32_t of(const std::u16string& t) {
    SIZE s{};
    if (!dc_ || !GetTextExtentPoint32W(dc_, wide(t), int(t.size()), &s)) return 0;
    return s.cx;
  }

 private:
  HWND w_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// A RowSink that applies the row edits of widgets::sync_rows to a tab control as TCM_ messages; it
// keeps no state of its own.
class TabRows final : public widgets::RowSink {
 public:
  explicit TabRows(HWND w) : w_(w) {}
  void clear_rows() override { SendMessageW(w_, TCM_DELETEALLITEMS, 0, 0); }
  void delete_row(int32_t row) override { SendMessageW(w_, TCM_DELETEITEM, WPARAM(row), 0); }
  void insert_row(int32_t row, const std::u16string& text) override {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(wide(text));
    SendMessageW(w_, TCM_INSERTITEMW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  }

 private:
  HWND w_;
};

// A RowSink for a list box (box true) or a combo box; for a list box it also keeps st_->longest
// and the horizontal scroll extent in step with inserted rows.
class ControlRows final : public widgets::RowSink {
 public:
  ControlRows(HWND w, bool box, WidgetState* st) : w_(w), box_(box), st_(st) {}
  void clear_rows() override {
    SendMessageW(w_, box_ ? LB_RESETCONTENT : CB_RESETCONTENT, 0, 0);
    // Resetting longest to 0 lets the next inserted row of any length set the extent again.
    if (box_) st_->longest = 0, set_extent(0);
  }
  // Deleting a row leaves longest and the extent as they were.
  void delete_row(int32_t row) override { SendMessageW(w_, box_ ? LB_DELETESTRING : CB_DELETESTRING, WPARAM(row), 0); }
  void insert_row(int32_t row, const std::u16string& text) override {
    LRESULT count = SendMessageW(w_, box_ ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    // Positions past the end become appends, and an error count (negative) counts as 0: with 3
    // rows, row 7 inserts at 3.
    row = std::min<int32_t>(row, int32_t(std::max<LRESULT>(0, count)));
    SendMessageW(w_, box_ ? LB_INSERTSTRING : CB_INSERTSTRING, WPARAM(row), reinterpret_cast<LPARAM>(wide(text)));
    // A row is measured only when it has more characters than the longest so far: with longest 10,
    // a 12-character row is measured and its width becomes the extent.
    if (box_ && text.size() > st_->longest) {
      st_->longest = text.size();
      set_extent(TextWidth(w_).of(text));
    }
  }
  // A positive width gets 4 pixels more; 0 clears the horizontal extent.
  void set_extent(int32_t px) { SendMessageW(w_, LB_SETHORIZONTALEXTENT, WPARAM(px > 0 ? px + 4 : 0), 0); }

 private:
  HWND w_;
  bool box_;
  WidgetState* st_;
};

}  // namespace

// A full refill: st.rows is replaced first, so later sync_rows calls start from exactly what the
// control holds; redraw is off until all rows are in.
may_gc void fill_list(HWND w, const Cell& face_in) {
  // The face stays rooted because the may_gc calls below can collect.
  RootedCell face(face_in);
  bool box = is_list_box(*face);
  WidgetState& st = g_widgets[w];
  st.rows = widgets::rows_of(get(*face, "data"));
  SendMessageW(w, WM_SETREDRAW, FALSE, 0);
  SendMessageW(w, box ? LB_RESETCONTENT : CB_RESETCONTENT, 0, 0);
  size_t chars = 0;
  for (const std::u16string& r : st.rows) chars += r.size() + 1;
  // Preallocates storage for the row count and for each row's characters plus a terminator: rows
  // "ab" and "cde" give 2+1+3+1 = 7 characters, or 14 bytes.
  SendMessageW(w, box ? LB_INITSTORAGE : CB_INITSTORAGE, WPARAM(st.rows.size()), LPARAM(chars * sizeof(wchar_t)));
  for (const std::u16string& r : st.rows) SendMessageW(w, box ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(r)));
  if (box) {
    // The longest row in characters is measured: the others are taken to
    // be narrower.
    const std::u16string* longest = nullptr;
    for (const std::u16string& r : st.rows)
      if (!longest || r.size() > longest->size()) longest = &r;
    st.longest = longest ? longest->size() : 0;
    ControlRows(w, true, &st).set_extent(longest ? TextWidth(w).of(*longest) : 0);
  }
  SendMessageW(w, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(w, nullptr, TRUE);
  // A text value that is not a string counts as empty.
  Cell text = get(*face, "text");
  std::u16string t = text.is(TYPE_STRING) ? to_utf16(text.node(), text.index(), -1, false) : std::u16string();
  // A drop-down with text shows that text in its edit field in place of a row; every other case
  // selects the `selected` row.
  if (type_of(*face) == "drop-down" && !t.empty()) {
    SetWindowTextW(w, wide(t));
  } else {
    select_list_row(w, *face);
  }
}

// Turns a change in the face's data into the fewest row edits, for lists and tab panels alike.
may_gc void list_data_changed(HWND w, const Cell& face_in, const Cell& target, const Cell& action, int32_t index,
                              int32_t part) {
  RootedCell face(face_in);
  bool tabs = type_of(*face) == "tab-panel";
  WidgetState& st = g_widgets[w];
  // A non-word action becomes an empty name.
  std::string_view a = action.is(TYPE_WORD) ? symbol::text(action.w2) : std::string_view();
  // Actions that widgets::before_change picks out leave the control untouched.
  if (widgets::before_change(a)) return;
  // The rows the data should give after the change; tabs selects how a tab panel's rows are read.
  std::vector<std::u16string> want = widgets::rows_after_change(get(*face, "data"), target, a, index, part, tabs);
  if (tabs) {
    TabRows sink(w);
    widgets::sync_rows(st.rows, std::move(want), sink);
    // After the tab edits, select_tab re-applies `selected` against the new tab count.
    select_tab(w, *face);
    return;
  }
  ControlRows sink(w, is_list_box(*face), &st);
  widgets::sync_rows(st.rows, std::move(want), sink);
}

void select_list_row(HWND w, const Cell& face) {
  bool box = is_list_box(face);
  LRESULT count = SendMessageW(w, box ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  // The count comes from the control rather than st.rows, and an error count (negative) counts as
  // 0.
  int32_t row = widgets::selected_row(get(face, "selected"), int32_t(std::max<LRESULT>(0, count)));
  SendMessageW(w, box ? LB_SETCURSEL : CB_SETCURSEL, WPARAM(row), 0);
}

// Only LBN_SELCHANGE on a window whose face is an object is handled; other codes and windows pass
// on as kPass.
LRESULT list_box_command(HWND ctl, uint32_t code) {
  if (code != LBN_SELCHANGE) return kPass;
  RootedCell face(face_of_window(ctl));
  if (!face->is(TYPE_OBJECT)) return kPass;
  int32_t index = int32_t(SendMessageW(ctl, LB_GETCURSEL, 0, 0));
  // No selection (-1) is taken as handled, with no event.
  if (index < 0) return 0;
  row_picked(ctl, *face, message_of(ctl, WM_COMMAND), index);
  return 0;
}

// --- tab panels -----------------------------------------------------------------------------

namespace {

// The n-th (from 1) face of a tab panel's pane, or none.
Cell panel_of(const Cell& tab_panel, int32_t n) {
  Cell pane = get(tab_panel, "pane");
  // n counts from the pane's own index, and the bound is checked in 64 bits so index+n cannot
  // wrap: with index 2 and total 5, n=3 gives the cell at 4, and n=4 gives none.
  if (n < 1 || !pane.is(TYPE_BLOCK) || int64_t(pane.index()) + n > int64_t(block::total(pane))) return none_cell();
  Cell p = *block::rs_abs_at(pane, uint32_t(pane.index() + n - 1));
  return p.is(TYPE_OBJECT) ? p : none_cell();
}

// Sets the face's visible? and, when the panel has a window, shows or hides it; a shown panel goes
// to the top of the z-order without moving, sizing or activating.
void show_panel(const Cell& tab_panel, int32_t n, bool visible) {
  Cell panel = panel_of(tab_panel, n);
  if (!panel.is(TYPE_OBJECT)) return;
  put(panel, "visible?", logic_cell(visible));
  if (HWND p = hwnd_of_face(panel)) {
    ShowWindow(p, visible ? SW_SHOW : SW_HIDE);
    if (visible) SetWindowPos(p, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// TCN_SELCHANGING: `select` with the tab being left; false when its
// handler refuses the change.
may_gc bool tab_leaving(HWND w, const Cell& face) {
  int32_t current = int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0));
  // Stored before the event so tab_changed can tell which panel to hide even if the handler
  // changes things; the event's value is the 0-based tab index.
  g_widgets[w].leaving_tab = current;
  // Keeps the face rooted while the event handler runs.
  RootedCell f(face);
  return make_event(message_of(w, WM_NOTIFY), EVT_SELECT, current) != 0;
}

// TCN_SELCHANGE: the panels swap, `change` tells the new tab, and
// `selected` becomes it.
may_gc void tab_changed(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  // Tabs are 1-based from here on; the control's current index 0 becomes 1.
  int32_t now = int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0)) + 1;
  // leaving_tab -1 gives 0 and falls back to `selected`; leaving_tab 0 gives 1.
  int32_t left = g_widgets[w].leaving_tab + 1;
  if (left <= 0) {
    Cell sel = get(*face, "selected");
    left = sel.is(TYPE_INTEGER) ? sel.i2() : 0;
  }
  // The old panel is hidden only when it differs, so reselecting a tab never hides its panel.
  if (left != now) show_panel(*face, left, false);
  show_panel(*face, now, true);
  make_event(message_of(w, WM_NOTIFY), EVT_CHANGE, now);
  // The handler may destroy the control, so `selected` is written only while the window lives.
  if (IsWindow(w)) put(*face, "selected", integer_cell(now));
}

}  // namespace

// Rebuilds every tab from the data, stores them as the rows later diffs start from, then selects
// the tab and places the panels.
may_gc void set_tabs(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  std::vector<std::u16string> tabs = widgets::rows_of(get(*face, "data"), -1, 0, true);
  SendMessageW(w, TCM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < tabs.size(); i++) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(wide(tabs[i]));
    SendMessageW(w, TCM_INSERTITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
  }
  g_widgets[w].rows = std::move(tabs);
  select_tab(w, *face);
  place_panels(w, *face);
}

may_gc void select_tab(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  int32_t tabs = int32_t(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0));
  Cell sel = get(*face, "selected");
  // widgets::clamp_tab gives a 1-based tab, or 0 when there is none to select.
  int32_t want = widgets::clamp_tab(sel, tabs);
  if (want == 0) {
    // With no tab to select, an integer `selected` is kept as it is and anything else becomes 1.
    if (!sel.is(TYPE_INTEGER)) put(*face, "selected", integer_cell(1));
    return;
  }
  // The clamped value is written back before any event fires.
  put(*face, "selected", integer_cell(want));
  int32_t current = int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0));
  // Already current: no notifications or events.
  if (current == want - 1) return;
  // As a click does it: the control's own notifications, in their order.
  if (!tab_leaving(w, *face)) {
    // Refused: `selected` goes back to the control's current tab, 1-based.
    if (IsWindow(w)) put(*face, "selected", integer_cell(current + 1));
    return;
  }
  // The handler of the leaving event may have destroyed the control.
  if (!IsWindow(w)) return;
  // TCM_SETCURSEL sends no TCN_ notifications, so tab_changed is called by hand and leaving_tab
  // cleared as widget_notify does.
  SendMessageW(w, TCM_SETCURSEL, WPARAM(want - 1), 0);
  tab_changed(w, *face);
  g_widgets[w].leaving_tab = -1;
}

// The tab control's display area, in its client pixels; at a scale of
// exactly 1 it takes in the control's inner border (3 pixels left, 1 above,
// 1 right, 2 below), as panels have always been placed there.
RECT display_area(HWND tab) {
  RECT r{};
  GetClientRect(tab, &r);
  // FALSE turns the client rectangle into the display area inside it.
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  if (scale() == 1.0f) {
    r.left -= 3, r.top -= 1;
    r.right += 1, r.bottom += 2;
  }
  return r;
}

// The panels fill the tab control's display area. Each panel's window is a
// child of the tab control, so its offset is the area's corner there.
may_gc void place_panels(HWND w, const Cell& face_in) {
  // Offset and size are stored in units and windows moved in pixels; a size that is a pair stays a
  // pair with truncated parts (200.7 gives 200), otherwise it becomes a point.
  RootedCell face(face_in);
  RECT r = display_area(w);
  Cell pane = get(*face, "pane");
  if (!pane.is(TYPE_BLOCK)) return;
  RootedCell p(pane);
  // Runs from the pane's index to its end; a negative index starts at 0.
  for (uint32_t i = uint32_t(std::max(0, p->index())); i < block::total(*p); i++) {
    // Each panel is rooted because put can collect.
    RootedCell panel(*block::rs_abs_at(*p, i));
    if (!panel->is(TYPE_OBJECT)) continue;
    put(*panel, "offset", point2D_cell(to_units(r.left), to_units(r.top)));
    float uw = to_units(r.right - r.left), uh = to_units(r.bottom - r.top);
    put(*panel, "size", get(*panel, "size").is(TYPE_PAIR) ? pair_cell(int32_t(uw), int32_t(uh)) : point2D_cell(uw, uh));
    if (HWND pw = hwnd_of_face(*panel))
      SetWindowPos(pw, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Applies only to a panel whose parent is a tab-panel with a window: the panel goes to the top,
// fills the display area, and gets offset and size by the same rule as place_panels.
may_gc void panel_made(HWND panel, const Cell& face) {
  Cell parent = get(face, "parent");
  if (!parent.is(TYPE_OBJECT) || type_of(parent) != "tab-panel") return;
  HWND tab = hwnd_of_face(parent);
  if (!tab) return;
  RECT r = display_area(tab);
  SetWindowPos(panel, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  put(face, "offset", point2D_cell(to_units(r.left), to_units(r.top)));
  float uw = to_units(r.right - r.left), uh = to_units(r.bottom - r.top);
  put(face, "size", get(face, "size").is(TYPE_PAIR) ? pair_cell(int32_t(uw), int32_t(uh)) : point2D_cell(uw, uh));
}

// --- calendars ------------------------------------------------------------------------------

may_gc void sync_calendar(HWND w, const Cell& face) {
  // Runs in two directions: a data that widgets::calendar_day reads as a day is pushed onto the
  // control; otherwise the control's current date is read into data.
  widgets::Day d;
  if (widgets::calendar_day(get(face, "data"), &d)) {
    SYSTEMTIME st{};
    // Every time field of SYSTEMTIME stays zero; only the date is set.
    st.wYear = WORD(d.year), st.wMonth = WORD(d.month), st.wDay = WORD(d.day);
    SendMessageW(w, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&st));
    return;
  }
  SYSTEMTIME st{};
  // When the control gives no selection, the face's data is left as it is.
  if (!SendMessageW(w, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&st))) return;
  Cell date;
  date::make_at(&date, st.wYear, st.wMonth, st.wDay, 0, 0, 0, false);
  put(face, "data", date);
}

void set_calendar_color(HWND w, const Cell& face) {
  Cell c = get(face, "color");
  COLORREF color = GetSysColor(COLOR_BTNFACE);
  // A tuple of at least three bytes gives its first three as red, green and blue: 255.0.0 gives
  // RGB(255,0,0); anything else gets the system button-face colour.
  if (c.is(TYPE_TUPLE) && tuple_count(c) >= 3) color = RGB(tuple_byte(c, 0), tuple_byte(c, 1), tuple_byte(c, 2));
  SendMessageW(w, MCM_SETCOLOR, MCSC_BACKGROUND, LPARAM(color));
}

// --- menus ----------------------------------------------------------------------------------

namespace {

// Item ids count up within a menu; an item's data is its word's symbol.
HMENU build_menu(const std::vector<widgets::MenuItem>& items, bool popup, UINT* next_id) {
  // Recursive: submenus are always popups and share next_id, so items A, B (with C and D), E get
  // ids 1, 2, 3, 4, 5; separators take none.
  HMENU m = popup ? CreatePopupMenu() : CreateMenu();
  if (!m) return nullptr;
  UINT pos = 0;
  for (const widgets::MenuItem& item : items) {
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    if (item.separator) {
      mi.fMask = MIIM_FTYPE;
      mi.fType = MFT_SEPARATOR;
    } else {
      mi.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA;
      mi.dwTypeData = const_cast<wchar_t*>(wide(item.text));
      // The mask keeps ids in 15 bits, so a counter past 0x7FFF starts over from 0.
      mi.wID = (*next_id)++ & 0x7FFF;
      mi.dwItemData = item.symbol;
      if (item.submenu) {
        mi.fMask |= MIIM_SUBMENU;
        mi.hSubMenu = build_menu(item.items, true, next_id);
      }
    }
    // pos counts every entry, separators too, since TRUE inserts by position.
    InsertMenuItemW(m, pos++, TRUE, &mi);
  }
  return m;
}

// The symbol of a menu's item (searched in its submenus) by its id.
uint32_t item_symbol(HMENU m, UINT id) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_DATA;
  // FALSE looks the item up by command id; a null menu or an unknown id gives 0.
  if (!m || !GetMenuItemInfoW(m, id, FALSE, &mi)) return 0;
  return uint32_t(mi.dwItemData);
}

// The event's message carries the item's symbol whole; 0 answers none.
int32_t menu_extra(uint32_t symbol) { return int32_t(symbol & 0x7FFFFFFF); }

// A face's menu when it is a context menu.
bool has_context_menu(const Cell& face) {
  // True for a face whose menu is a block that widgets::is_menu_bar does not take as a bar for its
  // type.
  if (!face.is(TYPE_OBJECT)) return false;
  Cell menu = get(face, "menu");
  return menu.is(TYPE_BLOCK) && !widgets::is_menu_bar(menu, type_of(face));
}

}  // namespace

bool has_menu_bar(const Cell& face) { return widgets::is_menu_bar(get(face, "menu"), type_of(face)); }

may_gc HMENU make_menu_bar(const Cell& face) {
  if (!has_menu_bar(face)) return nullptr;
  // Ids start at 1 for each bar.
  UINT id = 1;
  return build_menu(widgets::parse_menu(get(face, "menu")), false, &id);
}

may_gc void set_menu_bar(HWND w, const Cell& face) {
  HMENU old = GetMenu(w);
  HMENU bar = make_menu_bar(face);
  // With no bar before or after, the window is left as it is.
  if (!bar && !old) return;
  // The face's size is the client area's: the frame grows or shrinks with
  // the bar.
  RECT c{};
  // The client size is read before SetMenu so the outer size can be worked out again around it: a
  // 400 by 300 client gets the frame, plus the bar's height when there is one.
  GetClientRect(w, &c);
  SetMenu(w, bar);
  // DestroyMenu also destroys the old bar's submenus.
  if (old) DestroyMenu(old);
  RECT r = c;
  AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), bar != nullptr, DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
  SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

may_gc bool context_menu(HWND w, HWND clicked, int32_t x, int32_t y) {
  HWND target = clicked;
  RootedCell face(face_of_window(target));
  // The clicked window's face comes first, then w's; false only when neither has a context menu.
  if (!has_context_menu(*face)) {
    target = w;
    *face = face_of_window(w);
    if (!has_context_menu(*face)) return false;
  }
  // -1, -1 comes from the keyboard, so the menu opens at the cursor.
  if (x == -1 && y == -1) {
    POINT p{};
    GetCursorPos(&p);
    x = p.x, y = p.y;
  }
  UINT id = 1;
  // Built fresh each time it opens and destroyed after; true is still returned when it cannot be
  // built.
  HMENU popup = build_menu(widgets::parse_menu(get(*face, "menu")), true, &id);
  if (!popup) return true;
  // TPM_RETURNCMD returns the chosen id (0 when dismissed) in place of posting WM_COMMAND, and
  // TPM_NONOTIFY keeps the owner from being notified.
  UINT picked = UINT(TrackPopupMenuEx(popup, TPM_LEFTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y,
                                      GetAncestor(target, GA_ROOT), nullptr));
  // The symbol is read before DestroyMenu, since the lookup needs the menu.
  uint32_t symbol = picked ? item_symbol(popup, picked) : 0;
  DestroyMenu(popup);
  // No event when the menu is dismissed or the target was destroyed while it was open.
  if (picked && IsWindow(target)) {
    MSG m = message_of(target, WM_COMMAND);
    // The message carries the menu's screen point.
    m.pt = {x, y};
    make_event(m, EVT_MENU, menu_extra(symbol));
  }
  return true;
}

may_gc void menu_bar_command(HWND w, uint32_t id) {
  // An id not found in the current bar gives 0, and the event is still sent.
  uint32_t symbol = item_symbol(GetMenu(w), id);
  make_event(message_of(w, WM_COMMAND), EVT_MENU, menu_extra(symbol));
}

// --- button images ----------------------------------------------------------------------

namespace {

// A 32-bit bitmap of an image's pixels at the list's size (scaled by the
// system when the sizes differ).
HBITMAP bitmap_of(const Cell& image, int32_t cx, int32_t cy) {
  image::Node* node = img::node_of(image);
  img::Size size = img::size_of(image);
  // No node or a zero size gives no bitmap.
  if (!node || size.w == 0 || size.h == 0) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = LONG(size.w);
  // A negative height makes the DIB top-down, so rows are copied in the image's order.
  bi.bmiHeader.biHeight = -LONG(size.h);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP full = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!full) return nullptr;
  image::Lock lock = image::lock(node, false);
  for (uint32_t y = 0; y < size.h; y++)
    std::memcpy(static_cast<uint8_t*>(bits) + size_t(y) * size.w * 4, lock.data + size_t(y) * lock.stride, size_t(size.w) * 4);
  image::unlock(lock);
  // At the requested size the bitmap is returned as is; otherwise the system scales a copy and the
  // original is deleted, and the result may be null.
  if (int32_t(size.w) == cx && int32_t(size.h) == cy) return full;
  HBITMAP scaled = reinterpret_cast<HBITMAP>(CopyImage(full, IMAGE_BITMAP, cx, cy, LR_CREATEDIBSECTION));
  DeleteObject(full);
  return scaled;
}

}  // namespace

void set_button_images(HWND w, const Cell& face) {
  Cell spec = get(face, "image");
  // One image, or a block of them (normal, hot, pressed, disabled,
  // defaulted, stylus-hot) and maybe the size they are shown at.
  std::vector<Cell> images;
  int32_t cx = 0, cy = 0;
  if (spec.is(TYPE_IMAGE)) {
    images.push_back(spec);
  } else if (spec.is(TYPE_BLOCK)) {
    // At most six images are taken; a pair with both parts positive sets the size, capped at 4096
    // each, and a later pair overrides an earlier one.
    for (uint32_t i = uint32_t(std::max(0, spec.index())); i < block::total(spec) && images.size() < 6; i++) {
      const Cell& v = *block::rs_abs_at(spec, i);
      if (v.is(TYPE_IMAGE)) images.push_back(v);
      else if (v.is(TYPE_PAIR) && v.i2() > 0 && v.i3() > 0) cx = std::min(v.i2(), 4096), cy = std::min(v.i3(), 4096);
    }
  }
  BUTTON_IMAGELIST old{};
  // The old list is detached before it is destroyed, so the button never keeps a destroyed list.
  if (SendMessageW(w, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&old)) && old.himl) {
    BUTTON_IMAGELIST none_list{};
    none_list.himl = nullptr;
    SendMessageW(w, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&none_list));
    ImageList_Destroy(old.himl);
  }
  // No image: the button keeps no list and is repainted.
  if (images.empty()) {
    InvalidateRect(w, nullptr, TRUE);
    return;
  }
  // Without a pair the first image's size is used, such as 32 by 24.
  if (cx == 0) {
    img::Size s = img::size_of(images[0]);
    cx = int32_t(s.w), cy = int32_t(s.h);
  }
  // A zero-sized first image leaves the button without a list.
  if (cx <= 0 || cy <= 0) return;
  // One image fills one slot; more fill six, missing slots repeating the first: three images give
  // slots 3 to 5 a copy of image 0.
  int slots = images.size() == 1 ? 1 : 6;
  HIMAGELIST list = ImageList_Create(cx, cy, ILC_COLOR32, slots, 0);
  if (!list) return;
  for (int i = 0; i < slots; i++) {
    const Cell& image = size_t(i) < images.size() ? images[size_t(i)] : images[0];
    HBITMAP b = bitmap_of(image, cx, cy);
    // A bitmap that cannot be made adds nothing to the list.
    if (b) ImageList_Add(list, b, nullptr);
    if (b) DeleteObject(b);
  }
  // BS_BITMAP joins the button's style, and TRUE redraws it.
  SendMessageW(w, BM_SETSTYLE, WPARAM(GetWindowLongPtrW(w, GWL_STYLE) | BS_BITMAP), TRUE);
  BUTTON_IMAGELIST bl{};
  bl.himl = list;
  bl.uAlign = BUTTON_IMAGELIST_ALIGN_CENTER;
  SendMessageW(w, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&bl));
}

// --- notifications --------------------------------------------------------------------------

LRESULT widget_notify(const NMHDR* hdr) {
  RootedCell face(face_of_window(hdr->hwndFrom));
  // Windows without an object face pass on as kPass.
  if (!face->is(TYPE_OBJECT)) return kPass;
  std::string_view type = type_of(*face);
  if (type == "tab-panel") {
    // Returning TRUE to TCN_SELCHANGING stops the control from changing tabs.
    if (hdr->code == UINT(TCN_SELCHANGING)) return tab_leaving(hdr->hwndFrom, *face) ? FALSE : TRUE;
    if (hdr->code == UINT(TCN_SELCHANGE)) {
      tab_changed(hdr->hwndFrom, *face);
      // Cleared so the next change that comes without TCN_SELCHANGING falls back to `selected`.
      g_widgets[hdr->hwndFrom].leaving_tab = -1;
      return 0;
    }
  } else if (type == "calendar" && hdr->code == UINT(MCN_SELECT)) {
    // Clearing data first makes sync_calendar read the control's new date in place of pushing the
    // old one back.
    put(*face, "data", none_cell());
    sync_calendar(hdr->hwndFrom, *face);
    make_event(message_of(hdr->hwndFrom, WM_NOTIFY), EVT_CHANGE, 0);
    return 0;
  }
  return kPass;
}

// After this, the next g_widgets[w] starts from fresh state.
void forget_widget(HWND w) { g_widgets.erase(w); }

}  // namespace vel::gui::win32
