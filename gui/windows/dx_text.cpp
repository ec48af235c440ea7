// Text over DirectWrite (dx_text.h).
//
// Family names are looked up in the system's collection before a format is
// made: a format of a family the system lacks draws nothing, so a missing
// one falls back to the default font's family and then to one the system
// has. Sizes are points (x 96 / 72 for DirectWrite's units), kept between
// 1 and kMaxPoints so that an absurd size cannot ask for glyphs of
// unbounded size.
#include "gui/windows/dx_text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "gui/platform.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_window.h"
#include "platform/win32/wide.h"
#include "roots.h"
#include "unicode.h"

namespace vel::gui::dx {

using platform::win32::Com;

namespace {

// Font sizes are clamped to this many points before conversion, so 4096 points is at most 4096 ×
// 96 / 72 ≈ 5461 DIPs.
constexpr float kMaxPoints = 4096;
// Once this many formats are cached, every cached one is released and the cache starts over rather
// than evicting one at a time.
constexpr size_t kFormatCacheSize = 128;

// A word matches in both its plain and its lit-word form, so 'bold and bold are read the same.
bool is_word(const Cell& c, std::string_view text) {
  return (c.is(TYPE_WORD) || c.is(TYPE_LIT_WORD)) && symbol::text(c.w2) == text;
}

std::wstring wide_of(const Cell& s) { return wide_text(s); }

// The size is clamped to 1..kMaxPoints before conversion: 9 points gives 12 DIPs, 0 or a negative
// size gives 1 point, about 1.33 DIPs.
float points_to_dips(float points) { return std::clamp(points, 1.0f, kMaxPoints) * 96.0f / 72.0f; }

// The default font's name and size (system/view/fonts), read before any
// face field, since reading them runs code.
struct Defaults {
  std::wstring name;
  // Used when system/view/fonts/size is missing, not an integer or not positive.
  float size = 9;
};
// The result is a plain copy with no cells in it. Callers read it before looking up face fields,
// so the pointers they get from field stay valid.
may_gc Defaults defaults() {
  Defaults d;
  Cell size = win32::value_at("system/view/fonts/size");
  if (size.is(TYPE_INTEGER) && size.i2() > 0) d.size = float(size.i2());
  Cell name = win32::value_at("system/view/fonts/system");
  if (name.is(TYPE_STRING)) {
    // The name is rooted while it is converted, since it is read after value_at, which may have
    // run code.
    RootedCell held(name);
    d.name = wide_of(*held);
  }
  return d;
}

// An empty name is never looked up and never counts as existing.
bool family_exists(IDWriteFontCollection* fonts, const std::wstring& name) {
  UINT32 index = 0;
  BOOL exists = FALSE;
  return !name.empty() && SUCCEEDED(fonts->FindFamilyName(name.c_str(), &index, &exists)) && exists;
}

// The family to ask for: the name when the system has it, else the
// default's, else a common one, else the collection's first family.
std::wstring resolve_family(const std::wstring& name, const std::wstring& fallback) {
  // Answers are cached per name and fallback pair, so each pair searches the system collection
  // only once.
  static std::map<std::wstring, std::wstring> resolved;
  // The newline keeps pairs such as ("ab","c") and ("a","bc") from sharing a key.
  std::wstring key = name + L'\n' + fallback;
  if (auto it = resolved.find(key); it != resolved.end()) return it->second;
  Com<IDWriteFontCollection> fonts;
  std::wstring out = name;
  // When DirectWrite or its collection is missing, the name is answered unchanged.
  if (devices().dwrite && SUCCEEDED(devices().dwrite->GetSystemFontCollection(fonts.out(), FALSE))) {
    static const wchar_t* const kCommon[] = {L"Segoe UI", L"Tahoma", L"Arial", L"Liberation Sans", L"DejaVu Sans"};
    if (!family_exists(fonts.get(), out)) {
      out = fallback;
      // Each common family replaces out only while out is still missing, so the loop stops at the
      // first one the system has. If it has none, out ends on the last name in the list, which the
      // next check rejects.
      for (const wchar_t* c : kCommon)
        if (!family_exists(fonts.get(), out)) out = c;
      if (!family_exists(fonts.get(), out)) {
        out.clear();
        Com<IDWriteFontFamily> family;
        Com<IDWriteLocalizedStrings> names;
        UINT32 length = 0;
        if (fonts->GetFontFamilyCount() > 0 && SUCCEEDED(fonts->GetFontFamily(0, family.out())) &&
            SUCCEEDED(family->GetFamilyNames(names.out())) && SUCCEEDED(names->GetStringLength(0, &length))) {
          // GetStringLength does not count the terminator, so one more unit is made room for. The
          // later resize trims out to the text actually written.
          out.resize(length + 1);
          if (FAILED(names->GetString(0, out.data(), length + 1))) out.clear();
          out.resize(wcslen(out.c_str()));
        }
      }
    }
  }
  // The cache is simply emptied once it holds more than 256 pairs, which bounds its size when many
  // distinct names are asked for.
  if (resolved.size() > 256) resolved.clear();
  resolved[key] = out;
  return out;
}

struct FormatKey {
  std::wstring family;
  int weight, style;
  float size;
  // Formats are shared by family, weight, style and size in DIPs. The locale is not part of the
  // key, since all formats use devices().locale.
  bool operator<(const FormatKey& o) const {
    return std::tie(family, weight, style, size) < std::tie(o.family, o.weight, o.style, o.size);
  }
};
std::map<FormatKey, IDWriteTextFormat*> g_formats;
// The natural line height and baseline of each cached format's font: a
// layout of its own to measure, as costly as the text's, so made once.
struct NaturalLine {
  float height, baseline;
};
// Keyed by the cached format's pointer, so this map must be cleared whenever the formats it points
// to are released.
std::map<IDWriteTextFormat*, NaturalLine> g_natural_lines;

// The returned pointer stays owned by the cache. A caller that keeps it must AddRef, as
// face_format does.
IDWriteTextFormat* cached_format(const FormatKey& key) {
  if (auto it = g_formats.find(key); it != g_formats.end()) return it->second;
  IDWriteTextFormat* f = nullptr;
  if (FAILED(devices().dwrite->CreateTextFormat(key.family.c_str(), nullptr, DWRITE_FONT_WEIGHT(key.weight),
                                               DWRITE_FONT_STYLE(key.style), DWRITE_FONT_STRETCH_NORMAL, key.size,
                                               devices().locale, &f)))
    return nullptr;
  // Clearing happens before the new format is inserted, so the format just made survives. Formats
  // still held elsewhere live on through their own references. The natural lines go too, as a new
  // format could reuse a freed pointer.
  if (g_formats.size() >= kFormatCacheSize) {
    for (auto& [k, v] : g_formats) v->Release();
    g_formats.clear();
    g_natural_lines.clear();
  }
  g_formats[key] = f;
  return f;
}

// The style words of a font: one word or a block of words.
template <typename F>
void each_style(const Cell* style, F&& f) {
  if (!style) return;
  if (style->is(TYPE_WORD)) {
    f(*style);
  } else if (style->is(TYPE_BLOCK)) {
    // Iteration starts at the block's current index, so only the words from its position on are
    // read.
    for (uint32_t i = uint32_t(std::max(0, style->index())); i < block::total(*style); i++)
      f(*block::rs_abs_at(*style, i));
  }
}

// A format made for this face (its para, tabs and line spacing applied)
// is a copy: the cached ones are shared by every face of the font.
Com<IDWriteTextFormat> face_format(const Cell& font, const Defaults& d) {
  // The defaults give the starting key; the font object's size, name and style fields then
  // override it.
  FormatKey key{d.name, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL, points_to_dips(d.size)};
  if (font.is(TYPE_OBJECT)) {
    if (const Cell* s = field(font, "size"); s && s->is(TYPE_INTEGER) && s->i2() > 0) key.size = points_to_dips(float(s->i2()));
    if (const Cell* n = field(font, "name"); n && n->is(TYPE_STRING)) {
      key.family = wide_of(*n);
      // Names are cut to 31 UTF-16 units, and apply_runs does the same for run names.
      if (key.family.size() > 31) key.family.resize(31);
    }
    each_style(field(font, "style"), [&](const Cell& w) {
      if (is_word(w, "bold")) key.weight = DWRITE_FONT_WEIGHT_BOLD;
      if (is_word(w, "italic")) key.style = DWRITE_FONT_STYLE_ITALIC;
    });
  }
  key.family = resolve_family(key.family, d.name);
  IDWriteTextFormat* f = cached_format(key);
  // The caller gets its own reference, so a later flush of the cache does not free a format still
  // in use.
  if (f) f->AddRef();
  return Com<IDWriteTextFormat>(f);
}

// A copy with the same family, weight, style, stretch and size. On failure, f stays null and the
// caller gives up.
Com<IDWriteTextFormat> fresh_format(IDWriteTextFormat* like) {
  Com<IDWriteTextFormat> f;
  UINT32 n = like->GetFontFamilyNameLength();
  std::wstring family(n + 1, L'\0');
  like->GetFontFamilyName(family.data(), n + 1);
  devices().dwrite->CreateTextFormat(family.c_str(), nullptr, like->GetFontWeight(), like->GetFontStyle(),
                                     like->GetFontStretch(), like->GetFontSize(), devices().locale, f.out());
  return f;
}

// Center wins over right, and middle over bottom. With no flag the text is leading-aligned at the
// top, and without PARA_WRAP it stays on one line.
void apply_para(IDWriteTextFormat* f, int flags) {
  f->SetTextAlignment(flags & PARA_CENTER  ? DWRITE_TEXT_ALIGNMENT_CENTER
                      : flags & PARA_RIGHT ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                           : DWRITE_TEXT_ALIGNMENT_LEADING);
  f->SetParagraphAlignment(flags & PARA_MIDDLE   ? DWRITE_PARAGRAPH_ALIGNMENT_CENTER
                           : flags & PARA_BOTTOM ? DWRITE_PARAGRAPH_ALIGNMENT_FAR
                                                 : DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
  f->SetWordWrapping(flags & PARA_WRAP ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP);
}

bool number_of(const Cell* c, float* out) {
  // Non-finite floats are refused, so NaN or infinity never reaches DirectWrite.
  if (c && c->is(TYPE_INTEGER)) return *out = float(c->i2()), true;
  if (c && c->is(TYPE_FLOAT) && std::isfinite(c->f64())) return *out = float(c->f64()), true;
  return false;
}

// Line spacing never goes below the font's natural line height, measured
// on the cached format f was copied from (the same font).
void apply_line_spacing(IDWriteTextFormat* f, IDWriteTextFormat* shared, const Cell* value) {
  float spacing = 0;
  // A none value (or null) means spacing 0, which the max below turns into the natural height. Any
  // other non-number leaves the format's default spacing alone.
  if (value && !value->is(TYPE_NONE) && !number_of(value, &spacing)) return;
  auto it = g_natural_lines.find(shared);
  if (it == g_natural_lines.end()) {
    Com<IDWriteTextLayout> probe;
    DWRITE_LINE_METRICS line{};
    UINT32 count = 0;
    // The natural height comes from laying out a single "I" in the shared format. If that fails,
    // nothing is cached and the spacing is left as is.
    if (FAILED(devices().dwrite->CreateTextLayout(L"I", 1, shared, FLT_MAX, FLT_MAX, probe.out())) ||
        FAILED(probe->GetLineMetrics(&line, 1, &count)) || count < 1)
      return;
    it = g_natural_lines.emplace(shared, NaturalLine{line.height, line.baseline}).first;
  }
  // With a natural height of 16, a value of 10 gives 16 and a value of 20 gives 20. The baseline
  // is always the font's own.
  f->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, std::max(spacing, it->second.height), it->second.baseline);
}

float limit_of(float v) { return v <= 0 ? FLT_MAX : float(int(v + 0.5f)) + 0.5f; }

// Positions where each character starts in the UTF-16 text, when some
// character takes two units.
std::vector<uint32_t> starts_of(const std::wstring& t) {
  std::vector<uint32_t> starts;
  bool pairs = false;
  for (wchar_t c : t)
    if (c >= 0xD800 && c <= 0xDBFF) pairs = true;
  if (!pairs) return starts;
  for (uint32_t i = 0; i < t.size(); i++) {
    // A low surrogate is skipped only when it directly follows a high one. A lone surrogate still
    // counts as a character.
    if (i > 0 && t[i] >= 0xDC00 && t[i] <= 0xDFFF && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF) continue;
    starts.push_back(i);
  }
  return starts;
}

void set_color(IDWriteTextLayout* t, ID2D1RenderTarget* paint, uint32_t key, DWRITE_TEXT_RANGE range) {
  Com<ID2D1SolidColorBrush> b;
  // The layout keeps its own reference to the brush as a drawing effect, so the local Com may
  // release it when it goes.
  if (SUCCEEDED(paint->CreateSolidColorBrush(to_d2d_color(key), b.out()))) t->SetDrawingEffect(b.get(), range);
}

// The style runs of a rich-text face's data: a pair (1-based start and
// length, in characters) followed by its attributes. What is not an
// attribute of the text's shape (colours, backdrops) is passed over here.
void apply_runs(const Cell& data, Layout& l, const std::wstring& fallback_family, ID2D1RenderTarget* paint) {
  uint32_t total = block::total(data);
  // The character count is the one that run starts and lengths are clamped to.
  uint32_t chars = l.starts.empty() ? uint32_t(l.text.size()) : uint32_t(l.starts.size());
  DWRITE_TEXT_RANGE range{0, 0};
  bool have = false;
  for (uint32_t i = uint32_t(std::max(0, data.index())); i < total; i++) {
    const Cell& v = *block::rs_abs_at(data, i);
    if (v.is(TYPE_PAIR)) {
      // The 1-based start and the length are clamped into the text. With 10 characters, 2x3 gives
      // characters 1..4 and 9x5 gives 8..10. The range is then converted to UTF-16 units.
      int64_t start = std::clamp<int64_t>(int64_t(v.i2()) - 1, 0, chars);
      int64_t end = std::clamp<int64_t>(start + std::max<int64_t>(0, v.i3()), start, chars);
      range = {l.units_of(uint32_t(start)), l.units_of(uint32_t(end)) - l.units_of(uint32_t(start))};
      // Attributes that come before any pair, or after a pair whose range is empty, are skipped.
      have = range.length > 0;
      continue;
    }
    if (!have) continue;
    IDWriteTextLayout* t = l.layout.get();
    if (is_word(v, "bold")) t->SetFontWeight(DWRITE_FONT_WEIGHT_BOLD, range);
    else if (is_word(v, "italic")) t->SetFontStyle(DWRITE_FONT_STYLE_ITALIC, range);
    else if (is_word(v, "underline")) t->SetUnderline(TRUE, range);
    else if (is_word(v, "strike")) t->SetStrikethrough(TRUE, range);
    else if (v.is(TYPE_INTEGER) && v.i2() > 0) t->SetFontSize(points_to_dips(float(v.i2())), range);
    else if (v.is(TYPE_TUPLE) && paint) set_color(t, paint, color_key(v), range);
    else if (is_word(v, "backdrop") && i + 1 < total && block::rs_abs_at(data, i + 1)->is(TYPE_TUPLE)) {
      // A backdrop takes the tuple that follows it, and i++ keeps that tuple from being read again
      // as a text colour. Backdrops are only collected when painting.
      if (paint) l.backdrops.push_back({range.startPosition, range.length, color_key(*block::rs_abs_at(data, i + 1))});
      i++;
    }
    else if (v.is(TYPE_STRING)) {
      std::wstring name = wide_of(v);
      if (name.size() > 31) name.resize(31);
      t->SetFontFamilyName(resolve_family(name, fallback_family).c_str(), range);
    }
  }
}

// --- hit testing from line and cluster metrics ---

struct LineBox {
  uint32_t start, length;  // UTF-16 units, the newline included
  uint32_t first_cluster, clusters;
  float x, y, height;
};

struct Geometry {
  std::vector<LineBox> lines;
  std::vector<DWRITE_CLUSTER_METRICS> clusters;
  uint32_t length = 0;  // UTF-16 units of the text
};

Geometry geometry_of(IDWriteTextLayout* layout) {
  Geometry g;
  // Buffers sized from the metrics: not every implementation answers the
  // count when asked with an empty buffer.
  DWRITE_TEXT_METRICS m{};
  layout->GetMetrics(&m);
  UINT32 n = m.lineCount;
  // One more line than the metrics count is made room for. The vector is then trimmed to the count
  // actually returned, or to nothing on failure.
  std::vector<DWRITE_LINE_METRICS> lines(n + 1);
  if (FAILED(layout->GetLineMetrics(lines.data(), UINT32(lines.size()), &n))) n = 0;
  lines.resize(std::min<size_t>(n, lines.size()));
  UINT32 c = 0;
  g.clusters.resize(256);
  HRESULT hr = layout->GetClusterMetrics(g.clusters.data(), UINT32(g.clusters.size()), &c);
  // The first try uses 256 clusters; only a longer text needs a second call with the exact count.
  if (hr == E_NOT_SUFFICIENT_BUFFER && c > g.clusters.size()) {
    g.clusters.resize(c);
    hr = layout->GetClusterMetrics(g.clusters.data(), UINT32(g.clusters.size()), &c);
  }
  if (FAILED(hr)) c = 0;
  g.clusters.resize(std::min<size_t>(c, g.clusters.size()));
  float box_width = layout->GetMaxWidth();
  // An unbounded layout (width FLT_MAX from limit_of) aligns against the text's own widest line
  // instead.
  if (box_width >= FLT_MAX / 2) box_width = m.widthIncludingTrailingWhitespace;
  DWRITE_TEXT_ALIGNMENT align = layout->GetTextAlignment();
  float y = m.top;
  uint32_t pos = 0, ci = 0, cpos = 0;
  for (const DWRITE_LINE_METRICS& lm : lines) {
    LineBox b{pos, lm.length, ci, 0, 0, y, lm.height};
    float width = 0, trailing = 0;
    // Trailing whitespace is left out of the width used for alignment, so a centred "ab " is
    // centred on "ab".
    uint32_t visible_end = pos + lm.length - lm.trailingWhitespaceLength;
    // Clusters go to this line while their start lies before its end. The lines' lengths and the
    // clusters' lengths are both in UTF-16 units, so the two stay in step.
    while (ci < g.clusters.size() && cpos < pos + lm.length) {
      if (cpos < visible_end) width += g.clusters[ci].width;
      else trailing += g.clusters[ci].width;
      cpos += g.clusters[ci].length;
      ci++, b.clusters++;
    }
    if (align == DWRITE_TEXT_ALIGNMENT_CENTER) b.x = (box_width - width) / 2;
    else if (align == DWRITE_TEXT_ALIGNMENT_TRAILING) b.x = box_width - width;
    g.lines.push_back(b);
    pos += lm.length;
    y += lm.height;
  }
  g.length = pos;
  return g;
}

}  // namespace

int para_flags(const Cell& face) {
  bool rich = type_of(face) == "rich-text";
  const Cell* para = field(face, "para");
  // With no para object, rich-text faces wrap from the top left, and other faces are centred both
  // ways on one line.
  if (!para || !para->is(TYPE_OBJECT)) return rich ? PARA_WRAP : PARA_CENTER | PARA_MIDDLE;
  int flags = 0;
  const Cell* align = field(*para, "align");
  if (align && is_word(*align, "center")) flags |= PARA_CENTER;
  else if (align && is_word(*align, "right")) flags |= PARA_RIGHT;
  else if (!rich && !(align && is_word(*align, "left"))) flags |= PARA_CENTER;
  const Cell* v = field(*para, "v-align");
  if (v && is_word(*v, "middle")) flags |= PARA_MIDDLE;
  else if (v && is_word(*v, "bottom")) flags |= PARA_BOTTOM;
  else if (!rich && !(v && is_word(*v, "top"))) flags |= PARA_MIDDLE;
  const Cell* wrap = field(*para, "wrap?");
  // Wrapping is on when wrap? is missing, none or a true logic value. Any other value turns it
  // off.
  if (!wrap || wrap->is(TYPE_NONE) || (wrap->is(TYPE_LOGIC) && wrap->w1 != 0)) flags |= PARA_WRAP;
  return flags;
}

uint32_t Layout::units_of(uint32_t chars) const {
  if (starts.empty()) return std::min<uint32_t>(chars, uint32_t(text.size()));
  // A character index past the end gives the text's length in units, so the end of a range always
  // lands on the text's end.
  return chars < starts.size() ? starts[chars] : uint32_t(text.size());
}

uint32_t Layout::chars_of(uint32_t units) const {
  if (starts.empty()) return std::min<uint32_t>(units, uint32_t(text.size()));
  if (units >= text.size()) return uint32_t(starts.size());
  // The character whose start is the last one not after units. With starts {0, 1, 3}, unit 2 (a
  // low surrogate) gives character 1, and unit 3 gives character 2.
  return uint32_t(std::upper_bound(starts.begin(), starts.end(), units) - starts.begin()) - 1;
}

may_gc Com<IDWriteTextFormat> text_format(const Cell& font_in) {
  // The font is rooted first, because defaults() runs code that may move cells.
  RootedCell font(font_in);
  if (!start_text()) return {};
  Defaults d = defaults();
  return face_format(*font, d);
}

std::wstring wide_text(const Cell& s) {
  return s.is(TYPE_STRING) ? platform::win32::to_wide(to_utf8(s.node(), s.index())) : std::wstring();
}

may_gc bool face_layout(const Cell& face_in, const Cell& text_in, Layout* out, ID2D1RenderTarget* paint) {
  RootedCell face(face_in), text(text_in);
  if (!start_text()) return false;
  Defaults d = defaults();
  const Cell* font = field(*face, "font");
  // A face without a font field gets the defaults' family and size.
  Com<IDWriteTextFormat> shared = face_format(font ? *font : none_cell(), d);
  if (!shared) return false;
  // A copy is styled so that para, tabs and line spacing never change the format shared in the
  // cache.
  Com<IDWriteTextFormat> f = fresh_format(shared.get());
  if (!f) return false;
  apply_para(f.get(), para_flags(*face));
  float tabs = 0;
  if (number_of(field(*face, "tabs"), &tabs) && tabs > 0) f->SetIncrementalTabStop(tabs);
  if (const Cell* spacing = field(*face, "line-spacing")) apply_line_spacing(f.get(), shared.get(), spacing);
  float w = 0, h = 0;
  if (const Cell* size = field(*face, "size"); size && size->is(TYPE_PAIR)) {
    w = float(size->i2()), h = float(size->i3());
  } else if (size && size->is(TYPE_POINT2D)) {
    w = point_coord(*size, 0), h = point_coord(*size, 1);
  }
  // A non-finite size becomes 0, which limit_of treats as unbounded.
  if (!std::isfinite(w)) w = 0;
  if (!std::isfinite(h)) h = 0;
  out->text = wide_of(*text);
  out->starts = starts_of(out->text);
  if (FAILED(devices().dwrite->CreateTextLayout(out->text.c_str(), UINT32(out->text.size()), f.get(), limit_of(w),
                                               limit_of(h), out->layout.out())))
    return false;
  if (font && font->is(TYPE_OBJECT)) {
    DWRITE_TEXT_RANGE all{0, UINT32(out->text.size())};
    // The font colour covers the whole text. Colours from the data runs, set later, override it
    // within their ranges.
    if (const Cell* c = field(*font, "color"); c && c->is(TYPE_TUPLE) && paint)
      set_color(out->layout.get(), paint, color_key(*c), all);
    each_style(field(*font, "style"), [&](const Cell& s) {
      if (is_word(s, "underline")) out->layout->SetUnderline(TRUE, all);
      if (is_word(s, "strike")) out->layout->SetStrikethrough(TRUE, all);
    });
  }
  // A block of one value cannot hold a pair and an attribute, so runs are read only from longer
  // data.
  if (const Cell* data = field(*face, "data"); data && data->is(TYPE_BLOCK) && block::rs_length(*data) > 1)
    apply_runs(*data, *out, d.name, paint);
  return true;
}

bool start_text() { return start_writer(); }

bool gpu_setting() {
  Cell gpu = win32::value_at("system/view/GPU?");
  // Hardware is chosen unless GPU? is a false logic value or none. A missing or other value means
  // true.
  return !(gpu.is(TYPE_LOGIC) && gpu.w1 == 0) && !gpu.is(TYPE_NONE);
}

bool start_drawing() {
  if (!devices().started) start(gpu_setting());
  // The answer reflects DirectWrite alone; a failed Direct3D device only sets the no-DirectX flag.
  return devices().dwrite != nullptr;
}

HitBox hit_position(IDWriteTextLayout* layout, uint32_t position) {
  Geometry g = geometry_of(layout);
  if (g.lines.empty()) return {0, 0, 0, 0};
  size_t li = 0;
  while (li + 1 < g.lines.size() && position >= g.lines[li].start + g.lines[li].length) li++;
  const LineBox& b = g.lines[li];
  float x = b.x, width = 0;
  uint32_t cpos = b.start;
  for (uint32_t k = 0; k < b.clusters; k++) {
    const DWRITE_CLUSTER_METRICS& c = g.clusters[b.first_cluster + k];
    if (position < cpos + c.length) {
      // A newline's cluster has width 0, so a caret at the end of a line is drawn with no width.
      width = c.isNewline ? 0 : c.width;
      break;
    }
    x += c.width;
    cpos += c.length;
  }
  // When the position lies past every cluster of the line, x is the line's end and the width stays
  // 0.
  return {x, b.y, width, b.height};
}

uint32_t hit_point(IDWriteTextLayout* layout, float x, float y, bool* trailing) {
  *trailing = false;
  Geometry g = geometry_of(layout);
  if (g.lines.empty()) return 0;
  size_t li = 0;
  while (li + 1 < g.lines.size() && y >= g.lines[li].y + g.lines[li].height) li++;
  const LineBox& b = g.lines[li];
  float cx = b.x;
  uint32_t cpos = b.start, last = b.start;
  bool any = false;
  for (uint32_t k = 0; k < b.clusters; k++) {
    const DWRITE_CLUSTER_METRICS& c = g.clusters[b.first_cluster + k];
    if (c.isNewline) break;
    if (x < cx + c.width) {
      *trailing = x >= cx + c.width / 2;
      return cpos;
    }
    last = cpos, any = true;
    cx += c.width;
    cpos += c.length;
  }
  // Past the line's end: the trailing side of its last character.
  *trailing = any;
  // For an empty line, the answer is the line's start, not trailing.
  return last;
}

may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h) {
  Layout l;
  *w = *h = 0;
  RootedCell f(face), t(text);
  if (!start_text()) return;
  Defaults d = defaults();
  const Cell* font = field(*f, "font");
  Com<IDWriteTextFormat> format = face_format(font ? *font : none_cell(), d);
  if (!format) return;
  l.text = wide_of(*t);
  // The text is measured unbounded and with no para settings, so this is its natural
  // one-line-per-newline size.
  if (FAILED(devices().dwrite->CreateTextLayout(l.text.c_str(), UINT32(l.text.size()), format.get(), FLT_MAX, FLT_MAX,
                                               l.layout.out())))
    return;
  DWRITE_TEXT_METRICS m{};
  if (FAILED(l.layout->GetMetrics(&m))) return;
  // Faces painted through DirectWrite measure a little narrower, as
  // their text is laid out there; the others as it is.
  std::string_view type = type_of(*f);
  bool drawn = type == "base" || type == "rich-text" || type == "window" || type == "panel";
  *w = drawn ? m.width * 0.98f : m.width, *h = m.height;
}

may_gc Cell text_box_metrics(const Cell& box, const Cell& arg_in, int32_t type) {
  RootedCell arg(arg_in);
  const Cell* text_field = field(box, "text");
  RootedCell text(text_field ? *text_field : none_cell());
  Layout l;
  // An error is fired when the layout cannot be made, for example when DirectWrite is missing.
  if (!face_layout(box, *text, &l)) fire(ErrId::NOT_DONE);
  auto index_arg = [&]() -> uint32_t {
    if (!arg->is(TYPE_INTEGER)) fire(ErrId::INVALID_ARG, *arg);
    int64_t chars = l.starts.empty() ? int64_t(l.text.size()) : int64_t(l.starts.size());
    // A 1-based argument is turned into a 0-based character index clamped to 0..count. An argument
    // of 0 or less gives the start, and a large one gives the end.
    return uint32_t(std::clamp<int64_t>(int64_t(arg->i2()) - 1, 0, chars));
  };
  auto point_arg = [&](float* x, float* y) {
    if (arg->is(TYPE_PAIR)) *x = float(arg->i2()), *y = float(arg->i3());
    else if (arg->is(TYPE_POINT2D)) *x = point_coord(*arg, 0), *y = point_coord(*arg, 1);
    else fire(ErrId::INVALID_ARG, *arg);
    if (!std::isfinite(*x)) *x = 0;
    if (!std::isfinite(*y)) *y = 0;
  };
  switch (type) {
    case 0:
    case 6: {
      HitBox b = hit_position(l.layout.get(), l.units_of(index_arg()));
      // Type 0 gives the top-left corner of the character's box and type 6 its bottom-right
      // corner, with y never negative.
      float y = std::max(0.0f, b.y);
      if (type == 0) return point2D_cell(b.x, y);
      return point2D_cell(b.x + b.width, y + b.height);
    }
    case 1:
    case 5: {
      float x = 0, y = 0;
      point_arg(&x, &y);
      bool trailing = false;
      uint32_t pos = hit_point(l.layout.get(), x, y, &trailing);
      // The answer is 1-based. Type 1 adds one for a point on a character's right half, giving a
      // caret index; type 5 answers the character itself.
      return integer_cell(int32_t(l.chars_of(pos)) + (type == 1 && trailing ? 1 : 0) + 1);
    }
    case 2: {
      // The index is in characters: the line that holds it is found by
      // its UTF-16 position, as the lines' lengths are in UTF-16 units.
      int64_t rest = int64_t(l.units_of(index_arg() + 1));
      Geometry g = geometry_of(l.layout.get());
      float height = 0;
      for (const LineBox& b : g.lines) {
        height = b.height;
        rest -= int64_t(b.length);
        if (rest <= 0) break;
      }
      // An empty layout gives 0. An index past the text gives the height of the last line.
      return float_cell(height);
    }
    case 3: {
      DWRITE_TEXT_METRICS m{};
      l.layout->GetMetrics(&m);
      // The width excludes trailing whitespace, and the layout is bounded by the face's size and
      // para settings.
      return point2D_cell(m.width, m.height);
    }
    default: {
      DWRITE_TEXT_METRICS m{};
      l.layout->GetMetrics(&m);
      // Any other type code answers the layout's line count.
      return integer_cell(int32_t(m.lineCount));
    }
  }
}

}  // namespace vel::gui::dx
