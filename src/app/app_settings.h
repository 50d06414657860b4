#pragma once
// config.json and its two companions in the program folder.
//
// The ten basic keys are what the control panel edits directly; every other
// top-level key is an advanced setting. While Advanced settings are off,
// config.json holds the defaults of the advanced keys (from
// config.defaults.json) and the user's own advanced values wait in
// config.advanced.json; switching on brings them back. The basic keys keep
// their values through every switch.
//
// Every operation reads its files afresh; nothing is cached.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/json_io.h"

namespace coinwick::app_settings {

// In the order they are written back after a switch.
inline constexpr std::array<std::string_view, 10> BASIC_KEYS = {
    "api_key",       "character_name",         "interact_key",  "hotkeys",
    "tesseract_cmd", "advanced_settings",      "show_settings_at_start",
    "gw2bltc_lists", "gold_reserve",           "max_runtime_hours"};

bool is_basic_key(std::string_view key);

// CONFIG, DEFAULTS and ADVANCED: the three files in the program folder.
std::filesystem::path config_path();
std::filesystem::path defaults_path();
std::filesystem::path advanced_path();

// save_basic was given a key that is not basic.
class KeyError : public std::runtime_error {
 public:
  explicit KeyError(std::string key);
  std::string key;
};

// config.json exists but cannot be read or does not hold an object. Saving
// over it would throw away the settings it holds, so the save is refused and
// the file left as it is until the user mends or removes it.
class UnreadableConfigError : public IoError {
 public:
  using IoError::IoError;
};

// A reader's or the file system's description of a fault, without any
// excerpt of the text that was being read: the excerpt may be part of the API
// key, and these descriptions are shown to the user and printed.
std::string describe(const std::exception& error);

// The settings of config.json; an empty object when the file is missing,
// cannot be read or parsed, or holds something other than an object.
Json load();

// Why config.json exists but cannot be used (bad JSON, a byte-order mark, a
// value other than an object, an empty file, a folder); nullopt when it is
// missing or holds an object. The reason never quotes the file's text.
std::optional<std::string> unreadable_reason();

// config.json may hold the API key, so only its owner may read it: a file
// that grants group or others any right (one written by hand is usually
// 0644) is narrowed to the owner's rights. Returns the line that tells the
// user what was done (or why it could not be), nullopt when nothing needed
// doing or there is no file.
std::optional<std::string> narrow_config_mode();

// The truth of config.json's "advanced_settings" (false when absent).
bool advanced_enabled();
bool advanced_enabled(const Json& cfg);

// Sets one basic key in config.json: an existing member keeps its place, a new
// one goes last. Throws KeyError for a key outside BASIC_KEYS (nothing read or
// written), UnreadableConfigError when config.json exists but cannot be read
// (nothing written), IoError when config.json cannot be written.
void save_basic(std::string_view key, const Json& value);

// Switches Advanced settings on or off (the caller decides the direction;
// switching on while already on keeps the values in use, which are newer than
// anything parked).
// Returns nothing on success, else a text for the user that the caller
// completes to a sentence: "the default settings could not be read (...)" or
// "config.json could not be saved (...)". Throws IoError when parking the
// advanced settings in config.advanced.json fails (config.json unchanged).
std::optional<std::string> set_advanced(bool on);
// The same; on success `note` (when given) gets one line for the user that
// names what the switch changed in config.json, which values written there by
// hand it kept, and where the file it replaced is kept (backup_path()).
// Values that differ from config.defaults.json were not put there by a
// switch: switching on keeps them over the parked ones, switching off while
// already off parks them.
std::optional<std::string> set_advanced(bool on, std::string* note);

// config.json.prev: the copy of config.json a switch or a save replaced.
std::filesystem::path backup_path();

}  // namespace coinwick::app_settings
