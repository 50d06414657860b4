// The control panel's frame: the window, its fonts and blocks in their order,
// the scrolled view of the settings rows, the blocks below it that stay on
// view, and panel mode's entry point. The rows, the run buttons and the
// activity live in control_panel_rows.cpp, control_panel_buttons.cpp and
// control_panel_activity.cpp.

#include "gui/control_panel.h"

#include <algorithm>

#include "gui/settings_layout.h"
#include "gui/theme_widgets.h"

namespace coinwick::gui {

using tk::Value;

namespace {

// Font families, best first; the theme's own families are Windows fonts, so a
// Debian system falls back to DejaVu.
const std::vector<std::string> FALLBACK_FAMILIES = {"Segoe UI", "DejaVu Sans"};

// The sections below the settings rows: always on view, whatever the
// window's height.
bool is_lower_section(std::string_view name) {
  return name == "status" || name == "buttons" || name == "hotkeys" || name == "profit" || name == "activity";
}

}  // namespace

// ------------------------------------------------------------ the window

ControlPanel::ControlPanel(tk::Interp& tk, std::function<void()> start_bot, std::function<bool()> is_running,
                           PanelOptions options)
    : tk_(tk),
      start_bot_(std::move(start_bot)),
      is_running_(std::move(is_running)),
      options_(std::move(options)),
      th_(theme()),
      T(settings_palette()),
      profit_(options_.read_ledger, options_.data_dir, options_.clock) {
  // The panel's theme becomes the settings window's too, so the windows
  // opened from here and the title bars draw with the same colours.
  for (const auto& [key, colour] : th_.colors.entries()) T.at(key) = *colour;
  settings_sky() = th_.sky;
  outline_ = th_.buttons == "outline";

  root_ = tk_.child_path(".", "panel");
  tk_({"toplevel", root_});
  try {
    build();
  } catch (...) {
    teardown();
    throw;
  }
}

ControlPanel::~ControlPanel() { teardown(); }

void ControlPanel::teardown() noexcept {
  if (start_key_on_) {
    options_.hotkeys->enable_start_key(false);
    start_key_on_ = false;
  }
  if (listener_) {
    options_.control->feed().remove_status_listener(*listener_);
    listener_.reset();
  }
  if (!root_.empty() && tk_.exists(root_)) tk_.try_call({"destroy", root_});
}

void ControlPanel::build() {
  const WindowRecord& win = WINDOW;
  tk_({"wm", "title", root_, win.title});
  tk_({root_, "configure", "-bg", T.bg});

  const std::vector<std::string> installed = tk_.font_families();
  std::vector<std::string> wanted{th_.font};
  wanted.insert(wanted.end(), FALLBACK_FAMILIES.begin(), FALLBACK_FAMILIES.end());
  const std::optional<std::string> family = pick_family(wanted, installed);
  std::vector<std::string> title_wanted{th_.title_font};
  title_wanted.insert(title_wanted.end(), wanted.begin(), wanted.end());
  f_title_ = tk_.font(root_, pick_family(title_wanted, installed), 20, true);
  f_label_ = tk_.font(root_, family, 10, true);
  f_text_ = tk_.font(root_, family, 10, false);
  f_small_ = tk_.font(root_, family, 9, false);
  f_head_ = tk_.font(root_, family, 8, true);

  for (const auto& [option, value] : entry_options(th_)) {
    E_.push_back("-" + option);
    E_.push_back(value);
  }
  state_ = PanelState{.session_start = options_.clock->now()};
  lines_ = std::make_shared<LineQueue>();

  build_view();
  const tk::Interp::Area area = tk_.work_area(root_);
  const Placement place =
      panel_placement(win, {.x = area.x, .y = area.y, .width = area.width, .height = area.height});
  // On a screen too low for the whole window the band gives the settings
  // rows some of its height.
  const int band_height = place.height < win.height ? 90 : 150;
  const std::string band =
      synth_header(tk_, upper_, th_, win.title, win.subtitle, f_title_, f_small_, band_height, options_.assets);
  section("header", band, {"-fill", "x"});
  build_advanced();
  build_key_rows();
  build_basics();
  build_lower_blocks();

  auto reg = options_.control->feed().add_status_listener(
      [lines = lines_](const StatusItem& item) { lines->put(item); });
  listener_ = reg.id;
  for (const auto& item : reg.backlog) add_line(item);

  tk_({"wm", "protocol", root_, "WM_DELETE_WINDOW", tk_.command0(root_, [this] { on_close(); })});
  tk_.update_idletasks();
  // The settings rows scroll in the upper view; the state line, the
  // buttons, the profit and the activity are packed first, from the bottom
  // up, so that a window shorter than its content takes the room from the
  // view and never from them.
  auto pack_block = [this](std::string_view name, bool from_bottom) {
    for (const auto& [block, widgets] : blocks_) {
      if (block != name) continue;
      const auto pack_one = [this, from_bottom](const auto& entry) {
        std::vector<Value> words{"pack", entry.first};
        words.insert(words.end(), entry.second.begin(), entry.second.end());
        if (from_bottom) {
          words.emplace_back("-side");
          words.emplace_back("bottom");
        }
        tk_.call(words);
      };
      if (from_bottom) {
        std::for_each(widgets.rbegin(), widgets.rend(), pack_one);
      } else {
        std::for_each(widgets.begin(), widgets.end(), pack_one);
      }
    }
  };
  for (auto name = SECTIONS.rbegin(); name != SECTIONS.rend(); ++name) {
    if (is_lower_section(*name)) pack_block(*name, true);
  }
  tk_({"pack", view_box_, "-side", "top", "-fill", "both"});
  for (std::string_view name : SECTIONS) {
    if (!is_lower_section(name)) pack_block(name, false);
  }
  tk_({"wm", "minsize", root_, place.min_width, place.min_height});
  tk_({"wm", "maxsize", root_, std::max(place.width, area.width),
       std::max(place.height, area.height - TITLE_BAR_ALLOWANCE)});
  tk_({"wm", "geometry", root_, place.geometry()});
  dark_title_bar(tk_, root_, options_.title_bar.get(), options_.assets);

  profit_tick();
  seen_config();
  refresh_key();
  refresh_link();
  refresh_basics();
  show_adv();
  show_hotkeys();

  // A press of the start key before the window was shown starts nothing.
  options_.hotkeys->clear_start_request();
  options_.hotkeys->enable_start_key(true);
  start_key_on_ = true;
  tk_.after(DRAIN_MS, [this] { drain(); }, root_);
}

void ControlPanel::run() {
  tk_.wait_window(root_);
  // Another program may destroy the window without a close request: that
  // is a close all the same, and the session stops the way a close stops it
  // (held input let go, the log saved) before the program goes on to end.
  if (!running()) return;
  state_.closing = true;
  status("Window closed: stopping the bot, then closing.");
  options_.control->request_stop(WINDOW_CLOSED_STOP);
  while (running()) options_.control->clock()->sleep(DRAIN_MS / 1000.0);
}

void ControlPanel::section(std::string_view name, const std::string& widget, std::vector<Value> pack) {
  for (auto& [block, widgets] : blocks_) {
    if (block == name) {
      widgets.emplace_back(widget, std::move(pack));
      return;
    }
  }
  blocks_.push_back({std::string(name), {{widget, std::move(pack)}}});
}

std::string ControlPanel::label(const std::string& parent, std::vector<Value> options, std::string_view stem) {
  const std::string l = tk_.child_path(parent, stem);
  std::vector<Value> words{"label", l};
  words.insert(words.end(), options.begin(), options.end());
  tk_.call(words);
  return l;
}

std::string ControlPanel::small_button(const std::string& parent, const std::string& text) {
  return label(parent,
               {"-text", text, "-bg", T.grey_btn, "-fg", T.strong, "-font", f_small_, "-padx", 10, "-pady", 3,
                "-cursor", "hand2"},
               "save");
}

bool ControlPanel::alive() { return tk_.exists(root_); }
bool ControlPanel::running() const { return is_running_ && is_running_(); }
void ControlPanel::status(const std::string& text) const { options_.control->feed().status(text); }

// ------------------------------------------------------------ the scrolled upper part

void ControlPanel::build_view() {
  view_box_ = tk_.child_path(root_, "upper");
  tk_({"frame", view_box_, "-bg", T.bg});
  view_ = tk_.child_path(view_box_, "view");
  tk_({"canvas", view_, "-bg", T.bg, "-highlightthickness", 0, "-bd", 0, "-height", 1, "-width", 1});
  view_bar_ = tk_.child_path(view_box_, "bar");
  tk_({"scrollbar", view_bar_, "-orient", "vertical", "-command", Value::list({view_, "yview"})});
  tk_({view_, "configure", "-yscrollcommand", Value::list({view_bar_, "set"}), "-yscrollincrement", 20});
  tk_({"pack", view_, "-side", "left", "-fill", "both", "-expand", 1});
  upper_ = tk_.child_path(view_, "rows");
  tk_({"frame", upper_, "-bg", T.bg});
  const std::string item = tk_({view_, "create", "window", 0, 0, "-anchor", "nw", "-window", upper_}).text();
  // The view asks for the rows' whole height; the packer gives it less when
  // the window is shorter, and the bar then shows.
  auto fit = [this] {
    if (!tk_.exists(upper_)) return;
    const long long need = tk_({"winfo", "reqheight", upper_}).to_int();
    if (tk_({view_, "cget", "-height"}).to_int() != need) tk_({view_, "configure", "-height", need});
    tk_({view_, "configure", "-scrollregion", Value::list({0, 0, 1, need})});
    const bool cut = tk_({"winfo", "height", view_}).to_int() < need;
    const bool shown = tk_({"winfo", "manager", view_bar_}).text() == "pack";
    if (cut && !shown) tk_({"pack", view_bar_, "-side", "right", "-fill", "y", "-before", view_});
    if (!cut && shown) {
      tk_({"pack", "forget", view_bar_});
      tk_({view_, "yview", "moveto", 0});
    }
  };
  tk_.bind(upper_, "<Configure>", [fit](const tk::Event&) { fit(); });
  tk_.bind(view_, "<Configure>", [this, item, fit](const tk::Event& e) {
    tk_({view_, "itemconfigure", item, "-width", e.width});
    fit();
  });
  // The wheel over the settings rows scrolls them (X11: buttons 4 and 5).
  auto wheel = [this](const tk::Event& e, int delta) {
    if (e.widget.rfind(view_, 0) != 0 || tk_({"winfo", "manager", view_bar_}).text() != "pack") return;
    tk_({view_, "yview", "scroll", delta > 0 ? -1 : 1, "units"});
  };
  tk_.bind(root_, "<MouseWheel>", [wheel](const tk::Event& e) { wheel(e, e.delta); });
  tk_.bind(root_, "<Button-4>", [wheel](const tk::Event& e) { wheel(e, x11_wheel_delta(4)); });
  tk_.bind(root_, "<Button-5>", [wheel](const tk::Event& e) { wheel(e, x11_wheel_delta(5)); });
}

// ------------------------------------------------------------ lower blocks

void ControlPanel::build_lower_blocks() {
  // State line.
  const std::string top = tk_.child_path(root_, "top");
  tk_({"frame", top, "-bg", T.bg, "-padx", 16, "-pady", 12});
  section("status", top, {"-fill", "x"});
  state_lbl_ = label(top, {"-text", "Starting", "-bg", T.bg, "-fg", T.warn, "-font", f_label_, "-anchor", "w"},
                     "state");
  tk_({"pack", state_lbl_, "-side", "left"});
  earned_lbl_ = label(top, {"-text", "", "-bg", T.bg, "-fg", T.text, "-font", f_text_, "-anchor", "e"}, "earned");
  tk_({"pack", earned_lbl_, "-side", "right"});

  // Run buttons.
  const std::string bar = tk_.child_path(root_, "bar");
  tk_({"frame", bar, "-bg", T.bg, "-padx", 16});
  section("buttons", bar, {"-fill", "x"});
  make_button(start_b_, bar, "Start", [this] { do_start(); }, T.green, T.green_hover);
  make_button(pause_b_, bar, "Pause", [this] { do_pause(); }, T.accent, T.accent_hover);
  make_button(stop_b_, bar, "Stop", [this] { do_stop(); }, T.red, mix(T.red, "#000000", 0.2));
  for (const Button* b : {&start_b_, &pause_b_, &stop_b_}) {
    tk_({"pack", b->path, "-side", "left", "-padx", Value::list({0, 8})});
  }

  // Hotkey line.
  const std::string hk = tk_.child_path(root_, "hk");
  tk_({"frame", hk, "-bg", T.bg, "-padx", 16, "-pady", 6});
  section("hotkeys", hk, {"-fill", "x"});
  hk_lbl_ = label(hk, {"-text", "", "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-anchor", "w", "-justify", "left"},
                  "keys");
  hk_change_ = label(hk, {"-text", "Change keys", "-bg", T.bg, "-fg", T.accent, "-font", f_small_, "-cursor", "hand2"},
                     "change");
  // The link is packed first: long key names wrap the line in the room it
  // leaves instead of pushing it out.
  tk_({"pack", hk_change_, "-side", "right"});
  tk_({"pack", hk_lbl_, "-side", "left", "-fill", "x", "-expand", 1});
  wrap_to_width(tk_, hk_lbl_);
  tk_.bind(hk_change_, "<Button-1>", [this](const tk::Event&) { change_keys(); });

  // Profit box.
  const auto [profit_box, profit] = neon_box(tk_, root_, th_, th_.neon2);
  section("profit", profit_box, {"-fill", "x", "-padx", 16, "-pady", Value::list({10, 0})});
  const std::string head = label(profit, {"-text", "GOLD PROFIT (FILLED ORDERS)", "-bg", T.deep, "-fg", th_.neon2,
                                          "-font", f_head_, "-anchor", "w"},
                                 "head");
  tk_({"pack", head, "-fill", "x"});
  profit_rows_ = tk_.child_path(profit, "rows");
  tk_({"frame", profit_rows_, "-bg", T.deep});
  tk_({"pack", profit_rows_, "-fill", "x"});
  // Until the first figures are read (a long ledger takes a while).
  const std::string reading = label(profit_rows_, {"-text", "Reading the trade ledger...", "-bg", T.deep, "-fg",
                                                   T.muted, "-font", f_small_, "-anchor", "w"});
  tk_({"pack", reading, "-fill", "x", "-pady", Value::list({4, 0})});

  // Activity log.
  const std::string heading = label(root_, {"-text", "ACTIVITY", "-bg", T.bg, "-fg", th_.neon, "-font", f_head_,
                                            "-anchor", "w"},
                                    "activity");
  section("activity", heading, {"-fill", "x", "-padx", 16, "-pady", Value::list({14, 4})});
  const auto [activity_box, frame] = neon_box(tk_, root_, th_, "", {0, 0});
  section("activity", activity_box, {"-fill", "both", "-expand", 1, "-padx", 16, "-pady", Value::list({0, 16})});
  log_ = tk_.child_path(frame, "log");
  const std::string scroll = tk_.child_path(frame, "scroll");
  tk_({"text", log_, "-bg", T.deep, "-fg", T.text, "-font", f_small_, "-wrap", "word", "-relief", "flat", "-bd", 0,
       "-padx", 10, "-pady", 8, "-height", 8, "-insertbackground", T.deep, "-selectbackground", T.select, "-cursor",
       "arrow"});
  tk_({"scrollbar", scroll, "-orient", "vertical", "-command", Value::list({log_, "yview"})});
  tk_({log_, "configure", "-yscrollcommand", Value::list({scroll, "set"}), "-state", "disabled"});
  tk_({log_, "tag", "configure", "time", "-foreground", T.faint});
  tk_({"pack", scroll, "-side", "right", "-fill", "y"});
  tk_({"pack", log_, "-side", "left", "-fill", "both", "-expand", 1});
}

// ------------------------------------------------------------ entry point

void run_control_panel(std::function<void()> start_bot, std::function<bool()> is_running, bool autostart,
                       PanelOptions options) {
  tk::Interp tk("coinwick");
  ControlPanel panel(tk, std::move(start_bot), std::move(is_running), std::move(options));
  if (autostart) panel.do_start();
  panel.run();
}

}  // namespace coinwick::gui
