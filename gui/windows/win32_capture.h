// to-image of a face on Win32: a camera's frame, the screen's pixels, a
// base face drawn into an image, or a window printed.
#pragma once
#include <windows.h>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// A face with a native window w (null for a screen face) captured into a
// new image!, or none when nothing could be captured. full_content: the
// system prints windows with their Direct2D content (PW_RENDERFULLCONTENT,
// Windows 8 and later).
may_gc Cell capture(const Cell& face, HWND w, bool full_content);

}  // namespace vel::gui::win32
