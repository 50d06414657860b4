#pragma once
// A scripted bot for the main loop: each cycle runs the next scripted step
// when the loop checks that the trading post is open; the step sets what
// the cycle's operations report, or throws what the cycle should raise.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/cycle_bot.h"
#include "common/clock.h"
#include "common/errors.h"

namespace coinwick::test {

class FakeCycleBot : public CycleBot {
 public:
  // What the operations of one cycle report.
  struct Work {
    bool took = false;
    int listed = 0;
    int repriced = 0;
    int bought = 0;
    int rebalanced = 0;
    bool at_gold_cap = false;
    int failures = 0;
    int successes = 0;
  };
  // One cycle: sets `work` (or throws); returns whether the trading post is open.
  using Step = std::function<bool(FakeCycleBot&)>;

  explicit FakeCycleBot(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  // ---- script ----
  Json cfg = Json::object();
  std::deque<Step> steps;
  // Once the steps are used up, the next cycle raises this stop.
  Work work;
  bool game = true;
  std::deque<bool> game_waits;  // answers of wait_for_game (default true)
  std::deque<bool> session_waits;
  std::deque<std::function<bool()>> stuck_list_recoveries;  // default: reopened
  std::deque<std::function<void()>> ui_recoveries;          // default: fine
  std::vector<std::string> pending;
  std::optional<double> gold = 123.456;
  double reserve = 50.0;
  Json night = Json{{"enabled", true}, {"window_minutes", 20}, {"fill_hours", 12},
                    {"extra_roi", 0.05}, {"max_orders", 12}};
  std::string mode = "shadow";
  Json policy = Json::object();
  std::function<void()> on_start_history;
  std::function<void()> on_trading_cycle;

  // ---- record ----
  std::vector<std::string> calls;
  std::vector<double> cycle_starts;  // monotonic time of each cycle's open-check
  int history_stops = 0;
  // The overnight flag of the last buy cycle.
  bool overnight = false;

  // ---- CycleBot ----
  double gold_reserve() const override { return reserve; }
  ItemTally take_item_tally() override { return std::exchange(tally_, ItemTally{}); }
  const Json& config() const override { return cfg; }
  bool game_available() override { return game; }
  std::optional<std::int64_t> refresh_gold(bool) override { return std::nullopt; }
  std::optional<double> get_gold() override { return gold; }
  bool startup(bool force) override {
    calls.push_back(force ? "startup recalibrate" : "startup");
    return true;
  }
  void maybe_write_dashboard(bool force) override { calls.push_back(force ? "dashboard forced" : "dashboard"); }
  Json overnight_settings() override { return night; }
  std::vector<std::string> pending_work() override { return pending; }
  std::pair<double, double> break_range(bool busy) override {
    return busy ? std::pair{10.0, 30.0} : std::pair{120.0, 180.0};
  }
  std::string idle_between_cycles(double low, double high) override {
    calls.push_back(fmt::format("idle {:g}-{:g}", low, high));
    clock_->advance(low);
    return "timeout";
  }
  bool wait_for_game(std::optional<double>) override {
    calls.push_back("wait_for_game");
    bool back = game_waits.empty() ? true : game_waits.front();
    if (!game_waits.empty()) game_waits.pop_front();
    return back;
  }
  bool wait_for_game_session() override {
    calls.push_back("wait_for_game_session");
    bool back = session_waits.empty() ? true : session_waits.front();
    if (!session_waits.empty()) session_waits.pop_front();
    return back;
  }
  void recover_ui() override {
    calls.push_back("recover_ui");
    if (ui_recoveries.empty()) return;
    auto next = std::move(ui_recoveries.front());
    ui_recoveries.pop_front();
    next();
  }
  bool run_take_all_cycle() override {
    const bool took = work.took;
    work.took = false;  // the second collection finds nothing
    return took;
  }
  void update_money_tally() override {}
  void sync_collected_with_inventory(bool) override {}
  int run_sell_cycle() override { return std::exchange(work.listed, 0); }
  void run_stale_order_cycle() override {}
  int run_reprice_cycle() override {
    calls.push_back("reprice");
    return std::exchange(work.repriced, 0);
  }
  TradingCycleResult run_trading_cycle(int max_purchases, bool at_night) override {
    calls.push_back(fmt::format("buy {}", max_purchases));
    overnight = at_night;
    if (on_trading_cycle) on_trading_cycle();
    return {.purchases = work.bought, .at_gold_cap = work.at_gold_cap};
  }
  int run_topearner_cycle() override {
    calls.push_back("topearner");
    return 0;
  }
  int run_topup_cycle() override {
    calls.push_back("topup");
    return 0;
  }
  int run_rebalance_cycle() override {
    calls.push_back("rebalance");
    return work.rebalanced;
  }
  void policy_tick() override {}
  bool ensure_trading_post_open() override {
    cycle_starts.push_back(clock_->monotonic());
    if (steps.empty()) throw BotStopped();
    auto step = std::move(steps.front());
    steps.pop_front();
    work = Work{};
    bool open = step(*this);
    tally_ = {.failures = work.failures, .successes = work.successes};
    return open;
  }
  bool recover_stuck_list(const std::string& why) override {
    calls.push_back("recover_stuck_list " + why);
    if (stuck_list_recoveries.empty()) return true;
    auto next = std::move(stuck_list_recoveries.front());
    stuck_list_recoveries.pop_front();
    return next();
  }
  void watch_rearm() override { calls.push_back("watch_rearm"); }
  void start_market_history() override {
    calls.push_back("history start");
    if (on_start_history) on_start_history();
  }
  void stop_market_history() override { ++history_stops; }
  std::string policy_mode() override { return mode; }
  Json policy_state() override { return policy; }

  // ---- steps ----
  static Step done() {
    return [](FakeCycleBot& b) {
      b.work.bought = 1;
      return true;
    };
  }
  static Step stuck(int failures = 3) {
    return [failures](FakeCycleBot& b) {
      b.work.failures = failures;
      return true;
    };
  }
  static Step closed() {
    return [](FakeCycleBot&) { return false; };
  }
  template <class E>
  static Step raise(std::string message) {
    return [message](FakeCycleBot&) -> bool { throw E(message); };
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  ItemTally tally_;
};

}  // namespace coinwick::test
