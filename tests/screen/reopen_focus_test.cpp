// Reopening a closed trading post presses the game's Interact key, which must
// never go out while another window holds the keyboard: a key meant for the
// game would land in that window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A trading post that stays closed.
class ClosedUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  TradingPostState _tp_state() override { return {false, false}; }
  bool is_trading_post_open() override { return false; }
  bool _tp_tabs_visible() override { return false; }
};

using ReopenFocusTest = NavTest;

TEST_F(ReopenFocusTest, AGameThatCannotBeFocusedGetsNoInteractKey) {
  auto ui = make_nav<ClosedUi>();
  const platform::WindowHandle other = add_other({1500, 100, 1800, 400});
  desktop->force_foreground(other);
  desktop->set_focus_policy(sim::FocusPolicy::Never);
  desktop->clear_input_log();

  ::testing::internal::CaptureStdout();
  bool reopened = true, stopped = false;
  try {
    reopened = ui->ensure_trading_post_open(10.0);
  } catch (...) {
    // A key sent anyway meets the input guards, which stop the session.
    stopped = true;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(stopped) << out;
  EXPECT_FALSE(reopened);
  EXPECT_THAT(out, HasSubstr("The game cannot be focused; waiting before pressing F."));
  EXPECT_THAT(out, Not(HasSubstr("Pressing F")));
  EXPECT_THAT(out, HasSubstr("Trading post did not reopen within 10s."));
  for (const std::string& input : desktop->input_log_text()) {
    EXPECT_NE(input.rfind("key", 0), 0u) << input;
  }
}

}  // namespace
}  // namespace coinwick::test
