#pragma once
// A crash (abort, segfault, bus error, an illegal instruction or arithmetic
// fault, SIGQUIT, std::terminate) lets go of the keys and mouse buttons the bot holds
// on the desktop before the process ends; so does any other signal whose
// default action ends the process (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGPIPE), where the process
// neither ignores nor handles it itself when the handlers are installed.
// The server has carried the releases out before the process ends. The handler in place before (the
// system's core dump, a sanitizer's report, the standard library's
// terminate message) still runs and writes its record. A kill -9 cannot be
// caught: the next start lets go of what it left down.

#include <optional>
#include <string>

namespace coinwick::platform {
class InputSink;
}

namespace coinwick {

// Installs the handlers once per process; later calls do nothing.
void release_input_on_crash();

// Lets go of the keys and buttons an earlier run left held on the desktop
// and gives the line that says so; none when nothing was held.
std::optional<std::string> release_input_left_down(platform::InputSink& sink);

}  // namespace coinwick
