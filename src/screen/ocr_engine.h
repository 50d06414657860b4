#pragma once
// The OCR engine: one run turns a prepared image into the engine's per-word
// table (TSV) or its plain text. The screen readers go through this interface
// only, so tests can script the answers and a faster engine can take the
// program's place.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace coinwick {

// The engine could not be run, ran past its time limit or failed.
class OcrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;

  // The per-word table (TSV with its header row) of one run on `image`
  // (8-bit, one or three channels) under page segmentation mode `psm`.
  // Throws OcrError.
  virtual std::string tsv(const cv::Mat& image, int psm) = 0;

  // The plain text of one run, with the configuration given as the engine's
  // own option text, split into tokens at white space, e.g.
  // "--psm 7 -c tessedit_char_whitelist=0123456789". Throws OcrError.
  virtual std::string text(const cv::Mat& image, const std::string& config) = 0;

  // The engine's version ("5.3.0"), or none when it does not answer.
  virtual std::optional<std::string> version() = 0;

  // How the engine is named in messages (the program's command).
  virtual std::string describe() const = 0;
};

// The Tesseract program, run once per call with an argument vector (never a
// shell), the image PNG-encoded on its standard input, killed after
// `timeout_seconds`, or at once when `stop_requested` answers true while it
// reads (the call then raises BotStopped); empty: run control's stop, by key,
// button or signal (stop_pending).
std::shared_ptr<OcrEngine> make_program_ocr_engine(std::string command, double timeout_seconds = 20.0,
                                                   std::function<bool()> stop_requested = {});

// Splits an option text at white space.
std::vector<std::string> split_ocr_config(const std::string& config);

}  // namespace coinwick
