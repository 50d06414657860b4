// The X11 platform against real windows on a private Xvfb server.

#include "platform/x11/x11_devices.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_windows.h"
#include "support/x11_clients.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/subprocess.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace coinwick::test {
namespace {

using platform::MouseButton;
using platform::Point;
using platform::Rect;
using platform::VirtualKey;

// The test's own client of the server: makes windows, paints them and reads
// the events that reach them.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~TestClient() {
    if (d_) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }

  Window make_window(int x, int y, int w, int h, const char* res_class, std::optional<long> pid = std::nullopt) {
    return make_client_window(d_, x, y, w, h, res_class, pid);
  }

  // Paints a pattern whose every pixel differs from its neighbours.
  void paint(Window win, int w, int h) {
    GC gc = XCreateGC(d_, win, 0, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        XSetForeground(d_, gc, pixel_at(x, y));
        XDrawPoint(d_, win, gc, x, y);
      }
    }
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  static unsigned long pixel_at(int x, int y) {
    return (static_cast<unsigned long>((x * 7) & 0xff) << 16) | (static_cast<unsigned long>((y * 13) & 0xff) << 8) |
           static_cast<unsigned long>((x + y) & 0xff);
  }

  // The next event of a type for the window, waiting up to about a second.
  std::optional<XEvent> next_event(Window win, int type) {
    for (int i = 0; i < 200; ++i) {
      XSync(d_, False);
      XEvent event;
      if (XCheckTypedWindowEvent(d_, win, type, &event)) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  Display* d_;
};

class X11PlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << "Xvfb could not be started";
    std::string why;
    conn_ = platform::x11::open_display(server_->display(), &why);
    ASSERT_TRUE(conn_) << why;
    p_ = platform::x11::make_platform(conn_);
    client_.emplace(server_->display());
  }
  static XvfbServer* server_;
  std::shared_ptr<platform::x11::Connection> conn_;
  platform::Platform p_;
  std::optional<TestClient> client_;
};
XvfbServer* X11PlatformTest::server_ = nullptr;

TEST_F(X11PlatformTest, FindsTheGameWindowByItsWindowsExecutableNameWithItsRectangles) {
  const Window other = client_->make_window(0, 0, 300, 300, "xterm", getpid() + 0L);
  const Window game = client_->make_window(100, 50, 800, 600, "gw2-64.exe", static_cast<long>(getpid()));
  (void)other;

  const auto windows = p_.windows->enumerate_windows();
  ASSERT_GE(windows.size(), 2u);
  // Top first: the game was raised last.
  EXPECT_EQ(windows.front(), game);

  EXPECT_TRUE(p_.windows->exists(game));
  EXPECT_TRUE(p_.windows->visible(game));
  EXPECT_FALSE(p_.windows->minimised(game));
  const std::uint32_t pid = p_.windows->process_id(game);
  EXPECT_EQ(pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(p_.windows->executable_name(pid).name, "gw2-64.exe");
  EXPECT_EQ(p_.windows->title(game), "Guild Wars 2");
  EXPECT_EQ(p_.windows->window_rect(game), (Rect{100, 50, 900, 650}));
  EXPECT_EQ(p_.windows->client_rect_on_screen(game), (Rect{100, 50, 900, 650}));
  EXPECT_EQ(p_.windows->window_at(Point{150, 100}), game);
  EXPECT_EQ(p_.windows->window_at(Point{50, 20}), other);
  EXPECT_EQ(p_.windows->window_at(Point{1200, 1000}), 0u);
  EXPECT_EQ(p_.windows->virtual_screen_rect(), (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(p_.windows->primary_screen_size().width, 1280);

  XDestroyWindow(client_->d(), game);
  XDestroyWindow(client_->d(), other);
  XSync(client_->d(), False);
  EXPECT_FALSE(p_.windows->exists(game));
  EXPECT_EQ(p_.windows->window_rect(game), std::nullopt);
}

// Root properties that make the platform believe a window manager runs, with
// `managed` as its stacking list and `active` as the active window; gone again
// at the end of the test.
class FakeWindowManager {
 public:
  FakeWindowManager(Display* d, const std::vector<Window>& managed, Window active) : d_(d) {
    const Window root = DefaultRootWindow(d_);
    check_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    set(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check_});
    set(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, managed);
    set(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {active});
    XSync(d_, False);
  }
  ~FakeWindowManager() {
    const Window root = DefaultRootWindow(d_);
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW"}) {
      XDeleteProperty(d_, root, XInternAtom(d_, name, False));
    }
    XDestroyWindow(d_, check_);
    XSync(d_, False);
  }

 private:
  void set(Window w, const char* name, Atom type, const std::vector<Window>& values) {
    std::vector<long> longs(values.begin(), values.end());
    XChangeProperty(d_, w, XInternAtom(d_, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
  }
  Display* d_;
  Window check_ = 0;
};

TEST_F(X11PlatformTest, APopupAndAScreenLockerAreCoverUnderAWindowManager) {
  Display* d = client_->d();
  const Window game = client_->make_window(100, 50, 800, 600, "gw2-64.exe", static_cast<long>(getpid()));
  FakeWindowManager wm(d, {game}, game);
  EXPECT_EQ(p_.windows->foreground_window(), game);
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), game);

  // A notification or menu: override-redirect, in no window manager's list.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window popup = XCreateWindow(d, DefaultRootWindow(d), 250, 250, 200, 100, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(d, popup);
  XSync(d, False);
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), popup);
  EXPECT_EQ(p_.windows->window_at(Point{150, 100}), game);

  // A screen locker holds the keyboard grab; the active window stays the
  // game's, yet no key would reach it.
  TestClient locker(server_->display());
  ASSERT_EQ(XGrabKeyboard(locker.d(), DefaultRootWindow(locker.d()), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(locker.d(), False);
  EXPECT_EQ(p_.windows->foreground_window(), 0u);
  XUngrabKeyboard(locker.d(), CurrentTime);
  XSync(locker.d(), False);
  EXPECT_EQ(p_.windows->foreground_window(), game);

  XDestroyWindow(d, popup);
  XDestroyWindow(d, game);
  XSync(d, False);
}

TEST_F(X11PlatformTest, FocusingTheGameTapsNoKeyIntoTheProgramThatHasTheKeyboard) {
  Display* d = client_->d();
  const Window other = client_->make_window(0, 0, 300, 300, "xterm", getpid() + 0L);
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  p_.windows->alt_tap();
  // Whatever the platform sent has reached the server once its connection
  // is synced, and the client's queue once the client's is.
  XSync(conn_->display(), False);
  XSync(d, False);
  XEvent event;
  EXPECT_FALSE(XCheckTypedWindowEvent(d, other, KeyPress, &event));
  XDestroyWindow(d, other);
  XSync(d, False);
}

TEST_F(X11PlatformTest, ExecutableNameOfAPlainProgramIsItsFileAndAGoneProcessSaysSo) {
  const auto own = p_.windows->executable_name(static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(own.name, "test_platform");
  EXPECT_EQ(p_.windows->executable_name(0x7ffffff0u).error, platform::ProcessLookupError::Gone);
}

TEST_F(X11PlatformTest, CapturesDrawnPixelsExactlyAndBlackOffScreen) {
  const Window win = client_->make_window(40, 30, 64, 48, "capture");
  client_->paint(win, 64, 48);

  const platform::RgbBytes shot = p_.screen->grab(Rect{40, 30, 104, 78});
  ASSERT_EQ(shot.width, 64);
  ASSERT_EQ(shot.height, 48);
  int wrong = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const unsigned long want = TestClient::pixel_at(x, y);
      const std::uint8_t* px = &shot.data[(static_cast<std::size_t>(y) * 64 + x) * 3];
      if (px[0] != ((want >> 16) & 0xff) || px[1] != ((want >> 8) & 0xff) || px[2] != (want & 0xff)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);

  // Half off the left edge: the outside half is black, the inside is the window.
  const platform::RgbBytes edge = p_.screen->grab(Rect{-10, 30, 50, 31});
  ASSERT_EQ(edge.data.size(), 60u * 3);
  EXPECT_EQ(edge.data[0], 0);
  const unsigned long first = TestClient::pixel_at(0, 0);
  EXPECT_EQ(edge.data[50 * 3 + 0], (first >> 16) & 0xff);
  XDestroyWindow(client_->d(), win);
}

TEST_F(X11PlatformTest, ClickAndTypedKeyArriveAtTheFocusedWindow) {
  const Window win = client_->make_window(200, 200, 300, 200, "gw2-64.exe", static_cast<long>(getpid()));
  ASSERT_TRUE(p_.windows->set_foreground(win));
  EXPECT_EQ(p_.windows->foreground_window(), win);

  p_.input->mouse_move(Point{260, 250});
  EXPECT_EQ(p_.input->cursor_position(), (Point{260, 250}));
  p_.input->mouse_button(MouseButton::Left, true);
  p_.input->mouse_button(MouseButton::Left, false);
  const auto press = client_->next_event(win, ButtonPress);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.button, 1u);
  EXPECT_EQ(press->xbutton.x, 60);
  EXPECT_EQ(press->xbutton.y, 50);

  const auto a = platform::scan_key("a");
  ASSERT_TRUE(a);
  p_.input->key_event(a->scan_code, platform::KEY_SCANCODE);
  p_.input->key_event(a->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
  auto key = client_->next_event(win, KeyPress);
  ASSERT_TRUE(key);
  EXPECT_EQ(XLookupKeysym(&key->xkey, 0), static_cast<KeySym>(XK_a));

  // An extended key is the navigation block's, not the keypad's.
  const auto home = platform::scan_key("home");
  ASSERT_TRUE(home);
  p_.input->key_event(home->scan_code, platform::KEY_SCANCODE | platform::KEY_EXTENDED);
  p_.input->key_event(home->scan_code, platform::KEY_SCANCODE | platform::KEY_EXTENDED | platform::KEY_UP);
  key = client_->next_event(win, KeyPress);
  ASSERT_TRUE(key);
  EXPECT_EQ(XLookupKeysym(&key->xkey, 0), static_cast<KeySym>(XK_Home));
  XDestroyWindow(client_->d(), win);
}

TEST_F(X11PlatformTest, APointerGrabOfAnotherClientIsSeenUnlessItConfinesThePointerToTheGame) {
  const Window game = client_->make_window(200, 200, 400, 300, "gw2-64.exe", static_cast<long>(getpid()));
  const Rect game_rect{200, 200, 600, 500};
  p_.input->mouse_move(Point{300, 300});
  EXPECT_FALSE(p_.windows->pointer_grabbed_elsewhere(game, game_rect));

  // A click-to-pick tool grabs the pointer on the root window.
  TestClient picker(server_->display());
  ASSERT_EQ(XGrabPointer(picker.d(), DefaultRootWindow(picker.d()), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(picker.d(), False);
  EXPECT_TRUE(p_.windows->pointer_grabbed_elsewhere(game, game_rect));
  // The probe put the pointer back.
  EXPECT_EQ(p_.input->cursor_position(), (Point{300, 300}));
  XUngrabPointer(picker.d(), CurrentTime);
  XSync(picker.d(), False);
  EXPECT_FALSE(p_.windows->pointer_grabbed_elsewhere(game, game_rect));

  // The game keeps its cursor in its window: a grab confined to it.
  TestClient game_client(server_->display());
  ASSERT_EQ(XGrabPointer(game_client.d(), game, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, game, None,
                         CurrentTime),
            GrabSuccess);
  XSync(game_client.d(), False);
  EXPECT_FALSE(p_.windows->pointer_grabbed_elsewhere(game, game_rect));
  // ... which is no confinement to the game for another rectangle.
  EXPECT_TRUE(p_.windows->pointer_grabbed_elsewhere(game, Rect{0, 0, 100, 100}));
  XUngrabPointer(game_client.d(), CurrentTime);
  XSync(game_client.d(), False);
  XDestroyWindow(client_->d(), game);
  XSync(client_->d(), False);
}

TEST_F(X11PlatformTest, AFullScreenGameThatConfinesItsOwnCursorHoldsNoGrabOfAnotherProgram) {
  const int width = DisplayWidth(client_->d(), DefaultScreen(client_->d()));
  const int height = DisplayHeight(client_->d(), DefaultScreen(client_->d()));
  const Window game = client_->make_window(0, 0, width, height, "gw2-64.exe", static_cast<long>(getpid()));
  // Asked before the game takes the pointer, as at an earlier click.
  EXPECT_FALSE(p_.windows->pointer_grabbed_elsewhere(game, Rect{0, 0, width, height}));
  TestClient game_client(server_->display());
  ASSERT_EQ(XGrabPointer(game_client.d(), game, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, game, None,
                         CurrentTime),
            GrabSuccess);
  XSync(game_client.d(), False);
  EXPECT_FALSE(p_.windows->pointer_grabbed_elsewhere(game, Rect{0, 0, width, height}));
  XUngrabPointer(game_client.d(), CurrentTime);
  XSync(game_client.d(), False);
  XDestroyWindow(client_->d(), game);
  XSync(client_->d(), False);
}

// Who holds the pointer, told for a game that fills the screen (where no
// move of the pointer can tell a confinement from another program's grab)
// and for a game in a window. Each program of the table is the game's own
// or one of its own (a process of its own), and the bot starts with the game
// already running, as it does.
TEST_F(X11PlatformTest, APointerGrabIsTheGamesOnlyWhenItsWindowIsTheGamesFullScreenOrWindowed) {
  enum class Own { Nothing, Window, Part, ClipWindow };
  struct Case {
    const char* name;
    std::optional<Grabber> other{};
    // The other program's window was there when the bot started.
    bool other_known = false;
    // The other program keeps the pointer in the game's window.
    bool other_confines = false;
    Own own = Own::Nothing;
    // The game confined its cursor before the bot started.
    bool own_before_bot = false;
    bool full_screen_elsewhere;
    bool windowed_elsewhere;
  };
  const std::vector<Case> cases = {
      {.name = "no grab", .full_screen_elsewhere = false, .windowed_elsewhere = false},
      {.name = "the game confines its cursor to its window", .own = Own::Window, .full_screen_elsewhere = false,
       .windowed_elsewhere = false},
      {.name = "the game confines it to a part of its window", .own = Own::Part, .full_screen_elsewhere = false,
       .windowed_elsewhere = false},
      {.name = "the game confines it with an input-only window of its own", .own = Own::ClipWindow,
       .full_screen_elsewhere = false, .windowed_elsewhere = false},
      {.name = "the game's confinement began before the bot started", .own = Own::Window, .own_before_bot = true,
       .full_screen_elsewhere = true, .windowed_elsewhere = false},
      {.name = "a click-to-pick tool's pointer grab on the root", .other = Grabber::RootPointer,
       .full_screen_elsewhere = true, .windowed_elsewhere = true},
      {.name = "a pointer grab from a new 1x1 input-only window", .other = Grabber::InputOnlyPointer,
       .full_screen_elsewhere = true, .windowed_elsewhere = true},
      {.name = "a pointer grab from a 1x1 input-only window the bot knew", .other = Grabber::InputOnlyPointer,
       .other_known = true, .full_screen_elsewhere = true, .windowed_elsewhere = true},
      {.name = "another program's grab on the root that keeps the pointer in the game's window",
       .other = Grabber::RootPointer, .other_confines = true, .full_screen_elsewhere = true,
       .windowed_elsewhere = true},
      {.name = "a cursor-lock tool's grab from a new window that keeps the pointer in the game's window",
       .other = Grabber::InputOnlyPointer, .other_confines = true, .full_screen_elsewhere = true,
       .windowed_elsewhere = true},
      {.name = "a pointer and keyboard grab", .other = Grabber::PointerAndKeyboard, .full_screen_elsewhere = true,
       .windowed_elsewhere = true},
      {.name = "a screen locker", .other = Grabber::ScreenLocker, .full_screen_elsewhere = true,
       .windowed_elsewhere = true},
  };
  const int width = DisplayWidth(client_->d(), DefaultScreen(client_->d()));
  const int height = DisplayHeight(client_->d(), DefaultScreen(client_->d()));
  for (const bool full_screen : {true, false}) {
    const Rect rect = full_screen ? Rect{0, 0, width, height} : Rect{200, 150, 1000, 750};
    const Point target{rect.left + 300, rect.top + 200};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(full_screen ? "full screen: " : "windowed: ") + c.name);
      GameClient game(server_->display(), rect);
      std::optional<GrabbingProgram> other;
      const auto start_other = [&] {
        other.emplace(server_->display(), *c.other, c.other_confines ? game.window() : 0);
        ASSERT_TRUE(other->started());
      };
      if (c.other && c.other_known) start_other();
      if (c.own_before_bot) {
        ASSERT_TRUE(game.confine());
      }
      std::string why;
      const auto conn = platform::x11::open_display(server_->display(), &why);
      ASSERT_TRUE(conn) << why;
      const platform::Platform bot = platform::x11::make_platform(conn);
      bot.input->mouse_move(target);
      if (c.other && !c.other_known) start_other();
      if (c.other) {
        ASSERT_TRUE(other->grab());
      }
      if (c.own == Own::Window && !c.own_before_bot) {
        ASSERT_TRUE(game.confine());
      }
      if (c.own == Own::Part) {
        ASSERT_TRUE(game.confine_to_part());
      }
      if (c.own == Own::ClipWindow) {
        ASSERT_TRUE(game.confine_with_clip_window());
      }
      const Point before = bot.input->cursor_position();
      EXPECT_EQ(bot.windows->pointer_grabbed_elsewhere(game.window(), rect),
                full_screen ? c.full_screen_elsewhere : c.windowed_elsewhere);
      // The probe put the pointer back.
      EXPECT_EQ(bot.input->cursor_position(), before);
      other.reset();
      game.release();
    }
  }
}

// An input-only, override-redirect window: draws nothing, takes every press
// at its points.
Window make_click_catcher(Display* d, int x, int y, int w, int h) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask;
  const Window catcher = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                       static_cast<unsigned>(h), 0, 0, InputOnly, CopyFromParent,
                                       CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(d, catcher);
  XSync(d, False);
  return catcher;
}

TEST_F(X11PlatformTest, AnInputOnlyWindowOfAnotherProgramOverThePointIsCover) {
  const Window game = client_->make_window(100, 50, 800, 600, "gw2-64.exe", static_cast<long>(getpid()));
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), game);

  // Another program's catcher, from a process of its own.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    Display* d = XOpenDisplay(server_->display().c_str());
    if (!d) ::_exit(3);
    const Window catcher = make_click_catcher(d, 250, 250, 200, 100);
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &catcher, sizeof catcher);
    for (;;) ::pause();
  }
  ASSERT_GT(other, 0);
  Window catcher = 0;
  ASSERT_EQ(::read(ready[0], &catcher, sizeof catcher), static_cast<ssize_t>(sizeof catcher));
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), catcher);
  EXPECT_EQ(p_.windows->window_at(Point{150, 100}), game);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  XSync(client_->d(), False);
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), game);

  // The game's own (a cursor confinement makes one over the game) is the
  // game's: the press goes to it.
  const Window own = make_click_catcher(client_->d(), 100, 50, 800, 600);
  EXPECT_EQ(p_.windows->window_at(Point{300, 300}), game);
  XDestroyWindow(client_->d(), own);
  XDestroyWindow(client_->d(), game);
  XSync(client_->d(), False);
}

TEST_F(X11PlatformTest, AChordKeyGoesByItsPositionWhenTheActiveGroupLacksItsLetter) {
  const Window win = client_->make_window(200, 200, 300, 200, "gw2-64.exe", static_cast<long>(getpid()));
  ASSERT_TRUE(p_.windows->set_foreground(win));
  const auto ctrl = platform::scan_key("ctrl");
  const auto a = platform::scan_key("a");
  ASSERT_TRUE(ctrl && a);
  const auto position_of_a = [&] {
    XkbDescPtr xkb = XkbGetMap(client_->d(), 0, XkbUseCoreKbd);
    XkbGetNames(client_->d(), XkbKeyNamesMask, xkb);
    KeyCode code = 0;
    for (int k = xkb->min_key_code; k <= xkb->max_key_code && code == 0; ++k) {
      if (std::strncmp(xkb->names->keys[k].name, "AC01", XkbKeyNameLength) == 0) code = static_cast<KeyCode>(k);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return code;
  };
  struct Case {
    const char* layout;
    int group;  // the group made active
  };
  for (const Case c : {Case{"us,ru", 1}, Case{"ru", 0}}) {
    SCOPED_TRACE(c.layout);
    if (run_process({"setxkbmap", "-display", server_->display(), "-layout", c.layout}).exit_code != 0) {
      GTEST_SKIP() << "setxkbmap could not set " << c.layout;
    }
    ASSERT_TRUE(XkbLockGroup(client_->d(), XkbUseCoreKbd, static_cast<unsigned>(c.group)));
    XSync(client_->d(), False);
    XEvent pending;
    while (XCheckTypedWindowEvent(client_->d(), win, KeyPress, &pending)) {
    }
    // Ctrl+A: the key that is A on a Latin layout, with Ctrl held.
    p_.input->key_event(ctrl->scan_code, platform::KEY_SCANCODE);
    EXPECT_NO_THROW({
      p_.input->key_event(a->scan_code, platform::KEY_SCANCODE);
      p_.input->key_event(a->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
    });
    p_.input->key_event(ctrl->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
    std::optional<XEvent> key;
    for (int presses = 0; presses < 3; ++presses) {
      key = client_->next_event(win, KeyPress);
      if (!key || key->xkey.keycode == position_of_a()) break;
    }
    ASSERT_TRUE(key);
    EXPECT_EQ(key->xkey.keycode, position_of_a());
    EXPECT_NE(key->xkey.state & ControlMask, 0u);
    // Without a chord the letter is a character the group lacks: refused,
    // never typed as another character.
    EXPECT_THROW(p_.input->key_event(a->scan_code, platform::KEY_SCANCODE), std::runtime_error);
  }
  ASSERT_EQ(run_process({"setxkbmap", "-display", server_->display(), "-layout", "us"}).exit_code, 0);
  XDestroyWindow(client_->d(), win);
}

TEST_F(X11PlatformTest, CharactersArriveAsThemselvesOnTheActiveLayout) {
  const Window win = client_->make_window(200, 200, 300, 200, "gw2-64.exe", static_cast<long>(getpid()));
  ASSERT_TRUE(p_.windows->set_foreground(win));
  const auto set_layout = [&](const std::string& layout) {
    const SubprocessResult r = run_process({"setxkbmap", "-display", server_->display(), "-layout", layout});
    return r.exit_code == 0;
  };
  // What the window receives for each character, as its client reads the
  // key events (the keyboard's state, Shift and AltGr included, applied).
  const auto typed = [&](const std::u32string& text) {
    std::u32string refused;
    std::string got;
    for (const char32_t c : text) {
      if (!p_.input->character_event(c, true)) {
        refused.push_back(c);
        continue;
      }
      EXPECT_TRUE(p_.input->character_event(c, false));
      // The modifiers' own presses come first and give no text.
      for (int presses = 0; presses < 4; ++presses) {
        const auto key = client_->next_event(win, KeyPress);
        if (!key) break;
        XKeyEvent event = key->xkey;
        char buffer[16] = {};
        KeySym sym = 0;
        const int n = XLookupString(&event, buffer, sizeof buffer - 1, &sym, nullptr);
        if (n <= 0) continue;
        got.append(buffer, static_cast<std::size_t>(n));
        break;
      }
    }
    return std::pair{got, refused};
  };
  const std::u32string name = U"Recipe: Mithril (Rare) #2 [Ori]/x=1?";
  const std::string expected = "Recipe: Mithril (Rare) #2 [Ori]/x=1?";
  for (const char* layout : {"de", "fr", "gb", "us"}) {
    SCOPED_TRACE(layout);
    if (!set_layout(layout)) GTEST_SKIP() << "setxkbmap could not set " << layout;
    // The client reads the new map.
    XSync(client_->d(), False);
    XEvent pending;
    while (XCheckTypedEvent(client_->d(), MappingNotify, &pending)) XRefreshKeyboardMapping(&pending.xmapping);
    const auto [got, refused] = typed(name);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(refused.empty());
  }
  // A layout without Latin letters refuses them (they are pasted instead)
  // and still types what it has.
  ASSERT_TRUE(set_layout("ru"));
  EXPECT_FALSE(p_.input->character_event(U'a', true));
  EXPECT_FALSE(p_.input->character_event(U'a', false));
  EXPECT_TRUE(p_.input->character_event(U'1', true));
  EXPECT_TRUE(p_.input->character_event(U'1', false));
  ASSERT_TRUE(set_layout("us"));
  XDestroyWindow(client_->d(), win);
}

TEST_F(X11PlatformTest, KeyHeldThroughXTestIsSeenByTheKeyState) {
  const auto f7 = platform::scan_key("f7");
  ASSERT_TRUE(f7);
  EXPECT_FALSE(p_.keys->is_down(VirtualKey::F7));
  p_.input->key_event(f7->scan_code, platform::KEY_SCANCODE);
  EXPECT_TRUE(p_.keys->is_down(VirtualKey::F7));
  EXPECT_FALSE(p_.keys->is_down(VirtualKey::F6));
  p_.input->key_event(f7->scan_code, platform::KEY_SCANCODE | platform::KEY_UP);
  EXPECT_FALSE(p_.keys->is_down(VirtualKey::F7));
}

TEST_F(X11PlatformTest, UnknownScanCodeIsAnErrorNotASilentSuccess) {
  EXPECT_THROW(p_.input->key_event(0x7e, platform::KEY_SCANCODE), std::runtime_error);
}

TEST_F(X11PlatformTest, ClipboardTextIsReadBackThroughAnotherConnection) {
  const std::string text = "Blue Lantern \xc3\xbc";
  ASSERT_TRUE(p_.clipboard->set_text(text));

  Display* d = client_->d();
  const Window requestor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(d, "COINWICK_PASTE", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), property,
                    requestor, CurrentTime);
  XSync(d, False);
  std::optional<XEvent> notify;
  for (int i = 0; i < 400 && !notify; ++i) {
    XEvent event;
    if (XCheckTypedWindowEvent(d, requestor, SelectionNotify, &event)) {
      notify = event;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(notify);
  ASSERT_EQ(notify->xselection.property, property);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, requestor, property, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after, &data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), text);
  XFree(data);
  XDestroyWindow(d, requestor);
}

// Characters are found on the keyboard's own layout, with Shift where the
// layout puts them on the shifted level; one that only AltGr gives is refused
// rather than typed as the plain symbol of its key.
TEST(X11PlatformLayout, TypedCharactersArriveAsTheyAreOnAGermanOrFrenchKeyboard) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  struct Case {
    const char* layout;
    std::string text;          // typed as the input layer does: capitals with Shift held
    std::string refused = "";  // key names this layout cannot type plainly
  };
  const std::vector<Case> cases = {
      {.layout = "de", .text = "zy/-=;'Z", .refused = "[]\\`"},
      {.layout = "fr", .text = "1a0/.Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string command = "setxkbmap -display " + server.display() + " -layout " + c.layout;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string why;
    auto conn = platform::x11::open_display(server.display(), &why);
    ASSERT_TRUE(conn) << why;
    platform::Platform p = platform::x11::make_platform(conn);
    TestClient client(server.display());
    const Window win = client.make_window(100, 100, 200, 100, "gw2-64.exe", static_cast<long>(getpid()));
    ASSERT_TRUE(p.windows->set_foreground(win));

    const auto tap = [&](const std::string& name) {
      ASSERT_TRUE(platform::send_named_key(*p.input, name, true));
      ASSERT_TRUE(platform::send_named_key(*p.input, name, false));
    };
    for (char ch : c.text) {
      if (ch >= 'A' && ch <= 'Z') {
        ASSERT_TRUE(platform::send_named_key(*p.input, "shift", true));
        tap(std::string(1, static_cast<char>(ch - 'A' + 'a')));
        ASSERT_TRUE(platform::send_named_key(*p.input, "shift", false));
      } else {
        tap(std::string(1, ch));
      }
    }
    for (char ch : c.refused) {
      const std::string name(1, ch);
      EXPECT_THROW(platform::send_named_key(*p.input, name, true), std::runtime_error) << ch;
      // Typed after all (the fault): let go, or the server's key repeat never ends.
      try {
        platform::send_named_key(*p.input, name, false);
      } catch (const std::runtime_error&) {
      }
    }
    std::string arrived;
    for (int events = 0; events < 64; ++events) {
      auto event = client.next_event(win, KeyPress);
      if (!event) break;
      char buffer[8] = {};
      KeySym keysym = 0;
      const int n = XLookupString(&event->xkey, buffer, sizeof buffer, &keysym, nullptr);
      arrived.append(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }
    EXPECT_EQ(arrived, c.text);
    // Nothing stays down, Shift included.
    char keys[32] = {};
    XQueryKeymap(client.d(), keys);
    EXPECT_EQ(std::count(std::begin(keys), std::end(keys), 0), 32);
    XDestroyWindow(client.d(), win);
  }
}

TEST(X11PlatformLoss, LostDisplayIsAnErrorNotTheEndOfTheProcess) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  std::string why;
  auto conn = platform::x11::open_display(server.display(), &why);
  ASSERT_TRUE(conn) << why;
  platform::Platform p = platform::x11::make_platform(conn);
  EXPECT_NO_THROW(p.windows->enumerate_windows());

  server.stop();
  EXPECT_THROW(p.windows->enumerate_windows(), DisplayLost);
  EXPECT_TRUE(platform::x11::connection_lost(*conn));
  EXPECT_THROW(p.input->mouse_move(Point{1, 1}), DisplayLost);
  EXPECT_FALSE(p.keys->is_down(VirtualKey::F7));
  EXPECT_FALSE(p.windows->available());
}

TEST(X11PlatformOpen, NoDisplayGivesAReason) {
  std::string why;
  EXPECT_EQ(platform::x11::open_display(":4077", &why), nullptr);
  EXPECT_NE(why.find(":4077"), std::string::npos);
}

// Whoever waits without touching the display (a session in a long break)
// hears of the loss from the first thread that meets it, the hotkey poll.
TEST(X11PlatformLoss, TheFirstThreadToMeetTheLossTellsTheProgram) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  // Shared: the clipboard's thread may meet its own loss at any time.
  struct Told {
    std::mutex mu;
    std::vector<std::string> messages;
  };
  auto told = std::make_shared<Told>();
  platform::on_own_display_lost([told](const std::string& message) {
    std::lock_guard lock(told->mu);
    told->messages.push_back(message);
  });
  std::string why;
  auto conn = platform::x11::open_display(server.display(), &why);
  ASSERT_TRUE(conn) << why;
  platform::Platform p = platform::x11::make_platform(conn);
  EXPECT_FALSE(p.keys->is_down(VirtualKey::F7));

  server.stop();
  EXPECT_FALSE(p.keys->is_down(VirtualKey::F7));
  EXPECT_FALSE(p.keys->is_down(VirtualKey::F7));
  platform::on_own_display_lost({});
  std::lock_guard lock(told->mu);
  // Once for the connection the keys are read on (the clipboard's own may
  // tell of itself as well).
  ASSERT_FALSE(told->messages.empty());
  for (const auto& message : told->messages) {
    EXPECT_EQ(message, "The connection to the X display " + server.display() + " was lost.");
  }
}

}  // namespace
}  // namespace coinwick::test
