// Standing buy orders over many cycles on the scripted trading post: an
// outbid order is chased or cancelled, never left behind a rival; its units
// survive a reprice; slow orders are weighed by their own age; an order that
// cannot be told apart from the player's is not retried every cycle.

#include <fstream>

#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using OutbidBook = std::vector<std::pair<std::int64_t, std::int64_t>>;

class OutbidTest : public UpkeepTest {
 protected:
  // Orders of the bot on the item that stand under its best bid.
  std::vector<std::int64_t> beaten_prices(std::int64_t item_id) const {
    std::vector<std::int64_t> out;
    const std::int64_t top = model.top_bid(item_id).value_or(0);
    for (const auto& [price, units] : account_buys(item_id)) {
      if (price < top) out.push_back(price);
    }
    return out;
  }
};

struct OutbidCase {
  std::string label;
  friend void PrintTo(const OutbidCase& c, std::ostream* os) { *os << c.label; }
  int count = 0;  // reprices of the item's orders so far
  std::string line;
  OutbidBook book;  // the account's Silk orders after the reprice pass and the top-earner road
};

class OutbidTable : public OutbidTest, public testing::WithParamInterface<OutbidCase> {};

// Three top-earner orders at one price, a rival 2c above them.
TEST_P(OutbidTable, NoOutbidOrderIsLeftStandingBesideTheTopEarnerRoad) {
  const OutbidCase& c = GetParam();
  build_upkeep();
  write_silk_sales();
  for (int i = 0; i < 3; ++i) bot_buy(SILK, "Silk Scrap", 1000, 20);
  for (int i = 0; i < c.count; ++i) bot->state->bump_reprice("buy", "Silk Scrap");
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);

  bot->run_reprice_cycle(std::nullopt);
  bot->run_topearner_cycle();
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(beaten_prices(SILK), std::vector<std::int64_t>{});
  EXPECT_EQ(account_buys(SILK), c.book);
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, OutbidTable,
    testing::Values(
        // The re-placed order stands at the top bid; the top-earner road
        // adds its units as a second order beside it.
        OutbidCase{.label = "chased", .line = "Re-placed 'Silk Scrap': 60 x 0g 10s 3c.",
                   .book = {{1003, 60}, {1003, 99}}},
        OutbidCase{.label = "over_its_reprice_limit", .count = 3,
                   .line = "'Silk Scrap' has already been repriced 3 times; cancelling it rather than leaving it "
                           "outbid.",
                   .book = {}}),
    [](const auto& info) { return info.param.label; });

TEST_F(OutbidTest, TheRepriceCountStartsAgainOnceTheItemIsTheTopBidAgain) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  for (int i = 0; i < 3; ++i) bot->state->bump_reprice("buy", "Silk Scrap");
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 0);
  EXPECT_EQ(bot->state->reprice_total("Silk Scrap"), 3);

  model.rival(SILK, "buy", 1005, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1006, 10}}));
}

TEST_F(OutbidTest, ACancelOnTheWayToAReplacementKeepsTheCount) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  bot->state->bump_reprice("buy", "Silk Scrap");
  model.rival(SILK, "buy", 1002, 20);
  ui->refuse_placement = true;
  bot->run_reprice_cycle(std::nullopt);
  ASSERT_TRUE(relist_of("Silk Scrap"));
  ASSERT_TRUE(account_buys(SILK).empty());
  // Gone from the book but waiting to be re-placed: the chase goes on.
  bot->run_reprice_cycle(std::nullopt);
  ASSERT_TRUE(relist_of("Silk Scrap"));
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 1);

  // Gone while set aside, the chase is not over; gone for good, it is.
  bot->state->bump_reprice("buy", "Vial of Potent Blood");
  bot->state->bump_reprice("buy", "Pile of Crystalline Dust");
  bot->state->set("item_cooldowns", Json{{"buy:Vial of Potent Blood", {{"fails", 0}, {"until", clock->now() + 3600}}}});
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(bot->state->reprice_count("buy", "Vial of Potent Blood"), 1);
  EXPECT_EQ(bot->state->reprice_count("buy", "Pile of Crystalline Dust"), 0);
}

// A rival that always sits one copper above the bot, for a day of hourly
// cycles: each pass leaves the bot's order the top bid or takes it away.
TEST_F(OutbidTest, ARivalOneCopperAboveIsChasedOrTheOrderCancelledNeverLeft) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.set_wallet(500 * GOLD);
  int repriced = 0;
  for (int hour = 0; hour < 24; ++hour) {
    if (!account_buys(SILK).empty()) model.rival(SILK, "buy", model.top_bid(SILK).value_or(0) + 1, 20);
    clock->advance(3600);
    bot->run_stale_order_cycle();
    repriced += bot->run_reprice_cycle(std::nullopt);
    EXPECT_EQ(beaten_prices(SILK), std::vector<std::int64_t>{}) << "hour " << hour;
  }
  EXPECT_EQ(repriced, 3);
  EXPECT_TRUE(account_buys(SILK).empty());
  EXPECT_EQ(set_aside_for("buy", "Silk Scrap"), BotController::UNCHASED_SET_ASIDE);
  EXPECT_FALSE(bot->state->is_blacklisted("Silk Scrap"));
}

// A second order 1c under the bot's own bid is not outbid by a rival.
TEST_F(OutbidTest, AnOrderUnderTheBotsOwnBidIsNotChased) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1001, 10);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1001, 10}, {1000, 10}}));
}

TEST_F(OutbidTest, ATopUpIsNotPlacedUnderABidARivalHasBeaten) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}})");
  bot_buy(SILK, "Silk Scrap", 1000, 60);
  model.rival(SILK, "buy", 1002, 20);
  upkeep().tiers["Silk Scrap"] = "core";
  FlipPlanEntry planned;
  planned.pred = FlipPrediction{};
  planned.pred->qty = 60;
  BotControllerPeer::flips(*bot).plan.set("Glob of Ectoplasm", planned);
  bot->refresh_gold();
  EXPECT_EQ(bot->run_topup_cycle(), 0);
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1000, 60}}));
}

// Three orders, each within the item's budget of 1g: a re-placement at the
// new price keeps all their units in as many orders, no two of the same
// units (placed back to back, they are told apart by them).
TEST_F(OutbidTest, ARepriceKeepsTheUnitsItReplaces) {
  build_upkeep();
  ASSERT_EQ(bot->data->order_budget_for("Silk Scrap").first, 100'000);
  bot_buy(SILK, "Silk Scrap", 1000, 90);
  bot_buy(SILK, "Silk Scrap", 1000, 90);
  bot_buy(SILK, "Silk Scrap", 999, 50);
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': its 3 orders are cancelled and re-placed as 3."));
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1003, 99}, {1003, 98}, {1003, 33}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  // One reprice of the item, however many orders carry its units.
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 1);
  EXPECT_FALSE(relist_of("Silk Scrap"));
}

TEST_F(OutbidTest, ATenHourOrderIsFreedBesideAOneHourSibling) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(9 * 3600.0);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3600.0);
  model.rival(SILK, "buy", 1002, 20);
  BotControllerPeer::buying(*bot).at_gold_cap = true;
  BotControllerPeer::buying(*bot).missed = MissedFlip{"Pile of Crystalline Dust", 1e6, 50'000};
  EXPECT_EQ(bot->run_rebalance_cycle(), 1);
  EXPECT_EQ(ui->count("cancel_transaction"), 1);
  EXPECT_TRUE(account_buys(SILK).empty());
}

// The player's own order on the item beside the bot's, which has gone past
// its window and is outbid: ten hourly cycles.
TEST_F(OutbidTest, AForeignOrderOnTheItemDoesNotCauseACancelEveryCycle) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.place_order(SILK, "buy", 900, 5, false);
  model.rival(SILK, "buy", 1002, 20);
  clock->advance(25 * 3600.0);
  for (int cycle = 0; cycle < 10; ++cycle) {
    bot->run_stale_order_cycle();
    bot->run_reprice_cycle(std::nullopt);
    clock->advance(3600.0);
  }
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  const std::string line = "'Silk Scrap': the account has 2 buy orders on it and not all are the bot's; their rows "
                           "cannot be told apart, so the bot's order is not cancelled and the item is set aside for a "
                           "day.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
  EXPECT_EQ(set_aside_for("buy", "Silk Scrap"), BotController::FOREIGN_ORDER_SET_ASIDE);
  // A day on, it is looked at once more.
  clock->advance(86400.0);
  bot->run_stale_order_cycle();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
}

// Of three orders re-placed as three, only the first goes through: the units
// of the others are named once, and nothing waits to rebuild them beside the
// new order.
TEST_F(OutbidTest, ARepriceWhoseLaterOrdersFailNamesTheUnitsItDidNotRePlace) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 90);
  bot_buy(SILK, "Silk Scrap", 1000, 90);
  bot_buy(SILK, "Silk Scrap", 999, 50);
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);
  screen().placements_allowed = 1;
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1003, 99}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  EXPECT_TRUE(printed("'Silk Scrap': 131 unit(s) of the cancelled orders were not re-placed; their gold stays free "
                      "for other flips."));
  // The failed order held cancelled units: nothing says otherwise.
  EXPECT_TRUE(printed("RELIST FAILED: the order dialog for 'Silk Scrap' did not complete; 98 unit(s) of its "
                      "cancelled orders stay cancelled."));
  EXPECT_FALSE(printed_start("Top-up for 'Silk Scrap' not placed"));
  EXPECT_EQ(ui->count("open_item_from_results Silk Scrap"), 2);
  EXPECT_FALSE(relist_of("Silk Scrap"));
}

struct LeftAloneCase {
  std::string label;
  friend void PrintTo(const LeftAloneCase& c, std::ostream* os) { *os << c.label; }
  bool blacklisted = false;  // else set aside from buying for a day
  bool players_order = false;  // the player's own order stands beside the bot's
  bool players_order_goes = false;  // ... and is gone after the first pass
  std::string line;
  OutbidBook book = {};
};

class LeftAloneTable : public OutbidTest, public testing::WithParamInterface<LeftAloneCase> {};

// An outbid item the bot's own rules keep it from buying, over six hourly
// passes: its order is cancelled in the first, with the reason, unless it
// cannot be told apart from the player's, when it is held.
TEST_P(LeftAloneTable, AnOutbidItemTheBotMayNotBuyIsCancelledOnceOrHeld) {
  const LeftAloneCase& c = GetParam();
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  const std::int64_t players = c.players_order ? model.place_order(SILK, "buy", 900, 5, false) : 0;
  model.rival(SILK, "buy", 1002, 20);
  if (c.blacklisted) {
    bot->state->blacklist_item("Silk Scrap", "test");
  } else {
    BotControllerPeer::_set_aside(*bot, "buy", "Silk Scrap", 86400);
  }
  for (int pass = 0; pass < 6; ++pass) {
    bot->run_reprice_cycle(std::nullopt);
    if (pass == 0 && c.players_order_goes) model.cancel_after(0, players);
    clock->advance(3600);
  }
  const std::string start = c.line.substr(0, 20);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }),
            1);
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(account_buys(SILK), c.book);
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, LeftAloneTable,
    testing::Values(LeftAloneCase{.label = "blacklisted", .blacklisted = true,
                                  .line = "Not repricing 'Silk Scrap': blacklisted as low traction; cancelling its "
                                          "order rather than leaving it outbid."},
                    LeftAloneCase{.label = "set_aside",
                                  .line = "Not repricing 'Silk Scrap': set aside from buying for another 1440 min; "
                                          "cancelling its order rather than leaving it outbid."},
                    LeftAloneCase{.label = "blacklisted_beside_the_players_order", .blacklisted = true,
                                  .players_order = true,
                                  .line = "'Silk Scrap': the account has 2 buy orders on it and not all are the "
                                          "bot's; their rows cannot be told apart, so the bot's order is not "
                                          "cancelled and the item is set aside for a day.",
                                  .book = {{1000, 10}, {900, 5}}},
                    // Its orders all the bot's again, the item is no longer left alone.
                    LeftAloneCase{.label = "blacklisted_beside_the_players_order_that_went", .blacklisted = true,
                                  .players_order = true, .players_order_goes = true,
                                  .line = "Not repricing 'Silk Scrap': blacklisted as low traction; cancelling its "
                                          "order rather than leaving it outbid."}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace coinwick::test
