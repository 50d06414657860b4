#include "common/money.h"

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

}  // namespace
}  // namespace coinwick::test
