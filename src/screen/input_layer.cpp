#include "screen/input_layer.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"
#include "screen/mouse_path.h"

namespace coinwick {

namespace {

class RunControlInput : public InputRunControl {
 public:
  explicit RunControlInput(RunControl& control) : control_(control) {}
  void checkpoint() override { control_.checkpoint(); }
  void note_input(const std::string& name, const InputArgs& args, const InputKwargs& kwargs) override {
    control_.note_input(name, args, kwargs);
  }
  void sleep(double seconds) override { control_.sleep(seconds); }
  void status(const std::string& text) override { control_.feed().status(text); }

 private:
  RunControl& control_;
};

constexpr const char* ESCAPE_REFUSED = "REFUSED: the bot never presses Escape.";

bool forbidden(const std::string& key) {
  const std::string lowered = text::lower(key);
  return lowered == "esc" || lowered == "escape";
}

// The keys press_extended knows, matched exactly.
std::optional<std::uint16_t> extended_scancode(const std::string& key) {
  if (key == "end") return 0x4F;
  if (key == "home") return 0x47;
  if (key == "delete") return 0x53;
  return std::nullopt;
}

struct Registry {
  std::mutex mu;
  std::map<const platform::InputSink*, std::weak_ptr<InputLayer>> layers;
};

Registry& registry() {
  // Never destroyed: detached threads may still send input at exit.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::shared_ptr<InputRunControl> run_control_input(RunControl& control) {
  return std::make_shared<RunControlInput>(control);
}

InputLayer::InputLayer(platform::Platform platform, std::shared_ptr<Clock> clock,
                       std::shared_ptr<InputRunControl> control, std::shared_ptr<InputSettings> settings,
                       std::shared_ptr<Rng> rng)
    : platform_(std::move(platform)),
      clock_(std::move(clock)),
      control_(std::move(control)),
      settings_(settings ? std::move(settings) : std::make_shared<InputSettings>()),
      rng_(rng ? std::move(rng) : std::make_shared<Rng>()),
      last_input_at_(clock_->monotonic()) {}

platform::InputSink& InputLayer::sink() {
  if (!platform_.input) throw std::runtime_error("This platform has no input device; nothing can be sent.");
  return *platform_.input;
}

// ---- hook slot ---------------------------------------------------------------

void InputLayer::set_hook(const void* owner, Hook hook, Proof proof) {
  std::lock_guard lock(hook_mu_);
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [owner](const auto& h) { return h.first == owner; }),
               hooks_.end());
  hooks_.emplace_back(owner, Hooks{std::move(hook), std::move(proof)});
}

void InputLayer::remove_hook(const void* owner) {
  std::lock_guard lock(hook_mu_);
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [owner](const auto& h) { return h.first == owner; }),
               hooks_.end());
}

// ---- tracking ------------------------------------------------------------------

void InputLayer::before(const std::string& name) {
  // Inside a composite: its guard ran once, before its first key went down.
  if (depth_ > 0) return;
  // No wait may start while the bot holds a key or a button (whatever the
  // user typed meanwhile would go out with it): let go first, press again
  // once the guard lets input through.
  const Held held = held_now();
  let_go(held);
  control_->checkpoint();
  Hook hook;
  {
    std::lock_guard lock(hook_mu_);
    if (!hooks_.empty()) hook = hooks_.back().second.hook;
  }
  {
    Nest aside(aside_);
    if (hook) hook(name);
  }
  Nest nest(depth_);
  Nest aside(aside_);
  for (const auto& key : held.keys) keyDown(key);
  for (const platform::MouseButton button : held.buttons) mouseDown(std::nullopt, button);
}

void InputLayer::prove(const std::string& name, bool button) {
  Proof proof;
  {
    std::lock_guard lock(hook_mu_);
    if (!hooks_.empty()) proof = hooks_.back().second.proof;
  }
  if (!proof) return;
  const InputProofAsk ask{name, button, button ? position() : std::nullopt};
  std::optional<std::string> why;
  try {
    why = proof(ask);
  } catch (const std::exception& e) {
    // A proof that cannot tell refuses.
    why = std::string("the game could not be checked (") + e.what() + ")";
  }
  if (!why) return;
  let_go(held_now());
  throw InputRefused(*why);
}

void InputLayer::mark_key(const std::string& name, bool down) {
  std::lock_guard lock(held_mu_);
  auto& keys = held_.keys;
  keys.erase(std::remove(keys.begin(), keys.end(), name), keys.end());
  if (down) keys.push_back(name);
}

void InputLayer::mark_button(platform::MouseButton button, bool down) {
  std::lock_guard lock(held_mu_);
  auto& buttons = held_.buttons;
  buttons.erase(std::remove(buttons.begin(), buttons.end(), button), buttons.end());
  if (down) buttons.push_back(button);
}

InputLayer::Held InputLayer::held_now() const {
  std::lock_guard lock(held_mu_);
  return held_;
}

void InputLayer::let_go(const Held& held) {
  for (auto it = held.buttons.rbegin(); it != held.buttons.rend(); ++it) mouseUp(std::nullopt, *it);
  for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) {
    if (!platform::send_named_key(sink(), *it, false)) continue;
    mark_key(*it, false);
    after("keyUp", {*it});
  }
}

void InputLayer::after(const std::string& name, const InputArgs& args, const InputKwargs& kwargs) {
  control_->note_input(name, args, kwargs);
  last_input_at_.store(clock_->monotonic());
}

bool InputLayer::refuses_escape(const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    if (forbidden(key)) {
      print_line(ESCAPE_REFUSED);
      return true;
    }
  }
  return false;
}

void InputLayer::plain_pause(double seconds) {
  if (seconds > 0) clock_->sleep(seconds);
}

namespace {

// A capital letter is typed as its letter with Shift held, as a US keyboard
// gives it; the result is the letter's own key name.
std::optional<std::string> shifted_letter(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  return std::nullopt;
}

// The table's name for a key: " " is the space bar.
std::string table_name(const std::string& key) { return key == " " ? std::string("space") : key; }

// A name the table lacks would be skipped while the caller counts it as
// typed; refuse the whole call before anything is sent instead.
void require_known(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (shifted_letter(key)) continue;
    if (!platform::scan_key(table_name(key))) {
      throw std::invalid_argument("'" + key + "' names no key the bot can press");
    }
  }
}

}  // namespace

bool InputLayer::key_event_named(const std::string& key, bool down) {
  const std::string name = table_name(key);
  // Checked before the sink, so that an unknown name is the caller's error
  // even where there is no input device.
  if (!platform::scan_key(name)) throw std::invalid_argument("'" + key + "' names no key the bot can press");
  if (down) prove("keyDown", false);
  platform::send_named_key(sink(), name, down);
  mark_key(name, down);
  return true;
}

bool InputLayer::keyDown(const std::string& key) {
  before("keyDown");
  // A refused or unknown key reached nothing, so it is not held either.
  if (refuses_escape({key})) return false;
  key_event_named(key, true);
  // Noted by the table's name, which is what a release can send.
  after("keyDown", {table_name(key)});
  plain_pause(BACKEND_PAUSE);
  return true;
}

bool InputLayer::keyUp(const std::string& key) {
  if (refuses_escape({key})) return false;
  key_event_named(key, false);
  after("keyUp", {table_name(key)});
  plain_pause(BACKEND_PAUSE);
  return true;
}

void InputLayer::mouseDown(std::optional<ScreenPoint> at, platform::MouseButton button) {
  before("mouseDown");
  if (at) moveTo(at->x, at->y);
  prove("mouseDown", true);
  if (at_press_ && aside_ == 0) {
    const AtPress at_press = std::exchange(at_press_, nullptr);
    try {
      at_press();
    } catch (...) {
      // Nothing of the refused press is held afterwards.
      let_go(held_now());
      throw;
    }
  }
  sink().mouse_button(button, true);
  mark_button(button, true);
  after("mouseDown", {}, {{"button", platform::to_text(button)}});
  plain_pause(BACKEND_PAUSE);
}

void InputLayer::mouseUp(std::optional<ScreenPoint> at, platform::MouseButton button) {
  if (at) moveTo(at->x, at->y);
  sink().mouse_button(button, false);
  mark_button(button, false);
  after("mouseUp", {}, {{"button", platform::to_text(button)}});
  plain_pause(BACKEND_PAUSE);
}

// ---- composites --------------------------------------------------------------

bool InputLayer::press_keys(const std::vector<std::string>& keys, int presses, double interval) {
  before("press");
  if (refuses_escape(keys)) return false;
  require_known(keys);
  Nest nest(depth_);
  for (int i = 0; i < presses; ++i) {
    for (const auto& key : keys) {
      if (const auto letter = shifted_letter(key)) {
        // Shift is a tracked hold: a stop inside leaves it to run control's
        // release of held input.
        keyDown("shift");
        keyDown(*letter);
        keyUp(*letter);
        keyUp("shift");
        continue;
      }
      keyDown(key);
      keyUp(key);
    }
    plain_pause(interval);
  }
  after("press", keys);
  return true;
}

bool InputLayer::press(const std::vector<std::string>& keys, int presses, double interval) {
  const bool sent = press_keys(keys, presses, interval);
  if (sent) plain_pause(BACKEND_PAUSE);
  return sent;
}

bool InputLayer::hotkey(const std::vector<std::string>& keys) {
  before("hotkey");
  if (refuses_escape(keys)) return false;
  for (const auto& key : keys) {
    if (!platform::scan_key(table_name(key))) {
      throw std::invalid_argument("'" + key + "' names no key the bot can press");
    }
  }
  Nest nest(depth_);
  std::vector<std::string> down;
  try {
    for (const auto& key : keys) {
      if (!keyDown(key)) throw std::runtime_error("'" + key + "' could not be pressed");
      down.push_back(key);
    }
  } catch (...) {
    // A chord missing a part must not leave the rest held: Ctrl down would
    // turn the game's next key and click into Ctrl+key and Ctrl+click. (A
    // refused proof has let go already.)
    const Held still = held_now();
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
      if (std::find(still.keys.begin(), still.keys.end(), table_name(*it)) == still.keys.end()) continue;
      try {
        keyUp(*it);
      } catch (...) {
        // Run control's release of held input tries it again.
      }
    }
    throw;
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) keyUp(*it);
  after("hotkey", keys);
  plain_pause(BACKEND_PAUSE);
  return true;
}

void InputLayer::write_as(const std::string& name, const std::string& text, double interval) {
  before(name);
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  require_known(keys);
  for (char c : text) {
    press_keys({std::string(1, c)}, 1, 0.0);
    plain_pause(interval);
  }
  after(name, {text});
  plain_pause(BACKEND_PAUSE);
}

void InputLayer::write(const std::string& text, double interval) { write_as("write", text, interval); }

void InputLayer::typewrite(const std::string& text, double interval) { write_as("typewrite", text, interval); }

void InputLayer::click(std::optional<ScreenPoint> at, int clicks, double interval, platform::MouseButton button) {
  before("click");
  if (at) moveTo(at->x, at->y);
  Nest nest(depth_);
  for (int i = 0; i < clicks; ++i) {
    mouseDown(std::nullopt, button);
    mouseUp(std::nullopt, button);
    plain_pause(interval);
  }
  InputArgs args;
  if (at) args = {std::to_string(at->x), std::to_string(at->y)};
  after("click", args, {{"clicks", std::to_string(clicks)}, {"button", platform::to_text(button)}});
  plain_pause(BACKEND_PAUSE);
}

// ---- raw scan-code keys ----------------------------------------------------------

void InputLayer::send_key_input(std::uint16_t scan, unsigned flags) { sink().key_event(scan, flags); }

void InputLayer::press_extended(const std::string& key) {
  before("press");
  const std::optional<std::uint16_t> scan = extended_scancode(key);
  if (!scan) throw std::invalid_argument("'" + key + "' is not an extended key the bot presses");
  const unsigned flags = platform::KEY_SCANCODE | platform::KEY_EXTENDED;
  prove("press", false);
  send_key_input(*scan, flags);
  mark_key(key, true);
  // Held for the hold: a stop raised inside it leaves the key to run
  // control's release of held input.
  control_->note_input("keyDown", {key}, {});
  sleep(EXTENDED_HOLD);
  send_key_input(*scan, flags | platform::KEY_UP);
  mark_key(key, false);
  control_->note_input("keyUp", {key}, {});
  after("press", {key});
}

void InputLayer::recovery_escape() {
  before("press");
  prove("press", false);
  send_key_input(ESCAPE_SCANCODE, platform::KEY_SCANCODE);
  mark_key("esc", true);
  control_->note_input("keyDown", {"esc"}, {});
  sleep(ESCAPE_HOLD);
  send_key_input(ESCAPE_SCANCODE, platform::KEY_SCANCODE | platform::KEY_UP);
  mark_key("esc", false);
  control_->note_input("keyUp", {"esc"}, {});
  after("press", {});
}

std::string InputLayer::scan_name(std::uint16_t scan) const {
  // Every key typed by scan code is a printable character's key; its name
  // is what the held-input set records and releases it by.
  for (int c = 33; c < 127; ++c) {
    const std::string name(1, static_cast<char>(c));
    const auto key = platform::scan_key(name);
    if (key && !key->extended && key->scan_code == scan) return name;
  }
  if (scan == 0x39) return "space";
  return "";
}

bool InputLayer::press_scancode(std::uint16_t scan, bool shift) {
  before("press");
  if (scan == ESCAPE_SCANCODE) {
    print_line(ESCAPE_REFUSED);
    return false;
  }
  const std::string name = scan_name(scan);
  if (name.empty()) throw std::invalid_argument(fmt::format("scan code {} names no key the bot types", scan));
  Nest nest(depth_);
  if (shift && !keyDown("shift")) return false;
  prove("press", false);
  send_key_input(scan, platform::KEY_SCANCODE);
  mark_key(name, true);
  control_->note_input("keyDown", {name}, {});
  plain_pause(BACKEND_PAUSE);
  send_key_input(scan, platform::KEY_SCANCODE | platform::KEY_UP);
  mark_key(name, false);
  control_->note_input("keyUp", {name}, {});
  if (shift) keyUp("shift");
  after("press", {name});
  return true;
}

bool InputLayer::type_character(char32_t c) {
  before("press");
  const std::string name = platform::character_key_name(c);
  prove("press", false);
  if (!sink().character_event(c, true)) return false;
  mark_key(name, true);
  control_->note_input("keyDown", {name}, {});
  plain_pause(BACKEND_PAUSE);
  sink().character_event(c, false);
  mark_key(name, false);
  control_->note_input("keyUp", {name}, {});
  after("press", {name});
  return true;
}

// ---- mouse -----------------------------------------------------------------------

std::optional<ScreenPoint> InputLayer::position() const {
  try {
    if (!platform_.input) return std::nullopt;
    const platform::Point p = platform_.input->cursor_position();
    return ScreenPoint{p.x, p.y};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<platform::Rect> InputLayer::screen_bounds() const {
  try {
    if (!platform_.windows) return std::nullopt;
    const platform::Rect r = platform_.windows->virtual_screen_rect();
    if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void InputLayer::raw_move(int x, int y, bool with_pause) {
  sink().mouse_move({x, y});
  if (with_pause) plain_pause(BACKEND_PAUSE);
}

void InputLayer::moveTo(int x, int y) {
  const HumanInput human = settings_->human();
  if (!human.enabled) return raw_move(x, y, true);
  const std::optional<ScreenPoint> start = position();
  if (!start) return raw_move(x, y, true);
  const std::vector<MouseStep> path = mouse_path({static_cast<double>(start->x), static_cast<double>(start->y)},
                                                 {static_cast<double>(x), static_cast<double>(y)}, *rng_,
                                                 human.mouse_speed, screen_bounds());
  // The path's own timing replaces the pause between its steps; the final
  // hop onto the exact target takes the usual pause.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    raw_move(path[i].x, path[i].y, false);
    if (path[i].wait > 0) sleep(path[i].wait);
  }
  raw_move(x, y, true);
}

// ---- pauses ------------------------------------------------------------------------

double InputLayer::human_gap(double seconds) {
  if (!settings_->human().enabled) return seconds;
  return seconds * rng_->uniform(0.65, 1.45);
}

void InputLayer::maybe_hesitate() {
  const HumanInput human = settings_->human();
  if (!human.enabled) return;
  if (rng_->random() < human.hesitate_chance) sleep(rng_->uniform(0.25, 0.8));
}

void InputLayer::pause(double seconds) { sleep(seconds * settings_->pause_scale()); }

void InputLayer::sleep(double seconds) { control_->sleep(seconds); }

// ---- bookkeeping ------------------------------------------------------------------

double InputLayer::seconds_since_input() const { return clock_->monotonic() - last_input_at_.load(); }

ReleasePrimitives InputLayer::release_primitives() {
  // Straight to the platform by scan code, so that the Escape guard cannot
  // keep a held Escape (the recovery Escape's) down, and so that releases
  // still go out once the layer itself is gone.
  std::weak_ptr<InputLayer> weak = weak_from_this();
  std::shared_ptr<platform::InputSink> sink = platform_.input;
  ReleasePrimitives out;
  out.key_up = [weak, sink](const std::string& key) {
    if (!sink || !platform::send_named_key(*sink, key, false)) throw std::runtime_error("cannot release key " + key);
    if (auto self = weak.lock()) {
      self->mark_key(key, false);
      self->after("keyUp", {key});
    }
  };
  out.mouse_up = [weak, sink](platform::MouseButton button) {
    if (!sink) throw std::runtime_error(std::string("cannot release mouse button ") + platform::to_text(button));
    sink->mouse_button(button, false);
    if (auto self = weak.lock()) {
      self->mark_button(button, false);
      self->after("mouseUp", {}, {{"button", platform::to_text(button)}});
    }
  };
  return out;
}

// ---- the process's layers ------------------------------------------------------------

void InputLayer::attach(const std::shared_ptr<InputLayer>& layer) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.layers[layer->platform_.input.get()] = layer;
}

std::shared_ptr<InputLayer> InputLayer::for_platform(const platform::Platform& platform,
                                                     std::shared_ptr<Clock> clock) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (auto it = r.layers.find(platform.input.get()); it != r.layers.end()) {
      if (auto layer = it->second.lock()) return layer;
    }
  }
  RunControl& control = RunControl::instance();
  auto layer = std::make_shared<InputLayer>(platform, clock ? std::move(clock) : control.clock(),
                                            run_control_input(control), InputSettings::shared());
  control.set_release_primitives(layer->release_primitives());
  attach(layer);
  return layer;
}

}  // namespace coinwick
