// A crash lets go of what the bot holds on the X server: a child process
// holds Ctrl and the left button through the X11 platform and dies.

#include "main/crash_release.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/x11/x11_platform.h"
#include "support/xvfb_server.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace coinwick::test {
namespace {

TEST(CrashRelease, AChildThatAbortsOrSegfaultsWithKeysHeldLeavesNoneDown) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode ctrl_code = XKeysymToKeycode(d, XK_Control_L);
  ASSERT_NE(ctrl_code, 0);
  const auto ctrl_down = [&] {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return ((static_cast<unsigned char>(keys[ctrl_code / 8]) >> (ctrl_code % 8)) & 1) != 0;
  };
  const auto left_down = [&] {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  };

  for (const int crash : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(crash);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string why;
      auto conn = platform::x11::open_display(server.display(), &why);
      if (!conn) ::_exit(3);
      const platform::Platform p = platform::x11::make_platform(conn);
      release_input_on_crash();
      // A sanitizer turns the fault into an abort, whose handler would cover
      // for a fault handler that lets go of nothing.
      if (crash == SIGSEGV) ::signal(SIGABRT, SIG_DFL);
      const auto ctrl = platform::scan_key("ctrl");
      p.input->key_event(ctrl->scan_code, platform::KEY_SCANCODE);
      p.input->mouse_button(platform::MouseButton::Left, true);
      if (crash == SIGABRT) std::abort();
      ::raise(SIGSEGV);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // It died of the crash (or of the report a sanitizer made of it).
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) >= 3)) << status;
    EXPECT_FALSE(ctrl_down());
    EXPECT_FALSE(left_down());
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace coinwick::test
