#include "app/app_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/pyval.h"

namespace coinwick::app_settings {
namespace {

namespace fs = std::filesystem;

// The settings files may hold the API key: only the user may read them.
constexpr unsigned SETTINGS_FILE_MODE = 0600;

// The JSON object a file holds; an empty object for any other JSON value.
// Throws IoError when the file cannot be read, ParseError when it is not JSON.
Json read_object(const fs::path& path) {
  Json value = read_json_file(path);
  if (!value.is_object()) return Json::object();
  return value;
}

void write_object(const fs::path& path, const Json& data) {
  write_json_file(path, data, JsonStyle::indent2_ascii(), SETTINGS_FILE_MODE);
}

// config.json as the basis of a change that will be written over it. A missing
// file is an empty start. A file that exists but cannot be used gives nullopt
// and the reason: writing the change would replace the settings it holds with
// nothing but the changed key.
std::optional<Json> load_for_update(std::string& reason) {
  const fs::path path = config_path();
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return Json::object();
  try {
    Json value = read_json_file(path);
    if (value.is_object()) return value;
    reason = "config.json does not hold a JSON object";
  } catch (const ParseError& e) {
    reason = describe(e);
  } catch (const IoError& e) {
    reason = describe(e);
  }
  return std::nullopt;
}

std::string mode_text(mode_t mode) { return fmt::format("{:04o}", static_cast<unsigned>(mode & 07777)); }

Json non_basic_members(const Json& cfg) {
  Json out = Json::object();
  for (const auto& [key, value] : cfg.items()) {
    if (!is_basic_key(key)) out[key] = value;
  }
  return out;
}

// Dotted paths of the values that differ between two settings objects,
// looking into sections both hold as objects.
void differences(const Json& before, const Json& after, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [key, value] : after.items()) {
    const std::string path = prefix + key;
    const auto old = before.find(key);
    if (old == before.end()) {
      out.push_back(path);
    } else if (old->is_object() && value.is_object()) {
      differences(*old, value, path + ".", out);
    } else if (*old != value) {
      out.push_back(path);
    }
  }
  for (const auto& [key, value] : before.items()) {
    if (!after.contains(key)) out.push_back(prefix + key);
  }
}

// Puts into `target` every value of `current` that differs from `defaults`
// (so was not put there by a switch), section by section; `kept` gets their
// dotted paths.
void keep_own_values(Json& target, const Json& current, const Json& defaults, const std::string& prefix,
                     std::vector<std::string>& kept) {
  for (const auto& [key, value] : current.items()) {
    const auto standard = defaults.is_object() ? defaults.find(key) : defaults.end();
    if (defaults.is_object() && standard != defaults.end() && *standard == value) continue;
    const std::string path = prefix + key;
    if (value.is_object() && target.contains(key) && target[key].is_object()) {
      const Json inner = defaults.is_object() && standard != defaults.end() ? *standard : Json::object();
      keep_own_values(target[key], value, inner, path + ".", kept);
      continue;
    }
    if (target.contains(key) && target[key] == value) continue;
    target[key] = value;
    kept.push_back(path);
  }
}

std::string join_paths(const std::vector<std::string>& paths) {
  constexpr std::size_t SHOWN = 12;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < SHOWN; ++i) out += (i ? ", " : "") + paths[i];
  if (paths.size() > SHOWN) out += fmt::format(" and {} more", paths.size() - SHOWN);
  return out;
}

}  // namespace

std::string describe(const std::exception& error) {
  std::string text = error.what();
  auto excerpt = text.find("; last read");
  if (excerpt == std::string::npos) return text;
  auto position = text.rfind(": line ");
  if (position != std::string::npos && position > excerpt) {
    text.erase(excerpt, position - excerpt);
  } else {
    text.erase(excerpt);
  }
  return text;
}

KeyError::KeyError(std::string key)
    : std::runtime_error("not a basic setting: " + pyval::repr(key)), key(std::move(key)) {}

bool is_basic_key(std::string_view key) {
  return std::find(BASIC_KEYS.begin(), BASIC_KEYS.end(), key) != BASIC_KEYS.end();
}

fs::path config_path() { return app_paths::project_root() / "config.json"; }
fs::path defaults_path() { return app_paths::project_root() / "config.defaults.json"; }
fs::path advanced_path() { return app_paths::project_root() / "config.advanced.json"; }

Json load() {
  try {
    return read_object(config_path());
  } catch (const ParseError&) {
    return Json::object();
  } catch (const IoError&) {
    return Json::object();
  }
}

std::optional<std::string> unreadable_reason() {
  std::string reason;
  if (load_for_update(reason)) return std::nullopt;
  return reason;
}

std::optional<std::string> narrow_config_mode() {
  const fs::path path = config_path();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) return std::nullopt;  // missing, or not ours to read
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return std::nullopt;
  const mode_t narrowed = st.st_mode & 0700;
  if (::fchmod(fd.get(), narrowed) != 0) {
    return fmt::format("Could not narrow the permissions of {} ({}); other users of this computer can still read "
                       "the API key in it.",
                       path.string(), std::strerror(errno));
  }
  return fmt::format("{} could be read by other users of this computer (mode {}); it is now {}, for you alone, "
                     "since it is where the API key is kept.",
                     path.string(), mode_text(st.st_mode), mode_text(narrowed));
}

bool advanced_enabled() { return advanced_enabled(load()); }

bool advanced_enabled(const Json& cfg) {
  if (!cfg.is_object()) return false;
  auto it = cfg.find("advanced_settings");
  return it != cfg.end() && pyval::truthy(*it);
}

void save_basic(std::string_view key, const Json& value) {
  if (!is_basic_key(key)) throw KeyError(std::string(key));
  std::string reason;
  std::optional<Json> cfg = load_for_update(reason);
  if (!cfg) {
    throw UnreadableConfigError("config.json could not be read (" + reason +
                                "); it was left as it is so that the settings it holds are not "
                                "lost - correct it or move it away, then try again");
  }
  (*cfg)[std::string(key)] = value;
  write_object(config_path(), *cfg);
}

std::optional<std::string> set_advanced(bool on) { return set_advanced(on, nullptr); }

std::optional<std::string> set_advanced(bool on, std::string* note) {
  std::string reason;
  std::optional<Json> loaded = load_for_update(reason);
  if (!loaded) {
    return "config.json could not be saved (it could not be read: " + reason +
           "; correct it or move it away first, so that the settings it holds are not lost)";
  }
  const Json& cfg = *loaded;
  // The defaults tell a value written into config.json by hand from one the
  // last switch put there; without them every value counts as the user's.
  std::optional<Json> defaults;
  std::string defaults_error;
  try {
    defaults = non_basic_members(read_object(defaults_path()));
  } catch (const ParseError& e) {
    defaults_error = describe(e);
  } catch (const IoError& e) {
    defaults_error = describe(e);
  }
  std::vector<std::string> kept;

  Json updated;
  if (on && advanced_enabled(cfg)) {
    // Already on: the advanced values in use are the user's own and newer
    // than anything parked; restoring the parked ones would lose them.
    updated = non_basic_members(cfg);
  } else if (on) {
    try {
      updated = read_object(advanced_path());
      // Values set by hand while the defaults were in use are newer than
      // the parked ones.
      if (defaults) keep_own_values(updated, non_basic_members(cfg), *defaults, "", kept);
    } catch (const ParseError&) {
      // Nothing usable parked: the settings in use become the user's own.
      updated = non_basic_members(cfg);
    } catch (const IoError&) {
      updated = non_basic_members(cfg);
    }
  } else {
    if (!defaults) return "the default settings could not be read (" + defaults_error + ")";
    if (advanced_enabled(cfg)) {
      // Park the user's own values.
      write_object(advanced_path(), non_basic_members(cfg));
    } else {
      // Already off: what differs from the defaults was set by hand and is
      // parked beside the values parked before, which stay.
      Json parked;
      bool usable = true;
      try {
        parked = read_object(advanced_path());
      } catch (const ParseError&) {
        usable = !fs::exists(advanced_path());
      } catch (const IoError&) {
        usable = !fs::exists(advanced_path());
      }
      std::vector<std::string> parked_keys;
      if (usable) keep_own_values(parked, non_basic_members(cfg), *defaults, "", parked_keys);
      if (!parked_keys.empty()) {
        write_object(advanced_path(), parked);
        if (note) *note = "Parked in config.advanced.json (back when switched on): " + join_paths(parked_keys) + ".";
      }
    }
    updated = *defaults;
  }

  for (std::string_view key : BASIC_KEYS) {
    auto it = cfg.find(std::string(key));
    if (it != cfg.end()) updated[std::string(key)] = *it;
  }
  updated["advanced_settings"] = on;

  std::vector<std::string> changed;
  differences(non_basic_members(cfg), non_basic_members(updated), "", changed);
  changed.erase(std::remove(changed.begin(), changed.end(), "advanced_settings"), changed.end());
  try {
    // The file replaced is kept: a switch rewrites most of it.
    if (!changed.empty()) {
      if (const auto bytes = read_file(config_path())) atomic_write(backup_path(), *bytes, SETTINGS_FILE_MODE);
    }
    write_object(config_path(), updated);
  } catch (const IoError& e) {
    return "config.json could not be saved (" + describe(e) + ")";
  }
  if (note) {
    std::string line = note->empty() ? std::string() : *note + " ";
    if (!kept.empty()) line += "Kept as written in config.json: " + join_paths(kept) + ". ";
    if (!changed.empty()) {
      line += "Changed: " + join_paths(changed) + "; the previous file is kept as " +
              backup_path().filename().string() + ".";
    } else if (line.empty()) {
      line = "No setting changed.";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    *note = line;
  }
  return std::nullopt;
}

std::filesystem::path backup_path() {
  fs::path path = config_path();
  path += ".prev";
  return path;
}

}  // namespace coinwick::app_settings
