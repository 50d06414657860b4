// Following the pointer and its grabs through crossing events.

#include "platform/x11/x11_grab_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11/x11_props.h"

namespace coinwick::platform::x11 {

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
  // Windows gone since (or taken into a frame) drop out; a window that still
  // tells its crossings tells them truly.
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
    // Entered, or left for an inferior: the grab's window is this one or
    // lies inside it. Left otherwise: it lies elsewhere; a watched window
    // that holds it says so by its Enter next.
    if (enter || detail == NotifyInferior) {
      grab_ = Grab::Into;
      grab_window_ = window;
    } else {
      grab_ = Grab::Away;
    }
    return;
  }
  // A crossing of the pointer itself, or the end of a grab: nothing holds
  // the pointer now. It is inside a window it entered or left for an
  // inferior; leaving for anywhere else, it goes where the next Enter says.
  // Every window is inside the root: being there tells nothing.
  history_ = true;
  grab_ = Grab::Untold;
  const bool inside = window != root_ && (enter || detail == NotifyInferior);
  pointer_ = inside ? std::optional<unsigned long>(window) : std::nullopt;
}

void PointerGrabWatch::pointer_free() {
  std::lock_guard guard(events_->lock());
  events_->check();
  watch_locked();
  read_locked();
  // Our grab holds the pointer on the root: when it goes, its crossings
  // take the pointer back down to where it is.
  history_ = true;
  grab_ = Grab::Untold;
  pointer_ = std::nullopt;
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
