#pragma once
// The game's MumbleLink block as the input guards read it: the update
// counter, the avatar's position and the context's map, instance and
// interface flags.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace coinwick {

struct MumbleContext {
  std::uint32_t tick = 0;                     // never 0: 0 means the game has not written
  std::array<float, 3> pos{0.0f, 0.0f, 0.0f};  // metres
  std::pair<std::uint32_t, std::uint32_t> where{0, 0};  // (map id, instance)
  std::uint32_t ui_state = 0;
  double at = 0.0;  // wall-clock seconds when read
};

inline constexpr const char* MUMBLE_LINK_NAME = "MumbleLink";
inline constexpr std::size_t MUMBLE_LINK_SIZE = 5460;
inline constexpr std::size_t MUMBLE_CONTEXT_OFFSET = 1108;
// The bytes the context read needs: up to the interface flags.
inline constexpr std::size_t MUMBLE_CONTEXT_READ = MUMBLE_CONTEXT_OFFSET + 52;

// The context in the first bytes of a block, or none when they are too few
// or the counter is 0.
std::optional<MumbleContext> parse_mumble_context(const std::vector<std::uint8_t>& bytes, double at);

// The first `size` bytes of the game's block. When there is none yet, makes
// an empty one of its own (which a game started later writes into) and
// reads that. None when the block cannot be had.
std::optional<std::vector<std::uint8_t>> read_mumble_block(platform::SharedMemory& memory, std::size_t size);

}  // namespace coinwick
