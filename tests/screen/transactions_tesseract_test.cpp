// The small-text reader and the transaction cell reader with the real
// Tesseract program, on text drawn in DejaVu the way the trading post draws
// it: light letters on a dark panel.

#include <cstdlib>

#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "screen/ocr_engine.h"
#include "screen/text_fold.h"
#include "support/drawn_text.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {


class TransTesseractTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    // One engine thread: on a busy machine Tesseract's worker threads spin
    // for seconds on an image this small.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    UIController::Options o = options(true, false);
    o.ocr_engine = make_program_ocr_engine("tesseract");
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<UIController>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    if (!ui->ocr_engine().version()) GTEST_SKIP() << "the tesseract program is not installed";
    UIControllerPeer::ocr_available(*ui) = true;
  }

  // A dark cell at screen (x, y) holding `text`.
  void show_cell(const ScreenRegion& r, const std::string& text) {
    cv::Mat cell(r.height, r.width, CV_8UC3, cv::Scalar(26, 24, 22));
    draw_panel_text(cell, text, {6, r.height / 2 + 6});
    cell.copyTo(game_image(cv::Rect(r.left - kGameRect.left, r.top - kGameRect.top, r.width, r.height)));
    desktop->set_window_image(game, to_bytes(game_image));
  }
  std::unique_ptr<UIController> ui;
};

TEST_F(TransTesseractTest, CellReaderReadsNamesAndTypes) {
  const ScreenRegion name{400, 300, 286, 30};
  const ScreenRegion type{800, 300, 83, 30};
  show_cell(name, "Mithril Ore");
  show_cell(type, "Buying");
  const std::string target = normalize("Mithril Ore");
  const auto names = UIControllerPeer::_read_trans_cell(*ui, 
      name, [&](const std::string& t) { return UIControllerPeer::_trans_name_score(target, t) >= 1.0; });
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(UIControllerPeer::_trans_name_score(target, names.back()), 1.0) << names.back();
  const auto types = UIControllerPeer::_read_trans_cell(*ui, type);
  ASSERT_FALSE(types.empty());
  for (const std::string& t : types) EXPECT_EQ(UIControllerPeer::_trans_type(t), std::optional<std::string>("buy")) << t;
  // Outside the game window: nothing is read.
  EXPECT_TRUE(UIControllerPeer::_read_trans_cell(*ui, {5000, 5000, 80, 30}).empty());
}

TEST_F(TransTesseractTest, SmallTextReaderFoldsAllThreeReadings) {
  const ScreenRegion label{500, 400, 130, 32};
  show_cell(label, "Buying");
  const std::string text = ui->_read_small_text(label);
  EXPECT_NE(text.find("buying"), std::string::npos) << text;
  EXPECT_EQ(text, normalize(text)) << "folded";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ui->_read_small_text({5000, 5000, 130, 32}), "");
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace coinwick::test
