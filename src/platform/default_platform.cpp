#include <unistd.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/sim/sim_desktop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_platform.h"

namespace coinwick::platform {

// Without a display the desktop is the simulated one, left empty, so the
// program finds no game window and waits for the game as it would on a PC
// where the game is closed.
Platform simulated_platform(const std::string& why) {
  auto desktop = std::make_shared<sim::SimDesktop>();
  desktop->set_own_process_id(static_cast<std::uint32_t>(::getpid()));
  Platform p = sim::make_platform(desktop);
  p.process = std::make_shared<LinuxProcessInfo>();
  p.shared_memory = std::make_shared<PosixSharedMemory>();
  p.description = "the simulated desktop, with no windows (" + why + ")";
  return p;
}

Platform default_platform() {
  // One display connection for the whole process: the hotkeys, the session
  // and the panel all reach the same desktop.
  static std::once_flag once;
  static Platform platform;
  std::call_once(once, [] {
    std::string why;
    if (auto connection = x11::open_display({}, &why)) {
      platform = x11::make_platform(connection);
      platform.description = "the X11 display " + connection->name();
    } else {
      platform = simulated_platform(why);
    }
  });
  return platform;
}

void on_other_display_lost(DisplayLostEnding ending) { x11::on_other_display_lost(std::move(ending)); }

void on_own_display_lost(std::function<void(const std::string& message)> notice) {
  x11::on_own_display_lost(std::move(notice));
}

}  // namespace coinwick::platform
