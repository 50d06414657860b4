// The control panel's profit figures from a large trade ledger: the whole
// read it made on its window thread every minute (the ledger read twice, for
// the summary and for the session's earnings), beside the reader that keeps
// what it read and reads only what the tally appended since (the panel now
// runs it on a thread of its own). The ledger's own read, whole and by its
// tail, is timed apart. Each step's time and the peak resident memory it
// reached (the tail's kept ledger included).
//
// Usage: bench_ledger_read [ledger|whole|kept] [lines...]
//   (default: all three, 100000 and 1000000 lines). The peak memory of one
//   part alone is best seen by running that part in a process of its own:
//   memory freed by an earlier step stays with the process.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/clock.h"
#include "gui/control_panel.h"
#include "gui/profit_reading.h"
#include "market/ledger.h"
#include "market/ledger_tail.h"
#include "tally_lines.h"

namespace {

using namespace coinwick;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kItems = 500;

// Fill `count` of a tally written over the years: a buy of an item, then
// its sale a few hours later, each a second apart in completion time.
std::string fill_lines(long first, long count) {
  return coinwick::bench::tally_fill_lines(first, count, kItems, [](long i) {
    return format_utc_time(1.6e9 + static_cast<double>(i) * 60.0, "%Y-%m-%dT%H:%M:%SZ");
  });
}

// The reader the panel used: the whole file, every time.
gui::LedgerReader whole_reader() {
  return [](const fs::path& data_dir) -> std::optional<gui::LedgerView> {
    std::optional<market::Ledger> ledger = market::read_ledger(data_dir);
    if (!ledger) return std::nullopt;
    gui::LedgerView view;
    view.sales.reserve(ledger->sales.size());
    for (const auto& s : ledger->sales) {
      view.sales.push_back({.when = s.when, .units = s.units, .proceeds = s.proceeds, .cost = s.cost});
    }
    for (const auto& [name, lots] : ledger->stock) {
      std::vector<gui::LedgerLotRow> rows;
      for (const auto& lot : lots) rows.push_back({.quantity = lot.quantity, .unit_price = lot.unit});
      view.stock.emplace_back(name, std::move(rows));
    }
    return view;
  };
}

// Peak resident memory since the last reset, in MB; resets it.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double kb = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) kb = std::stod(line.substr(6));
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return kb / 1024.0;
}

void step(const char* what, const std::function<void()>& body) {
  peak_mb();
  const auto start = Steady::now();
  body();
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  fmt::print("  {:<52} {:9.4f} s   peak {:7.0f} MB\n", what, seconds, peak_mb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string part = "all";
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "ledger" || arg == "whole" || arg == "kept") {
      part = arg;
    } else {
      sizes.push_back(std::stol(arg));
    }
  }
  auto runs = [&](const char* name) { return part == "all" || part == name; };
  if (sizes.empty()) sizes = {100000, 1000000};

  std::string pattern = (fs::temp_directory_path() / "coinwick-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path file = dir / market::LEDGER_FILE;
  const auto clock = SystemClock::instance();

  for (long lines : sizes) {
    const std::string text = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n" + fill_lines(0, lines);
    const std::string more = fill_lines(lines, 100);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fmt::print("{} lines ({:.0f} MB)\n", lines, static_cast<double>(fs::file_size(file)) / 1e6);
    if (runs("ledger")) {
      step("ledger alone: whole read", [&] { (void)market::read_ledger(dir); });
      market::LedgerTail tail(dir);
      step("ledger alone: first look of the tail", [&] { (void)tail.update(); });
      std::ofstream(file, std::ios::binary | std::ios::app) << more;
      step("ledger alone: the tail after 100 lines appended", [&] { (void)tail.update(); });
    }

    if (runs("whole")) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
      const gui::LedgerReader whole = whole_reader();
      step("panel: whole read, summary and session (as before)", [&] {
        (void)gui::profit_summary(whole, dir, *clock);
        (void)gui::session_profit(0, whole, dir);
      });
    }
    if (runs("kept")) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
      const gui::LedgerReader kept = gui::trade_ledger_reader();
      step("panel: kept reader, first read and figures",
           [&] { (void)gui::read_profit_figures(kept, dir, *clock, 0); });
      step("panel: kept reader, nothing new, figures", [&] { (void)gui::read_profit_figures(kept, dir, *clock, 0); });
      std::ofstream(file, std::ios::binary | std::ios::app) << more;
      step("panel: kept reader, 100 lines appended, figures",
           [&] { (void)gui::read_profit_figures(kept, dir, *clock, 0); });
    }
  }
  fs::remove_all(dir);
  return 0;
}
