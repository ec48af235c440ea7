// GDI fonts of font! objects and the paragraph flags of para! objects.
//
// A font's `state` holds a block [font | dpi-font text-format 96-dpi-font]
// positioned after its owner cell, which is the font object itself: a block
// whose owner cell is another font (a font copied from one in use) is
// foreign and is reset before the font gets handles of its own. The fonts
// made here are this module's: they are deleted when the font's handles
// are released (a change of name, size, style, angle or anti-alias?, or
// the last face using the font going away).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// The system's message font at the current DPI, made once per DPI (the
// stock GUI font when it cannot be made); its face name and size in points.
HFONT default_font();
const wchar_t* default_font_name();
int32_t default_font_points();

// The external-resource class "font" that holds the GDI fonts of font
// objects (released with DeleteObject once no value holds them).
int font_class();

// The font's own state block, or none (a foreign block is reset).
may_gc Cell font_state(const Cell& font);
// Makes the GDI font of the font object (at the current DPI when dpi is
// true, else at 96), stores it in the state block and enters the face (none
// for no face) in the font's parent list.
may_gc HFONT make_gdi_font(const Cell& face, const Cell& font, bool dpi);
// The font's DPI-scaled GDI font, made when missing; null when it could not be made.
may_gc HFONT face_gdi_font(const Cell& face, const Cell& font);
// Sends the face's font (or the default one) to its control.
may_gc void set_control_font(const Cell& face, HWND w);
// Deletes the font's GDI fonts; its state becomes none.
may_gc void release_font_handles(const Cell& font);
// A font field changed (its number from 0): name, size, style, angle and
// anti-alias? make the GDI font again.
may_gc void font_changed(const Cell& font, int32_t field);
// Enters the face in the font's parent list (each face once, by identity).
may_gc void link_face_to_font(const Cell& face, const Cell& font);
// Takes the face out of its font's parent list; a font no face uses any
// more lets go of its GDI fonts.
may_gc void unlink_face_from_font(const Cell& face);

// The font dialog, starting from the selected font's GDI font (Courier New
// 11 without one), fixed-pitch fonts only with mono. Confirmed, the font
// object takes the name, size and style chosen and is the answer; else none.
may_gc Cell request_font(const Cell& font, const Cell& selected, bool mono);

// The alignment and wrapping bits of a para! for a face type: window style
// bits for native controls, the text layer's flags for base faces.
uint32_t para_flags(std::string_view type, const Cell& para);
// The style bits para_flags may set for the type (cleared before they are set).
uint32_t para_mask(std::string_view type);

}  // namespace vel::gui::win32
