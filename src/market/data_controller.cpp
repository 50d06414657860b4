// DataController: construction, settings, data-folder text files and the
// item-id cache file.

#include "market/data_controller.h"

#include <cmath>
#include <mutex>
#include <system_error>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/control.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "common/pyval.h"
#include "common/text.h"
#include "platform/posix.h"

namespace coinwick {

namespace {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const std::string& bytes) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < bytes.size(); i += len) {
    if (!text::decode_utf8_at(bytes, i, len)) return false;
  }
  return true;
}

std::string latin1_to_utf8(const std::string& bytes) {
  std::u32string points;
  points.reserve(bytes.size());
  for (const char c : bytes) points.push_back(static_cast<unsigned char>(c));
  return text::to_utf8(points);
}

// Lines split at "\r\n", "\n" or "\r"; a final line break ends the last line
// rather than starting an empty one.
std::vector<std::string> split_lines(const std::string& content) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

}  // namespace

DataController::DataController(const std::filesystem::path& config_path_arg,
                               const std::filesystem::path& data_dir_arg, Services services)
    : services_(std::move(services)) {
  if (services_.program_folder.empty()) services_.program_folder = app_paths::project_root();
  if (!services_.clock) services_.clock = RunControl::instance().interruptible_clock();
  if (!services_.stop_requested) services_.stop_requested = [] { return RunControl::instance().stop_pending(); };
  if (!services_.print) {
    // The bag read prints from its worker threads: one whole line at a time.
    services_.print = [](std::string_view line) {
      static std::mutex mu;
      std::lock_guard lock(mu);
      print_line(line);
    };
  }
  if (!services_.shared_memory) services_.shared_memory = std::make_shared<platform::PosixSharedMemory>();

  settings_.path = services_.program_folder / config_path_arg;
  settings_.data_dir = services_.program_folder / data_dir_arg;
  config = Json::object();
  settings_.api_key = _load_api_key();
  api_.base = services_.base_api;
  while (!api_.base.empty() && api_.base.back() == '/') api_.base.pop_back();
  const auto& key = settings_.api_key;
  if (key && !key->empty()) api_.headers = {{"Authorization", "Bearer " + *key}};
  _load_name_ids();
}

void DataController::print(const std::string& line) const { services_.print(line); }

std::optional<std::string> DataController::_load_api_key() {
  std::error_code ec;
  if (!std::filesystem::exists(settings_.path, ec)) return std::nullopt;
  // Unreadable or unparsable settings end the construction: the session
  // reports it rather than trading without the user's settings.
  // The file holds the key: a reader's excerpt of it must not reach the
  // message the session prints.
  Json parsed;
  try {
    parsed = read_json_file(settings_.path);
  } catch (const JsonParseError& error) {
    throw JsonParseError(app_settings::describe(error), error.line, error.column);
  } catch (const IoError& error) {
    throw IoError(app_settings::describe(error));
  }
  config = parsed.is_object() ? parsed : Json::object();

  if (const auto it = config.find("order_budget_gold"); it != config.end()) {
    const Json& gold = *it;
    if (gold.is_number() && !gold.is_boolean()) {
      const double copper = gold.get<double>() * 10000.0;
      if (std::isfinite(copper) && copper > 0 && copper < 9.0e18) {
        order_budget_copper = static_cast<int64_t>(copper);  // toward zero
      }
    }
  }
  const auto key = config.find("api_key");
  if (key == config.end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

std::vector<std::string> DataController::_read_file(const std::string& filename) {
  const std::filesystem::path path = data_dir() / filename;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    print("Warning: File " + path.string() + " not found.");
    return {};
  }
  if (std::filesystem::is_directory(path, ec)) {
    throw IoError("Is a directory: '" + path.string() + "'");
  }
  const std::optional<std::string> bytes = read_file(path);
  if (!bytes) throw IoError("Could not read " + path.string());
  const std::string content = valid_utf8(*bytes) ? *bytes : latin1_to_utf8(*bytes);
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(content)) lines.push_back(text::strip(line));
  return lines;
}

void DataController::_write_file(const std::string& filename, const std::string& content) {
  atomic_write(data_dir() / filename, content);
}

// ---- item-id cache ----------------------------------------------------------

std::filesystem::path DataController::_name_id_path() const { return data_dir() / "item_ids.json"; }

void DataController::_load_name_ids() {
  const std::filesystem::path path = _name_id_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::string bytes;
  try {
    bytes = read_file_or_throw(path);
  } catch (const IoError& error) {
    // A failed read says nothing about the ids in the file: it stays, and
    // the cache is not saved over it.
    ids_.save_blocked = path.string() + " could not be read; it is not overwritten.";
    print(std::string("Could not read the item id cache: ") + error.what() + " (left in place)");
    return;
  }
  Json parsed;
  try {
    parsed = parse_json(bytes);
  } catch (const std::exception& error) {
    // Keep the unreadable file out of the next save's way, so the ids it
    // holds can still be recovered by hand.
    const auto moved = move_aside_unreadable(path);
    if (!moved) {
      ids_.save_blocked = path.string() + " could not be read or moved aside; it is not overwritten.";
    }
    print(std::string("Could not read the item id cache: ") + error.what() +
          (moved ? " (moved aside to " + moved->filename().string() + ")"
                 : " (could not be moved aside; it is not overwritten)"));
    return;
  }
  if (!parsed.is_object()) return;
  for (const auto& [key, value] : parsed.items()) {
    std::optional<int64_t> id;
    if (value.is_number_integer()) {
      id = value.get<int64_t>();
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      if (std::isfinite(d) && std::fabs(d) < 9.0e18) id = static_cast<int64_t>(d);
    } else if (value.is_string()) {
      id = pyval::parse_int(value.get<std::string>());
    }
    if (!id) {
      // One damaged entry costs that entry only.
      print("Could not read the item id cache entry " + pyval::repr(key) + ": " +
            pyval::repr(value) + " is not an item id; skipped.");
      continue;
    }
    ids_.name_to_id[text::lower(key)] = *id;
  }
}

void DataController::_save_name_ids() {
  if (ids_.save_blocked) {
    print("Could not save the item id cache: " + *ids_.save_blocked);
    return;
  }
  Json object = Json::object();
  for (const auto& [name, id] : ids_.name_to_id) object[name] = id;
  JsonStyle style = JsonStyle::indent2_ascii();
  style.sort_keys = true;
  try {
    write_json_file(_name_id_path(), object, style);
  } catch (const std::exception& error) {
    print(std::string("Could not save the item id cache: ") + error.what());
  }
}

}  // namespace coinwick
