#pragma once
// The game input layer: the one road by which key presses and mouse actions
// reach the game. Composite operations (press, write, click) are built on the
// layer's own tracked primitives (keyDown, keyUp, mouseDown, mouseUp), so
// every input passes, in this order: the Escape guard, the run-control
// checkpoint and the per-input hook (the newest UIController's guard chain),
// then is sent and recorded for the held-input bookkeeping. Releases (keyUp,
// mouseUp) skip the checkpoint and the hook, so a held key or button can
// always be let go, after a stop and while a guard would refuse input.
//
// Mouse moves follow a human-like path and are not tracked inputs. The raw
// scan-code keys (extended End/Home/Delete, the one recovery Escape, keys
// typed by scan code with Shift) are tracked like every other key, and what
// they hold down is recorded as held while they hold it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/control.h"
#include "common/clock.h"
#include "common/rng.h"
#include "platform/platform.h"
#include "screen/input_settings.h"
#include "screen/screen_types.h"

namespace coinwick {

// What the input layer needs of run control. The adapter over RunControl is
// the program's; tests put a recorder in between.
class InputRunControl {
 public:
  virtual ~InputRunControl() = default;
  virtual void checkpoint() = 0;
  virtual void note_input(const std::string& name, const InputArgs& args, const InputKwargs& kwargs) = 0;
  // The interruptible sleep: on the bot thread a stop ends it with BotStopped.
  virtual void sleep(double seconds) = 0;
  // A short text for the status feed.
  virtual void status(const std::string& text) = 0;
};

std::shared_ptr<InputRunControl> run_control_input(RunControl& control);

// Run control for input with no session behind it (the saved-screen check,
// benchmarks): nothing to check, note or show, and its waits go to `clock`.
class ClockRunControl : public InputRunControl {
 public:
  explicit ClockRunControl(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void checkpoint() override {}
  void note_input(const std::string&, const InputArgs&, const InputKwargs&) override {}
  void sleep(double seconds) override { clock_->sleep(seconds); }
  void status(const std::string&) override {}

 private:
  std::shared_ptr<Clock> clock_;
};

// An input that was not sent because the proof that it would reach the game
// failed at the moment it was due. Nothing of it is held afterwards.
class InputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the proof before a key or button going down is asked about: the
// operation, and for a button the point the cursor is at.
struct InputProofAsk {
  std::string name;
  bool button = false;
  std::optional<ScreenPoint> point;
};

class InputLayer : public std::enable_shared_from_this<InputLayer> {
 public:
  // The per-input hook, called with the operation name before the input. It
  // may wait (a covered game); it never runs while the layer holds a key or
  // a button.
  using Hook = std::function<void(const std::string& name)>;
  // Runs immediately before each key or button goes down, with no wait in
  // between: why the input would not reach the game, or none.
  using Proof = std::function<std::optional<std::string>(const InputProofAsk& ask)>;

  // The pause every operation takes after itself (not scaled by the speed).
  static constexpr double BACKEND_PAUSE = 0.03;
  // Holds of the raw scan-code presses.
  static constexpr double EXTENDED_HOLD = 0.02;
  static constexpr double ESCAPE_HOLD = 0.03;
  static constexpr std::uint16_t ESCAPE_SCANCODE = 0x01;

  // `clock` gives the times and the plain pauses; every other wait goes
  // through `control`'s sleep. No rng: an unseeded generator of its own.
  InputLayer(platform::Platform platform, std::shared_ptr<Clock> clock,
             std::shared_ptr<InputRunControl> control,
             std::shared_ptr<InputSettings> settings = InputSettings::shared(),
             std::shared_ptr<Rng> rng = nullptr);
  InputLayer(const InputLayer&) = delete;
  InputLayer& operator=(const InputLayer&) = delete;

  // ---- the hook slot -------------------------------------------------------
  // The newest hook set is the one in force; removing it (its owner is gone)
  // puts the previous owner's hook back in force.
  void set_hook(const void* owner, Hook hook, Proof proof = {});
  void remove_hook(const void* owner);

  // ---- the note at the press -----------------------------------------------
  // Runs once, immediately before the next button press of the operation
  // under way goes down: after its checkpoint, its hook and the proof of the
  // press, with no wait in between (never for a button the hook presses, nor
  // for a held one pressed again after the hook). What it throws passes on
  // with the button left up; a press refused or stopped before that point
  // never runs it. Armed and run on the sending thread only.
  using AtPress = std::function<void()>;
  // Keeps `at_press` armed for as long as it lives: a press that never came
  // leaves nothing armed for a later one.
  class ArmedPress {
   public:
    ArmedPress(InputLayer& layer, AtPress at_press) : layer_(layer) { layer_.at_press_ = std::move(at_press); }
    ~ArmedPress() { layer_.at_press_ = nullptr; }
    ArmedPress(const ArmedPress&) = delete;
    ArmedPress& operator=(const ArmedPress&) = delete;

   private:
    InputLayer& layer_;
  };

  // ---- tracked primitives ----------------------------------------------------
  // False when nothing was sent (Escape refused). A name without a key
  // throws std::invalid_argument before anything is sent.
  bool keyDown(const std::string& key);
  bool keyUp(const std::string& key);
  // At a point: moves there first (human-like).
  void mouseDown(std::optional<ScreenPoint> at = std::nullopt,
                 platform::MouseButton button = platform::MouseButton::Left);
  void mouseUp(std::optional<ScreenPoint> at = std::nullopt, platform::MouseButton button = platform::MouseButton::Left);

  // ---- composites, tracked for themselves and for each inner input --------
  // A composite is one guarded input: its checkpoint and hook run once,
  // before its first key or button goes down; each inner key or button still
  // passes the proof just before it goes down.
  // Presses and releases each key in turn, `presses` times, `interval` apart.
  // Any Escape among the keys refuses the whole call; a name without a key
  // throws std::invalid_argument before anything is sent. " " is the space
  // bar and a capital letter is its letter with Shift held.
  bool press(const std::vector<std::string>& keys, int presses = 1, double interval = 0.0);
  bool press(const std::string& key, int presses = 1, double interval = 0.0) {
    return press(std::vector<std::string>{key}, presses, interval);
  }
  // Presses each character as a key name, `interval` apart. A character
  // without a key throws std::invalid_argument before anything is sent.
  void write(const std::string& text, double interval = 0.0);
  // A chord: the keys go down in order and come up in reverse ("ctrl", "a").
  bool hotkey(const std::vector<std::string>& keys);
  void typewrite(const std::string& text, double interval = 0.0);
  void click(std::optional<ScreenPoint> at = std::nullopt, int clicks = 1, double interval = 0.0,
             platform::MouseButton button = platform::MouseButton::Left);

  // ---- raw scan-code keys (tracked as "press") -----------------------------
  // End, Home or Delete ("end", "home", "delete", exactly) as extended keys.
  // Another name throws std::invalid_argument before anything is sent.
  void press_extended(const std::string& key);
  // The one Escape the bot ever presses: closes a hung trading post.
  void recovery_escape();
  // One key by its scan code (set 1, not extended), with Shift held around it
  // when asked. Scan code 1 (Escape) is refused; a code without a key name
  // throws std::invalid_argument before anything is sent.
  bool press_scancode(std::uint16_t scan, bool shift = false);
  // One character pressed and released as the keyboard's active layout
  // types it (Shift or AltGr held as its level needs), tracked as "press"
  // and held under its character key name meanwhile. False, with nothing
  // sent, when the layout has no key for it.
  bool type_character(char32_t c);
  // One keyboard event straight to the system: no guard, no bookkeeping.
  void send_key_input(std::uint16_t scan, unsigned flags);

  // ---- mouse ----------------------------------------------------------------
  // The human-like move (a plain move when human input is off, the cursor
  // cannot be read, or the target is under 3 px away). Not a tracked input.
  void moveTo(int x, int y);
  std::optional<ScreenPoint> position() const;
  // The virtual screen: every monitor, also those left of or above the
  // primary one.
  std::optional<platform::Rect> screen_bounds() const;

  // ---- pauses ---------------------------------------------------------------
  // seconds times a random factor 0.65..1.45 with human input on.
  double human_gap(double seconds);
  // Now and then (hesitate_chance) a stop of 0.25..0.8 s, with human input on.
  void maybe_hesitate();
  // seconds times the speed setting, interruptible.
  void pause(double seconds);
  // An interruptible wait of exactly `seconds`.
  void sleep(double seconds);

  // ---- bookkeeping ----------------------------------------------------------
  double seconds_since_input() const;
  // Releases through the raw path (a held Escape included), noting each.
  ReleasePrimitives release_primitives();

  InputSettings& settings() { return *settings_; }
  Rng& rng() { return *rng_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  InputRunControl& control() { return *control_; }

  // ---- the process's layers --------------------------------------------------
  // The layer attached for this platform's input sink; when none is alive, a
  // new one over RunControl::instance() and the shared settings, which also
  // becomes run control's way of releasing held input.
  static std::shared_ptr<InputLayer> for_platform(const platform::Platform& platform,
                                                  std::shared_ptr<Clock> clock);
  // Makes `layer` the one for_platform answers for its input sink.
  static void attach(const std::shared_ptr<InputLayer>& layer);

 private:
  // What the layer itself holds down now: key names, then buttons.
  struct Held {
    std::vector<std::string> keys;
    std::vector<platform::MouseButton> buttons;
  };
  // Marks a composite in progress: inner inputs skip the checkpoint and hook.
  struct Nest {
    explicit Nest(int& depth) : depth_(depth) { ++depth_; }
    ~Nest() { --depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    int& depth_;
  };

  platform::InputSink& sink();
  void before(const std::string& name);
  // The proof before a key or button goes down; a failed one lets go of all
  // the layer holds and throws InputRefused.
  void prove(const std::string& name, bool button);
  void mark_key(const std::string& name, bool down);
  void mark_button(platform::MouseButton button, bool down);
  Held held_now() const;
  void let_go(const Held& held);
  void after(const std::string& name, const InputArgs& args, const InputKwargs& kwargs = {});
  bool refuses_escape(const std::vector<std::string>& keys) const;
  bool key_event_named(const std::string& key, bool down);
  bool press_keys(const std::vector<std::string>& keys, int presses, double interval);
  void write_as(const std::string& name, const std::string& text, double interval);
  void raw_move(int x, int y, bool with_pause);
  void plain_pause(double seconds);
  std::string scan_name(std::uint16_t scan) const;

  platform::Platform platform_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<InputRunControl> control_;
  std::shared_ptr<InputSettings> settings_;
  std::shared_ptr<Rng> rng_;

  struct Hooks {
    Hook hook;
    Proof proof;
  };
  mutable std::mutex hook_mu_;
  std::vector<std::pair<const void*, Hooks>> hooks_;
  // Composites in progress on the sending thread.
  int depth_ = 0;
  // The armed note, and how deep the sending thread is in input that is not
  // the operation's own press (the hook's, a held button pressed again).
  AtPress at_press_;
  int aside_ = 0;
  mutable std::mutex held_mu_;
  Held held_;
  std::atomic<double> last_input_at_;
};

// Keeps an owner's hook in force on a layer for as long as it lives.
class InputHookRegistration {
 public:
  InputHookRegistration() = default;
  ~InputHookRegistration() { reset(); }
  InputHookRegistration(const InputHookRegistration&) = delete;
  InputHookRegistration& operator=(const InputHookRegistration&) = delete;

  void install(const std::shared_ptr<InputLayer>& layer, const void* owner, InputLayer::Hook hook,
               InputLayer::Proof proof = {}) {
    reset();
    layer->set_hook(owner, std::move(hook), std::move(proof));
    layer_ = layer;
    owner_ = owner;
  }
  void reset() {
    if (auto layer = layer_.lock()) layer->remove_hook(owner_);
    layer_.reset();
    owner_ = nullptr;
  }

 private:
  std::weak_ptr<InputLayer> layer_;
  const void* owner_ = nullptr;
};

}  // namespace coinwick
