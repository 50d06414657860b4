#include "learning/flip_replay.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "policy_fixture.h"

namespace coinwick::test {
namespace {

using replay::FlipOutcome;

TEST(AfterFee, KeepsTheNetOfBothFeesForWholeAndRealPrices) {
  const struct {
    double gross, net;
  } cases[] = {
      {.gross = -5, .net = 0},
      {.gross = 0, .net = 0},
      {.gross = 1, .net = -1},
      {.gross = 2, .net = 0},
      {.gross = 10, .net = 8},
      {.gross = 30, .net = 25},
      {.gross = 50, .net = 43},
      {.gross = 129, .net = 110},
      {.gross = 250, .net = 213},
      {.gross = 12345, .net = 10494},
      {.gross = 123.7, .net = 105.7},
  };
  for (const auto& c : cases) EXPECT_NEAR(replay::after_fee(c.gross), c.net, 1e-9) << c.gross;
}

struct ReplayCase {
  const char* name = "";
  std::function<void(Series&)> change = [](Series&) {};
  size_t rows = 80;
  size_t i = 0;
  int64_t qty = 5;
  // All none: no outcome.
  std::optional<double> value = {};
  std::optional<bool> bought = {}, sold = {};
  std::optional<int> buy_hours = {}, sell_hours = {}, reprices = {};
  std::optional<double> profit = {}, cost = {};
};

TEST(Simulate, ReplaysTheTableOfFlips) {
  const ReplayCase cases[] = {
      {.name = "worked flip", .value = 0.53465, .bought = true, .sold = true, .buy_hours = 2, .sell_hours = 2,
       .reprices = 0, .profit = 45, .cost = 505},
      {.name = "outbid once", .change = [](Series& s) { for (size_t k = 1; k < s.size(); ++k) s.bid[k] = 104; },
       .value = 0.28571, .buy_hours = 2, .reprices = 1, .profit = 25, .cost = 525},
      {.name = "never sold: dumped into the bid",
       .change = [](Series& s) { for (auto& v : s.sell_sold) v = 0; },
       .value = -0.07604, .sold = false, .sell_hours = 48, .profit = -80, .cost = 505},
      {.name = "outbid four times ends the attempt",
       .change = [](Series& s) {
         for (size_t k = 1; k <= 4; ++k) s.bid[k] = static_cast<float>(100 + 5 * k);
         for (auto& v : s.buy_sold) v = 0;
       },
       .rows = 30, .value = 0.0, .bought = false, .buy_hours = 24, .sell_hours = 0, .reprices = 3, .cost = 0},
      {.name = "last row", .rows = 10, .i = 9},
      {.name = "next-to-last row", .rows = 10, .i = 8},
      {.name = "ask not above bid", .change = [](Series& s) { s.ask[0] = 100; }},
      {.name = "bid 0", .change = [](Series& s) { s.bid[0] = 0; }},
      {.name = "ask 0", .change = [](Series& s) { s.ask[0] = 0; }},
      {.name = "buy unfilled before the rows run out", .change = [](Series& s) { for (auto& v : s.buy_sold) v = 0; },
       .rows = 24},
      {.name = "buy unfilled with a full window", .change = [](Series& s) { for (auto& v : s.buy_sold) v = 0; },
       .rows = 25, .value = 0.0, .bought = false, .buy_hours = 24, .reprices = 0},
      {.name = "a short history that still decides the flip", .rows = 10, .value = 0.53465, .sold = true},
      {.name = "ask of 1 at the buy row", .change = [](Series& s) { s.ask[2] = 1; }},
      {.name = "unsold before the sell window ends", .change = [](Series& s) { for (auto& v : s.sell_sold) v = 0; },
       .rows = 50},
      {.name = "ties: a bid at the price, an ask at the listing, flow exactly the quantity",
       .change = [](Series& s) {
         for (size_t k = 1; k < s.size(); ++k) {
           s.bid[k] = 101;
           s.ask[k] = 129;
           s.buy_listed[k] = 0;
           s.sell_sold[k] = 5;
         }
       },
       .qty = 10, .bought = true, .sold = true, .buy_hours = 1, .sell_hours = 2, .reprices = 0},
      {.name = "undercut hours count no volume; ask 0 hours do",
       .change = [](Series& s) {
         s.ask[3] = 120;
         s.ask[4] = 0;
       },
       .buy_hours = 2, .sell_hours = 3},
      {.name = "a bid of 0 never raises, its volume counts",
       .change = [](Series& s) { s.bid[1] = 0; }, .buy_hours = 2, .reprices = 0},
      {.name = "a huge gain is clipped to 3.0", .change = [](Series& s) { for (auto& v : s.ask) v = 100000; },
       .value = 3.0},
      {.name = "a huge loss is clipped to -1.0",
       .change = [](Series& s) {
         for (size_t k = 1; k < s.size(); ++k) s.ask[k] = 2;
       },
       .value = -1.0},
  };
  for (const auto& c : cases) {
    Series s = constant_series(c.rows);
    c.change(s);
    const std::optional<FlipOutcome> out = replay::simulate(s, c.i, c.qty);
    const bool expect_outcome = c.value || c.bought || c.sold || c.buy_hours || c.reprices;
    ASSERT_EQ(out.has_value(), expect_outcome) << c.name;
    if (!out) continue;
    if (c.value) {
      EXPECT_NEAR(out->value, *c.value, 5e-6) << c.name;
    }
    if (c.bought) {
      EXPECT_EQ(out->bought, *c.bought) << c.name;
    }
    if (c.sold) {
      EXPECT_EQ(out->sold, *c.sold) << c.name;
    }
    if (c.buy_hours) {
      EXPECT_EQ(out->buy_hours, *c.buy_hours) << c.name;
    }
    if (c.sell_hours) {
      EXPECT_EQ(out->sell_hours, *c.sell_hours) << c.name;
    }
    if (c.reprices) {
      EXPECT_EQ(out->reprices, *c.reprices) << c.name;
    }
    if (c.profit) {
      EXPECT_EQ(out->profit, *c.profit) << c.name;
    }
    if (c.cost) {
      EXPECT_EQ(out->cost, *c.cost) << c.name;
    }
  }
}

TEST(Simulate, ReadsOnlyTheRowsOfAView) {
  const Series s = constant_series(80);
  // Cut after row 9: the replay must not see the rows that decide the sale
  // beyond the cut.
  EXPECT_TRUE(replay::simulate(replay::SeriesView(s, 10), 0, 5));
  EXPECT_FALSE(replay::simulate(replay::SeriesView(s, 4), 0, 5));
  EXPECT_THROW(replay::simulate(s, 0, 0), std::invalid_argument);
}

TEST(FlowQty, SizesByHalfTheRecentBuyVolume) {
  const struct {
    double sold_per_row;
    size_t i;
    double target;
    int64_t qty;
  } cases[] = {
      {.sold_per_row = 0, .i = 30, .target = 4.0, .qty = 1},             // no buy-side sales
      {.sold_per_row = 100.0 / 24.0, .i = 30, .target = 4.0, .qty = 8},  // 100 over the last 24 rows
      {.sold_per_row = 10, .i = 5, .target = 24.0, .qty = 30},           // rows 0 .. 5 only: 60 units
      {.sold_per_row = 10, .i = 40, .target = 24.0, .qty = 120},
  };
  for (const auto& c : cases) {
    const Series s = constant_series(50, {.buy_sold = c.sold_per_row});
    EXPECT_EQ(replay::flow_qty(s, c.i, c.target), c.qty) << c.sold_per_row << " at row " << c.i;
  }
}

TEST(Features, OnAConstantHistory) {
  const Series s = constant_series(200);
  const auto row0 = replay::features(s, 0, 5);
  ASSERT_TRUE(row0);
  const double expect0[] = {0.08911, 2.39790, 1.60944, 1.03609, -1.60944, 2.39790, 1.60944, 0.0,
                            0.0,     -0.5,    0.86603, 4.60517, 1.60944,  0.37469, 0.23077};
  for (size_t k = 0; k < 15; ++k) EXPECT_NEAR((*row0)[k], expect0[k], 5e-6) << replay::FEATURE_NAMES[k];

  const auto live = replay::features(s, 199, 5, {.bid = 110, .ask = 140, .ts = T0 + 3 * 3600.0});
  ASSERT_TRUE(live);
  const double expect199[] = {0.06306, 5.48480, 4.57471, 1.09584, -4.57471, 5.48480, 4.57471, 0.0,
                              0.08338, 0.25882, 0.96593, 4.70048, 1.60944,  0.02053, 0.21429};
  for (size_t k = 0; k < 15; ++k) EXPECT_NEAR((*live)[k], expect199[k], 5e-6) << replay::FEATURE_NAMES[k];
}

TEST(Features, EdgeRows) {
  Series s = constant_series(60);
  // A live bid of 0 uses the stored one; stored and live both 0: none.
  EXPECT_EQ(replay::features(s, 30, 5, {.bid = 0})->at(11), replay::features(s, 30, 5)->at(11));
  s.bid[30] = 0;
  EXPECT_FALSE(replay::features(s, 30, 5, {.bid = 0}));
  // Moving bids give a spread of moves; zero bids are skipped, not moves.
  Series moving = constant_series(60);
  for (size_t k = 0; k < 60; ++k) moving.bid[k] = k % 2 ? 100.0f : 110.0f;
  EXPECT_GT(replay::features(moving, 59, 5)->at(7), 0.0);
  Series with_gaps = constant_series(60);
  for (size_t k = 20; k < 58; k += 3) with_gaps.bid[k] = 0;
  EXPECT_EQ(replay::features(with_gaps, 59, 5)->at(7), 0.0);
  // Two positive bids in the window: no spread.
  Series sparse = constant_series(60);
  for (size_t k = 0; k < 60; ++k) sparse.bid[k] = (k == 58 || k == 59) ? 100.0f + static_cast<float>(k) : 0.0f;
  EXPECT_EQ(replay::features(sparse, 59, 5, {.bid = 100})->at(7), 0.0);
  // qty 0; a bid above the ask; an ask of 1.
  const auto zero = replay::features(s, 10, 0);
  EXPECT_EQ(zero->at(12), 0.0);
  EXPECT_EQ(zero->at(13), 0.0);
  const auto inverted = replay::features(s, 10, 5, {.bid = 150, .ask = 130});
  EXPECT_LT(inverted->at(14), 0.0);
  EXPECT_LT(inverted->at(0), 0.0);
  EXPECT_EQ(replay::features(s, 10, 5, {.ask = 1})->at(0), -1.0);
  // A zero price 24 rows back is replaced by the current one.
  Series back = constant_series(60);
  back.bid[16] = 0;
  back.ask[16] = 0;
  EXPECT_NEAR(replay::features(back, 40, 5, {.bid = 110, .ask = 140})->at(8), 0.0, 1e-12);
}

}  // namespace
}  // namespace coinwick::test
