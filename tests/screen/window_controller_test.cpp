#include "screen/window_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class WindowControllerTest : public ScreenTest {
 protected:
  platform::WindowHandle add(const std::string& exe, platform::Rect rect, std::uint32_t pid,
                             bool visible = true) {
    sim::WindowSpec spec;
    spec.pid = pid;
    spec.executable = exe;
    spec.rect = rect;
    spec.visible = visible;
    return desktop->add_window(spec);
  }
  WindowController make(bool require = true) {
    return WindowController(desktop, [this](double s) { clock->sleep(s); }, PROCESS_NAMES, require);
  }
};

TEST_F(WindowControllerTest, ChoosesTheLargestGameWindowWithAStableTieBreak) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, platform::Rect, bool>> windows;  // added bottom-up
    int expected;  // index into windows, -1 for none
    bool note;
  };
  const std::vector<Case> cases = {
      {"larger wins", {{"gw2-64.exe", {0, 0, 1280, 720}, true}, {"gw2.exe", {0, 0, 1920, 1080}, true}}, 1, true},
      // Added later means on top, so enumerated first: the top one wins a tie.
      {"tie: first enumerated", {{"gw2-64.exe", {0, 0, 800, 600}, true}, {"gw2-64.exe", {10, 10, 810, 610}, true}}, 1, true},
      {"200 wide is no candidate", {{"gw2-64.exe", {0, 0, 200, 900}, true}}, -1, false},
      {"201 by 201 is", {{"gw2-64.exe", {0, 0, 201, 201}, true}}, 0, false},
      {"mixed-case name", {{"Gw2-64.EXE", {0, 0, 400, 400}, true}}, 0, false},
      {"other programs ignored", {{"notepad.exe", {0, 0, 1900, 1000}, true}, {"gw2.exe", {0, 0, 300, 300}, true}}, 1, false},
      {"hidden window ignored", {{"gw2.exe", {0, 0, 1900, 1000}, false}, {"gw2.exe", {0, 0, 300, 300}, true}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop = std::make_shared<sim::SimDesktop>(clock);
    std::vector<platform::WindowHandle> handles;
    std::uint32_t pid = 100;
    for (const auto& [exe, rect, visible] : c.windows) handles.push_back(add(exe, rect, pid++, visible));
    WindowController wc = make(false);
    CaptureStdout();
    const platform::WindowHandle got = wc.find_window();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(got, c.expected < 0 ? 0 : handles[c.expected]);
    if (c.expected >= 0) {
      EXPECT_EQ(wc.process_name, std::get<0>(c.windows[c.expected]));
      EXPECT_EQ(wc.pid, 100u + c.expected);
    }
    if (c.note) {
      EXPECT_EQ(out, "NOTE: 2 game windows found; using the largest (hwnd " + std::to_string(got) +
                         "). Close the others to be unambiguous.\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(WindowControllerTest, FollowsTheWindowWhenItMovesHidesOrCloses) {
  const auto first = add("gw2-64.exe", {0, 0, 1024, 768}, 1);
  WindowController wc = make(true);
  EXPECT_EQ(wc.find_window(), first);
  EXPECT_EQ(wc.client_rect(), (ScreenRegion{0, 0, 1024, 768}));

  desktop->move_window(first, {100, 50, 1124, 818});
  EXPECT_EQ(wc.client_rect(), (ScreenRegion{100, 50, 1024, 768}));

  // Hidden: searched again; nothing else qualifies, so unbound but the
  // process facts of the last binding stay.
  desktop->set_visible(first, false);
  EXPECT_EQ(wc.find_window(), 0u);
  EXPECT_EQ(wc.hwnd, 0u);
  EXPECT_EQ(wc.pid, 1u);
  EXPECT_THROW(wc.client_rect(), WindowNotFoundError);

  // The same process shows a new window: bound silently.
  desktop->remove_window(first);
  const auto second = add("gw2-64.exe", {0, 0, 800, 600}, 1);
  CaptureStdout();
  EXPECT_EQ(wc.find_window(), second);
  EXPECT_EQ(GetCapturedStdout(), "");

  // Closed: unbound at the next look.
  desktop->remove_window(second);
  EXPECT_EQ(wc.find_window(), 0u);
  EXPECT_FALSE(wc.is_foreground());
  const auto third = add("gw2-64.exe", {0, 0, 800, 600}, 1);
  EXPECT_EQ(wc.find_window(), third);

  // A minimised window stays bound; only is_minimized tells.
  desktop->set_minimised(third, true);
  EXPECT_EQ(wc.find_window(), third);
  EXPECT_TRUE(wc.is_minimized());
  EXPECT_FALSE(wc.available());
}

TEST_F(WindowControllerTest, ForceSwitchesToALargerWindowOfTheBoundProcess) {
  const auto small = add("gw2.exe", {0, 0, 640, 480}, 1);
  WindowController wc = make(true);
  EXPECT_EQ(wc.find_window(), small);
  const auto big = add("gw2.exe", {0, 0, 1600, 900}, 1);
  EXPECT_EQ(wc.find_window(), small);
  CaptureStdout();
  EXPECT_EQ(wc.find_window(true), big);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("NOTE: 2 game windows found"));
}

TEST_F(WindowControllerTest, ClosingTheBoundClientNeverMovesToAnotherClient) {
  const auto bound = add("gw2-64.exe", {0, 0, 1600, 900}, 10);
  WindowController wc = make(true);
  ASSERT_EQ(wc.find_window(), bound);
  // A second client (another account, perhaps), even a larger one.
  const auto other = add("gw2-64.exe", {0, 0, 1920, 1080}, 11);
  EXPECT_EQ(wc.find_window(true), bound);
  desktop->remove_window(bound);
  CaptureStdout();
  EXPECT_EQ(wc.find_window(), 0u);
  EXPECT_EQ(wc.find_window(true), 0u);
  EXPECT_FALSE(wc.available());
  EXPECT_THROW(wc.client_rect(), WindowNotFoundError);
  EXPECT_THROW(wc.focus(), WindowNotFoundError);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("The game process the bot started with (pid 10) has no window any "
                                             "more; waiting for it."));
  EXPECT_EQ(wc.pid, 10u);
  EXPECT_NE(other, 0u);
  // Its own window back: bound again.
  const auto back = add("gw2-64.exe", {0, 0, 1600, 900}, 10);
  EXPECT_EQ(wc.find_window(), back);
}

TEST_F(WindowControllerTest, SkipsWindowsWhoseProcessCannotBeRead) {
  add("gw2-64.exe", {0, 0, 1900, 1000}, 1);
  desktop->set_process_error(1, platform::ProcessLookupError::AccessDenied);
  const auto ok = add("gw2-64.exe", {0, 0, 400, 300}, 2);
  WindowController wc = make(true);
  EXPECT_EQ(wc.find_window(), ok);
}

TEST_F(WindowControllerTest, NoWindowRequiredOrNot) {
  WindowController required = make(true);
  try {
    required.client_rect();
    FAIL() << "expected WindowNotFoundError";
  } catch (const WindowNotFoundError& e) {
    EXPECT_STREQ(e.what(), "No visible window found for gw2-64.exe/gw2.exe. Is Guild Wars 2 running?");
  }
  WindowController optional = make(false);
  CaptureStdout();
  EXPECT_EQ(optional.client_rect(), std::nullopt);
  EXPECT_EQ(optional.clamp_region({5, 5, 10, 10}), (ScreenRegion{5, 5, 10, 10}));
  EXPECT_TRUE(optional.contains_point(-5000, 99999));
  EXPECT_EQ(optional.describe(), "not bound (game window not found)");
  EXPECT_FALSE(optional.focus());
  EXPECT_EQ(GetCapturedStdout(),
            "WARNING: No visible window found for gw2-64.exe/gw2.exe. Is Guild Wars 2 running?\n"
                "WARNING: No visible window found for gw2-64.exe/gw2.exe. Is Guild Wars 2 running?\n"
                "WARNING: No visible window found for gw2-64.exe/gw2.exe. Is Guild Wars 2 running?\n"
                "WARNING: No visible window found for gw2-64.exe/gw2.exe. Is Guild Wars 2 running?\n");

  WindowController upper(desktop, {}, {"GW2.EXE", "Other.exe"}, true);
  EXPECT_THROW(
      {
        try {
          upper.require_window();
        } catch (const WindowNotFoundError& e) {
          EXPECT_STREQ(e.what(), "No visible window found for gw2.exe/other.exe. Is Guild Wars 2 running?");
          throw;
        }
      },
      WindowNotFoundError);
}

TEST_F(WindowControllerTest, UnavailableWindowSystem) {
  desktop->set_available(false);
  EXPECT_THROW(make(true), WindowNotFoundError);
  CaptureStdout();
  WindowController wc = make(false);
  EXPECT_EQ(wc.find_window(), 0u);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("WARNING: window-system/process-info are unavailable"));
}

TEST_F(WindowControllerTest, ClampRegionTable) {
  add("gw2-64.exe", {0, 0, 1000, 800}, 1);
  WindowController wc = make(true);
  struct Case {
    ScreenRegion region;
    std::optional<ScreenRegion> expected;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{900, 700, 200, 200}, ScreenRegion{900, 700, 100, 100},
       "NOTE: r (900, 700, 200, 200) extended outside the game window; clamped to (900, 700, 100, 100) (75% of the area was outside).\n"},
      {{0, 0, 1000, 801}, ScreenRegion{0, 0, 1000, 800},
       "NOTE: r (0, 0, 1000, 801) extended outside the game window; clamped to (0, 0, 1000, 800) (1% of the area was outside).\n"},
      {{1000, 0, 50, 50}, std::nullopt,
       "ERROR: r (1000, 0, 50, 50) lies entirely outside the game window (0, 0, 1000, 800). Nothing will be read from it.\n"},
      {{10, 10, 0, 40}, std::nullopt,
       "ERROR: r (10, 10, 0, 40) lies entirely outside the game window (0, 0, 1000, 800). Nothing will be read from it.\n"},
      {{-10, -10, 20, 20}, ScreenRegion{0, 0, 10, 10},
       "NOTE: r (-10, -10, 20, 20) extended outside the game window; clamped to (0, 0, 10, 10) (75% of the area was outside).\n"},
      {{10, 20, 300, 40}, ScreenRegion{10, 20, 300, 40}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_text(c.region));
    CaptureStdout();
    EXPECT_EQ(wc.clamp_region(c.region, "r"), c.expected);
    EXPECT_EQ(GetCapturedStdout(), c.line);
  }
}

TEST_F(WindowControllerTest, ContainsPointTable) {
  add("gw2-64.exe", {100, 50, 1124, 818}, 1);
  WindowController wc = make(true);
  const std::vector<std::tuple<int, int, bool>> cases = {
      {100, 50, true},    {1123, 817, true}, {1124, 50, false}, {100, 818, false},
      {99, 60, false},    {500, 49, false},  {600, 400, true},
  };
  for (const auto& [x, y, inside] : cases) {
    EXPECT_EQ(wc.contains_point(x, y), inside) << x << "," << y;
  }
}

TEST_F(WindowControllerTest, DescribeAndCoveringWindow) {
  const auto game = add("gw2-64.exe", {0, 0, 1000, 800}, 77);
  WindowController wc = make(true);
  EXPECT_EQ(wc.describe(), "bound to gw2-64.exe pid=77 hwnd=" + std::to_string(game) +
                               " client=(0, 0, 1000, 800) foreground=False");
  desktop->force_foreground(game);
  EXPECT_THAT(wc.describe(), HasSubstr("foreground=True"));

  sim::WindowSpec other;
  other.pid = 5;
  other.executable = "chat.exe";
  other.title = "";
  other.rect = {500, 500, 700, 700};
  desktop->add_window(other);
  EXPECT_EQ(wc.covering_window({}), std::nullopt);
  EXPECT_EQ(wc.covering_window({{10.7, 10.2}, {600.0, 600.0}}), "'(no title)' (chat.exe)");
  EXPECT_EQ(wc.covering_window({{10, 10}, {900, 100}}), std::nullopt);
  desktop->set_process_error(5, platform::ProcessLookupError::Gone);
  EXPECT_EQ(wc.covering_window({{600, 600}}), "'(unknown)' (?)");

  desktop->set_client_rect(game, {0, 0, 0, 0});
  EXPECT_EQ(wc.describe(), "bound to gw2-64.exe pid=77 hwnd=" + std::to_string(game) +
                               ", but Game window has no drawable area (0x0); it may be minimized.");
  EXPECT_FALSE(wc.available());
}

TEST_F(WindowControllerTest, FocusTapsAltOnlyWhenNeeded) {
  const auto game = add("gw2-64.exe", {0, 0, 1000, 800}, 1);
  desktop->set_focus_policy(sim::FocusPolicy::AfterAltTap);
  WindowController wc = make(true);
  const double before = clock->slept();
  EXPECT_TRUE(wc.focus());
  EXPECT_EQ(desktop->alt_taps(), 1);
  EXPECT_DOUBLE_EQ(clock->slept() - before, 0.6);
  EXPECT_EQ(desktop->foreground_window(), game);
  EXPECT_TRUE(wc.focus());
  EXPECT_EQ(desktop->alt_taps(), 1);

  desktop->force_foreground(0);
  desktop->set_focus_policy(sim::FocusPolicy::Never);
  EXPECT_FALSE(wc.focus());
}

}  // namespace
}  // namespace coinwick::test
