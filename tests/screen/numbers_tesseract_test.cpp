// The number readers with the real Tesseract program on digits the test
// draws: a price sub-field, a quantity box and the slider's count label.

#include <cstdlib>

#include <gtest/gtest.h>

#include "numbers_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {


constexpr ScreenPoint kAnchor{900, 600};

class TesseractNumbersTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    // One engine thread: on a busy machine Tesseract's worker threads spin
    // for seconds on an image this small.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ui = make_ui(make_program_ocr_engine("tesseract"));
    if (!ui->ocr_engine().version()) GTEST_SKIP() << "the tesseract program is not installed";
    UIControllerPeer::dialog(*ui).anchor = kAnchor;
  }
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(TesseractNumbersTest, PriceFieldReadsByVotes) {
  const ScreenRegion price{600, 520, 180, 20};
  ui->layout->layout["dialog_regions"]["max_price"] =
      Json::array({price.left - kAnchor.x, price.top - kAnchor.y, price.width, price.height});
  const std::array<const char*, 3> texts{"12", "34", "56"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, place] = ui_constants::MAX_PRICE_FIELDS[i];
    show(number_field(texts[i], place.second, price.height, 14, 1, 1), price.left + place.first, price.top);
  }
  std::optional<CoinParts> parts;
  const std::string out = printed([&] { parts = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{12, 34, 56}); });
  EXPECT_EQ(parts, (std::optional<CoinParts>(CoinParts{12, 34, 56}))) << out;
}

TEST_F(TesseractNumbersTest, QuantityBoxReads250) {
  cv::Mat box(30, 60, CV_8UC3, cv::Scalar(18, 18, 18));
  draw_chars(box, "250", 8, 20, 14, cv::Scalar(230, 226, 214), 1);
  show(box, 840, 446);
  EXPECT_EQ(UIControllerPeer::_read_quantity_once(*ui), std::optional<std::int64_t>(250));
}

TEST_F(TesseractNumbersTest, SliderLabelReads3Of10) {
  const auto count = UIControllerPeer::_ocr_quantity_label(*ui, number_field("3/10", 90, 26, 14));
  EXPECT_EQ(count, (std::optional<numbers::SliderCount>(numbers::SliderCount{3, 10})));
}

}  // namespace
}  // namespace coinwick::test
