#pragma once
// The one description of the settings a user edits in config.json: for each
// setting its key path, caption, kind, default, bounds or choices, whether it
// may be absent from the file, the width of its input and its help text.
// Toolkit-free, so console mode and tests use it without a display.
//
// The schema's defaults are what the settings window shows for absent keys and
// what config.defaults.json is generated from; the parts of the program that
// act on a setting read config.json themselves with their own fallbacks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"

namespace coinwick::settings {

// Keys from the top-level object of config.json down to one value,
// outermost first: {"flip_tiers", "quick", "min_roi"}.
using KeyPath = std::vector<std::string>;

// One setting. Built with designated initialisers, which stand in for the
// keyword arguments the rows are written with: path, label and kind are
// always given, the rest only where the setting has them. Nothing is checked
// or derived on construction.
struct Field {
  KeyPath path;
  std::string label;
  // "float", "int", "bool", "str", "secret", "choice" or "list".
  std::string kind;
  std::string help = {};
  // Shown while the key is absent from config.json; null when there is none.
  Json default_ = nullptr;
  // Inclusive bounds of "int" and "float" values.
  std::optional<double> lo = std::nullopt;
  std::optional<double> hi = std::nullopt;
  // The allowed values of a "choice" field, in the order offered.
  std::optional<std::vector<std::string>> choices = std::nullopt;
  // The key may be missing from config.json and the form does not force it in.
  bool optional = false;
  // Input width in characters; unset lets the window choose one by kind.
  std::optional<int> width = std::nullopt;
};

// One page of the settings window.
struct SchemaSection {
  std::string title;
  std::string intro;
  std::vector<Field> fields;
};

// Two settings that form a range; the label names the minimum in messages.
struct MinMaxPair {
  KeyPath lower;
  KeyPath upper;
  std::string label;
};

// The 12 pages of settings, in the order shown. Read-only.
extern const std::vector<SchemaSection> SCHEMA;

// The footer switch of the settings window; on no page.
extern const Field SHOW_AT_START;

extern const std::vector<MinMaxPair> MIN_MAX_PAIRS;

extern const std::string_view ADVANCED_WARNING;

// CONFIG_PATH: config.json in the program folder.
std::filesystem::path config_path();

// Every field of SCHEMA in page order.
std::vector<const Field*> all_fields();

// The content of config.defaults.json: the default of every setting of the
// schema that is not one of app_settings' basic keys, nested by key path in
// schema order.
Json defaults_document();

// Writes defaults_document() as config.defaults.json is read: the layout of
// the settings files. Throws IoError.
void write_defaults_file(const std::filesystem::path& path);

}  // namespace coinwick::settings
