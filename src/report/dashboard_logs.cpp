// The reading side of the dashboard: JSON files, the run logs and the
// problem patterns counted in them.

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <system_error>

#include "app/run_log.h"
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

std::optional<int64_t> last_purse(const std::vector<RunLogSpan>& logs) {
  static const std::regex READING(R"(Gold (?:confirmed )?on screen: (\d+)g (\d+)s (\d+)c)");
  for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
    const std::optional<std::string> text = read_file(log->path);
    if (!text) continue;
    std::optional<int64_t> purse;
    // Line by line: no reading spans two lines, and the regex engine then
    // never walks a whole long log at once.
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(start, end - start);
      start = end + 1;
      if (line.find("on screen: ") == std::string::npos) continue;
      for (std::sregex_iterator m(line.begin(), line.end(), READING), done; m != done; ++m) {
        // A reading too long for any purse is no reading (and must not overflow).
        const std::smatch& r = *m;
        if (r[1].length() > 12 || r[2].length() > 12 || r[3].length() > 12) continue;
        purse = std::stoll(r[1]) * 10000 + std::stoll(r[2]) * 100 + std::stoll(r[3]);
      }
    }
    if (purse) return purse;
  }
  return std::nullopt;
}

}  // namespace coinwick::report
