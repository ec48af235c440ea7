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

}  // namespace vel::gui::dx
