// The control panel's run buttons and what they do: the state line, Start,
// Pause and Stop, the close request, and the hotkey line with its editor.

#include <algorithm>

#include "app/app_settings.h"
#include "common/text.h"
#include "gui/control_panel.h"
#include "gui/settings_gui.h"
#include "gui/theme_widgets.h"
#include "screen/input_settings.h"

namespace coinwick::gui {

using tk::Value;

namespace {

const char* const MIDDLE_DOT = "\xC2\xB7";

using text::upper_ascii;

}  // namespace

// ------------------------------------------------------------ decision tables

RunView show_state(bool running, bool paused, bool stopping) {
  RunView v;
  if (running && paused) {
    v.text = "Paused", v.colour = "warn";
  } else if (running && stopping) {
    v.text = "Stopping...", v.colour = "warn";
  } else if (running) {
    v.text = "Running", v.colour = "ok";
  } else {
    v.text = "Stopped", v.colour = "muted";
  }
  v.start = !running;
  v.pause = running && !stopping;
  v.stop = running && !stopping;
  // "Resume" only on a button that can resume: a greyed one after a stop
  // offers nothing.
  v.pause_label = v.pause && paused ? "Resume" : "Pause";
  return v;
}

ButtonLook look(const Palette& T, bool outline, const std::string& colour, const std::string& hover, bool on,
                bool hovered) {
  if (!on) return {outline ? T.bg : T.grey_btn, T.faint, T.grey_btn, "arrow"};
  if (outline) {
    return hovered ? ButtonLook{colour, T.deep, colour, "hand2"} : ButtonLook{T.bg, colour, colour, "hand2"};
  }
  return {hovered ? hover : colour, colour == T.green ? T.on_trim : T.strong, mix(colour, "#FFFFFF", 0.35), "hand2"};
}

std::string hotkey_line(const HotkeyMap& keys) {
  const std::string dot = std::string("   ") + MIDDLE_DOT + "   ";
  return "Hotkeys:  Start " + keys.start + dot + "Pause/Resume " + keys.pause + dot + "Stop " + keys.stop;
}

std::optional<std::string> hotkey_for_keysym(std::string_view keysym) {
  static const std::array<std::pair<std::string_view, std::string_view>, 6> named = {{
      {"Insert", "Insert"},
      {"Pause", "Pause"},
      {"Scroll_Lock", "Scroll Lock"},
      {"Prior", "Page Up"},
      {"Page_Up", "Page Up"},
      {"Next", "Page Down"},
  }};
  for (const auto& [sym, name] : named) {
    if (keysym == sym) return std::string(name);
  }
  if (keysym == "Page_Down") return std::string("Page Down");
  // F1 .. F12 are their own names.
  if (keysym.size() >= 2 && keysym.size() <= 3 && keysym[0] == 'F') {
    const std::string_view digits = keysym.substr(1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        digits[0] != '0') {
      const int n = std::stoi(std::string(digits));
      if (n >= 1 && n <= 12) return std::string(keysym);
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------------ the run buttons

struct ControlPanel::HotkeyDialog {
  KeyDialog ui;
  HotkeyMap keys;
  std::optional<size_t> waiting;
};

void ControlPanel::make_button(Button& b, const std::string& parent, const std::string& text,
                               std::function<void()> command, const std::string& colour, const std::string& hover) {
  b.path = label(parent, {"-text", text, "-font", f_label_, "-padx", 16, "-pady", 6, "-highlightthickness", 2},
                 "button");
  b.colour = colour;
  b.hover = hover;
  b.enabled = true;
  Button* self = &b;
  tk_.bind(b.path, "<Button-1>", [self, command = std::move(command)](const tk::Event&) {
    if (self->enabled) command();
  });
  tk_.bind(b.path, "<Enter>", [this, self](const tk::Event&) {
    if (self->enabled) paint(*self, true);
  });
  tk_.bind(b.path, "<Leave>", [this, self](const tk::Event&) { paint(*self); });
  paint(b);
}

void ControlPanel::paint(const Button& b, bool hovered) {
  const ButtonLook l = look(T, outline_, b.colour, b.hover, b.enabled, hovered);
  tk_({b.path, "configure", "-bg", l.bg, "-fg", l.fg, "-highlightbackground", l.ring, "-highlightcolor", l.ring,
       "-cursor", l.cursor});
}

void ControlPanel::enable(Button& b, bool on) {
  b.enabled = on;
  paint(b);
}

// ------------------------------------------------------------ run state and commands

bool ControlPanel::show_state() {
  const bool is_running = running();
  RunControl& control = *options_.control;
  const RunView v = gui::show_state(is_running, control.is_paused(), control.is_stopping());
  tk_({state_lbl_, "configure", "-text", v.text, "-fg", T.at(v.colour)});
  enable(start_b_, v.start);
  enable(pause_b_, v.pause);
  tk_({pause_b_.path, "configure", "-text", v.pause_label});
  enable(stop_b_, v.stop);
  if (state_.was_running != is_running) show_adv();
  if (state_.was_running && !is_running) refresh_profit();
  state_.was_running = is_running;
  return is_running;
}

void ControlPanel::do_start() {
  if (running()) return;
  // The settings window's form would be saved over what the session has
  // just read; a session starts only on settings that stay as they are.
  if (settings_open_) {
    status("Close the advanced settings window before starting the bot.");
    return;
  }
  // The key row says what the file holds now, as the refusals below do.
  follow_config();
  // A file that cannot be read holds no key the session could use, whatever
  // the key row showed when it was read last.
  if (const std::optional<std::string> reason = app_settings::unreadable_reason()) {
    refresh_key();
    status(unreadable_start_text(app_settings::config_path(), *reason));
    return;
  }
  if (text::strip(stored_key(app_settings::load())).empty()) {
    status("Enter your GW2 API key first (and press Save).");
    return;
  }
  // The session reads what is stored; a field showing something else would
  // be shown all session while another value is kept.
  if (const std::vector<std::string> unsaved = unsaved_basics(); !unsaved.empty()) {
    std::string names;
    for (const std::string& name : unsaved) names += (names.empty() ? "" : ", ") + name;
    status("Not started: " + names + " " + (unsaved.size() == 1 ? "shows" : "show") +
           " a value that is not saved. Press Save (or Return) to use it, or put back the stored value.");
    return;
  }
  state_.session_start = options_.clock->now();
  start_bot_();
  show_state();
}

void ControlPanel::do_pause() {
  if (!running()) return;
  options_.control->toggle_pause("Pause button");
  show_state();
}

void ControlPanel::do_stop() {
  if (!running()) return;
  options_.control->request_stop("Stop button");
  show_state();
}

void ControlPanel::on_close() {
  // The settings window goes with the panel: edits in it that are not saved
  // are asked about first, as its own Close asks.
  if (settings_window_ && !settings_window_->may_close()) return;
  state_.closing = true;
  if (running()) {
    status("Window closed: stopping the bot, then closing.");
    options_.control->request_stop(WINDOW_CLOSED_STOP);
    return;
  }
  tk_.try_call({"destroy", root_});
}

// ------------------------------------------------------------ hotkeys

void ControlPanel::show_hotkeys() { tk_({hk_lbl_, "configure", "-text", hotkey_line(options_.control->hotkeys())}); }

ControlPanel::KeyDialog ControlPanel::key_dialog() const {
  if (!dialog_) return {};
  return dialog_->ui;
}

void ControlPanel::change_keys() {
  if (dialog_ && tk_.exists(dialog_->ui.win)) return;
  auto d = std::make_shared<HotkeyDialog>();
  d->keys = options_.control->hotkeys();
  KeyDialog& ui = d->ui;
  ui.win = tk_.child_path(root_, "hotkeys");
  tk_({"toplevel", ui.win, "-bg", T.bg});
  tk_({"wm", "title", ui.win, "Hotkeys"});
  tk_({"wm", "transient", ui.win, root_});
  tk_({"wm", "resizable", ui.win, 0, 0});
  const std::string intro =
      label(ui.win, {"-text",
                     "Click Set, then press the new key. Allowed: F1-F12, Insert, Pause, Scroll Lock, Page Up, Page "
                     "Down (F1-F5 are profession skills in the game).",
                     "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-wraplength", 360, "-justify", "left", "-padx",
                     14, "-pady", 10});
  tk_({"pack", intro, "-fill", "x"});
  static const std::array<const char*, 3> titles = {"Start", "Pause / Resume", "Stop"};
  for (size_t i = 0; i < HOTKEY_ACTIONS.size(); ++i) {
    const std::string row = tk_.child_path(ui.win, "row");
    tk_({"frame", row, "-bg", T.bg, "-padx", 14, "-pady", 4});
    tk_({"pack", row, "-fill", "x"});
    const std::string title = label(row, {"-text", titles[i], "-bg", T.bg, "-fg", T.text, "-font", f_label_,
                                          "-width", 14, "-anchor", "w"});
    tk_({"pack", title, "-side", "left"});
    ui.key_labels[i] = label(row, {"-text", d->keys.get(HOTKEY_ACTIONS[i]), "-bg", T.deep, "-fg", T.strong, "-font",
                                   f_label_, "-width", 12},
                             "key");
    tk_({"pack", ui.key_labels[i], "-side", "left", "-padx", 8});
    ui.set_buttons[i] = label(row, {"-text", "Set", "-bg", T.grey_btn, "-fg", T.strong, "-font", f_small_, "-padx",
                                    10, "-pady", 3, "-cursor", "hand2"},
                              "set");
    tk_({"pack", ui.set_buttons[i], "-side", "left"});
    tk_.bind(ui.set_buttons[i], "<Button-1>", [this, d, i](const tk::Event&) {
      d->waiting = i;
      tk_({d->ui.key_labels[i], "configure", "-text", "press a key...", "-fg", T.warn});
      tk_.try_call({"focus", "-force", d->ui.win});
    });
  }
  // A refusal names the key and why: it wraps to the width the intro gives
  // the dialog, never widening it.
  ui.msg = label(ui.win, {"-text", "", "-bg", T.bg, "-fg", T.warn, "-font", f_small_, "-wraplength", 300, "-justify",
                          "left", "-anchor", "w", "-padx", 14},
                 "msg");
  tk_({"pack", ui.msg, "-fill", "x"});
  wrap_to_width(tk_, ui.msg);
  const std::string bar = tk_.child_path(ui.win, "bar");
  tk_({"frame", bar, "-bg", T.bg, "-padx", 14, "-pady", 12});
  tk_({"pack", bar, "-fill", "x"});
  ui.save = label(bar, {"-text", "Save", "-bg", T.green, "-fg", T.on_trim, "-font", f_label_, "-padx", 14, "-pady", 5,
                        "-cursor", "hand2"},
                  "save");
  tk_({"pack", ui.save, "-side", "right", "-padx", Value::list({8, 0})});
  ui.cancel = label(bar, {"-text", "Cancel", "-bg", T.grey_btn, "-fg", T.strong, "-font", f_label_, "-padx", 14,
                          "-pady", 5, "-cursor", "hand2"},
                    "cancel");
  tk_({"pack", ui.cancel, "-side", "right", "-padx", Value::list({8, 0})});

  // Keys are taken by their symbol: the key code is a Windows virtual-key
  // code only on Windows.
  tk_.bind(ui.win, "<KeyPress>", [this, d](const tk::Event& e) {
    if (!d->waiting) return;
    const size_t i = *d->waiting;
    d->waiting.reset();
    if (auto name = hotkey_for_keysym(e.keysym)) {
      if (i == 0) d->keys.start = *name;
      if (i == 1) d->keys.pause = *name;
      if (i == 2) d->keys.stop = *name;
      tk_({d->ui.msg, "configure", "-text", ""});
    } else {
      tk_({d->ui.msg, "configure", "-text", "'" + e.keysym + "' cannot be used (the bot types or presses it itself)."});
    }
    tk_({d->ui.key_labels[i], "configure", "-text", d->keys.get(HOTKEY_ACTIONS[i]), "-fg", T.strong});
  });
  tk_.bind(ui.save, "<Button-1>", [this, d](const tk::Event&) {
    const Json mapping = d->keys.to_json();
    if (auto problem = check_hotkeys(mapping)) {
      tk_({d->ui.msg, "configure", "-text", *problem + "."});
      return;
    }
    const std::string interact = InputSettings::shared()->interact_key();
    if (const auto action = interact_key_hotkey(interact, d->keys)) {
      tk_({d->ui.msg, "configure", "-text",
           "'" + d->keys.get(*action) + "' is the game's Interact key (" + upper_ascii(interact) +
               "), which the bot presses itself; choose another " + std::string(*action) + " key."});
      return;
    }
    options_.control->set_hotkeys(mapping);
    try {
      app_settings::save_basic("hotkeys", mapping);
    } catch (const std::exception& e) {
      // The keys act for this run; the user learns that they were not kept.
      tk_({d->ui.msg, "configure", "-text", "In use, but not saved: " + app_settings::describe(e) + "."});
      return;
    }
    show_hotkeys();
    const HotkeyMap& k = d->keys;
    status("Hotkeys: Start " + k.start + ", Pause " + k.pause + ", Stop " + k.stop + ".");
    tk_.try_call({"destroy", d->ui.win});
  });
  tk_.bind(ui.cancel, "<Button-1>", [this, d](const tk::Event&) { tk_.try_call({"destroy", d->ui.win}); });
  dialog_ = d;
  tk_.on_destroy(ui.win, [this, d] {
    if (dialog_ == d) dialog_.reset();
  });
  dark_title_bar(tk_, ui.win, options_.title_bar.get(), options_.assets);
  tk_.try_call({"grab", "set", ui.win});
}

}  // namespace coinwick::gui
