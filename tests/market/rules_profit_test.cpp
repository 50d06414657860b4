// The trading post's fee rule, the profit settings and the profit gate.

#include <gmock/gmock.h>

#include "market/rules_fixture.h"
#include "market/trade_fees.h"

namespace coinwick::test {
namespace {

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

// The rules themselves are tested without a controller (trade_rules_test.cpp);
// here, that the controller's methods read its current settings.
TEST_F(RulesProfit, SettingsAreReadAfreshOnEveryCall) {
  auto data = make();
  EXPECT_DOUBLE_EQ(data->min_roi(), 0.45);
  data->config = Json::parse(R"({"profit": {"min_roi": 0.3}})");
  EXPECT_DOUBLE_EQ(data->min_roi(), 0.3);
  EXPECT_TRUE(data->flip_ok(1000, 1800).ok);

  data->config = Json::parse(R"({"profit": {"price_buffer": 0, "min_unit_profit": 501}})");
  // Listing at 1764 keeps 1500.
  EXPECT_EQ(data->safe_roi(1000, 1769), 0.5);
  EXPECT_EQ(data->safe_unit_profit(1000, 1769), 500);
  EXPECT_EQ(data->flip_ok(1000, 1769).reason, "earns 500c a unit (< 501c)");
  data->config = Json::parse(R"({"sell_undercut_copper": 0})");
  EXPECT_EQ(data->sell_undercut(), 1);
}

TEST_F(RulesProfit, ProfitSettingsOfTheWrongTypeFallBackSilently) {
  auto data = make();
  data->config = Json::parse(R"({"profit": {"min_roi": "lots", "price_buffer": 0.1}})");
  EXPECT_DOUBLE_EQ(data->profit_settings().price_buffer, 0.1);
  EXPECT_DOUBLE_EQ(data->profit_settings().min_roi, 0.45);
  EXPECT_THAT(lines(), IsEmpty());
}

}  // namespace
}  // namespace coinwick::test
