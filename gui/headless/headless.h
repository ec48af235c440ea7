// The headless platform: the GUI engine's platform without a windowing
// system, for the native build and for tests of the Windows build
// (VEL_GUI=headless). Native views are counters in a view tree; every call
// is logged; screens, text metrics, the event queue, the clock and the
// requesters' answers are under the control of the script (the global
// object `headless`, gui/platform.vel).
#pragma once
#include <memory>

#include "gui/platform.h"

namespace vel::gui {

std::unique_ptr<Platform> make_headless_platform();

// The routines of the `headless` object.
void register_headless_routines();

}  // namespace vel::gui
