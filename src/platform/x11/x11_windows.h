#pragma once
// Window management on an X11 desktop (internal to src/platform/x11).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_grab_watch.h"

namespace coinwick::platform::x11 {

class X11WindowSystem : public WindowSystem {
 public:
  // `crossings`: a connection of its own on which pointer grabs are followed
  // (none: a grab's window is never known). Watching starts here, before the
  // game comes to the front and confines its cursor.
  X11WindowSystem(std::shared_ptr<Connection> connection, std::string proc_root = "/proc",
                  std::shared_ptr<Connection> crossings = nullptr);

  bool available() const override;
  // Under a window manager its stacking list of client windows; without one
  // the root's mapped children. Top first.
  std::vector<WindowHandle> enumerate_windows() const override;
  bool exists(WindowHandle w) const override;
  bool visible(WindowHandle w) const override;
  bool minimised(WindowHandle w) const override;
  // From _NET_WM_PID; 0 when the window does not say.
  std::uint32_t process_id(WindowHandle w) const override;
  // A program run by the compatibility layer is named by its Windows
  // executable: the ".exe" WM_CLASS of its windows, else the ".exe" first
  // word of its command line; any other program by its executable's file name.
  ExecutableName executable_name(std::uint32_t pid) const override;
  std::optional<Rect> window_rect(WindowHandle w) const override;
  std::optional<Rect> client_rect_on_screen(WindowHandle w) const override;
  // 0 while another client holds the keyboard grab.
  WindowHandle foreground_window() const override;
  // An override-redirect window (popup, locker) on top at the point first,
  // then the stacking list.
  WindowHandle window_at(Point p) const override;
  std::string title(WindowHandle w) const override;
  bool restore(WindowHandle w) override;
  bool set_foreground(WindowHandle w) override;
  // Nothing: activation goes through the window manager.
  void alt_tap() override;
  Size primary_screen_size() const override;
  Rect virtual_screen_rect() const override;
  std::uint32_t own_process_id() const override;
  // Asked by a grab of our own, which the server refuses while another
  // client holds one; the server names no grab's owner. The crossings that
  // the grab sent tell the window it lies in (see PointerGrabWatch): one
  // inside `game` or another window of the game's process is the game's
  // own, any other window (the root included) another program's. In a
  // windowed game, a grab not known to be another program's is probed as
  // well, by a move of the pointer outside `confined_within` (then put
  // back): only a grab that keeps the pointer in (the game confining its
  // cursor) is let be. Where no point of the desktop lies outside (a
  // full-screen game), a grab whose window the crossings cannot tell counts
  // as another program's.
  bool pointer_grabbed_elsewhere(WindowHandle game, const Rect& confined_within) const override;

 private:
  std::vector<WindowHandle> stacking_locked() const;
  std::optional<Rect> client_rect_locked(WindowHandle w) const;
  std::optional<Rect> window_rect_locked(WindowHandle w) const;
  bool viewable_locked(WindowHandle w) const;
  WindowHandle top_level_of_locked(WindowHandle w) const;
  bool has_window_manager_locked() const;
  bool keyboard_grabbed_elsewhere_locked() const;
  // The window that takes a press at a point ahead of the managed ones: an
  // override-redirect window or one that is input only (a click catcher),
  // or 0.
  WindowHandle override_redirect_at_locked(Point p) const;
  // The process of the client that made a window, as the server records it
  // (X-Resource), else its _NET_WM_PID; 0 when neither tells.
  std::uint32_t owner_pid_locked(WindowHandle w) const;
  // A grab of our own, confined to the root and let go at once: the
  // server's answer. One that was had marks a moment with no grab for the
  // watch.
  int probe_grab_locked() const;
  // `w` was made by the game's process: `game` itself, a window inside it
  // or another of its windows.
  bool games_window_locked(WindowHandle w, WindowHandle game) const;

  std::shared_ptr<Connection> conn_;
  std::string proc_root_;
  // Asked only under the lock of conn_.
  std::unique_ptr<PointerGrabWatch> grabs_;
  // Windows executable names seen in WM_CLASS, by process.
  mutable std::mutex names_lock_;
  mutable std::map<std::uint32_t, std::string> exe_by_pid_;
};

}  // namespace coinwick::platform::x11
