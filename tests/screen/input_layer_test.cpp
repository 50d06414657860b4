#include "screen/input_layer.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class InputLayerTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    human(false);
    layer->set_hook(this, [this](const std::string& name) {
      recorder->log.push_back("hook:" + name);
      if (hook_throws) throw GameCovered("covered");
    });
  }
  bool hook_throws = false;
};

TEST_F(InputLayerTest, EveryOperationPassesGuardCheckpointHookAndBookkeepingInOrder) {
  struct Case {
    const char* name;
    std::function<void(InputLayer&)> op;
    std::vector<std::string> calls;
    std::vector<std::string> events;
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"press one key: one checkpoint and hook for the press, none for its inner key",
       [](InputLayer& in) { in.press("a"); },
       {"checkpoint", "hook:press", "note:keyDown:a", "note:keyUp:a", "note:press:a"},
       {"key 30", "key 30 up"}},
      {"a release passes no checkpoint and no hook",
       [](InputLayer& in) { in.keyUp("a"); },
       {"note:keyUp:a"},
       {"key 30 up"}},
      {"write runs the hook for write, then for the press of each character",
       [](InputLayer& in) { in.write("ab"); },
       {"checkpoint", "hook:write", "checkpoint", "hook:press", "note:keyDown:a", "note:keyUp:a", "note:press:a",
        "checkpoint", "hook:press", "note:keyDown:b", "note:keyUp:b", "note:press:b", "note:write:ab"},
       {"key 30", "key 30 up", "key 48", "key 48 up"}},
      {"typewrite is tracked under its own name",
       [](InputLayer& in) { in.typewrite("a"); },
       {"checkpoint", "hook:typewrite", "checkpoint", "hook:press", "note:keyDown:a", "note:keyUp:a", "note:press:a",
        "note:typewrite:a"},
       {"key 30", "key 30 up"}},
      {"click is built on the tracked button primitives",
       [](InputLayer& in) { in.click(ScreenPoint{100, 200}); },
       {"checkpoint", "hook:click", "note:mouseDown", "note:mouseUp", "note:click:100"},
       {"move 100,200", "left down 100,200", "left up 100,200"}},
      {"extended End: tracked as press, held for its hold",
       [](InputLayer& in) { in.press_extended("end"); },
       {"checkpoint", "hook:press", "note:keyDown:end", "note:keyUp:end", "note:press:end"},
       {"key 79 ext", "key 79 ext up"}},
      {"the recovery Escape passes the hook but not the Escape guard",
       [](InputLayer& in) { in.recovery_escape(); },
       {"checkpoint", "hook:press", "note:keyDown:esc", "note:keyUp:esc", "note:press"},
       {"key 1", "key 1 up"}},
      {"a shifted key by scan code: Shift through the tracked primitives",
       [](InputLayer& in) { in.press_scancode(2, true); },
       {"checkpoint", "hook:press", "note:keyDown:shift", "note:keyDown:1",
        "note:keyUp:1", "note:keyUp:shift", "note:press:1"},
       {"key 42", "key 2", "key 2 up", "key 42 up"}},
      {"press Escape: refused after checkpoint and hook, nothing recorded",
       [](InputLayer& in) { in.press("Escape"); },
       {"checkpoint", "hook:press"},
       {},
       true},
      {"keyDown ESC refused", [](InputLayer& in) { in.keyDown("ESC"); }, {"checkpoint", "hook:keyDown"}, {}, true},
      {"keyUp esc refused without checkpoint or hook", [](InputLayer& in) { in.keyUp("esc"); }, {}, {}, true},
      {"a sequence with Escape sends none of its keys",
       [](InputLayer& in) { in.press(std::vector<std::string>{"a", "esc"}); },
       {"checkpoint", "hook:press"},
       {},
       true},
      {"Escape by scan code refused", [](InputLayer& in) { in.press_scancode(1); }, {"checkpoint", "hook:press"}, {}, true},
      {"a chord: one checkpoint and hook, keys down in order and up in reverse",
       [](InputLayer& in) { in.hotkey({"ctrl", "a"}); },
       {"checkpoint", "hook:hotkey", "note:keyDown:ctrl", "note:keyDown:a", "note:keyUp:a", "note:keyUp:ctrl",
        "note:hotkey:ctrl"},
       {"key 29", "key 30", "key 30 up", "key 29 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->log.clear();
    desktop->clear_input_log();
    CaptureStdout();
    c.op(*layer);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(desktop->input_log_text(), c.events);
    if (c.refused) {
      EXPECT_EQ(out, "REFUSED: the bot never presses Escape.\n");
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(control->held().empty());
    EXPECT_TRUE(desktop->held_keys().empty());
  }
}

TEST_F(InputLayerTest, ExtendedKeysAreExactNamesAndHeldForTheirHold) {
  const double t0 = clock->monotonic();
  layer->press_extended("home");
  const auto log = desktop->input_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].flags, 9u);
  EXPECT_EQ(log[1].flags, 11u);
  EXPECT_NEAR(log[1].time - log[0].time, 0.02, 1e-9);
  EXPECT_EQ(log[0].time, t0);

  recorder->log.clear();
  desktop->clear_input_log();
  for (const char* bad : {"End", "pageup"}) {
    EXPECT_THROW(layer->press_extended(bad), std::invalid_argument);
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"checkpoint", "hook:press", "checkpoint", "hook:press"}));
  EXPECT_TRUE(desktop->input_log().empty());
}

TEST_F(InputLayerTest, AGuardThatRaisesKeepsTheInputFromTheGameAndTheBooks) {
  hook_throws = true;
  clock->advance(5.0);
  const double idle = layer->seconds_since_input();
  EXPECT_THROW(layer->press("a"), GameCovered);
  EXPECT_THROW(layer->mouseDown(), GameCovered);
  EXPECT_THROW(layer->press_extended("end"), GameCovered);
  EXPECT_THROW(layer->recovery_escape(), GameCovered);
  EXPECT_TRUE(desktop->input_log().empty());
  EXPECT_TRUE(control->held().empty());
  EXPECT_EQ(layer->seconds_since_input(), idle);
  // Releases still go out while the guard refuses everything else.
  layer->mouseUp();
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"left up 0,0"}));
}

TEST_F(InputLayerTest, TheNewestLiveHookIsInForce) {
  std::vector<std::string> seen;
  int first = 0;
  int second = 0;
  layer->set_hook(&first, [&](const std::string&) { seen.push_back("first"); });
  layer->set_hook(&second, [&](const std::string&) { seen.push_back("second"); });
  layer->mouseDown();
  layer->remove_hook(&second);
  layer->mouseDown();
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));
  layer->mouseUp();
}

// The armed note runs once, at the operation's own press: not at a held
// button pressed again after the hook, and not at a later operation's.
TEST_F(InputLayerTest, TheArmedNoteRunsOnceAtTheOperationsOwnPress) {
  layer->mouseDown();  // a button held when the click starts
  int runs = 0;
  std::vector<std::string> before_note;
  {
    const InputLayer::ArmedPress armed(*layer, [&] {
      ++runs;
      before_note = desktop->input_log_text();
    });
    layer->click(ScreenPoint{100, 200});
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(before_note, (std::vector<std::string>{"left down 0,0", "left up 0,0", "left down 0,0", "move 100,200"}));
  layer->click(ScreenPoint{100, 200});
  EXPECT_EQ(runs, 1);
}

TEST_F(InputLayerTest, SecondsSinceInputCountsSentInputsButNotMoves) {
  clock->advance(3.0);
  EXPECT_DOUBLE_EQ(layer->seconds_since_input(), 3.0);
  layer->moveTo(50, 50);
  EXPECT_GE(layer->seconds_since_input(), 3.0);
  layer->press("a");
  EXPECT_LT(layer->seconds_since_input(), 0.1);
  clock->advance(2.0);
  layer->keyUp("a");
  EXPECT_LT(layer->seconds_since_input(), 0.1);
}

TEST_F(InputLayerTest, NothingStaysHeldAfterAStopAtAnyPoint) {
  human(true);
  struct Case {
    const char* name;
    std::function<void(InputLayer&)> op;
  };
  const std::vector<Case> cases = {
      {"extended key", [](InputLayer& in) { in.press_extended("delete"); }},
      {"recovery Escape", [](InputLayer& in) { in.recovery_escape(); }},
      {"shifted scan code", [](InputLayer& in) { in.press_scancode(40, true); }},
      {"write", [](InputLayer& in) { in.write("ab"); }},
      {"a capital letter holds Shift", [](InputLayer& in) { in.write("Ab"); }},
      {"human click with a hold",
       [](InputLayer& in) {
         in.moveTo(700, 400);
         in.mouseDown();
         in.sleep(0.08);
         in.mouseUp();
       }},
      {"double click", [](InputLayer& in) { in.click(ScreenPoint{300, 300}, 2, 0.15); }},
  };
  for (const Case& c : cases) {
    bool completed = false;
    for (int stop_at = 1; !completed && stop_at < 200; ++stop_at) {
      SCOPED_TRACE(std::string(c.name) + " stopped at event " + std::to_string(stop_at));
      control->reset_run();
      recorder->stop_after = stop_at;
      try {
        CaptureStdout();
        c.op(*layer);
        completed = true;
      } catch (const BotStopped&) {
      }
      GetCapturedStdout();
      recorder->stop_after.reset();
      control->release_held();
      EXPECT_TRUE(desktop->held_keys().empty());
      EXPECT_TRUE(desktop->held_buttons().empty());
      EXPECT_TRUE(control->held().empty());
    }
    EXPECT_TRUE(completed) << c.name;
  }
}

// Passes everything on, but a press of one scan code fails as a keyboard
// without that key does.
class KeyMissingSink : public platform::InputSink {
 public:
  KeyMissingSink(std::shared_ptr<platform::InputSink> inner, std::uint16_t missing)
      : inner_(std::move(inner)), missing_(missing) {}
  void key_event(std::uint16_t scan_code, unsigned flags) override {
    if (scan_code == missing_ && (flags & platform::KEY_UP) == 0) throw std::runtime_error("no key for it");
    inner_->key_event(scan_code, flags);
  }
  void mouse_move(platform::Point p) override { inner_->mouse_move(p); }
  void mouse_button(platform::MouseButton button, bool down) override { inner_->mouse_button(button, down); }
  platform::Point cursor_position() const override { return inner_->cursor_position(); }

 private:
  std::shared_ptr<platform::InputSink> inner_;
  std::uint16_t missing_;
};

TEST_F(InputLayerTest, AChordWithAPartThatFailsLetsGoOfTheRest) {
  // Ctrl left down would turn the game's next key and click into Ctrl+key
  // and Ctrl+click.
  platform::Platform missing_a = plat;
  missing_a.input = std::make_shared<KeyMissingSink>(plat.input, platform::scan_key("a")->scan_code);
  const auto chords = std::make_shared<InputLayer>(missing_a, clock, recorder, settings, rng);
  EXPECT_THROW(chords->hotkey({"ctrl", "a"}), std::runtime_error);
  EXPECT_TRUE(desktop->held_keys().empty());
  EXPECT_TRUE(control->held().empty());
}

TEST_F(InputLayerTest, TheSpaceAndCapitalsAreTypedAsAUsKeyboardGivesThem) {
  layer->write("Blue Lantern");
  std::vector<std::string> expected;
  const auto key = [&](int code) {
    expected.push_back("key " + std::to_string(code));
    expected.push_back("key " + std::to_string(code) + " up");
  };
  const auto shifted = [&](int code) {
    expected.push_back("key 42");
    key(code);
    expected.push_back("key 42 up");
  };
  shifted(0x30);  // B
  key(0x26);      // l
  key(0x16);      // u
  key(0x12);      // e
  key(0x39);      // the space bar
  shifted(0x26);  // L
  for (int code : {0x1E, 0x31, 0x14, 0x12, 0x13, 0x31}) key(code);  // antern
  EXPECT_EQ(desktop->input_log_text(), expected);
}

TEST_F(InputLayerTest, AKeyNameTheTableLacksIsAnErrorAndSendsNothing) {
  // Before, an unknown name was skipped while the call reported the keys as
  // typed: "Blue Lantern" arrived as "lueantern".
  EXPECT_THROW(layer->write("ab\xc3\xa9"), std::invalid_argument);
  EXPECT_THROW(layer->press(std::vector<std::string>{"a", "nosuchkey"}), std::invalid_argument);
  EXPECT_THROW(layer->keyDown("A"), std::invalid_argument);
  EXPECT_TRUE(desktop->input_log_text().empty());
  EXPECT_TRUE(control->held().empty());
}

TEST_F(InputLayerTest, ARefusedEscapeIsNotHeld) {
  CaptureStdout();
  layer->keyDown("escape");
  GetCapturedStdout();
  EXPECT_TRUE(control->held().empty());
}

TEST_F(InputLayerTest, ASpaceBarHeldAsABlankIsReleasedByName) {
  ASSERT_TRUE(layer->keyDown(" "));
  EXPECT_EQ(control->held(), (std::vector<HeldInput>{{.kind = HeldInput::Kind::Key, .key = "space"}}));
  CaptureStdout();
  control->release_held();
  GetCapturedStdout();
  EXPECT_TRUE(desktop->held_keys().empty());
  EXPECT_TRUE(control->held().empty());
}

TEST_F(InputLayerTest, ProcessLayerIsSharedPerInputSink) {
  EXPECT_EQ(InputLayer::for_platform(plat, clock), layer);
  auto other = std::make_shared<sim::SimDesktop>(clock);
  auto other_layer = InputLayer::for_platform(sim::make_platform(other), clock);
  EXPECT_NE(other_layer, layer);
  EXPECT_EQ(InputLayer::for_platform(sim::make_platform(other), clock), other_layer);
}

TEST_F(InputLayerTest, PausesScaleWithSpeedAndHumanGapsStayInRange) {
  settings->set_pause_scale(0.4);
  double before = clock->monotonic();
  layer->pause(1.0);
  EXPECT_NEAR(clock->monotonic() - before, 0.4, 1e-9);

  human(false);
  EXPECT_EQ(layer->human_gap(1.0), 1.0);
  human(true);
  for (int i = 0; i < 200; ++i) {
    const double gap = layer->human_gap(1.0);
    EXPECT_GE(gap, 0.65);
    EXPECT_LT(gap, 1.45);
  }
  HumanInput h = settings->human();
  h.hesitate_chance = 0.0;
  settings->set_human(h);
  before = clock->monotonic();
  for (int i = 0; i < 50; ++i) layer->maybe_hesitate();
  EXPECT_EQ(clock->monotonic(), before);
  h.hesitate_chance = 0.5;
  settings->set_human(h);
  for (int i = 0; i < 50; ++i) layer->maybe_hesitate();
  EXPECT_GT(clock->monotonic(), before);
}

}  // namespace
}  // namespace coinwick::test
