#include "screen/screen_types.h"

#include <fmt/format.h>

namespace coinwick {

std::string to_text(const ScreenPoint& p) { return fmt::format("({}, {})", p.x, p.y); }

std::string to_text(const ScreenRegion& r) {
  return fmt::format("({}, {}, {}, {})", r.left, r.top, r.width, r.height);
}

ScreenPoint center_of(const ScreenRegion& box) {
  // Boxes have non-negative sizes, so plain division rounds down.
  return {box.left + box.width / 2, box.top + box.height / 2};
}

}  // namespace coinwick

