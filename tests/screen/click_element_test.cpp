// click_element on the simulated desktop, through the real input layer and
// guards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class ClickElementTest : public GuardTest {};

TEST_F(ClickElementTest, ClicksTheFoundCentreThroughTheGuardedClick) {
  const cv::Mat home = button(80, 30, "Home", 2);
  paste(game_image, home, 600, 300);
  desktop->set_window_image(game, to_bytes(game_image));
  write_template(dir, "home.png", home);
  auto ui = make();

  CaptureStdout();
  const bool clicked = ui->click_element("home.png");
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(clicked) << out;
  // Client origin (100, 50): the button's centre is (740, 365).
  EXPECT_THAT(out, HasSubstr("Clicking home.png at (740, 365)\n"));
  EXPECT_THAT(desktop->input_log_text(), Contains("left down 740,365"));
  EXPECT_THAT(desktop->input_log_text(), Contains("left up 740,365"));
}

TEST_F(ClickElementTest, MissingElementSendsNothing) {
  write_template(dir, "TakeAll.png", button(60, 24, "Take", 8));
  auto ui = make();
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_FALSE(ui->click_element("TakeAll.png", 0.8, false));
  EXPECT_EQ(GetCapturedStdout(), "Could not find TakeAll.png\n");
  EXPECT_TRUE(desktop->input_log().empty());
}

}  // namespace
}  // namespace coinwick::test
