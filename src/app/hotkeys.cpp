#include "app/hotkeys.h"

#include <cstdlib>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "app/run_log.h"
#include "common/signal_stack.h"

namespace coinwick {

namespace {

void end_process(int code) {
  flush_logs();
  std::_Exit(code);
}

}  // namespace

HotkeyWatcher::HotkeyWatcher(RunControl& control, std::shared_ptr<platform::KeyState> keys,
                             std::shared_ptr<Clock> clock, LinePrinter print, QuitFn quit)
    : control_(control),
      keys_(std::move(keys)),
      clock_(std::move(clock)),
      print_(std::move(print)),
      quit_(quit ? std::move(quit) : QuitFn(end_process)) {}

HotkeyWatcher& HotkeyWatcher::instance() {
  // Never destroyed: its thread polls until the process ends.
  static HotkeyWatcher* watcher =
      new HotkeyWatcher(RunControl::instance(), nullptr, SystemClock::instance());
  return *watcher;
}

void HotkeyWatcher::set_key_state(std::shared_ptr<platform::KeyState> keys) { keys_.store(std::move(keys)); }

void HotkeyWatcher::enable_start_key(bool on) { start_key_live_.store(on); }

bool HotkeyWatcher::start_key_live() const { return start_key_live_.load(); }

bool HotkeyWatcher::start_requested() const { return start_requested_.load(); }

void HotkeyWatcher::clear_start_request() { start_requested_.store(false); }

bool HotkeyWatcher::start_hotkeys() {
  std::call_once(started_, [this] {
    std::thread([this] {
      give_thread_signal_stack();
      try {
        for (;;) {
          poll_once();
          clock_->sleep(POLL_SECONDS);
        }
      } catch (const std::exception& e) {
        print_(fmt::format("ERROR: the hotkeys stopped working: {}", e.what()));
      } catch (...) {
        print_("ERROR: the hotkeys stopped working.");
      }
    }).detach();
    const HotkeyMap keys = control_.hotkeys();
    std::string line = fmt::format("Hotkeys: {} = pause/resume, {} = stop", keys.pause, keys.stop);
    if (start_key_live_.load()) line += fmt::format(", {} = start (control window)", keys.start);
    print_(line + ".");
  });
  return true;
}

void HotkeyWatcher::poll_once() {
  const HotkeyMap keys = control_.hotkeys();
  const std::shared_ptr<platform::KeyState> state = keys_.load();
  for (std::string_view action : HOTKEY_ACTIONS) {
    const std::string& name = keys.get(action);
    const HotkeyKey* key = find_hotkey_key(name);
    if (key == nullptr) continue;
    const bool down = state && state->is_down(key->key);
    const bool pressed = down && !was_down_[key->key];
    was_down_[key->key] = down;
    if (!pressed) continue;
    if (action == "pause") {
      control_.toggle_pause(name);
    } else if (action == "start") {
      if (start_key_live_.load()) start_requested_.store(true);
    } else if (!control_.request_stop(name)) {
      // A stop was already in force, so its time is recorded with it.
      const auto at = control_.stop_requested_at();
      if (at && clock_->monotonic() - *at > FORCE_QUIT_AFTER) force_quit(name);
    }
  }

  const auto at = control_.stop_requested_at();
  if (at && !control_.force_armed() && !control_.is_finished() &&
      clock_->monotonic() - *at > HINT_AFTER && control_.arm_force_hint()) {
    print_(fmt::format(
        "\n[{0}] Still busy after 10s (waiting on something that cannot be interrupted). "
        "Press {0} again to force quit.",
        keys.stop));
  }
}

void HotkeyWatcher::force_quit(const std::string& key_name) {
  print_(fmt::format("\n[{}] Forcing the bot to quit now.", key_name));
  // Whatever the bot thread is stuck in, the game must not be left with a
  // key or button down after the process is gone.
  control_.release_held();
  quit_(1);
}

}  // namespace coinwick
