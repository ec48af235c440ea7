// Input-method composition in base and rich-text faces: the input context
// taken while such a window is active, the composition drawn in the face's
// own font, and the composition window kept at the face's caret.
#pragma once
#include <windows.h>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// A new base or rich-text window's input-method support: on for rich-text
// faces and for base faces whose options name a caret face; such a base
// face's composition window is placed where it is.
may_gc void ime_init(HWND w, const Cell& face);
// WM_IME_SETCONTEXT, WM_IME_STARTCOMPOSITION and WM_IME_ENDCOMPOSITION of a
// window with input-method support; the messages go on to the default
// handling afterwards (it shows the input method's own windows).
may_gc void ime_message(HWND w, UINT msg, WPARAM wp);
// Whether a composition runs (key events read it).
bool ime_composing();
// The window goes: the context it holds and its composition end with it.
void ime_forget(HWND w);
// A base face that carries the caret moved: the composition window of the
// face it names follows it.
may_gc void ime_follow_caret(HWND w, const Cell& face);

// What the input method was told, for tests: the context held, the
// composition flag and the font (its face name and height) last given to
// a composition.
struct ImeState {
  bool context = false;
  bool composing = false;
  bool font_set = false;
  LOGFONTW font{};
};
ImeState ime_state();

}  // namespace vel::gui::win32
