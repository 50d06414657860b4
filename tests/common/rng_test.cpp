#include "common/rng.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

TEST(Rng, SameSeedSameSequence) {
  Rng a(42), b(42), c(43);
  std::vector<double> xa, xb, xc;
  for (int i = 0; i < 5; ++i) {
    xa.push_back(a.random());
    xb.push_back(b.random());
    xc.push_back(c.random());
  }
  EXPECT_EQ(xa, xb);
  EXPECT_NE(xa, xc);
  a.seed(7);
  b.seed(7);
  EXPECT_EQ(a.randint(0, 1000000), b.randint(0, 1000000));
  EXPECT_EQ(a.gauss(0, 1), b.gauss(0, 1));
}

TEST(Rng, RangesHold) {
  Rng rng(1);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    double r = rng.random();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    double u = rng.uniform(5.0, 2.0);  // reversed bounds are allowed
    EXPECT_GE(u, 2.0);
    EXPECT_LE(u, 5.0);
    int64_t k = rng.randint(-2, 2);
    EXPECT_GE(k, -2);
    EXPECT_LE(k, 2);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 5u);  // both ends included
  EXPECT_EQ(rng.randint(3, 3), 3);
  EXPECT_EQ(rng.uniform(4.0, 4.0), 4.0);
  EXPECT_THROW(rng.randint(2, 1), std::invalid_argument);
  int64_t wide = rng.randint(INT64_MIN, INT64_MAX);
  (void)wide;
}

TEST(Rng, GaussHasItsMeanAndSpread) {
  Rng rng(3);
  const int n = 20000;
  double sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) {
    double x = rng.gauss(10.0, 2.0);
    sum += x;
    sq += x * x;
  }
  double mean = sum / n;
  EXPECT_NEAR(mean, 10.0, 0.1);
  EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 2.0, 0.1);
  EXPECT_EQ(rng.gauss(5.0, 0.0), 5.0);
}

TEST(Rng, ChoiceAndShuffle) {
  Rng rng(9);
  const std::vector<std::string> items{"a", "b", "c"};
  std::set<std::string> chosen;
  for (int i = 0; i < 100; ++i) chosen.insert(rng.choice(items));
  EXPECT_EQ(chosen.size(), 3u);
  EXPECT_THROW(rng.choice(std::vector<int>{}), std::invalid_argument);

  std::vector<int> deck(50);
  for (int i = 0; i < 50; ++i) deck[static_cast<size_t>(i)] = i;
  auto shuffled = deck;
  rng.shuffle(shuffled);
  EXPECT_NE(shuffled, deck);
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, deck);
}

TEST(Rng, SharedBetweenThreads) {
  Rng rng(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        double g = rng.gauss(0, 1);
        EXPECT_TRUE(std::isfinite(g));
        rng.uniform(0, 1);
      }
    });
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace coinwick::test
