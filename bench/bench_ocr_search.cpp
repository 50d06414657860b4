// Benchmark: OCR engine runs and seconds of the trading-post readers with the
// real Tesseract program, with and without the reuse of engine answers (the
// answer cache, and the delivery count that stops once two variants agree).
//
//   bench_ocr_search [repetitions]
//
// A drawn trading post on the simulated desktop: a results list, a Sell
// Items list and the delivery box text, in DejaVu Sans. Waits run on a fake
// clock, so the seconds are the readers' own work (captures, preparing
// crops, engine runs). Each repetition uses a fresh controller, so no answer
// is carried over from an earlier repetition.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include "common/clock.h"
#include "platform/sim/sim_desktop.h"
#include "screen/input_layer.h"
#include "screen/ocr_cache.h"
#include "screen/ui_controller.h"

namespace cw = coinwick;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kItem = "Tin-Plated Lantern";
const cw::ScreenRegion kResults{200, 150, 520, 200};
const cw::ScreenRegion kSellList{200, 420, 400, 366};
const cw::ScreenPoint kHome{1000, 100};  // delivery band at (620, 440, 330, 80)

class CountingEngine : public cw::OcrEngine {
 public:
  explicit CountingEngine(std::shared_ptr<cw::OcrEngine> inner) : inner_(std::move(inner)) {}
  std::string tsv(const cv::Mat& image, int psm) override {
    ++runs;
    return inner_->tsv(image, psm);
  }
  std::string text(const cv::Mat& image, const std::string& config) override {
    ++runs;
    return inner_->text(image, config);
  }
  std::optional<std::string> version() override { return inner_->version(); }
  std::string describe() const override { return inner_->describe(); }
  std::atomic<int> runs{0};

 private:
  std::shared_ptr<cw::OcrEngine> inner_;
};

// Waits on the fake clock; no run control, no guards.
class BenchControl : public cw::InputRunControl {
 public:
  explicit BenchControl(std::shared_ptr<cw::Clock> clock) : clock_(std::move(clock)) {}
  void checkpoint() override {}
  void note_input(const std::string&, const cw::InputArgs&, const cw::InputKwargs&) override {}
  void sleep(double seconds) override { clock_->sleep(seconds); }
  void status(const std::string&) override {}

 private:
  std::shared_ptr<cw::Clock> clock_;
};

// The search box and the trade dialog stand in; every reading is real.
class BenchUi : public cw::UIController {
 public:
  using UIController::UIController;
  std::optional<cw::ScreenPoint> locate_searchbox(const std::string&, double, bool) override {
    searchbox_coords = cw::ScreenPoint{400, 120};
    return searchbox_coords;
  }
  bool clear_searchbox(std::optional<cw::ScreenPoint>) override { return true; }
  bool type_into_searchbox(const std::string&, double, std::optional<cw::ScreenRegion>) override { return true; }
  bool _searchbox_text_landed() override { return true; }
  std::string _searchbox_leftover() override { return ""; }
  bool _search_returned_rows(int min_chars, std::optional<cw::ScreenRegion>) override {
    return UIController::_search_returned_rows(min_chars, kResults);
  }
  bool safe_click(int, int, int, double, double, const std::string&) override { return true; }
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
  return screen;
}

struct Figures {
  std::vector<double> seconds;
  std::vector<int> runs;
  std::string answer;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const Figures& without, const Figures& with) {
  const auto mean_runs = [](const Figures& f) {
    double sum = 0;
    for (int r : f.runs) sum += r;
    return sum / static_cast<double>(f.runs.size());
  };
  std::fprintf(stderr, "%-22s engine runs %4.1f -> %4.1f   seconds median %.3f -> %.3f (best %.3f -> %.3f)   answer %s%s\n",
              what, mean_runs(without), mean_runs(with), median(without.seconds), median(with.seconds),
              *std::min_element(without.seconds.begin(), without.seconds.end()),
              *std::min_element(with.seconds.begin(), with.seconds.end()), with.answer.c_str(),
              with.answer == without.answer ? " (same without reuse)" : " (DIFFERS without reuse)");
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // One engine thread: its thread pool spins for seconds on a busy machine.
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

  const auto make = [&](bool reuse, std::shared_ptr<CountingEngine>& counter) {
    counter = std::make_shared<CountingEngine>(cw::make_program_ocr_engine("tesseract"));
    cw::UIController::Options o;
    o.templates_dir = "/nonexistent-coinwick-bench";
    o.require_window = false;
    o.ocr_engine = reuse ? cw::make_caching_ocr_engine(counter) : std::shared_ptr<cw::OcrEngine>(counter);
    auto ui = std::make_unique<BenchUi>(plat, clock, o);
    ui->delivery_early_stop = reuse;
    ui->_tab_slots = {{"home.png", kHome}};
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
         return std::string(opened ? "opened" : "not opened");
       }},
      {"Sell Items reading",
       [](BenchUi& ui) {
         const auto reading = ui.scan_sell_list(kSellList, 0.0);
         if (!reading) return std::string("none");
         std::string rows;
         for (const auto& names : reading->rows) {
           if (!rows.empty()) rows += '|';
           rows += names.front();
         }
         return rows + (reading->complete ? " (complete)" : " (incomplete)");
       }},
      {"delivery count",
       [](BenchUi& ui) {
         const auto count = ui.read_delivery_item_count();
         return count ? std::to_string(*count) : std::string("none");
       }},
  };

  std::fprintf(stderr, "bench_ocr_search: %d repetitions, real engine (%s), without -> with reuse\n", reps, "tesseract");
  for (const Task& task : tasks) {
    Figures figures[2];
    for (int rep = 0; rep < reps; ++rep) {
      for (const bool reuse : {false, true}) {
        std::shared_ptr<CountingEngine> counter;
        auto ui = make(reuse, counter);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = task.run(*ui);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Figures& f = figures[reuse ? 1 : 0];
        f.seconds.push_back(seconds);
        f.runs.push_back(counter->runs);
        f.answer = answer;
      }
    }
    report(task.name, figures[0], figures[1]);
  }
  std::fflush(stderr);
  std::_Exit(0);
}
