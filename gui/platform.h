// The platform seam of the GUI engine: what the 28 routines of the platform
// object (gui/platform.vel) ask of the windowing system, one virtual per
// operation. gui/routines.cpp holds what the routines do on every platform
// (argument checks, the choice of text, the batch check of update-view,
// ownership reports) and calls one implementation of this class: the
// headless one (gui/headless/, both builds) or Win32's (gui/windows/, the
// Windows build unless VEL_GUI=headless is set).
//
// The GUI layer sits above the evaluator: it includes the runtime's headers
// and start-up calls register_routines(); nothing below includes this.
//
// Cells passed in are frame cells of the routine's call (the argument stack
// never moves, and its cells are roots) or rooted by the caller.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "memory.h"

namespace vel::gui {

// One display, as fetch-all-screens reports it.
struct Screen {
  int32_t x = 0, y = 0;             // top-left corner, pixels
  int32_t width = 0, height = 0;    // pixels
  double scale = 1.0;               // DPI / 96
  uint64_t handle = 0;              // the monitor
};

// The system the process runs on: platform/version, build and product.
struct OsVersion {
  int32_t major = 0, minor = 0, build = 0, product = 0;
};

// The font of the system's messages and controls: system/view/fonts/system
// and size.
struct SystemFont {
  std::string name;
  int32_t points = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual const char* name() const = 0;

  virtual OsVersion os_version() = 0;
  virtual SystemFont system_font() = 0;
  virtual std::vector<Screen> screens() = 0;
  virtual uint64_t current_screen() = 0;        // the monitor under the mouse pointer
  virtual Cell screen_size() = 0;               // pair! in units, the primary screen
  virtual bool supports_dark_mode() = 0;
  virtual void set_dark_mode(const Cell& face, uint64_t window, bool dark, bool top_level) = 0;
  virtual void toggle_gpu() = 0;

  // Width and height of text (a string!) in the face's font, in units.
  virtual may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h) = 0;

  virtual may_gc uint64_t make_view(const Cell& face, uint64_t parent) = 0;
  virtual may_gc void update_view(const Cell& face) = 0;
  // Every element of faces (a block from its position) is an object!.
  virtual may_gc void update_views(const Cell& faces) = 0;
  // new_value is none for "no value".
  virtual may_gc void update_facet(const Cell& owner, const Cell& word, const Cell& value, const Cell& action,
                                   const Cell& new_value, int32_t index, int32_t part) = 0;
  virtual may_gc void destroy_view(const Cell& face, bool empty) = 0;
  virtual may_gc void update_text(const Cell& face) = 0;
  virtual may_gc void update_font(const Cell& font, int32_t flags) = 0;
  virtual may_gc void update_para(const Cell& face, int32_t flags) = 0;
  virtual may_gc void update_scroller(const Cell& scroller, int32_t flags) = 0;

  virtual void refresh_window(uint64_t window) = 0;
  virtual void redraw(uint64_t window) = 0;
  virtual void show_window(uint64_t window) = 0;

  // Renders cmds into the image (its width and height are not 0).
  virtual may_gc void draw_image(const Cell& image, const Cell& cmds) = 0;
  virtual may_gc void draw_face(const Cell& face, uint64_t window, const Cell& cmds) = 0;
  // to-image of a face: a new image! of what it shows, or none. window is
  // the face's native window, 0 for a screen face (which has none).
  virtual may_gc Cell capture(const Cell& face, uint64_t window) = 0;

  // The message loop: true when at least one message was taken.
  virtual may_gc bool do_events(bool no_wait) = 0;
  virtual void exit_loop() = 0;
  // Plays a made event (its face has a native view) into the face's window:
  // handled at once, or queued for the loop. True when it was sent.
  virtual may_gc bool send_event(const Cell& event, bool queued);

  virtual may_gc Cell request_font(const Cell& font, const Cell& selected, bool mono) = 0;
  virtual may_gc Cell request_file(const Cell& title, const Cell& name, const Cell& filter, bool save, bool multi) = 0;
  virtual may_gc Cell request_dir(const Cell& title, const Cell& dir, const Cell& filter, bool keep, bool multi) = 0;

  // The box's text is a string!; the layout is (re)built first when
  // relayout is true.
  virtual may_gc Cell text_box_metrics(const Cell& box, const Cell& arg, int32_t type, bool relayout) = 0;
};

// The platform the routines run on, chosen when they are registered.
Platform& platform();

// Registers the platform routines (and, with the headless platform, its
// test controls) under the entry names of gui/platform.vel.
void register_routines();
// Registers the routines of reactivity's hot path (gui/reactivity.cpp).
void register_reactivity_routines();

// --- what the implementations share ------------------------------------------------------

// The value of an object's field by name, or null when it has none. The
// name's symbol and the field's position are cached. Read-only: a store
// takes its cell from context::value_for_store.
const Cell* field(const Cell& object, const char* name);
// The position of an object's field by name, or -1 (also for a value that
// is no object).
int32_t field_index(const Cell& object, const char* name);
// The same by the name's symbol.
int32_t field_index(const Cell& object, uint32_t sym);
const Cell* field(const Cell& object, uint32_t sym);
// The field's cell for a store, or null.
Cell* field_for_store(const Cell& object, const char* name);
// The symbol of a field name, interned once.
uint32_t field_symbol(const char* name);
// The native window of a face: the first value of its state block when that
// is a handle!, else 0.
uint64_t window_of(const Cell& face);
// A window face whose window now stands on the display `monitor`: when
// its screen face is another's, the face moves to that display's screen
// face (the engine's move-to-screen). True when it moved; an error inside
// is printed, as in any callback, and answers false.
may_gc bool move_to_screen(const Cell& window_face, uint64_t monitor);
// The face's type word's text ("" when type is no word).
std::string_view type_of(const Cell& face);
// The face's size (a pair! or point2D! in units) in pixels at the scale,
// each side rounded and at least 0; internal no-memory for a size no
// image can hold.
void size_in_pixels(const Cell& face, double scale, uint32_t* width, uint32_t* height);

}  // namespace vel::gui
