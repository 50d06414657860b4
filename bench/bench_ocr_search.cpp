// Benchmark: OCR engine runs and seconds of the trading-post readers with
// both engines in the same run, the Tesseract program and the library in
// this process, each with and without the reuse of engine answers (the
// answer cache, and the delivery count that stops once two variants agree),
// and how many times less time the library takes: the medians' ratio and
// the least and greatest ratio of the two engines' runs in one repetition.
// The end prints the search-and-open and Sell Items figures as one table
// row each, with the machine's load before and after.
//
//   bench_ocr_search [repetitions]
//
// A drawn trading post on the simulated desktop: a results list, a Sell
// Items list, the delivery box text in DejaVu Sans and a trade dialog's
// price field. Waits run on a fake clock, so the seconds are the readers'
// own work (captures, preparing crops, engine runs). Each repetition uses a
// fresh controller on an empty folder, so no answer or learned digit is
// carried over from an earlier repetition. The library is loaded once before
// the timing, as the program loads it once per session.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "common/clock.h"
#include "platform/sim/sim_desktop.h"
#include "screen/input_layer.h"
#include "screen/layout_controller.h"
#include "screen/ocr_cache.h"
#include "screen/ocr_library_engine.h"
#include "screen/ui_controller.h"
#include "support/counting_ocr.h"
#include "support/digit_drawing.h"
#include "support/ui_controller_peer.h"

namespace cw = coinwick;

namespace {

using coinwick::bench::BenchControl;
using coinwick::bench::median;
using coinwick::bench::load_average;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kItem = "Tin-Plated Lantern";
const cw::ScreenRegion kResults{200, 150, 520, 200};
const cw::ScreenRegion kSellList{200, 420, 400, 366};
const cw::ScreenPoint kHome{1000, 100};  // delivery band at (620, 440, 330, 80)
// The trade dialog's price field, its three parts at their places, and the
// dialog's anchor it is placed from.
const cv::Rect kPrice{820, 200, 180, 20};
const cw::ScreenPoint kAnchor{1100, 280};
const cw::CoinParts kDrawnPrice{12, 34, 56};

using coinwick::test::CountingEngine;

// The search box and the trade dialog stand in; every reading is real.
class BenchUi : public cw::UIController {
 public:
  using UIController::UIController;
  std::optional<cw::ScreenPoint> locate_searchbox(const std::string&, double, bool) override {
    cw::test::UIControllerPeer::searchbox(*this).coords = cw::ScreenPoint{400, 120};
    return cw::test::UIControllerPeer::searchbox(*this).coords;
  }
  bool clear_searchbox(std::optional<cw::ScreenPoint>) override { return true; }
  bool type_into_searchbox(const std::string&, double, std::optional<cw::ScreenRegion>) override { return true; }
  bool _searchbox_text_landed() override { return true; }
  std::string _searchbox_leftover() override { return ""; }
  bool _search_returned_rows(int min_chars, std::optional<cw::ScreenRegion>) override {
    return UIController::_search_returned_rows(min_chars, kResults);
  }
  bool safe_click(int, int, int, double, double, const std::string&) override { return true; }
  // Where the row finder would click, so the answer shows which row it read.
  std::optional<cw::ScreenPoint> find_result_row(const std::string& target, const cw::ScreenRegion& region, bool verbose,
                                                 std::optional<cw::RgbImage> image) override {
    found = UIController::find_result_row(target, region, verbose, std::move(image));
    return found;
  }
  std::optional<cw::ScreenPoint> found;
  std::optional<std::string> wait_for_trade_window(double, double) override { return "buy_instantly"; }
  void _before_input(const std::string&) override {}
};

cv::Mat draw_trading_post() {
  cv::Mat screen(800, 1280, CV_8UC3, cv::Scalar(24, 22, 20));
  auto ft = cv::freetype::createFreeType2();
  ft->loadFontData(kFont, 0);
  const cv::Scalar ink(232, 224, 205);
  const auto text = [&](const std::string& s, int x, int y) {
    ft->putText(screen, s, {x, y}, 18, ink, -1, cv::LINE_AA, false);
  };
  // Search results: the item, a longer name containing it, a count column.
  const std::vector<std::string> results{"Grand Tin-Plated Lantern", kItem, "Tin-Plated Lantern Kit"};
  for (size_t i = 0; i < results.size(); ++i) {
    text(results[i], kResults.left + 12, kResults.top + 12 + 56 * static_cast<int>(i));
    text(std::to_string(40 + 17 * i), kResults.left + 420, kResults.top + 12 + 56 * static_cast<int>(i));
  }
  // Sell Items rows at their pitch.
  const std::vector<std::string> sell{"Mithril Ore", "Iron Ingot", "Amber Pebble", "Soft Wood Log", "Jute Scrap"};
  for (size_t i = 0; i < sell.size(); ++i) {
    text(sell[i], kSellList.left + 6, kSellList.top + 20 + 61 * static_cast<int>(i));
  }
  // The delivery box's count.
  text("Items: 3", kHome.x - 380 + 10, kHome.y + 340 + 28);
  // The price field's gold, silver and copper parts.
  for (int i = 0; i < 3; ++i) {
    const auto& place = cw::ui_constants::MAX_PRICE_FIELDS[static_cast<std::size_t>(i)].second;
    cw::test::number_field(std::to_string(kDrawnPrice.part(i)), place.second, kPrice.height, 14, 1, 1)
        .copyTo(screen(cv::Rect(kPrice.x + place.first, kPrice.y, place.second, kPrice.height)));
  }
  return screen;
}

struct Figures {
  std::vector<double> seconds;
  std::vector<int> runs;
  std::string answer;
};

double mean_runs(const Figures& f) {
  double sum = 0;
  for (int r : f.runs) sum += r;
  return sum / static_cast<double>(f.runs.size());
}

// figures[engine][reuse]: engine 0 the program, 1 the library.
using TaskFigures = std::array<std::array<Figures, 2>, 2>;

// The program's time over the library's in each repetition, as the program
// runs (with reuse): least and greatest.
std::pair<double, double> run_ratios(const TaskFigures& f) {
  double least = 0, most = 0;
  for (size_t i = 0; i < f[0][1].seconds.size(); ++i) {
    const double r = f[0][1].seconds[i] / f[1][1].seconds[i];
    least = i == 0 ? r : std::min(least, r);
    most = i == 0 ? r : std::max(most, r);
  }
  return {least, most};
}

// The ratio of the program's median to the library's, as the program runs
// (with reuse), and whether it meets the goal of at least five times less.
double report(const char* what, const TaskFigures& f) {
  static const char* const engines[2] = {"program", "library"};
  for (int e = 0; e < 2; ++e) {
    const Figures& without = f[e][0];
    const Figures& with = f[e][1];
    std::fprintf(stderr,
                 "%-22s %-8s engine runs %4.1f -> %4.1f   s median %.3f -> %.3f (best %.3f -> %.3f)   answer %s%s\n",
                 e == 0 ? what : "", engines[e], mean_runs(without), mean_runs(with), median(without.seconds),
                 median(with.seconds), *std::min_element(without.seconds.begin(), without.seconds.end()),
                 *std::min_element(with.seconds.begin(), with.seconds.end()), with.answer.c_str(),
                 with.answer == without.answer ? "" : " (DIFFERS without reuse)");
  }
  const double ratio_without = median(f[0][0].seconds) / median(f[1][0].seconds);
  const double ratio_with = median(f[0][1].seconds) / median(f[1][1].seconds);
  const auto [least, most] = run_ratios(f);
  std::fprintf(stderr, "%-22s program/library: %.1fx without reuse, %.1fx with reuse (%.1f-%.1fx over runs)%s%s\n", "",
               ratio_without, ratio_with, least, most, least >= 5.0 ? "" : " (below the goal of 5x)",
               f[0][1].answer == f[1][1].answer ? "" : "   ENGINES DIFFER");
  return least;
}

// One row of the table: library vs program as the program runs (with reuse).
void table_row(const char* what, const TaskFigures& f) {
  const auto [least, most] = run_ratios(f);
  const double library = median(f[1][1].seconds);
  const double program = median(f[0][1].seconds);
  std::fprintf(stderr, "| %s, library vs program | %.3f s vs %.3f s: %.1fx (%.1f-%.1f over runs) | at least 5x in every run: %s |\n",
               what, library, program, program / library, least, most, least >= 5.0 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The program runs with one engine thread, as the OCR engine starts it.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  // The readers' own lines go to standard output; the figures to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  auto clock = std::make_shared<cw::FakeClock>();
  auto desktop = std::make_shared<cw::platform::sim::SimDesktop>(clock);
  auto plat = cw::platform::sim::make_platform(desktop);
  cw::platform::sim::WindowSpec spec;
  spec.pid = 7000;
  spec.executable = "Gw2-64.exe";
  spec.title = "Guild Wars 2";
  spec.rect = {0, 0, 1280, 800};
  const cv::Mat screen = draw_trading_post();
  spec.image.width = screen.cols;
  spec.image.height = screen.rows;
  spec.image.data.assign(screen.data, screen.data + screen.total() * 3);
  desktop->force_foreground(desktop->add_window(spec));
  auto layer = std::make_shared<cw::InputLayer>(plat, clock, std::make_shared<BenchControl>(clock));
  cw::InputLayer::attach(layer);

  const std::optional<std::filesystem::path> scratch = cw::bench::temp_folder("coinwick-bench-");
  if (!scratch) return 1;
  const std::filesystem::path folder = *scratch;

  const std::shared_ptr<cw::OcrEngine> program = cw::make_program_ocr_engine("tesseract");
  if (!program->version()) {
    std::fprintf(stderr, "the tesseract program is not installed\n");
    return 1;
  }
  const auto load_start = std::chrono::steady_clock::now();
  std::shared_ptr<cw::OcrEngine> library;
  try {
    library = cw::make_library_ocr_engine();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the Tesseract library does not load: %s\n", e.what());
    return 1;
  }
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

  int fresh = 0;
  const auto make = [&](const std::shared_ptr<cw::OcrEngine>& engine, bool reuse,
                        std::shared_ptr<CountingEngine>& counter) {
    counter = std::make_shared<CountingEngine>(engine);
    cw::UIController::Options o;
    o.templates_dir = folder / std::to_string(++fresh);
    std::filesystem::create_directories(o.templates_dir);
    o.require_window = false;
    o.ocr_engine = reuse ? cw::make_caching_ocr_engine(counter) : std::shared_ptr<cw::OcrEngine>(counter);
    auto ui = std::make_unique<BenchUi>(plat, clock, o);
    cw::test::UIControllerPeer::delivery(*ui).early_stop = reuse;
    cw::test::UIControllerPeer::tabs(*ui).slots = {{"home.png", kHome}};
    cw::test::UIControllerPeer::dialog(*ui).anchor = kAnchor;
    ui->layout->layout["dialog_regions"]["max_price"] =
        cw::Json::array({kPrice.x - kAnchor.x, kPrice.y - kAnchor.y, kPrice.width, kPrice.height});
    counter->runs = 0;
    return ui;
  };

  struct Task {
    const char* name;
    std::function<std::string(BenchUi&)> run;
  };
  const std::vector<Task> tasks = {
      {"search-and-open",
       [](BenchUi& ui) {
         const bool searched = ui.type_and_search("searchbox.png", kItem);
         const bool opened = searched && ui.open_item_from_results(kItem, kResults);
         if (!opened || !ui.found) return std::string("not opened");
         return "opened at (" + std::to_string(ui.found->x) + ", " + std::to_string(ui.found->y) + ")";
       }},
      {"Sell Items reading",
       [](BenchUi& ui) {
         const auto reading = ui.scan_sell_list(kSellList, 0.0);
         if (!reading) return std::string("none");
         std::string rows;
         for (const auto& names : reading->rows) {
           if (!rows.empty()) rows += '|';
           for (size_t i = 0; i < names.size(); ++i) rows += (i ? "/" : "") + names[i];
         }
         return rows + (reading->complete ? " (complete)" : " (incomplete)");
       }},
      {"delivery count",
       [](BenchUi& ui) {
         const auto count = ui.read_delivery_item_count();
         return count ? std::to_string(*count) : std::string("none");
       }},
      {"price read",
       [](BenchUi& ui) {
         // With the expected price and no learned digits: the engine reads
         // each part, as on the first trades of a session.
         const auto price = ui.read_max_price(kDrawnPrice);
         if (!price) return std::string("none");
         return std::to_string(price->gold) + "g " + std::to_string(price->silver) + "s " +
                std::to_string(price->copper) + "c";
       }},
  };

  std::fprintf(stderr,
               "bench_ocr_search: %d repetitions; engines: %s, %s (loaded once in %.3f s); without -> with reuse; "
               "load average %s\n",
               reps, program->describe().c_str(), library->describe().c_str(), load, load_average().c_str());
  double worst_ratio = 0;
  std::vector<std::pair<const char*, TaskFigures>> table;
  for (const Task& task : tasks) {
    TaskFigures figures;
    for (int rep = 0; rep < reps; ++rep) {
      for (int e = 0; e < 2; ++e) {
        for (const bool reuse : {false, true}) {
          std::shared_ptr<CountingEngine> counter;
          auto ui = make(e == 0 ? program : library, reuse, counter);
          const auto start = std::chrono::steady_clock::now();
          const std::string answer = task.run(*ui);
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          Figures& f = figures[static_cast<std::size_t>(e)][reuse ? 1 : 0];
          f.seconds.push_back(seconds);
          f.runs.push_back(counter->runs);
          f.answer = answer;
        }
      }
    }
    const double ratio = report(task.name, figures);
    worst_ratio = worst_ratio == 0 ? ratio : std::min(worst_ratio, ratio);
    if (table.size() < 2) table.emplace_back(task.name, figures);
  }
  std::fprintf(stderr, "least program/library ratio of a run with reuse: %.1fx (goal: at least 5x)\n", worst_ratio);
  std::fprintf(stderr, "medians of %d; load average %s\n", reps, load_average().c_str());
  for (const auto& [what, figures] : table) table_row(what, figures);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::fflush(stderr);
  std::_Exit(0);
}
