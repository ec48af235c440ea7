// Layered base faces on systems before Windows 8, which has no layered
// child windows: such a face's window is a top-level layered tool window
// (a popup owned by its window face's window) that is kept in step with
// the window it would be a child of by hand: placed in screen coordinates
// at its face's offset, clipped to its ancestors' client areas, shown only
// while that window is shown. On Windows 8 and later a layered base face
// stays a child window and none of this runs.
#pragma once
#include <windows.h>

#include <vector>

#include "cell.h"
#include "gui/platform.h"
#include "memory.h"

namespace vel::gui::win32 {

// The system's version as the backend decides by it; a version forced for
// tests (force_system_version, major 0 gives the real one back) stands in
// for the real one.
OsVersion system_version();
void force_system_version(int32_t major, int32_t minor);
// Windows 8 (6.2) or later: layered windows may be child windows, text
// may be drawn with colour fonts, and a window printed with its Direct2D
// content.
bool windows8_or_later();

// Whether the window is a layered base face's top-level window.
bool is_layered_popup(HWND w);
// The child window of a base face that must become layered turns into a
// top-level layered tool window owned by its parent's top-level window,
// where the child was on the screen.
may_gc void make_layered_popup(HWND w);
// The popup's parent window is now parent (null: its face left the pane);
// it is placed, clipped and shown or hidden accordingly.
may_gc void set_layered_parent(HWND w, HWND parent);
// Places, clips, shows or hides one popup after its own face changed.
may_gc void follow_parent(HWND w);
// The popups whose parent is the window or lies inside it, in the order
// they were made.
std::vector<HWND> layered_popups_in(HWND w);
// A window moved, was sized, shown or hidden: every popup whose parent is
// it or lies inside it follows, in one deferred batch.
may_gc void parent_moved(HWND w);

}  // namespace vel::gui::win32
