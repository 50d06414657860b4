#include "app/control.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "common/files.h"
#include "common/text.h"

namespace coinwick {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id kProcessMainThread = std::this_thread::get_id();

constexpr double kSlice = 0.1;

// The bot thread's view of time: only sleep() differs from the control's
// clock, so clock readings stay exact while every wait answers pause and stop.
class InterruptibleClock : public Clock {
 public:
  explicit InterruptibleClock(RunControl& control) : control_(control) {}
  double now() const override { return control_.clock()->now(); }
  double monotonic() const override { return control_.clock()->monotonic(); }
  void sleep(double seconds) override { control_.sleep(seconds); }

 private:
  RunControl& control_;
};

}  // namespace

const char* to_text(HeldInput::Kind kind) { return kind == HeldInput::Kind::Key ? "key" : "mouse"; }

RunControl::RunControl(std::shared_ptr<Clock> clock, StatusFeed& feed, LinePrinter print,
                       std::thread::id main_thread)
    : clock_(std::move(clock)),
      feed_(feed),
      print_(std::move(print)),
      main_thread_(main_thread),
      interruptible_(std::make_shared<InterruptibleClock>(*this)) {}

RunControl& RunControl::instance() {
  // Never destroyed: detached threads use it until the process ends.
  static RunControl* control =
      new RunControl(SystemClock::instance(), StatusFeed::instance(), print_line, kProcessMainThread);
  return *control;
}

void RunControl::set_bot_thread(std::thread::id id) { bot_thread_.store(id); }

bool RunControl::is_bot_thread() const {
  const std::thread::id registered = bot_thread_.load();
  const std::thread::id self = std::this_thread::get_id();
  if (registered != std::thread::id{}) return self == registered;
  return self == main_thread_;
}

void RunControl::reset_run() {
  stop_at_.store(kNoStop);
  paused_.store(false);
  force_armed_.store(false);
  finished_.store(false);
  interrupted_.store(0);
  display_lost_.store(false);
}

bool RunControl::is_paused() const { return paused_.load(); }

bool RunControl::is_stopping() const { return stop_at_.load() != kNoStop; }

void RunControl::toggle_pause(std::string_view source) {
  if (paused_.load()) {
    paused_.store(false);
    print_(fmt::format("\n[{}] Resuming...", source));
    feed_.status("Resumed.");
    return;
  }
  paused_.store(true);
  const HotkeyMap keys = hotkeys();
  std::string hint = source == keys.pause
                         ? fmt::format("{} to resume, {} to stop", keys.pause, keys.stop)
                         : fmt::format("Resume to continue, Stop to stop (or {} / {})", keys.pause, keys.stop);
  print_(fmt::format("\n[{}] PAUSED - the bot will stop before its next action. {}.", source, hint));
  feed_.status("Paused.");
}

bool RunControl::request_stop(std::string_view source) {
  std::uint64_t expected = kNoStop;
  const std::uint64_t at = std::bit_cast<std::uint64_t>(clock_->monotonic());
  if (!stop_at_.compare_exchange_strong(expected, at)) return false;
  {
    std::lock_guard lock(stop_source_mu_);
    stop_source_ = std::string(source);
  }
  print_(fmt::format("\n[{}] STOP requested - stopping at the next action...", source));
  feed_.status("Stopping at the next safe point...");
  return true;
}

std::string RunControl::stop_source() const {
  if (!is_stopping()) return {};
  std::lock_guard lock(stop_source_mu_);
  return stop_source_;
}

std::optional<double> RunControl::stop_requested_at() const {
  const std::uint64_t bits = stop_at_.load();
  if (bits == kNoStop) return std::nullopt;
  return std::bit_cast<double>(bits);
}

void RunControl::interrupt(int signal_number) noexcept {
  int none = 0;
  interrupted_.compare_exchange_strong(none, signal_number);
}

bool RunControl::interrupted() const { return interrupted_.load() != 0; }

int RunControl::interrupt_signal() const { return interrupted_.load(); }

bool RunControl::stop_pending() const { return is_stopping() || interrupted(); }

void RunControl::display_lost(const std::string& message) {
  std::lock_guard lock(lost_mu_);
  if (display_lost_.load()) return;
  lost_message_ = message;
  display_lost_.store(true);
}

void RunControl::throw_if_display_lost() const {
  if (!display_lost_.load()) return;
  std::lock_guard lock(lost_mu_);
  throw DisplayLost(lost_message_);
}

void RunControl::checkpoint() {
  if (!is_bot_thread()) return;
  throw_if_display_lost();
  if (is_stopping()) throw BotStopped();
  if (const int signal_number = interrupted_.load()) throw ConsoleInterrupt(signal_number);
  if (!paused_.load() || holding_.load()) return;
  while (paused_.load()) {
    throw_if_display_lost();
    if (is_stopping()) throw BotStopped();
    if (const int signal_number = interrupted_.load()) throw ConsoleInterrupt(signal_number);
    clock_->sleep(kSlice);
  }
  print_("Resumed. (Anything changed on screen while paused may need a cycle to recover.)");
}

void RunControl::sleep(double seconds) {
  if (!is_bot_thread()) {
    clock_->sleep(seconds);
    return;
  }
  // Fixed before the first checkpoint: time spent paused counts towards it.
  const double deadline = clock_->monotonic() + std::max(0.0, seconds);
  for (;;) {
    checkpoint();
    const double remaining = deadline - clock_->monotonic();
    if (remaining <= 0) return;
    clock_->sleep(std::min(kSlice, remaining));
  }
}

std::shared_ptr<Clock> RunControl::interruptible_clock() { return interruptible_; }

void RunControl::note_input(std::string_view name, const InputArgs& args, const InputKwargs& kwargs) {
  HeldInput item;
  bool press = false;
  if (name == "keyDown" || name == "keyUp") {
    if (args.empty()) return;
    item = {.kind = HeldInput::Kind::Key, .key = text::lower_ascii(args.front())};
    press = name == "keyDown";
  } else if (name == "mouseDown" || name == "mouseUp") {
    std::string button = "left";
    for (const auto& [key, value] : kwargs) {
      if (key == "button") button = value;
    }
    // A button the platform cannot name could not have been pressed.
    const std::optional<platform::MouseButton> which = platform::mouse_button_named(button);
    if (!which) return;
    item = {.kind = HeldInput::Kind::Mouse, .button = *which};
    press = name == "mouseDown";
  } else {
    return;
  }
  std::lock_guard lock(held_mu_);
  auto it = std::find(held_.begin(), held_.end(), item);
  if (press && it == held_.end()) held_.push_back(std::move(item));
  if (!press && it != held_.end()) held_.erase(it);
  holding_.store(!held_.empty());
}

std::vector<HeldInput> RunControl::held() const {
  std::lock_guard lock(held_mu_);
  return held_;
}

bool RunControl::holding() const { return holding_.load(); }

void RunControl::set_input_sink(std::shared_ptr<platform::InputSink> sink) {
  std::lock_guard lock(held_mu_);
  sink_ = std::move(sink);
}

void RunControl::set_release_primitives(ReleasePrimitives primitives) {
  std::lock_guard lock(held_mu_);
  primitives_ = std::move(primitives);
}

void RunControl::release_one(const HeldInput& item, const ReleasePrimitives& via) {
  if (item.kind == HeldInput::Kind::Key) {
    via.key_up(item.key);
  } else {
    via.mouse_up(item.button);
  }
  print_(fmt::format("Released held {} '{}'.", to_text(item.kind),
                     item.kind == HeldInput::Kind::Key ? item.key : platform::to_text(item.button)));
}

void RunControl::release_held() noexcept {
  std::vector<HeldInput> copy;
  ReleasePrimitives via;
  {
    std::lock_guard lock(held_mu_);
    if (held_.empty()) return;
    copy = held_;
    via = primitives_;
    if ((!via.key_up || !via.mouse_up) && sink_) {
      // Straight to the platform: a key by its scan code.
      auto sink = sink_;
      via.key_up = [sink](const std::string& key) {
        if (!platform::send_named_key(*sink, key, false)) throw std::runtime_error("unknown key " + key);
      };
      via.mouse_up = [sink](platform::MouseButton button) { sink->mouse_button(button, false); };
    }
  }
  if (via.key_up && via.mouse_up) {
    for (const auto& item : copy) {
      try {
        release_one(item, via);
      } catch (...) {
        // One release that fails must not keep the others from going out.
      }
    }
  }
  std::lock_guard lock(held_mu_);
  // Only what this call let go: a press noted while it ran is still down.
  for (const auto& item : copy) held_.erase(std::remove(held_.begin(), held_.end(), item), held_.end());
  holding_.store(!held_.empty());
}

void RunControl::finished() { finished_.store(true); }

bool RunControl::is_finished() const { return finished_.load(); }

bool RunControl::arm_force_hint() { return !force_armed_.exchange(true); }

bool RunControl::force_armed() const { return force_armed_.load(); }

HotkeyMap RunControl::hotkeys() const {
  std::lock_guard lock(hotkeys_mu_);
  return hotkeys_;
}

std::optional<std::string> RunControl::set_hotkeys(const Json& mapping) {
  std::lock_guard lock(hotkeys_mu_);
  Json merged = hotkeys_.to_json();
  if (mapping.is_object()) {
    for (const auto& [name, value] : mapping.items()) {
      if (merged.contains(name)) merged[name] = value;
    }
  }
  if (auto problem = check_hotkeys(merged)) return problem;
  hotkeys_ = HotkeyMap{merged["start"].get<std::string>(), merged["pause"].get<std::string>(),
                       merged["stop"].get<std::string>()};
  return std::nullopt;
}

void RunControl::load_hotkeys(const std::filesystem::path& config_path) {
  auto text = read_file(config_path);
  if (!text) return;
  Json doc;
  try {
    doc = parse_json(*text);
  } catch (const std::exception&) {
    return;
  }
  if (!doc.is_object() || !doc.contains("hotkeys")) return;
  const Json& wanted = doc["hotkeys"];
  if (!wanted.is_object() || wanted.empty()) return;
  if (auto problem = set_hotkeys(wanted)) {
    print_(fmt::format("Hotkeys in config.json not used ({}); using {}.", *problem,
                       describe_hotkeys(DEFAULT_HOTKEYS)));
  }
}

}  // namespace coinwick
