#include "app/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <regex>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"

namespace coinwick {

std::optional<double> run_log_start(std::string_view file_name) {
  static const std::regex NAME(R"(bot_(\d{4})-(\d{2})-(\d{2})_(\d{2})(\d{2})(\d{2})\.log$)");
  const std::string name(file_name);
  std::smatch m;
  if (!std::regex_search(name, m, NAME)) return std::nullopt;
  // The same calendar and clock checks, and the same local reading, as any
  // other naive time the program stores.
  const std::string iso = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" + m[5].str() +
                          ":" + m[6].str();
  return parse_iso8601(iso, NaiveTime::Local);
}

std::string dated_line_stamp(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm local{};
  if (localtime_r(&whole, &local) == nullptr) return format_local_time(unix_seconds, "%Y-%m-%d %H:%M:%S ");
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{}{:02}:{:02} ", format_local_time(unix_seconds, "%Y-%m-%d %H:%M:%S"), offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

bool dated_log_line(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.starts_with(SESSION_START_LINE) || line.starts_with(SESSION_END_LINE)) return true;
  // The ends of a pause ("[F9] Resuming...", "Resumed. ...") and of a wait
  // for the game.
  if (line.starts_with("Resumed.") || line.starts_with("The game is back")) return true;
  return line.starts_with('[') && line.find("] Resuming...") != std::string_view::npos;
}

namespace {

// Close-on-exec: programs the bot runs must not inherit the log.
constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t kLogMode = 0600;

[[noreturn]] void throw_open_error(const std::filesystem::path& path, int err) {
  throw IoError(fmt::format("Could not open the run log {}: {}", path.string(), std::strerror(err)));
}

std::FILE* stream_of(int fd, const std::filesystem::path& path) {
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    throw_open_error(path, err);
  }
  return file;
}

}  // namespace

LogFile::LogFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kLogFlags, kLogMode);
  if (fd < 0) throw_open_error(path, errno);
  file_ = stream_of(fd, path);
}

std::shared_ptr<LogFile> LogFile::create_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kLogFlags | O_EXCL, kLogMode);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    throw_open_error(path, errno);
  }
  return std::shared_ptr<LogFile>(new LogFile(stream_of(fd, path)));
}

NewRunLog create_run_log(const std::filesystem::path& log_dir, double start) {
  // Runs follow one another at most a few a second; a folder that refuses
  // this many names has some other fault.
  constexpr int kMaxTries = 100;
  for (int i = 0; i < kMaxTries; ++i) {
    auto path = log_dir / format_local_time(start + i, RUN_LOG_NAME_FORMAT);
    if (auto file = LogFile::create_new(path)) return {std::move(path), std::move(file)};
  }
  throw IoError(fmt::format("Could not create a new run log in {}: every name from {} on is taken", log_dir.string(),
                            format_local_time(start, RUN_LOG_NAME_FORMAT)));
}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LogFile::append_locked(std::string_view text) {
  if (text.empty()) return true;
  bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  // Flushed at every write: a crash or a forced end loses nothing printed.
  return std::fflush(file_) == 0 && ok;
}

TeeWriter::TeeWriter(ConsoleSide console, std::shared_ptr<LogFile> log, std::shared_ptr<Clock> clock)
    : console_(std::move(console)), log_(std::move(log)), clock_(std::move(clock)) {}

std::size_t TeeWriter::write(std::string_view text) {
  try {
    console_(text);
  } catch (const std::exception&) {
    // A closed or missing console must not cost the log its copy.
  }
  std::lock_guard lock(log_->lock());
  try {
    std::string stamped;
    stamped.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
      if (at_line_start_) {
        // A line is printed in one piece, so its start is in this text.
        const std::string_view rest = text.substr(i);
        const double now = clock_->now();
        std::optional<double>& last = log_->last_line_at_locked();
        const bool after_silence = last && now - *last > DATED_AFTER_SILENCE;
        const bool dated = after_silence || dated_log_line(rest);
        stamped += dated ? dated_line_stamp(now) : format_local_time(now, LINE_STAMP_FORMAT);
        last = now;
      }
      stamped += text[i];
      at_line_start_ = text[i] == '\n';
    }
    log_->append_locked(stamped);
  } catch (const std::exception&) {
    // The text is then missing from the log; printing itself never fails.
  }
  return text.size();
}

namespace {

// Puts a TeeWriter behind a C++ stream. Unbuffered, so that every insertion
// reaches the writer (and so the log) at once and from any thread.
class TeeStreambuf : public std::streambuf {
 public:
  explicit TeeStreambuf(TeeWriter* writer) : writer_(writer) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    writer_->write(std::string_view(&c, 1));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writer_->write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  TeeWriter* writer_;
};

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
  static_cast<TeeWriter*>(cookie)->write(std::string_view(buf, size));
  return static_cast<ssize_t>(size);
}

int cookie_close(void*) { return 0; }

// A C stdio stream that writes through a TeeWriter.
std::FILE* tee_file(TeeWriter* writer) {
  cookie_io_functions_t fns{};
  fns.write = cookie_write;
  fns.close = cookie_close;
  std::FILE* f = fopencookie(writer, "w", fns);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

TeeWriter::ConsoleSide console_of(std::FILE* stream) {
  return [stream](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  };
}

}  // namespace

RunLog::RunLog(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

RunLog& RunLog::instance() {
  // Never destroyed: the writers it installs live until the process ends.
  static RunLog* log = new RunLog(SystemClock::instance());
  return *log;
}

std::filesystem::path RunLog::start_logging(const std::filesystem::path& log_dir) {
  std::lock_guard lock(mu_);
  if (path_) return *path_;

  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) {
    throw IoError(fmt::format("Could not create the log folder {}: {}", log_dir.string(), ec.message()));
  }
  auto [path, file] = create_run_log(log_dir, clock_->now());

  // The writers and their stream objects stay for the life of the process:
  // any thread may print until std::_Exit.
  std::FILE* console_out = stdout;
  std::FILE* console_err = stderr;
  auto* out = new TeeWriter(console_of(console_out), file, clock_);
  auto* err = new TeeWriter(console_of(console_err), file, clock_);
  std::FILE* c_out = tee_file(out);
  std::FILE* c_err = tee_file(err);
  if (c_out == nullptr || c_err == nullptr) {
    throw IoError("Could not set up the run log's writers");
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.rdbuf(new TeeStreambuf(out));
  auto* err_buf = new TeeStreambuf(err);
  std::cerr.rdbuf(err_buf);
  std::clog.rdbuf(err_buf);
  stdout = c_out;
  stderr = c_err;
  path_ = path;

  std::cout << "Logging this run to " << path.string() << '\n' << std::flush;
  return path;
}

std::optional<std::filesystem::path> RunLog::log_path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void flush_logs() {
  try {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
  } catch (...) {
    // Ending the process must not fail on a broken stream.
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace coinwick
