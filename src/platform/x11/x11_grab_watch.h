#pragma once
// Where the window of a pointer grab lies, as the crossing events tell
// (internal to src/platform/x11; its .cpp includes Xlib, this header does
// not).
//
// The server tells only that some client holds the pointer, by refusing a
// grab of ours; it names neither that client nor the grab's window. What it
// does send is crossing events. When a grab begins on a window other than
// the one under the pointer, the windows the pointer leaves for the grab's
// window get LeaveNotify and those it enters get EnterNotify, in mode
// NotifyGrab; when it ends they go back in mode NotifyUngrab. Every other
// crossing is NotifyNormal, and none at all reaches a client other than the
// grab's while a grab holds. So a connection that watches the crossings of
// the root, its children and the window manager's client windows (the
// game's among them) can tell, from the last moment nothing held the
// pointer on, where the pointer was and where a grab took it: a grab that
// sent no crossing lies on the window under the pointer. A grab's window is
// all it tells: a grab is taken for the grab of the program that made its
// window.

#include <memory>
#include <optional>
#include <set>

#include "platform/x11/x11_connection.h"

namespace coinwick::platform::x11 {

class PointerGrabWatch {
 public:
  // `events`: a connection of its own, whose queue holds only what this
  // watch selects.
  explicit PointerGrabWatch(std::shared_ptr<Connection> events);

  // Called while a grab of our own on the root holds the pointer (so no
  // other grab can begin): nothing held it a moment ago, and the crossings
  // so far are over. Those of our grab's end tell where the pointer is.
  void pointer_free();

  // The deepest watched window (the root, a top-level window or the game's)
  // known to hold the window of the grab in force, as the crossings since
  // the last free moment tell: the root when they say only that the grab
  // took the pointer away from the window it was in. None when they cannot
  // tell: no free moment was seen since the watch began, or the pointer was
  // in a window not watched (or on the root itself).
  std::optional<unsigned long> grab_site();

 private:
  // Selects the crossings of the root, its children and the window
  // manager's client windows (every window the platform lists, the game's
  // among them) that are not selected yet.
  void watch_locked();
  // Reads every crossing the server has sent so far.
  void read_locked();
  void take(int type, int mode, int detail, unsigned long window);

  std::shared_ptr<Connection> events_;
  unsigned long root_ = 0;
  std::set<unsigned long> watched_;

  // A moment with no grab was seen since the watch began.
  bool history_ = false;
  // The deepest watched window other than the root that the pointer was in
  // at the last crossing; none when it went where no such window tells.
  std::optional<unsigned long> pointer_;
  // What the crossings of a grab that began said: nothing (Untold), the
  // watched window its window lies in (Into), or only that it took the
  // pointer out of a watched window to one not watched (Away).
  enum class Grab { Untold, Into, Away };
  Grab grab_ = Grab::Untold;
  unsigned long grab_window_ = 0;
};

}  // namespace coinwick::platform::x11
