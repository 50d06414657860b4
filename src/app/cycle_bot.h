#pragma once
// What the main loop needs of a session's bot: the cycle operations it calls
// and the fields it reads and writes. BotController implements it; tests
// drive the loop with a scripted bot.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_io.h"

namespace coinwick {

class CycleBot {
 public:
  virtual ~CycleBot() = default;

  // ---- fields ----
  // Set by the buy cycle when the gold cap ended it.
  bool at_gold_cap = false;
  // Decided by the loop before each buy step; the flip planner reads it.
  bool overnight = false;
  // Reset by the loop at each cycle's start; the item actions add to them.
  int cycle_failures = 0;
  int cycle_successes = 0;
  // Gold never spent (the loop only prints it).
  double GOLD_RESERVE = 50.0;

  // ---- start-up and pacing ----
  // config.json as the bot's data layer read it, with no defaults merged.
  virtual const Json& config() const = 0;
  virtual bool game_available() = 0;
  virtual std::optional<std::int64_t> refresh_gold(bool force) = 0;
  // The tracked gold in gold, or nullopt when it cannot be read.
  virtual std::optional<double> get_gold() = 0;
  // Start-up checks and calibration; a failed check throws IncompatibleSetup.
  virtual bool startup(bool force_calibration) = 0;
  virtual void maybe_write_dashboard(bool force) = 0;
  // The "overnight" settings over their defaults.
  virtual Json overnight_settings() = 0;
  // Why only a short break is due; empty when nothing waits.
  virtual std::vector<std::string> pending_work() = 0;
  // (low, high) break bounds in seconds.
  virtual std::pair<double, double> break_range(bool busy) = 0;
  // "delivery" or "timeout".
  virtual std::string idle_between_cycles(double min_sec, double max_sec) = 0;
  // `deadline` is a monotonic time of the bot's clock, or nullopt.
  virtual bool wait_for_game(std::optional<double> deadline) = 0;
  virtual bool wait_for_game_session() = 0;
  virtual void recover_ui() = 0;

  // ---- the cycle's work ----
  virtual bool run_take_all_cycle() = 0;
  virtual void update_money_tally() = 0;
  virtual void sync_collected_with_inventory(bool force) = 0;
  virtual int run_sell_cycle() = 0;
  virtual void run_stale_order_cycle() = 0;
  virtual int run_reprice_cycle() = 0;
  virtual int run_trading_cycle(int max_purchases) = 0;
  virtual int run_topearner_cycle() = 0;
  virtual int run_topup_cycle() = 0;
  virtual int run_rebalance_cycle() = 0;
  virtual void policy_tick() = 0;

  // ---- the screen layer (UIController) ----
  virtual bool ensure_trading_post_open() = 0;
  // Closes and reopens a stuck trading post; throws TradingPostHung when it
  // stays open and hung.
  virtual bool recover_stuck_list(const std::string& why) = 0;
  virtual void watch_rearm() = 0;

  // ---- market history and learning policy ----
  virtual void start_market_history() = 0;
  // Signals the collector to stop; returns at once and never fails.
  virtual void stop_market_history() = 0;
  // "shadow" or "share".
  virtual std::string policy_mode() = 0;
  // The policy's state mapping; its "share" is the fraction of buy slots.
  virtual Json policy_state() = 0;
};

}  // namespace coinwick
