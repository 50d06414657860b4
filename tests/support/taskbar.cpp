#include "support/taskbar.h"

// Last: the X11 headers' macros would disturb the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace coinwick::test {

Taskbar::Taskbar(const std::string& display, int height) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  display_ = d;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen);
  const int screen_height = DisplayHeight(d, screen);
  if (height <= 0 || height >= screen_height) return;
  const Window root = RootWindow(d, screen);

  // The strip: a window no window manager would move, drawn dark.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x202830;
  window_ = XCreateWindow(d, root, 0, screen_height - height, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(d, window_, "taskbar");
  XMapRaised(d, window_);

  // The work area: x, y, width and height, once for the one desktop.
  const long area[4] = {0, 0, width, screen_height - height};
  const Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  XChangeProperty(d, root, workarea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(area),
                  4);
  XSync(d, False);
  ok_ = true;
}

Taskbar::~Taskbar() {
  auto* d = static_cast<Display*>(display_);
  if (d == nullptr) return;
  if (window_ != 0) XDestroyWindow(d, window_);
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False));
  XCloseDisplay(d);
}

}  // namespace coinwick::test
