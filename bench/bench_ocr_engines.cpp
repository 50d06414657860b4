// Seconds per OCR call with the Tesseract program and with the library in
// this process, on the same crops in the same run: for each crop the median
// over repetitions of the mean time of a call, the medians' ratio, and the
// least and greatest ratio of the two engines within one repetition. Two
// crops are a results list as the search reads it, before and after giving
// the engine only the rows' band and the name column; the machine's load is
// printed before and after. Last, how long a read of a whole window goes on
// after a stop that comes at a random moment of it, for each engine with the
// stop asked and with it not asked (the read then ends on its own).
// Usage: bench_ocr_engines [calls per crop, default 10] [repetitions, default 5] [stops, default 20]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "common/errors.h"
#include "screen/list_extent.h"
#include "screen/ocr_library_engine.h"
#include "support/drawn_list.h"
#include "support/drawn_text.h"

using namespace coinwick;

namespace {

using coinwick::bench::median;
using coinwick::bench::load_average;

double seconds_per_call(int calls, const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// A list as the readers hand it to the engine: grey, enlarged twice, the
// text made dark on light.
cv::Mat prepared(const cv::Mat& rgb) {
  cv::Mat gray, big, out;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  cv::resize(gray, big, cv::Size(), 2, 2, cv::INTER_CUBIC);
  cv::threshold(big, out, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return out;
}

// Seconds from each of `stops` stops, at random moments of a read of `page`,
// to the end of that read.
std::vector<double> after_stops(OcrEngine& engine, std::atomic<bool>& stop, const cv::Mat& page, int stops) {
  using Clock = std::chrono::steady_clock;
  stop = false;
  const auto start = Clock::now();
  engine.tsv(page, 3);
  const double whole = std::chrono::duration<double>(Clock::now() - start).count();
  std::mt19937 rng(82);
  std::uniform_real_distribution<double> moment(0.0, whole);
  std::vector<double> out;
  for (int i = 0; i < stops; ++i) {
    stop = false;
    Clock::time_point stopped_at;
    std::thread stopper([&, at = moment(rng)] {
      std::this_thread::sleep_for(std::chrono::duration<double>(at));
      stopped_at = Clock::now();
      stop = true;
    });
    try {
      engine.tsv(page, 3);
    } catch (const BotStopped&) {
      // What the stop asked for.
    }
    const auto end = Clock::now();
    stopper.join();
    if (end < stopped_at) continue;  // the read ended before the stop came
    out.push_back(std::chrono::duration<double>(end - stopped_at).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int stops = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  const cv::Mat name = test::draw_text({.lines = {"Glob of Ectoplasm"}, .height = 26});
  const cv::Mat digits = test::draw_text({.lines = {"1250"}, .height = 30, .grey = true});
  const cv::Mat list = test::draw_text(
      {.lines = {"Mithril Ore", "Elder Wood Log", "Vial of Powerful Blood", "Glob of Ectoplasm", "Pile of Crystalline Dust",
                 "Superior Sigil of Force"},
       .height = 22});
  // The search's results region: three names and their counts, 520 x 200.
  const test::DrawnList results_spec{
      .rows = {"Grand Tin-Plated Lantern", "Tin-Plated Lantern", "Tin-Plated Lantern Kit"},
      .height = 18, .pitch = 56, .width = 520};
  cv::Mat results = test::draw_list(results_spec);
  results = results(cv::Rect(0, 0, 520, std::min(200, results.rows))).clone();
  const cv::Mat results_whole = prepared(results);
  const cv::Mat results_names = prepared(results(list_extent(results).names));
  const std::string digit_config = "--psm 7 -c tessedit_char_whitelist=0123456789";

  auto program = make_program_ocr_engine("tesseract");
  const auto load_start = std::chrono::steady_clock::now();
  auto library = make_library_ocr_engine();
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

  struct Case {
    std::string name;
    std::function<void(OcrEngine&)> run;
  };
  const std::vector<Case> cases = {
      {"name line (TSV, psm 7)", [&](OcrEngine& e) { e.tsv(name, 7); }},
      {"digit field (text, whitelist, psm 7)", [&](OcrEngine& e) { e.text(digits, digit_config); }},
      {"list crop, 6 lines (TSV, psm 6)", [&](OcrEngine& e) { e.tsv(list, 6); }},
      {"results, whole region " + std::to_string(results_whole.cols) + "x" + std::to_string(results_whole.rows),
       [&](OcrEngine& e) { e.tsv(results_whole, 6); }},
      {"results, names only " + std::to_string(results_names.cols) + "x" + std::to_string(results_names.rows),
       [&](OcrEngine& e) { e.tsv(results_names, 6); }},
  };
  std::printf("library load: %.3f s; %d calls per crop, medians of %d repetitions; load average %s\n", load, calls,
              reps, load_average().c_str());
  std::printf("%-40s %12s %12s %8s %14s\n", "crop", "program s", "library s", "ratio", "over runs");
  for (const Case& c : cases) {
    // Warm the file cache and both engines.
    c.run(*program);
    c.run(*library);
    std::vector<double> p, l, ratios;
    for (int rep = 0; rep < reps; ++rep) {
      p.push_back(seconds_per_call(calls, [&] { c.run(*program); }));
      l.push_back(seconds_per_call(calls, [&] { c.run(*library); }));
      ratios.push_back(p.back() / l.back());
    }
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-40s %12.4f %12.4f %7.1fx %6.1f-%.1fx\n", c.name.c_str(), median(p), median(l),
                median(p) / median(l), *least, *most);
  }

  const cv::Mat page = test::draw_whole_window_page();
  std::atomic<bool> asked{false};
  std::atomic<bool> stop{false};
  const auto stopping = [&] { return asked && stop; };
  auto stoppable_program = make_program_ocr_engine("tesseract", 20.0, stopping);
  auto stoppable_library = make_library_ocr_engine({.stop_requested = stopping});
  std::printf("\na stop during a read of a whole window (%dx%d, TSV, psm 3), %d stops at random moments; load average %s\n",
              page.cols, page.rows, stops, load_average().c_str());
  std::printf("%-10s %-16s %12s %12s\n", "engine", "stop", "median s", "most s");
  for (const auto& [name, engine] : {std::pair<const char*, OcrEngine*>{"program", stoppable_program.get()},
                                     std::pair<const char*, OcrEngine*>{"library", stoppable_library.get()}}) {
    for (const bool ask : {false, true}) {
      asked = ask;
      const std::vector<double> seconds = after_stops(*engine, stop, page, stops);
      std::printf("%-10s %-16s %12.3f %12.3f\n", name, ask ? "asked" : "not asked", median(seconds),
                  *std::max_element(seconds.begin(), seconds.end()));
    }
  }
  std::printf("load average %s\n", load_average().c_str());
  return 0;
}
