#pragma once
// The older part of bot_state.json's seen tally keys, kept in a file of its
// own beside it (bot_state.tally_seen_ids.log: one element of the list a
// line, as JSON), so that a save of the state writes only its newest keys. The state
// file records how much of this file its list begins with (SeenFileMark),
// and that is all of it that counts: lines appended after a mark that was
// never saved (a kill between the two writes) are left out. A file that no
// longer holds what its mark says is read whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_io.h"

namespace coinwick {

struct SeenFileMark {
  std::uint64_t skip = 0;   // leading lines trimmed from the list since
  std::uint64_t lines = 0;  // the lines the mark covers, trimmed ones included
  std::uint64_t bytes = 0;  // what they take
  std::uint32_t crc32 = 0;  // of those bytes
  bool operator==(const SeenFileMark&) const = default;

  Json to_json() const;
  // nullopt for a value that is no mark.
  static std::optional<SeenFileMark> from_json(const Json& value);
};

class SeenKeysFile {
 public:
  // Beside the state file `state_path`: bot_state.json's is
  // bot_state.tally_seen_ids.log.
  explicit SeenKeysFile(const std::filesystem::path& state_path)
      : path_(state_path.parent_path() / (state_path.stem().string() + ".tally_seen_ids.log")) {}
  const std::filesystem::path& path() const { return path_; }

  // The elements the mark covers, from its skip on. `whole` when the file
  // does not hold them (missing, shorter, other bytes) or there is no mark
  // that reads: every whole line it holds is given instead. Throws IoError
  // when it cannot be read.
  struct Read {
    Json elements = Json::array();
    bool whole = false;
  };
  Read read(const std::optional<SeenFileMark>& mark) const;
  // Appends `elements` after what `mark` covers (the file cut back to it
  // first), on the disk before it returns; the mark that covers them too.
  // Throws IoError, the file cut back to the mark.
  SeenFileMark append(const SeenFileMark& mark, const Json& elements) const;
  // The file anew with `elements` alone (one atomic write). Throws IoError,
  // the file left as it was.
  SeenFileMark rewrite(const Json& elements) const;

 private:
  std::filesystem::path path_;
};

}  // namespace coinwick
