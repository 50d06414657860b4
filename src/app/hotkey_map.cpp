#include "app/hotkey_map.h"

#include <fmt/format.h>

#include "common/pyval.h"
#include "common/text.h"

namespace coinwick {

const HotkeyKey* find_hotkey_key(std::string_view name) {
  for (const auto& key : HOTKEY_KEYS) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

const std::string& HotkeyMap::get(std::string_view action) const {
  static const std::string none;
  if (action == "start") return start;
  if (action == "pause") return pause;
  if (action == "stop") return stop;
  return none;
}

Json HotkeyMap::to_json() const {
  Json out = Json::object();
  out["start"] = start;
  out["pause"] = pause;
  out["stop"] = stop;
  return out;
}

std::optional<std::string_view> interact_key_hotkey(std::string_view interact_key, const HotkeyMap& keys) {
  // By the key pressed, not by its spelling: every alias of a key ("pgup"
  // beside "pageup") is the same key to the hotkey poll.
  const std::string name = text::lower_ascii(text::trim_ascii(interact_key));
  const std::optional<platform::ScanKey> pressed = platform::scan_key(name);
  const std::optional<platform::VirtualKey> key = platform::virtual_key_from_name(name);
  for (std::string_view action : HOTKEY_ACTIONS) {
    const HotkeyKey* hotkey = find_hotkey_key(keys.get(action));
    if (hotkey == nullptr) continue;
    if (key && hotkey->key == *key) return action;
    if (pressed && platform::scan_key_of(hotkey->key) == pressed) return action;
  }
  return std::nullopt;
}

HotkeyMap hotkeys_in(const Json& document) {
  if (!document.is_object() || !document.contains("hotkeys")) return DEFAULT_HOTKEYS;
  const Json& mapping = document["hotkeys"];
  if (check_hotkeys(mapping)) return DEFAULT_HOTKEYS;
  HotkeyMap out;
  out.start = mapping.at("start").get<std::string>();
  out.pause = mapping.at("pause").get<std::string>();
  out.stop = mapping.at("stop").get<std::string>();
  return out;
}

std::optional<std::string> check_hotkeys(const Json& mapping) {
  std::array<std::string, 3> names;
  for (size_t i = 0; i < HOTKEY_ACTIONS.size(); ++i) {
    const std::string action(HOTKEY_ACTIONS[i]);
    Json entry;  // null stands for an absent entry
    if (mapping.is_object() && mapping.contains(action)) entry = mapping[action];
    if (!entry.is_string() || find_hotkey_key(entry.get<std::string>()) == nullptr) {
      // Text is named as it stands; any other value as it would be quoted.
      std::string shown = entry.is_string() ? entry.get<std::string>() : pyval::repr(entry);
      return fmt::format(
          "'{}' cannot be the {} key (use F1-F12, Insert, Pause, Scroll Lock, Page Up or Page Down)",
          shown, action);
    }
    names[i] = entry.get<std::string>();
  }
  if (names[0] == names[1] || names[0] == names[2] || names[1] == names[2]) {
    return std::string("Start, Pause and Stop need three different keys");
  }
  return std::nullopt;
}

std::string describe_hotkeys(const HotkeyMap& keys) {
  return fmt::format("start {}, pause {}, stop {}", keys.start, keys.pause, keys.stop);
}

}  // namespace coinwick
