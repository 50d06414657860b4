// The reprice pass, its pending relists and unchased cancels, end to end on
// the scripted trading post with a real state store.

#include "upkeep_fixture.h"
#include "common/text.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr std::int64_t RESERVE = 50 * GOLD;

// Silk Scrap (a core item, so it comes first) has 10 x 1000 on the book and
// Glob of Ectoplasm 20 x 1000; both are outbid.
struct RepriceCase {
  std::string label;
  friend void PrintTo(const RepriceCase& c, std::ostream* os) { *os << c.label; }
  std::int64_t rival = 1002;     // the rival's bid on Silk
  std::int64_t spare = 700'000;  // wallet above the reserve, once the orders stand
  bool group = false;            // three bot orders on Silk instead of one
  bool cancel_fails = false;
  bool alarm = false;
  bool refuse = false;           // the dialog refuses every new order
  bool box_stuck = false;        // Take All cannot be pressed: a refund stays in the box
  int repriced = 0;              // both items
  int cancels = 0;               // cancels tried
  std::string line;
  std::vector<std::pair<std::int64_t, std::int64_t>> book;     // the account's Silk orders afterwards
  std::optional<std::int64_t> relist_quantity = std::nullopt;  // Silk's pending relist
  bool dialog_unread = false;  // no figure of the dialog read after a placement
  std::string config = R"({"market_volume": {"enabled": false}})";
};

class RepriceTable : public UpkeepTest, public testing::WithParamInterface<RepriceCase> {};

TEST_P(RepriceTable, KeepsOrdersTheBestBidWithinGoldAndLimits) {
  const RepriceCase& c = GetParam();
  build_upkeep(c.config);
  if (c.group) {
    bot_buy(SILK, "Silk Scrap", 1000, 4);
    bot_buy(SILK, "Silk Scrap", 999, 10);
    bot_buy(SILK, "Silk Scrap", 1000, 1);
  } else {
    bot_buy(SILK, "Silk Scrap", 1000, 10);
  }
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 20);
  model.rival(SILK, "buy", c.rival, 20);
  model.rival(ECTO, "buy", 1002, 20);
  model.set_wallet(RESERVE + c.spare);
  upkeep().tiers["Silk Scrap"] = "core";
  ui->cancel_fails = c.cancel_fails;
  ui->alarm_on_fail = c.alarm;
  ui->refuse_placement = c.refuse;
  ui->no_take_all = c.box_stuck;
  screen().dialog_unread = c.dialog_unread;

  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), c.repriced);
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(account_buys(SILK), c.book);
  const auto relist = relist_of("Silk Scrap");
  EXPECT_EQ(relist ? std::optional<std::int64_t>(relist->quantity) : std::nullopt, c.relist_quantity);
  if (relist) {
    EXPECT_EQ(relist->old_price, 1000);
  }
  EXPECT_EQ(ui->count("cancel_transaction"), c.cancels);
  EXPECT_EQ(ui->active_tab, std::optional<std::string>("home.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, RepriceTable,
    testing::Values(
        // Any bid above the bot's is chased: one copper costs one copper.
        RepriceCase{.label = "rival_one_above", .rival = 1001, .repriced = 2, .cancels = 2,
                    .line = "Reprice cycle complete: 2 order(s) re-placed.", .book = {{1002, 10}}},
        RepriceCase{.label = "rival_two_above", .repriced = 2, .cancels = 2,
                    .line = "Re-placed 'Silk Scrap': 10 x 0g 10s 3c.", .book = {{1003, 10}}},
        // Cost 10030 against 30 spare and a 10000 refund: the cancel goes
        // ahead, but the refund still waits in the box (Ecto's too: 19 of
        // its units fit its refund and the 30 spare).
        RepriceCase{.label = "cost_at_headroom_and_refund", .spare = 30, .box_stuck = true, .repriced = 0,
                    .cancels = 2,
                    .line = "'Silk Scrap' will be re-placed on the next pass, once its refund has been collected.",
                    .book = {}, .relist_quantity = 10},
        // Silk's refund waits in the box, and the 10030 spare pay its new order exactly.
        RepriceCase{.label = "cost_at_headroom_refund_in_box", .spare = 10030, .box_stuck = true, .repriced = 1,
                    .cancels = 2, .line = "Re-placed 'Silk Scrap': 10 x 0g 10s 3c.", .book = {{1003, 10}}},
        // Ecto's 20 units at 1003 cost 20060 against 29 spare and its 20000
        // refund: 19 go back on, and the order is not left outbid.
        RepriceCase{.label = "cost_one_above", .spare = 29, .repriced = 2, .cancels = 2,
                    .line = "Repricing 'Glob of Ectoplasm': 19 of its 20 unit(s) fit the gold above the 50g reserve "
                            "(including the 2g 0s 0c refund).",
                    .book = {{1003, 10}}},
        RepriceCase{.label = "group_of_three", .group = true, .repriced = 2, .cancels = 2,
                    .line = "Repricing 'Silk Scrap': its 3 orders are cancelled and re-placed as one.",
                    .book = {{1003, 15}}},
        // An order budget of 1g 1s buys ten units: the 15 go back as 10 and
        // 5, the second at the price the first was asked at, though nothing
        // of the dialog was read.
        RepriceCase{.label = "group_in_two_parts_dialog_unread", .group = true, .repriced = 2, .cancels = 2,
                    .line = "Repricing 'Silk Scrap': its 3 orders are cancelled and re-placed as 2.",
                    .book = {{1003, 10}, {1003, 5}}, .dialog_unread = true,
                    .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 1.01, "min_order_gold": 1.01})"},
        RepriceCase{.label = "cancel_fails", .cancel_fails = true, .repriced = 0, .cancels = 2,
                    .line = "Could not cancel the 'Silk Scrap' buy order; leaving it.", .book = {{1000, 10}}},
        RepriceCase{.label = "cancel_alarm", .cancel_fails = true, .alarm = true, .repriced = 0, .cancels = 1,
                    .line = "Stopping the reprice pass after the cancel alarm.", .book = {{1000, 10}}},
        RepriceCase{.label = "replacement_fails", .refuse = true, .repriced = 0, .cancels = 2,
                    .line = "'Silk Scrap' will be re-placed on the next pass.", .book = {}, .relist_quantity = 10}),
    [](const auto& info) { return info.param.label; });

TEST_F(UpkeepTest, AGroupCancelRemovesEachTrackedOrderWithOneJournalEnd) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 4);
  bot_buy(SILK, "Silk Scrap", 999, 10);
  bot_buy(SILK, "Silk Scrap", 1000, 1);
  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(tracked_buys("Silk Scrap"), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1003, 15}}));
  EXPECT_EQ(journal_ends(), (std::vector<std::pair<std::string, std::int64_t>>{
                                {"Silk Scrap", 1000}, {"Silk Scrap", 999}, {"Silk Scrap", 1000}}));
  EXPECT_EQ(bot->state->reprice_count("buy", "Silk Scrap"), 1);
  EXPECT_FALSE(relist_of("Silk Scrap"));
}

TEST_F(UpkeepTest, RepricePassStopsAtItsLimit) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  bot_buy(DUST, "Pile of Crystalline Dust", 1000, 10);
  for (const auto id : {SILK, ECTO, DUST}) model.rival(id, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(2), 2);
  EXPECT_TRUE(printed("Reprice budget reached for this pass."));
  // Items of one tier go in name order: Silk Scrap comes last.
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 10}}));
}

// The dialog refuses a buy once the lowest ask has fallen under this: the
// least ask at which the order still pays after fees and the buffer.
TEST_F(UpkeepTest, TheAskNeededIsTheLeastThatPays) {
  build_upkeep();
  for (const std::int64_t unit : {1, 150, 1000, 98765}) {
    SCOPED_TRACE(unit);
    const std::optional<std::int64_t> ask = bot->ask_needed(unit);
    ASSERT_TRUE(ask);
    EXPECT_TRUE(bot->data->flip_ok(static_cast<double>(unit), static_cast<double>(*ask)).ok);
    EXPECT_FALSE(bot->data->flip_ok(static_cast<double>(unit), static_cast<double>(*ask - 1)).ok);
  }
  EXPECT_EQ(bot->ask_needed(0), std::nullopt);
  EXPECT_EQ(bot->ask_needed(std::nullopt), std::nullopt);
}

TEST_F(UpkeepTest, AnOutbidOrderThatNoLongerPaysIsCancelledAndSetAside) {
  build_upkeep();
  bot_buy(ORE, "Mithril Ore", 150, 10);
  model.rival(ORE, "buy", 152, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_TRUE(printed_start("Not re-placing 'Mithril Ore' at 0g 1s 53c: after fees and the price buffer it "));
  EXPECT_TRUE(printed("Cancelling 'Mithril Ore' (10 unit(s), 0g 15s 0c): outbid and no longer worth chasing; the "
                      "gold goes to other flips."));
  EXPECT_TRUE(account_buys(ORE).empty());
  EXPECT_TRUE(tracked_buys("Mithril Ore").empty());
  EXPECT_EQ(set_aside_for("buy", "Mithril Ore"), 21600.0);
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).more_to_buy);
  // The delivery counter is read from the Home tab after the cancel.
  const auto cancel = std::find(ui->calls.begin(), ui->calls.end(), "cancel_transaction");
  ASSERT_NE(cancel, ui->calls.end());
  EXPECT_NE(std::find(cancel, ui->calls.end(), "switch_to_tab home.png"), ui->calls.end());
}

// Six outbid orders that no longer pay, or whose items the bot's rules keep
// it off: a pass cancels five (in name order) and leaves the sixth for the
// next pass (said once, where a refusal would have cancelled it).
TEST_F(UpkeepTest, APassCancelsAtMostFiveOrdersItNoLongerChases) {
  for (const bool blacklisted : {false, true}) {
    SCOPED_TRACE(blacklisted ? "blacklisted" : "no longer paying");
    start_row(500 * GOLD);
    lines.clear();
    build_upkeep();
    std::vector<std::int64_t> ids;
    for (const char letter : std::string("ABCDEF")) {
      const std::int64_t id = 30000 + static_cast<std::int64_t>(ids.size());
      const std::string name = std::string("Thin Ore ") + letter;
      model.add_item(blacklisted ? TpItem{.id = id, .name = name, .bids = {{1000, 5000}}, .asks = {{2000, 5000}}}
                                 : TpItem{.id = id, .name = name, .bids = {{150, 5000}}, .asks = {{180, 5000}}});
      DataControllerPeer::name_to_id(*bot->data)[text::lower(name)] = id;
      bot_buy(id, name, blacklisted ? 1000 : 150, 10);
      if (blacklisted) bot->state->blacklist_item(name, "test");
      model.rival(id, "buy", blacklisted ? 1002 : 152, 20);
      ids.push_back(id);
    }
    const int cancels_before = ui->count("cancel_transaction");
    EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(account_buys(ids[i]).empty(), i < 5);
    }
    EXPECT_EQ(ui->count("cancel_transaction") - cancels_before, 5);
    if (blacklisted) {
      EXPECT_TRUE(printed("Not repricing 'Thin Ore F': blacklisted as low traction; this pass has cancelled 5 order(s) "
                          "already, so it is cancelled on the next."));
    }
  }
}

// A stop at any of these points must leave the order either booked or
// waiting as a pending relist, so that the next pass brings it back.
struct StopCase {
  std::string label;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }
  std::pair<std::string, int> stop_on = {};
  bool after_placing = false;
};

class RepriceStop : public UpkeepTest, public testing::WithParamInterface<StopCase> {};

TEST_P(RepriceStop, TheNextPassRecoversTheOrder) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.rival(SILK, "buy", 1002, 20);
  if (GetParam().after_placing) {
    ui->stop_after_placing = true;
  } else {
    ui->stop_on = GetParam().stop_on;
  }
  EXPECT_THROW(bot->run_reprice_cycle(std::nullopt), BotStopped);
  // Right after the stop, the bot tracks exactly the orders the game holds.
  EXPECT_EQ(tracked_buys("Silk Scrap"), account_buys(SILK));
  ui->stop_on.reset();
  ui->stop_after_placing = false;

  bot->run_reprice_cycle(std::nullopt);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1003, 10}}));
  EXPECT_EQ(tracked_buys("Silk Scrap"), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1003, 10}}));
  EXPECT_TRUE(bot->state->has_active_order("Silk Scrap"));
  EXPECT_FALSE(relist_of("Silk Scrap"));
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, RepriceStop,
    testing::Values(
        // Right after the cancel: on the way to the delivery counter.
        StopCase{.label = "after_cancel", .stop_on = {"switch_to_tab home.png", 1}},
        // The game took the order; the stop comes before the call returns.
        StopCase{.label = "while_placing", .after_placing = true},
        // Before the game took the order: nothing to book.
        StopCase{.label = "before_the_game_took_it", .stop_on = {"place_buy_order_at", 1}},
        // Closing the dialog after the placement (the second close of the re-placement).
        StopCase{.label = "closing_dialog", .stop_on = {"close_trade_window", 2}}),
    [](const auto& info) { return info.param.label; });

struct RelistCase {
  std::string label;
  friend void PrintTo(const RelistCase& c, std::ostream* os) { *os << c.label; }
  double age = 60;
  std::int64_t attempts = 0;
  bool active = false;
  bool no_bid = false;
  bool refuse = false;
  std::optional<std::int64_t> spare = std::nullopt;         // wallet above the reserve; none: the model's
  std::optional<std::int64_t> dialog_total = std::nullopt;  // none: as the game shows it
  bool dialog_unread = false;                               // no figure of the dialog read
  int placed = 0;
  std::optional<std::int64_t> attempts_after = std::nullopt;  // none: the record is gone
  std::string line = "";
  bool trimmed = false;  // fewer units than the relist asks for
  std::string config = R"({"market_volume": {"enabled": false}})";
};

class RelistTable : public UpkeepTest, public testing::WithParamInterface<RelistCase> {};

TEST_P(RelistTable, RetriesWithinAgeAndAttempts) {
  const RelistCase& c = GetParam();
  if (c.no_bid) model.add_item({.id = SILK, .name = "Silk Scrap", .bids = {}, .asks = {{2000, 5000}}});
  build_upkeep(c.config);
  bot->state->add_pending_relist("Silk Scrap", 40, 1000);
  for (std::int64_t i = 0; i < c.attempts; ++i) bot->state->bump_pending_relist("Silk Scrap");
  if (c.active) bot->state->add_active_order("Silk Scrap");
  ui->refuse_placement = c.refuse;
  if (c.spare) model.set_wallet(RESERVE + *c.spare);
  screen().dialog_total = c.dialog_total;
  screen().dialog_unread = c.dialog_unread;
  clock->advance(c.age);

  EXPECT_EQ(BotControllerPeer::_retry_pending_relists(*bot), c.placed);
  EXPECT_EQ(printed_start("Only "), c.trimmed);
  // The pouch books what the order took from the wallet.
  EXPECT_EQ(bot->get_gold_copper(), model.wallet());
  const auto relist = relist_of("Silk Scrap");
  EXPECT_EQ(relist ? std::optional<std::int64_t>(relist->attempts) : std::nullopt, c.attempts_after);
  if (!c.line.empty()) {
    EXPECT_TRUE(printed(c.line)) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, RelistTable,
    testing::Values(RelistCase{.label = "six_hours_old", .age = 21600, .placed = 1,
                               .line = "Re-placed 'Silk Scrap': 40 x 0g 10s 1c."},
                    // 40 x 1001 = 40040: exactly what is spendable, or a copper more.
                    RelistCase{.label = "cost_at_ceiling", .spare = 40040, .placed = 1,
                               .line = "Re-placed 'Silk Scrap': 40 x 0g 10s 1c."},
                    RelistCase{.label = "cost_one_above_ceiling", .spare = 40039, .placed = 1,
                               .line = "Only 39 unit(s) fit above the reserve; re-placing 39 instead of 40.",
                               .trimmed = true},
                    RelistCase{.label = "one_unit_fits", .spare = 1001, .placed = 1,
                               .line = "Only 1 unit(s) fit above the reserve; re-placing 1 instead of 40.",
                               .trimmed = true},
                    // An order budget of 0g 10s 1c buys exactly one unit.
                    RelistCase{.label = "budget_of_one_unit", .placed = 1,
                               .line = "Re-placed 'Silk Scrap': 1 x 0g 10s 1c.",
                               .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.1001, "min_order_gold": 0.1001})"},
                    // The dialog's total is unreadable: the spend is the price times the units.
                    RelistCase{.label = "dialog_total_unread", .dialog_total = 0, .placed = 1,
                               .line = "Re-placed 'Silk Scrap': 40 x 0g 10s 1c."},
                    // Nothing of the dialog read: booked at the price and units asked.
                    RelistCase{.label = "dialog_unread", .dialog_unread = true, .placed = 1,
                               .line = "Re-placed 'Silk Scrap': 40 x 0g 10s 1c."},
                    RelistCase{.label = "a_second_older", .age = 21601,
                               .line = "Dropping the pending relist of 'Silk Scrap' (360 min old, 0 attempt(s))."},
                    RelistCase{.label = "third_attempt_fails", .attempts = 2, .refuse = true, .attempts_after = 3},
                    RelistCase{.label = "after_three_attempts", .attempts = 3,
                               .line = "Dropping the pending relist of 'Silk Scrap' (1 min old, 3 attempt(s))."},
                    RelistCase{.label = "item_ordered_again", .active = true},
                    RelistCase{.label = "no_bid", .no_bid = true, .attempts_after = 0}),
    [](const auto& info) { return info.param.label; });

TEST_F(UpkeepTest, AWatchedOrderMissedByTheTrackedListIsTrackedAgain) {
  build_upkeep();
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);
  bot->state->set("bot_orders", Json::array());  // an earlier read lost them
  const auto live = BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->size(), 2u);
  EXPECT_TRUE(printed("Tracking 2 standing bot order(s) again (missed by an earlier API read): Glob of Ectoplasm, "
                      "Silk Scrap."));
  EXPECT_EQ(tracked_buys("Silk Scrap"), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 10}}));
}

// After a cancel for a re-placement, the refund is fetched from the box;
// with items in it and Take All not answering yet, the purse may already
// cover the new order, or the wait runs out.
struct CollectCase {
  std::string label;
  std::int64_t spare;  // headroom above the reserve
  std::vector<double> waits;
  std::string line;
  double waited;
  friend void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.label; }
};

class CollectTable : public UpkeepTest, public testing::WithParamInterface<CollectCase> {};

TEST_P(CollectTable, ItemsInTheBoxLeaveTheRefundForTakeAll) {
  const CollectCase& c = GetParam();
  build_upkeep();
  const auto order = model.place_order(SILK, "buy", 1000, 3);
  model.fill(order);  // items wait in the box: the counter does not read 0
  ui->no_take_all = true;
  model.set_wallet(50 * GOLD + c.spare);
  bot->refresh_gold();
  const double start = clock->monotonic();
  EXPECT_FALSE(BotControllerPeer::_collect_after_cancel(*bot, 600, 8000, 1.5, c.waits));
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_DOUBLE_EQ(clock->monotonic() - start, c.waited);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 600);
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).refund_pending);
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, CollectTable,
    testing::Values(
        CollectCase{.label = "purse_covers", .spare = 10000, .waits = {15.0},
                    .line = "The purse already covers the re-placement; the refund is collected with the next Take "
                            "All.",
                    .waited = 1.5},
        CollectCase{.label = "purse_exactly_the_cost", .spare = 8000, .waits = {15.0},
                    .line = "The purse already covers the re-placement; the refund is collected with the next Take "
                            "All.",
                    .waited = 1.5},
        CollectCase{.label = "purse_short", .spare = 7000, .waits = {15.0},
                    .line = "The delivery box could not be collected yet; the refund stays in it for the next Take "
                            "All.",
                    .waited = 16.5},
        CollectCase{.label = "no_waits", .spare = 7000, .waits = {},
                    .line = "The delivery box could not be collected yet; the refund stays in it for the next Take "
                            "All.",
                    .waited = 1.5}),
    [](const auto& info) { return info.param.label; });

TEST_F(UpkeepTest, GroupCancelCoversTheWholeGroupOnlyWhenEveryOrderIsTheBots) {
  build_upkeep();
  LiveBotOrder group{.name = "A", .side = "buy", .price = 150, .quantity = 4, .live_quantity = 4,
                     .same_side_orders = 3, .all_ours = true, .siblings = {{150, 4}, {149, 10}, {150, 1}}};
  const auto all = BotControllerPeer::_group_cancel(*bot, group);
  EXPECT_EQ(all.remaining, 15);
  EXPECT_EQ(all.refund, 2240);
  EXPECT_EQ(all.prices, (std::vector<std::int64_t>{150, 149, 150}));
  LiveBotOrder shared{.name = "A", .side = "buy", .price = 200, .quantity = 9, .live_quantity = 7,
                      .same_side_orders = 2, .all_ours = false, .siblings = {}};
  EXPECT_EQ(BotControllerPeer::_group_cancel(*bot, shared).refund, 1400);
  LiveBotOrder unknown{.name = "A", .side = "buy", .price = 30, .quantity = 5, .live_quantity = 0, .siblings = {}};
  EXPECT_EQ(BotControllerPeer::_group_cancel(*bot, unknown).remaining, 5);
  unknown.quantity = 0;
  EXPECT_EQ(BotControllerPeer::_group_cancel(*bot, unknown).remaining, 1);
}

TEST_F(UpkeepTest, APlayersOrderAtTheBotsRecordedPriceIsLeftAlone) {
  build_upkeep();
  // The bot's order is gone and its record an hour old; the player has 30
  // at the same price, and a rival outbids it.
  bot->state->add_bot_order("Silk Scrap", "buy", 1000, 10);
  bot->state->add_active_order("Silk Scrap");
  clock->advance(3600);
  model.place_order(SILK, "buy", 1000, 30, false);
  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(ui->count("cancel_transaction"), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 30}}));
  EXPECT_TRUE(tracked_buys("Silk Scrap").empty());

  // The bot's own order placed beside it at the same price is the one the
  // join takes; the player's is no order of the bot's.
  const std::int64_t player = model.orders().front().id;
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  EXPECT_EQ(model.orders().size(), 2u);
  const auto live = BotControllerPeer::_live_bot_orders(*bot);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ(live->front().live_quantity, 10);
  EXPECT_EQ(live->front().same_side_orders, 2);
  EXPECT_FALSE(live->front().all_ours);
  const std::vector<TpOrder> orders = model.orders();
  EXPECT_TRUE(std::any_of(orders.begin(), orders.end(), [&](const TpOrder& o) { return o.id == player; }));
}

// The order is not re-placed, and not left under the rival's bid either.
TEST_F(UpkeepTest, AnOrderBudgetBelowOneUnitCancelsTheOutbidOrder) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.1, "min_order_gold": 0.1})");
  bot_buy(SILK, "Silk Scrap", 1000, 1);
  model.rival(SILK, "buy", 1002, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_TRUE(printed("Not repricing 'Silk Scrap': one unit at 0g 10s 3c is more than its 0g 10s 0c order budget; "
                      "cancelling its order rather than leaving it outbid."));
  EXPECT_EQ(ui->count("cancel_transaction"), 1);
  EXPECT_TRUE(account_buys(SILK).empty());
  EXPECT_TRUE(tracked_buys("Silk Scrap").empty());
}

TEST_F(UpkeepTest, AnOrderBudgetOfExactlyOneUnitRepricesThatUnit) {
  build_upkeep(R"({"market_volume": {"enabled": false}, "order_budget_gold": 0.1001, "min_order_gold": 0.1001})");
  bot_buy(SILK, "Silk Scrap", 997, 1);  // Silk's best bid is 1000: re-placed at 1001
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 1);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1001, 1}}));
}

}  // namespace
}  // namespace coinwick::test
