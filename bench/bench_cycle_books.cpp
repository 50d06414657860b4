// One trading cycle's reads of the books after a year of trading: the money
// tally log and the order journal keep their whole history, and a cycle asks
// for the trade ledger about ten times (realized profit, track record, top
// earners and their stock, the portfolio's exposure and standing) and for the
// journal twice (where the fill history must start, the bot's own units to
// sell). The first cycle of a session reads whatever it must; the cycles
// after it are what the bot pays every few minutes, so they are timed after
// a cycle's worth of new lines was appended to both files. Then a restart: a
// new session on the same files, a cycle on, whose first cycle is timed too.
// Beside each time, the peak resident memory the step reached, and the
// resident memory once it handed its freed heap back (as the trading loop
// does once a cycle).
//
// Usage: bench_cycle_books [days]   (default 365)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "tally_lines.h"
#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/json_io.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "state/state_controller.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/trading_post_ui.h"
#include "support/trading_post/web_side.h"

using namespace coinwick;
using namespace coinwick::test;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kItems = 300;
constexpr double kStart = 1.7e9;
// About 60 KB of tally and 200 KB of journal a day, as a busy bot writes.
constexpr int kFillsPerDay = 700;
constexpr int kOrdersPerDay = 550;

class BookBot : public BotController {
 public:
  using BotController::BotController;
  using BotController::_bot_item_units;
};

std::string tally_lines(long first, long count, double day_seconds) {
  return bench::tally_fill_lines(first, count, kItems, [day_seconds](long i) {
    return format_utc_time(kStart + static_cast<double>(i) * day_seconds / kFillsPerDay, "%Y-%m-%dT%H:%M:%S+00:00");
  });
}

std::string journal_lines(long first, long count, double day_seconds) {
  std::string out;
  for (long i = first; i < first + count; ++i) {
    const long item = i % kItems;
    const double at = kStart + static_cast<double>(i) * day_seconds / kOrdersPerDay;
    if (i % 5 == 4) {
      out += fmt::format(R"({{"event": "end", "name": "Item {}", "end_side": "buy", "price": {}, "at": {}, )"
                         R"("reason": "cancelled"}})"
                         "\n",
                         item, 100 + item, at);
      continue;
    }
    out += fmt::format(R"({{"name": "Item {}", "item_id": {}, "side": "{}", "price": {}, "qty": 25, )"
                       R"("tier": "quick", "placed_at": {}, "first_placed_at": {}, "snap": {{"bid": {}, )"
                       R"("ask": {}, "demand": 51234, "supply": 40321, "buy_sold_1d": 812, "sell_sold_1d": 790, )"
                       R"("buy_sold_7d": 5511, "sell_sold_7d": 5402}}, "chooser": "model", )"
                       R"("px": [0.12345, 1.5, 0.33333, 2.0, 0.5, 0.25, 1.0, 0.75]}})"
                       "\n",
                       item, 10000 + item, i % 3 == 2 ? "sell" : "buy", 100 + item, at, at, 99 + item, 140 + item);
  }
  return out;
}

void append(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// The resident memory now and the peak since the last call, in MB; the peak
// starts again from now.
std::pair<double, double> resident_and_peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double now = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return {now, peak};
}

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::atoi(argv[1]) : 365;
  const double day = 86400.0;
  const std::filesystem::path folder = fresh_temp_dir("cw-bench-books");
  std::filesystem::create_directories(folder / "data" / "ml");
  const std::filesystem::path tally = folder / "data" / "money_tally.log";
  const std::filesystem::path journal = folder / "data" / "ml" / "order_journal.jsonl";
  {
    std::ofstream out(tally, std::ios::binary);
    out << "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\tkey\n";
    for (int d = 0; d < days; ++d) out << tally_lines(static_cast<long>(d) * kFillsPerDay, kFillsPerDay, day);
  }
  {
    std::ofstream out(journal, std::ios::binary);
    for (int d = 0; d < days; ++d) out << journal_lines(static_cast<long>(d) * kOrdersPerDay, kOrdersPerDay, day);
  }

  auto clock = std::make_shared<FakeClock>();
  clock->advance(kStart + days * day - clock->now());
  auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  MarketModel model{clock};
  TradingPostWeb web{model};
  atomic_write(folder / "config.json",
               dump_json(Json{{"api_key", "BENCH"}, {"market_history", Json{{"enabled", false}}}}));
  const LinePrinter print = [](std::string_view) {};
  fmt::print("books of {} day(s): tally log {:.1f} MB, order journal {:.1f} MB (load {})\n", days,
             static_cast<double>(std::filesystem::file_size(tally)) / 1e6,
             static_cast<double>(std::filesystem::file_size(journal)) / 1e6, bench::load_average());
  long fills = static_cast<long>(days) * kFillsPerDay;
  long orders = static_cast<long>(days) * kOrdersPerDay;
  std::size_t sales = 0, units = 0;
  for (const char* session : {"the session", "a restart on the same files"}) {
    auto state = std::make_shared<StateController>(folder / "data", clock, "bot_state.json", print);
    const BotServices services = bench::trading_post_services(folder, clock, desktop, model, web, state, print);
    platform::return_freed_memory();
    const double before = resident_and_peak_mb().first;
    auto bot = std::make_unique<BookBot>(services);

    // One cycle's reads: the ledger ten times, the journal twice.
    const auto cycle = [&] {
      const auto start = Steady::now();
      for (int i = 0; i < 10; ++i) {
        if (const auto ledger = bot->read_tally_ledger()) sales = static_cast<std::size_t>(ledger->sale_rows);
      }
      const double since = bot->model->history_since();
      units = bot->_bot_item_units().size();
      (void)since;
      return std::chrono::duration<double>(Steady::now() - start).count();
    };
    // A cycle's worth of trading: a few fills and orders, five minutes on.
    const auto trade = [&] {
      clock->advance(300);
      append(tally, tally_lines(fills, 3, day));
      append(journal, journal_lines(orders, 2, day));
      fills += 3;
      orders += 2;
    };

    const double first = cycle();
    const double first_peak = resident_and_peak_mb().second;
    platform::return_freed_memory();
    const double after = resident_and_peak_mb().first;
    fmt::print("  first cycle of {}: {:.3f} s, peak {:.1f} MB (resident {:.1f} MB before, {:.1f} MB after)\n", session,
               first, first_peak, before, after);
    std::vector<double> later;
    double later_peak = 0, steady = 0;
    for (int c = 0; c < 5; ++c) {
      trade();
      later.push_back(cycle());
      later_peak = std::max(later_peak, resident_and_peak_mb().second);
      platform::return_freed_memory();
      steady = resident_and_peak_mb().first;
    }
    std::sort(later.begin(), later.end());
    fmt::print("  a later cycle (median of 5): {:.4f} s, peak {:.1f} MB, resident {:.1f} MB\n", later[later.size() / 2],
               later_peak, steady);
    fmt::print("  ({} sales in the ledger, {} item(s) with the bot's units)\n", sales, units);
    std::fflush(stdout);
    bot.reset();
    // The next session starts a cycle on.
    trade();
  }
  std::filesystem::remove_all(folder);
  return 0;
}
