// The control panel's settings rows in its scrolled upper part: the Advanced
// switch, the API key and gw2bltc link rows and the basic settings grid,
// with the checks behind them.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "common/pyval.h"
#include "common/text.h"
#include "gui/control_panel.h"
#include "gui/settings_gui.h"
#include "gui/settings_schema.h"
#include "gui/theme_widgets.h"
#include "market/data_controller.h"
#include "market/limit_settings.h"
#include "screen/input_settings.h"

namespace coinwick::gui {

namespace fs = std::filesystem;
using tk::Value;

namespace {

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

// The stored gw2bltc links, as the item sourcing reads them.
std::vector<Json> stored_links(const Json& cfg) {
  auto it = cfg.find("gw2bltc_lists");
  if (it == cfg.end() || !pyval::truthy(*it)) return {};
  if (it->is_array()) return std::vector<Json>(it->begin(), it->end());
  if (it->is_string()) return {*it};
  return {};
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

std::string stored_key(const Json& cfg) {
  auto it = cfg.find("api_key");
  if (it == cfg.end() || !pyval::truthy(*it)) return "";
  return value_text(*it);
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
  seen_config();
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

void ControlPanel::refresh_key(bool keep_edit) {
  if (const std::optional<std::string> reason = app_settings::unreadable_reason()) {
    // Neither "saved" nor "missing": the key may be in the file, unread.
    tk_({key_note_, "configure", "-text", unreadable_key_text(*reason), "-fg", T.red});
    return;
  }
  const std::string key = stored_key(app_settings::load());
  if (!keep_edit || key_var_.text() == key_shown_) {
    key_var_.set(Value(key));
    key_shown_ = key;
  }
  if (!key.empty()) {
    tk_({key_note_, "configure", "-text", "API key saved.", "-fg", T.ok});
  } else {
    tk_({key_note_, "configure", "-text", NO_KEY_TEXT, "-fg", T.warn});
  }
}

void ControlPanel::save_key() {
  const std::string key = text::strip(key_var_.text());
  reveal_note(key_note_);
  try {
    app_settings::save_basic("api_key", key);
  } catch (const std::exception& e) {
    tk_({key_note_, "configure", "-text", "Not saved: " + app_settings::describe(e) + ".", "-fg", T.red});
    return;
  }
  seen_config();
  refresh_key();
}

void ControlPanel::refresh_link(const std::string& text, const std::string& colour, bool keep_edit) {
  const Json cfg = app_settings::load();
  const std::string link = first_link(cfg);
  if (!keep_edit || link_var_.text() == link_shown_) {
    link_var_.set(Value(link));
    link_shown_ = link;
  }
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
  reveal_note(link_note_);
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
  seen_config();
  refresh_link();
  if (!typed.empty()) {
    status("gw2bltc link saved; used from the next Start.");
  } else if (links.empty()) {
    status("gw2bltc link removed: gw2tp only from the next Start.");
  } else {
    status("gw2bltc link removed; the other link(s) are used from the next Start.");
  }
}

// ------------------------------------------------------------ following config.json

ControlPanel::FileStamp ControlPanel::config_stamp() {
  struct stat st {};
  if (::stat(app_settings::config_path().c_str(), &st) != 0) return {};
  return {.exists = true,
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::int64_t>(st.st_size),
          .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

void ControlPanel::seen_config() { config_seen_ = config_stamp(); }

void ControlPanel::follow_config() {
  const FileStamp now = config_stamp();
  if (config_seen_ && *config_seen_ == now) return;
  // Taken before the rows read the file: a change while they read it is
  // followed at the next look.
  config_seen_ = now;
  refresh_key(true);
  refresh_link("", "", true);
  refresh_basics("", "", true);
}

void ControlPanel::reveal_note(const std::string& note) {
  tk_.after_idle(
      [this, note] {
        if (!tk_.exists(view_)) return;
        tk_.update_idletasks();
        scroll_into_view(tk_, view_, note);
      },
      root_);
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

void ControlPanel::refresh_basics(const std::string& text, const std::string& colour, bool keep_edits) {
  const Json cfg = app_settings::load();
  for (size_t i = 0; i < basic_fields.size(); ++i) {
    if (keep_edits && basic_vars_[i].text() != basic_shown_[i]) continue;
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
  reveal_note(basic_note_);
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
      // The note says what became of this Save; the values saved before the
      // failure show in their fields already.
      seen_config();
      tk_({basic_note_, "configure", "-text", "Not saved: " + app_settings::describe(e) + ".", "-fg", T.red});
      return;
    }
  }
  seen_config();
  refresh_basics("Saved; used from the next Start.", T.ok);
  status("Settings saved: used from the next Start.");
}

}  // namespace coinwick::gui
