#include "common/money.h"

#include <cmath>
#include <optional>

#include "common/money_text.h"

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

TEST(MoneyTest, CopperSplitsIntoCoinsRoundingDown) {
  struct Case {
    std::int64_t copper;
    CoinParts parts;
  };
  for (const Case& c : std::vector<Case>{{0, {0, 0, 0}},
                                         {5, {0, 0, 5}},
                                         {10005, {1, 0, 5}},
                                         {123456, {12, 34, 56}},
                                         {-1, {-1, 99, 99}}}) {
    EXPECT_EQ(copper_to_gold(c.copper), c.parts) << c.copper;
    EXPECT_EQ(gold_to_copper(c.parts), c.copper) << c.copper;
  }
  EXPECT_EQ(to_text(CoinParts{1, 23, 45}), "(1, 23, 45)");
}

TEST(MoneyTest, CoinTextShowsAllThreeCoinsUnpadded) {
  struct Case {
    std::optional<double> copper;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0.0, "0g 0s 0c"},
                                         {5.0, "0g 0s 5c"},
                                         {120005.0, "12g 0s 5c"},
                                         {1234567.0, "123g 45s 67c"},
                                         {99.9, "0g 0s 99c"},
                                         {std::nullopt, "0g 0s 0c"},
                                         {std::nan(""), "0g 0s 0c"},
                                         {1e19, "0g 0s 0c"}}) {
    EXPECT_EQ(coin_text_truncated(c.copper), c.text) << c.text;
  }
  EXPECT_EQ(coin_text(10000), "1g 0s 0c");
}

}  // namespace
}  // namespace coinwick::test
