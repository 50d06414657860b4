// The hotkey assignment, its check and loading, and the hotkey thread's
// timeline: presses, the forced quit and the one-time hint.

#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/sim_desktop.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

using platform::VirtualKey;

const std::string kUnknownTail = "(use F1-F12, Insert, Pause, Scroll Lock, Page Up or Page Down)";

TEST(HotkeyMapTest, PgUpAndPgDnAsInteractKeyAreTheirPageHotkeys) {
  const HotkeyMap pages{.start = "Page Down", .pause = "F6", .stop = "Page Up"};
  struct Case {
    std::string interact;
    std::optional<std::string_view> action;
  };
  const std::vector<Case> cases = {
      {"pgup", "stop"}, {"pageup", "stop"}, {"PgUp", "stop"},   {"pgdn", "start"},
      {"pagedown", "start"}, {"f6", "pause"}, {"f", std::nullopt}, {"home", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interact);
    EXPECT_EQ(interact_key_hotkey(c.interact, pages), c.action);
  }
  EXPECT_EQ(interact_key_hotkey("pgup", HotkeyMap{}), std::nullopt);
}

TEST(HotkeyMapTest, CheckRefusesUnknownAndRepeatedKeys) {
  struct Case {
    Json mapping;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {{{"start", "F8"}, {"pause", "F6"}, {"stop", "F7"}}, std::nullopt},
      {{{"start", "Scroll Lock"}, {"pause", "Page Up"}, {"stop", "Pause"}}, std::nullopt},
      {{{"start", "F8"}, {"pause", "F8"}, {"stop", "F7"}}, "Start, Pause and Stop need three different keys"},
      {{{"start", "F8"}, {"pause", "f6"}, {"stop", "F7"}}, "'f6' cannot be the pause key " + kUnknownTail},
      {{{"start", "F13"}, {"pause", "F6"}, {"stop", "Home"}}, "'F13' cannot be the start key " + kUnknownTail},
      {{{"start", "F8"}, {"pause", "F6"}}, "'None' cannot be the stop key " + kUnknownTail},
      {{{"start", "F8"}, {"pause", 6}, {"stop", "F7"}}, "'6' cannot be the pause key " + kUnknownTail},
      {{{"start", "F8"}, {"pause", "scroll lock"}, {"stop", "F7"}},
       "'scroll lock' cannot be the pause key " + kUnknownTail},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hotkeys(c.mapping), c.problem) << c.mapping.dump();
}

struct HotkeyFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
  std::vector<std::string> lines;
  LinePrinter printer = [this](std::string_view s) { lines.emplace_back(s); };
  RunControl control{clock, feed, printer};
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  std::vector<int> quits;
  std::vector<std::string> held_at_quit;
  HotkeyWatcher watcher{control, desktop, clock, printer, [this](int code) {
                          quits.push_back(code);
                          held_at_quit.clear();
                          for (auto k : desktop->held_keys()) held_at_quit.push_back(std::to_string(k.scan_code));
                        }};

  // Presses a key for one poll and lets it go at the next.
  void tap(VirtualKey key) {
    desktop->set_key_down(key, true);
    watcher.poll_once();
    desktop->set_key_down(key, false);
    watcher.poll_once();
  }
  void wait(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += HotkeyWatcher::POLL_SECONDS) {
      clock->advance(HotkeyWatcher::POLL_SECONDS);
      watcher.poll_once();
    }
  }
  int count(const std::string& needle) {
    int n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

TEST_F(HotkeyFixture, SetHotkeysMergesAndRefusesAsAWhole) {
  EXPECT_FALSE(control.set_hotkeys(Json{{"pause", "F9"}, {"quit", "F1"}}).has_value());
  EXPECT_EQ(control.hotkeys(), (HotkeyMap{"F8", "F9", "F7"}));
  EXPECT_EQ(control.set_hotkeys(Json{{"pause", "F7"}}), "Start, Pause and Stop need three different keys");
  EXPECT_EQ(control.hotkeys(), (HotkeyMap{"F8", "F9", "F7"}));
  EXPECT_FALSE(control.set_hotkeys(Json()).has_value());
  EXPECT_EQ(control.hotkeys(), (HotkeyMap{"F8", "F9", "F7"}));
}

TEST_F(HotkeyFixture, LoadHotkeysKeepsDefaultsOnBadFilesAndReportsRefusals) {
  const auto dir = fresh_temp_dir("coinwick_hotkeys");
  const auto path = dir / "config.json";
  const std::string refused_same =
      "Hotkeys in config.json not used (Start, Pause and Stop need three different keys); "
      "using start F8, pause F6, stop F7.";
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> printed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"not json", {}},
      {"\xEF\xBB\xBF{\"hotkeys\": {\"pause\": \"F9\"}}", {}},
      {"[1, 2]", {}},
      {"{}", {}},
      {"{\"hotkeys\": \"F9\"}", {}},
      {"{\"hotkeys\": {}}", {}},
      {"{\"hotkeys\": {\"pause\": \"F7\"}}", {refused_same}},
      {"{\"hotkeys\": {\"pause\": [\"F6\"]}}",
       {"Hotkeys in config.json not used ('['F6']' cannot be the pause key " + kUnknownTail +
        "); using start F8, pause F6, stop F7."}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path, std::ios::binary) << *c.text;
    lines.clear();
    control.load_hotkeys(path);
    EXPECT_EQ(lines, c.printed) << c.text.value_or("<missing>");
    EXPECT_EQ(control.hotkeys(), HotkeyMap{}) << c.text.value_or("<missing>");
  }
  std::ofstream(path, std::ios::binary) << R"({"hotkeys": {"stop": "Page Down"}})";
  control.load_hotkeys(path);
  EXPECT_EQ(control.hotkeys(), (HotkeyMap{"F8", "F6", "Page Down"}));
}

TEST_F(HotkeyFixture, HeldPauseKeyTogglesOnce) {
  desktop->set_key_down(VirtualKey::F6, true);
  wait(2.0);
  EXPECT_TRUE(control.is_paused());
  desktop->set_key_down(VirtualKey::F6, false);
  watcher.poll_once();
  tap(VirtualKey::F6);
  EXPECT_FALSE(control.is_paused());
  EXPECT_EQ(count("PAUSED"), 1);
  EXPECT_EQ(count("Resuming"), 1);
}

TEST_F(HotkeyFixture, StartKeyActsOnlyWhileLive) {
  tap(VirtualKey::F8);
  EXPECT_FALSE(watcher.start_requested());
  watcher.enable_start_key(true);
  tap(VirtualKey::F8);
  EXPECT_TRUE(watcher.start_requested());
  watcher.clear_start_request();
  EXPECT_FALSE(watcher.start_requested());
}

TEST_F(HotkeyFixture, SecondStopPressForcesTheQuitOnlyAfterOneSecond) {
  desktop->key_event(platform::scan_key("shift")->scan_code, platform::KEY_SCANCODE);
  control.set_input_sink(desktop);
  control.note_input("keyDown", {"shift"});

  tap(VirtualKey::F7);
  EXPECT_EQ(lines.back(), "\n[F7] STOP requested - stopping at the next action...");
  wait(0.5);
  tap(VirtualKey::F7);
  EXPECT_TRUE(quits.empty());
  EXPECT_EQ(count("STOP requested"), 1);
  wait(1.0);
  tap(VirtualKey::F7);
  EXPECT_EQ(quits, std::vector<int>{1});
  EXPECT_EQ(count("\n[F7] Forcing the bot to quit now."), 1);
  // The game is not left with a key down by a forced quit.
  EXPECT_TRUE(held_at_quit.empty());
  EXPECT_EQ(count("Released held key 'shift'."), 1);
}

TEST_F(HotkeyFixture, PressRightAfterAPanelStopDoesNotForceTheQuit) {
  control.request_stop("Stop button");
  tap(VirtualKey::F7);
  EXPECT_TRUE(quits.empty());
  wait(1.1);
  tap(VirtualKey::F7);
  EXPECT_EQ(quits, std::vector<int>{1});
}

TEST_F(HotkeyFixture, StillBusyHintComesOnceAfterTenSeconds) {
  tap(VirtualKey::F7);
  wait(9.9);
  EXPECT_EQ(count("Still busy"), 0);
  wait(0.3);
  wait(20);
  EXPECT_EQ(count("\n[F7] Still busy after 10s (waiting on something that cannot be interrupted). "
                  "Press F7 again to force quit."),
            1);

  // A session that finished in time gets no hint; a new run may get it again.
  control.reset_run();
  tap(VirtualKey::F7);
  control.finished();
  wait(12);
  EXPECT_EQ(count("Still busy"), 1);
  control.reset_run();
  tap(VirtualKey::F7);
  wait(12);
  EXPECT_EQ(count("Still busy"), 2);
  EXPECT_TRUE(quits.empty());
}

TEST_F(HotkeyFixture, RemappedKeysActFromTheNextPoll) {
  ASSERT_FALSE(control.set_hotkeys(Json{{"stop", "F9"}}).has_value());
  tap(VirtualKey::F7);
  EXPECT_FALSE(control.is_stopping());
  tap(VirtualKey::F9);
  EXPECT_TRUE(control.is_stopping());
  EXPECT_EQ(lines.back(), "\n[F9] STOP requested - stopping at the next action...");
}

}  // namespace
}  // namespace coinwick::test
