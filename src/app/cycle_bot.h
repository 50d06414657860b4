#pragma once
// What the main loop needs of a session's bot: the cycle operations it calls,
// each giving back what the loop goes on with. BotController implements it;
// tests drive the loop with a scripted bot.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_io.h"

namespace coinwick {

// How many actions on an item failed or succeeded (a buy, a listing, a gold
// reading, a list that hung) over some stretch of work.
struct ItemTally {
  int failures = 0;
  int successes = 0;
};

// What one buy cycle did.
struct TradingCycleResult {
  int purchases = 0;
  // The gold cap ended the buying.
  bool at_gold_cap = false;
};

class CycleBot {
 public:
  virtual ~CycleBot() = default;

  // Gold never spent, as the settings give it (the loop only prints it).
  virtual double gold_reserve() const = 0;
  // The item actions since the last call; the count then starts again. The
  // actions that count happen deep in shared steps (a tab switch, a gold
  // reading), so any call of a cycle may add to it.
  virtual ItemTally take_item_tally() = 0;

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
  // `overnight`: the orders are sized for the night's fills (the flip
  // planner reads it).
  virtual TradingCycleResult run_trading_cycle(int max_purchases, bool overnight) = 0;
  virtual int run_topearner_cycle() = 0;
  virtual int run_topup_cycle() = 0;
  // The orders cancelled; each frees gold, so any ends the gold cap.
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
