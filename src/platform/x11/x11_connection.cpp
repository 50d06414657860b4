// Opening the display, and the error handlers that keep a failed request or
// a lost connection from ending the process.

#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <map>
#include <vector>

#include "common/errors.h"

namespace coinwick::platform::x11 {

namespace {

// Requests that failed under an ErrorTrap of this thread. Xlib hands an
// error to the thread that reads the server's answer, which is the thread
// waiting in ErrorTrap::failed().
thread_local int trapped_errors = 0;
thread_local int open_traps = 0;

int on_error(Display* /*display*/, XErrorEvent* /*event*/) {
  // Outside a trap an error still must not end the process: the window
  // simply went away between two requests.
  if (open_traps > 0) ++trapped_errors;
  return 0;
}

// Never destroyed: a connection held by a static may close after every
// other static is gone.
std::mutex& registry_lock_ref() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::map<Display*, Connection*>& registry() {
  static auto* connections = new std::map<Display*, Connection*>();
  return *connections;
}

// Who hears that one of our connections broke. Never destroyed.
std::mutex& notice_lock_ref() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::function<void(const std::string&)>& own_display_notice() {
  static auto* notice = new std::function<void(const std::string&)>();
  return *notice;
}

std::string lost_message(const std::string& name) { return "The connection to the X display " + name + " was lost."; }

// Marks one of our connections broken; false for a connection not ours.
// The first break is told, outside the registry's lock.
bool mark_ours_lost(Display* display) {
  std::string newly_lost;
  {
    std::lock_guard guard(registry_lock_ref());
    auto it = registry().find(display);
    if (it == registry().end()) return false;
    if (it->second->mark_lost()) newly_lost = it->second->name();
  }
  if (!newly_lost.empty()) {
    std::function<void(const std::string&)> notice;
    {
      std::lock_guard guard(notice_lock_ref());
      notice = own_display_notice();
    }
    if (notice) notice(lost_message(newly_lost));
  }
  return true;
}

// Called by Xlib instead of exit() when the connection breaks. Returning
// lets the failing call return; the display is marked broken and every later
// operation of ours refuses with DisplayLost.
void on_connection_lost(Display* display, void* /*user_data*/) { mark_ours_lost(display); }

// What ends the process when a connection other than ours breaks; empty:
// Xlib's own ending. Never destroyed.
std::mutex& ending_lock_ref() {
  static auto* lock = new std::mutex();
  return *lock;
}
DisplayLostEnding& other_display_ending() {
  static auto* ending = new DisplayLostEnding();
  return *ending;
}

// Xlib calls this for every connection of the process (the handler is
// process-wide), before the connection's exit handler. Ours are marked
// broken and the call returns; for another one (the toolkit's), returning
// would let Xlib end the process from inside the toolkit, so the program's
// own ending runs first, when it has one.
int on_io_error(Display* display) {
  if (mark_ours_lost(display)) return 0;
  DisplayLostEnding ending;
  {
    std::lock_guard guard(ending_lock_ref());
    ending = other_display_ending();
  }
  if (ending) ending(lost_message(XDisplayString(display)));
  return 0;
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Connection::Connection(_XDisplay* display, std::string name) : display_(display), name_(std::move(name)) {
  std::lock_guard guard(registry_lock_ref());
  registry()[display_] = this;
}

Connection::~Connection() {
  {
    std::lock_guard guard(registry_lock_ref());
    registry().erase(display_);
  }
  if (!lost()) {
    XCloseDisplay(display_);
    return;
  }
  // Closing a broken connection waits on it forever: the display's memory is
  // kept, reachable, for the rest of the process.
  std::lock_guard guard(registry_lock_ref());
  static auto* broken = new std::vector<Display*>();  // never destroyed
  broken->push_back(display_);
}

void Connection::check() const {
  if (lost()) throw DisplayLost(lost_message(name_));
}

unsigned long Connection::atom(const char* atom_name) {
  return XInternAtom(display_, atom_name, False);
}

ErrorTrap::ErrorTrap(Connection& connection) : connection_(connection) {
  if (open_traps++ == 0) trapped_errors = 0;
}

ErrorTrap::~ErrorTrap() { --open_traps; }

bool ErrorTrap::failed() {
  if (!connection_.lost()) XSync(connection_.display(), False);
  connection_.check();
  const bool any = trapped_errors > 0;
  trapped_errors = 0;
  return any;
}

std::shared_ptr<Connection> open_display(const std::string& display_name, std::string* why) {
  install_handlers();
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  Display* display = XOpenDisplay(name);
  const std::string shown = XDisplayName(name);
  if (!display) {
    if (why) *why = shown.empty() ? "no display is set (DISPLAY)" : "the display " + shown + " cannot be opened";
    return nullptr;
  }
  XSetIOErrorExitHandler(display, on_connection_lost, nullptr);
  return std::make_shared<Connection>(display, shown);
}

bool connection_lost(const Connection& connection) { return connection.lost(); }

void on_own_display_lost(std::function<void(const std::string& message)> notice) {
  std::lock_guard guard(notice_lock_ref());
  own_display_notice() = std::move(notice);
}

void on_other_display_lost(DisplayLostEnding ending) {
  // The handler must be in place before the toolkit opens its connection.
  install_handlers();
  std::lock_guard guard(ending_lock_ref());
  other_display_ending() = std::move(ending);
}

}  // namespace coinwick::platform::x11
