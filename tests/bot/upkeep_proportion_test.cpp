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
      {.what = "a full order",
       .config = R"({"market_volume": {"enabled": false}})",
       .orders = {100},
       .book = {{1000, 100}, {1000, 100}},
       .line = "Top earner 'Silk Scrap' (0g 1s 42c/day): 100 x 0g 10s 0c (matching its own top bid; room for 100 "
               "more, ~2 day(s) of sales)."},
      // A budget of 5 units: four full orders take a fifth, five take none.
      {.what = "four full orders",
       .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.5, "min_order_gold": 0.5})",
       .orders = {5, 5, 5, 5},
       .book = {{1000, 5}, {1000, 5}, {1000, 5}, {1000, 5}, {1000, 5}},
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
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': the 98 unit(s) held back for it go in with the re-placed units."));
  EXPECT_EQ(account_buys(SILK), (ProportionBook{{1003, 99}, {1003, 99}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  EXPECT_EQ(ui->placements, 2);
  // Taken on once: the next reprice re-places only what it cancels.
  EXPECT_TRUE(BotControllerPeer::repricing(*bot).waiting.empty());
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
