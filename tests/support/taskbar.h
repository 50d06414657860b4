#pragma once
// A taskbar on a test X server, as a desktop with a window manager has one: a
// strip along the bottom edge of the screen, and the work area the window
// manager publishes for the rest (_NET_WORKAREA on the root window), which is
// what the windows size and place themselves by.

#include <string>

namespace coinwick::test {

class Taskbar {
 public:
  // Puts a taskbar `height` pixels high on the X server `display` (":7");
  // ok() tells whether it is up. It stays until the object goes.
  Taskbar(const std::string& display, int height);
  ~Taskbar();
  Taskbar(const Taskbar&) = delete;
  Taskbar& operator=(const Taskbar&) = delete;

  bool ok() const { return ok_; }

 private:
  void* display_ = nullptr;  // the Display* of our own connection
  unsigned long window_ = 0;
  bool ok_ = false;
};

}  // namespace coinwick::test
