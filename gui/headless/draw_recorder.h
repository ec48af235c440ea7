// The headless platform's renderer: a draw context that records every
// operation it is given, with its arguments, in a log that scripts read
// through headless/draw-log. Images drawn on are left as they are.
#pragma once
#include <memory>

#include "cell.h"
#include "gui/draw_renderer.h"
#include "memory.h"

namespace vel::gui {

// A drawing onto an image! (its size is logged by begin).
std::unique_ptr<DrawContext> make_recording_context(const Cell& image);

// A copy of the log: a block per operation, its name then its arguments.
may_gc Cell recorded_drawing();
void clear_recorded_drawing();

}  // namespace vel::gui
