// The row finder and the Sell Items reader with the real Tesseract, on lists
// drawn in DejaVu the way the trading post draws them: look-alike names that
// differ from the wanted one by a whole word are never taken for it, and the
// right row is still found through pixel noise and blur at the interface's
// text sizes.

#include <cstdlib>

#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "screen/ocr_cache.h"
#include "screen/ocr_library_engine.h"
#include "support/drawn_list.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class RowsTesseractTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    if (!engine()) GTEST_SKIP() << "the Tesseract library does not load";
    UIController::Options o = options(true, false);
    // Answers are reused as the program reuses them: one picture asked for
    // several items costs one engine run per variant.
    o.ocr_engine = make_caching_ocr_engine(engine());
    CaptureStdout();
    ui = std::make_unique<UIController>(plat, clock, o);
    GetCapturedStdout();
    UIControllerPeer::ocr_available(*ui) = true;
  }

  // One engine for the whole program: loading it is the slow part.
  static std::shared_ptr<OcrEngine> engine() {
    static const std::shared_ptr<OcrEngine> loaded = []() -> std::shared_ptr<OcrEngine> {
      try {
        return make_library_ocr_engine();
      } catch (const std::exception&) {
        return nullptr;
      }
    }();
    return loaded;
  }

  // The index of the row whose band holds the point found, or -1 for none.
  int row_found(const std::string& item, const ScreenRegion& region, const cv::Mat& picture, int pitch) {
    CaptureStdout();
    const auto point = ui->find_result_row(item, region, false, picture);
    GetCapturedStdout();
    if (!point) return -1;
    return (point->y - region.top) / pitch;
  }

  std::unique_ptr<UIController> ui;
};

TEST_F(RowsTesseractTest, AWholeWordOffIsAnotherItemAndTheItemItselfIsFound) {
  const DrawnList list{.rows = {"Major Sigil of Force", "Superior Sigil of", "Minor Sigil of Fire", "Sigil of Force II",
                                "Blue Lantern"}};
  const cv::Mat picture = draw_list(list);
  const ScreenRegion region{300, 200, picture.cols, picture.rows};
  struct Case {
    const char* item;
    int row;  // -1: none
  };
  const std::vector<Case> cases = {
      {"Minor Sigil of Force", -1},     // Major for Minor
      {"Superior Sigil of Force", -1},  // a row that ends before the last word
      {"Sigil of Force", -1},           // a word more
      {"Blue Lantern Kit", -1},         // a word less
      {"Major Sigil of Force", 0},
      {"Minor Sigil of Fire", 2},
      {"Blue Lantern", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(row_found(c.item, region, picture, list.pitch), c.row);
  }
}

TEST_F(RowsTesseractTest, DamagedRowsAreFoundThroughNoiseAtSmallAndLargeText) {
  // OCR's damage drawn into the names, so that it is there to read whatever
  // the engine makes of the noise: rn for m, a word in two pieces, a letter
  // off; above them a look-alike of one of the names.
  for (const int height : {13, 20}) {
    SCOPED_TRACE(height);
    const DrawnList list{.rows = {"Major Sigil of Force", "Glob of Ectoplasrn", "Elder Wo od Log", "Minor Sigil of Forcc"},
                         .height = height,
                         .pitch = height * 5 / 2,
                         .noise = 10,
                         .blur = 0.6};
    const cv::Mat picture = draw_list(list);
    const ScreenRegion region{300, 200, picture.cols, picture.rows};
    struct Case {
      const char* item;
      int row;
    };
    for (const Case& c : {Case{"Glob of Ectoplasm", 1}, Case{"Elder Wood Log", 2}, Case{"Minor Sigil of Force", 3}}) {
      SCOPED_TRACE(c.item);
      EXPECT_EQ(row_found(c.item, region, picture, list.pitch), c.row);
    }
  }
}

TEST_F(RowsTesseractTest, ALookAlikeOnTheSellItemsPageIsMaybe) {
  const DrawnList list{.rows = {"Major Sigil of Force", "Superior Sigil of", "Iron Ore"}, .pitch = 61, .width = 440,
                       .counts = false};
  const cv::Mat page = draw_list(list);
  const ScreenRegion region{400, 300, page.cols, 518};
  // The page below the rows is empty panel.
  cv::Mat shown(518, page.cols, CV_8UC3, cv::Scalar(26, 24, 22));
  page.copyTo(shown(cv::Rect(0, 0, page.cols, page.rows)));
  shown.copyTo(game_image(cv::Rect(region.left - kGameRect.left, region.top - kGameRect.top, page.cols, 518)));
  desktop->set_window_image(game, to_bytes(game_image));

  CaptureStdout();
  const auto reading = UIControllerPeer::_read_sell_list(*ui, region);
  GetCapturedStdout();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->complete);
  struct Case {
    const char* item;
    const char* status;
  };
  for (const Case& c : {Case{"Minor Sigil of Force", "maybe"}, Case{"Superior Sigil of Force", "maybe"},
                        Case{"Major Sigil of Force", "seen"}, Case{"Iron Ore", "seen"},
                        Case{"Copper Ore", "absent"}}) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(UIController::sell_list_status(c.item, reading), c.status);
  }
}

}  // namespace
}  // namespace coinwick::test
