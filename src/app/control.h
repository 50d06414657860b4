#pragma once
// Run control: how the user's pause and stop requests reach the one thread
// that drives the game (the bot thread), and what that thread holds down.
//
// A request is only a flag. The hotkey thread and the control panel set it
// from their own threads; the bot thread acts on it at its next checkpoint:
// before every input except a key or button release (the input layer calls
// checkpoint()), and in every wait, which goes through sleep() (directly, or
// through interruptible_clock() handed to the screen, trading and data code).
// A stop raises BotStopped, which ordinary handlers let pass; a pause holds
// the bot thread inside the checkpoint, but only once nothing is held down.
//
// The process has one instance (instance()); tests make their own with a
// FakeClock.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/hotkey_map.h"
#include "app/status_feed.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/json_io.h"
#include "platform/platform.h"

namespace coinwick {

// One key or mouse button the bot has pressed and not let go: a key by its
// lower-cased name, or a mouse button.
struct HeldInput {
  enum class Kind { Key, Mouse };
  Kind kind = Kind::Key;
  std::string key = {};                                        // Kind::Key
  platform::MouseButton button = platform::MouseButton::Left;  // Kind::Mouse
  bool operator==(const HeldInput&) const = default;
};

// "key" or "mouse", as the release line prints it.
const char* to_text(HeldInput::Kind kind);

// Positional and named arguments of an input primitive, as text.
using InputArgs = std::vector<std::string>;
using InputKwargs = std::vector<std::pair<std::string, std::string>>;

// How release_held lets go of a key or button. The input layer may install
// its own wrapped primitives (which report themselves through note_input);
// otherwise run control sends the releases straight to the platform's input
// sink. A release that fails throws.
struct ReleasePrimitives {
  std::function<void(const std::string& key)> key_up;
  std::function<void(platform::MouseButton button)> mouse_up;
};

// The stop source of the control panel's window going away.
inline constexpr std::string_view WINDOW_CLOSED_STOP = "Window closed";

class RunControl {
 public:
  // `main_thread` is the thread that counts as the bot thread while none is
  // registered (console mode).
  RunControl(std::shared_ptr<Clock> clock, StatusFeed& feed, LinePrinter print = print_line,
             std::thread::id main_thread = std::this_thread::get_id());
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The process-wide instance: system clock, the process-wide status feed,
  // standard output, and the thread that started the program as main thread.
  static RunControl& instance();

  const std::shared_ptr<Clock>& clock() const { return clock_; }
  StatusFeed& feed() { return feed_; }

  // ---- the bot thread ----
  // Registers the bot thread; a default id removes the registration.
  void set_bot_thread(std::thread::id id);
  // The calling thread is the registered bot thread or, while none is
  // registered, the main thread.
  bool is_bot_thread() const;

  // ---- requests ----
  // Clears stop, pause, the still-busy hint, the finished mark, the stop
  // time, a pending console interrupt and a lost display: a new run begins.
  void reset_run();
  bool is_paused() const;
  bool is_stopping() const;
  // Pauses when running, resumes when paused; prints and posts the change.
  void toggle_pause(std::string_view source = "F6");
  // True when this call requested the stop; false (and silent) when a stop
  // was already in force. The stop and its time are recorded together.
  bool request_stop(std::string_view source = "F7");
  // Who asked for the stop in force ("F7", "Stop button", "Window closed"),
  // empty when none is.
  std::string stop_source() const;
  // Monotonic time of the stop request in force, or nullopt.
  std::optional<double> stop_requested_at() const;
  // Ctrl+C in console mode (or SIGTERM, SIGHUP): the bot thread ends with
  // ConsoleInterrupt carrying the signal at its next checkpoint. The first
  // signal is the one reported. Async-signal-safe.
  void interrupt(int signal_number = SIGINT) noexcept;
  bool interrupted() const;
  // The signal of the console interrupt in force, 0 when none.
  int interrupt_signal() const;
  // A stop by the user or the system is in force: F7 or the Stop button
  // (is_stopping) or a stop signal (interrupted). What a wait that
  // is no checkpoint asks (a web request's cancel, a worker thread's loop),
  // so that a signal ends it as promptly as F7.
  bool stop_pending() const;
  // The display is gone (the control panel's connection broke): the bot
  // thread ends with DisplayLost carrying `message` at its next checkpoint,
  // paused or not. The first message is the one reported.
  void display_lost(const std::string& message);

  // On the bot thread: raises BotStopped on a stop (ConsoleInterrupt on
  // Ctrl+C), waits while paused with nothing held. Elsewhere: nothing.
  void checkpoint();
  // On the bot thread: waits in slices of at most 0.1 s with a checkpoint
  // before each and after the last. Elsewhere: the clock's plain sleep.
  void sleep(double seconds);
  // A clock whose sleep() is this sleep(), for the bot thread's components;
  // everything else is this control's clock.
  std::shared_ptr<Clock> interruptible_clock();

  // ---- held input ----
  // Called by the input layer after each input primitive that completed:
  // "keyDown"/"keyUp" (first positional argument: the key), "mouseDown"/
  // "mouseUp" (named argument "button", "left" when absent; a name that
  // platform::mouse_button_named does not know holds nothing).
  void note_input(std::string_view name, const InputArgs& args = {}, const InputKwargs& kwargs = {});
  std::vector<HeldInput> held() const;
  bool holding() const;
  // Lets go of everything held, printing one line per input; never fails,
  // passes no checkpoint, and leaves the held set empty.
  void release_held() noexcept;
  void set_input_sink(std::shared_ptr<platform::InputSink> sink);
  void set_release_primitives(ReleasePrimitives primitives);

  // ---- end of a run ----
  void finished();
  bool is_finished() const;
  // The hotkey thread's one-time still-busy hint: true when this call armed it.
  bool arm_force_hint();
  bool force_armed() const;

  // ---- hotkeys ----
  HotkeyMap hotkeys() const;
  // Applies the members "start", "pause", "stop" of `mapping` over the
  // current keys; a problem text (nothing changed) or nullopt.
  std::optional<std::string> set_hotkeys(const Json& mapping);
  // Applies the "hotkeys" object of a settings file. A missing or unreadable
  // file or member keeps the keys silently; a refused mapping prints one line.
  void load_hotkeys(const std::filesystem::path& config_path);

 private:
  void release_one(const HeldInput& item, const ReleasePrimitives& via);
  void throw_if_display_lost() const;

  std::shared_ptr<Clock> clock_;
  StatusFeed& feed_;
  LinePrinter print_;
  const std::thread::id main_thread_;
  std::atomic<std::thread::id> bot_thread_{};

  std::atomic<bool> paused_{false};
  // The stop request and its monotonic time as one value, so that nobody can
  // see a stop without its time. kNoStop: no stop in force.
  static constexpr std::uint64_t kNoStop = ~std::uint64_t{0};
  std::atomic<std::uint64_t> stop_at_{kNoStop};
  mutable std::mutex stop_source_mu_;
  std::string stop_source_;
  std::atomic<bool> force_armed_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> interrupted_{0};  // the signal number; 0: none
  std::atomic<bool> display_lost_{false};
  mutable std::mutex lost_mu_;
  std::string lost_message_;

  // The held set is touched by the bot thread and, on a forced quit, by the
  // hotkey thread; `holding_` lets checkpoint() test it without the lock.
  mutable std::mutex held_mu_;
  std::vector<HeldInput> held_;
  std::atomic<bool> holding_{false};
  std::shared_ptr<platform::InputSink> sink_;
  ReleasePrimitives primitives_;

  mutable std::mutex hotkeys_mu_;
  HotkeyMap hotkeys_;

  const std::shared_ptr<Clock> interruptible_;
};

}  // namespace coinwick
