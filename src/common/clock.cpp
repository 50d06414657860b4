#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace coinwick {

// ---- SystemClock ----

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  // A longer wait than this would overflow the conversion to nanoseconds.
  constexpr double kLongest = 1e9;
  // sleep_for resumes after signals, so the sleep is never cut short.
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

std::shared_ptr<SystemClock> SystemClock::instance() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

// ---- FakeClock ----

FakeClock::FakeClock(double wall_start, double monotonic_start)
    : wall_offset_(wall_start - monotonic_start), mono_(monotonic_start) {}

double FakeClock::now() const {
  std::lock_guard lock(mu_);
  return wall_offset_ + mono_;
}

double FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void FakeClock::sleep(double seconds) {
  {
    std::lock_guard lock(mu_);
    ++sleep_calls_;
    if (seconds > 0) slept_ += seconds;
  }
  advance(seconds);
}

void FakeClock::advance(double seconds) {
  // Time moves by the whole amount, whatever other threads or the events do
  // meanwhile: concurrent sleeps add up, and a sleep inside an event adds
  // to the sleep that fired it.
  double remaining = seconds > 0 ? seconds : 0.0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      auto due = std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
        return a.when < b.when || (a.when == b.when && a.seq < b.seq);
      });
      if (due == events_.end() || due->when > mono_ + remaining) {
        mono_ += remaining;
        return;
      }
      double step = std::max(0.0, due->when - mono_);
      mono_ += step;
      remaining -= step;
      fn = std::move(due->fn);
      events_.erase(due);
    }
    // Events may call back into the clock (schedule, sleep, read the time).
    fn();
  }
}

void FakeClock::at(double monotonic_time, std::function<void()> event) {
  std::lock_guard lock(mu_);
  events_.push_back(Event{monotonic_time, seq_++, std::move(event)});
}

void FakeClock::after(double delay, std::function<void()> event) {
  std::lock_guard lock(mu_);
  events_.push_back(Event{mono_ + delay, seq_++, std::move(event)});
}

double FakeClock::slept() const {
  std::lock_guard lock(mu_);
  return slept_;
}

int FakeClock::sleep_calls() const {
  std::lock_guard lock(mu_);
  return sleep_calls_;
}

// ---- formatting ----

namespace {

std::string format_tm(const std::tm& tm, const char* format) {
  if (format == nullptr || *format == '\0') return {};
  std::string buf(64, '\0');
  // strftime gives 0 both for "too small" and for an empty result, so the
  // buffer grows a few times before the result is taken to be empty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

// Whole seconds, or nullopt for a time no calendar can show (NaN, or so
// far out that the conversion would overflow).
std::optional<std::time_t> to_time_t(double unix_seconds) {
  if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return std::nullopt;
  return static_cast<std::time_t>(std::floor(unix_seconds));
}

}  // namespace

std::string format_local_time(double unix_seconds, const char* format) {
  auto t = to_time_t(unix_seconds);
  std::tm tm{};
  if (!t || localtime_r(&*t, &tm) == nullptr) return {};
  return format_tm(tm, format);
}

std::string format_utc_time(double unix_seconds, const char* format) {
  auto t = to_time_t(unix_seconds);
  std::tm tm{};
  if (!t || gmtime_r(&*t, &tm) == nullptr) return {};
  return format_tm(tm, format);
}

// ---- ISO 8601 ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  bool take_any(std::string_view chars, char& out) {
    if (i_ >= s_.size() || chars.find(s_[i_]) == std::string_view::npos) return false;
    out = s_[i_++];
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
      out = out * 10 + (s_[i_++] - '0');
    }
    return true;
  }
  // One or more digits as a fraction of one.
  bool fraction(double& out) {
    size_t start = i_;
    double scale = 0.1;
    out = 0.0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      out += (s_[i_++] - '0') * scale;
      scale /= 10;
    }
    return i_ > start;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<double> parse_iso8601(std::string_view text, NaiveTime naive) {
  Cursor c(text);
  int year, month, day;
  if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  double frac = 0.0;
  char sep;
  if (c.take_any("T t", sep)) {
    if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute)) return std::nullopt;
    if (c.take(':')) {
      if (!c.digits(2, second)) return std::nullopt;
      if ((c.take('.') || c.take(',')) && !c.fraction(frac)) return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }

  std::optional<int> offset_seconds;
  char sign;
  if (c.take('Z') || c.take('z')) {
    offset_seconds = 0;
  } else if (c.take_any("+-", sign)) {
    int oh = 0, om = 0;
    if (!c.digits(2, oh)) return std::nullopt;
    if (c.take(':')) {
      if (!c.digits(2, om)) return std::nullopt;
    } else if (!c.done() && !c.digits(2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_seconds = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  if (!c.done()) return std::nullopt;

  if (!offset_seconds && naive == NaiveTime::Local) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    return static_cast<double>(t) + frac;
  }
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds.value_or(0));
  return seconds + frac;
}

}  // namespace coinwick
