// The Tesseract program as the OCR engine.

#include "screen/ocr_engine.h"

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "app/control.h"
#include "common/errors.h"
#include "common/subprocess.h"
#include "screen/image_files.h"
#include "screen/input_settings.h"

namespace coinwick {

std::vector<std::string> split_ocr_config(const std::string& config) {
  std::vector<std::string> tokens;
  std::istringstream in(config);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

namespace {

// One small crop per run: the engine's thread pool only costs start-up time,
// and on a busy machine many times the run itself.
EnvironmentOverrides engine_environment() {
  EnvironmentOverrides env = tesseract_environment();
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) env.emplace_back("OMP_THREAD_LIMIT", "1");
  return env;
}

class ProgramOcrEngine : public OcrEngine {
 public:
  ProgramOcrEngine(std::string command, double timeout, std::function<bool()> stop_requested)
      : command_(std::move(command)), timeout_(timeout), stop_requested_(std::move(stop_requested)) {}

  std::string tsv(const cv::Mat& image, int psm) override {
    return run(image, {"--psm", std::to_string(psm), "tsv"});
  }

  std::string text(const cv::Mat& image, const std::string& config) override {
    return run(image, split_ocr_config(config));
  }

  std::optional<std::string> version() override {
    try {
      const SubprocessResult result = run_process({command_, "--version"}, {}, timeout_, tesseract_environment());
      if (result.exit_code != 0) return std::nullopt;
      // "tesseract 5.3.0" on the first line, on standard output or (older
      // versions) standard error.
      const std::string& all = result.out.empty() ? result.err : result.out;
      std::string first = all.substr(0, all.find('\n'));
      if (auto blank = first.find(' '); blank != std::string::npos) first = first.substr(blank + 1);
      while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
      return first;
    } catch (const SubprocessError&) {
      return std::nullopt;
    }
  }

  std::string describe() const override { return command_; }

 private:
  std::string run(const cv::Mat& image, const std::vector<std::string>& options) {
    const std::optional<std::vector<std::uint8_t>> png = image_files::encode_png(image);
    if (!png) {
      throw OcrError("OCR: the image could not be encoded");
    }
    std::vector<std::string> argv{command_, "stdin", "stdout"};
    argv.insert(argv.end(), options.begin(), options.end());
    SubprocessResult result;
    try {
      result = run_process(argv, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
                           timeout_, engine_environment(), kMaxProcessOutputBytes, stop_requested_);
    } catch (const SubprocessError& e) {
      if (e.kind == SubprocessError::Kind::Cancelled) throw BotStopped("a stop was requested during a text read");
      throw OcrError(fmt::format("OCR engine {} failed: {}", command_, e.what()));
    }
    if (result.exit_code != 0) {
      std::string err = result.err.substr(0, 300);
      while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
      throw OcrError(fmt::format("OCR engine {} ended with status {}: {}", command_, result.exit_code, err));
    }
    return result.out;
  }

  std::string command_;
  double timeout_;
  std::function<bool()> stop_requested_;
};

}  // namespace

std::shared_ptr<OcrEngine> make_program_ocr_engine(std::string command, double timeout_seconds,
                                                   std::function<bool()> stop_requested) {
  if (!stop_requested) stop_requested = [] { return RunControl::instance().stop_pending(); };
  return std::make_shared<ProgramOcrEngine>(std::move(command), timeout_seconds, std::move(stop_requested));
}

}  // namespace coinwick
