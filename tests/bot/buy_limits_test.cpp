// The player's buy limits on the roads that place orders outside the buy
// walk (top earners, top-ups, relists), the list mode's item check, and the
// settings that stop the start when they cannot be used as written.

#include "common/errors.h"
#include "upkeep_fixture.h"

namespace coinwick::test {
namespace {

using LimitBook = std::vector<std::pair<std::int64_t, std::int64_t>>;

class BuyLimitsTest : public UpkeepTest {
 protected:
  // One of the roads, set up on Silk Scrap so that it would place an order.
  void prepare(const std::string& road) {
    // A top earner has its own pass, not a top-up.
    std::filesystem::remove(folder / "data" / "money_tally.log");
    if (road == "top earner") {
      write_silk_sales();
    } else if (road == "top-up") {
      bot_buy(SILK, "Silk Scrap", 1000, 60);
      upkeep().tiers["Silk Scrap"] = "core";
      BotControllerPeer::flips(*bot).plan.set("Silk Scrap", FlipPlanEntry{});
    } else {
      bot->state->add_pending_relist("Silk Scrap", 50, 998);
    }
    bot->refresh_gold();
    lines.clear();
  }
  void run(const std::string& road) {
    if (road == "top earner") {
      bot->run_topearner_cycle();
    } else if (road == "top-up") {
      bot->run_topup_cycle();
    } else {
      BotControllerPeer::_retry_pending_relists(*bot);
    }
  }
  // Silk Scrap's orders placed by the road (the top-up's own first order
  // left out).
  LimitBook placed() {
    LimitBook out;
    for (const auto& order : account_buys(SILK)) {
      if (order != std::make_pair(std::int64_t{1000}, std::int64_t{60})) out.push_back(order);
    }
    return out;
  }
};

const char* const ROADS[] = {"top earner", "top-up", "relist"};

TEST_F(BuyLimitsTest, TheDepthFiltersHoldOnTopEarnersTopUpsAndRelists) {
  // Silk Scrap's book holds 5000 bid: under a min_demand of 6000, over the
  // usual 500.
  for (const bool thin : {true, false}) {
    for (const char* road : ROADS) {
      SCOPED_TRACE(std::string(road) + (thin ? ", min_demand 6000" : ", the usual filters"));
      std::filesystem::remove(folder / "data" / "bot_state.json");
      for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
      clock->advance(1);
      model.take_all();
      model.set_wallet(120 * GOLD);
      build_upkeep(thin ? R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                              "turnover": {"min_demand": 6000}})"
                        : R"({"market_volume": {"enabled": false}, "order_budget_gold": 25})");
      prepare(road);
      run(road);
      EXPECT_EQ(placed().size(), thin ? 0u : 1u) << ::testing::PrintToString(lines);
      EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.find("unit(s) bid, under the 6000 minimum") != std::string::npos;
                            }),
                thin);
    }
  }
}

// Under the minimum headroom the bot counts as at the gold cap: the
// idle-gold passes place no new order (a relist re-places what a reprice
// took off, which the gold cap allows).
TEST_F(BuyLimitsTest, TheMinimumHeadroomHoldsOnTopEarnersAndTopUps) {
  for (const char* road : {"top earner", "top-up"}) {
    SCOPED_TRACE(road);
    std::filesystem::remove(folder / "data" / "bot_state.json");
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
    model.take_all();
    // 120g in the pouch, a 50g reserve: 70g above it, under the 80g headroom
    // the player asked for before buying.
    model.set_wallet(120 * GOLD);
    build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25, "gold_reserve": 50,
                     "min_buy_headroom_gold": 80, "flip_tiers": {"big": {"idle_gold": 0}}})");
    prepare(road);
    ASSERT_TRUE(bot->is_at_gold_cap());
    run(road);
    EXPECT_EQ(placed(), LimitBook{});
  }
}

// Whatever a road places keeps the item's copper (its stock and all its
// orders) within its share of the gold in play at the price the order is
// placed: a reprice's higher price, and a bid the dialog shows above the one
// the road sized the order at, included. Units that do not fit are left out;
// an outbid order none of whose units fit at the new price is cancelled, not
// left under the rival's bid.
TEST_F(BuyLimitsTest, EveryRoadKeepsTheItemShareAtThePriceItPlaces) {
  constexpr std::int64_t LIMIT = 150'000;  // 15% of 100g
  const struct {
    const char* road;
    std::int64_t stock;  // copper the item holds besides the road's own orders
    bool rival = false;  // a bid of 1003 the web API does not show yet
    LimitBook book;      // the account's Silk orders afterwards
  } cases[] = {
      {.road = "top earner", .stock = 90'000, .book = {{1001, 59}}},
      {.road = "top-up", .stock = 30'000, .book = {{1000, 60}, {999, 60}}},
      {.road = "top-up", .stock = 40'000, .book = {{1000, 60}}},
      // 50 units at 1001 would pass the share by 952 copper.
      {.road = "relist", .stock = 100'902, .book = {{1001, 49}}},
      {.road = "relist", .stock = 100'902, .rival = true, .book = {{1004, 48}}},
      // Its 10 units at 1000 go back on at 1003: 30 copper more than fits.
      {.road = "reprice", .stock = 139'990, .book = {{1003, 9}}},
      // Not one unit fits at 1003: the order is cancelled.
      {.road = "reprice", .stock = 149'500, .book = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " with " + std::to_string(c.stock) + (c.rival ? ", a rival unseen" : ""));
    std::filesystem::remove(folder / "data" / "bot_state.json");
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
    model.take_all();
    model.set_book(SILK, {{1000, 5000}}, {{2000, 5000}});
    model.set_wallet(120 * GOLD);
    web.lag = 0;
    build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                     "portfolio": {"max_item_share": 0.15}})");
    upkeep().gold_in_play = 100 * GOLD;
    if (std::string(c.road) == "reprice") {
      bot_buy(SILK, "Silk Scrap", 1000, 10);
      model.rival(SILK, "buy", 1002, 20);
      bot->refresh_gold();
    } else {
      prepare(c.road);
    }
    // A small plan: the gates before the order is sized let it through.
    FlipPlanEntry plan;
    plan.pred = FlipPrediction{};
    plan.pred->qty = 1;
    plan.pred->unit_cost = 1000;
    BotControllerPeer::flips(*bot).plan.set("Silk Scrap", plan);
    std::int64_t orders = 0;
    for (const auto& [price, quantity] : account_buys(SILK)) orders += price * quantity;
    upkeep().held["Silk Scrap"] = c.stock + orders;
    // An item already past its share (the market moved) gets no more.
    const std::int64_t most = std::max(LIMIT, c.stock + orders);
    if (c.rival) {
      web.lag = 60;
      clock->advance(120);
      model.rival(SILK, "buy", 1003, 20);
    }
    if (std::string(c.road) == "reprice") {
      bot->run_reprice_cycle(std::nullopt);
    } else {
      run(c.road);
    }
    LimitBook book;
    std::int64_t after = c.stock;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id != SILK || order.side != "buy") continue;
      book.emplace_back(order.price, order.quantity);
      if (order.by_bot) after += order.price * order.quantity;
    }
    EXPECT_EQ(book, c.book) << ::testing::PrintToString(lines);
    EXPECT_LE(after, most);
  }
}

// Two relists of one type in one pass, judged on the gold in play as it
// stands when the pass starts: the second sees the first one's order in its
// type's share, and re-places only the units left room for.
TEST_F(BuyLimitsTest, AnOrderPlacedInAPassCountsAgainstTheNextOnesTypeShare) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                   "portfolio": {"max_type_share": 0.6}})");
  upkeep().gold_in_play = 100 * GOLD;
  for (const char* name : {"Silk Scrap", "Glob of Ectoplasm"}) {
    upkeep().kinds[name] = "CraftingMaterial";
    FlipPlanEntry plan;
    plan.pred = FlipPrediction{};
    plan.pred->qty = 1;
    plan.pred->unit_cost = 1000;
    BotControllerPeer::flips(*bot).plan.set(name, plan);
    bot->state->add_pending_relist(name, 50, 998);
  }
  // Room in the type for 50 units at 1001 and 20 more.
  upkeep().held["Pile of Crystalline Dust"] = 600'000 - 50 * 1001 - 20 * 1001;
  upkeep().kinds["Pile of Crystalline Dust"] = "CraftingMaterial";
  bot->refresh_gold();
  // An earlier pass's snapshot, when far more gold was in play, is not the
  // one this pass judges by.
  PortfolioExposure earlier;
  earlier.total = 1000 * GOLD;
  BotControllerPeer::portfolio(*bot).exposure = earlier;
  bot->run_reprice_cycle(std::nullopt);
  // Whichever goes first keeps its 50 units; the other gets the 20.
  LimitBook both = account_buys(SILK);
  for (const auto& order : account_buys(ECTO)) both.push_back(order);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (LimitBook{{1001, 20}, {1001, 50}})) << ::testing::PrintToString(lines);
}

TEST_F(BuyLimitsTest, AnOrderIsHeldToTheSharesAtTheCostItPlaces) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                   "portfolio": {"max_item_share": 0.15}})");
  upkeep().gold_in_play = 100 * GOLD;
  bot->refresh_gold();
  // 10g of 100g fits under 15%; 20g does not, whatever the plan said.
  EXPECT_EQ(BotControllerPeer::_buy_gate(*bot, "Silk Scrap", false, nullptr, std::optional<std::int64_t>(10 * GOLD)),
            std::nullopt);
  const auto why = BotControllerPeer::_buy_gate(*bot, "Silk Scrap", false, nullptr,
                                                std::optional<std::int64_t>(20 * GOLD));
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->rfind("would hold 20% of the gold in play", 0), 0u) << *why;
  // Past the order budget, or the gold above the reserve, nothing passes.
  EXPECT_EQ(BotControllerPeer::_buy_gate(*bot, "Silk Scrap", true, nullptr, std::optional<std::int64_t>(26 * GOLD)),
            std::optional<std::string>("the order's 26g 0s 0c is more than its 25g 0s 0c order budget"));
}

TEST_F(BuyLimitsTest, AListThatGivesNoNameBuysNothingFromAStoredRotation) {
  for (const bool folder_exists : {false, true}) {
    SCOPED_TRACE(folder_exists ? "a misspelt name" : "no lists folder");
    std::filesystem::remove(folder / "data" / "bot_state.json");
    std::filesystem::remove_all(folder / "lists");
    if (folder_exists) {
      std::filesystem::create_directories(folder / "lists");
      atomic_write(folder / "lists" / "mine.txt", "Slik Scarp\n");
    }
    lines.clear();
    build_upkeep(R"({"market_volume": {"enabled": false}, "item_source": "lists"})");
    // The rotation of an earlier gw2tp scrape.
    bot->state->set_rotation({"Silk Scrap"});
    EXPECT_EQ(bot->run_trading_cycle(5, false).purchases, 0);
    EXPECT_TRUE(printed_start("Item source is 'lists' but no usable item names are in "));
    EXPECT_FALSE(printed("No items in rotation; nothing to trade."));
    EXPECT_TRUE(bot->state->get_rotation().empty());
    EXPECT_TRUE(model.orders().empty());
    // The other roads meet the same lists.
    EXPECT_EQ(BotControllerPeer::_buy_gate(*bot, "Silk Scrap", true),
              std::optional<std::string>("it is not on your item lists"));
  }
}

TEST_F(BuyLimitsTest, SettingsThatLoosenSilentlyStopTheStart) {
  const struct {
    const char* config;
    std::vector<std::string> said;
  } cases[] = {
      {.config = R"({"item_source": "my lists"})",
       .said = {"Setting item_source = 'my lists' cannot be used: it needs one of gw2tp, lists, both."}},
      {.config = R"({"portfolio": {"max_item_share": 5, "max_type_share": 40}, "top_earners": {"max_item_share": 1.5}})",
       .said = {"Setting portfolio.max_item_share = 5 cannot be used: it needs a fraction from 0 to 1 (0.15 for 15%).",
                "Setting portfolio.max_type_share = 40 cannot be used: it needs a fraction from 0 to 1 (0.15 for 15%).",
                "Setting top_earners.max_item_share = 1.5 cannot be used: it needs a fraction from 0 to 1 (0.15 for "
                "15%)."}},
      {.config = R"({"profit": {"min_roi": 45}, "flip_tiers": {"quick": {"min_roi": 25}}})",
       .said = {"Setting profit.min_roi = 45 cannot be used: it needs a fraction from -1 to 10 (0.15 for 15%).",
                "Setting flip_tiers.quick.min_roi = 25 cannot be used: it needs a fraction from 0 to 10 (0.25 for "
                "25%)."}},
      {.config = R"({"flip_tiers": {"big": {"idle_gold": "lots"}}, "min_order_gold": -1})",
       .said = {"Setting min_order_gold = -1 cannot be used: it needs a number of gold from 0 to 10000000.",
                "Setting flip_tiers.big.idle_gold = 'lots' cannot be used: it needs a number of gold from 0 to "
                "10000000 (a number without quotes)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    lines.clear();
    bot.reset();
    EXPECT_THROW(build_upkeep(c.config), IncompatibleSetup);
    EXPECT_EQ(lines, c.said);
  }
  // The session's one line names the keys, for the panel's activity log.
  bot.reset();
  try {
    build_upkeep(R"({"item_source": "list", "portfolio": {"max_item_share": 5}})");
    FAIL() << "started";
  } catch (const IncompatibleSetup& e) {
    EXPECT_EQ(e.message(),
              "the settings item_source, portfolio.max_item_share in config.json cannot be used as written");
  }
  // Fractions as fractions start.
  bot.reset();
  EXPECT_NO_THROW(build_upkeep(R"({"item_source": " Lists ", "portfolio": {"max_item_share": 0.05},
                                  "profit": {"min_roi": 0.45}})"));
}

TEST_F(BuyLimitsTest, AnUnreadableConfigStopsTheStartWithALine) {
  for (const std::string text : {"{\"api_key\": \"SECRET-1\", broken", "[1, 2]"}) {
    SCOPED_TRACE(text);
    atomic_write(folder / "config.json", text);
    lines.clear();
    BotServices services;
    services.clock = clock;
    services.rng = rng;
    services.print = [this](std::string_view line) { lines.emplace_back(line); };
    services.platform = plat;
    services.program_folder = folder;
    services.state = std::make_shared<StateController>(folder / "data", clock, "bot_state.json", services.print);
    UIController::Options options;
    options.templates_dir = folder / "data";
    options.require_window = false;
    options.state = services.state.get();
    options.ocr_engine = ocr;
    services.ui = make_ui(options);
    try {
      BotController refused(services);
      FAIL() << "started";
    } catch (const IncompatibleSetup& e) {
      EXPECT_EQ(e.message(), "config.json could not be read");
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("config.json could not be read (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("The bot does not start without your settings"), std::string::npos);
    EXPECT_EQ(lines[0].find("SECRET-1"), std::string::npos);
  }
}

}  // namespace
}  // namespace coinwick::test
