// The saved-screen check: the harness's crop and state, and the check
// command on screens the tests compose themselves (loading rings, coin
// strips and a screen without the trading post), recorded, compared and
// changed.

#include "diagnostics/saved_screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "common/files.h"
#include "common/json_io.h"
#include "support/digit_drawing.h"
#include "support/temp_dir.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using test_screens::Json;

TEST(SavedScreenCropTest, ClampsToTheSavedScreenAndCopies) {
  cv::Mat screen(50, 100, CV_8UC3);
  cv::randu(screen, 0, 255);
  auto ui = test_screens::controller(screen);
  struct Case {
    std::optional<ScreenRegion> asked;
    std::optional<ScreenRegion> got;
  };
  const Case cases[] = {
      {.asked = std::nullopt, .got = ScreenRegion{0, 0, 100, 50}},
      {.asked = ScreenRegion{-10, -5, 30, 20}, .got = ScreenRegion{0, 0, 20, 15}},
      {.asked = ScreenRegion{90, 40, 30, 20}, .got = ScreenRegion{90, 40, 10, 10}},
      {.asked = ScreenRegion{120, 0, 10, 10}, .got = std::nullopt},
      {.asked = ScreenRegion{10, 10, 0, 5}, .got = std::nullopt},
      {.asked = ScreenRegion{10, 10, -5, 5}, .got = std::nullopt},
  };
  for (const Case& c : cases) {
    const auto shot = ui->capture(c.asked);
    ASSERT_EQ(shot.has_value(), c.got.has_value());
    if (!shot) continue;
    EXPECT_EQ(shot->region, *c.got);
    EXPECT_EQ(cv::norm(shot->image, screen(cv::Rect(c.got->left, c.got->top, c.got->width, c.got->height)),
                       cv::NORM_INF),
              0.0);
  }
  const cv::Mat before = screen.clone();
  ui->capture(ScreenRegion{0, 0, 10, 10})->image.setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(cv::norm(screen, before, cv::NORM_INF), 0.0) << "a crop shares no pixels with the saved screen";
}

TEST(SavedScreenHarnessTest, StoresNothingAndRemembersNoSearchBox) {
  const fs::path root = fresh_temp_dir("cw_harness");
  app_paths::set_project_root(root);
  test_screens::set_DIR(root / "data" / "test_screens");
  cv::Mat screen(60, 80, CV_8UC3, cv::Scalar(10, 20, 30));
  auto ui = test_screens::controller(screen);
  test_screens::FakeState state;
  EXPECT_EQ(state.get("tab_ends", 7), 7);
  state.set("tab_ends", Json::array({1, 2}));
  EXPECT_EQ(state.get("tab_ends"), Json::array({1, 2}));
  state.remember_searchbox({5, 6});
  state.remember_searchbox_offset({1.0, 2.0});
  EXPECT_EQ(state.get_searchbox(), std::nullopt);
  EXPECT_EQ(state.get_searchbox_offset(), std::make_pair(-225, 74));

  EXPECT_EQ(ui->learn_gold_glyphs(), 0);
  ui->_learn_price_glyphs({cv::Mat(10, 6, CV_8UC1, cv::Scalar(255))}, 5);
  EXPECT_EQ(ui->_save_diag("x", screen), std::nullopt);
  EXPECT_EQ(ui->_gold_glyph_path(), root / "data" / "test_screens" / "gold_glyphs");
  EXPECT_EQ(ui->_price_glyph_dir(), root / "data" / "test_screens" / "price_glyphs");
  EXPECT_FALSE(fs::exists(root / "data" / "_diag"));
  EXPECT_FALSE(fs::exists(root / "data" / "bot_state.json"));

  // A long pause of the screen layer returns at once.
  const auto start = std::chrono::steady_clock::now();
  ui->input->sleep(30.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove_all(root);
}

TEST(SavedScreenDisplayTest, ShowsValuesAsTheCheckPrintsThem) {
  struct Case {
    Json value;
    std::string shown;
  };
  const Case cases[] = {
      {.value = nullptr, .shown = "None"},
      {.value = true, .shown = "True"},
      {.value = false, .shown = "False"},
      {.value = "place_order", .shown = "'place_order'"},
      {.value = 12, .shown = "12"},
      {.value = Json::array({3, nullptr, "a"}), .shown = "[3, None, 'a']"},
      {.value = Json{{"k", false}}, .shown = "{'k': False}"},
      {.value = Json::array(), .shown = "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(test_screens::display(c.value), c.shown) << c.shown;
}

// A saved-screen folder in a program folder of its own.
class SavedScreenCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_temp_dir("cw_screens");
    app_paths::set_project_root(root);
    dir = root / "data" / "test_screens";
    fs::create_directories(dir);
    test_screens::set_DIR(dir);
  }
  void TearDown() override { fs::remove_all(root); }

  // A dark, textured trading-post panel; with a gold loading ring where the
  // ring shows relative to the Home tab at (380, 110).
  static cv::Mat stuck_panel(bool ring) {
    cv::Mat panel(560, 760, CV_8UC3);
    cv::randu(panel, 15, 45);
    if (ring) cv::circle(panel, {380 + 237, 110 + 301}, 18, cv::Scalar(220, 170, 40), 3, cv::LINE_8);
    return panel;
  }

  void save(const std::string& name, const cv::Mat& rgb) const {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(write_image(dir / name, bgr));
  }

  int check(std::vector<std::string> args, std::string* printed = nullptr) const {
    std::ostringstream out;
    const int status = test_screens::main(args, out);
    if (printed) *printed = out.str();
    return status;
  }

  fs::path root;
  fs::path dir;
};

TEST_F(SavedScreenCheckTest, RecordsThenComparesAndReportsAChangedScreen) {
  save("stuck_ring.png", stuck_panel(true));
  save("stuck_idle.png", stuck_panel(false));
  save("gold_a.png", coin_strip({"12", "34", "56"}));
  cv::Mat desk(300, 400, CV_8UC3);
  cv::randu(desk, 0, 255);
  save("screen_desk.webp", desk);

  std::string out;
  EXPECT_EQ(check({}, &out), 0) << "the first run records without --record";
  EXPECT_NE(out.find("Recorded 4 screen(s) to " + (dir / "expected.json").string() + "."), std::string::npos) << out;
  // Reading order: full screens, then coin strips, then stuck panels.
  const auto at = [&](const std::string& s) { return out.find("  read " + s + " ("); };
  EXPECT_LT(at("screen_desk.webp"), at("gold_a.png"));
  EXPECT_LT(at("gold_a.png"), at("stuck_idle.png"));
  EXPECT_LT(at("stuck_idle.png"), at("stuck_ring.png"));

  const std::string text = *read_file(dir / "expected.json");
  EXPECT_EQ(text.back(), '}') << "no line break after the closing brace";
  const Json expected = parse_json(text);
  EXPECT_EQ(expected["stuck_ring.png"], (Json{{"loading_ring", true}}));
  EXPECT_EQ(expected["stuck_idle.png"], (Json{{"loading_ring", false}}));
  ASSERT_EQ(expected["screen_desk.webp"].size(), 9u) << "no buy dialog: nine readings";
  EXPECT_EQ(expected["screen_desk.webp"]["trading_post"], Json::array({false, false}));
  EXPECT_EQ(expected["screen_desk.webp"].begin().key(), "active_tab") << "keys sorted";
  const Json& gold = expected["gold_a.png"];
  if (gold["copper"].is_null()) {
    EXPECT_TRUE(gold["detail"].is_string());
  } else {
    const Json& d = gold["detail"];
    EXPECT_EQ(gold["copper"].get<int64_t>(),
              d[0].get<int64_t>() * 10000 + d[1].get<int64_t>() * 100 + d[2].get<int64_t>());
  }

  EXPECT_EQ(check({}, &out), 0);
  EXPECT_NE(out.find("4/4 screens read as expected."), std::string::npos) << out;
  EXPECT_EQ(out.find("CHANGED"), std::string::npos) << out;

  save("stuck_idle.png", stuck_panel(true));
  EXPECT_EQ(check({}, &out), 1);
  EXPECT_NE(out.find("CHANGED stuck_idle.png:\n    loading_ring: expected False, got True\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("3/4 screens read as expected."), std::string::npos) << out;
  EXPECT_EQ(parse_json(*read_file(dir / "expected.json")), expected) << "a comparison never writes";
}

TEST_F(SavedScreenCheckTest, GoneScreensDoNotDriveTheSummaryBelowZero) {
  save("stuck_ring.png", stuck_panel(true));
  atomic_write(dir / "expected.json", R"({"stuck_gone.png": {"loading_ring": false}, "gold_x.png": {"copper": null}})");
  std::string out;
  EXPECT_EQ(check({}, &out), 1);
  EXPECT_NE(out.find("CHANGED gold_x.png:\n"), std::string::npos) << "null against missing prints no key: " << out;
  EXPECT_NE(out.find("CHANGED stuck_gone.png:\n    loading_ring: expected False, got None\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("CHANGED stuck_ring.png:\n    loading_ring: expected None, got True\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("0/1 screens read as expected."), std::string::npos) << out;

  EXPECT_EQ(check({"--record"}, &out), 0);
  EXPECT_EQ(parse_json(*read_file(dir / "expected.json")), (Json{{"stuck_ring.png", {{"loading_ring", true}}}}))
      << "recording replaces the file whole";
}

TEST_F(SavedScreenCheckTest, AnUndecodableScreenStopsTheCheckAndRecordsNothing) {
  atomic_write(dir / "gold_bad.png", "not an image");
  std::ostringstream out;
  EXPECT_THROW(test_screens::main({"--record"}, out), IoError);
  EXPECT_FALSE(fs::exists(dir / "expected.json"));
}

TEST_F(SavedScreenCheckTest, RecordingWithNoScreensWritesAnEmptyObject) {
  std::string out;
  EXPECT_EQ(check({"--record"}, &out), 0);
  EXPECT_EQ(*read_file(dir / "expected.json"), "{}");
  EXPECT_NE(out.find("Recorded 0 screen(s)"), std::string::npos);
}

TEST_F(SavedScreenCheckTest, AFirstRunWithoutTheFolderRecordsNoScreens) {
  fs::remove_all(root / "data");
  std::string out;
  EXPECT_EQ(check({}, &out), 0) << out;
  EXPECT_EQ(read_file(dir / "expected.json"), "{}");
  EXPECT_NE(out.find("Recorded 0 screen(s) to " + (dir / "expected.json").string() + "."), std::string::npos) << out;
}

TEST_F(SavedScreenCheckTest, ARecordThatCannotBeWrittenNamesItsTemporaryFile) {
  // A folder below a file: no one, root included, can write there.
  atomic_write(root / "data" / "blocked", "a file");
  const fs::path expected = root / "data" / "blocked" / "test_screens" / "expected.json";
  test_screens::set_DIR(expected.parent_path());
  std::ostringstream out;
  try {
    test_screens::main({"--record"}, out);
    ADD_FAILURE() << "recorded into a folder below a file";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("'" + expected.string() + ".tmp."), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace coinwick::test
