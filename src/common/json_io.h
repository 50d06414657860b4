#pragma once
// JSON reading and writing. nlohmann::ordered_json keeps members in the order
// of the text (a replaced value keeps its place, a new member goes last) and
// keeps integers apart from floats. The writer here is the program's only one:
// it renders floats the way pyval::float_text does (20.0, 0.45, 1e-05) and
// offers the layouts the program's files use.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/errors.h"

namespace coinwick {

using Json = nlohmann::ordered_json;

// A JSON text that could not be parsed. line and column are 1-based; 0 when
// not known (e.g. a byte-order mark, reported at line 1 column 1).
class JsonParseError : public ParseError {
 public:
  JsonParseError(const std::string& message, int line, int column)
      : ParseError(message), line(line), column(column) {}
  int line;
  int column;
};

struct JsonStyle {
  // Spaces per level; -1 writes everything on one line.
  int indent = -1;
  // Characters outside ASCII as \uXXXX (surrogate pairs beyond U+FFFF).
  bool ensure_ascii = true;
  bool sort_keys = false;
  // A final line break after the closing bracket.
  bool final_newline = false;
  // One-line separators: ", " and ": " normally, "," and ":" when compact.
  // With an indent the item separator is always "," before the line break.
  bool compact = false;

  // indent 2, non-ASCII escaped, no final line break (state, layout, settings).
  static JsonStyle indent2_ascii() { return {2, true, false, false, false}; }
  // indent 2, raw UTF-8, final line break (the settings window's save).
  static JsonStyle indent2_utf8() { return {2, false, false, true, false}; }
  // indent 1, non-ASCII escaped (the learning side's model and state files).
  static JsonStyle indent1() { return {1, true, false, false, false}; }
  // one line with ", " and ": " (journal records).
  static JsonStyle one_line() { return {-1, true, false, false, false}; }
};

// Parses a JSON text. A leading UTF-8 byte-order mark is refused with a clear
// message. Throws JsonParseError with line and column.
Json parse_json(std::string_view text);

// Reads and parses a file. Throws IoError when it cannot be read and
// JsonParseError when it does not parse.
Json read_json_file(const std::filesystem::path& path);

// Renders a value. Invalid UTF-8 inside strings is written with U+FFFD in
// place of each bad sequence, never an exception.
std::string dump_json(const Json& value, const JsonStyle& style = JsonStyle::one_line());

// An object rendered as dump_json renders it, with the text of some members'
// values given by `rendered` (the value as dump_json_member rendered it, or
// null to render it now): a large member that has not changed since is not
// rendered again.
std::string dump_json_object(const Json& object, const JsonStyle& style,
                             const std::function<const std::string*(const std::string& key)>& rendered);
// The text a member of an object passed to dump_json_object has as its value.
std::string dump_json_member(const Json& value, const JsonStyle& style);

// dump_json + the atomic whole-file write (files.h). Throws IoError.
void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style,
                     unsigned mode = 0644);

}  // namespace coinwick
