// A crash lets go of what the bot holds on the X server: a child process
// holds Ctrl and the left button through the X11 platform and dies.

#include "main/crash_release.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/control.h"
#include "app/status_feed.h"
#include "common/clock.h"
#include "common/signal_stack.h"
#include "main/stop_signals.h"
#include "platform/x11/x11_platform.h"
#include "support/io_faults.h"
#include "support/xvfb_server.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace coinwick::test {
namespace {

// Recurses until the stack runs out (the bound is never reached).
int overflow_stack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == 1 << 30) return frame[0];
  return overflow_stack(depth + 1) + frame[0];
}

class CrashReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    ctrl_code = XKeysymToKeycode(d, XK_Control_L);
    ASSERT_NE(ctrl_code, 0);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }

  // Whether Ctrl and the left button are both up, once the server has read
  // what a dead child left on its socket (it may serve this test's question
  // first): asked again for up to two seconds.
  bool both_let_go() {
    for (int i = 0; i < 200; ++i) {
      if (!ctrl_down() && !left_down()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool ctrl_down() {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return ((static_cast<unsigned char>(keys[ctrl_code / 8]) >> (ctrl_code % 8)) & 1) != 0;
  }
  bool left_down() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }

  // A child that holds Ctrl and the left button through the X11 platform,
  // with the program's crash handling in place, and then runs `end`.
  pid_t child_holding(const std::function<void()>& end) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::string why;
    auto conn = platform::x11::open_display(server.display(), &why);
    if (!conn) ::_exit(3);
    const platform::Platform p = platform::x11::make_platform(conn);
    give_thread_signal_stack();
    release_input_on_crash();
    const auto ctrl = platform::scan_key("ctrl");
    p.input->key_event(ctrl->scan_code, platform::KEY_SCANCODE);
    p.input->mouse_button(platform::MouseButton::Left, true);
    end();
    ::_exit(4);
  }

  // The child's end, waited for at most 20 s (only a hung child takes that
  // long, and is killed).
  std::optional<int> wait_for(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }

  XvfbServer server;
  Display* d = nullptr;
  KeyCode ctrl_code = 0;
};

TEST_F(CrashReleaseTest, AChildThatCrashesWithKeysHeldLeavesNoneDown) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const std::vector<Case> cases = {
      {"abort", [] { std::abort(); }},
      {"segfault",
       [] {
         // A sanitizer turns the fault into an abort, whose handler would
         // cover for a fault handler that lets go of nothing.
         ::signal(SIGABRT, SIG_DFL);
         ::raise(SIGSEGV);
       }},
      // A handler that must open its connection fails when the process
      // cannot (a heap whose check failed, no descriptor left): it lets go
      // of nothing.
      {"abort where no new connection can be opened",
       [] {
         NoFreeDescriptors none_left;
         std::abort();
       }},
      {"stack overflow on the thread's own signal stack",
       [] {
         ::signal(SIGABRT, SIG_DFL);
         std::thread([] {
           // Only the stack the program gives the thread: not one a
           // sanitizer set up.
           stack_t off{};
           off.ss_flags = SS_DISABLE;
           ::sigaltstack(&off, nullptr);
           give_thread_signal_stack();
           overflow_stack(0);
         }).join();
       }},
      {"SIGQUIT", [] { ::raise(SIGQUIT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = child_holding(c.end);
    ASSERT_GT(pid, 0);
    const std::optional<int> status = wait_for(pid);
    ASSERT_TRUE(status) << "the child hung instead of ending";
    // It died of the crash (or of the report a sanitizer made of it).
    EXPECT_FALSE(WIFEXITED(*status) && (WEXITSTATUS(*status) == 0 || WEXITSTATUS(*status) >= 3)) << *status;
    EXPECT_TRUE(both_let_go());
  }
}

TEST_F(CrashReleaseTest, ASecondInterruptOrTerminateLetsGoBeforeEnding) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const pid_t pid = child_holding([signal_number] {
      auto clock = std::make_shared<FakeClock>();
      StatusFeed feed{clock};
      RunControl control{clock, feed, [](std::string_view) {}};
      catch_stop_signals(control);
      ::raise(signal_number);  // the stop road
      ::raise(signal_number);  // the impatient user's second one
      ::_exit(5);
    });
    ASSERT_GT(pid, 0);
    const std::optional<int> status = wait_for(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
    EXPECT_TRUE(both_let_go());
  }
}

TEST_F(CrashReleaseTest, TheNextStartLetsGoOfWhatAKilledRunLeftDown) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = child_holding([&ready] {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
    for (;;) ::pause();
  });
  ASSERT_GT(pid, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  XSync(d, False);
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    held = ctrl_down() && left_down();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);

  std::string why;
  auto conn = platform::x11::open_display(server.display(), &why);
  ASSERT_TRUE(conn) << why;
  const platform::Platform p = platform::x11::make_platform(conn);
  const std::optional<std::string> line = release_input_left_down(*p.input);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, ::testing::StartsWith("Released what an earlier run left held down on the desktop"));
  EXPECT_THAT(*line, ::testing::HasSubstr("Control_L"));
  EXPECT_THAT(*line, ::testing::HasSubstr("button 1"));
  EXPECT_FALSE(ctrl_down());
  EXPECT_FALSE(left_down());
  EXPECT_EQ(release_input_left_down(*p.input), std::nullopt);
}

}  // namespace
}  // namespace coinwick::test
