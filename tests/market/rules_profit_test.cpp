// The trading post's fee rule, the profit settings and the profit gate.

#include <gmock/gmock.h>

#include "market/rules_fixture.h"
#include "market/trade_fees.h"

namespace coinwick {
namespace {

using testing::RulesFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RulesProfit : public RulesFixture {};

TEST(SaleFees, FollowTheFeeTable) {
  const std::vector<std::pair<int64_t, int64_t>> table = {
      {-5, 0}, {0, 0},   {1, 2},     {10, 2},    {25, 3},     {30, 5},
      {45, 6}, {50, 7},  {70, 11},   {100, 15},  {125, 18},   {12345, 1851},
  };
  for (const auto& [gross, fees] : table) {
    EXPECT_EQ(market::sale_fees(gross), fees) << "gross " << gross;
    EXPECT_EQ(DataController::sale_fees(gross), fees) << "gross " << gross;
    EXPECT_EQ(market::sale_net(gross), gross - fees) << "gross " << gross;
  }
}

TEST_F(RulesProfit, ProfitSettingsConvertBoundAndFallBackAsAWhole) {
  struct Case {
    const char* profit;  // the section's JSON, or "" for none
    ProfitSettings want;
  };
  const ProfitSettings d;
  const std::vector<Case> cases = {
      {"", d},
      {"null", d},
      {"false", d},
      {"{}", d},
      {"[1, 2]", d},
      {R"({"min_roi": -0.2})", {0.0, 0.05, 0.04, 100}},
      {R"({"price_buffer": 0.9, "hold_buffer_per_day": -1})", {0.45, 0.5, 0.0, 100}},
      {R"({"min_unit_profit": 99.9})", {0.45, 0.05, 0.04, 99}},
      {R"({"min_unit_profit": "250", "min_roi": "0.3"})", {0.3, 0.05, 0.04, 250}},
      // One value that does not convert drops the others too.
      {R"({"min_roi": "lots", "price_buffer": 0.1})", d},
      {R"({"min_unit_profit": "99.9", "min_roi": 0.2})", d},
      {R"({"min_roi": null})", d},
      {R"({"surprise": 1, "min_roi": 0.6})", {0.6, 0.05, 0.04, 100}},
  };
  auto data = make();
  for (const auto& c : cases) {
    data->config = std::string(c.profit).empty() ? Json::object()
                                                 : Json{{"profit", Json::parse(c.profit)}};
    const ProfitSettings got = data->profit_settings();
    EXPECT_DOUBLE_EQ(got.min_roi, c.want.min_roi) << c.profit;
    EXPECT_DOUBLE_EQ(got.price_buffer, c.want.price_buffer) << c.profit;
    EXPECT_DOUBLE_EQ(got.hold_buffer_per_day, c.want.hold_buffer_per_day) << c.profit;
    EXPECT_EQ(got.min_unit_profit, c.want.min_unit_profit) << c.profit;
  }
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(RulesProfit, SellUndercutIsAWholeNumberOfAtLeastOne) {
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"", 5}, {"0", 1}, {"-3", 1}, {"2.7", 2}, {"null", 5}, {"\"abc\"", 5}, {"\"7\"", 7}, {"[]", 5},
  };
  auto data = make();
  for (const auto& [value, want] : cases) {
    data->config = std::string(value).empty() ? Json::object()
                                              : Json{{"sell_undercut_copper", Json::parse(value)}};
    EXPECT_EQ(data->sell_undercut(), want) << value;
  }
}

TEST_F(RulesProfit, FlipOkGivesTheWorkedVerdicts) {
  struct Case {
    double buy, sell, extra;
    bool ok;
    std::optional<double> roi;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {1000, 2000, 0.0, true, 0.61025, std::nullopt},
      {1000, 2000, 0.2, false, 0.61025, "returns 61% (< 65%)"},
      {1000, 1500, 0.0, false, 0.2065, "returns 21% (< 45%)"},
      {1000, 1800, 0.0, false, 0.44875, "returns 45% (< 45%)"},
      {100, 200, 0.0, false, 0.5675, "earns 56c a unit (< 100c)"},
      {0, 500, 0.0, false, std::nullopt, "no sellers to price it against"},
      {1000, 0, 0.0, false, std::nullopt, "no sellers to price it against"},
      // At or below the undercut the listing price is 0: no fees, all lost.
      {1000, 5, 0.0, false, -1.0, "returns -100% (< 45%)"},
  };
  auto data = make();
  for (const auto& c : cases) {
    const FlipCheck check = data->flip_ok(c.buy, c.sell, c.extra);
    EXPECT_EQ(check.ok, c.ok) << c.buy << "/" << c.sell;
    EXPECT_EQ(check.reason, c.reason) << c.buy << "/" << c.sell;
    ASSERT_EQ(check.roi.has_value(), c.roi.has_value());
    if (c.roi) {
      EXPECT_NEAR(*check.roi, *c.roi, 1e-12);
      EXPECT_NEAR(*check.unit_profit, *c.roi * c.buy, 1e-9);
      EXPECT_EQ(data->safe_unit_profit(c.buy, c.sell), check.unit_profit);
    } else {
      EXPECT_FALSE(check.unit_profit);
    }
  }
  EXPECT_FALSE(data->safe_roi(std::nullopt, 500));
}

TEST_F(RulesProfit, FlipOkThresholdsAreInclusive) {
  auto data = make();
  // No buffer, so the return is exact: listing at 1764 keeps 1500 (fees 264).
  data->config = Json::parse(R"({"profit": {"price_buffer": 0, "min_roi": 0.5, "min_unit_profit": 0}})");
  FlipCheck at = data->flip_ok(1000, 1769);
  EXPECT_TRUE(at.ok);
  EXPECT_EQ(at.roi, 0.5);
  FlipCheck below = data->flip_ok(1000, 1768);  // keeps 1499
  EXPECT_FALSE(below.ok);
  EXPECT_EQ(below.reason, "returns 50% (< 50%)");

  data->config["profit"]["min_roi"] = 0.0;
  data->config["profit"]["min_unit_profit"] = 500;
  EXPECT_TRUE(data->flip_ok(1000, 1769).ok);
  data->config["profit"]["min_unit_profit"] = 501;
  EXPECT_EQ(data->flip_ok(1000, 1769).reason, "earns 500c a unit (< 501c)");
  // The return test comes first.
  data->config["profit"]["min_roi"] = 0.9;
  EXPECT_EQ(data->flip_ok(1000, 1769).reason, "returns 50% (< 90%)");
}

TEST_F(RulesProfit, SettingsAreReadAfreshOnEveryCall) {
  auto data = make();
  EXPECT_DOUBLE_EQ(data->min_roi(), 0.45);
  data->config = Json::parse(R"({"profit": {"min_roi": 0.3}})");
  EXPECT_DOUBLE_EQ(data->min_roi(), 0.3);
  EXPECT_TRUE(data->flip_ok(1000, 1800).ok);
}

}  // namespace
}  // namespace coinwick
