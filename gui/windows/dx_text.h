// Text over DirectWrite: text formats for font objects, layouts of a
// face's text with its paragraph settings and rich-text styles, and the
// metrics the engine asks of them (size, caret positions, hit tests, line
// heights, line count).
//
// Caret positions and hit tests are computed from the layout's line and
// cluster metrics, one path on every system: some DirectWrite
// implementations do not offer the hit-test calls.
#pragma once
#include <windows.h>

#include <d2d1.h>
#include <dwrite.h>

#include <string>
#include <vector>

#include "cell.h"
#include "memory.h"
#include "gui/windows/dx_device.h"
#include "platform/win32/com.h"

namespace vel::gui::dx {

// Starts DirectWrite, which is all that measuring text needs; false when
// it is missing.
may_gc bool start_text();
// Starts every device for drawing (or takes those a worker made), as
// system/view/GPU? says; false when DirectWrite is missing.
may_gc bool start_drawing();
// system/view/GPU?: anything but false and none asks for the hardware.
bool gpu_setting();

// Paragraph flags: 1 centre, 2 right, 4 middle, 8 bottom, 16 wrap.
enum ParaFlag : int { PARA_CENTER = 1, PARA_RIGHT = 2, PARA_MIDDLE = 4, PARA_BOTTOM = 8, PARA_WRAP = 16 };
// A face's flags from its para object (none: the type's default).
int para_flags(const Cell& face);

// The text format of a font object (or of the default font for none): a
// new reference, null when DirectWrite is missing. Formats are kept by
// what they are made of (family, weight, slant, size), so a changed font
// gets a new one.
may_gc platform::win32::Com<IDWriteTextFormat> text_format(const Cell& font);

// A layout of a text with its UTF-16 form and the positions where each
// character starts in it.
struct Layout {
  platform::win32::Com<IDWriteTextLayout> layout;
  std::wstring text;
  std::vector<uint32_t> starts;  // empty when every character is one unit
  std::vector<Backdrop> backdrops;  // to paint under the text, when laid out for painting
  uint32_t units_of(uint32_t chars) const;   // characters -> UTF-16 units
  uint32_t chars_of(uint32_t units) const;   // UTF-16 units -> characters
};

// Lays out a face's text as a rich-text face: its font, para (default
// left, top, wrapped), tabs, line spacing, size (0: unlimited) and the
// style runs of its data block. With a render target, for painting: the
// text colours are set as drawing effects and the backdrops collected.
may_gc bool face_layout(const Cell& face, const Cell& text, Layout* out, ID2D1RenderTarget* paint = nullptr);

// A string's text as UTF-16 (empty for anything else).
std::wstring wide_text(const Cell& s);

// The Win32 platform's size-text and text-box-metrics.
may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h);
may_gc Cell text_box_metrics(const Cell& box, const Cell& arg, int32_t type);

// Where a caret goes and what a point hits, from line and cluster metrics.
struct HitBox {
  float x, y, width, height;
};
HitBox hit_position(IDWriteTextLayout* layout, uint32_t position);
// The text position under the point, and whether it is on the trailing
// half of the character there.
uint32_t hit_point(IDWriteTextLayout* layout, float x, float y, bool* trailing);

}  // namespace vel::gui::dx
