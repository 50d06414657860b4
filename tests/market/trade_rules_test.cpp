// The trade rules that need no I/O, as free functions over their settings:
// the profit settings and gate, the hot and fast tiers, the turnover score
// and the order quantity cap. No controller, no server.

#include <cmath>

#include <gmock/gmock.h>

#include "market/commerce_price.h"
#include "market/trade_rules.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The profit gate's settings and undercut when nothing is configured.
const ProfitSettings kProfit{};
constexpr int64_t kUndercut = 5;

TEST(ProfitSettings, ConvertBoundAndFallBackKeyByKey) {
  struct Case {
    const char* profit;  // the section's JSON, or "" for none
    ProfitSettings want;
  };
  const ProfitSettings d;
  const std::vector<Case> cases = {
      {.profit = "", .want = d},
      {.profit = "null", .want = d},
      {.profit = "false", .want = d},
      {.profit = "{}", .want = d},
      {.profit = "[1, 2]", .want = d},
      {.profit = R"({"min_roi": -0.2})", .want = {0.0, 0.05, 0.04, 100}},
      {.profit = R"({"price_buffer": 0.9, "hold_buffer_per_day": -1})", .want = {0.45, 0.5, 0.0, 100}},
      {.profit = R"({"min_unit_profit": 99.9})", .want = {0.45, 0.05, 0.04, 99}},
      {.profit = R"({"min_unit_profit": "250", "min_roi": "0.3"})", .want = {0.3, 0.05, 0.04, 250}},
      // A value that does not convert keeps its own default only.
      {.profit = R"({"min_roi": "lots", "price_buffer": 0.1})", .want = {0.45, 0.1, 0.04, 100}},
      {.profit = R"({"min_unit_profit": "99.9", "min_roi": 0.2})", .want = {0.2, 0.05, 0.04, 100}},
      {.profit = R"({"min_roi": null})", .want = d},
      {.profit = R"({"surprise": 1, "min_roi": 0.6})", .want = {0.6, 0.05, 0.04, 100}},
  };
  for (const auto& c : cases) {
    const Json config =
        std::string(c.profit).empty() ? Json::object() : Json{{"profit", Json::parse(c.profit)}};
    const ProfitSettings got = market::profit_settings(config);
    EXPECT_DOUBLE_EQ(got.min_roi, c.want.min_roi) << c.profit;
    EXPECT_DOUBLE_EQ(got.price_buffer, c.want.price_buffer) << c.profit;
    EXPECT_DOUBLE_EQ(got.hold_buffer_per_day, c.want.hold_buffer_per_day) << c.profit;
    EXPECT_EQ(got.min_unit_profit, c.want.min_unit_profit) << c.profit;
  }
}

TEST(SellUndercut, IsAWholeNumberOfAtLeastOne) {
  struct Case {
    const char* value;  // the setting's JSON, or "" for none
    int64_t want;
  };
  const std::vector<Case> cases = {
      {.value = "", .want = 5},        {.value = "0", .want = 1},       {.value = "-3", .want = 1},
      {.value = "2.7", .want = 2},     {.value = "null", .want = 5},    {.value = "\"abc\"", .want = 5},
      {.value = "\"7\"", .want = 7},   {.value = "[]", .want = 5},
      {.value = "100000", .want = 100000}, {.value = "100001", .want = 100000},
      {.value = "9000000000", .want = 100000},
  };
  for (const auto& c : cases) {
    const Json config =
        std::string(c.value).empty() ? Json::object() : Json{{"sell_undercut_copper", Json::parse(c.value)}};
    EXPECT_EQ(market::sell_undercut(config), c.want) << c.value;
  }
}

TEST(FlipOk, GivesTheWorkedVerdicts) {
  struct Case {
    double buy, sell, extra = 0.0;
    bool ok = false;
    std::optional<double> roi = std::nullopt;  // none: no return to judge by
    std::optional<std::string> reason = std::nullopt;
  };
  const std::vector<Case> cases = {
      {.buy = 1000, .sell = 2000, .ok = true, .roi = 0.61025},
      {.buy = 1000, .sell = 2000, .extra = 0.2, .roi = 0.61025, .reason = "returns 61% (< 65%)"},
      {.buy = 1000, .sell = 1500, .roi = 0.2065, .reason = "returns 21% (< 45%)"},
      {.buy = 1000, .sell = 1800, .roi = 0.44875, .reason = "returns 45% (< 45%)"},
      {.buy = 100, .sell = 200, .roi = 0.5675, .reason = "earns 56c a unit (< 100c)"},
      {.buy = 0, .sell = 500, .reason = "no sellers to price it against"},
      {.buy = 1000, .sell = 0, .reason = "no sellers to price it against"},
      // At or below the undercut the listing price is 0: no fees, all lost.
      {.buy = 1000, .sell = 5, .roi = -1.0, .reason = "returns -100% (< 45%)"},
  };
  for (const auto& c : cases) {
    const FlipCheck check = market::flip_ok(c.buy, c.sell, kProfit, kUndercut, c.extra);
    EXPECT_EQ(check.ok, c.ok) << c.buy << "/" << c.sell;
    EXPECT_EQ(check.reason, c.reason) << c.buy << "/" << c.sell;
    ASSERT_EQ(check.roi.has_value(), c.roi.has_value());
    if (c.roi) {
      EXPECT_NEAR(*check.roi, *c.roi, 1e-12);
      EXPECT_NEAR(*check.unit_profit, *c.roi * c.buy, 1e-9);
      EXPECT_EQ(market::safe_unit_profit(c.buy, c.sell, kProfit, kUndercut), check.unit_profit);
    } else {
      EXPECT_FALSE(check.unit_profit);
    }
  }
  EXPECT_FALSE(market::safe_roi(std::nullopt, 500, kProfit, kUndercut));
}

TEST(FlipOk, ThresholdsAreInclusive) {
  // No buffer, so the return is exact: listing at 1764 keeps 1500 (fees 264).
  struct Case {
    ProfitSettings profit;
    double sell;
    bool ok = false;
    std::optional<double> roi = std::nullopt;          // none: not checked
    std::optional<std::string> reason = std::nullopt;  // checked when not ok
  };
  const std::vector<Case> cases = {
      {.profit = {.min_roi = 0.5, .price_buffer = 0, .min_unit_profit = 0}, .sell = 1769, .ok = true, .roi = 0.5},
      // Keeps 1499.
      {.profit = {.min_roi = 0.5, .price_buffer = 0, .min_unit_profit = 0},
       .sell = 1768,
       .reason = "returns 50% (< 50%)"},
      {.profit = {.min_roi = 0.0, .price_buffer = 0, .min_unit_profit = 500}, .sell = 1769, .ok = true},
      {.profit = {.min_roi = 0.0, .price_buffer = 0, .min_unit_profit = 501},
       .sell = 1769,
       .reason = "earns 500c a unit (< 501c)"},
      // The return test comes first.
      {.profit = {.min_roi = 0.9, .price_buffer = 0, .min_unit_profit = 501},
       .sell = 1769,
       .reason = "returns 50% (< 90%)"},
  };
  for (const auto& c : cases) {
    const FlipCheck check = market::flip_ok(1000, c.sell, c.profit, kUndercut);
    EXPECT_EQ(check.ok, c.ok) << c.sell;
    if (c.roi) {
      EXPECT_EQ(check.roi, c.roi) << c.sell;
    }
    if (!c.ok) {
      EXPECT_EQ(check.reason, c.reason) << c.sell;
    }
  }
}

TEST(FlipOk, PricesBeyondSixtyFourBitsAreNoPrice) {
  for (const double huge : {1e300, 9.3e18, -1e300}) {
    SCOPED_TRACE(huge);
    EXPECT_EQ(market::safe_roi(1000.0, huge, kProfit, kUndercut), std::nullopt);
    EXPECT_FALSE(market::flip_ok(1000.0, huge, kProfit, kUndercut).ok);
  }
}

TEST(Tiers, HotAndFastBoundsAreInclusive) {
  struct Case {
    std::optional<FillStats> stats = std::nullopt;  // none: no statistics at all
    std::optional<bool> hot = std::nullopt;         // with the default tiers; none: not checked
    std::optional<bool> fast = std::nullopt;        // none: not checked
  };
  const std::vector<Case> cases = {
      {.stats = FillStats{24.0, 1, 24.0, 1}, .hot = true},
      {.stats = FillStats{24.0, 1, 24.01, 1}, .hot = false},
      {.stats = std::nullopt, .hot = false},
      {.stats = FillStats{6.0, 2, 6.0, 2}, .fast = true},
      {.stats = FillStats{1.0, 2, 1.0, 1}, .fast = false},
  };
  for (const auto& c : cases) {
    const FillStats* stats = c.stats ? &*c.stats : nullptr;
    if (c.hot) {
      EXPECT_EQ(market::is_hot(stats, TierSettings{}), *c.hot);
    }
    if (c.fast) {
      EXPECT_EQ(market::is_fast(stats), *c.fast);
    }
  }
  const FillStats edge{24.0, 1, 24.0, 1};
  TierSettings strict;
  strict.hot_min_sell_fills = 2;
  EXPECT_FALSE(market::is_hot(&edge, strict));
}

TEST(TierSettings, WrongTypesAreToldWithTheirDefault) {
  std::vector<std::string> told;
  const market::WrongSetting wrong = [&](const std::string& key, const Json& value, const std::string& default_text) {
    told.push_back(key + " = " + value.dump() + " -> " + default_text);
  };
  TierSettings tiers = market::tier_settings(
      Json::parse(R"({"tiers": {"hot_max_fill_hours": 48, "extra": 1, "dry_run_stale": 1}})"), wrong);
  EXPECT_EQ(tiers.hot_max_fill_hours, 48);
  EXPECT_EQ(tiers.hot_order_budget_gold, 25);
  EXPECT_TRUE(tiers.dry_run_stale);
  EXPECT_THAT(told, IsEmpty());

  tiers = market::tier_settings(Json::parse(R"({"tiers": {"hot_max_fill_hours": "soon"}})"), wrong);
  EXPECT_EQ(tiers.hot_max_fill_hours, 24);
  EXPECT_THAT(told, ElementsAre("tiers.hot_max_fill_hours = \"soon\" -> 24"));
  EXPECT_EQ(market::tier_settings(Json::parse(R"({"tiers": [1]})"), wrong).hot_max_fill_hours, 24);
}

TEST(TurnoverScore, RejectsWithReasonsAndScoresByDepthBalanceAndMargin) {
  struct Case {
    Json prices;
    std::optional<std::string> reason = std::nullopt;  // none: scored
  };
  const std::vector<Case> cases = {
      {.prices = Json{{"id", 1}, {"sells", {{"quantity", 900}, {"unit_price", 2000}}}},
       .reason = "no bids or no listings"},
      {.prices = price(1, 1000, 499, 2000, 900), .reason = "demand 499 < 500"},
      {.prices = price(1, 1000, 900, 2000, 320), .reason = "supply 320 < 500"},
      {.prices = price(1, 1000, 900, 1500, 900),
       .reason = "after fees and the price buffer it returns 21% (< 45%)"},
      {.prices = price(1, 1000, 5005, 2000, 500), .reason = "demand:supply 10.01 is too lopsided"},
      {.prices = price(1, 1000, 500, 2000, 500)},
      {.prices = price(1, 1000, 5000, 2000, 500)},
      {.prices = price(1, 1000, 500, 2000, 5000)},
  };
  const TurnoverSettings defaults{};
  for (const auto& c : cases) {
    const TurnoverScore result = market::score_turnover(c.prices, defaults, kProfit, kUndercut);
    EXPECT_EQ(result.reason, c.reason) << c.prices.dump();
    EXPECT_EQ(result.score.has_value(), !c.reason) << c.prices.dump();
  }
  const TurnoverScore none = market::score_turnover(cases[0].prices, defaults, kProfit, kUndercut);
  EXPECT_FALSE(none.info.profit);
  EXPECT_EQ(none.info.ask, 2000);

  // demand 5000 against 2000: √2000 × 1/(1 + ln 2.5) × min(roi, 0.5).
  const TurnoverSettings low{500, 500, 0.0, 0.5, 10, 1.5, 10};
  const TurnoverScore a = market::score_turnover(price(1, 1000, 5000, 1500, 2000), low, kProfit, kUndercut);
  ASSERT_FALSE(a.score) << "the profit settings' own minimum still applies";
  const ProfitSettings lenient{.min_roi = 0.1};
  auto score = [&](const Json& prices, bool fast = false) {
    return market::score_turnover(prices, low, lenient, kUndercut, fast);
  };
  const TurnoverScore b = score(price(1, 1000, 5000, 1500, 2000));
  ASSERT_TRUE(b.score);
  EXPECT_EQ(b.info.profit, (1499 - 225) - 1001);
  EXPECT_NEAR(*b.score, std::sqrt(2000.0) / (1 + std::log(2.5)) * *b.info.roi, 1e-9);
  const TurnoverScore swapped = score(price(1, 1000, 2000, 1500, 5000));
  EXPECT_NEAR(*swapped.score, *b.score, 1e-12);
  const TurnoverScore fast = score(price(1, 1000, 2000, 1500, 5000), true);
  EXPECT_NEAR(*fast.score, *b.score * 1.5, 1e-12);
  EXPECT_EQ(fast.info.fast, true);
  // Returns beyond max_roi_counted score alike.
  const auto high1 = score(price(1, 1000, 1000, 3000, 1000));
  const auto high2 = score(price(1, 1000, 1000, 5000, 1000));
  EXPECT_NEAR(*high1.score, std::sqrt(1000.0) * 0.5, 1e-9);
  EXPECT_EQ(high1.score, high2.score);
}

TEST(TurnoverScore, ImbalanceBelowOneCountsAsOne) {
  const ProfitSettings lenient{.min_roi = 0.1};
  for (const double imbalance : {0.5, 0.0, -2.0}) {
    SCOPED_TRACE(imbalance);
    const TurnoverSettings s{500, 500, 0.0, 0.5, imbalance, 1.5, 10};
    EXPECT_TRUE(market::score_turnover(price(1, 1000, 1000, 2000, 1000), s, lenient, kUndercut).score);
    EXPECT_EQ(market::score_turnover(price(1, 1000, 1010, 2000, 1000), s, lenient, kUndercut).reason,
              "demand:supply 1.01 is too lopsided");
  }
}

TEST(TurnoverScore, EmptyBookWithZeroMinimumsScoresZeroNotNaN) {
  const TurnoverSettings open{0, 0, 0.0, 0.5, 10, 1.5, 10};
  const TurnoverScore empty =
      market::score_turnover(price(1, 1000, 0, 2000, 0), open, ProfitSettings{.min_roi = 0.1}, kUndercut);
  ASSERT_TRUE(empty.score);
  EXPECT_EQ(*empty.score, 0.0);
  EXPECT_EQ(empty.info.ratio, std::nullopt);
}

TEST(TurnoverQuantityCap, IsDepthPerUnitAndAtLeastOne) {
  struct Case {
    std::optional<int64_t> depth = std::nullopt;  // none: no turnover information
    double depth_per_unit = 10;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {.depth = 5000, .want = 500},
      {.depth = 19, .want = 1},
      {.depth = std::nullopt, .want = 1},
      // A setting below 1 counts as 1.
      {.depth = 19, .depth_per_unit = 0, .want = 19},
      {.depth = 19, .depth_per_unit = -3, .want = 19},
  };
  for (const auto& c : cases) {
    TurnoverInfo info;
    if (c.depth) info.depth = *c.depth;
    TurnoverSettings settings;
    settings.depth_per_unit = c.depth_per_unit;
    EXPECT_EQ(market::turnover_quantity_cap(c.depth ? &info : nullptr, settings), c.want)
        << c.depth.value_or(-1) << " / " << c.depth_per_unit;
  }
}

}  // namespace
}  // namespace coinwick::test
