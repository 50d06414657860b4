// Selling: price floors, the seller row, listing one item with its quantity
// retry, the bag check, and one whole flip on the scripted trading post.

#include <fstream>

#include "bot_fixture.h"
#include "learning/flip_model.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr const char* ORE = "Mithril Ore";
constexpr std::int64_t ORE_ID = 19700;

class SellTest : public BotTest {
 protected:
  void make(const std::string& config = "{}") {
    build(config);
    DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = ORE_ID;
    bot->refresh_gold(true);
  }
  ItemMarketPrice asks(std::vector<std::pair<std::int64_t, std::int64_t>> levels) {
    ItemMarketPrice market;
    market.item_id = ORE_ID;
    market.lowest_sell = levels.empty() ? std::nullopt : std::optional<std::int64_t>(levels[0].first);
    market.sell_levels = std::move(levels);
    return market;
  }
};

TEST(NoLossPriceTest, CoversTheCostAfterBothFees) {
  const std::vector<std::pair<double, std::int64_t>> cases{{1, 3},       {10, 13},     {20, 25},   {50, 59},   {100, 118},
                                                           {1234, 1453}, {10000, 11766}, {0, 2}, {99.9, 117}};
  for (const auto& [cost, price] : cases) EXPECT_EQ(BotController::no_loss_price(cost), price) << cost;
}

TEST_F(SellTest, TheSellerRowAndItsBoundaries) {
  struct Case {
    const char* what = "";
    std::vector<std::pair<std::int64_t, std::int64_t>> levels = {};
    std::optional<std::int64_t> cost = std::nullopt;  // floor: 83 -> 98, 80 -> 95, 98 -> 116
    Json listing = nullptr;
    int row = 0;
    std::optional<std::string> said = std::nullopt;
  };
  const std::vector<Case> cases{
      {.what = "a thin lowest ask, next 3 % up",
       .levels = {{100, 1}, {103, 9}},
       .row = 1,
       .said = "'Mithril Ore': the lowest seller has only 1 unit(s) at 0g 1s 0c, the next asks 0g 1s 3c; listing under "
               "the next one."},
      {.what = "thin but the gap is small", .levels = {{97, 2}, {99, 9}}},
      {.what = "three units are not thin", .levels = {{100, 3}, {200, 9}}},
      {.what = "undercutting the lowest breaks the floor, the next does not",
       .levels = {{100, 3}, {120, 9}},
       .cost = 83,
       .row = 1,
       .said = "'Mithril Ore': 3 unit(s) at 0g 1s 0c are below what this item must sell for (0g 0s 98c); listing "
               "under the next seller at 0g 1s 20c instead of holding it."},
      {.what = "the floor exactly at the undercut", .levels = {{100, 3}, {120, 9}}, .cost = 80},
      {.what = "the floor exactly at the next seller's undercut",
       .levels = {{100, 3}, {120, 9}},
       .cost = 97,
       .row = 1,
       .said = "'Mithril Ore': 3 unit(s) at 0g 1s 0c are below what this item must sell for (0g 1s 15c); listing "
               "under the next seller at 0g 1s 20c instead of holding it."},
      {.what = "as many units as may be passed over",
       .levels = {{100, 25}, {120, 9}},
       .cost = 83,
       .row = 1,
       .said = "'Mithril Ore': 25 unit(s) at 0g 1s 0c are below what this item must sell for (0g 0s 98c); listing "
               "under the next seller at 0g 1s 20c instead of holding it."},
      {.what = "the next seller breaks the floor too", .levels = {{100, 3}, {120, 9}}, .cost = 98},
      {.what = "too many units to pass over", .levels = {{100, 26}, {120, 9}}, .cost = 83},
      {.what = "one level only", .levels = {{100, 1}}},
      {.what = "the rule off", .levels = {{100, 1}, {103, 9}}, .listing = Json{{"skip_thin_lowest", false}}},
      {.what = "a wider thin limit",
       .levels = {{100, 5}, {103, 9}},
       .listing = Json{{"thin_units", 5}, {"x", 1}},
       .row = 1,
       .said = "'Mithril Ore': the lowest seller has only 5 unit(s) at 0g 1s 0c, the next asks 0g 1s 3c; listing under "
               "the next one."},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bot->data->config["listing"] = c.listing;
    bot->state->set("buy_costs", Json::object());
    if (c.cost) bot->state->add_bot_order(ORE, "buy", static_cast<double>(*c.cost), 1);
    lines.clear();
    EXPECT_EQ(bot->listing_seller_row(ORE, asks(c.levels)), c.row);
    if (c.said) {
      EXPECT_EQ(lines, std::vector<std::string>{*c.said});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  EXPECT_EQ(bot->listing_seller_row(ORE, std::nullopt), 0);
}

TEST_F(SellTest, FloorsFollowTheSettingAndTheRecordedCost) {
  make();
  EXPECT_EQ(bot->sell_floor_copper(ORE), std::nullopt);
  bot->state->add_bot_order(ORE, "buy", 100, 1);
  EXPECT_EQ(bot->sell_floor_copper(ORE), 118);
  bot->data->config["sell_above_cost_only"] = false;
  EXPECT_EQ(bot->sell_floor_copper(ORE), std::nullopt);
}

TEST_F(SellTest, TheFloorCoversTheHeldLotsBeingListedOldestFirst) {
  make();
  // 5 bought at 1000 and still held; a re-buy at 601 is the latest cost.
  bot->state->add_bot_order(ORE, "buy", 1000, 5);
  bot->state->add_bot_order(ORE, "buy", 601, 10);
  // Beta's cheaper lot is the older: the 5 listed first cost 601 each.
  bot->state->add_bot_order("Beta", "buy", 601, 10);
  book_fills({{.item = ORE, .units = 5, .unit = 1000},
              {.item = ORE, .units = 10, .unit = 601},
              {.item = "Beta", .units = 5, .unit = 601},
              {.item = "Beta", .units = 5, .unit = 1000}});
  EXPECT_EQ(bot->sell_floor_copper("Beta", 5), 708);
  EXPECT_EQ(bot->sell_floor_copper("Beta", 6), 1177);
  EXPECT_EQ(bot->sell_floor_copper("Never bought"), std::nullopt);  // books, but no lot and no cost
  EXPECT_EQ(bot->sell_floor_copper(ORE, 5), 1177);  // not 708: the 5 cost 1000 each
  EXPECT_EQ(bot->sell_floor_copper(ORE, 7), 1177);
  EXPECT_EQ(bot->sell_floor_copper(ORE), 1177);
  // Once the dear 5 are on sale, the next units listed are the cheaper lot.
  bot->state->add_bot_order(ORE, "sell", 1200, 5);
  EXPECT_EQ(bot->sell_floor_copper(ORE, 10), 708);

  // Never under the floor of the latest buy.
  bot->state->add_bot_order(ORE, "buy", 900, 1);
  EXPECT_EQ(bot->sell_floor_copper(ORE, 10), 1059);
  // Without books the latest buy alone sets it, as before.
  std::filesystem::remove(folder / "data" / "money_tally.log");
  EXPECT_EQ(bot->sell_floor_copper(ORE, 10), 1059);
}

// Five bought at 1000, then a cheaper re-buy at 930 whose five the tally
// has booked while the dear order's fill is not booked yet: the dear five,
// the older, are what a listing holds first whenever they can be in it.
TEST_F(SellTest, UnitsNotYetInTheBooksAreFlooredAtTheDearestOrderThatCanHaveDeliveredThem) {
  constexpr std::int64_t ECTO_ID = 19721;
  constexpr const char* ECTO = "Glob of Ectoplasm";
  model.add_item({.id = ECTO_ID, .name = ECTO, .bids = {{600, 50}}, .asks = {{1300, 50}}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = ECTO_ID;
  const double dear_at = clock->now() - 7200;
  bot->state->add_bot_order(ECTO, "buy", 1000, 5, dear_at);
  bot->state->add_bot_order(ECTO, "buy", 930, 5, clock->now() - 3600);
  book_fills({{.item = ECTO, .units = 5, .unit = 930}});
  struct Case {
    const char* what;
    std::int64_t units;
    std::optional<std::int64_t> in_bags;
    std::int64_t floor;
  };
  // no_loss_price: 930 -> 1095 (it keeps 930), 1000 -> 1177.
  for (const Case& c : {Case{"the bags hold more than the books", 5, 10, 1177},
                        Case{"the bags hold just the books' units", 5, 5, 1095},
                        Case{"the listing holds more than the books", 10, std::nullopt, 1177}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bot->sell_floor_copper(ECTO, c.units, c.in_bags), c.floor);
  }

  // Through the delivery-box queue: the bags' count reaches the floor.
  model.put_in_bags(ECTO_ID, 10);
  bot->state->add_collected(ECTO, 10);
  bot->run_sell_cycle();
  ASSERT_FALSE(ui->listing_requests.empty());
  EXPECT_EQ(ui->listing_requests.back().quantity, 5);
  EXPECT_EQ(ui->listing_requests.back().min_unit_copper, 1177);

  // Once the tally booked every unit of the dear order (and they sold), it
  // can have delivered none of what the bags hold: the rest are the
  // player's, and the re-buy's price is the floor.
  ASSERT_TRUE(bot->state->claim_tally_fill("buy:900", ECTO, "buy", 1000, 5, dear_at, false));
  bot->state->remove_bot_order(ECTO, "buy", 1000);
  book_fills({{.item = ECTO, .units = 5, .unit = 1000},
              {.item = ECTO, .units = 5, .unit = 1200, .sale = true},
              {.item = ECTO, .units = 5, .unit = 930}});
  EXPECT_EQ(bot->sell_floor_copper(ECTO, 5, 10), 1095);
}

// The web API counts the bags late: it shows the 5 units the books hold
// while the bags hold 10, the dear order's delivered ones among them. The
// sell dialog shows the 10, and the floor for units not yet booked follows
// them, not the late count.
TEST_F(SellTest, TheFloorForUnitsNotYetBookedFollowsTheBagsTheDialogShows) {
  constexpr std::int64_t ECTO_ID = 19721;
  constexpr const char* ECTO = "Glob of Ectoplasm";
  model.add_item({.id = ECTO_ID, .name = ECTO, .bids = {{600, 50}}, .asks = {{1160, 50}}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = ECTO_ID;
  bot->state->add_bot_order(ECTO, "buy", 1000, 5, clock->now() - 7200);
  bot->state->add_bot_order(ECTO, "buy", 930, 5, clock->now() - 3600);
  book_fills({{.item = ECTO, .units = 5, .unit = 930}});
  model.put_in_bags(ECTO_ID, 10);
  const std::optional<std::int64_t> late_count = 5;
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ECTO, 5, 1, late_count),
            (ListingResult{ListingStatus::held, 0}));
  EXPECT_EQ(ui->listing_requests.back().min_unit_copper, 1095);  // by the late count
  EXPECT_TRUE(model.orders().empty());
  EXPECT_EQ(model.units_in_bags(ECTO_ID), 10);
}

// Only the bot's buys can have delivered units the books lack: a watched buy
// whose fills are not all booked sets the floor, its record gone or not; a
// listing's watch, however dear, does not.
TEST_F(SellTest, TheFloorForUnitsNotYetBookedIsTheirBuysAlone) {
  constexpr std::int64_t ECTO_ID = 19721;
  constexpr const char* ECTO = "Glob of Ectoplasm";
  model.add_item({.id = ECTO_ID, .name = ECTO, .bids = {{600, 50}}, .asks = {{1300, 50}}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = ECTO_ID;
  bot->state->add_bot_order(ECTO, "buy", 1000, 5, clock->now() - 7200);
  bot->state->add_bot_order(ECTO, "buy", 930, 5, clock->now() - 3600);
  bot->state->add_bot_order(ECTO, "sell", 3000, 2, clock->now() - 1800);
  book_fills({{.item = ECTO, .units = 5, .unit = 930}});
  // The dear buy's record is gone; its watch entry still waits for fills.
  Json orders = bot->state->get("bot_orders");
  orders.erase(orders.begin());
  bot->state->set("bot_orders", orders);
  EXPECT_EQ(bot->sell_floor_copper(ECTO, 5, 10), 1177);
}

TEST_F(SellTest, UnitsBoughtDearAreHeldAboveTheirCostAfterACheaperRebuy) {
  constexpr std::int64_t ECTO_ID = 19721;
  model.add_item({.id = ECTO_ID, .name = "Glob of Ectoplasm", .bids = {{600, 50}}, .asks = {{1100, 50}}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = ECTO_ID;
  bot->state->add_bot_order("Glob of Ectoplasm", "buy", 1000, 5);
  bot->state->add_bot_order("Glob of Ectoplasm", "buy", 601, 10);
  book_fills({{.item = "Glob of Ectoplasm", .units = 5, .unit = 1000},
              {.item = "Glob of Ectoplasm", .units = 10, .unit = 601}});
  model.put_in_bags(ECTO_ID, 5);
  // 1095 would keep 930 of each after fees: 70 under what they cost.
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, "Glob of Ectoplasm", 5, 5),
            (ListingResult{ListingStatus::held, 0}));
  EXPECT_EQ(ui->listing_requests.back().min_unit_copper, 1177);
  EXPECT_EQ(model.units_in_bags(ECTO_ID), 5);
  EXPECT_TRUE(model.orders().empty());
}

// Ore in the bags, bought by the bot at `cost` a unit.
class ListingTest : public SellTest {
 protected:
  void SetUp() override {
    SellTest::SetUp();
    make();
    model.put_in_bags(ORE_ID, 5);
  }
  void bought_at(std::int64_t cost) {
    bot->state->add_bot_order(ORE, "buy", static_cast<double>(cost), 5);
    bot->state->add_pending_sell(ORE);
  }
};

TEST_F(ListingTest, AListingBooksTheSaleOrder) {
  bought_at(100);
  const ListingResult result = BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5);
  EXPECT_EQ(result, (ListingResult{ListingStatus::listed, 5}));
  EXPECT_EQ(ui->listing_requests.back().min_unit_copper, 118);
  const auto orders = bot->state->get_bot_orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].side, "sell");
  EXPECT_EQ(orders[1].price, 175);  // 5 under the lowest ask of 180
  EXPECT_TRUE(bot->state->get_pending_sells().empty());
  EXPECT_EQ(statuses.back(), "Listed 5 x Mithril Ore for sale.");
  EXPECT_FALSE(BotControllerPeer::gold(*bot).confirmed_copper);
  EXPECT_EQ(model.units_in_bags(ORE_ID), 0);

  // The game took fewer than asked: the order holds what the dialog listed.
  model.put_in_bags(ORE_ID, 3);
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::listed, 3}));
  EXPECT_EQ(bot->state->get_bot_orders().back().quantity, 3);
}

TEST_F(ListingTest, BelowTheFloorTheItemIsHeldAndWaits) {
  bought_at(170);  // floor 200, above the ask of 180
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::held, 0}));
  EXPECT_TRUE(BotControllerPeer::_held(*bot, ORE));
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "sell", ORE), 0);
  EXPECT_FALSE(bot->state->get("item_cooldowns").contains("sell:Mithril Ore"));  // holding is no failure
  EXPECT_EQ(model.units_in_bags(ORE_ID), 5);
  clock->advance(1801);
  EXPECT_FALSE(BotControllerPeer::_held(*bot, ORE));
  EXPECT_FALSE(BotControllerPeer::_held(*bot, "Never held"));
}

TEST_F(ListingTest, OneQuantityRetryFromAFreshWindow) {
  bought_at(100);
  ui->quantity_box_max = 3;
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::listed, 3}));
  EXPECT_TRUE(printed("Listing 3 x 'Mithril Ore' from a fresh window."));
  ASSERT_EQ(ui->listing_requests.size(), 2u);
  EXPECT_EQ(ui->listing_requests[1].quantity, 3);
  EXPECT_EQ(ui->listing_requests[1].quantity_hint, 3);

  // A second quantity failure is a failure, with no third try.
  ui->listing_requests.clear();
  ui->quantity_box_max = 0;
  model.put_in_bags(ORE_ID, 5);
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::failed, 0}));
  EXPECT_EQ(ui->listing_requests.size(), 2u);
  EXPECT_EQ(ui->listing_requests[1].quantity, 1);

  // One unit refused has nothing fewer to try.
  ui->listing_requests.clear();
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 1, 1), (ListingResult{ListingStatus::failed, 0}));
  EXPECT_EQ(ui->listing_requests.size(), 1u);
}

TEST_F(ListingTest, AListingTakenBeforeAStopIsBooked) {
  bought_at(100);
  bot->state->add_collected(ORE, 5);
  ui->stop_after_placing = true;
  EXPECT_THROW(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), BotStopped);
  EXPECT_EQ(bot->state->get_bot_orders().back().side, "sell");
  EXPECT_TRUE(bot->state->get_collected().empty());
  EXPECT_TRUE(bot->state->get_pending_sells().empty());
}

TEST_F(ListingTest, AMissingItemAndACoolingItem) {
  model.take_from_bags(ORE_ID, 5);
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::not_found, 0}));
  EXPECT_TRUE(printed("'Mithril Ore' is not in the sell list (not in the bags)."));
  EXPECT_EQ(bot->state->get("item_cooldowns")["sell:Mithril Ore"]["fails"], 1);
  bot->state->set("item_cooldowns", Json{{"sell:Mithril Ore", {{"fails", 3}, {"until", clock->now() + 1}}}});
  ui->calls.clear();
  EXPECT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 5, 5), (ListingResult{ListingStatus::skipped, 0}));
  EXPECT_TRUE(printed("Skipping 'Mithril Ore' for another 1 min: it failed to list several times in a row."));
  EXPECT_TRUE(ui->calls.empty());
}

TEST_F(ListingTest, TheBagCheckSettles) {
  model.add_item({.id = 2, .name = "Beta", .bids = {{100, 5}}, .asks = {{400, 5}}});
  DataControllerPeer::name_to_id(*bot->data)["beta"] = 2;
  model.put_in_bags(2, 2);
  bot->state->add_bot_order(ORE, "buy", 100, 5);
  bot->state->add_bot_order("Beta", "buy", 100, 2);
  book_fills({{.item = "Beta", .units = 2, .unit = 100}});
  bot->state->request_bag_check(1);
  BotControllerPeer::selling(*bot).scan = SellPage{false, {{"mithril ore"}, {"beta"}}, true};
  EXPECT_EQ(BotControllerPeer::_list_from_bags(*bot, 5), 1);
  EXPECT_TRUE(printed("Bag check: everything collected has been accounted for."));
  EXPECT_FALSE(bot->state->get_bag_check());
  // The one listed is logged as received.
  std::ifstream log(folder / "data" / "collected.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("\t2\tBeta"), std::string::npos);

  // Given up after three hours.
  bot->state->request_bag_check(3);
  clock->advance(4.5 * 3600);
  EXPECT_EQ(BotControllerPeer::_list_from_bags(*bot, 5), 0);
  EXPECT_TRUE(printed("Bag check: 3 unidentified item(s) not found in 4h; giving up (the inventory sync still adds any "
                      "it sees in the bags)."));
  EXPECT_FALSE(bot->state->get_bag_check());
}

// Which of the bot's items a bag check looks for, most likely first: one in the
// bags always; another not again within half an hour of a try, nor once found
// until a newer fill.
TEST_F(SellTest, TheBagCheckLooksForItemsInTheBagsOrFilledSinceFound) {
  struct Case {
    const char* name;
    std::int64_t in_bags = 0;
    bool standing = true;  // the bot's buy order still stands
    std::optional<double> tried = std::nullopt, found = std::nullopt, filled = std::nullopt;  // seconds ago
  };
  const std::vector<Case> cases{
      {.name = "Alpha", .in_bags = 2, .tried = 60},
      {.name = "Bravo", .in_bags = 2, .found = 600},
      {.name = "Charlie", .tried = 60},  // not looked for
      {.name = "Delta", .tried = 3600},
      {.name = "Echo", .found = 600, .filled = 300},
      {.name = "Foxtrot", .found = 300, .filled = 600},  // not looked for
      {.name = "Golf", .filled = 9000},  // within two hours before the check began
      {.name = "Hotel", .standing = false},
  };
  make();
  const double now = clock->now();
  Json tried = Json::object(), found = Json::object();
  std::int64_t id = 500;
  for (const Case& c : cases) {
    model.add_item({.id = ++id, .name = c.name, .bids = {{100, 5}}, .asks = {{400, 5}}});
    DataControllerPeer::name_to_id(*bot->data)[text::lower_ascii(c.name)] = id;
    bot->state->add_bot_order(c.name, "buy", 100, 2);
    if (c.in_bags) model.put_in_bags(id, c.in_bags);
    if (c.standing) model.place_order(id, "buy", 100, 2);
    if (c.filled) model.add_history(id, "buy", 100, 1, now - *c.filled - 60, now - *c.filled);
    if (c.tried) tried[c.name] = now - *c.tried;
    if (c.found) found[c.name] = now - *c.found;
  }
  bot->state->set("bag_check", Json{{"at", now - 3600}, {"remaining", 8}, {"tried", tried}, {"found", found}});
  BotControllerPeer::_list_from_bags(*bot, 5);
  EXPECT_TRUE(printed("Bag check: 8 item(s) were collected without the API's list; looking in the bags for: Alpha, "
                      "Bravo, Echo, Golf, Hotel, Delta"));
}

// Only the journal knows this buy: its quantity is what the bag check may list.
TEST_F(ListingTest, TheBagCheckListsEveryUnitTheJournalBought) {
  bot->model->record_order(ORE, ORE_ID, "buy", 100, 5, MarketSnapshot{}, "quick");
  book_fills({{.item = ORE, .units = 5, .unit = 100}});
  bot->state->request_bag_check(1);
  BotControllerPeer::selling(*bot).scan = SellPage{false, {{"mithril ore"}}, true};
  EXPECT_EQ(BotControllerPeer::_list_from_bags(*bot, 5), 1);
  ASSERT_EQ(ui->listing_requests.size(), 1u);
  EXPECT_EQ(ui->listing_requests[0].quantity, 5);
  EXPECT_EQ(model.units_in_bags(ORE_ID), 0);
}

TEST_F(ListingTest, TheBagCheckListsOnlyUnitsTheBooksHoldUnsold) {
  // The bot's order for 50 ore stands; the bags hold the player's own 40
  // beside the bot's 5.
  model.put_in_bags(ORE_ID, 40);
  bot->state->add_bot_order(ORE, "buy", 100, 50);
  bot->state->request_bag_check(1);
  BotControllerPeer::selling(*bot).scan = SellPage{false, {{"mithril ore"}}, true};
  EXPECT_EQ(BotControllerPeer::_list_from_bags(*bot, 5), 0);
  EXPECT_TRUE(printed("Bag check: the bot's books hold none of 'Mithril Ore' unsold; not listing the units in the "
                      "bags (not the bot's)."));
  EXPECT_TRUE(ui->listing_requests.empty());
  EXPECT_EQ(model.units_in_bags(ORE_ID), 45);
  ASSERT_TRUE(bot->state->get_bag_check());
  EXPECT_EQ(bot->state->get_bag_check()->remaining, 1);

  // Five of them filled: those five are listed, no more.
  book_fills({{.item = ORE, .units = 5, .unit = 100}});
  EXPECT_EQ(BotControllerPeer::_list_from_bags(*bot, 5), 1);
  ASSERT_EQ(ui->listing_requests.size(), 1u);
  EXPECT_EQ(ui->listing_requests[0].quantity, 5);
  EXPECT_EQ(model.units_in_bags(ORE_ID), 40);
}

TEST_F(ListingTest, TheSellCycleListsSkipsAndWarns) {
  model.add_item({.id = 2, .name = "Beta", .bids = {{100, 5}}, .asks = {{400, 5}}});
  DataControllerPeer::name_to_id(*bot->data)["beta"] = 2;
  bought_at(100);
  book_fills({{.item = ORE, .units = 5, .unit = 100}, {.item = "Beta", .units = 2, .unit = 100}});
  bot->state->add_collected(ORE, 5);
  bot->state->add_collected("Beta", 2);  // not in the bags
  for (int i = 0; i < 4; ++i) bot->state->record_pending_sell_attempt("Beta");
  EXPECT_EQ(bot->run_sell_cycle(), 1);
  EXPECT_TRUE(printed("Starting sell cycle for 2 collected item(s): Mithril Ore x5, Beta x2"));
  EXPECT_TRUE(printed("'Beta' is not on the Sell Items page (not in the bags); not searching for it (attempt 5)."));
  EXPECT_TRUE(printed("WARNING: 1 collected item(s) failed to list 5+ times and still need selling: Beta"));
  EXPECT_TRUE(printed("Sell cycle complete: 1 item(s) listed."));
  EXPECT_EQ(ui->listing_requests.front().quantity_hint, 5);  // the bags' count from the web API
  EXPECT_EQ(bot->state->get_collected(), (ItemUnits{{"Beta", 2}}));
  EXPECT_FALSE(BotControllerPeer::selling(*bot).scan);

  // Nothing collected and no bag check: nothing on screen.
  bot->state->clear_collected("Beta");
  ui->calls.clear();
  EXPECT_EQ(bot->run_sell_cycle(), 0);
  EXPECT_TRUE(printed("No collected buy-list items in hand; skipping the sell cycle."));
  EXPECT_TRUE(ui->calls.empty());
}

TEST_F(ListingTest, ThePageStepListsOnlyUnitsTheBooksHoldUnsold) {
  // The bot's buy order for 10 ore stands unfilled; the bags hold the
  // player's own 40. Beta, the bot's, keeps the sell cycle going.
  model.add_item({.id = 2, .name = "Beta", .bids = {{100, 5}}, .asks = {{400, 5}}});
  DataControllerPeer::name_to_id(*bot->data)["beta"] = 2;
  model.put_in_bags(ORE_ID, 35);
  model.put_in_bags(2, 1);
  bot->state->add_bot_order(ORE, "buy", 100, 10);
  bot->state->add_collected("Beta", 1);
  book_fills({{.item = "Beta", .units = 1, .unit = 100}});
  EXPECT_EQ(bot->run_sell_cycle(), 1);
  EXPECT_TRUE(printed("Sell Items page shows 'Mithril Ore', but the bot's books hold none of it unsold; not listing "
                      "the units in the bags (not the bot's)."));
  EXPECT_EQ(model.units_in_bags(ORE_ID), 40);
  EXPECT_EQ(ui->listing_requests.size(), 1u);

  // Three of them filled and are the bot's: those three are listed, no more.
  book_fills({{.item = "Beta", .units = 2, .unit = 100}, {.item = ORE, .units = 3, .unit = 100}});
  bot->state->add_collected("Beta", 1);
  model.put_in_bags(2, 1);
  EXPECT_EQ(bot->run_sell_cycle(), 2);
  EXPECT_TRUE(printed("Sell Items page shows the bot's 'Mithril Ore'; listing it."));
  EXPECT_EQ(ui->listing_requests.back().quantity, 3);
  EXPECT_EQ(model.units_in_bags(ORE_ID), 37);
}

TEST_F(ListingTest, UndercutFromTheSetting) {
  struct Case {
    Json setting;
    std::int64_t undercut;
  };
  // The bot's books hold the units each pass lists.
  book_fills({{.item = ORE, .units = 20, .unit = 100}});
  for (const Case& c : {Case{7, 7}, Case{"7", 7}, Case{0, 1}, Case{-3, 1}, Case{"seven", 5}, Case{nullptr, 5},
                        Case{9000000000, 100000}}) {
    SCOPED_TRACE(dump_json(c.setting));
    if (c.setting.is_null()) {
      bot->data->config.erase("sell_undercut_copper");
    } else {
      bot->data->config["sell_undercut_copper"] = c.setting;
    }
    model.put_in_bags(ORE_ID, 1);
    bot->state->add_collected(ORE, 1);
    bot->run_sell_cycle();
    EXPECT_EQ(ui->listing_requests.back().steps, c.undercut);
  }
}

// A listing sells a few units at a time. The units it still holds are on
// sale; the ones it sold have left the books' lots already, and counting them
// again would refuse the bot's own units as not the bot's and price the next
// listing from a cheaper lot than the one being listed.
TEST_F(SellTest, APartlySoldListingCountsOnlyItsUnsoldUnitsAsListed) {
  constexpr std::int64_t ECTO_ID = 19721;
  constexpr const char* ECTO = "Glob of Ectoplasm";
  model.add_item({.id = ECTO_ID, .name = ECTO, .bids = {{600, 50}}, .asks = {{1300, 50}}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["glob of ectoplasm"] = ECTO_ID;
  bot->update_money_tally();
  // Ten bought at 601, then five at 1000, then ten more at 601.
  bot->state->add_bot_order(ECTO, "buy", 1000, 5);
  bot->state->add_bot_order(ECTO, "buy", 601, 10);
  book_fills({{.item = ECTO, .units = 10, .unit = 601},
              {.item = ECTO, .units = 5, .unit = 1000},
              {.item = ECTO, .units = 10, .unit = 601}},
             "2023-11-01");
  model.put_in_bags(ECTO_ID, 25);
  ASSERT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ECTO, 10, 5).status, ListingStatus::listed);
  ASSERT_EQ(model.orders().size(), 1u);
  EXPECT_EQ(ui->listing_requests.back().min_unit_copper, 708);

  // Eight of the ten sell, and the tally counts them.
  clock->advance(600);
  model.fill(model.orders()[0].id, 8);
  clock->advance(60);
  bot->update_money_tally();
  EXPECT_EQ(bot->listed_units(ECTO), 2);
  EXPECT_EQ(bot->own_unlisted_units(ECTO), 15);
  // The next units listed are the five that cost 1000 each.
  EXPECT_EQ(bot->sell_floor_copper(ECTO, 5), 1177);

  // The listing sells out. Its record stands until the game no longer lists
  // it, and it stays sold through the updates after.
  model.fill(model.orders()[0].id);
  clock->advance(60);
  bot->update_money_tally();
  clock->advance(60);
  bot->update_money_tally();
  EXPECT_EQ(bot->listed_units(ECTO), 0);
  EXPECT_EQ(bot->own_unlisted_units(ECTO), 15);
  EXPECT_EQ(bot->sell_floor_copper(ECTO, 5), 1177);
}

// A listing that sold out after this cycle's tally: the bags hold only the
// player's own units of the item now, and none of the listing roads may
// list or queue any of them, whichever way the sale became known first (the
// tally booking it, the live listings no longer showing the listing, or its
// coins taken from the delivery box).
enum class SaleKnownBy { tally, live_listings, delivery_box };
enum class ListingRoad { delivery_box_queue, inventory_sync, recent_delivery, sell_items_page, bag_check };

class SoldMidCycleTest : public SellTest, public testing::WithParamInterface<std::tuple<SaleKnownBy, ListingRoad>> {};

TEST_P(SoldMidCycleTest, ASaleMidCycleLeavesNoUnitOfThePlayersToList) {
  const auto [known, road] = GetParam();
  model.add_item({.id = 2, .name = "Beta", .bids = {{100, 5}}, .asks = {{400, 5}}});
  model.set_book(ORE_ID, {{150, 400}}, {{400, 900}});
  make();
  DataControllerPeer::name_to_id(*bot->data)["beta"] = 2;
  bot->update_money_tally();
  // The bot bought 10 ore (its order for 10 more stands, the top bid) and
  // listed them an hour ago.
  model.place_order(ORE_ID, "buy", 151, 10);
  bot->state->add_bot_order(ORE, "buy", 151, 10);
  book_fills({{.item = ORE, .units = 10, .unit = 100}, {.item = "Beta", .units = 1, .unit = 100}}, "2023-11-01");
  model.put_in_bags(ORE_ID, 10);
  BotControllerPeer::_log_collected(*bot, ORE, 10);
  ASSERT_EQ(BotControllerPeer::_list_from_sell_tab(*bot, ORE, 10, 10).status, ListingStatus::listed);
  ASSERT_EQ(model.orders().back().side, "sell");
  clock->advance(3600);
  // The listing sells out; the player's own 10 ore reach the bags.
  model.fill(model.orders().back().id);
  model.put_in_bags(ORE_ID, 10);
  clock->advance(60);
  switch (known) {
    case SaleKnownBy::tally: bot->update_money_tally(); break;
    case SaleKnownBy::live_listings: bot->run_reprice_cycle(); break;
    case SaleKnownBy::delivery_box: bot->run_take_all_cycle(); break;
  }
  ASSERT_EQ(model.units_in_bags(ORE_ID), 10);

  const auto queued = [&] { return find_item(bot->state->get_collected(), ORE).value_or(0); };
  switch (road) {
    case ListingRoad::delivery_box_queue:
      bot->state->add_collected(ORE, 10);
      bot->run_sell_cycle();
      break;
    case ListingRoad::inventory_sync:
      bot->state->add_collected(ORE, 1);
      bot->sync_collected_with_inventory(true);
      break;
    case ListingRoad::recent_delivery: bot->sync_collected_with_inventory(true); break;
    case ListingRoad::sell_items_page:
      model.put_in_bags(2, 1);
      bot->state->add_collected("Beta", 1);  // keeps the sell cycle going
      bot->run_sell_cycle();
      break;
    case ListingRoad::bag_check:
      bot->state->request_bag_check(1);
      BotControllerPeer::selling(*bot).scan = SellPage{false, {{"mithril ore"}}, true};
      BotControllerPeer::_list_from_bags(*bot, 5);
      break;
  }
  std::int64_t listed = 0;
  for (const TpOrder& order : model.orders()) {
    if (order.item_id == ORE_ID && order.side == "sell") listed += order.quantity;
  }
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(model.units_in_bags(ORE_ID), 10);
  EXPECT_LE(queued(), road == ListingRoad::inventory_sync ? 1 : 0);
  EXPECT_EQ(bot->own_unlisted_units(ORE), 0);
}

std::string sold_mid_cycle_name(const testing::TestParamInfo<std::tuple<SaleKnownBy, ListingRoad>>& info) {
  static const char* const known[] = {"Tally", "LiveListings", "DeliveryBox"};
  static const char* const road[] = {"DeliveryBoxQueue", "InventorySync", "RecentDelivery", "SellItemsPage",
                                     "BagCheck"};
  return std::string(known[static_cast<int>(std::get<0>(info.param))]) + "Then" +
         road[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, SoldMidCycleTest,
    testing::Combine(testing::Values(SaleKnownBy::tally, SaleKnownBy::live_listings, SaleKnownBy::delivery_box),
                     testing::Values(ListingRoad::delivery_box_queue, ListingRoad::inventory_sync,
                                     ListingRoad::recent_delivery, ListingRoad::sell_items_page,
                                     ListingRoad::bag_check)),
    sold_mid_cycle_name);

// The delivery box hands over every unit of an item the bot trades, the
// player's own purchases of it included, and the sell queue takes them all:
// the sell cycle lists only the units the books hold unsold.
TEST_F(BotTest, TheSellQueueNeverListsThePlayersDeliveredGoods) {
  constexpr const char* VIAL = "Vial of Potent Blood";
  model.add_item({.id = 24, .name = VIAL, .bids = {{1000, 600}}, .asks = {{2500, 800}}});
  build();
  DataControllerPeer::name_to_id(*bot->data)["vial of potent blood"] = 24;
  bot->refresh_gold(true);
  bot->update_money_tally();
  // The bot's order for 10 stands; the player buys 40 by hand.
  const std::int64_t bots = model.place_order(24, "buy", 1001, 10);
  bot->state->add_bot_order(VIAL, "buy", 1001, 10);
  clock->advance(3600);
  model.fill(model.place_order(24, "buy", 1500, 40, false));
  clock->advance(60);
  // One cycle's delivery, tally, sync and sell, as the main loop runs them.
  const auto cycle = [&] {
    EXPECT_TRUE(bot->run_take_all_cycle());
    bot->update_money_tally();
    bot->sync_collected_with_inventory(true);
    return bot->run_sell_cycle();
  };
  EXPECT_EQ(cycle(), 0);
  EXPECT_TRUE(printed("Obtained 40 x Vial of Potent Blood (queued for sale)."));
  EXPECT_TRUE(printed("'Vial of Potent Blood' is queued for sale, but the bot's books hold none of it unsold; not "
                      "listing the units in the bags (not the bot's)."));
  EXPECT_TRUE(ui->listing_requests.empty());
  EXPECT_EQ(model.units_in_bags(24), 40);
  EXPECT_TRUE(bot->state->get_collected().empty());

  // The bot's ten fill beside another 40 of the player's: ten are listed.
  model.fill(bots);
  model.fill(model.place_order(24, "buy", 1500, 40, false));
  clock->advance(901);
  EXPECT_EQ(cycle(), 1);
  EXPECT_TRUE(printed("Obtained 50 x Vial of Potent Blood (queued for sale)."));
  EXPECT_TRUE(printed("'Vial of Potent Blood': 50 queued for sale, but the bot's books hold 10 of it unsold; listing "
                      "those (the rest are not the bot's)."));
  ASSERT_EQ(ui->listing_requests.size(), 1u);
  EXPECT_EQ(ui->listing_requests[0].quantity, 10);
  EXPECT_EQ(model.units_in_bags(24), 80);
  std::int64_t listed = 0;
  for (const TpOrder& order : model.orders()) {
    if (order.side == "sell") listed += order.quantity;
  }
  EXPECT_EQ(listed, 10);
}

// ---- one whole flip ----------------------------------------------------------------------

TEST_F(BotTest, ASessionBuysCollectsListsAndSells) {
  // Deep enough for the supply/demand filter, and traded fast enough for a
  // quick flip of the whole budget (the statistics sites answer nothing here).
  model.add_item({.id = 24, .name = "Vial of Potent Blood", .bids = {{1000, 600}}, .asks = {{2500, 800}}});
  build();
  DataControllerPeer::name_to_id(*bot->data)["vial of potent blood"] = 24;
  DataControllerPeer::volumes(*bot->data).records.emplace();
  VolumeRecord traded;
  traded.buy_sold_1d = traded.sell_sold_1d = 2400;
  (*DataControllerPeer::volumes(*bot->data).records)[24] = {clock->now(), traded};
  bot->state->set_rotation({"Vial of Potent Blood"});
  const std::int64_t start = model.wallet();
  // The money tally starts now: the units the bot lists are the ones its
  // books hold unsold, as the main loop counts them after each take.
  bot->update_money_tally();

  // Buy: one order of 99 at one copper over the best bid.
  EXPECT_EQ(bot->run_trading_cycle(1, false).purchases, 1);
  ASSERT_EQ(model.orders().size(), 1u);
  const TpOrder buy = model.orders()[0];
  EXPECT_EQ(buy.price, 1001);
  EXPECT_EQ(buy.quantity, 99);
  EXPECT_EQ(bot->get_gold_copper(), model.wallet());

  // It fills in two parts; the first is collected and listed.
  model.fill(buy.id, 60);
  clock->advance(600);
  EXPECT_TRUE(bot->run_take_all_cycle());
  EXPECT_EQ(find_item(bot->state->get_collected(), "Vial of Potent Blood"), 60);
  bot->update_money_tally();
  bot->sync_collected_with_inventory(true);
  EXPECT_EQ(bot->run_sell_cycle(), 1);
  EXPECT_TRUE(bot->state->get_collected().empty());
  EXPECT_TRUE(bot->state->get_pending_sells().empty());

  // The rest arrives after the first listing, once the web API has caught
  // up with the first take: still the bot's to sell.
  model.fill(buy.id);
  clock->advance(901);
  EXPECT_TRUE(bot->run_take_all_cycle());
  EXPECT_TRUE(printed("Obtained 39 x Vial of Potent Blood (queued for sale)."));
  bot->update_money_tally();
  bot->sync_collected_with_inventory(true);
  EXPECT_EQ(bot->run_sell_cycle(), 1);

  // Both listings sell; the coins come home.
  std::int64_t net = 0;
  const std::vector<TpOrder> listings = model.orders();
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].price, 2495);  // under the lowest seller
  EXPECT_EQ(listings[1].price, 2495);  // at the bot's own first listing's price, not under it
  for (const TpOrder& order : listings) {
    EXPECT_EQ(order.side, "sell");
    net += market::sale_net(order.price * order.quantity);
    model.fill(order.id);
  }
  clock->advance(600);
  EXPECT_TRUE(bot->run_take_all_cycle());
  EXPECT_TRUE(model.orders().empty());
  EXPECT_EQ(model.units_in_bags(24), 0);
  EXPECT_EQ(model.wallet(), start - 99 * 1001 + net);
  EXPECT_EQ(bot->get_gold_copper(), model.wallet());
  EXPECT_TRUE(bot->state->get_collected().empty());
  EXPECT_FALSE(bot->state->get_bag_check());
  std::int64_t listed = 0;
  for (const BotOrder& order : bot->state->get_bot_orders()) {
    if (order.side == "sell") listed += order.quantity;
  }
  EXPECT_EQ(listed, 99);
}

}  // namespace
}  // namespace coinwick::test
