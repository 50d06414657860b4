// The Tesseract library as the OCR engine, and the choice between it and
// the program. The library's headers stay in this file.

#include "screen/ocr_library_engine.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <omp.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include "app/control.h"
#include "common/errors.h"
#include "screen/input_settings.h"

namespace coinwick {

namespace {

// The program's page segmentation when no --psm is given.
constexpr int PROGRAM_DEFAULT_PSM = 3;

// The TSV renderer's header row, as the program prints it before the page.
constexpr const char* TSV_HEADER =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

struct Call {
  int psm = PROGRAM_DEFAULT_PSM;
  std::vector<std::pair<std::string, std::string>> variables;
};

// The option text of a text read: --psm N and -c name=value; anything else
// would make the program do something the library engine does not.
Call parse_config(const std::string& config) {
  Call call;
  const std::vector<std::string> tokens = split_ocr_config(config);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if ((token == "--psm" || token == "-c") && i + 1 >= tokens.size()) {
      throw OcrError(fmt::format("OCR: option {} needs a value", token));
    }
    if (token == "--psm") {
      const std::string& value = tokens[++i];
      char* end = nullptr;
      const long psm = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || psm < 0 || psm >= tesseract::PSM_COUNT) {
        throw OcrError(fmt::format("OCR: page segmentation mode '{}' is not one the engine knows", value));
      }
      call.psm = static_cast<int>(psm);
    } else if (token == "-c") {
      const std::string& setting = tokens[++i];
      const auto eq = setting.find('=');
      if (eq == std::string::npos || eq == 0) {
        throw OcrError(fmt::format("OCR: '{}' is not a name=value setting", setting));
      }
      call.variables.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
    } else {
      throw OcrError(fmt::format("OCR: option '{}' is not supported by the library engine", token));
    }
  }
  return call;
}

// The library writes its notes ("Estimating resolution as 380") to the
// process's standard error unless told otherwise; the program's notes went
// to its own, which nobody showed. The setting is global to the library, so
// it is made once.
void silence_library_notes(tesseract::TessBaseAPI& api) {
  static std::once_flag once;
  std::call_once(once, [&api] { api.SetVariable("debug_file", "/dev/null"); });
}

// The library spreads the recognition of a line over a team of threads, one
// per processor, that spin while they wait for work. On a machine kept busy
// (by the game, say) a crop that one thread reads in hundredths of a second
// then takes seconds, up to the time limit. The program runs with one thread
// (OMP_THREAD_LIMIT), which that variable cannot give this process once it
// has started; no parallel region may start a team instead. Tesseract is the
// only user of OpenMP in this process.
void read_on_this_thread_only() { omp_set_max_active_levels(0); }

// What ends a read under way: its time limit, or a stop.
struct CancelWhen {
  Clock* clock;
  double end;
  const std::function<bool()>* stop_requested;
  bool stopped = false;
};

// Asked by the library between the words it recognises (a line at a time
// with its default model).
bool cancel_read(void* data, int /*words*/) {
  auto* when = static_cast<CancelWhen*>(data);
  if ((*when->stop_requested)()) {
    when->stopped = true;
    return true;
  }
  return when->clock->monotonic() >= when->end;
}

}  // namespace

struct LibraryOcrEngine::Impl {
  LibraryOcrOptions options;
  std::shared_ptr<Clock> clock;
  mutable std::mutex mu;
  std::unique_ptr<tesseract::TessBaseAPI> api;  // none: broken, load on the next call
  int loads = 0;

  std::unique_ptr<tesseract::TessBaseAPI> load() {
    auto fresh = std::make_unique<tesseract::TessBaseAPI>();
    silence_library_notes(*fresh);
    const std::string folder = options.data_folder ? options.data_folder->string() : std::string();
    if (fresh->Init(options.data_folder ? folder.c_str() : nullptr, "eng") != 0) {
      throw OcrError(fmt::format("OCR: the Tesseract library could not load its English data from {}",
                                 options.data_folder ? folder : data_folder_in_use()));
    }
    ++loads;
    return fresh;
  }

  static std::string data_folder_in_use() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
      return prefix;
    }
    return "the library's data folder";
  }

  std::string run(const cv::Mat& image, const Call& call, bool tsv_output) {
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
      throw OcrError("OCR: the image could not be encoded");
    }
    std::lock_guard lock(mu);
    if (!api) api = load();

    // The program reads the PNG that OpenCV writes, which stores the three
    // channels in reverse; the library takes red first.
    cv::Mat pixels;
    if (image.channels() == 3) {
      cv::cvtColor(image, pixels, cv::COLOR_BGR2RGB);
    } else {
      pixels = image.isContinuous() ? image : image.clone();
    }

    // Every setting of the call is undone afterwards, so one call's
    // whitelist never reaches the next call's read.
    std::vector<std::pair<std::string, std::string>> restore;
    const auto undo = [&] {
      for (auto it = restore.rbegin(); it != restore.rend(); ++it) api->SetVariable(it->first.c_str(), it->second.c_str());
      api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
      api->Clear();
    };
    for (const auto& [name, value] : call.variables) {
      std::string previous;
      if (!api->GetVariableAsString(name.c_str(), &previous) || !api->SetVariable(name.c_str(), value.c_str())) {
        undo();
        throw OcrError(fmt::format("OCR: the engine has no setting '{}' that a read can change", name));
      }
      restore.emplace_back(name, std::move(previous));
    }
    api->SetPageSegMode(static_cast<tesseract::PageSegMode>(call.psm));
    read_on_this_thread_only();
    api->SetImage(pixels.data, pixels.cols, pixels.rows, pixels.channels(), static_cast<int>(pixels.step));

    const double start = clock->monotonic();
    CancelWhen when{clock.get(), start + options.timeout_seconds, &options.stop_requested};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancel_read;
    monitor.cancel_this = &when;
    const bool failed = api->Recognize(&monitor) < 0;
    if (when.stopped) {
      // Cut short, not broken: the engine reads on after the stop.
      undo();
      throw BotStopped("a stop was requested during a text read");
    }
    // Page layout runs before the monitor is asked, so the time is checked
    // again here as well.
    if (clock->monotonic() - start >= options.timeout_seconds) {
      api.reset();
      throw OcrError(fmt::format("OCR engine {} ran past its time limit of {} s", describe(),
                                 options.timeout_seconds));
    }
    if (failed) {
      api.reset();
      throw OcrError(fmt::format("OCR engine {} could not read the image", describe()));
    }
    std::string out;
    if (tsv_output) {
      // The program numbers its only page 1 (page index 0).
      std::unique_ptr<char[]> rows(api->GetTSVText(0));
      out = TSV_HEADER;
      if (rows) out += rows.get();
    } else {
      std::unique_ptr<char[]> text(api->GetUTF8Text());
      if (text) out = text.get();
    }
    undo();
    return out;
  }

  std::string describe() const {
    return options.data_folder ? fmt::format("the Tesseract library ({})", options.data_folder->string())
                               : std::string("the Tesseract library");
  }
};

LibraryOcrEngine::LibraryOcrEngine(LibraryOcrOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->clock = impl_->options.clock ? impl_->options.clock : SystemClock::instance();
  if (!impl_->options.stop_requested) {
    impl_->options.stop_requested = [] { return RunControl::instance().stop_pending(); };
  }
  impl_->api = impl_->load();
}

LibraryOcrEngine::~LibraryOcrEngine() = default;

std::string LibraryOcrEngine::tsv(const cv::Mat& image, int psm) {
  if (psm < 0 || psm >= tesseract::PSM_COUNT) {
    throw OcrError(fmt::format("OCR: page segmentation mode '{}' is not one the engine knows", psm));
  }
  return impl_->run(image, Call{.psm = psm, .variables = {}}, true);
}

std::string LibraryOcrEngine::text(const cv::Mat& image, const std::string& config) {
  return impl_->run(image, parse_config(config), false);
}

std::optional<std::string> LibraryOcrEngine::version() { return std::string(tesseract::TessBaseAPI::Version()); }

std::string LibraryOcrEngine::describe() const { return impl_->describe(); }

int LibraryOcrEngine::loads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loads;
}

std::shared_ptr<OcrEngine> make_library_ocr_engine(LibraryOcrOptions options) {
  return std::make_shared<LibraryOcrEngine>(std::move(options));
}

OcrChoice choose_ocr_engine(const std::optional<std::string>& configured_cmd, const std::string& program_cmd,
                            const std::function<std::shared_ptr<OcrEngine>()>& load_library,
                            const LinePrinter& print) {
  if (configured_cmd && !configured_cmd->empty()) {
    return {make_program_ocr_engine(*configured_cmd), false};
  }
  try {
    std::shared_ptr<OcrEngine> engine = load_library ? load_library() : make_library_ocr_engine();
    if (engine) return {std::move(engine), true};
    print(fmt::format("The Tesseract library is not available; using the program {}", program_cmd));
  } catch (const OcrError& e) {
    print(fmt::format("The Tesseract library is not available ({}); using the program {}", e.what(), program_cmd));
  }
  return {make_program_ocr_engine(program_cmd), false};
}

OcrChoice screen_ocr_engine(const std::string& named_cmd, const std::filesystem::path& config_path,
                            const std::function<std::shared_ptr<OcrEngine>()>& load_library,
                            const LinePrinter& print) {
  const std::optional<std::string> named =
      !named_cmd.empty() ? std::optional<std::string>(named_cmd) : configured_tesseract_cmd(config_path);
  return choose_ocr_engine(named, tesseract_command(), load_library, print);
}

}  // namespace coinwick
