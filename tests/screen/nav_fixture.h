#pragma once
// A controller on the simulated desktop whose template matches are scripted
// by template name (each with its score and centre), for the tab, open-state
// and search-box tests, which reason about scores and positions.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guard_fixture.h"
#include "screen/ui_controller.h"
#include "support/memory_state.h"
#include "support/scripted_ocr.h"

namespace coinwick::test {

// A line of words side by side from x = `left`, 8 px a character, one
// character apart, 12 px high.
inline OcrLine line_of(const std::string& text, int left = 100, int top = 200) {
  OcrLine line{text, {}};
  int x = left;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const int w = static_cast<int>(end - start) * 8;
      line.words.push_back({text.substr(start, end - start), x, top, w, 12});
      x += w + 8;
    }
    start = end + 1;
  }
  return line;
}

class NavScriptUi : public UIController {
 public:
  using UIController::UIController;

  struct Found {
    double score = 0.0;
    ScreenPoint center;
  };
  // Template -> where it matches; a region that does not hold the centre
  // finds nothing there.
  std::map<std::string, Found> found;
  std::vector<std::pair<std::string, std::optional<ScreenRegion>>> asked;
  // Scores of the one-scale matcher by template name.
  std::map<std::string, double> fast;
  int fast_calls = 0;
  std::optional<std::string> dialog;

  std::optional<MatchDetail> _match_detail(const std::string& name, std::optional<ScreenRegion> region,
                                           std::optional<std::vector<double>>) override {
    asked.emplace_back(name, region);
    const auto it = found.find(name);
    if (it == found.end() || !holds(region, it->second.center)) return std::nullopt;
    return MatchDetail{it->second.score, it->second.center, {}, 1.0, "gray"};
  }
  double match_score(const std::string& name, std::optional<ScreenRegion> region) override {
    const auto m = _match_detail(name, region, std::nullopt);
    return m ? m->score : 0.0;
  }
  std::optional<ScreenPoint> find_element(const std::string& name, double confidence,
                                          std::optional<ScreenRegion> region, bool) override {
    const auto m = _match_detail(name, region, std::nullopt);
    if (!m || m->score < confidence_for(name, confidence)) return std::nullopt;
    return m->center;
  }
  // Each template loads as a one-row picture as wide as its place in `fast`
  // order, so that the one-scale matcher can tell them apart.
  std::optional<cv::Mat> _load_template(const std::string& name) override {
    int i = 1;
    for (const auto& [n, score] : fast) {
      if (n == name) return cv::Mat(1, i, CV_8UC1, cv::Scalar(0));
      ++i;
    }
    return std::nullopt;
  }
  std::optional<SingleMatch> _match_pass(const cv::Mat& templ, const cv::Mat&, double, const std::string&) override {
    ++fast_calls;
    int i = 1;
    for (const auto& [n, score] : fast) {
      if (i++ == templ.cols) return SingleMatch{score, {}, {}};
    }
    return std::nullopt;
  }
  std::optional<ErrorPopupInfo> error_popup() override { return std::nullopt; }
  std::optional<std::string> any_dialog_state(double) override { return dialog; }

 private:
  static bool holds(const std::optional<ScreenRegion>& r, const ScreenPoint& p) {
    return !r || (p.x >= r->left && p.x < r->right() && p.y >= r->top && p.y < r->bottom());
  }
};

class NavTest : public GuardTest {
 protected:
  template <class Ui = NavScriptUi>
  std::unique_ptr<Ui> make_nav(UiStateStore* store = nullptr) {
    UIController::Options o = options(true, false);
    o.state = store;
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    auto ui = std::make_unique<Ui>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    return ui;
  }

  // The whole-window searches made so far.
  static int searches(const NavScriptUi& ui) {
    int n = 0;
    for (const auto& [name, region] : ui.asked) n += region ? 0 : 1;
    return n;
  }

  std::shared_ptr<ScriptedOcrEngine> ocr = std::make_shared<ScriptedOcrEngine>();
  MemoryStateStore store;
};

}  // namespace coinwick::test
