#include "screen/mumble_context.h"

#include <algorithm>
#include <cstring>

namespace coinwick {

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::uint32_t bits = u32_at(b, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::optional<MumbleContext> parse_mumble_context(const std::vector<std::uint8_t>& bytes, double at) {
  if (bytes.size() < MUMBLE_CONTEXT_READ) return std::nullopt;
  MumbleContext c;
  c.tick = u32_at(bytes, 4);
  if (c.tick == 0) return std::nullopt;
  c.pos = {f32_at(bytes, 8), f32_at(bytes, 12), f32_at(bytes, 16)};
  const std::size_t ctx = MUMBLE_CONTEXT_OFFSET + 28;
  // map id, map type, shard, instance, build, interface flags
  c.where = {u32_at(bytes, ctx), u32_at(bytes, ctx + 12)};
  c.ui_state = u32_at(bytes, ctx + 20);
  c.at = at;
  return c;
}

std::optional<std::vector<std::uint8_t>> read_mumble_block(platform::SharedMemory& memory, std::size_t size) {
  if (auto bytes = memory.read(MUMBLE_LINK_NAME, size)) return bytes;
  if (!memory.create_if_missing(MUMBLE_LINK_NAME, std::max(size, MUMBLE_LINK_SIZE))) return std::nullopt;
  return memory.read(MUMBLE_LINK_NAME, size);
}

}  // namespace coinwick
