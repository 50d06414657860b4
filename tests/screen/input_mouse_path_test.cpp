#include "screen/mouse_path.h"

#include <cmath>

#include <gtest/gtest.h>

#include "input_fixture.h"

namespace coinwick::test {
namespace {

double duration_bound(double dist, double factor) { return (0.07 + 0.04 * std::log2(1.0 + dist / 30.0)) * factor; }

TEST(InputMousePathTest, ShapeProperties) {
  const platform::Rect screen{0, 0, 1920, 1080};
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Rng rng(seed);
    const double sx = static_cast<double>(seed * 37 % 1900) + 5;
    const double sy = static_cast<double>(seed * 53 % 1060) + 5;
    const double ex = static_cast<double>(seed * 101 % 1900) + 5.4;
    const double ey = static_cast<double>(seed * 71 % 1060) + 5;
    const double dist = std::hypot(ex - sx, ey - sy);
    const auto path = mouse_path({sx, sy}, {ex, ey}, rng, 1.0, screen);
    if (dist < 3) {
      EXPECT_TRUE(path.empty());
      continue;
    }
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back().x, static_cast<int>(std::trunc(ex)));
    EXPECT_EQ(path.back().y, static_cast<int>(std::trunc(ey)));
    double total = 0.0;
    for (size_t i = 0; i < path.size(); ++i) {
      total += path[i].wait;
      if (i > 0) {
        EXPECT_FALSE(path[i].x == path[i - 1].x && path[i].y == path[i - 1].y);
      }
      if (i + 1 < path.size()) {
        EXPECT_GE(path[i].x, 2);
        EXPECT_LE(path[i].x, 1917);
        EXPECT_GE(path[i].y, 2);
        EXPECT_LE(path[i].y, 1077);
      }
    }
    // Merged points keep their waits: the waits add up to the legs' time.
    const double lo = std::min(duration_bound(dist, 0.85), 0.6);
    const double hi = std::min(duration_bound(dist, 1.2), 0.6) + (dist > 250 ? 0.09 : 0.0);
    EXPECT_GE(total, lo - 1e-9);
    EXPECT_LE(total, hi + 1e-9);
    if (dist <= 250) {
      EXPECT_LE(total, std::min(duration_bound(dist, 1.2), 0.6) + 1e-9);
    }
  }
}

TEST(InputMousePathTest, SameSeedSamePathAndShortMovesDrawNothing) {
  Rng a(99);
  Rng b(99);
  EXPECT_EQ(mouse_path({10, 10}, {900, 700}, a), mouse_path({10, 10}, {900, 700}, b));
  Rng c(7);
  Rng d(7);
  EXPECT_TRUE(mouse_path({10, 10}, {12, 11}, c).empty());
  EXPECT_EQ(c.random(), d.random());
}

TEST(InputMousePathTest, ClampsToTheVirtualScreenNotThePrimaryOne) {
  // A second monitor left of the primary one: the game may live there.
  const platform::Rect virtual_screen{-1920, 0, 1920, 1080};
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    Rng rng(seed);
    const auto path = mouse_path({500, 500}, {-1500, 300}, rng, 1.0, virtual_screen);
    ASSERT_FALSE(path.empty());
    for (const auto& step : path) {
      EXPECT_GE(step.x, -1918);
      EXPECT_LE(step.x, 1917);
    }
    EXPECT_EQ(path.back(), (MouseStep{-1500, 300, path.back().wait}));
  }
  // A target at the screen's very edge: steps stay inside, the end step is exact.
  Rng rng(3);
  const auto edge = mouse_path({900, 500}, {1, 500}, rng, 1.0, platform::Rect{0, 0, 1920, 1080});
  for (size_t i = 0; i + 1 < edge.size(); ++i) {
    EXPECT_GE(edge[i].x, 2);
  }
  EXPECT_EQ(edge.back(), (MouseStep{1, 500, 0.0}));
}

class InputMoveTest : public InputTest {};

TEST_F(InputMoveTest, HumanMoveSendsThePathThenTheExactTarget) {
  desktop->set_monitors({{0, 0, 1920, 1080}, {-1920, 0, 0, 1080}});
  desktop->set_cursor({800, 500});
  layer->moveTo(-1000, 400);
  const auto log = desktop->input_log();
  ASSERT_GT(log.size(), 5u);
  EXPECT_EQ(log.back().point, (platform::Point{-1000, 400}));
  for (const auto& e : log) EXPECT_LT(e.point.x, 1918);
  EXPECT_EQ(desktop->cursor_position(), (platform::Point{-1000, 400}));

  desktop->clear_input_log();
  human(false);
  layer->moveTo(10, 10);
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"move 10,10"}));
}

TEST_F(InputMoveTest, AStopDuringAPathSkipsTheFinalHop) {
  desktop->set_cursor({100, 100});
  recorder->stop_after = 3;
  EXPECT_THROW(layer->moveTo(1500, 900), BotStopped);
  EXPECT_NE(desktop->cursor_position(), (platform::Point{1500, 900}));
}

}  // namespace
}  // namespace coinwick::test
