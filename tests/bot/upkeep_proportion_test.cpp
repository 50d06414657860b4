// Upkeep in proportion to what it trades, on the scripted trading post: an
// item holds few buy orders, the top-earner road adds one beside the bot's
// own only while fewer than five stand there, and a reprice re-places what it
// cancels as the fewest orders that hold it.

#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using ProportionBook = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Silk Scrap sold well this week (two days of its sales are 200 units) and
// the bot's orders on it stand at the top bid of 1000: the top-earner road
// would match them.
TEST_F(UpkeepTest, ATopEarnerAddsAnOrderBesideItsOwnOnlyBelowFive) {
  const struct {
    const char* what;
    const char* config;
    std::vector<std::int64_t> orders;  // units of each bot order at 1000
    ProportionBook book;
    std::string line;
  } cases[] = {
      // The 10g budget holds 100 units at 1000: the order of 20 has room,
      // but no re-placement comes while it stands at the top bid.
      {.what = "an order with room",
       .config = R"({"market_volume": {"enabled": false}})",
       .orders = {20},
       .book = {{1000, 20}, {1000, 100}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 100 x 0g 10s 0c (matching its own top bid; room for 180 "
               "more, ~2 day(s) of sales)."},
      // Placed just after the bot's own at its price, the new order holds
      // other units than it, so the two are told apart by them.
      {.what = "a full order",
       .config = R"({"market_volume": {"enabled": false}})",
       .orders = {100},
       .book = {{1000, 100}, {1000, 99}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 100 x 0g 10s 0c (matching its own top bid; room for 100 "
               "more, ~2 day(s) of sales)."},
      // A budget of 5 units: four full orders take a fifth, five take none.
      {.what = "four full orders",
       .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.5, "min_order_gold": 0.5})",
       .orders = {5, 5, 5, 5},
       .book = {{1000, 5}, {1000, 5}, {1000, 5}, {1000, 5}, {1000, 4}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 5 x 0g 10s 0c (matching its own top bid; room for 180 "
               "more, ~2 day(s) of sales)."},
      {.what = "five full orders",
       .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.5, "min_order_gold": 0.5})",
       .orders = {5, 5, 5, 5, 5},
       .book = {{1000, 5}, {1000, 5}, {1000, 5}, {1000, 5}, {1000, 5}},
       .line = "Top earner 'Silk Scrap': 5 of the bot's orders already stand on it, with room for 0 more unit(s); "
               "nothing is added."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(500 * GOLD);
    lines.clear();
    build_upkeep(c.config);
    write_silk_sales();
    for (const std::int64_t units : c.orders) bot_buy(SILK, "Silk Scrap", 1000, units);
    bot->run_topearner_cycle();
    EXPECT_EQ(account_buys(SILK), c.book);
    EXPECT_TRUE(printed(c.line)) << c.line;
  }
}

// The units the top-earner road held back beside five orders go in with the
// item's next re-placement, filling its orders to what the budget buys.
TEST_F(UpkeepTest, UnitsHeldBackForAnItemGoInWithItsNextReprice) {
  build_upkeep();
  write_silk_sales();
  for (int i = 0; i < 5; ++i) bot_buy(SILK, "Silk Scrap", 1000, 20);
  model.set_wallet(500 * GOLD);
  bot->run_topearner_cycle();
  EXPECT_EQ(account_buys(SILK).size(), 5u);

  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  // No two of the orders hold the same units: 99 and 98 hold 97 of them.
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': the 97 unit(s) held back for it go in with the re-placed units."));
  EXPECT_EQ(account_buys(SILK), (ProportionBook{{1003, 99}, {1003, 98}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  EXPECT_EQ(ui->placements, 2);
  // Taken on once: the next reprice re-places only what it cancels.
  EXPECT_TRUE(BotControllerPeer::repricing(*bot).waiting.empty());
}

// Held back beside five orders that no rival beats, the units go in with the
// next reprice pass all the same: it re-places the item's orders at the top
// bid as one order with them added, where one order holds them all, they
// make a minimum order, and every order is proved the bot's and tracked.
// Otherwise the orders stand.
TEST_F(UpkeepTest, UnitsHeldBackBesideOrdersNoRivalBeatsGoInWithTheNextPass) {
  // A budget of 10 units at 1000, a minimum order of 5.
  const struct {
    const char* what;
    std::vector<std::int64_t> orders;  // units of each bot order at 1000
    bool noted = false;                // a placement of the item noted, not yet seen live
    bool apart = true;                 // the orders placed a second apart
    double waited = 0;                 // hours the item's unsold units have waited by the pass
    std::int64_t market_bid = 1000;    // the best bid beside the bot's own
    std::string line;
    ProportionBook placed = {};        // the one order it places, if it does
  } cases[] = {
      // Once its orders are cancelled, the top bid on the screen is the
      // market's: the one order goes a copper over it, as a reprice does,
      // within the budget at that price.
      {.what = "room for five in one order",
       .orders = {1, 1, 1, 1, 1},
       .line = "Re-placing 'Silk Scrap' for the 5 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as one with them added.",
       .placed = {{1001, 9}}},
      {.what = "the market's bid under the bot's",
       .orders = {1, 1, 1, 1, 1},
       .market_bid = 990,
       .line = "Re-placing 'Silk Scrap' for the 5 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as one with them added.",
       .placed = {{991, 10}}},
      {.what = "more than one order's worth standing",
       .orders = {3, 3, 3, 3, 3},
       .line = "Not re-placing 'Silk Scrap' for its held-back units: its orders hold 15 unit(s), more than one order "
               "of 10; its orders stand at the top bid."},
      {.what = "room under a minimum order",
       .orders = {1, 1, 1, 1, 3},
       .line = "Not re-placing 'Silk Scrap' for its held-back units: 3 unit(s) fit beside its orders, under the 0g "
               "50s 0c minimum order; its orders stand at the top bid."},
      // Bought new, they are held to the unsold wait of 24 hours.
      {.what = "units unsold past the wait",
       .orders = {1, 1, 1, 1, 1},
       .waited = 30,
       .line = "Not re-placing 'Silk Scrap' for its held-back units: bought units have waited unsold for 30h; its "
               "orders stand at the top bid."},
      {.what = "a placement noted",
       .orders = {1, 1, 1, 1, 1},
       .noted = true,
       .line = "Not re-placing 'Silk Scrap' for its 10 held-back unit(s): a placement is noted, so its orders stand "
               "as they are."},
      // Records of one key and one moment: no look ties each to its own order.
      {.what = "orders placed the same second",
       .orders = {1, 1, 1, 1, 1},
       .apart = false,
       .line = "Not re-placing 'Silk Scrap' for its 10 held-back unit(s): a record is not tied to one live order, so "
               "its orders stand as they are."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(500 * GOLD);
    lines.clear();
    build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 1, "min_order_gold": 0.5})");
    write_silk_sales();
    model.set_book(SILK, {{c.market_bid, 5000}}, {{2000, 5000}});
    // Placed a second apart, each is tied to its own live order by the look
    // that follows.
    for (const std::int64_t units : c.orders) {
      bot_buy(SILK, "Silk Scrap", 1000, units);
      if (c.apart) clock->advance(1);
    }
    if (c.noted) {
      bot->state->note_pending_placement(
          PendingPlacement{.name = "Silk Scrap", .side = "buy", .price = 1000, .quantity = 1, .noted_at = clock->now()});
    }
    const ProportionBook before = account_buys(SILK);
    bot->run_topearner_cycle();
    EXPECT_EQ(account_buys(SILK), before);
    upkeep().oldest = {{"Silk Scrap", c.waited}};
    bot->run_reprice_cycle(std::nullopt);
    EXPECT_TRUE(printed(c.line)) << c.line;
    EXPECT_EQ(account_buys(SILK), (c.placed.empty() ? before : c.placed));
    EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
    // The re-placement is no chase: the reprice limit is not touched.
    EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 0);
  }
}

// Units held back for an item are bought new when a reprice takes them in:
// past the unsold wait they are left out, and only the cancelled units go
// back on.
TEST_F(UpkeepTest, HeldBackUnitsStayOutOfARepricePastTheUnsoldWait) {
  build_upkeep();
  write_silk_sales();
  for (int i = 0; i < 5; ++i) bot_buy(SILK, "Silk Scrap", 1000, 20);
  model.set_wallet(500 * GOLD);
  bot->run_topearner_cycle();
  upkeep().oldest = {{"Silk Scrap", 30}};
  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': the 97 unit(s) held back for it are not added: bought units have "
                      "waited unsold for 30h."));
  EXPECT_EQ(account_buys(SILK), (ProportionBook{{1003, 99}, {1003, 1}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
}

// Six orders of 20 that one order of the 15g budget holds: one cancel
// dialog per row, one placement.
TEST_F(UpkeepTest, ARepriceOfSixOrdersOfTwentyPlacesOneOrderOf120) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 15})");
  for (int i = 0; i < 6; ++i) bot_buy(SILK, "Silk Scrap", 1000, 20);
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': its 6 orders are cancelled and re-placed as one."));
  EXPECT_EQ(account_buys(SILK), (ProportionBook{{1003, 120}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  EXPECT_EQ(ui->placements, 1);
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 1);
}

}  // namespace
}  // namespace coinwick::test
