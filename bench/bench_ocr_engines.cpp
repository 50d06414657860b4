// Seconds per OCR call with the Tesseract program and with the library in
// this process, on the same crops in the same run.
// Usage: bench_ocr_engines [calls per crop, default 20]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "screen/ocr_library_engine.h"
#include "support/drawn_text.h"

using namespace coinwick;

namespace {

double seconds_per_call(int calls, const std::function<void()>& call) {
  call();  // warm the file cache and the engine
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const cv::Mat name = test::draw_text({.lines = {"Glob of Ectoplasm"}, .height = 26});
  const cv::Mat digits = test::draw_text({.lines = {"1250"}, .height = 30, .grey = true});
  const cv::Mat list = test::draw_text(
      {.lines = {"Mithril Ore", "Elder Wood Log", "Vial of Powerful Blood", "Glob of Ectoplasm", "Pile of Crystalline Dust",
                 "Superior Sigil of Force"},
       .height = 22});
  const std::string digit_config = "--psm 7 -c tessedit_char_whitelist=0123456789";

  auto program = make_program_ocr_engine("tesseract");
  const auto load_start = std::chrono::steady_clock::now();
  auto library = make_library_ocr_engine();
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

  struct Case {
    const char* name;
    std::function<void(OcrEngine&)> run;
  };
  const std::vector<Case> cases = {
      {"name line (TSV, psm 7)", [&](OcrEngine& e) { e.tsv(name, 7); }},
      {"digit field (text, whitelist, psm 7)", [&](OcrEngine& e) { e.text(digits, digit_config); }},
      {"list crop, 6 lines (TSV, psm 6)", [&](OcrEngine& e) { e.tsv(list, 6); }},
  };
  std::printf("library load: %.3f s; %d calls per crop\n", load, calls);
  std::printf("%-40s %12s %12s %8s\n", "crop", "program s", "library s", "ratio");
  for (const Case& c : cases) {
    const double p = seconds_per_call(calls, [&] { c.run(*program); });
    const double l = seconds_per_call(calls, [&] { c.run(*library); });
    std::printf("%-40s %12.4f %12.4f %7.1fx\n", c.name, p, l, p / l);
  }
  return 0;
}
