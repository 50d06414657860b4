#pragma once
// The assignment of keys to the actions "start", "pause" and "stop", the keys
// allowed for them and the check of an assignment.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_io.h"
#include "platform/platform.h"

namespace coinwick {

// The order of the actions in checks, messages and each poll.
inline constexpr std::array<std::string_view, 3> HOTKEY_ACTIONS = {"start", "pause", "stop"};

struct HotkeyKey {
  std::string_view name;  // compared exactly: case and the inner blank matter
  int code;               // the Windows virtual-key code (the panel's key editor maps it back)
  platform::VirtualKey key;
};

inline constexpr std::array<HotkeyKey, 17> HOTKEY_KEYS = {{
    {"F1", 112, platform::VirtualKey::F1},
    {"F2", 113, platform::VirtualKey::F2},
    {"F3", 114, platform::VirtualKey::F3},
    {"F4", 115, platform::VirtualKey::F4},
    {"F5", 116, platform::VirtualKey::F5},
    {"F6", 117, platform::VirtualKey::F6},
    {"F7", 118, platform::VirtualKey::F7},
    {"F8", 119, platform::VirtualKey::F8},
    {"F9", 120, platform::VirtualKey::F9},
    {"F10", 121, platform::VirtualKey::F10},
    {"F11", 122, platform::VirtualKey::F11},
    {"F12", 123, platform::VirtualKey::F12},
    {"Insert", 45, platform::VirtualKey::Insert},
    {"Pause", 19, platform::VirtualKey::Pause},
    {"Scroll Lock", 145, platform::VirtualKey::ScrollLock},
    {"Page Up", 33, platform::VirtualKey::PageUp},
    {"Page Down", 34, platform::VirtualKey::PageDown},
}};

// The entry of an allowed key name, or nullptr.
const HotkeyKey* find_hotkey_key(std::string_view name);

// A complete assignment: three different allowed key names.
struct HotkeyMap {
  std::string start = "F8";
  std::string pause = "F6";
  std::string stop = "F7";

  // The key name of an action ("start", "pause", "stop"); empty for others.
  const std::string& get(std::string_view action) const;
  Json to_json() const;
  bool operator==(const HotkeyMap&) const = default;
};

inline const HotkeyMap DEFAULT_HOTKEYS{};

// A problem text, or nullopt when `mapping` (an object with the members
// "start", "pause" and "stop") is acceptable. Entries that are absent or not
// one of the allowed names are refused, the first such action only.
std::optional<std::string> check_hotkeys(const Json& mapping);

// The action ("start", "pause", "stop") whose hotkey is the same key as the
// Interact key `interact_key` (a key name of the input layer, e.g. "pageup"
// for "Page Up"), compared by key, not by spelling; nullopt when none is.
// The hotkey poll would see the bot's own press of such a key.
std::optional<std::string_view> interact_key_hotkey(std::string_view interact_key, const HotkeyMap& keys);

// The assignment in the "hotkeys" object of a settings document, or the
// defaults when it is missing or not acceptable.
HotkeyMap hotkeys_in(const Json& document);

// "start F8, pause F6, stop F7": an assignment in a message.
std::string describe_hotkeys(const HotkeyMap& keys);

}  // namespace coinwick
