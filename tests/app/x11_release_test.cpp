// Stopping lets go of every key and button held on a real X display.

#include <gtest/gtest.h>

#include "app/control.h"
#include "app/status_feed.h"
#include "common/clock.h"
#include "platform/x11/x11_platform.h"
#include "support/xvfb_server.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace coinwick::test {
namespace {

TEST(X11Release, ReleaseHeldLetsGoOfKeysAndButtonsOnTheDisplay) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  std::string why;
  auto conn = platform::x11::open_display(server.display(), &why);
  ASSERT_TRUE(conn) << why;
  platform::Platform p = platform::x11::make_platform(conn);

  auto clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
  std::vector<std::string> lines;
  RunControl control{clock, feed, [&lines](std::string_view s) { lines.emplace_back(s); }};
  control.set_input_sink(p.input);

  const auto f7 = platform::scan_key("f7");
  const auto shift = platform::scan_key("shift");
  ASSERT_TRUE(f7 && shift);
  p.input->key_event(f7->scan_code, platform::KEY_SCANCODE);
  control.note_input("keyDown", {"f7"});
  p.input->key_event(shift->scan_code, platform::KEY_SCANCODE);
  control.note_input("keyDown", {"shift"});
  p.input->mouse_button(platform::MouseButton::Left, true);
  control.note_input("mouseDown", {}, {{"button", "left"}});
  ASSERT_TRUE(p.keys->is_down(platform::VirtualKey::F7));

  control.release_held();

  EXPECT_FALSE(control.holding());
  EXPECT_FALSE(p.keys->is_down(platform::VirtualKey::F7));
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  EXPECT_EQ((keys[shift_code / 8] >> (shift_code % 8)) & 1, 0);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & Button1Mask, 0u);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace coinwick::test
