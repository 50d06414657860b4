#pragma once
// The global hotkeys: a background thread "hotkeys" polls the three keys of
// run control's assignment every 0.05 s and turns a press into a pause
// toggle, a stop request or (while the control panel is shown) a start
// request. A stop-key press while a stop is in force, more than 1 s after
// that request, ends the process; a stop still not finished after 10 s gets
// a one-time hint saying so.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/console.h"
#include "app/control.h"
#include "common/clock.h"
#include "platform/platform.h"

namespace coinwick {

class HotkeyWatcher {
 public:
  static constexpr double POLL_SECONDS = 0.05;
  static constexpr double FORCE_QUIT_AFTER = 1.0;
  static constexpr double HINT_AFTER = 10.0;

  // Ends the process with the exit code; never returns in the real program.
  using QuitFn = std::function<void(int code)>;

  HotkeyWatcher(RunControl& control, std::shared_ptr<platform::KeyState> keys,
                std::shared_ptr<Clock> clock, LinePrinter print = print_line, QuitFn quit = {});
  HotkeyWatcher(const HotkeyWatcher&) = delete;
  HotkeyWatcher& operator=(const HotkeyWatcher&) = delete;

  // The process-wide watcher over RunControl::instance() and the system
  // clock. It reads no keys until the entry gives it the platform's key
  // state (set_key_state).
  static HotkeyWatcher& instance();

  void set_key_state(std::shared_ptr<platform::KeyState> keys);

  // Whether the start key acts (panel mode, while the panel is open).
  void enable_start_key(bool on = true);
  bool start_key_live() const;

  // The start request of the start key, which the control panel's poll
  // tests and clears.
  bool start_requested() const;
  void clear_start_request();

  // Starts the detached "hotkeys" thread once per process and prints the
  // keys; later calls do nothing. Returns true.
  bool start_hotkeys();

  // One poll: reads the three keys, acts on new presses, gives the hint when
  // due. The thread calls it every POLL_SECONDS; tests call it directly.
  void poll_once();

 private:
  void force_quit(const std::string& key_name);

  RunControl& control_;
  std::atomic<std::shared_ptr<platform::KeyState>> keys_;
  std::shared_ptr<Clock> clock_;
  LinePrinter print_;
  QuitFn quit_;
  std::atomic<bool> start_key_live_{false};
  std::atomic<bool> start_requested_{false};
  std::once_flag started_;
  // Only the polling thread touches this: was the key down at its last poll?
  std::map<platform::VirtualKey, bool> was_down_;
};

}  // namespace coinwick
