#pragma once
// Whole-file writes, appends and the handling of files the program can no
// longer read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace coinwick {

// Writes `bytes` to a temporary file of its own beside `path`
// ("<path>.tmp.coinwick-XXXXXX", given `mode`), flushes and fsyncs it, then renames it
// over `path` (and fsyncs the folder). On failure the target is untouched, the
// temporary file is removed and IoError is thrown. Files that hold the API key use mode 0600; the target keeps `mode`
// even where it existed with wider rights before. Temporary files of `path`
// that a killed process left (untouched for ten minutes) are removed first;
// no other file is, whatever its name.
void atomic_write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Appends `line` and a line feed to `path` (created when missing): open,
// append, close. Throws IoError; a write that fails part-way (a full disk)
// is cut off again, so the file stays as it was. A file that does not end in
// a line end (a record torn by a crash or a power loss) is first cut back to
// its last line end: the torn record never finished, its writer adds it
// again whole, and the fragment must neither become a line of its own nor
// swallow this record. Nothing before the last line end is touched.
void append_line(const std::filesystem::path& path, std::string_view line);

// The same as append_line: the record starts a line of its own.
void append_line_fresh(const std::filesystem::path& path, std::string_view line);

// append_line, and the record is on the disk (fsync) before it returns: for
// a record that a later save elsewhere takes as written.
void append_line_synced(const std::filesystem::path& path, std::string_view line);

// The whole file as bytes; nullopt when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The error the files' readers throw: the system's text for `err`, naming
// the file (e.g. "[Errno 2] No such file or directory: '...'").
IoError io_error(int err, const std::string& path);

// The whole file as bytes. Throws IoError carrying the system's message,
// which names the file (e.g. "[Errno 2] No such file or directory: '...'").
// Room for `spare` more bytes is reserved with the file's, so a caller that
// appends that many (a parser's padding) does not copy the whole text again.
std::string read_file_or_throw(const std::filesystem::path& path, std::size_t spare = 0);

// Moves a file the program wrote but can no longer read to
// `<name>.unreadable`, or `<name>.unreadable.2`, `.3`, ... when older copies
// are there (none is replaced; at most 1000 copies), so that the next save
// cannot destroy it. Returns the new path, or nullopt when the move failed.
std::optional<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path);

}  // namespace coinwick
