// The portable rules of the widgets (widgets.h).
#include "gui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "evaluator/script.h"
#include "eval.h"
#include "families.h"
#include "roots.h"
#include "stack.h"
#include "unicode.h"

namespace vel::gui::widgets {

namespace {

// Reads the string cell from its node and index through to_utf16 with the same arguments used for
// every row and menu text in this file.
std::u16string text16(const Cell& s) { return to_utf16(s.node(), s.index(), -1, false); }

// Any cell that is not a word never matches, whatever its spelling.
bool is_word_named(const Cell& c, std::string_view name) {
  return c.is(TYPE_WORD) && symbol::text(c.w2) == name;
}

}  // namespace

// --- lists -------------------------------------------------------------------------------------

bool is_row_value(const Cell& v) { return is_any_string(v.type()); }

// Block and hash data are read by absolute position, map data by cell pairs, and any other type
// yields no rows; positions in [skip_from, skip_from + skip_count) are left out, so skip_from -1
// with skip_count 0 drops nothing, while skip_from 2 with skip_count 1 drops only position 2. With
// strings_only set, only TYPE_STRING counts; otherwise any string type does.
std::vector<std::u16string> rows_of(const Cell& data, int64_t skip_from, int64_t skip_count, bool strings_only) {
  auto counts = [&](const Cell& v) { return strings_only ? v.is(TYPE_STRING) : is_row_value(v); };
  std::vector<std::u16string> rows;
  if (data.is(TYPE_BLOCK) || data.is(TYPE_HASH)) {
    uint32_t n = block::total(data);
    rows.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
      if (int64_t(i) >= skip_from && int64_t(i) < skip_from + skip_count) continue;
      const Cell& v = *block::rs_abs_at(data, i);
      if (counts(v)) rows.push_back(to_utf16(v.node(), v.index(), -1, false));
    }
  } else if (data.is(TYPE_MAP)) {
    // Key and value cells alternate; a removed pair's value has header 0.
    Buffer* b = node_buffer(NodeId(data.w2));
    // The buffer's used size shifted right by 4, that is divided by 16, is taken as its count of
    // cells.
    uint32_t n = b->used() >> 4;
    // Stopping at i + 1 < n means an odd trailing cell is never read as half a pair.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      const Cell* pair = b->cells() + i;
      if (pair[1].header == 0) continue;
      // Key and value are each offered as a row, key first, and each is kept only if it counts.
      for (int k = 0; k < 2; k++)
        if (counts(pair[k])) rows.push_back(to_utf16(pair[k].node(), pair[k].index(), -1, false));
    }
  }
  return rows;
}

// Finds the longest common head and tail of held and want, then sends the sink only the rows that
// differ between them: held [a,b,c] and want [a,x,c] give head 1, tail 1, so delete_row(1) and
// then insert_row(1, "x").
void sync_rows(std::vector<std::u16string>& held, std::vector<std::u16string> want, RowSink& sink) {
  // An empty want clears the sink only if it showed something.
  if (want.empty()) {
    if (!held.empty()) sink.clear_rows();
    held.clear();
    return;
  }
  size_t head = 0, tail = 0;
  while (head < held.size() && head < want.size() && held[head] == want[head]) head++;
  // The tail is bounded by what is left after the head so the two never overlap: held [a,a] and
  // want [a] give head 1, tail 0, and so delete_row(1).
  while (tail < held.size() - head && tail < want.size() - head &&
         held[held.size() - 1 - tail] == want[want.size() - 1 - tail])
    tail++;
  size_t gone = held.size() - head - tail, added = want.size() - head - tail;
  // When no held row survives, one clear_rows replaces the deletes row by row.
  if (gone == held.size() && gone > 0) {
    sink.clear_rows();
  } else {
    // Deleting from the highest index down keeps the lower indexes still to be deleted valid.
    for (size_t k = gone; k > 0; k--) sink.delete_row(int32_t(head + k - 1));
  }
  // Inserting in rising order puts each row just after the one before it.
  for (size_t k = 0; k < added; k++) sink.insert_row(int32_t(head + k), want[head + k]);
  // Held becomes what the sink now shows, so the next call diffs against it.
  held = std::move(want);
}

std::vector<std::u16string> rows_after_change(const Cell& data, const Cell& target, std::string_view action,
                                              int32_t index, int32_t part, bool strings_only) {
  // The change counts as on the data only when both are block or hash and share a node.
  bool on_data = (target.is(TYPE_BLOCK) || target.is(TYPE_HASH)) && (data.is(TYPE_BLOCK) || data.is(TYPE_HASH)) &&
                 target.node() == data.node();
  // For a move on the data itself, the part items from index on are left out of the rows; every
  // other case lists all rows.
  if (action == "move" && on_data && part > 0) return rows_of(data, index, part, strings_only);
  return rows_of(data, -1, 0, strings_only);
}

// Only the actions named in kBefore return true; any other text, including an empty one, returns
// false.
bool before_change(std::string_view action) {
  static constexpr std::string_view kBefore[] = {"poke", "put", "reverse", "sort", "change", "swap",
                                                 "random", "trim", "insert", "append"};
  for (std::string_view b : kBefore)
    if (action == b) return true;
  return false;
}

// Turns a 1-based selection into a 0-based row: 3 with 5 rows gives 2, while 0, 6 or a non-integer
// gives -1.
int32_t selected_row(const Cell& selected, int32_t rows) {
  if (!selected.is(TYPE_INTEGER)) return -1;
  int32_t n = selected.i2();
  return n >= 1 && n <= rows ? n - 1 : -1;
}

// --- tab panels --------------------------------------------------------------------------------

int32_t clamp_tab(const Cell& selected, int32_t tabs) {
  // The tabs <= 0 guard keeps std::clamp from getting a lower bound above its upper bound;
  // otherwise 7 with 3 tabs gives 3 and -2 gives 1.
  if (!selected.is(TYPE_INTEGER) || tabs <= 0) return 0;
  return std::clamp(selected.i2(), 1, tabs);
}

// The year and month are clamped first because the day's upper bound comes from month_days for
// them, so day 31 in month 2 becomes that month's last day.
bool calendar_day(const Cell& data, Day* out) {
  if (!data.is(TYPE_DATE)) return false;
  out->year = clamp_year(date::year_of(data.w1));
  out->month = std::clamp(date::month_of(data.w1), 1, 12);
  out->day = std::clamp(date::day_of(data.w1), 1, date::month_days(out->year, out->month));
  return true;
}

// --- menus -------------------------------------------------------------------------------------

namespace {

// Submenus nested deeper than this are read as empty, which bounds the recursion.
constexpr int kMenuDepth = 32;

// A string followed by a block becomes a submenu read recursively, a string followed by a word
// other than "---" takes that word's symbol, a "---" word becomes a separator, and any other value
// is skipped; a leading "popup" word is skipped only at the top level.
void read_menu(const Cell& menu, std::vector<MenuItem>* out, int depth) {
  if (depth > kMenuDepth) return;
  uint32_t n = block::total(menu);
  // A negative index is read as 0.
  uint32_t i = uint32_t(std::max(0, menu.index()));
  if (depth == 0 && i < n && is_word_named(*block::rs_abs_at(menu, i), "popup")) i++;
  for (; i < n; i++) {
    const Cell& v = *block::rs_abs_at(menu, i);
    if (is_word_named(v, "---")) {
      MenuItem sep;
      sep.separator = true;
      out->push_back(std::move(sep));
      continue;
    }
    if (!v.is(TYPE_STRING)) continue;
    MenuItem item;
    item.text = text16(v);
    if (i + 1 < n) {
      const Cell& next = *block::rs_abs_at(menu, i + 1);
      if (next.is(TYPE_BLOCK)) {
        item.submenu = true;
        read_menu(next, &item.items, depth + 1);
        // Consuming the block here keeps it from being read again as an item.
        i++;
      } else if (next.is(TYPE_WORD) && !is_word_named(next, "---")) {
        item.symbol = next.w2;
        i++;
      }
    }
    out->push_back(std::move(item));
  }
}

}  // namespace

std::vector<MenuItem> parse_menu(const Cell& menu) {
  std::vector<MenuItem> items;
  if (menu.is(TYPE_BLOCK)) read_menu(menu, &items, 0);
  return items;
}

// Only a window face with a non-empty block whose first value is not the word "popup" counts as a
// menu bar.
bool is_menu_bar(const Cell& menu, std::string_view face_type) {
  if (face_type != "window" || !menu.is(TYPE_BLOCK) || block::rs_length(menu) <= 0) return false;
  return !is_word_named(*block::rs_abs_at(menu, uint32_t(std::max(0, menu.index()))), "popup");
}

// Symbol 0 or an invalid symbol gives none instead of a word.
may_gc Cell picked_word(uint32_t symbol) {
  if (symbol == 0 || !symbol::valid(symbol)) return none_cell();
  return word::make_global(symbol);
}

// --- file and folder dialogs ---------------------------------------------------------------------

std::u16string filter_text(const Cell& filter) {
  std::u16string out;
  // Without a block, a fixed list of description and pattern pairs is used, each text followed by
  // one NUL.
  if (!filter.is(TYPE_BLOCK)) {
    for (const char16_t* t : {u"All files", u"*.*", u"Vel scripts", u"*.vel;*.vels", u"QUASP scripts", u"*.q",
                              u"Text files", u"*.txt"}) {
      out += t;
      out += u'\0';
    }
    return out;
  }
  // Every value is checked before the text is made: a bad one anywhere
  // stops the dialog before it opens.
  for (uint32_t i = uint32_t(std::max(0, filter.index())); i < block::total(filter); i++) {
    const Cell& v = *block::rs_abs_at(filter, i);
    if (!v.is(TYPE_STRING) && !v.is(TYPE_FILE)) fire(ErrId::INVALID_ARG, v);
  }
  for (uint32_t i = uint32_t(std::max(0, filter.index())); i < block::total(filter); i++) {
    const Cell& v = *block::rs_abs_at(filter, i);
    std::u16string t = to_utf16(v.node(), v.index(), -1, false);
    // A NUL inside a text would end the list early.
    t.erase(std::remove(t.begin(), t.end(), u'\0'), t.end());
    // One NUL after each text keeps the entries apart in the returned string.
    out += t;
    out += u'\0';
  }
  return out;
}

// Splits only at the last backslash, so "C:\a\b.txt" gives "C:\a" and "b.txt", and a name without
// a backslash gets an empty folder.
SplitPath split_path(std::u16string_view os_path) {
  size_t at = os_path.rfind(u'\\');
  if (at == std::u16string_view::npos) return {u"", std::u16string(os_path)};
  return {std::u16string(os_path.substr(0, at)), std::u16string(os_path.substr(at + 1))};
}

// The buffer is at least 32768 characters, or proposed + 1 to leave room for a terminator: 100
// gives 32768, 40000 gives 40001. Multi-select raises it to at least 262144.
size_t name_buffer_chars(size_t proposed, bool multi) {
  constexpr size_t kLongestPath = 32768;
  size_t room = std::max(kLongestPath, proposed + 1);
  return multi ? std::max<size_t>(room, size_t(1) << 18) : room;
}

// Reads NUL-separated texts until an empty one or the end of chars. A single text is returned as
// it is. For more than one, the first is the folder and the rest are names, so "C:\d", "a", "b"
// give "C:\d\a" and "C:\d\b".
std::vector<std::u16string> multi_select_paths(const char16_t* buffer, size_t chars) {
  std::vector<std::u16string> texts;
  size_t i = 0;
  while (i < chars && buffer[i]) {
    size_t start = i;
    while (i < chars && buffer[i]) i++;
    texts.emplace_back(buffer + start, i - start);
    i++;
  }
  if (texts.size() <= 1) return texts;
  std::vector<std::u16string> paths;
  std::u16string folder = texts[0];
  // A folder that already ends in a backslash gets none added.
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  for (size_t k = 1; k < texts.size(); k++) paths.push_back(folder + texts[k]);
  return paths;
}

may_gc Cell vel_file(std::u16string_view os_path, bool dir) {
  std::u16string p(os_path);
  // A directory gets a trailing backslash unless it already ends in one or in a slash; an empty
  // path becomes a lone backslash.
  if (dir && (p.empty() || (p.back() != u'\\' && p.back() != u'/'))) p += u'\\';
  std::string utf8;
  for (size_t i = 0; i < p.size(); i++) {
    uint32_t c = p[i];
    // A high surrogate followed by a low one is joined into one code point, so 0xD83D, 0xDE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate is encoded as it stands.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < p.size() && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      i++;
    }
    uint8_t b[4];
    utf8.append(reinterpret_cast<char*>(b), encode_utf8_char(c, b));
  }
  RootedCell code(load_text("to-vel-file"));
  RootedCell text(string::load(utf8));
  block::rs_append(code->node(), *text);
  // The answer is read from the slot that was the stack top before evaluation, and the top is then
  // reset to it, dropping whatever the evaluation pushed.
  uint32_t top = cell_index(g_stack.top);
  Status s = interp::eval_block(*code, false);
  Cell answer = g_stack.begin[top];
  g_stack.top = g_stack.begin + top;
  // A failed evaluation or a non-file result falls back to the UTF-8 text loaded as a file value.
  if (s != Status::OK || !answer.is(TYPE_FILE)) return string::load(utf8, TYPE_FILE);
  return answer;
}

// Anything but a file or string, a failed evaluation or a result that is not a string gives an
// empty path.
may_gc std::u16string os_path(const Cell& name) {
  if (!name.is(TYPE_FILE) && !name.is(TYPE_STRING)) return {};
  RootedCell code(load_text("to-local-file"));
  block::rs_append(code->node(), name);
  uint32_t top = cell_index(g_stack.top);
  Status s = interp::eval_block(*code, false);
  Cell answer = g_stack.begin[top];
  g_stack.top = g_stack.begin + top;
  if (s != Status::OK || !is_any_string(answer.type())) return {};
  return to_utf16(answer.node(), answer.index(), -1, false);
}

// --- camera ------------------------------------------------------------------------------------

VideoRect fit_video(int32_t W, int32_t H, double r) {
  // Fits the largest rectangle of ratio r inside W by H and centres it: 640 by 480 with r = 16/9
  // gives H*r ≈ 853 ≥ 640, so h = 360 and y = 60.
  VideoRect v;
  // A NaN, zero, negative or infinite ratio, or an empty area, yields the whole area with negative
  // sizes set to 0.
  if (!(r > 0) || !std::isfinite(r) || W <= 0 || H <= 0) {
    v.w = std::max(0, W), v.h = std::max(0, H);
    return v;
  }
  if (double(H) * r >= double(W)) {
    double h = double(W) / r;
    v.w = W, v.h = int32_t(h), v.y = int32_t((double(H) - h) / 2);
  } else {
    double w = double(H) * r;
    v.h = H, v.w = int32_t(w), v.x = int32_t((double(W) - w) / 2);
  }
  return v;
}

// The buffer holds 4 bytes for each pixel, and a negative size counts as 0.
FrameHandOff::FrameHandOff(int32_t width, int32_t height)
    : width_(std::max(0, width)), height_(std::max(0, height)), buffer_(size_t(width_) * size_t(height_) * 4) {}

// Only a caller that finds the state ARMED moves it to COPYING, so any other offer returns false;
// at most the buffer's size is copied before READY is stored.
bool FrameHandOff::offer(const uint8_t* bytes, size_t length) {
  uint32_t expected = ARMED;
  if (!state_.compare_exchange_strong(expected, COPYING)) return false;
  std::memcpy(buffer_.data(), bytes, std::min(length, buffer_.size()));
  state_.store(READY);
  return true;
}

// Output row y comes from frame row height - 1 - y, so with height 3, row 0 is frame row 2, and
// each 4 bytes are copied unchanged into one uint32_t.
std::vector<uint32_t> flip_rows(const uint8_t* frame, int32_t width, int32_t height) {
  std::vector<uint32_t> px(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; y++)
    std::memcpy(px.data() + size_t(y) * size_t(width), frame + size_t(height - 1 - y) * size_t(width) * 4,
                size_t(width) * 4);
  return px;
}

}  // namespace vel::gui::widgets
