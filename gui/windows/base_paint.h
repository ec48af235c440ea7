// Painting of the windows that draw themselves (base and rich-text faces,
// and windows and panels with a draw block): through the Direct2D
// renderer, or through GDI and GDI+ when there is no Direct3D device.
#pragma once
#include <windows.h>

#include <cstdint>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// Handles WM_PAINT and WM_ERASEBKGND of a window that
// paints itself: true with *result set when it did; false for a window
// that leaves them to Windows.
bool paint_message(HWND w, UINT msg, WPARAM wp, LRESULT* result) noexcept;
// draw-face: draws cmds on the window's paint when its drawing event runs
// (elsewhere it does nothing).
may_gc void draw_face(HWND w, const Cell& cmds);
// draw on an image: the image's pixels drawn over, an error raised after
// the drawing ends.
may_gc void draw_image(const Cell& image, const Cell& cmds);
// After a face's facets changed or a redraw was asked for: a base or
// rich-text face whose colour is none or translucent becomes a layered
// window, whose frame is pushed at once (or, inside a top-level window
// that is hidden, when that window shows); others are invalidated.
may_gc void refresh(HWND w, const Cell& face);
// WM_SHOWWINDOW: the frames that the window's layered descendants owe are
// pushed.
may_gc void push_owed_frames(HWND w);
// While the drawing devices started ahead are being made, a paint fills
// the window with its colour and leaves its drawing owed: true while a
// window's is.
bool paints_owed();
// The owed windows invalidated, to be painted at their next WM_PAINT.
void release_owed_paints();
// WM_SIZE: the window's render record follows its client area.
void resize_render(HWND w) noexcept;

// Whether the window paints its face itself (Windows draws nothing of it):
// base and rich-text faces, windows and panels with a draw block, and
// layered windows.
bool paints_itself(HWND w, const Cell& face);
// The face drawn into a new image of width x height pixels as its window
// paints it, through Direct2D: its colour, image and text, then its draw
// block (whose errors are raised) or its drawing event. None when there is
// no Direct2D.
may_gc Cell render_face(HWND w, const Cell& face, uint32_t width, uint32_t height);
// Without Direct2D: the face painted through GDI and GDI+ on dc, its
// client area at the dc's origin.
may_gc void print_face(HWND w, HDC dc, const Cell& face);

}  // namespace vel::gui::win32
