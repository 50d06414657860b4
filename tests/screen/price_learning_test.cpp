// Learning price digit templates: only from a reading that the ink of the
// field supports, never from crops that a reading or a sure template
// contradicts. The field is drawn; the engine's answers are scripted.

#include <filesystem>

#include <gtest/gtest.h>

#include "numbers_fixture.h"
#include "support/image_files.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr ScreenPoint kAnchor{900, 600};
constexpr ScreenRegion kPrice{600, 520, 180, 20};

class PriceLearningTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    ui = make_ui();
    UIControllerPeer::dialog(*ui).anchor = kAnchor;
    ui->layout->layout["dialog_regions"]["max_price"] =
        Json::array({kPrice.left - kAnchor.x, kPrice.top - kAnchor.y, kPrice.width, kPrice.height});
  }
  void show_price(const std::array<std::string, 3>& texts) {
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& [name, place] = ui_constants::MAX_PRICE_FIELDS[i];
      show(number_field(texts[i], place.second, kPrice.height, 14, 2, 1), kPrice.left + place.first, kPrice.top);
    }
  }
  // A template of `digit` cut from the digit drawn as the field draws it.
  void write_template(char digit) {
    std::filesystem::create_directories(dir / "price_glyphs");
    const auto n = numbers::normalise_field(number_field(std::string(1, digit), 16, kPrice.height, 14, 2, 1));
    const auto b = numbers::glyph_boxes(*n).at(0);
    cv::Mat out;
    (*n)(cv::Range(b.y0, b.y1), cv::Range(b.x0, b.x1)).convertTo(out, CV_8U, 255.0);
    ASSERT_TRUE(write_image(dir / "price_glyphs" / (std::string(1, digit) + ".png"), out));
  }
  // Learned templates of `digit`.
  int learned(char digit) const {
    int n = 0;
    if (!std::filesystem::exists(dir / "price_glyphs")) return 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "price_glyphs")) {
      const std::string name = e.path().filename().string();
      n += name[0] == digit && name.find("_auto") == 1;
    }
    return n;
  }
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(PriceLearningTest, OnlyAReadingTheInkSupportsTeachesTemplates) {
  struct Case {
    std::string name;
    std::string copper;                 // drawn
    std::vector<std::string> answers;   // the copper part's engine runs
    std::optional<CoinParts> expected;
    std::optional<char> template_of = std::nullopt;
    bool taught;
  };
  const std::vector<Case> cases{
      {"the engine reads the expected value", "73", {"73", "73", "73"}, CoinParts{45, 45, 73}, std::nullopt, true},
      {"no expected value", "73", {"73", "73", "73", "73", "73", "73"}, std::nullopt, std::nullopt, false},
      // The field shows 78: one mode read it so; the next level reads 73,
      // which the expected value takes, but the ink is not 73's to teach.
      {"a reading contradicts the label", "78", {"73", "73", "78", "73", "73", "73"}, CoinParts{45, 45, 73},
       std::nullopt, false},
      // Every mode reads the expected 73, but a template reads the second
      // figure surely as an 8.
      {"a sure template contradicts the label", "78", {"73", "73", "73"}, CoinParts{45, 45, 73}, '8', false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "price_glyphs");
    if (c.template_of) write_template(*c.template_of);
    UIControllerPeer::price(*ui).templates.reset();
    show_price({"45", "45", c.copper});
    ocr->text_answers.clear();
    // Gold and silver read 45 by every mode, at two levels without an
    // expected value.
    for (int i = 0; i < (c.expected ? 6 : 12); ++i) answer({"45"});
    answer(c.answers);
    std::optional<CoinParts> price;
    printed([&] { price = ui->read_max_price(c.expected); });
    ASSERT_TRUE(price.has_value()) << c.name;
    EXPECT_EQ(price->copper, c.expected ? c.expected->copper : 73) << c.name;
    EXPECT_EQ(learned('3') > 0, c.taught) << c.name;
  }
}

}  // namespace
}  // namespace coinwick::test
