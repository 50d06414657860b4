// Two bounds of the rotation's ordering: the quick horizon widens only while
// the gold to spend exceeds what the current plan needs, and the turnover
// ranking prints details of its five best names only.

#include "flip_plan_fixture.h"

#include <fmt/format.h>

#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using FlipPlanBoundsTest = PlanTest;

// As in the widening case of the flip plan: at 4 h, Wide (30 units) and
// Slow (15 units) at 10001c each need 450045c; Busy has a live order and
// does not count.
TEST_F(FlipPlanBoundsTest, GoldEqualToWhatThePlanNeedsDoesNotWiden) {
  Json config = lenient_config();
  config["order_budget_gold"] = 100;
  const PlanItem wide{.name = "Wide", .id = 1, .bid = 10000, .ask = 20000, .buy_per_day = 384, .sell_per_day = 3840};
  PlanItem busy = wide;
  busy.name = "Busy";
  busy.id = 2;
  build_with({wide, busy, {.name = "Slow", .id = 3, .bid = 10000, .ask = 20000, .buy_per_day = 200, .sell_per_day = 190}},
             config);
  bot->state->add_active_order("Busy");
  const std::vector<std::string> rotation{"Wide", "Busy", "Slow"};

  ASSERT_TRUE(bot->plan_flips(rotation, false));
  std::int64_t needed = 0;
  for (const auto& [name, e] : BotControllerPeer::flips(*bot).plan) {
    if (e.tier == "quick" && name != "Busy") needed += e.pred->qty * e.pred->unit_cost;
  }
  ASSERT_EQ(needed, 45 * 10001);

  struct Case {
    std::int64_t spendable;
    double horizon;
  };
  for (const Case& c : {Case{needed, 4.0}, Case{needed + 1, 8.0}}) {
    SCOPED_TRACE(c.spendable);
    BotControllerPeer::gold(*bot).copper = c.spendable;
    ASSERT_EQ(bot->spending_ceiling(), c.spendable);
    lines.clear();
    ASSERT_TRUE(bot->plan_flips(rotation, false));
    EXPECT_EQ(entry("Wide").horizon, c.horizon);
    EXPECT_EQ(lines.front().starts_with("Quick flips sized for ~8h"), c.horizon == 8.0) << lines.front();
  }
}

TEST_F(FlipPlanBoundsTest, TheTurnoverRankingDetailsItsFiveBestNames) {
  std::vector<PlanItem> items;
  std::vector<std::string> rotation;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "Item " + std::to_string(i);
    items.push_back({.name = name, .id = i, .depth = 1000 * i});
    rotation.push_back(name);
  }
  build_with(items, Json::object());
  EXPECT_TRUE(bot->rank_rotation(rotation).empty());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Turnover ranking: 8 pass, 0 fail the supply/demand filter, 0 unpriced.");
  for (int k = 1; k <= 5; ++k) {
    const int i = 9 - k;
    EXPECT_TRUE(lines[static_cast<std::size_t>(k)].ends_with(
        fmt::format("  Item {}: demand {}, supply {}, return 60.9%", i, 1000 * i, 1000 * i)))
        << lines[static_cast<std::size_t>(k)];
  }
}

}  // namespace
}  // namespace coinwick::test
