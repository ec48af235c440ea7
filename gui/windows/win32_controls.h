// Native views of faces: the window class, styles and first state of each
// face type, the changed facets applied to a view, the notifications of
// controls turned into events, and the text of a widget read back into its
// face.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "cell.h"
#include "datatypes/event.h"
#include "memory.h"
#include "roots.h"

namespace vel::gui::win32 {

// What CreateWindowExW is given for a face.
struct ViewSpec {
  const wchar_t* cls = nullptr;
  DWORD style = 0, ex_style = 0;
  bool top = false;     // a top-level window
  bool title = true;    // the face's text is the window's title
  bool own_class = false;  // one of our own classes (not a system control's)
  bool modal = false;   // a window owned by the active window
  bool menu_bar = false;  // a window made with a menu bar (its frame holds it)
  int32_t x = 0, y = 0, w = 0, h = 0;  // pixels; a window's size includes its frame
};

// The class, styles and geometry of the face's view. Raises face-type for a
// type that has no view, not-done for the types whose views are built
// elsewhere (lists, tab panels, calendars, cameras).
may_gc ViewSpec view_spec(const Cell& face);
// The first state of a new view (fonts, check states, ranges, items, text,
// options), once the face is stored in the window.
may_gc void set_up_view(HWND w, const Cell& face);
// Applies the facets whose change bits are set, in their fixed order.
may_gc void apply_facets(HWND w, const Cell& face, uint32_t bits);
// Moves, sizes, shows and hides the faces' windows (their pending offset,
// size and visible? facets) in one deferred batch per parent window; the
// rest of each change (ranges, frames) is left to apply_facets.
may_gc void move_together(RootedCellStack& faces);
// What a view owns beside its window, let go of before it is destroyed.
may_gc void free_view(HWND w, const Cell& face);
// A series facet changed in place (the pane: children detached, attached
// and re-ordered).
may_gc void pane_changed(const Cell& owner, const Cell& action, const Cell& value, int32_t part);

// Reads the widget's text (index -1) or a combo item's text into the face's
// `text`, in place, with no change event.
may_gc void get_text_alt(const Cell& face, HWND w, int32_t index);
// What an event does to its face before awake sees it (a `change` reads the
// widget's text, a drop-down's `select` the item's).
may_gc void before_event(HWND w, const Cell& face, event::EventType type, int32_t extra);

// The window procedures' share: WM_COMMAND, scroll messages from controls,
// the colours of child controls, the cursor. kPass lets the message go on.
constexpr LRESULT kPass = LRESULT(-0x7FFFFFFF);
LRESULT process_command(HWND w, WPARAM wp, LPARAM lp);
LRESULT control_notify(HWND w, LPARAM lp);
LRESULT control_scroll(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT control_color(HWND w, UINT msg, WPARAM wp, LPARAM lp);
LRESULT set_cursor(HWND w, WPARAM wp, LPARAM lp);
// The superclass procedures' own handling, for the class named (VelArea,
// VelField, VelFace ...), before the system control's.
LRESULT control_message(const wchar_t* cls, HWND w, UINT msg, WPARAM wp, LPARAM lp);

// Every face of a window's panes moved, sized and given its fonts again
// at the current scale (after a change of DPI).
may_gc void relayout(const Cell& window_face);

// A field of a scroller! object changed (its number from 0): the scroll
// bar of its parent face's window follows (position, page and range,
// visibility).
may_gc void scroller_changed(const Cell& scroller, int32_t field);

// The width and height of the text in the face's font (or the default
// one), in units.
may_gc void measure_text(const Cell& face, const Cell& text, float* w, float* h);

// Gives the focus to the window face's selected child, when it has a window.
may_gc void focus_selected(HWND window);

// Whether a facet's value counts as true: anything but none and false.
bool truthy(const Cell& c);
// The value of a key of the face's options block (key: value pairs), or none.
Cell option_of(const Cell& face, std::string_view name);

// The option `cursor` of the face, as the window's cursor.
may_gc void apply_options(HWND w, const Cell& face);

// A list or combo box's row index (from 0) was picked: a select event, and
// unless its handler answered stop or changed the choice, the face's
// selected and a change event.
may_gc void row_picked(HWND ctl, const Cell& face, const MSG& m, int32_t index);

}  // namespace vel::gui::win32
