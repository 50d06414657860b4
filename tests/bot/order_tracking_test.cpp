// Every order the bot placed stays its own, joined to exactly one of the
// account's live orders: through siblings that fill out, bookings delayed
// after the click, a PC clock off the game's, restarts right after a click
// and submits the screen could not confirm. And every order it books has
// its line in the order journal.

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr const char* POTENT_VIAL = "Vial of Potent Blood";
constexpr std::int64_t POTENT_VIAL_ID = 24;
constexpr const char* POWERFUL_VIAL = "Vial of Powerful Blood";
constexpr std::int64_t POWERFUL_VIAL_ID = 25;

class TrackingTest : public UpkeepTest {
 protected:
  void SetUp() override {
    UpkeepTest::SetUp();
    model.add_item({.id = POTENT_VIAL_ID, .name = POTENT_VIAL, .bids = {{1000, 50}}, .asks = {{2500, 80}}});
    std::ofstream(folder / "data" / "item_ids.json")
        << R"({"silk scrap": 19748, "glob of ectoplasm": 19721, "pile of crystalline dust": 24277,
               "mithril ore": 19700, "vial of potent blood": 24})";
  }
  // The whole scripted trading post: the search opens the item's dialog.
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<TradingPostUi>(plat, clock, options, model);
  }

  std::filesystem::path state_file() const { return folder / "data" / "bot_state.json"; }
  // The process dies the moment the game takes the next order.
  void die_when_taken() {
    ui->on_taken = [this] {
      at_death = read_file(state_file());
      throw BotStopped("killed");
    };
  }
  // The bot's buy of a Vial of Potent Blood, killed the moment the game took it.
  TpOrder killed_after_the_buy_click() {
    build_upkeep();
    BotControllerPeer::_money_tally_update(*bot);
    die_when_taken();
    EXPECT_THROW(bot->search_and_buy_item(POTENT_VIAL), BotStopped);
    const std::vector<TpOrder> live = model.orders();
    EXPECT_EQ(live.size(), 1u);
    return live.empty() ? TpOrder{} : live[0];
  }
  void restart() {
    ASSERT_TRUE(at_death);
    atomic_write(state_file(), *at_death);
    lines.clear();
    build_upkeep();
  }
  // The order journal's order lines, as (name, placed_at).
  std::vector<std::pair<std::string, double>> journal_orders() const {
    std::vector<std::pair<std::string, double>> out;
    for (const Json& line : bot->model->_journal()) out.emplace_back(line.value("name", ""), line.value("placed_at", 0.0));
    return out;
  }
  std::optional<std::int64_t> live_order_id(std::int64_t item_id) const {
    for (const TpOrder& order : model.orders()) {
      if (order.item_id == item_id) return order.id;
    }
    return std::nullopt;
  }

  // A listing of 2 Silk Scrap at 2000 noted before a stop, and `after`
  // seconds later two of the player's listings that could be its order.
  void note_listing_beside_the_players(double after) {
    bot->state->note_pending_placement({.name = "Silk Scrap", .side = "sell", .price = 2000, .quantity = 2,
                                        .noted_at = clock->now(), .kind = PlacementKind::listing});
    clock->advance(after);
    model.place_order(SILK, "sell", 2000, 2, false);
    model.place_order(SILK, "sell", 2000, 2, false);
  }
  // The bot's order, booked and journalled at its click, and the player's at
  // its item, side and price 2 s later; a look sees both, then both fill out.
  void both_fill_out(std::int64_t item_id, const std::string& name, const std::string& side, std::int64_t price,
                     std::int64_t own, std::int64_t players) {
    clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
    const std::int64_t mine = model.place_order(item_id, side, price, own);
    bot->state->add_bot_order(name, side, static_cast<double>(price), static_cast<double>(own));
    bot->model->record_order(name, item_id, side, static_cast<double>(price), static_cast<double>(own),
                             MarketSnapshot{}, "quick");
    clock->advance(2);
    const std::int64_t hand = model.place_order(item_id, side, price, players, false);
    clock->advance(60);
    ASSERT_TRUE(BotControllerPeer::_live_bot_orders(*bot));
    model.fill(mine);
    model.fill(hand);
  }
  // The note of a buy of 15 Vials of Potent Blood at 1500 left by a stop
  // before its booking: written at the press, or before the click's guards.
  PendingPlacement note_vial_buy(bool pressed = false) {
    PendingPlacement placement;
    placement.name = POTENT_VIAL;
    placement.side = "buy";
    placement.price = 1500;
    placement.quantity = 15;
    placement.kind = PlacementKind::purchase;
    placement.pressed = pressed;
    return bot->state->note_pending_placement(placement);
  }
  // Tally updates 20 min apart, each followed by a reprice pass.
  void looks(int count) {
    for (int look = 0; look < count; ++look) {
      clock->advance(1200);
      BotControllerPeer::_money_tally_update(*bot);
      bot->run_reprice_cycle(std::nullopt);
    }
  }

  // No Silk Scrap record held: each tied to its order, `spent` booked.
  void expect_all_told_apart(std::int64_t spent) {
    EXPECT_FALSE(printed_start("'Silk Scrap': the buy order at 0g 10s 0c cannot be told apart"));
    EXPECT_EQ(bot->state->get_money_tally().spent, spent);
    for (const TallyWatchEntry& entry : bot->state->get_tally_watch()) {
      EXPECT_FALSE(entry.held);
      EXPECT_TRUE(entry.order_created);
    }
  }

  std::optional<std::string> at_death;
};

// Three orders of 10 an hour apart; the oldest fills. Its record finds no
// live order near its click and goes, and the two live orders stay the
// bot's: outbid, they are repriced together, not set aside as mixed with
// the player's.
TEST_F(TrackingTest, TheRecordOfAFilledOutOrderTakesNoSiblingsLiveOrder) {
  build_upkeep();
  const std::int64_t oldest = bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3600);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3600);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3600);
  model.fill(oldest);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));

  model.rival(SILK, "buy", 1005, 20);
  clock->advance(600);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_FALSE(set_aside_for("cancel", "Silk Scrap"));
  EXPECT_FALSE(printed_start("'Silk Scrap': the account has"));
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1006, 20}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
}

// The player's order at the bot's price beside the bot's: each stays whose
// it is, whichever was created first.
TEST_F(TrackingTest, ThePlayersOrderAtTheBotsPriceIsNeverTakenForTheBots) {
  build_upkeep();
  model.place_order(SILK, "buy", 1000, 10, false);
  clock->advance(3600);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(3600);
  model.place_order(SILK, "buy", 1000, 5, false);
  clock->advance(3600);
  const auto live = BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].live_quantity, 10);
  EXPECT_EQ((*live)[0].same_side_orders, 3);
  EXPECT_FALSE((*live)[0].all_ours);
}

// The order's time is its confirming click's: booked long after it (the
// Success wait paused, or held by a guard), or on a PC clock that runs off
// the game's, the order is still the bot's and its fills are counted.
struct ClickCase {
  std::string label;
  friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.label; }
  double booked_after = 0;  // seconds from the click to the booking
  double game_ahead = 0;    // the game's clock against the PC's
};

class ClickTable : public TrackingTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTable, AnOrderBookedLateOrOnAnOffClockIsTheBotsAndItsFillsCount) {
  const ClickCase& c = GetParam();
  model.game_ahead = c.game_ahead;
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  double clicked = 0;
  ui->on_taken = [&] {
    clicked = clock->now();
    clock->advance(c.booked_after);
  };
  EXPECT_EQ(bot->search_and_buy_item(POTENT_VIAL), BuyResult::bought);
  const auto orders = bot->state->get_bot_orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].placed_at, clicked);
  EXPECT_EQ(journal_orders(), (std::vector<std::pair<std::string, double>>{{POTENT_VIAL, clicked}}));
  const auto watch = bot->state->prune_tally_watch();
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0].placed_at, clicked);

  clock->advance(1800);
  const auto live = BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_TRUE((*live)[0].all_ours);

  const auto id = live_order_id(POTENT_VIAL_ID);
  ASSERT_TRUE(id);
  model.fill(*id, 4);
  clock->advance(60);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get_money_tally().buys, 1);
  EXPECT_EQ(bot->state->get_money_tally().spent, 4 * orders[0].price);
  // Still the bot's after the fill, so it is kept.
  clock->advance(1800);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(bot->state->get_bot_orders().size(), 1u);

  const auto warnings = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("This PC's clock is", 0) == 0; });
  EXPECT_EQ(warnings, std::abs(c.game_ahead) > DataController::CLOCK_OFFSET_WARN ? 1 : 0);
  if (c.game_ahead == -1200) {
    EXPECT_TRUE(printed("This PC's clock is 1200 s ahead of the game's; order and fill times are compared through "
                        "that offset (setting the clock right is better)."));
  }
}

INSTANTIATE_TEST_SUITE_P(Tracking, ClickTable,
                         testing::Values(ClickCase{.label = "booked_at_once"},
                                         ClickCase{.label = "booked_120s_late", .booked_after = 120},
                                         ClickCase{.label = "booked_1200s_late", .booked_after = 1200},
                                         ClickCase{.label = "pc_clock_20_min_ahead", .game_ahead = -1200},
                                         ClickCase{.label = "pc_clock_20_min_behind", .game_ahead = 1200},
                                         ClickCase{.label = "pc_clock_25s_off", .game_ahead = 25}),
                         [](const auto& info) { return info.param.label; });

// A stop right after the confirming click, and a restart before the web API
// lists the order: the note stands for it, so neither the pending relist
// nor the buy road places it a second time; once listed, it is adopted.
struct QuickRestartCase {
  std::string label;
  friend void PrintTo(const QuickRestartCase& c, std::ostream* os) { *os << c.label; }
  bool purchase = false;
};

class QuickRestartTable : public TrackingTest, public testing::WithParamInterface<QuickRestartCase> {};

TEST_P(QuickRestartTable, ANotedOrderTheWebApiDoesNotListYetIsNotPlacedTwice) {
  const QuickRestartCase& c = GetParam();
  build_upkeep();
  clock->advance(1000);
  const std::string item = c.purchase ? POTENT_VIAL : "Silk Scrap";
  const std::int64_t id = c.purchase ? POTENT_VIAL_ID : SILK;
  if (!c.purchase) {
    bot_buy(SILK, item, 1000, 10);
    model.rival(SILK, "buy", 1002, 20);
    clock->advance(1000);
  }
  die_when_taken();
  if (c.purchase) {
    EXPECT_THROW(bot->search_and_buy_item(POTENT_VIAL), BotStopped);
  } else {
    EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  }
  ASSERT_EQ(account_buys(id).size(), 1u);
  const auto placed = account_buys(id);

  web.lag = 300;
  restart();
  if (c.purchase) {
    EXPECT_EQ(bot->search_and_buy_item(POTENT_VIAL), BuyResult::skipped);
    EXPECT_TRUE(printed("Skipping 'Vial of Potent Blood': a buy order placed for it is not listed by the web API "
                        "yet."));
  } else {
    bot->run_reprice_cycle(std::nullopt);
    EXPECT_TRUE(printed("Not re-placing 'Silk Scrap' yet: an order placed for it is not listed by the web API yet."));
  }
  EXPECT_EQ(account_buys(id), placed);

  web.lag = 0;
  BotControllerPeer::_live_bot_orders(*bot);
  EXPECT_EQ(tracked_buys(item), placed);
  EXPECT_TRUE(bot->state->get_pending_placements().empty());
  EXPECT_FALSE(relist_of(item));
}

INSTANTIATE_TEST_SUITE_P(Tracking, QuickRestartTable,
                         testing::Values(QuickRestartCase{.label = "purchase", .purchase = true},
                                         QuickRestartCase{.label = "replacement"}),
                         [](const auto& info) { return info.param.label; });

// A submit that showed neither the Success panel nor an error is not booked,
// journalled or learned from; its note stays, and the order is booked once
// the account's orders show it (or forgotten when they never do).
TEST_F(TrackingTest, AnUnconfirmedSubmitIsBookedOnlyOnceTheLiveOrdersShowIt) {
  for (const bool taken : {true, false}) {
    lines.clear();
    build_upkeep();
    ui->unconfirmed_submit = true;
    ui->taken_unconfirmed = taken;
    EXPECT_NE(bot->search_and_buy_item(POTENT_VIAL), BuyResult::bought);
    EXPECT_TRUE(bot->state->get_bot_orders().empty());
    EXPECT_FALSE(bot->state->has_active_order(POTENT_VIAL));
    EXPECT_TRUE(bot->model->_journal().empty());
    EXPECT_FALSE(printed("Buy order placed for Vial of Potent Blood"));
    ASSERT_EQ(bot->state->get_pending_placements().size(), 1u);
    const PendingPlacement note = bot->state->get_pending_placements()[0];
    EXPECT_TRUE(printed(fmt::format("The buy order for 'Vial of Potent Blood' ({} x {}) is not booked until the "
                                    "account's orders show it; it is not placed again meanwhile.",
                                    note.quantity, UIController::_copper_text(note.price))));

    ui->unconfirmed_submit = false;
    clock->advance(60);
    BotControllerPeer::_live_bot_orders(*bot);
    EXPECT_EQ(tracked_buys(POTENT_VIAL), account_buys(POTENT_VIAL_ID));
    EXPECT_EQ(bot->state->get_pending_placements().size(), taken ? 0u : 1u);
    EXPECT_EQ(bot->model->_journal().size(), taken ? 1u : 0u);
    for (const TpOrder& order : model.orders()) model.cancel(order.id);
    std::filesystem::remove(state_file());
    std::filesystem::remove(folder / "data" / "ml" / "order_journal.jsonl");
  }
}

// Every order the bot books has its journal line: one booked on the way out
// of a stop, one adopted after a kill, one whose market snapshot could not
// be read.
TEST_F(TrackingTest, EveryBookedOrderHasItsJournalLine) {
  model.add_item({.id = POWERFUL_VIAL_ID, .name = POWERFUL_VIAL, .bids = {{1000, 50}}, .asks = {{2500, 80}}});
  build_upkeep();
  DataControllerPeer::name_to_id(*bot->data)["vial of powerful blood"] = POWERFUL_VIAL_ID;

  // The prices cannot be read: the line is written without the snapshot.
  web.refuse("/v2/commerce/prices");
  EXPECT_EQ(bot->search_and_buy_item(POTENT_VIAL), BuyResult::bought);
  web.unrefuse_all();
  auto journal = bot->model->_journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].value("name", ""), POTENT_VIAL);
  EXPECT_EQ(journal[0].value("item_id", 0), POTENT_VIAL_ID);

  // A purchase booked on the way out of a stop.
  ui->stop_after_placing = true;
  EXPECT_THROW(bot->search_and_buy_item(POWERFUL_VIAL), BotStopped);
  ASSERT_EQ(journal_orders().size(), 2u);
  EXPECT_EQ(journal_orders()[1].first, POWERFUL_VIAL);

  // A re-placement booked on the way out of a stop.
  ui->stop_after_placing = false;
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.rival(SILK, "buy", 1002, 20);
  ui->stop_after_placing = true;
  EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  ASSERT_EQ(journal_orders().size(), 3u);
  EXPECT_EQ(journal_orders()[2].first, "Silk Scrap");
  ui->stop_after_placing = false;

  // Taken just before a kill, adopted by the next session.
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  model.rival(ECTO, "buy", 1004, 20);
  die_when_taken();
  EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  restart();
  BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(printed_start("Tracking the buy order for 'Glob of Ectoplasm'"));
  ASSERT_EQ(journal_orders().size(), 4u);
  EXPECT_EQ(journal_orders()[3].first, "Glob of Ectoplasm");
}

// The player's buy order at the bot's price, made seconds after the bot's
// click and filled before the bot's next look: the tally looks at the live
// orders first, so the bot's entry is tied to its own order and takes none
// of the player's fills; made as near the click as the game's whole seconds
// can tell, neither is claimed and the bot says so once.
struct NearClickCase {
  std::string label;
  friend void PrintTo(const NearClickCase& c, std::ostream* os) { *os << c.label; }
  double player_after = 0;     // seconds from the bot's click to the player's order
  std::int64_t bought = 0;     // units the tally books for the bot
  bool held = false;
};

class NearClickTable : public TrackingTest, public testing::WithParamInterface<NearClickCase> {};

TEST_P(NearClickTable, ThePlayersFillsNearTheClickAreNeverBookedForTheBot) {
  const NearClickCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1009, 79);
  clock->advance(c.player_after);
  const std::int64_t players = model.place_order(SILK, "buy", 1009, 34, false);
  model.fill(mine, 61);
  model.fill(players, 18);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(bot->state->get_money_tally().spent, c.bought * 1009);
  const std::string line =
      "'Silk Scrap': the buy order at " + UIController::_copper_text(1009) + " cannot be told apart from another order";
  EXPECT_EQ(printed_start(line), c.held);
  // Said once, however many looks find it so.
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }),
            c.held ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Tracking, NearClickTable,
                         testing::Values(NearClickCase{.label = "two_seconds_after", .player_after = 2, .bought = 61},
                                         NearClickCase{.label = "thirty_seconds_after", .player_after = 30, .bought = 61},
                                         NearClickCase{.label = "within_the_second", .player_after = 0.5, .held = true}),
                         [](const auto& info) { return info.param.label; });

// Two of the bot's orders at one price, clicked a second apart: the game's
// whole seconds put the larger one's click nearer the smaller one's order,
// yet each is joined with the order of the units it typed (the larger one
// filled in part by then), and the fills of each go to it alone.
TEST_F(TrackingTest, TwoOrdersAtOnePriceClickedASecondApartAreNeverCrossed) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.95);
  const std::int64_t big = bot_buy(SILK, "Silk Scrap", 1000, 152);
  clock->advance(1.0);
  const std::int64_t small = bot_buy(SILK, "Silk Scrap", 1000, 11);
  model.fill(big, 5);
  clock->advance(600);
  ASSERT_TRUE(BotControllerPeer::_live_bot_orders(*bot));
  model.fill(small, 4);
  model.fill(big, 10);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  std::map<std::int64_t, std::int64_t> filled;  // units typed -> units the tally saw fill
  for (const TallyWatchEntry& entry : bot->state->get_tally_watch()) filled[entry.quantity] = entry.filled;
  EXPECT_EQ(filled, (std::map<std::int64_t, std::int64_t>{{11, 4}, {152, 15}}));
  EXPECT_EQ(bot->state->get_money_tally().spent, 19 * 1000);
}

// The player's order at the bot's price made in the very second of the
// bot's click, of other units than the bot typed: the look ties the bot's
// entry to its own order by the units, and a fill of that second larger
// than the entry's units is the player's.
TEST_F(TrackingTest, AFillOfTheClicksSecondLargerThanTheBotTypedIsThePlayers) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t players = model.place_order(ECTO, "buy", 1508, 53, false);
  clock->advance(0.2);
  const std::int64_t mine = bot_buy(ECTO, "Glob of Ectoplasm", 1508, 4);
  clock->advance(60);
  ASSERT_TRUE(BotControllerPeer::_live_bot_orders(*bot));
  model.fill(mine, 3);
  model.fill(players);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(bot->state->get_money_tally().spent, 3 * 1508);
}

// Killed right after the click, the bot leaves a note; the player's order at
// its item and price, made after the note, fills out before the restart's
// first look. The look adopts the bot's own order, and the player's fill,
// made after the note as well, is not claimed for it.
TEST_F(TrackingTest, AnOrderAdoptedAfterAKillTakesNoFillOfAnotherOrderMadeAfterTheNote) {
  const TpOrder mine = killed_after_the_buy_click();
  clock->advance(19);
  model.fill(model.place_order(POTENT_VIAL_ID, "buy", mine.price, 2, false));
  clock->advance(60);
  restart();
  BotControllerPeer::_money_tally_update(*bot);
  ASSERT_TRUE(printed_start("Tracking the buy order for 'Vial of Potent Blood'"));
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
}

// Killed right after the click; the player's order at the bot's item, price
// and quantity is made 1.6 s later, and the bot's own fills out before the
// restart's first look. The order left standing may be the player's: the
// note is held, not adopted, and no fill is booked for it.
TEST_F(TrackingTest, ANoteWhoseOwnOrderMayHaveFilledUnseenIsHeldNotAdopted) {
  const TpOrder mine = killed_after_the_buy_click();
  clock->advance(1.6);
  const std::int64_t players = model.place_order(POTENT_VIAL_ID, "buy", mine.price, mine.quantity, false);
  clock->advance(30);
  model.fill(mine.id);
  clock->advance(60);
  restart();
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_FALSE(printed_start("Tracking the buy order for 'Vial of Potent Blood'"));
  EXPECT_TRUE(bot->state->get_bot_orders().empty());
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
  ASSERT_EQ(model.orders().size(), 1u);
  EXPECT_EQ(model.orders()[0].id, players);
}

// Two of the bot's buys at one price: one booked, the next noted a second
// later and killed before its booking. The booked one fills in part before
// the restart's first look; that fill is the booked order's own, so the
// noted one is adopted.
TEST_F(TrackingTest, ANoteIsAdoptedWhenTheFillBeforeTheLookIsABookedOrdersOwn) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const std::int64_t booked = bot_buy(POTENT_VIAL_ID, POTENT_VIAL, 1500, 20);
  clock->advance(1);
  note_vial_buy();
  model.place_order(POTENT_VIAL_ID, "buy", 1500, 15);
  clock->advance(30);
  model.fill(booked, 8);
  clock->advance(60);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_TRUE(printed_start("Tracking the buy order for 'Vial of Potent Blood'"));
  EXPECT_EQ(bot->state->get_money_tally().spent, 8 * 1500);
}

// A note held for long elsewhere (two of the player's listings could be its
// order) does not make the adoption of a later note read the history back
// to it: past the history's page bound no read is whole, and the later note,
// never adopted, would be forgotten while its order stands.
TEST_F(TrackingTest, ANoteHeldLongElsewhereLeavesALaterNoteAdoptable) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  note_listing_beside_the_players(1);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  ASSERT_TRUE(bot->state->get_pending_placements().at(0).held);
  // More of the player's buys since than the history's pages hold.
  model.serve_current_only();
  for (int n = 0; n < 10100; ++n) model.add_history(ECTO, "buy", 1000, 1, model.game_now() - 60, model.game_now());
  clock->advance(3600);
  note_vial_buy();
  model.place_order(POTENT_VIAL_ID, "buy", 1500, 15);
  clock->advance(60);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_TRUE(printed_start("Tracking the buy order for 'Vial of Potent Blood'"));
}

// A note written at the press of its click, left by a kill before the bot
// booked its order: its time is the click's, so the next look takes for it
// only an order made within the click's slack (the game's whole seconds and
// the clock offset), never the player's like order made seconds off it, and
// the tally claims no fill of an order made farther off. Where two orders
// made within the slack could be it, neither is taken. A note of an older
// build, written before its click's guards and pauses, keeps the wide window.
struct PressedNoteCase {
  std::string label;
  friend void PrintTo(const PressedNoteCase& c, std::ostream* os) { *os << c.label; }
  bool pressed = true;
  double bots = 1;                      // the bot's order, seconds after the note
  std::optional<double> players = std::nullopt;        // the player's order of the note's units
  std::optional<double> players_other = std::nullopt;  // the player's order of 4 units, filled out before the look
  bool own_fills_out = false;           // the bot's order fills out before the look (after the player's)
  bool adopted = true;                  // the note is booked as the bot's order (else held, if it stands)
  std::int64_t booked = 3;              // units the tally books for the bot
};

class PressedNoteTable : public TrackingTest, public testing::WithParamInterface<PressedNoteCase> {};

TEST_P(PressedNoteTable, ANoteWrittenAtThePressTakesOnlyAnOrderMadeAtItsClick) {
  const PressedNoteCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const double noted = note_vial_buy(c.pressed).noted_at;
  std::vector<std::pair<double, int>> made{{c.bots, 0}};
  if (c.players) made.emplace_back(*c.players, 1);
  if (c.players_other) made.emplace_back(*c.players_other, 2);
  std::stable_sort(made.begin(), made.end());
  std::int64_t mine = 0, other = 0;
  for (const auto& [after, who] : made) {
    clock->advance(noted + after - clock->now());
    const std::int64_t id = model.place_order(POTENT_VIAL_ID, "buy", 1500, who == 2 ? 4 : 15, who == 0);
    if (who == 0) mine = id;
    if (who == 2) other = id;
  }
  clock->advance(30);
  if (other != 0) model.fill(other);
  clock->advance(1);
  model.fill(mine, c.own_fills_out ? 15 : 3);
  clock->advance(60);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(printed_start("Tracking the buy order for 'Vial of Potent Blood'"), c.adopted);
  const auto pending = bot->state->get_pending_placements();
  const bool held = !pending.empty() && pending[0].held;
  EXPECT_EQ(held, !c.adopted && !c.own_fills_out);
  for (const BotOrder& order : bot->state->order_candidates()) {
    if (order.name == POTENT_VIAL && order.order_id) {
      EXPECT_EQ(*order.order_id, mine);
    }
  }
  EXPECT_EQ(bot->state->get_money_tally().spent, c.booked * 1500);
}

INSTANTIATE_TEST_SUITE_P(
    Tracking, PressedNoteTable,
    testing::Values(PressedNoteCase{.label = "one_order_1s_after"},
                    PressedNoteCase{.label = "the_players_like_order_5s_after", .players = 5},
                    PressedNoteCase{.label = "two_like_orders_within_3s", .players = 2.5, .adopted = false,
                                    .booked = 0},
                    PressedNoteCase{.label = "the_players_other_units_20s_after_filled_out", .players_other = 20},
                    PressedNoteCase{.label = "the_players_other_units_20s_after_then_its_own_filled_out",
                                    .players_other = 20, .own_fills_out = true, .adopted = false, .booked = 15},
                    PressedNoteCase{.label = "an_old_note_the_players_like_order_5s_after", .pressed = false,
                                    .players = 5, .adopted = false, .booked = 0},
                    PressedNoteCase{.label = "an_old_note_its_order_120s_after", .pressed = false, .bots = 120}),
    [](const auto& info) { return info.param.label; });

// Three of the bot's buys of one item at one price placed back to back
// (a reprice's split), the process killed after the game took the third
// and before it was booked: its note is all the next session finds of it.
// The game's whole seconds put the first click nearer the second order,
// and the first order made more than the click's slack before the note. Where the three records
// explain the three orders (live, or one filled out unseen), every one is
// tracked and its fills booked; with a like order of the player's placed between them, the
// player's order is never taken for the bot's and none of its fills booked.
struct BackToBackCase {
  std::string label;
  friend void PrintTo(const BackToBackCase& c, std::ostream* os) { *os << c.label; }
  bool players_between = false;
  bool first_filled_out = false;  // the first order fills out before the restart's look
  // The third note is written at the press, and the game refused its order;
  // the player's like order, made 10 s after the note, fills out unseen.
  bool third_refused = false;
};

class BackToBackTable : public TrackingTest, public testing::WithParamInterface<BackToBackCase> {};

TEST_P(BackToBackTable, OrdersPlacedBackToBackBeforeAKillAreAllTrackedOnlyWhereNoneCanBeThePlayers) {
  const BackToBackCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.95);
  std::vector<std::int64_t> mine{bot_buy(ECTO, "Glob of Ectoplasm", 1677, 47)};
  clock->advance(1.0);
  mine.push_back(bot_buy(ECTO, "Glob of Ectoplasm", 1677, 47));
  clock->advance(0.5);
  const std::int64_t players = c.players_between ? model.place_order(ECTO, "buy", 1677, 47, false) : 0;
  clock->advance(1.0);
  PendingPlacement placement;
  placement.name = "Glob of Ectoplasm";
  placement.side = "buy";
  placement.price = 1677;
  placement.quantity = 47;
  placement.kind = PlacementKind::replacement;
  placement.pressed = c.third_refused;
  bot->state->note_pending_placement(placement);
  clock->advance(0.05);
  std::int64_t players_after = 0;
  if (c.third_refused) {
    clock->advance(10);
    players_after = model.place_order(ECTO, "buy", 1677, 47, false);
  } else {
    mine.push_back(model.place_order(ECTO, "buy", 1677, 47));
  }
  clock->advance(30);
  model.fill(mine[1], 4);
  if (players_after != 0) model.fill(players_after);
  if (!c.third_refused) model.fill(mine[2], 6);
  if (players != 0) model.fill(players, 5);
  if (c.first_filled_out) model.fill(mine[0]);
  // The look reads the game's clock a tenth into a second: each order's
  // whole second puts it a tenth past its second on this PC's clock.
  clock->advance(60.6);
  lines.clear();
  build_upkeep();
  const auto live = BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(live);
  std::set<std::int64_t> tracked;
  for (const LiveBotOrder& order : *live) tracked.insert(order.order_id.value_or(0));
  BotControllerPeer::_money_tally_update(*bot);
  if (c.third_refused) {
    // Made off the press, the player's order is not the note's: none of
    // its units is booked.
    EXPECT_EQ(tracked, std::set<std::int64_t>(mine.begin(), mine.end()));
    EXPECT_EQ(bot->state->get_money_tally().spent, 4 * 1677);
  } else if (c.players_between) {
    EXPECT_EQ(tracked.count(players), 0u);
    // The bot's own fills are 4 and 6 units, the player's 5.
    const std::int64_t spent = bot->state->get_money_tally().spent;
    EXPECT_EQ(spent % 1677, 0);
    EXPECT_TRUE(std::set<std::int64_t>({0, 4, 6, 10}).count(spent / 1677) > 0) << spent;
  } else {
    EXPECT_EQ(tracked, std::set<std::int64_t>(mine.begin() + (c.first_filled_out ? 1 : 0), mine.end()));
    EXPECT_TRUE(printed_start("Tracking the buy order for 'Glob of Ectoplasm'"));
    EXPECT_TRUE(bot->state->get_pending_placements().empty());
    EXPECT_EQ(bot->state->get_money_tally().spent, (c.first_filled_out ? 57 : 10) * 1677);
  }
}

INSTANTIATE_TEST_SUITE_P(Tracking, BackToBackTable,
                         testing::Values(BackToBackCase{.label = "all_the_bots"},
                                         BackToBackCase{.label = "the_first_filled_out", .first_filled_out = true},
                                         BackToBackCase{.label = "the_players_between", .players_between = true},
                                         BackToBackCase{.label = "the_players_after_a_refused_press",
                                                        .third_refused = true}),
                         [](const auto& info) { return info.param.label; });

// A listing noted before a stop stays held for long (two of the player's
// listings could be it). Meanwhile the bot's buy of another item, tied to
// its own order, fills out beside the player's order made 2 s after its
// click: once the watch lets the filled-out order go, the order journal
// must not take the player's fills for it.
TEST_F(TrackingTest, AHeldNoteOfAnotherItemLeavesNoPlayersFillToTheJournal) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  note_listing_beside_the_players(1);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  both_fill_out(ECTO, "Glob of Ectoplasm", "buy", 1009, 79, 34);
  looks(4);
  ASSERT_EQ(bot->state->get_pending_placements().size(), 1u);
  EXPECT_EQ(bot->state->get_money_tally().spent, 79 * 1009);
}

// A listing's note made 890 s after another listing's click at its item and
// price reaches back past that click: the filled-out listing stands for its
// click while the note is held, and the player's sales made near it are not
// booked through the journal once it would have gone.
TEST_F(TrackingTest, AHeldNoteOfTheSameItemLeavesNoPlayersFillToTheJournal) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  both_fill_out(SILK, "Silk Scrap", "sell", 2000, 5, 3);
  clock->advance(828);
  note_listing_beside_the_players(12);
  looks(4);
  ASSERT_EQ(bot->state->get_pending_placements().size(), 1u);
  ASSERT_TRUE(bot->state->get_bot_orders().empty());
  EXPECT_EQ(bot->state->get_money_tally().gross_sales, 5 * 2000);
}

// Held between its own order and the player's of its units made in the
// same second, the bot's entry is never tied to the order left standing
// when its own fills out: the hold ends (the second's fills cannot be told
// apart, so none is booked for the bot) and the player's order is never
// repriced or cancelled.
TEST_F(TrackingTest, AHeldOrderNeverTakesTheOrderLeftWhenItsOwnFillsOut) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1009, 79);
  clock->advance(0.5);
  const std::int64_t players = model.place_order(SILK, "buy", 1009, 79, false);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  ASSERT_TRUE(printed_start("'Silk Scrap': the buy order at " + UIController::_copper_text(1009) +
                            " cannot be told apart from another order"));
  model.fill(mine);
  model.fill(players, 10);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  model.rival(SILK, "buy", 1015, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1009, 69}}));
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
}

// Seen once, the bot's order is tied to the game's id for good: after the
// player cancels it by hand, the player's order at its price (made in the
// same second, so its time cannot tell it apart) is never taken for it,
// neither repriced nor cancelled.
TEST_F(TrackingTest, AnOrderCancelledByThePlayerIsNotTakenOverByThePlayersOrderAtItsPrice) {
  build_upkeep();
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1000, 10);
  ASSERT_TRUE(BotControllerPeer::_live_bot_orders(*bot));
  clock->advance(0.5);
  model.place_order(SILK, "buy", 1000, 10, false);
  model.cancel(mine);
  clock->advance(1200);
  model.rival(SILK, "buy", 1005, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 10}}));
  EXPECT_TRUE(tracked_buys("Silk Scrap").empty());
}

// The bot's order fills out before any look saw it; the player then places
// the same item and price: the player's order is not the bot's, so no
// reprice cancels or re-places it.
struct FilledUnseenCase {
  std::string label;
  friend void PrintTo(const FilledUnseenCase& c, std::ostream* os) { *os << c.label; }
  double player_after = 0;
};

class FilledUnseenTable : public TrackingTest, public testing::WithParamInterface<FilledUnseenCase> {};

TEST_P(FilledUnseenTable, ThePlayersLaterOrderIsNotTakenForTheBotsFilledOutOne) {
  build_upkeep();
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.fill(mine);
  clock->advance(GetParam().player_after);
  model.place_order(SILK, "buy", 1000, 5, false);
  clock->advance(60);
  model.rival(SILK, "buy", 1005, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 5}}));
}

INSTANTIATE_TEST_SUITE_P(Tracking, FilledUnseenTable,
                         testing::Values(FilledUnseenCase{.label = "two_minutes_after", .player_after = 120},
                                         FilledUnseenCase{.label = "ten_minutes_after", .player_after = 600}),
                         [](const auto& info) { return info.param.label; });

// The player's order at the bot's price, 35 units made 2 s before its click
// with 7 filled; the bot's own order of 66 is cancelled by hand before any
// look saw it. Made with fewer units than the bot typed, the player's order
// is never taken for the bot's: none of its fills is booked, and outbid it
// is neither repriced nor cancelled.
TEST_F(TrackingTest, AnOrderMadeWithFewerUnitsJustBeforeTheClickIsNeverTheBots) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t players = model.place_order(SILK, "buy", 1000, 35, false);
  model.fill(players, 7);
  clock->advance(2);
  model.cancel(bot_buy(SILK, "Silk Scrap", 1000, 66));
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
  model.fill(players, 3);
  model.rival(SILK, "buy", 1010, 20);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 25}}));
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
}

// Three orders of the bot's of 20 at one price, clicked 1.4 s apart (a
// reprice putting an item back, say); the first fills out before any look.
// Every order made then is one of the bot's records': none is held, the one
// gone is tied to its fills, and each live one to a record.
TEST_F(TrackingTest, TheBotsOwnOrdersAreNeverHeldAgainstEachOther) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  const std::int64_t first = bot_buy(SILK, "Silk Scrap", 1000, 20);
  clock->advance(1.4);
  bot_buy(SILK, "Silk Scrap", 1000, 20);
  clock->advance(1.4);
  bot_buy(SILK, "Silk Scrap", 1000, 20);
  model.fill(first);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  expect_all_told_apart(20 * 1000);
  // Both live orders are the bot's: outbid, they go back on as one.
  model.rival(SILK, "buy", 1005, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1006, 40}}));
}

// A reprice's split at one price, a unit apart, both filled out before any
// look: the larger one's second filled more than the smaller one typed, but
// the larger record typed just those units at that click, so that second is
// its own and crowds no other. Both are proved by their fills and booked.
TEST_F(TrackingTest, TheBotsSplitOrdersFilledOutBeforeALookAreBothBooked) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.3);
  bot_buy(SILK, "Silk Scrap", 1000, 63);
  clock->advance(1.2);
  bot_buy(SILK, "Silk Scrap", 1000, 62);
  for (const TpOrder& order : model.orders()) model.fill(order.id);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  expect_all_told_apart(125 * 1000);
}

// A record whose watch entry went (all its units booked, say) is joined by
// time alone to the player's order of its units made at its click, the
// bot's own being gone: tied to no order by the game's id, it has no order
// cancelled, whatever road would cancel it.
TEST_F(TrackingTest, NoOrderIsCancelledOnAJoinByTimeAlone) {
  build_upkeep();
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  bot->state->add_bot_order("Silk Scrap", "buy", 1000, 10);
  clock->advance(1);
  model.place_order(SILK, "buy", 1000, 10, false);
  Json watch = bot->state->get("tally_watch");
  watch.erase(watch.begin() + 1);
  bot->state->set("tally_watch", watch);
  bot->state->blacklist_item("Silk Scrap", "test");
  model.rival(SILK, "buy", 1010, 20);
  clock->advance(60);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(printed("'Silk Scrap': its order at 0g 10s 0c is not yet tied to the bot by the game's id; it is not "
                      "cancelled until a later look ties it."));
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 10}}));
}

// While the bot's order at a price is held, it places no new order of the
// item and side at that price: one more there would add to the doubt.
TEST_F(TrackingTest, NoNewOrderGoesInAtTheHeldPrice) {
  build_upkeep();
  bot->state->add_bot_order("Silk Scrap", "buy", 1000, 10);
  bot->state->hold_tally_watch({"Silk Scrap", "buy", 1000}, bot->state->get_bot_orders().front().placed_at, true,
                               {7, 8});
  const std::optional<ItemMarketPrice> market = bot->data->get_item_market_price("Silk Scrap");
  EXPECT_EQ(BotControllerPeer::_units_at_screen_price(*bot, "Silk Scrap", market, 1000, 50, 100'000, std::nullopt,
                                                       "order"),
            0);
  EXPECT_TRUE(printed("Refusing to order 'Silk Scrap' at 0g 10s 0c (the top bid on screen): the bot's order at that "
                      "price is held as not told apart from another of the account's, and one more there would add to "
                      "the doubt."));
  EXPECT_EQ(BotControllerPeer::_units_at_screen_price(*bot, "Silk Scrap", market, 1001, 50, 100'000, std::nullopt,
                                                       "order"),
            50);
}

// Held between its order of 10 and the player's of 10 made at its click, the
// bot's entry ends its hold once waiting can tell no more: once neither
// order stands, once the one gone gave no more than the one standing has,
// or a day after the click. The units every reading gives the bot (the
// fewest either order gave) are booked, the rest are the player's, one line
// says so, and an order left standing is the player's from then on: outbid,
// it is neither repriced nor cancelled.
struct HoldEndCase {
  std::string label;
  friend void PrintTo(const HoldEndCase& c, std::ostream* os) { *os << c.label; }
  double players_after = 1.5;  // seconds after the bot's click (0.5: the same second)
  std::int64_t own_filled = 0, players_filled = 0;
  bool players_cancelled = false;
  double wait = 600;           // before the look that ends it
  std::int64_t booked = 0;     // units booked as the bot's
  std::int64_t left = 0;       // units of the orders' fills left as the player's
  bool standing = false;       // the bot's order or the player's still stands
  // The bot's order of another item made in the player's order's second.
  bool other_item_beside = false;
  // Units of the bot's order filled before the first look.
  std::int64_t own_before = 0;
};

class HoldEndTable : public TrackingTest, public testing::WithParamInterface<HoldEndCase> {};

TEST_P(HoldEndTable, AHoldEndsWithTheUnitsEveryReadingGivesTheBot) {
  const HoldEndCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.1);
  // Made before the bot's click where players_after is below 0.
  const bool first = c.players_after < 0;
  const std::int64_t earlier = first ? model.place_order(SILK, "buy", 1000, 10, false) : 0;
  if (first) clock->advance(-c.players_after);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1000, 10);
  if (!first) clock->advance(c.players_after);
  const std::int64_t players = first ? earlier : model.place_order(SILK, "buy", 1000, 10, false);
  if (c.other_item_beside) bot_buy(ECTO, "Glob of Ectoplasm", 1500, 5);
  if (c.own_before != 0) model.fill(mine, c.own_before);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  ASSERT_TRUE(printed_start("'Silk Scrap': the buy order at 0g 10s 0c cannot be told apart from another order"));
  if (c.own_filled != 0) model.fill(mine, c.own_filled);
  if (c.players_filled != 0) model.fill(players, c.players_filled);
  if (c.players_cancelled) model.cancel(players);
  // A look before the end changes nothing.
  if (c.wait > 600) {
    clock->advance(600);
    BotControllerPeer::_money_tally_update(*bot);
    EXPECT_FALSE(printed_start("'Silk Scrap': the hold on the buy order"));
  }
  clock->advance(c.wait);
  BotControllerPeer::_money_tally_update(*bot);
  const std::string line = fmt::format("'Silk Scrap': the hold on the buy order at 0g 10s 0c ends: {} unit(s) booked "
                                       "as the bot's (the fewest any order it could be gave it), {} unit(s) of those "
                                       "orders' fills left as the player's{}.",
                                       c.booked, c.left,
                                       c.standing ? "; the 1 order(s) still standing are the player's from now on" : "");
  EXPECT_TRUE(printed(line)) << line;
  EXPECT_EQ(bot->state->get_money_tally().spent, c.booked * 1000);
  EXPECT_FALSE(bot->state->hold_stands({"Silk Scrap", "buy", 1000}));
  EXPECT_TRUE(tracked_buys("Silk Scrap").empty());
  const auto standing = account_buys(SILK);
  EXPECT_EQ(standing.size(), c.standing ? 1u : 0u);
  model.rival(SILK, "buy", 1010, 20);
  clock->advance(1200);
  lines.clear();
  BotControllerPeer::_money_tally_update(*bot);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(account_buys(SILK), standing);
  EXPECT_EQ(bot->state->get_money_tally().spent, c.booked * 1000);
  EXPECT_FALSE(printed_start("'Silk Scrap': the buy order at 0g 10s 0c cannot be told apart"));
}

INSTANTIATE_TEST_SUITE_P(
    Tracking, HoldEndTable,
    testing::Values(
        HoldEndCase{.label = "both_fill_out", .own_filled = 10, .players_filled = 10, .booked = 10, .left = 10},
        // Cancelled by its owner with nothing filled: it could have been the
        // bot's, cancelled by hand, and gave nothing; the one standing can
        // give no less.
        HoldEndCase{.label = "players_cancelled_unfilled", .players_cancelled = true, .standing = true},
        // An order of another item made in the second of the one cancelled
        // is no reason to keep the hold.
        HoldEndCase{.label = "players_cancelled_beside_another_item",
                    .players_cancelled = true,
                    .standing = true,
                    .other_item_beside = true},
        HoldEndCase{.label = "players_cancelled_after_three",
                    .own_filled = 10,
                    .players_filled = 3,
                    .players_cancelled = true,
                    .booked = 3,
                    .left = 10},
        // One second's fills cannot be told apart: whichever is the bot's
        // may have none of them.
        HoldEndCase{.label = "one_second_both_fill_out",
                    .players_after = 0.5,
                    .own_filled = 10,
                    .players_filled = 10,
                    .left = 20},
        // Filled in part before the first look, the bot's fills out in the
        // second of the player's, which stands: the record is never taken
        // for the player's order, and the second's fills tell nothing.
        HoldEndCase{.label = "one_second_own_fills_out_beside_the_players",
                    .players_after = 0.5,
                    .own_filled = 6,
                    .players_filled = 4,
                    .left = 14,
                    .standing = true,
                    .own_before = 4},
        HoldEndCase{.label = "one_second_players_first_own_fills_out",
                    .players_after = -0.5,
                    .own_filled = 6,
                    .players_filled = 4,
                    .left = 14,
                    .standing = true,
                    .own_before = 4},
        // The bot's filled out; the player's filled 4 and stands: its next
        // fills could raise the fewest, so the hold waits, but not past a
        // day after the click.
        HoldEndCase{.label = "the_standing_one_behind_a_day",
                    .own_filled = 10,
                    .players_filled = 4,
                    .wait = 86400,
                    .booked = 4,
                    .left = 10,
                    .standing = true}),
    [](const auto& info) { return info.param.label; });

// Another order made in the second of one the bot's record could be, gone
// before a look: that second's fills are more than the bot typed, so either
// order of the second may be the bot's. The record is held, never proved to
// be the player's order of its units nor joined with the one left listed;
// the next look ends the hold with none of the fills booked (the gone one
// may be the bot's and have given it none), and the orders left standing
// are the player's: outbid, they are neither repriced nor cancelled, and
// their later fills are never booked.
struct CrowdedSecondCase {
  std::string label;
  friend void PrintTo(const CrowdedSecondCase& c, std::ostream* os) { *os << c.label; }
  struct Placed {
    double at = 0;  // seconds after a whole second
    std::int64_t units = 0;
    bool mine = false;
    // The bot's, known only by the note a stop left at its press.
    bool noted = false;
  };
  std::vector<Placed> orders = {};
  // (order, units) filled before the first look, then before the second.
  std::vector<std::pair<std::size_t, std::int64_t>> before = {}, between = {};
};

class CrowdedSecondTable : public TrackingTest, public testing::WithParamInterface<CrowdedSecondCase> {};

TEST_P(CrowdedSecondTable, AnOrderSharingItsSecondWithOneGoneUnseenIsHeldNotTheBots) {
  const CrowdedSecondCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const double second = std::ceil(clock->now());
  std::vector<std::int64_t> ids;
  for (const CrowdedSecondCase::Placed& order : c.orders) {
    clock->advance(second + order.at - clock->now());
    if (order.noted) {
      bot->state->note_pending_placement({.name = "Silk Scrap", .side = "buy", .price = 1000, .quantity = order.units,
                                          .noted_at = clock->now(), .kind = PlacementKind::purchase, .pressed = true});
    }
    ids.push_back(order.mine && !order.noted ? bot_buy(SILK, "Silk Scrap", 1000, order.units)
                                             : model.place_order(SILK, "buy", 1000, order.units, order.noted));
  }
  for (const auto& [order, units] : c.before) model.fill(ids[order], units);
  clock->advance(600);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_TRUE(printed_start("'Silk Scrap': the buy order at 0g 10s 0c cannot be told apart from another order") ||
              printed_start("'Silk Scrap': the buy order noted before a stop (5 x 0g 10s 0c) may be the order that "
                            "filled before this look"));
  for (const auto& [order, units] : c.between) model.fill(ids[order], units);
  model.rival(SILK, "buy", 1010, 20);
  clock->advance(1200);
  BotControllerPeer::_money_tally_update(*bot);
  // The order gone in that second may be the bot's, and gave the fewest:
  // none. The hold ends there, and the orders standing are the player's.
  EXPECT_TRUE(printed_start("'Silk Scrap': the hold on the buy order at 0g 10s 0c ends: 0 unit(s) booked as the "
                            "bot's"));
  EXPECT_FALSE(bot->state->hold_stands({"Silk Scrap", "buy", 1000}));
  const auto standing = account_buys(SILK);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(account_buys(SILK), standing);
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
  const std::vector<TpOrder> left = model.orders();
  for (const std::int64_t id : ids) {
    if (std::any_of(left.begin(), left.end(), [&](const TpOrder& o) { return o.id == id; })) model.fill(id);
  }
  clock->advance(1200);
  BotControllerPeer::_money_tally_update(*bot);
  EXPECT_EQ(bot->state->get_money_tally().spent, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tracking, CrowdedSecondTable,
    testing::Values(
        // The player's order of the bot's units 0.9 s before its click; the
        // player's larger one made in the bot's second fills out, and the
        // first fills 6: the bot's order, alone listed in its second, only
        // seems made with more than it typed.
        CrowdedSecondCase{.label = "players_of_its_units_before_the_click",
                          .orders = {{0.1, 10, false}, {1.0, 10, true}, {1.5, 20, false}},
                          .between = {{2, 20}, {0, 6}}},
        // The bot's order fills out in the second of the player's, which
        // stands alone with more filled in its second than the bot typed.
        CrowdedSecondCase{.label = "own_fills_out_in_the_players_second",
                          .orders = {{0.1, 5, true}, {0.2, 10, false}},
                          .before = {{0, 5}, {1, 6}}},
        // The same, the bot's order known only by its note after a stop.
        CrowdedSecondCase{.label = "noted_fills_out_in_the_players_second",
                          .orders = {{0.1, 5, true, true}, {0.2, 10, false}},
                          .before = {{0, 5}, {1, 6}}},
        // The bot's and the player's fill out in one second before any look;
        // the player's order of its units made a second later filled 3.
        CrowdedSecondCase{.label = "a_second_gone_whole_beside_the_players_of_its_units",
                          .orders = {{0.1, 10, true}, {0.5, 10, false}, {1.5, 10, false}},
                          .before = {{0, 10}, {1, 10}, {2, 3}}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace coinwick::test
