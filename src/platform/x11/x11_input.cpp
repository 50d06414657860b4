// Synthetic keyboard and mouse input through XTest.

#include "platform/x11/x11_devices.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/crash_input.h"


namespace coinwick::platform::x11 {

namespace {

// Set-1 scan codes 0x00..0x58 of a US keyboard, without the E0 prefix.
constexpr unsigned long kPlain[] = {
    0,           XK_Escape,    XK_1,         XK_2,        XK_3,         XK_4,          XK_5,
    XK_6,        XK_7,         XK_8,         XK_9,        XK_0,         XK_minus,      XK_equal,
    XK_BackSpace, XK_Tab,      XK_q,         XK_w,        XK_e,         XK_r,          XK_t,
    XK_y,        XK_u,         XK_i,         XK_o,        XK_p,         XK_bracketleft, XK_bracketright,
    XK_Return,   XK_Control_L, XK_a,         XK_s,        XK_d,         XK_f,          XK_g,
    XK_h,        XK_j,         XK_k,         XK_l,        XK_semicolon, XK_apostrophe, XK_grave,
    XK_Shift_L,  XK_backslash, XK_z,         XK_x,        XK_c,         XK_v,          XK_b,
    XK_n,        XK_m,         XK_comma,     XK_period,   XK_slash,     XK_Shift_R,    XK_KP_Multiply,
    XK_Alt_L,    XK_space,     XK_Caps_Lock, XK_F1,       XK_F2,        XK_F3,         XK_F4,
    XK_F5,       XK_F6,        XK_F7,        XK_F8,       XK_F9,        XK_F10,        XK_Num_Lock,
    XK_Scroll_Lock, XK_KP_Home, XK_KP_Up,    XK_KP_Prior, XK_KP_Subtract, XK_KP_Left,  XK_KP_Begin,
    XK_KP_Right, XK_KP_Add,    XK_KP_End,    XK_KP_Down,  XK_KP_Next,   XK_KP_Insert,  XK_KP_Delete,
    0,           0,            0,            XK_F11,      XK_F12,
};

unsigned long extended_keysym(std::uint16_t code) {
  switch (code) {
    case 0x1C: return XK_KP_Enter;
    case 0x1D: return XK_Control_R;
    case 0x35: return XK_KP_Divide;
    case 0x38: return XK_Alt_R;
    case 0x47: return XK_Home;
    case 0x48: return XK_Up;
    case 0x49: return XK_Prior;
    case 0x4B: return XK_Left;
    case 0x4D: return XK_Right;
    case 0x4F: return XK_End;
    case 0x50: return XK_Down;
    case 0x51: return XK_Next;
    case 0x52: return XK_Insert;
    case 0x53: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    default: return 0;
  }
}

// Whether a level of a key is reached with Shift alone (the plain level with
// no modifier at all).
bool shift_reaches(XkbDescPtr xkb, KeyCode code, int group, int level) {
  if (level == 0) return true;
  const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
  for (int i = 0; i < type->map_count; ++i) {
    const XkbKTMapEntryRec& entry = type->map[i];
    if (entry.active && entry.level == level && entry.mods.mask == ShiftMask) return true;
  }
  return false;
}

struct LayoutKey {
  KeyCode code = 0;
  bool shifted = false;
};

// Where the keyboard's current layout puts a key symbol: in the active group,
// on a key's plain level or the level Shift reaches (the plain level first,
// then the lowest key code). A symbol only AltGr or a dead key gives is not
// typed: a plain press of its key would give another character.
std::optional<LayoutKey> layout_key(Display* d, KeySym keysym) {
  // Read anew each time: the user may switch layouts while the bot runs.
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) {
    // A server without the keyboard extension: the core map's first key.
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) return std::nullopt;
    return LayoutKey{code, false};
  }
  XkbStateRec state{};
  const int active = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  std::optional<LayoutKey> found;
  for (int level = 0; level < 2 && !found; ++level) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
      const int groups = XkbKeyNumGroups(xkb, code);
      if (groups == 0) continue;
      // A key with fewer groups than the active one wraps, as the server does.
      const int group = active % groups;
      if (level >= XkbKeyGroupWidth(xkb, code, group)) continue;
      if (XkbKeySymEntry(xkb, code, level, group) != keysym) continue;
      if (!shift_reaches(xkb, static_cast<KeyCode>(code), group, level)) continue;
      found = LayoutKey{static_cast<KeyCode>(code), level == 1};
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// What the process holds down on the X server through XTest, kept where a
// crash handler can read it without a lock: the display's name and, per key
// code and button number, whether it is down.
struct CrashRecord {
  char display[256] = {};
  std::atomic<bool> keys[256] = {};
  std::atomic<bool> buttons[8] = {};
};

CrashRecord& crash_record() {
  // Never destroyed: a crash may come during the process's end.
  static CrashRecord* record = new CrashRecord();
  return *record;
}

}  // namespace

unsigned long keysym_for_scan_code(std::uint16_t scan_code, bool extended) {
  if (extended) return extended_keysym(scan_code);
  if (scan_code < std::size(kPlain)) return kPlain[scan_code];
  return 0;
}

unsigned long keysym_for_virtual_key(VirtualKey key) {
  switch (key) {
    case VirtualKey::F1: return XK_F1;
    case VirtualKey::F2: return XK_F2;
    case VirtualKey::F3: return XK_F3;
    case VirtualKey::F4: return XK_F4;
    case VirtualKey::F5: return XK_F5;
    case VirtualKey::F6: return XK_F6;
    case VirtualKey::F7: return XK_F7;
    case VirtualKey::F8: return XK_F8;
    case VirtualKey::F9: return XK_F9;
    case VirtualKey::F10: return XK_F10;
    case VirtualKey::F11: return XK_F11;
    case VirtualKey::F12: return XK_F12;
    case VirtualKey::Insert: return XK_Insert;
    case VirtualKey::Pause: return XK_Pause;
    case VirtualKey::ScrollLock: return XK_Scroll_Lock;
    case VirtualKey::PageUp: return XK_Prior;
    case VirtualKey::PageDown: return XK_Next;
  }
  return 0;
}

X11Input::X11Input(std::shared_ptr<Connection> connection) : conn_(std::move(connection)) {
  // The display a crash handler opens anew to let go of held input.
  const char* name = DisplayString(conn_->display());
  std::snprintf(crash_record().display, sizeof crash_record().display, "%s", name ? name : "");
}

void X11Input::key_event(std::uint16_t scan_code, unsigned flags) {
  const bool extended = (flags & KEY_EXTENDED) != 0;
  const bool up = (flags & KEY_UP) != 0;
  const unsigned id = scan_code * 2u + (extended ? 1u : 0u);
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  const auto no_key = [&] {
    return std::runtime_error(fmt::format("This keyboard has no key for scan code {:#04x}{}.", scan_code,
                                          extended ? " (extended)" : ""));
  };
  if (up) {
    Pressed pressed;
    if (const auto it = pressed_.find(id); it != pressed_.end()) {
      pressed = it->second;
      pressed_.erase(it);
    } else {
      // Not pressed here (a release after a stop): the key the layout has now.
      const unsigned long keysym = keysym_for_scan_code(scan_code, extended);
      const std::optional<LayoutKey> key = keysym ? layout_key(d, keysym) : std::nullopt;
      if (!key) throw no_key();
      pressed.code = key->code;
    }
    XTestFakeKeyEvent(d, pressed.code, False, CurrentTime);
    if (pressed.shift) XTestFakeKeyEvent(d, pressed.shift, False, CurrentTime);
    XFlush(d);
    crash_record().keys[pressed.code].store(false);
    if (pressed.shift) crash_record().keys[pressed.shift].store(false);
    return;
  }
  // The character the US key gives, found on the keyboard's own layout: a
  // German "/" is Shift+7, a French "1" is Shift+&.
  const unsigned long keysym = keysym_for_scan_code(scan_code, extended);
  const std::optional<LayoutKey> key = keysym ? layout_key(d, keysym) : std::nullopt;
  if (!key) throw no_key();
  Pressed pressed{key->code, 0};
  const bool caller_shift = pressed_.count(0x2A * 2u) != 0 || pressed_.count(0x36 * 2u) != 0;
  if (key->shifted && !caller_shift) {
    const std::optional<LayoutKey> shift = layout_key(d, XK_Shift_L);
    if (!shift || shift->shifted) throw no_key();
    pressed.shift = shift->code;
    XTestFakeKeyEvent(d, pressed.shift, True, CurrentTime);
    crash_record().keys[pressed.shift].store(true);
  }
  XTestFakeKeyEvent(d, pressed.code, True, CurrentTime);
  XFlush(d);
  crash_record().keys[pressed.code].store(true);
  pressed_[id] = pressed;
}

void X11Input::mouse_move(Point p) {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  // Screen -1: the screen the pointer is on; the root's coordinates are the
  // virtual desktop's.
  XTestFakeMotionEvent(d, -1, p.x, p.y, CurrentTime);
  XFlush(d);
}

void X11Input::mouse_button(MouseButton button, bool down) {
  unsigned int number = 1;
  if (button == MouseButton::Right) number = 3;
  if (button == MouseButton::Middle) number = 2;
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  XTestFakeButtonEvent(d, number, down ? True : False, CurrentTime);
  XFlush(d);
  crash_record().buttons[number].store(down);
}

Point X11Input::cursor_position() const {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

X11KeyState::X11KeyState(std::shared_ptr<Connection> connection) : conn_(std::move(connection)) {}

bool X11KeyState::is_down(VirtualKey key) const {
  std::lock_guard guard(conn_->lock());
  // The hotkey thread polls this: a lost display reads as no key down, and
  // the session learns of the loss from its own next call.
  if (conn_->lost()) return false;
  Display* d = conn_->display();
  const KeyCode code = XKeysymToKeycode(d, keysym_for_virtual_key(key));
  if (code == 0) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  if (conn_->lost()) return false;
  return (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
}

}  // namespace coinwick::platform::x11

namespace coinwick::platform {

void release_input_at_crash() noexcept {
  x11::CrashRecord& record = x11::crash_record();
  bool any = false;
  for (const auto& key : record.keys) any = any || key.load();
  for (const auto& button : record.buttons) any = any || button.load();
  if (!any) return;
  // A connection of its own: the program's may be locked by the crashed
  // thread or broken by the crash. Not safe in a signal handler in general,
  // but the process ends either way, and otherwise the keys stay down for
  // every program on the desktop.
  Display* d = XOpenDisplay(record.display[0] ? record.display : nullptr);
  if (!d) return;
  for (unsigned int button = 0; button < std::size(record.buttons); ++button) {
    if (record.buttons[button].exchange(false)) XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  for (unsigned int code = 0; code < std::size(record.keys); ++code) {
    if (record.keys[code].exchange(false)) XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace coinwick::platform
