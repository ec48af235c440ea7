// Painting of the windows that draw themselves (base and rich-text faces,
// and windows and panels with a draw block): through the Direct2D
// renderer, or through GDI and GDI+ when there is no Direct3D device.
#pragma once
#include <windows.h>

namespace vel::gui::win32 {

// Handles WM_PAINT and WM_ERASEBKGND of a window that
// paints itself: true with *result set when it did; false for a window
// that leaves them to Windows.
bool paint_message(HWND w, UINT msg, WPARAM wp, LRESULT* result) noexcept;
// WM_SIZE: the window's render record follows its client area.
void resize_render(HWND w) noexcept;

}  // namespace vel::gui::win32
