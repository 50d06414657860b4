// An order or a listing the game took just before the process died, found
// again by the next session on the same data folder: tracked, repriced and
// cancelled like any other of the bot's orders, and never placed twice.

#include <fstream>

#include <fmt/format.h>

#include "market/trade_fees.h"
#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr const char* VIAL = "Vial of Potent Blood";
constexpr std::int64_t VIAL_ID = 24;
constexpr const char* MITHRIL = "Mithril Ore";

// The scripted books here hold tens of units: the depth filters, which every
// road that buys keeps, are set to let them through.
constexpr const char* SMALL_BOOK =
    R"({"market_volume": {"enabled": false}, "turnover": {"min_demand": 0, "min_supply": 0}})";

class RestartTest : public UpkeepTest {
 protected:
  void SetUp() override {
    UpkeepTest::SetUp();
    model.add_item({.id = VIAL_ID, .name = VIAL, .bids = {{1000, 50}}, .asks = {{2500, 80}}});
    std::ofstream(folder / "data" / "item_ids.json")
        << R"({"silk scrap": 19748, "glob of ectoplasm": 19721, "pile of crystalline dust": 24277,
               "mithril ore": 19700, "vial of potent blood": 24})";
  }
  // The whole scripted trading post: the search opens the item's dialog.
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<TradingPostUi>(plat, clock, options, model);
  }

  std::filesystem::path state_file() const { return folder / "data" / "bot_state.json"; }
  // The process dies the moment the game takes the next order or listing:
  // the state file as it stood then is all the next session finds.
  void die_when_taken() {
    ui->on_taken = [this] {
      at_death = read_file(state_file());
      throw BotStopped("killed");
    };
  }
  // A new session on the same data folder.
  void restart() {
    ASSERT_TRUE(at_death);
    atomic_write(state_file(), *at_death);
    lines.clear();
    build_upkeep(SMALL_BOOK);
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> account_sells(std::int64_t item_id) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id == item_id && order.side == "sell") out.emplace_back(order.price, order.quantity);
    }
    return out;
  }
  std::vector<std::int64_t> cancelled_prices(const std::string& name) const {
    std::vector<std::int64_t> out;
    for (const auto& [item, price, same_side, all_ours] : ui->cancels) {
      if (item == name) out.push_back(price);
    }
    return out;
  }

  // Five units the bot bought wait in the bags to be listed; the process
  // dies the moment the game takes the listing.
  void five_bought_units_to_list_before_a_kill() {
    build_upkeep(SMALL_BOOK);
    bot->update_money_tally();
    bot->state->add_bot_order(MITHRIL, "buy", 100, 5);
    write_tally({{.side = "buy", .qty = 5, .item = MITHRIL, .unit = 100, .ago = 600}});
    bot->state->add_pending_sell(MITHRIL);
    bot->state->add_collected(MITHRIL, 5);
    model.put_in_bags(ORE, 5);
    die_when_taken();
  }

  std::optional<std::string> at_death;
};

struct KillCase {
  std::string label;
  friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }
  bool purchase = false;   // killed in the buy cycle's purchase, else in a reprice's re-placement
  std::int64_t rival = 0;  // the bid that beats the taken order after the restart
  std::optional<std::int64_t> replaced_at = std::nullopt;  // none: it no longer pays and is cancelled
  std::int64_t filled = 0;  // units of the taken order that fill before the restart's first look
};

class KillTable : public RestartTest, public testing::WithParamInterface<KillCase> {};

TEST_P(KillTable, ABuyOrderTakenJustBeforeAKillIsTrackedRepricedAndCancelledAfterTheRestart) {
  const KillCase& c = GetParam();
  build_upkeep(SMALL_BOOK);
  const std::string item = c.purchase ? VIAL : "Silk Scrap";
  const std::int64_t id = c.purchase ? VIAL_ID : SILK;
  if (c.purchase) {
    die_when_taken();
    EXPECT_THROW(bot->search_and_buy_item(VIAL), BotStopped);
  } else {
    bot_buy(SILK, item, 1000, 10);
    model.rival(SILK, "buy", 1002, 20);
    die_when_taken();
    EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  }
  const auto taken = account_buys(id);
  ASSERT_EQ(taken.size(), 1u);
  const auto [price, quantity] = taken[0];
  if (c.filled > 0) model.fill(model.orders().back().id, c.filled);

  restart();
  EXPECT_TRUE(tracked_buys(item).empty());
  model.rival(id, "buy", c.rival, 20);
  bot->run_reprice_cycle(std::nullopt);

  EXPECT_TRUE(printed(fmt::format("Tracking the buy order for '{}' ({} x {}) that the game took before the bot "
                                  "could book it.",
                                  item, quantity, UIController::_copper_text(price))));
  EXPECT_EQ(cancelled_prices(item), std::vector<std::int64_t>{price});
  const auto book = account_buys(id);
  EXPECT_EQ(tracked_buys(item), book);
  if (c.replaced_at) {
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].first, *c.replaced_at);
    EXPECT_TRUE(bot->state->has_active_order(item));
  } else {
    EXPECT_TRUE(book.empty());
    EXPECT_FALSE(bot->state->has_active_order(item));
  }
  EXPECT_FALSE(relist_of(item));
  EXPECT_TRUE(bot->state->get_pending_placements().empty());
  // A purchase keeps its sale to come; a re-placement counts as a reprice.
  EXPECT_EQ(bot->state->get_pending_sells(), c.purchase ? std::vector<std::string>{VIAL} : std::vector<std::string>{});
  if (!c.purchase) {
    EXPECT_EQ(bot->state->reprice_total(item), c.replaced_at ? 2 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restart, KillTable,
    testing::Values(KillCase{.label = "purchase_repriced", .purchase = true, .rival = 1010, .replaced_at = 1011},
                    KillCase{.label = "purchase_cancelled", .purchase = true, .rival = 2300},
                    KillCase{.label = "replacement_repriced", .rival = 1010, .replaced_at = 1011},
                    KillCase{.label = "replacement_cancelled", .rival = 1900},
                    KillCase{.label = "replacement_filled_in_part_unseen", .rival = 1010, .replaced_at = 1011, .filled = 4}),
    [](const auto& info) { return info.param.label; });

// Units a listing sells between the kill and the booking of its note are
// claimed by the note: the listing booked from it holds only the rest, or
// the bot would count the sold units as still on sale.
struct ListingKillCase {
  std::string label;
  friend void PrintTo(const ListingKillCase& c, std::ostream* os) { *os << c.label; }
  std::int64_t sold = 0;  // units the listing sells before the next session books it
  // The player lists more units than the bot's at the same price between
  // the bot's note and its click: the restart adopts only the listing that
  // could hold the note's units.
  bool player_between = false;
};

class ListingKillTable : public RestartTest, public testing::WithParamInterface<ListingKillCase> {};

TEST_P(ListingKillTable, AListingTakenJustBeforeAKillIsTrackedAndItsUnitsAreNotListedAgain) {
  const ListingKillCase& c = GetParam();
  five_bought_units_to_list_before_a_kill();
  if (c.player_between) {
    const auto die = ui->on_taken;
    ui->on_taken = [this, die] {
      const TpOrder listing = model.orders().back();
      model.place_order(listing.item_id, "sell", listing.price, listing.quantity + 2, false, 1);
      die();
    };
  }
  EXPECT_THROW(bot->run_sell_cycle(), BotStopped);
  const auto bot_sells = [this] {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id == ORE && order.side == "sell" && order.by_bot) out.emplace_back(order.price, order.quantity);
    }
    return out;
  };
  const auto listed = bot_sells();
  ASSERT_EQ(listed.size(), 1u);
  std::int64_t bots_listing = 0;
  for (const TpOrder& order : model.orders()) {
    if (order.by_bot) bots_listing = order.id;
  }
  const auto [price, quantity] = listed[0];
  ASSERT_GT(quantity, c.sold);
  clock->advance(300);
  if (c.sold > 0) model.fill(bots_listing, c.sold);
  clock->advance(60);
  // Units of the user's own reach the bags before the next session.
  model.put_in_bags(ORE, 3);

  restart();
  // The next cycle counts the sales before the sell cycle books the note.
  bot->update_money_tally();
  EXPECT_EQ(bot->listed_units(MITHRIL), quantity - c.sold);
  bot->run_sell_cycle();
  EXPECT_TRUE(printed(fmt::format("Tracking the listing for '{}' ({} x {}) that the game took before the bot could "
                                  "book it.",
                                  MITHRIL, quantity, UIController::_copper_text(price))));
  std::vector<std::pair<std::int64_t, std::int64_t>> tracked;
  for (const BotOrder& order : bot->state->get_bot_orders()) {
    if (order.side == "sell") tracked.emplace_back(order.price, order.quantity);
  }
  EXPECT_EQ(tracked, listed);
  const std::vector<std::pair<std::int64_t, std::int64_t>> left{{price, quantity - c.sold}};
  EXPECT_EQ(bot_sells(), left);
  EXPECT_EQ(bot->listed_units(MITHRIL), quantity - c.sold);
  EXPECT_EQ(model.units_in_bags(ORE), 3);
  EXPECT_TRUE(bot->state->get_pending_sells().empty());
  EXPECT_TRUE(bot->state->get_collected().empty());
}

INSTANTIATE_TEST_SUITE_P(Restart, ListingKillTable,
                         testing::Values(ListingKillCase{.label = "untouched"},
                                         ListingKillCase{.label = "partly_sold_before_it_is_booked", .sold = 2},
                                         ListingKillCase{.label = "the_players_listing_between_note_and_click",
                                                         .player_between = true}),
                         [](const auto& info) { return info.param.label; });

// A stop that comes after the note is written at the press and before the
// button went down (the press failing) sends no order. The note goes with
// it: kept, the next session would take the user's own order of the same
// item, side and price for the bot's, reprice or cancel it and forget the
// bot's own records of the item.
struct EarlyStopCase {
  std::string label;
  friend void PrintTo(const EarlyStopCase& c, std::ostream* os) { *os << c.label; }
  std::string side = "buy";
  bool purchase = false;  // a buy: the purchase, else a reprice's re-placement
};

class EarlyStopTable : public RestartTest, public testing::WithParamInterface<EarlyStopCase> {};

TEST_P(EarlyStopTable, AStopBeforeTheConfirmingClickLeavesNoNoteToTakeTheUsersOrder) {
  const EarlyStopCase& c = GetParam();
  build_upkeep(SMALL_BOOK);
  std::optional<PendingPlacement> noted;
  ui->before_click = [&] {
    const auto pending = bot->state->get_pending_placements();
    ASSERT_EQ(pending.size(), 1u);
    noted = pending[0];
    throw BotStopped("stop requested");
  };
  std::string item;
  std::int64_t id = 0;
  if (c.side == "sell") {
    item = MITHRIL;
    id = ORE;
    bot->state->add_bot_order(MITHRIL, "buy", 100, 5);
    write_tally({{.side = "buy", .qty = 5, .item = MITHRIL, .unit = 100, .ago = 600}});
    bot->state->add_pending_sell(MITHRIL);
    bot->state->add_collected(MITHRIL, 5);
    model.put_in_bags(ORE, 5);
    EXPECT_THROW(bot->run_sell_cycle(), BotStopped);
  } else if (c.purchase) {
    item = VIAL;
    id = VIAL_ID;
    EXPECT_THROW(bot->search_and_buy_item(VIAL), BotStopped);
  } else {
    item = "Silk Scrap";
    id = SILK;
    bot_buy(SILK, item, 1000, 10);
    model.rival(SILK, "buy", 1002, 20);
    EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  }
  ASSERT_TRUE(noted);
  // Written at the press: its time is the click's.
  EXPECT_TRUE(noted->pressed);
  EXPECT_TRUE(bot->state->get_pending_placements().empty());
  at_death = read_file(state_file());
  ASSERT_TRUE(at_death);
  EXPECT_FALSE(parse_json(*at_death).contains("pending_placements")) << *at_death;

  // With the bot stopped, the user places a like order by hand.
  clock->advance(120);
  model.place_order(id, c.side, noted->price, noted->quantity);
  restart();
  BotControllerPeer::_live_bot_orders(*bot);
  EXPECT_FALSE(printed_start("Tracking the"));
  for (const BotOrder& order : bot->state->get_bot_orders()) {
    EXPECT_FALSE(order.name == item && order.side == c.side && order.price == noted->price) << order.price;
  }
  if (c.side == "sell") {
    EXPECT_EQ(bot->state->get_pending_sells(), std::vector<std::string>{MITHRIL});
    EXPECT_FALSE(bot->state->get_collected().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Restart, EarlyStopTable,
                         testing::Values(EarlyStopCase{.label = "purchase", .purchase = true},
                                         EarlyStopCase{.label = "replacement"},
                                         EarlyStopCase{.label = "listing", .side = "sell"}),
                         [](const auto& info) { return info.param.label; });

// A listing taken just before a kill sells out before any look of the next
// session, which comes after the note's age: the note is let go only after
// the money tally has read the history, so the sale is booked for it.
TEST_F(RestartTest, AListingThatSoldOutUnseenAfterAKillHasItsSaleBooked) {
  five_bought_units_to_list_before_a_kill();
  EXPECT_THROW(bot->run_sell_cycle(), BotStopped);
  ASSERT_EQ(model.orders().size(), 1u);
  const TpOrder listing = model.orders().back();
  model.fill(listing.id);
  clock->advance(StateController::PENDING_PLACEMENT_MAX_AGE + 60);

  restart();
  const double earned_before = bot->state->get_money_tally().earned;
  bot->update_money_tally();
  EXPECT_EQ(bot->state->get_money_tally().earned - earned_before,
            static_cast<double>(market::sale_net(listing.price * listing.quantity)));
  bot->update_money_tally();
  EXPECT_TRUE(bot->state->get_pending_placements().empty());
}

TEST_F(RestartTest, ARefusedPlacementLeavesNoNoteAndAStaleNoteIsForgotten) {
  build_upkeep(SMALL_BOOK);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.rival(SILK, "buy", 1002, 20);
  ui->error_after_submit = true;
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(relist_of("Silk Scrap"));
  EXPECT_TRUE(account_buys(SILK).empty());
  EXPECT_TRUE(bot->state->get_pending_placements().empty());

  // A note whose order the game never showed goes once it is too old.
  bot->state->note_pending_placement({.name = "Glob of Ectoplasm", .side = "buy", .price = 1001, .quantity = 5});
  clock->advance(StateController::PENDING_PLACEMENT_MAX_AGE);
  BotControllerPeer::_live_bot_orders(*bot);
  // Kept until a money tally has read the history since the look missed it.
  EXPECT_EQ(bot->state->get_pending_placements().size(), 1u);
  BotControllerPeer::_money_tally_update(*bot);
  BotControllerPeer::_live_bot_orders(*bot);
  EXPECT_TRUE(bot->state->get_pending_placements().empty());
  EXPECT_TRUE(printed("No live order matches the buy order for 'Glob of Ectoplasm' (5 x 0g 10s 1c) noted 30 min "
                      "ago; it was never placed, or it is gone already. Forgetting it."));
  EXPECT_TRUE(tracked_buys("Glob of Ectoplasm").empty());
}

}  // namespace
}  // namespace coinwick::test
