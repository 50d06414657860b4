// Run control: checkpoints, interruptible sleep, pause and stop requests, and
// the held-input set with its release.

#include "app/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/sim_desktop.h"

namespace coinwick::test {
namespace {

struct ControlFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
  std::vector<std::string> lines;
  RunControl control{clock, feed, [this](std::string_view s) { lines.emplace_back(s); }};

  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const auto& item : feed.items()) out.push_back(item.text);
    return out;
  }
};

TEST_F(ControlFixture, OffTheBotThreadStopAndPauseDoNothing) {
  control.request_stop("F7");
  control.toggle_pause("F6");
  std::thread other([&] {
    EXPECT_NO_THROW(control.checkpoint());
    double before = clock->monotonic();
    EXPECT_NO_THROW(control.sleep(5.0));
    EXPECT_DOUBLE_EQ(clock->monotonic() - before, 5.0);
  });
  other.join();
  // With no bot thread registered, the main thread is the bot thread.
  EXPECT_THROW(control.checkpoint(), BotStopped);
}

TEST_F(ControlFixture, RegisteredBotThreadIsTheOnlyOneThatStops) {
  control.request_stop();
  std::thread bot([&] {
    // Not registered yet: an ordinary thread.
    EXPECT_NO_THROW(control.checkpoint());
  });
  bot.join();
  std::thread registered([&] {
    control.set_bot_thread(std::this_thread::get_id());
    EXPECT_THROW(control.checkpoint(), BotStopped);
  });
  registered.join();
  // The main thread is now an ordinary thread.
  EXPECT_NO_THROW(control.checkpoint());
  control.set_bot_thread(std::thread::id{});
  EXPECT_THROW(control.checkpoint(), BotStopped);
}

TEST_F(ControlFixture, SecondStopRequestIsSilentAndKeepsTheFirstTime) {
  EXPECT_TRUE(control.request_stop("F7"));
  const auto first = control.stop_requested_at();
  ASSERT_TRUE(first.has_value());
  clock->advance(3.0);
  EXPECT_FALSE(control.request_stop("Stop button"));
  EXPECT_EQ(control.stop_requested_at(), first);
  // The stop's cause is the first asker's, as its line says.
  EXPECT_EQ(control.stop_source(), "F7");
  EXPECT_EQ(lines, std::vector<std::string>{"\n[F7] STOP requested - stopping at the next action..."});
  EXPECT_EQ(posted(), std::vector<std::string>{"Stopping at the next safe point..."});

  control.toggle_pause();
  control.finished();
  ASSERT_TRUE(control.arm_force_hint());
  control.reset_run();
  EXPECT_FALSE(control.is_paused());
  EXPECT_FALSE(control.is_stopping());
  EXPECT_FALSE(control.stop_requested_at().has_value());
  EXPECT_EQ(control.stop_source(), "");
  EXPECT_FALSE(control.is_finished());
  EXPECT_FALSE(control.force_armed());
}

TEST_F(ControlFixture, AStopSignalIsAPendingStopAsTheStopKeyIs) {
  // What the waits that are no checkpoints read (a web request's cancel).
  EXPECT_FALSE(control.stop_pending());
  control.interrupt(SIGTERM);
  EXPECT_TRUE(control.stop_pending());
  EXPECT_FALSE(control.is_stopping());
  EXPECT_EQ(control.interrupt_signal(), SIGTERM);
  control.reset_run();
  EXPECT_FALSE(control.stop_pending());
  EXPECT_EQ(control.interrupt_signal(), 0);
  control.request_stop("F7");
  EXPECT_TRUE(control.stop_pending());
  // A lost display is no stop of the user's: the checkpoint reports it.
  control.reset_run();
  control.display_lost("gone");
  EXPECT_FALSE(control.stop_pending());
  control.reset_run();
}

TEST_F(ControlFixture, PauseLinesNameTheKeysOfTheMapping) {
  control.toggle_pause("F6");
  control.toggle_pause("F6");
  control.toggle_pause("Pause button");
  control.toggle_pause("Pause button");
  ASSERT_FALSE(control.set_hotkeys(Json{{"pause", "F9"}}).has_value());
  control.toggle_pause("F9");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\n[F6] PAUSED - the bot will stop before its next action. F6 to resume, F7 to stop.",
                       "\n[F6] Resuming...",
                       "\n[Pause button] PAUSED - the bot will stop before its next action. Resume to "
                       "continue, Stop to stop (or F6 / F7).",
                       "\n[Pause button] Resuming...",
                       "\n[F9] PAUSED - the bot will stop before its next action. F9 to resume, F7 to stop.",
                   }));
  EXPECT_EQ(posted(), (std::vector<std::string>{"Paused.", "Resumed.", "Paused.", "Resumed.", "Paused."}));
}

TEST_F(ControlFixture, SleepCheckpointsEveryTenthOfASecond) {
  control.sleep(0.25);
  EXPECT_EQ(clock->sleep_calls(), 3);
  EXPECT_NEAR(clock->slept(), 0.25, 1e-9);

  // Zero and negative waits: one checkpoint, no wait.
  control.sleep(0);
  control.sleep(-5);
  EXPECT_EQ(clock->sleep_calls(), 3);
  control.request_stop();
  EXPECT_THROW(control.sleep(0), BotStopped);
  EXPECT_THROW(control.sleep(-5), BotStopped);
}

TEST_F(ControlFixture, StopDuringALongWaitIsNoticedWithinATenth) {
  const double start = clock->monotonic();
  clock->after(2.03, [&] { control.request_stop("F7"); });
  auto waits = control.interruptible_clock();
  EXPECT_THROW(waits->sleep(30.0), BotStopped);
  EXPECT_LE(clock->monotonic() - start, 2.03 + 0.1 + 1e-9);
  // The proxy reads the same clock.
  EXPECT_DOUBLE_EQ(waits->monotonic(), clock->monotonic());
  EXPECT_DOUBLE_EQ(waits->now(), clock->now());
}

TEST_F(ControlFixture, PauseInsideASleepCountsTowardsItsTime) {
  const double start = clock->monotonic();
  clock->after(1.0, [&] { control.toggle_pause("F6"); });
  clock->after(11.0, [&] { control.toggle_pause("F6"); });
  control.sleep(3.0);
  // The sleep ends right after the checkpoint that waited.
  EXPECT_NEAR(clock->monotonic() - start, 11.0, 0.1 + 1e-9);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Resumed. (Anything changed on screen while paused may need a cycle to recover.)");
}

TEST_F(ControlFixture, StopWhilePausedRaisesAndLeavesThePause) {
  control.toggle_pause("F6");
  const double start = clock->monotonic();
  clock->after(5.0, [&] { control.request_stop("F7"); });
  EXPECT_THROW(control.checkpoint(), BotStopped);
  EXPECT_LE(clock->monotonic() - start, 5.1 + 1e-9);
  EXPECT_TRUE(control.is_paused());
}

TEST_F(ControlFixture, PauseTakesHoldOnlyOnceNothingIsHeld) {
  control.note_input("keyDown", {"Ctrl"});
  control.toggle_pause("F6");
  const double start = clock->monotonic();
  control.checkpoint();  // returns at once: a key is down
  EXPECT_DOUBLE_EQ(clock->monotonic(), start);
  control.note_input("keyUp", {"ctrl"});
  clock->after(4.0, [&] { control.toggle_pause("F6"); });
  control.checkpoint();
  EXPECT_NEAR(clock->monotonic() - start, 4.0, 0.1 + 1e-9);
}

TEST_F(ControlFixture, StopStillRaisesWhileAKeyIsHeld) {
  control.note_input("mouseDown");
  control.request_stop();
  EXPECT_THROW(control.checkpoint(), BotStopped);
}

TEST_F(ControlFixture, NoteInputTracksPressesAndReleases) {
  struct Step {
    std::string name;
    InputArgs args;
    InputKwargs kwargs;
  };
  struct Case {
    std::vector<Step> steps;
    std::vector<HeldInput> held;
  };
  using enum HeldInput::Kind;
  using platform::MouseButton;
  const std::vector<Case> cases = {
      {{{"keyDown", {"Ctrl"}, {}}, {"keyUp", {"ctrl"}, {}}}, {}},
      {{{"mouseDown", {}, {{"button", "right"}}}, {"mouseUp", {}, {}}},
       {{.kind = Mouse, .button = MouseButton::Right}}},
      {{{"keyDown", {}, {}}}, {}},
      {{{"keyDown", {"shift"}, {}}, {"keyDown", {"SHIFT"}, {}}}, {{.kind = Key, .key = "shift"}}},
      {{{"press", {"a"}, {}}, {"click", {}, {}}, {"keyup", {"a"}, {}}, {"mouseDown", {}, {}}},
       {{.kind = Mouse, .button = MouseButton::Left}}},
      {{{"keyUp", {"x"}, {}}, {"mouseUp", {}, {{"button", "left"}}}}, {}},
      {{{"mouseDown", {}, {{"button", "middle"}}}, {"keyDown", {"alt"}, {}}},
       {{.kind = Mouse, .button = MouseButton::Middle}, {.kind = Key, .key = "alt"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    RunControl fresh(clock, feed, [](std::string_view) {});
    for (const auto& step : cases[i].steps) fresh.note_input(step.name, step.args, step.kwargs);
    EXPECT_EQ(fresh.held(), cases[i].held) << "case " << i;
    EXPECT_EQ(fresh.holding(), !cases[i].held.empty()) << "case " << i;
  }
}

TEST_F(ControlFixture, ReleaseHeldLetsEverythingGoThroughThePlatform) {
  auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  control.set_input_sink(desktop);
  control.release_held();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(desktop->input_log().empty());

  // What the input layer pressed and reported.
  desktop->key_event(platform::scan_key("ctrl")->scan_code, platform::KEY_SCANCODE);
  control.note_input("keyDown", {"ctrl"});
  desktop->mouse_button(platform::MouseButton::Left, true);
  control.note_input("mouseDown");
  ASSERT_TRUE(desktop->key_held("ctrl"));

  control.request_stop();  // releases pass no checkpoint
  lines.clear();
  control.release_held();
  EXPECT_FALSE(desktop->key_held("ctrl"));
  EXPECT_FALSE(desktop->button_held(platform::MouseButton::Left));
  EXPECT_TRUE(control.held().empty());
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Released held key 'ctrl'."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Released held mouse 'left'."), lines.end());
}

TEST_F(ControlFixture, AFailedReleaseDoesNotKeepTheOthersDown) {
  std::vector<std::string> released;
  control.set_release_primitives({
      [&](const std::string& key) {
        if (key == "bad") throw BotStopped();
        released.push_back("key " + key);
      },
      [&](platform::MouseButton button) { released.push_back(std::string("mouse ") + platform::to_text(button)); },
  });
  control.note_input("keyDown", {"bad"});
  control.note_input("keyDown", {"shift"});
  control.note_input("mouseDown", {}, {{"button", "right"}});
  control.release_held();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"key shift", "mouse right"}));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(control.held().empty());
  EXPECT_FALSE(control.holding());
}

TEST_F(ControlFixture, APressNotedWhileReleasingStaysHeld) {
  control.set_release_primitives({
      [&](const std::string& key) {
        control.note_input("keyUp", {key});
        // The bot thread pressed a key meanwhile.
        if (key == "ctrl") control.note_input("keyDown", {"shift"});
      },
      [&](platform::MouseButton) {},
  });
  control.note_input("keyDown", {"ctrl"});
  control.release_held();
  EXPECT_EQ(control.held(), (std::vector<HeldInput>{{.kind = HeldInput::Kind::Key, .key = "shift"}}));
  EXPECT_TRUE(control.holding());
}

TEST_F(ControlFixture, WithoutAnInputLayerReleaseOnlyForgets) {
  control.note_input("keyDown", {"ctrl"});
  control.release_held();
  EXPECT_TRUE(control.held().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(ControlFixture, ConsoleInterruptEndsTheBotThreadAtItsCheckpoint) {
  control.interrupt();
  EXPECT_THROW(control.checkpoint(), ConsoleInterrupt);
  control.reset_run();
  EXPECT_NO_THROW(control.checkpoint());
}

TEST_F(ControlFixture, ALostDisplayEndsTheBotThreadWithItsCauseEvenWhilePaused) {
  control.toggle_pause("F6");
  clock->after(3.0, [&] {
    control.display_lost("The connection to the X display :3 was lost.");
    control.display_lost("a second loss is not the one reported");
  });
  // Should the loss go unheard, a stop ends the pause.
  clock->after(10.0, [&] { control.request_stop(); });
  try {
    control.checkpoint();
    ADD_FAILURE() << "the checkpoint went on";
  } catch (const DisplayLost& e) {
    EXPECT_EQ(e.message(), "The connection to the X display :3 was lost.");
  } catch (const BotStopped&) {
    ADD_FAILURE() << "the lost display went unheard while paused";
  }
  control.reset_run();
  EXPECT_NO_THROW(control.checkpoint());
}

}  // namespace
}  // namespace coinwick::test
