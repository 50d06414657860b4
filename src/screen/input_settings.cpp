#include "screen/input_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "app/app_paths.h"
#include "app/hotkey_map.h"
#include "common/files.h"
#include "common/json_io.h"
#include "common/pyval.h"
#include "common/text.h"
#include "platform/platform.h"

namespace coinwick {

namespace {

constexpr double SPEED_MIN = 0.1;
constexpr double SPEED_MAX = 2.0;
constexpr double MOUSE_SPEED_MIN = 0.3;
constexpr double MOUSE_SPEED_MAX = 4.0;
constexpr double HESITATE_MIN = 0.0;
constexpr double HESITATE_MAX = 0.5;

// The top-level object of the settings file, or none when the file is
// missing, unreadable, not JSON or not an object.
std::optional<Json> read_config(const std::filesystem::path& config_path) {
  try {
    const std::optional<std::string> text = read_file(config_path);
    if (!text) return std::nullopt;
    Json doc = parse_json(*text);
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Json* member(const std::optional<Json>& doc, const char* key) {
  if (!doc) return nullptr;
  const auto it = doc->find(key);
  return it == doc->end() ? nullptr : &*it;
}

std::string key_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return dump_json(value);
}

std::mutex& command_mutex() {
  static std::mutex mu;
  return mu;
}

std::string& command_slot() {
  static std::string command = "tesseract";
  return command;
}

}  // namespace

std::optional<std::string> configured_tesseract_cmd(const std::filesystem::path& config_path) {
  const std::optional<Json> doc = read_config(config_path);
  const Json* value = member(doc, "tesseract_cmd");
  if (!value || value->is_null()) return std::nullopt;
  // Only a text can name a program; anything else counts as not configured.
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

double configured_speed(const std::filesystem::path& config_path) {
  const std::optional<Json> doc = read_config(config_path);
  const Json* value = member(doc, "action_speed");
  if (!value) return DEFAULT_PAUSE_SCALE;
  const std::optional<double> speed = pyval::as_float(*value);
  if (!speed) return DEFAULT_PAUSE_SCALE;
  return std::clamp(*speed, SPEED_MIN, SPEED_MAX);
}

HumanInput configured_human(const std::filesystem::path& config_path) {
  HumanInput out;
  const std::optional<Json> doc = read_config(config_path);
  const Json* value = member(doc, "human_input");
  if (!value || !value->is_object() || value->empty()) return out;

  Json enabled = true;
  Json mouse_speed = out.mouse_speed;
  Json hesitate = out.hesitate_chance;
  if (auto it = value->find("enabled"); it != value->end()) enabled = *it;
  if (auto it = value->find("mouse_speed"); it != value->end()) mouse_speed = *it;
  if (auto it = value->find("hesitate_chance"); it != value->end()) hesitate = *it;

  const std::optional<double> speed = pyval::as_float(mouse_speed);
  const std::optional<double> chance = pyval::as_float(hesitate);
  if (speed && chance) {
    out.mouse_speed = std::clamp(*speed, MOUSE_SPEED_MIN, MOUSE_SPEED_MAX);
    out.hesitate_chance = std::clamp(*chance, HESITATE_MIN, HESITATE_MAX);
  }
  out.enabled = pyval::truthy(enabled);
  return out;
}

std::string configured_interact_key(const std::filesystem::path& config_path, const LinePrinter& print) {
  const std::optional<Json> doc = read_config(config_path);
  const Json* value = member(doc, "interact_key");
  if (!value || !pyval::truthy(*value)) return DEFAULT_INTERACT_KEY;
  const std::string name = text::lower(text::strip(key_text(*value)));
  if (name == "esc" || name == "escape" || !platform::scan_key(name)) {
    print("WARNING: interact_key '" + name + "' is not a key the bot can press; using F.");
    return DEFAULT_INTERACT_KEY;
  }
  // The hotkey poll would take the bot's own press of a hotkey's key for the
  // user's, whatever the spelling ("pageup" is "Page Up").
  const HotkeyMap hotkeys = hotkeys_in(*doc);
  if (const auto action = interact_key_hotkey(name, hotkeys)) {
    print("WARNING: interact_key '" + name + "' is the " + std::string(*action) + " hotkey (" +
          hotkeys.get(*action) + "); using F.");
    return DEFAULT_INTERACT_KEY;
  }
  return name;
}

double InputSettings::pause_scale() const {
  std::lock_guard lock(mu_);
  return pause_scale_;
}

HumanInput InputSettings::human() const {
  std::lock_guard lock(mu_);
  return human_;
}

std::string InputSettings::interact_key() const {
  std::lock_guard lock(mu_);
  return interact_key_;
}

void InputSettings::set_pause_scale(double scale) {
  std::lock_guard lock(mu_);
  pause_scale_ = scale;
}

void InputSettings::set_human(const HumanInput& human) {
  std::lock_guard lock(mu_);
  human_ = human;
}

void InputSettings::set_interact_key(const std::string& key) {
  std::lock_guard lock(mu_);
  interact_key_ = key;
}

void InputSettings::reapply(const std::filesystem::path& config_path, const LinePrinter& print) {
  set_pause_scale(configured_speed(config_path));
  set_human(configured_human(config_path));
  set_interact_key(configured_interact_key(config_path, print));
  if (const auto cmd = configured_tesseract_cmd(config_path); cmd && !cmd->empty()) {
    set_tesseract_command(*cmd);
  }
}

std::shared_ptr<InputSettings> InputSettings::shared() {
  static const std::shared_ptr<InputSettings> settings = [] {
    auto s = std::make_shared<InputSettings>();
    const auto config = app_paths::project_root() / "config.json";
    s->set_pause_scale(configured_speed(config));
    s->set_human(configured_human(config));
    s->set_interact_key(configured_interact_key(config));
    return s;
  }();
  return settings;
}

namespace {

// False until the engine search has run or a command was set.
bool& command_known() {
  static bool known = false;
  return known;
}

}  // namespace

std::string tesseract_command() {
  {
    std::lock_guard lock(command_mutex());
    if (command_known()) return command_slot();
  }
  // The program's start normally runs the search; a process that reads the
  // command first runs it here, once, over the program folder.
  TesseractSearch search;
  search.program_folder = app_paths::project_root();
  search.config_path = search.program_folder / "config.json";
  return find_tesseract(search);
}

void set_tesseract_command(const std::string& command) {
  std::lock_guard lock(command_mutex());
  command_slot() = command;
  command_known() = true;
}

namespace {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The engine's data folder, kept for the engine's own environment: setting
// it in this process's environment could race with threads reading theirs.
std::mutex& tessdata_mutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string>& tessdata_slot() {
  static std::optional<std::string> folder;
  return folder;
}

void remember_engine_env(const std::string& name, const std::string& value) {
  if (name == "TESSDATA_PREFIX") set_tessdata_prefix(value);
}

std::vector<std::filesystem::path> bundled_engines(const std::filesystem::path& program_folder) {
  // The Windows program name first; a build for another system ships the
  // engine without the extension.
  return {program_folder / "tesseract" / "tesseract.exe", program_folder / "tesseract" / "tesseract"};
}

}  // namespace

std::optional<std::string> tessdata_prefix() {
  std::lock_guard lock(tessdata_mutex());
  return tessdata_slot();
}

void set_tessdata_prefix(std::optional<std::string> folder) {
  std::lock_guard lock(tessdata_mutex());
  tessdata_slot() = std::move(folder);
}

EnvironmentOverrides tesseract_environment() {
  if (auto folder = tessdata_prefix()) return {{"TESSDATA_PREFIX", std::move(*folder)}};
  return {};
}

std::vector<std::filesystem::path> tesseract_candidates(const TesseractSearch& search) {
  const auto get_env = search.get_env ? search.get_env : process_env;
  std::vector<std::filesystem::path> out = bundled_engines(search.program_folder);
  out.emplace_back("C:\\Program Files\\Tesseract-OCR\\tesseract.exe");
  out.emplace_back("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe");
  // Unset, the variable stays unexpanded and so names no file.
  const std::string local = get_env("LOCALAPPDATA").value_or("%LOCALAPPDATA%");
  out.emplace_back(local + "\\Programs\\Tesseract-OCR\\tesseract.exe");
  return out;
}

bool on_search_path(const std::string& program, const std::optional<std::string>& path_env) {
  if (!path_env) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path_env->find(':', start);
    std::string folder = path_env->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder.assign(1, '.');  // not `= "."`: g++ 12 gives a false -Wrestrict there
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string find_tesseract(const TesseractSearch& search) {
  const auto get_env = search.get_env ? search.get_env : process_env;
  const auto set_env = search.set_env ? search.set_env : remember_engine_env;

  if (const auto cmd = configured_tesseract_cmd(search.config_path); cmd && !cmd->empty()) {
    set_tesseract_command(*cmd);
    return *cmd;
  }
  const std::vector<std::filesystem::path> bundled = bundled_engines(search.program_folder);
  for (const auto& candidate : tesseract_candidates(search)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    if (std::find(bundled.begin(), bundled.end(), candidate) != bundled.end()) {
      // The engine beside the program brings its language data with it.
      set_env("TESSDATA_PREFIX", (candidate.parent_path() / "tessdata").string());
    }
    set_tesseract_command(candidate.string());
    return candidate.string();
  }
  if (!on_search_path("tesseract", get_env("PATH"))) {
    search.print(
        "WARNING: Tesseract executable not found in the usual install paths or on PATH. Set "
        "'tesseract_cmd' in config.json.");
  }
  set_tesseract_command("tesseract");
  return "tesseract";
}

}  // namespace coinwick
