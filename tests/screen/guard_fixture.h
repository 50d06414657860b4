#pragma once
// A UIController bound to a game window on the simulated desktop, with the
// recorded input layer of InputTest.

#include <memory>

#include "input_fixture.h"
#include "screen/ui_controller.h"

namespace coinwick::test {

class GuardTest : public InputTest {
 protected:
  static constexpr platform::Rect kGameRect{100, 50, 1380, 850};  // client 1280 x 800

  void SetUp() override {
    InputTest::SetUp();
    human(false);
    game_image = textured(1280, 800, 5);
    game = add_game(kGameRect, game_image);
    desktop->force_foreground(game);
  }

  std::unique_ptr<UIController> make(bool bind = true) {
    ::testing::internal::CaptureStdout();
    auto ui = std::make_unique<UIController>(plat, clock, options(bind, false));
    ::testing::internal::GetCapturedStdout();
    return ui;
  }

  // Another program's window.
  platform::WindowHandle add_other(const platform::Rect& rect, const std::string& title = "Notepad") {
    sim::WindowSpec spec;
    spec.pid = 9100;
    spec.executable = "notepad.exe";
    spec.title = title;
    spec.rect = rect;
    spec.color = {250, 250, 250};
    return desktop->add_window(spec);
  }

  cv::Mat game_image;
  platform::WindowHandle game = 0;
};

}  // namespace coinwick::test
