#pragma once
// The platform on an X11 desktop: real windows, XTest input, the keyboard's
// state for the hotkeys, the CLIPBOARD selection and captures of the root
// window. This is how the program meets a game run under a Windows
// compatibility layer on Linux. No X11 header is included here: the Xlib
// macros (None, Status, Bool, Success) would break every file above.

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace coinwick::platform::x11 {

class Connection;

// Opens `display_name` (empty: $DISPLAY). None, with the reason in `why`,
// when no display can be opened.
std::shared_ptr<Connection> open_display(const std::string& display_name, std::string* why);

// Every interface of the platform over one display connection (the clipboard
// keeps a second one of its own to answer paste requests). Process facts and
// shared memory are this machine's; title bars cannot be coloured.
Platform make_platform(std::shared_ptr<Connection> connection);

// True once the connection to the display was lost; every operation then
// fails with DisplayLost (key state answers "not down").
bool connection_lost(const Connection& connection);

// platform::on_other_display_lost and on_own_display_lost on X11.
void on_other_display_lost(DisplayLostEnding ending);
void on_own_display_lost(std::function<void(const std::string& message)> notice);

}  // namespace coinwick::platform::x11
