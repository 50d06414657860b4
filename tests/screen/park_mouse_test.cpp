// Parking the pointer below the trading post before a screen read: a pointer
// already near the parking point is left alone (repeated reads cost no
// input), and no input goes out while the game is in the background or the
// point would fall outside the game window.

#include <gtest/gtest.h>

#include "guard_fixture.h"

namespace coinwick::test {
namespace {

class ParkUi : public UIController {
 public:
  using UIController::UIController;
  std::optional<ScreenPoint> home;
  std::optional<ScreenPoint> tab_slot(const std::string& name, double = 0.9) override {
    return name == "home.png" ? home : std::nullopt;
  }
};

using ParkMouseTest = GuardTest;

TEST_F(ParkMouseTest, MovesOnlyWhenAwayFromTheParkingPointAndTheGameIsInFront) {
  // The game's client area spans x 100..1379 and y 50..849.
  constexpr ScreenPoint kHome{700, 200};
  constexpr platform::Point kPark{kHome.x + ui_constants::MOUSE_PARK.first, kHome.y + ui_constants::MOUSE_PARK.second};
  struct Case {
    const char* name;
    platform::Point cursor;
    std::optional<ScreenPoint> home = kHome;
    bool background = false;
    bool result = true;
    bool moved = false;
  };
  const std::vector<Case> cases{
      {.name = "12 px off on both axes counts as parked", .cursor = {kPark.x + 12, kPark.y - 12}},
      {.name = "13 px off across", .cursor = {kPark.x + 13, kPark.y}, .moved = true},
      {.name = "13 px off down", .cursor = {kPark.x, kPark.y - 13}, .moved = true},
      {.name = "no Home tab", .cursor = {0, 0}, .home = std::nullopt, .result = false},
      {.name = "the game in the background", .cursor = {0, 0}, .background = true, .result = false},
      {.name = "the point below the game window", .cursor = {0, 0}, .home = ScreenPoint{700, 260},
       .result = false},
  };
  const platform::WindowHandle other = add_other({1500, 100, 1800, 400});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop->force_foreground(c.background ? other : game);
    ::testing::internal::CaptureStdout();
    auto ui = std::make_unique<ParkUi>(plat, clock, options(true, false));
    ::testing::internal::GetCapturedStdout();
    ui->home = c.home;
    desktop->set_cursor(c.cursor);
    desktop->clear_input_log();
    EXPECT_EQ(ui->park_mouse(), c.result);
    EXPECT_EQ(desktop->input_log_text().empty(), !c.moved);
    EXPECT_EQ(desktop->cursor_position(), c.moved ? kPark : c.cursor);
  }
}

}  // namespace
}  // namespace coinwick::test
