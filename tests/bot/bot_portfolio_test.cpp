// The portfolio rules: tiers, the buy-queue order, the exposure gate and the
// market-history merge.

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

class PortfolioTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
  // Standing as if computed now, so that no ledger is read.
  void standing(std::vector<std::pair<std::string, ItemStanding>> items) {
    StandingMap map;
    for (auto& [name, s] : items) map.set(name, s);
    BotControllerPeer::portfolio(*bot).standing = map;
    BotControllerPeer::portfolio(*bot).standing_at = clock->now();
  }
  void portfolio(const std::string& key, Json value) { bot->data->config["portfolio"][key] = std::move(value); }
};

ItemStanding with(const std::string& tier, double daily) {
  ItemStanding s;
  s.tier = tier;
  s.gold_per_day = daily;
  return s;
}

TEST_F(PortfolioTest, TieredOrderKeepsAShareOfThePlacesForNewItems) {
  standing({{"W3", with("proven", 0.4)},
            {"W2", with("proven", 0.9)},
            {"W1", with("core", 0.5)},
            {"R1", with("explore", -0.1)}});
  const std::vector<std::string> ordered{"N1", "W3", "R1", "W2", "N2", "W1", "N3"};
  struct Case {
    Json share;
    std::vector<std::string> order;
    std::string percent;
  };
  const std::vector<Case> cases{
      {0.3, {"N1", "W1", "W2", "N2", "W3", "N3", "R1"}, "30%"},
      {0.25, {"N1", "W1", "W2", "W3", "N2", "N3", "R1"}, "25%"},
      {0.5, {"N1", "W1", "N2", "W2", "N3", "W3", "R1"}, "50%"},
      {0, {"W1", "W2", "W3", "N1", "N2", "N3", "R1"}, "0%"},
      {1, {"N1", "N2", "N3", "W1", "W2", "W3", "R1"}, "100%"},
      {1.5, {"N1", "N2", "N3", "W1", "W2", "W3", "R1"}, "100%"},
      {-0.2, {"W1", "W2", "W3", "N1", "N2", "N3", "R1"}, "0%"},
      {0.125, {"N1", "W1", "W2", "W3", "N2", "N3", "R1"}, "12%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dump_json(c.share));
    portfolio("explore_share", c.share);
    EXPECT_EQ(BotControllerPeer::_tiered_order(*bot, ordered), c.order);
    EXPECT_EQ(lines.back(), "Buy queue: 3 proven winner(s) (1 core) first, 3 new item(s) taking at least " + c.percent +
                                " of the places; top: " + c.order[0] + ", " + c.order[1] + ", " + c.order[2] + ", " +
                                c.order[3] + ".");
  }
  // Only poor records, or nothing at all: the order stands and nothing is said.
  const size_t said = lines.size();
  EXPECT_EQ(BotControllerPeer::_tiered_order(*bot, {"R1"}), std::vector<std::string>{"R1"});
  EXPECT_EQ(BotControllerPeer::_tiered_order(*bot, {}), std::vector<std::string>{});
  EXPECT_EQ(lines.size(), said);
  portfolio("explore_share", "lots");
  EXPECT_THROW(BotControllerPeer::_tiered_order(*bot, ordered), std::exception);
}

TEST_F(PortfolioTest, TiersFollowTheSwitchAndThePriorityKeySortsExploreByReturn) {
  standing({{"Core", with("core", 0.1)}, {"Up", with("explore", 0.2)}, {"Down", with("explore", -0.1)}});
  EXPECT_EQ(bot->tier_of("Core"), "core");
  EXPECT_EQ(bot->tier_of("Unknown"), "explore");
  EXPECT_LT(bot->priority_key("Core"), bot->priority_key("Up"));
  EXPECT_LT(bot->priority_key("Up"), bot->priority_key("Unknown"));
  EXPECT_LT(bot->priority_key("Unknown"), bot->priority_key("Down"));
  portfolio("enabled", false);
  EXPECT_EQ(bot->tier_of("Core"), "explore");
  EXPECT_EQ(bot->priority_key("Core"), (BotController::PriorityKey{2, 0.0, "Core"}));
  // The standing itself does not look at the switch: the dashboard shows tiers.
  EXPECT_EQ(bot->item_standing().find("Core")->tier, "core");
}

TEST_F(PortfolioTest, SettingsOverlayOnlyKnownKeysOfAnObject) {
  bot->data->config["portfolio"] = Json{{"explore_share", 0.5}, {"surprise", 1}};
  const Json merged = bot->portfolio_settings();
  EXPECT_EQ(merged["explore_share"], 0.5);
  EXPECT_FALSE(merged.contains("surprise"));
  EXPECT_EQ(merged.size(), 10u);
  for (const Json& odd : {Json(nullptr), Json::array({1}), Json(7)}) {
    bot->data->config["portfolio"] = odd;
    EXPECT_EQ(bot->portfolio_settings(), BotController::PORTFOLIO_DEFAULTS());
  }
}

TEST_F(PortfolioTest, StandingIsCachedForTwoMinutes) {
  const StandingMap& first = bot->item_standing();
  EXPECT_TRUE(first.empty());
  clock->advance(60);
  EXPECT_EQ(&bot->item_standing(), &first);
  const double computed = BotControllerPeer::portfolio(*bot).standing_at;
  clock->advance(61);
  bot->item_standing();
  EXPECT_GT(BotControllerPeer::portfolio(*bot).standing_at, computed);
}

TEST_F(PortfolioTest, TheExposureGate) {
  struct Case {
    const char* what = "";
    std::optional<double> oldest = std::nullopt;
    std::int64_t held = 0;       // copper already in the item
    std::int64_t type_held = 0;  // copper already in its type
    bool typed = true;
    std::int64_t planned = 0;    // the plan's qty x unit cost (0: the order budget)
    bool enabled = true;
    std::optional<std::string> why = std::nullopt;
  };
  // total 1 000 000: the item limit is 150 000, the type limit 400 000.
  const std::vector<Case> cases{
      {.what = "small", .planned = 50000},
      {.what = "waited exactly the limit", .oldest = 24.0, .planned = 1, .why = "bought units have waited unsold for 24h"},
      {.what = "a little younger", .oldest = 23.9, .planned = 1},
      {.what = "waiting comes before shares", .oldest = 30.5, .held = 900000,
       .why = "bought units have waited unsold for 30h"},
      {.what = "share exactly at the limit", .held = 100000, .planned = 50000},
      {.what = "share over the limit", .held = 100001, .planned = 53000,
       .why = "would hold 15% of the gold in play (limit 15%)"},
      {.what = "no plan: the order budget", .held = 50001, .why = "would hold 15% of the gold in play (limit 15%)"},
      {.what = "type exactly at its limit", .type_held = 380000, .planned = 20000},
      {.what = "type over its limit", .type_held = 390000, .planned = 20000,
       .why = "Trophy items would hold 41% of the gold in play (limit 40%)"},
      {.what = "no type known: no type rule", .type_held = 390000, .typed = false, .planned = 20000},
      {.what = "rules off", .oldest = 99, .held = 900000, .enabled = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    portfolio("enabled", c.enabled);
    PortfolioExposure e;
    e.total = 1000000;
    if (c.oldest) e.oldest["X"] = *c.oldest;
    e.item["X"] = c.held;
    if (c.typed) e.kinds["X"] = "Trophy";
    e.type["Trophy"] = c.type_held;
    BotControllerPeer::portfolio(*bot).exposure = e;
    BotControllerPeer::flips(*bot).plan = FlipPlan{};
    if (c.planned != 0) {
      FlipPlanEntry plan;
      plan.pred = FlipPrediction{};
      plan.pred->qty = 1;
      plan.pred->unit_cost = c.planned;
      BotControllerPeer::flips(*bot).plan.set("X", plan);
    }
    EXPECT_EQ(BotControllerPeer::_portfolio_block(*bot, "X"), c.why);
  }
  BotControllerPeer::portfolio(*bot).exposure.reset();
  portfolio("enabled", true);
  EXPECT_EQ(BotControllerPeer::_portfolio_block(*bot, "X"), std::nullopt);
  BotControllerPeer::_note_exposure(*bot, "X", 500);  // nothing to note into
  EXPECT_FALSE(BotControllerPeer::portfolio(*bot).exposure);
}

TEST_F(PortfolioTest, ExposureSnapshotCountsBuyOrdersTypesAndSpendableGold) {
  DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  bot->state->add_bot_order("Mithril Ore", "buy", 150, 100);
  bot->state->add_bot_order("Mithril Ore", "sell", 900, 100);
  bot->refresh_gold(true);
  const PortfolioExposure e = BotControllerPeer::_portfolio_exposure(*bot);
  EXPECT_EQ(e.item.at("Mithril Ore"), 15000);
  EXPECT_EQ(e.kinds.at("Mithril Ore"), "CraftingMaterial");
  EXPECT_EQ(e.type.at("CraftingMaterial"), 15000);
  // 120 gold held, 50 of them reserve.
  EXPECT_EQ(e.total, 15000 + 70 * GOLD);
  // Nothing bought is held yet: no item has waited unsold.
  EXPECT_TRUE(e.oldest.empty());

  BotControllerPeer::portfolio(*bot).exposure = e;
  BotControllerPeer::_note_exposure(*bot, "Mithril Ore", 2000);
  EXPECT_EQ(BotControllerPeer::portfolio(*bot).exposure->item.at("Mithril Ore"), 17000);
  EXPECT_EQ(BotControllerPeer::portfolio(*bot).exposure->type.at("CraftingMaterial"), 17000);
  EXPECT_EQ(BotControllerPeer::portfolio(*bot).exposure->total, e.total);
}

// The units the money tally claimed against a standing order are the
// ledger's stock: the order holds only the rest, also when its watch entry
// is not the one of its own placing time, and none once its entry was
// dropped as filled. An order the game took before it was booked holds its
// gold as well.
TEST_F(PortfolioTest, APartlyFilledOrderIsNotCountedTwiceInTheGoldInPlay) {
  DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  bot->state->add_bot_order("Mithril Ore", "buy", 150, 100);
  const double placed_at = bot->state->get_bot_orders().front().placed_at;
  ASSERT_TRUE(bot->state->claim_tally_fill("buy:1", "Mithril Ore", "buy", 150, 40, placed_at));
  atomic_write(folder / "data" / "money_tally.log",
               "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n" +
                   format_utc_time(clock->now(), "%Y-%m-%dT%H:%M:%S+00:00") +
                   "\tbuy\t40\tMithril Ore\t150\t6000\t0\t-6000\tbuy:1\n");
  // The entry of the order's placing time went with a cancel of its twin at
  // the same price: the order takes the standing entry of its price.
  Json watch = bot->state->get("tally_watch");
  watch[0]["placed_at"] = placed_at + 2;
  bot->state->set("tally_watch", watch);
  // An order whose entry the tally dropped as filled holds nothing open.
  clock->advance(10);
  bot->state->add_bot_order("Mithril Ore", "buy", 150, 30);
  bot->state->set("tally_watch", watch);
  PendingPlacement taken;
  taken.name = "Mithril Ore";
  taken.side = "buy";
  taken.price = 160;
  taken.quantity = 10;
  taken.noted_at = clock->now();
  taken.filled = 4;
  bot->state->note_pending_placement(taken);
  bot->refresh_gold(true);
  const PortfolioExposure e = BotControllerPeer::_portfolio_exposure(*bot);
  // 60 units open and 40 held at 150, and 6 open on the unbooked order.
  EXPECT_EQ(e.item.at("Mithril Ore"), 100 * 150 + 6 * 160);
  EXPECT_EQ(e.total, 100 * 150 + 6 * 160 + 70 * GOLD);
}

// A held order (not told apart from the player's) counts as the bot's in
// the gold in play, every unit of it, whether its record still stands or
// not: its fills may be the bot's, bought and not booked. So do the units
// its hold did not book once it ended.
TEST_F(PortfolioTest, AHeldOrderCountsInTheGoldInPlayWithOrWithoutItsRecord) {
  DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  bot->state->add_bot_order("Mithril Ore", "buy", 150, 100);
  const double placed_at = bot->state->get_bot_orders().front().placed_at;
  bot->state->hold_tally_watch({"Mithril Ore", "buy", 150}, placed_at, true, {7, 8});
  bot->refresh_gold(true);
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.at("Mithril Ore"), 100 * 150);
  bot->state->set("bot_orders", Json::array());
  const PortfolioExposure held = BotControllerPeer::_portfolio_exposure(*bot);
  EXPECT_EQ(held.item.at("Mithril Ore"), 100 * 150);
  // It may be the player's: it weighs on its own item's share, not in the
  // gold in play that every other item's share is taken of.
  EXPECT_EQ(held.doubt, 100 * 150);
  EXPECT_EQ(held.total, std::max<std::int64_t>(1, bot->spending_ceiling().value_or(0)));
  // Once its hold ends, the units it did not book may still be the bot's
  // (bought unbooked, or on the orders left to the player): they count while
  // its entry stands, then as the unbooked buy the settlement noted, within
  // the watch's age, and never twice.
  bot->state->settle_tally_watch({"Mithril Ore", "buy", 150}, placed_at, {8});
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.at("Mithril Ore"), 100 * 150);
  // A later order of the bot's at that price whose entry went (the tally
  // claimed all its units) holds no gold, and does not take the ended
  // hold's entry for its own.
  const Json settled_watch = bot->state->get("tally_watch", Json::array());
  clock->advance(10);
  bot->state->add_bot_order("Mithril Ore", "buy", 150, 30);
  bot->state->set("tally_watch", settled_watch);
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.at("Mithril Ore"), 100 * 150);
  bot->state->set("bot_orders", Json::array());
  bot->state->set(StateController::UNBOOKED_BUYS_KEY,
                  Json::array({Json{{"name", "Mithril Ore"}, {"price", 150}, {"units", 40}, {"at", placed_at}}}));
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.at("Mithril Ore"), 100 * 150);
  bot->state->set("tally_watch", Json::array());
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.at("Mithril Ore"), 40 * 150);
  clock->advance(StateController::TALLY_WATCH_MAX_AGE);
  EXPECT_EQ(BotControllerPeer::_portfolio_exposure(*bot).item.count("Mithril Ore"), 0u);
}

// Units bought and not yet sold date the item's wait from its oldest lot,
// and an item only planned (no gold in it yet) still has its type known, so
// that the type rule sees it.
TEST_F(PortfolioTest, ExposureDatesHeldLotsAndTypesPlannedItems) {
  model.add_item({.id = 19721, .name = "Glob of Ectoplasm", .type = "Trophy", .bids = {{1000, 50}}, .asks = {{2000, 80}}});
  DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = 19721;
  const auto at = [&](double hours_ago) {
    return format_utc_time(clock->now() - hours_ago * 3600.0, "%Y-%m-%dT%H:%M:%S+00:00");
  };
  // Two lots of Mithril Ore, 30 and 6 hours old; five units of the older sold.
  atomic_write(folder / "data" / "money_tally.log",
               "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n" + at(30) +
                   "\tbuy\t10\tMithril Ore\t150\t1500\t0\t-1500\n" + at(6) +
                   "\tbuy\t10\tMithril Ore\t160\t1600\t0\t-1600\n" + at(1) +
                   "\tsell\t5\tMithril Ore\t200\t1000\t150\t850\n");
  FlipPlanEntry plan;
  plan.pred = FlipPrediction{};
  BotControllerPeer::flips(*bot).plan.set("Glob of Ectoplasm", plan);
  bot->refresh_gold(true);
  const PortfolioExposure e = BotControllerPeer::_portfolio_exposure(*bot);
  ASSERT_TRUE(e.oldest.count("Mithril Ore"));
  EXPECT_NEAR(e.oldest.at("Mithril Ore"), 30.0, 1e-6);
  EXPECT_EQ(e.item.at("Mithril Ore"), 5 * 150 + 10 * 160);
  ASSERT_TRUE(e.kinds.count("Glob of Ectoplasm"));
  EXPECT_EQ(e.kinds.at("Glob of Ectoplasm"), "Trophy");
  EXPECT_FALSE(e.item.count("Glob of Ectoplasm"));
}

TEST_F(PortfolioTest, IdleGoldAndTheCoreBoost) {
  standing({{"Core", with("core", 1.0)}, {"Proven", with("proven", 1.0)}});
  bot->refresh_gold(true);  // 70 gold spendable
  PortfolioExposure e;
  e.total = 280 * GOLD;
  BotControllerPeer::portfolio(*bot).exposure = e;
  EXPECT_TRUE(bot->gold_is_idle());  // 70 / 280 = 0.25
  EXPECT_EQ(bot->core_budget_boost("Core"), 2.5);
  EXPECT_EQ(bot->core_budget_boost("Proven"), 1.0);
  portfolio("core_budget_boost", 0.5);
  EXPECT_EQ(bot->core_budget_boost("Core"), 1.0);
  BotControllerPeer::portfolio(*bot).exposure->total = 280 * GOLD + 1;
  EXPECT_FALSE(bot->gold_is_idle());
  BotControllerPeer::portfolio(*bot).exposure.reset();
  EXPECT_FALSE(bot->gold_is_idle());
}

TEST_F(PortfolioTest, WinnersStayInTheRotation) {
  DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  DataControllerPeer::name_to_id(*bot->data)["w2"] = 2;
  DataControllerPeer::name_to_id(*bot->data)["gone"] = 3;
  standing({{"Mithril Ore", with("core", 1.0)},
            {"W2", with("proven", 2.0)},
            {"Gone", with("proven", 0.5)},
            {"Nobody", with("proven", 0.1)},
            {"Poor", with("explore", 0.1)}});
  bot->state->set_rotation({"A"});
  bot->state->blacklist_item("Gone", "low traction");
  EXPECT_EQ(BotControllerPeer::_keep_winners(*bot), 2);
  EXPECT_EQ(bot->state->get_rotation(), (std::vector<std::string>{"A", "Mithril Ore", "W2"}));
  EXPECT_EQ(lines.back(), "Keeping 2 proven item(s) in the item list: Mithril Ore, W2");
  EXPECT_EQ(BotControllerPeer::_keep_winners(*bot), 0);
}

TEST_F(PortfolioTest, HistoryMergeAddsTheMostTradedProfitableItemsHourly) {
  model.add_item({.id = 30, .name = "Thirty", .bids = {}, .asks = {}});
  model.add_item({.id = 31, .name = "ThirtyOne", .bids = {}, .asks = {}});
  model.add_item({.id = 32, .name = "ThirtyTwo", .bids = {}, .asks = {}});
  model.add_item({.id = 33, .name = "Thin", .bids = {}, .asks = {}});
  std::filesystem::create_directories(folder / "data" / "ml");
  const auto activity = [](int bid, int ask, int sold) {
    return Json{{"buy_price", bid}, {"sell_price", ask}, {"buy_sold", sold}, {"sell_sold", sold}};
  };
  const Json pool{{"items",
                   {{"30", activity(999, 3000, 400)},
                    {"31", activity(999, 3000, 400)},
                    {"32", activity(999, 3000, 5000)},
                    {"33", activity(999, 3000, 199)},  // needs 200 traded for a 50-unit order
                    {"34", activity(999, 0, 9000)},    // no sellers
                    {"35", activity(0, 3000, 9000)}}}};
  atomic_write(folder / "data" / "ml" / "candidates.json", dump_json(pool));
  bot->state->set_rotation({"ThirtyTwo"});
  bot->data->config["market_history"]["rotation_extra"] = 2.9;
  EXPECT_EQ(BotControllerPeer::_merge_history_items(*bot), 2);
  // ThirtyTwo is already in hand; of equal volume the larger id comes first.
  EXPECT_EQ(bot->state->get_rotation(), (std::vector<std::string>{"ThirtyTwo", "ThirtyOne", "Thirty"}));
  EXPECT_EQ(lines.back(),
            "Added 2 of the market's most-traded items to the item list (now 3); they face the same filters.");
  bot->state->set_rotation({});
  clock->advance(3599);
  EXPECT_EQ(BotControllerPeer::_merge_history_items(*bot), 0);
  clock->advance(1);
  EXPECT_EQ(BotControllerPeer::_merge_history_items(*bot), 2);
}

}  // namespace
}  // namespace coinwick::test
