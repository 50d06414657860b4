// The rules' side of the backtest accepts an item whose predicted return on
// cost reaches its limit: a return exactly at the limit scores.

#include <cmath>

#include <gtest/gtest.h>

#include "learning/flip_model.h"
#include "policy_fixture.h"

namespace coinwick::test {
namespace {

using RulesRankLimit = PolicyFixture;

TEST_F(RulesRankLimit, AReturnExactlyAtTheLimitScores) {
  const auto p = make();
  // Bought at 100 (one above the bid of 99), sold at 121 (one under the ask)
  // for 103 after fees: a return of exactly 3 %.
  ASSERT_EQ(after_fee(121), 103);
  ASSERT_EQ((103 - 100) / 100.0, 0.03);
  const Series at_limit = constant_series(40, {.bid = 99, .ask = 122});
  const auto rank = p->rules_rank(at_limit, 30);
  ASSERT_TRUE(rank.score);
  EXPECT_GT(*rank.score, 0.0);
  EXPECT_FALSE(p->rules_rank(at_limit, 30, std::nextafter(0.03, 1.0)).score);
  // One copper more on the buy side: under 2 %.
  EXPECT_FALSE(p->rules_rank(constant_series(40, {.bid = 100, .ask = 122}), 30).score);
}

}  // namespace
}  // namespace coinwick::test
