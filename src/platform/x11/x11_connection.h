#pragma once
// One connection to an X display, shared by the interfaces of the X11
// platform. Internal to src/platform/x11: its .cpp files include Xlib, this
// header does not.

#include <atomic>
#include <mutex>
#include <string>

#include "platform/x11/x11_platform.h"

struct _XDisplay;

namespace coinwick::platform::x11 {

class Connection {
 public:
  Connection(_XDisplay* display, std::string name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every use of the display holds this lock: the bot, the hotkey and the
  // main thread share the connection.
  std::mutex& lock() { return lock_; }
  _XDisplay* display() const { return display_; }
  const std::string& name() const { return name_; }

  bool lost() const { return lost_.load(); }
  // True for the call that found the connection still whole.
  bool mark_lost() { return !lost_.exchange(true); }
  // Throws DisplayLost once the connection is gone.
  void check() const;

  // Interned atom by name (cached by Xlib).
  unsigned long atom(const char* name);

 private:
  _XDisplay* display_;
  std::string name_;
  std::mutex lock_;
  std::atomic<bool> lost_{false};
};

// Errors of a request that failed (a window that vanished between two
// requests) are caught per request rather than by Xlib's default handler,
// which would end the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(Connection& connection);
  ~ErrorTrap();
  // Waits for the server to answer what was sent and says whether any
  // request under the trap failed.
  bool failed();

 private:
  Connection& connection_;
};

}  // namespace coinwick::platform::x11
