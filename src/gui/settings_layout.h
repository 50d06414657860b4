#pragma once
// The settings window's arithmetic, apart from the toolkit so it is tested
// without a display: the window's size and place, the width of text inputs,
// the drawn scroll bar, dragging it and the mouse wheel.

#include <optional>
#include <string>

#include "gui/gui_style.h"
#include "gui/settings_schema.h"

namespace coinwick::gui {

// "WxH+L+T" for a screen of the given size: at most 1100 x 960, centred
// across, a third of the free height from the top.
std::string settings_geometry(int screen_width, int screen_height);
// The same within a work area, with the minimum size (880 x 900 where the
// area has room for it, else the window's own size): a minimum larger than
// the area would push the footer off the screen.
Placement settings_placement(const WorkArea& area);

// Characters of a field's text input: its width when set and not zero, else
// 40 for texts, lists and secrets and 10 for the rest; never above 52.
int entry_width(const settings::Field& field);

// The scroll state: the fractions of the page above the view's top and
// bottom.
struct ScrollView {
  double first = 0.0;
  double last = 1.0;
  double span() const { return last - first; }
  // The whole page is on view: no bar, no wheel.
  bool fits() const { return span() >= 0.999; }
};

// Rail and thumb rectangles of the bar for a track `track_height` high;
// nullopt while the page fits.
struct ThumbRects {
  double rail[4];
  double thumb[4];
};
std::optional<ThumbRects> thumb_rects(const ScrollView& view, int track_height);

// The top fraction that puts the thumb's centre under the pointer at `y`.
double drag_target(const ScrollView& view, int y, int track_height);

// Units to scroll for a wheel turn of `delta` (120 a notch, positive away
// from the user); 0 when the page fits.
int wheel_units(const ScrollView& view, int delta);

// The wheel turn of an X11 wheel button (4 away from the user, 5 towards);
// 0 for other buttons.
int x11_wheel_delta(int button);

}  // namespace coinwick::gui
