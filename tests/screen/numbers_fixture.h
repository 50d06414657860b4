#pragma once
// The number readers' tests: a controller bound to a game window on the
// simulated desktop, reading with a scripted OCR engine (or the real
// Tesseract program), whose tab slots, template matches and text lines
// are scripted.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_io.h"
#include "guard_fixture.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"
#include "support/digit_drawing.h"
#include "support/scripted_ocr.h"

namespace coinwick::test {

class NumbersUi : public UIController {
 public:
  using UIController::UIController;

  std::map<std::string, ScreenPoint> tabs;
  // Template -> the scores _match_detail answers, one per call (the last
  // one repeats); absent templates are not found.
  std::map<std::string, std::vector<double>> scores;
  std::map<std::string, ScreenPoint> centres;
  std::vector<MatchHit> cancel_hits;
  std::vector<OcrLine> lines;
  int lines_calls = 0;
  int match_calls = 0;

  std::optional<ScreenPoint> tab_slot(const std::string& name, double = 0.9) override {
    auto it = tabs.find(name);
    if (it == tabs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<MatchDetail> _match_detail(const std::string& name, std::optional<ScreenRegion> = std::nullopt,
                                           std::optional<std::vector<double>> = std::nullopt) override {
    ++match_calls;
    auto it = scores.find(name);
    if (it == scores.end() || it->second.empty()) return std::nullopt;
    const double score = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    MatchDetail d;
    d.score = score;
    d.center = centres.count(name) ? centres[name] : ScreenPoint{600, 500};
    d.mode = "gray";
    return d;
  }
  std::vector<MatchHit> find_all_elements(const std::string&, double = 0.8, std::optional<ScreenRegion> = std::nullopt,
                                          int = 8) override {
    return cancel_hits;
  }
  std::optional<ScreenPoint> find_element(const std::string& name, double confidence = 0.8,
                                          std::optional<ScreenRegion> = std::nullopt, bool = true) override {
    auto it = scores.find(name);
    if (it == scores.end() || it->second.empty() || it->second.front() < confidence) return std::nullopt;
    return centres.count(name) ? centres[name] : ScreenPoint{600, 500};
  }
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion> = std::nullopt, std::optional<RgbImage> = std::nullopt,
                                       const std::string& = "otsu_inv", int = 6) override {
    ++lines_calls;
    return lines;
  }
};

class NumbersTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    ocr = std::make_shared<test::ScriptedOcrEngine>();
  }

  std::unique_ptr<NumbersUi> make_ui(std::shared_ptr<OcrEngine> engine = nullptr) {
    UIController::Options o = options(true, false);
    o.ocr_engine = engine ? engine : ocr;
    ::testing::internal::CaptureStdout();
    auto ui = std::make_unique<NumbersUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    return ui;
  }

  // Puts `rgb` on the game's screen with its top-left at screen (x, y).
  void show(const cv::Mat& rgb, int x, int y) {
    paste(game_image, rgb, x - kGameRect.left, y - kGameRect.top);
    desktop->set_window_image(game, to_bytes(game_image));
  }

  // Queues plain-text answers of the scripted engine.
  void answer(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) ocr->text_answers.push_back({t, std::nullopt});
  }

  std::shared_ptr<test::ScriptedOcrEngine> ocr;
};

// Runs `body` and answers what it printed.
template <class Body>
std::string printed(Body&& body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace coinwick::test
