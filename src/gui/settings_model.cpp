#include "gui/settings_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/limit_settings.h"

namespace coinwick::settings {
namespace {

namespace fs = std::filesystem;

constexpr unsigned SETTINGS_FILE_MODE = 0600;

// ---------------------------------------------------------------- numbers

// The zero of every run of decimal digits that Unicode classes as Nd; each run
// holds the ten digits in order. Users may type digits of their own script.
constexpr std::array<char32_t, 66> DIGIT_ZEROS = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// The text with every decimal digit as its ASCII digit; nullopt when any
// other character outside ASCII is left.
std::optional<std::string> ascii_digits(std::string_view text) {
  std::string out;
  for (char32_t c : text::to_u32(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), c);
    if (it == DIGIT_ZEROS.begin() || c - *(it - 1) > 9) return std::nullopt;
    out.push_back(static_cast<char>('0' + (c - *(it - 1))));
  }
  return out;
}

std::string without_underscores(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  return text;
}

// Number syntax, checked by hand: a pattern matcher recurses once per
// character and a long enough value (typed, or stored in config.json) would
// overflow the stack. A single "_" may stand between two digits.

// The end of the digit group starting at `at` ("1", "1_000"); npos when no
// digit is there.
size_t digit_group_end(std::string_view s, size_t at) {
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  if (!digit(at)) return std::string_view::npos;
  ++at;
  while (at < s.size()) {
    if (digit(at)) {
      ++at;
    } else if (s[at] == '_' && digit(at + 1)) {
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

size_t after_sign(std::string_view s, size_t at) {
  return at < s.size() && (s[at] == '+' || s[at] == '-') ? at + 1 : at;
}

// [+-]digits
bool int_syntax(std::string_view s) { return digit_group_end(s, after_sign(s, 0)) == s.size(); }

// [+-](digits[.[digits]] | .digits)[(e|E)[+-]digits]
bool float_syntax(std::string_view s) {
  size_t at = after_sign(s, 0);
  if (at < s.size() && s[at] == '.') {
    at = digit_group_end(s, at + 1);
  } else {
    at = digit_group_end(s, at);
    if (at != std::string_view::npos && at < s.size() && s[at] == '.') {
      ++at;
      if (at < s.size() && s[at] >= '0' && s[at] <= '9') at = digit_group_end(s, at);
    }
  }
  if (at == std::string_view::npos) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) at = digit_group_end(s, after_sign(s, at + 1));
  return at == s.size();
}

struct IntReading {
  enum Kind { kOk, kSyntax, kTooLarge, kTooSmall } kind = kSyntax;
  int64_t value = 0;
};

IntReading read_int(std::string_view text) {
  auto ascii = ascii_digits(text);
  if (!ascii || !int_syntax(*ascii)) return {};
  std::string digits = without_underscores(*ascii);
  bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.erase(0, 1);
  // from_chars takes no plus sign; the minus goes back for the range check.
  if (negative) digits.insert(0, "-");
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return {negative ? IntReading::kTooSmall : IntReading::kTooLarge, 0};
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return {};
  return {IntReading::kOk, value};
}

// A finite double; nullopt for bad syntax and for values beyond the double
// range. Underflow reads as a zero of the right sign.
std::optional<double> read_float(std::string_view text) {
  auto ascii = ascii_digits(text);
  if (!ascii || !float_syntax(*ascii)) return std::nullopt;
  std::string digits = without_underscores(*ascii);
  bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.erase(0, 1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent of the
    // first significant digit.
    auto e_pos = digits.find_first_of("eE");
    std::string mantissa = digits.substr(0, e_pos);
    long exponent = 0;
    if (e_pos != std::string::npos) {
      std::string exp_text = digits.substr(e_pos + 1);
      if (!exp_text.empty() && exp_text.front() == '+') exp_text.erase(0, 1);
      auto r = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
      if (r.ec == std::errc::result_out_of_range) exponent = exp_text.front() == '-' ? -1000000 : 1000000;
    }
    auto point = mantissa.find('.');
    std::string int_part = mantissa.substr(0, point);
    auto first = int_part.find_first_not_of('0');
    long magnitude = 0;
    if (first != std::string::npos) {
      magnitude = static_cast<long>(int_part.size() - first);
    } else if (point != std::string::npos) {
      std::string frac = mantissa.substr(point + 1);
      auto nz = frac.find_first_not_of('0');
      magnitude = nz == std::string::npos ? -1000000 : -static_cast<long>(nz);
    }
    if (magnitude + exponent > 0) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Bounds are shown as printf's %g shows them (2.0 as 2, 1000000 as 1e+06).
std::string bound_text(double bound) { return fmt::format("{:g}", bound); }

long double number_of(const Json& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? static_cast<long double>(value.get<uint64_t>())
                                      : static_cast<long double>(value.get<int64_t>());
  }
  return static_cast<long double>(value.get<double>());
}

// 2^63: every whole double below it in magnitude fits an int64.
constexpr double INT64_LIMIT = 9223372036854775808.0;

void check_bounds(const Field& field, const Json& value) {
  long double number = number_of(value);
  if (field.lo && number < static_cast<long double>(*field.lo)) {
    throw ValidationError("must be at least " + bound_text(*field.lo));
  }
  if (field.hi && number > static_cast<long double>(*field.hi)) {
    throw ValidationError("must be at most " + bound_text(*field.hi));
  }
}

// ---------------------------------------------------------------- display

using text::join;

// The text form of a stored value as an input shows it.
std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_number_float()) return pyval::float_text(value.get<double>());
  if (value.is_null()) return "";
  // A list or object where a plain value belongs: shown as JSON so that the
  // user sees what is stored.
  return dump_json(value);
}

// ---------------------------------------------------------------- files

bool exists_at(const fs::path& path) {
  std::error_code ec;
  auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Copies the file at path to <path>.prev with its bytes, modification time
// and permission bits, the latter never wider than the owner's own: the file
// holds the API key.
void back_up(const fs::path& path) {
  fs::path prev = path;
  prev += ".prev";
  auto bytes = read_file(path);
  if (!bytes) throw IoError(fmt::format("{} could not be read for its backup copy", path.string()));
  std::error_code ec;
  auto mtime = fs::last_write_time(path, ec);
  if (ec) throw IoError(fmt::format("{}: {}", path.string(), ec.message()));
  auto perms = fs::status(path, ec).permissions();
  if (ec) throw IoError(fmt::format("{}: {}", path.string(), ec.message()));
  atomic_write(prev, *bytes, SETTINGS_FILE_MODE);
  fs::last_write_time(prev, mtime, ec);
  if (ec) throw IoError(fmt::format("{}: {}", prev.string(), ec.message()));
  fs::permissions(prev, perms & (fs::perms::owner_read | fs::perms::owner_write), ec);
  if (ec) throw IoError(fmt::format("{}: {}", prev.string(), ec.message()));
}

}  // namespace

// ---------------------------------------------------------------- document

SettingsDocument load_config(const fs::path& path) {
  Json value;
  try {
    value = read_json_file(path);
  } catch (const JsonParseError& e) {
    throw JsonParseError(app_settings::describe(e), e.line, e.column);
  }
  if (!value.is_object()) throw ParseError("config.json does not hold a JSON object");
  return value;
}

const Json* get_path(const Json& cfg, const KeyPath& path) {
  const Json* node = &cfg;
  for (const auto& key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

Json get_path(const Json& cfg, const KeyPath& path, const Json& default_) {
  const Json* value = get_path(cfg, path);
  return value ? *value : default_;
}

void set_path(SettingsDocument& cfg, const KeyPath& path, Json value) {
  Json* node = &cfg;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    Json& member = (*node)[path[i]];
    if (!member.is_object()) member = Json::object();
    node = &member;
  }
  (*node)[path.back()] = std::move(value);
}

void del_path(SettingsDocument& cfg, const KeyPath& path) {
  if (path.empty()) return;
  Json* parent = &cfg;
  if (path.size() > 1) {
    parent = const_cast<Json*>(get_path(cfg, KeyPath(path.begin(), path.end() - 1)));
  }
  if (parent && parent->is_object()) parent->erase(path.back());
}

std::vector<Field> extra_fields(const SettingsDocument& cfg, const std::vector<SchemaSection>& schema) {
  std::set<KeyPath> covered = {SHOW_AT_START.path, KeyPath{"advanced_settings"}};
  for (const auto& section : schema) {
    for (const auto& field : section.fields) covered.insert(field.path);
  }
  std::vector<Field> result;
  auto walk = [&](auto&& self, const Json& node, const KeyPath& prefix) -> void {
    for (const auto& [key, value] : node.items()) {
      KeyPath path = prefix;
      path.push_back(key);
      if (value.is_object()) {
        self(self, value, path);
        continue;
      }
      if (covered.count(path)) continue;
      std::string kind;
      if (value.is_boolean()) {
        kind = "bool";
      } else if (value.is_number_integer()) {
        kind = "int";
      } else if (value.is_number_float()) {
        kind = "float";
      } else if (value.is_array() &&
                 std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
        kind = "list";
      } else if (value.is_string()) {
        kind = "str";
      } else {
        continue;
      }
      result.push_back(Field{.path = path, .label = join(path, " > "), .kind = kind, .default_ = value});
    }
  };
  if (cfg.is_object()) walk(walk, cfg, {});
  return result;
}

DisplayValue display_value(const Field& field, const SettingsDocument& cfg) {
  const Json* stored = get_path(cfg, field.path);
  const Json& value = stored ? *stored : field.default_;
  if (field.kind == "bool") return pyval::truthy(value);
  if (field.kind == "list") {
    if (!pyval::truthy(value)) return std::string();
    if (!value.is_array()) return text_form(value);
    std::vector<std::string> items;
    for (const auto& item : value) items.push_back(text_form(item));
    return join(items, ", ");
  }
  if (value.is_null()) return std::string();
  // A whole number written with a point ("10.0", by hand or by another
  // tool) shows without it, so that an int field the user never touched
  // reads back as the whole number it holds.
  if ((field.kind == "float" || field.kind == "int") && value.is_number_float()) {
    double number = value.get<double>();
    if (std::isfinite(number) && number == std::trunc(number)) {
      // Whole numbers in full digits, as typed: 2.0 shows as 2, 1e16 as
      // 10000000000000000. Negative zero shows as 0.
      if (number == 0) return std::string("0");
      return fmt::format("{:.0f}", number);
    }
  }
  return text_form(value);
}

// ---------------------------------------------------------------- values

Json parse_value(const Field& field, const Json& raw) {
  if (field.kind == "bool") return pyval::truthy(raw);

  std::string input = text::strip(raw.is_string() ? raw.get<std::string>() : text_form(raw));
  if (raw.is_null()) input = "None";

  if (field.kind == "list") {
    Json items = Json::array();
    size_t start = 0;
    while (start <= input.size()) {
      size_t comma = input.find(',', start);
      if (comma == std::string::npos) comma = input.size();
      std::string item = text::strip(std::string_view(input).substr(start, comma - start));
      if (!item.empty()) items.push_back(item);
      start = comma + 1;
    }
    return items;
  }
  if (field.kind == "str" || field.kind == "secret") return input;
  if (field.kind == "choice") {
    const auto& choices = field.choices ? *field.choices : std::vector<std::string>{};
    if (std::find(choices.begin(), choices.end(), input) != choices.end()) return input;
    throw ValidationError("must be one of: " + join(choices, ", "));
  }
  if (input.empty()) throw ValidationError("needs a value");

  Json value;
  if (field.kind == "int") {
    IntReading reading = read_int(input);
    switch (reading.kind) {
      case IntReading::kOk:
        value = reading.value;
        break;
      case IntReading::kSyntax:
        throw ValidationError("must be a whole number");
      // Beyond 64 bits: refused as out of bounds, by the field's own bound
      // where it has one.
      case IntReading::kTooLarge:
        throw ValidationError("must be at most " +
                              bound_text(field.hi ? *field.hi : static_cast<double>(INT64_MAX)));
      case IntReading::kTooSmall:
        throw ValidationError("must be at least " +
                              bound_text(field.lo ? *field.lo : static_cast<double>(INT64_MIN)));
    }
  } else {
    auto number = read_float(input);
    if (!number) throw ValidationError("must be a number");
    bool plain = input.find_first_of(".eE") == std::string::npos;
    // A whole number typed without a point or exponent is stored as an
    // integer; beyond the int64 range it stays a float rather than wrap.
    if (plain && *number == std::trunc(*number) && std::fabs(*number) < INT64_LIMIT) {
      value = static_cast<int64_t>(*number);
    } else {
      value = *number;
    }
  }
  check_bounds(field, value);
  return value;
}

const std::string* ApplyResult::message_for(const Field* field) const {
  for (const auto& entry : by_field) {
    if (entry.field == field) return &entry.message;
  }
  return nullptr;
}

ApplyResult apply_values_detailed(const SettingsDocument& cfg, const std::vector<FormEntry>& entries) {
  ApplyResult result{cfg, {}, {}};
  std::vector<std::pair<KeyPath, Json>> values;
  auto parsed = [&](const KeyPath& path) -> const Json* {
    for (const auto& [p, v] : values) {
      if (p == path) return &v;
    }
    return nullptr;
  };

  for (const auto& [field, raw] : entries) {
    Json value;
    try {
      value = parse_value(*field, raw);
    } catch (const ValidationError& e) {
      if (!result.message_for(field)) result.by_field.push_back({field, e.what()});
      continue;
    }
    values.emplace_back(field->path, value);
    bool present = get_path(cfg, field->path) != nullptr;
    if (field->optional && !present && (value == field->default_ || value == Json(""))) continue;
    if (field->optional && value == Json("") && field->kind == "str") {
      del_path(result.new_, field->path);
      continue;
    }
    set_path(result.new_, field->path, std::move(value));
  }

  for (const auto& pair : MIN_MAX_PAIRS) {
    auto current = [&](const KeyPath& path) -> Json {
      if (const Json* v = parsed(path)) return *v;
      if (const Json* v = get_path(result.new_, path)) return *v;
      return nullptr;
    };
    Json lower = current(pair.lower);
    Json upper = current(pair.upper);
    if (!lower.is_number() || !upper.is_number()) continue;
    if (number_of(lower) <= number_of(upper)) continue;
    const Field* upper_field = nullptr;
    for (const auto& entry : entries) {
      if (entry.field->path == pair.upper) {
        upper_field = entry.field;
        break;
      }
    }
    if (upper_field && !result.message_for(upper_field)) {
      result.by_field.push_back({upper_field, "must not be below " + pair.label});
    } else {
      result.general.push_back(pair.label + " must not be above its max");
    }
  }

  // A spending or risk limit the bot could not use as written would stop its
  // start (or, read leniently, loosen the limit): such a value is refused
  // here, by its key, and the stored one is kept.
  for (const auto& problem : limit_settings::check(result.new_)) {
    const Field* field = nullptr;
    for (const auto& entry : entries) {
      if (join(entry.field->path, ".") == problem.key) {
        field = entry.field;
        break;
      }
    }
    const std::string message = "not saved: " + problem.key + " needs " + problem.needs;
    if (!field) {
      result.general.push_back(message);
    } else if (!result.message_for(field)) {
      result.by_field.push_back({field, message});
    }
  }
  return result;
}

void save_config(const SettingsDocument& cfg, const fs::path& path) {
  if (exists_at(path)) back_up(path);
  write_json_file(path, cfg, JsonStyle::indent2_utf8(), SETTINGS_FILE_MODE);
}

bool should_show(const std::vector<std::string>& argv, const fs::path& path) {
  if (std::find(argv.begin(), argv.end(), "--no-gui") != argv.end()) return false;
  try {
    return pyval::truthy(get_path(load_config(path), SHOW_AT_START.path, true));
  } catch (const IoError&) {
    return true;
  } catch (const ParseError&) {
    return true;
  }
}

}  // namespace coinwick::settings
