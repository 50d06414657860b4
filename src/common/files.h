#pragma once
// Whole-file writes, appends and the handling of files the program can no
// longer read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace coinwick {

// Writes `bytes` to a temporary file of its own beside `path`
// ("<path>.tmp.XXXXXX", given `mode`), flushes and fsyncs it, then renames it
// over `path` (and fsyncs the folder). On failure the target is untouched, the
// temporary file is removed and IoError is thrown. Files that hold the API key use mode 0600; the target keeps `mode`
// even where it existed with wider rights before. Temporary files of `path`
// that a killed process left (untouched for ten minutes) are removed first.
void atomic_write(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Appends `line` and a line feed to `path` (created when missing): open,
// append, close. Throws IoError; a write that fails part-way (a full disk)
// is cut off again, so the file stays as it was.
void append_line(const std::filesystem::path& path, std::string_view line);

// As append_line, but the record always starts a line of its own: when the
// file ends without a line feed (a line torn by a crash or a full disk), one
// goes first, in the same write, so the torn text cannot swallow the record.
void append_line_fresh(const std::filesystem::path& path, std::string_view line);

// The whole file as bytes; nullopt when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The whole file as bytes. Throws IoError carrying the system's message,
// which names the file (e.g. "[Errno 2] No such file or directory: '...'").
std::string read_file_or_throw(const std::filesystem::path& path);

// Moves a file the program wrote but can no longer read to
// `<name>.unreadable`, or `<name>.unreadable.2`, `.3`, ... when older copies
// are there (none is replaced; at most 1000 copies), so that the next save
// cannot destroy it. Returns the new path, or nullopt when the move failed.
std::optional<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path);

}  // namespace coinwick
