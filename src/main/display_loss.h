#pragma once
// Panel mode when the control panel's connection to the display breaks. The
// window toolkit cannot go on without it, and the system library would end
// the process from inside the toolkit with nothing said and nothing saved;
// the program ends itself instead, the way a stop would leave things.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/control.h"

namespace coinwick {

// How long a session under way is given to stop on a lost display before
// the program lets go of held input itself and ends.
inline constexpr double DISPLAY_LOST_STOP_WAIT = 10.0;

// The exit code of a program that lost its control panel's display.
inline constexpr int DISPLAY_LOST_EXIT_CODE = 1;

struct LostDisplayServices {
  RunControl* control = nullptr;
  // The session under way has not finished yet.
  std::function<bool()> session_running;
  // Where the run log is; nullopt before logging started.
  std::function<std::optional<std::filesystem::path>()> log_path;
  LinePrinter print = print_line;
};

// Says that the display was lost; a session under way is told (it stops at
// its next checkpoint with the display's loss as its ending, lets go of what
// it holds and prints where the log is) and waited for up to
// DISPLAY_LOST_STOP_WAIT on `clock`; otherwise, or when it does not stop in
// time, held input is let go and the log's place printed here. Returns once
// the process may end.
void settle_lost_display(const std::string& message, const LostDisplayServices& services, Clock& clock);

// settle_lost_display, then the logs are flushed and the process ends with
// DISPLAY_LOST_EXIT_CODE. Never returns.
[[noreturn]] void end_for_lost_display(const std::string& message, const LostDisplayServices& services);

}  // namespace coinwick
