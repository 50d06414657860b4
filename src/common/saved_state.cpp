#include "common/saved_state.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/errors.h"
#include "common/files.h"

namespace coinwick {

namespace {

constexpr std::string_view MAGIC = "CWRS";

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out += static_cast<char>(static_cast<unsigned char>(value));
}

void put_fixed32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
}

std::uint32_t fixed32_at(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// The header a state of this kind and version begins with.
std::string header(std::string_view kind, std::uint32_t version) {
  std::string out(MAGIC);
  put_varint(out, kind.size());
  out += kind;
  put_varint(out, version);
  return out;
}

}  // namespace

std::uint32_t crc32_of(std::uint32_t crc, std::string_view bytes) {
  // zlib takes at most a uInt at a time.
  while (!bytes.empty()) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part));
    bytes.remove_prefix(part);
  }
  return crc;
}

StateWriter::StateWriter(std::string_view kind, std::uint32_t version) : body_(header(kind, version)) {}

void StateWriter::u64(std::uint64_t value) { put_varint(body_, value); }

void StateWriter::f64(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) body_ += static_cast<char>(static_cast<unsigned char>(bits >> (8 * i)));
}

void StateWriter::text(std::string_view value) {
  put_varint(body_, value.size());
  body_ += value;
}

std::string StateWriter::finish() {
  put_fixed32(body_, crc32_of(0, body_));
  return std::exchange(body_, {});
}

std::optional<StateReader> StateReader::open(std::string_view bytes, std::string_view kind, std::uint32_t version) {
  const std::string head = header(kind, version);
  if (bytes.size() < head.size() + 4 || bytes.substr(0, head.size()) != head) return std::nullopt;
  const std::string_view signed_part = bytes.substr(0, bytes.size() - 4);
  if (crc32_of(0, signed_part) != fixed32_at(bytes.substr(bytes.size() - 4))) return std::nullopt;
  return StateReader(signed_part.substr(head.size()));
}

std::uint64_t StateReader::u64() {
  std::uint64_t value = 0;
  for (int shift = 0; ok_; shift += 7) {
    if (at_ >= body_.size() || shift > 63) {
      ok_ = false;
      break;
    }
    const auto byte = static_cast<unsigned char>(body_[at_++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return 0;
}

double StateReader::f64() {
  if (!ok_ || body_.size() - at_ < 8) {
    ok_ = false;
    return 0;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(body_[at_ + i])) << (8 * i);
  at_ += 8;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string StateReader::text() {
  const std::uint64_t size = u64();
  if (!ok_ || size > body_.size() - at_) {
    ok_ = false;
    return {};
  }
  std::string out(body_.substr(at_, size));
  at_ += size;
  return out;
}

std::size_t StateReader::count(std::size_t least) {
  const std::uint64_t n = u64();
  if (!ok_ || n > (body_.size() - at_) / std::max<std::size_t>(least, 1)) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::optional<std::string> read_saved_state(const std::filesystem::path& path) { return read_file(path); }

bool write_saved_state(const std::filesystem::path& path, std::string_view bytes) {
  try {
    atomic_write(path, bytes);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

}  // namespace coinwick
