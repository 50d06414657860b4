// Synthetic keyboard and mouse input through XTest.

#include "platform/x11/x11_devices.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The XKB names of the keys at the set-1 scan codes 0x00..0x58 (the
// keyboard's positions, whatever its layout prints on them).
constexpr const char* kPlainNames[] = {
    nullptr, "ESC",  "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10",
    "AE11",  "AE12", "BKSP", "TAB",  "AD01", "AD02", "AD03", "AD04", "AD05", "AD06", "AD07", "AD08",
    "AD09",  "AD10", "AD11", "AD12", "RTRN", "LCTL", "AC01", "AC02", "AC03", "AC04", "AC05", "AC06",
    "AC07",  "AC08", "AC09", "AC10", "AC11", "TLDE", "LFSH", "BKSL", "AB01", "AB02", "AB03", "AB04",
    "AB05",  "AB06", "AB07", "AB08", "AB09", "AB10", "RTSH", "KPMU", "LALT", "SPCE", "CAPS", "FK01",
    "FK02",  "FK03", "FK04", "FK05", "FK06", "FK07", "FK08", "FK09", "FK10", "NMLK", "SCLK", "KP7",
    "KP8",   "KP9",  "KPSU", "KP4",  "KP5",  "KP6",  "KPAD", "KP1",  "KP2",  "KP3",  "KP0",  "KPDL",
    nullptr, nullptr, nullptr, "FK11", "FK12",
};

const char* extended_key_name(std::uint16_t code) {
  switch (code) {
    case 0x1C: return "KPEN";
    case 0x1D: return "RCTL";
    case 0x35: return "KPDV";
    case 0x38: return "RALT";
    case 0x47: return "HOME";
    case 0x48: return "UP";
    case 0x49: return "PGUP";
    case 0x4B: return "LEFT";
    case 0x4D: return "RGHT";
    case 0x4F: return "END";
    case 0x50: return "DOWN";
    case 0x51: return "PGDN";
    case 0x52: return "INS";
    case 0x53: return "DELE";
    case 0x5B: return "LWIN";
    case 0x5C: return "RWIN";
    case 0x5D: return "MENU";
    default: return nullptr;
  }
}

bool same_key_name(const char (&name)[XkbKeyNameLength], std::string_view wanted) {
  return std::string_view(name, strnlen(name, XkbKeyNameLength)) == wanted;
}

// The key code at a scan code's position by the keyboard's key names (or
// their aliases), 0 when the keyboard names none so.
KeyCode key_code_by_name(Display* d, std::uint16_t scan_code, bool extended) {
  const char* wanted = extended ? extended_key_name(scan_code)
                                : (scan_code < std::size(kPlainNames) ? kPlainNames[scan_code] : nullptr);
  if (!wanted) return 0;
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success) {
    XkbFreeKeyboard(xkb, 0, True);
    return 0;
  }
  KeyCode found = 0;
  if (xkb->names && xkb->names->keys) {
    std::string_view target = wanted;
    if (xkb->names->key_aliases) {
      for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
        if (same_key_name(alias.alias, wanted)) {
          target = std::string_view(alias.real, strnlen(alias.real, XkbKeyNameLength));
          break;
        }
      }
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && found == 0; ++code) {
      if (same_key_name(xkb->names->keys[code].name, target) || same_key_name(xkb->names->keys[code].name, wanted)) {
        found = static_cast<KeyCode>(code);
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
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

// The keysym of a character: Latin-1 ones are their own code, the rest the
// Unicode keysym range.
KeySym keysym_of_character(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c == 0x20AC) return XK_EuroSign;
  return 0x01000000 | c;
}

// The key of the active group whose plain level is `keysym` (a modifier's
// key), 0 when none.
KeyCode plain_key_of(XkbDescPtr xkb, int active, KeySym keysym) {
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups == 0) continue;
    if (XkbKeySymEntry(xkb, code, 0, active % groups) == keysym) return static_cast<KeyCode>(code);
  }
  return 0;
}

struct CharacterKey {
  KeyCode code = 0;
  std::vector<unsigned char> modifiers;  // keys to hold, in order
};

// Where the active layout puts a keysym, on any level that Shift and AltGr
// (ISO_Level3_Shift) reach: the lowest level first, then the lowest key code.
std::optional<CharacterKey> character_key(Display* d, KeySym keysym) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  XkbStateRec state{};
  const int active = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  KeyCode shift = plain_key_of(xkb, active, XK_Shift_L);
  if (shift == 0) shift = plain_key_of(xkb, active, XK_Shift_R);
  const KeyCode level3 = plain_key_of(xkb, active, XK_ISO_Level3_Shift);
  const unsigned level3_mask = level3 != 0 && xkb->map && xkb->map->modmap ? xkb->map->modmap[level3] : 0u;
  std::optional<CharacterKey> found;
  int found_level = 0;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups == 0) continue;
    // A key with fewer groups than the active one wraps, as the server does.
    const int group = active % groups;
    const int width = XkbKeyGroupWidth(xkb, code, group);
    for (int level = 0; level < width; ++level) {
      if (found && level >= found_level) break;
      if (XkbKeySymEntry(xkb, code, level, group) != keysym) continue;
      std::optional<unsigned> mask;
      if (level == 0) {
        mask = 0u;
      } else {
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
        for (int i = 0; i < type->map_count; ++i) {
          const XkbKTMapEntryRec& entry = type->map[i];
          if (!entry.active || entry.level != level) continue;
          const unsigned m = entry.mods.mask;
          if ((m & ~(ShiftMask | level3_mask)) != 0) continue;
          if ((m & ShiftMask) && shift == 0) continue;
          if ((m & level3_mask) && level3 == 0) continue;
          if (m == 0) continue;
          if (!mask || __builtin_popcount(m) < __builtin_popcount(*mask)) mask = m;
        }
      }
      if (!mask) continue;
      CharacterKey key{static_cast<KeyCode>(code), {}};
      if (*mask & level3_mask) key.modifiers.push_back(level3);
      if (*mask & ShiftMask) key.modifiers.push_back(shift);
      found = std::move(key);
      found_level = level;
      break;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// What the process holds down on the X server through XTest, kept where a
// crash handler can read it without a lock: per key code and button number,
// whether it is down, and a connection of its own for letting go, opened
// beforehand: a crash handler may not open one (the allocator may be what
// crashed, or hold a lock the crashed thread took).
struct CrashRecord {
  std::atomic<Display*> display{nullptr};
  std::atomic<bool> keys[256] = {};
  std::atomic<bool> buttons[8] = {};
  // Whose connection it is, and to which display: a forked child, or a
  // platform on another display, opens its own.
  pid_t owner = 0;
  std::string name;
  std::mutex opening;
};

// The longest the crash release waits for the server to answer.
constexpr unsigned kCrashSyncSeconds = 3;

CrashRecord& crash_record() {
  // Never destroyed: a crash may come during the process's end.
  static CrashRecord* record = new CrashRecord();
  return *record;
}

void open_crash_connection(const char* name) {
  CrashRecord& record = crash_record();
  std::lock_guard guard(record.opening);
  const std::string wanted = name ? name : "";
  if (record.display.load() && record.owner == ::getpid() && record.name == wanted) return;
  // A connection opened before is left open: after a fork it is the
  // parent's too, and closing it would talk on the parent's socket.
  if (Display* old = record.display.load()) {
    static auto* retired = new std::vector<Display*>();  // never destroyed: kept reachable
    retired->push_back(old);
  }
  Display* d = XOpenDisplay(name);
  if (!d) return;
  // Unaffected by another client's server grab, and the extension's set-up
  // (which allocates) done now rather than in the handler.
  XTestGrabControl(d, True);
  XSync(d, False);
  record.owner = ::getpid();
  record.name = wanted;
  record.display.store(d);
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
  open_crash_connection(DisplayString(conn_->display()));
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
  // Ctrl or Alt held by this process: the key is part of a chord, which the
  // game reads by the key's position (Ctrl+A on a Cyrillic group is still
  // the key that is A elsewhere), not by the character it would type.
  const auto in_chord = [&] {
    for (const std::uint16_t modifier : {0x1D, 0x38}) {
      if (pressed_.count(modifier * 2u) != 0 || pressed_.count(modifier * 2u + 1) != 0) return true;
    }
    return false;
  };
  // A key that types no character, or whose character the active group
  // lacks within a chord: the key at the scan code's position.
  const auto by_position = [&](unsigned long keysym) -> std::optional<LayoutKey> {
    const bool types_character = keysym >= 0x20 && keysym <= 0xFF;
    if (types_character && !in_chord()) return std::nullopt;
    const KeyCode code = key_code_by_name(d, scan_code, extended);
    if (code == 0) return std::nullopt;
    return LayoutKey{code, false};
  };
  const auto find_key = [&]() -> std::optional<LayoutKey> {
    const unsigned long keysym = keysym_for_scan_code(scan_code, extended);
    if (!keysym) return std::nullopt;
    if (std::optional<LayoutKey> key = layout_key(d, keysym)) return key;
    return by_position(keysym);
  };
  if (up) {
    Pressed pressed;
    if (const auto it = pressed_.find(id); it != pressed_.end()) {
      pressed = it->second;
      pressed_.erase(it);
    } else {
      // Not pressed here (a release after a stop): the key the layout has now.
      const std::optional<LayoutKey> key = find_key();
      if (!key) throw no_key();
      pressed.code = key->code;
    }
    XTestFakeKeyEvent(d, pressed.code, False, CurrentTime);
    if (pressed.shift) XTestFakeKeyEvent(d, pressed.shift, False, CurrentTime);
    // Carried out before it counts as let go: the process may end next, and
    // the server drops what it had not read of a closed connection.
    XSync(d, False);
    crash_record().keys[pressed.code].store(false);
    if (pressed.shift) crash_record().keys[pressed.shift].store(false);
    return;
  }
  // The character the US key gives, found on the keyboard's own layout: a
  // German "/" is Shift+7, a French "1" is Shift+&.
  const std::optional<LayoutKey> key = find_key();
  if (!key) throw no_key();
  Pressed pressed{key->code, 0};
  const bool caller_shift = pressed_.count(0x2A * 2u) != 0 || pressed_.count(0x36 * 2u) != 0;
  if (key->shifted && !caller_shift) {
    const std::optional<LayoutKey> shift = layout_key(d, XK_Shift_L);
    if (!shift || shift->shifted) throw no_key();
    pressed.shift = shift->code;
    XTestFakeKeyEvent(d, pressed.shift, True, CurrentTime);
  }
  XTestFakeKeyEvent(d, pressed.code, True, CurrentTime);
  // A press counts as held once the server has carried it out: the crash
  // handler lets go on a connection of its own, and the server keeps no
  // order between two connections, so a release sent there could overtake
  // a press still waiting on this one and leave the key down.
  XSync(d, False);
  if (pressed.shift) crash_record().keys[pressed.shift].store(true);
  crash_record().keys[pressed.code].store(true);
  pressed_[id] = pressed;
}

bool X11Input::character_event(char32_t c, bool down) {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  if (!down) {
    const auto it = characters_.find(c);
    if (it == characters_.end()) return false;
    const PressedCharacter pressed = it->second;
    characters_.erase(it);
    XTestFakeKeyEvent(d, pressed.code, False, CurrentTime);
    crash_record().keys[pressed.code].store(false);
    for (auto m = pressed.modifiers.rbegin(); m != pressed.modifiers.rend(); ++m) {
      XTestFakeKeyEvent(d, *m, False, CurrentTime);
      crash_record().keys[*m].store(false);
    }
    XSync(d, False);  // as for a key's release
    return true;
  }
  const std::optional<CharacterKey> key = character_key(d, keysym_of_character(c));
  if (!key) return false;
  for (const unsigned char m : key->modifiers) XTestFakeKeyEvent(d, m, True, CurrentTime);
  XTestFakeKeyEvent(d, key->code, True, CurrentTime);
  // Held once carried out (see key_event).
  XSync(d, False);
  for (const unsigned char m : key->modifiers) crash_record().keys[m].store(true);
  crash_record().keys[key->code].store(true);
  characters_[c] = PressedCharacter{key->code, key->modifiers};
  return true;
}

std::vector<std::string> X11Input::release_left_down() {
  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return {};
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return {};
  std::vector<KeyCode> keys;
  std::vector<unsigned int> buttons;
  {
    ErrorTrap trap(*conn_);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
      const XIDeviceInfo& device = devices[i];
      if (device.use != XISlaveKeyboard && device.use != XISlavePointer) continue;
      if (!device.name || std::string_view(device.name).find("XTEST") == std::string_view::npos) continue;
      XDevice* opened = XOpenDevice(d, static_cast<XID>(device.deviceid));
      if (!opened) continue;
      if (XDeviceState* state = XQueryDeviceState(d, opened)) {
        auto* cls = state->data;
        for (int c = 0; c < state->num_classes; ++c) {
          if (cls->c_class == KeyClass) {
            const auto* k = reinterpret_cast<XKeyState*>(cls);
            for (int code = 8; code < 256; ++code) {
              if ((static_cast<unsigned char>(k->keys[code / 8]) >> (code % 8)) & 1) {
                keys.push_back(static_cast<KeyCode>(code));
              }
            }
          } else if (cls->c_class == ButtonClass) {
            const auto* b = reinterpret_cast<XButtonState*>(cls);
            for (int n = 1; n < std::min(b->num_buttons + 1, 256); ++n) {
              if ((static_cast<unsigned char>(b->buttons[n / 8]) >> (n % 8)) & 1) {
                buttons.push_back(static_cast<unsigned int>(n));
              }
            }
          }
          cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
        }
        XFreeDeviceState(state);
      }
      XCloseDevice(d, opened);
    }
    if (devices) XIFreeDeviceInfo(devices);
    if (trap.failed()) return {};
  }
  std::vector<std::string> names;
  for (const unsigned int button : buttons) {
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    names.push_back("button " + std::to_string(button));
  }
  for (const KeyCode code : keys) {
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
    const char* text = sym ? XKeysymToString(sym) : nullptr;
    names.push_back(text ? std::string(text) : "key code " + std::to_string(code));
  }
  XSync(d, False);
  return names;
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
  // A press is carried out before it counts as held, a release before it
  // counts as let go (see key_event).
  XSync(d, False);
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
  Display* d = record.display.load();
  if (!d) return;
  bool sent = false;
  for (unsigned int button = 0; button < std::size(record.buttons); ++button) {
    if (record.buttons[button].exchange(false)) {
      XTestFakeButtonEvent(d, button, False, CurrentTime);
      sent = true;
    }
  }
  for (unsigned int code = 0; code < std::size(record.keys); ++code) {
    if (record.keys[code].exchange(false)) {
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      sent = true;
    }
  }
  if (!sent) return;
  // A round trip: the server drops what a client wrote but it had not yet
  // read once the client's connection closes, so the releases must have
  // been carried out before the process ends. The connection is this
  // handler's alone (no lock is taken by another thread) and selects no
  // events, so the wait reads one reply into the stack. A server that never
  // answers (stopped, hung) ends the wait: the alarm's default action ends
  // the process rather than leaving it hanging in the handler.
  struct sigaction alarm_default {};
  alarm_default.sa_handler = SIG_DFL;
  sigemptyset(&alarm_default.sa_mask);
  sigaction(SIGALRM, &alarm_default, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);  // blocked while SIGALRM's own handler runs
  const unsigned before = ::alarm(x11::kCrashSyncSeconds);
  XSync(d, False);
  ::alarm(before);
}

}  // namespace coinwick::platform
