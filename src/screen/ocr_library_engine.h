#pragma once
// The Tesseract library as the OCR engine, run inside this process: the
// model is loaded once per engine object instead of once per read, which
// makes a read about ten times cheaper than starting the program. Its
// answers are the program's, character for character.
//
// The library keeps per-recognition state in the engine object, so an
// object must not be shared between threads that read the screen at the
// same time: give each such thread its own engine. Calls on one object are
// serialised by a mutex, so a shared object stays correct, only slower.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/console.h"
#include "common/clock.h"
#include "screen/ocr_engine.h"

namespace coinwick {

struct LibraryOcrOptions {
  // The language data folder. None: the one the program would use
  // (TESSDATA_PREFIX, else the library's built-in folder).
  std::optional<std::filesystem::path> data_folder{};
  // The same limit as the program's: a call past it fails, marks the engine
  // broken and the next call loads a fresh one.
  double timeout_seconds = 20.0;
  // The clock the limit is measured on; none: the system clock.
  std::shared_ptr<Clock> clock{};
  // Whether a stop is requested, asked as often as the limit (between the
  // lines of a read), so that a stop ends a long read at once with
  // BotStopped; empty: run control's stop, by key, button or signal
  // (stop_pending).
  std::function<bool()> stop_requested{};
};

class LibraryOcrEngine : public OcrEngine {
 public:
  // Loads the engine; throws OcrError when the library cannot load (no
  // language data in the folder, say).
  explicit LibraryOcrEngine(LibraryOcrOptions options = {});
  ~LibraryOcrEngine() override;
  LibraryOcrEngine(const LibraryOcrEngine&) = delete;
  LibraryOcrEngine& operator=(const LibraryOcrEngine&) = delete;

  std::string tsv(const cv::Mat& image, int psm) override;
  std::string text(const cv::Mat& image, const std::string& config) override;
  std::optional<std::string> version() override;
  std::string describe() const override;

  // How many times the model was loaded: once, plus once per broken call.
  int loads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<OcrEngine> make_library_ocr_engine(LibraryOcrOptions options = {});

// Which engine reads the screen: the program when the user named one
// (`configured_cmd`), else the library when it loads, else the program
// `program_cmd` with one line saying why. `load_library` defaults to
// make_library_ocr_engine with default options.
struct OcrChoice {
  std::shared_ptr<OcrEngine> engine;
  bool library = false;
};
OcrChoice choose_ocr_engine(const std::optional<std::string>& configured_cmd, const std::string& program_cmd,
                            const std::function<std::shared_ptr<OcrEngine>()>& load_library = nullptr,
                            const LinePrinter& print = print_line);

// The engine the screen layer reads with: the program `named_cmd` when the
// caller names one, else the program that the setting tesseract_cmd of
// `config_path` names, else the library, else the program that the engine
// search settled on (tesseract_command()). Whatever reports on the OCR engine
// asks this, so it judges the engine that actually reads the screen.
OcrChoice screen_ocr_engine(const std::string& named_cmd, const std::filesystem::path& config_path,
                            const std::function<std::shared_ptr<OcrEngine>()>& load_library = nullptr,
                            const LinePrinter& print = print_line);

}  // namespace coinwick
