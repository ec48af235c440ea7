// The Win32 platform of the GUI engine (the Windows build).
#pragma once
#include <memory>

#include "gui/platform.h"

namespace vel::gui {

std::unique_ptr<Platform> make_win32_platform();
// Called first thing in the process: when the command line and standard
// input say that the GUI console's window will open (no script, or
// --catch; input not a pipe or a file; the Win32 platform not replaced by
// the headless one), its drawing devices start being made while the
// runtime boots. Only a head start: a guess that proves wrong costs a
// worker's time, never a result.
void start_console_devices(int argc, wchar_t** argv);
// With VEL_START_TRACE naming a file, each step of the start (the devices'
// worker, the first window, its paints, the waits at exit) appends a line
// to it: milliseconds since the process began, the thread, the step. For
// measuring where a start's time goes; nothing else reads it.
void trace_start(const char* step);
// The testing aids of system/view/platform/win32.
void register_win32_test_routines();

}  // namespace vel::gui
