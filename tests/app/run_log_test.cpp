// The run log: time prefixes per stream across partial writes, and the
// writers that start_logging puts behind the standard streams.

#include "app/run_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include <fmt/core.h>

#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace coinwick::test {
namespace {

// A folder of this process's own: ctest runs the tests of this file in
// parallel processes, which must not clear each other's logs.
std::filesystem::path fresh_dir(const std::string& name) { return fresh_temp_dir(name); }

// A folder the same in every process: a death test's child runs the test
// again in a process of its own and must find its parent's folder. Only one
// test may use a name.
std::filesystem::path named_dir(const std::string& name) {
  auto dir = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct TeeFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::filesystem::path path = fresh_dir("coinwick_tee") / "run.log";
  std::shared_ptr<LogFile> file = std::make_shared<LogFile>(path);
  std::string console_out, console_err;
  TeeWriter out{[this](std::string_view s) { console_out += s; }, file, clock};
  TeeWriter err{[this](std::string_view s) { console_err += s; }, file, clock};

  std::string stamp() const { return format_local_time(clock->now(), "%H:%M:%S "); }
  std::string log() const { return read_file(path).value_or("<unreadable>"); }
};

TEST_F(TeeFixture, EveryLineOfEachStreamGetsTheTimeItBegan) {
  const std::string t0 = stamp();
  EXPECT_EQ(out.write("abc"), 3u);
  clock->advance(2);
  const std::string t2 = stamp();
  out.write("def\n");
  out.write("\n");
  out.write("one\ntwo\n");
  out.write("");
  clock->advance(5);
  const std::string t1 = stamp();
  out.write("progress\r");
  out.write("done\n");
  EXPECT_EQ(log(), t0 + "abcdef\n" + t2 + "\n" + t2 + "one\n" + t2 + "two\n" + t1 + "progress\rdone\n");
  EXPECT_EQ(console_out, "abcdef\n\none\ntwo\nprogress\rdone\n");
}

TEST_F(TeeFixture, StreamsTrackTheirOwnLineStarts) {
  const std::string t0 = stamp();
  out.write("abc");
  clock->advance(1);
  const std::string t1 = stamp();
  err.write("Traceback\n  line\n");
  out.write("def\n");
  err.write("Error");
  out.write("next\n");
  err.write(": boom\n");
  EXPECT_EQ(log(), t0 + "abc" + t1 + "Traceback\n" + t1 + "  line\n" + "def\n" + t1 + "Error" + t1 +
                       "next\n" + ": boom\n");
  EXPECT_EQ(console_err, "Traceback\n  line\nError: boom\n");
}

TEST_F(TeeFixture, AFailingConsoleLeavesTheLogComplete) {
  TeeWriter broken{[](std::string_view) { throw std::runtime_error("closed"); }, file, clock};
  EXPECT_EQ(broken.write("kept\n"), 5u);
  EXPECT_EQ(log(), stamp() + "kept\n");
}

// The panel's process keeps one log for days and prints nothing while it
// waits; a session's start and end lines carry the date, so a reader can
// place the session after any silence.
TEST_F(TeeFixture, SessionStartAndEndLinesCarryTheDate) {
  const std::string dated = dated_line_stamp(clock->now());
  out.write("Control panel ready.\n");
  out.write(std::string(SESSION_START_LINE) + "\n");
  out.write("--- Starting New Cycle ---\n");
  err.write(std::string(SESSION_END_LINE) + "/logs/bot.log\n");
  out.write("x " + std::string(SESSION_START_LINE) + "\n");
  EXPECT_EQ(log(), stamp() + "Control panel ready.\n" + dated + std::string(SESSION_START_LINE) + "\n" + stamp() +
                       "--- Starting New Cycle ---\n" + dated + std::string(SESSION_END_LINE) + "/logs/bot.log\n" +
                       stamp() + "x " + std::string(SESSION_START_LINE) + "\n");
  EXPECT_EQ(dated.size(), 26u);
}

// The clock shows the hour from 02:00 twice on the last Sunday of October
// (Central European time): the offset tells the two apart. Offsets west of
// UTC and of half an hour are written the same way.
TEST(RunLogTest, DatedStampsCarryTheClocksOffsetFromUtc) {
  {
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(dated_line_stamp(1729989000.0), "2024-10-27 02:30:00+02:00 ");
    EXPECT_EQ(dated_line_stamp(1729992600.0), "2024-10-27 02:30:00+01:00 ");
  }
  {
    const ScopedTimeZone zone("NST3:30NDT,M3.2.0,M11.1.0");
    EXPECT_EQ(dated_line_stamp(1741953600.0), "2025-03-14 09:30:00-02:30 ");
    EXPECT_EQ(dated_line_stamp(1736856000.0), "2025-01-14 08:30:00-03:30 ");
  }
  const ScopedTimeZone utc("UTC0");
  EXPECT_EQ(dated_line_stamp(1741953600.5), "2025-03-14 12:00:00+00:00 ");
}

// A pause or a wait for the game prints nothing until it ends: the line that
// ends it, and any line after hours of silence, carries the date, so a reader
// can place the lines after a silence of a day or more.
TEST_F(TeeFixture, LinesAfterASilenceOrEndingAPauseCarryTheDate) {
  const struct {
    const char* name;
    double silence;
    std::string line;
    bool dated;
  } cases[] = {
      {.name = "a minute", .silence = 60, .line = "--- Starting New Cycle ---", .dated = false},
      {.name = "three hours", .silence = 3 * 3600, .line = "--- Starting New Cycle ---", .dated = false},
      {.name = "three hours and a second", .silence = 3 * 3600 + 1, .line = "API Error (502)", .dated = true},
      {.name = "a day", .silence = 86400, .line = "WATCHDOG: no progress", .dated = true},
      {.name = "a pause's end by hotkey", .silence = 60, .line = "[F9] Resuming...", .dated = true},
      {.name = "a pause's end", .silence = 60, .line = "Resumed. (Anything changed)", .dated = true},
      {.name = "a wait's end", .silence = 60, .line = "The game is back; carrying on.", .dated = true},
      {.name = "not at the start", .silence = 60, .line = "x [F9] Resuming...", .dated = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    auto own = std::make_shared<LogFile>(path);
    TeeWriter w{[](std::string_view) {}, own, clock};
    w.write("Before.\n");
    clock->advance(c.silence);
    w.write(c.line + "\n");
    const std::string when =
        c.dated ? dated_line_stamp(clock->now()) : format_local_time(clock->now(), LINE_STAMP_FORMAT);
    const std::string text = log();
    EXPECT_TRUE(text.ends_with("\n" + when + c.line + "\n")) << text;
  }
  // The silence is the file's, whichever stream wrote last.
  std::filesystem::remove(path);
  auto shared = std::make_shared<LogFile>(path);
  TeeWriter a{[](std::string_view) {}, shared, clock}, b{[](std::string_view) {}, shared, clock};
  a.write("one\n");
  clock->advance(2 * 3600);
  b.write("two\n");
  clock->advance(2 * 3600);
  a.write("three\n");
  EXPECT_TRUE(log().ends_with("\n" + stamp() + "three\n")) << log();
}

TEST(RunLogTest, LogPathIsEmptyBeforeLogging) {
  RunLog log(std::make_shared<FakeClock>());
  EXPECT_FALSE(log.log_path().has_value());
}

TEST(RunLogTest, NameGivesTheLocalStartTimeOnlyForTimesAClockCanShow) {
  const double start = 1741953600.0;
  EXPECT_EQ(run_log_start(format_local_time(start, RUN_LOG_NAME_FORMAT)), start);
  EXPECT_EQ(run_log_start("bot_bot_" + format_local_time(start, RUN_LOG_NAME_FORMAT)), start);
  for (const char* name : {"bot_2025-13-01_120000.log", "bot_2025-02-29_120000.log", "bot_2025-03-14_250000.log",
                           "bot_2025-03-14_126000.log", "bot_2025-03-14_1200.log", "bot_notes.log",
                           "bot_2025-03-14_120000.log.old"}) {
    EXPECT_FALSE(run_log_start(name).has_value()) << name;
  }
}

TEST(RunLogTest, FailsWhenTheFolderCannotBeMade) {
  const auto dir = fresh_dir("coinwick_runlog_bad");
  std::ofstream(dir / "file") << "x";
  RunLog log(std::make_shared<FakeClock>());
  EXPECT_THROW(log.start_logging(dir / "file" / "logs"), IoError);
  EXPECT_FALSE(log.log_path().has_value());
}

// Two runs started in the same second used to share one file, the second
// run's first line glued to the first run's closing prompt.
TEST(RunLogTest, TwoRunsStartedInOneSecondGetFilesOfTheirOwn) {
  const auto dir = fresh_dir("coinwick_runlog_same_second");
  const double start = std::floor(FakeClock().now()) + 0.25;
  NewRunLog first = create_run_log(dir, start);
  {
    std::lock_guard lock(first.file->lock());
    first.file->append_locked("Press Enter to close this window...");
  }
  NewRunLog second = create_run_log(dir, start + 0.5);
  EXPECT_EQ(first.path, dir / format_local_time(start, "bot_%Y-%m-%d_%H%M%S.log"));
  EXPECT_EQ(second.path, dir / format_local_time(start + 1, "bot_%Y-%m-%d_%H%M%S.log"));
  EXPECT_EQ(read_file(first.path), "Press Enter to close this window...");
  EXPECT_EQ(read_file(second.path), "");
  // The dashboard's pattern reads both; only the owner reads either.
  const std::regex dashboard(R"(bot_(\d{4}-\d{2}-\d{2})_(\d{6})\.log$)");
  for (const auto& path : {first.path, second.path}) {
    EXPECT_TRUE(std::regex_search(path.string(), dashboard)) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// start_logging replaces the process's streams for good, so it runs in a
// child process.
TEST(RunLogDeathTest, StandardStreamsOfBothKindsReachTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = named_dir("coinwick_runlog");
  auto clock = std::make_shared<FakeClock>();
  const std::string name = format_local_time(clock->now(), "bot_%Y-%m-%d_%H%M%S.log");
  EXPECT_EXIT(
      {
        RunLog log(clock);
        auto path = log.start_logging(dir / "logs");
        if (log.start_logging(dir / "other") != path) std::_Exit(3);
        std::cout << "from cout" << std::endl;
        std::printf("from printf %d\n", 7);
        fmt::print("from fmt\n");
        std::cerr << "from cerr\n";
        std::fprintf(stderr, "from stderr\n");
        flush_logs();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto text = read_file(dir / "logs" / name);
  ASSERT_TRUE(text.has_value());
  const std::string t = format_local_time(clock->now(), "%H:%M:%S ");
  EXPECT_EQ(*text, t + "Logging this run to " + (dir / "logs" / name).string() + "\n" + t + "from cout\n" + t +
                       "from printf 7\n" + t + "from fmt\n" + t + "from cerr\n" + t + "from stderr\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

}  // namespace
}  // namespace coinwick::test
