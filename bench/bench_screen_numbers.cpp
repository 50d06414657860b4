// Engine runs and time of the number readers with the real Tesseract
// program, on a simulated screen whose digits are drawn with FreeType: a
// coin strip read, a price field read with its expected price, and a
// quantity box read-back, each first with empty glyph folders (Tesseract
// decides) and then once the folders have learned (templates decide).
//
// Usage: bench_screen_numbers [repetitions]   (default 5)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <opencv2/imgproc.hpp>

#include "common/clock.h"
#include "common/json_io.h"
#include "platform/sim/sim_desktop.h"
#include "screen/layout_controller.h"
#include "screen/ocr_engine.h"
#include "screen/ui_controller.h"
#include "support/digit_drawing.h"
#include "support/ui_controller_peer.h"

namespace {

using namespace coinwick;
using Steady = std::chrono::steady_clock;

// Counts the runs of the engine behind it, and the runs that repeat an
// image and configuration already run (what a result cache would save).
class CountingEngine : public OcrEngine {
 public:
  explicit CountingEngine(std::shared_ptr<OcrEngine> inner) : inner_(std::move(inner)) {}
  std::string tsv(const cv::Mat& image, int psm) override {
    note(image, "tsv" + std::to_string(psm));
    return inner_->tsv(image, psm);
  }
  std::string text(const cv::Mat& image, const std::string& config) override {
    note(image, config);
    return inner_->text(image, config);
  }
  std::optional<std::string> version() override { return inner_->version(); }
  std::string describe() const override { return inner_->describe(); }

  int runs = 0;
  int repeats = 0;
  void reset() {
    runs = repeats = 0;
    seen_.clear();
  }

 private:
  void note(const cv::Mat& image, const std::string& config) {
    ++runs;
    cv::Mat cont = image.isContinuous() ? image : image.clone();
    const std::string key = config + "|" + std::to_string(image.cols) + "x" + std::to_string(image.rows) + "|" +
                            std::string(reinterpret_cast<const char*>(cont.data), cont.total() * cont.elemSize());
    if (!seen_.insert(key).second) ++repeats;
  }
  std::shared_ptr<OcrEngine> inner_;
  std::set<std::string> seen_;
};

class BenchUi : public UIController {
 public:
  using UIController::UIController;
  ScreenPoint home{700, 300};
  std::optional<ScreenPoint> tab_slot(const std::string& name, double = 0.9) override {
    if (name == "home.png") return home;
    return std::nullopt;
  }
};

platform::RgbBytes to_bytes(const cv::Mat& rgb) {
  platform::RgbBytes out;
  out.width = rgb.cols;
  out.height = rgb.rows;
  cv::Mat cont = rgb.isContinuous() ? rgb : rgb.clone();
  out.data.assign(cont.data, cont.data + cont.total() * 3);
  return out;
}

struct Figures {
  int runs = 0;
  int repeats = 0;
  std::vector<double> seconds;
  bool correct = true;
};

void report(const std::string& what, const Figures& f) {
  std::vector<double> s = f.seconds;
  std::sort(s.begin(), s.end());
  fmt::print("{:<52} runs {:>3}  (repeated images {:>2})  s/read best {:.3f} median {:.3f} worst {:.3f}{}\n", what,
             f.runs, f.repeats, s.front(), s[s.size() / 2], s.back(), f.correct ? "" : "  (not the drawn value)");
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // One engine thread per run: the engine's worker threads only spin on
  // images this small.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);

  std::string pattern = (std::filesystem::temp_directory_path() / "coinwick-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;

  auto clock = std::make_shared<FakeClock>();
  auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  const platform::Platform plat = platform::sim::make_platform(desktop);

  // The screen: a coin strip, a trade dialog's price field and quantity box.
  cv::Mat screen(800, 1280, CV_8UC3, cv::Scalar(40, 36, 30));
  const ScreenPoint home{700, 300};
  test::coin_strip({"12", "34", "56"}).copyTo(screen(cv::Rect(home.x - 345, home.y - 45, 245, 41)));
  const ScreenPoint anchor{900, 600};
  const cv::Rect price(600, 520, 180, 20);
  const std::array<const char*, 3> price_texts{"12", "34", "56"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, place] = ui_constants::MAX_PRICE_FIELDS[i];
    test::number_field(price_texts[i], place.second, price.height, 14, 1, 1)
        .copyTo(screen(cv::Rect(price.x + place.first, price.y, place.second, price.height)));
  }
  cv::Mat box(30, 60, CV_8UC3, cv::Scalar(18, 18, 18));
  test::draw_chars(box, "250", 8, 20, 14, cv::Scalar(230, 226, 214), 1);
  box.copyTo(screen(cv::Rect(840, 446, 60, 30)));

  platform::sim::WindowSpec spec;
  spec.pid = 7000;
  spec.executable = "Gw2-64.exe";
  spec.title = "Guild Wars 2";
  spec.rect = {0, 0, 1280, 800};
  spec.image = to_bytes(screen);
  desktop->force_foreground(desktop->add_window(spec));

  auto engine = std::make_shared<CountingEngine>(make_program_ocr_engine("tesseract"));
  if (!engine->version()) {
    std::fprintf(stderr, "the tesseract program is not installed\n");
    return 1;
  }
  UIController::Options options;
  options.templates_dir = folder;
  options.require_window = false;
  options.ocr_engine = engine;
  BenchUi ui(plat, clock, options);
  test::UIControllerPeer::dialog(ui).anchor = anchor;
  ui.layout->layout["dialog_regions"]["max_price"] =
      Json::array({price.x - anchor.x, price.y - anchor.y, price.width, price.height});

  auto measure = [&](const std::function<bool()>& read) {
    Figures f;
    for (int i = 0; i < reps; ++i) {
      engine->reset();
      const auto start = Steady::now();
      f.correct = read() && f.correct;
      f.seconds.push_back(std::chrono::duration<double>(Steady::now() - start).count());
      f.runs = engine->runs;
      f.repeats = engine->repeats;
    }
    return f;
  };

  fmt::print("bench_screen_numbers: {} repetitions, engine {}\n", reps, engine->describe());

  // Coins: Tesseract decides every wide glyph while the library is empty
  // (the library is dropped before each read so that each read starts empty).
  report("coin read, empty glyph library", measure([&] {
           test::UIControllerPeer::coins(ui).glyph_cache = numbers::GlyphLibrary{};
           return ui.read_screen_gold() == std::optional<std::int64_t>(123456);
         }));
  test::UIControllerPeer::coins(ui).glyph_cache.reset();
  std::filesystem::remove_all(folder / "gold_glyphs");
  const auto learned = ui.learn_gold_from_value(123456);
  fmt::print("  learned {} coin glyphs{}\n", learned.count, learned.reason ? " (" + *learned.reason + ")" : "");
  report("coin read, learned glyphs", measure([&] { return ui.read_screen_gold() == std::optional<std::int64_t>(123456); }));

  // Price: no templates, the expected price confirms each part early.
  const CoinParts expected{12, 34, 56};
  report("price read with expected price, no templates", measure([&] {
           std::filesystem::remove_all(folder / "price_glyphs");
           test::UIControllerPeer::price(ui).templates.reset();
           return ui.read_max_price(expected) == std::optional<CoinParts>(expected);
         }));
  report("price read without expected price, no templates", measure([&] {
           std::filesystem::remove_all(folder / "price_glyphs");
           test::UIControllerPeer::price(ui).templates.reset();
           return ui.read_max_price() == std::optional<CoinParts>(expected);
         }));
  // Learn the templates from one confirmed read, then read by them alone.
  ui.read_max_price(expected);
  report("price read, learned templates", measure([&] { return ui.read_max_price(expected) == std::optional<CoinParts>(expected); }));

  // Quantity read-back of 250 typed: the templates learned from the price
  // field hold 1..6 only, so the box's 2, 5 and 0 need their own.
  std::filesystem::remove_all(folder / "price_glyphs");
  test::UIControllerPeer::price(ui).templates.reset();
  report("quantity read-back of 250, no templates", measure([&] { return ui._read_quantity_field(6, 0.12, 250) == std::optional<std::int64_t>(250); }));
  {
    cv::Mat crop = screen(cv::Rect(anchor.x - 56, anchor.y - 150, 46, 26)).clone();
    const auto n = numbers::normalise_field(crop);
    std::vector<cv::Mat> crops;
    for (const auto& b : numbers::glyph_boxes(*n)) crops.push_back((*n)(cv::Range(b.y0, b.y1), cv::Range(b.x0, b.x1)).clone());
    test::UIControllerPeer::_learn_price_glyphs(ui, crops, 250);
  }
  report("quantity read-back of 250, learned templates", measure([&] { return ui._read_quantity_field(6, 0.12, 250) == std::optional<std::int64_t>(250); }));

  std::filesystem::remove_all(folder);
  return 0;
}
