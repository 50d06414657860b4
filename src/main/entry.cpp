#include "main/entry.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>
#include <optional>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/console.h"
#include "app/control.h"
#include "app/hotkeys.h"
#include "app/instance_lock.h"
#include "app/run_log.h"
#include "common/pyval.h"
#include "common/signal_stack.h"
#include "gui/control_panel.h"
#include "diagnostics/selfcheck.h"
#include "gui/settings_model.h"
#include "main/bot_worker.h"
#include "main/command_line.h"
#include "main/crash_release.h"
#include "main/display_loss.h"
#include "main/session.h"
#include "main/std_streams.h"
#include "main/stop_signals.h"
#include "main/tk_probe.h"
#include "platform/platform.h"

namespace coinwick {

namespace {

bool has(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// One program per program folder: held from here until the process ends,
// when the system lets go of it.
const InstanceLock& instance_lock() {
  static const InstanceLock* lock =
      new InstanceLock(InstanceLock::acquire(InstanceLock::path_in(app_paths::project_root())));
  return *lock;
}

// Start-up lines about config.json, once per run: a file others can read is
// narrowed, and a file that cannot be read is named (no session starts on it,
// and it is left as it is).
void check_config_file() {
  if (auto narrowed = app_settings::narrow_config_mode()) print_line(*narrowed);
  if (auto reason = app_settings::unreadable_reason()) {
    print_error_line(fmt::format("Warning: {} could not be read ({}). The bot will not start until you correct or "
                                 "remove it; the file is left as it is.",
                                 app_settings::config_path().string(), *reason));
  }
}

}  // namespace

bool use_panel(const std::vector<std::string>& args, bool toolkit_available) {
  return !has(args, "--no-gui") && toolkit_available;
}

int run_entry(int argc, char** argv) {
  // Before any thread starts: each takes its arena at its first allocation.
  platform::limit_heap_arenas(platform::HEAP_ARENAS);
  bind_missing_standard_streams();
  ignore_broken_pipes();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  platform::Platform platform = platform::default_platform();
  // From here a crash lets go of what the bot holds on the desktop, also
  // after the main thread's stack overflowed.
  give_thread_signal_stack();
  release_input_on_crash();
  app_paths::init_project_root(platform.process->executable_path());

  // Asking for help never starts anything.
  if (wants_help(args)) {
    std::cout << usage_text() << std::flush;
    return 0;
  }

  // The self-check starts nothing of a bot run: no run log, hotkeys,
  // windows or session.
  if (has(args, "--selfcheck")) return selfcheck::run_from_command_line(args);

  if (const InstanceLock& lock = instance_lock(); !lock.held()) {
    const std::string who = lock.holder() ? fmt::format(" (process {})", *lock.holder()) : "";
    print_error_line(fmt::format("Coinwick is already running from {}{}. Only one may run from a program folder: two "
                                 "would drive one game and write one set of files. This one ends without starting.",
                                 app_paths::project_root().string(), who));
    return 1;
  }

  RunControl& control = RunControl::instance();
  // From here a stop signal takes the session's stop road.
  catch_stop_signals(control);
  // A session waiting in a long break hears of a lost display from the
  // hotkey poll that meets it, rather than at its own next display call.
  platform::on_own_display_lost([&control](const std::string& message) { control.display_lost(message); });

  RunLog& log = RunLog::instance();
  log.start_logging(app_paths::logs_dir());
  print_line("Desktop: " + platform.description + ".");
  if (platform.input) {
    if (const auto released = release_input_left_down(*platform.input)) print_line(*released);
  }
  for (const std::string& arg : unknown_arguments(args)) {
    print_line(fmt::format("Ignoring the unknown argument {} (coinwick --help lists the options).", pyval::repr(arg)));
  }
  check_config_file();

  const auto config_path = app_settings::config_path();
  control.load_hotkeys(config_path);
  control.set_input_sink(platform.input);

  std::optional<std::string> no_toolkit;
  if (!has(args, "--no-gui")) no_toolkit = tk_unavailable_reason(argc > 0 ? argv[0] : "coinwick");
  const bool panel = use_panel(args, !no_toolkit);

  HotkeyWatcher& hotkeys = HotkeyWatcher::instance();
  hotkeys.set_key_state(platform.keys);
  // Live before the thread starts so that its first line names the start
  // key; the panel drops any press made before its window shows.
  if (panel) hotkeys.enable_start_key(true);
  hotkeys.start_hotkeys();

  BotSession::Options options;
  options.args = args;
  options.log_path = [&log] { return log.log_path(); };

  if (panel) {
    // Each Start runs one session on its own "bot" thread; the session
    // object outlives the window, since a bot thread is never waited for.
    auto session = std::make_shared<BotSession>(control, std::move(options));
    BotWorker worker(control, [session] { session->bot_session(); }, reload_ui_settings);
    gui::PanelOptions panel_options;
    panel_options.control = &control;
    panel_options.hotkeys = &hotkeys;
    panel_options.title_bar = platform.title_bar;
    // A stop signal closes the panel like its close box; with no session
    // running, this one line says why the program ends.
    panel_options.signal_line = [] {
      return std::string(termination_requested()
                             ? "--- Closing: the system asked the program to end (SIGTERM or SIGHUP) ---"
                             : "--- Closing: Ctrl+C ---");
    };
    // Should the panel's display go away, the program stops the session and
    // ends itself rather than being ended from inside the toolkit.
    LostDisplayServices lost;
    lost.control = &control;
    lost.session_running = [&worker] { return worker.is_running(); };
    lost.log_path = [&log] { return log.log_path(); };
    platform::on_other_display_lost([lost](const std::string& message) { end_for_lost_display(message, lost); });
    struct Unhook {
      ~Unhook() { platform::on_other_display_lost({}); }
    } unhook;
    gui::run_control_panel([&worker] { worker.start(); }, [&worker] { return worker.is_running(); }, false,
                           std::move(panel_options));
    control.set_bot_thread(std::thread::id());
    return 0;
  }
  if (no_toolkit && settings::should_show(args, config_path)) {
    // Console mode without --no-gui: the toolkit is missing.
    print_line("Settings window unavailable (" + *no_toolkit + "); starting with config.json as it is.");
  }

  BotSession session(control, std::move(options));
  const bool auto_close = session.bot_session();
  if (!auto_close) {
    // A signal during the prompt ends the wait, whichever thread receives it.
    catch_stop_signals(control);
    if (!termination_requested()) wait_before_closing(platform.process->stdin_is_terminal(), stop_signal_fd());
  }
  return 0;
}

}  // namespace coinwick
