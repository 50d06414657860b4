// Learning price digit templates from confirmed reads: a digit keeps at most
// six learned templates, so the folder and the classifier's work stay
// bounded however long the bot runs; templates made by hand do not count.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "numbers_fixture.h"
#include "support/image_files.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

cv::Mat glyph(std::uint64_t seed) {
  cv::Mat crop(14, 8, CV_32F);
  cv::RNG(seed).fill(crop, cv::RNG::UNIFORM, 0.0, 1.0);
  return crop;
}

using PriceGlyphLimitTest = NumbersTest;

TEST_F(PriceGlyphLimitTest, ADigitAtItsLimitLearnsNoMore) {
  struct Case {
    const char* name;
    int learned_zeros;
    std::int64_t value;
    int written;
    int zeros_after;
  };
  const std::vector<Case> cases{
      {"the 0s at the limit: only the 1 of 100 is learned", 6, 100, 1, 6},
      {"one 0 short: the second 0 of 100 meets the limit", 5, 100, 2, 6},
      {"a lone 0 at the limit", 6, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir / "price_glyphs";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // A template made by hand, which is no learned one.
    ASSERT_TRUE(write_image(folder / "0.png", textured(8, 14, 90)));
    for (int k = 0; k < c.learned_zeros; ++k) {
      ASSERT_TRUE(write_image(folder / ("0_auto" + std::to_string(k) + "_1700000000.png"),
                              textured(8, 14, 100 + static_cast<std::uint64_t>(k))));
    }
    auto ui = make_ui();
    std::vector<cv::Mat> crops;
    for (std::size_t i = 0; i < std::to_string(c.value).size(); ++i) crops.push_back(glyph(7 + i));

    const std::string out = printed([&] { UIControllerPeer::_learn_price_glyphs(*ui, crops, c.value); });
    int files = 0, zeros = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      files += name.find("_auto") != std::string::npos;
      zeros += name.rfind("0_auto", 0) == 0;
    }
    EXPECT_EQ(files - c.learned_zeros, c.written);
    EXPECT_EQ(zeros, c.zeros_after);
    if (c.written > 0) {
      EXPECT_THAT(out, HasSubstr("Learned " + std::to_string(c.written) + " new price digit template(s)"));
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
}  // namespace coinwick::test
