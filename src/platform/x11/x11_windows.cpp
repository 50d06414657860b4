// Window management on an X11 desktop.

#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/errors.h"
#include "common/text.h"
#include "platform/x11/x11_props.h"

namespace coinwick::platform::x11 {

namespace {

Window win(WindowHandle w) { return static_cast<Window>(w); }

bool ends_with_exe(const std::string& s) {
  return s.size() >= 4 && text::lower_ascii(s.substr(s.size() - 4)) == ".exe";
}

// The last part of a Windows or POSIX path.
std::string base_name(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

X11WindowSystem::X11WindowSystem(std::shared_ptr<Connection> connection, std::string proc_root,
                                 std::shared_ptr<Connection> crossings)
    : conn_(std::move(connection)), proc_root_(std::move(proc_root)) {
  if (!crossings) return;
  grabs_ = std::make_unique<PointerGrabWatch>(std::move(crossings));
  try {
    std::lock_guard guard(conn_->lock());
    conn_->check();
    probe_grab_locked();
  } catch (const DisplayLost&) {
    // Every later call says so.
  }
}

bool X11WindowSystem::available() const { return !conn_->lost(); }

bool X11WindowSystem::has_window_manager_locked() const {
  Display* d = conn_->display();
  const auto check = long_property(d, DefaultRootWindow(d), conn_->atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  return check && !check->empty() && (*check)[0] != 0;
}

std::vector<WindowHandle> X11WindowSystem::stacking_locked() const {
  Display* d = conn_->display();
  const Window root = DefaultRootWindow(d);
  std::vector<WindowHandle> out;
  if (has_window_manager_locked()) {
    if (auto list = long_property(d, root, conn_->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) out.push_back(*it);
      return out;
    }
  }
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &root_return, &parent, &children, &count) && children) {
    // XQueryTree lists bottom first.
    for (unsigned int i = count; i-- > 0;) out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

std::vector<WindowHandle> X11WindowSystem::enumerate_windows() const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  auto out = stacking_locked();
  trap.failed();
  return out;
}

bool X11WindowSystem::exists(WindowHandle w) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  XWindowAttributes attributes;
  const bool ok = w != 0 && XGetWindowAttributes(conn_->display(), win(w), &attributes) != 0;
  return !trap.failed() && ok;
}

bool X11WindowSystem::viewable_locked(WindowHandle w) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(conn_->display(), win(w), &attributes) != 0 &&
         attributes.map_state == IsViewable && attributes.c_class == InputOutput;
}

bool X11WindowSystem::visible(WindowHandle w) const {
  // As on Windows, a minimised window still counts as visible.
  if (minimised(w)) return true;
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  const bool viewable = viewable_locked(w);
  return !trap.failed() && viewable;
}

bool X11WindowSystem::minimised(WindowHandle w) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  Display* d = conn_->display();
  bool iconic = false;
  const Atom wm_state = conn_->atom("WM_STATE");
  if (auto state = long_property(d, win(w), wm_state, wm_state); state && !state->empty()) {
    iconic = (*state)[0] == IconicState;
  }
  if (auto net = long_property(d, win(w), conn_->atom("_NET_WM_STATE"), XA_ATOM)) {
    const unsigned long hidden = conn_->atom("_NET_WM_STATE_HIDDEN");
    iconic = iconic || std::find(net->begin(), net->end(), hidden) != net->end();
  }
  return !trap.failed() && iconic;
}

std::uint32_t X11WindowSystem::process_id(WindowHandle w) const {
  std::uint32_t pid = 0;
  std::string exe_class;
  {
    std::lock_guard guard(conn_->lock());
    conn_->check();
    ErrorTrap trap(*conn_);
    Display* d = conn_->display();
    if (auto value = long_property(d, win(w), conn_->atom("_NET_WM_PID"), XA_CARDINAL); value && !value->empty()) {
      pid = static_cast<std::uint32_t>((*value)[0]);
    }
    XClassHint hint{};
    if (XGetClassHint(d, win(w), &hint)) {
      const std::string res_name = hint.res_name ? hint.res_name : "";
      const std::string res_class = hint.res_class ? hint.res_class : "";
      if (ends_with_exe(res_name)) exe_class = res_name;
      else if (ends_with_exe(res_class)) exe_class = res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (trap.failed()) return 0;
  }
  if (pid != 0 && !exe_class.empty()) {
    std::lock_guard guard(names_lock_);
    exe_by_pid_[pid] = exe_class;
  }
  return pid;
}

ExecutableName X11WindowSystem::executable_name(std::uint32_t pid) const {
  {
    std::lock_guard guard(names_lock_);
    if (auto it = exe_by_pid_.find(pid); it != exe_by_pid_.end()) {
      // Only while that process lives: the number may be given to another.
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::path(proc_root_) / std::to_string(pid), ec)) return {it->second};
      exe_by_pid_.erase(it);
    }
  }
  const std::filesystem::path dir = std::filesystem::path(proc_root_) / std::to_string(pid);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return {{}, ProcessLookupError::Gone};

  // The compatibility layer starts a program with its Windows path first.
  std::ifstream cmdline(dir / "cmdline", std::ios::binary);
  std::string first;
  if (cmdline && std::getline(cmdline, first, '\0') && ends_with_exe(first)) return {base_name(first)};

  const auto target = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec) {
    if (ec == std::errc::permission_denied) return {{}, ProcessLookupError::AccessDenied};
    if (ec == std::errc::no_such_file_or_directory) return {{}, ProcessLookupError::Gone};
    return {{}, ProcessLookupError::Other};
  }
  return {target.filename().string()};
}

std::optional<Rect> X11WindowSystem::client_rect_locked(WindowHandle w) const {
  Display* d = conn_->display();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, win(w), &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, win(w), DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, x + attributes.width, y + attributes.height};
}

std::optional<Rect> X11WindowSystem::window_rect_locked(WindowHandle w) const {
  auto rect = client_rect_locked(w);
  if (!rect) return std::nullopt;
  // The window manager's frame: left, right, top, bottom.
  if (auto extents = long_property(conn_->display(), win(w), conn_->atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
      extents && extents->size() == 4) {
    rect->left -= static_cast<int>((*extents)[0]);
    rect->right += static_cast<int>((*extents)[1]);
    rect->top -= static_cast<int>((*extents)[2]);
    rect->bottom += static_cast<int>((*extents)[3]);
  }
  return rect;
}

std::optional<Rect> X11WindowSystem::window_rect(WindowHandle w) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  auto rect = window_rect_locked(w);
  if (trap.failed()) return std::nullopt;
  return rect;
}

std::optional<Rect> X11WindowSystem::client_rect_on_screen(WindowHandle w) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  auto rect = client_rect_locked(w);
  if (trap.failed()) return std::nullopt;
  return rect;
}

WindowHandle X11WindowSystem::top_level_of_locked(WindowHandle w) const {
  Display* d = conn_->display();
  const Window root = DefaultRootWindow(d);
  Window current = win(w);
  while (current != 0 && current != root) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, current, &root_return, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return current;
    current = parent;
  }
  return 0;
}

WindowHandle X11WindowSystem::foreground_window() const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  Display* d = conn_->display();
  WindowHandle out = 0;
  if (has_window_manager_locked()) {
    if (auto active = long_property(d, DefaultRootWindow(d), conn_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        active && !active->empty()) {
      out = (*active)[0];
    }
  } else {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // None and PointerRoot are no window.
    if (focus != None && focus != PointerRoot) out = top_level_of_locked(focus);
  }
  // While another client holds the keyboard grab (a screen locker, an open
  // menu) every key goes to it, whichever window is active: no window has
  // the keyboard then.
  if (out != 0 && keyboard_grabbed_elsewhere_locked()) out = 0;
  if (trap.failed()) return 0;
  return out;
}

bool X11WindowSystem::keyboard_grabbed_elsewhere_locked() const {
  Display* d = conn_->display();
  // The server tells only by refusing a grab of our own; one that succeeds
  // is let go at once.
  const int answer = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (answer == GrabSuccess) {
    XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
    return false;
  }
  return answer == AlreadyGrabbed || answer == GrabFrozen;
}

WindowHandle X11WindowSystem::override_redirect_at_locked(Point p) const {
  Display* d = conn_->display();
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  WindowHandle out = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count) && children) {
    // The root's children, top first: the first shown one at the point is
    // what lies on top there.
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      // An input-only window draws nothing, yet takes the press at its
      // points as any window does.
      if (a.map_state != IsViewable) continue;
      const int extent = 2 * a.border_width;
      if (p.x < a.x || p.x >= a.x + a.width + extent || p.y < a.y || p.y >= a.y + a.height + extent) continue;
      if (a.override_redirect || a.c_class == InputOnly) out = children[i];
      break;
    }
  }
  if (children) XFree(children);
  return out;
}

std::uint32_t X11WindowSystem::owner_pid_locked(WindowHandle w) const {
  Display* d = conn_->display();
  std::uint32_t pid = 0;
  int event_base = 0, error_base = 0;
  if (XResQueryExtension(d, &event_base, &error_base)) {
    XResClientIdSpec spec{static_cast<XID>(w), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &ids) == Success) {
      for (long i = 0; i < count && pid == 0; ++i) {
        const pid_t owner = XResGetClientPid(&ids[i]);
        if (owner > 0) pid = static_cast<std::uint32_t>(owner);
      }
      XResClientIdsDestroy(count, ids);
    }
  }
  if (pid == 0) {
    if (auto value = long_property(d, win(w), conn_->atom("_NET_WM_PID"), XA_CARDINAL); value && !value->empty()) {
      pid = static_cast<std::uint32_t>((*value)[0]);
    }
  }
  return pid;
}

WindowHandle X11WindowSystem::window_at(Point p) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  // Override-redirect windows (menus, notifications, tooltips, screen
  // lockers) and input-only click catchers are in no window manager's list,
  // yet lie over the managed ones.
  const WindowHandle over = override_redirect_at_locked(p);
  XWindowAttributes over_attributes{};
  const bool input_only = over != 0 && XGetWindowAttributes(conn_->display(), win(over), &over_attributes) &&
                          over_attributes.c_class == InputOnly;
  if (over != 0 && !input_only) {
    if (trap.failed()) return 0;
    return over;
  }
  WindowHandle out = 0;
  for (WindowHandle w : stacking_locked()) {
    if (!viewable_locked(w)) continue;
    if (auto rect = window_rect_locked(w); rect && rect->contains(p.x, p.y)) {
      out = w;
      break;
    }
  }
  if (input_only) {
    // A program's own catcher over its own window (a game's cursor
    // confinement makes one) passes the press to that program; another
    // program's, or one whose owner cannot be told, takes it.
    const std::uint32_t owner = owner_pid_locked(over);
    if (out == 0 || owner == 0 || owner != owner_pid_locked(out)) out = over;
  }
  if (trap.failed()) return 0;
  return out;
}

std::string X11WindowSystem::title(WindowHandle w) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  Display* d = conn_->display();
  std::string out;
  if (auto name = text_property(d, win(w), conn_->atom("_NET_WM_NAME"))) {
    out = *name;
  } else if (auto legacy = text_property(d, win(w), XA_WM_NAME)) {
    out = *legacy;
  }
  if (trap.failed()) return {};
  return out;
}

bool X11WindowSystem::restore(WindowHandle w) {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  XMapRaised(conn_->display(), win(w));
  return !trap.failed();
}

bool X11WindowSystem::set_foreground(WindowHandle w) {
  {
    std::lock_guard guard(conn_->lock());
    conn_->check();
    ErrorTrap trap(*conn_);
    Display* d = conn_->display();
    const Window root = DefaultRootWindow(d);
    XRaiseWindow(d, win(w));
    if (has_window_manager_locked()) {
      // Ask the window manager, as a pager would (source 2).
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = win(w);
      event.xclient.message_type = conn_->atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XSetInputFocus(d, win(w), RevertToParent, CurrentTime);
    }
    if (trap.failed()) return false;
  }
  return foreground_window() == w;
}

void X11WindowSystem::alt_tap() {
  // Nothing: set_foreground asks the window manager, which needs no key to
  // allow it, and an Alt tap would go to whichever program has the keyboard.
}

Size X11WindowSystem::primary_screen_size() const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  ErrorTrap trap(*conn_);
  Display* d = conn_->display();
  const Window root = DefaultRootWindow(d);
  Size out{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root)) {
      const RROutput primary = XRRGetOutputPrimary(d, root);
      if (primary) {
        if (XRROutputInfo* output = XRRGetOutputInfo(d, resources, primary)) {
          if (output->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc)) {
              if (crtc->width > 0 && crtc->height > 0) {
                out = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
              }
              XRRFreeCrtcInfo(crtc);
            }
          }
          XRRFreeOutputInfo(output);
        }
      }
      XRRFreeScreenResources(resources);
    }
  }
  trap.failed();
  return out;
}

Rect X11WindowSystem::virtual_screen_rect() const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  return Rect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::uint32_t X11WindowSystem::own_process_id() const { return static_cast<std::uint32_t>(::getpid()); }

int X11WindowSystem::probe_grab_locked() const {
  Display* d = conn_->display();
  const Window root = DefaultRootWindow(d);
  // Confined to the root: a request without a confine-to window lifts the
  // confinement of the grab in force even when it is refused, which would
  // let the game's cursor out of its window.
  const int answer = XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, root, None, CurrentTime);
  if (answer != GrabSuccess) return answer;
  try {
    // While ours holds, no other grab can begin.
    if (grabs_) grabs_->pointer_free();
  } catch (...) {
    XUngrabPointer(d, CurrentTime);
    XFlush(d);
    throw;
  }
  XUngrabPointer(d, CurrentTime);
  XFlush(d);
  return answer;
}

bool X11WindowSystem::games_window_locked(WindowHandle w, WindowHandle game) const {
  if (game == 0 || w == DefaultRootWindow(conn_->display())) return false;
  // The game's window, one inside it, or another of its process (the
  // input-only window a game run by the compatibility layer confines its
  // cursor with).
  const std::uint32_t owner = owner_pid_locked(w);
  return owner != 0 && owner == owner_pid_locked(game);
}

bool X11WindowSystem::pointer_grabbed_elsewhere(WindowHandle game, const Rect& confined_within) const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  const Window root = DefaultRootWindow(d);
  const int answer = probe_grab_locked();
  if (answer == GrabSuccess) return false;
  if (answer != AlreadyGrabbed && answer != GrabFrozen) return false;
  std::optional<WindowHandle> site;
  bool games = false;
  {
    ErrorTrap trap(*conn_);
    if (grabs_) site = grabs_->grab_site();
    games = site && games_window_locked(*site, game);
    // A window gone while it was asked about tells nothing.
    if (trap.failed()) return true;
  }
  if (site && !games) return true;
  // A point of the desktop just outside the allowed rectangle, on a side
  // where there is room.
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  const int cx = std::clamp((confined_within.left + confined_within.right) / 2, 0, width - 1);
  const int cy = std::clamp((confined_within.top + confined_within.bottom) / 2, 0, height - 1);
  std::optional<Point> outside;
  if (confined_within.left > 0) outside = Point{confined_within.left - 1, cy};
  else if (confined_within.right < width) outside = Point{confined_within.right, cy};
  else if (confined_within.top > 0) outside = Point{cx, confined_within.top - 1};
  else if (confined_within.bottom < height) outside = Point{cx, confined_within.bottom};
  // A full-screen game: any grab keeps the pointer on the game, so only
  // the crossings can tell whose it is.
  if (!outside) return !games;
  Window root_return = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, root, &root_return, &child, &x, &y, &wx, &wy, &mask)) return true;
  // A warp, unlike a synthetic device's motion, stops at the edge of the
  // window an active grab confines the pointer to.
  XWarpPointer(d, None, root, 0, 0, 0, 0, outside->x, outside->y);
  XSync(d, False);
  int px = 0, py = 0;
  XQueryPointer(d, root, &root_return, &child, &px, &py, &wx, &wy, &mask);
  XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
  XSync(d, False);
  conn_->check();
  return !confined_within.contains(px, py);
}

}  // namespace coinwick::platform::x11
