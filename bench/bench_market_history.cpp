// Timing of the market history store at full size: 2000 items x 504 hours
// (21 days, the kept span), about a million rows, written the way the
// collector writes them (one transaction per item) and loaded back the way
// the learning policy loads them (one statement, every kept row).
//
// Usage: bench_market_history [folder]   (default: a fresh temporary folder)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/clock.h"
#include "market/market_history.h"

namespace {

using namespace coinwick;
using Steady = std::chrono::steady_clock;

constexpr int kItems = 2000;
constexpr int kHours = 504;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// Resident set size of this process, in bytes.
double rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  bool temporary = argc < 2;
  if (temporary) {
    std::string pattern = (std::filesystem::temp_directory_path() / "coinwick-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
  } else {
    folder = argv[1];
  }

  MarketHistoryOptions options;
  options.datawars2_base = "http://127.0.0.1:9";  // never contacted
  options.gw2bltc_base = "http://127.0.0.1:9";
  MarketHistory history(folder, Json(), options);

  double now = SystemClock::instance()->now();
  int64_t last_hour = static_cast<int64_t>(now / 3600.0) * 3600;
  int64_t first_hour = last_hour - (kHours - 1) * 3600;

  auto fill_start = Steady::now();
  std::vector<HourlyRow> rows(kHours);
  for (int item = 0; item < kItems; ++item) {
    int64_t id = 10'000 + item * 7;
    for (int h = 0; h < kHours; ++h) {
      HourlyRow& r = rows[static_cast<size_t>(h)];
      r.item_id = id;
      r.ts = first_hour + h * 3600;
      double base = 100.0 + item;
      r.values = {base + h % 13, base * 1.3 + h % 7, 10.0 + h % 5, 12.0 + h % 3, 30.0, 31.0,
                  h % 10 == 0 ? std::nullopt : std::optional<double>(500.0 + h), 800.0 + h};
    }
    history.store(rows, id);
  }
  double fill_seconds = seconds_since(fill_start);
  HistoryStats stats = history.stats();
  fmt::print("fill: {} items x {} hours = {} rows in {:.2f} s ({} store calls); database {:.1f} MB\n", kItems,
             kHours, stats.rows, fill_seconds, kItems, stats.mb);

  double since = now - MarketHistory::KEEP_DAYS * 86400.0;
  std::vector<double> times;
  double rss_growth = 0.0;
  size_t column_bytes = 0, series_count = 0, row_count = 0;
  for (int round = 0; round < 5; ++round) {
    double rss_before = rss_bytes();
    auto start = Steady::now();
    SeriesMap all = history.load(std::nullopt, since);
    times.push_back(seconds_since(start));
    if (round == 0) {
      rss_growth = rss_bytes() - rss_before;
      for (const auto& [id, series] : all) {
        column_bytes += series->memory_bytes();
        row_count += series->size();
      }
      series_count = all.size();
    }
  }
  std::sort(times.begin(), times.end());
  // Per series beyond its columns: the Series object (nine vector headers),
  // the shared_ptr control block and the map node.
  size_t overhead = series_count * (sizeof(Series) + 16 + 64);
  fmt::print("load: {} series, {} rows; best {:.3f} s, median {:.3f} s, worst {:.3f} s of {} runs\n", series_count,
             row_count, times.front(), times[times.size() / 2], times.back(), times.size());
  fmt::print("memory of the loaded series: columns {:.1f} MB + per-series overhead ~{:.2f} MB; "
             "process RSS grew {:.1f} MB on the first load\n",
             column_bytes / 1e6, overhead / 1e6, rss_growth / 1e6);

  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return 0;
}
