// Engine runs and time of reading My Transactions rows with the real
// Tesseract program: ten synthetic order rows drawn in DejaVu on a simulated
// screen, each with an item name and a Buying type label. The Cancel buttons
// and the type templates are scripted: only the OCR is measured. Two lists:
// the list as a search leaves it (every row names the wanted item, so each
// name cell stops at its first exact reading) and a list of ten different
// items (every other row's name cell is read under all four variants).
//
// Usage: bench_transaction_rows [repetitions]   (default 1)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/clock.h"
#include "platform/sim/sim_desktop.h"
#include "screen/ocr_engine.h"
#include "support/counting_ocr.h"
#include "screen/ocr_library_engine.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "support/drawn_text.h"
#include "support/ui_controller_peer.h"

namespace {

using namespace coinwick;
using Steady = std::chrono::steady_clock;

using coinwick::test::CountingEngine;

constexpr ScreenPoint kHome{400, 60};
const std::vector<std::string> kMixed{"Mithril Ore",   "Elder Wood Log", "Silk Scrap",     "Vial of Blood",
                                      "Pile of Bloodstone Dust", "Glob of Ectoplasm", "Orichalcum Ore",
                                      "Thick Leather Section", "Ancient Wood Log", "Gossamer Scrap"};

const std::vector<std::string> kSearched(10, "Mithril Ore");
constexpr std::size_t kRows = 10;

int row_y(std::size_t i) { return kHome.y + 135 + static_cast<int>(i) * 50; }

class BenchUi : public UIController {
 public:
  using UIController::UIController;
  std::optional<ScreenPoint> tab_slot(const std::string& name, double = 0.9) override {
    if (name == "home.png") return kHome;
    return std::nullopt;
  }
  std::vector<MatchHit> _trans_cancel_buttons() override {
    std::vector<MatchHit> hits;
    for (std::size_t i = 0; i < kRows; ++i) hits.push_back({0.9, {kHome.x + 520, row_y(i)}, {}});
    return hits;
  }
  TypeVerdict _trans_type_by_template(const ScreenRegion&) override { return {"buy", 0.93, 0.41}; }
};

platform::RgbBytes to_bytes(const cv::Mat& rgb) {
  platform::RgbBytes out;
  out.width = rgb.cols;
  out.height = rgb.rows;
  out.data.assign(rgb.data, rgb.data + rgb.total() * 3);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  char pattern[] = "/tmp/bench_transaction_rows.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;

  auto clock = std::make_shared<FakeClock>();
  auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  const platform::Platform plat = platform::sim::make_platform(desktop);

  // The list's rows, drawn on the window's picture.
  auto draw_list = [](const std::vector<std::string>& names) {
    cv::Mat screen(800, 1280, CV_8UC3, cv::Scalar(26, 24, 22));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int y = row_y(i);
      test::draw_panel_text(screen, names[i], {kHome.x + ui_constants::TRANS_NAME_CELL.first + 6, y + 6});
      test::draw_panel_text(screen, "Buying", {kHome.x + ui_constants::TRANS_TYPE_CELL.first + 6, y + 6});
    }
    return to_bytes(screen);
  };
  platform::sim::WindowSpec spec;
  spec.pid = 7000;
  spec.executable = "Gw2-64.exe";
  spec.title = "Guild Wars 2";
  spec.rect = {0, 0, 1280, 800};
  spec.image = draw_list(kSearched);
  const platform::WindowHandle game = desktop->add_window(spec);
  desktop->force_foreground(game);

  // The same rows read by the Tesseract program and by the library in this
  // process, one after the other.
  const std::vector<std::pair<const char*, std::shared_ptr<OcrEngine>>> engines = {
      {"program", make_program_ocr_engine("tesseract")}, {"library", make_library_ocr_engine()}};
  for (const auto& [label, inner] : engines) {
    auto engine = std::make_shared<CountingEngine>(inner);
    if (!engine->version()) {
      std::fprintf(stderr, "the tesseract %s is not available\n", label);
      return 1;
    }
    UIController::Options options;
    options.templates_dir = folder;
    options.require_window = false;
    options.ocr_engine = engine;
    BenchUi ui(plat, clock, options);
    test::UIControllerPeer::ocr_available(ui) = true;

    fmt::print("bench_transaction_rows: {} rows, {} repetitions, {} engine {}\n", kRows, reps, label,
               engine->describe());
    for (const auto* names : {&kSearched, &kMixed}) {
      desktop->set_window_image(game, draw_list(*names));
      const std::string& wanted = names->front();
      double total = 0.0;
      int runs = 0, exact = 0, buy = 0;
      for (int r = 0; r < reps; ++r) {
        engine->runs = 0;
        const auto start = Steady::now();
        const auto rows = ui.transaction_rows(wanted, std::string("buy"));
        total += std::chrono::duration<double>(Steady::now() - start).count();
        runs += engine->runs;
        exact = buy = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          exact += (*names)[i] == wanted && rows[i].score >= 1.0;
          buy += rows[i].type == "buy" && rows[i].confirmed;
        }
      }
      const std::size_t wanted_rows = static_cast<std::size_t>(std::count(names->begin(), names->end(), wanted));
      const double rows_read = static_cast<double>(kRows) * reps;
      fmt::print("  {}: {:.2f} engine runs per row, {:.3f} s per row, exact names {}/{}, confirmed buy rows {}/{}\n",
                 names == &kSearched ? "searched list (all rows the wanted item)" : "ten different items",
                 runs / rows_read, total / rows_read, exact, wanted_rows, buy, kRows);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
