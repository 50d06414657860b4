// The cache of the account's full fill records.

#include <gtest/gtest.h>

#include "learning/fill_cache.h"

namespace coinwick::test {
namespace {

class FillCache : public ::testing::Test {
 protected:
  FillRecordsCache::Reader reader() {
    return [this]() -> std::optional<FillRecords> {
      ++reads_;
      if (fail_) return std::nullopt;
      FillRecords r;
      r.buy.push_back({"Read " + std::to_string(reads_), 10, 1.0, 2.0});
      return r;
    };
  }
  FillRecordsCache cache_;
  int reads_ = 0;
  bool fail_ = false;
};

TEST_F(FillCache, ReusesRecordsUpToTheirAge) {
  const auto first = cache_.get(1000, std::nullopt, reader());
  ASSERT_TRUE(first);
  EXPECT_EQ(cache_.get(1900, std::nullopt, reader()), first);  // 900 s: still fresh
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(cache_.get(2000, 1800.0, reader()), first);  // the policy's longer age
  const auto second = cache_.get(2000, std::nullopt, reader());
  EXPECT_EQ(reads_, 2);
  ASSERT_NE(second, first);
  // The earlier holder keeps its own, unchanged set.
  EXPECT_EQ(first->buy[0].name, "Read 1");
  EXPECT_EQ(second->buy[0].name, "Read 2");
  EXPECT_DOUBLE_EQ(cache_.held_at(), 2000);
}

TEST_F(FillCache, AFailedReadGivesNoneAndKeepsTheStaleRecords) {
  fail_ = true;
  EXPECT_EQ(cache_.get(1000, std::nullopt, reader()), nullptr);
  EXPECT_EQ(cache_.held(), nullptr);
  fail_ = false;
  const auto held = cache_.get(1000, std::nullopt, reader());
  fail_ = true;
  EXPECT_EQ(cache_.get(5000, std::nullopt, reader()), nullptr);
  EXPECT_EQ(cache_.held(), held);
  EXPECT_DOUBLE_EQ(cache_.held_at(), 1000);
  EXPECT_EQ(cache_.get(5001, std::nullopt, reader()), nullptr);  // tries again
  EXPECT_EQ(reads_, 4);
}

}  // namespace
}  // namespace coinwick::test
