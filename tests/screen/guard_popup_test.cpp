#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The game's error icon: a red square with a white mark and a dark rim.
cv::Mat error_icon(int side) {
  cv::Mat icon(side, side, CV_8UC3, cv::Scalar(200, 30, 30));
  cv::rectangle(icon, cv::Rect(0, 0, side, side), cv::Scalar(120, 10, 10), 3);
  cv::rectangle(icon, cv::Rect(side / 2 - 3, side / 5, 6, side / 2), cv::Scalar(255, 255, 255), -1);
  cv::circle(icon, cv::Point(side / 2, side * 4 / 5), 3, cv::Scalar(255, 255, 255), -1);
  return icon;
}

TEST(GuardRedSquaresTest, CandidateSizesRatiosAndColours) {
  struct Case {
    const char* name;
    int w;
    int h;
    cv::Scalar color;
    size_t found;
  };
  const std::vector<Case> cases = {
      {"29 x 40 too narrow", 29, 40, {200, 30, 30}, 0},
      {"30 x 30", 30, 30, {200, 30, 30}, 1},
      {"100 x 100", 100, 100, {200, 30, 30}, 1},
      {"101 wide", 101, 100, {200, 30, 30}, 0},
      {"ratio 0.7", 35, 50, {200, 30, 30}, 1},
      {"ratio 1.45", 58, 40, {200, 30, 30}, 1},
      {"ratio 0.68", 34, 50, {200, 30, 30}, 0},
      {"r 56 over g and b 30", 40, 40, {56, 30, 30}, 1},
      {"r 55 never", 40, 40, {55, 20, 20}, 0},
      {"white", 40, 40, {255, 255, 255}, 0},
      {"red but not by 25 over green", 40, 40, {200, 176, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::rectangle(img, cv::Rect(20, 30, c.w, c.h), c.color, -1);
    const auto found = UIControllerPeer::_red_squares(img);
    ASSERT_EQ(found.size(), c.found);
    if (c.found) {
      EXPECT_EQ(found[0], (ScreenRegion{20, 30, c.w, c.h}));
    }
  }
}

class GuardPopupTest : public GuardTest {
 protected:
  void show_dialog() {
    cv::Mat screen = game_image.clone();
    paste(screen, error_icon(44), 500, 300);
    desktop->set_window_image(game, to_bytes(screen));
  }
  void SetUp() override {
    GuardTest::SetUp();
    write_template(dir, "error_popup.png", error_icon(44));
  }
};

TEST_F(GuardPopupTest, FindsTheDialogLatchesAndRefusesEveryInput) {
  auto ui = make();
  layer->press("a");  // no dialog: the input goes out
  EXPECT_FALSE(UIControllerPeer::popup(*ui).tripped);
  show_dialog();
  const auto popup = ui->error_popup();
  ASSERT_TRUE(popup);
  EXPECT_GE(popup->score, 0.8);
  EXPECT_EQ(popup->box, (ScreenRegion{600, 350, 44, 44}));
  EXPECT_EQ(popup->text, "");
  EXPECT_FALSE(UIControllerPeer::popup(*ui).tripped) << "the detector alone never latches";

  clock->advance(5.0);
  desktop->clear_input_log();
  CaptureStdout();
  try {
    layer->press("b");
    FAIL() << "the dialog did not stop the input";
  } catch (const GameErrorPopup& e) {
    EXPECT_STREQ(e.what(), "game error dialog");
  }
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("GAME ERROR DIALOG on screen (icon match 1.00): '(message unreadable)'. Sending nothing "
                             "more into the game."));
  EXPECT_THAT(out, HasSubstr("Saved a screenshot to data/_diag/error_popup_"));
  EXPECT_TRUE(desktop->input_log().empty());
  EXPECT_EQ(UIControllerPeer::popup(*ui).tripped, "game error dialog");

  // Latched: raises at once, even with the dialog gone, until cleared.
  desktop->set_window_image(game, to_bytes(game_image));
  EXPECT_THROW(ui->_guard_error_popup(), GameErrorPopup);
  EXPECT_THROW(ui->_guard_error_popup(true), GameErrorPopup);
  UIControllerPeer::popup(*ui).tripped.reset();
  clock->advance(5.0);
  layer->press("c");
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 46", "key 46 up"}));
}

class CountingPopupUi : public UIController {
 public:
  using UIController::UIController;
  std::optional<ErrorPopupInfo> error_popup() override {
    ++scans;
    if (fail) throw WindowNotFoundError("gone");
    return std::nullopt;
  }
  int scans = 0;
  bool fail = false;
};

TEST_F(GuardPopupTest, ScansAtMostEveryFiveSecondsUnlessForced) {
  CaptureStdout();
  CountingPopupUi ui(plat, clock, options());
  GetCapturedStdout();
  ui._guard_error_popup();
  EXPECT_EQ(ui.scans, 1) << "the first call scans at once";
  clock->advance(4.9);
  ui._guard_error_popup();
  EXPECT_EQ(ui.scans, 1);
  ui._guard_error_popup(true);
  EXPECT_EQ(ui.scans, 2);
  // A failing scan is swallowed and also waits its 5 s.
  ui.fail = true;
  clock->advance(5.0);
  EXPECT_NO_THROW(ui._guard_error_popup());
  EXPECT_EQ(ui.scans, 3);
  ui._guard_error_popup();
  EXPECT_EQ(ui.scans, 3);
}

}  // namespace
}  // namespace coinwick::test
