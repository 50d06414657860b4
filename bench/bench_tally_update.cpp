// One money-tally update while the player trades by hand beside the bot,
// after a year of the bot's own trading: the tally log and the order journal
// keep their whole history, and a fill of the player's that no order of the
// bot claims is weighed against the bot's journalled orders on every update
// until it is too old for any of them (the main loop updates the tally
// several times a cycle). The first update of a session reads whatever it
// must; the updates after it are timed with a cycle's worth of new lines
// appended to both files and a new hand trade in the history.
//
// Usage: bench_tally_update [days]   (default 365)

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
#include "platform/sim/sim_desktop.h"
#include "state/state_controller.h"
#include "support/temp_dir.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/web_side.h"

using namespace coinwick;
using namespace coinwick::test;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kItems = 300;
constexpr double kStart = 1.7e9;
constexpr int kFillsPerDay = 700;
constexpr int kOrdersPerDay = 550;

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

double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::atoi(argv[1]) : 365;
  const double day = 86400.0;
  const std::filesystem::path folder = fresh_temp_dir("cw-bench-tally");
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
  for (int item = 0; item < kItems; ++item) {
    model.add_item({.id = 10000 + item, .name = fmt::format("Item {}", item), .bids = {{100, 10}}, .asks = {{200, 10}}});
  }
  TradingPostWeb web{model};
  atomic_write(folder / "config.json",
               dump_json(Json{{"api_key", "BENCH"}, {"market_history", Json{{"enabled", false}}}}));
  const LinePrinter print = [](std::string_view) {};
  auto state = std::make_shared<StateController>(folder / "data", clock, "bot_state.json", print);
  state->set("tally_start", format_utc_time(kStart, "%Y-%m-%dT%H:%M:%S+00:00"));
  state->set("tally_backfilled", true);
  const BotServices services = bench::trading_post_services(folder, clock, desktop, model, web, state, print);
  BotController bot(services);

  long hand = 0;
  // The player buys a few units by hand at a price no order of the bot has.
  const auto hand_trade = [&] {
    const double now = clock->now();
    model.add_history(10000 + hand % kItems, "buy", 777, 3, now - 120, now - 60);
    ++hand;
  };
  const auto update = [&] {
    const auto start = Steady::now();
    bot.update_money_tally();
    return std::chrono::duration<double>(Steady::now() - start).count();
  };

  fmt::print("books of {} day(s): tally log {:.1f} MB, order journal {:.1f} MB (load {})\n", days,
             static_cast<double>(std::filesystem::file_size(tally)) / 1e6,
             static_cast<double>(std::filesystem::file_size(journal)) / 1e6, bench::load_average());
  hand_trade();
  const double first = update();
  fmt::print("  first tally update of the session:        {:8.3f} s\n", first);
  std::vector<double> later;
  long fills = static_cast<long>(days) * kFillsPerDay;
  long orders = static_cast<long>(days) * kOrdersPerDay;
  for (int c = 0; c < 7; ++c) {
    clock->advance(300);
    append(tally, tally_lines(fills, 3, day));
    append(journal, journal_lines(orders, 2, day));
    fills += 3;
    orders += 2;
    if (c % 2 == 0) hand_trade();
    later.push_back(update());
  }
  fmt::print("  a later tally update (median of {}):        {:8.3f} s\n", later.size(), bench::median(later));
  fmt::print("  peak resident memory:                     {:8.1f} MB\n", peak_mb());
  std::filesystem::remove_all(folder);
  return 0;
}
