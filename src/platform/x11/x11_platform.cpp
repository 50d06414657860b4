// The X11 platform assembled from its parts.

#include "platform/x11/x11_platform.h"

#include "platform/posix.h"
#include "platform/x11/x11_devices.h"
#include "platform/x11/x11_windows.h"

namespace coinwick::platform::x11 {

namespace {

// Where no second connection could be had, setting the clipboard fails
// plainly (the caller then types instead).
class NoClipboard : public Clipboard {
 public:
  bool set_text(const std::string&) override { return false; }
};

}  // namespace

Platform make_platform(std::shared_ptr<Connection> connection) {
  Platform p;
  // Pointer grabs are followed on a connection of their own, whose queue
  // holds nothing but the crossings they send.
  p.windows = std::make_shared<X11WindowSystem>(connection, "/proc", open_display(connection->name(), nullptr));
  p.input = std::make_shared<X11Input>(connection);
  p.keys = std::make_shared<X11KeyState>(connection);
  p.screen = std::make_shared<X11ScreenGrabber>(connection);
  // Paste requests are answered on a connection of their own, so a slow
  // requestor never holds up the bot's input and captures.
  if (auto second = open_display(connection->name(), nullptr)) {
    p.clipboard = std::make_shared<X11Clipboard>(second);
  } else {
    p.clipboard = std::make_shared<NoClipboard>();
  }
  p.process = std::make_shared<LinuxProcessInfo>();
  p.shared_memory = std::make_shared<PosixSharedMemory>();
  p.title_bar = std::make_shared<NoTitleBar>();
  return p;
}

}  // namespace coinwick::platform::x11
