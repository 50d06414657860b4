#pragma once
// What a reader built from an append-only file, saved beside that file with
// how far it read, so that the next session takes up the reading where this
// one left it instead of reading the file from its start. A state is written
// whole (one atomic write) and read back whole: its kind and layout version
// lead, a crc32 of every byte before it ends it, and one that does not read
// back to its last byte (another layout, cut short, changed) is no state, so
// the reader reads its file from the start as it always did.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace coinwick {

// zlib's crc32 of `bytes`, going on from `crc` (0 to begin).
std::uint32_t crc32_of(std::uint32_t crc, std::string_view bytes);

class StateWriter {
 public:
  // A state of this kind and layout version.
  StateWriter(std::string_view kind, std::uint32_t version);
  void u64(std::uint64_t value);
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void f64(double value);
  void flag(bool value) { u64(value ? 1 : 0); }
  void text(std::string_view value);
  // The state's bytes: kind, version, what was put, crc; the writer is
  // left empty.
  std::string finish();

 private:
  std::string body_;
};

class StateReader {
 public:
  // nullopt unless `bytes` is a whole state of this kind and version.
  static std::optional<StateReader> open(std::string_view bytes, std::string_view kind, std::uint32_t version);
  // Each gives 0 (or empty) once the state ran out, and ok() then stays false.
  std::uint64_t u64();
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  double f64();
  bool flag() { return u64() != 0; }
  std::string text();
  // A count of items that each take at least `least` bytes: 0, and not ok,
  // when the state cannot hold that many.
  std::size_t count(std::size_t least = 1);
  bool ok() const { return ok_; }
  // Every byte read, and nothing failed.
  bool done() const { return ok_ && at_ == body_.size(); }

 private:
  explicit StateReader(std::string_view body) : body_(body) {}
  std::string_view body_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The saved state at `path`; nullopt when there is none or it cannot be read.
std::optional<std::string> read_saved_state(const std::filesystem::path& path);
// Writes it (atomically); false, with nothing changed, when that fails.
bool write_saved_state(const std::filesystem::path& path, std::string_view bytes);

// When a reader saves its state again: once it has taken in `BYTES` since
// the last save, or anything at all and `SECONDS` have passed. A session
// killed between two saves reads again at most what came after the last.
struct SaveTiming {
  static constexpr std::uint64_t BYTES = 1 << 20;
  static constexpr double SECONDS = 600;
  std::uint64_t unsaved_bytes = 0;
  double saved_at = 0;
  // Counts `read` bytes taken in at `now`; true when a save is due.
  bool due(std::uint64_t read, double now) {
    unsaved_bytes += read;
    return unsaved_bytes >= BYTES || (unsaved_bytes > 0 && now - saved_at >= SECONDS);
  }
  void saved(double now) {
    unsaved_bytes = 0;
    saved_at = now;
  }
};

}  // namespace coinwick
