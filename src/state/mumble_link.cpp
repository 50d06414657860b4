#include "state/mumble_link.h"

#include <algorithm>

namespace coinwick {

MumbleRead read_mumble_link(platform::SharedMemory& memory, std::size_t size) {
  static const std::string kName = "MumbleLink";
  std::string why;
  if (auto data = memory.read(kName, size, &why)) return {std::move(data), std::nullopt};
  // A block that exists but cannot be read stays unread: creation leaves it
  // alone and the second read fails the same way.
  std::string create_why;
  if (!memory.create_if_missing(kName, std::max(size, MUMBLE_LINK_BLOCK_SIZE), &create_why)) {
    return {std::nullopt, create_why.empty() ? why : create_why};
  }
  if (auto data = memory.read(kName, size, nullptr)) return {std::move(data), std::nullopt};
  return {std::nullopt, why};
}

}  // namespace coinwick
