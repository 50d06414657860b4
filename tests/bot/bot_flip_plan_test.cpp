// The flip plan on scripted market data: screening, the quick horizon and its
// widening, the stretch rule, big flips and the overnight re-plan, the
// interleaved buying order, the report; the rotation order of a buy cycle,
// the turnover fallback, the full fill records' cache, stale ages.

#include "flip_plan_fixture.h"

#include "screen/ui_controller.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

std::string copper(std::int64_t value) { return UIController::_copper_text(value); }

// Fast on both sides: a quick flip of the whole budget (99 units at 1001c).
PlanItem quick_item(const std::string& name, std::int64_t id) {
  return {.name = name, .id = id, .buy_per_day = 2400, .sell_per_day = 2400};
}
// Slow to sell: too slow for a quick flip, a big flip of 49 units.
PlanItem big_item(const std::string& name, std::int64_t id) {
  return {.name = name, .id = id, .buy_per_day = 100, .sell_per_day = 50};
}

using FlipPlanTest = PlanTest;

TEST_F(FlipPlanTest, QuickShareInterleavesTheTiersBestFirst) {
  std::vector<PlanItem> items;
  std::vector<std::string> rotation;
  for (int i = 1; i <= 6; ++i) items.push_back(quick_item("Q" + std::to_string(i), 100 + i));
  for (int i = 1; i <= 4; ++i) items.push_back(big_item("B" + std::to_string(i), 200 + i));
  // The rotation's order is not the buying order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) rotation.push_back(it->name);
  build_with(items);
  for (int i = 1; i <= 6; ++i) plan_bot().factors["Q" + std::to_string(i)] = 7 - i;
  for (int i = 1; i <= 4; ++i) plan_bot().factors["B" + std::to_string(i)] = 5 - i;

  struct Case {
    double share;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases{
      {.share = 0.6, .order = {"Q1", "Q2", "B1", "Q3", "B2", "Q4", "Q5", "B3", "Q6", "B4"}},
      {.share = 0.0, .order = {"B1", "B2", "B3", "B4", "Q1", "Q2", "Q3", "Q4", "Q5", "Q6"}},
      {.share = 1.0, .order = {"Q1", "Q2", "Q3", "Q4", "Q5", "Q6", "B1", "B2", "B3", "B4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    set_tiers({{"quick_share", c.share}});
    const auto planned = bot->plan_flips(rotation, false);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->ordered, c.order);
    EXPECT_TRUE(planned->rejected.empty());
  }
  // The model's cap at 4 h exceeds the budget's 99 units: the order is
  // predicted for 99 and capped at the model's count.
  const FlipPlanEntry& q = entry("Q1");
  EXPECT_EQ(q.tier, "quick");
  EXPECT_EQ(q.qty_cap, 187);
  EXPECT_EQ(q.pred->qty, 99);
  EXPECT_EQ(q.horizon, 4.0);
  EXPECT_EQ(q.rank_factor, 6.0);
  const FlipPlanEntry& b = entry("B1");
  EXPECT_EQ(b.tier, "big");
  EXPECT_EQ(b.qty_cap, 49);
  EXPECT_FALSE(b.horizon);
  EXPECT_NEAR(*b.pred->roi_safe * 24.0 / b.pred->cycle_hours, b.pred->daily_return, 1e-12);
}

TEST_F(FlipPlanTest, EqualScoresGoByNameDescending) {
  build_with({quick_item("Alpha", 1), quick_item("Beta", 2)});
  const auto planned = bot->plan_flips({"Alpha", "Beta"}, false);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->ordered, (std::vector<std::string>{"Beta", "Alpha"}));
}

TEST_F(FlipPlanTest, ReportLinesAndThePortfolioOrder) {
  PlanItem depth_only{.name = "Depth", .id = 3, .depth = 4800};
  build_with({quick_item("Q1", 1), depth_only, big_item("B1", 2)});
  plan_bot().portfolio = true;
  plan_bot().record_error = "ledger unreadable";
  plan_bot().factors["Q1"] = 1.5;

  const auto planned = bot->plan_flips({"Ghost", "B1", "Depth", "Q1"}, false);
  ASSERT_TRUE(planned);
  EXPECT_EQ(plan_bot().tiered, (std::vector<std::vector<std::string>>{{"Q1", "Depth", "B1"}}));
  EXPECT_EQ(planned->ordered, (std::vector<std::string>{"B1", "Depth", "Q1"}));
  EXPECT_EQ(planned->rejected, (std::vector<std::string>{"Ghost"}));
  const std::vector<std::string> expected{
      "Track record unavailable (ledger unreadable); ranking on predictions only.",
      "Buy queue: (portfolio order)",
      "Flip plan: 2 quick, 1 big, 1 not worth flipping now (2/3 with real volume data; orders " + copper(0) + "-" +
          copper(100000) + ", 0 item(s) priced out of that range).",
      "  quick Q1: ROI 61% after fees and buffer on 99 unit(s), predicted buy ~2.2h + sell ~2.2h (~" + copper(15493) +
          "/h); ranked x1.50: scripted",
      "  quick Depth: ROI 61% after fees and buffer on 7 unit(s), predicted buy ~3.8h + sell ~3.8h (~" + copper(651) +
          "/h)",
      "  big   B1: ROI 61% after fees and buffer on 49 unit(s), predicted buy ~23.8h + sell ~47.3h (~" + copper(481) +
          "/h)",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(FlipPlanTest, ScreeningRejectsAndCountsPricedOutItems) {
  Json config = lenient_config();
  config["min_order_gold"] = 5;
  build_with({quick_item("Fine", 1),
              {.name = "Dear", .id = 2, .bid = 200000, .ask = 400000, .buy_per_day = 2400, .sell_per_day = 2400},
              // 496 units for the minimum order; the budget buys at most 250.
              {.name = "Cheap", .id = 3, .bid = 100, .ask = 300, .buy_per_day = 2400, .sell_per_day = 2400},
              {.name = "No Bids", .id = 4, .bid = 0, .buy_per_day = 2400, .sell_per_day = 2400}},
             config);
  const auto planned = bot->plan_flips({"Dear", "Fine", "Ghost", "Cheap", "No Bids"}, false);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->ordered, (std::vector<std::string>{"Fine"}));
  EXPECT_EQ(planned->rejected, (std::vector<std::string>{"Dear", "Ghost", "Cheap", "No Bids"}));
  EXPECT_EQ(lines.front(), "Flip plan: 1 quick, 0 big, 4 not worth flipping now (1/1 with real volume data; orders " +
                               copper(50000) + "-" + copper(100000) + ", 2 item(s) priced out of that range).");
}

TEST_F(FlipPlanTest, NoSnapshotsLeaveThePlanAsItWas) {
  build_with({quick_item("Fine", 1)});
  BotControllerPeer::flips(*bot).plan.set("Kept", FlipPlanEntry{});
  EXPECT_FALSE(bot->plan_flips({"Ghost", "Other Ghost"}, false));
  EXPECT_TRUE(BotControllerPeer::flips(*bot).plan.contains("Kept"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(FlipPlanTest, NothingQualifyingEmptiesThePlan) {
  build_with({{.name = "Loss", .id = 1, .bid = 1000, .ask = 1001, .buy_per_day = 2400, .sell_per_day = 2400}});
  BotControllerPeer::flips(*bot).plan.set("Old", FlipPlanEntry{});
  const auto planned = bot->plan_flips({"Loss", "Ghost"}, false);
  ASSERT_TRUE(planned);
  EXPECT_TRUE(planned->ordered.empty());
  EXPECT_EQ(planned->rejected, (std::vector<std::string>{"Loss", "Ghost"}));
  EXPECT_TRUE(BotControllerPeer::flips(*bot).plan.empty());
  EXPECT_EQ(lines.back(), "Flip plan: 0 quick, 0 big, 2 not worth flipping now (0/0 with real volume data; orders " +
                              copper(0) + "-" + copper(100000) + ", 0 item(s) priced out of that range).");
}

// 4 h orders of Wide (30 units) and Slow (15) need 45 gold of the 50 (Busy
// has a live order and does not count), so the plan widens to 8 h, where
// Wide needs 62 units and the plan 77 gold: the widening stops there. Slow's
// 8 h flip would take too long and keeps its 4 h entry.
TEST_F(FlipPlanTest, QuickHorizonWidensWhileGoldIsLeft) {
  Json config = lenient_config();
  config["order_budget_gold"] = 100;
  const PlanItem wide{.name = "Wide", .id = 1, .bid = 10000, .ask = 20000, .buy_per_day = 384, .sell_per_day = 3840};
  PlanItem busy = wide;
  busy.name = "Busy";
  busy.id = 2;
  build_with({wide, busy, {.name = "Slow", .id = 3, .bid = 10000, .ask = 20000, .buy_per_day = 200, .sell_per_day = 190}},
             config, 50);
  bot->state->add_active_order("Busy");

  ASSERT_TRUE(bot->plan_flips({"Wide", "Busy", "Slow"}, false));
  EXPECT_EQ(lines.front(), "Quick flips sized for ~8h fills (" + copper(500000) + " to spend, more than 4h orders would use).");
  EXPECT_EQ(entry("Wide").horizon, 8.0);
  EXPECT_EQ(entry("Wide").qty_cap, 62);
  EXPECT_EQ(entry("Busy").horizon, 8.0);
  EXPECT_EQ(entry("Slow").horizon, 4.0);
  EXPECT_EQ(entry("Slow").qty_cap, 15);

  // Gold not read: nothing to spend, so the plan stays at the base horizon.
  lines.clear();
  BotControllerPeer::gold(*bot).copper = 0;
  ASSERT_TRUE(bot->plan_flips({"Wide", "Busy", "Slow"}, false));
  EXPECT_EQ(entry("Wide").horizon, 4.0);
  EXPECT_EQ(entry("Wide").qty_cap, 30);
  EXPECT_FALSE(lines.front().starts_with("Quick flips sized"));
}

// 4 h fill 3 units of an item whose minimum order is 5: the stretch horizon
// decides whether a quick order of the minimum is worth it.
TEST_F(FlipPlanTest, StretchRuleSizesAQuickOrderAtTheMinimum) {
  struct Case {
    double stretch;
    std::int64_t budget = 100000;  // one order's budget, copper
    std::string tier;
    std::int64_t qty_cap;
    std::int64_t qty;
  };
  const std::vector<Case> cases{
      {.stretch = 12, .tier = "quick", .qty_cap = 5, .qty = 5},
      // 6.25 h fill exactly the minimum of 5.
      {.stretch = 6.25, .tier = "quick", .qty_cap = 5, .qty = 5},
      // 5 h fill only 3 either: no quick flip; the big tier's 24 h take it.
      {.stretch = 5, .tier = "big", .qty_cap = 19, .qty = 19},
      // The budget buys the minimum order and no more: a big flip of exactly that.
      {.stretch = 5, .budget = 12500, .tier = "big", .qty_cap = 19, .qty = 5},
  };
  Json config = lenient_config();
  config["min_order_gold"] = 1.25;
  build_with({{.name = "Thin", .id = 1, .bid = 2499, .ask = 5000, .buy_per_day = 40, .sell_per_day = 4000}}, config);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stretch << " h, budget " << c.budget);
    set_tiers({{"stretch_max_fill_hours", c.stretch}});
    bot->data->order_budget_copper = c.budget;
    ASSERT_TRUE(bot->plan_flips({"Thin"}, false));
    EXPECT_EQ(entry("Thin").tier, c.tier);
    EXPECT_EQ(entry("Thin").qty_cap, c.qty_cap);
    EXPECT_EQ(entry("Thin").pred->qty, c.qty);
  }
}

// Overnight: one quick plan at 12 h; a quick flip that a big order would
// size larger is tried as big, and stays quick when the big flip's longer
// holding costs more than it returns.
TEST_F(FlipPlanTest, OvernightReplansQuickFlipsAsBig) {
  Json config = lenient_config();
  config["profit"]["hold_buffer_per_day"] = 0.2;
  build_with({{.name = "Rich", .id = 1, .bid = 1000, .ask = 2000, .buy_per_day = 100, .sell_per_day = 1000},
              {.name = "Lean", .id = 2, .bid = 1000, .ask = 1800, .buy_per_day = 100, .sell_per_day = 1000}},
             config);
  const auto planned = bot->plan_flips({"Rich", "Lean"}, true);
  ASSERT_TRUE(planned);
  EXPECT_EQ(lines.front(), "Quick flips sized for ~12h fills (overnight orders).");
  EXPECT_EQ(entry("Rich").tier, "big");
  EXPECT_EQ(entry("Rich").qty_cap, 49);
  EXPECT_EQ(entry("Lean").tier, "quick");
  EXPECT_EQ(entry("Lean").horizon, 12.0);
  EXPECT_EQ(entry("Lean").qty_cap, 24);
  EXPECT_TRUE(printed_start("Flip plan: 1 quick, 1 big, 0 not worth"));
  EXPECT_EQ(planned->ordered, (std::vector<std::string>{"Lean", "Rich"}));

  // A budget of 10 units sizes the big order no larger than the quick one:
  // no re-plan.
  const std::int64_t budget = bot->data->order_budget_copper;
  bot->data->order_budget_copper = 10 * 1001;
  ASSERT_TRUE(bot->plan_flips({"Rich", "Lean"}, true));
  EXPECT_EQ(entry("Rich").tier, "quick");
  EXPECT_EQ(entry("Rich").pred->qty, 10);
  bot->data->order_budget_copper = budget;

  // Without the overnight extra return and re-plan, both are quick flips.
  lines.clear();
  ASSERT_TRUE(bot->plan_flips({"Rich", "Lean"}, false));
  EXPECT_EQ(entry("Rich").tier, "quick");
  EXPECT_EQ(entry("Lean").tier, "quick");
}

// ---- the rotation order of a buy cycle ----

TEST_F(FlipPlanTest, RotationOrderPaths) {
  struct Case {
    std::string label;
    bool tiers_on = true;
    bool train_fails = false;
    std::optional<BotController::FlipPlanOrder> plan = std::nullopt;
    std::set<std::string> result;
    std::vector<std::string> rotation;
    int trainings;
    std::vector<std::string> printed;
  };
  const BotController::FlipPlanOrder made{.ordered = {"C", "A"}, .rejected = {"B"}};
  const std::vector<Case> cases{
      {.label = "tiers off",
       .tiers_on = false,
       .plan = made,
       .result = {"ranked out"},
       .rotation = {"A", "B", "C"},
       .trainings = 0,
       .printed = {}},
      {.label = "no market data",
       .result = {"ranked out"},
       .rotation = {"A", "B", "C"},
       .trainings = 1,
       .printed = {"Market data unavailable; falling back to the supply/demand ranking."}},
      {.label = "planned", .plan = made, .result = {"B"}, .rotation = {"C", "A", "B"}, .trainings = 1, .printed = {}},
      {.label = "every item rejected",
       .plan = BotController::FlipPlanOrder{.ordered = {}, .rejected = {"A", "B", "C"}},
       .result = {"A", "B", "C"},
       .rotation = {"A", "B", "C"},
       .trainings = 1,
       .printed = {}},
      {.label = "training fails",
       .train_fails = true,
       .plan = made,
       .result = {"B"},
       .rotation = {"C", "A", "B"},
       .trainings = 1,
       .printed = {"Flip model training failed (singular fit); using its last state."}},
  };
  build_with({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    bot->state->set_rotation({"A", "B", "C"});
    BotControllerPeer::flips(*bot).plan.set("Stale", FlipPlanEntry{});
    set_tiers({{"enabled", c.tiers_on}});
    PlanBot& b = plan_bot();
    b.trainings = 0;
    b.train = [&c]() -> std::shared_ptr<const FillRecords> {
      if (c.train_fails) throw std::runtime_error("singular fit");
      return std::make_shared<const FillRecords>();
    };
    b.plan = [&](const std::vector<std::string>& rotation) {
      EXPECT_EQ(rotation, (std::vector<std::string>{"A", "B", "C"}));
      EXPECT_TRUE(BotControllerPeer::flips(*bot).plan.empty());
      return c.plan;
    };
    b.rank = [&](const std::vector<std::string>&) { return std::set<std::string>{"ranked out"}; };

    EXPECT_EQ(BotControllerPeer::_order_rotation(*bot, false), c.result);
    EXPECT_EQ(bot->state->get_rotation(), c.rotation);
    EXPECT_EQ(b.trainings, c.trainings);
    EXPECT_EQ(lines, c.printed);
    EXPECT_FALSE(BotControllerPeer::flips(*bot).plan.contains("Stale"));
  }
}

TEST_F(FlipPlanTest, TurnoverRankingOrdersTheRotation) {
  build_with({{.name = "Good", .id = 1},
              {.name = "Thin", .id = 2, .depth = 10},
              {.name = "Better", .id = 3, .depth = 4000}},
             Json::object());
  const std::set<std::string> failed = bot->rank_rotation({"Thin", "Ghost", "Good", "Better"});
  // An item without a price could not be checked, so it is not bought.
  EXPECT_EQ(failed, (std::set<std::string>{"Ghost", "Thin"}));
  EXPECT_EQ(bot->state->get_rotation(), (std::vector<std::string>{"Better", "Good", "Ghost", "Thin"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Turnover ranking: 2 pass, 1 fail the supply/demand filter, 1 unpriced.");
  EXPECT_TRUE(lines[1].ends_with("  Better: demand 4000, supply 4000, return 60.9%")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("  Good: demand 1000, supply 1000, return 60.9%")) << lines[2];
  EXPECT_TRUE(BotControllerPeer::flips(*bot).turnover.contains("Thin"));
}

// ---- the full fill records' cache ----

class FillCacheTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    build_with({});
    history_reads = 0;
  }
};

TEST_F(FillCacheTest, RecordsAreReusedUpToTheirAgeAndSharedWithTheSellingSide) {
  const auto first = bot->full_fill_records();
  ASSERT_TRUE(first);
  EXPECT_EQ(history_reads, 1);
  ASSERT_TRUE(BotControllerPeer::flips(*bot).last_fills);
  EXPECT_EQ(BotControllerPeer::flips(*bot).last_fills_at, clock->now());

  clock->advance(900);
  EXPECT_EQ(bot->full_fill_records(), first);
  EXPECT_EQ(history_reads, 1);
  clock->advance(100);
  // 1000 s old: young enough for the policy's tick, too old for training.
  EXPECT_EQ(bot->full_fill_records(BotController::POLICY_FILLS_MAX_AGE), first);
  EXPECT_EQ(history_reads, 1);
  const auto second = bot->full_fill_records();
  EXPECT_EQ(history_reads, 2);
  EXPECT_NE(second, first);
  // The holder of the older records keeps them whole.
  EXPECT_TRUE(first->buy.empty());

  // A failed read gives none and keeps the stale records with their time.
  const double held_at = BotControllerPeer::flips(*bot).full_fills.held_at();
  clock->advance(901);
  web.refuse("/v2/commerce/transactions/history/buys");
  EXPECT_FALSE(bot->full_fill_records());
  EXPECT_EQ(BotControllerPeer::flips(*bot).full_fills.held(), second);
  EXPECT_EQ(BotControllerPeer::flips(*bot).full_fills.held_at(), held_at);
}

TEST_F(FillCacheTest, TrainingReportsWhatItLearnedOrThatHistoryWasUnreadable) {
  ASSERT_TRUE(bot->train_flip_model());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Flip model: ")) << lines[0];

  lines.clear();
  clock->advance(901);
  web.refuse("/v2/commerce/transactions/history/sells");
  EXPECT_FALSE(bot->train_flip_model());
  EXPECT_EQ(lines.back(), "Flip model: trade history unreadable; keeping the last model.");
}

// ---- stale ages and open big orders ----

TEST_F(FlipPlanTest, StaleAgeByTierAndOpenBigOrders) {
  Json config = lenient_config();
  config["tiers"] = {{"stale_after_hours", 30}};
  build_with({}, config);
  bot->state->set_order_tier("Big Buy", "big");
  bot->state->set_order_tier("Odd", "odd");
  bot->state->set_order_tier("Big Sale", "big");
  bot->state->add_bot_order("Big Buy", "buy", 100, 1);
  bot->state->add_bot_order("Untiered", "buy", 100, 1);
  bot->state->add_bot_order("Big Sale", "sell", 100, 1);

  EXPECT_EQ(bot->stale_hours_for("Untiered"), 24.0);
  EXPECT_EQ(bot->stale_hours_for("Big Buy"), 48.0);
  EXPECT_EQ(bot->stale_hours_for("Odd"), 30.0);
  set_tiers({{"big", {{"stale_hours", 60}}}});
  EXPECT_EQ(bot->stale_hours_for("Big Buy"), 60.0);
  EXPECT_EQ(bot->open_big_orders(), 1);
}

}  // namespace
}  // namespace coinwick::test
