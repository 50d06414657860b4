// No outbid order is left standing by the reprice pass's own refusal: what
// the pass does not re-place it cancels in the same pass, with the reason;
// the depth filters judge the book without the bot's own units; and no
// re-placement goes in below the profit gate at the price the dialog shows.

#include "upkeep_fixture.h"

namespace coinwick::test {
namespace {

using UnchasedBook = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Silk's book holds the market's bids, the bot's 198 units at 1000 and a
// rival's 20 at 1002; the market filters want 500 units bid.
TEST_F(UpkeepTest, AnOutbidOrderOnAThinBookIsCancelledInThePassThatRefusesIt) {
  const struct {
    const char* what;
    std::int64_t market_bids;
    UnchasedBook book;
    std::string line;
  } cases[] = {
      // 300 + 20 of the market's: under the minimum, though the bot's own
      // 198 would lift the book to 518.
      {.what = "thin without the bot's units",
       .market_bids = 300,
       .book = {},
       .line = "Not repricing 'Silk Scrap': 320 unit(s) bid, under the 500 minimum; cancelling its order rather than "
               "leaving it outbid."},
      {.what = "deep", .market_bids = 3000, .book = {{1003, 198}}, .line = "Re-placed 'Silk Scrap': 198 x 0g 10s 3c."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_row(500 * GOLD);
    lines.clear();
    model.set_book(SILK, {{1000, c.market_bids}}, {{2000, 5000}});
    build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 25,
                     "turnover": {"min_demand": 500, "min_supply": 100, "max_imbalance": 20}})");
    bot_buy(SILK, "Silk Scrap", 1000, 198);
    model.rival(SILK, "buy", 1002, 20);
    bot->run_reprice_cycle(std::nullopt);
    EXPECT_TRUE(printed(c.line)) << c.line;
    EXPECT_EQ(account_buys(SILK), c.book);
    EXPECT_EQ(tracked_buys("Silk Scrap"), c.book);
  }
}

// The item holds more than its share of the gold in play even without the
// order's own gold: re-placing it would add gold the share has no room for,
// so the order is cancelled rather than left under the rival's bid.
TEST_F(UpkeepTest, AShareRefusalOnARepriceLeavesNoOrderUnderARivalsBid) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 40);
  model.rival(SILK, "buy", 1013, 20);
  model.set_wallet(500 * GOLD);
  upkeep().gold_in_play = 1'000'000;
  upkeep().held["Silk Scrap"] = 40'000 + 400'000;  // the order and units in stock, at cost
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(printed("Not repricing 'Silk Scrap': at 0g 10s 14c its units would take it or its type past its share "
                      "of the gold in play; cancelling its order rather than leaving it outbid."));
  EXPECT_TRUE(printed("Cancelling 'Silk Scrap' (40 unit(s), 4g 0s 0c): outbid and no longer worth chasing; the gold "
                      "goes to other flips."));
  EXPECT_TRUE(account_buys(SILK).empty());
  EXPECT_TRUE(tracked_buys("Silk Scrap").empty());
  // Within its share, the same order is re-placed: what the re-placement
  // adds is the price difference on its units.
  upkeep().held["Silk Scrap"] = 40'000 + 100'000;
  bot->state->set("item_cooldowns", Json::object());
  bot_buy(SILK, "Silk Scrap", 1000, 40);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), (UnchasedBook{{1014, 40}}));
}

// The web API has not seen a rival's bid of 1009 nor a listing placed since:
// the dialog re-places one copper over the bid it shows, where the flip no
// longer pays against the lowest seller the dialog read.
TEST_F(UpkeepTest, NoReplacementGoesInBelowTheProfitGateAtTheDialogsPrice) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);
  clock->advance(700);
  web.lag = 600;
  const std::optional<std::int64_t> asked = bot->ask_needed(1003);
  const std::optional<std::int64_t> shown = bot->ask_needed(1010);
  ASSERT_TRUE(asked && shown);
  ASSERT_LT(*asked, *shown);
  model.rival(SILK, "buy", 1009, 5);
  model.rival(SILK, "sell", *asked, 5);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(printed_start("Refusing to re-place 'Silk Scrap' at 0g 10s 10c (the top bid on screen): after fees and "
                            "the price buffer it returns "));
  EXPECT_TRUE(account_buys(SILK).empty());
}

}  // namespace
}  // namespace coinwick::test
