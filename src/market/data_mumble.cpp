// DataController: the MumbleLink reader and the played character.

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "market/data_controller.h"

namespace coinwick {

namespace {
// How long one decision about the played character stands.
constexpr double kCharacterDecisionSeconds = 60;
}  // namespace

std::optional<std::string> DataController::parse_mumble_identity(const std::vector<std::uint8_t>& raw) {
  if (raw.size() <= MUMBLE_IDENTITY_OFFSET) return std::nullopt;
  const std::size_t end = std::min(raw.size(), MUMBLE_IDENTITY_OFFSET + MUMBLE_IDENTITY_BYTES);
  std::u16string units;
  for (std::size_t i = MUMBLE_IDENTITY_OFFSET; i + 1 < end; i += 2) {
    units.push_back(static_cast<char16_t>(raw[i] | (raw[i + 1] << 8)));
  }
  // Decoding stops at the first NUL; damaged sequences are left out.
  std::string identity = text::utf16_to_utf8(units);
  static const std::string kReplacement = "\xEF\xBF\xBD";
  for (auto pos = identity.find(kReplacement); pos != std::string::npos;
       pos = identity.find(kReplacement, pos)) {
    identity.erase(pos, kReplacement.size());
  }
  identity = text::strip(identity);
  if (identity.empty() || identity.front() != '{') return std::nullopt;
  Json parsed;
  try {
    parsed = parse_json(identity);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string()) return std::nullopt;
  std::string trimmed = text::strip(name->get<std::string>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> DataController::current_character() {
  const double now = services_.clock->monotonic();
  if (character_.decided && now - character_.decided->first < kCharacterDecisionSeconds) {
    return character_.decided->second;
  }
  const std::size_t size = MUMBLE_IDENTITY_OFFSET + MUMBLE_IDENTITY_BYTES;
  MumbleRead read = _read_mumble_link(*services_.shared_memory, size);
  std::optional<std::string> name;
  if (read.data && !read.data->empty()) name = parse_mumble_identity(*read.data);
  std::string why = read.why.value_or("");
  if (read.data && !name) {
    uint32_t tick = 0;
    if (read.data->size() >= 8) {
      const auto& d = *read.data;
      tick = static_cast<uint32_t>(d[4]) | (static_cast<uint32_t>(d[5]) << 8) |
             (static_cast<uint32_t>(d[6]) << 16) | (static_cast<uint32_t>(d[7]) << 24);
    }
    why = "MumbleLink is there but names no character (tick " + std::to_string(tick) +
          (tick == 0 ? "; the game has not written it - is it on the character select screen?)"
                     : ")");
  }
  if (name != character_.said) {
    character_.said = name;
    if (name) {
      print("Playing '" + *name + "' (from the game's MumbleLink); only that character's bags are read.");
    } else {
      print("Could not read the played character from the game: " + why + ".");
    }
  }
  if (!name) {
    const auto setting = config.find("character_name");
    if (setting != config.end() && setting->is_string()) {
      std::string trimmed = text::strip(setting->get<std::string>());
      if (!trimmed.empty()) name = std::move(trimmed);
    }
  }
  character_.decided = {{services_.clock->monotonic(), name}};
  return name;
}

}  // namespace coinwick
