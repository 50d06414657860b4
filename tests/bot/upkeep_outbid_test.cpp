// Standing buy orders over many cycles on the scripted trading post: an
// outbid order is chased or cancelled, never left behind a rival; its units
// survive a reprice; slow orders are weighed by their own age; an order that
// cannot be told apart from the player's is not retried every cycle, and is
// held only while the player's order stands; an order under the bot's own
// top bid is chased when a rival bids over it.

#include <fstream>

#include <fmt/format.h>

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
  // The bot's 90 x 1000c, 90 x 1000c and 50 x 999c, a rival's bid of 1002c
  // over them, and 500g in the purse: re-placed at 1003c, as 99, 99 and 32.
  void three_orders_outbid() {
    bot_buy(SILK, "Silk Scrap", 1000, 90);
    bot_buy(SILK, "Silk Scrap", 1000, 90);
    bot_buy(SILK, "Silk Scrap", 999, 50);
    model.rival(SILK, "buy", 1002, 20);
    model.set_wallet(500 * GOLD);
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

// Held beside the player's order after a rival outbid both, the bot's order
// is the top bid again once the rival has gone: no second order of the
// bot's joins the block.
TEST_F(OutbidTest, ATopUpIsNotAddedBesideAnOrderThePlayersBlocks) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "top_earners": {"enabled": false}})");
  model.set_wallet(500 * GOLD);
  bot_buy(SILK, "Silk Scrap", 1000, 60);
  clock->advance(5);
  model.place_order(SILK, "buy", 1000, 22, false);
  model.rival(SILK, "buy", 1002, 20);
  bot->run_reprice_cycle(std::nullopt);
  ASSERT_NE(BotControllerPeer::_cooling(*bot, "cancel", "Silk Scrap"), 0);
  model.set_book(SILK, {{1000, 5000}}, {{2000, 5000}});
  upkeep().tiers["Silk Scrap"] = "core";
  bot->refresh_gold();
  FlipPlanEntry planned;
  planned.pred = FlipPrediction{};
  planned.pred->qty = 60;
  BotControllerPeer::flips(*bot).plan.set("Glob of Ectoplasm", planned);
  EXPECT_EQ(bot->run_topup_cycle(), 0);
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1000, 60}, {1000, 22}}));
}

// Three orders, each within the item's budget of 1g: a re-placement at the
// new price keeps all their units in as many orders, no two of the same
// units (placed back to back, they are told apart by them).
TEST_F(OutbidTest, ARepriceKeepsTheUnitsItReplaces) {
  build_upkeep();
  ASSERT_EQ(bot->data->order_budget_for("Silk Scrap").first, 100'000);
  three_orders_outbid();
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("Repricing 'Silk Scrap': its 3 orders are cancelled and re-placed as 3."));
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1003, 99}, {1003, 98}, {1003, 33}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  // One reprice of the item, however many orders carry its units.
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 1);
  EXPECT_FALSE(relist_of("Silk Scrap"));
}

// The same re-placement with the player spending by hand after its first
// order: the gold in play falls, and the item's 15% share of it holds the 99
// units of the first order and what is left of it; the third order has no
// room. At 100g that is 50 more; at 66.8667g one unit; at 131.74g a whole
// order, placed as it stands.
struct LaterPartCase {
  const char* name;
  std::int64_t gold_in_play;
  OutbidBook book;
  // The line that cuts the second order, or nothing where it goes in whole.
  const char* cut;
  const char* left_out;
};

class LaterPartTable : public OutbidTest, public testing::WithParamInterface<LaterPartCase> {};

TEST_P(LaterPartTable, ALaterOrderOfARepriceIsHeldToTheSharesAtTheGoldThen) {
  const LaterPartCase& c = GetParam();
  build_upkeep();
  three_orders_outbid();
  screen().after_placement = [&] {
    upkeep().gold_in_play = c.gold_in_play;
    std::int64_t held = 0;
    for (const auto& [price, units] : account_buys(SILK)) held += price * units;
    upkeep().held["Silk Scrap"] = held;
  };
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), c.book);
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  if (*c.cut != 0) {
    EXPECT_TRUE(printed(c.cut));
  } else {
    EXPECT_FALSE(printed_start("Only "));
  }
  EXPECT_TRUE(printed("RELIST FAILED: 'Silk Scrap' or its type already holds its share of the gold in play; the 33 "
                      "unit(s) of this order are not placed."));
  EXPECT_TRUE(printed(c.left_out));
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, LaterPartTable,
    testing::Values(
        LaterPartCase{"half_an_order_left", 1'000'000, {{1003, 99}, {1003, 50}},
                      "Only 50 unit(s) fit the share of the gold in play of 'Silk Scrap' or its type; placing 50 "
                      "instead of 98.",
                      "'Silk Scrap': 81 unit(s) of the cancelled orders were not re-placed; their gold stays free "
                      "for other flips."},
        LaterPartCase{"one_unit_left", 668'667, {{1003, 99}, {1003, 1}},
                      "Only 1 unit(s) fit the share of the gold in play of 'Silk Scrap' or its type; placing 1 "
                      "instead of 98.",
                      "'Silk Scrap': 130 unit(s) of the cancelled orders were not re-placed; their gold stays free "
                      "for other flips."},
        LaterPartCase{"a_whole_order_left", 1'317'400, {{1003, 99}, {1003, 98}}, "",
                      "'Silk Scrap': 33 unit(s) of the cancelled orders were not re-placed; their gold stays free "
                      "for other flips."}),
    [](const testing::TestParamInfo<LaterPartCase>& info) { return std::string(info.param.name); });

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
                           "cannot be told apart, so the bot's order is not cancelled while the player's order stands "
                           "beside it.";
  const std::string outbid = "'Silk Scrap': the bot's buy order of 10 x 0g 10s 0c stands outbid by a bid of 0g 10s "
                             "2c, and it cannot be cancelled while an order of the player's stands on the item: the "
                             "account has 2 buy orders on it, whose rows cannot be told apart. Cancelling one of the "
                             "two orders by hand frees it; the bot then re-places or cancels its order.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), outbid), 1);
  // The block keeps the bot from cancelling, not from buying.
  EXPECT_FALSE(set_aside_for("buy", "Silk Scrap"));
  // A day on, it is looked at once more; the outbid order is not named again.
  clock->advance(86400.0);
  bot->run_stale_order_cycle();
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), outbid), 1);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
}

struct HeldCase {
  std::string label;
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }
  std::int64_t units = 22;   // the player's order at the bot's price
  double later = 5;          // seconds after the bot's order the player placed it
  bool fills = false;        // it goes by filling, else its owner cancels it
  std::int64_t bot_filled = 0;  // units of the bot's order filled before the rival came
};

class HeldTable : public OutbidTest, public testing::WithParamInterface<HeldCase> {};

// The bot's 19 x 1001c and the player's order at the same price, a rival
// at 1004c: three hourly passes with the player's order standing, then one
// after it has gone.
TEST_P(HeldTable, AnOutbidOrderBesideThePlayersIsHeldOnlyWhileThePlayersStands) {
  const HeldCase& c = GetParam();
  build_upkeep();
  model.set_wallet(500 * GOLD);
  const std::int64_t bots = bot_buy(SILK, "Silk Scrap", 1001, 19);
  clock->advance(c.later);
  const std::int64_t players = model.place_order(SILK, "buy", 1001, c.units, false);
  if (c.bot_filled != 0) model.fill(bots, c.bot_filled);
  model.rival(SILK, "buy", 1004, 20);
  const std::int64_t open = 19 - c.bot_filled;
  for (int pass = 0; pass < 3; ++pass) {
    clock->advance(3600);
    bot->run_reprice_cycle(std::nullopt);
  }
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  const std::string held = fmt::format(
      "'Silk Scrap': the bot's buy order of {} x 0g 10s 1c stands outbid by a bid of 0g 10s 4c, and it cannot be "
      "cancelled while an order of the player's stands on the item: the account has 2 buy orders on it, whose rows "
      "cannot be told apart. Cancelling one of the two orders by hand frees it; the bot then re-places or cancels its "
      "order.",
      open);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), held), 1) << held;
  EXPECT_EQ(statuses, std::vector<std::string>{fmt::format("Outbid and held: the bot's buy order of {} x Silk Scrap "
                                                           "at 0g 10s 1c (best bid 0g 10s 4c) stands beside your own "
                                                           "order; cancel one of them by hand to free it.",
                                                           open)});
  // No pass says the held order still holds the top bid.
  EXPECT_FALSE(printed_start("Bid check: all"));
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1001, open}, {1001, c.units}}));

  if (c.fills) {
    model.fill(players);
  } else {
    model.cancel(players);
  }
  clock->advance(3600);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_TRUE(printed("'Silk Scrap': no order of the player's stands beside the bot's any longer; its order is looked "
                      "at again."));
  EXPECT_EQ(account_buys(SILK), (OutbidBook{{1005, open}}));
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "cancel", "Silk Scrap"), 0);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Silk Scrap"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, HeldTable,
    testing::Values(HeldCase{.label = "placed_at_the_click"},
                    HeldCase{.label = "placed_hours_later_beside_a_part_filled_order", .later = 3 * 3600,
                             .bot_filled = 4},
                    HeldCase{.label = "the_bots_units_hours_later_and_filled", .units = 19, .later = 3 * 3600,
                             .fills = true},
                    HeldCase{.label = "fewer_units_filled", .units = 5, .fills = true}),
    [](const auto& info) { return info.param.label; });

struct UnderCase {
  std::string label;
  friend void PrintTo(const UnderCase& c, std::ostream* os) { *os << c.label; }
  std::int64_t top = 1006, under = 1005, rival = 1006;
  std::int64_t under_units = 79;  // 0: no order under the top
  bool ecto_beaten = false;   // a rival over the bot's order of another item too
  bool books_unread = false;  // the web API refuses the items' books
  std::string line;
  OutbidBook book;  // the account's Silk orders after the pass
};

class UnderTable : public OutbidTest, public testing::WithParamInterface<UnderCase> {};

// The bot's 20 at its top bid and a top-up of 79 under it; the bot's own
// orders are no rivals, the rival's bid is one.
TEST_P(UnderTable, AnOrderUnderTheBotsOwnTopIsChasedWhenARivalBidsOverIt) {
  const UnderCase& c = GetParam();
  build_upkeep();
  model.set_wallet(500 * GOLD);
  bot_buy(SILK, "Silk Scrap", c.top, 20);
  clock->advance(1);
  if (c.under_units != 0) bot_buy(SILK, "Silk Scrap", c.under, c.under_units);
  model.rival(SILK, "buy", c.rival, 20);
  if (c.ecto_beaten) {
    bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
    model.rival(ECTO, "buy", 1002, 20);
  }
  if (c.books_unread) web.refuse("/v2/commerce/listings");
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(account_buys(SILK), c.book);
  EXPECT_EQ(tracked_buys("Silk Scrap"), c.book);
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, UnderTable,
    testing::Values(
        // Level with the bot's top order, the rival is over the top-up: the
        // item's orders go back one copper over it.
        UnderCase{.label = "rival_level_with_the_top",
                  .line = "Repricing 'Silk Scrap': its 2 orders are cancelled and re-placed as one.",
                  .book = {{1007, 99}}},
        UnderCase{.label = "rival_level_with_the_top_and_another_item_outbid",
                  .ecto_beaten = true,
                  .line = "Repricing 'Silk Scrap': its 2 orders are cancelled and re-placed as one.",
                  .book = {{1007, 99}}},
        UnderCase{.label = "rival_between_the_two", .top = 1010, .under = 1003, .rival = 1005,
                  .line = "Repricing 'Silk Scrap': its 2 orders are cancelled and re-placed as one.",
                  .book = {{1006, 99}}},
        UnderCase{.label = "rival_level_with_the_top_up",
                  .rival = 1005,
                  .line = "Bid check: all 2 bot buy order(s) are still the highest bid (or within 0c of it); nothing "
                          "to reprice.",
                  .book = {{1006, 20}, {1005, 79}}},
        // An item with one order is known from its best bid alone.
        UnderCase{.label = "one_order_books_unread",
                  .rival = 1005,
                  .under_units = 0,
                  .books_unread = true,
                  .line = "Bid check: all 1 bot buy order(s) are still the highest bid (or within 0c of it); nothing "
                          "to reprice.",
                  .book = {{1006, 20}}},
        UnderCase{.label = "books_unread",
                  .books_unread = true,
                  .line = "Bid check: the best bids on the 2 bot buy order(s) could not all be read; nothing is "
                          "repriced this pass.",
                  .book = {{1006, 20}, {1005, 79}}}),
    [](const auto& info) { return info.param.label; });

// Of three orders re-placed as three, only the first goes through: the units
// of the others are named once, and nothing waits to rebuild them beside the
// new order.
TEST_F(OutbidTest, ARepriceWhoseLaterOrdersFailNamesTheUnitsItDidNotRePlace) {
  build_upkeep();
  three_orders_outbid();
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
                                  .line = "'Silk Scrap': the bot's buy order of 10 x 0g 10s 0c stands outbid by a "
                                          "bid of 0g 10s 2c, and it cannot be cancelled while an order of the "
                                          "player's stands on the item: the account has 2 buy orders on it, whose "
                                          "rows cannot be told apart. Cancelling one of the two orders by hand frees "
                                          "it; the bot then re-places or cancels its order.",
                                  .book = {{1000, 10}, {900, 5}}},
                    // Its orders all the bot's again, the item is no longer left alone.
                    LeftAloneCase{.label = "blacklisted_beside_the_players_order_that_went", .blacklisted = true,
                                  .players_order = true, .players_order_goes = true,
                                  .line = "Not repricing 'Silk Scrap': blacklisted as low traction; cancelling its "
                                          "order rather than leaving it outbid."}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace coinwick::test
