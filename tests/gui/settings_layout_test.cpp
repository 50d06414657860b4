#include "gui/settings_layout.h"

#include <optional>

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

using gui::ScrollView;

TEST(SettingsGeometryTest, CentredAcrossAThirdDown) {
  EXPECT_EQ(gui::settings_geometry(1920, 1080), "1100x960+410+40");
  EXPECT_EQ(gui::settings_geometry(1366, 768), "1100x668+133+33");
  EXPECT_EQ(gui::settings_geometry(1000, 700), "920x600+40+33");
}

// Within a work area, and never a minimum the area cannot hold.
TEST(SettingsGeometryTest, InsideTheWorkAreaWithAMinimumThatFits) {
  struct Case {
    gui::WorkArea area;
    gui::Placement want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {1100, 960, 410, 40, 880, 900}},
      {{0, 0, 1366, 768}, {1100, 668, 133, 33, 880, 668}},
      // A panel 30 px high along the top.
      {{0, 30, 1920, 1050}, {1100, 950, 410, 63, 880, 900}},
      {{0, 0, 900, 700}, {820, 600, 40, 33, 820, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::settings_placement(c.area), c.want) << c.area.width << "x" << c.area.height;
  }
}

TEST(EntryWidthTest, WidthRule) {
  struct Case {
    std::string kind;
    std::optional<int> width;
    int want;
  };
  const Case cases[] = {
      {.kind = "secret", .width = std::nullopt, .want = 40}, {.kind = "secret", .width = 60, .want = 52},
      {.kind = "str", .width = 10, .want = 10},             {.kind = "int", .width = std::nullopt, .want = 10},
      {.kind = "float", .width = std::nullopt, .want = 10}, {.kind = "list", .width = 0, .want = 40},
      {.kind = "str", .width = 52, .want = 52},
  };
  for (const auto& c : cases) {
    settings::Field f{.path = {"x"}, .label = "X", .kind = c.kind, .width = c.width};
    EXPECT_EQ(gui::entry_width(f), c.want) << c.kind;
  }
}

TEST(ScrollBarTest, ThumbFollowsTheViewWithoutMinimumLength) {
  EXPECT_EQ(gui::thumb_rects({0.0, 1.0}, 400), std::nullopt);
  EXPECT_EQ(gui::thumb_rects({0.0005, 0.9995}, 400), std::nullopt);  // span 0.999 fits
  auto tenth = gui::thumb_rects({0.3, 0.4}, 500);
  ASSERT_TRUE(tenth);
  EXPECT_DOUBLE_EQ(tenth->thumb[1], 150);
  EXPECT_DOUBLE_EQ(tenth->thumb[3], 200);
  EXPECT_DOUBLE_EQ(tenth->rail[3], 500);
  EXPECT_DOUBLE_EQ(tenth->rail[0], 2);
  EXPECT_DOUBLE_EQ(tenth->rail[2], 8);
  auto unlaid = gui::thumb_rects({0.25, 0.5}, 0);  // height below 1 counts as 1
  ASSERT_TRUE(unlaid);
  EXPECT_DOUBLE_EQ(unlaid->rail[3], 1);
  EXPECT_DOUBLE_EQ(unlaid->thumb[1], 0.25);
}

TEST(ScrollBarTest, DragCentresTheThumbWithinTheEnds) {
  const ScrollView view{0.25, 0.5};
  struct Case {
    int y;
    double want;
  };
  const Case cases[] = {
      {.y = 200, .want = 0.375},
      {.y = 20, .want = 0.0},
      {.y = 390, .want = 0.75},
      {.y = -50, .want = 0.0},
      {.y = 900, .want = 0.75},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(gui::drag_target(view, c.y, 400), c.want) << c.y;
  }
  EXPECT_DOUBLE_EQ(gui::drag_target(view, 0, 0), 0.0);
}

TEST(ScrollBarTest, WheelMovesWholeUnitsAtLeastOne) {
  const ScrollView long_page{0.0, 0.5};
  struct Case {
    int delta;
    int want;
  };
  const Case cases[] = {
      {.delta = 120, .want = -1},
      {.delta = -120, .want = 1},
      {.delta = 360, .want = -3},
      {.delta = -240, .want = 2},
      {.delta = 180, .want = -1},
      {.delta = 60, .want = -1},
      {.delta = -30, .want = 1},
      {.delta = 30, .want = -1},
      {.delta = 0, .want = 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::wheel_units(long_page, c.delta), c.want) << c.delta;
  }
  EXPECT_EQ(gui::wheel_units({0.0, 1.0}, 120), 0);
  EXPECT_EQ(gui::x11_wheel_delta(4), 120);
  EXPECT_EQ(gui::x11_wheel_delta(5), -120);
  EXPECT_EQ(gui::x11_wheel_delta(1), 0);
}

}  // namespace
}  // namespace coinwick::test
