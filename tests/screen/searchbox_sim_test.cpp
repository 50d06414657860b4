// The search box on the simulated desktop: a listener on the desktop's input
// plays the game's text field (keys it receives paint characters, the caret
// blinks on the fake clock while the field has focus).

#include <functional>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "nav_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

namespace sim = coinwick::platform::sim;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class SearchBoxSimTest : public NavTest {
 protected:
  static constexpr ScreenPoint kBox{500, 270};
  static constexpr ScreenPoint kHome{700, 200};

  void SetUp() override {
    NavTest::SetUp();
    base = game_image.clone();
    // The box's inside is dark; the game scene around it is not.
    base(cv::Rect(kBox.x - 100 - 130, kBox.y - 50 - 20, 260, 40)).setTo(cv::Scalar(25, 25, 35));
    for (int c = 33; c < 127; ++c) {
      const auto key = platform::scan_key(std::string(1, static_cast<char>(c)));
      if (key && !key->extended) plain[key->scan_code] = static_cast<char>(c);
    }
    for (const auto& [ch, code] : ui_constants::SHIFTED_KEY_CODES) shifted[code] = ch;
    listener = desktop->add_input_listener([this](const sim::InputEvent& e) { on_input(e); });
    blink = [this] {
      caret_on = !caret_on;
      paint();
      clock->after(0.25, blink);
    };
    clock->after(0.25, blink);
    paint();
    ui = make_nav(&store);
    UIControllerPeer::tabs(*ui).slots = {{"home.png", kHome}};
    UIControllerPeer::searchbox(*ui).coords = kBox;
  }
  void TearDown() override {
    desktop->remove_input_listener(listener);
    NavTest::TearDown();
  }

  void on_input(const sim::InputEvent& e) {
    if (e.kind != sim::InputKind::Key || dead || (e.flags & platform::KEY_EXTENDED)) return;
    if (e.scan_code == 0x2A) shift = e.down;
    if (e.scan_code == 0x1D) ctrl = e.down;
    if (!e.down || e.scan_code == 0x2A || e.scan_code == 0x1D) return;
    if (e.scan_code == 0x0E) {
      ++backspaces;
      if (selected) text.clear();
      if (!text.empty()) text.pop_back();
      selected = false;
    } else if (e.scan_code == 0x1C) {
      ++enters;
    } else if (ctrl && e.scan_code == 0x1E) {
      selected = true;
    } else if (ctrl && e.scan_code == 0x2F) {
      const std::string pasted = desktop->clipboard_text().value_or("");
      text = selected ? pasted : text + pasted;
      selected = false;
    } else if (e.scan_code == 0x39) {
      text += ' ';
    } else if (shift && shifted.count(e.scan_code)) {
      text += shifted[e.scan_code];
    } else if (plain.count(e.scan_code)) {
      text += plain[e.scan_code];
    }
    // Something took the keyboard from the field (the chat, a popup): the
    // caret stops and later keys reach the game.
    if (focus_lost_at && text.size() == *focus_lost_at) {
      focused = false;
      dead = true;
    }
    paint();
  }

  // Each character a 4 x 10 block (36 bright pixels) with a dark row whose
  // place depends on the character, the caret a 1 x 12 line. A text longer
  // than the box scrolls, as the game's field does: its tail shows.
  void paint() {
    cv::Mat img = base.clone();
    const int x0 = kBox.x - 100 - 110;
    const int y0 = kBox.y - 50 - 6;
    const std::u32string chars = text::to_u32(text);
    const int n = static_cast<int>(chars.size());
    const int first = std::max(0, n - kVisible);
    for (int i = first; i < n; ++i) {
      const int x = x0 + 7 * (i - first);
      img(cv::Rect(x, y0, 4, 10)).setTo(cv::Scalar(240, 240, 240));
      img(cv::Rect(x, y0 + 1 + static_cast<int>(chars[i] % 8), 4, 1)).setTo(cv::Scalar(25, 25, 35));
    }
    if (focused && caret_on) img(cv::Rect(x0 + 7 * (n - first), y0 - 1, 1, 12)).setTo(cv::Scalar(250, 250, 250));
    desktop->set_window_image(game, to_bytes(img));
  }
  // The characters the box shows at once.
  static constexpr int kVisible = 33;

  std::vector<std::string> key_downs() const {
    std::vector<std::string> out;
    for (const auto& e : desktop->input_log_text()) {
      if (e.rfind("key", 0) == 0 && e.find(" up") == std::string::npos) out.push_back(e);
    }
    return out;
  }

  cv::Mat base;
  std::map<std::uint16_t, char> plain, shifted;
  int listener = 0;
  std::function<void()> blink;
  std::unique_ptr<NavScriptUi> ui;
  std::string text;
  bool focused = true, caret_on = true, dead = false;
  std::optional<std::size_t> focus_lost_at;
  bool shift = false, ctrl = false, selected = false;
  int backspaces = 0, enters = 0;
};

TEST_F(SearchBoxSimTest, LettersByNameAndPunctuationByScanCodeWithShiftWhereNeeded) {
  CaptureStdout();
  EXPECT_TRUE(ui->type_into_searchbox("Cu-Ni #2"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Field focus confirmed by its caret."));
  EXPECT_EQ(text, "cu-ni #2");
  EXPECT_EQ(key_downs(), (std::vector<std::string>{"key 46", "key 22", "key 12", "key 49", "key 23", "key 57",
                                                   "key 42", "key 4", "key 3"}));
  EXPECT_TRUE(desktop->held_keys().empty());
}

TEST_F(SearchBoxSimTest, RefusalsSendNoKey) {
  focused = false;
  paint();
  CaptureStdout();
  EXPECT_FALSE(ui->type_into_searchbox("Iron Ore"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("REFUSED typing 'Iron Ore': no caret blinks in the field, so it does "
                                             "not have keyboard focus; no key sent."));
  EXPECT_TRUE(key_downs().empty());

  UIControllerPeer::searchbox(*ui).coords.reset();
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_FALSE(ui->type_into_searchbox("Iron Ore"));
  EXPECT_THAT(GetCapturedStdout(),
              HasSubstr("REFUSED typing 'Iron Ore': the field's position is not known; no key sent."));
  EXPECT_TRUE(desktop->input_log_text().empty());  // not even the mouse was parked
}

TEST_F(SearchBoxSimTest, AFirstLetterThatDoesNotAppearStopsAfterOneKey) {
  dead = true;
  CaptureStdout();
  EXPECT_FALSE(ui->type_into_searchbox("Iron Ore"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("REFUSED the rest of 'Iron Ore': its first letter did not appear in "
                                             "the field; stopped after one key."));
  EXPECT_EQ(key_downs(), (std::vector<std::string>{"key 23"}));
}

TEST_F(SearchBoxSimTest, AFieldThatLosesTheFocusMidwayGetsNoFurtherKey) {
  focus_lost_at = 3;
  CaptureStdout();
  EXPECT_FALSE(ui->type_into_searchbox("Iron Ore"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("REFUSED the rest of 'Iron Ore': the field lost keyboard focus after 3 "
                                             "character(s); no further key sent."));
  EXPECT_EQ(text, "iro");
  // The first key that did not show is the last one sent.
  EXPECT_EQ(key_downs(), (std::vector<std::string>{"key 23", "key 19", "key 24", "key 49"}));
}

TEST_F(SearchBoxSimTest, ALongNameIsTypedWholeAsTheFieldScrolls) {
  const std::string name = "Superior Sigil of the Unholy Ascended Mace";
  ASSERT_EQ(name.size(), 42u);
  CaptureStdout();
  EXPECT_TRUE(ui->type_into_searchbox(name));
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, ::testing::Not(HasSubstr("REFUSED")));
  EXPECT_EQ(text, text::lower_ascii(name));
  EXPECT_TRUE(desktop->held_keys().empty());
}

TEST_F(SearchBoxSimTest, TypingTakesOneCaptureACharacterNotACaretBlink) {
  // The simulated time to type a 23-character name at the usual pace.
  const std::string name = "Glob of Ectoplasm Recip";
  ASSERT_EQ(name.size(), 23u);
  const double started = clock->monotonic();
  CaptureStdout();
  EXPECT_TRUE(ui->type_into_searchbox(name));
  GetCapturedStdout();
  const double took = clock->monotonic() - started;
  EXPECT_EQ(text, text::lower_ascii(name));
  std::cout << "typing a 23-character name took " << took << " s of simulated time\n";
  // Pace and key holds alone come to about 4.5 s; a caret watch per
  // character would add about a half-blink each.
  EXPECT_LT(took, 6.5);
}

TEST_F(SearchBoxSimTest, CharactersWithoutAKeyArePastedSoTheFieldHoldsTheText) {
  // A letter with no key name (an accented one) is pasted too, instead of
  // vanishing while the typing reports success.
  CaptureStdout();
  EXPECT_TRUE(ui->type_into_searchbox("Blue\xE2\x84\xA2 Caf\xC3\xA9"));
  EXPECT_THAT(GetCapturedStdout(),
              HasSubstr("Pasting 2 character(s) with no key code: '\xE2\x84\xA2\xC3\xA9'"));
  EXPECT_EQ(desktop->clipboard_text(), "Blue\xE2\x84\xA2 Caf\xC3\xA9");
  EXPECT_EQ(text, "Blue\xE2\x84\xA2 Caf\xC3\xA9");
  EXPECT_TRUE(desktop->held_keys().empty());
}

TEST_F(SearchBoxSimTest, APasteThatFailsIsNoSearchTypedForTheText) {
  // The field keeps what it held before (or the typed keys with gaps): the
  // search is not reported done on another text.
  desktop->set_clipboard_available(false);
  CaptureStdout();
  EXPECT_FALSE(ui->type_into_searchbox("Blue\xE2\x84\xA2 Caf\xC3\xA9"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Clipboard paste failed (the clipboard refused the text)"));
  EXPECT_TRUE(desktop->held_keys().empty());
}

TEST_F(SearchBoxSimTest, ClearingCountsItsBackspacesFromTheLeftover) {
  text = "mithril";
  paint();
  CaptureStdout();
  EXPECT_TRUE(ui->clear_searchbox(kBox));
  const std::string out = GetCapturedStdout();
  // One Backspace after the select-all click (which this field ignores),
  // then a pass of 30 for the pixel note that the OCR could not read.
  EXPECT_THAT(out, HasSubstr("The search box still holds '("));
  EXPECT_EQ(backspaces, 31);
  EXPECT_EQ(text, "");

  focused = false;
  text = "ore";
  paint();
  backspaces = 0;
  CaptureStdout();
  EXPECT_FALSE(ui->clear_searchbox(kBox));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("REFUSED clearing the search box: no caret blinks in it after clicking"));
  EXPECT_EQ(backspaces, 0);
}

TEST_F(SearchBoxSimTest, AStopAnywhereWhileTypingLeavesNothingHeld) {
  bool completed = false;
  for (int stop_at = 1; !completed && stop_at < 400; ++stop_at) {
    SCOPED_TRACE(stop_at);
    text.clear();
    paint();
    control->reset_run();
    recorder->stop_after = stop_at;
    CaptureStdout();
    try {
      completed = ui->type_into_searchbox("Ab#(");
    } catch (const BotStopped&) {
    }
    GetCapturedStdout();
    recorder->stop_after.reset();
    control->release_held();
    EXPECT_TRUE(desktop->held_keys().empty());
    EXPECT_TRUE(control->held().empty());
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(text, "ab#(");
}

}  // namespace
}  // namespace coinwick::test
