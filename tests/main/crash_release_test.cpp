// A crash lets go of what the bot holds on the X server: a child process
// holds Ctrl and the left button through the X11 platform and dies.

#include "main/crash_release.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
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
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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

// The platform of the child that holds the input, for the ends that let go
// through it.
const platform::Platform* child_platform = nullptr;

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
  // `before` runs ahead of the crash handling's set-up.
  pid_t child_holding(const std::function<void()>& end, const std::function<void()>& before = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::string why;
    auto conn = platform::x11::open_display(server.display(), &why);
    if (!conn) ::_exit(3);
    const platform::Platform p = platform::x11::make_platform(conn);
    child_platform = &p;
    give_thread_signal_stack();
    if (before) before();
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

TEST_F(CrashReleaseTest, EverySignalThatEndsTheProcessByDefaultLetsGoFirst) {
  for (const int signal_number : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS,
                                  SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    const pid_t pid = child_holding([signal_number] { ::raise(signal_number); });
    ASSERT_GT(pid, 0);
    const std::optional<int> status = wait_for(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
    EXPECT_TRUE(both_let_go());
  }
}

std::atomic<int> own_handler_calls{0};
extern "C" void count_own_signal(int) { own_handler_calls.fetch_add(1); }

TEST_F(CrashReleaseTest, ASignalTheProgramHandlesItselfLetsGoOfNothing) {
  // A library's timer or a user's signal the process answers is no end of
  // it: nothing is let go under the bot's hands, and the handler still runs.
  const pid_t pid = child_holding(
      [] {
        ::raise(SIGUSR1);
        ::_exit(own_handler_calls.load() == 1 ? 6 : 7);
      },
      [] { ::signal(SIGUSR1, count_own_signal); });
  ASSERT_GT(pid, 0);
  const std::optional<int> status = wait_for(pid);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 6) << *status;
  XSync(d, False);
  EXPECT_TRUE(ctrl_down());
  XTestFakeKeyEvent(d, ctrl_code, False, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// Another client reading the whole screen in a loop, as a capture does: the
// server is then busy when a crash comes, and reads the dead child's socket
// late. Ended with the fixture.
class ScreenReaderLoad {
 public:
  explicit ScreenReaderLoad(const std::string& display) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Display* reader = XOpenDisplay(display.c_str());
    if (!reader) ::_exit(3);
    const Window root = DefaultRootWindow(reader);
    const int width = DisplayWidth(reader, DefaultScreen(reader));
    const int height = DisplayHeight(reader, DefaultScreen(reader));
    for (;;) {
      if (XImage* image = XGetImage(reader, root, 0, 0, width, height, AllPlanes, ZPixmap)) XDestroyImage(image);
    }
  }
  ~ScreenReaderLoad() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScreenReaderLoad(const ScreenReaderLoad&) = delete;
  ScreenReaderLoad& operator=(const ScreenReaderLoad&) = delete;

 private:
  pid_t pid_ = -1;
};

// Every client is sent a MappingNotify when the keyboard map changes (a
// layout switch, a keyboard plugged in): rewrites one key's map as it is,
// from a connection of its own, and waits until the server has done it.
void notify_mapping_change(const std::string& display) {
  Display* other = XOpenDisplay(display.c_str());
  if (!other) return;
  int per_code = 0;
  const KeyCode code = XKeysymToKeycode(other, XK_F12);
  KeySym* syms = XGetKeyboardMapping(other, code, 1, &per_code);
  if (syms) {
    XChangeKeyboardMapping(other, code, per_code, syms, 1);
    XFree(syms);
  }
  XSync(other, False);
  XCloseDisplay(other);
}

// The releases are carried out before the process is gone: a release only
// written to the socket is lost when the server closes the dead client's
// connection before reading it, which a loaded server often does.
TEST_F(CrashReleaseTest, EveryEndWithInputHeldLetsGoWhileAnotherClientLoadsTheServer) {
  ScreenReaderLoad load(server.display());
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const std::string display = server.display();
  const auto second_signal = [display](int signal_number) {
    return [signal_number, display] {
      notify_mapping_change(display);
      auto clock = std::make_shared<FakeClock>();
      StatusFeed feed{clock};
      RunControl control{clock, feed, [](std::string_view) {}};
      catch_stop_signals(control);
      ::raise(signal_number);
      ::raise(signal_number);
      ::_exit(5);
    };
  };
  const std::vector<Case> cases = {
      {"abort",
       [display] {
         notify_mapping_change(display);
         std::abort();
       }},
      {"SIGQUIT",
       [display] {
         notify_mapping_change(display);
         ::raise(SIGQUIT);
       }},
      {"an uncaught exception",
       [display] {
         notify_mapping_change(display);
         std::thread([] { throw std::runtime_error("uncaught"); }).join();
       }},
      {"the stop road's release just before the process ends",
       [] {
         const auto ctrl = platform::scan_key("ctrl");
         child_platform->input->mouse_button(platform::MouseButton::Left, false);
         child_platform->input->key_event(ctrl->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
         std::_Exit(0);
       }},
      {"a second SIGTERM", second_signal(SIGTERM)},
      {"a second SIGHUP", second_signal(SIGHUP)},
  };
  // A lost release showed in about one run of four before the round trip.
  constexpr int kRuns = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int still_down = 0;
    for (int run = 0; run < kRuns; ++run) {
      const pid_t pid = child_holding(c.end);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(wait_for(pid)) << "the child hung instead of ending";
      // Asked once, at once: the server has carried the releases out before
      // the process ended, not when it comes to read the dead one's socket.
      if (ctrl_down() || left_down()) {
        ++still_down;
        // Let go by hand, so that the next run starts clean.
        XTestFakeKeyEvent(d, ctrl_code, False, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
      }
    }
    EXPECT_EQ(still_down, 0) << "of " << kRuns;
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
