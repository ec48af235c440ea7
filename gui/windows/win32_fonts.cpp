// GDI fonts of font! objects and paragraph flags (win32_fonts.h).
#include "gui/windows/win32_fonts.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/ownership.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "gui/platform.h"
#include "gui/windows/win32_window.h"
#include "platform/win32/wide.h"
#include "roots.h"
#include "unicode.h"

namespace vel::gui::win32 {

namespace {

bool same_object(const Cell& a, const Cell& b) { return a.is(TYPE_OBJECT) && b.is(TYPE_OBJECT) && a.w1 == b.w1; }

// A word, or any word of a block, naming the style.
bool has_style(const Cell& style, std::string_view name) {
  if (is_word(style, name)) return true;
  if (!style.is(TYPE_BLOCK)) return false;
  for (uint32_t i = uint32_t(std::max(0, style.index())); i < block::total(style); i++)
    if (is_word(*block::rs_abs_at(style, i), name)) return true;
  return false;
}

NONCLIENTMETRICSW& metrics() {
  static NONCLIENTMETRICSW m = [] {
    NONCLIENTMETRICSW n{};
    n.cbSize = sizeof n;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof n, &n, 0)) {
      n.lfMessageFont.lfHeight = -12;
      wcscpy(n.lfMessageFont.lfFaceName, L"Tahoma");
    }
    return n;
  }();
  return m;
}

int current_dpi() { return int(scale() * 96.0f + 0.5f); }

HFONT handle_of(const Cell& c) { return c.is(TYPE_HANDLE) ? reinterpret_cast<HFONT>(uintptr_t(handle_value(c))) : nullptr; }

void delete_font(ExternalHandle h) { DeleteObject(reinterpret_cast<HGDIOBJ>(h)); }

// Lets go of a state cell's GDI font: deleted with its external record, or
// at once when it has none. A record that no longer holds this font (freed,
// perhaps given to another handle) is not this cell's to free.
void release_cell(Cell* c) {
  int32_t record = handle_record(*c);
  if (record >= 0) {
    if (handle_value(*c)) (void)g_externals.remove(record, true);
  } else if (HFONT f = handle_of(*c)) {
    DeleteObject(f);
  }
  *c = none_cell();
}

}  // namespace

int font_class() {
  static int id = g_externals.register_class("font", delete_font);
  return id;
}

namespace {

// The DPI the system's metrics are given at.
int metrics_dpi() {
  static int dpi = [] {
    HDC dc = GetDC(nullptr);
    int d = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return d > 0 ? d : 96;
  }();
  return dpi;
}

}  // namespace

// One font per DPI met, kept for the run: controls made at any of them
// may still hold theirs.
HFONT default_font() {
  static std::vector<std::pair<int, HFONT>> made;
  int dpi = current_dpi();
  for (const auto& [d, f] : made)
    if (d == dpi) return f;
  LOGFONTW lf = metrics().lfMessageFont;
  lf.lfHeight = MulDiv(lf.lfHeight, dpi, metrics_dpi());
  HFONT f = CreateFontIndirectW(&lf);
  if (!f) f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  made.emplace_back(dpi, f);
  return f;
}

const wchar_t* default_font_name() { return metrics().lfMessageFont.lfFaceName; }

// The same at every DPI: the metrics' height at the DPI they were read at.
int32_t default_font_points() {
  int32_t h = metrics().lfMessageFont.lfHeight;
  int32_t pts = (h < 0 ? -h : h) * 72 / metrics_dpi();
  return pts > 0 ? pts : 9;
}

may_gc Cell font_state(const Cell& font_in) {
  RootedCell font(font_in);
  Cell state = get(*font, "state");
  if (!state.is(TYPE_BLOCK)) return none_cell();
  if (state.index() > 0 && uint32_t(state.index()) <= block::total(state) &&
      same_object(*block::rs_abs_at(state, uint32_t(state.index()) - 1), *font))
    return state;
  // A block that is not this font's own: another font's (copied with
  // it) or one with no owner cell. It is let go of, never changed.
  RootedCell old(state);
  ownership_unbind(*old);
  if (Cell* s = field_for_store(*font, "state")) *s = none_cell();
  return none_cell();
}

namespace {

// A new state block [font | none none none] for the font.
may_gc Cell new_font_state(const Cell& font_in) {
  RootedCell font(font_in);
  RootedCell blk(block::make_at(4));
  block::rs_append(blk->node(), *font);
  for (int i = 0; i < 3; i++) block::rs_append(blk->node(), none_cell());
  Cell positioned = series_cell(TYPE_BLOCK, blk->node(), 1);
  if (Cell* s = field_for_store(*font, "state")) *s = positioned;
  return positioned;
}

}  // namespace

may_gc void link_face_to_font(const Cell& face_in, const Cell& font_in) {
  if (!face_in.is(TYPE_OBJECT) || !font_in.is(TYPE_OBJECT)) return;
  RootedCell face(face_in), font(font_in);
  Cell list = get(*font, "parent");
  bool own = false;
  if (list.is(TYPE_BLOCK) && block::total(list) > 0) {
    const Cell& first = *block::rs_abs_at(list, 0);
    // A list whose first face uses another font (or holds no face) is
    // not this font's.
    if (first.is(TYPE_OBJECT)) {
      const Cell* f = field(first, "font");
      own = f && same_object(*f, *font);
    }
  }
  RootedCell blk(own ? series_cell(TYPE_BLOCK, list.node(), 0) : block::make_at(4));
  bool found = false;
  for (uint32_t i = 0; i < block::total(*blk) && !found; i++) found = same_object(*block::rs_abs_at(*blk, i), *face);
  if (!found) block::rs_append(blk->node(), *face);
  if (Cell* p = field_for_store(*font, "parent")) *p = series_cell(TYPE_BLOCK, blk->node(), int32_t(block::total(*blk)));
}

may_gc void release_font_handles(const Cell& font_in) {
  RootedCell font(font_in);
  Cell state = font_state(*font);
  if (!state.is(TYPE_BLOCK)) return;
  bool released = false;
  for (uint32_t k : {0u, 2u}) {
    uint32_t i = uint32_t(state.index()) + k;
    if (i >= block::total(state)) continue;
    Cell* c = block::rs_abs_at(state, i);
    if (handle_of(*c)) {
      release_cell(c);
      released = true;
    }
  }
  if (released) {
    RootedCell old(state);
    ownership_unbind(*old);
    if (Cell* s = field_for_store(*font, "state")) *s = none_cell();
  }
}

may_gc HFONT make_gdi_font(const Cell& face_in, const Cell& font_in, bool dpi) {
  RootedCell face(face_in), font(font_in);
  RootedCell state(font_state(*font));
  if (dpi && state->is(TYPE_BLOCK) && uint32_t(state->index()) + 2 < block::total(*state) &&
      !block::rs_abs_at(*state, uint32_t(state->index()) + 2)->is(TYPE_HANDLE))
    make_gdi_font(none_cell(), *font, false);
  Cell size = get(*font, "size");
  // Sizes are kept to what the text layer takes (beyond some tens of
  // thousands of points GDI gives a font a few pixels high, and the product
  // with the DPI would overflow), angles to one turn.
  constexpr int32_t kMaxPoints = 4096;
  int32_t points = size.is(TYPE_INTEGER) && size.i2() > 0 ? std::min(size.i2(), kMaxPoints) : default_font_points();
  int32_t height = -(points * (dpi ? current_dpi() : 96) / 72);
  Cell angle = get(*font, "angle");
  int orientation = angle.is(TYPE_INTEGER) ? angle.i2() % 360 * 10 : 0;
  Cell aa = get(*font, "anti-alias?");
  DWORD quality = aa.is(TYPE_LOGIC) && aa.w1 ? ANTIALIASED_QUALITY : is_word(aa, "cleartype") ? CLEARTYPE_QUALITY
                                                                                                : DEFAULT_QUALITY;
  std::wstring name;
  if (Cell n = get(*font, "name"); n.is(TYPE_STRING)) name = platform::win32::to_wide(to_utf8(n.node(), n.index()));
  if (name.empty()) name = default_font_name();
  if (name.size() > 31) name.resize(31);
  Cell style = get(*font, "style");
  HFONT f = CreateFontW(height, 0, 0, orientation, has_style(style, "bold") ? FW_BOLD : FW_DONTCARE,
                        has_style(style, "italic"), has_style(style, "underline"), has_style(style, "strike"),
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH, name.c_str());
  Cell blk = font_state(*font);
  if (!blk.is(TYPE_BLOCK)) blk = new_font_state(*font);
  uint32_t slot = uint32_t(blk.index()) + (dpi ? 0 : 2);
  if (slot < block::total(blk)) {
    Cell* c = block::rs_abs_at(blk, slot);
    // A font made again replaces the one it had. A font that could not be
    // made is a handle of 0, outside the table: the next request tries again.
    if (c->is(TYPE_HANDLE)) release_cell(c);
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(f));
    *c = f ? external_handle_cell(h, HANDLE_FONT, font_class()) : handle_cell(0, HANDLE_FONT);
  }
  link_face_to_font(*face, *font);
  return f;
}

may_gc HFONT face_gdi_font(const Cell& face_in, const Cell& font_in) {
  RootedCell face(face_in), font(font_in);
  Cell state = font_state(*font);
  HFONT f = state.is(TYPE_BLOCK) && uint32_t(state.index()) < block::total(state)
                ? handle_of(*block::rs_abs_at(state, uint32_t(state.index())))
                : nullptr;
  if (!f) return make_gdi_font(*face, *font, true);
  link_face_to_font(*face, *font);
  return f;
}

may_gc void set_control_font(const Cell& face_in, HWND w) {
  RootedCell face(face_in);
  Cell font = get(*face, "font");
  HFONT f = font.is(TYPE_OBJECT) ? face_gdi_font(*face, font) : default_font();
  SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
}

may_gc void font_changed(const Cell& font_in, int32_t n) {
  // name size style angle, and anti-alias? (5): the others (color,
  // shadow) need no new font.
  if (!(n >= 0 && n <= 3) && n != 5) return;
  RootedCell font(font_in);
  release_font_handles(*font);
  make_gdi_font(none_cell(), *font, true);
}

may_gc void unlink_face_from_font(const Cell& face_in) {
  RootedCell face(face_in);
  Cell font = get(*face, "font");
  if (!font.is(TYPE_OBJECT)) return;
  RootedCell f(font);
  Cell list = get(*f, "parent");
  if (!list.is(TYPE_BLOCK)) return;
  RootedCell blk(series_cell(TYPE_BLOCK, list.node(), 0));
  uint32_t n = block::total(*blk);
  for (uint32_t i = 0; i < n; i++) {
    if (!same_object(*block::rs_abs_at(*blk, i), *face)) continue;
    for (uint32_t j = i; j + 1 < n; j++) *block::rs_abs_at(*blk, j) = *block::rs_abs_at(*blk, j + 1);
    block::rs_clear_from(*blk, n - 1);
    break;
  }
  if (Cell* p = field_for_store(*f, "parent"); p && p->is(TYPE_BLOCK)) *p = series_cell(TYPE_BLOCK, blk->node(), int32_t(block::total(*blk)));
  if (block::total(*blk) == 0) release_font_handles(*f);
}

may_gc Cell request_font(const Cell& font_in, const Cell& selected_in, bool mono) {
  RootedCell font(font_in), selected(selected_in);
  LOGFONTW lf{};
  HFONT from = selected->is(TYPE_OBJECT) ? face_gdi_font(none_cell(), *selected) : nullptr;
  if (!from || !GetObjectW(from, sizeof lf, &lf)) {
    lf = LOGFONTW{};
    lf.lfHeight = -(current_dpi() * 11) / 72;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"Courier New");
  }
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = GetForegroundWindow();
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_PRINTERFONTS | CF_INITTOLOGFONTSTRUCT | CF_NOVERTFONTS | (mono ? CF_FIXEDPITCHONLY : 0);
  if (!ChooseFontW(&cf)) return none_cell();
  RootedCell name(string::load(platform::win32::to_utf8(lf.lfFaceName)));
  bool bold = lf.lfWeight >= FW_BOLD, italic = lf.lfItalic;
  RootedCell style(none_cell());
  if (bold && italic) {
    *style = block::make_at(2);
    block::rs_append(style->node(), word::load("bold"));
    block::rs_append(style->node(), word::load("italic"));
  } else if (bold || italic) {
    *style = word::load(bold ? "bold" : "italic");
  }
  if (Cell* c = field_for_store(*font, "name")) *c = *name;
  if (Cell* c = field_for_store(*font, "size")) *c = integer_cell(cf.iPointSize / 10);
  if (Cell* c = field_for_store(*font, "style")) *c = *style;
  // A font in use is made again for its faces.
  if (font_state(*font).is(TYPE_BLOCK)) font_changed(*font, 0);
  return *font;
}

uint32_t para_flags(std::string_view type, const Cell& para) {
  if (!para.is(TYPE_OBJECT)) return 0;
  Cell align = get(para, "align"), v_align = get(para, "v-align"), wrap = get(para, "wrap?");
  bool wraps = wrap.is(TYPE_NONE) || (wrap.is(TYPE_LOGIC) && wrap.w1);
  auto pick = [&](const Cell& c, uint32_t a, uint32_t b, uint32_t d, uint32_t dflt, const char* wa, const char* wb,
                  const char* wd) {
    return is_word(c, wa) ? a : is_word(c, wb) ? b : is_word(c, wd) ? d : dflt;
  };
  if (type == "base" || type == "rich-text") {
    bool base = type == "base";
    return pick(align, 0, 1, 2, base ? 1 : 0, "left", "center", "right") |
           pick(v_align, 0, 4, 8, base ? 4 : 0, "top", "middle", "bottom") | (wraps ? 16 : 0);
  }
  if (type == "button" || type == "toggle" || type == "check" || type == "radio") {
    bool push = type == "button" || type == "toggle";
    return pick(align, BS_LEFT, BS_CENTER, BS_RIGHT, push ? BS_CENTER : BS_LEFT, "left", "center", "right") |
           pick(v_align, BS_TOP, BS_VCENTER, BS_BOTTOM, BS_VCENTER, "top", "middle", "bottom");
  }
  if (type == "field" || type == "area")
    return pick(align, 0, ES_CENTER, ES_RIGHT, 0, "left", "center", "right") |
           pick(v_align, 0, 0x200, 0, 0, "top", "middle", "bottom") | (wraps ? 0 : ES_AUTOHSCROLL | ES_AUTOVSCROLL);
  if (type == "text")
    return pick(align, 0, SS_CENTER, SS_RIGHT, 0, "left", "center", "right") |
           pick(v_align, 0, SS_CENTERIMAGE, 0, 0, "top", "middle", "bottom") | (wraps ? 0 : SS_ENDELLIPSIS);
  return 0;
}

uint32_t para_mask(std::string_view type) {
  if (type == "base" || type == "rich-text") return 0x2F;
  if (type == "button" || type == "toggle" || type == "check" || type == "radio") return 0xF00;
  // With the vertical centring bit (0x200), so that a paragraph moved off
  // `middle` does not stay centred.
  if (type == "field" || type == "area" || type == "text") return 0x42C3;
  return 0;
}

}  // namespace vel::gui::win32
