#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/freetype.hpp>

#include "guard_fixture.h"
#include "screen/ocr_cache.h"
#include "support/ocr_tsv.h"
#include "support/scripted_ocr.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A game window on the simulated desktop and a controller whose OCR engine
// the test chooses.
class OcrReaderTest : public GuardTest {
 protected:
  std::unique_ptr<UIController> make_with(std::shared_ptr<OcrEngine> engine, int scale = 2) {
    UIController::Options o = options(true, false);
    o.ocr_engine = std::move(engine);
    o.ocr_scale = scale;
    CaptureStdout();
    auto ui = std::make_unique<UIController>(plat, clock, o);
    GetCapturedStdout();
    return ui;
  }

  std::shared_ptr<ScriptedOcrEngine> ocr = std::make_shared<ScriptedOcrEngine>();
};

std::vector<std::string> texts(const std::vector<OcrLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Rows out of order, confidences at and around the minimum, blank and padded
// words, and a line whose only word is dropped.
constexpr const char* kTable =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "1\t1\t0\t0\t0\t0\t0\t0\t400\t100\t-1\t\n"
    "5\t1\t1\t2\t1\t1\t10\t40\t50\t20\t96.5\tsecond\n"
    "5\t1\t2\t1\t1\t1\t10\t80\t50\t20\t91\tthird\n"
    "5\t1\t1\t1\t2\t1\t205\t31\t57\t19\t30\tIron\n"
    "5\t1\t1\t1\t2\t2\t270\t31\t40\t19\t29.9\tcut\n"
    "5\t1\t1\t1\t2\t3\t270\t31\t40\t19\t-1\tnone\n"
    "5\t1\t1\t1\t2\t4\t270\t31\t40\t19\tx\tnan\n"
    "5\t1\t1\t1\t2\t5\t270\t31\t40\t19\t95\t   \n"
    "5\t1\t1\t1\t2\t6\t280\t31\t51\t19\t88\t  Ore  \n"
    "5\t1\t3\t1\t1\t1\t10\t90\t50\t20\t12\tgone\n";

TEST_F(OcrReaderTest, TheEnginesTableBecomesLinesInBlockParagraphLineOrder) {
  auto ui = make_with(ocr);
  ocr->on_tsv = [](const cv::Mat&, int) { return std::string(kTable); };
  const cv::Mat crop(50, 200, CV_8UC3, cv::Scalar(20, 20, 20));

  const auto lines = ui->read_text_lines(ScreenRegion{400, 300, 200, 50}, crop);
  EXPECT_THAT(texts(lines), ElementsAre("Iron Ore", "second", "third"));
  const OcrWord& iron = lines[0].words[0];
  EXPECT_EQ((std::array{iron.left, iron.top, iron.width, iron.height}), (std::array{502, 315, 28, 9}));
  // The engine got the crop enlarged twice, one channel, page mode 6.
  ASSERT_EQ(ocr->calls.size(), 1u);
  EXPECT_EQ(ocr->calls[0].psm, 6);
  EXPECT_EQ(ocr->calls[0].image.channels(), 1);
  EXPECT_EQ(ocr->calls[0].image.size(), cv::Size(400, 100));

  // A passed image with no region keeps image pixels.
  const OcrWord bare = ui->read_text_lines(std::nullopt, crop)[0].words[0];
  EXPECT_EQ((std::array{bare.left, bare.top, bare.width, bare.height}), (std::array{102, 15, 28, 9}));

  // Columns go by the header's names in whatever order they come; a row cut
  // short before its box ends holds no place and is dropped, not read past.
  ocr->on_tsv = [](const cv::Mat&, int) {
    return std::string(
        "text\tconf\tleft\ttop\twidth\theight\tline_num\tpar_num\tblock_num\n"
        "Iron\t95\t205\t31\t57\t19\t1\t1\t1\n"
        "Ore\t88\t280\t31\t51\t19\t1\t1\t1\n"
        "Tin\t95\t300\t31\n");
  };
  const auto reordered = ui->read_text_lines(ScreenRegion{400, 300, 200, 50}, crop);
  EXPECT_THAT(texts(reordered), ElementsAre("Iron Ore"));
  ASSERT_FALSE(reordered.empty());
  const OcrWord& ore = reordered[0].words[1];
  EXPECT_EQ((std::array{ore.left, ore.top, ore.width, ore.height}), (std::array{540, 315, 25, 9}));
}

TEST_F(OcrReaderTest, BoxesComeFromTheRegionActuallyCaptured) {
  auto ui = make_with(ocr, 1);
  ocr->on_tsv = [](const cv::Mat&, int) { return tsv_of({{.text = "Iron", .left = 5, .top = 7, .width = 30}}); };
  // The game's client area starts at (100, 50): the region is cut there.
  CaptureStdout();
  const auto lines = ui->read_text_lines(ScreenRegion{40, 20, 200, 100});
  GetCapturedStdout();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].words[0].left, 105);
  EXPECT_EQ(lines[0].words[0].top, 57);
  EXPECT_EQ(lines[0].words[0].width, 30);
  EXPECT_EQ(ocr->calls[0].image.size(), cv::Size(140, 70));
}

TEST_F(OcrReaderTest, EngineFailureReachesTheCallerAndNoEngineReadsNothing) {
  auto ui = make_with(ocr);
  ocr->tsv_answers.push_back({"", std::string("engine crashed")});
  EXPECT_THROW(ui->read_text_lines(ScreenRegion{200, 100, 100, 40}), OcrError);

  ocr->version_answer.reset();
  auto blind = make_with(ocr);
  ocr->calls.clear();
  EXPECT_TRUE(blind->read_text_lines(ScreenRegion{200, 100, 100, 40}).empty());
  EXPECT_TRUE(ocr->calls.empty());
}

TEST_F(OcrReaderTest, PreparedImagesPerVariant) {
  auto ui = make_with(ocr);
  // Left half grey 110, right half a red whose grey is 114 and whose
  // channel maximum is 240; sampled away from the seam after enlarging.
  cv::Mat img(10, 20, CV_8UC3, cv::Scalar(110, 110, 110));
  img(cv::Rect(10, 0, 10, 10)).setTo(cv::Scalar(240, 60, 60));
  const auto at = [&](const std::string& variant, bool right) {
    return static_cast<int>(UIControllerPeer::_preprocess_for_ocr(*ui, img, variant).at<uchar>(10, right ? 34 : 4));
  };
  EXPECT_EQ(UIControllerPeer::_preprocess_for_ocr(*ui, img, "fixed_inv").size(), cv::Size(40, 20));
  EXPECT_EQ(at("fixed_inv", false), 255);  // 110 or less: ink
  EXPECT_EQ(at("fixed_inv", true), 0);
  EXPECT_EQ(at("otsu_inv", false), 255);
  EXPECT_EQ(at("otsu_inv", true), 0);
  EXPECT_EQ(at("max_fixed_inv", true), 240);  // no threshold for that name: the channel maximum
  EXPECT_EQ(at("max_gray", false), 110);
  EXPECT_EQ(at("no_such_variant", true), 114);
}

TEST_F(OcrReaderTest, SpanCentreFloorsTowardNegativeInfinity) {
  EXPECT_EQ(UIControllerPeer::_span_center({{"x", 10, 20, 31, 9}}), (ScreenPoint{25, 24}));
  EXPECT_EQ(UIControllerPeer::_span_center({{"a", -7, 0, 2, 2}, {"b", -4, 0, 2, 2}}), (ScreenPoint{-5, 1}));
}

TEST_F(OcrReaderTest, WaitForResultsNeedsThreeFoldedCharacters) {
  auto ui = make_with(ocr);
  const ScreenRegion region{200, 100, 300, 60};
  struct Case {
    const char* reads;
    bool found;
  };
  for (const Case& c : {Case{"ab", false}, Case{"a b", true}, Case{"--", false}}) {
    SCOPED_TRACE(c.reads);
    ocr->on_tsv = [&](const cv::Mat&, int) { return tsv_lines({{c.reads}}); };
    CaptureStdout();
    EXPECT_EQ(ui->wait_for_results(region, 2.0), c.found);
    const std::string out = GetCapturedStdout();
    if (!c.found) {
      EXPECT_THAT(out, HasSubstr("No results rendered in (200, 100, 300, 60) within 2.0s."));
    }
  }
  ocr->calls.clear();
  CaptureStdout();
  EXPECT_FALSE(ui->wait_for_results(region, 0.0));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("within 0.0s."));
  EXPECT_TRUE(ocr->calls.empty());
}

TEST_F(OcrReaderTest, TheRealEngineReadsTextDrawnWithFreeType) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(font)) GTEST_SKIP() << "no DejaVu font";
  // One engine thread: the engine's thread pool spins for many seconds on a
  // machine that is busy with other builds.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  auto ui = make_with(make_program_ocr_engine("tesseract"));
  if (!UIControllerPeer::ocr_available(*ui)) GTEST_SKIP() << "no tesseract program";
  cv::Mat crop(90, 360, CV_8UC3, cv::Scalar(28, 24, 20));
  auto ft = cv::freetype::createFreeType2();
  ft->loadFontData(font, 0);
  ft->putText(crop, "Blue Lantern", {12, 10}, 20, cv::Scalar(235, 225, 205), -1, cv::LINE_AA, false);
  ft->putText(crop, "Mithril Ore 250", {12, 50}, 20, cv::Scalar(235, 225, 205), -1, cv::LINE_AA, false);

  const auto lines = ui->read_text_lines(ScreenRegion{1000, 500, 360, 90}, crop);
  EXPECT_THAT(texts(lines), ElementsAre("Blue Lantern", "Mithril Ore 250"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines[0].words[0].left, 1012, 3);
  EXPECT_NEAR(lines[1].words[0].top, 500 + 50 + 4, 6);
}

TEST_F(OcrReaderTest, AnEngineThatNeverAnswersIsKilledAtItsTimeLimit) {
  const auto script = dir / "hangs.sh";
  std::ofstream(script) << "#!/bin/sh\nexec sleep 60\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto engine = make_program_ocr_engine(script.string(), 0.5);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(engine->tsv(cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)), 6), OcrError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(OcrReaderTest, TheAnswerCacheReusesOnlyExactImagesAndArgumentsAndNeverFailures) {
  auto inner = std::make_shared<ScriptedOcrEngine>();
  inner->on_tsv = [](const cv::Mat& img, int psm) { return fmt::format("{}:{}", cv::sum(img)[0], psm); };
  auto cached = make_caching_ocr_engine(inner, {.entries = 2});
  cv::Mat a(8, 8, CV_8UC1, cv::Scalar(1));
  cv::Mat b = a.clone();
  b.at<uchar>(7, 7) = 2;

  EXPECT_EQ(cached->tsv(a, 6), inner->on_tsv(a, 6));
  EXPECT_EQ(cached->tsv(a.clone(), 6), inner->on_tsv(a, 6));  // same bytes, another buffer
  EXPECT_EQ(inner->calls.size(), 1u);
  EXPECT_EQ(cached->tsv(a, 7), inner->on_tsv(a, 7));  // other arguments
  EXPECT_EQ(cached->tsv(b, 6), inner->on_tsv(b, 6));  // one pixel differs
  EXPECT_EQ(inner->calls.size(), 3u);
  cached->tsv(a, 6);  // pushed out by the two newer answers
  EXPECT_EQ(inner->calls.size(), 4u);

  inner->tsv_answers.push_back({"", std::string("broken")});
  cv::Mat c(8, 8, CV_8UC1, cv::Scalar(9));
  EXPECT_THROW(cached->tsv(c, 6), OcrError);
  EXPECT_EQ(cached->tsv(c, 6), inner->on_tsv(c, 6));
  EXPECT_EQ(inner->calls.size(), 6u);
}

}  // namespace
}  // namespace coinwick::test
