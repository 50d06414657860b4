// The main loop and its watchdog, driven by a scripted bot on a fake clock.

#include "main/trading_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "fake_cycle_bot.h"
#include "run_fixture.h"

namespace coinwick::test {
namespace {

using Step = FakeCycleBot::Step;

const std::string kHung = "the trading post is hung on its loading ring and could not be closed";
const std::string kFrozen = "the trading post stopped responding (40 inputs, 30s, no change)";

struct LoopFixture : RunFixture {
  // The loop's ending reason, or "stopped" when the script ran out.
  std::string run() {
    TradingLoop loop(
        control, args, [this] { return bot; }, std::make_shared<Rng>(7),
        [this](std::string_view s) { lines.emplace_back(s); },
        [this](std::string_view s) { errors.emplace_back(s); });
    try {
      return std::string(to_text(loop.run()));
    } catch (const BotStopped&) {
      return "stopped";
    }
  }
  std::vector<double> gaps() const {
    std::vector<double> out;
    for (size_t i = 1; i < bot->cycle_starts.size(); ++i) {
      out.push_back(bot->cycle_starts[i] - bot->cycle_starts[i - 1]);
    }
    return out;
  }
  int count_lines(const std::string& needle) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }
  int count_calls(const std::string& name) const {
    return static_cast<int>(std::count(bot->calls.begin(), bot->calls.end(), name));
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& item : feed.items()) out.push_back(item.text);
    return out;
  }
};

template <class E>
std::function<bool()> throws(std::string message) {
  return [message]() -> bool { throw E(message); };
}

TEST_F(LoopFixture, WatchdogSequences) {
  const Step frozen = FakeCycleBot::raise<TradingPostFrozen>(kFrozen);
  const Step hung = FakeCycleBot::raise<TradingPostHung>(kHung);
  const Step error = FakeCycleBot::raise<std::runtime_error>("boom");
  const Step stuck = FakeCycleBot::stuck();
  const Step lost = FakeCycleBot::raise<WindowNotFoundError>("the game window is gone");

  struct Row {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::function<bool()>> reopenings;
    std::vector<std::function<void()>> resets;
    std::string reason;
    std::vector<double> gaps;
    std::vector<std::string> expect_lines;
    int resets_called = 0;
  };
  const std::vector<Row> rows = {
      {"freeze, freeze, hang, freeze",
       {frozen, frozen, hung, frozen},
       {},
       {},
       "hung",
       {0, 0, 120},
       {"WATCHDOG: " + kFrozen + ".", "Trading post reopened; starting the cycle again.",
        "Trading post hung (3/3 retries): waiting 120s, then starting the cycle again.",
        "WATCHDOG: the trading post froze 4 times without a cycle finishing; stopping the bot."}},
      {"four hangs",
       {hung, hung, hung, hung},
       {},
       {},
       "hung",
       {30, 60, 120},
       {"Trading post hung (1/3 retries): waiting 30s, then starting the cycle again.",
        "Trading post hung (2/3 retries): waiting 60s, then starting the cycle again.",
        "WATCHDOG: the trading post stayed hung through 4 recoveries in a row (" + kHung +
            "); stopping the bot. Close and reopen the trading post (or restart the game) and start it again."}},
      {"a completed cycle starts the hang count again",
       {hung, FakeCycleBot::done(), hung, hung, hung},
       {},
       {},
       "stopped",
       {30, 120, 30, 60, 120},
       {}},
      {"five errors",
       {error, error, error, error, error},
       {},
       {},
       "crashed",
       {10, 20, 30, 40},
       {"Error in main loop (1 cycle(s) in a row): boom", "Error in main loop (5 cycle(s) in a row): boom",
        "WATCHDOG: 5 cycles in a row ended in an error; stopping the bot. The traceback above shows where."},
       3},
      {"six stuck cycles",
       {stuck, stuck, stuck, stuck, stuck, stuck},
       {},
       {},
       "stuck",
       {120, 120, 120, 120, 120},
       {"WATCHDOG: 3 failures and nothing done this cycle (1 such cycle(s) in a row).",
        "WATCHDOG: 3 failures and nothing done this cycle (6 such cycle(s) in a row).",
        "WATCHDOG: six cycles in a row without getting anything done; stopping the bot. Check the last "
        "screenshots in data/_diag."},
       4},
      {"skipped and failed cycles do not break a run of stuck cycles",
       {stuck, FakeCycleBot::closed(), error, stuck},
       {},
       {},
       "stopped",
       {},
       {"WATCHDOG: 3 failures and nothing done this cycle (2 such cycle(s) in a row)."},
       1},
      {"a lost window keeps the hang count",
       {hung, lost, hung},
       {},
       {},
       "stopped",
       {30, 0, 60},
       {"\nGAME WINDOW LOST: the game window is gone"}},
      {"a freeze whose reopening hangs waits as a hang",
       {frozen},
       {throws<TradingPostHung>(kHung)},
       {},
       "stopped",
       {30},
       {"Trading post hung (1/3 retries): waiting 30s, then starting the cycle again."}},
      {"a window lost while reopening waits for the game",
       {frozen},
       {throws<WindowNotFoundError>("the game window is gone")},
       {},
       "stopped",
       {0},
       {"\nGAME WINDOW LOST: the game window is gone"}},
      {"a freeze while reopening counts as a failed reopening",
       {frozen, frozen, frozen, frozen},
       {throws<TradingPostFrozen>("again"), throws<TradingPostFrozen>("again"), throws<TradingPostFrozen>("again"),
        throws<TradingPostFrozen>("again")},
       {},
       "hung",
       {30, 60, 120},
       {"WATCHDOG: the trading post stayed hung through 4 recoveries in a row (again); stopping the bot. Close "
        "and reopen the trading post (or restart the game) and start it again."}},
      {"a freeze during the screen reset is handled as a freeze",
       {error, error},
       {},
       {[] { throw TradingPostFrozen("frozen during the reset"); }},
       "stopped",
       {10},
       {"WATCHDOG: frozen during the reset.", "Trading post reopened; starting the cycle again."},
       1},
      {"a lost window during the screen reset is passed over",
       {error, error},
       {},
       {[] { throw WindowNotFoundError("gone"); }},
       "stopped",
       {10},
       {"Error in main loop (2 cycle(s) in a row): boom"},
       1},
      {"a hang during the screen reset is reported and the pause follows",
       {error, error},
       {},
       {[] { throw TradingPostHung(kHung); }},
       "stopped",
       {10, 20},
       {"Could not reset the screen view: " + kHung},
       1},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    bot = std::make_shared<FakeCycleBot>(clock);
    bot->steps.assign(row.steps.begin(), row.steps.end());
    bot->stuck_list_recoveries.assign(row.reopenings.begin(), row.reopenings.end());
    bot->ui_recoveries.assign(row.resets.begin(), row.resets.end());
    EXPECT_EQ(run(), row.reason);
    if (!row.gaps.empty()) {
      const auto got = gaps();
      ASSERT_GE(got.size(), row.gaps.size());
      for (size_t i = 0; i < row.gaps.size(); ++i) EXPECT_NEAR(got[i], row.gaps[i], 1e-6) << "gap " << i;
    }
    for (const auto& line : row.expect_lines) EXPECT_GE(count_lines(line), 1) << line;
    EXPECT_EQ(count_calls("recover_ui"), row.resets_called);
    EXPECT_EQ(count_lines("GAME WINDOW LOST"), count_calls("wait_for_game"));
  }
}

TEST_F(LoopFixture, ErrorsPrintTheirTraceAndFreezesRearmTheWatch) {
  bot->steps = {FakeCycleBot::raise<std::runtime_error>("boom"), FakeCycleBot::raise<TradingPostFrozen>(kFrozen)};
  bot->stuck_list_recoveries = {throws<TradingPostHung>(kHung)};
  EXPECT_EQ(run(), "stopped");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("std::runtime_error: boom"), std::string::npos);
  EXPECT_EQ(count_calls("watch_rearm"), 1);
  EXPECT_EQ(count_calls("recover_stuck_list TRADING POST NOT RESPONDING"), 1);
}

TEST_F(LoopFixture, GameErrorDialogThatStaysEndsDisconnected) {
  bot->steps = {FakeCycleBot::raise<GameErrorPopup>("Disconnected")};
  bot->session_waits = {false};
  EXPECT_EQ(run(), "disconnected");
  EXPECT_EQ(count_lines("\nGAME ERROR: Disconnected"), 1);
}

TEST_F(LoopFixture, GameNotRunningAtStart) {
  bot->game = false;
  bot->game_waits = {false};
  EXPECT_EQ(run(), "game_closed");
  EXPECT_EQ(count_lines("\nGAME WINDOW LOST: Guild Wars 2 is not running, or is minimized."), 1);
  EXPECT_EQ(count_calls("startup"), 0);

  bot = std::make_shared<FakeCycleBot>(clock);
  bot->game = false;
  EXPECT_EQ(run(), "stopped");
  EXPECT_EQ(count_calls("startup"), 1);
  const auto statuses = posted();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "The game is back; carrying on."), statuses.end());
}

TEST_F(LoopFixture, StartUpLinesAndCycleOrder) {
  args = {"--recalibrate"};
  bot->gold = std::nullopt;
  bot->reserve = 50.0;
  bot->mode = "share";
  bot->policy = Json{{"share", 0.2}};
  bot->pending = {"more items to buy", "2 item(s) waiting to be listed"};
  bot->steps = {FakeCycleBot::done()};
  EXPECT_EQ(run(), "stopped");
  const std::vector<std::string> want = {
      "--- Starting Automated Trading Bot ---",
      "WARNING: could not read the gold. The bot will not buy anything until it can (reserve is 50 gold).",
      "Learning policy mode: share (20% of buy slots)",
      "\n--- Starting New Cycle ---",
      "Short break (10-30s): more items to buy; 2 item(s) waiting to be listed.",
      "\n--- Starting New Cycle ---",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(bot->calls, (std::vector<std::string>{"startup recalibrate", "history start", "dashboard forced",
                                                  "reprice", "buy 5", "topearner", "topup", "dashboard",
                                                  "idle 10-30"}));
}

TEST_F(LoopFixture, NothingStaysHeldThroughTheLoopsWaits) {
  control.set_release_primitives({[&](const std::string& key) { bot->calls.push_back("key up " + key); },
                                  [&](platform::MouseButton b) {
                                    bot->calls.push_back(std::string("button up ") + platform::to_text(b));
                                  }});
  auto holding = [&](Step then) {
    return [&, then](FakeCycleBot& b) {
      control.note_input("keyDown", {"alt"});
      return then(b);
    };
  };
  bot->steps = {holding(FakeCycleBot::done()), holding(FakeCycleBot::closed()),
                holding(FakeCycleBot::raise<std::runtime_error>("boom"))};
  run();
  const std::vector<std::string> want = {"key up alt", "idle 120-180", "key up alt", "key up alt"};
  std::vector<std::string> got;
  for (const auto& c : bot->calls) {
    if (c.rfind("key up", 0) == 0 || c.rfind("idle", 0) == 0) got.push_back(c);
  }
  EXPECT_EQ(got, want);
  EXPECT_FALSE(control.holding());
}

TEST_F(LoopFixture, GoldCapRunsTheSecondRepricePassOnlyAfter300Seconds) {
  for (double spent : {200.0, 301.0}) {
    bot = std::make_shared<FakeCycleBot>(clock);
    bot->steps = {FakeCycleBot::done()};
    bot->on_trading_cycle = [&, spent] {
      bot->work.at_gold_cap = true;
      clock->advance(spent);
    };
    lines.clear();
    run();
    EXPECT_EQ(count_calls("rebalance"), 1);
    EXPECT_EQ(count_calls("reprice"), spent > 300 ? 2 : 1) << spent;
    EXPECT_EQ(count_lines("At the gold cap: no more buying"), 1);
  }
}

TEST_F(LoopFixture, RunTimeLimitOvernightAndClippedBreaks) {
  args = {"--hours", "0.5"};
  const std::string clock_text = format_local_time(clock->now() + 1800, "%H:%M");
  // 15 minutes before the deadline the cycle places overnight orders; the
  // long break after it is cut to the time that is left.
  bot->steps = {[&](FakeCycleBot& b) {
                  clock->advance(15 * 60);
                  b.work.bought = 1;
                  return true;
                },
                [&](FakeCycleBot& b) {
                  clock->advance(1000);
                  b.work.bought = 1;
                  return true;
                }};
  EXPECT_EQ(run(), "runtime");
  EXPECT_EQ(lines.front(),
            "Run time limit: 0.5h - the bot closes itself after the cycle that is running at " + clock_text + ".");
  EXPECT_EQ(count_lines("Run time limit is close: placing overnight orders (sized for ~12h fills, +5% return "
                        "required) before the bot closes."),
            2);
  EXPECT_EQ(count_lines("Nothing to do right now; long break (2-3 min)."), 1);
  EXPECT_EQ(count_calls("buy 12"), 2);
  EXPECT_EQ(count_calls("topearner"), 0);
  EXPECT_EQ(count_calls("idle 120-180"), 1);  // 15 min left: not clipped
  EXPECT_TRUE(bot->overnight);
  EXPECT_EQ(count_lines("\n--- Run time limit of 0.5h reached (ran "), 1);
}

TEST_F(LoopFixture, BreakIsClippedToTheDeadline) {
  args = {"--hours", "0.5"};
  bot->night["enabled"] = false;
  bot->steps = {[&](FakeCycleBot& b) {
    clock->advance(1800 - 30);
    b.work.bought = 1;
    return true;
  }};
  EXPECT_EQ(run(), "runtime");
  EXPECT_EQ(count_calls("idle 30-30"), 1);
  EXPECT_EQ(count_calls("buy 5"), 1);
  EXPECT_EQ(count_lines("Run time limit is close"), 0);
}

// A run time on the command line that is no number of hours would, taken as
// "no limit", quietly remove the limit of max_runtime_hours: it stops the
// start with one line instead, before the bot is built.
TEST_F(LoopFixture, HoursThatCannotBeUsedStopTheStart) {
  for (const char* hours : {"inf", "1e308", "nan", "1e12", "2h", "-2"}) {
    args = {"--hours", hours};
    bool built = false;
    bot = std::make_shared<FakeCycleBot>(clock);
    bot->steps = {FakeCycleBot::done()};
    lines.clear();
    TradingLoop loop(
        control, args, [&] { built = true; return bot; }, std::make_shared<Rng>(7),
        [this](std::string_view s) { lines.emplace_back(s); }, [this](std::string_view s) { errors.emplace_back(s); });
    try {
      loop.run();
      ADD_FAILURE() << "started with --hours " << hours;
    } catch (const IncompatibleSetup& e) {
      EXPECT_EQ(e.message(), "the run time given to --hours cannot be used");
    }
    EXPECT_FALSE(built) << hours;
    EXPECT_EQ(lines, (std::vector<std::string>{"--hours " + pyval::repr(std::string(hours)) +
                                                " cannot be used: it needs a number of hours from 0 (no limit) to "
                                                "1000000, such as --hours 2."}))
        << hours;
  }
  for (const char* hours : {"0", "2", " 1.5 ", "1000000"}) {
    EXPECT_EQ(runtime_argument_problem({"--no-gui", "--hours", hours}), std::nullopt) << hours;
  }
  EXPECT_EQ(runtime_argument_problem({"--hours"}), std::nullopt);
}

// The buy cycle stopped at the gold cap (under the minimum headroom): the
// idle-gold passes do not buy in its place.
TEST_F(LoopFixture, AtTheGoldCapTheIdleGoldPassesDoNotRun) {
  bot->steps = {FakeCycleBot::done()};
  bot->on_trading_cycle = [&] { bot->work.at_gold_cap = true; };
  run();
  EXPECT_EQ(count_calls("topearner"), 0);
  EXPECT_EQ(count_calls("topup"), 0);
}

TEST_F(LoopFixture, UnreadableOvernightSettingIsAnErrorOfTheCycle) {
  args = {"--hours", "1"};
  bot->night["window_minutes"] = "soon";
  bot->steps = {FakeCycleBot::done()};
  EXPECT_EQ(run(), "stopped");
  EXPECT_EQ(count_lines("Error in main loop (1 cycle(s) in a row): "), 1);
}

TEST(RuntimeLimitTest, HoursFromTheCommandLineOrTheSetting) {
  const double now = 1'700'000'000.0;
  struct Case {
    std::vector<std::string> args;
    Json config;
    std::optional<double> hours;
  };
  const Json none = Json::object();
  const std::vector<Case> cases = {
      {{"--hours", "1.5"}, none, 1.5},
      {{"--no-gui", "--hours", " 2 "}, Json{{"max_runtime_hours", 8}}, 2.0},
      {{"--hours", "0"}, Json{{"max_runtime_hours", 8}}, std::nullopt},
      {{"--hours", "-2"}, Json{{"max_runtime_hours", 8}}, std::nullopt},
      {{"--hours", "soon"}, Json{{"max_runtime_hours", 8}}, std::nullopt},
      {{"--hours"}, Json{{"max_runtime_hours", 8}}, 8.0},
      {{}, Json{{"max_runtime_hours", "3"}}, 3.0},
      {{}, Json{{"max_runtime_hours", true}}, 1.0},
      {{}, Json{{"max_runtime_hours", 0}}, std::nullopt},
      {{}, Json{{"max_runtime_hours", -1}}, std::nullopt},
      {{}, Json{{"max_runtime_hours", nullptr}}, std::nullopt},
      {{}, Json{{"max_runtime_hours", Json::array({1})}}, std::nullopt},
      {{}, none, std::nullopt},
      {{"--hours", "inf"}, none, std::nullopt},
      {{"--hours", "1e308"}, none, std::nullopt},
      {{}, Json{{"max_runtime_hours", 1e300}}, std::nullopt},
      {{}, Json{{"max_runtime_hours", 60'000'000}}, 60'000'000.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_limit_hours(c.args, c.config, now), c.hours)
        << ::testing::PrintToString(c.args) << " " << c.config.dump();
  }
}

}  // namespace
}  // namespace coinwick::test
