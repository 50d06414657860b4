#pragma once
// Data folders for the dashboard's tests: a fixture folder copied to a
// temporary one, plus run logs with chosen start and end times.

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_log.h"
#include "report/dashboard.h"
#include "common/clock.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {

// 2025-03-14 12:00:00 UTC.
inline constexpr double NOW = 1741953600.0;
inline constexpr double HOURS = 3600.0;
inline constexpr double DAYS = 86400.0;

inline const std::string HOSTILE = "<script>alert(1)</script> & \"x\"";

// A log line as the run log writes it: a session's start and end lines
// with the date and the offset from UTC, every other line with the time of
// day only.
inline std::string stamped(double t, std::string_view line) {
  const bool dated = line.starts_with(SESSION_START_LINE) || line.starts_with(SESSION_END_LINE);
  return (dated ? dated_line_stamp(t) : format_local_time(t, LINE_STAMP_FORMAT)) + std::string(line) + "\n";
}
// The same line as logs written before the offset was stamped hold it.
inline std::string dated_without_offset(double t, std::string_view line) {
  const bool dated = line.starts_with(SESSION_START_LINE) || line.starts_with(SESSION_END_LINE);
  return format_local_time(t, dated ? "%Y-%m-%d %H:%M:%S " : LINE_STAMP_FORMAT) + std::string(line) + "\n";
}
// The same line as logs written before the date was stamped hold it.
inline std::string undated(double t, std::string_view line) {
  return format_local_time(t, LINE_STAMP_FORMAT) + std::string(line) + "\n";
}

class DashboardFolder : public testing::Test {
 protected:
  // A fresh data folder holding a copy of tests/report/data/<fixture> (none
  // for an empty name).
  std::filesystem::path data_folder(const std::string& fixture = "") {
    dir_ = fresh_temp_dir("cw-dashboard");
    if (!fixture.empty()) {
      std::filesystem::copy(std::filesystem::path(COINWICK_TEST_DATA) / fixture, dir_,
                            std::filesystem::copy_options::recursive);
    }
    return dir_;
  }

  // A run log that began at `start` (named as the run log names it) and was
  // last written at `end`.
  std::filesystem::path write_log(double start, double end, const std::string& text) {
    return write_named_log(format_local_time(start, RUN_LOG_NAME_FORMAT), end, text);
  }

  // A run log as a session writes it: every line time-stamped, the session's
  // start line at `start`, a cycle line every 12 hours, `lines` at `end`,
  // and, when the session `ended`, its end line at `end`.
  std::filesystem::path write_session_log(double start, double end, const std::vector<std::string>& lines,
                                          bool ended = true) {
    std::string text = stamped(start, report::SESSION_START_LINE);
    for (double t = start + 12 * 3600.0; t < end; t += 12 * 3600.0) text += stamped(t, "--- Starting New Cycle ---");
    for (const auto& line : lines) text += stamped(end, line);
    if (ended) text += stamped(end, std::string(report::SESSION_END_LINE) + "logs/x.log");
    return write_log(start, end, text);
  }

  std::filesystem::path write_named_log(const std::string& name, double end, const std::string& text) {
    std::filesystem::create_directories(dir_ / "logs");
    const std::filesystem::path path = dir_ / "logs" / name;
    spit(path, text);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(end));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((end - std::floor(end)) * 1e9);
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  std::filesystem::path dir_;
};

}  // namespace coinwick::test
