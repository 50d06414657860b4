// The reading side of the dashboard: JSON files, the run logs and the
// problem patterns counted in them.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/run_log.h"
#include "common/clock.h"
#include "common/files.h"
#include "report/dashboard.h"

namespace coinwick::report {

// Each pattern matches the lines another part of the bot prints; none
// reaches past the end of its line.
const std::vector<FailurePattern> FAILURES = {
    {"Gold could not be read", "Could not read the gold on screen"},
    {"Search box not emptied", "Could not empty the search box"},
    {"Typing missed the search box", "Could not get '.*' into the search box"},
    {"Quantity not set", "Could not set (the )?(listing )?quantity"},
    {"Buy order not placed", "Could not place a buy order"},
    {"Refused for safety", "Refusing to|REFUSED"},
    {"Template not found", "Failed to match"},
    {"API errors", "API Error"},
    {"Cycle ended in an error", "Error in main loop"},
    {"Watchdog", "WATCHDOG"},
    {"Game window lost", "GAME WINDOW LOST"},
};

std::optional<Json> load_json(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) return std::nullopt;
  try {
    return parse_json(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<RunLogSpan> run_logs(const std::filesystem::path& logs_dir, double since) {
  std::vector<RunLogSpan> spans;
  std::error_code ec;
  std::filesystem::directory_iterator it(logs_dir, ec);
  if (ec) return spans;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    if (!name.starts_with("bot_") || !name.ends_with(".log")) continue;
    // A name no clock can show would otherwise stop every later page.
    const std::optional<double> start = run_log_start(name);
    if (!start) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // gone since the listing
    const double end = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (end >= since) spans.push_back({path, *start, end});
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return spans;
}

namespace {

// The log lines, split at LF, CR LF and a lone CR (none of which a pattern's
// dot matches), passed one by one to `fn`.
template <typename Fn>
void each_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(start, end - start));
    start = end + 1;
  }
}

// A FAILURES pattern taken apart into the texts it matches, so that a line of
// any length is scanned in one pass without a regular-expression engine
// (whose backtracking recurses once per character a ".*" runs over). Each
// form is a list of fixed texts with any run of the line between two of
// them. The forms are the pattern's alternatives and, within each, every
// choice of its optional groups, present before absent: the order in which
// the pattern tries them at one place.
using Form = std::vector<std::string>;

std::vector<Form> forms_of(std::string_view pattern) {
  std::vector<Form> all;
  std::vector<Form> forms{Form{""}};
  const auto unsupported = [&pattern]() {
    return std::logic_error("a problem pattern uses more than alternatives, optional groups and .*: " +
                            std::string(pattern));
  };
  const auto plain = [](char c) { return std::string_view("().*?|[]{}+\\^$").find(c) == std::string_view::npos; };
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || pattern[i] == '|') {
      all.insert(all.end(), forms.begin(), forms.end());
      forms = {Form{""}};
    } else if (pattern.substr(i, 2) == ".*") {
      for (Form& form : forms) form.emplace_back();
      ++i;
    } else if (pattern[i] == '(') {
      const size_t close = pattern.find(')', i);
      if (close == std::string_view::npos || pattern.substr(close, 2) != ")?") throw unsupported();
      const std::string_view group = pattern.substr(i + 1, close - i - 1);
      if (!std::all_of(group.begin(), group.end(), plain)) throw unsupported();
      std::vector<Form> both;
      for (const Form& form : forms) {
        Form with = form;
        with.back() += group;
        both.push_back(std::move(with));
        both.push_back(form);
      }
      forms = std::move(both);
      i = close + 1;
    } else if (plain(pattern[i])) {
      for (Form& form : forms) form.back() += pattern[i];
    } else {
      throw unsupported();
    }
  }
  return all;
}

// Where the form matches first in `line` at or after `from`: [start, end).
// The gaps take as much of the line as they can, so the match ends at the
// last place the final text stands. When the first text's first place
// cannot be followed by the rest, no later place can.
std::optional<std::pair<size_t, size_t>> find_form(std::string_view line, const Form& form, size_t from) {
  const size_t start = line.find(form.front(), from);
  if (start == std::string_view::npos) return std::nullopt;
  size_t at = start + form.front().size();
  if (form.size() == 1) return std::pair{start, at};
  for (size_t k = 1; k + 1 < form.size(); ++k) {
    const size_t found = line.find(form[k], at);
    if (found == std::string_view::npos) return std::nullopt;
    at = found + form[k].size();
  }
  const size_t last = line.rfind(form.back());
  if (last == std::string_view::npos || last < at) return std::nullopt;
  return std::pair{start, last + form.back().size()};
}

// The pattern's non-overlapping matches in one line, found from its start:
// the leftmost match, the first form in order where two start at one place,
// then on from its end. Each form's next match is remembered until the scan
// passes its start, so a long line is walked about once per form.
int64_t count_in_line(std::string_view line, const std::vector<Form>& forms) {
  int64_t count = 0;
  size_t pos = 0;
  std::vector<std::optional<std::pair<size_t, size_t>>> next(forms.size());
  std::vector<bool> known(forms.size(), false);
  for (;;) {
    std::optional<size_t> best;
    for (size_t k = 0; k < forms.size(); ++k) {
      if (!known[k] || (next[k] && next[k]->first < pos)) {
        next[k] = find_form(line, forms[k], pos);
        known[k] = true;
      }
      if (next[k] && (!best || next[k]->first < next[*best]->first)) best = k;
    }
    if (!best) return count;
    ++count;
    pos = std::max(next[*best]->second, next[*best]->first + 1);
    if (pos > line.size()) return count;
  }
}

// The digits of `line` from `at` up to the first other character, advancing
// `at`; empty when there is none.
std::string_view digits_at(std::string_view line, size_t& at) {
  const size_t start = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  return line.substr(start, at - start);
}

bool text_at(std::string_view line, size_t& at, std::string_view text) {
  if (line.substr(at, text.size()) != text) return false;
  at += text.size();
  return true;
}

int64_t number_of(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool two_digits(std::string_view text, size_t at, int& value) {
  if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

// A line's stamp: the local time of day ("%H:%M:%S "), with the date in
// front of it on a session's start and end lines and the other dated lines,
// and the clock's offset from UTC after it ("2024-10-27 02:30:00+02:00 ")
// from the logs that write one (older ones end the dated stamp at the
// seconds).
struct Stamp {
  std::optional<std::array<int, 3>> date;  // year, month, day
  int day_second = 0;
  size_t length = 0;
  // The instant a stamp with its offset names outright.
  std::optional<double> instant = std::nullopt;
};

// "%H:%M:%S" at the start of `text`, as seconds of the day.
std::optional<int> clock_time(std::string_view text) {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  int h = 0, m = 0, sec = 0;
  if (!two_digits(text, 0, h) || !two_digits(text, 3, m) || !two_digits(text, 6, sec)) return std::nullopt;
  if (h > 23 || m > 59 || sec > 60) return std::nullopt;
  return h * 3600 + m * 60 + sec;
}

std::optional<int> time_of_day(std::string_view text) {
  if (text.size() < 9 || text[8] != ' ') return std::nullopt;
  return clock_time(text);
}

// The instant of a dated stamp with its offset from UTC, "%Y-%m-%d %H:%M:%S"
// and "+HH:MM" (or "-HH:MM"), at the start of `line`.
std::optional<double> offset_instant(std::string_view line) {
  int hours = 0, minutes = 0;
  if (line.size() < 25 || (line[19] != '+' && line[19] != '-') || line[22] != ':' || !two_digits(line, 20, hours) ||
      !two_digits(line, 23, minutes) || hours > 23 || minutes > 59) {
    return std::nullopt;
  }
  return parse_iso8601(line.substr(0, 25));
}

std::optional<Stamp> stamp_of(std::string_view line) {
  if (const std::optional<int> time = time_of_day(line)) return Stamp{std::nullopt, *time, 9};
  if (line.size() < 20 || line[4] != '-' || line[7] != '-' || line[10] != ' ') return std::nullopt;
  int y1 = 0, y2 = 0, mon = 0, day = 0;
  if (!two_digits(line, 0, y1) || !two_digits(line, 2, y2) || !two_digits(line, 5, mon) || !two_digits(line, 8, day)) {
    return std::nullopt;
  }
  const std::optional<int> time = clock_time(line.substr(11));
  if (!time || mon < 1 || mon > 12 || day < 1 || day > 31) return std::nullopt;
  Stamp stamp{std::array<int, 3>{y1 * 100 + y2, mon, day}, *time, 20};
  if (line[19] == ' ') return stamp;
  // The offset names the instant, also in the hour the clock shows twice.
  stamp.instant = offset_instant(line);
  if (!stamp.instant || line.size() < 26 || line[25] != ' ') return std::nullopt;
  stamp.length = 26;
  return stamp;
}

// The local clock's offset from UTC at `t`, in seconds.
long utc_offset(double t) {
  const auto whole = static_cast<time_t>(std::floor(t));
  std::tm local{};
  localtime_r(&whole, &local);
  return local.tm_gmtoff;
}

// The time a stamp of the time of day alone stands for, `step` seconds of
// the local clock after the line at `t`. Where the clock was put forward
// between the two (spring), the clock's step is longer than the time that
// passed; where it was put back (autumn), the stamps step back by up to an
// hour while time goes on.
double after_step(double t, int step) {
  if (step == 0) return t;
  const long before = utc_offset(t);
  if (step < 0) {
    const long change = before - utc_offset(t + step + 3600);
    if (change > 0 && step + change >= 0 && utc_offset(t + step + change) == before - change) return t + step + change;
    return t + step;
  }
  const long change = utc_offset(t + step) - before;
  if (change > 0 && step - change >= 0 && utc_offset(t + step - change) == before + change) return t + step - change;
  return t + step;
}

// The Unix time of a dated stamp, read as local time; of the two readings
// of an hour the clock shows twice, the one nearer `near`.
std::optional<double> dated_time(const std::array<int, 3>& date, int day_second, double near) {
  std::optional<double> best;
  for (const int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = date[0] - 1900;
    tm.tm_mon = date[1] - 1;
    tm.tm_mday = date[2];
    tm.tm_hour = day_second / 3600;
    tm.tm_min = day_second / 60 % 60;
    tm.tm_sec = day_second % 60;
    tm.tm_isdst = dst;
    const time_t t = std::mktime(&tm);
    std::tm back{};
    localtime_r(&t, &back);
    // A reading the clock never shows (the other season's, a day that does
    // not exist) is no reading.
    if (back.tm_year != date[0] - 1900 || back.tm_mon != date[1] - 1 || back.tm_mday != date[2] ||
        back.tm_hour * 3600 + back.tm_min * 60 + back.tm_sec != day_second) {
      continue;
    }
    const auto value = static_cast<double>(t);
    if (!best || std::fabs(value - near) < std::fabs(*best - near)) best = value;
  }
  return best;
}

// Each line of a run log with its time, passed to `fn(text after the stamp,
// time)`. A dated stamp gives the time outright. A stamp of the time of day
// alone runs on from the line before it (from the log's start, by its name,
// for the first) by the step from one stamp to the next, a step back of more
// than an hour being a step over midnight (a line of another stream may come
// a moment out of order, and a log's name may be a second later than its
// first line) and the clock's own changes taken out. A line without a stamp
// has the time of the line before it. A silence of more than a day between
// two undated lines cannot be seen in the stamps: the lines after it then
// count as older than they are, never as newer; a session's dated start line
// puts them right again.
template <typename Fn>
void each_timed_line(std::string_view text, const RunLogSpan& log, Fn&& fn) {
  const auto start = static_cast<time_t>(std::floor(log.start));
  std::tm local{};
  localtime_r(&start, &local);
  int day_second = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  double t = static_cast<double>(start);
  each_line(text, [&](std::string_view line) {
    if (const std::optional<Stamp> stamp = stamp_of(line)) {
      std::optional<double> dated = stamp->instant;
      if (!dated && stamp->date) dated = dated_time(*stamp->date, stamp->day_second, t);
      if (dated) {
        t = *dated;
      } else {
        int step = stamp->day_second - day_second;
        if (step < -3600) step += 86400;
        t = after_step(t, step);
      }
      day_second = stamp->day_second;
      line.remove_prefix(stamp->length);
    }
    fn(line, t);
  });
}

}  // namespace

std::vector<std::pair<double, double>> session_spans(std::string_view text, const RunLogSpan& log) {
  std::vector<std::pair<double, double>> spans;
  std::optional<double> open;
  double last = log.start;
  each_timed_line(text, log, [&](std::string_view line, double t) {
    if (line.starts_with(SESSION_START_LINE)) {
      if (open) spans.emplace_back(*open, last);
      open = t;
    } else if (line.starts_with(SESSION_END_LINE) && open) {
      spans.emplace_back(*open, t);
      open.reset();
    }
    last = t;
  });
  if (open) spans.emplace_back(*open, std::max(last, log.end));
  return spans;
}

void count_failures(std::string_view text, const RunLogSpan& log, double since, Counts& counts) {
  std::string recent;
  each_timed_line(text, log, [&](std::string_view line, double t) {
    if (t < since) return;
    recent += line;
    recent += '\n';
  });
  count_failures(recent, counts);
}

void count_failures(std::string_view text, Counts& counts) {
  static const std::vector<std::vector<Form>> patterns = [] {
    std::vector<std::vector<Form>> list;
    for (const FailurePattern& f : FAILURES) list.push_back(forms_of(f.pattern));
    return list;
  }();
  // Line by line: no pattern reaches past the end of a line.
  each_line(text, [&](std::string_view line) {
    for (size_t i = 0; i < patterns.size() && i < counts.size(); ++i) {
      counts[i].second += count_in_line(line, patterns[i]);
    }
  });
}

std::optional<int64_t> last_purse(const std::vector<RunLogSpan>& logs) {
  // A reading is "Gold on screen: " or "Gold confirmed on screen: ", then
  // digits, "g ", digits, "s ", digits and "c".
  constexpr std::string_view MARK = "on screen: ";
  for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
    const std::optional<std::string> text = read_file(log->path);
    if (!text) continue;
    std::optional<int64_t> purse;
    each_line(*text, [&](std::string_view line) {
      for (size_t mark = line.find(MARK); mark != std::string_view::npos; mark = line.find(MARK, mark + 1)) {
        const std::string_view before = line.substr(0, mark);
        if (!before.ends_with("Gold ") && !before.ends_with("Gold confirmed ")) continue;
        size_t at = mark + MARK.size();
        const std::string_view gold = digits_at(line, at);
        if (gold.empty() || !text_at(line, at, "g ")) continue;
        const std::string_view silver = digits_at(line, at);
        if (silver.empty() || !text_at(line, at, "s ")) continue;
        const std::string_view copper = digits_at(line, at);
        if (copper.empty() || !text_at(line, at, "c")) continue;
        // A reading too long for any purse is no reading (and must not overflow).
        if (gold.size() > 12 || silver.size() > 12 || copper.size() > 12) continue;
        purse = number_of(gold) * 10000 + number_of(silver) * 100 + number_of(copper);
      }
    });
    if (purse) return purse;
  }
  return std::nullopt;
}

}  // namespace coinwick::report
