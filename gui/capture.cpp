// to-image of a face (`to image!` of a face object): which faces can be
// captured, before the platform captures them.
#include <cmath>
#include <string_view>

#include "datatypes/point.h"
#include "errors.h"
#include "eval.h"
#include "gui/platform.h"
#include "platform/image.h"
#include "roots.h"

namespace vel::gui {

namespace {

// The facets every face has, whatever made it: an object made from face!
// has them all, and any other object that has them is taken for a face too.
bool is_face(const Cell& value) {
  static const char* const kFacets[] = {"type", "offset", "size", "parent", "pane", "state", "para", "font", "actors"};
  if (!value.is(TYPE_OBJECT)) return false;
  for (const char* name : kFacets)
    if (!field(value, name)) return false;
  return true;
}

}  // namespace

void size_in_pixels(const Cell& face, double scale, uint32_t* width, uint32_t* height) {
  const Cell* size = field(face, "size");
  double w = 0, h = 0;
  if (size && size->is(TYPE_PAIR)) {
    w = int32_t(size->w2), h = int32_t(size->w3);
  } else if (size && size->is(TYPE_POINT2D)) {
    w = point_coord(*size, 0), h = point_coord(*size, 1);
  }
  // Pixels are units at the scale, rounded: trunc(units * scale + 0.5).
  auto pixels = [&](double units) {
    double p = std::trunc(units * scale + 0.5);
    return p > 0 ? p : 0.0;  // a NaN too
  };
  double pw = pixels(w), ph = pixels(h);
  if (pw > image::SIDE_MAX || ph > image::SIDE_MAX || pw * ph * 4 > double(image::PIXEL_BYTES_MAX))
    fire(ErrId::NO_MEMORY);
  *width = uint32_t(pw), *height = uint32_t(ph);
}

// A screen face is its display's pixels; any other face needs its native
// window, without which there is nothing to capture.
may_gc bool capture_face(const Cell& value, Cell* out) {
  if (!is_face(value)) return false;
  RootedCell face(value);
  bool screen = type_of(*face) == "screen";
  uint64_t window = screen ? 0 : window_of(*face);
  *out = screen || window ? platform().capture(*face, window) : none_cell();
  return true;
}

}  // namespace vel::gui
