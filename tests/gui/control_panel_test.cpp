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
  // Flags and buttons left out are off.
  struct Case {
    bool running = false, paused = false, stopping = false;
    RunView want;
  };
  const std::vector<Case> cases = {
      {.want = {.text = "Stopped", .colour = "muted", .start = true, .pause_label = "Pause"}},
      {.running = true,
       .want = {.text = "Running", .colour = "ok", .pause = true, .stop = true, .pause_label = "Pause"}},
      {.running = true,
       .paused = true,
       .want = {.text = "Paused", .colour = "warn", .pause = true, .stop = true, .pause_label = "Resume"}},
      {.running = true,
       .stopping = true,
       .want = {.text = "Stopping...", .colour = "warn", .pause_label = "Pause"}},
      // Pause wins over stopping; a greyed button offers no Resume.
      {.running = true,
       .paused = true,
       .stopping = true,
       .want = {.text = "Paused", .colour = "warn", .pause_label = "Pause"}},
      {.paused = true, .want = {.text = "Stopped", .colour = "muted", .start = true, .pause_label = "Pause"}},
      {.stopping = true, .want = {.text = "Stopped", .colour = "muted", .start = true, .pause_label = "Pause"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::show_state(c.running, c.paused, c.stopping), c.want)
        << c.running << c.paused << c.stopping;
  }
}

TEST(ControlPanelRules, ButtonLooks) {
  const gui::Palette& T = gui::theme().colors;
  const std::string stop_hover = gui::mix(T.red, "#000000", 0.2);
  const std::string green_ring = gui::mix(T.green, "#FFFFFF", 0.35);
  const std::string red_ring = gui::mix(T.red, "#FFFFFF", 0.35);
  struct Case {
    bool outline = false;
    std::string colour, hover;
    bool on = false, hovered = false;
    ButtonLook want;
  };
  const std::vector<Case> cases = {
      {.colour = T.green,
       .hover = T.green_hover,
       .on = true,
       .want = {.bg = T.green, .fg = T.on_trim, .ring = green_ring, .cursor = "hand2"}},
      {.colour = T.green,
       .hover = T.green_hover,
       .on = true,
       .hovered = true,
       .want = {.bg = T.green_hover, .fg = T.on_trim, .ring = green_ring, .cursor = "hand2"}},
      {.colour = T.red,
       .hover = stop_hover,
       .on = true,
       .want = {.bg = T.red, .fg = T.strong, .ring = red_ring, .cursor = "hand2"}},
      {.colour = T.red,
       .hover = stop_hover,
       .hovered = true,
       .want = {.bg = T.grey_btn, .fg = T.faint, .ring = T.grey_btn, .cursor = "arrow"}},
      {.outline = true,
       .colour = T.accent,
       .hover = T.accent_hover,
       .want = {.bg = T.bg, .fg = T.faint, .ring = T.grey_btn, .cursor = "arrow"}},
      {.outline = true,
       .colour = T.accent,
       .hover = T.accent_hover,
       .on = true,
       .want = {.bg = T.bg, .fg = T.accent, .ring = T.accent, .cursor = "hand2"}},
      {.outline = true,
       .colour = T.accent,
       .hover = T.accent_hover,
       .on = true,
       .hovered = true,
       .want = {.bg = T.accent, .fg = T.deep, .ring = T.accent, .cursor = "hand2"}},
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
  const Case cases[] = {
      {.lines_before_adding = 0, .trimmed = 0},
      {.lines_before_adding = 398, .trimmed = 0},
      {.lines_before_adding = 399, .trimmed = 1},
      {.lines_before_adding = 1000, .trimmed = 602},
  };
  for (const Case& c : cases) {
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
            (std::vector<ProfitCell>{
                {.label = "All time", .text = "+0g 12s 34c", .colour = "ok", .row = 0, .pair = 0},
                {.label = "Last 24 hours", .text = "+0g 0s 0c", .colour = "text", .row = 0, .pair = 1},
                {.label = "Last 7 days", .text = "-0g 0s 5c", .colour = "red", .row = 1, .pair = 0},
                {.label = "Fees on unsold", .text = "-0g 2s 50c", .colour = "red", .row = 1, .pair = 1},
                {.label = "Unsold stock",
                 .text = "3 unit(s), 0g 4s 50c",
                 .colour = "text",
                 .row = 2,
                 .pair = 0,
                 .span = true},
            }));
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
  const Case cases[] = {
      {.start = "2024-03-01T00:00:00Z", .earned = 27 - 24},
      {.start = "2024-03-02T10:00:00Z", .earned = 27 - 24},  // exactly at the start
      {.start = "2024-03-02T10:00:01Z", .earned = -24},      // a loss: below zero
      {.start = "2024-03-03T10:00:00Z", .earned = -24},      // "Z" and "+00:00" are one instant
      {.start = "2024-03-05T00:00:00Z", .earned = 0},        // read, but nothing since
  };
  for (const Case& c : cases) {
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
      {.keysym = "F1", .name = "F1"},
      {.keysym = "F12", .name = "F12"},
      {.keysym = "Insert", .name = "Insert"},
      {.keysym = "Pause", .name = "Pause"},
      {.keysym = "Scroll_Lock", .name = "Scroll Lock"},
      {.keysym = "Prior", .name = "Page Up"},
      {.keysym = "Next", .name = "Page Down"},
      {.keysym = "Page_Up", .name = "Page Up"},
      // Not a hotkey.
      {.keysym = "k", .name = std::nullopt},
      {.keysym = "K", .name = std::nullopt},
      {.keysym = "F13", .name = std::nullopt},
      {.keysym = "F0", .name = std::nullopt},
      {.keysym = "F", .name = std::nullopt},
      {.keysym = "Escape", .name = std::nullopt},
      {.keysym = "Return", .name = std::nullopt},
      {.keysym = "Shift_L", .name = std::nullopt},
      {.keysym = "KP_Insert", .name = std::nullopt},
      {.keysym = "F01", .name = std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::hotkey_for_keysym(c.keysym), c.name) << c.keysym;
}

TEST(ControlPanelRules, BasicFieldsShowTheStoredValues) {
  struct Case {
    Json cfg;
    std::array<std::string, 4> shown;
  };
  const std::vector<Case> cases = {
      // The reserve the bot keeps when none is stored.
      {.cfg = Json::object(), .shown = {"50", "0", "", ""}},
      {.cfg = Json{{"gold_reserve", nullptr}, {"max_runtime_hours", nullptr}, {"interact_key", nullptr}},
       .shown = {"50", "0", "", ""}},
      {.cfg = Json{{"gold_reserve", 5.0}, {"max_runtime_hours", 2.5}, {"character_name", "Hero"},
                   {"interact_key", "g"}},
       .shown = {"5", "2.5", "Hero", "g"}},
      {.cfg = Json{{"gold_reserve", 0}, {"max_runtime_hours", 8}}, .shown = {"0", "8", "", ""}},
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
      {.typed = {"0", "", "", ""}, .stored = Json::array({0, 0, "", nullptr})},
      // A blank reserve is no amount (stored as 0 it would spend every coin).
      {.typed = {"", "0", "", ""}, .refusal = "Gold reserve needs a number (0 or more); not saved."},
      {.typed = {" ", "0", "", ""}, .refusal = "Gold reserve needs a number (0 or more); not saved."},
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

// Only the fields the user changed are checked and stored: an untouched one
// keeps what is stored, even a value the grid would refuse.
TEST(ControlPanelRules, ASaveWritesOnlyTheChangedFields) {
  const gui::BasicCheck got =
      gui::check_basics({"abc", "8", "Hero", "Esc"}, HotkeyMap{}, gui::BasicChanged{false, true, false, false});
  EXPECT_EQ(got.refusal, std::nullopt);
  ASSERT_EQ(got.values.size(), 1u);
  EXPECT_EQ(got.values[0].first, "max_runtime_hours");
  EXPECT_EQ(got.values[0].second, 8);
  EXPECT_TRUE(gui::check_basics({"1", "0", "", ""}, HotkeyMap{}, gui::BasicChanged{}).values.empty());
}

TEST(ControlPanelRules, AnInteractKeyIsAHotkeyByKeyNotBySpelling) {
  const HotkeyMap page_up_stops{.start = "F8", .pause = "F6", .stop = "Page Up"};
  for (const std::string typed : {"pageup", "PageUp", "Page Up"}) {
    SCOPED_TRACE(typed);
    const gui::BasicCheck got = gui::check_basics({"0", "0", "", typed}, page_up_stops);
    EXPECT_EQ(got.refusal,
              "'" + typed +
                  "' cannot be the Interact key (not a key the bot can press, or one of its hotkeys); not saved.");
    EXPECT_TRUE(got.values.empty());
  }
  // The same key is free while no hotkey uses it.
  EXPECT_EQ(gui::check_basics({"0", "0", "", "pageup"}, HotkeyMap{}).refusal, std::nullopt);
  EXPECT_EQ(interact_key_hotkey("pageup", page_up_stops), "stop");
  EXPECT_EQ(interact_key_hotkey("f7", HotkeyMap{}), "stop");
  EXPECT_EQ(interact_key_hotkey("f", page_up_stops), std::nullopt);
}

}  // namespace
}  // namespace coinwick::test
