// Every key and button going down is preceded, with no wait in between, by
// the proof that it reaches the game; no guard waits while the bot holds a
// key.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class GuardReachTest : public GuardTest {
 protected:
  // The program the click would land in once the game is out of the way.
  platform::WindowHandle add_terminal() {
    sim::WindowSpec spec;
    spec.pid = 9200;
    spec.executable = "xterm";
    spec.title = "Terminal";
    spec.rect = {0, 0, 1920, 1080};
    spec.on_top = false;
    return desktop->add_window(spec);
  }

  int button_downs() const {
    int downs = 0;
    for (const auto& e : desktop->input_log()) downs += e.kind == sim::InputKind::Button && e.down;
    return downs;
  }
};

TEST_F(GuardReachTest, AClickWhoseGameMovesHidesOrClosesMidClickIsRefused) {
  struct Case {
    const char* name;
    bool human;
    // When, after the click starts: inside the settle pause, or on the
    // mouse path's first steps.
    double at;
    std::function<void(sim::SimDesktop&, platform::WindowHandle)> change;
    std::string reason;
  };
  const auto moved = [](sim::SimDesktop& d, platform::WindowHandle g) { d.move_window(g, {500, 300, 1780, 1100}); };
  const auto nudged = [](sim::SimDesktop& d, platform::WindowHandle g) { d.move_window(g, {120, 50, 1400, 850}); };
  const std::vector<Case> cases = {
      {.name = "moved away during the settle pause", .human = false, .at = 0.1, .change = moved,
       .reason = "the game window moved"},
      {.name = "moved a little: the point still lies in the game, on another spot", .human = false, .at = 0.1,
       .change = nudged, .reason = "the game window moved"},
      {.name = "moved during the mouse path", .human = true, .at = 0.001, .change = moved,
       .reason = "the game window moved"},
      {.name = "minimised", .human = false, .at = 0.1,
       .change = [](sim::SimDesktop& d, platform::WindowHandle g) { d.set_minimised(g, true); },
       .reason = "the game is minimised"},
      {.name = "closed", .human = true, .at = 0.001,
       .change = [](sim::SimDesktop& d, platform::WindowHandle g) { d.remove_window(g); },
       .reason = "the game window is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop = std::make_shared<sim::SimDesktop>(clock);
    plat = sim::make_platform(desktop);
    layer = std::make_shared<InputLayer>(plat, clock, recorder, settings, rng);
    InputLayer::attach(layer);
    add_terminal();
    game = add_game(kGameRect, game_image);
    desktop->force_foreground(game);
    auto ui = make();
    desktop->set_cursor({300, 300});
    human(c.human);
    clock->after(c.at, [&] { c.change(*desktop, game); });
    CaptureStdout();
    const bool clicked = ui->safe_click(700, 500);
    const std::string out = GetCapturedStdout();
    EXPECT_FALSE(clicked);
    EXPECT_THAT(out, HasSubstr("REFUSED click at (700, 500): " + c.reason + "."));
    EXPECT_EQ(button_downs(), 0);
    EXPECT_TRUE(desktop->held_buttons().empty());
    clock->advance(5.0);
  }
}

TEST_F(GuardReachTest, AWindowOverThePointAtThePressIsRefused) {
  auto ui = make();
  // A popup comes up over the point (the game keeps the keyboard, as with a
  // notification) after the guards ran and before the button goes down.
  int popup_listener = desktop->add_input_listener([&](const sim::InputEvent& e) {
    if (e.kind == sim::InputKind::Move && e.point == platform::Point{700, 500}) {
      sim::WindowSpec spec;
      spec.pid = 9300;
      spec.executable = "notify-osd";
      spec.title = "Notification";
      spec.rect = {650, 450, 900, 600};
      desktop->add_window(spec);
    }
  });
  CaptureStdout();
  EXPECT_THROW(layer->mouseDown(ScreenPoint{700, 500}), InputRefused);
  GetCapturedStdout();
  desktop->remove_input_listener(popup_listener);
  EXPECT_EQ(button_downs(), 0);
}

TEST_F(GuardReachTest, APointerGrabByAnotherProgramRefusesTheClickButTheGamesConfinementDoesNot) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> grab;  // the holder's process
    bool full_screen;
    bool clicked;
  };
  const std::vector<Case> cases = {
      {.name = "no grab", .grab = std::nullopt, .full_screen = false, .clicked = true},
      {.name = "a screenshot tool's area picker", .grab = 9100, .full_screen = false, .clicked = false},
      {.name = "the game confining its cursor to its window", .grab = 7000, .full_screen = false, .clicked = true},
      {.name = "a click-to-kill cursor over a full-screen game", .grab = 9100, .full_screen = true, .clicked = false},
      {.name = "a full-screen game confining its cursor", .grab = 7000, .full_screen = true, .clicked = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop->move_window(game, c.full_screen ? platform::Rect{0, 0, 1920, 1080} : kGameRect);
    auto ui = make();
    desktop->set_pointer_grab(c.grab);
    desktop->clear_input_log();
    CaptureStdout();
    EXPECT_EQ(ui->safe_click(700, 500), c.clicked);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(button_downs(), c.clicked ? 1 : 0);
    if (!c.clicked) {
      EXPECT_THAT(out, HasSubstr("REFUSED click at (700, 500): another program holds the mouse pointer"));
    }
    EXPECT_TRUE(desktop->held_buttons().empty());
    desktop->set_pointer_grab(std::nullopt);
    clock->advance(5.0);
  }
}

TEST_F(GuardReachTest, NoKeyIsHeldWhileAGuardWaits) {
  auto ui = make();
  desktop->set_focus_policy(sim::FocusPolicy::Never);
  const auto other = add_other({1500, 0, 1900, 400});
  // Ctrl is down when another program takes the keyboard; it gives it back
  // after 60 s.
  ASSERT_TRUE(layer->keyDown("ctrl"));
  desktop->force_foreground(other);
  std::vector<bool> ctrl_while_waiting;
  for (double t : {1.0, 20.0, 45.0}) clock->after(t, [&] { ctrl_while_waiting.push_back(desktop->key_held("ctrl")); });
  clock->after(60.0, [&] { desktop->force_foreground(game); });
  CaptureStdout();
  layer->press("a");
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("BLOCKED: another program has the keyboard"));
  EXPECT_EQ(ctrl_while_waiting, (std::vector<bool>{false, false, false}));
  // Let go before the wait, pressed again after it, and the chord completes.
  std::vector<std::string> keys;
  for (const auto& text : desktop->input_log_text()) {
    if (text != "alt tap") keys.push_back(text);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key 29", "key 29 up", "key 29", "key 30", "key 30 up"}));
  layer->keyUp("ctrl");

  // A chord is one guarded input: when the game loses the keyboard after its
  // first key went down, the next key is refused and nothing stays down.
  desktop->clear_input_log();
  const int listener = desktop->add_input_listener([&](const sim::InputEvent& e) {
    if (e.kind == sim::InputKind::Key && e.scan_code == 29 && e.down) desktop->force_foreground(other);
  });
  EXPECT_THROW(ui->discard_stray_typing(), InputRefused);
  desktop->remove_input_listener(listener);
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 29", "key 29 up"}));
  EXPECT_TRUE(desktop->held_keys().empty());
  EXPECT_TRUE(control->held().empty());
}

}  // namespace
}  // namespace coinwick::test
