// Following the pointer and its grabs through crossing events.

#include "platform/x11/x11_grab_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/x11_props.h"

namespace coinwick::platform::x11 {

namespace {

// How deep the windows under the pointer are followed: a top-level window,
// a window manager's frame around it, the game's own windows inside.
constexpr int POINTER_DEPTH = 8;

}  // namespace

PointerGrabWatch::PointerGrabWatch(std::shared_ptr<Connection> events) : events_(std::move(events)) {
  std::lock_guard guard(events_->lock());
  root_ = DefaultRootWindow(events_->display());
}

void PointerGrabWatch::watch_locked() {
  Display* d = events_->display();
  ErrorTrap trap(*events_);
  std::set<unsigned long> now{root_};
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root_, &root_return, &parent, &children, &count) && children) {
    now.insert(children, children + count);
  }
  if (children) XFree(children);
  // A window manager's client windows lie inside its frames, which are the
  // root's children.
  if (auto clients = long_property(d, root_, events_->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
    now.insert(clients->begin(), clients->end());
  }
  for (const unsigned long w : now) {
    if (!watched_.contains(w)) XSelectInput(d, w, EnterWindowMask | LeaveWindowMask);
  }
  // A window that went since (or was taken into a frame) is no longer
  // counted on; its crossings, if any still come, say nothing false.
  watched_ = std::move(now);
  // A window gone before its selection fails alone.
  trap.failed();
}

void PointerGrabWatch::read_locked() {
  Display* d = events_->display();
  XSync(d, False);
  events_->check();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != EnterNotify && event.type != LeaveNotify) continue;
    const XCrossingEvent& c = event.xcrossing;
    take(c.type, c.mode, c.detail, c.window);
  }
}

void PointerGrabWatch::take(int type, int mode, int detail, unsigned long window) {
  const bool enter = type == EnterNotify;
  if (mode == NotifyGrab) {
    // Entered: the grab's window is this one or inside it. Left for an
    // inferior: inside it too (every window is the root's inferior, so
    // that says nothing there). Left otherwise: the grab's window lies
    // outside; a watched window that holds it says so by its Enter next.
    if (enter || (detail == NotifyInferior && window != root_)) {
      grab_ = Grab::Into;
      grab_window_ = window;
    } else {
      grab_ = Grab::Away;
    }
    return;
  }
  // A crossing of the pointer itself, or the end of a grab: nothing holds
  // the pointer now.
  history_ = true;
  grab_ = Grab::Untold;
  if (window == root_) {
    // On the root itself when it came up from a child; left for a child,
    // the child's Enter tells which.
    const bool on_root = enter && detail == NotifyInferior;
    pointer_ = on_root ? std::optional<unsigned long>(root_) : std::nullopt;
  } else if (enter || detail == NotifyInferior) {
    pointer_ = window;
  } else {
    pointer_ = std::nullopt;
  }
}

void PointerGrabWatch::pointer_free() {
  std::lock_guard guard(events_->lock());
  events_->check();
  watch_locked();
  Display* d = events_->display();
  XSync(d, False);
  events_->check();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
  }
  history_ = true;
  grab_ = Grab::Untold;
  pointer_ = std::nullopt;
}

void PointerGrabWatch::locate_pointer() {
  std::lock_guard guard(events_->lock());
  events_->check();
  Display* d = events_->display();
  ErrorTrap trap(*events_);
  std::optional<unsigned long> deepest;
  Window at = root_;
  for (int depth = 0; depth < POINTER_DEPTH; ++depth) {
    Window root_return = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // False: the pointer is on another screen.
    if (!XQueryPointer(d, at, &root_return, &child, &x, &y, &wx, &wy, &mask)) break;
    if (child == None) {
      if (at == root_) deepest = root_;
      break;
    }
    // Under a top-level window that is not watched, where the pointer goes
    // next is not told.
    if (at == root_ && !watched_.contains(child)) break;
    if (watched_.contains(child)) deepest = child;
    at = child;
  }
  if (trap.failed()) deepest.reset();
  pointer_ = deepest;
}

std::optional<unsigned long> PointerGrabWatch::grab_site() {
  std::lock_guard guard(events_->lock());
  events_->check();
  watch_locked();
  read_locked();
  if (!history_) return std::nullopt;
  switch (grab_) {
    case Grab::Into:
      return grab_window_;
    case Grab::Away:
      // Somewhere outside the window the pointer was in: of the watched
      // windows, only the root surely holds it.
      return root_;
    case Grab::Untold:
      break;
  }
  // No crossing: the grab is on the window that was under the pointer.
  return pointer_;
}

}  // namespace coinwick::platform::x11
