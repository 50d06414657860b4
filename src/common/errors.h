#pragma once
// The program's exception tree.
//
// The stop family is rooted in SessionSignal, which deliberately does not
// derive from std::exception: an ordinary handler (`catch (const
// std::exception&)`) must let a stop pass so that it reaches the main loop or
// the session. Ordinary failures derive from std::runtime_error.

#include <csignal>
#include <stdexcept>
#include <string>

namespace coinwick {

class SessionSignal {
 public:
  explicit SessionSignal(std::string message = {}) : message_(std::move(message)) {}
  virtual ~SessionSignal() = default;
  const char* what() const noexcept { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A stop request reached a checkpoint (stop key, Stop button, console interrupt).
class BotStopped : public SessionSignal {
 public:
  using SessionSignal::SessionSignal;
};

// The played character moved away from where the session started.
class CharacterMoved : public BotStopped {
 public:
  using BotStopped::BotStopped;
};

// Another window covered the game for too long.
class GameCovered : public BotStopped {
 public:
  using BotStopped::BotStopped;
};

// The machine or the game is set up in a way the bot cannot work with.
class IncompatibleSetup : public BotStopped {
 public:
  using BotStopped::BotStopped;
};

// The connection to the display the game runs on was lost: nothing can be
// seen or sent any more, so the session ends the way a stop does.
class DisplayLost : public BotStopped {
 public:
  using BotStopped::BotStopped;
};

// The trading post stopped answering to input (its contents are frozen).
class TradingPostFrozen : public SessionSignal {
 public:
  using SessionSignal::SessionSignal;
};

// The game shows its own error dialog (e.g. a disconnect).
class GameErrorPopup : public SessionSignal {
 public:
  using SessionSignal::SessionSignal;
};

// Ctrl+C in console mode, or the system asking the program to end (SIGTERM,
// SIGHUP): the session stops the same way and names what stopped it.
class ConsoleInterrupt : public SessionSignal {
 public:
  using SessionSignal::SessionSignal;
  explicit ConsoleInterrupt(int signal_number) : signal_number_(signal_number) {}
  // SIGINT for Ctrl+C.
  int signal_number() const noexcept { return signal_number_; }

 private:
  int signal_number_ = SIGINT;
};

// The trading post is hung (a loading ring that never ends).
class TradingPostHung : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The game window could not be found or was lost.
class WindowNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading or writing a file failed.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text could not be parsed (JSON, numbers, times).
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace coinwick
