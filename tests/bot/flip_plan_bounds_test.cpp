// Bounds of the rotation's ordering: the quick horizon widens only while the
// gold to spend exceeds what the current plan needs, the turnover ranking
// prints details of its five best names only, and every screening and tier
// limit admits a flip that meets it exactly, in the plan and for a learning
// policy's pick.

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

// Even: fast on both sides, 1000 units bid for and 1000 on offer. Slow
// Seller: too slow to sell for a quick flip, a big flip of 49 units.
std::vector<PlanItem> edge_items() {
  return {{.name = "Even", .id = 1, .buy_per_day = 2400, .sell_per_day = 2400},
          {.name = "More Bids", .id = 2, .buy_per_day = 2400, .sell_per_day = 2400, .depth = 2000, .ask_depth = 1000},
          {.name = "More Asks", .id = 3, .buy_per_day = 2400, .sell_per_day = 2400, .depth = 1000, .ask_depth = 2000},
          {.name = "Slow Seller", .id = 4, .buy_per_day = 100, .sell_per_day = 50}};
}

// The flip's own figure that a tier setting is set to.
double figure_for(const std::string& key, const FlipPrediction& pred) {
  if (key == "min_roi") return *pred.roi_safe;
  if (key == "max_cycle_hours") return pred.cycle_hours;
  if (key == "max_buy_hours") return pred.buy_hours;
  throw std::runtime_error("no figure for " + key);
}

TEST_F(FlipPlanBoundsTest, AFlipThatMeetsALimitExactlyIsPlanned) {
  struct Case {
    const char* what = "";
    std::string item = "Even";
    Json rules = Json::object();  // over the lenient rules
    Json tiers = Json::object();
    std::int64_t budget = 100000;  // one order's budget, copper
    // A tier setting ("section.key") set to the flip's own figure, as a plan
    // under `tiers` gives it.
    std::string at_figure = "";
    std::string tier = "quick";
    std::int64_t qty_cap = 0;  // 0: not checked
    std::int64_t qty = 0;
  };
  const std::vector<Case> cases{
      {.what = "demand exactly the minimum", .rules = {{"turnover", {{"min_demand", 1000}}}}},
      {.what = "supply exactly the minimum", .rules = {{"turnover", {{"min_supply", 1000}}}}},
      {.what = "twice the demand at an imbalance of 2", .item = "More Bids",
       .rules = {{"turnover", {{"max_imbalance", 2}}}}},
      {.what = "twice the supply at an imbalance of 2", .item = "More Asks",
       .rules = {{"turnover", {{"max_imbalance", 2}}}}},
      {.what = "a budget of exactly one unit", .budget = 1001, .qty = 1},
      // 50 units of 0g 10s 1c for the minimum of 5 gold, and no more: the
      // cap stays what fills in 4 h, for a budget that idle gold boosts.
      {.what = "a budget of exactly the minimum order", .rules = {{"min_order_gold", 5}}, .budget = 50050,
       .qty_cap = 187, .qty = 50},
      {.what = "the quick return needed", .at_figure = "quick.min_roi"},
      {.what = "the longest quick cycle", .item = "Slow Seller", .tiers = {{"quick", {{"max_cycle_hours", 1000}}}},
       .at_figure = "quick.max_cycle_hours", .qty = 7},
      {.what = "the big return needed", .item = "Slow Seller", .at_figure = "big.min_roi", .tier = "big", .qty = 49},
      {.what = "the longest big buy", .item = "Slow Seller", .at_figure = "big.max_buy_hours", .tier = "big",
       .qty = 49},
  };
  build_with(edge_items());
  const Json lenient = bot->data->config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json rules = lenient;
    rules.merge_patch(c.rules);
    bot->data->config = rules;
    bot->data->order_budget_copper = c.budget;
    Json tiers = c.tiers;
    set_tiers(tiers);
    ASSERT_TRUE(bot->plan_flips({c.item}, false));
    if (!c.at_figure.empty()) {
      const auto dot = c.at_figure.find('.');
      const std::string section = c.at_figure.substr(0, dot), key = c.at_figure.substr(dot + 1);
      tiers[section][key] = figure_for(key, *entry(c.item).pred);
      set_tiers(tiers);
      ASSERT_TRUE(bot->plan_flips({c.item}, false));
    }
    ASSERT_TRUE(BotControllerPeer::flips(*bot).plan.contains(c.item));
    EXPECT_EQ(entry(c.item).tier, c.tier);
    if (c.qty_cap != 0) {
      EXPECT_EQ(entry(c.item).qty_cap, c.qty_cap);
    }
    if (c.qty != 0) {
      EXPECT_EQ(entry(c.item).pred->qty, c.qty);
    }
  }
}

// A learning policy's pick is held to the tiers the same way: quick when it
// meets the quick return and cycle, else big within the big tier's limits.
TEST_F(FlipPlanBoundsTest, APickThatMeetsATierLimitExactlyTakesThatTier) {
  struct Case {
    const char* what = "";
    std::string item = "";
    Json tiers = Json::object();
    std::string at_figure = "";
    std::string tier = "";
  };
  const std::vector<Case> cases{
      {.what = "the quick return needed", .item = "Even", .at_figure = "quick.min_roi", .tier = "quick"},
      // A quick return out of reach: the big tier's limits decide.
      {.what = "the longest big buy", .item = "Slow Seller", .tiers = {{"quick", {{"min_roi", 5}}}},
       .at_figure = "big.max_buy_hours", .tier = "big"},
      {.what = "the big return needed", .item = "Slow Seller", .tiers = {{"quick", {{"min_roi", 5}}}},
       .at_figure = "big.min_roi", .tier = "big"},
  };
  build_with(edge_items());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MarketSnapshots snaps = bot->data->market_snapshots({c.item});
    ASSERT_TRUE(snaps.find(c.item));
    const MarketSnapshot snap = *snaps.find(c.item);
    FlipPlanEntry pick;
    pick.pred = bot->model->predict(c.item, snap, 40);
    pick.pred->roi_safe = bot->data->flip_ok(static_cast<double>(snap.bid + 1), static_cast<double>(snap.ask)).roi;
    Json tiers = c.tiers;
    const auto dot = c.at_figure.find('.');
    const std::string section = c.at_figure.substr(0, dot), key = c.at_figure.substr(dot + 1);
    tiers[section][key] = figure_for(key, *pick.pred);
    set_tiers(tiers);
    const std::optional<std::string> why = plan_bot()._tier_for_pick(snap, pick);
    EXPECT_FALSE(why) << *why;
    EXPECT_EQ(pick.tier, c.tier);
  }
}

}  // namespace
}  // namespace coinwick::test
