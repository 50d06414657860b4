// Opening the display, and the error handlers that keep a failed request or
// a lost connection from ending the process.

#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// Called by Xlib instead of exit() when the connection breaks. Returning
// lets the failing call return; the display is marked broken and every later
// operation of ours refuses with DisplayLost.
void on_connection_lost(Display* display, void* /*user_data*/) {
  std::lock_guard guard(registry_lock_ref());
  if (auto it = registry().find(display); it != registry().end()) it->second->mark_lost();
}

int on_io_error(Display* display) {
  on_connection_lost(display, nullptr);
  return 0;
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
  if (lost()) throw DisplayLost("The connection to the X display " + name_ + " was lost.");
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
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
  });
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

}  // namespace coinwick::platform::x11
