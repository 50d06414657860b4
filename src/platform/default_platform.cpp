#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/sim/sim_desktop.h"

namespace coinwick::platform {

// No native Windows back end exists for this build: the desktop is the
// simulated one, left empty, so the program finds no game window and waits for
// the game as it would on a PC where the game is closed.
Platform default_platform() {
  auto desktop = std::make_shared<sim::SimDesktop>();
  desktop->set_own_process_id(static_cast<std::uint32_t>(::getpid()));
  Platform p = sim::make_platform(desktop);
  p.process = std::make_shared<LinuxProcessInfo>();
  p.shared_memory = std::make_shared<PosixSharedMemory>();
  return p;
}

}  // namespace coinwick::platform
