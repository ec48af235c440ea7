// The Win32 platform of the GUI engine (the Windows build).
#pragma once
#include <memory>

#include "gui/platform.h"

namespace vel::gui {

std::unique_ptr<Platform> make_win32_platform();
// The testing aids of system/view/platform/win32.
void register_win32_test_routines();

}  // namespace vel::gui
