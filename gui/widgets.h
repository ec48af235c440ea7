// What lists, tab panels, menus, calendars, the file requesters and the
// camera decide before any system call: the rows of a list and the edits
// that keep a control's rows equal to them, tab and year clamping, menu
// blocks read into items, the filter text and the answers of the file
// dialogs, the placement of a video and the hand-off of camera frames
// between two threads. The headless and Win32 backends both build on it,
// so the scripts that test the headless one test these rules too.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "memory.h"

namespace vel::gui::widgets {

// --- lists -------------------------------------------------------------------------------------

// A list shows the string-like values of its data (string!, file!, url!,
// tag!, email!, ref!); any other value is no row.
bool is_row_value(const Cell& v);

// The rows of a list's data: a block! or hash! from its head, or the keys
// and values of a map!'s live pairs. The block positions from skip_from
// (skip_count of them) are left out, as a removal about to happen will
// leave them out. Anything else holds no rows.
// With strings_only, only string! values count (the tabs of a tab panel).
std::vector<std::u16string> rows_of(const Cell& data, int64_t skip_from = -1, int64_t skip_count = 0,
                                    bool strings_only = false);

// What a list control is told, one row at a time.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void clear_rows() = 0;
  virtual void delete_row(int32_t row) = 0;  // from 0
  virtual void insert_row(int32_t row, const std::u16string& text) = 0;
};

// Brings the rows a control holds (held, kept beside it) to want with row
// edits: the rows both share at the head and at the tail stay, the ones
// between are deleted and the new ones inserted; no rows left clears the
// control at once. held becomes want.
void sync_rows(std::vector<std::u16string>& held, std::vector<std::u16string> want, RowSink& sink);

// The rows a list will hold once the change reported on its data is done.
// A move is reported before it happens as well as after (its values may
// leave for another series, which the list does not hear of), so its
// values are left out now and put back when the move is done: a move
// within the data is a deletion followed by an insertion, and never leaves
// a row twice. Every other change is read from the data as it stands, the
// removals after they happen.
std::vector<std::u16string> rows_after_change(const Cell& data, const Cell& target, std::string_view action,
                                              int32_t index, int32_t part, bool strings_only = false);

// Whether a change reported before it happens leaves the rows as they are
// until its report after (poke before poked, sort before sorted ...): the
// list has nothing to do yet.
bool before_change(std::string_view action);

// The row a list's `selected` picks, from 0; -1 for none (not an integer,
// or outside the rows).
int32_t selected_row(const Cell& selected, int32_t rows);

// --- tab panels --------------------------------------------------------------------------------

// The tab texts are the strings of the data block: rows_of(data, -1, 0, true).
// A tab panel's `selected` forced between 1 and the tab count; 0 when it is
// not an integer (or there are no tabs), which selects no tab.
int32_t clamp_tab(const Cell& selected, int32_t tabs);

// --- calendars ---------------------------------------------------------------------------------

// The years a calendar control takes.
constexpr int32_t kFirstYear = 1601, kLastYear = 9999;
inline int32_t clamp_year(int64_t y) { return int32_t(y < kFirstYear ? kFirstYear : y > kLastYear ? kLastYear : y); }

// The day a calendar shows for a date! (its year clamped, its day kept
// within the month); false for any other value.
struct Day {
  int32_t year = 0, month = 0, day = 0;
};
bool calendar_day(const Cell& data, Day* out);

// --- menus -------------------------------------------------------------------------------------

struct MenuItem {
  std::u16string text;
  bool separator = false;
  uint32_t symbol = 0;  // the identifier word's symbol; 0 for an item without one
  std::vector<MenuItem> items;  // a submenu's items
  bool submenu = false;
};

// Reads a menu block: a string is an item's text, a block after it its
// submenu, a word after it its identifier; the word --- is a separator and
// a leading `popup` is skipped. Other values are ignored, and a menu
// nested deeper than a person could open is cut off.
std::vector<MenuItem> parse_menu(const Cell& menu);
// A window's menu block that does not start with `popup` is its menu bar;
// every other menu block is a context menu.
bool is_menu_bar(const Cell& menu, std::string_view face_type);
// The value `picked` answers for a menu item's symbol: its word, or none
// for an item without an identifier word.
may_gc Cell picked_word(uint32_t symbol);

// --- file and folder dialogs ---------------------------------------------------------------------

// The filter text of the file dialogs: name and pattern pairs, each text
// ended by a NUL, the whole by a second NUL. A block that holds anything
// but strings and files raises invalid-arg with that value; any other
// filter gives the default list.
std::u16string filter_text(const Cell& filter);

// A path in the system's form, split at its last backslash: the folder
// before it (empty when there is none) and the name after it.
struct SplitPath {
  std::u16string folder, name;
};
SplitPath split_path(std::u16string_view os_path);

// The characters a file dialog's name buffer holds: room for the longest
// path the system takes, for the proposed name, and with several files
// chosen for many of them.
size_t name_buffer_chars(size_t proposed, bool multi);

// The paths a multiple-selection buffer names (NUL-separated texts, ended
// by an empty one; at most chars long): one text is one file; more are
// a folder followed by names inside it. Each answer is a system path.
std::vector<std::u16string> multi_select_paths(const char16_t* buffer, size_t chars);

// A system path as a file! (to-vel-file); with dir? the result ends in a
// single "/".
may_gc Cell vel_file(std::u16string_view os_path, bool dir);
// A file! or string! in the system's form (to-local-file); empty for any
// other value.
may_gc std::u16string os_path(const Cell& name);

// --- camera ------------------------------------------------------------------------------------

// Where a video of aspect ratio r (width / height) sits in a W x H window,
// as large as fits with its ratio kept, centred on the other axis.
struct VideoRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
VideoRect fit_video(int32_t W, int32_t H, double r);

// The one place two threads meet: the frame a capture thread copies and the
// GUI thread turns into an image. The state word goes
//   ARMED (a frame is wanted) -> COPYING (the capture thread writes) ->
//   READY (a whole frame is in the buffer) -> IDLE (frames are dropped),
// and only the GUI thread arms it again. The capture thread writes the
// buffer only between its ARMED -> COPYING exchange and its store of
// READY; the GUI thread reads it only in READY.
class FrameHandOff {
 public:
  enum : uint32_t { IDLE = 0, ARMED = 1, READY = 2, COPYING = 3 };

  FrameHandOff(int32_t width, int32_t height);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t state() const { return state_.load(); }

  // Capture thread: copies a frame (at most the buffer's size) when one is
  // wanted; false when it is dropped. A true answer is the cue to tell the
  // GUI thread.
  bool offer(const uint8_t* bytes, size_t length);

  // GUI thread.
  void arm() { state_.store(ARMED); }
  // The frame when one is ready (its rows as the capture thread wrote
  // them), else null; done() hands the buffer back.
  const uint8_t* ready_frame() const { return state_.load() == READY ? buffer_.data() : nullptr; }
  void done() { state_.store(IDLE); }
  // Arms, then calls wait(seconds) in steps of 0.01 until a frame is ready
  // or timeout seconds are counted; then disarms, waiting out a copy in
  // progress (steps of 0.001). True when a frame is ready (the caller reads
  // it, then calls done()).
  template <class Wait>
  bool grab(double timeout, Wait wait) {
    arm();
    for (double waited = 0; state_.load() != READY && waited <= timeout; waited += 0.01) wait(0.01);
    uint32_t expected = ARMED;
    if (!state_.compare_exchange_strong(expected, IDLE))
      while (state_.load() == COPYING) wait(0.001);
    return state_.load() == READY;
  }

 private:
  int32_t width_, height_;
  std::vector<uint8_t> buffer_;
  std::atomic<uint32_t> state_{ARMED};
};

// The top-down 32-bit pixels of an image from a frame whose rows run
// bottom-up (as capture devices give them), width x height.
std::vector<uint32_t> flip_rows(const uint8_t* frame, int32_t width, int32_t height);

}  // namespace vel::gui::widgets
