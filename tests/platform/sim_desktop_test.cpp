#include "platform/sim/sim_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <thread>

#include "common/clock.h"

namespace coinwick::test {
namespace {

using namespace coinwick::platform;
using namespace coinwick::platform::sim;

using ::testing::ElementsAre;

class SimDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  SimDesktop desk_{clock_};

  WindowHandle game(Rect rect = {100, 100, 900, 700}) {
    WindowSpec spec;
    spec.pid = 77;
    spec.executable = "Gw2-64.exe";
    spec.title = "Guild Wars 2";
    spec.rect = rect;
    return desk_.add_window(spec);
  }

  static Rgb pixel(const RgbBytes& img, int x, int y) {
    const std::uint8_t* p = img.data.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  }
};

// --- Windows -------------------------------------------------------------

TEST_F(SimDesktopTest, EnumeratesTopFirstAndFollowsRaiseLowerRemove) {
  WindowHandle a = desk_.add_window({});
  WindowHandle b = desk_.add_window({});
  WindowSpec bottom;
  bottom.on_top = false;
  WindowHandle c = desk_.add_window(bottom);
  EXPECT_THAT(desk_.enumerate_windows(), ElementsAre(b, a, c));
  desk_.raise_window(c);
  EXPECT_THAT(desk_.enumerate_windows(), ElementsAre(c, b, a));
  desk_.lower_window(c);
  EXPECT_THAT(desk_.enumerate_windows(), ElementsAre(b, a, c));
  desk_.remove_window(b);
  EXPECT_THAT(desk_.enumerate_windows(), ElementsAre(a, c));
  EXPECT_FALSE(desk_.exists(b));
  EXPECT_TRUE(desk_.exists(a));
  EXPECT_EQ(desk_.process_id(b), 0u);
  EXPECT_FALSE(desk_.window_rect(b));
  EXPECT_EQ(desk_.title(b), "");
}

TEST_F(SimDesktopTest, WindowAtIsTheTopmostShownWindowContainingThePoint) {
  WindowHandle g = game({0, 0, 800, 600});
  WindowSpec popup;
  popup.rect = {500, 400, 700, 500};
  WindowHandle p = desk_.add_window(popup);
  EXPECT_EQ(desk_.window_at({10, 10}), g);
  EXPECT_EQ(desk_.window_at({500, 400}), p);
  EXPECT_EQ(desk_.window_at({699, 499}), p);
  EXPECT_EQ(desk_.window_at({700, 499}), g);  // right edge is outside
  EXPECT_EQ(desk_.window_at({900, 10}), 0u);

  desk_.set_visible(p, false);
  EXPECT_EQ(desk_.window_at({550, 450}), g);
  EXPECT_FALSE(desk_.visible(p));
  desk_.set_visible(p, true);
  desk_.set_minimised(p, true);
  EXPECT_EQ(desk_.window_at({550, 450}), g);
  EXPECT_TRUE(desk_.minimised(p));
}

TEST_F(SimDesktopTest, MinimisedWindowReportsParkedRectsUntilRestored) {
  WindowSpec spec;
  spec.rect = {100, 100, 900, 700};
  spec.client = Rect{108, 131, 892, 692};
  spec.minimised = true;
  WindowHandle w = desk_.add_window(spec);
  EXPECT_EQ(*desk_.window_rect(w), kMinimisedWindowRect);
  EXPECT_EQ(desk_.client_rect_on_screen(w)->width(), 0);
  EXPECT_TRUE(desk_.restore(w));
  EXPECT_FALSE(desk_.minimised(w));
  EXPECT_EQ(*desk_.window_rect(w), (Rect{100, 100, 900, 700}));
  EXPECT_EQ(*desk_.client_rect_on_screen(w), (Rect{108, 131, 892, 692}));
  EXPECT_FALSE(desk_.restore(0x999));
  EXPECT_EQ(desk_.restore_calls(), 2);

  desk_.move_window(w, {0, 0, 800, 600});
  EXPECT_EQ(*desk_.client_rect_on_screen(w), (Rect{8, 31, 792, 592}));
}

TEST_F(SimDesktopTest, ExecutableNamesAndTheirFailures) {
  WindowHandle g = game();
  WindowSpec locked;
  locked.pid = 5;
  locked.exe_error = ProcessLookupError::AccessDenied;
  desk_.add_window(locked);
  desk_.set_process_error(6, ProcessLookupError::Other);

  EXPECT_EQ(desk_.process_id(g), 77u);
  EXPECT_EQ(desk_.executable_name(77).name, "Gw2-64.exe");
  EXPECT_EQ(desk_.executable_name(77).error, ProcessLookupError::None);
  EXPECT_EQ(desk_.executable_name(5).error, ProcessLookupError::AccessDenied);
  EXPECT_EQ(desk_.executable_name(5).name, "");
  EXPECT_EQ(desk_.executable_name(6).error, ProcessLookupError::Other);
  EXPECT_EQ(desk_.executable_name(1234).error, ProcessLookupError::Gone);
  desk_.remove_process(77);
  EXPECT_EQ(desk_.executable_name(77).error, ProcessLookupError::Gone);
  desk_.set_process(77, "Gw2.exe");
  EXPECT_EQ(desk_.executable_name(77).name, "Gw2.exe");
}

TEST_F(SimDesktopTest, ScreensAndTheirMetrics) {
  EXPECT_EQ(desk_.primary_screen_size(), (Size{1920, 1080}));
  EXPECT_EQ(desk_.virtual_screen_rect(), (Rect{0, 0, 1920, 1080}));
  desk_.set_monitors({{0, 0, 2560, 1440}, {-1280, 200, 0, 1224}});
  EXPECT_EQ(desk_.primary_screen_size(), (Size{2560, 1440}));
  EXPECT_EQ(desk_.virtual_screen_rect(), (Rect{-1280, 0, 2560, 1440}));
  EXPECT_TRUE(desk_.available());
  desk_.set_available(false);
  EXPECT_FALSE(desk_.available());
}

// --- Focus -----------------------------------------------------------------

TEST_F(SimDesktopTest, ForegroundFollowsTheFocusPolicy) {
  WindowHandle g = game();
  WindowHandle other = desk_.add_window({});
  desk_.force_foreground(other);
  EXPECT_EQ(desk_.foreground_window(), other);

  desk_.set_focus_policy(FocusPolicy::Never);
  EXPECT_FALSE(desk_.set_foreground(g));
  EXPECT_TRUE(desk_.set_foreground(other));  // already in front
  EXPECT_EQ(desk_.foreground_window(), other);

  desk_.set_focus_policy(FocusPolicy::AfterAltTap);
  EXPECT_FALSE(desk_.set_foreground(g));
  desk_.alt_tap();
  desk_.alt_tap();  // taps do not add up
  EXPECT_TRUE(desk_.set_foreground(g));
  EXPECT_EQ(desk_.foreground_window(), g);
  EXPECT_EQ(desk_.enumerate_windows().front(), g);  // activation raises it
  EXPECT_FALSE(desk_.set_foreground(other));        // the grant was used up

  desk_.set_focus_policy(FocusPolicy::Always);
  EXPECT_TRUE(desk_.set_foreground(other));
  EXPECT_FALSE(desk_.set_foreground(0x999));
  EXPECT_EQ(desk_.set_foreground_calls(), 7);
  EXPECT_EQ(desk_.alt_taps(), 2);

  desk_.remove_window(other);
  EXPECT_EQ(desk_.foreground_window(), 0u);
}

// --- Screen ----------------------------------------------------------------

TEST_F(SimDesktopTest, GrabComposesWindowsBottomToTop) {
  desk_.set_desktop_color({1, 2, 3});
  WindowSpec back;
  back.rect = {0, 0, 40, 30};
  back.client = Rect{2, 5, 38, 28};
  back.frame_color = {9, 9, 9};
  back.color = {200, 0, 0};
  // A 3x2 image at the client's top-left.
  back.image = RgbBytes{3, 2, {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62}};
  WindowHandle b = desk_.add_window(back);
  WindowSpec front;
  front.rect = {20, 10, 60, 20};
  front.color = {0, 200, 0};
  desk_.add_window(front);
  WindowSpec hidden;
  hidden.rect = {0, 0, 100, 100};
  hidden.visible = false;
  desk_.add_window(hidden);

  RgbBytes img = desk_.grab({0, 0, 70, 40});
  ASSERT_EQ(img.width, 70);
  ASSERT_EQ(img.height, 40);
  ASSERT_EQ(img.data.size(), 70u * 40 * 3);
  EXPECT_EQ(pixel(img, 0, 0), (Rgb{9, 9, 9}));        // frame
  EXPECT_EQ(pixel(img, 2, 5), (Rgb{10, 11, 12}));     // image origin
  EXPECT_EQ(pixel(img, 4, 6), (Rgb{60, 61, 62}));     // image's last pixel
  EXPECT_EQ(pixel(img, 5, 5), (Rgb{200, 0, 0}));      // client beyond the image
  EXPECT_EQ(pixel(img, 25, 15), (Rgb{0, 200, 0}));    // front window over back
  EXPECT_EQ(pixel(img, 65, 35), (Rgb{1, 2, 3}));      // bare desktop

  desk_.raise_window(b);
  EXPECT_EQ(pixel(desk_.grab({0, 0, 70, 40}), 25, 15), (Rgb{200, 0, 0}));
  desk_.set_minimised(b, true);
  EXPECT_EQ(pixel(desk_.grab({0, 0, 70, 40}), 5, 5), (Rgb{1, 2, 3}));
}

TEST_F(SimDesktopTest, GrabIsAlwaysTheAskedSizeWithBlackOffScreen) {
  desk_.set_monitors({{0, 0, 100, 100}, {100, 50, 200, 100}});
  desk_.set_desktop_color({5, 5, 5});
  WindowSpec spec;
  spec.rect = {90, 60, 150, 120};  // reaches below the second monitor
  spec.color = {0, 0, 250};
  desk_.add_window(spec);

  RgbBytes img = desk_.grab({-10, -10, 210, 130});
  ASSERT_EQ(img.width, 220);
  ASSERT_EQ(img.height, 140);
  ASSERT_EQ(img.data.size(), 220u * 140 * 3);
  auto at = [&](int x, int y) { return pixel(img, x + 10, y + 10); };
  EXPECT_EQ(at(-5, -5), (Rgb{0, 0, 0}));       // left of and above everything
  EXPECT_EQ(at(0, 0), (Rgb{5, 5, 5}));
  EXPECT_EQ(at(150, 20), (Rgb{0, 0, 0}));      // the gap above monitor two
  EXPECT_EQ(at(95, 65), (Rgb{0, 0, 250}));
  EXPECT_EQ(at(120, 99), (Rgb{0, 0, 250}));    // window on monitor two
  EXPECT_EQ(at(120, 105), (Rgb{0, 0, 0}));     // the window below every screen
  EXPECT_EQ(at(199, 99), (Rgb{5, 5, 5}));
  EXPECT_EQ(at(205, 60), (Rgb{0, 0, 0}));

  RgbBytes outside = desk_.grab({5000, 5000, 5010, 5004});
  EXPECT_EQ(outside.width, 10);
  EXPECT_EQ(outside.height, 4);
  EXPECT_EQ(std::count(outside.data.begin(), outside.data.end(), 0), 120);
  RgbBytes none = desk_.grab({10, 10, 5, 20});
  EXPECT_EQ(none.width, 0);
  EXPECT_TRUE(none.data.empty());
}

TEST_F(SimDesktopTest, WindowImageMustMatchItsSize) {
  WindowSpec spec;
  spec.image = RgbBytes{2, 2, std::vector<std::uint8_t>(11)};
  EXPECT_THROW(desk_.add_window(spec), std::invalid_argument);
  WindowHandle w = desk_.add_window({});
  EXPECT_THROW(desk_.set_window_image(w, RgbBytes{1, 1, {}}), std::invalid_argument);
}

// --- Input -----------------------------------------------------------------

TEST_F(SimDesktopTest, LogsEveryInputWithClockTimesAndTracksHeldState) {
  double t0 = clock_->monotonic();
  desk_.mouse_move({10, 20});
  clock_->advance(0.5);
  desk_.mouse_button(MouseButton::Left, true);
  EXPECT_TRUE(desk_.button_held(MouseButton::Left));
  desk_.mouse_button(MouseButton::Left, false);
  desk_.key_event(0x21, KEY_SCANCODE);
  desk_.key_event(79, KEY_SCANCODE | KEY_EXTENDED);
  EXPECT_TRUE(desk_.key_held("f"));
  EXPECT_TRUE(desk_.key_held("end"));
  EXPECT_FALSE(desk_.key_held(79, false));  // keypad 1 is another key
  desk_.key_event(0x21, KEY_SCANCODE | KEY_UP);
  clock_->advance(1.0);
  desk_.alt_tap();
  desk_.mouse_button(MouseButton::Right, true);

  EXPECT_THAT(desk_.input_log_text(),
              ElementsAre("move 10,20", "left down 10,20", "left up 10,20", "key 33",
                          "key 79 ext", "key 33 up", "alt tap", "right down 10,20"));
  auto log = desk_.input_log();
  EXPECT_DOUBLE_EQ(log[0].time, t0);
  EXPECT_DOUBLE_EQ(log[1].time, t0 + 0.5);
  EXPECT_DOUBLE_EQ(log[6].time, t0 + 1.5);
  EXPECT_DOUBLE_EQ(log[6].wall_time - log[0].wall_time, 1.5);
  EXPECT_EQ(log[4].flags, KEY_SCANCODE | KEY_EXTENDED);

  EXPECT_FALSE(desk_.key_held("f"));
  ASSERT_EQ(desk_.held_keys().size(), 1u);
  EXPECT_EQ(desk_.held_keys()[0].scan_code, 79);
  EXPECT_TRUE(desk_.held_keys()[0].extended);
  EXPECT_THAT(desk_.held_buttons(), ElementsAre(MouseButton::Right));
  EXPECT_EQ(desk_.cursor_position(), (Point{10, 20}));

  desk_.clear_input_log();
  EXPECT_TRUE(desk_.input_log().empty());
  EXPECT_TRUE(desk_.key_held("end"));  // clearing the log releases nothing
}

TEST_F(SimDesktopTest, CursorStaysOnTheDesktop) {
  desk_.mouse_move({5000, -40});
  EXPECT_EQ(desk_.cursor_position(), (Point{1919, 0}));
  EXPECT_THAT(desk_.input_log_text(), ElementsAre("move 5000,-40"));
  desk_.set_cursor({3, 4});
  EXPECT_EQ(desk_.cursor_position(), (Point{3, 4}));
  EXPECT_EQ(desk_.input_log().size(), 1u);
}

TEST_F(SimDesktopTest, ListenersMayScriptTheDesktopInAnswerToInput) {
  WindowHandle g = game();
  std::vector<std::string> seen;
  int id = desk_.add_input_listener([&](const InputEvent& e) {
    seen.push_back(describe(e));
    if (e.kind == InputKind::Button && e.down) desk_.set_window_color(g, {1, 1, 1});
  });
  desk_.mouse_move({300, 300});
  desk_.mouse_button(MouseButton::Left, true);
  EXPECT_EQ(pixel(desk_.grab({300, 300, 301, 301}), 0, 0), (Rgb{1, 1, 1}));
  desk_.remove_input_listener(id);
  desk_.mouse_button(MouseButton::Left, false);
  EXPECT_THAT(seen, ElementsAre("move 300,300", "left down 300,300"));
}

TEST_F(SimDesktopTest, KeyStateIsReadableFromAnotherThread) {
  EXPECT_FALSE(desk_.is_down(VirtualKey::F8));
  std::atomic<bool> saw_down{false};
  std::thread reader([&] {
    for (int i = 0; i < 100000 && !saw_down; ++i) {
      if (desk_.is_down(VirtualKey::F8)) saw_down = true;
      std::this_thread::yield();
    }
  });
  desk_.set_key_down(VirtualKey::F8, true);
  reader.join();
  EXPECT_TRUE(saw_down);
  EXPECT_FALSE(desk_.is_down(VirtualKey::F7));
  desk_.set_key_down(VirtualKey::F8, false);
  EXPECT_FALSE(desk_.is_down(VirtualKey::F8));
}

// --- Clipboard, title bar, process facts ----------------------------------

TEST_F(SimDesktopTest, ClipboardKeepsTheLastTextItAccepted) {
  EXPECT_FALSE(desk_.clipboard_text());
  EXPECT_TRUE(desk_.set_text("Mithril Ore \xe2\x98\x85"));
  EXPECT_EQ(desk_.clipboard_text(), "Mithril Ore \xe2\x98\x85");
  desk_.set_clipboard_available(false);
  EXPECT_FALSE(desk_.set_text("other"));
  EXPECT_EQ(desk_.clipboard_text(), "Mithril Ore \xe2\x98\x85");
}

TEST_F(SimDesktopTest, TitleBarColoursAndProcessFacts) {
  WindowHandle g = game();
  desk_.set_colors(g, 0x202020, 0xffffff);
  auto colors = desk_.title_bar_colors(g);
  ASSERT_TRUE(colors);
  EXPECT_EQ(colors->first, 0x202020u);
  EXPECT_EQ(colors->second, 0xffffffu);
  desk_.set_colors(0x999, 1, 2);  // a gone window: nothing to colour
  EXPECT_FALSE(desk_.title_bar_colors(0x999));

  desk_.set_own_process_id(10);
  EXPECT_EQ(desk_.own_process_id(), 10u);
  EXPECT_EQ(desk_.elevated(10), Elevation::No);
  EXPECT_EQ(desk_.elevated(77), Elevation::No);
  EXPECT_EQ(desk_.elevated(555), Elevation::Unknown);
  desk_.set_elevation(77, Elevation::Yes);
  EXPECT_EQ(desk_.elevated(77), Elevation::Yes);
  desk_.set_executable_path("/opt/cw/coinwick");
  EXPECT_EQ(desk_.executable_path(), "/opt/cw/coinwick");
  desk_.set_stdin_is_terminal(true);
  EXPECT_TRUE(desk_.stdin_is_terminal());
}

// --- Shared memory ---------------------------------------------------------

TEST_F(SimDesktopTest, SharedMemoryBlocksAreCreatedZeroFilledAndKept) {
  std::string error;
  EXPECT_FALSE(desk_.read("MumbleLink", 1160, &error));
  EXPECT_EQ(error, "MumbleLink could not be opened (error 2)");
  ASSERT_TRUE(desk_.create_if_missing("MumbleLink", 5460, &error));
  auto data = desk_.read("MumbleLink", 1160);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size(), 1160u);
  EXPECT_EQ(std::count(data->begin(), data->end(), 0), 1160);

  desk_.write_shared_memory("MumbleLink", 4, {1, 2});
  EXPECT_TRUE(desk_.create_if_missing("MumbleLink", 10));  // does not replace it
  EXPECT_EQ(desk_.shared_memory_block("MumbleLink")->size(), 5460u);
  EXPECT_EQ((*desk_.read("MumbleLink", 6))[5], 2);

  EXPECT_FALSE(desk_.read("MumbleLink", 6000, &error));
  EXPECT_EQ(error, "MumbleLink could not be mapped (it holds 5460 bytes, 6000 asked)");
  desk_.set_shared_memory_error("MumbleLink", "refused");
  EXPECT_FALSE(desk_.read("MumbleLink", 4, &error));
  EXPECT_EQ(error, "refused");
  desk_.set_shared_memory_error("MumbleLink", std::nullopt);
  EXPECT_TRUE(desk_.read("MumbleLink", 4));
  EXPECT_FALSE(desk_.create_if_missing("a/b", 4, &error));
}

TEST_F(SimDesktopTest, MumbleLinkFieldsLandAtTheGamesOffsets) {
  MumbleLinkData m;
  m.tick = 0x01020304;
  m.position[0] = 1.5f;
  m.position[2] = -2.0f;
  m.identity = u"{\"name\":\"Zoë\"}";
  m.map_id = 1206;
  m.instance = 9;
  m.ui_state = 8 | 32;
  desk_.write_mumble_link(m);
  auto raw = desk_.read("MumbleLink", 1160);
  ASSERT_TRUE(raw);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t((*raw)[at]) | std::uint32_t((*raw)[at + 1]) << 8 |
           std::uint32_t((*raw)[at + 2]) << 16 | std::uint32_t((*raw)[at + 3]) << 24;
  };
  auto f32 = [&](std::size_t at) {
    std::uint32_t bits = u32(at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  EXPECT_EQ(u32(4), 0x01020304u);
  EXPECT_EQ(f32(8), 1.5f);
  EXPECT_EQ(f32(16), -2.0f);
  EXPECT_EQ((*raw)[592], '{');
  EXPECT_EQ((*raw)[593], 0);
  EXPECT_EQ((*raw)[592 + 2 * 11], 0xEB);  // ë is U+00EB
  EXPECT_EQ((*raw)[592 + 2 * 14], 0);     // text ends
  EXPECT_EQ(u32(1136), 1206u);
  EXPECT_EQ(u32(1148), 9u);
  EXPECT_EQ(u32(1156), 40u);
  EXPECT_EQ(desk_.shared_memory_block("MumbleLink")->size(), SimDesktop::kMumbleLinkSize);

  // A shorter identity clears what a longer one left.
  m.identity = u"{}";
  desk_.write_mumble_link(m);
  EXPECT_EQ((*desk_.read("MumbleLink", 1160))[592 + 2 * 2], 0);
}

TEST_F(SimDesktopTest, MakePlatformServesEveryPartFromTheDesktop) {
  auto desk = std::make_shared<SimDesktop>(clock_);
  Platform p = make_platform(desk);
  p.input->key_event(30, KEY_SCANCODE);
  EXPECT_TRUE(desk->key_held("a"));
  EXPECT_TRUE(p.shared_memory->create_if_missing("X", 4));
  EXPECT_TRUE(desk->shared_memory_block("X"));
}

}  // namespace
}  // namespace coinwick::test
