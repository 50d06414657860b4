// The buy cycle's walk over a rotation in which nothing can be tried: 200
// items, all through the market filters and the flip plan, one cooling and
// the others refused by the portfolio gate. The walk should look at each item once and end, writing the state file at most
// once per item, rather than lapping the rotation once per refused item.
//
// Usage: bench_buy_walk [items]   (default 200)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/json_io.h"
#include "market/data_controller.h"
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

class CountingState : public StateController {
 public:
  using StateController::StateController;
  int saves = 0;
  void save() override {
    ++saves;
    StateController::save();
  }
};

class GatedBot : public BotController {
 public:
  using BotController::BotController;
  using BotController::_set_aside;
  int gate_asks = 0;
  int attempts = 0;
  // Every item passes the market filters and the flip plan: the walk after
  // them is what is measured.
  std::set<std::string> _order_rotation(bool) override { return {}; }
  std::optional<std::string> _portfolio_block(const std::string& name,
                                              std::optional<std::int64_t> = std::nullopt) override {
    ++gate_asks;
    if (name == "Item 0") return std::nullopt;  // the cooling one
    return std::string("would hold too much of the gold in play");
  }
  BuyResult search_and_buy_item(const std::string&, int, int) override {
    ++attempts;
    return BuyResult::unprofitable;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::filesystem::path folder = fresh_temp_dir("cw-bench-walk");
  std::filesystem::create_directories(folder / "data");
  bool ok = false;
  {
    // The bot and its services (the SQLite store among them) close before
    // their folder is removed.
    auto clock = std::make_shared<FakeClock>();
    auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
    MarketModel model{clock};
    model.set_wallet(1000 * 10000);
    std::vector<std::string> rotation;
    for (int i = 0; i < items; ++i) rotation.push_back(fmt::format("Item {}", i));
    TradingPostWeb web{model};
    atomic_write(folder / "config.json",
                 dump_json(Json{{"api_key", "BENCH"}, {"market_history", Json{{"enabled", false}}}}));

    std::vector<std::string> printed;
    const LinePrinter print = [&](std::string_view line) { printed.emplace_back(line); };
    auto state = std::make_shared<CountingState>(folder / "data", clock, "bot_state.json", print);
    const BotServices services = bench::trading_post_services(folder, clock, desktop, model, web, state, print);
    GatedBot bot(services);

    state->set_rotation(rotation);
    bot._set_aside("buy", "Item 0", 3600);

    const int saves_before = state->saves;
    const auto start = std::chrono::steady_clock::now();
    const int placed = bot.run_trading_cycle(5, false).purchases;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int saves = state->saves - saves_before;

    std::printf("items in the rotation:        %d\n", items);
    std::printf("orders placed / attempts:     %d / %d\n", placed, bot.attempts);
    std::printf("gate asks (walk turns):       %d\n", bot.gate_asks);
    std::printf("state saves in the pass:      %d (%.2f per item)\n", saves, static_cast<double>(saves) / items);
    std::printf("wall time of the pass:        %.1f ms\n", ms);
    // A walk that never reached the gate measured nothing.
    const bool walked = bot.gate_asks >= items - 1;
    if (!walked) {
      for (const std::string& line : printed) std::printf("  %s\n", line.c_str());
    }
    ok = walked && bot.gate_asks <= items && saves <= items + 2;
  }
  std::filesystem::remove_all(folder);
  std::printf("%s\n", ok ? "OK: one lap, at most one save per item" : "NO WALK, OR TOO MANY TURNS OR SAVES");
  return ok ? 0 : 1;
}
