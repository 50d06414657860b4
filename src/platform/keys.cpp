// Key names to PC hardware scan codes (set 1, US layout), hotkey names to
// virtual keys, and the mouse buttons' names.

#include <array>
#include <cstdio>
#include <string_view>

#include "common/text.h"
#include "platform/platform.h"

namespace coinwick::platform {

namespace {

struct NamedScanKey {
  std::string_view name;
  std::uint16_t scan_code;
  bool extended;
};

// The navigation block's keys are the extended (E0-prefixed) forms; the same
// codes without the flag are the numeric keypad's keys.
constexpr std::array kScanKeys = {
    NamedScanKey{"esc", 0x01, false},       NamedScanKey{"escape", 0x01, false},
    NamedScanKey{"1", 0x02, false},         NamedScanKey{"2", 0x03, false},
    NamedScanKey{"3", 0x04, false},         NamedScanKey{"4", 0x05, false},
    NamedScanKey{"5", 0x06, false},         NamedScanKey{"6", 0x07, false},
    NamedScanKey{"7", 0x08, false},         NamedScanKey{"8", 0x09, false},
    NamedScanKey{"9", 0x0A, false},         NamedScanKey{"0", 0x0B, false},
    NamedScanKey{"-", 0x0C, false},         NamedScanKey{"=", 0x0D, false},
    NamedScanKey{"backspace", 0x0E, false}, NamedScanKey{"tab", 0x0F, false},
    NamedScanKey{"q", 0x10, false},         NamedScanKey{"w", 0x11, false},
    NamedScanKey{"e", 0x12, false},         NamedScanKey{"r", 0x13, false},
    NamedScanKey{"t", 0x14, false},         NamedScanKey{"y", 0x15, false},
    NamedScanKey{"u", 0x16, false},         NamedScanKey{"i", 0x17, false},
    NamedScanKey{"o", 0x18, false},         NamedScanKey{"p", 0x19, false},
    NamedScanKey{"[", 0x1A, false},         NamedScanKey{"]", 0x1B, false},
    NamedScanKey{"enter", 0x1C, false},     NamedScanKey{"ctrl", 0x1D, false},
    NamedScanKey{"a", 0x1E, false},         NamedScanKey{"s", 0x1F, false},
    NamedScanKey{"d", 0x20, false},         NamedScanKey{"f", 0x21, false},
    NamedScanKey{"g", 0x22, false},         NamedScanKey{"h", 0x23, false},
    NamedScanKey{"j", 0x24, false},         NamedScanKey{"k", 0x25, false},
    NamedScanKey{"l", 0x26, false},         NamedScanKey{";", 0x27, false},
    NamedScanKey{"'", 0x28, false},         NamedScanKey{"`", 0x29, false},
    NamedScanKey{"shift", 0x2A, false},     NamedScanKey{"\\", 0x2B, false},
    NamedScanKey{"z", 0x2C, false},         NamedScanKey{"x", 0x2D, false},
    NamedScanKey{"c", 0x2E, false},         NamedScanKey{"v", 0x2F, false},
    NamedScanKey{"b", 0x30, false},         NamedScanKey{"n", 0x31, false},
    NamedScanKey{"m", 0x32, false},         NamedScanKey{",", 0x33, false},
    NamedScanKey{".", 0x34, false},         NamedScanKey{"/", 0x35, false},
    NamedScanKey{"alt", 0x38, false},       NamedScanKey{"space", 0x39, false},
    NamedScanKey{"f1", 0x3B, false},        NamedScanKey{"f2", 0x3C, false},
    NamedScanKey{"f3", 0x3D, false},        NamedScanKey{"f4", 0x3E, false},
    NamedScanKey{"f5", 0x3F, false},        NamedScanKey{"f6", 0x40, false},
    NamedScanKey{"f7", 0x41, false},        NamedScanKey{"f8", 0x42, false},
    NamedScanKey{"f9", 0x43, false},        NamedScanKey{"f10", 0x44, false},
    NamedScanKey{"f11", 0x57, false},       NamedScanKey{"f12", 0x58, false},
    NamedScanKey{"home", 0x47, true},       NamedScanKey{"up", 0x48, true},
    NamedScanKey{"pageup", 0x49, true},     NamedScanKey{"pgup", 0x49, true},
    NamedScanKey{"left", 0x4B, true},       NamedScanKey{"right", 0x4D, true},
    NamedScanKey{"end", 0x4F, true},        NamedScanKey{"down", 0x50, true},
    NamedScanKey{"pagedown", 0x51, true},   NamedScanKey{"pgdn", 0x51, true},
    NamedScanKey{"insert", 0x52, true},     NamedScanKey{"delete", 0x53, true},
};

struct NamedVirtualKey {
  std::string_view name;
  VirtualKey key;
};

constexpr std::array kVirtualKeys = {
    NamedVirtualKey{"f1", VirtualKey::F1},         NamedVirtualKey{"f2", VirtualKey::F2},
    NamedVirtualKey{"f3", VirtualKey::F3},         NamedVirtualKey{"f4", VirtualKey::F4},
    NamedVirtualKey{"f5", VirtualKey::F5},         NamedVirtualKey{"f6", VirtualKey::F6},
    NamedVirtualKey{"f7", VirtualKey::F7},         NamedVirtualKey{"f8", VirtualKey::F8},
    NamedVirtualKey{"f9", VirtualKey::F9},         NamedVirtualKey{"f10", VirtualKey::F10},
    NamedVirtualKey{"f11", VirtualKey::F11},       NamedVirtualKey{"f12", VirtualKey::F12},
    NamedVirtualKey{"insert", VirtualKey::Insert}, NamedVirtualKey{"pause", VirtualKey::Pause},
    NamedVirtualKey{"scrolllock", VirtualKey::ScrollLock},
    NamedVirtualKey{"pageup", VirtualKey::PageUp}, NamedVirtualKey{"pagedown", VirtualKey::PageDown},
};

}  // namespace

std::optional<ScanKey> scan_key(const std::string& name) {
  for (const auto& k : kScanKeys) {
    if (k.name == name) return ScanKey{k.scan_code, k.extended};
  }
  return std::nullopt;
}

std::optional<UsCharacterKey> us_character_key(char32_t c) {
  // What Shift gives on each key of the top row and the punctuation keys.
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"~<>?";
  static constexpr std::string_view kUnder = "1234567890-=[]\\;'`,./";
  if (c == U' ') return UsCharacterKey{0x39, false};
  if (c >= U'A' && c <= U'Z') {
    const auto key = scan_key(std::string(1, static_cast<char>(c - U'A' + U'a')));
    return UsCharacterKey{key->scan_code, true};
  }
  if (c < 33 || c > 126) return std::nullopt;
  const char ch = static_cast<char>(c);
  if (const auto at = kShifted.find(ch); at != std::string_view::npos) {
    const auto key = scan_key(std::string(1, kUnder[at]));
    return UsCharacterKey{key->scan_code, true};
  }
  const auto key = scan_key(std::string(1, ch));
  if (!key || key->extended) return std::nullopt;
  return UsCharacterKey{key->scan_code, false};
}

std::string character_key_name(char32_t c) {
  char buffer[16];
  // Lower case, as the held-input records keep key names.
  std::snprintf(buffer, sizeof buffer, "u+%04x", static_cast<unsigned>(c));
  return buffer;
}

std::optional<char32_t> character_of_key_name(const std::string& name) {
  // Either case, as people write it.
  if (name.size() < 6 || name.size() > 8 || (name[0] != 'U' && name[0] != 'u') || name[1] != '+') return std::nullopt;
  char32_t c = 0;
  for (std::size_t i = 2; i < name.size(); ++i) {
    const char h = name[i];
    int digit = 0;
    if (h >= '0' && h <= '9') digit = h - '0';
    else if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
    else if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
    else return std::nullopt;
    c = c * 16 + static_cast<char32_t>(digit);
  }
  if (c > 0x10FFFF) return std::nullopt;
  return c;
}

bool send_named_key(InputSink& sink, const std::string& name, bool down) {
  if (const auto c = character_of_key_name(name)) return sink.character_event(*c, down);
  const std::optional<ScanKey> key = scan_key(name);
  if (!key) return false;
  unsigned flags = KEY_SCANCODE;
  if (key->extended) flags |= KEY_EXTENDED;
  if (!down) flags |= KEY_UP;
  sink.key_event(key->scan_code, flags);
  return true;
}

const char* to_text(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
  }
  return "?";
}

std::optional<MouseButton> mouse_button_named(std::string_view name) {
  for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
    if (name == to_text(button)) return button;
  }
  return std::nullopt;
}

std::optional<VirtualKey> virtual_key_from_name(const std::string& name) {
  // "Scroll Lock", "scroll lock" and "ScrollLock" all name the same key.
  std::string compact;
  for (char c : name) {
    if (text::ASCII_SPACE.find(c) == std::string_view::npos) compact.push_back(c);
  }
  const std::string folded = text::lower_ascii(compact);
  for (const auto& k : kVirtualKeys) {
    if (k.name == folded) return k.key;
  }
  return std::nullopt;
}

std::optional<ScanKey> scan_key_of(VirtualKey key) {
  for (const auto& k : kVirtualKeys) {
    if (k.key == key) return scan_key(std::string(k.name));
  }
  return std::nullopt;
}

}  // namespace coinwick::platform
