#pragma once
// The settings that shape every input: the speed factor of UI pauses, the
// human-like input switches and the game's Interact key, plus where the OCR
// engine program lives. They are read straight from config.json with their
// own defaults and bounds, and re-read in place before each run, so readers
// take the values at each use and never keep a copy.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "common/subprocess.h"

namespace coinwick {

struct HumanInput {
  bool enabled = true;
  double mouse_speed = 1.0;      // 0.3 .. 4.0; path durations are divided by it
  double hesitate_chance = 0.04; // 0.0 .. 0.5
  bool operator==(const HumanInput&) const = default;
};

inline constexpr double DEFAULT_PAUSE_SCALE = 0.4;
inline constexpr const char* DEFAULT_INTERACT_KEY = "f";

// Readers of config.json. Each reads the file afresh and never fails: a
// missing, unreadable, malformed or non-object file gives the default.
std::optional<std::string> configured_tesseract_cmd(const std::filesystem::path& config_path);
double configured_speed(const std::filesystem::path& config_path);
HumanInput configured_human(const std::filesystem::path& config_path);
// Warns (through `print`) and answers "f" for a name the bot cannot press.
std::string configured_interact_key(const std::filesystem::path& config_path,
                                    const LinePrinter& print = print_line);

// PAUSE_SCALE, HUMAN_INPUT and INTERACT_KEY as one object with a stable
// identity. Thread-safe; the bot thread reads, the panel's thread re-applies.
class InputSettings {
 public:
  InputSettings() = default;

  double pause_scale() const;
  HumanInput human() const;
  std::string interact_key() const;

  void set_pause_scale(double scale);
  void set_human(const HumanInput& human);
  void set_interact_key(const std::string& key);

  // Reads speed, human input and Interact key from the file, in that order,
  // replacing the values in place. When `tesseract_cmd` is set and non-empty
  // it also becomes the process's OCR engine command.
  void reapply(const std::filesystem::path& config_path, const LinePrinter& print = print_line);

  // The process's settings, loaded from the program folder's config.json at
  // first use.
  static std::shared_ptr<InputSettings> shared();

 private:
  mutable std::mutex mu_;
  double pause_scale_ = DEFAULT_PAUSE_SCALE;
  HumanInput human_;
  std::string interact_key_ = DEFAULT_INTERACT_KEY;
};

// The process-wide OCR engine command: the program every OCR run starts (as
// argv[0] of an argument vector, never through a shell). The first read
// runs the engine search when nothing has set the command yet.
std::string tesseract_command();
void set_tesseract_command(const std::string& command);

// The language-data folder the engine must be told about (TESSDATA_PREFIX),
// set by the engine search when it picks the bundled engine; nullopt when the
// engine finds its data by itself. Given to the engine's process only.
std::optional<std::string> tessdata_prefix();
void set_tessdata_prefix(std::optional<std::string> folder);
// The environment every engine run adds to the inherited one.
EnvironmentOverrides tesseract_environment();

// Where the engine search looks and how it reports.
struct TesseractSearch {
  std::filesystem::path program_folder;
  std::filesystem::path config_path;
  // Environment lookups and changes; default: the process environment for
  // lookups, and TESSDATA_PREFIX kept for the engine (tessdata_prefix()).
  std::function<std::optional<std::string>(const std::string&)> get_env;
  std::function<void(const std::string&, const std::string&)> set_env;
  LinePrinter print = print_line;
};

// The candidate engine paths in search order: the engine in the program
// folder, the usual install places, the per-user install place.
std::vector<std::filesystem::path> tesseract_candidates(const TesseractSearch& search);

// The engine search done once at start: the configured tesseract_cmd, else
// the first candidate that is a regular file (the bundled one also sets the
// engine's TESSDATA_PREFIX to its "tessdata" folder), else "tesseract" from the search
// path (with a warning when there is none there either). Sets the process's
// command and returns it.
std::string find_tesseract(const TesseractSearch& search);

// True when a program of that name is an executable file in a folder of PATH.
bool on_search_path(const std::string& program, const std::optional<std::string>& path_env);

}  // namespace coinwick
