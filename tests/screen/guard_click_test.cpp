#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class GuardClickTest : public GuardTest {};

TEST_F(GuardClickTest, RefusesTheCogOutsideTheWindowAndAnUnfocusableGame) {
  auto ui = make();
  UIControllerPeer::tabs(*ui).slots["home.png"] = {600, 200};
  struct Case {
    int x;
    int y;
    std::string line;
  };
  const std::string cog = "): that is the settings cog beside the search box, which the bot never uses.\n";
  const std::vector<Case> cases = {
      {488, 273, "REFUSED click at (488, 273" + cog},
      {476, 261, "REFUSED click at (476, 261" + cog},
      {500, 285, "REFUSED click at (500, 285" + cog},
      {475, 273, ""},
      {488, 286, ""},
      {50, 40, "REFUSED click at (50, 40): outside the game window (100, 50, 1280, 800).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    desktop->clear_input_log();
    CaptureStdout();
    const bool clicked = ui->safe_click(c.x, c.y);
    EXPECT_EQ(GetCapturedStdout(), c.line);
    EXPECT_EQ(clicked, c.line.empty());
    EXPECT_EQ(desktop->input_log().empty(), !clicked);
  }

  desktop->set_focus_policy(sim::FocusPolicy::Never);
  desktop->force_foreground(add_other({1500, 0, 1900, 400}));
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_FALSE(ui->safe_click(700, 500, 1, 0.15, 0.3, "tp_close"));
  EXPECT_EQ(GetCapturedStdout(), "REFUSED tp_close at (700, 500): the game is not focused.\n");
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"alt tap"}));
}

TEST_F(GuardClickTest, PressesLikeAPerson) {
  auto ui = make();
  desktop->set_cursor({300, 300});
  human(true);
  ASSERT_TRUE(ui->safe_click(700, 500));
  EXPECT_EQ(ui->clicks_sent, 1);
  std::vector<sim::InputEvent> buttons;
  for (const auto& e : desktop->input_log()) {
    if (e.kind == sim::InputKind::Button) buttons.push_back(e);
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].point, (platform::Point{700, 500}));
  EXPECT_TRUE(buttons[0].down);
  EXPECT_FALSE(buttons[1].down);
  // The drawn hold plus the pause every button operation takes.
  EXPECT_GE(buttons[1].time - buttons[0].time, 0.045 + 0.03 - 1e-9);
  EXPECT_LE(buttons[1].time - buttons[0].time, 0.11 + 0.03 + 1e-9);

  desktop->clear_input_log();
  ASSERT_TRUE(ui->safe_click(720, 520, 3, 0.15, 0.3, "searchbox-select"));
  int downs = 0;
  for (const auto& e : desktop->input_log()) downs += e.kind == sim::InputKind::Button && e.down;
  EXPECT_EQ(downs, 3);

  human(false);
  desktop->clear_input_log();
  const double start = clock->monotonic();
  ASSERT_TRUE(ui->safe_click(100 + 640, 50 + 400));
  EXPECT_EQ(desktop->input_log_text(),
            (std::vector<std::string>{"move 740,450", "move 740,450", "left down 740,450", "left up 740,450"}));
  EXPECT_NEAR(desktop->input_log()[2].time - start, 0.03 + 0.3 * settings->pause_scale() + 0.03, 1e-9);
  EXPECT_EQ(ui->clicks_sent, 3);
}

TEST_F(GuardClickTest, AGuardAtThePressLeavesTheMouseMovedAndNothingPressed) {
  auto ui = make();
  UIControllerPeer::popup(*ui).tripped = "you have been disconnected";
  CaptureStdout();
  EXPECT_THROW(ui->safe_click(700, 500), GameErrorPopup);
  GetCapturedStdout();
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"move 700,500"}));
  // No button went down: the click is not counted as sent.
  EXPECT_EQ(ui->clicks_sent, 0);
}

// A placement's note is written at the press of its confirming click:
// after every guard, pause and proof of that click, right before its button
// goes down, so that its time is the click's, however long the click was
// held. A click that never presses writes none, and a note that cannot be
// written keeps the button up.
TEST_F(GuardClickTest, TheSubmitNoteIsWrittenAtThePressOfItsClick) {
  struct Case {
    const char* name;
    bool human = false;
    double paused = 0;   // a pause (F6) holds the click this long
    double covered = 0;  // a window over the game holds it at its guard this long
    bool popup = false;  // a window comes over the point after the guards
    bool note_fails = false;
    bool noted = true;  // the note ran
    bool pressed = true;
  };
  const std::vector<Case> cases = {
      {.name = "pressed at once"},
      {.name = "held by a pause", .paused = 120},
      {.name = "held by a pause, pressed like a person", .human = true, .paused = 120},
      {.name = "held at the cover guard", .covered = 120},
      {.name = "refused by the proof at the press", .popup = true, .noted = false, .pressed = false},
      {.name = "the note cannot be written", .paused = 120, .note_fails = true, .pressed = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make();
    human(c.human);
    desktop->set_cursor({300, 300});
    desktop->clear_input_log();
    const double start = clock->monotonic();
    if (c.paused > 0) {
      control->toggle_pause("F6");
      clock->after(c.paused, [&] { control->toggle_pause("F6"); });
    }
    std::optional<platform::WindowHandle> cover;
    if (c.covered > 0) {
      cover = add_other({400, 300, 900, 700});
      desktop->force_foreground(game);
      desktop->raise_window(*cover);
      clock->after(c.covered, [&] { desktop->remove_window(*cover); });
    }
    std::optional<platform::WindowHandle> popup;
    int moves = 0;
    const int listener = desktop->add_input_listener([&](const sim::InputEvent& e) {
      if (!c.popup || popup || e.kind != sim::InputKind::Move || e.point != platform::Point{700, 500}) return;
      // The click's own move onto the point comes after its guards.
      if (++moves < 2) return;
      sim::WindowSpec spec;
      spec.pid = 9300;
      spec.executable = "notify-osd";
      spec.title = "Notification";
      spec.rect = {650, 450, 900, 600};
      popup = desktop->add_window(spec);
    });
    std::optional<double> noted_at;
    int downs_at_note = -1;
    const auto downs = [&] {
      std::vector<sim::InputEvent> out;
      for (const auto& e : desktop->input_log()) {
        if (e.kind == sim::InputKind::Button && e.down) out.push_back(e);
      }
      return out;
    };
    const auto note = [&] {
      noted_at = clock->monotonic();
      downs_at_note = static_cast<int>(downs().size());
      if (c.note_fails) throw IoError("disk full");
    };
    CaptureStdout();
    if (c.note_fails) {
      EXPECT_THROW(UIControllerPeer::_submit_click(*ui, ScreenPoint{700, 500}, "place_order", note), IoError);
    } else {
      EXPECT_EQ(UIControllerPeer::_submit_click(*ui, ScreenPoint{700, 500}, "place_order", note), c.pressed);
    }
    GetCapturedStdout();
    desktop->remove_input_listener(listener);
    if (popup) desktop->remove_window(*popup);
    EXPECT_EQ(noted_at.has_value(), c.noted);
    const auto pressed = downs();
    ASSERT_EQ(pressed.size(), c.pressed ? 1u : 0u);
    EXPECT_EQ(ui->clicks_sent, c.pressed ? 1 : 0);
    EXPECT_TRUE(desktop->held_buttons().empty());
    if (c.pressed) {
      EXPECT_EQ(downs_at_note, 0);
      EXPECT_EQ(pressed[0].time, *noted_at);
      EXPECT_GE(*noted_at - start, std::max(c.paused, c.covered));
    }
    // Armed for that click only: the next click writes no note.
    noted_at.reset();
    CaptureStdout();
    ui->safe_click(700, 520);
    GetCapturedStdout();
    EXPECT_FALSE(noted_at);
    if (control->is_paused()) control->toggle_pause("F6");
  }
}

class GuardCaretTest : public GuardTest {
 protected:
  // The search box strip at (380, 290, 212, 21): dark, with `lit` bright pixels.
  void strip(int lit) {
    cv::Mat screen = game_image.clone();
    screen(cv::Rect(380 - 100, 290 - 50, 212, 21)).setTo(cv::Scalar(20, 20, 20));
    for (int i = 0; i < lit; ++i) screen.at<cv::Vec3b>(290 - 50 + 5, 380 - 100 + 10 + i) = cv::Vec3b(230, 230, 230);
    desktop->set_window_image(game, to_bytes(screen));
  }
};

TEST_F(GuardCaretTest, ABlinkingCaretProvesFocus) {
  auto ui = make();
  UIControllerPeer::searchbox(*ui).coords = ScreenPoint{500, 300};
  const auto region = UIControllerPeer::_searchbox_region(*ui);
  ASSERT_EQ(region, (ScreenRegion{380, 290, 212, 21}));
  struct Case {
    const char* name;
    std::vector<int> counts;  // one per 0.3 s
    bool focused;
  };
  const std::vector<Case> cases = {
      {"30, 30, 38: focused", {30, 30, 38}, true},
      {"never changes", {30}, false},
      {"a spread of 7 is not enough", {30, 37}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strip(c.counts[0]);
    for (size_t i = 1; i < c.counts.size(); ++i) {
      const int lit = c.counts[i];
      clock->after(0.3 * static_cast<double>(i), [this, lit] { strip(lit); });
    }
    const double start = clock->monotonic();
    EXPECT_EQ(ui->field_has_focus(region), c.focused);
    if (!c.focused) {
      EXPECT_GE(clock->monotonic() - start, 1.4);
    }
    clock->advance(2.0);
  }
}

TEST_F(GuardCaretTest, NoRegionProvesNothing) {
  auto ui = make();
  EXPECT_EQ(UIControllerPeer::_searchbox_region(*ui), std::nullopt);
  const double start = clock->monotonic();
  CaptureStdout();
  EXPECT_FALSE(ui->field_has_focus(std::nullopt));
  GetCapturedStdout();
  EXPECT_EQ(clock->monotonic(), start);
}

TEST_F(GuardCaretTest, BrightMeansAChannelAbove180) {
  auto ui = make();
  cv::Mat screen = game_image.clone();
  screen.at<cv::Vec3b>(0, 0) = cv::Vec3b(181, 0, 0);
  screen.at<cv::Vec3b>(0, 1) = cv::Vec3b(180, 180, 180);
  desktop->set_window_image(game, to_bytes(screen));
  EXPECT_EQ(UIControllerPeer::_bright_in(*ui, {100, 50, 1, 1}), 1);
  EXPECT_EQ(UIControllerPeer::_bright_in(*ui, {101, 50, 1, 1}), 0);
  CaptureStdout();
  EXPECT_EQ(UIControllerPeer::_bright_in(*ui, {3000, 3000, 5, 5}), std::nullopt);
  GetCapturedStdout();
}

}  // namespace
}  // namespace coinwick::test
