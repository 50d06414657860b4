// The results list's calibration at start-up: a stored region is used as it
// is unless a recalibration is asked for; a calibration that saves a region
// succeeds; one that cannot leaves the stored region in place and names the
// fallback region.

#include "bot_fixture.h"
#include "screen/layout_controller.h"

namespace coinwick::test {
namespace {

// The scripted trading post with its Home and My Transactions tab buttons
// findable by template (or not), which is all the calibrator looks for.
class CalibrationUi : public TradingPostUi {
 public:
  using TradingPostUi::TradingPostUi;
  bool tabs_visible = true;
  int searches = 0;

  std::optional<ScreenRegion> find_element_box(const std::string& name, double = 0.8,
                                               std::optional<ScreenRegion> = std::nullopt, bool = true) override {
    ++searches;
    if (!tabs_visible) return std::nullopt;
    if (name == "home.png") return ScreenRegion{960, 185, 80, 30};
    if (name == "mytrans.png") return ScreenRegion{1560, 188, 80, 30};
    return std::nullopt;
  }
  std::optional<ScreenPoint> find_element(const std::string& name, double confidence = 0.8,
                                          std::optional<ScreenRegion> region = std::nullopt,
                                          bool dump = true) override {
    const auto box = find_element_box(name, confidence, region, dump);
    if (!box) return std::nullopt;
    return ScreenPoint{box->left + box->width / 2, box->top + box->height / 2};
  }
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion> = std::nullopt,
                                       std::optional<RgbImage> = std::nullopt, const std::string& = "otsu_inv",
                                       int = 6) override {
    return {};
  }
};

class StartupCalibrationTest : public BotTest {
 protected:
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<CalibrationUi>(plat, clock, options, model);
  }
  CalibrationUi& screen() { return static_cast<CalibrationUi&>(*ui); }
  Json stored() const {
    const Json& layout = ui->layout->layout;
    if (!layout.contains("regions") || !layout["regions"].contains("results_list")) return Json();
    return layout["regions"]["results_list"];
  }
};

TEST_F(StartupCalibrationTest, StoredRegionCalibrationAndFallback) {
  const Json old = Json::array({1, 2, 3, 4});
  // The region the calibrator infers from the two tabs, from the My
  // Transactions tab that anchors the layout.
  const Json inferred = Json::array({-632, 141, 347, 550});
  struct Case {
    const char* name;
    Json stored;
    bool force;
    bool tabs_visible;
    bool result;
    bool calibrated;
    Json after;
    std::string line;
  };
  const std::vector<Case> cases{
      {"a stored region is used as it is", old, false, true, true, false, old,
       "Using the saved results region (offset [1, 2, 3, 4])."},
      {"nothing stored: calibrated and saved", Json(), false, true, true, true, inferred, ""},
      {"an empty stored region counts as none", Json::array(), false, true, true, true, inferred, ""},
      {"a recalibration replaces the stored region", old, true, true, true, true, inferred, ""},
      {"a failed recalibration keeps the stored region", old, true, false, false, true, old,
       "Auto-calibration failed; falling back to (2496, 907, 665, 577). Set the results region by hand with the "
       "region calibration tool."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "data" / "layout.json");
    build();
    if (!c.stored.is_null()) ui->layout->layout["regions"] = Json{{"results_list", c.stored}};
    screen().tabs_visible = c.tabs_visible;
    lines.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(bot->auto_calibrate(c.force), c.result);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen().searches > 0, c.calibrated);
    EXPECT_EQ(stored(), c.after);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace coinwick::test
