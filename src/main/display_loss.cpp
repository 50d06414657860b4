#include "main/display_loss.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/run_log.h"

namespace coinwick {

namespace {

constexpr double kPollSeconds = 0.05;

}  // namespace

void settle_lost_display(const std::string& message, const LostDisplayServices& services, Clock& clock) {
  RunControl& control = *services.control;
  services.print(fmt::format("\nERROR: {} The control panel cannot go on without it; the program ends.", message));
  if (services.session_running && services.session_running()) {
    control.display_lost(message);
    const double deadline = clock.monotonic() + DISPLAY_LOST_STOP_WAIT;
    while (services.session_running() && clock.monotonic() < deadline) clock.sleep(kPollSeconds);
    // The session's own clean-up let go of the input and named the log.
    if (!services.session_running()) return;
    services.print(fmt::format("WARNING: The bot did not stop within {:g} s; ending without it.",
                               DISPLAY_LOST_STOP_WAIT));
  }
  control.release_held();
  try {
    const auto path = services.log_path ? services.log_path() : std::nullopt;
    if (path) services.print("Log saved to: " + path->string());
  } catch (...) {
    // The process ends all the same.
  }
}

void end_for_lost_display(const std::string& message, const LostDisplayServices& services) {
  settle_lost_display(message, services, *SystemClock::instance());
  flush_logs();
  std::_Exit(DISPLAY_LOST_EXIT_CODE);
}

}  // namespace coinwick
