// Input-method composition in base and rich-text faces (win32_ime.h).
//
// One window at a time is active and composes, so the context, the
// composition flag and the font given to the composition are the
// process's, not each window's.
#include "gui/windows/win32_ime.h"

#include <imm.h>

#include "gui/platform.h"
#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_fonts.h"
#include "gui/windows/win32_window.h"
#include "roots.h"

namespace vel::gui::win32 {

namespace {

HIMC g_context = nullptr;       // taken by the active window with input-method support
HWND g_context_window = nullptr;
bool g_composing = false;
bool g_font_set = false;
LOGFONTW g_font{};              // the font last given to a composition

// The window of the face a base face's `caret` option names, or null.
HWND caret_target(const Cell& face) {
  Cell named = option_of(face, "caret");
  if (!named.is(TYPE_OBJECT)) return nullptr;
  HWND w = reinterpret_cast<HWND>(uintptr_t(window_of(named)));
  return w && IsWindow(w) ? w : nullptr;
}

void release_context() {
  if (g_context && g_context_window && IsWindow(g_context_window)) ImmReleaseContext(g_context_window, g_context);
  g_context = nullptr, g_context_window = nullptr;
}

}  // namespace

may_gc void ime_init(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  WindowData* d = data_of(w);
  if (!d) return;
  std::string_view type = type_of(*face);
  d->ime = type == "rich-text" || (type == "base" && !option_of(*face, "caret").is(TYPE_NONE));
  ime_follow_caret(w, *face);
}

may_gc void ime_message(HWND w, UINT msg, WPARAM wp) {
  WindowData* d = data_of(w);
  if (!d || !d->ime) return;
  switch (msg) {
    case WM_IME_SETCONTEXT:
      release_context();
      if (wp) g_context = ImmGetContext(w), g_context_window = g_context ? w : nullptr;
      break;
    case WM_IME_STARTCOMPOSITION: {
      g_composing = true;
      RootedCell face(face_of_window(w));
      Cell font = get(*face, "font");
      if (!font.is(TYPE_OBJECT)) break;
      RootedCell f(font);
      HFONT gdi = face_gdi_font(none_cell(), *f);
      LOGFONTW lf{};
      if (!gdi || !GetObjectW(gdi, sizeof lf, &lf)) break;
      // The context taken on activation, or the window's own for a
      // composition that starts without one.
      HIMC imc = g_context_window == w ? g_context : ImmGetContext(w);
      if (imc) {
        ImmSetCompositionFontW(imc, &lf);
        if (imc != g_context) ImmReleaseContext(w, imc);
      }
      g_font = lf, g_font_set = true;
      break;
    }
    case WM_IME_ENDCOMPOSITION: g_composing = false; break;
    default: break;
  }
}

bool ime_composing() { return g_composing; }

void ime_forget(HWND w) {
  if (w != g_context_window) return;
  g_context = nullptr, g_context_window = nullptr, g_composing = false;
}

may_gc void ime_follow_caret(HWND w, const Cell& face) {
  HWND target = caret_target(face);
  if (!target) return;
  RECT r{};
  GetWindowRect(w, &r);
  POINT at{r.left, r.top};
  ScreenToClient(target, &at);
  if (HIMC imc = ImmGetContext(target)) {
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = at;
    ImmSetCompositionWindow(imc, &form);
    ImmReleaseContext(target, imc);
  }
}

ImeState ime_state() {
  ImeState s;
  s.context = g_context != nullptr;
  s.composing = g_composing;
  s.font_set = g_font_set;
  s.font = g_font;
  return s;
}

}  // namespace vel::gui::win32
