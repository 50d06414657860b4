#pragma once
// Clients of a private X server (XvfbServer) besides the program's own: the
// game's window, and other programs that grab the pointer, each counting the
// button presses that reach it. No X11 header is included here: its macros
// (None, Bool, Status) would break the test sources batched with this one.

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/platform.h"

struct _XDisplay;

namespace coinwick::test {

// A top-level window of `res_class` (its WM_CLASS), titled "Guild Wars 2",
// with `pid` as its _NET_WM_PID when given, selecting exposures, buttons and
// keys; mapped and raised.
unsigned long make_client_window(_XDisplay* d, int x, int y, int w, int h, const char* res_class,
                                 std::optional<long> pid = std::nullopt);

// The game, in this process, on a connection of its own: its window (of
// "gw2-64.exe", this process's) with a child window over its right half, and
// the input-only window it confines the cursor with, as the compatibility
// layer makes one, all made at once.
class GameClient {
 public:
  GameClient(const std::string& display, const platform::Rect& rect);
  ~GameClient();
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  unsigned long window() const { return window_; }
  // Keeps the pointer in its window by a grab on it, as a native game does;
  // true when the server granted it.
  bool confine();
  // Keeps the pointer in the child window over its right half.
  bool confine_to_part();
  // Keeps the pointer in its window as the compatibility layer does: maps the
  // input-only window over the game and grabs on that.
  bool confine_with_clip_window();
  // Lets the pointer go (and unmaps the clip window).
  void release();
  // Button presses that reached the game's windows so far.
  int presses();

 private:
  _XDisplay* d_;
  unsigned long window_ = 0;
  unsigned long part_ = 0;
  unsigned long clip_ = 0;
  int presses_ = 0;
};

// How another program grabs the pointer.
enum class Grabber {
  // A click-to-pick tool (xkill, xprop): the pointer only, on the root.
  RootPointer,
  // The pointer only, from a 1x1 input-only window of its own at (0, 0).
  InputOnlyPointer,
  // The pointer and the keyboard, on the root.
  PointerAndKeyboard,
  // A screen locker: a window over the whole screen with both grabs.
  ScreenLocker,
};

// Another program: a process of its own (forked) with its own connection. It
// makes its window, if its kind has one, at once, and grabs when told,
// keeping the pointer in `confine_to` when one is given.
class GrabbingProgram {
 public:
  GrabbingProgram(const std::string& display, Grabber kind, unsigned long confine_to = 0);
  ~GrabbingProgram();
  GrabbingProgram(const GrabbingProgram&) = delete;
  GrabbingProgram& operator=(const GrabbingProgram&) = delete;

  // The program came up and made its window.
  bool started() const { return started_; }
  // True when the server granted every grab.
  bool grab();
  // Button presses that reached it so far; -1 when it does not answer.
  int presses();

 private:
  int ask(char command);

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool started_ = false;
};

}  // namespace coinwick::test
