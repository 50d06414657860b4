#include "main/entry.h"

#include <algorithm>
#include <csignal>
#include <optional>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/console.h"
#include "app/control.h"
#include "app/hotkeys.h"
#include "app/run_log.h"
#include "gui/settings_model.h"
#include "main/session.h"
#include "main/tk_probe.h"
#include "platform/platform.h"

namespace coinwick {

namespace {

bool has(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

extern "C" void on_interrupt(int) { RunControl::instance().interrupt(); }

// Ctrl+C stops the console session at its next checkpoint; a second one,
// while the first is still pending, ends the process as usual.
void catch_interrupts() {
  RunControl::instance();  // made before any signal can arrive
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a waiting read returns
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

bool use_panel(const std::vector<std::string>& args, bool toolkit_available) {
  return !has(args, "--no-gui") && toolkit_available;
}

int run_entry(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

  if (auto it = std::find(args.begin(), args.end(), "--selfcheck"); it != args.end()) {
    // The self-check belongs to a later part of the program; saying so is
    // better than a silent success.
    print_error_line("The self-check (--selfcheck) is not part of this build yet.");
    return 1;
  }

  platform::Platform platform = platform::default_platform();
  app_paths::init_project_root(platform.process->executable_path());
  RunLog& log = RunLog::instance();
  log.start_logging(app_paths::logs_dir());

  RunControl& control = RunControl::instance();
  const auto config_path = app_settings::config_path();
  control.load_hotkeys(config_path);
  control.set_input_sink(platform.input);

  std::optional<std::string> no_toolkit;
  if (!has(args, "--no-gui")) no_toolkit = tk_unavailable_reason(argc > 0 ? argv[0] : "coinwick");
  const bool panel = use_panel(args, !no_toolkit);

  HotkeyWatcher& hotkeys = HotkeyWatcher::instance();
  hotkeys.set_key_state(platform.keys);
  // The control panel is not part of this build, so the start key stays off
  // and the session runs in the console even where a panel could be shown.
  hotkeys.start_hotkeys();

  if (panel) {
    print_line("The control panel is not part of this build yet; running the bot in the console.");
  } else if (no_toolkit && settings::should_show(args, config_path)) {
    // Console mode without --no-gui: the toolkit is missing.
    print_line("Settings window unavailable (" + *no_toolkit + "); starting with config.json as it is.");
  }

  catch_interrupts();
  BotSession::Options options;
  options.args = args;
  options.log_path = [&log] { return log.log_path(); };
  BotSession session(control, std::move(options));
  const bool auto_close = session.bot_session();
  if (!auto_close) {
    catch_interrupts();
    wait_before_closing(platform.process->stdin_is_terminal());
  }
  return 0;
}

}  // namespace coinwick
