// The money tally: fills of the bot's own orders counted once from the
// transaction history into the state and money_tally.log, the tally report
// and its listing fees, and the track record behind each rank factor.

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <tuple>

#include "common/errors.h"
#include "common/files.h"
#include "market/ledger.h"
#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"
#include "support/io_faults.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

class TallyTest : public UpkeepTest {
 protected:
  std::filesystem::path log_path() const { return folder / "data" / "money_tally.log"; }
  std::string log_text() const { return read_file(log_path()).value_or(""); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A bot order of 10 Silk Scrap that fills a minute later.
  void bot_fill(const std::string& side, std::int64_t price) {
    const std::int64_t id = model.place_order(SILK, side, price, 10);
    bot->state->add_bot_order("Silk Scrap", side, static_cast<double>(price), 10);
    clock->advance(60);
    model.fill(id);
  }
};

TEST_F(TallyTest, TheFirstUpdateStartsTheTallyAndCountsNothingOlder) {
  build_upkeep();
  model.add_history(SILK, "buy", 1000, 5, clock->now() - 7200, clock->now() - 3600);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_EQ(bot->state->get("tally_start"), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(bot->state->get("tally_backfilled"), true);
  EXPECT_TRUE(printed("Money tally: 0 filled buy(s), 0 sale(s); the history log could not be read for profit."));
}

TEST_F(TallyTest, CountsEachFillOnceWithItsLogLineBuysFirst) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot_fill("buy", 1000);
  // The sale completes in the same second as the buy.
  const std::int64_t sell = model.place_order(SILK, "sell", 2000, 10);
  bot->state->add_bot_order("Silk Scrap", "sell", 2000, 10);
  model.fill(sell);
  // A fill of an item the bot never traded is not the bot's.
  model.add_history(ORE, "sell", 180, 3, clock->now() - 30, clock->now());

  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 2);
  EXPECT_TRUE(printed("Money tally: Bought 10 x Silk Scrap for 1g 0s 0c."));
  EXPECT_TRUE(printed("Money tally: Sold 10 x Silk Scrap for 2g 0s 0c (1g 70s 0c after fees)."));
  const auto tally = bot->state->get_money_tally();
  EXPECT_EQ(tally.spent, 10000);
  EXPECT_EQ(tally.earned, 17000);
  EXPECT_EQ(tally.fees, 3000);
  EXPECT_EQ(tally.gross_sales, 20000);
  const std::string when = format_utc_time(clock->now(), "%Y-%m-%dT%H:%M:%S+00:00");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c",
                             when + "\tbuy\t10\tSilk Scrap\t1000\t10000\t0\t-10000\tbuy:5001\t19748",
                             when + "\tsell\t10\tSilk Scrap\t2000\t20000\t3000\t17000\tsell:5002\t19748",
                         }));
  EXPECT_TRUE(printed("Money tally (filled orders only): profit +0g 70s 0c on 10 unit(s) sold (1g 70s 0c after 0g "
                      "30s 0c fees, against 1g 0s 0c paid for them)."));

  // Seen keys are not counted again.
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_EQ(log_lines().size(), 3u);
}

TEST_F(TallyTest, OneHistoryFailingCountsTheOtherAndLeavesTheBackfillForLater) {
  build_upkeep();
  bot->state->set("tally_start", "2023-11-14T00:00:00+00:00");
  bot_fill("buy", 1000);
  web.refuse("/v2/commerce/transactions/history/sells");
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get("tally_backfilled"), false);
  web.refuse("/v2/commerce/transactions/history/buys");
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_TRUE(printed("Money tally: could not read the transaction history; will try again next cycle."));
}

TEST_F(TallyTest, AFullReadThatStopsShortIsNotTakenForTheWholeHistory) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot->state->set("tally_backfilled", false);
  bot->state->add_bot_order("Silk Scrap", "buy", 1000, 250);
  for (int i = 0; i < 250; ++i) model.add_history(SILK, "buy", 1000, 1, clock->now(), clock->now() + 1 + i);
  web.failing_history_page = 1;
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 200);
  EXPECT_EQ(bot->state->get("tally_backfilled"), false);
  web.failing_history_page = -1;
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 50);
  EXPECT_EQ(bot->state->get("tally_backfilled"), true);
}

// The player trades on the same account, on the items the bot trades too.
// The bot bought 10 at 1000 and sold them at 2000: +7,000 and nothing left,
// whatever the player bought and sold by hand beside it, before or after.
TEST_F(TallyTest, ThePlayersHandTradesBesideTheBotAreNotTheBots) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const auto by_hand = [&](const std::string& side, std::int64_t price, std::int64_t units) {
    model.fill(model.place_order(SILK, side, price, units, false));
  };
  by_hand("buy", 1500, 50);  // a dearer hand buy before the bot's
  clock->advance(3600);
  bot_fill("buy", 1000);
  clock->advance(3600);
  by_hand("sell", 3000, 20);  // a hand sale that would use up the bot's lot
  clock->advance(3600);
  bot_fill("sell", 2000);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 2);

  const auto profit = bot->realized_profit();
  ASSERT_TRUE(profit);
  EXPECT_EQ(profit->profit, 7000);
  EXPECT_EQ(profit->units_sold, 10);
  EXPECT_EQ(profit->stock_units, 0);
  EXPECT_EQ(profit->untracked_units, 0);
  EXPECT_TRUE(bot->tally_ledger()->stock.empty());
  EXPECT_EQ(bot->state->get_money_tally().spent, 10000);
  EXPECT_EQ(bot->track_record().items.at("Silk Scrap").sales, 1);
  // The low-traction clock reads the bot's own fills only.
  const auto fills = BotControllerPeer::_bot_fill_times(*bot);
  EXPECT_EQ(fills.at({"Silk Scrap", "sell", 2000}), clock->now());
  EXPECT_EQ(fills.at({"Silk Scrap", "buy", 1000}), clock->now() - 7200 - 60);
}

// The player's earlier hand trades stay out once the bot starts trading the
// item, and are set aside for good instead of being weighed every update.
TEST_F(TallyTest, EarlierHandTradesAreNeverBookedOnceTheBotTradesTheItem) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  model.fill(model.place_order(ECTO, "buy", 1000, 40, false));
  model.fill(model.place_order(ECTO, "sell", 2000, 5, false));
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  // Young enough that an order the bot books now could still be theirs.
  EXPECT_FALSE(bot->state->is_tally_seen("buy:5001"));

  clock->advance(3 * 3600);
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 10);  // a bid that does not fill
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_TRUE(bot->state->is_tally_seen("buy:5001"));
  EXPECT_TRUE(bot->state->is_tally_seen("sell:5002"));
  EXPECT_EQ(bot->state->get_money_tally().buys, 0);
  const auto profit = bot->realized_profit();
  EXPECT_TRUE(!profit || profit->stock_units == 0);
}

// The watch takes the fills of the order the bot placed, not those of a hand
// order placed later at the same item, side and price.
TEST_F(TallyTest, AWatchedOrderDoesNotTakeALaterHandOrderAtItsPrice) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(2 * 3600);
  model.fill(model.place_order(SILK, "buy", 1000, 5, false));
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_EQ(bot->state->get_money_tally().buys, 0);
  const auto watch = bot->state->prune_tally_watch();
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0].filled, 0);
}

// An order the watch no longer holds (it was taken off and its grace ran
// out) is still the bot's by its line in the order journal.
TEST_F(TallyTest, AnOrderTheWatchLetGoIsFoundInTheJournal) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const std::int64_t id = model.place_order(SILK, "buy", 1000, 10);
  bot->model->record_order("Silk Scrap", SILK, "buy", 1000, 10, MarketSnapshot{}, "quick");
  bot->state->set("buy_costs", Json{{"Silk Scrap", 1000}});
  // A hand order of the same item, side and price, hours later.
  clock->advance(2 * 3600);
  const std::int64_t hand = model.place_order(SILK, "buy", 1000, 5, false);
  model.fill(id);
  model.fill(hand);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_TRUE(bot->state->is_tally_seen("buy:5001"));
  EXPECT_FALSE(bot->state->is_tally_seen("buy:5002"));
  EXPECT_EQ(bot->state->get_money_tally().spent, 10000);
}

// The player lists Silk Scrap by hand at the bot's price a few seconds
// before the bot's own listing is confirmed (a pause, a hand trade, a
// resume). Each listing stays whose it is: the player's sales are never the
// bot's, the bot's record goes once its own listing sold out instead of
// standing for the player's, and the player's last sale, hours later, finds
// no order of the bot's in the journal to be taken for.
TEST_F(TallyTest, ThePlayersListingMadeSecondsBeforeTheBotsIsNeverTheBots) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const std::int64_t hand = model.place_order(SILK, "sell", 2000, 6, false);
  clock->advance(3);
  const std::int64_t own = model.place_order(SILK, "sell", 2000, 5);
  bot->state->add_bot_order("Silk Scrap", "sell", 2000, 5);
  bot->model->record_order("Silk Scrap", SILK, "sell", 2000, 5, MarketSnapshot{}, "quick");
  clock->advance(60);
  ASSERT_TRUE(BotControllerPeer::_live_bot_orders(*bot));

  model.fill(hand, 2);
  model.fill(own, 2);
  clock->advance(60);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->listed_units("Silk Scrap"), 3);

  model.fill(own);
  clock->advance(60);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  clock->advance(3600);
  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(bot->state->get_bot_orders().empty());
  EXPECT_EQ(bot->listed_units("Silk Scrap"), 0);

  clock->advance(4 * 3600);
  model.fill(hand, 1);
  clock->advance(60);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  model.fill(hand);
  clock->advance(3600);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_EQ(bot->state->get_money_tally().sales, 2);
  EXPECT_EQ(bot->state->get_money_tally().gross_sales, 5 * 2000);
}

// The player's hand trades are weighed against the order journal on every
// update until they are too old for any order of the bot, and the journal
// keeps its whole history: it is read only as far as it grew since. A line
// changed in place (the bot never does that) is not read again; a line
// appended since is.
TEST_F(TallyTest, TheJournalIsReadOnlyAsFarAsItGrewForEachUnclaimedFill) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot->model->record_order("Silk Scrap", SILK, "buy", 1000, 10, MarketSnapshot{}, "quick");
  model.fill(model.place_order(SILK, "buy", 1500, 5, false));
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);

  const std::filesystem::path journal = bot->model->journal_path;
  std::string text = read_file(journal).value_or("");
  const std::size_t at = text.find("\"price\": 1000");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 13, "\"price\": 2000");
  {
    std::fstream out(journal, std::ios::in | std::ios::out | std::ios::binary);
    out << text;
  }
  clock->advance(60);
  model.fill(model.place_order(SILK, "buy", 2000, 10, false));
  bot->model->record_order("Silk Scrap", SILK, "buy", 3000, 10, MarketSnapshot{}, "quick");
  model.fill(model.place_order(SILK, "buy", 3000, 10, false));
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get_money_tally().spent, 30000);
}

// The low-traction check asks for the bot's fill times every cycle: the
// tally log is read only as far as it grew since (a line changed in place
// further back than the last 4 KB read is not read again; one appended since
// is).
TEST_F(TallyTest, TheBotsFillTimesAreReadOnlyAsFarAsTheLogGrew) {
  build_upkeep();
  const std::string header = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
  const std::string first = "2023-11-01T10:00:00+00:00\tbuy\t10\tSilk Scrap\t1000\t10000\t0\t-10000\tbuy:1\n";
  std::string later;
  for (int key = 2; later.size() <= 4096; ++key) {
    later += "2023-11-01T11:00:00+00:00\tbuy\t1\tGlob of Ectoplasm\t900\t900\t0\t-900\tbuy:" + std::to_string(key) + "\n";
  }
  atomic_write(log_path(), header + first + later);
  const double ten = *market::epoch("2023-11-01T10:00:00+00:00");
  EXPECT_EQ(BotControllerPeer::_bot_fill_times(*bot).at({"Silk Scrap", "buy", 1000}), ten);

  {
    std::fstream out(log_path(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(header.size()));
    out << "2023-11-01T10:30";
  }
  append_line(log_path(), "2023-11-01T12:00:00+00:00\tsell\t10\tSilk Scrap\t2000\t20000\t3000\t17000\tsell:3");
  const auto fills = BotControllerPeer::_bot_fill_times(*bot);
  EXPECT_EQ(fills.at({"Silk Scrap", "buy", 1000}), ten);
  EXPECT_EQ(fills.at({"Silk Scrap", "sell", 2000}), ten + 7200);
}

// The ledger is read once per change of the log and shared: every change of
// the file (a booking, a torn line made whole, a rewrite, its loss, a second
// bot reading the same folder after a kill) shows in the next read, and a
// read that finds nothing new hands out the same ledger.
TEST_F(TallyTest, TheSharedLedgerFollowsEveryChangeOfTheLog) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot_fill("buy", 1000);
  ASSERT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  const auto units = [](const market::LedgerBooks& ledger) {
    std::int64_t held = 0;
    for (const auto& [name, lots] : ledger.stock) {
      for (const market::LedgerLot& lot : lots) held += lot.quantity;
    }
    return held;
  };
  const auto bought = bot->read_tally_ledger();
  ASSERT_TRUE(bought);
  EXPECT_EQ(units(*bought), 10);
  EXPECT_EQ(bot->read_tally_ledger(), bought);  // nothing new: not built again
  EXPECT_EQ(bot->tally_ledger(), bought);

  // A booking.
  bot_fill("sell", 2000);
  ASSERT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  const auto sold = bot->read_tally_ledger();
  ASSERT_TRUE(sold);
  EXPECT_EQ(units(*sold), 0);
  EXPECT_EQ(sold->sale_rows, 1);
  EXPECT_EQ(units(*bought), 10);  // a ledger handed out never changes

  // A line still being written counts once it is whole.
  const std::string line = "2023-11-20T10:00:00+00:00\tbuy\t4\tSilk Scrap\t900\t3600\t0\t-3600\tbuy:77";
  {
    std::ofstream out(log_path(), std::ios::app | std::ios::binary);
    out << line.substr(0, 30);
  }
  EXPECT_EQ(bot->read_tally_ledger(), sold);
  {
    std::ofstream out(log_path(), std::ios::app | std::ios::binary);
    out << line.substr(30) << "\n";
  }
  EXPECT_EQ(units(*bot->read_tally_ledger()), 4);

  // The log written anew with its header alone, then lost, then back.
  const std::string header = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
  atomic_write(log_path(), header);
  ASSERT_TRUE(bot->read_tally_ledger());
  EXPECT_EQ(units(*bot->read_tally_ledger()), 0);
  EXPECT_EQ(bot->read_tally_ledger()->sale_rows, 0);
  std::filesystem::remove(log_path());
  EXPECT_FALSE(bot->read_tally_ledger());
  EXPECT_TRUE(bot->tally_ledger()->stock.empty());
  atomic_write(log_path(), header + line + "\n");
  EXPECT_EQ(units(*bot->read_tally_ledger()), 4);

  // A new bot on the same folder, as after a kill, reads the file afresh.
  bot_fill("buy", 1100);
  build_upkeep();
  ASSERT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(units(*bot->read_tally_ledger()), 14);
}

// A journal line written before lines kept the item's id takes fills by the
// item's name: a fill of another item at the same side, price and time is the
// player's.
TEST_F(TallyTest, AJournalLineWithoutAnIdTakesFillsOfItsOwnItemOnly) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot->model->record_order("Silk Scrap", std::nullopt, "buy", 1000, 10, MarketSnapshot{}, "quick");
  const std::int64_t hand = model.place_order(ECTO, "buy", 1000, 10, false);
  const std::int64_t id = model.place_order(SILK, "buy", 1000, 10);
  clock->advance(2 * 3600);
  model.fill(hand);
  model.fill(id);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  const std::string when = format_utc_time(clock->now(), "%Y-%m-%dT%H:%M:%S+00:00");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c",
                             when + "\tbuy\t10\tSilk Scrap\t1000\t10000\t0\t-10000\tbuy:5002\t19748",
                         }));
}

// The player's list says "alpha dust"; the game calls it "Alpha Dust". The
// bot trades it under the game's name, so its fills are counted and the
// units the delivery box hands over are the bot's to sell.
TEST_F(TallyTest, AnItemListedAsAlphaDustIsCountedAndItsUnitsQueued) {
  constexpr std::int64_t ALPHA = 43;
  model.add_item({.id = ALPHA, .name = "Alpha Dust", .bids = {{1000, 5000}}, .asks = {{2000, 5000}}});
  build_upkeep(R"({"market_volume": {"enabled": false}, "item_source": "lists"})");
  std::filesystem::create_directories(folder / "lists");
  atomic_write(folder / "lists" / "mine.txt", "alpha dust\n");
  DataControllerPeer::name_to_id(*bot->data)["alpha dust"] = ALPHA;
  BotControllerPeer::_money_tally_update(*bot);

  const std::vector<std::string> rotation = bot->data->load_or_fetch_rotation(*bot->state);
  ASSERT_EQ(rotation, std::vector<std::string>{"Alpha Dust"});
  // The buy cycle books its order under the rotation's name.
  const std::int64_t id = model.place_order(ALPHA, "buy", 1000, 2);
  bot->state->add_bot_order(rotation[0], "buy", 1000, 2);
  clock->advance(60);
  model.fill(id);
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_TRUE(printed("Money tally: Bought 2 x Alpha Dust for 0g 20s 0c."));
  // The delivery box names the units as the web API does.
  EXPECT_EQ(bot->data->get_buy_list_items(), std::set<std::string>{"Alpha Dust"});
}

TEST_F(TallyTest, AStopBetweenTheLogLineAndTheSaveCountsTheFillOnce) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot_fill("buy", 1000);
  const std::string saved = read_file(folder / "data" / "bot_state.json").value();
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  // The process ends before the count reached the state file.
  atomic_write(folder / "data" / "bot_state.json", saved);
  build_upkeep();
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);

  EXPECT_EQ(log_lines().size(), 3u);  // the header and the line written twice
  const auto ledger = market::read_ledger(folder / "data");
  ASSERT_TRUE(ledger);
  ASSERT_EQ(ledger->stock.size(), 1u);
  EXPECT_EQ(ledger->stock[0].second.size(), 1u);
  EXPECT_EQ(ledger->stock[0].second[0].quantity, 10);
}

// The state file is rewritten whole on each save: an update that counts
// many fills writes it once for all of them, and what it wrote holds every
// fill it counted.
TEST_F(TallyTest, AnUpdateCountingManyFillsSavesTheStateOnceForThemAll) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Opens as well: the kernel folds a rename into the last queued event
  // when that was a like rename, and each save opens its temporary file.
  ASSERT_GE(::inotify_add_watch(watch, (folder / "data").c_str(), IN_OPEN | IN_MOVED_TO), 0);
  const auto state_writes = [&] {
    int n = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        n += (event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "bot_state.json";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return n;
  };
  const std::vector<std::int64_t> prices{1000, 1010, 1020, 1030, 1040, 1050};
  for (const std::int64_t price : prices) bot_fill("buy", price);
  state_writes();
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 6);
  // The tally's one save, and those of the update's other steps.
  const int writes = state_writes();
  EXPECT_GT(writes, 0);
  EXPECT_LT(writes, 4);
  ::close(watch);

  StateController saved(folder / "data", clock, "bot_state.json", [](std::string_view) {});
  EXPECT_EQ(saved.get_money_tally().buys, 6);
  EXPECT_EQ(saved.get_money_tally().spent, 10 * (1000 + 1010 + 1020 + 1030 + 1040 + 1050));
  for (int id = 5001; id <= 5006; ++id) EXPECT_TRUE(saved.is_tally_seen("buy:" + std::to_string(id))) << id;
}

TEST_F(TallyTest, AFillWhoseLogLineCannotBeWrittenIsNotCounted) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  bot_fill("buy", 1000);
  std::filesystem::create_directory(log_path());
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  EXPECT_TRUE(printed_start("Could not write " + log_path().string() + ": "));
  EXPECT_EQ(bot->state->get_money_tally().buys, 0);
  EXPECT_FALSE(bot->state->is_tally_seen("buy:5001"));

  std::filesystem::remove(log_path());
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get_money_tally().buys, 1);
}

// The ledger the bot keeps sums its sales up instead of keeping each: after
// every change of the log (sales appended, a fill sorting before the last,
// a line torn and completed, the log rewritten, a new bot on the folder as
// after a kill) its sums, its items and its recent sales are what a whole
// replay of the file gives, also when a wider window is asked for.
TEST_F(TallyTest, TheSummedLedgerMatchesAWholeReplayThroughEveryChangeOfTheLog) {
  build_upkeep();
  const std::string header = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
  const auto at = [&](double days_ago) { return format_utc_time(clock->now() - days_ago * 86400.0, "%Y-%m-%dT%H:%M:%S+00:00"); };
  const auto row = [&](double days_ago, const std::string& side, int qty, const std::string& item, int unit,
                       const std::string& key) {
    const int total = qty * unit;
    const int fees = side == "sell" ? total / 10 : 0;
    const int net = side == "sell" ? total - fees : -total;
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", at(days_ago), side, qty, item, unit, total, fees, net, key);
  };
  const auto append = [&](const std::string& text) { std::ofstream(log_path(), std::ios::app | std::ios::binary) << text; };
  // What a whole replay of the file gives, summed the plain way.
  const auto expect_whole = [&](const std::string& what, double window) {
    SCOPED_TRACE(what);
    const auto books = bot->read_tally_ledger(window);
    const auto whole = market::read_ledger(folder / "data");
    ASSERT_TRUE(books);
    ASSERT_TRUE(whole);
    std::int64_t untracked = 0, units = 0, proceeds = 0, fees = 0, cost = 0;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, double>> items;
    std::vector<market::LedgerBooks::RecentSale> recent;
    for (const market::LedgerSale& sale : whole->sales) {
      untracked += sale.untracked;
      if (sale.units != 0) units += sale.units, proceeds += sale.proceeds, fees += sale.fees, cost += sale.cost;
      if (sale.units != 0 && sale.cost > 0) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return std::get<0>(i) == sale.name; });
        if (it == items.end()) it = items.insert(items.end(), {sale.name, 0, 0, 0, 0.0});
        std::get<1>(*it) += 1, std::get<2>(*it) += sale.proceeds, std::get<3>(*it) += sale.cost;
        std::get<4>(*it) += sale.held_hours.value_or(0) * static_cast<double>(sale.cost);
      }
      const auto when = market::epoch(sale.when);
      if (sale.units != 0 && when && clock->now() - *when <= window) {
        recent.push_back({sale.name, *when, sale.proceeds - sale.cost});
      }
    }
    EXPECT_EQ(books->sale_rows, static_cast<std::int64_t>(whole->sales.size()));
    EXPECT_EQ(std::tuple(books->untracked, books->units, books->proceeds, books->fees, books->cost),
              std::tuple(untracked, units, proceeds, fees, cost));
    ASSERT_EQ(books->items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const market::ItemSales& got = books->items[i];
      EXPECT_EQ(std::tuple(got.name, got.sales, got.proceeds, got.cost),
                std::tuple(std::get<0>(items[i]), std::get<1>(items[i]), std::get<2>(items[i]), std::get<3>(items[i])));
      EXPECT_DOUBLE_EQ(got.held, std::get<4>(items[i]));
    }
    std::vector<market::LedgerBooks::RecentSale> kept;
    for (const auto& sale : books->recent) {
      if (clock->now() - sale.at <= window) kept.push_back(sale);
    }
    EXPECT_EQ(kept, recent);
    // Each item's name is one text, however many of its sales are recent.
    std::map<std::string, const std::string*> texts;
    for (const auto& sale : books->recent) {
      EXPECT_EQ(texts.emplace(sale.name.str(), &sale.name.str()).first->second, &sale.name.str()) << sale.name.str();
    }
    EXPECT_EQ(books->stock, whole->stock);
  };

  atomic_write(log_path(), header + row(40, "buy", 10, "Silk Scrap", 100, "buy:1") + row(39, "sell", 4, "Silk Scrap", 150, "sell:2") +
                               row(20, "buy", 5, "Mithril Ore", 50, "buy:3") + row(19, "sell", 2, "Ectoplasm", 900, "sell:4"));
  expect_whole("the first read", 7 * 86400.0);
  append(row(3, "sell", 3, "Mithril Ore", 80, "sell:5") + row(2, "sell", 6, "Silk Scrap", 160, "sell:6"));
  expect_whole("sales appended", 7 * 86400.0);
  {
    // Books a reader holds stay as they were read; once let go, they are
    // summed on in place, not copied.
    std::shared_ptr<const market::LedgerBooks> held = bot->read_tally_ledger(7 * 86400.0);
    const std::int64_t rows = held->sale_rows;
    append(row(2, "sell", 1, "Mithril Ore", 85, "sell:11"));
    std::shared_ptr<const market::LedgerBooks> next = bot->read_tally_ledger(7 * 86400.0);
    EXPECT_EQ(held->sale_rows, rows);
    EXPECT_EQ(next->sale_rows, rows + 1);
    held.reset();
    const market::LedgerBooks* where = next.get();
    next.reset();
    append(row(2, "sell", 1, "Mithril Ore", 85, "sell:12"));
    EXPECT_EQ(bot->read_tally_ledger(7 * 86400.0).get(), where);
  }
  expect_whole("sales summed on in place", 7 * 86400.0);
  append(row(2, "sell", 6, "Silk Scrap", 160, "sell:6"));
  expect_whole("a sale's line written twice", 7 * 86400.0);
  expect_whole("a wider window", 30 * 86400.0);
  append(row(25, "sell", 1, "Mithril Ore", 90, "sell:7"));
  expect_whole("a fill sorting before the last", 30 * 86400.0);
  const std::string torn = row(1, "sell", 1, "Mithril Ore", 95, "sell:8");
  append(torn.substr(0, 20));
  expect_whole("a torn line", 30 * 86400.0);
  append(torn.substr(20));
  expect_whole("the torn line completed", 30 * 86400.0);
  clock->advance(10 * 86400.0);
  expect_whole("ten days on", 30 * 86400.0);
  atomic_write(log_path(), header + row(5, "buy", 2, "Ectoplasm", 700, "buy:9") + row(4, "sell", 2, "Ectoplasm", 900, "sell:10"));
  expect_whole("the log rewritten", 30 * 86400.0);
  build_upkeep();
  expect_whole("a new bot on the folder", 30 * 86400.0);
}

// A new session (a new bot on the folder, as after a restart) takes the
// ledger up from where the last one saved it and reads only what the tally
// appended since: a change further back than the last bytes taken, which an
// append-only log never sees, is not read again. Without the saved state,
// or once the log was rewritten where its last bytes read were, the log is
// read whole.
TEST_F(TallyTest, ANewSessionReadsTheLedgerOnFromWhereTheLastOneSavedIt) {
  build_upkeep();
  const std::string header = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\tkey\n";
  const auto row = [&](int minutes, const std::string& side, int unit, int key) {
    const int total = 10 * unit;
    const int fees = side == "sell" ? total / 10 : 0;
    return fmt::format("{}\t{}\t10\tSilk Scrap\t{}\t{}\t{}\t{}\t{}:{}\n",
                       format_utc_time(clock->now() - 86400.0 + 60.0 * minutes, "%Y-%m-%dT%H:%M:%S+00:00"), side, unit,
                       total, fees, side == "sell" ? total - fees : -total, side, key);
  };
  std::string text = header + row(0, "buy", 100, 1);
  for (int i = 1; i < 80; ++i) text += row(i, i % 2 ? "sell" : "buy", i % 2 ? 130 : 110, i + 1);
  ASSERT_GT(text.size(), 4096u);
  atomic_write(log_path(), text);
  // Sums of a whole read of `bytes`: units sold, their cost, and the units held.
  const auto whole = [&](const std::string& bytes) {
    const std::filesystem::path dir = fresh_temp_dir("cw-ledger-whole");
    atomic_write(dir / "money_tally.log", bytes);
    const auto ledger = market::read_ledger(dir);
    std::filesystem::remove_all(dir);
    std::int64_t units = 0, cost = 0, held = 0;
    for (const market::LedgerSale& sale : ledger->sales) units += sale.units, cost += sale.cost;
    for (const auto& [name, lots] : ledger->stock) {
      for (const market::LedgerLot& lot : lots) held += lot.quantity;
    }
    return std::tuple(units, cost, held);
  };
  const auto books = [&] {
    const auto ledger = bot->read_tally_ledger();
    std::int64_t held = 0;
    for (const auto& [name, lots] : ledger->stock) {
      for (const market::LedgerLot& lot : lots) held += lot.quantity;
    }
    return std::tuple(ledger->units, ledger->cost, held);
  };
  EXPECT_EQ(books(), whole(text));

  // The first buy's price changed in place, as long in bytes, and a sale
  // appended.
  std::string changed = text;
  const std::string first_buy = "\t100\t1000\t0\t-1000\t";
  changed.replace(changed.find(first_buy), first_buy.size(), "\t109\t1090\t0\t-1090\t");
  std::fstream(log_path(), std::ios::in | std::ios::out | std::ios::binary) << changed;
  const std::string sale = row(90, "sell", 140, 99);
  std::ofstream(log_path(), std::ios::app | std::ios::binary) << sale;
  ASSERT_NE(whole(text + sale), whole(changed + sale));
  build_upkeep();
  EXPECT_EQ(books(), whole(text + sale));

  std::filesystem::remove(folder / "data" / "money_tally.log.reader");
  build_upkeep();
  EXPECT_EQ(books(), whole(changed + sale));

  // Rewritten where the last bytes read were: read whole.
  std::string last = changed + sale;
  const std::string last_sale = "\t140\t1400\t140\t1260\t";
  last.replace(last.rfind(last_sale), last_sale.size(), "\t150\t1500\t150\t1350\t");
  std::fstream(log_path(), std::ios::in | std::ios::out | std::ios::binary) << last;
  build_upkeep();
  EXPECT_EQ(books(), whole(last));
}

TEST_F(TallyTest, AppendsStartOnAFreshLineAndAnEmptyFileGetsTheHeader) {
  build_upkeep();
  std::ofstream(log_path()) << "";
  EXPECT_TRUE(BotControllerPeer::_log_tally(*bot, "buy", "Mithril Ore", 3, 1234, 3702, 0, "2024-03-01T10:00:00Z"));
  // A line torn by a crash, then the next append: the fragment goes.
  std::ofstream(log_path(), std::ios::app) << "2024-03-01T11:00:00Z\tbuy\t5\tMith";
  EXPECT_TRUE(BotControllerPeer::_log_tally(*bot, "sell", "Mithril Ore", 1, 1, 1, 2, "2024-03-02T10:00:00Z", "sell:7"));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c",
                             "2024-03-01T10:00:00Z\tbuy\t3\tMithril Ore\t1234\t3702\t0\t-3702",
                             "2024-03-02T10:00:00Z\tsell\t1\tMithril Ore\t1\t1\t2\t-1\tsell:7",
                         }));
  const auto ledger = market::read_ledger(folder / "data");
  ASSERT_TRUE(ledger);
  ASSERT_EQ(ledger->sales.size(), 1u);
  EXPECT_EQ(ledger->sales[0].units, 1);
}

// A sale's line torn by a crash, then the retry of the same fill: the
// fragment must not stay as a line of its own. Its key is cut short, so the
// rule that counts a line written twice once cannot catch it.
TEST_F(TallyTest, ATornSaleLineThenItsRetryCountsTheSaleOnceWithItsFigures) {
  const std::string sale = "2024-03-02T10:00:00Z\tsell\t10\tSilk Scrap\t200\t2000\t300\t1700\tsell:7";
  const struct {
    const char* label;
    std::string torn;  // what reached the file of the sale's line
  } cases[] = {
      {.label = "inside the key", .torn = sale.substr(0, sale.size() - 2)},
      {.label = "inside the net figure", .torn = sale.substr(0, sale.find("\t1700") + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    build_upkeep();
    std::filesystem::remove(log_path());
    ASSERT_TRUE(BotControllerPeer::_log_tally(*bot, "buy", "Silk Scrap", 10, 100, 1000, 0, "2024-03-01T10:00:00Z",
                                              "buy:6"));
    std::ofstream(log_path(), std::ios::app | std::ios::binary) << c.torn;
    ASSERT_TRUE(BotControllerPeer::_log_tally(*bot, "sell", "Silk Scrap", 10, 200, 2000, 300, "2024-03-02T10:00:00Z",
                                              "sell:7"));
    EXPECT_EQ(log_lines().back(), sale);
    const auto ledger = market::read_ledger(folder / "data");
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->sales.size(), 1u);
    EXPECT_EQ(ledger->sales[0].units, 10);
    EXPECT_EQ(ledger->sales[0].proceeds, 1700);
    EXPECT_EQ(ledger->sales[0].cost, 1000);
    EXPECT_EQ(ledger->sales[0].untracked, 0);
    EXPECT_TRUE(ledger->stock.empty());
  }
}

TEST_F(TallyTest, TheReportShowsALossWithItsSignAndTheListingFeesPaid) {
  build_upkeep();
  bot->state->add_bot_order("Silk Scrap", "buy", 2234, 1);
  bot->state->add_bot_order("Silk Scrap", "sell", 1, 250);
  std::ofstream(log_path()) << "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
                            << "2024-03-01T10:00:00Z\tbuy\t1\tSilk Scrap\t2234\t2234\t0\t-2234\n"
                            << "2024-03-02T10:00:00Z\tsell\t1\tSilk Scrap\t1176\t1176\t176\t1000\n";
  model.place_order(SILK, "sell", 1, 250);
  BotControllerPeer::_print_money_tally(*bot);
  EXPECT_TRUE(printed("Money tally (filled orders only): profit -0g 12s 34c on 1 unit(s) sold (0g 10s 0c after 0g "
                      "1s 76c fees, against 0g 22s 34c paid for them); 0g 0s 12c of listing fees already paid on "
                      "unsold listings (net of those: -0g 12s 46c)."));
}

TEST_F(TallyTest, ListingFeesRoundEachListingHalfToEvenWithOneCopperAtLeast) {
  build_upkeep();
  const auto listed = [&](std::int64_t item, const std::string& name, std::int64_t price, std::int64_t units) {
    model.place_order(item, "sell", price, units);
    bot->state->add_bot_order(name, "sell", static_cast<double>(price), static_cast<double>(units));
  };
  listed(SILK, "Silk Scrap", 1, 250);   // 12.5 -> 12
  listed(SILK, "Silk Scrap", 10, 1);    // 0.5 -> 0, at least 1
  listed(SILK, "Silk Scrap", 30, 1);    // 1.5 -> 2
  EXPECT_EQ(bot->open_listing_fees(), 15);
  EXPECT_EQ(bot->state->get("open_listing_fees"), 15);
  web.refuse("/v2/commerce/transactions/current/sells");
  EXPECT_EQ(bot->open_listing_fees(), 0);
  EXPECT_EQ(bot->state->get("open_listing_fees"), 15);  // a failed read keeps the figure
}

// The player's own listings, also of items the bot trades and at the bot's
// price, are not fees the bot paid.
TEST_F(TallyTest, ListingFeesLeaveOutThePlayersListings) {
  build_upkeep();
  bot->state->add_bot_order("Silk Scrap", "buy", 1000, 10);
  model.place_order(SILK, "sell", 2000, 4, false);  // by hand, at the bot's price, an hour before
  clock->advance(3600);
  model.place_order(SILK, "sell", 2000, 12, false);  // by hand, at the bot's price and time, more units
  model.place_order(SILK, "sell", 2000, 10);
  bot->state->add_bot_order("Silk Scrap", "sell", 2000, 10);  // fee 1,000
  model.place_order(SILK, "sell", 3000, 100, false);         // by hand: 15,000
  model.place_order(ECTO, "sell", 5000, 9, false);           // an item the bot never traded
  EXPECT_EQ(bot->open_listing_fees(), 1000);
  EXPECT_EQ(bot->state->get("open_listing_fees"), 1000);

  // An order stored before orders kept their quantity takes its listing
  // whatever the listing holds.
  model.place_order(DUST, "sell", 3000, 7);
  Json orders = bot->state->get("bot_orders");
  orders.push_back(
      {{"name", "Pile of Crystalline Dust"}, {"side", "sell"}, {"price", 3000}, {"placed_at", clock->now()}});
  bot->state->set("bot_orders", orders);
  EXPECT_EQ(bot->open_listing_fees(), 1000 + 1050);
}

TEST_F(TallyTest, NoListingsLeftStoresNoFees) {
  build_upkeep();
  bot->state->set("open_listing_fees", 800);
  EXPECT_EQ(bot->open_listing_fees(), 0);
  EXPECT_EQ(bot->state->get("open_listing_fees"), 0);
}

TEST_F(TallyTest, TrackRecordSumsEachItemAndItsType) {
  build_upkeep();
  std::ofstream(log_path()) << "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n"
                            << "2024-03-01T10:00:00Z\tbuy\t2\tSilk Scrap\t1000\t2000\t0\t-2000\n"
                            << "2024-03-02T10:00:00Z\tsell\t1\tSilk Scrap\t1400\t1400\t200\t1200\n"
                            << "2024-03-02T11:00:00Z\tsell\t1\tSilk Scrap\t1500\t1500\t200\t1300\n"
                            << "2024-03-02T12:00:00Z\tsell\t4\tGlob of Ectoplasm\t100\t400\t60\t340\n"
                            // a lot at no cost (an edited line): its sale has no return to weigh
                            << "2024-03-03T10:00:00Z\tbuy\t3\tPile of Crystalline Dust\t0\t0\t0\t0\n"
                            << "2024-03-03T11:00:00Z\tsell\t3\tPile of Crystalline Dust\t100\t300\t45\t255\n";
  const TrackRecord record = bot->track_record();
  ASSERT_EQ(record.items.size(), 1u);  // the unmatched sale and the one at no cost count for nothing
  EXPECT_EQ(record.items.at("Silk Scrap").sales, 2);
  EXPECT_DOUBLE_EQ(record.items.at("Silk Scrap").roi, 0.25);
  ASSERT_EQ(record.types.size(), 1u);
  EXPECT_DOUBLE_EQ(record.types.at("CraftingMaterial").roi, 0.25);

  std::filesystem::remove(log_path());
  EXPECT_TRUE(bot->track_record().items.empty());
}

struct RankCase {
  std::string label;
  std::optional<TrackTotals> own = std::nullopt;
  std::optional<TrackTotals> type = std::nullopt;
  std::optional<std::pair<double, double>> sold_listed = std::nullopt;
  int reprices = 0;
  double factor;
  std::vector<std::string> reasons;
  friend void PrintTo(const RankCase& c, std::ostream* os) { *os << c.label; }
};

class RankTable : public UpkeepTest, public testing::WithParamInterface<RankCase> {};

TEST_P(RankTable, WeighsRecordCompetitionAndReprices) {
  const RankCase& c = GetParam();
  build_upkeep();  // the floor is the default minimum return, 0.45
  TrackRecord record;
  if (c.own) record.items["Silk Scrap"] = *c.own;
  if (c.type) record.types["CraftingMaterial"] = *c.type;
  std::optional<MarketSnapshot> snap;
  if (c.sold_listed) {
    snap = MarketSnapshot{};
    snap->volume = VolumeRecord{};
    snap->volume->buy_sold_1d = c.sold_listed->first;
    snap->volume->buy_listed_1d = c.sold_listed->second;
  }
  for (int i = 0; i < c.reprices; ++i) bot->state->bump_reprice("buy", "Silk Scrap");
  const RankFactor got = bot->rank_factor("Silk Scrap", snap, record, {{"Silk Scrap", "CraftingMaterial"}});
  EXPECT_NEAR(got.factor, c.factor, 1e-4);
  EXPECT_EQ(got.reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Tally, RankTable,
    testing::Values(
        RankCase{.label = "nothing_known", .factor = 1.0, .reasons = {}},
        RankCase{.label = "worked_example", .own = TrackTotals{3, 0.9}, .sold_listed = std::pair{150.0, 600.0},
                 .reprices = 2, .factor = 1.5 / 1.12 / 1.3,
                 .reasons = {"3 sale(s) returned 90%", "4.0 new bids per unit sold", "repriced 2x before"}},
        RankCase{.label = "own_record_at_the_floor", .own = TrackTotals{4, 0.45}, .type = TrackTotals{20, 1.0},
                 .factor = 1.0, .reasons = {"4 sale(s) returned 45%"}},
        RankCase{.label = "poor_own_record", .own = TrackTotals{10, 0.1}, .factor = 0.5,
                 .reasons = {"10 sale(s) returned 10%"}},
        RankCase{.label = "strong_type", .type = TrackTotals{20, 1.0}, .factor = 1.25,
                 .reasons = {"CraftingMaterial items returned 100%"}},
        RankCase{.label = "competition_two", .sold_listed = std::pair{100.0, 200.0}, .factor = 1.0, .reasons = {}},
        RankCase{.label = "competition_sixteen", .sold_listed = std::pair{10.0, 160.0}, .factor = 1 / 1.72,
                 .reasons = {"16.0 new bids per unit sold"}},
        RankCase{.label = "tie_rounds_to_even", .sold_listed = std::pair{4.0, 9.0}, .factor = 1 / (1 + 0.24 * std::log2(1.125)),
                 .reasons = {"2.2 new bids per unit sold"}},
        RankCase{.label = "floor_of_the_factor", .type = TrackTotals{20, -0.5}, .sold_listed = std::pair{10.0, 160.0},
                 .reprices = 5, .factor = 0.4,
                 .reasons = {"CraftingMaterial items returned -50%", "16.0 new bids per unit sold",
                             "repriced 5x before"}}),
    [](const auto& info) { return info.param.label; });

// The disk fills while a fill's line is appended, right after the line's
// eighth field: what reached the file would read as a whole buy with no
// transaction key, and the retry would add the whole line beside it.
TEST_F(TallyTest, AFullDiskMidLineLeavesNoCutLineAndTheRetryCountsTheFillOnce) {
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  // A ledger with a history, larger than the state file, whose saves the
  // limit below leaves alone.
  std::string before = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
  for (int i = 1; i <= 200; ++i) {
    before += "2023-01-01T00:00:00Z\tbuy\t1\tCopper Ore\t10\t10\t0\t-10\tbuy:" + std::to_string(i) + "\n";
  }
  atomic_write(log_path(), before);
  bot_fill("buy", 1000);
  const std::string when = format_utc_time(clock->now(), "%Y-%m-%dT%H:%M:%S+00:00");
  const std::string eight_fields = when + "\tbuy\t10\tSilk Scrap\t1000\t10000\t0\t-10000";
  {
    FailingWrites full_disk(before.size() + eight_fields.size());
    EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 0);
  }
  EXPECT_TRUE(printed_start("Could not write " + log_path().string() + ": "));
  const auto log_end = [&] { return "the log ends in: " + log_text().substr(before.size() - 40); };
  EXPECT_TRUE(log_text() == before) << log_end();
  EXPECT_EQ(bot->state->get_money_tally().buys, 0);

  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get_money_tally().buys, 1);
  EXPECT_TRUE(log_text() == before + eight_fields + "\tbuy:5001\t19748\n") << log_end();
  const auto ledger = market::read_ledger(folder / "data");
  ASSERT_TRUE(ledger);
  ASSERT_EQ(ledger->stock.size(), 2u);
  EXPECT_EQ(ledger->stock[1].first, "Silk Scrap");
  ASSERT_EQ(ledger->stock[1].second.size(), 1u);
  EXPECT_EQ(ledger->stock[1].second[0].quantity, 10);
}

// A fill whose line could not be written is taken back in memory alone: on a
// full disk the state cannot be saved either, and a claim left in place
// would keep the fill from ever being counted. A fill claimed by a placement
// note (an order the game took before the bot booked it) is taken back from
// the note as well, or the order booked from it would count the units twice.
struct FullDiskCase {
  std::string label;
  friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }
  bool noted = false;  // the order is only noted, not booked yet
};

class FullDiskTable : public TallyTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTable, AFillWhoseLineFailsOnAFullDiskIsCountedOnceTheDiskHasRoom) {
  const FullDiskCase& c = GetParam();
  build_upkeep();
  BotControllerPeer::_money_tally_update(*bot);
  if (c.noted) {
    bot->state->note_pending_placement(
        {.name = "Silk Scrap", .side = "buy", .price = 1000, .quantity = 10, .kind = PlacementKind::replacement});
    const std::int64_t id = model.place_order(SILK, "buy", 1000, 10);
    clock->advance(60);
    model.fill(id);
  } else {
    bot_fill("buy", 1000);
  }
  const auto note_filled = [&]() -> std::int64_t {
    const auto notes = bot->state->get_pending_placements();
    return notes.empty() ? -1 : notes[0].filled;
  };
  {
    FailingWrites full_disk;
    try {
      BotControllerPeer::_money_tally_update(*bot);
    } catch (const IoError&) {
      // The tally report cannot save its figures either: the cycle's error.
    }
  }
  EXPECT_FALSE(bot->state->is_tally_seen("buy:5001"));
  if (c.noted) {
    EXPECT_EQ(note_filled(), 0);
  }
  EXPECT_EQ(BotControllerPeer::_money_tally_update(*bot), 1);
  EXPECT_EQ(bot->state->get_money_tally().buys, 1);
  if (c.noted) {
    EXPECT_EQ(note_filled(), 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Tally, FullDiskTable,
                         testing::Values(FullDiskCase{.label = "booked"}, FullDiskCase{.label = "noted", .noted = true}),
                         [](const auto& info) { return info.param.label; });

// A buy held (its watch entry or, after a stop, its note) may have filled
// units the books lack, bought before the bot's later buys: the profit the
// ledger shows is never above what it would be with them booked, oldest
// first. 10 bought at 1000 and sold for 1500 net each, after the held 10 at
// `held_price`.
struct HeldBuyCase {
  const char* what;
  std::int64_t held_price;
  bool note;  // held as a note noted before a stop, not as a watch entry
  bool held;
  std::int64_t profit;
  bool let_go = false;  // a look finds none of the orders it was held against
  // A tally update reads the whole history before the ledger is written,
  // where an order of the player's made at the click filled this many units
  // and went (none: nothing made at the click filled)...
  bool tallied = false;
  std::int64_t players_filled = 0;
  // ... and that fill was counted before (as another order's).
  bool counted = false;
};
void PrintTo(const HeldBuyCase& c, std::ostream* os) { *os << c.what; }

class HeldBuyProfit : public TallyTest, public testing::WithParamInterface<HeldBuyCase> {};

TEST_P(HeldBuyProfit, TheProfitIsNoHigherThanWereTheHeldUnitsBooked) {
  const HeldBuyCase& c = GetParam();
  build_upkeep();
  const OrderKey key{"Silk Scrap", "buy", c.held_price};
  if (c.note) {
    PendingPlacement note;
    note.name = key.name;
    note.side = key.side;
    note.price = key.price;
    note.quantity = 10;
    note.noted_at = clock->now();
    bot->state->note_pending_placement(note);
    if (c.held) bot->state->hold_pending_placement(key, note.noted_at, true, {1, 2});
  } else {
    bot->state->add_bot_order(key.name, key.side, static_cast<double>(key.price), 10);
    if (c.held) bot->state->hold_tally_watch(key, bot->state->get_tally_watch().back().placed_at, true, {1, 2});
  }
  if (c.players_filled != 0) {
    model.fill(model.place_order(SILK, "buy", c.held_price, 10, false), c.players_filled);
    if (c.counted) bot->state->pass_over_tally_fill("buy:" + std::to_string(model.fills().back().id));
  }
  if (c.let_go || c.tallied) {
    bot->update_money_tally();
  }
  if (c.let_go) {
    ASSERT_TRUE(bot->state->get_pending_placements().empty()) << c.what;
    build_upkeep();  // and a new bot on the folder still knows them
  }
  clock->advance(7200);
  write_tally({{.side = "buy", .qty = 10, .item = "Silk Scrap", .unit = 1000, .ago = 3600},
               {.side = "sell", .qty = 10, .item = "Silk Scrap", .unit = 1765, .fees = 2650, .ago = 1800}});
  const auto profit = bot->realized_profit();
  ASSERT_TRUE(profit) << c.what;
  EXPECT_EQ(profit->profit, c.profit) << c.what;
  // The books themselves are unchanged: the held units are not stock.
  EXPECT_EQ(profit->stock_units, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    TallyTest, HeldBuyProfit,
    testing::Values(HeldBuyCase{"a held watch entry at a dearer price", 1200, false, true, 15000 - 12000},
                    HeldBuyCase{"a held note at a dearer price", 1200, true, true, 15000 - 12000},
                    // Every order it was held against is gone, and none filled:
                    // the hold ends with nothing its units could be.
                    HeldBuyCase{"a held note whose orders went with nothing filled", 1200, true, true, 15000 - 10000,
                                true},
                    HeldBuyCase{"a held entry at a cheaper price", 800, false, true, 15000 - 10000},
                    // Whichever order made at its click is the bot's, it bought none.
                    HeldBuyCase{"a held entry nothing made at its click filled", 1200, false, true, 15000 - 10000,
                                false, true},
                    // 4 of them may be the bot's, bought before the later 10.
                    HeldBuyCase{"a held entry an order made at its click filled 4 of", 1200, false, true,
                                15000 - 4 * 1200 - 6 * 1000, false, true, 4},
                    HeldBuyCase{"a held entry whose click's fills were counted as another order's", 1200, false, true,
                                15000 - 10000, false, true, 4, true},
                    HeldBuyCase{"an entry not held", 1200, false, false, 15000 - 10000}));

}  // namespace
}  // namespace coinwick::test
