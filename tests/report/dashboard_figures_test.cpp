// The dashboard's figures gathered from fixture folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/files.h"
#include "report/dashboard.h"
#include "report_fixture.h"
#include "support/time_zone.h"

namespace coinwick::test {
namespace {

using report::collect;
using report::DashboardFigures;
using testing::ElementsAre;
using testing::Pair;

class DashboardFigures_ : public DashboardFolder {};

// The labels of the problem table, each with the given count (0 otherwise).
report::Counts failures_with(std::vector<std::pair<std::string, int64_t>> counts) {
  report::Counts all;
  for (const auto& f : report::FAILURES) {
    int64_t n = 0;
    for (const auto& [label, count] : counts) {
      if (label == f.label) n = count;
    }
    all.emplace_back(f.label, n);
  }
  return all;
}

TEST_F(DashboardFigures_, GathersEveryFigureFromLedgerStateLogsAndPolicy) {
  data_folder("full");
  // A session that began three days ago and is still writing, with its
  // problems and two gold readings; an older one that ended two days ago.
  write_session_log(NOW - 3 * DAYS, NOW,
                    {"Gold on screen: 1g 02s 03c",
                     "Could not set the quantity to 5; refusing to submit.",
                     "FREEZE WATCHDOG: the trading post froze",
                     "DEBUG: Failed to match a. DEBUG: Failed to match b.",
                     "Could not get 'Mithril Ore' into the search box",
                     "Gold confirmed on screen: 12g 34s 56c",
                     "Gold on screen: unknown"},
                    false);
  write_session_log(NOW - 4 * DAYS, NOW - 2 * DAYS, {"Gold on screen: 99g 00s 00c", "API Error (500)"});
  // Ended before the week: neither time nor gold.
  write_session_log(NOW - 9 * DAYS, NOW - 8 * DAYS, {"Gold on screen: 7g 00s 00c"});

  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.now, NOW);
  EXPECT_EQ(d.profit_all, 180);
  EXPECT_EQ(d.cost_all, 700);
  EXPECT_EQ(d.units_sold, 7);  // the unmatched sale counts nowhere
  EXPECT_EQ(d.profit_week, 150);
  EXPECT_DOUBLE_EQ(d.run_hours, 72.0 + 48.0);
  ASSERT_TRUE(d.per_hour.has_value());
  EXPECT_DOUBLE_EQ(*d.per_hour, 150 / 120.0);
  EXPECT_EQ(d.purse, 123456);
  EXPECT_EQ(d.in_buys, 3000);
  EXPECT_EQ(d.open_buys, 1);
  EXPECT_EQ(d.in_listings, 3000);
  EXPECT_EQ(d.open_listings, 1);

  ASSERT_EQ(d.daily.size(), 14u);
  EXPECT_EQ(d.daily.front(), (std::pair<std::string, int64_t>{"2025-03-01", 0}));
  EXPECT_EQ(d.daily[11], (std::pair<std::string, int64_t>{"2025-03-12", 50}));
  EXPECT_EQ(d.daily[12], (std::pair<std::string, int64_t>{"2025-03-13", 100}));
  EXPECT_EQ(d.daily.back(), (std::pair<std::string, int64_t>{"2025-03-14", 0}));

  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items[0].first, "Old Item");
  EXPECT_EQ(d.items[1].first, HOSTILE);
  EXPECT_EQ(d.items[2].first, "Mithril Ore");
  const report::ItemFigures& mithril = d.items[2].second;
  EXPECT_EQ(mithril.sales, 1);
  EXPECT_EQ(mithril.units, 5);
  EXPECT_EQ(mithril.cost, 500);
  EXPECT_EQ(mithril.proceeds, 600);
  EXPECT_EQ(mithril.profit, 100);
  EXPECT_DOUBLE_EQ(mithril.roi, 0.2);
  // Tiers from the sales: 30 % and 50 % with one sale each, 20 %.
  EXPECT_EQ(d.items[0].second.tier, "proven");
  EXPECT_EQ(d.items[1].second.tier, "proven");
  EXPECT_EQ(mithril.tier, "explore");

  ASSERT_EQ(d.lots.size(), 2u);
  EXPECT_EQ(d.lots[0].name, HOSTILE);
  EXPECT_EQ(d.lots[0].units, 1);
  EXPECT_EQ(d.lots[0].cost, 100);
  EXPECT_DOUBLE_EQ(*d.lots[0].age_days, 4 + 2 / 24.0);
  EXPECT_EQ(d.lots[1].name, "Silk Scrap");
  EXPECT_DOUBLE_EQ(*d.lots[1].age_days, 3.0);
  EXPECT_EQ(d.stock_cost, 250);
  EXPECT_EQ(d.stock_units, 4);

  // Two matches on one line count 2; "refusing to" is not "Refusing to".
  EXPECT_EQ(d.failures, failures_with({{"Quantity not set", 1},
                                       {"Watchdog", 1},
                                       {"Template not found", 2},
                                       {"Typing missed the search box", 1}}));
  EXPECT_DOUBLE_EQ(d.failure_hours, 24.0);
  EXPECT_EQ(d.blacklist.size(), 3u);
  EXPECT_EQ(d.policy.value("mode", ""), "share");
}

TEST_F(DashboardFigures_, MissingFilesGiveEmptyFigures) {
  data_folder();
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.profit_all, 0);
  EXPECT_EQ(d.cost_all, 0);
  EXPECT_EQ(d.units_sold, 0);
  EXPECT_EQ(d.run_hours, 0.0);
  EXPECT_FALSE(d.per_hour.has_value());
  EXPECT_FALSE(d.purse.has_value());
  EXPECT_EQ(d.in_buys + d.in_listings + d.open_buys + d.open_listings, 0);
  ASSERT_EQ(d.daily.size(), 14u);
  EXPECT_EQ(d.daily.back().first, "2025-03-14");
  for (const auto& [day, profit] : d.daily) EXPECT_EQ(profit, 0) << day;
  EXPECT_TRUE(d.items.empty());
  EXPECT_TRUE(d.lots.empty());
  EXPECT_EQ(d.failures, failures_with({}));
  EXPECT_EQ(d.failure_hours, 0.0);
  EXPECT_TRUE(d.blacklist.empty());
  EXPECT_TRUE(d.policy.empty());
}

TEST_F(DashboardFigures_, UnreadableStateAndPolicyFilesCountAsMissing) {
  data_folder("malformed");  // state not JSON, policy behind a byte-order mark
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.open_buys + d.open_listings, 0);
  EXPECT_TRUE(d.blacklist.empty());
  EXPECT_TRUE(d.policy.empty());
}

TEST_F(DashboardFigures_, AGivenStandingIsUsedUnchanged) {
  data_folder("full");
  const DashboardFigures d = collect(dir_, report::ItemTiers{{"Mithril Ore", "core"}, {"Old Item", ""}}, NOW);
  EXPECT_EQ(d.items[0].second.tier, "explore");  // an entry without a tier
  EXPECT_EQ(d.items[1].second.tier, "explore");  // no entry
  EXPECT_EQ(d.items[2].second.tier, "core");
}

TEST_F(DashboardFigures_, RunLogNamedWithAnImpossibleDateIsSkipped) {
  data_folder("full");
  write_named_log("bot_2025-13-01_120000.log", NOW, "WATCHDOG\n");
  write_named_log("bot_2025-03-14_250000.log", NOW, "WATCHDOG\n");
  write_named_log("bot_notes.log", NOW, "WATCHDOG\n");
  write_session_log(NOW - 2 * HOURS, NOW - HOURS, {"WATCHDOG"});
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_DOUBLE_EQ(d.run_hours, 1.0);
  EXPECT_EQ(d.failures, failures_with({{"Watchdog", 1}}));
}

// The panel keeps one run log for as long as it is open; only the sessions
// run in it count as running time, and only problems printed in the last 24
// hours count as the last day's.
TEST_F(DashboardFigures_, RunningHoursAreTheSessionsOwnAndTheLastDayIsByTimeStamp) {
  data_folder();
  spit(dir_ / "money_tally.log",
       "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
       "2025-03-13T00:00:00Z\tbuy\t1\tA\t100000\t100000\t0\t-100000\n"
       "2025-03-14T02:00:00Z\tsell\t1\tA\t200000\t200000\t0\t200000\n");
  // A log written before the date was stamped is read by its time of day.
  const auto& stamped = undated;
  // Open 40 h: 40 API errors 30 h ago while idle, a 2 h session 10 h ago
  // with one, and an evening of nothing since.
  std::string text = stamped(NOW - 40 * HOURS, "Control panel ready.");
  for (int i = 0; i < 40; ++i) text += stamped(NOW - 30 * HOURS, "API Error (503)");
  text += stamped(NOW - 20 * HOURS, "Settings saved.");
  text += stamped(NOW - 10 * HOURS, report::SESSION_START_LINE);
  text += stamped(NOW - 9 * HOURS, "API Error (502)");
  text += stamped(NOW - 8 * HOURS, std::string(report::SESSION_END_LINE) + "logs/x.log");
  text += stamped(NOW - 1 * HOURS, "Settings saved.");
  write_log(NOW - 40 * HOURS, NOW, text);

  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.profit_week, 100000);
  EXPECT_DOUBLE_EQ(d.run_hours, 2.0);
  ASSERT_TRUE(d.per_hour.has_value());
  EXPECT_DOUBLE_EQ(*d.per_hour, 50000.0);
  EXPECT_EQ(d.failures, failures_with({{"API errors", 1}}));
  EXPECT_DOUBLE_EQ(d.failure_hours, 2.0);

  // A session without its end line (the process was killed) runs to its
  // last line before the next start; the one still open runs to the log's end.
  const std::string killed = stamped(NOW - 6 * HOURS, report::SESSION_START_LINE) +
                             stamped(NOW - 5 * HOURS, "--- Starting New Cycle ---") +
                             stamped(NOW - 3 * HOURS, report::SESSION_START_LINE) +
                             stamped(NOW - 2 * HOURS, "--- Starting New Cycle ---");
  const report::RunLogSpan log{.path = {}, .start = NOW - 6 * HOURS, .end = NOW};
  EXPECT_THAT(report::session_spans(killed, log),
              ElementsAre(Pair(NOW - 6 * HOURS, NOW - 5 * HOURS), Pair(NOW - 3 * HOURS, NOW)));
}

// The panel prints nothing while it waits, so a quiet spell of a day or
// more leaves no trace in the stamps of the time of day; the session's dated
// lines place it. True figures: 2 h running, 27,500 c earned, 5 problems.
TEST_F(DashboardFigures_, SessionAfterAQuietSpellIsPlacedByItsDatedLines) {
  for (const double gap : {23.0 * HOURS, 30.0 * HOURS, 48.0 * HOURS}) {
    SCOPED_TRACE(gap / HOURS);
    data_folder();
    spit(dir_ / "money_tally.log",
         "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
         "2025-03-13T00:00:00Z\tbuy\t1\tA\t100000\t100000\t0\t-100000\n"
         "2025-03-14T02:00:00Z\tsell\t1\tA\t127500\t127500\t0\t127500\n");
    const double session = NOW - 4 * HOURS;
    std::string text = stamped(session - gap - 1 * HOURS, "Control panel ready.");
    text += stamped(session - gap, "Settings saved.");
    text += stamped(session, SESSION_START_LINE);
    for (int i = 0; i < 5; ++i) text += stamped(session + 1 * HOURS, "API Error (502)");
    text += stamped(session + 2 * HOURS, std::string(SESSION_END_LINE) + "logs/x.log");
    text += stamped(NOW - 1 * HOURS, "Settings saved.");
    write_log(session - gap - 1 * HOURS, NOW, text);

    const DashboardFigures d = collect(dir_, std::nullopt, NOW);
    EXPECT_DOUBLE_EQ(d.run_hours, 2.0);
    ASSERT_TRUE(d.per_hour.has_value());
    EXPECT_DOUBLE_EQ(*d.per_hour, 13750.0);
    EXPECT_EQ(d.failures, failures_with({{"API errors", 5}}));
    EXPECT_DOUBLE_EQ(d.failure_hours, 2.0);
  }
}

// A pause or a wait for the game inside a session prints nothing until it
// ends; the run log dates the lines after such a silence, and the problems
// printed after it count on their own day.
TEST_F(DashboardFigures_, ProblemsAfterASilenceInsideASessionCountOnTheirDay) {
  for (const double silence : {23.0 * HOURS, 30.0 * HOURS, 2000.0 * 60}) {
    SCOPED_TRACE(silence / HOURS);
    data_folder();
    const double start = NOW - silence - 3 * HOURS;
    const auto clock = std::make_shared<FakeClock>(start);
    const auto written = dir_ / "written.log";
    {
      TeeWriter log{[](std::string_view) {}, std::make_shared<LogFile>(written), clock};
      log.write(std::string(SESSION_START_LINE) + "\n");
      clock->advance(1 * HOURS);
      log.write("The game is closed or minimized; waiting for it.\n");
      clock->advance(silence);
      log.write("WATCHDOG: no progress\n");
      log.write("API Error (502)\nAPI Error (503)\n");
      clock->advance(1 * HOURS);
      log.write(std::string(SESSION_END_LINE) + "logs/x.log\n");
    }
    write_log(start, NOW, read_file(written).value_or(""));

    const DashboardFigures d = collect(dir_, std::nullopt, NOW);
    EXPECT_EQ(d.failures, failures_with({{"API errors", 2}, {"Watchdog", 1}}));
    EXPECT_DOUBLE_EQ(d.run_hours, silence / HOURS + 2.0);
  }
}

// The stamps of the time of day step back an hour in autumn and forward an
// hour in spring while time runs on; a session across either change runs as
// long as the clock on the wall says. (Central European time: the clock goes
// from 03:00 summer time back to 02:00 on 2024-10-27, and from 02:00 forward
// to 03:00 on 2024-03-31.)
TEST(DashboardRunLogClock, SessionAcrossADaylightSavingChangeCountsItsRealLength) {
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* name;
    double from, to;  // UTC
    double step;      // seconds between lines
  };
  const Case cases[] = {
      // 01:30 summer time to 03:30 winter time: three hours.
      {"autumn, a line every 10 min", 1729985400.0, 1729996200.0, 600.0},
      {"autumn, a line every 59 min 59 s", 1729985400.0, 1729996200.0, 3599.0},
      {"autumn, the step of exactly an hour", 1729987200.0 - 1.0, 1729987200.0 + 1.0, 1.0},
      // 01:30 winter time to 03:30 summer time: one hour.
      {"spring, a line every 10 min", 1711845000.0, 1711848600.0, 600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto line : {&undated, &dated_without_offset, &stamped}) {
      // Without dated lines, or without their offsets (logs of older runs),
      // the stamps alone tell.
      std::string text = line(c.from, SESSION_START_LINE);
      for (double t = c.from + c.step; t < c.to; t += c.step) text += line(t, "--- Starting New Cycle ---");
      text += line(c.to, std::string(SESSION_END_LINE) + "logs/x.log");
      const report::RunLogSpan log{.path = {}, .start = c.from, .end = c.to};
      EXPECT_THAT(report::session_spans(text, log), ElementsAre(Pair(c.from, c.to))) << text;
    }
  }
}

// A run that begins in the hour the autumn change repeats: neither its log's
// name nor a dated stamp without an offset tells which of the two hours it
// was, and the earlier read as the later would count the session an hour
// short. The offsets in the dated stamps tell. True length: 3.4 h.
TEST(DashboardRunLogClock, ARunStartingInTheRepeatedAutumnHourCountsItsRealLength) {
  const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::filesystem::path dir = fresh_temp_dir("cw-dashboard-autumn");
  // 02:30 summer time, and 02:30 winter time an hour later.
  for (const double from : {1729989000.0, 1729992600.0}) {
    SCOPED_TRACE(format_utc_time(from, "%H:%M UTC"));
    const double to = from + 3.4 * HOURS;
    const auto clock = std::make_shared<FakeClock>(from);
    const NewRunLog run = create_run_log(dir, from);
    {
      TeeWriter out{[](std::string_view) {}, run.file, clock};
      out.write(std::string(SESSION_START_LINE) + "\n");
      while (clock->now() + 600 < to) {
        clock->advance(600);
        out.write("--- Starting New Cycle ---\n");
      }
      clock->advance(to - clock->now());
      out.write(std::string(SESSION_END_LINE) + run.path.string() + "\n");
    }
    const std::optional<double> start = run_log_start(run.path.filename().string());
    ASSERT_TRUE(start.has_value());
    const report::RunLogSpan log{.path = run.path, .start = *start, .end = to};
    EXPECT_THAT(report::session_spans(read_file(run.path).value_or(""), log), ElementsAre(Pair(from, to)));
  }
  std::filesystem::remove_all(dir);
}

TEST_F(DashboardFigures_, OrderWithoutPriceIsAnError) {
  data_folder();
  spit(dir_ / "bot_state.json", R"({"bot_orders": [{"name": "A", "side": "buy", "quantity": 2}]})");
  EXPECT_THROW(collect(dir_, std::nullopt, NOW), ParseError);
}

TEST_F(DashboardFigures_, WindowEdgesOfTheWeekTheDayAndTheChart) {
  data_folder();
  // 13.75 days back lies within 14 * 86400 s but on no chart day; a second
  // beyond the horizon is not counted at all; the week starts inclusive.
  spit(dir_ / "money_tally.log",
       "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
       "2025-02-01T00:00:00Z\tbuy\t10\tA\t10\t100\t0\t-100\n"
       "2025-02-28T18:00:00Z\tsell\t1\tA\t20\t20\t3\t17\n"
       "2025-02-28T11:59:59Z\tsell\t1\tA\t20\t20\t3\t17\n"
       "2025-03-07T12:00:00Z\tsell\t1\tA\t30\t30\t4\t26\n"
       "not a time\tsell\t1\tA\t20\t20\t3\t17\n");
  write_session_log(NOW - DAYS - 10 * HOURS, NOW - DAYS - 1, {"WATCHDOG"});
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.profit_all, 7 + 7 + 16 + 7);
  EXPECT_EQ(d.profit_week, 16);
  int64_t charted = 0;
  for (const auto& [day, profit] : d.daily) charted += profit;
  EXPECT_EQ(charted, 16);
  // A log that ended a second before the last day: time in the week only.
  EXPECT_NEAR(d.run_hours, 10.0 - 1 / HOURS, 1e-9);
  EXPECT_EQ(d.failure_hours, 0.0);
  EXPECT_EQ(d.failures, failures_with({}));
}

TEST_F(DashboardFigures_, LotsSortByAgeWithUnknownAgesLast) {
  data_folder();
  spit(dir_ / "money_tally.log",
       "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
       "2025-03-11T00:00:00Z\tbuy\t2\tA\t100\t200\t0\t-200\n"
       "2025-03-11T00:00:00Z\tbuy\t3\tA\t120\t360\t0\t-360\n"
       "2025-03-xx\tbuy\t1\tB\t1\t1\t0\t-1\n"
       "2025-03-04T12:00:00Z\tbuy\t1\tC\t1\t1\t0\t-1\n"
       "2025-03-11T00:00:00Z\tbuy\t1\tD\t1\t1\t0\t-1\n");
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  std::vector<std::string> order;
  for (const auto& lot : d.lots) order.push_back(lot.name);
  // Equal ages keep the stock map's order; an unknown age comes last.
  EXPECT_THAT(order, ElementsAre("C", "A", "D", "B"));
  EXPECT_EQ(d.lots[1].units, 5);
  EXPECT_EQ(d.lots[1].cost, 560);
  EXPECT_FALSE(d.lots[3].age_days.has_value());
}

TEST_F(DashboardFigures_, LastPurseSearchesOlderLogsWhenTheNewestHasNoReading) {
  data_folder();
  write_log(NOW - 5 * HOURS, NOW - 4 * HOURS, "Gold confirmed on screen: 1g 2s 3c\n");
  write_log(NOW - 2 * HOURS, NOW - HOURS, "Gold on screen: unknown\n");
  EXPECT_EQ(report::last_purse(report::run_logs(dir_ / "logs", 0)), 10203);
  EXPECT_FALSE(report::last_purse({}).has_value());
}

TEST(DashboardLoadJson, GivesAnyJsonValueAndNothingForBrokenFiles) {
  const auto dir = fresh_temp_dir("cw-dashboard-json");
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"empty", ""}, {"bom", "\xEF\xBB\xBF{}"}, {"not_json", "{x"}, {"not_utf8", "[\"\xff\"]"}};
  for (const auto& [name, bytes] : broken) {
    spit(dir / name, bytes);
    EXPECT_FALSE(report::load_json(dir / name).has_value()) << name;
  }
  EXPECT_FALSE(report::load_json(dir / "missing").has_value());
  EXPECT_FALSE(report::load_json(dir).has_value());
  spit(dir / "list", "[1, 2]");
  EXPECT_EQ(report::load_json(dir / "list"), Json::parse("[1, 2]"));
}

// Run logs are kept for a week, so one very long line would stop every
// hourly dashboard until then: the problem counts and the gold reading take
// lines of any length.
TEST_F(DashboardFigures_, AMillionCharacterLogLineIsReadLikeAnyOther) {
  data_folder();
  const std::string run(1000000, '7');
  write_log(NOW - HOURS, NOW,
            "Could not get '" + std::string(1000000, 'x') + "' into the search box\n" +
                "Gold on screen: " + run + "g 1s 1c\n" +  // no purse holds that
                "Gold confirmed on screen: 3g 2s 1c" + std::string(1000000, ' ') + "API Error\n" +
                "Refusing to" + run + "\n");
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  EXPECT_EQ(d.purse, 30201);
  EXPECT_EQ(d.failures,
            failures_with({{"Typing missed the search box", 1}, {"API errors", 1}, {"Refused for safety", 1}}));
  const std::filesystem::path page = report::write_dashboard(dir_, std::nullopt, {}, FakeClock(NOW));
  EXPECT_TRUE(std::filesystem::exists(page));
}

// The problem patterns, matched by a scan of their own, count as the
// regular expressions they are written as: non-overlapping matches from the
// start of each line, optional groups tried present first, ".*" as far as
// the line allows.
TEST(DashboardFailures, CountsMatchesAsTheirPatternsRead) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, int64_t>> counts;
  } cases[] = {
      {.text = "Could not get 'a' into the search box; Could not get 'b' into the search box",
       .counts = {{"Typing missed the search box", 1}}},
      {.text = "Could not get 'a' into the search\nbox' into the search box", .counts = {}},
      {.text = "Could not get 'a\r' into the search box", .counts = {}},
      {.text = "Could not set quantity. Could not set the quantity. Could not set listing quantity. Could not set "
               "the listing quantity. Could not set the listing price",
       .counts = {{"Quantity not set", 4}}},
      {.text = "REFUSEDRefusing toREFUSED refusing to", .counts = {{"Refused for safety", 3}}},
      {.text = "WATCHDOGWATCHDOG\r\nGAME WINDOW LOST", .counts = {{"Watchdog", 2}, {"Game window lost", 1}}},
      {.text = "Failed to match Failed to matc", .counts = {{"Template not found", 1}}},
  };
  for (const auto& c : cases) {
    report::Counts got = failures_with({});
    report::count_failures(c.text, got);
    EXPECT_EQ(got, failures_with(c.counts)) << c.text;
  }
}

TEST_F(DashboardFigures_, FiguresThatDoNotFitIn64BitsAreSkipped) {
  data_folder();
  // 3 units at 4e18 copper, and orders whose sum passes the largest number.
  spit(dir_ / "money_tally.log",
       "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
       "2025-03-11T00:00:00Z\tbuy\t3\tA\t4000000000000000000\t0\t0\t0\n"
       "2025-03-11T00:00:00Z\tbuy\t2\tB\t100\t200\t0\t-200\n");
  spit(dir_ / "bot_state.json",
       R"({"bot_orders": [{"name": "A", "side": "buy", "price": 4000000000000000000, "quantity": 3},
                          {"name": "B", "side": "buy", "price": 100, "quantity": 2},
                          {"name": "C", "side": "sell", "price": 9223372036854775807, "quantity": 1},
                          {"name": "D", "side": "sell", "price": 9223372036854775807, "quantity": 1}]})");
  const DashboardFigures d = collect(dir_, std::nullopt, NOW);
  ASSERT_EQ(d.lots.size(), 1u);
  EXPECT_EQ(d.lots[0].name, "B");
  EXPECT_EQ(d.stock_cost, 200);
  EXPECT_EQ(d.in_buys, 200);
  EXPECT_EQ(d.open_buys, 1);
  EXPECT_EQ(d.in_listings, 9223372036854775807);
  EXPECT_EQ(d.open_listings, 1);
}

}  // namespace
}  // namespace coinwick::test
