#include "gui/settings_gui.h"

#include <deque>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tk_fixture.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using gui::SettingsWindow;
using tk::Value;

const char* const DIRTY = "Careful \xE2\x80\x94 you have unsaved changes!";
const char* const BULLET = "\xE2\x80\xA2";

class SettingsWindowTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    dir_ = fresh_temp_dir("cw_settings_window");
    options_.path = dir_ / "config.json";
    options_.assets = dir_ / "assets";
    parent_ = make_parent();
  }
  void TearDown() override {
    window_.reset();
    TkTest::TearDown();
    fs::remove_all(dir_);
  }

  SettingsWindow& open() {
    window_ = std::make_unique<SettingsWindow>(*tk_, parent_, options_);
    tk_->update();
    return *window_;
  }
  const SettingsWindow::FieldUi& field(const settings::KeyPath& path) { return window_->field_ui(path); }
  std::string cget(const std::string& w, const char* option) { return q({w, "cget", option}); }
  std::string config_text() { return slurp(options_.path); }
  void press_ctrl_s(const std::string& focus) {
    q({"focus", "-force", focus});
    tk_->update();
    q({"event", "generate", focus, "<Control-KeyPress-s>"});
    tk_->update();
  }
  void set_text(const settings::KeyPath& path, const std::string& text) {
    field(path).var.set(Value(text));
    tk_->update();
  }

  // The profit box's figures for one sale and some stock left.
  gui::ProfitFigures sample_profit() {
    const gui::LedgerReader ledger = [](const fs::path&) -> std::optional<gui::LedgerView> {
      gui::LedgerView v;
      v.sales = {{.when = "2000-01-01T00:00:00Z", .units = 4, .proceeds = 123456, .cost = 100000}};
      v.stock = {{"Ectoplasm", {{12, 2150}}}};
      return v;
    };
    return gui::read_profit_figures(ledger, dir_, *options_.clock, 0);
  }

  fs::path dir_;
  gui::SettingsWindowOptions options_;
  std::string parent_;
  std::unique_ptr<SettingsWindow> window_;
};

// ------------------------------------------------------------ frame

TEST_F(SettingsWindowTest, OpensOnGeneralWithAMissingFileNamedInTheFooter) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  EXPECT_EQ(q({"wm", "title", w.root()}), "Coinwick - Advanced settings");
  EXPECT_EQ(q({"wm", "geometry", w.root()}), "1100x960+410+40");
  EXPECT_EQ(q({"wm", "minsize", w.root()}), "880 900");
  EXPECT_EQ(w.side_items().size(), 12u);
  EXPECT_EQ(w.current_section(), std::optional<int>(0));
  EXPECT_EQ(cget(w.title_label(), "-text"), "General");
  EXPECT_EQ(cget(w.side_items()[0], "-bg"), T.select);
  EXPECT_EQ(cget(w.file_label(), "-text"), "config.json");
  EXPECT_EQ(cget(w.status(), "-text").rfind("Could not read config.json: ", 0), 0u);
  EXPECT_EQ(cget(w.status(), "-fg"), T.red);
  EXPECT_EQ(cget(w.warning_label(), "-text").rfind("\xE2\x9A\xA0  Advanced settings change how the bot trades.", 0),
            0u);
  // The warning line stands right under the header band.
  EXPECT_EQ(items({"pack", "slaves", w.root()})[0], w.header_band());
  EXPECT_EQ(items({"pack", "slaves", w.root()})[1], w.warning_label());
  // Every input starts at its schema default: the reserve the bot keeps.
  EXPECT_EQ(field({"gold_reserve"}).var.text(), "50");
  // The sky band: 61 sky rows, 550 trim columns of two lines, two texts.
  EXPECT_EQ(items({w.header_band(), "find", "all"}).size(), 1163u);
  // The first family the window prefers that Debian has, or the default.
  if (w.family()) {
    EXPECT_TRUE(*w.family() == "DejaVu Sans" || *w.family() == "Arial") << *w.family();
  }
  EXPECT_EQ(cget(items({"pack", "slaves", w.profit_box()}).back(), "-text"), "No trades recorded yet.");
}

TEST_F(SettingsWindowTest, ValuesNoFieldCoversGetTheirOwnPage) {
  spit(options_.path, R"({"gold_reserve": 30, "mystery": {"depth": 5}})");
  SettingsWindow& w = open();
  ASSERT_EQ(w.side_items().size(), 13u);
  EXPECT_EQ(cget(w.side_items()[12], "-text"), "Other");
  EXPECT_EQ(field({"gold_reserve"}).var.text(), "30");
  click(w.side_items()[12]);
  EXPECT_EQ(cget(w.intro_label(), "-text"), "Other values found in config.json.");
  EXPECT_EQ(field({"mystery", "depth"}).var.text(), "5");
  EXPECT_EQ(cget(w.status(), "-text"), "");
}

TEST_F(SettingsWindowTest, TheWindowCannotBeMade) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(gui::run_settings_window(*tk_, ".nowhere.at.all", options_), "unavailable");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Settings window unavailable (", 0), 0u) << out;
  EXPECT_NE(out.find("); starting with config.json as it is.\n"), std::string::npos);
}

// ------------------------------------------------------------ text stays text

TEST_F(SettingsWindowTest, TypedTclStaysTextAndIsSavedAsTyped) {
  SettingsWindow& w = open();
  type(field({"character_name"}).entry, "[exit] $x {");
  type(field({"interact_key"}).entry, "}");
  click(w.side_items()[10]);
  type(field({"gw2bltc_lists"}).entry, "[puts hi], $env(HOME)");
  click(w.save_button());
  ASSERT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
  Json saved = parse_json(config_text());
  EXPECT_EQ(saved["character_name"], "[exit] $x {");
  EXPECT_EQ(saved["gw2bltc_lists"], Json::array({"[puts hi]", "$env(HOME)"}));
  EXPECT_TRUE(w.is_open());
}

TEST_F(SettingsWindowTest, TheApiKeyIsMaskedUntilShow) {
  spit(options_.path, R"({"api_key": "SECRET-KEY-123"})");
  SettingsWindow& w = open();
  const auto& key = field({"api_key"});
  EXPECT_EQ(cget(key.entry, "-show"), BULLET);
  EXPECT_EQ(cget(key.eye, "-text"), "Show");
  click(key.eye);
  EXPECT_EQ(cget(key.entry, "-show"), "");
  EXPECT_EQ(cget(key.eye, "-text"), "Hide");
  click(key.eye);
  EXPECT_EQ(cget(key.entry, "-show"), BULLET);
  // A refused save and a good one say nothing of the key.
  set_text({"gold_reserve"}, "lots");
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text").find("SECRET"), std::string::npos);
  set_text({"gold_reserve"}, "25");
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
  EXPECT_EQ(parse_json(config_text())["api_key"], "SECRET-KEY-123");
}

// ------------------------------------------------------------ dirty footer and reset

TEST_F(SettingsWindowTest, FooterFollowsTheEdits) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  const std::string entry = field({"character_name"}).entry;
  type(entry, "x");
  EXPECT_EQ(cget(w.footer(), "-bg"), T.bar);
  EXPECT_EQ(cget(w.status(), "-text"), DIRTY);
  EXPECT_EQ(cget(w.status(), "-fg"), T.warn);
  EXPECT_EQ(q({"winfo", "manager", w.reset_link()}), "pack");
  EXPECT_EQ(cget(w.close_link(), "-bg"), T.bar);
  EXPECT_EQ(cget(w.save_button(), "-bg"), T.green);
  q({"event", "generate", entry, "<KeyPress>", "-keysym", "BackSpace"});
  tk_->update();
  EXPECT_EQ(cget(w.footer(), "-bg"), T.deep);
  EXPECT_EQ(cget(w.status(), "-text"), "");
  EXPECT_EQ(q({"winfo", "manager", w.reset_link()}), "");
  EXPECT_EQ(cget(w.close_link(), "-bg"), T.deep);
}

TEST_F(SettingsWindowTest, ResetReturnsEveryPageToItsBaseline) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  set_text({"gold_reserve"}, "abc");
  click(w.side_items()[2]);
  const auto& overnight = field({"overnight", "enabled"});
  const bool was = overnight.var.truth();
  click(overnight.input);
  EXPECT_NE(overnight.var.truth(), was);
  click(w.side_items()[10]);
  click(items({"winfo", "children", field({"item_source"}).input}).back());
  click(w.save_button());  // refused: an error under gold_reserve
  EXPECT_EQ(w.current_section(), std::optional<int>(0));
  click(w.reset_link());
  EXPECT_EQ(field({"gold_reserve"}).var.text(), "50");
  EXPECT_EQ(overnight.var.truth(), was);
  EXPECT_EQ(cget(field({"gold_reserve"}).error, "-text"), "");
  EXPECT_EQ(q({"winfo", "manager", field({"gold_reserve"}).error}), "");
  EXPECT_EQ(cget(w.footer(), "-bg"), T.deep);
  EXPECT_FALSE(fs::exists(options_.path));
  // The switch is repainted from its variable: knob back where it was.
  auto knob = items({overnight.input, "coords", items({overnight.input, "find", "all"}).back()});
  EXPECT_EQ(knob[0], was ? "21.0" : "3.0");
}

// ------------------------------------------------------------ saving

TEST_F(SettingsWindowTest, RefusedSaveMarksTheFieldAndShowsItsPage) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  set_text({"overnight", "window_minutes"}, "abc");
  click(w.save_button());
  const auto& f = field({"overnight", "window_minutes"});
  EXPECT_EQ(cget(f.error, "-text"), "Must be a whole number.");
  EXPECT_EQ(q({"winfo", "manager", f.error}), "pack");
  EXPECT_EQ(cget(f.box, "-highlightbackground"), T.red);
  EXPECT_EQ(w.current_section(), std::optional<int>(2));
  EXPECT_EQ(cget(w.status(), "-text"), "1 setting needs fixing");
  EXPECT_EQ(cget(w.status(), "-fg"), T.red);
  EXPECT_FALSE(fs::exists(options_.path));
  // The ring: trim while focused, red again when the focus leaves.
  q({"focus", "-force", f.entry});
  tk_->update();
  EXPECT_EQ(cget(f.box, "-highlightbackground"), T.trim);
  q({"focus", "-force", w.root()});
  tk_->update();
  EXPECT_EQ(cget(f.box, "-highlightbackground"), T.red);
}

TEST_F(SettingsWindowTest, TheLowestFailingSectionIsShownAndAllMessagesCounted) {
  SettingsWindow& w = open();
  click(w.side_items()[3]);
  set_text({"breaks", "short_min_seconds"}, "x");  // page 5
  set_text({"profit", "min_unit_profit"}, "1.5");  // page 1
  set_text({"anti_afk", "idle_min_seconds"}, "900");
  set_text({"anti_afk", "idle_max_seconds"}, "100");  // min above max
  click(w.save_button());
  EXPECT_EQ(w.current_section(), std::optional<int>(1));
  EXPECT_EQ(cget(w.status(), "-text"), "3 settings need fixing");
}

TEST_F(SettingsWindowTest, NonFiniteNumbersAreRefused) {
  SettingsWindow& w = open();
  for (const char* text : {"inf", "nan", "-inf", "1e999", "Infinity"}) {
    set_text({"gold_reserve"}, text);
    set_text({"sell_undercut_copper"}, text);
    click(w.save_button());
    EXPECT_EQ(cget(w.status(), "-text"), "2 settings need fixing") << text;
    EXPECT_NE(cget(field({"gold_reserve"}).error, "-text"), "") << text;
  }
  EXPECT_FALSE(fs::exists(options_.path));
}

// A spending or risk limit the bot could not use (it would not start, or
// would read a looser one) is refused by its key, and the file keeps the
// value it held.
TEST_F(SettingsWindowTest, ALimitTheBotCannotUseIsRefusedByItsKeyAndTheSavedValueKept) {
  const std::string stored =
      R"({"gold_reserve": 30, "max_runtime_hours": 4, "profit": {"min_roi": 0.5}, )"
      R"("tiers": {"hot_order_budget_gold": 25}, "turnover": {"min_demand": 500, "max_imbalance": 10}})";
  spit(options_.path, stored);
  struct Case {
    settings::KeyPath path;
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {.path = {"gold_reserve"}, .text = "20000000", .key = "gold_reserve"},
      {.path = {"max_runtime_hours"}, .text = "2e6", .key = "max_runtime_hours"},
      {.path = {"profit", "min_roi"}, .text = "250", .key = "profit.min_roi"},
      {.path = {"turnover", "min_demand"}, .text = "2000000000000", .key = "turnover.min_demand"},
      {.path = {"tiers", "hot_order_budget_gold"}, .text = "1e8", .key = "tiers.hot_order_budget_gold"},
      {.path = {"turnover", "max_imbalance"}, .text = "1e13", .key = "turnover.max_imbalance"},
  };
  SettingsWindow& w = open();
  for (const Case& c : cases) {
    const std::string before = field(c.path).var.text();
    set_text(c.path, c.text);
    click(w.save_button());
    EXPECT_EQ(cget(field(c.path).error, "-text").rfind("Not saved: " + c.key + " needs ", 0), 0u)
        << c.key << ": " << cget(field(c.path).error, "-text");
    EXPECT_EQ(cget(w.status(), "-text"), "1 setting needs fixing") << c.key;
    EXPECT_EQ(config_text(), stored) << c.key;
    set_text(c.path, before);
  }
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
}

TEST_F(SettingsWindowTest, SaveWritesTheModelsDocumentAndKeepsABackup) {
  const std::string before = "{\n  \"gold_reserve\": 30,\n  \"api_key\": \"k\"\n}\n";
  spit(options_.path, before);
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  set_text({"gold_reserve"}, "45");
  press_ctrl_s(field({"gold_reserve"}).entry);
  EXPECT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
  EXPECT_EQ(cget(w.status(), "-fg"), T.ok);
  EXPECT_EQ(slurp(options_.path.string() + ".prev"), before);
  EXPECT_TRUE(w.saved());
  EXPECT_TRUE(w.is_open());
  // What the model makes of the same form, byte for byte.
  std::vector<settings::FormEntry> entries;
  for (const auto& f : w.fields()) {
    entries.push_back({f.field, f.is_bool ? Json(f.var.truth()) : Json(f.var.text())});
  }
  auto expected = settings::apply_values_detailed(parse_json(before), entries);
  const fs::path model_copy = dir_ / "model.json";
  settings::save_config(expected.new_, model_copy);
  EXPECT_EQ(config_text(), slurp(model_copy));
  EXPECT_EQ(parse_json(config_text())["gold_reserve"], 45);
  // The baseline moves to what was saved.
  set_text({"gold_reserve"}, "30");
  EXPECT_EQ(cget(w.status(), "-text"), DIRTY);
  click(w.reset_link());
  EXPECT_EQ(field({"gold_reserve"}).var.text(), "45");
  EXPECT_EQ(cget(w.status(), "-text"), "");
}

TEST_F(SettingsWindowTest, AWriteFailureIsShownAndALaterSaveWorks) {
  const fs::path folder = dir_ / "settings";
  fs::create_directories(folder);
  options_.path = folder / "config.json";
  SettingsWindow& w = open();
  // The folder is swapped for a file: a path through a file fails for every
  // user, root included, where a folder without write permission would not.
  fs::rename(folder, dir_ / "settings.away");
  spit(folder, "not a folder");
  set_text({"gold_reserve"}, "21");
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text").rfind("Could not save config.json: ", 0), 0u) << cget(w.status(), "-text");
  EXPECT_EQ(cget(w.status(), "-fg"), w.palette().red);
  EXPECT_FALSE(w.saved());
  fs::remove(folder);
  fs::rename(dir_ / "settings.away", folder);
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
  EXPECT_TRUE(w.saved());
  EXPECT_EQ(parse_json(config_text())["gold_reserve"], 21);
}

TEST_F(SettingsWindowTest, UnreadableConfigIsNeverReplaced) {
  const std::string broken = "{\"api_key\": \"k\", \"gold_reserve\": 3";
  spit(options_.path, broken);
  SettingsWindow& w = open();
  EXPECT_EQ(cget(w.status(), "-text").rfind("Could not read config.json: ", 0), 0u);
  EXPECT_EQ(cget(w.status(), "-text").find("\"k\""), std::string::npos);
  set_text({"gold_reserve"}, "25");
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text").rfind("Could not save config.json: ", 0), 0u);
  EXPECT_EQ(slurp(options_.path), broken);
  EXPECT_FALSE(fs::exists(options_.path.string() + ".prev"));
  EXPECT_FALSE(w.saved());
}

// ------------------------------------------------------------ navigation, controls, scrolling

TEST_F(SettingsWindowTest, SidebarSelectsAndHovers) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  click(w.side_items()[4]);
  EXPECT_EQ(cget(w.title_label(), "-text"), "Anti-AFK");
  EXPECT_EQ(cget(w.side_items()[4], "-bg"), T.select);
  EXPECT_EQ(cget(w.side_items()[4], "-fg"), T.strong);
  EXPECT_EQ(cget(w.side_items()[0], "-bg"), T.side);
  q({"event", "generate", w.side_items()[5], "<Enter>"});
  EXPECT_EQ(cget(w.side_items()[5], "-bg"), T.hover);
  EXPECT_EQ(cget(w.side_items()[5], "-fg"), T.text);
  q({"event", "generate", w.side_items()[4], "<Enter>"});
  EXPECT_EQ(cget(w.side_items()[4], "-bg"), T.select);
  q({"event", "generate", w.side_items()[5], "<Leave>"});
  EXPECT_EQ(cget(w.side_items()[5], "-bg"), T.side);
  EXPECT_EQ(cget(w.side_items()[5], "-fg"), T.muted);
  // Pages are kept: what was typed on one survives a switch.
  set_text({"anti_afk", "idle_min_seconds"}, "77");
  click(w.side_items()[0]);
  click(w.side_items()[4]);
  EXPECT_EQ(field({"anti_afk", "idle_min_seconds"}).var.text(), "77");
  // One page on the canvas at a time, as wide as the canvas.
  EXPECT_EQ(items({w.canvas(), "find", "all"}).size(), 1u);
  EXPECT_EQ(q({"winfo", "width", w.pages()[4]}), q({"winfo", "width", w.canvas()}));
}

TEST_F(SettingsWindowTest, SwitchesAndChoicesFollowTheirVariables) {
  SettingsWindow& w = open();
  const gui::Palette& T = w.palette();
  click(w.side_items()[1]);
  const auto& sw = field({"sell_above_cost_only"});
  sw.var.set(Value(true));
  auto shapes = items({sw.input, "find", "all"});
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(cget(sw.input, "-width"), "42");
  click(sw.input);
  EXPECT_FALSE(sw.var.truth());
  shapes = items({sw.input, "find", "all"});
  EXPECT_EQ(items({sw.input, "coords", shapes[3]}), (std::vector<std::string>{"3.0", "3.0", "21.0", "21.0"}));
  EXPECT_EQ(q({sw.input, "itemcget", shapes[0], "-fill"}), T.switch_off);
  EXPECT_EQ(q({sw.input, "itemcget", shapes[3], "-fill"}), T.muted);
  click(w.side_items()[10]);
  const auto& choice = field({"item_source"});
  auto segments = items({"winfo", "children", choice.input});
  click(segments[1]);
  EXPECT_EQ(choice.var.text(), cget(segments[1], "-text"));
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(cget(segments[i], "-bg"), i == 1 ? T.accent : T.deep);
  }
  choice.var.set(Value("none of them"));
  for (const auto& s : segments) EXPECT_EQ(cget(s, "-fg"), T.muted);
}

TEST_F(SettingsWindowTest, WheelAndTrackScrollALongPage) {
  SettingsWindow& w = open();
  click(w.side_items()[7]);  // Portfolio: 15 fields
  tk_->update();
  auto view = [&] { return items({w.canvas(), "yview"}); };
  ASSERT_LT(std::stod(view()[1]), 0.999);
  EXPECT_EQ(items({w.track(), "find", "all"}).size(), 2u);
  // X11 wheel buttons, then the <MouseWheel> event.
  q({"event", "generate", w.canvas(), "<Button-5>"});
  tk_->update();
  EXPECT_GT(std::stod(view()[0]), 0.0);
  q({"event", "generate", w.canvas(), "<Button-4>"});
  tk_->update();
  EXPECT_EQ(std::stod(view()[0]), 0.0);
  q({"event", "generate", w.canvas(), "<MouseWheel>", "-delta", -120});
  tk_->update();
  EXPECT_GT(std::stod(view()[0]), 0.0);
  // A press below the track goes to the end of the page.
  q({"event", "generate", w.track(), "<Button-1>", "-x", 5, "-y", 5000});
  tk_->update();
  EXPECT_NEAR(std::stod(view()[1]), 1.0, 1e-6);
  // The thumb is the view's share of the track.
  const double h = num({"winfo", "height", w.track()});
  auto thumb = items({w.track(), "coords", items({w.track(), "find", "all"}).back()});
  EXPECT_NEAR(std::stod(thumb[3]), h, 0.5);
  // A page that fits: no bar, and the wheel does nothing.
  click(w.side_items()[3]);
  tk_->update();
  EXPECT_TRUE(items({w.track(), "find", "all"}).empty());
  q({"event", "generate", w.canvas(), "<Button-5>"});
  tk_->update();
  EXPECT_EQ(std::stod(view()[0]), 0.0);
}

// ------------------------------------------------------------ profit box

TEST_F(SettingsWindowTest, ProfitBoxRowsAndColours) {
  const gui::LedgerReader ledger = [](const fs::path&) -> std::optional<gui::LedgerView> {
    gui::LedgerView v;
    v.sales = {{.when = "2000-01-01T00:00:00Z", .units = 1, .proceeds = 500, .cost = 100}};
    v.stock = {{"Ectoplasm", {{3, 150}}}};
    return v;
  };
  spit(dir_ / "bot_state.json", R"({"open_listing_fees": 250})");
  // Opened before the figures are read; they come in later.
  options_.profit = std::nullopt;
  SettingsWindow& w = open();
  EXPECT_EQ(items({"pack", "slaves", w.profit_box()}).size(), 2u);
  EXPECT_EQ(cget(items({"pack", "slaves", w.profit_box()}).back(), "-text"), "Reading the trade ledger...");
  w.show_profit(gui::read_profit_figures(ledger, dir_, *options_.clock, 0));
  tk_->update();
  const gui::Palette& T = w.palette();
  std::vector<std::string> labels;
  std::map<std::string, std::pair<std::string, std::string>> values;  // label -> text, colour
  for (const auto& child : items({"winfo", "children", w.profit_box()})) {
    if (q({"winfo", "class", child}) != "Frame") continue;
    auto parts = items({"winfo", "children", child});
    labels.push_back(cget(parts[0], "-text"));
    if (parts.size() > 1) values[labels.back()] = {cget(parts[1], "-text"), cget(parts[1], "-fg")};
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"All time", "Last 24 hours", "Last 7 days", "Fees on unsold",
                                              "Unsold stock"}));
  EXPECT_EQ(values["All time"], std::make_pair(std::string("+0g 4s 0c"), T.ok));
  EXPECT_EQ(values["Last 24 hours"], std::make_pair(std::string("+0g 0s 0c"), T.text));
  EXPECT_EQ(values["Fees on unsold"], std::make_pair(std::string("-0g 2s 50c"), T.red));
  EXPECT_EQ(values.count("Unsold stock"), 0u);  // its text stands on its own line
  const std::string last = items({"pack", "slaves", w.profit_box()}).back();
  EXPECT_EQ(cget(last, "-text"), "3 unit(s), 0g 4s 50c");
  EXPECT_EQ(cget(last, "-anchor"), "e");
}

// ------------------------------------------------------------ closing

TEST_F(SettingsWindowTest, AnswersSavedOrClosed) {
  struct Case {
    bool save;
    bool close_button;  // the title bar's close request instead of "Close"
    std::string want;
  };
  const Case cases[] = {
      {.save = false, .close_button = false, .want = "closed"},
      {.save = true, .close_button = false, .want = "saved"},
      {.save = true, .close_button = true, .want = "saved"},
      {.save = false, .close_button = true, .want = "closed"},
  };
  for (const Case& c : cases) {
    fs::remove(options_.path);
    SettingsWindow& w = open();
    tk_->after(0, [&] {
      if (c.save) click(w.save_button());
      if (c.close_button) {
        tk_->call({q({"wm", "protocol", w.root(), "WM_DELETE_WINDOW"})});
      } else {
        click(w.close_link());
      }
    });
    EXPECT_EQ(w.run(), c.want);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(fs::exists(options_.path), c.save);
  }
}

TEST_F(SettingsWindowTest, ClosingTheParentOrTheWindowWithWorkQueuedTouchesNothingDestroyed) {
  // Closed before its queued idle work and its 600 ms timer ran.
  window_ = std::make_unique<SettingsWindow>(*tk_, parent_, options_);
  q({"destroy", window_->root()});
  tk_->update();
  // Queued events for its widgets, then the window goes.
  SettingsWindow& w = open();
  q({"event", "generate", w.canvas(), "<Button-5>", "-when", "tail"});
  q({"event", "generate", w.track(), "<Configure>", "-when", "tail"});
  tk_->after(0, [&] { q({"destroy", parent_}); });
  EXPECT_EQ(w.run(), "closed");
  tk_->update();
  // The wheel bindings went with the window.
  EXPECT_EQ(q({"bind", "all", "<Button-5>"}), "");
  EXPECT_EQ(q({"bind", "all", "<MouseWheel>"}), "");
  EXPECT_FALSE(w.is_open());
}

// ------------------------------------------------------------ a picture for a person

TEST_F(SettingsWindowTest, Screenshot) {
  spit(options_.path, R"({"api_key": "abc", "gold_reserve": 40, "left_over": true})");
  options_.profit = sample_profit();
  SettingsWindow& w = open();
  set_text({"gold_reserve"}, "forty");
  // The longest refusal: the key, the bound it missed, where the bound is set.
  set_text({"order_budget_gold"}, "1");
  click(w.save_button());
  type(field({"character_name"}).entry, "Trader");
  // Raise the window and take its own frame, then the whole screen.
  q({"raise", w.root()});
  tk_->update();
  screenshot("settings_window", q({"wm", "frame", w.root()}));
  screenshot("settings_screen", "root");
}

// The settings window on this test program's screen (1920 x 1080, and
// 1366 x 768 in the run named small_screen), as it opens and at its minimum
// size, on every page: inside the screen with its footer on view, and every
// help text, note and button whole.
TEST_F(SettingsWindowTest, FitsOnThisScreenWithEveryTextWhole) {
  SettingsWindow& w = open();
  const auto min = items({"wm", "minsize", w.root()});
  ASSERT_EQ(min.size(), 2u);
  for (const bool smallest : {false, true}) {
    SCOPED_TRACE(smallest ? "at the minimum size" : "as opened");
    if (smallest) q({"wm", "geometry", w.root(), min[0] + "x" + min[1]});
    for (int i = 0; i < static_cast<int>(w.sections().size()); ++i) {
      SCOPED_TRACE(w.sections()[i].title);
      w.show_section(i);
      tk_->update();
      tk_->update();
      const Box window = expect_on_screen(w.root());
      const int save_bottom = static_cast<int>(num({"winfo", "rooty", w.save_button()}) +
                                               num({"winfo", "height", w.save_button()}));
      EXPECT_TRUE(num({"winfo", "ismapped", w.save_button()}));
      EXPECT_LE(save_bottom, window.y + window.height);
      expect_labels_whole(w.root());
    }
  }
}

// The sidebar on this test program's screen, as the window opens and at its
// minimum size: where the window is too short for every item, the profit
// box and the file name, they scroll with the wheel over the sidebar, so
// every page can be reached and the box read whole.
TEST_F(SettingsWindowTest, EveryPageIsReachableOnThisScreen) {
  spit(options_.path, R"({"gold_reserve": 40, "left_over": true})");
  options_.profit = sample_profit();
  SettingsWindow& w = open();
  ASSERT_EQ(w.side_items().size(), 13u);
  const std::string& view = w.side_canvas();
  // Turns the wheel over the sidebar until `widget` is on view whole.
  const auto wheel_to = [&](const std::string& widget) {
    for (int turn = 0; turn < 60 && !in_view(widget, view); ++turn) {
      const bool above = num({"winfo", "rooty", widget}) < num({"winfo", "rooty", view});
      q({"event", "generate", view, above ? "<Button-4>" : "<Button-5>"});
      tk_->update();
    }
    return in_view(widget, view);
  };
  const auto min = items({"wm", "minsize", w.root()});
  ASSERT_EQ(min.size(), 2u);
  for (const bool smallest : {false, true}) {
    SCOPED_TRACE(smallest ? "at the minimum size" : "as opened");
    if (smallest) q({"wm", "geometry", w.root(), min[0] + "x" + min[1]});
    tk_->update();
    tk_->update();
    expect_on_screen(w.root());
    for (int i = static_cast<int>(w.side_items().size()) - 1; i >= 0; --i) {
      SCOPED_TRACE(w.sections()[i].title);
      EXPECT_TRUE(wheel_to(w.side_items()[i]));
      click(w.side_items()[i]);
      EXPECT_EQ(w.current_section(), std::optional<int>(i));
    }
    EXPECT_TRUE(wheel_to(w.profit_box()));
    EXPECT_TRUE(wheel_to(w.file_label()));
    // The wheel over the page scrolls the page, never the sidebar.
    const std::string sidebar_at = q({view, "yview"});
    const std::string page_at = q({w.canvas(), "yview"});
    q({"event", "generate", w.canvas(), "<Button-5>"});
    tk_->update();
    EXPECT_NE(q({w.canvas(), "yview"}), page_at);
    EXPECT_EQ(q({view, "yview"}), sidebar_at);
    expect_labels_whole(w.root());
    // The bar shows exactly while the sidebar is cut.
    const bool cut = num({"winfo", "height", view}) < num({"winfo", "reqheight", items({"winfo", "children", view})[0]});
    EXPECT_EQ(!q({"winfo", "manager", w.side_track()}).empty(), cut);
  }
  screenshot("settings_sidebar", q({"wm", "frame", w.root()}));
}

// A refused value's note wraps to the width of its field and is brought on
// view whole wherever its field stands on its page: the longest names the
// key, the bound it missed and the setting the bound comes from. Of two
// refusals the one higher on the first page that holds one is brought on
// view, whichever check refused it first.
TEST_F(SettingsWindowTest, ARefusalOnThisScreenIsWholeAndOnView) {
  SettingsWindow& w = open();
  struct Case {
    std::vector<std::pair<settings::KeyPath, std::string>> typed;
    settings::KeyPath on_view;
  };
  const Case cases[] = {
      {.typed = {{{"order_budget_gold"}, "1"}}, .on_view = {"order_budget_gold"}},
      {.typed = {{{"action_speed"}, "fast"}}, .on_view = {"action_speed"}},
      {.typed = {{{"market_history", "bltc_pages"}, "many"}}, .on_view = {"market_history", "bltc_pages"}},
      // The number is refused as it is read, the budget later, by the limits.
      {.typed = {{{"action_speed"}, "fast"}, {{"order_budget_gold"}, "1"}}, .on_view = {"order_budget_gold"}},
      {.typed = {{{"max_runtime_hours"}, "long"}, {{"action_speed"}, "fast"}}, .on_view = {"max_runtime_hours"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_view.back());
    std::vector<std::string> before;
    for (const auto& [path, text] : c.typed) {
      before.push_back(field(path).var.text());
      set_text(path, text);
    }
    click(w.save_button());
    tk_->update();
    const std::string& error = field(c.on_view).error;
    EXPECT_NE(cget(error, "-text"), "");
    EXPECT_EQ(w.current_section(), std::optional<int>(field(c.on_view).section));
    EXPECT_TRUE(in_view(error, w.canvas()));
    expect_labels_whole(w.root());
    for (size_t i = 0; i < c.typed.size(); ++i) set_text(c.typed[i].first, before[i]);
  }
}

// ------------------------------------------------------------ unsaved edits and whole numbers

class CloseQuestion : public tk::Dialogs {
 public:
  std::deque<bool> answers;
  std::vector<std::string> asked;
  void info(const std::string&, const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string&, const std::string&) override {}
  bool ask_yes_no(const std::string&, const std::string&, const std::string&) override { return false; }
  bool ask_ok_cancel(const std::string&, const std::string& title, const std::string& message, bool) override {
    asked.push_back(title + ": " + message);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

TEST_F(SettingsWindowTest, ClosingWithUnsavedEditsAsksFirst) {
  auto dialogs = std::make_shared<CloseQuestion>();
  tk_->set_dialogs(dialogs);
  spit(options_.path, R"({"gold_reserve": 30})");
  SettingsWindow& w = open();
  // Untouched: closes without a question.
  click(w.close_link());
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(dialogs->asked.empty());

  SettingsWindow& again = open();
  set_text({"gold_reserve"}, "100");
  dialogs->answers = {false};
  click(again.close_link());
  EXPECT_TRUE(again.is_open()) << "Cancel keeps the window and the edit";
  EXPECT_EQ(field({"gold_reserve"}).var.text(), "100");
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0], "Unsaved changes: Close without saving? The changes you made in this window are lost.");
  dialogs->answers = {false};
  tk_->call({q({"wm", "protocol", again.root(), "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(again.is_open());
  dialogs->answers = {true};
  click(again.close_link());
  EXPECT_FALSE(again.is_open());
  EXPECT_EQ(parse_json(config_text())["gold_reserve"], 30);
}

// A whole-number field written as 10.0 by hand reads back as 10, so a Save
// of anything else does not fail on it.
TEST_F(SettingsWindowTest, AWholeNumberWrittenWithAPointDoesNotBlockLaterSaves) {
  spit(options_.path, R"({"sell_undercut_copper": 10.0, "gold_reserve": 30})");
  SettingsWindow& w = open();
  EXPECT_EQ(field({"sell_undercut_copper"}).var.text(), "10");
  set_text({"gold_reserve"}, "40");
  click(w.save_button());
  EXPECT_EQ(cget(w.status(), "-text"), "Saved to config.json.");
  const Json saved = parse_json(config_text());
  EXPECT_EQ(saved["gold_reserve"], 40);
  EXPECT_EQ(saved["sell_undercut_copper"], 10);
}

}  // namespace
}  // namespace coinwick::test
