// A trading post drawn on the simulated desktop and dragged about the game
// window. Where one end of its tab bar shows whole it is open and is used
// without a press of Interact; where the window's edge cuts its tab bar it
// reads closed, and the bot stops with the line that says what to do rather
// than press Interact on it for as long as it runs.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "guard_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The real controller; the game shows no error dialog.
class DrawnPostUi : public UIController {
 public:
  using UIController::UIController;
  std::optional<ErrorPopupInfo> error_popup() override { return std::nullopt; }
};

// The post, 520 x 360: a header strip, then the tab bar (Home drawn active)
// 44 px below its top, then the body.
struct DrawnPost {
  cv::Mat image = textured(520, 360, 31);
  cv::Mat header = button(300, 40, "Black Lion Trading Company", 32);
  cv::Mat home = button(100, 36, "Home", 33);
  cv::Mat homec = button(100, 36, "Home", 34);
  cv::Mat mytrans = button(100, 36, "My Transactions", 35);
  cv::Mat mytransc = button(100, 36, "My Transactions", 36);
  DrawnPost() {
    paste(image, header, 20, 0);
    paste(image, homec, 20, 44);
    paste(image, button(100, 36, "Buy Items", 37), 130, 44);
    paste(image, button(100, 36, "Sell Items", 38), 240, 44);
    paste(image, mytrans, 350, 44);
  }
};

class ReopenCutTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    // A small game window: every look at the post matches over all of it.
    game_image = textured(640, 400, 5);
    desktop->move_window(game, {100, 50, 740, 450});
    desktop->set_client_rect(game, {100, 50, 740, 450});
    desktop->set_window_image(game, to_bytes(game_image));
    write_template(dir, "tp_header.png", post.header);
    write_template(dir, "home.png", post.home);
    write_template(dir, "homec.png", post.homec);
    write_template(dir, "mytrans.png", post.mytrans);
    write_template(dir, "mytransc.png", post.mytransc);
  }

  // The game's scene with the post's top-left at (x, y) of the client area,
  // as much of it as falls inside the window.
  void show_post_at(int x, int y, double size = 1.0) {
    cv::Mat scene = game_image.clone();
    const cv::Mat shown = size == 1.0 ? post.image : resized(post.image, size);
    const cv::Rect inside = cv::Rect(x, y, shown.cols, shown.rows) & cv::Rect(0, 0, scene.cols, scene.rows);
    shown(cv::Rect(inside.x - x, inside.y - y, inside.width, inside.height)).copyTo(scene(inside));
    desktop->set_window_image(game, to_bytes(scene));
  }

  int key_presses() const {
    const auto log = desktop->input_log_text();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& e) {
      return e.rfind("key", 0) == 0 && e.find(" up") == std::string::npos;
    }));
  }

  DrawnPost post;
};

TEST_F(ReopenCutTest, APostCutByTheWindowsEdgeStopsWithItsLineAndNoPressOfInteract) {
  // In place, the post's top is 40 px below the window's top, 60 px right
  // of its left.
  struct Case {
    const char* what;
    std::optional<cv::Point> at;  // none: the post is closed
    bool stopped;
    bool open;
    double size = 1.0;  // the interface size the post is drawn at, the bot's matching locked there
  };
  const std::vector<Case> cases{
      {"in place", cv::Point{60, 40}, false, true},
      {"dragged up 60 px: the header cut, the tabs whole", cv::Point{60, -20}, false, true},
      {"dragged left 300 px: Home beyond the edge, My Transactions whole", cv::Point{-240, 40}, false, true},
      {"dragged up 100 px: the header off, the tab bar half off", cv::Point{60, -60}, true, false},
      {"dragged down: the header whole, the tab bar cut by the bottom edge", cv::Point{60, 332}, true, false},
      {"dragged left 450 px: Home off, My Transactions cut by the left edge", cv::Point{-390, 40}, true, false},
      {"dragged right 500 px: Home cut by the right edge", cv::Point{560, 40}, true, false},
      {"at 125%, in place", cv::Point{60, 40}, false, true, 1.25},
      {"at 125%, dragged up 115 px: the tab bar half off", cv::Point{60, -75}, true, false, 1.25},
      {"closed", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.at) {
      show_post_at(c.at->x, c.at->y, c.size);
    } else {
      desktop->set_window_image(game, to_bytes(game_image));
    }
    ::testing::internal::CaptureStdout();
    auto ui = std::make_unique<DrawnPostUi>(plat, clock, options(true, false));
    if (c.size != 1.0) UIControllerPeer::matching(*ui).locked_scale = c.size;
    desktop->clear_input_log();
    std::optional<std::string> stop;
    bool open = false;
    try {
      open = ui->ensure_trading_post_open(1.0);
    } catch (const IncompatibleSetup& e) {
      stop = e.message();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(stop.has_value(), c.stopped) << out;
    EXPECT_EQ(open, c.open) << out;
    const std::string line =
        "The trading post is partly outside the game window (its tab bar is cut off at the window's edge): move the "
        "trading post fully into the game window and start the bot again.";
    if (c.stopped) {
      EXPECT_EQ(*stop, line);
      EXPECT_THAT(out, HasSubstr(line + "\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("partly outside the game window")));
    }
    if (c.at) {
      // Not one press of Interact on a post that shows.
      EXPECT_EQ(key_presses(), 0) << out;
      EXPECT_THAT(out, Not(HasSubstr("TRADING POST CLOSED")));
      if (c.stopped) {
        EXPECT_THAT(out, Not(HasSubstr("tabs are not drawn yet")));
      }
    } else {
      // A closed post is still reopened: the game's scene is no cut tab bar.
      EXPECT_EQ(key_presses(), 1) << out;
      EXPECT_THAT(out, HasSubstr("Trading post did not reopen within 1s."));
    }
  }
}

}  // namespace
}  // namespace coinwick::test
