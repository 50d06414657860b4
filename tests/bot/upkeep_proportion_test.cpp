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
    std::string once = "";  // a line said once however many passes meet the item
    std::int64_t unsold = 0;  // units of it bought since and not sold yet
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
               "nothing is added.",
       // The bound is the player's order budget and the cap of orders.
       .once = "NOTE: An item takes at most 5 buy orders of the bot's, each within the order budget of 0g 50s 0c "
               "and at most 250 unit(s); 'Silk Scrap' holds that much (5 unit(s) an order at 0g 10s 0c), and gold "
               "beyond that stays idle where no other item has room. A larger order_budget_gold lets each order "
               "hold more."},
      // Two days of sales leave room for 4 more: too few to cancel five
      // orders for.
      {.what = "five orders and a few units more",
       .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 1, "min_order_gold": 0})",
       .orders = {1, 1, 1, 1, 1},
       .book = {{1000, 1}, {1000, 1}, {1000, 1}, {1000, 1}, {1000, 1}},
       .line = "Top earner 'Silk Scrap': 5 of the bot's orders already stand on it, with room for 35 more unit(s); "
               "the 4 it would add are under half of one full order of 10, too few to re-place its orders for (a "
               "cancel of each), so nothing is added.",
       .unsold = 191},
      {.what = "five orders and half an order more",
       .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 1, "min_order_gold": 0})",
       .orders = {1, 1, 1, 1, 1},
       .book = {{1000, 1}, {1000, 1}, {1000, 1}, {1000, 1}, {1000, 1}},
       .line = "Top earner 'Silk Scrap': 5 of the bot's orders already stand on it, with room for 35 more unit(s); "
               "the 5 unit(s) wait for its next re-placement, which takes them on.",
       .unsold = 190},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(500 * GOLD);
    lines.clear();
    build_upkeep(c.config);
    write_silk_sales(c.unsold);
    for (const std::int64_t units : c.orders) bot_buy(SILK, "Silk Scrap", 1000, units);
    bot->run_topearner_cycle();
    EXPECT_EQ(account_buys(SILK), c.book);
    EXPECT_EQ(BotControllerPeer::repricing(*bot).waiting.count("Silk Scrap"),
              c.line.find("wait for its next re-placement") != std::string::npos ? 1u : 0u);
    EXPECT_TRUE(printed(c.line)) << c.line;
    if (!c.once.empty()) {
      bot->run_topearner_cycle();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.once), 1) << c.once;
    }
  }
}

// The units the top-earner road held back beside five orders go in with the
// item's next re-placement, filling as many orders as it cancels to what the
// budget buys.
TEST_F(UpkeepTest, UnitsHeldBackForAnItemGoInWithItsNextReprice) {
  build_upkeep();
  write_silk_sales();
  for (int i = 0; i < 5; ++i) bot_buy(SILK, "Silk Scrap", 1000, 20);
  model.set_wallet(500 * GOLD);
  bot->run_topearner_cycle();
  EXPECT_EQ(account_buys(SILK).size(), 5u);

  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': the 100 unit(s) held back for it go in with the re-placed units."));
  // No two of the orders hold the same units.
  EXPECT_EQ(account_buys(SILK), (ProportionBook{{1003, 99}, {1003, 98}, {1003, 3}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  EXPECT_EQ(ui->placements, 3);
  // Taken on once: the next reprice re-places only what it cancels.
  EXPECT_TRUE(BotControllerPeer::repricing(*bot).waiting.empty());
}

// Held back beside five orders that no rival beats, the units go in with the
// next reprice pass all the same: it re-places the item's orders at the top
// bid with them added, in as many orders as it cancels, where they make a
// minimum order and every order is proved the bot's and tracked. Otherwise
// the orders stand, and room under a minimum order holds nothing back.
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
      {.what = "room for ten beside five orders of one",
       .orders = {1, 1, 1, 1, 1},
       .line = "Re-placing 'Silk Scrap' for the 10 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as 2 with them added.",
       .placed = {{1001, 9}, {1001, 5}}},
      {.what = "the market's bid under the bot's",
       .orders = {1, 1, 1, 1, 1},
       .market_bid = 990,
       .line = "Re-placing 'Silk Scrap' for the 10 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as 2 with them added.",
       .placed = {{991, 10}, {991, 5}}},
      // More than one order holds: they go back as the orders that hold
      // them and the held-back units.
      {.what = "more than one order's worth standing",
       .orders = {3, 3, 3, 3, 3},
       .line = "Re-placing 'Silk Scrap' for the 10 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as 3 with them added.",
       .placed = {{1001, 9}, {1001, 8}, {1001, 6}}},
      // Five orders of distinct sizes hold at most 10+9+8+7+6 units.
      {.what = "room for just its order",
       .orders = {9, 8, 7, 5, 1},
       .line = "Re-placing 'Silk Scrap' for the 10 unit(s) held back for it: its 5 order(s) at the top bid are "
               "cancelled and placed again as 5 with them added.",
       .placed = {{1001, 9}, {1001, 8}, {1001, 7}, {1001, 6}, {1001, 5}}},
      {.what = "room for less than its order",
       .orders = {10, 9, 8, 7, 3},
       .line = "Top earner 'Silk Scrap': 5 of the bot's orders already stand on it, with room for 3 more unit(s), "
               "fewer than the 10 it would add; nothing is added until their fills leave room for them (re-placing "
               "its orders costs a cancel of each)."},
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
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': the 100 unit(s) held back for it are not added: bought units have "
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
