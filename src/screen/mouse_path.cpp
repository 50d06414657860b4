#include "screen/mouse_path.h"

#include <algorithm>
#include <cmath>

#include "common/pyval.h"

namespace coinwick {

namespace {

constexpr double SAMPLE_SECONDS = 0.012;
constexpr double MAX_BEND = 120.0;
constexpr double MAX_DURATION = 0.6;
constexpr double OVERSHOOT_MIN_DISTANCE = 250.0;
constexpr double OVERSHOOT_CHANCE = 0.2;
constexpr double MAX_OVERSHOOT = 12.0;
constexpr int CLAMP_MARGIN = 2;

struct Sample {
  double x;
  double y;
  double wait;
};

// One leg from a to b; the last three samples carry no tremor, so the leg
// ends exactly on b.
void leg(std::vector<Sample>& out, Rng& rng, PathPoint a, PathPoint b, double duration, double bend_frac,
         double jitter) {
  const double dx = b.first - a.first;
  const double dy = b.second - a.second;
  const double d = std::hypot(dx, dy);
  if (d < 1.0) return;
  const double nx = -dy / d;
  const double ny = dx / d;
  const double side = rng.random() < 0.5 ? -1.0 : 1.0;
  const double bend = std::min(d * bend_frac, MAX_BEND) * side;

  PathPoint c1;
  c1.first = a.first + dx * rng.uniform(0.2, 0.4) + nx * bend * rng.uniform(0.6, 1.2);
  c1.second = a.second + dy * rng.uniform(0.2, 0.4) + ny * bend * rng.uniform(0.6, 1.2);
  PathPoint c2;
  c2.first = a.first + dx * rng.uniform(0.6, 0.85) + nx * bend * rng.uniform(0.2, 0.8);
  c2.second = a.second + dy * rng.uniform(0.6, 0.85) + ny * bend * rng.uniform(0.2, 0.8);

  const int steps = std::max(5, static_cast<int>(std::trunc(duration / SAMPLE_SECONDS)));
  const double wait = duration / steps;
  for (int i = 1; i <= steps; ++i) {
    auto [x, y] = bezier(a, c1, c2, b, min_jerk(static_cast<double>(i) / steps));
    if (i < steps - 2) {
      x += rng.gauss(0.0, jitter);
      y += rng.gauss(0.0, jitter);
    }
    if (i == steps) {
      x = b.first;
      y = b.second;
    }
    out.push_back({x, y, wait});
  }
}

}  // namespace

double min_jerk(double t) { return t * t * t * (10.0 - 15.0 * t + 6.0 * t * t); }

PathPoint bezier(const PathPoint& p0, const PathPoint& p1, const PathPoint& p2, const PathPoint& p3,
                 double t) {
  const double u = 1.0 - t;
  const double a = u * u * u;
  const double b = 3.0 * u * u * t;
  const double c = 3.0 * u * t * t;
  const double d = t * t * t;
  return {a * p0.first + b * p1.first + c * p2.first + d * p3.first,
          a * p0.second + b * p1.second + c * p2.second + d * p3.second};
}

std::vector<MouseStep> mouse_path(PathPoint start, PathPoint end, Rng& rng, double speed,
                                  std::optional<platform::Rect> bounds) {
  const auto [sx, sy] = start;
  const auto [ex, ey] = end;
  const double dist = std::hypot(ex - sx, ey - sy);
  if (dist < 3.0) return {};
  if (!(speed > 0.0)) speed = 1.0;

  const double duration =
      std::min((0.07 + 0.04 * std::log2(1.0 + dist / 30.0)) * rng.uniform(0.85, 1.2) / speed, MAX_DURATION);

  std::vector<Sample> samples;
  if (dist > OVERSHOOT_MIN_DISTANCE && rng.random() < OVERSHOOT_CHANCE) {
    const double ux = (ex - sx) / dist;
    const double uy = (ey - sy) / dist;
    const double over = std::min(MAX_OVERSHOOT, dist * 0.03) * rng.uniform(0.5, 1.0);
    const double mx = ex + ux * over + rng.uniform(-3.0, 3.0);
    const double my = ey + uy * over + rng.uniform(-3.0, 3.0);
    leg(samples, rng, start, {mx, my}, duration, rng.uniform(0.04, 0.15), 0.6);
    leg(samples, rng, {mx, my}, end, rng.uniform(0.05, 0.09) / speed, 0.05, 0.0);
  } else {
    leg(samples, rng, start, end, duration, rng.uniform(0.04, 0.15), 0.6);
  }

  std::vector<MouseStep> path;
  for (const Sample& s : samples) {
    int x = static_cast<int>(pyval::round_half_even_int(s.x));
    int y = static_cast<int>(pyval::round_half_even_int(s.y));
    if (bounds) {
      x = std::min(std::max(x, bounds->left + CLAMP_MARGIN), bounds->right - 1 - CLAMP_MARGIN);
      y = std::min(std::max(y, bounds->top + CLAMP_MARGIN), bounds->bottom - 1 - CLAMP_MARGIN);
    }
    if (!path.empty() && path.back().x == x && path.back().y == y) {
      path.back().wait += s.wait;
    } else {
      path.push_back({x, y, s.wait});
    }
  }
  const int tx = static_cast<int>(std::trunc(ex));
  const int ty = static_cast<int>(std::trunc(ey));
  if (path.empty() || path.back().x != tx || path.back().y != ty) path.push_back({tx, ty, 0.0});
  return path;
}

}  // namespace coinwick
