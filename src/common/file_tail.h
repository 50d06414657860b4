#pragma once
// The bytes appended to a file since the last look, for readers that keep
// what they built from an append-only file and take in only its new lines.
// The file counts as read afresh from its start when it was replaced,
// shrank, or no longer holds the last 4 KB taken (a whole small file). A
// change before them, which an append-only file never sees, goes unnoticed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/saved_state.h"

namespace coinwick {

class FileTail {
 public:
  enum class Read {
    Appended,  // `out` holds what follows the bytes taken so far
    Afresh,    // not the file read before: `out` holds it from its start
    Missing,   // no such file
    Failed,    // it cannot be opened or read; errno says why
  };
  // Reads from the end of what was taken to the file's end into `out`;
  // with a `limit`, only to the first line end at or past that many bytes
  // (or the file's end), so that a reader takes a large file in parts of a
  // bounded size. Missing and Failed forget what was taken.
  Read read(const std::filesystem::path& path, std::string& out, std::size_t limit = 0);
  // The first bytes of the last read are used up: the next read starts
  // after them.
  void take(std::string_view taken);
  void forget();
  // Where the reading stands, for a reader's saved state, and taken up
  // again from one: the next read checks it against the file as any other,
  // and reads the file afresh from its start when it fails.
  void save(StateWriter& out) const;
  bool restore(StateReader& in);
  // The bytes taken so far.
  std::uint64_t offset() const { return offset_; }

 private:
  std::uint64_t dev_ = 0, ino_ = 0, offset_ = 0;
  std::string seen_end_;  // the last bytes taken, to notice a rewrite
};

}  // namespace coinwick
