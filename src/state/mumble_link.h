#pragma once
// The one raw reader of the game's "MumbleLink" shared-memory block, below
// both of its users: the data layer (the played character) and the screen
// layer's input guards (tick, position, map, focus). It goes through the
// platform's shared memory and knows nothing of the fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace coinwick {

// What a MumbleLink read gave: the bytes, or why there are none.
struct MumbleRead {
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::string> why;
};

// The size the game gives the block, and the one made when it is missing.
inline constexpr std::size_t MUMBLE_LINK_BLOCK_SIZE = 5460;

// The first `size` bytes of the block. When the game has not made it yet, a
// zero-filled block of at least MUMBLE_LINK_BLOCK_SIZE bytes is made (the
// platform keeps it for the process's life, so the game and later reads find
// it) and its first bytes are returned. Never throws.
MumbleRead read_mumble_link(platform::SharedMemory& memory, std::size_t size);

}  // namespace coinwick
