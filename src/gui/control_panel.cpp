#include "gui/control_panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "common/pyval.h"
#include "common/text.h"
#include "gui/settings_gui.h"
#include "gui/settings_layout.h"
#include "gui/settings_schema.h"
#include "gui/theme_widgets.h"
#include "market/data_controller.h"
#include "market/ledger_tail.h"
#include "market/limit_settings.h"
#include "screen/input_settings.h"

namespace coinwick::gui {

namespace fs = std::filesystem;
using tk::Value;

namespace {

const char* const MIDDLE_DOT = "\xC2\xB7";
const char* const BULLET = "\xE2\x80\xA2";

const std::string BLTC_DOMAIN(DataController::BLTC_HOST);

const std::string NO_KEY_TEXT =
    "Paste your GW2 API key (account, inventories, characters, tradingpost, wallet) and press Save.";
const std::string LINK_STORED_TEXT = "Items from gw2tp, plus the items on this gw2bltc search.";
const std::string NO_LINK_TEXT =
    "Optional. Items come from gw2tp; paste a " + BLTC_DOMAIN + " search link (your filters) to add its items too.";
const std::string LINK_REFUSED_TEXT =
    "That is not a " + BLTC_DOMAIN + " search link (" + BLTC_DOMAIN + "/en/tp/search?...); not saved.";
const std::string NUMBERS_REFUSED_TEXT = "Gold reserve and run time must be numbers (0 or more); not saved.";
const std::string BLANK_RESERVE_TEXT = "Gold reserve needs a number (0 or more); not saved.";

// Font families, best first; the theme's own families are Windows fonts, so a
// Debian system falls back to DejaVu.
const std::vector<std::string> FALLBACK_FAMILIES = {"Segoe UI", "DejaVu Sans"};

using text::upper_ascii;

// A stored value as the panel shows it: text as it is, whole numbers without
// ".0", true and false as the settings files' tools write them.
std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      return std::to_string(static_cast<long long>(d));
    }
    return pyval::float_text(d);
  }
  return v.dump();
}

// A whole number when the value has no fractional part (and fits), else the
// decimal number.
Json number_json(double d) {
  if (d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  return d;
}

// The api_key of the settings as text: empty for a missing, null, false,
// zero or empty value.
std::string stored_key(const Json& cfg) {
  auto it = cfg.find("api_key");
  if (it == cfg.end() || !pyval::truthy(*it)) return "";
  return value_text(*it);
}

// The stored gw2bltc links, as the item sourcing reads them.
std::vector<Json> stored_links(const Json& cfg) {
  auto it = cfg.find("gw2bltc_lists");
  if (it == cfg.end() || !pyval::truthy(*it)) return {};
  if (it->is_array()) return std::vector<Json>(it->begin(), it->end());
  if (it->is_string()) return {*it};
  return {};
}

// The sections below the settings rows: always on view, whatever the
// window's height.
bool is_lower_section(std::string_view name) {
  return name == "status" || name == "buttons" || name == "hotkeys" || name == "profit" || name == "activity";
}

std::string first_link(const Json& cfg) {
  const std::vector<Json> links = stored_links(cfg);
  return links.empty() ? std::string() : value_text(links.front());
}

}  // namespace

// ------------------------------------------------------------ decision tables

std::string unreadable_start_text(const fs::path& config, const std::string& reason) {
  return fmt::format("Not started: {} could not be read ({}). Correct or remove the file (it is left as it is), "
                     "then press Start again.",
                     config.string(), reason);
}

std::string unreadable_key_text(const std::string& reason) {
  return "config.json could not be read (" + reason +
         "): a key in it cannot be used until the file is corrected or removed.";
}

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

int lines_to_trim(int end_line, int limit) { return std::max(0, end_line - limit); }

std::vector<ProfitCell> profit_grid(const std::vector<ProfitRow>& rows) {
  std::vector<ProfitCell> out;
  int cell = 0;
  for (const auto& row : rows) {
    ProfitCell c{.label = row.label, .text = {}, .colour = {}};
    if (const auto* text = std::get_if<std::string>(&row.value)) {
      c.text = *text;
      c.colour = "text";
      c.span = true;
    } else {
      const std::int64_t amount = std::get<std::int64_t>(row.value);
      c.text = coins(amount, true);
      c.colour = amount > 0 ? "ok" : amount < 0 ? "red" : "text";
    }
    // A spanning row always starts a grid row.
    if (c.span && cell % 2 == 1) ++cell;
    c.row = cell / 2;
    c.pair = cell % 2;
    cell += c.span ? 2 : 1;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::int64_t> session_profit(double start, const LedgerReader& read_ledger, const fs::path& data_dir) {
  std::optional<LedgerView> ledger;
  try {
    const fs::path dir = data_dir.empty() ? settings::config_path().parent_path() / "data" : data_dir;
    ledger = read_ledger(dir);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ledger) return std::nullopt;
  return earned_since(*ledger, start);
}

LedgerReader trade_ledger_reader() {
  // What was read is kept, so each call reads only what the tally appended
  // since. The panel's reading thread and the settings window share it.
  struct Kept {
    std::mutex mu;
    fs::path dir;
    std::optional<market::LedgerTail> tail;
  };
  auto kept = std::make_shared<Kept>();
  return [kept](const fs::path& data_dir) -> std::optional<LedgerView> {
    std::lock_guard lock(kept->mu);
    if (!kept->tail || kept->dir != data_dir) {
      kept->tail.emplace(data_dir);
      kept->dir = data_dir;
    }
    market::LedgerTail& tail = *kept->tail;
    if (!tail.update()) return std::nullopt;
    LedgerView view;
    view.sales.reserve(tail.sales().size());
    for (const auto& s : tail.sales()) {
      view.sales.push_back({.when = s.when, .units = s.units, .proceeds = s.proceeds, .cost = s.cost});
    }
    for (auto& [name, lots] : tail.stock()) {
      std::vector<LedgerLotRow> rows;
      for (const auto& lot : lots) rows.push_back({.quantity = lot.quantity, .unit_price = lot.unit});
      view.stock.emplace_back(std::move(name), std::move(rows));
    }
    return view;
  };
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

std::string basic_display(const Json& cfg, std::string_view key) {
  const Json* v = nullptr;
  if (cfg.is_object()) {
    auto it = cfg.find(std::string(key));
    if (it != cfg.end() && !it->is_null()) v = &*it;
  }
  if (v == nullptr) {
    if (key == "gold_reserve") return value_text(Json(limit_settings::DEFAULT_GOLD_RESERVE));
    if (key == "max_runtime_hours") return "0";
    return "";
  }
  return value_text(*v);
}

BasicCheck check_basics(const BasicTexts& typed, const HotkeyMap& hotkeys, const BasicChanged& changed) {
  BasicCheck out;
  BasicTexts t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = text::strip(typed[i]);

  // A blank reserve is no amount: stored as 0 it would let the bot spend
  // every coin.
  if (changed[0] && t[0].empty()) {
    out.refusal = BLANK_RESERVE_TEXT;
    return out;
  }

  // Infinity and not-a-number are refused with every other non-number: a run
  // time of "inf" or a reserve of "nan" would reach the bot as a number that
  // compares with nothing.
  std::array<double, 2> numbers{};
  for (size_t i = 0; i < 2; ++i) {
    if (!changed[i]) continue;
    const std::optional<double> v = t[i].empty() ? std::optional<double>(0.0) : pyval::parse_float(t[i]);
    if (!v || !std::isfinite(*v) || *v < 0) {
      out.refusal = NUMBERS_REFUSED_TEXT;
      return out;
    }
    // Past these a limit cannot be held as copper or as a deadline.
    if (*v > (i == 0 ? limit_settings::MAX_GOLD : 1.0e6)) {
      out.refusal = "Gold reserve must be at most 10000000 gold and run time at most 1000000 hours; not saved.";
      return out;
    }
    numbers[i] = *v;
  }

  const std::string k = text::lower(t[3]);
  if (changed[3] && !k.empty()) {
    // By key, not by spelling: "pageup" is the hotkey "Page Up".
    const bool refused =
        k == "esc" || k == "escape" || !platform::scan_key(k) || interact_key_hotkey(k, hotkeys).has_value();
    if (refused) {
      out.refusal = "'" + t[3] +
                    "' cannot be the Interact key (not a key the bot can press, or one of its hotkeys); not saved.";
      return out;
    }
  }
  // Only what the user changed is written: a field left as shown keeps the
  // value stored, whatever the settings window or the file says meanwhile.
  if (changed[0]) out.values.emplace_back("gold_reserve", number_json(numbers[0]));
  if (changed[1]) out.values.emplace_back("max_runtime_hours", number_json(numbers[1]));
  if (changed[2]) out.values.emplace_back("character_name", t[2]);
  if (changed[3]) out.values.emplace_back("interact_key", k.empty() ? Json(nullptr) : Json(k));
  return out;
}

bool is_bltc_link(const std::string& text) { return DataController::is_bltc_link(text); }

// ------------------------------------------------------------ status queue

void LineQueue::put(const StatusItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(item);
}

std::optional<StatusItem> LineQueue::take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  StatusItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// ------------------------------------------------------------ the window

struct ControlPanel::HotkeyDialog {
  KeyDialog ui;
  HotkeyMap keys;
  std::optional<size_t> waiting;
};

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

// ------------------------------------------------------------ Advanced switch

void ControlPanel::build_advanced() {
  adv_on_ = app_settings::advanced_enabled();
  const std::string adv = tk_.child_path(upper_, "adv");
  tk_({"frame", adv, "-bg", T.bg, "-padx", 16, "-pady", 10});
  section("advanced", adv, {"-fill", "x"});
  toggle_ = tk_.child_path(adv, "toggle");
  tk_({"canvas", toggle_, "-width", 42, "-height", 24, "-bg", T.bg, "-highlightthickness", 0, "-bd", 0, "-cursor",
       "hand2"});
  tk_({"pack", toggle_, "-side", "left"});
  const std::string title =
      label(adv, {"-text", "Advanced settings", "-bg", T.bg, "-fg", T.strong, "-font", f_label_, "-padx", 8});
  tk_({"pack", title, "-side", "left"});
  open_adv_ = label(adv, {"-text", "Open advanced settings", "-bg", T.bg, "-fg", T.faint, "-font", f_small_,
                          "-cursor", "arrow"},
                    "open");
  tk_({"pack", open_adv_, "-side", "right"});
  adv_note_ = label(upper_, {"-text", "", "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-anchor", "w", "-justify",
                             "left", "-wraplength", 470, "-padx", 16},
                    "adv_note");
  wrap_to_width(tk_, adv_note_);
  section("advanced", adv_note_, {"-fill", "x"});
  tk_.bind(toggle_, "<Button-1>", [this](const tk::Event&) { flip_adv(); });
  tk_.bind(open_adv_, "<Button-1>", [this](const tk::Event&) { open_advanced(); });
}

void ControlPanel::draw_toggle() {
  const std::string& track = adv_on_ ? T.green : T.switch_off;
  tk_({toggle_, "delete", "all"});
  tk_({toggle_, "create", "oval", 0, 0, 24, 24, "-fill", track, "-outline", track});
  tk_({toggle_, "create", "oval", 18, 0, 42, 24, "-fill", track, "-outline", track});
  tk_({toggle_, "create", "rectangle", 12, 0, 30, 24, "-fill", track, "-outline", track});
  const int k = adv_on_ ? 21 : 3;
  const std::string& knob = adv_on_ ? T.strong : T.muted;
  tk_({toggle_, "create", "oval", k, 3, k + 18, 21, "-fill", knob, "-outline", knob});
}

void ControlPanel::show_adv() {
  draw_toggle();
  const bool usable = adv_on_ && !running();
  tk_({open_adv_, "configure", "-fg", usable ? T.accent : T.faint, "-cursor", usable ? "hand2" : "arrow"});
  if (adv_on_) {
    tk_({adv_note_, "configure", "-text",
         "Your own settings are in use. Only change them if you understand what they do.", "-fg", T.warn});
  } else {
    tk_({adv_note_, "configure", "-text", "Off: the bot uses its default settings (recommended).", "-fg", T.muted});
  }
}

void ControlPanel::flip_adv() {
  if (running()) {
    status("Stop the bot before changing Advanced settings.");
    return;
  }
  const bool turning_on = !adv_on_;
  tk::Dialogs& dialogs = tk_.dialogs();
  const bool ok =
      turning_on
          ? dialogs.ask_ok_cancel(root_, "Advanced settings",
                                  std::string(settings::ADVANCED_WARNING) + "\n\nTurn advanced settings on?", true)
          : dialogs.ask_ok_cancel(root_, "Advanced settings",
                                  "Go back to the default settings? Your advanced changes are kept and come back if "
                                  "you tick this again.");
  // The question box runs the event loop: meanwhile the window may have
  // gone, or the start key may have started a session.
  if (!ok || !alive()) return;
  if (running()) {
    status("Stop the bot before changing Advanced settings.");
    return;
  }
  std::optional<std::string> problem;
  std::string changes;
  try {
    problem = app_settings::set_advanced(turning_on, &changes);
  } catch (const std::exception& e) {
    // Parking the user's own values failed; config.json is as it was.
    problem = app_settings::describe(e);
  }
  if (problem) {
    dialogs.error(root_, "Advanced settings", "Not changed: " + *problem + ".");
    return;
  }
  adv_on_ = turning_on;
  status(turning_on ? "Advanced settings on: your own settings are used from the next Start."
                    : "Advanced settings off: the default settings are used from the next Start.");
  if (!changes.empty()) status(changes);
  if (alive()) show_adv();
}

void ControlPanel::open_advanced() {
  if (!adv_on_ || running() || settings_open_) return;
  settings_open_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{settings_open_};
  if (options_.open_settings) {
    options_.open_settings(tk_, root_);
  } else {
    SettingsWindowOptions o;
    // The panel's own figures: the ledger is read on the panel's reading
    // thread, never on this one, and new figures reach the window as they
    // come in.
    o.profit = shown_profit_;
    o.title_bar = options_.title_bar;
    o.assets = options_.assets;
    o.clock = options_.clock;
    run_settings_window(tk_, root_, o, [this](SettingsWindow* window) { settings_window_ = window; });
  }
  // The panel may have been closed while the settings window was open.
  if (!alive()) return;
  // Every row shows what the window may have saved, so that no later Save
  // of a row writes back what it showed before.
  refresh_key();
  refresh_link();
  refresh_basics();
}

// ------------------------------------------------------------ key and link rows

void ControlPanel::build_key_rows() {
  // Wrapped like the link's note: the no-key text is wider than the window.
  const EntryRow key = entry_row({.row = "keyrow", .entry = "key", .pady = 8, .title = "GW2 API key", .section = "api_key",
                                  .note = "key_note", .hidden = true},
                                 key_var_, [this] { save_key(); });
  key_entry_ = key.entry;
  key_note_ = key.note;
  save_key_b_ = key.save;
  const EntryRow link = entry_row({.row = "linkrow", .entry = "link", .pady = 4, .title = "gw2bltc link", .section = "gw2bltc_link",
                                   .note = "link_note", .hidden = false},
                                  link_var_, [this] { save_link(); });
  link_entry_ = link.entry;
  link_note_ = link.note;
  save_link_b_ = link.save;
}

ControlPanel::EntryRow ControlPanel::entry_row(const EntryRowSpec& spec, tk::Var& var,
                                               const std::function<void()>& save) {
  EntryRow out;
  const std::string row = tk_.child_path(upper_, spec.row);
  tk_({"frame", row, "-bg", T.bg, "-padx", 16, "-pady", spec.pady});
  section(spec.section, row, {"-fill", "x"});
  const std::string title = label(row, {"-text", spec.title, "-bg", T.bg, "-fg", T.text, "-font", f_label_});
  tk_({"pack", title, "-side", "left"});
  var = tk_.variable(root_, Value(""));
  out.entry = tk_.child_path(row, spec.entry);
  {
    std::vector<Value> words{"entry", out.entry, "-textvariable", var.name()};
    if (spec.hidden) {
      words.emplace_back("-show");
      words.emplace_back(BULLET);
    }
    for (Value word : {Value("-width"), Value(34), Value("-font"), Value(f_small_)}) words.push_back(word);
    words.insert(words.end(), E_.begin(), E_.end());
    tk_.call(words);
  }
  tk_({"pack", out.entry, "-side", "left", "-padx", Value::list({10, 6}), "-ipady", 4});
  out.note = label(upper_, {"-text", "", "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-anchor", "w", "-justify",
                            "left", "-wraplength", 500, "-padx", 16},
                   spec.note);
  wrap_to_width(tk_, out.note);
  section(spec.section, out.note, {"-fill", "x"});
  out.save = small_button(row, "Save");
  tk_({"pack", out.save, "-side", "left"});
  tk_.bind(out.save, "<Button-1>", [save](const tk::Event&) { save(); });
  tk_.bind(out.entry, "<Return>", [save](const tk::Event&) { save(); });
  return out;
}

void ControlPanel::refresh_key() {
  if (const std::optional<std::string> reason = app_settings::unreadable_reason()) {
    // Neither "saved" nor "missing": the key may be in the file, unread.
    tk_({key_note_, "configure", "-text", unreadable_key_text(*reason), "-fg", T.red});
    return;
  }
  const std::string key = stored_key(app_settings::load());
  key_var_.set(Value(key));
  if (!key.empty()) {
    tk_({key_note_, "configure", "-text", "API key saved.", "-fg", T.ok});
  } else {
    tk_({key_note_, "configure", "-text", NO_KEY_TEXT, "-fg", T.warn});
  }
}

void ControlPanel::save_key() {
  const std::string key = text::strip(key_var_.text());
  try {
    app_settings::save_basic("api_key", key);
  } catch (const std::exception& e) {
    tk_({key_note_, "configure", "-text", "Not saved: " + app_settings::describe(e) + ".", "-fg", T.red});
    return;
  }
  refresh_key();
}

void ControlPanel::refresh_link(const std::string& text, const std::string& colour) {
  const Json cfg = app_settings::load();
  const std::string link = first_link(cfg);
  link_var_.set(Value(link));
  std::string stored_text = LINK_STORED_TEXT;
  if (const size_t more = stored_links(cfg).size(); more > 1) {
    stored_text += fmt::format(" {} more link(s) are kept and used too (see the advanced settings).", more - 1);
  }
  const std::string shown = !text.empty() ? text : (link.empty() ? NO_LINK_TEXT : stored_text);
  const std::string fg = !colour.empty() ? colour : (link.empty() ? T.muted : T.ok);
  tk_({link_note_, "configure", "-text", shown, "-fg", fg});
}

void ControlPanel::save_link() {
  const std::string typed = text::strip(link_var_.text());
  if (!typed.empty() && !is_bltc_link(typed)) {
    refresh_link(LINK_REFUSED_TEXT, T.red);
    link_var_.set(Value(typed));
    return;
  }
  // The row edits the first link; the others, entered in the settings
  // window, stay.
  std::vector<Json> links = stored_links(app_settings::load());
  if (!links.empty()) links.erase(links.begin());
  if (!typed.empty()) links.insert(links.begin(), Json(typed));
  try {
    app_settings::save_basic("gw2bltc_lists", Json(links));
  } catch (const std::exception& e) {
    refresh_link("Not saved: " + app_settings::describe(e) + ".", T.red);
    link_var_.set(Value(typed));
    return;
  }
  refresh_link();
  if (!typed.empty()) {
    status("gw2bltc link saved; used from the next Start.");
  } else if (links.empty()) {
    status("gw2bltc link removed: gw2tp only from the next Start.");
  } else {
    status("gw2bltc link removed; the other link(s) are used from the next Start.");
  }
}

// ------------------------------------------------------------ basic settings grid

void ControlPanel::build_basics() {
  const std::string basics = tk_.child_path(upper_, "basics");
  tk_({"frame", basics, "-bg", T.bg, "-padx", 16, "-pady", 6});
  section("basics", basics, {"-fill", "x"});
  for (size_t i = 0; i < basic_fields.size(); ++i) {
    const BasicField& f = basic_fields[i];
    const std::string title = label(basics, {"-text", std::string(f.label), "-bg", T.bg, "-fg", T.text, "-font",
                                             f_small_, "-anchor", "w"});
    tk_({"grid", title, "-row", 2 * f.row, "-column", f.col, "-sticky", "w", "-padx", Value::list({0, 6}), "-pady",
         Value::list({4, 0})});
    basic_vars_[i] = tk_.variable(root_, Value(""));
    basic_entries_[i] = tk_.child_path(basics, "entry");
    std::vector<Value> words{"entry", basic_entries_[i], "-textvariable", basic_vars_[i].name(), "-width", f.width,
                             "-font", f_small_};
    words.insert(words.end(), E_.begin(), E_.end());
    tk_.call(words);
    tk_({"grid", basic_entries_[i], "-row", 2 * f.row, "-column", f.col + 1, "-sticky", "w", "-padx",
         Value::list({0, 18}), "-pady", Value::list({4, 0}), "-ipady", 3});
    tk_.bind(basic_entries_[i], "<Return>", [this](const tk::Event&) { save_basics(); });
    const std::string tip =
        label(basics, {"-text", std::string(f.tip), "-bg", T.bg, "-fg", T.faint, "-font", f_small_, "-anchor", "w"});
    // The right-hand tips may run on below the Save button.
    tk_({"grid", tip, "-row", 2 * f.row + 1, "-column", f.col, "-columnspan", f.col == 0 ? 2 : 3, "-sticky", "w"});
  }
  basic_note_ = label(upper_, {"-text", "", "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-anchor", "w",
                               "-justify", "left", "-wraplength", 500, "-padx", 16},
                      "basic_note");
  wrap_to_width(tk_, basic_note_);
  section("basics", basic_note_, {"-fill", "x"});
  basics_save_ = small_button(basics, "Save");
  tk_({"grid", basics_save_, "-row", 0, "-column", 4, "-rowspan", 2, "-sticky", "e"});
  // At the window's narrowest the entries give up width, never the Save
  // button its label.
  tk_({"grid", "columnconfigure", basics, 1, "-weight", 1});
  tk_({"grid", "columnconfigure", basics, 3, "-weight", 1});
  tk_.bind(basics_save_, "<Button-1>", [this](const tk::Event&) { save_basics(); });
}

void ControlPanel::refresh_basics(const std::string& text, const std::string& colour) {
  const Json cfg = app_settings::load();
  for (size_t i = 0; i < basic_fields.size(); ++i) {
    basic_shown_[i] = basic_display(cfg, basic_fields[i].key);
    basic_vars_[i].set(Value(basic_shown_[i]));
  }
  tk_({basic_note_, "configure", "-text", text.empty() ? std::string("Used from the next Start.") : text, "-fg",
       colour.empty() ? T.faint : colour});
}

std::vector<std::string> ControlPanel::unsaved_basics() {
  const Json cfg = app_settings::load();
  std::vector<std::string> out;
  for (size_t i = 0; i < basic_fields.size(); ++i) {
    if (text::strip(basic_vars_[i].text()) != text::strip(basic_display(cfg, basic_fields[i].key))) {
      out.emplace_back(basic_fields[i].label);
    }
  }
  // The link chooses what is bought as much as the basics limit it.
  if (text::strip(link_var_.text()) != first_link(cfg)) out.emplace_back("gw2bltc link");
  return out;
}

void ControlPanel::save_basics() {
  BasicTexts typed;
  BasicChanged changed{};
  for (size_t i = 0; i < typed.size(); ++i) {
    typed[i] = basic_vars_[i].text();
    changed[i] = text::strip(typed[i]) != text::strip(basic_shown_[i]);
  }
  const BasicCheck check = check_basics(typed, options_.control->hotkeys(), changed);
  if (check.refusal) {
    // What the user typed stays, in every field, for them to correct.
    tk_({basic_note_, "configure", "-text", *check.refusal, "-fg", T.red});
    return;
  }
  if (check.values.empty()) {
    refresh_basics("Nothing changed; the fields show what is stored.");
    return;
  }
  for (const auto& [key, value] : check.values) {
    try {
      app_settings::save_basic(key, value);
    } catch (const std::exception& e) {
      tk_({basic_note_, "configure", "-text", "Not saved: " + app_settings::describe(e) + ".", "-fg", T.red});
      return;
    }
  }
  refresh_basics("Saved; used from the next Start.", T.ok);
  status("Settings saved: used from the next Start.");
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
  hk_lbl_ = label(hk, {"-text", "", "-bg", T.bg, "-fg", T.muted, "-font", f_small_, "-anchor", "w"}, "keys");
  tk_({"pack", hk_lbl_, "-side", "left"});
  hk_change_ = label(hk, {"-text", "Change keys", "-bg", T.bg, "-fg", T.accent, "-font", f_small_, "-cursor", "hand2"},
                     "change");
  tk_({"pack", hk_change_, "-side", "right"});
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
  state_.closing = true;
  if (running()) {
    status("Window closed: stopping the bot, then closing.");
    options_.control->request_stop(WINDOW_CLOSED_STOP);
    return;
  }
  tk_.try_call({"destroy", root_});
}

// ------------------------------------------------------------ activity log and drain

void ControlPanel::add_line(const StatusItem& item) {
  tk_({log_, "configure", "-state", "normal"});
  tk_({log_, "insert", "end", format_local_time(item.time, "%H:%M  "), "time"});
  tk_({log_, "insert", "end", item.text + "\n"});
  const std::string end = tk_({log_, "index", "end-1c"}).text();
  const int end_line = std::stoi(end.substr(0, end.find('.')));
  if (const int excess = lines_to_trim(end_line); excess > 0) {
    tk_({log_, "delete", "1.0", std::to_string(excess + 1) + ".0"});
  }
  tk_({log_, "configure", "-state", "disabled"});
  tk_({log_, "see", "end"});
}

void ControlPanel::drain() {
  while (auto item = lines_->take()) add_line(*item);
  if (auto figures = profit_.take()) show_profit(*figures);
  // A stop signal (the system shutting down, the terminal closed, Ctrl+C)
  // closes the panel as its close box does; the session, told by the
  // signal itself, stops first.
  if (!state_.closing && options_.control->interrupted()) {
    state_.closing = true;
    if (running()) {
      status("Stop signal: stopping the bot, then closing.");
    } else if (options_.print) {
      options_.print(options_.signal_line ? options_.signal_line() : "--- Closing: a stop signal arrived ---");
    }
  }
  HotkeyWatcher& hotkeys = *options_.hotkeys;
  if (hotkeys.start_requested()) {
    hotkeys.clear_start_request();
    if (!running() && !state_.closing) do_start();
  }
  const bool is_running = show_state();
  if (state_.closing && !is_running) {
    tk_.try_call({"destroy", root_});
    return;
  }
  tk_.after(DRAIN_MS, [this] { drain(); }, root_);
}

// ------------------------------------------------------------ profit section

void ControlPanel::refresh_profit() { profit_.request(state_.session_start); }

void ControlPanel::settle_profit() {
  profit_.wait_idle();
  if (auto figures = profit_.take()) show_profit(*figures);
}

void ControlPanel::show_profit(const ProfitFigures& figures) {
  shown_profit_ = figures;
  if (settings_window_) settings_window_->show_profit(figures);
  for (const auto& child : tk_({"winfo", "children", profit_rows_}).items()) tk_({"destroy", child});
  if (!figures.rows) {
    const std::string l = label(profit_rows_, {"-text", "No trades recorded yet.", "-bg", T.deep, "-fg", T.text,
                                               "-font", f_small_, "-anchor", "w"});
    tk_({"pack", l, "-fill", "x", "-pady", Value::list({4, 0})});
  } else {
    tk_({"grid", "columnconfigure", profit_rows_, 1, "-weight", 1});
    tk_({"grid", "columnconfigure", profit_rows_, 3, "-weight", 1});
    for (const ProfitCell& c : profit_grid(*figures.rows)) {
      const std::string name = label(profit_rows_, {"-text", c.label, "-bg", T.deep, "-fg", T.muted, "-font",
                                                    f_small_, "-anchor", "w"});
      tk_({"grid", name, "-row", c.row, "-column", 2 * c.pair, "-sticky", "w", "-pady", Value::list({2, 0}), "-padx",
           Value::list({0, 6})});
      const std::string value = label(profit_rows_, {"-text", c.text, "-bg", T.deep, "-fg", T.at(c.colour), "-font",
                                                     f_small_, "-anchor", "e"});
      const int right = !c.span && c.pair == 0 ? 14 : 0;
      tk_({"grid", value, "-row", c.row, "-column", 2 * c.pair + 1, "-columnspan", c.span ? 3 : 1, "-sticky", "e",
           "-pady", Value::list({2, 0}), "-padx", Value::list({0, right})});
    }
  }
  const auto& earned = figures.earned;
  tk_({earned_lbl_, "configure", "-text", "Earned this session: " + (earned ? coins(*earned, true) : "-"), "-fg",
       earned && *earned > 0 ? T.ok : T.text});
}

void ControlPanel::profit_tick() {
  refresh_profit();
  if (!state_.closing) tk_.after(REFRESH_PROFIT_MS, [this] { profit_tick(); }, root_);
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
  ui.msg = label(ui.win, {"-text", "", "-bg", T.bg, "-fg", T.warn, "-font", f_small_, "-padx", 14}, "msg");
  tk_({"pack", ui.msg, "-fill", "x"});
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

// ------------------------------------------------------------ entry point

void run_control_panel(std::function<void()> start_bot, std::function<bool()> is_running, bool autostart,
                       PanelOptions options) {
  tk::Interp tk("coinwick");
  ControlPanel panel(tk, std::move(start_bot), std::move(is_running), std::move(options));
  if (autostart) panel.do_start();
  panel.run();
}

}  // namespace coinwick::gui
