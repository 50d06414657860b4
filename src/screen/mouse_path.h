#pragma once
// Human-like mouse paths: a cubic Bezier curve bent to one side of the
// straight line, run through with a minimum-jerk time profile, sampled about
// every 12 ms, with a small tremor and, on long moves, an occasional
// overshoot and a short correcting leg. Pure computation: the input layer
// sends the steps.

#include <optional>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "platform/platform.h"

namespace coinwick {

// One point of a path and the seconds to wait after putting the cursor there.
struct MouseStep {
  int x = 0;
  int y = 0;
  double wait = 0.0;
  bool operator==(const MouseStep&) const = default;
};

using PathPoint = std::pair<double, double>;

// 10t^3 - 15t^4 + 6t^5: no speed and no acceleration at either end.
double min_jerk(double t);
PathPoint bezier(const PathPoint& p0, const PathPoint& p1, const PathPoint& p2, const PathPoint& p3,
                 double t);

// The path from start to end, empty when they are less than 3 px apart.
// Intermediate steps are kept inside `bounds` (the virtual screen, which may
// begin at negative coordinates when a monitor lies left of or above the
// primary one) with a margin of 2 px; the last step is always the end point
// truncated to whole pixels and is never clamped. Neighbouring steps never
// share a point: repeated points merge and their waits add up.
std::vector<MouseStep> mouse_path(PathPoint start, PathPoint end, Rng& rng, double speed = 1.0,
                                  std::optional<platform::Rect> bounds = std::nullopt);

}  // namespace coinwick
