// The control panel's decisions that need no window: the state line, the
// button looks, the log's trimming, the profit grid, the session's earnings,
// the basic-grid checks and the hotkey editor's key symbols.

#include "gui/control_panel.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using gui::ButtonLook;
using gui::ProfitCell;
using gui::RunView;

TEST(ControlPanelRules, StateLineAndButtonsFollowTheRunFlags) {
  struct Case {
    bool running, paused, stopping;
    RunView want;
  };
  const std::vector<Case> cases = {
      {false, false, false, {"Stopped", "muted", true, false, false, "Pause"}},
      {true, false, false, {"Running", "ok", false, true, true, "Pause"}},
      {true, true, false, {"Paused", "warn", false, true, true, "Resume"}},
      {true, false, true, {"Stopping...", "warn", false, false, false, "Pause"}},
      // Pause wins over stopping; the label follows the pause flag alone.
      {true, true, true, {"Paused", "warn", false, false, false, "Resume"}},
      {false, true, false, {"Stopped", "muted", true, false, false, "Resume"}},
      {false, false, true, {"Stopped", "muted", true, false, false, "Pause"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::show_state(c.running, c.paused, c.stopping), c.want)
        << c.running << c.paused << c.stopping;
  }
}

TEST(ControlPanelRules, ButtonLooks) {
  const gui::Palette& T = gui::theme().colors;
  const std::string stop_hover = gui::mix(T.red, "#000000", 0.2);
  struct Case {
    bool outline;
    std::string colour, hover;
    bool on, hovered;
    ButtonLook want;
  };
  const std::vector<Case> cases = {
      {false, T.green, T.green_hover, true, false, {T.green, T.on_trim, gui::mix(T.green, "#FFFFFF", 0.35), "hand2"}},
      {false, T.green, T.green_hover, true, true, {T.green_hover, T.on_trim, gui::mix(T.green, "#FFFFFF", 0.35), "hand2"}},
      {false, T.red, stop_hover, true, false, {T.red, T.strong, gui::mix(T.red, "#FFFFFF", 0.35), "hand2"}},
      {false, T.red, stop_hover, false, true, {T.grey_btn, T.faint, T.grey_btn, "arrow"}},
      {true, T.accent, T.accent_hover, false, false, {T.bg, T.faint, T.grey_btn, "arrow"}},
      {true, T.accent, T.accent_hover, true, false, {T.bg, T.accent, T.accent, "hand2"}},
      {true, T.accent, T.accent_hover, true, true, {T.accent, T.deep, T.accent, "hand2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::look(T, c.outline, c.colour, c.hover, c.on, c.hovered), c.want)
        << c.outline << " " << c.colour << " " << c.on << c.hovered;
  }
  // Each channel of red times 0.8, halves to even.
  const auto red = gui::rgb(T.red);
  const auto dark = gui::rgb(stop_hover);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dark[i], static_cast<int>(std::nearbyint(red[i] * 0.8))) << i;
}

TEST(ControlPanelRules, TheLogKeepsOneLineFewerThanItsLimit) {
  // After an addition "end-1c" is on the line after the last text line.
  struct Case {
    int lines_before_adding, trimmed;
  };
  for (const Case c : {Case{0, 0}, Case{398, 0}, Case{399, 1}, Case{1000, 602}}) {
    const int end_line = c.lines_before_adding + 1 + 1;
    EXPECT_EQ(gui::lines_to_trim(end_line), c.trimmed) << c.lines_before_adding;
    EXPECT_LE(end_line - 1 - gui::lines_to_trim(end_line), gui::ACTIVITY_LINES - 1);
  }
}

TEST(ControlPanelRules, ProfitGridPlacesPairsAndSpansARowOfItsOwn) {
  using Rows = std::vector<gui::ProfitRow>;
  const Rows with_fees = {{"All time", std::int64_t{1234}},
                          {"Last 24 hours", std::int64_t{0}},
                          {"Last 7 days", std::int64_t{-5}},
                          {"Fees on unsold", std::int64_t{-250}},
                          {"Unsold stock", std::string("3 unit(s), 0g 4s 50c")}};
  EXPECT_EQ(gui::profit_grid(with_fees),
            (std::vector<ProfitCell>{{"All time", "+0g 12s 34c", "ok", 0, 0, false},
                                     {"Last 24 hours", "+0g 0s 0c", "text", 0, 1, false},
                                     {"Last 7 days", "-0g 0s 5c", "red", 1, 0, false},
                                     {"Fees on unsold", "-0g 2s 50c", "red", 1, 1, false},
                                     {"Unsold stock", "3 unit(s), 0g 4s 50c", "text", 2, 0, true}}));
  // Without the fees row the stock would fall on an odd cell: it moves to
  // the next grid row.
  Rows without_fees = with_fees;
  without_fees.erase(without_fees.begin() + 3);
  const auto cells = gui::profit_grid(without_fees);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[3].row, 2);
  EXPECT_EQ(cells[3].pair, 0);
}

// A money tally in a folder of its own, read by the program's ledger reader.
class SessionProfitTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_temp_dir("cw_session_profit"); }
  void TearDown() override { fs::remove_all(dir_); }
  void tally(const std::vector<std::string>& rows) {
    std::string text = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
    for (const auto& r : rows) text += r + "\n";
    spit(dir_ / "money_tally.log", text);
  }
  std::optional<std::int64_t> since(const std::string& start) {
    return gui::session_profit(*parse_iso8601(start), gui::trade_ledger_reader(), dir_);
  }
  fs::path dir_;
};

TEST_F(SessionProfitTest, SalesAtOrAfterTheStartCount) {
  EXPECT_EQ(since("2024-03-01T00:00:00Z"), std::nullopt) << "no tally file";
  tally({"2024-03-01T10:00:00Z\tbuy\t4\tMithril Ore\t100\t400\t0\t-400",
         "2024-03-02T10:00:00Z\tsell\t1\tMithril Ore\t150\t150\t23\t127",
         "2024-03-03T10:00:00+00:00\tsell\t1\tMithril Ore\t90\t90\t14\t76",
         // Sold before any recorded buy of it: nothing matched, nothing counted.
         "2024-03-04T10:00:00Z\tsell\t2\tGlob of Ectoplasm\t5000\t10000\t1500\t8500"});
  struct Case {
    std::string start;
    std::int64_t earned;
  };
  for (const Case& c : {Case{"2024-03-01T00:00:00Z", 27 - 24},
                        Case{"2024-03-02T10:00:00Z", 27 - 24},   // exactly at the start
                        Case{"2024-03-02T10:00:01Z", -24},       // a loss: below zero
                        Case{"2024-03-03T10:00:00Z", -24},       // "Z" and "+00:00" are one instant
                        Case{"2024-03-05T00:00:00Z", 0}}) {      // read, but nothing since
    EXPECT_EQ(since(c.start), c.earned) << c.start;
  }
}

TEST_F(SessionProfitTest, AnUnreadableTimeOrLedgerHidesOnlyWhatItMust) {
  gui::LedgerView view;
  view.sales = {{.when = "yesterday", .units = 1, .proceeds = 500, .cost = 100},
                {.when = "2024-03-02T10:00:00Z", .units = 1, .proceeds = 300, .cost = 100}};
  auto reader = [&view](const fs::path&) -> std::optional<gui::LedgerView> { return view; };
  EXPECT_EQ(gui::session_profit(0, reader, dir_), 200);
  auto broken = [](const fs::path&) -> std::optional<gui::LedgerView> { throw std::runtime_error("not UTF-8"); };
  EXPECT_EQ(gui::session_profit(0, broken, dir_), std::nullopt);
}

TEST(ControlPanelRules, HotkeyLine) {
  EXPECT_EQ(gui::hotkey_line(HotkeyMap{}),
            "Hotkeys:  Start F8   \xC2\xB7   Pause/Resume F6   \xC2\xB7   Stop F7");
}

// On X11 a key's code is no Windows virtual-key code: K is 45 there, the
// code of Insert on Windows. Keys are taken by their symbol.
TEST(ControlPanelRules, KeySymbolsNotKeyCodesNameTheHotkeys) {
  struct Case {
    std::string keysym;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"F1", "F1"},          {"F12", "F12"},         {"Insert", "Insert"},   {"Pause", "Pause"},
      {"Scroll_Lock", "Scroll Lock"}, {"Prior", "Page Up"}, {"Next", "Page Down"}, {"Page_Up", "Page Up"},
      {"k", std::nullopt},   {"K", std::nullopt},    {"F13", std::nullopt},  {"F0", std::nullopt},
      {"F", std::nullopt},   {"Escape", std::nullopt}, {"Return", std::nullopt}, {"Shift_L", std::nullopt},
      {"KP_Insert", std::nullopt}, {"F01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::hotkey_for_keysym(c.keysym), c.name) << c.keysym;
}

TEST(ControlPanelRules, BasicFieldsShowTheStoredValues) {
  struct Case {
    Json cfg;
    std::array<std::string, 4> shown;
  };
  const std::vector<Case> cases = {
      {Json::object(), {"20", "0", "", ""}},
      {Json{{"gold_reserve", nullptr}, {"max_runtime_hours", nullptr}, {"interact_key", nullptr}},
       {"20", "0", "", ""}},
      {Json{{"gold_reserve", 5.0}, {"max_runtime_hours", 2.5}, {"character_name", "Hero"}, {"interact_key", "g"}},
       {"5", "2.5", "Hero", "g"}},
      {Json{{"gold_reserve", 0}, {"max_runtime_hours", 8}}, {"0", "8", "", ""}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(gui::basic_display(c.cfg, gui::basic_fields[i].key), c.shown[i]) << c.cfg.dump() << " " << i;
    }
  }
}

TEST(ControlPanelRules, BasicGridChecks) {
  const std::string numbers = "Gold reserve and run time must be numbers (0 or more); not saved.";
  auto key_refusal = [](const std::string& typed) {
    return "'" + typed + "' cannot be the Interact key (not a key the bot can press, or one of its hotkeys); not saved.";
  };
  struct Case {
    gui::BasicTexts typed;
    std::optional<std::string> refusal = std::nullopt;
    std::optional<Json> stored = std::nullopt;  // gold_reserve, max_runtime_hours, character_name, interact_key
  };
  const std::vector<Case> cases = {
      {.typed = {"", "", "", ""}, .stored = Json::array({0, 0, "", nullptr})},
      {.typed = {"5.0", " 2.5 ", "  Hero Name ", "F"}, .stored = Json::array({5, 2.5, "Hero Name", "f"})},
      {.typed = {"1e3", "0", "", "["}, .stored = Json::array({1000, 0, "", "["})},
      {.typed = {"-1", "0", "", "Esc"}, .refusal = numbers},
      {.typed = {"20", "abc", "", ""}, .refusal = numbers},
      // Non-finite numbers would reach the bot as values that compare with
      // nothing.
      {.typed = {"inf", "0", "", ""}, .refusal = numbers},
      {.typed = {"20", "nan", "", ""}, .refusal = numbers},
      {.typed = {"20", "-inf", "", ""}, .refusal = numbers},
      {.typed = {"1e999", "0", "", ""}, .refusal = numbers},
      {.typed = {"20", "0", "", " Esc "}, .refusal = key_refusal("Esc")},
      {.typed = {"20", "0", "", "ESCAPE"}, .refusal = key_refusal("ESCAPE")},
      {.typed = {"20", "0", "", "f6"}, .refusal = key_refusal("f6")},
      {.typed = {"20", "0", "", "Numpad5"}, .refusal = key_refusal("Numpad5")},
  };
  for (const auto& c : cases) {
    const gui::BasicCheck got = gui::check_basics(c.typed, HotkeyMap{});
    const std::string where = c.typed[0] + "|" + c.typed[1] + "|" + c.typed[3];
    EXPECT_EQ(got.refusal, c.refusal) << where;
    if (c.stored) {
      ASSERT_EQ(got.values.size(), 4u) << where;
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got.values[i].first, gui::basic_fields[i].key);
        EXPECT_EQ(got.values[i].second, (*c.stored)[i]) << where << " " << i;
        // A whole number is stored as one, not as 5.0.
        EXPECT_EQ(got.values[i].second.dump(), (*c.stored)[i].dump()) << where << " " << i;
      }
    } else {
      EXPECT_TRUE(got.values.empty()) << where;
    }
  }
}

}  // namespace
}  // namespace coinwick::test
