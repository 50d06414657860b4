#include "screen/auto_calibrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen/layout_controller.h"
#include "screen_fixture.h"
#include "scripted_ui.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const ScreenBounds FULL_HD{0, 0, 1920, 1080};

class CalibrateTest : public ScreenTest {
 protected:
  std::unique_ptr<LayoutScriptUi> make_ui(bool bind = false) {
    CaptureStdout();
    auto ui = std::make_unique<LayoutScriptUi>(plat, clock, options(bind));
    GetCapturedStdout();
    return ui;
  }
};

TEST_F(CalibrateTest, InferFromTabsArithmetic) {
  auto ui = make_ui();
  AutoCalibrator cal(*ui);
  ui->boxes["home.png"] = {960, 185, 80, 30};
  ui->boxes["mytrans.png"] = {1560, 188, 80, 30};
  Inference got = cal.infer_from_tabs(FULL_HD);
  EXPECT_EQ(got.region, (ScreenRegion{968, 344, 347, 550}));
  EXPECT_EQ(got.notes, (std::vector<std::string>{
                           "tab anchors: home=(1000,200) mytrans=(1600,203) span=600",
                           "inferred (968, 344, 347, 550) from tabs (name column)"}));
  got = cal.infer_from_tabs(FULL_HD, false);
  EXPECT_EQ(got.region, (ScreenRegion{891, 344, 796, 550}));
  EXPECT_EQ(got.notes.back(), "inferred (891, 344, 796, 550) from tabs");

  struct Case {
    const char* name;
    ScreenRegion home;
    std::optional<ScreenRegion> mytrans;
    ScreenBounds bounds;
    std::optional<ScreenRegion> region;
    std::string last_note;
  };
  const std::vector<Case> cases = {
      {"my transactions missing", {960, 185, 80, 30}, std::nullopt, FULL_HD, std::nullopt,
       "nav tabs (home/mytrans) not both found"},
      {"negative span", {960, 185, 80, 30}, ScreenRegion{700, 185, 80, 30}, FULL_HD, std::nullopt,
       "nav tabs (home/mytrans) not both found"},
      {"span 99.5", {960, 185, 80, 30}, ScreenRegion{1059, 185, 81, 30}, FULL_HD, std::nullopt,
       "nav tabs (home/mytrans) not both found"},
      {"span exactly 100 passes the tab test", {960, 185, 80, 30}, ScreenRegion{1060, 185, 80, 30}, FULL_HD,
       std::nullopt, "rejected: width 57 below minimum 200"},
      {"40 px apart vertically passes", {960, 185, 80, 30}, ScreenRegion{1560, 225, 80, 30}, FULL_HD,
       ScreenRegion{968, 344, 347, 550}, "inferred (968, 344, 347, 550) from tabs (name column)"},
      {"40.5 px apart fails", {960, 185, 80, 30}, ScreenRegion{1560, 225, 80, 31}, FULL_HD, std::nullopt,
       "nav tabs (home/mytrans) not both found"},
      {"span 345.5 is one pixel short", {960, 185, 80, 30}, ScreenRegion{1305, 185, 81, 30}, FULL_HD,
       std::nullopt, "rejected: width 199 below minimum 200"},
      {"span 346 is wide enough", {960, 185, 80, 30}, ScreenRegion{1306, 185, 80, 30}, FULL_HD,
       ScreenRegion{982, 283, 200, 317}, "inferred (982, 283, 200, 317) from tabs (name column)"},
      {"clamped to the bounds, then too small", {960, 185, 80, 30}, ScreenRegion{1560, 185, 80, 30},
       ScreenBounds{1000, 0, 1100, 1080}, std::nullopt, "rejected: width 100 below minimum 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->boxes.clear();
    ui->boxes["home.png"] = c.home;
    if (c.mytrans) ui->boxes["mytrans.png"] = *c.mytrans;
    const Inference inf = cal.infer_from_tabs(c.bounds);
    EXPECT_EQ(inf.region, c.region);
    EXPECT_EQ(inf.notes.back(), c.last_note);
  }
  // Halves of the note's numbers go to the even neighbour.
  ui->boxes["home.png"] = {100, 50, 31, 21};       // centre (115.5, 60.5)
  ui->boxes["mytrans.png"] = {700, 50, 31, 21};    // centre (715.5, 60.5)
  EXPECT_EQ(cal.infer_from_tabs(FULL_HD).notes.front(),
            "tab anchors: home=(116,60) mytrans=(716,60) span=600");
}

TEST_F(CalibrateTest, ValidateTable) {
  struct Case {
    ScreenRegion region;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {{0, 0, 200, 120}, std::nullopt},
      {{0, 0, 199, 500}, "width 199 below minimum 200"},
      {{0, 0, 300, 119}, "height 119 below minimum 120"},
      {{0, 0, 300, 918}, std::nullopt},
      {{0, 0, 300, 919}, "height 919 exceeds 85% of desktop height"},
      {{-1, 10, 300, 300}, "origin (-1, 10) is outside the desktop (0, 0, 1920, 1080)"},
      {{1700, 900, 300, 200},
       "region extends past the desktop edge (right=2000 bottom=1100, desktop right=1920 bottom=1080)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_text(c.region));
    const auto [ok, reason] = AutoCalibrator::_validate(c.region, FULL_HD);
    EXPECT_EQ(ok, !c.reason.has_value());
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(CalibrateTest, LandmarkFallback) {
  auto ui = make_ui();
  AutoCalibrator cal(*ui);
  ui->boxes["home.png"] = {960, 185, 80, 30};  // alone: the tab route fails
  ui->boxes["MaxResults.png"] = {900, 300, 120, 24};
  ui->boxes["searchbox.png"] = {100, 100, 300, 30};
  ui->boxes["LoadMore.png"] = {1000, 800, 200, 40};
  Inference got = cal.infer_results_region(FULL_HD);
  EXPECT_EQ(got.region, (ScreenRegion{900, 330, 300, 464}));
  EXPECT_EQ(got.notes, (std::vector<std::string>{
                           "nav tabs (home/mytrans) not both found", "falling back to strip landmarks",
                           "top landmark MaxResults.png at (900, 300, 120, 24)",
                           "bottom landmark LoadMore.png at (1000, 800, 200, 40)",
                           "inferred (900, 330, 300, 464)"}));
  EXPECT_EQ(std::count(ui->searched.begin(), ui->searched.end(), "searchbox.png"), 0);

  ui->boxes.erase("LoadMore.png");
  got = cal.infer_results_region(FULL_HD);
  EXPECT_EQ(got.region, std::nullopt);
  EXPECT_EQ(got.notes[got.notes.size() - 2], "no bottom landmark; using a proportional height");
  EXPECT_EQ(got.notes.back(), "rejected: width 120 below minimum 200");

  // The proportional height stops at the bounds' bottom.
  ui->boxes["MaxResults.png"] = {900, 800, 300, 24};
  EXPECT_EQ(cal.infer_results_region(FULL_HD).region, (ScreenRegion{900, 830, 300, 250}));
  // A landmark region is not clamped: it fails the check instead.
  ui->boxes["MaxResults.png"] = {1800, 300, 120, 24};
  ui->boxes["LoadMore.png"] = {1850, 800, 200, 40};
  EXPECT_EQ(cal.infer_results_region(FULL_HD).notes.back(),
            "rejected: region extends past the desktop edge (right=2050 bottom=794, desktop right=1920 "
            "bottom=1080)");

  ui->boxes.clear();
  ui->boxes["BuyFilter.png"] = {900, 300, 300, 24};
  ui->boxes["searchbox.png"] = {100, 100, 300, 30};
  ui->searched.clear();
  got = cal.infer_results_region(FULL_HD);
  EXPECT_EQ(got.notes[2], "top landmark BuyFilter.png at (900, 300, 300, 24)");
  EXPECT_EQ(ui->searched, (std::vector<std::string>{"home.png", "mytrans.png", "MaxResults.png",
                                                    "BuyFilter.png", "LoadMore.png"}));
  ui->boxes.clear();
  got = cal.infer_results_region(FULL_HD);
  EXPECT_EQ(got.notes.back(), "no top landmark matched (searchbox/BuyFilter/MaxResults)");
}

TEST_F(CalibrateTest, BoundsAreTheClientAreaElseTheDesktop) {
  auto unbound = make_ui(false);
  EXPECT_EQ(AutoCalibrator(*unbound).bounds(), FULL_HD);
  desktop->set_monitors({{0, 0, 1920, 1080}, {-1920, 0, 0, 1080}});
  EXPECT_EQ(AutoCalibrator(*unbound).bounds(), (ScreenBounds{-1920, 0, 1920, 1080}));
  EXPECT_EQ(AutoCalibrator::desktop_bounds(nullptr), ScreenBounds{});

  // Metrics that answer no width: the primary screen at the origin.
  class NoVirtualScreen : public sim::SimDesktop {
   public:
    platform::Rect virtual_screen_rect() const override { return {-100, 0, -100, 1080}; }
  };
  NoVirtualScreen odd;
  odd.set_monitors({{0, 0, 1600, 900}});
  EXPECT_EQ(AutoCalibrator::desktop_bounds(&odd), (ScreenBounds{0, 0, 1600, 900}));

  add_game({100, 50, 2020, 1130}, textured(1920, 1080, 3));
  auto bound = make_ui(true);
  EXPECT_EQ(AutoCalibrator(*bound).bounds(), (ScreenBounds{100, 50, 2020, 1130}));
}

class CalibrationRunTest : public CalibrateTest {
 protected:
  void SetUp() override {
    CalibrateTest::SetUp();
    ui = make_ui();
    ui->boxes["home.png"] = {960, 185, 80, 30};
    ui->boxes["mytrans.png"] = {1560, 188, 80, 30};
    cal = std::make_unique<AutoCalibrator>(*ui);
  }
  std::pair<std::optional<ScreenRegion>, bool> run(bool save = true, bool require_text = true) {
    CaptureStdout();
    auto answer = cal->calibrate_results_region(save, require_text);
    out = GetCapturedStdout();
    return answer;
  }
  static std::vector<OcrLine> lines(std::initializer_list<const char*> texts) {
    std::vector<OcrLine> out;
    for (const char* t : texts) out.push_back(OcrLine{t, {}});
    return out;
  }

  std::unique_ptr<LayoutScriptUi> ui;
  std::unique_ptr<AutoCalibrator> cal;
  std::string out;
  const ScreenRegion region{968, 344, 347, 550};
  const std::string heading =
      "Auto-calibrating the results region...\n"
      "  - tab anchors: home=(1000,200) mytrans=(1600,203) span=600\n"
      "  - inferred (968, 344, 347, 550) from tabs (name column)\n";
};

TEST_F(CalibrationRunTest, VerifyRegionCountsUsableLines) {
  ui->ocr_lines = lines({"Mystic Coin", "ab", "a-b", "--"});
  auto [enough, kept] = cal->verify_region(region);
  EXPECT_TRUE(enough);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "Mystic Coin");
  EXPECT_EQ(ui->ocr_regions, std::vector<ScreenRegion>{region});
  EXPECT_FALSE(cal->verify_region(region, 2).first);
  ui->ocr_lines = lines({"a b"});
  EXPECT_TRUE(cal->verify_region(region).first);
}

TEST_F(CalibrationRunTest, SuccessfulRunRecordsAndForgetsTheAnchor) {
  ui->ocr_lines = lines({"Mystic Coin", "ab", "a-b", "--"});
  EXPECT_EQ(run(), std::make_pair(std::optional<ScreenRegion>(region), true));
  EXPECT_EQ(out, heading +
                     "  OCR check passed (1 line(s) read).\n"
                     "Anchor mytrans.png at (1600, 203)\n"
                     "Adopted 'mytrans.png' as the layout anchor.\n"
                     "Recorded region 'results_list' as [-632, 141, 347, 550]\n"
                     "  Saved 'results_list' = (968, 344, 347, 550)\n");
  EXPECT_EQ(ui->layout->_anchor_cache, std::nullopt);
  EXPECT_EQ(read_json_file(dir / "layout.json")["regions"]["results_list"].dump(), "[-632,141,347,550]");
}

TEST_F(CalibrationRunTest, ReadNothingSaysSavedOnlyAfterASave) {
  EXPECT_EQ(run(), std::make_pair(std::optional<ScreenRegion>(region), true));
  EXPECT_EQ(out, heading +
                     "Anchor mytrans.png at (1600, 203)\n"
                     "Adopted 'mytrans.png' as the layout anchor.\n"
                     "Recorded region 'results_list' as [-632, 141, 347, 550]\n"
                     "  OCR read nothing in the inferred region. This is expected if no search has been run "
                     "yet; the region was still saved.\n"
                     "  Saved 'results_list' = (968, 344, 347, 550)\n");

  EXPECT_EQ(run(true, false).second, true);
  EXPECT_THAT(out, ::testing::Not(HasSubstr("OCR")));

  EXPECT_EQ(run(false), std::make_pair(std::optional<ScreenRegion>(region), false));
  EXPECT_EQ(out, heading +
                     "  OCR read nothing in the inferred region. This is expected if no search has been run "
                     "yet.\n");
}

TEST_F(CalibrationRunTest, NoVisibleAnchorIsNotSaved) {
  ui->layout->layout["anchor"] = "custom.png";
  CaptureStdout();
  ui->layout->find_anchor();
  GetCapturedStdout();
  const auto cached = ui->layout->_anchor_cache;
  EXPECT_EQ(run(), std::make_pair(std::optional<ScreenRegion>(region), false));
  EXPECT_EQ(out, heading +
                     "Cannot record a region without a visible anchor.\n"
                     "  OCR read nothing in the inferred region. This is expected if no search has been run "
                     "yet.\n"
                     "  Could not save the region (no anchor visible).\n");
  EXPECT_EQ(ui->layout->_anchor_cache, cached);
  EXPECT_FALSE(std::filesystem::exists(dir / "layout.json"));
}

TEST_F(CalibrationRunTest, BothRoutesFailing) {
  ui->boxes.clear();
  EXPECT_EQ(run(), std::make_pair(std::optional<ScreenRegion>(), false));
  EXPECT_EQ(out,
            "Auto-calibrating the results region...\n"
            "  - nav tabs (home/mytrans) not both found\n"
            "  - falling back to strip landmarks\n"
            "  - no top landmark matched (searchbox/BuyFilter/MaxResults)\n"
            "  Could not infer the region from landmarks.\n");
  EXPECT_TRUE(ui->ocr_regions.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "layout.json"));
}

}  // namespace
}  // namespace coinwick::test
