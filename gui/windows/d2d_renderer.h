// The Direct2D renderer of the draw dialect: a DrawContext on a window
// (its render record's swap chain, presented at the end) or on an image
// (a WIC bitmap render target over the image's pixels).
#pragma once
#include <windows.h>

#include <memory>

#include "cell.h"
#include "gui/draw_renderer.h"
#include "memory.h"

namespace vel::gui::dx {

// A drawing onto an image! (rooted by the caller for the drawing's life).
std::unique_ptr<DrawContext> image_context(const Cell& image);
// A drawing onto a window, which paints its face's background first (the
// face rooted by the caller). read_back: the frame is left in the back
// buffer for read_back_layered instead of being presented.
std::unique_ptr<DrawContext> window_context(HWND window, const Cell& face, bool read_back);
// A drawing of a window's face onto an image! of its client size, as the
// window paints it: its background first, at the window's DPI (both rooted
// by the caller).
std::unique_ptr<DrawContext> face_image_context(HWND window, const Cell& face, const Cell& image);

}  // namespace vel::gui::dx
