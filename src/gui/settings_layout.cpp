#include "gui/settings_layout.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/pyval.h"

namespace coinwick::gui {

std::string settings_geometry(int screen_width, int screen_height) {
  return settings_placement({.x = 0, .y = 0, .width = screen_width, .height = screen_height}).geometry();
}

Placement settings_placement(const WorkArea& area) {
  Placement p;
  p.width = std::max(1, std::min(1100, area.width - 80));
  p.height = std::max(1, std::min(960, area.height - 100));
  p.left = area.x + static_cast<int>(pyval::floor_div(area.width - p.width, 2));
  p.top = area.y + static_cast<int>(pyval::floor_div(area.height - p.height, 3));
  p.min_width = std::min(880, p.width);
  p.min_height = std::min(900, p.height);
  return p;
}

int entry_width(const settings::Field& field) {
  int width = 0;
  if (field.width && *field.width != 0) {
    width = *field.width;
  } else {
    const bool long_text = field.kind == "str" || field.kind == "list" || field.kind == "secret";
    width = long_text ? 40 : 10;
  }
  return std::min(width, 52);
}

std::optional<ThumbRects> thumb_rects(const ScrollView& view, int track_height) {
  if (view.fits()) return std::nullopt;
  const double h = std::max(track_height, 1);
  return ThumbRects{{2, 0, 8, h}, {2, view.first * h, 8, view.last * h}};
}

double drag_target(const ScrollView& view, int y, int track_height) {
  const double h = std::max(track_height, 1);
  const double span = view.span();
  double target = y / h - span / 2;
  if (target < 0) target = 0;
  if (target > 1 - span) target = 1 - span;
  return target;
}

int wheel_units(const ScrollView& view, int delta) {
  if (view.fits()) return 0;
  // Truncated toward zero, and at least one unit in the wheel's direction.
  int steps = static_cast<int>(std::trunc(-delta / 120.0));
  if (steps == 0) steps = delta > 0 ? -1 : 1;
  return steps;
}

int x11_wheel_delta(int button) {
  if (button == 4) return 120;
  if (button == 5) return -120;
  return 0;
}

}  // namespace coinwick::gui
