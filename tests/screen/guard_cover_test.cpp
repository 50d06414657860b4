#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "screen/window_controller.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class GuardCoverTest : public GuardTest {};

TEST_F(GuardCoverTest, CoverPointsAreAGridInsideTheClientArea) {
  auto ui = make();
  // No Home tab: the middle 80 % of the client area.
  desktop->set_cursor({5000, 5000});
  auto points = UIControllerPeer::_cover_points(*ui);
  ASSERT_EQ(points.size(), 30u);
  EXPECT_EQ(points.front(), (std::pair<double, double>{100 + 128 + 1024 * 1 / 12, 50 + 80 + 640 * 1 / 10}));
  // The cursor inside the client area is a 31st point; on its right edge it is not.
  desktop->set_cursor({700, 400});
  EXPECT_EQ(UIControllerPeer::_cover_points(*ui).size(), 31u);
  desktop->set_cursor({1380, 400});
  EXPECT_EQ(UIControllerPeer::_cover_points(*ui).size(), 30u);

  // With the Home tab known the panel is tested, but only where it lies
  // inside the game's client area.
  UIControllerPeer::tabs(*ui).slots["home.png"] = {800, 200};
  points = UIControllerPeer::_cover_points(*ui);
  ASSERT_EQ(points.size(), 30u);
  EXPECT_EQ(points.front(), (std::pair<double, double>{800 - 259, 200 - 41}));
  UIControllerPeer::tabs(*ui).slots["home.png"] = {1100, 200};  // the panel's right columns lie beyond the client area
  points = UIControllerPeer::_cover_points(*ui);
  EXPECT_EQ(points.size(), 20u);
  for (const auto& [x, y] : points) EXPECT_LT(x, 1380);
}

TEST_F(GuardCoverTest, AWindowBesideTheGameIsNoCover) {
  auto ui = make();
  UIControllerPeer::tabs(*ui).slots["home.png"] = {1100, 200};
  add_other({1380, 0, 1920, 1080});
  desktop->force_foreground(game);
  EXPECT_EQ(UIControllerPeer::_blocker(*ui, "click"), std::nullopt);
}

TEST_F(GuardCoverTest, WaitsForACoveringWindowThenCarriesOn) {
  auto ui = make();
  const auto cover = add_other({400, 300, 900, 700});
  desktop->force_foreground(game);  // the game keeps the foreground: no focus attempt
  desktop->raise_window(cover);
  clock->after(9.0, [&] { desktop->remove_window(cover); });
  CaptureStdout();
  layer->press("a");
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("BLOCKED: 'Notepad' (notepad.exe) is on top of the trading post. Sending nothing until "
                             "it is gone - close or move that window (waiting up to 15 min)."));
  EXPECT_THAT(out, HasSubstr("The game is clear again after 10s; carrying on."));
  EXPECT_EQ(desktop->set_foreground_calls(), 0);
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 30", "key 30 up"}));
  const auto statuses = calls();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       "status:Another window is covering the game; waiting for it to be closed or moved."),
            1);
}

TEST_F(GuardCoverTest, StopsAfterFifteenMinutesOnTheMonotonicClock) {
  auto ui = make();
  desktop->set_focus_policy(sim::FocusPolicy::Never);
  desktop->force_foreground(add_other({300, 200, 1200, 800}));
  const double start = clock->monotonic();
  CaptureStdout();
  EXPECT_THROW(layer->click(ScreenPoint{700, 500}), GameCovered);
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Still blocked after 15 min: 'Notepad' (notepad.exe) is on top of the trading post. "
                             "STOPPING."));
  EXPECT_GT(clock->monotonic() - start, 900.0);
  EXPECT_LE(clock->monotonic() - start, 902.5);
  EXPECT_TRUE(desktop->held_buttons().empty());
  // Cover-caused focus attempts: at most one per 30 s.
  EXPECT_LE(desktop->alt_taps(), 31);
  EXPECT_GE(desktop->alt_taps(), 29);
}

TEST_F(GuardCoverTest, KeyboardElsewhereWaitsWithThrottledAltTaps) {
  auto ui = make();
  desktop->set_focus_policy(sim::FocusPolicy::Never);
  // Another program holds the foreground from a second monitor: nothing
  // covers the game, but a press goes only to a game in front, so the click
  // is refused.
  desktop->set_monitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  const auto other = add_other({2000, 0, 3000, 800});
  desktop->force_foreground(other);
  EXPECT_THROW(layer->click(ScreenPoint{700, 500}), InputRefused);
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"move 700,500"}));
  const int taps_after_click = desktop->alt_taps();
  EXPECT_EQ(taps_after_click, 0);

  CaptureStdout();
  EXPECT_THROW(layer->press("a"), GameCovered);
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("BLOCKED: another program has the keyboard and the game cannot be brought forward."));
  EXPECT_LE(desktop->alt_taps(), 32);
  EXPECT_GE(desktop->alt_taps(), 29);
  for (const auto& e : desktop->input_log()) EXPECT_NE(e.kind, sim::InputKind::Key);
}

TEST_F(GuardCoverTest, AKeyboardInputBringsTheGameForwardWhenItCan) {
  auto ui = make();
  desktop->set_focus_policy(sim::FocusPolicy::AfterAltTap);
  const auto other = add_other({2000, 0, 3000, 800});
  desktop->force_foreground(other);
  CaptureStdout();
  layer->press("a");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(desktop->foreground_window(), game);
  EXPECT_EQ(desktop->alt_taps(), 1);
}

TEST_F(GuardCoverTest, WithoutAWindowBindingNothingIsTested) {
  auto ui = make(false);
  add_other({300, 200, 1200, 800});
  desktop->force_foreground(0);
  CaptureStdout();
  layer->press("a");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(desktop->alt_taps(), 0);
}

}  // namespace
}  // namespace coinwick::test
