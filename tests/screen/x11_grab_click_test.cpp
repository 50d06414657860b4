// The guarded click on the real X11 platform, on a private X server, while
// the game or another program holds the pointer grab: whether the click is
// sent, and which program's window the press reaches.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "platform/x11/x11_platform.h"
#include "support/x11_clients.h"
#include "support/xvfb_server.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class GuardGrabX11Test : public InputTest {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    InputTest::SetUp();
    if (!server_->ok()) GTEST_SKIP() << "Xvfb could not be started";
    human(false);
  }

  // The bot starts on the server, with the game running.
  std::unique_ptr<UIController> start_bot() {
    std::string why;
    auto conn = platform::x11::open_display(server_->display(), &why);
    if (!conn) return nullptr;
    plat = platform::x11::make_platform(conn);
    layer = std::make_shared<InputLayer>(plat, clock, recorder, settings, rng);
    control->set_release_primitives(layer->release_primitives());
    InputLayer::attach(layer);
    CaptureStdout();
    auto ui = std::make_unique<UIController>(plat, clock, options(true, true));
    GetCapturedStdout();
    return ui;
  }

  static XvfbServer* server_;
};
XvfbServer* GuardGrabX11Test::server_ = nullptr;

TEST_F(GuardGrabX11Test, OnlyTheGamesOwnGrabLetsTheClickGoFullScreenOrWindowed) {
  enum class Own { Nothing, Window, ClipWindow };
  struct Case {
    const char* name;
    std::optional<Grabber> other{};
    Own own = Own::Nothing;
    bool clicked;
    std::string refusal{};
  };
  const std::string held = "another program holds the mouse pointer";
  const std::string unfocused = "the game is not focused";
  const std::vector<Case> cases = {
      {.name = "no grab", .clicked = true},
      {.name = "the game confines its cursor to its window", .own = Own::Window, .clicked = true},
      {.name = "the game confines it with an input-only window of its own", .own = Own::ClipWindow, .clicked = true},
      {.name = "a click-to-pick tool's pointer grab on the root", .other = Grabber::RootPointer, .clicked = false,
       .refusal = held},
      {.name = "a pointer grab from a 1x1 input-only window", .other = Grabber::InputOnlyPointer, .clicked = false,
       .refusal = held},
      {.name = "a pointer and keyboard grab", .other = Grabber::PointerAndKeyboard, .clicked = false,
       .refusal = unfocused},
      {.name = "a screen locker", .other = Grabber::ScreenLocker, .clicked = false, .refusal = unfocused},
  };
  for (const bool full_screen : {true, false}) {
    const platform::Rect rect = full_screen ? platform::Rect{0, 0, 1280, 1024} : platform::Rect{200, 150, 1000, 750};
    const int x = rect.left + 400;
    const int y = rect.top + 300;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(full_screen ? "full screen: " : "windowed: ") + c.name);
      GameClient game(server_->display(), rect);
      auto ui = start_bot();
      ASSERT_TRUE(ui);
      // The bot brings the game to the front; the grab comes after.
      ASSERT_TRUE(plat.windows->set_foreground(game.window()));
      std::optional<GrabbingProgram> other;
      if (c.other) {
        other.emplace(server_->display(), *c.other);
        ASSERT_TRUE(other->started());
        ASSERT_TRUE(other->grab());
      }
      if (c.own == Own::Window) {
        ASSERT_TRUE(game.confine());
      }
      if (c.own == Own::ClipWindow) {
        ASSERT_TRUE(game.confine_with_clip_window());
      }
      CaptureStdout();
      const bool clicked = ui->safe_click(x, y);
      const std::string out = GetCapturedStdout();
      EXPECT_EQ(clicked, c.clicked) << out;
      if (!c.clicked) {
        EXPECT_THAT(out, HasSubstr(fmt::format("REFUSED click at ({}, {}): {}", x, y, c.refusal)));
      }
      EXPECT_EQ(game.presses(), c.clicked ? 1 : 0);
      if (other) {
        EXPECT_EQ(other->presses(), 0);
      }
      ui.reset();
      other.reset();
      game.release();
      clock->advance(5.0);
    }
  }
}

}  // namespace
}  // namespace coinwick::test
