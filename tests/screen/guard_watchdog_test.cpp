#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class WatchedUi : public UIController {
 public:
  using UIController::UIController;
  bool loading_ring_visible() override {
    if (ring_fails) throw std::runtime_error("no ring template");
    return ring;
  }
  void _dump_panel(const std::string& tag) override {
    ++dumps;
    if (dump_fails) throw std::runtime_error("disk full");
    UIController::_dump_panel(tag);
  }
  bool ring = false;
  bool ring_fails = false;
  bool dump_fails = false;
  int dumps = 0;
};

class GuardWatchdogTest : public GuardTest {
 protected:
  // Home tab at (600, 200): the panel (265, 90, 915, 690) lies inside the
  // client area; the ring's square is (797..877, 461..541) on screen.
  void SetUp() override {
    GuardTest::SetUp();
    CaptureStdout();
    ui = std::make_unique<WatchedUi>(plat, clock, options());
    GetCapturedStdout();
    UIControllerPeer::tabs(*ui).slots["home.png"] = {600, 200};
  }

 public:
  // Changes `n` pixels of the game picture at screen point (x, y) onwards.
  void change_pixels(int x, int y, int n) {
    for (int i = 0; i < n; ++i) {
      auto& px = game_image.at<cv::Vec3b>(y - 50, x - 100 + i);
      px = px[0] > 128 ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
    }
    desktop->set_window_image(game, to_bytes(game_image));
  }
  // One input every `gap` seconds, `count` times; true when one tripped.
  bool inputs(int count, double gap) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) clock->advance(gap);
      try {
        UIControllerPeer::_watch_input(*ui);
      } catch (const TradingPostFrozen&) {
        return true;
      }
    }
    return false;
  }
  std::unique_ptr<WatchedUi> ui;

 protected:
};

TEST_F(GuardWatchdogTest, AStillPanelTripsAfterFifteenSecondsAndThreeInputs) {
  EXPECT_FALSE(inputs(3, 5.0));  // t = 0, 5, 10: still for 10 s
  clock->advance(5.0);
  CaptureStdout();
  try {
    UIControllerPeer::_watch_input(*ui);
    FAIL() << "no trip";
  } catch (const TradingPostFrozen& e) {
    EXPECT_STREQ(e.what(), "the trading post stopped responding (4 inputs, 15s, no change)");
  }
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("FREEZE WATCHDOG: 4 inputs over 15s and the trading post has not changed at all."));
  EXPECT_THAT(out, HasSubstr("Saved a screenshot of the panel to data/_diag/frozen_"));
  EXPECT_TRUE(UIControllerPeer::watch(*ui).tripped);

  // Tripped: inputs pass without any test until re-armed.
  EXPECT_FALSE(inputs(5, 5.0));
  ui->watch_rearm();
  EXPECT_FALSE(UIControllerPeer::watch(*ui).tripped);
  EXPECT_FALSE(inputs(3, 5.0));
  clock->advance(5.0);
  CaptureStdout();
  EXPECT_THROW(UIControllerPeer::_watch_input(*ui), TradingPostFrozen);
  GetCapturedStdout();
}

TEST_F(GuardWatchdogTest, ChangesAndGapsStartANewObservation) {
  struct Case {
    const char* name;
    std::function<void(GuardWatchdogTest&)> between;
    double gap;
    bool trips;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](GuardWatchdogTest&) {}, 5.0, true},
      {"8 changed pixels are no change", [](GuardWatchdogTest& t) { t.change_pixels(300, 120, 8); }, 5.0, true},
      {"9 changed pixels are a change", [](GuardWatchdogTest& t) { t.change_pixels(300, 130, 9); }, 5.0, false},
      {"a change at the loading ring is never seen", [](GuardWatchdogTest& t) { t.change_pixels(810, 480, 40); },
       5.0, true},
      {"inputs more than 10 s apart", [](GuardWatchdogTest&) {}, 10.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->watch_rearm();
    UIControllerPeer::watch(*ui).last_input.reset();
    EXPECT_FALSE(inputs(2, c.gap));  // t = 0 and 5: the second look compares
    c.between(*this);
    CaptureStdout();
    const bool tripped = inputs(3, c.gap) ;  // t = 10, 15, 20
    GetCapturedStdout();
    EXPECT_EQ(tripped, c.trips);
  }
}

TEST_F(GuardWatchdogTest, ALongLoadingRingTripsWithoutAScreenshot) {
  // (seconds since the previous input, ring in sight)
  const std::vector<std::pair<double, bool>> looks = {
      {0.0, true}, {2.0, true}, {2.0, true},   // a run from t = 0 to 4
      {1.0, false},                            // t = 5: the run ends
      {1.5, true}, {1.5, true}, {1.5, true}, {1.5, true},  // t = 6.5 .. 11: 4.5 s
  };
  for (const auto& [gap, ring] : looks) {
    clock->advance(gap);
    ui->ring = ring;
    EXPECT_NO_THROW(UIControllerPeer::_watch_input(*ui));
  }
  clock->advance(1.5);
  CaptureStdout();
  try {
    UIControllerPeer::_watch_input(*ui);
    FAIL() << "no trip";
  } catch (const TradingPostFrozen& e) {
    EXPECT_STREQ(e.what(), "the item list is stuck on its loading ring (6s)");
  }
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("FREEZE WATCHDOG: the item list has shown its loading ring for 6s"));
  EXPECT_EQ(ui->dumps, 0);

  // A ring test that fails counts as no ring.
  ui->watch_rearm();
  ui->ring_fails = true;
  for (int i = 0; i < 8; ++i) {
    clock->advance(1.0);
    EXPECT_NO_THROW(UIControllerPeer::_watch_input(*ui));
  }
}

TEST_F(GuardWatchdogTest, AFailingScreenshotStillReportsTheFreeze) {
  ui->dump_fails = true;
  EXPECT_FALSE(inputs(3, 5.0));
  clock->advance(5.0);
  CaptureStdout();
  EXPECT_THROW(UIControllerPeer::_watch_input(*ui), TradingPostFrozen);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("could not save a screenshot of the frozen panel (disk full)"));
  EXPECT_EQ(ui->dumps, 1);
}

TEST_F(GuardWatchdogTest, OffPausedAndNestedPauses) {
  ui->set_watch_active(false);
  EXPECT_FALSE(inputs(6, 5.0));
  EXPECT_EQ(UIControllerPeer::watch(*ui).inputs, 0);
  ui->set_watch_active(true);

  int seen_inside = -1;
  UIControllerPeer::_watch_paused(*ui, [&] {
    UIControllerPeer::_watch_paused(*ui, [&] { EXPECT_FALSE(inputs(6, 5.0)); });
    seen_inside = UIControllerPeer::watch(*ui).pause;
    EXPECT_FALSE(inputs(6, 5.0));
  });
  EXPECT_EQ(seen_inside, 1);
  EXPECT_EQ(UIControllerPeer::watch(*ui).pause, 0);
  EXPECT_EQ(UIControllerPeer::watch(*ui).inputs, 0);
  EXPECT_THROW(UIControllerPeer::_watch_paused(*ui, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(UIControllerPeer::watch(*ui).pause, 0);
}

TEST_F(GuardWatchdogTest, TheRingMaskFollowsAClippedCapture) {
  // The panel starts left of the client area: the capture is cut there, and
  // the ring lies further left in the picture than in the full panel.
  UIControllerPeer::tabs(*ui).slots["home.png"] = {300, 200};
  CaptureStdout();
  const auto before = UIControllerPeer::_panel_signature(*ui);
  change_pixels(510, 480, 40);  // inside the ring's square (497..577)
  const auto after = UIControllerPeer::_panel_signature(*ui);
  GetCapturedStdout();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->cols, 915 - 135);
  EXPECT_EQ(cv::countNonZero(*before != *after), 0);
}

TEST_F(GuardWatchdogTest, RecentlyRecoveredUsesTheRecoveryTime) {
  EXPECT_FALSE(ui->recently_recovered());
  UIControllerPeer::recovery(*ui).recovered_at = clock->now();
  clock->advance(89.0);
  EXPECT_TRUE(ui->recently_recovered());
  clock->advance(1.0);
  EXPECT_FALSE(ui->recently_recovered());
}

}  // namespace
}  // namespace coinwick::test
