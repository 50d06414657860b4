#pragma once
// Time. Every component takes a Clock so tests can drive time; nothing reads
// the system clock directly. now() is wall time in Unix seconds (for stored
// times), monotonic() is for deadlines, throttles and time-outs.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
  virtual double monotonic() const = 0;
  // A plain, uninterruptible sleep. Negative or zero returns at once.
  virtual void sleep(double seconds) = 0;
};

class SystemClock : public Clock {
 public:
  double now() const override;
  double monotonic() const override;
  void sleep(double seconds) override;

  // The process-wide instance.
  static std::shared_ptr<SystemClock> instance();
};

// A clock for tests: sleep advances both times at once, and events scheduled
// at a monotonic time fire, in time order, when a sleep or advance passes
// them (an event fires after the clock has moved to its time). Thread-safe;
// events run without the lock held. Advances add up: two threads sleeping
// 1 s each move the clock by 2 s, and a sleep inside an event adds to the
// sleep that fired it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double wall_start = 1'700'000'000.0, double monotonic_start = 1000.0);

  double now() const override;
  double monotonic() const override;
  void sleep(double seconds) override;

  // Moves time forward, firing due events.
  void advance(double seconds);
  // Runs `event` once the monotonic time reaches `monotonic_time`.
  void at(double monotonic_time, std::function<void()> event);
  // Runs `event` `delay` seconds from now.
  void after(double delay, std::function<void()> event);
  // Total seconds passed to sleep() so far.
  double slept() const;
  // Number of sleep() calls so far.
  int sleep_calls() const;

 private:
  struct Event {
    double when;
    long seq;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  double wall_offset_;
  double mono_;
  double slept_ = 0.0;
  int sleep_calls_ = 0;
  long seq_ = 0;
  std::vector<Event> events_;
};

// strftime over Unix seconds, in local time or UTC. Fractions of a second
// are dropped; a time that no calendar can show (NaN, infinite) gives "".
std::string format_local_time(double unix_seconds, const char* format);
std::string format_utc_time(double unix_seconds, const char* format);

// How to read an ISO 8601 time that carries no offset.
enum class NaiveTime { Utc, Local };

// Parses ISO 8601 date-times: "2024-05-01T12:30:00Z", "...+02:00",
// "2024-05-01 12:30:00", fractions of a second, a bare date. Returns Unix
// seconds, or nullopt for text that is not such a time.
std::optional<double> parse_iso8601(std::string_view text, NaiveTime naive = NaiveTime::Utc);

}  // namespace coinwick
