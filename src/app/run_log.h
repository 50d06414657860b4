#pragma once
// The run log: one text file per run in data/logs, holding everything printed
// to standard output and standard error, with the local time in front of
// every line. start_logging puts a tee writer in the place of each standard
// stream, for both the C++ streams (std::cout, std::cerr, std::clog) and C
// stdio (stdout, stderr, which printf and fmt::print use); each writer passes
// the text on to the console unchanged and appends it, time-stamped, to the
// file. Output that does not pass through these objects (programs the bot
// runs, raw writes to the descriptors) does not reach the log.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace coinwick {

// A run log's file name: the local time at which the run began.
inline constexpr const char* RUN_LOG_NAME_FORMAT = "bot_%Y-%m-%d_%H%M%S.log";

// The time in front of a log line. A line holds the local time of day only;
// the lines a session starts and ends with, the lines that end a pause or a
// wait for the game, and any line that follows a silence of more than
// DATED_AFTER_SILENCE hold the date and the clock's offset from UTC as well
// ("2024-10-27 02:30:00+02:00 "), so that a reader can place every line after
// days of silence (the panel's process keeps one log, and a pause or a wait
// for the game prints nothing until it ends) and tell the two hours apart
// that the clock shows twice when it is put back in autumn. Logs of older
// versions hold dated stamps without the offset.
inline constexpr const char* LINE_STAMP_FORMAT = "%H:%M:%S ";
// The dated stamp of the local time at `unix_seconds`.
std::string dated_line_stamp(double unix_seconds);
inline constexpr std::string_view SESSION_START_LINE = "--- Starting Automated Trading Bot ---";
inline constexpr std::string_view SESSION_END_LINE = "Log saved to: ";
inline constexpr double DATED_AFTER_SILENCE = 3.0 * 3600.0;

// Whether the line that begins `text` is stamped with its date: a session's
// start or end line, or a line that ends a pause or a wait for the game.
bool dated_log_line(std::string_view text);

// The local start time a run log's file name carries, as Unix seconds. The
// name must end in "bot_", the date, "_", six time digits and ".log".
// nullopt for any other name and for one whose date or time no clock shows
// (month 13, 30 February, hour 25).
std::optional<double> run_log_start(std::string_view file_name);

// The log file and the one lock that both writers share.
class LogFile {
 public:
  // Opens `path` for appending (created when missing, mode 0600: the log
  // names the account's items and money). Throws IoError.
  explicit LogFile(const std::filesystem::path& path);
  // Creates `path` as a new file, mode 0600; nullptr when the name is taken.
  // Throws IoError for any other failure.
  static std::shared_ptr<LogFile> create_new(const std::filesystem::path& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::mutex& lock() { return mu_; }
  // Appends and flushes; the caller holds lock(). False when writing failed.
  bool append_locked(std::string_view text);
  // When the last line of any writer began; the caller holds lock().
  std::optional<double>& last_line_at_locked() { return last_line_at_; }

 private:
  explicit LogFile(std::FILE* file) : file_(file) {}

  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::optional<double> last_line_at_;
};

// A new log file for one run in `log_dir`, named by the local time `start`
// ("bot_%Y-%m-%d_%H%M%S.log"). A name that is taken (a run that began in the
// same second) is never continued: the next second's name is taken instead,
// so every run has a file of its own and every name keeps the form the
// dashboard reads. Throws IoError.
struct NewRunLog {
  std::filesystem::path path;
  std::shared_ptr<LogFile> file;
};
NewRunLog create_run_log(const std::filesystem::path& log_dir, double start);

// One standard stream's writer (the tee). The console side is written first
// and outside the lock, so that console output of several threads may
// interleave; the log side is written whole under the shared lock, with the
// time (LINE_STAMP_FORMAT, or dated_line_stamp before a dated_log_line
// and before the first line after a silence of more than DATED_AFTER_SILENCE
// in the file) in front of every character that begins a line of this
// stream. Only a line feed starts a line.
class TeeWriter {
 public:
  using ConsoleSide = std::function<void(std::string_view)>;

  TeeWriter(ConsoleSide console, std::shared_ptr<LogFile> log, std::shared_ptr<Clock> clock);

  // Returns text.size() whatever happened on either side; errors on either
  // side are swallowed.
  std::size_t write(std::string_view text);

 private:
  ConsoleSide console_;
  std::shared_ptr<LogFile> log_;
  std::shared_ptr<Clock> clock_;
  bool at_line_start_ = true;  // guarded by the log's lock
};

class RunLog {
 public:
  explicit RunLog(std::shared_ptr<Clock> clock);
  static RunLog& instance();

  // Creates `log_dir`, creates this run's own file in it (create_run_log),
  // puts the writers in place and prints "Logging this run to <path>".
  // A second call returns the first path and changes nothing. Throws IoError
  // when the folder or the file cannot be made; the streams stay as they were.
  std::filesystem::path start_logging(const std::filesystem::path& log_dir);

  // The log file's path; nullopt before start_logging.
  std::optional<std::filesystem::path> log_path() const;

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> path_;
};

// Flushes both standard streams (the writers once logging has started),
// ignoring errors. Called right before the process ends with std::_Exit.
void flush_logs();

}  // namespace coinwick
