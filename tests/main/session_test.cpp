// The bot session: its endings, the exception table, the clean-up, and
// pause and stop reaching the bot thread with input held.

#include "main/session.h"

#include <poll.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "main/bot_worker.h"
#include "main/stop_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "fake_cycle_bot.h"
#include "platform/sim/sim_desktop.h"
#include "run_fixture.h"

namespace coinwick::test {
namespace {


struct SessionFixture : RunFixture {
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  TradingLoop::BotFactory factory = [this] { return bot; };

  SessionFixture() { control.set_input_sink(desktop); }

  bool session() {
    BotSession::Options options;
    options.args = args;
    options.make_bot = factory;
    options.rng = std::make_shared<Rng>(3);
    options.print = [this](std::string_view s) { lines.emplace_back(s); };
    options.print_error = [this](std::string_view s) { errors.emplace_back(s); };
    options.log_path = [] { return std::optional<std::filesystem::path>("/logs/bot_2025-03-07_091502.log"); };
    BotSession s(control, options);
    return s.bot_session();
  }
  std::string last_status() const {
    auto items = feed.items();
    return items.empty() ? "" : items.back().text;
  }
  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // What the input layer does when it presses a key.
  void press(const std::string& key) {
    desktop->key_event(platform::scan_key(key)->scan_code, platform::KEY_SCANCODE);
    control.note_input("keyDown", {key});
  }
};

TEST_F(SessionFixture, ExceptionTable) {
  struct Row {
    std::string name;
    std::function<void(FakeCycleBot&)> arrange;
    std::string line;
    std::string status;
  };
  auto at_first_cycle = [](std::function<void()> raise) {
    return [raise](FakeCycleBot& b) {
      b.steps = {[raise](FakeCycleBot&) -> bool {
        raise();
        return true;
      }};
    };
  };
  auto at_start_up = [](std::function<void()> raise) {
    return [raise](FakeCycleBot& b) { b.on_start_history = raise; };
  };
  const std::vector<Row> rows = {
      {"character moved", at_first_cycle([] { throw CharacterMoved("the character moved 12.5 m"); }),
       "\n--- Stopped: the character moved 12.5 m (a key reached the game world) ---",
       "Stopped: the character moved. Walk back to the trader and start again."},
      {"incompatible setup", at_start_up([] { throw IncompatibleSetup("the interface size is not Normal"); }),
       "\n--- Not started: fix the setting above and start the bot again ---",
       "Cannot run: the interface size is not Normal"},
      // The same kind of check failing once the cycles run stopped a session
      // that had started: it is not reported as one that never started.
      {"incompatible setup in a cycle", at_first_cycle([] { throw IncompatibleSetup("the interface size changed"); }),
       "\n--- Stopped: fix what the line above says and start the bot again ---",
       "Stopped: the interface size changed"},
      {"game covered", at_first_cycle([] { throw GameCovered("covered"); }),
       "\n--- Stopped: another window covered the game for too long ---",
       "Stopped: another window covered the game for too long."},
      {"error dialog outside a cycle", at_start_up([] { throw GameErrorPopup("Disconnected from the server"); }),
       "\n--- Stopped: the game showed an error dialog (Disconnected from the server) ---",
       "Stopped: the game showed an error message."},
      {"stop", at_first_cycle([] { throw BotStopped(); }), "\n--- Stopped (F7 or the Stop button) ---", "Stopped."},
      {"Ctrl+C", at_first_cycle([] { throw ConsoleInterrupt(); }), "\n--- Stopped with Ctrl+C ---", "Stopped."},
      // A web request that a stop signal cancelled ends as a stop, but the
      // line names the signal.
      {"SIGTERM during a web request", at_first_cycle([this] {
         control.interrupt(SIGTERM);
         throw BotStopped("a stop was requested during a web request");
       }),
       "\n--- Stopped: the system asked the program to end (SIGTERM) ---", "Stopped."},
      {"ordinary error at start-up", at_start_up([] { throw std::runtime_error("no dashboard"); }),
       "\n--- The bot crashed ---", "The bot stopped because of an error (details in the log)."},
      {"something else", at_start_up([] { throw 42; }), "\n--- The bot crashed ---",
       "The bot stopped because of an error (details in the log)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    errors.clear();
    bot = std::make_shared<FakeCycleBot>(clock);
    row.arrange(*bot);
    EXPECT_FALSE(session());
    EXPECT_TRUE(printed(row.line));
    EXPECT_EQ(last_status(), row.status);
    EXPECT_EQ(errors.empty(), row.line != "\n--- The bot crashed ---");
    EXPECT_EQ(bot->history_stops, 1);
    EXPECT_EQ(lines.back(), "Log saved to: /logs/bot_2025-03-07_091502.log");
    EXPECT_TRUE(control.is_finished());
    control.reset_run();
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("int"), std::string::npos);
}

TEST_F(SessionFixture, StopLineNamesTheCurrentStopKey) {
  ASSERT_FALSE(control.set_hotkeys(Json{{"stop", "F9"}}).has_value());
  bot->steps = {FakeCycleBot::raise<BotStopped>("")};
  session();
  EXPECT_TRUE(printed("\n--- Stopped (F9 or the Stop button) ---"));
}

TEST_F(SessionFixture, EndingReasonsBecomeStatusTexts) {
  EXPECT_EQ(ending_status(LoopEnd::runtime), "Run time limit reached; the bot has stopped.");
  EXPECT_EQ(ending_status(LoopEnd::game_closed), "The game did not come back; the bot has stopped.");
  EXPECT_EQ(ending_status(LoopEnd::disconnected), "The game stayed disconnected; the bot has stopped.");
  EXPECT_EQ(ending_status(LoopEnd::stuck), "The bot kept failing without getting anything done; it has stopped.");
  EXPECT_EQ(ending_status(LoopEnd::hung), "The trading post kept freezing; the bot has stopped.");
  EXPECT_EQ(ending_status(LoopEnd::crashed), "The bot has stopped.");

  bot->steps.assign(4, FakeCycleBot::raise<TradingPostHung>("hung"));
  EXPECT_FALSE(session());
  EXPECT_EQ(last_status(), "The trading post kept freezing; the bot has stopped.");

  // Only the run-time limit closes the console without asking.
  args = {"--hours", "0.01"};
  bot = std::make_shared<FakeCycleBot>(clock);
  bot->steps = {[&](FakeCycleBot& b) {
    clock->advance(60);
    b.work.bought = 1;
    return true;
  }};
  EXPECT_TRUE(session());
  EXPECT_EQ(last_status(), "Run time limit reached; the bot has stopped.");
}

TEST_F(SessionFixture, BotThatCannotBeBuiltStillCleansUp) {
  factory = []() -> std::shared_ptr<CycleBot> { throw std::runtime_error("the state file is unreadable"); };
  press("ctrl");
  EXPECT_FALSE(session());
  EXPECT_TRUE(printed("\n--- The bot crashed ---"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("std::runtime_error: the state file is unreadable"), std::string::npos);
  EXPECT_EQ(bot->history_stops, 0);
  EXPECT_FALSE(desktop->key_held("ctrl"));
  EXPECT_TRUE(control.is_finished());
  EXPECT_EQ(lines.back(), "Log saved to: /logs/bot_2025-03-07_091502.log");
}

TEST_F(SessionFixture, HeldInputIsReleasedBeforeTheRunIsMarkedFinished) {
  std::vector<bool> finished_at_release;
  desktop->add_input_listener([&](const platform::sim::InputEvent& e) {
    if (e.kind == platform::sim::InputKind::Key && !e.down) finished_at_release.push_back(control.is_finished());
  });
  bot->steps = {[&](FakeCycleBot&) -> bool {
    press("shift");
    control.request_stop("F7");
    control.checkpoint();  // the input layer's checkpoint before its next input
    return true;
  }};
  session();
  EXPECT_TRUE(printed("\n--- Stopped (F7 or the Stop button) ---"));
  EXPECT_FALSE(desktop->key_held("shift"));
  EXPECT_TRUE(printed("Released held key 'shift'."));
  EXPECT_EQ(finished_at_release, std::vector<bool>{false});
}

// SIGTERM and SIGHUP used to end the process outright, with keys held down
// in the game and the log cut short.
TEST_F(SessionFixture, SigtermAndSighupTakeTheStopRoadAndReleaseHeldKeys) {
  const std::vector<std::pair<int, std::string>> rows = {
      {SIGTERM, "\n--- Stopped: the system asked the program to end (SIGTERM) ---"},
      {SIGHUP, "\n--- Stopped: the terminal was closed (SIGHUP) ---"},
      {SIGINT, "\n--- Stopped with Ctrl+C ---"},
  };
  for (const auto& [signal_number, line] : rows) {
    SCOPED_TRACE(line);
    lines.clear();
    control.reset_run();
    catch_stop_signals(control);
    bot = std::make_shared<FakeCycleBot>(clock);
    bot->steps = {[&, signal_number = signal_number](FakeCycleBot&) -> bool {
      press("shift");
      ::raise(signal_number);
      control.checkpoint();  // the input layer's checkpoint before its next input
      return true;
    }};
    EXPECT_FALSE(session());
    EXPECT_TRUE(printed(line));
    EXPECT_EQ(last_status(), "Stopped.");
    EXPECT_FALSE(desktop->key_held("shift"));
    EXPECT_TRUE(printed("Released held key 'shift'."));
    EXPECT_EQ(lines.back(), "Log saved to: /logs/bot_2025-03-07_091502.log");
    // A wait that is no checkpoint (the closing prompt) is woken too.
    pollfd wake{stop_signal_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
  }
  // SIGTERM and SIGHUP also keep the console from waiting for Enter.
  EXPECT_TRUE(termination_requested());
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, SIG_DFL);
}

TEST_F(SessionFixture, StopDuringAWatchdogWaitActsWithinATenthWithNothingHeld) {
  double stop_at = 0.0;
  bot->steps = {[&](FakeCycleBot&) -> bool {
    press("ctrl");
    stop_at = clock->monotonic() + 2.05;
    clock->at(stop_at, [&] {
      // The key went up before the wait began.
      EXPECT_FALSE(desktop->key_held("ctrl"));
      control.request_stop("F7");
    });
    throw TradingPostHung("hung");
  }};
  session();
  EXPECT_TRUE(printed("Trading post hung (1/3 retries): waiting 30s, then starting the cycle again."));
  EXPECT_TRUE(printed("\n--- Stopped (F7 or the Stop button) ---"));
  EXPECT_LE(clock->monotonic() - stop_at, 0.1 + 1e-9);
  EXPECT_EQ(last_status(), "Stopped.");
}

TEST_F(SessionFixture, PauseHoldsTheBotOnlyAtACheckpointWithNothingHeld) {
  double paused_for = 0.0;
  bot->steps = {[&](FakeCycleBot& b) -> bool {
    press("ctrl");
    control.toggle_pause("F6");
    const double before = clock->monotonic();
    control.checkpoint();  // a key is down: no pause yet
    EXPECT_DOUBLE_EQ(clock->monotonic(), before);
    desktop->key_event(platform::scan_key("ctrl")->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
    control.note_input("keyUp", {"ctrl"});
    clock->after(7.0, [&] { control.toggle_pause("F6"); });
    control.checkpoint();
    paused_for = clock->monotonic() - before;
    b.work.bought = 1;
    return true;
  }};
  session();
  EXPECT_NEAR(paused_for, 7.0, 0.1 + 1e-9);
  EXPECT_TRUE(printed("Resumed. (Anything changed on screen while paused may need a cycle to recover.)"));
}

}  // namespace
}  // namespace coinwick::test

namespace coinwick::test {
namespace {

TEST(BotWorkerTest, EachStartRunsOneRegisteredSessionWithFreshFlags) {
  auto clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
  RunControl control{clock, feed, [](std::string_view) {}};
  std::atomic<bool> release{false};
  std::atomic<int> sessions{0};
  std::atomic<bool> stopped_inside{false};
  int reloads = 0;
  BotWorker worker(
      control,
      [&] {
        ++sessions;
        while (!release.load()) std::this_thread::yield();
        try {
          control.checkpoint();
        } catch (const BotStopped&) {
          stopped_inside = true;
        }
      },
      [&] { ++reloads; });
  EXPECT_FALSE(worker.is_running());

  control.request_stop();  // left over from an earlier run
  worker.start();
  EXPECT_TRUE(worker.is_running());
  EXPECT_FALSE(control.is_stopping());
  EXPECT_EQ(reloads, 1);
  // The main thread is no longer the bot thread.
  control.request_stop("Stop button");
  EXPECT_NO_THROW(control.checkpoint());
  release = true;
  while (worker.is_running()) std::this_thread::yield();
  EXPECT_TRUE(stopped_inside.load());

  release = false;
  stopped_inside = false;
  worker.start();
  release = true;
  while (worker.is_running()) std::this_thread::yield();
  EXPECT_FALSE(stopped_inside.load());
  EXPECT_EQ(sessions.load(), 2);
}

}  // namespace
}  // namespace coinwick::test
