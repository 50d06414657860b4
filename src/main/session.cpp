#include "main/session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "bot/bot_controller.h"
#include "common/errors.h"
#include "main/trace.h"
#include "screen/input_settings.h"

namespace coinwick {

std::string ending_status(LoopEnd reason) {
  switch (reason) {
    case LoopEnd::runtime:
      return "Run time limit reached; the bot has stopped.";
    case LoopEnd::game_closed:
      return "The game did not come back; the bot has stopped.";
    case LoopEnd::disconnected:
      return "The game stayed disconnected; the bot has stopped.";
    case LoopEnd::stuck:
      return "The bot kept failing without getting anything done; it has stopped.";
    case LoopEnd::hung:
      return "The trading post kept freezing; the bot has stopped.";
    case LoopEnd::crashed:
      break;
  }
  return "The bot has stopped.";
}

namespace {

std::string interrupt_line(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "\n--- Stopped with Ctrl+C ---";
    case SIGTERM:
      return "\n--- Stopped: the system asked the program to end (SIGTERM) ---";
    case SIGHUP:
      return "\n--- Stopped: the terminal was closed (SIGHUP) ---";
    default:
      return fmt::format("\n--- Stopped by signal {} ---", signal_number);
  }
}

}  // namespace

BotSession::BotSession(RunControl& control, Options options) : control_(control), options_(std::move(options)) {
  if (!options_.rng) options_.rng = std::make_shared<Rng>();
  if (!options_.make_bot) {
    // The session's bot sleeps through this control, so pause and stop act
    // inside every wait, and prints through the session's printer.
    options_.make_bot = [&control = control_, print = options_.print, rng = options_.rng] {
      BotServices services;
      services.clock = control.interruptible_clock();
      services.rng = rng;
      services.print = print;
      return std::make_shared<BotController>(std::move(services));
    };
  }
}

bool BotSession::bot_session() {
  bool auto_close = false;
  std::exception_ptr escaped;
  try {
    auto_close = run_and_report();
  } catch (...) {
    // Reporting itself failed (a stop raised by a status listener, say):
    // clean up all the same, then let it go on.
    escaped = std::current_exception();
  }
  clean_up();
  if (escaped) std::rethrow_exception(escaped);
  return auto_close;
}

bool BotSession::run_and_report() {
  auto& feed = control_.feed();
  feed.status("Bot started.");
  // A check that fails once the cycles run (the interface size changed, the
  // trading post moved out of the window) stopped a session that had started.
  bool cycling = false;
  try {
    TradingLoop loop(control_, options_.args, options_.make_bot, options_.rng, options_.print,
                     options_.print_error);
    loop.on_bot_built = [this](const std::shared_ptr<CycleBot>& bot) { bot_ = bot; };
    loop.on_cycles_begin = [&cycling] { cycling = true; };
    const LoopEnd reason = loop.run();
    feed.status(ending_status(reason));
    return reason == LoopEnd::runtime;
  } catch (const CharacterMoved& e) {
    options_.print(fmt::format("\n--- Stopped: {} (a key reached the game world) ---", e.message()));
    feed.status("Stopped: the character moved. Walk back to the trader and start again.");
  } catch (const IncompatibleSetup& e) {
    if (cycling) {
      options_.print("\n--- Stopped: fix what the line above says and start the bot again ---");
      feed.status("Stopped: " + e.message());
    } else {
      options_.print("\n--- Not started: fix the setting above and start the bot again ---");
      feed.status("Cannot run: " + e.message());
    }
  } catch (const GameCovered&) {
    options_.print("\n--- Stopped: another window covered the game for too long ---");
    feed.status("Stopped: another window covered the game for too long.");
  } catch (const GameErrorPopup& e) {
    options_.print(fmt::format("\n--- Stopped: the game showed an error dialog ({}) ---", e.message()));
    feed.status("Stopped: the game showed an error message.");
  } catch (const DisplayLost& e) {
    // Not the user's stop: nothing can be seen or sent any more.
    options_.print(fmt::format("\n--- Stopped: the display was lost ({}) ---", e.message()));
    feed.status("Stopped: the connection to the display was lost.");
  } catch (const BotStopped&) {
    if (control_.stop_source() == WINDOW_CLOSED_STOP) {
      options_.print("\n--- Stopped: the control panel's window was closed ---");
    } else if (const int signal_number = control_.interrupt_signal();
               signal_number != 0 && !control_.is_stopping()) {
      // A web request cancelled by a stop signal ends as a stop does; the
      // line names the signal all the same.
      options_.print(interrupt_line(signal_number));
    } else {
      options_.print(fmt::format("\n--- Stopped ({} or the Stop button) ---", control_.hotkeys().stop));
    }
    feed.status("Stopped.");
  } catch (const ConsoleInterrupt& e) {
    options_.print(interrupt_line(e.signal_number()));
    feed.status("Stopped.");
  } catch (...) {
    options_.print("\n--- The bot crashed ---");
    options_.print_error(exception_trace(std::current_exception(), "in the bot session"));
    feed.status("The bot stopped because of an error (details in the log).");
  }
  return false;
}

void BotSession::clean_up() noexcept {
  control_.release_held();
  if (bot_) {
    try {
      bot_->stop_market_history();
    } catch (...) {
      // Only a signal to the collector's thread; nothing to undo.
    }
  }
  // After the release, so the hotkey thread sees the run finished only once
  // the game has nothing held down.
  control_.finished();
  try {
    const auto path = options_.log_path ? options_.log_path() : std::nullopt;
    if (path) options_.print("Log saved to: " + path->string());
  } catch (...) {
    // Printing the log's place must not turn a finished session into a crash.
  }
}

void reload_ui_settings() { InputSettings::shared()->reapply(app_settings::config_path()); }

void wait_before_closing(bool stdin_is_terminal, int wake_fd) {
  if (!stdin_is_terminal) return;
  std::cout << "Press Enter to close this window..." << std::flush;
  // Wait for input or the wake-up first: a signal handled on another thread
  // would not interrupt a read on this one.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) break;
    if (n < 0) continue;
    if (wake_fd >= 0 && fds[1].revents != 0) return;
    if (fds[0].revents != 0) break;
  }
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace coinwick
