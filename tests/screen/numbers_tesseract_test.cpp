// The number readers with the real Tesseract program on digits the test
// draws: a price sub-field, a quantity box and the slider's count label.

#include <cstdlib>

#include <gtest/gtest.h>

#include "numbers_fixture.h"

namespace coinwick::test {
namespace {

using screen_test::NumbersTest;
using screen_test::printed;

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
    ui->_dialog_anchor = kAnchor;
  }
  std::unique_ptr<screen_test::NumbersUi> ui;
};

TEST_F(TesseractNumbersTest, PriceFieldReadsByVotes) {
  const ScreenRegion price{600, 520, 180, 20};
  ui->layout->layout["dialog_regions"]["max_price"] =
      Json::array({price.left - kAnchor.x, price.top - kAnchor.y, price.width, price.height});
  const std::array<const char*, 3> texts{"12", "34", "56"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, place] = UIController::MAX_PRICE_FIELDS[i];
    show(number_field(texts[i], place.second, price.height, 14, 1, 1), price.left + place.first, price.top);
  }
  std::optional<CoinParts> parts;
  const std::string out = printed([&] { parts = ui->_read_max_price_ocr(CoinParts{12, 34, 56}); });
  EXPECT_EQ(parts, (std::optional<CoinParts>(CoinParts{12, 34, 56}))) << out;
}

TEST_F(TesseractNumbersTest, QuantityBoxReads250) {
  cv::Mat box(30, 60, CV_8UC3, cv::Scalar(18, 18, 18));
  draw_chars(box, "250", 8, 20, 14, cv::Scalar(230, 226, 214), 1);
  show(box, 840, 446);
  EXPECT_EQ(ui->_read_quantity_once(), std::optional<std::int64_t>(250));
}

TEST_F(TesseractNumbersTest, SliderLabelReads3Of10) {
  const auto count = ui->_ocr_quantity_label(number_field("3/10", 90, 26, 14));
  EXPECT_EQ(count, (std::optional<numbers::SliderCount>(numbers::SliderCount{3, 10})));
}

}  // namespace
}  // namespace coinwick::test
