#pragma once
// The main trading loop of one bot session and its watchdog: builds the
// session's bot, brings it up against the game, then runs one cycle after
// another until the run-time limit, a game that does not come back, or a
// pattern of failures ends it, and says which of these ended it. Stops
// (BotStopped and its kin) and Ctrl+C pass straight through.

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "app/control.h"
#include "app/cycle_bot.h"
#include "common/json_io.h"
#include "common/rng.h"

namespace coinwick {

// Why the main loop ended.
enum class LoopEnd {
  runtime,       // the run-time limit
  game_closed,   // the game did not come back
  disconnected,  // the game stayed disconnected
  stuck,         // cycles in a row got nothing done
  hung,          // the trading post kept freezing
  crashed,       // cycles in a row ended in an error
};

// The reason's name: "runtime", "game_closed", "disconnected", "stuck",
// "hung" or "crashed".
std::string_view to_text(LoopEnd end);

// Why the value given to `--hours` cannot be used as a run time (a text such
// as "2h", a negative or endless number); nullopt when it can, or when no
// value follows it. Such a value stops the start: taken as "no limit" it
// would quietly remove the limit of max_runtime_hours.
std::optional<std::string> runtime_argument_problem(const std::vector<std::string>& args);

// The run-time limit in hours from `--hours` (when a value follows it) or
// else the setting max_runtime_hours; nullopt for no limit. Values that are
// no number, not above 0, or so large that the deadline from `now_wall`
// could not be shown as a time, mean no limit.
std::optional<double> runtime_limit_hours(const std::vector<std::string>& args, const Json& config,
                                          double now_wall);

class TradingLoop {
 public:
  static constexpr int MAX_CRASH_STREAK = 5;
  static constexpr int MAX_HUNG_STREAK = 4;
  static constexpr std::array<double, 3> HUNG_WAIT_SECONDS = {30.0, 60.0, 120.0};

  using BotFactory = std::function<std::shared_ptr<CycleBot>()>;

  // `args` is the command line without the program's path.
  TradingLoop(RunControl& control, std::vector<std::string> args, BotFactory make_bot,
              std::shared_ptr<Rng> rng, LinePrinter print = print_line,
              LinePrinter print_error = print_error_line);

  // Runs with the bot right after it is built, before anything can fail.
  std::function<void(const std::shared_ptr<CycleBot>&)> on_bot_built;
  // Runs once the start-up checks have passed, before the first cycle.
  std::function<void()> on_cycles_begin;

  LoopEnd run();

 private:
  struct CycleResults {
    bool took = false;
    int listed = 0;
    int repriced = 0;
    int bought = 0;
    int rebalanced = 0;
    ItemTally items;
  };

  bool has_arg(std::string_view arg) const;
  void post(std::string text);
  bool time_is_up();
  std::optional<LoopEnd> game_lost(const std::string& error);
  std::optional<LoopEnd> game_error(const std::string& error);
  std::optional<LoopEnd> start_up();
  // One cycle: a reason ends the run, nullopt goes on with the next cycle.
  std::optional<LoopEnd> cycle();
  std::optional<LoopEnd> judge(const CycleResults& r);
  void take_break();
  // The watchdog's handlers for what a cycle raised. A lost window or an
  // error dialog that a recovery raises is handled in turn as such, and so
  // is a freeze raised by the screen reset after an error; a freeze raised
  // while reopening a frozen trading post counts as a failed reopening.
  std::optional<LoopEnd> handle(std::exception_ptr error);
  std::optional<LoopEnd> on_hang_or_freeze(const std::string& error, bool frozen, std::exception_ptr& next);
  std::optional<LoopEnd> on_error(const std::exception_ptr& error, const std::string& text,
                                  std::exception_ptr& next);

  RunControl& control_;
  std::vector<std::string> args_;
  BotFactory make_bot_;
  std::shared_ptr<Rng> rng_;
  LinePrinter print_;
  LinePrinter print_error_;

  std::shared_ptr<CycleBot> bot_;
  double started_ = 0.0;  // monotonic
  std::optional<double> limit_hours_;
  std::optional<double> deadline_;  // monotonic
  double last_bid_check_ = 0.0;     // monotonic
  int stuck_cycles_ = 0;
  int crash_streak_ = 0;
  int hung_streak_ = 0;
};

}  // namespace coinwick
