#pragma once
// The self-check (--selfcheck): a diagnostic run of the installed program
// that probes its components, image templates and glyph folders, the OCR
// engine, the game's web API, SQLite, the HTML parser, the ledger, the
// dashboard and the screen readers on saved screens, and prints (and, given
// a path, writes) one JSON report for a person to read. It trades nothing,
// sends no input and changes none of the bot's records.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace coinwick {
class OcrEngine;
}

namespace coinwick::selfcheck {

using Json = nlohmann::ordered_json;

// The run-time the program was built with (the C++ library's version).
extern const char* const RUNTIME_VERSION_KEY;
std::string runtime_version();

// The report path names one of the program's own files; nothing is run.
class RefusedPath : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The components the imports probe starts, in report order.
const std::vector<std::string>& MODULES();

struct Options {
  // The program folder; empty: app_paths::project_root().
  std::filesystem::path root;
  // The game web API's root (ends in /v2); empty: the web API client's.
  std::string base_api;
  // The web probe's limit for connecting and for each wait for data.
  double web_timeout_seconds = 10.0;
  // The OCR engine's program, as a caller of the screen layer names one;
  // empty: the engine the screen layer reads with (config.json's
  // tesseract_cmd, else the library, else the program the search settled).
  std::string tesseract_cmd;
  // How the screen layer's in-process engine is loaded; empty: the Tesseract
  // library.
  std::function<std::shared_ptr<OcrEngine>()> load_library;
  // Each component's start-up work by name; empty: the program's own.
  std::vector<std::pair<std::string, std::function<void()>>> components;
};

class SelfCheck {
 public:
  explicit SelfCheck(Options options = {});
  virtual ~SelfCheck() = default;

  // "Kind: message" of the exception in flight (callable only in a handler).
  static std::string failure_text();
  // fn's result, or {"error": "Kind: message"} whatever fn threw.
  static Json _try(const std::function<Json()>& fn);

  // The probes, each one report key.
  Json _imports();
  Json _templates();
  Json _tesseract();
  Json _web();
  Json _sqlite();
  Json _html();
  Json _ledger();
  Json _dashboard();
  Json _screens();
  Json _compat();

  // Every probe in order, then the info record.
  virtual Json run();

  // Runs the self-check and writes the report (or the crash record: the
  // calls that were active where the run failed, outermost first, then the
  // failure's kind and message) as JSON
  // with sorted keys, indent 1 and only printable ASCII: to `out_path`
  // through a temporary file and a rename when one is given and not empty,
  // then on standard output. Throws RefusedPath before running anything when
  // the path names one of the program's own files, and IoError when the file
  // cannot be written (then nothing is printed).
  Json main(const std::optional<std::string>& out_path = std::nullopt);

  const std::filesystem::path& root() const { return root_; }

 private:
  Options options_;
  std::filesystem::path root_;
};

// The report's text: sorted keys at every depth, indent 1, printable ASCII,
// no final line break.
std::string report_text(const Json& record);

// Why `path` may not take the report (it is, or would replace, one of the
// program's own files: settings, state, logs, ledger, models, templates,
// the program itself), or none when it may.
std::optional<std::string> refused_report_path(const std::filesystem::path& path, const std::filesystem::path& root);

// The entry's --selfcheck: the report path is the argument after the first
// "--selfcheck" unless that is missing or is itself an option (begins with
// "-"). Returns the process's exit status: 0 however many probes failed, 1
// when the report path is refused or the report cannot be written.
int run_from_command_line(const std::vector<std::string>& args);

// The report path --selfcheck names, or none.
std::optional<std::string> report_path_argument(const std::vector<std::string>& args);

}  // namespace coinwick::selfcheck
