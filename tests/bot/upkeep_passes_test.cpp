// The low-traction check, the rebalance at the gold cap and the idle-gold
// orders, end to end on the scripted trading post with a real state store.

#include <fstream>

#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using Book = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct StaleCase {
  std::string label;
  std::string config = "";
  double idle = 25 * 3600.0;
  bool core = false;
  bool sell = false;  // a listing instead of a buy order
  std::string line;
  bool blacklisted = false;
  bool order_stays = false;
  // The player bought the item by hand half an hour ago.
  bool hand_fill = false;
  // A fill of the bot's own in the money tally: its unit price and how long ago.
  std::optional<std::int64_t> fill_unit = std::nullopt;
  double fill_ago = 0;
  // Glob of Ectoplasm has an order as old beside it.
  bool second_item = false;
  friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }
};

class StaleTable : public UpkeepTest, public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleTable, StaleOrdersKeepTheBotOffTheItemWithinBudget) {
  const StaleCase& c = GetParam();
  build_upkeep(R"({"market_volume": {"enabled": false}, "tiers": {)" + c.config + "}}");
  if (c.sell) {
    model.place_order(SILK, "sell", 1900, 5);
    bot->state->add_bot_order("Silk Scrap", "sell", 1900, 5);
  } else {
    bot_buy(SILK, "Silk Scrap", 1000, 10);
  }
  if (c.second_item) bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  if (c.core) upkeep().tiers["Silk Scrap"] = "core";
  clock->advance(c.idle);
  if (c.hand_fill) model.add_history(SILK, "buy", 1000, 3, clock->now() - 3600, clock->now() - 1800);
  if (c.fill_unit) write_tally({{.side = "buy", .item = "Silk Scrap", .unit = *c.fill_unit, .ago = c.fill_ago}});

  bot->run_stale_order_cycle();
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(bot->state->is_blacklisted("Silk Scrap"), c.blacklisted);
  if (!c.sell) {
    EXPECT_EQ(account_buys(SILK), (c.order_stays ? Book{{1000, 10}} : Book{}));
    EXPECT_EQ(tracked_buys("Silk Scrap").empty(), !c.order_stays);
  }
  if (c.second_item) {
    // Each item's order is cancelled under its own name.
    EXPECT_TRUE(printed("Blacklisted 'Glob of Ectoplasm': quick flip: buy order unfilled for 25h."));
    EXPECT_TRUE(bot->state->is_blacklisted("Glob of Ectoplasm"));
    EXPECT_TRUE(account_buys(ECTO).empty());
  }
  if (c.core) {
    EXPECT_EQ(set_aside_for("buy", "Silk Scrap"), 86400.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, StaleTable,
    testing::Values(
        StaleCase{.label = "explore_item", .line = "Blacklisted 'Silk Scrap': quick flip: buy order unfilled for 25h.",
                  .blacklisted = true},
        StaleCase{.label = "core_item", .core = true,
                  .line = "'Silk Scrap' (quick flip: buy order unfilled for 25h) is a core item: cancelling the order "
                          "and not buying it for 24h, without blacklisting it."},
        StaleCase{.label = "hand_fill_beside_it", .line = "Blacklisted 'Silk Scrap': quick flip: buy order unfilled "
                                                          "for 25h.",
                  .blacklisted = true, .hand_fill = true},
        StaleCase{.label = "two_items", .line = "Blacklisted 'Silk Scrap': quick flip: buy order unfilled for 25h.",
                  .blacklisted = true, .second_item = true},
        StaleCase{.label = "exactly_the_window", .idle = 24 * 3600.0,
                  .line = "Blacklisted 'Silk Scrap': quick flip: buy order unfilled for 24h.", .blacklisted = true},
        // The order itself filled half an hour ago: it moves, whatever its age.
        StaleCase{.label = "own_fill", .line = "Low-traction check: nothing has gone past its tier's window (quick 24h / "
                                               "big 48h by default) without a fill.",
                  .order_stays = true, .fill_unit = 1000, .fill_ago = 1800},
        // The item's last fill, by an order since gone, a whole window ago:
        // the item no longer trades, and is blacklisted.
        StaleCase{.label = "item_filled_a_window_ago",
                  .line = "Blacklisted 'Silk Scrap': quick flip: buy order unfilled for 25h.", .blacklisted = true,
                  .fill_unit = 1001, .fill_ago = 24 * 3600.0},
        StaleCase{.label = "one_second_short", .idle = 24 * 3600.0 - 1,
                  .line = "Low-traction check: nothing has gone past its tier's window (quick 24h / big 48h by "
                          "default) without a fill.",
                  .order_stays = true},
        StaleCase{.label = "budget_spent", .config = R"("max_stale_cancels_per_cycle": 0)",
                  .line = "Low-traction cancel budget (0) reached; 'Silk Scrap' will be cancelled next cycle.",
                  .blacklisted = true, .order_stays = true},
        StaleCase{.label = "dry_run", .config = R"("dry_run_stale": true)",
                  .line = "[dry run] would cancel and blacklist 'Silk Scrap' (quick flip: buy order unfilled for 25h).",
                  .order_stays = true},
        StaleCase{.label = "stale_core_listing", .core = true, .sell = true,
                  .line = "'Silk Scrap' (listing unsold for 25h) is a core item; not buying it for 24h instead of "
                          "blacklisting it."},
        StaleCase{.label = "stale_listing", .sell = true,
                  .line = "Blacklisted 'Silk Scrap': listing unsold for 25h. The listing stays up; the bot will not "
                          "buy it again.",
                  .blacklisted = true}),
    [](const auto& info) { return info.param.label; });

TEST_F(UpkeepTest, LowTractionCancelsCollectTheRefundFromTheHomeTab) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(25 * 3600.0);
  EXPECT_EQ(BotControllerPeer::_stale_order_pass(*bot), 1);
  const auto cancel = std::find(ui->calls.begin(), ui->calls.end(), "cancel_transaction");
  ASSERT_NE(cancel, ui->calls.end());
  const auto home = std::find(cancel, ui->calls.end(), "switch_to_tab home.png");
  EXPECT_NE(std::find(home, ui->calls.end(), "click_element TakeAll.png"), ui->calls.end());
  // The box held only the refund's coins: it is taken at once, and booked once.
  EXPECT_EQ(ui->take_alls, 1);
  EXPECT_FALSE(BotControllerPeer::pacing(*bot).refund_pending);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 0);
  EXPECT_EQ(journal_ends(), (std::vector<std::pair<std::string, std::int64_t>>{{"Silk Scrap", 1000}}));
}

// An order placed 25 hours ago that never filled, beside one placed five
// hours ago, a copper above it, that filled half an hour ago.
// The game cancels the bot's orders of an item together: an idle order
// beside one that fills is kept, since its cancel would take that one too.
TEST_F(UpkeepTest, AnOldOrderIsJudgedByItsOwnFillsNotANewerSiblings) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(20 * 3600.0);
  bot_buy(SILK, "Silk Scrap", 1001, 10);
  clock->advance(5 * 3600.0);
  write_tally({{.side = "buy", .item = "Silk Scrap", .unit = 1001, .ago = 1800}});
  EXPECT_EQ(BotControllerPeer::_stale_order_pass(*bot), 0);
  EXPECT_TRUE(printed("'Silk Scrap' (quick flip: buy order unfilled for 25h) still fills through its other orders, "
                      "and the game cancels the item's 2 orders only together: nothing is cancelled; the idle order "
                      "is kept beside the 1 still filling."));
  EXPECT_FALSE(printed_start("'Silk Scrap' (quick flip: buy order unfilled for 25h) still fills through its other "
                             "orders: cancelling"));
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 10}, {1001, 10}}));
  // The item trades: it stays open to the bot.
  EXPECT_FALSE(bot->state->is_blacklisted("Silk Scrap"));
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Silk Scrap"), 0);
}

// The item filled through an order that is gone: its one idle order is
// cancelled alone, and the item stays open to the bot.
TEST_F(UpkeepTest, AnIdleOrderAloneOnAFillingItemIsCancelledWithoutBlacklisting) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(25 * 3600.0);
  write_tally({{.side = "buy", .item = "Silk Scrap", .unit = 990, .ago = 1800}});
  EXPECT_EQ(BotControllerPeer::_stale_order_pass(*bot), 1);
  EXPECT_TRUE(printed("'Silk Scrap' (quick flip: buy order unfilled for 25h) still fills through its other orders: "
                      "cancelling the idle order without blacklisting the item."));
  EXPECT_TRUE(printed("Cancelled low-traction order(s) 'Silk Scrap' (10 unit(s), 1g 0s 0c); the gold is free for "
                      "better items."));
  EXPECT_TRUE(account_buys(SILK).empty());
  EXPECT_FALSE(bot->state->is_blacklisted("Silk Scrap"));
}

// ---- rebalance at the gold cap ----

class RebalanceTest : public UpkeepTest {
 protected:
  void place_two_old_orders() {
    bot_buy(SILK, "Silk Scrap", 1000, 10);
    bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
    clock->advance(4 * 3600.0);
    BotControllerPeer::buying(*bot).at_gold_cap = true;
  }
};

TEST_F(RebalanceTest, CancelsTheSlowestOrdersUpToItsLimitAndFreesTheGold) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "rebalance": {"max_cancels_per_cycle": 1}})");
  place_two_old_orders();
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e6, 50'000};
  EXPECT_EQ(bot->run_rebalance_cycle(), 1);
  EXPECT_TRUE(printed("Rebalance: 1 order(s) cancelled, 1g 0s 0c freed for better flips."));
  EXPECT_FALSE(BotControllerPeer::buying(*bot).at_gold_cap);
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).more_to_buy);
  EXPECT_EQ(account_buys(SILK).size() + account_buys(ECTO).size(), 1u);
  const std::string gone = account_buys(SILK).empty() ? "Silk Scrap" : "Glob of Ectoplasm";
  EXPECT_EQ(set_aside_for("buy", gone), 6 * 3600.0);
  EXPECT_EQ(ui->active_tab, std::optional<std::string>("home.png"));
}

TEST_F(RebalanceTest, KeepsOrdersWithinTheAdvantageOrOffTheCap) {
  build_upkeep();
  place_two_old_orders();
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e-9, 50'000};
  EXPECT_EQ(bot->run_rebalance_cycle(), 0);
  EXPECT_TRUE(printed("Rebalance: every standing buy order is within 2x of the best unaffordable flip ('Pile of "
                      "Crystalline Dust', 0%/day); keeping them."));

  // A missed flip that costs nothing is covered before any cancel; off the
  // gold cap nothing runs at all.
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e6, 0};
  EXPECT_EQ(bot->run_rebalance_cycle(), 0);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  BotControllerPeer::buying(*bot).at_gold_cap = false;
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e6, 50'000};
  EXPECT_EQ(bot->run_rebalance_cycle(), 0);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
}

TEST_F(RebalanceTest, AnOrderYoungerThanItsMinimumAgeIsNeverCancelled) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3 * 3600.0 - 1);
  BotControllerPeer::buying(*bot).at_gold_cap = true;
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e6, 50'000};
  EXPECT_EQ(bot->run_rebalance_cycle(), 0);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  clock->advance(1);
  EXPECT_EQ(bot->run_rebalance_cycle(), 1);
}

TEST_F(RebalanceTest, TheBestMissedFlipIsTheBestWeighedPlanEntryNotPlacedOrBarred) {
  build_upkeep();
  const auto entry = [](double daily, std::optional<double> rank, std::int64_t qty = 4) {
    FlipPlanEntry e;
    e.pred = FlipPrediction{};
    e.pred->daily_return = daily;
    e.pred->qty = qty;
    e.pred->unit_cost = 1000;
    e.rank_factor = rank;
    return e;
  };
  FlipPlanEntry pick;  // a policy pick: no prediction
  pick.rank_factor = 1.5;
  BotControllerPeer::flips(*bot).plan.set("Policy Pick", pick);
  BotControllerPeer::flips(*bot).plan.set("Active", entry(5.0, std::nullopt));
  BotControllerPeer::flips(*bot).plan.set("Barred", entry(5.0, std::nullopt));
  BotControllerPeer::flips(*bot).plan.set("Cooling", entry(5.0, std::nullopt));
  BotControllerPeer::flips(*bot).plan.set("Weighed Down", entry(0.10, 0.8));
  BotControllerPeer::flips(*bot).plan.set("Plain", entry(0.09, std::nullopt, 3));
  BotControllerPeer::flips(*bot).plan.set("Tied Later", entry(0.09, std::nullopt));
  bot->state->add_active_order("Active");
  bot->state->blacklist_item("Barred", "test");
  BotControllerPeer::_set_aside(*bot, "buy", "Cooling", 60);
  const auto missed = BotControllerPeer::_best_unaffordable(*bot);
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->name, "Plain");
  EXPECT_DOUBLE_EQ(missed->daily, 0.09);
  EXPECT_EQ(missed->cost, 3000);
}

TEST_F(RebalanceTest, SettingsSectionsTakeOnlyTheirKnownKeys) {
  build_upkeep(R"({"rebalance": [1, 2], "top_earners": {"count": "3", "bogus": 1}})");
  EXPECT_EQ(bot->rebalance_settings(), BotController::REBALANCE_DEFAULTS());
  const Json top = bot->top_earner_settings();
  EXPECT_EQ(top.size(), 7u);
  EXPECT_EQ(top["count"], "3");
  EXPECT_EQ(top["window_days"], 7);
}

// ---- idle gold ----

class IdleGoldTest : public UpkeepTest {
 protected:
  // Glob of Ectoplasm, two bought at 1000 two hours ago and sold an hour ago
  // at `unit` each (of which `fees` went to the trading post).
  static std::vector<TallyFill> ecto_sales(std::int64_t unit, std::int64_t fees) {
    return {{.side = "buy", .item = "Glob of Ectoplasm", .unit = 1000, .ago = 7200},
            {.side = "buy", .item = "Glob of Ectoplasm", .unit = 1000, .ago = 7200},
            {.side = "sell", .item = "Glob of Ectoplasm", .unit = unit, .fees = fees, .ago = 3600},
            {.side = "sell", .item = "Glob of Ectoplasm", .unit = unit, .fees = fees, .ago = 3600}};
  }
};

TEST_F(IdleGoldTest, TopEarnersGetANewOrderSizedByTheirSales) {
  // An order budget that two days of sales fit in.
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})");
  // Glob of Ectoplasm sold as often, at no profit: no top earner.
  write_silk_sales(0, ecto_sales(1177, 177));
  const auto top = bot->top_earners();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "Silk Scrap");
  EXPECT_DOUBLE_EQ(top[0].per_day, 1000.0 / 7);

  EXPECT_EQ(bot->run_topearner_cycle(), 1);
  // The market sells 100 a day (2 % of its depth): two days' worth.
  EXPECT_EQ(account_buys(SILK), (Book{{1001, 200}}));
  EXPECT_TRUE(printed("Top earner 'Silk Scrap' (0g 1s 42c/day): 200 x 0g 10s 1c (new order, top bid + 1c; room for "
                      "200 more, ~2 day(s) of sales)."));
  EXPECT_TRUE(printed("Top earners: 1 order(s) placed."));
  const auto sells = bot->state->get_pending_sells();
  EXPECT_NE(std::find(sells.begin(), sells.end(), "Silk Scrap"), sells.end());
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).more_to_buy);
}

// An order of the bot's that the live orders do not show yet (a placement
// noted and not confirmed, or booked while the web API lists new orders
// late) is on order, and its bid is the bot's own: the top earner neither
// orders its units again nor bids over it.
TEST_F(IdleGoldTest, ATopEarnerCountsAndStaysUnderTheBotsOwnUnlistedOrders) {
  const struct {
    const char* what;
    bool listed = false;  // a bot order of 20 at 1000 stands in the game
    std::optional<PendingPlacement> note = std::nullopt;
    std::int64_t booked = 0;  // units of a booked order at 1001 the game does not list yet
    Book book;
    std::string line;
  } cases[] = {
      {.what = "a noted placement, not yet listed",
       .note = PendingPlacement{.name = "Silk Scrap", .side = "buy", .price = 1001, .quantity = 150},
       .book = {},
       .line = "Top earner 'Silk Scrap': the bot's own order at 0g 10s 1c is not listed yet; no order is added over "
               "it."},
      {.what = "a booked order the web API does not list yet",
       .booked = 150,
       .book = {},
       .line = "Top earner 'Silk Scrap': the bot's own order at 0g 10s 1c is not listed yet; no order is added over "
               "it."},
      // Two days of sales are 200 units: 20 stand, 150 are noted.
      {.what = "a noted placement beside a listed order",
       .listed = true,
       .note = PendingPlacement{.name = "Silk Scrap", .side = "buy", .price = 1000, .quantity = 150},
       .book = {{1000, 20}, {1000, 30}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 30 x 0g 10s 0c (matching its own top bid; room for 30 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(120 * GOLD);
    lines.clear();
    build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25, "min_order_gold": 1})");
    write_silk_sales();
    if (c.listed) bot_buy(SILK, "Silk Scrap", 1000, 20);
    if (c.note) bot->state->note_pending_placement(*c.note);
    if (c.booked != 0) bot->state->add_bot_order("Silk Scrap", "buy", 1001, static_cast<double>(c.booked));
    bot->run_topearner_cycle();
    EXPECT_EQ(account_buys(SILK), c.book);
    EXPECT_TRUE(printed_start(c.line)) << c.line;
  }
}

// A top earner's order keeps to the order budget and the portfolio's item
// share (of the 1000g in play), as every other new order does.
TEST_F(IdleGoldTest, ATopEarnerOrderStaysWithinTheBudgetAndTheItemShare) {
  const struct {
    const char* config;
    std::vector<std::pair<std::int64_t, std::int64_t>> ordered;
    std::string line;
    std::int64_t held = 0;     // bought and not yet sold
    // A bot order at the top bid holding `live` units in the game, whose
    // record (written before placing times were kept) claims `recorded`.
    std::int64_t live = 0, recorded = 0;
    // Glob of Ectoplasm earned too, about half of Silk Scrap's profit a day.
    bool second_earner = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> second_ordered = {};
  } cases[] = {
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 8})",
       .ordered = {{1001, 79}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 79 x 0g 10s 1c (new order, top bid + 1c; room for 200 more, "
               "~2 day(s) of sales)."},
      {.config =
           R"({"market_volume": {"enabled": false}, "order_budget_gold": 8, "portfolio": {"max_item_share": 0.005}})",
       .ordered = {},
       .line = "Top earner 'Silk Scrap': not adding an order, would hold "},
      // Units in the bags and units on order take their share of the two days of sales.
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})",
       .ordered = {{1001, 150}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 150 x 0g 10s 1c (new order, top bid + 1c; room for 150 more, "
               "~2 day(s) of sales).",
       .held = 50},
      // The record claims more than the game holds (the rest filled): its
      // units count, and the room left goes on beside the order.
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})",
       .ordered = {{1000, 10}, {1000, 170}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 170 x 0g 10s 0c (matching its own top bid; room for 170 "
               "more, ~2 day(s) of sales).",
       .live = 10,
       .recorded = 30},
      // Exactly the minimum order, and exactly one unit, are placed.
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25, "min_order_gold": 20.02})",
       .ordered = {{1001, 200}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 200 x 0g 10s 1c"},
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 8, "min_order_gold": 7.9079})",
       .ordered = {{1001, 79}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 79 x 0g 10s 1c"},
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.15, "min_order_gold": 0.1})",
       .ordered = {{1001, 1}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 1 x 0g 10s 1c"},
      // The units the game holds count, when the record claims fewer: the
      // room left is 100 units, placed beside the order.
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})",
       .ordered = {{1000, 100}, {1000, 100}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 100 x 0g 10s 0c (matching its own top bid; room for 100 "
               "more",
       .live = 100,
       .recorded = 30},
      // Two earners: each gets its order, unless the count or the cycle's
      // order cap leaves only the better one.
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})",
       .ordered = {{1001, 200}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 200 x 0g 10s 1c",
       .second_earner = true,
       .second_ordered = {{1001, 177}}},  // its share of the 50g idle
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25, "top_earners": {"count": 1}})",
       .ordered = {{1001, 200}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 200 x 0g 10s 1c",
       .second_earner = true},
      {.config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                     "top_earners": {"max_orders_per_cycle": 1}})",
       .ordered = {{1001, 200}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 200 x 0g 10s 1c",
       .second_earner = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    start_row(120 * GOLD);
    lines.clear();
    if (c.live != 0) {
      model.place_order(SILK, "buy", 1000, c.live);
      std::ofstream(folder / "data" / "bot_state.json")
          << R"({"bot_orders": [{"name": "Silk Scrap", "side": "buy", "price": 1000, "quantity": )" << c.recorded
          << "}]}";
    }
    build_upkeep(c.config);
    write_silk_sales(c.held, c.second_earner ? ecto_sales(1500, 225) : std::vector<TallyFill>{});
    bot->run_topearner_cycle();
    EXPECT_EQ(account_buys(SILK), c.ordered);
    EXPECT_EQ(account_buys(ECTO), c.second_ordered);
    EXPECT_TRUE(printed_start(c.line)) << c.line;
  }
}

TEST_F(IdleGoldTest, AFailedTopEarnerOrderSetsTheItemAside) {
  build_upkeep();
  write_silk_sales();
  ui->refuse_placement = true;
  EXPECT_EQ(bot->run_topearner_cycle(), 0);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Silk Scrap"), 1800);
  EXPECT_TRUE(printed("Top-up for 'Silk Scrap' not placed (nothing was cancelled)."));
  // Set aside, it no longer takes a place among the top earners.
  lines.clear();
  EXPECT_EQ(bot->run_topearner_cycle(), 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(IdleGoldTest, TopUpsPlaceASecondOrderUnderTheBotsOwnBid) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}})");
  bot_buy(SILK, "Silk Scrap", 1000, 60);
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 20);
  bot->refresh_gold();
  lines.clear();
  EXPECT_EQ(bot->run_topup_cycle(), 0);  // no plan: nothing happens
  EXPECT_TRUE(lines.empty());

  upkeep().tiers["Silk Scrap"] = "core";
  FlipPlanEntry planned;
  planned.pred = FlipPrediction{};
  planned.pred->qty = 60;
  BotControllerPeer::flips(*bot).plan.set("Glob of Ectoplasm", planned);
  EXPECT_EQ(bot->run_topup_cycle(), 2);
  EXPECT_TRUE(printed("Top-up: a second 'Silk Scrap' order, 60 x 0g 9s 99c (1c under the bot's own bid; proven "
                      "winner, double the orders and gold)."));
  EXPECT_TRUE(printed("Top-up: a second 'Glob of Ectoplasm' order, 60 x 0g 9s 99c (1c under the bot's own bid)."));
  EXPECT_EQ(account_buys(SILK), (Book{{1000, 60}, {999, 60}}));
  // With two orders each, neither is a candidate again.
  EXPECT_EQ(bot->run_topup_cycle(), 0);
}

// A proven winner's top-up of a single unit that is exactly the minimum
// order is placed; the top earners are left to their own pass.
TEST_F(IdleGoldTest, TopUpsAtTheirEdges) {
  const struct {
    const char* what;
    const char* config;
    std::int64_t units = 60;  // on each winner's order
    bool earners = false;     // Silk Scrap and Glob of Ectoplasm are the top earners by the ledger
    Book silk, ecto;
    // A second Silk Scrap order noted and not confirmed yet: it is on order.
    bool noted = false;
  } cases[] = {
      {.what = "one unit, the minimum order",
       .config = R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}, "min_order_gold": 0.0999})",
       .units = 1,
       .silk = {{1000, 1}, {999, 1}},
       .ecto = {{1000, 1}, {999, 1}}},
      {.what = "the first of two top earners has its own pass",
       .config = R"({"market_volume": {"enabled": false}, "top_earners": {"count": 1}})",
       .earners = true,
       .silk = {{1000, 60}},
       .ecto = {{1000, 60}, {999, 60}}},
      {.what = "a second order noted and not yet listed",
       .config = R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}})",
       .silk = {{1000, 60}},
       .ecto = {{1000, 60}, {999, 60}},
       .noted = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(120 * GOLD);
    build_upkeep(c.config);
    if (c.earners) write_silk_sales(0, ecto_sales(1500, 225));
    bot_buy(SILK, "Silk Scrap", 1000, c.units);
    bot_buy(ECTO, "Glob of Ectoplasm", 1000, c.units);
    upkeep().tiers = {{"Silk Scrap", "core"}, {"Glob of Ectoplasm", "core"}};
    BotControllerPeer::flips(*bot).plan.set("Silk Scrap", FlipPlanEntry{});
    if (c.noted) {
      bot->state->note_pending_placement({.name = "Silk Scrap", .side = "buy", .price = 999, .quantity = 60});
    }
    bot->refresh_gold();
    bot->run_topup_cycle();
    EXPECT_EQ(account_buys(SILK), c.silk);
    EXPECT_EQ(account_buys(ECTO), c.ecto);
  }
}

// Six proven winners with one order each: five top-ups this cycle, the
// sixth in the next.
TEST_F(IdleGoldTest, TopUpsStopAtFiveACycle) {
  const std::vector<std::pair<std::int64_t, std::string>> winners{
      {SILK, "Silk Scrap"},  {ECTO, "Glob of Ectoplasm"}, {DUST, "Pile of Crystalline Dust"},
      {24295, "Vial of Powerful Blood"}, {24358, "Ancient Bone"}, {24351, "Vicious Fang"}};
  for (const auto& [id, name] : std::vector(winners.begin() + 3, winners.end())) {
    model.add_item({.id = id, .name = name, .bids = {{1000, 5000}}, .asks = {{2000, 5000}}});
  }
  std::ofstream(folder / "data" / "item_ids.json")
      << R"({"silk scrap": 19748, "glob of ectoplasm": 19721, "pile of crystalline dust": 24277,
             "vial of powerful blood": 24295, "ancient bone": 24358, "vicious fang": 24351})";
  build_upkeep(R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}, "min_order_gold": 1})");
  for (const auto& [id, name] : winners) {
    bot_buy(id, name, 1000, 20);
    upkeep().tiers[name] = "core";
  }
  bot->refresh_gold();
  BotControllerPeer::flips(*bot).plan.set("Silk Scrap", FlipPlanEntry{});  // a plan to top up against
  EXPECT_EQ(bot->run_topup_cycle(), 5);
  EXPECT_TRUE(printed("Top-up cycle: 5 order(s) placed."));
  EXPECT_EQ(bot->run_topup_cycle(), 1);
  EXPECT_EQ(model.orders().size(), 12u);
}

}  // namespace
}  // namespace coinwick::test
