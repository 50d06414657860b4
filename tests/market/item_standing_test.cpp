// Each item's standing from the bot's own sales.

#include <gtest/gtest.h>

#include <optional>

#include "market/item_standing.h"

namespace coinwick::test {
namespace {

market::LedgerSale sale(const std::string& name, int64_t cost, int64_t proceeds, std::optional<double> held,
                        int64_t units = 1) {
  market::LedgerSale s;
  s.name = name;
  s.units = units;
  s.cost = cost;
  s.proceeds = proceeds;
  s.held_hours = held;
  return s;
}

TEST(ItemStandingTest, TiersReturnsAndCycles) {
  struct Case {
    const char* what = "";
    std::vector<market::LedgerSale> sales = {};
    std::optional<double> buy_hours = std::nullopt;
    std::optional<std::string> tier = std::nullopt;  // none: the item has no standing
    double roi = 0, cycle = 0, daily = 0;
    double min_roi = 0.45;
  };
  const std::vector<Case> cases{
      {.what = "two sales, one timed: core",
       .sales = {sale("A", 10000, 16000, 10.0), sale("A", 6000, 9000, std::nullopt)},
       .buy_hours = 6.0,
       .tier = "core",
       .roi = 0.5625,
       .cycle = 16.0,
       .daily = 0.84375},
      {.what = "return exactly at the floor: proven",
       .sales = {sale("A", 1000, 1500, 5.0)},
       .tier = "proven",
       .roi = 0.5,
       .cycle = 5.0,
       .daily = 2.4,
       .min_roi = 0.5},
      {.what = "at the core limits exactly",
       .sales = {sale("A", 1000, 2000, 40.0), sale("A", 1000, 2000, 40.0)},
       .buy_hours = 8.0,
       .tier = "core",
       .roi = 1.0,
       .cycle = 48.0,
       .daily = 0.5},
      {.what = "no holding time known: 24 h",
       .sales = {sale("A", 1000, 2000, std::nullopt)},
       .tier = "proven",
       .roi = 1.0,
       .cycle = 24.0,
       .daily = 1.0},
      {.what = "a short cycle counts as one hour",
       .sales = {sale("A", 1000, 2000, 0.2)},
       .buy_hours = 0.3,
       .tier = "proven",
       .roi = 1.0,
       .cycle = 1.0,
       .daily = 24.0},
      {.what = "a loss: explore, negative return",
       .sales = {sale("A", 1000, 900, 2.0), sale("A", 1000, 900, 2.0), sale("A", 1000, 900, 2.0)},
       .tier = "explore",
       .roi = -0.1,
       .cycle = 2.0,
       .daily = -1.2},
      {.what = "unmatched or free sales do not count",
       .sales = {sale("A", 1000, 2000, 1.0, 0), sale("A", 0, 2000, 1.0)},
       .tier = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VelocityTable velocity;
    if (c.buy_hours) {
      FillStats stats;
      stats.buy_hours = c.buy_hours;
      stats.buy_fills = 1;
      velocity.set("A", stats);
    }
    const StandingMap map = compute_standing(c.sales, velocity, StandingRules{.min_roi = c.min_roi});
    const ItemStanding* s = map.find("A");
    ASSERT_EQ(s != nullptr, c.tier.has_value());
    if (!s) continue;
    EXPECT_EQ(s->tier, *c.tier);
    EXPECT_NEAR(s->roi, c.roi, 1e-9);
    EXPECT_NEAR(s->cycle_hours, c.cycle, 1e-9);
    EXPECT_NEAR(s->gold_per_day, c.daily, 1e-9);
  }
}

TEST(ItemStandingTest, ItemsInOrderOfTheirFirstSale) {
  const StandingMap map =
      compute_standing({sale("B", 100, 200, 1.0), sale("A", 100, 200, 1.0), sale("B", 100, 200, 1.0)}, {}, {});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0].first, "B");
  EXPECT_EQ(map.entries()[0].second.sales, 2);
  EXPECT_EQ(map.entries()[1].first, "A");
}

}  // namespace
}  // namespace coinwick::test
