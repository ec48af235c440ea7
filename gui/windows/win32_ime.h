// Input-method composition in base and rich-text faces: the input context
// taken while such a window is active, the composition drawn in the face's
// own font; and the system's caret, which a base face naming a caret face
// (the `caret` option) places in that face's window where it is, with the
// composition window.
#pragma once
#include <windows.h>

#include "cell.h"
#include "memory.h"

namespace vel::gui::win32 {

// A new base or rich-text window's input-method support: on for rich-text
// faces and for base faces whose options name a caret face; such a base
// face gets the caret (caret_update).
may_gc void ime_init(HWND w, const Cell& face);
// WM_IME_SETCONTEXT, WM_IME_STARTCOMPOSITION and WM_IME_ENDCOMPOSITION of a
// window with input-method support; the messages go on to the default
// handling afterwards (it shows the input method's own windows).
may_gc void ime_message(HWND w, UINT msg, WPARAM wp);
// Whether a composition runs (key events read it).
bool ime_composing();
// The window goes: the context it holds, its composition and the caret
// it carries or holds end with it.
void ime_forget(HWND w);
// A base face that names a caret face was made, moved, sized, shown,
// hidden, enabled or disabled: while it is shown and enabled the system's
// caret is in the named face's window at its place and size (the
// composition window there too); hidden or disabled it has none. The
// caret another window took meanwhile is taken back only with take (the
// face made, shown or enabled), never by a move.
may_gc void caret_update(HWND w, const Cell& face, bool take);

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
