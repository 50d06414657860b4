#include "main/trading_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/pyval.h"
#include "common/text.h"
#include "main/trace.h"
#include "platform/platform.h"

namespace coinwick {

namespace {

// 9999-12-31 00:00 UTC: the last day a local time can still be shown for.
constexpr double kLatestShownTime = 253402214400.0;

using text::join;

// An overnight setting read as a real; one that is no number is an error of
// the cycle, which the watchdog counts.
double setting_float(const Json& night, const char* key) {
  const Json value = night.is_object() && night.contains(key) ? night[key] : Json();
  if (auto number = pyval::as_float(value)) return *number;
  throw ParseError(fmt::format("the overnight setting {} is not a number: {}", key, pyval::repr(value)));
}

// As an integer: a real is cut toward zero.
int setting_int(const Json& night, const char* key) {
  const Json value = night.is_object() && night.contains(key) ? night[key] : Json();
  std::optional<double> number;
  if (value.is_string()) {
    if (auto whole = pyval::parse_int(value.get<std::string>())) number = static_cast<double>(*whole);
  } else {
    number = pyval::as_float(value);
  }
  if (!number) {
    throw ParseError(fmt::format("the overnight setting {} is not a whole number: {}", key, pyval::repr(value)));
  }
  const double cut = std::trunc(*number);
  return static_cast<int>(std::clamp(cut, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

std::string_view to_text(LoopEnd end) {
  switch (end) {
    case LoopEnd::runtime:
      return "runtime";
    case LoopEnd::game_closed:
      return "game_closed";
    case LoopEnd::disconnected:
      return "disconnected";
    case LoopEnd::stuck:
      return "stuck";
    case LoopEnd::hung:
      return "hung";
    case LoopEnd::crashed:
      return "crashed";
  }
  return "crashed";
}

std::optional<std::string> runtime_argument_problem(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--hours");
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  const std::string& given = *std::next(it);
  const std::optional<double> hours = pyval::parse_float(given);
  if (hours && std::isfinite(*hours) && *hours >= 0 && *hours <= 1.0e6) return std::nullopt;
  return fmt::format("--hours {} cannot be used: it needs a number of hours from 0 (no limit) to 1000000, such as "
                     "--hours 2.",
                     pyval::repr(given));
}

std::optional<double> runtime_limit_hours(const std::vector<std::string>& args, const Json& config,
                                          double now_wall) {
  std::optional<double> hours;
  auto it = std::find(args.begin(), args.end(), "--hours");
  if (it != args.end() && std::next(it) != args.end()) {
    hours = pyval::parse_float(*std::next(it));
  } else if (config.is_object() && config.contains("max_runtime_hours")) {
    hours = pyval::as_float(config["max_runtime_hours"]);
  }
  if (!hours || !(*hours > 0)) return std::nullopt;
  // A limit whose deadline cannot even be shown as a time is no limit.
  const double deadline = now_wall + *hours * 3600.0;
  if (!std::isfinite(deadline) || deadline >= kLatestShownTime) return std::nullopt;
  return hours;
}

TradingLoop::TradingLoop(RunControl& control, std::vector<std::string> args, BotFactory make_bot,
                         std::shared_ptr<Rng> rng, LinePrinter print, LinePrinter print_error)
    : control_(control),
      args_(std::move(args)),
      make_bot_(std::move(make_bot)),
      rng_(std::move(rng)),
      print_(std::move(print)),
      print_error_(std::move(print_error)) {}

bool TradingLoop::has_arg(std::string_view arg) const {
  return std::find(args_.begin(), args_.end(), arg) != args_.end();
}

void TradingLoop::post(std::string text) { control_.feed().status(std::move(text)); }

bool TradingLoop::time_is_up() {
  const double now = control_.clock()->monotonic();
  if (!deadline_ || now < *deadline_) return false;
  print_(fmt::format("\n--- Run time limit of {:g}h reached (ran {:.1f}h); closing the bot. ---", *limit_hours_,
                     (now - started_) / 3600.0));
  return true;
}

std::optional<LoopEnd> TradingLoop::game_lost(const std::string& error) {
  control_.release_held();
  print_("\nGAME WINDOW LOST: " + error);
  post("The game is closed or minimized; waiting for it.");
  if (bot_->wait_for_game(deadline_)) {
    post("The game is back; carrying on.");
    return std::nullopt;
  }
  return time_is_up() ? LoopEnd::runtime : LoopEnd::game_closed;
}

std::optional<LoopEnd> TradingLoop::game_error(const std::string& error) {
  control_.release_held();
  print_("\nGAME ERROR: " + error);
  post("The game shows an error message; waiting, nothing is sent to it.");
  if (!bot_->wait_for_game_session()) return LoopEnd::disconnected;
  post("The game is back; carrying on.");
  return std::nullopt;
}

std::optional<LoopEnd> TradingLoop::start_up() {
  if (auto problem = runtime_argument_problem(args_)) {
    print_(*problem);
    throw IncompatibleSetup("the run time given to --hours cannot be used");
  }
  bot_ = make_bot_();
  if (on_bot_built) on_bot_built(bot_);
  const auto& clock = control_.clock();
  started_ = clock->monotonic();
  const double started_wall = clock->now();
  limit_hours_ = runtime_limit_hours(args_, bot_->config(), started_wall);
  deadline_.reset();
  if (limit_hours_) {
    deadline_ = started_ + *limit_hours_ * 3600.0;
    print_(fmt::format("Run time limit: {:g}h - the bot closes itself after the cycle that is running at {}.",
                       *limit_hours_, format_local_time(started_wall + *limit_hours_ * 3600.0, "%H:%M")));
  }
  print_("--- Starting Automated Trading Bot ---");

  if (!bot_->game_available()) {
    if (auto reason = game_lost("Guild Wars 2 is not running, or is minimized.")) return reason;
  }
  for (;;) {
    try {
      bot_->refresh_gold(true);
      const auto gold = bot_->get_gold();
      if (!gold) {
        print_(fmt::format(
            "WARNING: could not read the gold. The bot will not buy anything until it can (reserve is {:.0f} gold).",
            bot_->gold_reserve()));
      } else {
        print_(fmt::format("Current Wallet Balance: {:.2f} gold (reserve {:.0f} gold)", *gold, bot_->gold_reserve()));
      }
      bot_->startup(has_arg("--recalibrate"));
      break;
    } catch (const WindowNotFoundError& e) {
      if (auto reason = game_lost(e.what())) return reason;
    } catch (const GameErrorPopup& e) {
      if (auto reason = game_error(e.what())) return reason;
    }
  }

  bot_->start_market_history();
  bot_->maybe_write_dashboard(true);
  const std::string mode = bot_->policy_mode();
  std::string line = "Learning policy mode: " + mode;
  if (mode == "share") {
    const Json state = bot_->policy_state();
    double share = 0.0;
    if (state.is_object() && state.contains("share")) share = pyval::as_float(state["share"]).value_or(0.0);
    line += fmt::format(" ({:.0f}% of buy slots)", share * 100.0);
  } else {
    line += " (watching and learning; the rules place every order)";
  }
  print_(line);
  stuck_cycles_ = crash_streak_ = hung_streak_ = 0;
  return std::nullopt;
}

LoopEnd TradingLoop::run() {
  if (auto reason = start_up()) return *reason;
  if (on_cycles_begin) on_cycles_begin();
  for (;;) {
    std::optional<LoopEnd> ended;
    try {
      ended = cycle();
    } catch (const std::exception&) {
      ended = handle(std::current_exception());
    } catch (const GameErrorPopup&) {
      ended = handle(std::current_exception());
    } catch (const TradingPostFrozen&) {
      ended = handle(std::current_exception());
    }
    if (ended) return *ended;
  }
}

std::optional<LoopEnd> TradingLoop::cycle() {
  if (time_is_up()) return LoopEnd::runtime;
  print_("\n--- Starting New Cycle ---");
  post("New cycle started.");
  // What the waits and recoveries before this cycle counted is not its own.
  bot_->take_item_tally();

  if (!bot_->ensure_trading_post_open()) {
    print_("Trading post unavailable; retrying next cycle.");
    control_.release_held();
    control_.sleep(rng_->uniform(60.0, 120.0));
    return std::nullopt;
  }

  CycleResults r;
  r.took = bot_->run_take_all_cycle();
  if (r.took) post("Collected the delivery box.");
  bot_->update_money_tally();
  bot_->sync_collected_with_inventory(true);
  r.listed = bot_->run_sell_cycle();
  bot_->run_stale_order_cycle();
  r.repriced = bot_->run_reprice_cycle();
  last_bid_check_ = control_.clock()->monotonic();

  const Json night = bot_->overnight_settings();
  bool overnight = false;
  if (deadline_) {
    const bool enabled = !night.is_object() || !night.contains("enabled") || pyval::truthy(night["enabled"]);
    if (enabled) {
      overnight = *deadline_ - control_.clock()->monotonic() <= setting_float(night, "window_minutes") * 60.0;
    }
  }
  if (overnight) {
    print_(fmt::format(
        "Run time limit is close: placing overnight orders (sized for ~{:g}h fills, +{:.0f}% return required) "
        "before the bot closes.",
        setting_float(night, "fill_hours"), setting_float(night, "extra_roi") * 100.0));
  }

  const TradingCycleResult buying =
      bot_->run_trading_cycle(overnight ? setting_int(night, "max_orders") : 5, overnight);
  r.bought = buying.purchases;
  // At the gold cap the buy cycle placed nothing; the idle-gold passes keep
  // the same headroom.
  if (!overnight && !buying.at_gold_cap) {
    r.bought += bot_->run_topearner_cycle();
    r.bought += bot_->run_topup_cycle();
  }
  bool at_gold_cap = buying.at_gold_cap;
  if (at_gold_cap) {
    r.rebalanced = bot_->run_rebalance_cycle();
    if (r.rebalanced != 0) at_gold_cap = false;
  }
  bot_->policy_tick();

  if (bot_->run_take_all_cycle()) {
    post("Collected the delivery box.");
    bot_->sync_collected_with_inventory(true);
    bot_->run_sell_cycle();
  }
  if (at_gold_cap) {
    print_("At the gold cap: no more buying until gold frees up (sales, fills or low-traction cancels).");
    if (control_.clock()->monotonic() - last_bid_check_ > 300.0) {
      print_("Re-checking that every buy order is still the highest bid...");
      bot_->run_reprice_cycle();
    }
  }
  bot_->maybe_write_dashboard(false);

  if (time_is_up()) return LoopEnd::runtime;
  r.items = bot_->take_item_tally();
  if (auto ended = judge(r)) return ended;
  // What the cycle's busiest moment freed goes back before the break.
  platform::return_freed_memory();
  take_break();
  return std::nullopt;
}

std::optional<LoopEnd> TradingLoop::judge(const CycleResults& r) {
  crash_streak_ = 0;
  hung_streak_ = 0;
  const bool progress = r.took || r.listed != 0 || r.repriced != 0 || r.bought != 0 || r.rebalanced != 0 ||
                        r.items.successes != 0;
  if (r.items.failures >= 3 && !progress) {
    ++stuck_cycles_;
    print_(fmt::format("WATCHDOG: {} failures and nothing done this cycle ({} such cycle(s) in a row).",
                       r.items.failures, stuck_cycles_));
    post("Nothing worked this cycle; trying again.");
  } else {
    stuck_cycles_ = 0;
  }
  if (stuck_cycles_ >= 6) {
    print_(
        "WATCHDOG: six cycles in a row without getting anything done; stopping the bot. Check the last "
        "screenshots in data/_diag.");
    return LoopEnd::stuck;
  }
  if (stuck_cycles_ >= 2) bot_->recover_ui();
  return std::nullopt;
}

void TradingLoop::take_break() {
  std::vector<std::string> reasons;
  // A stuck cycle always takes the long break.
  if (stuck_cycles_ == 0) reasons = bot_->pending_work();
  auto [low, high] = bot_->break_range(!reasons.empty());
  if (!reasons.empty()) {
    print_(fmt::format("Short break ({:.0f}-{:.0f}s): {}.", low, high, join(reasons, "; ")));
    post(fmt::format("Short break ({:.0f}-{:.0f} s); more work is waiting.", low, high));
  } else {
    print_(fmt::format("Nothing to do right now; long break ({:.0f}-{:.0f} min).", low / 60.0, high / 60.0));
    post(fmt::format("Nothing to do right now; break of {:.0f}-{:.0f} min.", low / 60.0, high / 60.0));
  }
  if (deadline_) {
    const double left = std::max(1.0, *deadline_ - control_.clock()->monotonic());
    low = std::min(low, left);
    high = std::min(high, left);
  }
  // Nothing may stay pressed through a wait, whatever the cycle left behind.
  control_.release_held();
  bot_->idle_between_cycles(low, high);
}

std::optional<LoopEnd> TradingLoop::handle(std::exception_ptr error) {
  while (error) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(error);
    } catch (const WindowNotFoundError& e) {
      if (auto reason = game_lost(e.what())) return reason;
      crash_streak_ = 0;
    } catch (const GameErrorPopup& e) {
      if (auto reason = game_error(e.what())) return reason;
      crash_streak_ = 0;
      hung_streak_ = 0;
    } catch (const TradingPostHung& e) {
      if (auto reason = on_hang_or_freeze(e.what(), false, next)) return reason;
    } catch (const TradingPostFrozen& e) {
      if (auto reason = on_hang_or_freeze(e.what(), true, next)) return reason;
    } catch (const std::exception& e) {
      if (auto reason = on_error(error, e.what(), next)) return reason;
    }
    error = next;
  }
  return std::nullopt;
}

std::optional<LoopEnd> TradingLoop::on_hang_or_freeze(const std::string& error, bool frozen,
                                                          std::exception_ptr& next) {
  control_.release_held();
  std::string text = error;
  if (frozen) {
    print_("WATCHDOG: " + text + ".");
    post("The trading post stopped responding; reopening it.");
    bool ok = false;
    try {
      ok = bot_->recover_stuck_list("TRADING POST NOT RESPONDING");
    } catch (const TradingPostHung& hung) {
      text = hung.what();
    } catch (const WindowNotFoundError&) {
      // The game went away during the recovery: wait for it, not a crash.
      next = std::current_exception();
    } catch (const GameErrorPopup&) {
      next = std::current_exception();
    } catch (const TradingPostFrozen& again) {
      // Frozen again while reopening: the recovery failed, as after a hang.
      text = again.what();
    } catch (...) {
      bot_->watch_rearm();
      throw;
    }
    bot_->watch_rearm();
    if (next) return std::nullopt;
    if (ok) {
      ++hung_streak_;
      if (hung_streak_ >= MAX_HUNG_STREAK) {
        print_(fmt::format("WATCHDOG: the trading post froze {} times without a cycle finishing; stopping the bot.",
                           hung_streak_));
        return LoopEnd::hung;
      }
      print_("Trading post reopened; starting the cycle again.");
      return std::nullopt;
    }
  }
  ++hung_streak_;
  if (hung_streak_ >= MAX_HUNG_STREAK) {
    print_(fmt::format(
        "WATCHDOG: the trading post stayed hung through {} recoveries in a row ({}); stopping the bot. Close and "
        "reopen the trading post (or restart the game) and start it again.",
        hung_streak_, text));
    return LoopEnd::hung;
  }
  const size_t index = std::min<size_t>(static_cast<size_t>(hung_streak_), HUNG_WAIT_SECONDS.size()) - 1;
  const double wait = HUNG_WAIT_SECONDS[index];
  print_(fmt::format("Trading post hung ({}/{} retries): waiting {:.0f}s, then starting the cycle again.",
                     hung_streak_, MAX_HUNG_STREAK - 1, wait));
  post(fmt::format("The trading post is stuck; trying again in {:.0f} s.", wait));
  control_.sleep(wait);
  return std::nullopt;
}

std::optional<LoopEnd> TradingLoop::on_error(const std::exception_ptr& error, const std::string& text,
                                                 std::exception_ptr& next) {
  ++crash_streak_;
  print_(fmt::format("Error in main loop ({} cycle(s) in a row): {}", crash_streak_, text));
  post("Something went wrong this cycle; starting it again.");
  print_error_(exception_trace(error, "in a cycle of the main trading loop"));
  control_.release_held();
  if (crash_streak_ >= MAX_CRASH_STREAK) {
    print_(fmt::format(
        "WATCHDOG: {} cycles in a row ended in an error; stopping the bot. The traceback above shows where.",
        crash_streak_));
    return LoopEnd::crashed;
  }
  if (crash_streak_ >= 2) {
    try {
      bot_->recover_ui();
    } catch (const WindowNotFoundError&) {
      // The next cycle finds the window gone and waits for the game.
    } catch (const GameErrorPopup&) {
      next = std::current_exception();
      return std::nullopt;
    } catch (const TradingPostFrozen&) {
      next = std::current_exception();
      return std::nullopt;
    } catch (const std::exception& e) {
      print_(fmt::format("Could not reset the screen view: {}", e.what()));
    }
  }
  control_.sleep(std::min(60.0, 10.0 * crash_streak_));
  return std::nullopt;
}

}  // namespace coinwick
