// The styles of a rich-text face (its data block) over its text: a walk
// that keeps a current range and hands each style to a sink. Ranges are
// written in characters from 1 and reach the sink in UTF-16 units from 0,
// which is how text layouts count: a character beyond U+FFFF is two units.
#include <algorithm>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "gui/draw_walk.h"
#include "unicode.h"

namespace vel::gui {

namespace {

// units[i]: the UTF-16 units before character i (i up to the length).
std::vector<int32_t> utf16_offsets(const Cell& text) {
  std::string u = to_utf8(text.node(), text.index());
  std::vector<int32_t> units{0};
  for (size_t i = 0; i < u.size();) {
    uint8_t c = uint8_t(u[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units.push_back(units.back() + (n == 4 ? 2 : 1));
    i += size_t(n);
  }
  return units;
}

may_gc void walk_styles(const Cell& data, const Cell& text, TextStyleSink& sink) {
  using namespace drawing;
  std::vector<int32_t> units = text.is(TYPE_STRING) ? utf16_offsets(text) : std::vector<int32_t>{0};
  int32_t length = int32_t(units.size()) - 1;
  Cursor c(data);
  while (c.more()) {
    RootedCell v(c.peek());
    switch (v->type()) {
      case TYPE_PAIR: {
        // Start from 1; the range is cut to end at the text's end.
        int64_t start = std::clamp<int64_t>(int64_t(pair_x(*v)) - 1, 0, length);
        int64_t end = std::clamp<int64_t>(start + std::max<int64_t>(pair_y(*v), 0), start, length);
        sink.set_range(units[size_t(start)], units[size_t(end)] - units[size_t(start)]);
        c.pos++;
        continue;
      }
      case TYPE_TUPLE: {
        uint32_t color;
        if (!color_of(*v, &color)) Walker::invalid(c, c.pos);
        sink.set_text_color(color);
        c.pos++;
        continue;
      }
      case TYPE_STRING:
        sink.set_font_name(*v);
        c.pos++;
        continue;
      case TYPE_INTEGER:
        sink.set_font_size(float(v->i2()));
        c.pos++;
        continue;
      case TYPE_FLOAT:
        sink.set_font_size(float(v->f64()));
        c.pos++;
        continue;
      default:
        break;
    }
    Kw k = keyword_of(*v);
    c.pos++;
    switch (k) {
      case Kw::BACKDROP: {
        uint32_t color;
        if (!color_of(c.peek(), &color)) Walker::invalid(c, c.pos);
        c.pos++;
        sink.set_backdrop(color);
        break;
      }
      case Kw::BOLD:
        sink.set_bold();
        break;
      case Kw::ITALIC:
        sink.set_italic();
        break;
      case Kw::UNDERLINE:
      case Kw::STRIKE:
      case Kw::BORDER: {
        uint32_t color;
        bool has_color = c.peek().is(TYPE_TUPLE) && color_of(c.peek(), &color);
        if (has_color) c.pos++;
        RootedCell style(c.peek().is(TYPE_LIT_WORD) ? c.peek() : none_cell());
        if (style->is(TYPE_LIT_WORD)) c.pos++;
        TextDecoration d = k == Kw::UNDERLINE ? TextDecoration::underline
                           : k == Kw::STRIKE  ? TextDecoration::strike
                                              : TextDecoration::border;
        sink.set_decoration(d, has_color ? &color : nullptr, *style);
        break;
      }
      default:
        Walker::invalid(c, c.pos - 1);
    }
  }
}

}  // namespace

// In silent mode a style in error ends the walk without a word.
may_gc void walk_text_styles(const Cell& data, const Cell& text, TextStyleSink& sink) {
  if (!data.is(TYPE_BLOCK)) return;
  try {
    walk_styles(data, text, sink);
  } catch (const drawing::DrawAbandon&) {
  }
}

}  // namespace vel::gui
