#include "support/x11_clients.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

// Xlib last: its macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace coinwick::test {

namespace {

// How long a program is waited for before it counts as not answering.
constexpr int ANSWER_WAIT_MS = 5000;

constexpr long BUTTONS = ButtonPressMask | ButtonReleaseMask;

// Counts the button presses waiting for `d`, on `a` or `b` (0: any window),
// once the server has answered what was sent before.
int count_presses(Display* d, Window a = 0, Window b = 0, Window c = 0) {
  XSync(d, False);
  int presses = 0;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != ButtonPress) continue;
    const Window at = event.xbutton.window;
    if (a == 0 || at == a || at == b || at == c) ++presses;
  }
  return presses;
}

void write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) ::_exit(4);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// The other program's life: answers the test's commands ('g': grab, 'p':
// the presses so far) until the test closes its end.
[[noreturn]] void run_grabber(const std::string& display, Grabber kind, unsigned long confine_to, int in, int out) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) ::_exit(3);
  const Window root = DefaultRootWindow(d);
  Window grab_window = root;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  if (kind == Grabber::InputOnlyPointer) {
    grab_window = XCreateWindow(d, root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d, grab_window);
  } else if (kind == Grabber::ScreenLocker) {
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    grab_window = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                                static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, grab_window);
  }
  XSync(d, False);
  const char up = 1;
  write_all(out, &up, 1);
  int presses = 0;
  for (;;) {
    pollfd fds[2] = {{in, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    presses += count_presses(d);
    if (fds[0].revents == 0) continue;
    char command = 0;
    if (::read(in, &command, 1) <= 0) ::_exit(0);
    int answer = 0;
    if (command == 'g') {
      answer = XGrabPointer(d, grab_window, False, BUTTONS, GrabModeAsync, GrabModeAsync, confine_to, None, CurrentTime);
      if (answer == GrabSuccess && (kind == Grabber::PointerAndKeyboard || kind == Grabber::ScreenLocker)) {
        answer = XGrabKeyboard(d, grab_window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      }
      XSync(d, False);
    } else {
      presses += count_presses(d);
      answer = presses;
    }
    write_all(out, &answer, sizeof answer);
  }
}

}  // namespace

unsigned long make_client_window(Display* d, int x, int y, int w, int h, const char* res_class, std::optional<long> pid) {
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                   0, 0, 0x202020);
  XClassHint hint{const_cast<char*>(res_class), const_cast<char*>(res_class)};
  XSetClassHint(d, win, &hint);
  XStoreName(d, win, "Guild Wars 2");
  if (pid) {
    const long value = *pid;
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XSelectInput(d, win, ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  XMapRaised(d, win);
  XSync(d, False);
  return win;
}

GameClient::GameClient(const std::string& display, const platform::Rect& rect)
    : d_(XOpenDisplay(display.c_str())) {
  if (!d_) return;
  window_ = make_client_window(d_, rect.left, rect.top, rect.width(), rect.height(), "gw2-64.exe",
                               static_cast<long>(::getpid()));
  part_ = XCreateSimpleWindow(d_, window_, rect.width() / 2, 0, static_cast<unsigned>(rect.width() / 2),
                              static_cast<unsigned>(rect.height()), 0, 0, 0x303030);
  XSelectInput(d_, part_, BUTTONS);
  XMapWindow(d_, part_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = BUTTONS;
  clip_ = XCreateWindow(d_, DefaultRootWindow(d_), rect.left, rect.top, static_cast<unsigned>(rect.width()),
                        static_cast<unsigned>(rect.height()), 0, 0, InputOnly, CopyFromParent,
                        CWOverrideRedirect | CWEventMask, &attributes);
  XSync(d_, False);
}

GameClient::~GameClient() {
  if (d_) XCloseDisplay(d_);
}

bool GameClient::confine() {
  const int answer = XGrabPointer(d_, window_, False, BUTTONS, GrabModeAsync, GrabModeAsync, window_, None, CurrentTime);
  XSync(d_, False);
  return answer == GrabSuccess;
}

bool GameClient::confine_to_part() {
  const int answer = XGrabPointer(d_, part_, False, BUTTONS, GrabModeAsync, GrabModeAsync, part_, None, CurrentTime);
  XSync(d_, False);
  return answer == GrabSuccess;
}

bool GameClient::confine_with_clip_window() {
  XMapRaised(d_, clip_);
  const int answer = XGrabPointer(d_, clip_, False, BUTTONS, GrabModeAsync, GrabModeAsync, clip_, None, CurrentTime);
  XSync(d_, False);
  return answer == GrabSuccess;
}

void GameClient::release() {
  XUngrabPointer(d_, CurrentTime);
  XUnmapWindow(d_, clip_);
  XSync(d_, False);
}

int GameClient::presses() {
  presses_ += count_presses(d_, window_, part_, clip_);
  return presses_;
}

GrabbingProgram::GrabbingProgram(const std::string& display, Grabber kind, unsigned long confine_to) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0) return;
  if (::pipe(from_child) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    run_grabber(display, kind, confine_to, to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  to_ = to_child[1];
  from_ = from_child[0];
  if (pid_ < 0) return;
  pollfd fd{from_, POLLIN, 0};
  char up = 0;
  started_ = ::poll(&fd, 1, ANSWER_WAIT_MS) == 1 && ::read(from_, &up, 1) == 1;
}

GrabbingProgram::~GrabbingProgram() {
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int GrabbingProgram::ask(char command) {
  if (!started_ || ::write(to_, &command, 1) != 1) return -1;
  int answer = -1;
  size_t got = 0;
  auto* p = reinterpret_cast<char*>(&answer);
  while (got < sizeof answer) {
    pollfd fd{from_, POLLIN, 0};
    if (::poll(&fd, 1, ANSWER_WAIT_MS) != 1) return -1;
    const ssize_t n = ::read(from_, p + got, sizeof answer - got);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return answer;
}

bool GrabbingProgram::grab() { return ask('g') == GrabSuccess; }

int GrabbingProgram::presses() { return ask('p'); }

}  // namespace coinwick::test
