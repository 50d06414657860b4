#pragma once
// Small value readers shared by the DataController source files (data_*.cpp)
// and the free trade rules (trade_rules.cpp), and read by the bot where it
// reads the same settings: the forgiving ways the settings files and the web
// API's records are read.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_io.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"

namespace coinwick::data_values {

// The key item names are compared by: trimmed and lower-cased.
inline std::string name_key(const std::string& name) { return text::lower(text::strip(name)); }

// A setting's integer the way the settings files have always been read:
// whole numbers and booleans as they are, fractions cut toward zero, and
// text only when it holds a whole number.
inline std::optional<int64_t> int_setting(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) return pyval::parse_int(value.get<std::string>());
  return std::nullopt;
}

// A JSON number (or number text) cut toward zero; nullopt for anything else.
inline std::optional<int64_t> whole_number(const Json& value) {
  const auto number = pyval::as_float(value);
  if (!number || std::fabs(*number) >= 9.0e18) return std::nullopt;
  return static_cast<int64_t>(*number);
}

// `key` of a record when it is text; nullopt when the record is no object or
// the field is missing or not text.
inline std::optional<std::string> text_field(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ids[start, start + count) joined with commas, for an ids= query.
inline std::string join_ids(const std::vector<int64_t>& ids, std::size_t start, std::size_t count) {
  std::string joined;
  for (std::size_t i = start; i < std::min(ids.size(), start + count); ++i) {
    if (!joined.empty()) joined += ",";
    joined += std::to_string(ids[i]);
  }
  return joined;
}

// Adds units to name's count, keeping the order in which names first came.
inline void add_units(ItemCounts& counts, const std::string& name, int64_t units) {
  for (auto& [key, total] : counts) {
    if (key == name) {
      total += units;
      return;
    }
  }
  counts.emplace_back(name, units);
}

}  // namespace coinwick::data_values
