// Lists, tab panels, calendars and menus on Win32: list boxes and combo
// boxes kept row by row in step with their face's data, tab controls with
// their panels, month calendars, menu bars and context menus, and the
// notifications of each turned into events. The rules they follow are the
// portable ones of gui/widgets.h.
#pragma once
#include <windows.h>

#include <cstdint>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// Lists (text-list: a list box; drop-list and drop-down: a combo box).
// Fills the control from the face's data and selects its `selected` row.
may_gc void fill_list(HWND w, const Cell& face);
// A change inside the data, as the face reports it: the control's rows
// (or a tab panel's tabs) follow it one row at a time.
may_gc void list_data_changed(HWND w, const Cell& face, const Cell& target, const Cell& action, int32_t index,
                              int32_t part);
// The row of the face's `selected` (none for anything outside the rows).
void select_list_row(HWND w, const Cell& face);

// Tab panels: the tabs from the face's data, the current one from its
// `selected` (as a click selects it), the panels placed in the display area.
may_gc void set_tabs(HWND w, const Cell& face);
may_gc void select_tab(HWND w, const Cell& face);
may_gc void place_panels(HWND w, const Cell& face);
// A panel made inside a tab panel: hidden unless its tab is the current one.
may_gc void panel_made(HWND panel, const Cell& face);

// Calendars: the face's date onto the control (or the control's into the
// face), and its background colour.
may_gc void sync_calendar(HWND w, const Cell& face);
void set_calendar_color(HWND w, const Cell& face);

// Menus: a window face's menu bar from its `menu` (context menus are made
// when they open). A window is made with its bar (make_menu_bar, none when
// its menu is no bar): a bar set afterwards resizes it and sends resize
// events before the face knows its window.
bool has_menu_bar(const Cell& face);
may_gc HMENU make_menu_bar(const Cell& face);
may_gc void set_menu_bar(HWND w, const Cell& face);
// WM_CONTEXTMENU in the window w for the window clicked (at a screen point,
// -1 -1 from the keyboard): true when a context menu was shown.
may_gc bool context_menu(HWND w, HWND clicked, int32_t x, int32_t y);
// WM_COMMAND from a window's menu bar: a `menu` event with the item's word.
may_gc void menu_bar_command(HWND w, uint32_t id);

// A button's image list from its `image`: one image, or a block of up to
// six (normal, hot, pressed, disabled, defaulted, stylus-hot; missing ones
// repeat the first) with a pair! for the size they are shown at. Without
// an image the button's list is removed.
void set_button_images(HWND w, const Cell& face);

// Notifications: WM_NOTIFY from tab controls and calendars, list box
// commands. kPass (win32_controls.h) when not theirs.
LRESULT widget_notify(const NMHDR* hdr);
LRESULT list_box_command(HWND ctl, uint32_t code);

// What a widget's window keeps beside it, let go of before it goes.
void forget_widget(HWND w);

}  // namespace vel::gui::win32
