#pragma once
// The settings document (config.json as one JSON object, exactly as the file
// holds it, never merged with defaults) and the form contract of the settings
// window: key-path access, extra fields, display values, parsing and
// validating inputs, applying a form and saving. Toolkit-free.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/json_io.h"
#include "gui/settings_schema.h"

namespace coinwick::settings {

using SettingsDocument = Json;

// An input that cannot be stored; the text is a lower-case phrase without the
// field's label and without a final full stop ("must be a number").
class ValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the document. Throws IoError when the file is missing or cannot be
// read, ParseError when it is not UTF-8 JSON (a byte-order mark included) or
// its top level is not an object ("config.json does not hold a JSON object").
SettingsDocument load_config(const std::filesystem::path& path = config_path());

// The value at a key path, the stored value itself; nullptr when the path
// leads to no value. nullptr is the absent marker: a stored null is a value
// and is returned. The empty path gives cfg itself; a non-object on the way
// ends the walk.
const Json* get_path(const Json& cfg, const KeyPath& path);
// The same with a default for an absent value (returned as a copy).
Json get_path(const Json& cfg, const KeyPath& path, const Json& default_);

// Writes a value, replacing whatever non-object stands on the way by a new
// object. A new key goes to the end of its object, an existing one keeps its
// place. cfg must be an object and path non-empty.
void set_path(SettingsDocument& cfg, const KeyPath& path, Json value);

// Removes the last key of the path when present; an object emptied by the
// removal stays. Nothing happens when the parent is absent or not an object.
void del_path(SettingsDocument& cfg, const KeyPath& path);

// The values of the document that no field describes, as fields (document
// order, depth first) with their stored value as default. Objects are entered
// and never listed; null and lists holding non-texts are skipped. The paths
// of SHOW_AT_START and "advanced_settings" count as described whatever schema
// is given: the Advanced switch belongs to the control panel, which parks and
// restores the advanced values as it turns it; a form toggling the bare flag
// would leave them unparked and lose them at the next switch.
std::vector<Field> extra_fields(const SettingsDocument& cfg,
                                const std::vector<SchemaSection>& schema = SCHEMA);

// What an input shows for a field: a truth value for kind "bool", a text for
// every other kind. The field's default stands in for an absent value.
using DisplayValue = std::variant<bool, std::string>;
DisplayValue display_value(const Field& field, const SettingsDocument& cfg);

// The value to store for one input. raw is the switch state (a boolean) for
// kind "bool" and the input's text for every other kind. Throws
// ValidationError with the message for the input.
Json parse_value(const Field& field, const Json& raw);

// One input of a form; fields are compared by identity.
struct FormEntry {
  const Field* field;
  Json raw;
};

struct FieldMessage {
  const Field* field;
  std::string message;
};

struct ApplyResult {
  // The whole document with the form applied: a fresh copy.
  SettingsDocument new_;
  // At most one message per field, in the order the messages arose.
  std::vector<FieldMessage> by_field;
  // Messages that belong to no input.
  std::vector<std::string> general;

  bool ok() const { return by_field.empty() && general.empty(); }
  // The message of a field, or nullptr.
  const std::string* message_for(const Field* field) const;
};

// Applies a form to a copy of cfg, turning every unacceptable input into a
// message, and checks that no minimum of MIN_MAX_PAIRS is above its maximum.
// Throws nothing for bad input; cfg is not changed.
ApplyResult apply_values_detailed(const SettingsDocument& cfg, const std::vector<FormEntry>& entries);

// The settings window's save: copies an existing file to <path>.prev (bytes,
// modification time and permission bits, never wider than the owner's), then
// writes cfg atomically with raw UTF-8, LF line ends and a final line break.
// The files hold the API key and are created readable by the owner only.
// Throws IoError.
void save_config(const SettingsDocument& cfg, const std::filesystem::path& path = config_path());

// Whether the settings window opens before a console-mode run: false with the
// argument "--no-gui"; otherwise the truth of show_settings_at_start (true
// when absent, and true for any file problem).
bool should_show(const std::vector<std::string>& argv,
                 const std::filesystem::path& path = config_path());

}  // namespace coinwick::settings
