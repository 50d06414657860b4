#pragma once
// One bot session: runs the trading loop, turns its ending reason or the
// exception that ended it into one console line and one status text, and
// always cleans up: held keys and buttons are let go, the market-history
// collector is told to stop, the run is marked finished and the log's place
// is printed.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/control.h"
#include "app/cycle_bot.h"
#include "common/rng.h"
#include "main/trading_loop.h"

namespace coinwick {

// The final status text of the loop's ending reason; "crashed" gets "The bot
// has stopped.".
std::string ending_status(LoopEnd reason);

class BotSession {
 public:
  struct Options {
    // The command line without the program's path.
    std::vector<std::string> args;
    // Builds the session's bot; empty: a BotController on this control.
    TradingLoop::BotFactory make_bot;
    std::shared_ptr<Rng> rng;
    LinePrinter print = print_line;
    LinePrinter print_error = print_error_line;
    // Where the run log is; nullopt before logging started.
    std::function<std::optional<std::filesystem::path>()> log_path;
  };

  BotSession(RunControl& control, Options options);

  // Runs one session on the calling thread; never lets an exception of the
  // loop out. True only when the run ended on its run-time limit.
  bool bot_session();

 private:
  bool run_and_report();
  void clean_up() noexcept;

  RunControl& control_;
  Options options_;
  std::shared_ptr<CycleBot> bot_;
};

// Re-reads the input settings (speed, human-like input, Interact key, OCR
// engine path) from config.json into the screen layer, in place: each Start
// of the panel picks up what was saved since the previous one.
void reload_ui_settings();

// The console's closing prompt: "Press Enter to close this window..." and
// one line of input, only when standard input is an interactive terminal.
// End of input, or `wake_fd` turning readable (a signal), end the wait
// silently.
void wait_before_closing(bool stdin_is_terminal, int wake_fd = -1);

}  // namespace coinwick
