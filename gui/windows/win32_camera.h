// Camera faces on Win32: the video capture devices into the face's data, a
// DirectShow graph per opened device with its preview in the face's window,
// and frames handed from the capture thread to the GUI thread
// (widgets::FrameHandOff) to become images.
#pragma once
#include <windows.h>

#include <cstdint>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// A camera face's window was made: its data becomes the names of the
// devices ("No video capture hardware" is printed when there are none),
// and an integer `selected` opens that device.
may_gc void camera_init(HWND w, const Cell& face);
// `selected` changed: the device of that number (from 1) replaces the
// current one; a number outside the devices raises access/cannot-open with
// it; anything else stops the camera.
may_gc void camera_select(HWND w, const Cell& face);
// The window's size changed: the preview keeps its ratio inside it.
void camera_fit(HWND w);
// WM_USER + 1 from the capture thread: a frame is ready; it becomes the
// face's image when that is none.
may_gc void camera_take_frame(HWND w);
// A frame taken at once (3 s at most): a new image, or none.
may_gc Cell camera_grab_frame(HWND w);
// Stops the graph and the capture thread and lets go of everything.
void camera_release(HWND w);
bool is_camera(HWND w);

// A frame source of our own in place of a device, for tests: a thread that
// hands frames of width x height pixels, the top half of colour top and the
// bottom half of colour bottom (0xAARRGGBB), through the capture callback
// as a device's streaming thread does, every few milliseconds until the
// camera is released; a width of 0 stops the frames, as a covered device
// sends none.
void camera_test_source(HWND w, int32_t width, int32_t height, uint32_t top, uint32_t bottom);

}  // namespace vel::gui::win32
