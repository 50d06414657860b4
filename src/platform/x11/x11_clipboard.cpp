// The CLIPBOARD selection: owned on a connection of its own, answered from a
// thread, so that the game can paste what the bot set.

#include "platform/x11/x11_devices.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include "common/signal_stack.h"

namespace coinwick::platform::x11 {

X11Clipboard::X11Clipboard(std::shared_ptr<Connection> connection) : conn_(std::move(connection)) {
  std::lock_guard guard(conn_->lock());
  Display* d = conn_->display();
  // An unmapped window is enough to own a selection.
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, window_, PropertyChangeMask);
  XFlush(d);
  thread_ = std::thread([this] {
    give_thread_signal_stack();
    serve();
  });
}

X11Clipboard::~X11Clipboard() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard guard(conn_->lock());
  if (!conn_->lost()) {
    XDestroyWindow(conn_->display(), window_);
    XFlush(conn_->display());
  }
}

bool X11Clipboard::set_text(const std::string& utf8) {
  {
    std::lock_guard text_guard(text_lock_);
    text_ = utf8;
  }
  std::lock_guard guard(conn_->lock());
  if (conn_->lost()) return false;
  Display* d = conn_->display();
  const Atom clipboard = conn_->atom("CLIPBOARD");
  XSetSelectionOwner(d, clipboard, window_, CurrentTime);
  const bool owned = XGetSelectionOwner(d, clipboard) == window_;
  XFlush(d);
  return owned && !conn_->lost();
}

void X11Clipboard::serve() {
  const int fd = ConnectionNumber(conn_->display());
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    std::lock_guard guard(conn_->lock());
    if (conn_->lost()) return;
    Display* d = conn_->display();
    while (!conn_->lost() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      const Atom utf8 = conn_->atom("UTF8_STRING");
      const Atom targets = conn_->atom("TARGETS");
      const Atom text_atom = conn_->atom("TEXT");
      // Old clients name no property: the target is the property then.
      const Atom property = request.property != None ? request.property : request.target;

      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = d;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      reply.property = None;
      if (request.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING, text_atom};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.property = property;
      } else if (request.target == utf8 || request.target == XA_STRING || request.target == text_atom) {
        std::string text;
        {
          std::lock_guard text_guard(text_lock_);
          text = text_;
        }
        const Atom type = request.target == XA_STRING ? XA_STRING : utf8;
        XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        reply.property = property;
      }
      XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
  }
}

}  // namespace coinwick::platform::x11
