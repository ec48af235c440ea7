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
// The caret made for a base face (one per thread): the face's window, the
// window that holds the caret, and its size.
HWND g_caret_face = nullptr, g_caret_window = nullptr;
SIZE g_caret_size{};

// The window of the face a base face's `caret` option names, or null.
HWND caret_target(const Cell& face) {
  Cell named = option_of(face, "caret");
  if (!named.is(TYPE_OBJECT)) return nullptr;
  HWND w = reinterpret_cast<HWND>(uintptr_t(window_of(named)));
  return w && IsWindow(w) ? w : nullptr;
}

// Whether the thread's one caret is still the one made here: an edit
// control taking the focus makes its own in its place.
bool caret_ours() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return g_caret_window && GetGUIThreadInfo(GetCurrentThreadId(), &info) && info.hwndCaret == g_caret_window;
}

void drop_caret() {
  if (caret_ours()) DestroyCaret();
  g_caret_face = nullptr, g_caret_window = nullptr, g_caret_size = {};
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
  if (type == "base") caret_update(w, *face, true);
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
  if (w == g_caret_face || w == g_caret_window) drop_caret();
  if (w != g_context_window) return;
  g_context = nullptr, g_context_window = nullptr, g_composing = false;
}

may_gc void caret_update(HWND w, const Cell& face, bool take) {
  HWND target = caret_target(face);
  bool wanted = target && truthy(get(face, "visible?")) && truthy(get(face, "enabled?"));
  if (!wanted) {
    if (g_caret_face == w) drop_caret();
    return;
  }
  RECT r{};
  GetWindowRect(w, &r);
  POINT at{r.left, r.top};
  ScreenToClient(target, &at);
  SIZE size{r.right - r.left, r.bottom - r.top};
  // Made anew for another face, window or size; a move only moves it. One
  // another window took (an edit control given the focus) is taken back
  // only when the face is made, shown or enabled.
  bool ours = caret_ours();
  if (!ours && !take) return;
  if (!ours || g_caret_face != w || g_caret_window != target || size.cx != g_caret_size.cx ||
      size.cy != g_caret_size.cy) {
    if (!CreateCaret(target, nullptr, size.cx, size.cy)) {
      g_caret_face = nullptr, g_caret_window = nullptr, g_caret_size = {};
      return;
    }
    g_caret_face = w, g_caret_window = target, g_caret_size = size;
  }
  SetCaretPos(at.x, at.y);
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
