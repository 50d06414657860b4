#include "common/clock.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "support/time_zone.h"

namespace coinwick::test {
namespace {

TEST(SystemClock, ReadsAndSleeps) {
  auto clock = SystemClock::instance();
  EXPECT_EQ(clock, SystemClock::instance());
  EXPECT_NEAR(clock->now(), static_cast<double>(std::time(nullptr)), 2.0);
  double start = clock->monotonic();
  clock->sleep(0.05);
  clock->sleep(-1.0);
  clock->sleep(0.0);
  double took = clock->monotonic() - start;
  EXPECT_GE(took, 0.05);
  EXPECT_LT(took, 1.0);
}

TEST(FakeClock, SleepAdvancesBothTimesAtOnce) {
  FakeClock clock;
  EXPECT_EQ(clock.now(), 1'700'000'000.0);
  EXPECT_EQ(clock.monotonic(), 1000.0);
  clock.sleep(5.0);
  clock.sleep(-3.0);
  clock.sleep(0.0);
  clock.advance(2.5);
  EXPECT_EQ(clock.now(), 1'700'000'007.5);
  EXPECT_EQ(clock.monotonic(), 1007.5);
  EXPECT_EQ(clock.slept(), 5.0);
  EXPECT_EQ(clock.sleep_calls(), 3);
}

TEST(FakeClock, EventsFireInTimeOrderAtTheirTime) {
  FakeClock clock(0.0, 0.0);
  std::vector<std::string> seen;
  auto note = [&](std::string name) {
    return [&, name] { seen.push_back(name + "@" + std::to_string(static_cast<int>(clock.monotonic()))); };
  };
  clock.at(3.0, note("c"));
  clock.after(1.0, note("a"));
  clock.at(3.0, note("d"));  // same time: scheduling order
  clock.at(9.0, note("late"));
  clock.sleep(5.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@1", "c@3", "d@3"}));
  EXPECT_EQ(clock.monotonic(), 5.0);
  clock.advance(4.0);
  EXPECT_EQ(seen.back(), "late@9");
}

TEST(FakeClock, EventsMayCallBackIntoTheClock) {
  FakeClock clock(0.0, 0.0);
  std::vector<double> seen;
  clock.at(1.0, [&] {
    seen.push_back(clock.now());
    // Scheduled inside the sleep's span: fires during the same sleep.
    clock.after(1.0, [&] { seen.push_back(clock.monotonic()); });
    // A nested sleep adds to the outer one, which goes on from there.
    clock.sleep(20.0);
  });
  clock.sleep(10.0);
  EXPECT_EQ(seen, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(clock.monotonic(), 30.0);
  EXPECT_EQ(clock.sleep_calls(), 2);
}

TEST(FakeClock, SafeToShareBetweenThreads) {
  FakeClock clock(0.0, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) clock.sleep(1.0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.monotonic(), 1000.0);
  EXPECT_EQ(clock.sleep_calls(), 1000);
}

using test::ScopedTimeZone;

TEST(TimeText, FormatsUtcAndLocalTime) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(format_utc_time(0.0, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
  EXPECT_EQ(format_utc_time(1.7e9 + 0.999, "%Y-%m-%d %H:%M:%S"), "2023-11-14 22:13:20");
  EXPECT_EQ(format_local_time(1714566600.0, "%H:%M:%S "), "14:30:00 ");  // summer time
  EXPECT_EQ(format_local_time(1705320000.0, "bot_%Y-%m-%d_%H%M%S.log"), "bot_2024-01-15_130000.log");
  EXPECT_EQ(format_utc_time(0.0, ""), "");
  EXPECT_EQ(format_utc_time(NAN, "%Y"), "");
  EXPECT_EQ(format_local_time(1e300, "%Y"), "");
  EXPECT_EQ(format_utc_time(-0.5, "%S"), "59");
}

TEST(TimeText, ParsesIso8601) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"2024-05-01T12:30:00Z", 1714566600.0},
      {"2024-05-01T12:30:00+02:00", 1714559400.0},
      {"2024-05-01T12:30:00+0200", 1714559400.0},
      {"2024-02-29T23:59:59-05:30", 1709270999.0},
      {"2024-05-01 12:30:00", 1714566600.0},
      {"2024-05-01T12:30:00.250Z", 1714566600.25},
      {"2024-05-01T12:30Z", 1714566600.0},
      {"2024-05-01", 1714521600.0},
      {"1969-12-31T23:59:59Z", -1.0},
      {"", {}},
      {"garbage", {}},
      {"2024-02-30", {}},
      {"2023-02-29", {}},
      {"2024-13-01", {}},
      {"2024-05-01T24:00:00", {}},
      {"2024-05-01T12:60", {}},
      {"2024-05-01T12:30:00+2", {}},
      {"2024-05-01T12:30:00Zx", {}},
      {"2024-05-01T12:30:00.", {}},
      {"24-05-01", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text), c.want) << c.text;

  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(parse_iso8601("2024-05-01 12:30:00", NaiveTime::Local), 1714559400.0);
  EXPECT_EQ(parse_iso8601("2024-01-15T12:00:00.5", NaiveTime::Local), 1705316400.5);
  EXPECT_EQ(parse_iso8601("2024-05-01T12:30:00Z", NaiveTime::Local), 1714566600.0);
}

}  // namespace
}  // namespace coinwick::test
