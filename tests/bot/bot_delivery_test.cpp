// Collecting the delivery box, cancel refunds, collected.log and the
// inventory sync, on the scripted trading post.

#include <fstream>
#include <functional>
#include <regex>

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

constexpr const char* DELIVERY_ORE = "Mithril Ore";
constexpr std::int64_t DELIVERY_ORE_ID = 19700;

class DeliveryTest : public BotTest {
 protected:
  void make() {
    std::filesystem::remove(folder / "data" / "bot_state.json");
    std::filesystem::remove(folder / "data" / "collected.log");
    lines.clear();
    // An empty box, and long enough ago that a lagging web API shows it so.
    model.take_all();
    clock->advance(200);
    build();
    DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = DELIVERY_ORE_ID;
    bot->refresh_gold(true);
  }
  // Units of ore bought by hand into the box, and coins refunded into it.
  void deliver(std::int64_t units, std::int64_t coins = 0) {
    if (units > 0) model.fill(model.place_order(DELIVERY_ORE_ID, "buy", 150, units, false));
    if (coins > 0) model.cancel(model.place_order(DELIVERY_ORE_ID, "buy", coins, 1, false));
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::ifstream in(folder / "data" / "collected.log");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find('\t') + 1));
    return out;
  }
  std::int64_t collected(const std::string& name = DELIVERY_ORE) const {
    return find_item(bot->state->get_collected(), name).value_or(0);
  }
  std::int64_t bag_check() const {
    const auto check = bot->state->get_bag_check();
    return check ? check->remaining : 0;
  }
};

TEST_F(DeliveryTest, EveryUnitLeavingTheBoxIsBookedOnce) {
  struct Case {
    const char* what = "";
    std::int64_t units = 0, coins = 0;
    std::deque<std::optional<int>> counter = {};  // before, after
    std::vector<TakeAllSnapshot> recent = {};  // earlier takes, one each
    std::vector<std::int64_t> refunds_taken = {};  // coins of earlier takes, one take each
    std::optional<std::int64_t> refund = std::nullopt;
    bool api_down = false;
    bool api_behind = false;
    std::int64_t left_in_box = 0;  // units Take All leaves in the box (bags full)
    enum { queued, bot_order, stranger } owner = queued;
    // Expected:
    bool click = true;
    std::int64_t booked = 0;
    std::int64_t blind = 0;
    std::vector<std::string> logged = {};
    std::optional<std::int64_t> credited = std::nullopt;
    bool result = true;
    std::vector<std::string> said = {};
  };
  const std::vector<Case> cases{
      {.what = "counter and API agree",
       .units = 2,
       .counter = {2, 0},
       .booked = 2,
       .logged = {"2\tMithril Ore"},
       .said = {"Delivery box shows 2 item(s); the API lists {'Mithril Ore': 2}.",
                "Obtained 2 x Mithril Ore (queued for sale)."}},
      {.what = "the counter counts names", .units = 3, .counter = {1, 0}, .booked = 3, .logged = {"3\tMithril Ore"}},
      {.what = "the counter disagrees: a bag check",
       .units = 3,
       .counter = {4, 0},
       .blind = 4,
       .logged = {"4\t?"},
       .said = {"Delivery box shows 4 item(s); the API has not caught up (contents found from the bags after "
                "collecting).",
                "Collected 4 item(s) without the API's list; the sell cycle will find the bot's items in the bags in "
                "game."}},
      {.what = "the API still lists a recent take",
       .units = 2,
       .counter = {2, 0},
       .recent = {TakeAllSnapshot{.items = ItemUnits{{"Mithril Ore", 2}}, .coins = 0, .blind = 0}},
       .blind = 2,
       .logged = {"2\t?"},
       .said = {"The delivery API still lists 2 x Mithril Ore, collected in the last 15 min; not counting it again."}},
      {.what = "two recent takes of the item: both are discounted",
       .units = 5,
       .counter = {1, 0},
       .recent = {TakeAllSnapshot{.items = ItemUnits{{"Mithril Ore", 2}}, .coins = 0, .blind = 0},
                  TakeAllSnapshot{.items = ItemUnits{{"Mithril Ore", 2}}, .coins = 0, .blind = 0}},
       .booked = 1,
       .logged = {"1\tMithril Ore"},
       .said = {"The delivery API still lists 4 x Mithril Ore, collected in the last 15 min; not counting it again.",
                "Obtained 1 x Mithril Ore (queued for sale)."}},
      {.what = "counter unreadable, the API lists only a recent take",
       .units = 2,
       .counter = {std::nullopt},
       .recent = {TakeAllSnapshot{.items = ItemUnits{{"Mithril Ore", 2}}, .coins = 0, .blind = 0}},
       .click = false,
       .result = false,
       .said = {"Delivery box is empty."}},
      {.what = "a recent blind take withholds trust",
       .units = 2,
       .counter = {2, 0},
       .recent = {TakeAllSnapshot{.items = ItemUnits{}, .coins = 0, .blind = 3}},
       .blind = 2,
       .logged = {"2\t?"}},
      {.what = "nothing on screen, the API lags",
       .units = 2,
       .counter = {0},
       .click = false,
       .result = false,
       .said = {"No items in the delivery box on screen; the API is still reporting an earlier delivery.",
                "Delivery box is empty."}},
      {.what = "coins only",
       .coins = 2000,
       .counter = {0},
       .credited = 2000,
       .said = {"Delivery box holds 0g 20s 0c."}},
      {.what = "the API lists two recent refunds as one sum",
       .coins = 2000,
       .counter = {0},
       .refunds_taken = {800, 1200},
       .click = false,
       .result = false,
       .said = {"The delivery API still lists 0g 20s 0c, collected in the last 15 min; not counting it again.",
                "Delivery box is empty."}},
      {.what = "a waiting refund the API does not show yet",
       .coins = 500,
       .counter = {0},
       .refund = 500,
       .api_behind = true,
       .credited = 500,
       .result = false},
      {.what = "neither source readable",
       .units = 2,
       .counter = {std::nullopt},
       .api_down = true,
       .click = false,
       .result = false,
       .said = {"Could not read the delivery box (neither the API nor the counter on screen); not collecting blind."}},
      {.what = "counter unreadable, a refund waiting: the refund road",
       .coins = 500,
       .counter = {std::nullopt, std::nullopt},
       .refund = 500,
       .api_behind = true,
       .click = false,
       .result = false,
       .said = {"Delivery box counter is unreadable; leaving the refund for the normal Take All step."}},
      {.what = "bags full: only what left is booked",
       .units = 3,
       .counter = {3, 1},
       .booked = 3,
       .logged = {"3\tMithril Ore"},
       .said = {"Delivery box still shows 1 item(s) after Take All (bags full?)."}},
      {.what = "bags full: the unit left in the box is not booked yet",
       .units = 3,
       .counter = {3, 1},
       .left_in_box = 1,
       .booked = 2,
       .logged = {"2\tMithril Ore"},
       .said = {"Obtained 2 x Mithril Ore (queued for sale)."}},
      {.what = "bags full: nothing left the box",
       .units = 3,
       .counter = {3, 3},
       .left_in_box = 3,
       .said = {"Delivery box still shows 3 item(s) after Take All (bags full?)."}},
      {.what = "someone else's item is not sold",
       .units = 2,
       .counter = {2, 0},
       .owner = Case::stranger,
       .said = {"Obtained 2 x Mithril Ore (not a buy-list item; not selling)."}},
      {.what = "AFillOfAnItemWithATrackedBuyOrderIsQueued",
       .units = 2,
       .counter = {2, 0},
       .owner = Case::bot_order,
       .booked = 2,
       .logged = {"2\tMithril Ore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    for (const TakeAllSnapshot& take : c.recent) {
      bot->state->remember_take_all(take);
      clock->advance(300);
    }
    for (const std::int64_t coins : c.refunds_taken) {
      bot->state->remember_take_all(TakeAllSnapshot{.items = ItemUnits{}, .coins = coins, .blind = 0});
      clock->advance(300);
    }
    web.lag = 0;
    deliver(c.units, c.coins);
    if (c.api_behind) web.lag = 100;
    if (c.api_down) web.refuse("/v2/commerce/delivery");
    if (c.owner == Case::queued) bot->state->add_pending_sell(DELIVERY_ORE);
    if (c.owner == Case::bot_order) bot->state->add_bot_order(DELIVERY_ORE, "buy", 150, 10);
    if (c.refund) {
      BotControllerPeer::pacing(*bot).refund_pending = true;
      BotControllerPeer::pacing(*bot).pending_refund_copper = *c.refund;
    }
    ui->counter_readings = c.counter;
    const int takes = ui->take_alls;
    // What the full bags refuse is back in the box before the settle wait ends.
    if (c.left_in_box != 0) clock->after(1.0, [&] { deliver(c.left_in_box); });

    EXPECT_EQ(bot->run_take_all_cycle(), c.result);
    EXPECT_EQ(ui->take_alls - takes, c.click ? 1 : 0);
    EXPECT_EQ(collected(), c.booked);
    EXPECT_EQ(bag_check(), c.blind);
    EXPECT_EQ(log_lines(), c.logged);
    if (c.credited) {
      EXPECT_TRUE(printed_start("Gold pouch: +" + UIController::_copper_text(*c.credited) + " collected"));
    }
    for (const auto& line : c.said) EXPECT_TRUE(printed(line)) << line;
    if (c.click) {
      EXPECT_FALSE(BotControllerPeer::pacing(*bot).refund_pending);
      EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 0);
      // The take is remembered with what left the box unnamed.
      const auto last = bot->state->last_take_all();
      ASSERT_TRUE(last);
      EXPECT_EQ(last->snapshot.blind.value_or(0), c.blind);
      // A second look, the web API caught up, finds nothing new to book
      // (but what was left in the box).
      web.lag = 0;
      ui->counter_readings.clear();
      const std::int64_t before = collected() + bag_check();
      bot->run_take_all_cycle();
      EXPECT_EQ(collected() + bag_check(), before + c.left_in_box);
    }
    web.lag = 0;
    web.unrefuse_all();
  }
}

TEST_F(DeliveryTest, AStopInTheSettleWaitStillBooksTheTake) {
  struct Case {
    const char* what = "";
    std::deque<std::optional<int>> counter = {};
    std::int64_t booked = 0, blind = 0;
  };
  for (const Case& c : {Case{.what = "named", .counter = {2}, .booked = 2},
                        Case{.what = "not named", .counter = {5}, .blind = 5}}) {
    SCOPED_TRACE(c.what);
    make();
    deliver(2);
    bot->state->add_pending_sell(DELIVERY_ORE);
    ui->counter_readings = c.counter;
    clock->after(1.0, [] { throw BotStopped("stop requested"); });
    EXPECT_THROW(bot->run_take_all_cycle(), BotStopped);
    EXPECT_EQ(ui->take_alls, 1);
    EXPECT_EQ(collected(), c.booked);
    EXPECT_EQ(bag_check(), c.blind);
    EXPECT_TRUE(bot->state->last_take_all());
    ui->take_alls = 0;
  }
}

TEST_F(DeliveryTest, ATakeFromAnotherTabGoesHomeFirst) {
  make();
  deliver(2);
  bot->state->add_pending_sell(DELIVERY_ORE);
  ui->active_tab = "mytrans.png";
  ui->calls.clear();
  EXPECT_TRUE(bot->run_take_all_cycle());
  const auto at = [&](const std::string& call) {
    return std::find(ui->calls.begin(), ui->calls.end(), call) - ui->calls.begin();
  };
  EXPECT_LT(at("switch_to_tab home.png"), at("read_delivery_item_count"));
  EXPECT_EQ(collected(), 2);

  deliver(1);
  ui->active_tab = "mytrans.png";
  ui->refused_tabs = {"home.png"};
  EXPECT_FALSE(bot->run_take_all_cycle());
  EXPECT_EQ(ui->take_alls, 1);
  EXPECT_TRUE(printed("Could not open the Home tab to read the delivery box; leaving it for now."));
  BotControllerPeer::pacing(*bot).refund_pending = true;
  EXPECT_FALSE(bot->collect_cancel_refund(300, 0));
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).refund_pending);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 300);
}

TEST_F(DeliveryTest, CancelRefunds) {
  make();
  // The box holds items: the refund waits for the full take, and adds up.
  deliver(3);
  EXPECT_FALSE(bot->collect_cancel_refund(1200, 0));
  EXPECT_TRUE(printed("Delivery box counter is 3 item(s); leaving the refund for the normal Take All step."));
  EXPECT_FALSE(bot->collect_cancel_refund(800, 0));
  EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 2000);
  EXPECT_TRUE(BotControllerPeer::pacing(*bot).refund_pending);
  model.take_all();

  // An empty box: taken at once, credited once, remembered as coins.
  deliver(0, 2000);
  clock->advance(20);
  EXPECT_TRUE(bot->collect_cancel_refund(0, 0));
  EXPECT_TRUE(printed("Collected the cancelled order's refund (Take All)."));
  EXPECT_TRUE(printed_start("Gold pouch: +0g 20s 0c collected"));
  EXPECT_FALSE(BotControllerPeer::pacing(*bot).refund_pending);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).pending_refund_copper, 0);
  EXPECT_EQ(bot->state->last_take_all()->snapshot.coins, 2000);
  // The lagging API still lists those coins: not counted again.
  clock->advance(5);
  web.lag = 10;
  ui->counter_readings = {0};
  EXPECT_FALSE(bot->run_take_all_cycle());
  EXPECT_TRUE(printed("The delivery API still lists 0g 20s 0c, collected in the last 15 min; not counting it again."));
  EXPECT_TRUE(printed("Delivery box is empty."));
}

TEST_F(DeliveryTest, CollectedLogLines) {
  make();
  BotControllerPeer::_log_collected(*bot, "?", 4);
  BotControllerPeer::_log_collected(*bot, DELIVERY_ORE, 7);
  std::ifstream in(folder / "data" / "collected.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string stamp = format_local_time(clock->now(), "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(text, stamp + "\t4\t?\n" + stamp + "\t7\tMithril Ore\n");
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // A folder where the log goes: one line, no exception.
  std::filesystem::remove(folder / "data" / "collected.log");
  std::filesystem::create_directories(folder / "data" / "collected.log");
  BotControllerPeer::_log_collected(*bot, DELIVERY_ORE, 1);
  EXPECT_TRUE(printed_start("Could not write " + (folder / "data" / "collected.log").string() + ": "));
}

// A line torn by a crash (its write never finished) is cut back before the
// next line is added, and the reader passes over a last line without its end.
TEST_F(DeliveryTest, ATornCollectedLogLineIsNeverReadAndIsCutBeforeTheNext) {
  make();
  const std::filesystem::path path = folder / "data" / "collected.log";
  const std::string earlier = format_local_time(clock->now() - 3600, "%Y-%m-%d %H:%M:%S");
  atomic_write(path, earlier + "\t4\tMithril Ore\n" + earlier + "\t2\tAlp");
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Mithril Ore"}));

  BotControllerPeer::_log_collected(*bot, "Beta", 1);
  const std::string now = format_local_time(clock->now(), "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(read_file(path), earlier + "\t4\tMithril Ore\n" + now + "\t1\tBeta\n");
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Beta", "Mithril Ore"}));
}

// The bot keeps what it read of the log and reads only what was appended
// since, so each look must still see the file as it stands.
TEST_F(DeliveryTest, RecentDeliveriesFollowTheLogAsItStands) {
  make();
  const std::filesystem::path path = folder / "data" / "collected.log";
  const auto line = [&](double days_ago, const std::string& name) {
    return format_local_time(clock->now() - days_ago * 86400, "%Y-%m-%d %H:%M:%S") + "\t1\t" + name + "\n";
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::set<std::string> want;
  };
  const std::vector<Step> steps = {
      {"a line", [&] { BotControllerPeer::_log_collected(*bot, "Alpha", 1); }, {"Alpha"}},
      {"another line", [&] { BotControllerPeer::_log_collected(*bot, "Beta", 2); }, {"Alpha", "Beta"}},
      {"written anew in place, shorter",
       [&] {
         std::ofstream out(path, std::ios::binary | std::ios::trunc);
         out << line(1, "Gamma");
       },
       {"Gamma"}},
      {"replaced by another file", [&] { atomic_write(path, line(2, "Delta")); }, {"Delta"}},
      {"removed", [&] { std::filesystem::remove(path); }, {}},
      {"written again", [&] { BotControllerPeer::_log_collected(*bot, "Epsilon", 1); }, {"Epsilon"}},
      {"aged out", [&] { clock->advance((BotController::RECOVER_DAYS + 1) * 86400.0); }, {}},
      {"an older line after a newer one",
       [&] {
         BotControllerPeer::_log_collected(*bot, "Zeta", 1);
         append_line(path, line(20, "Eta").substr(0, line(20, "Eta").size() - 1));
         append_line(path, line(3, "Theta").substr(0, line(3, "Theta").size() - 1));
       },
       {"Theta", "Zeta"}},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), step.want) << step.what;
  }
}

// A new session takes up the log's reading where the last one saved it and
// reads only what was appended since: a change further back than the last
// bytes read, which an append-only log never sees, is not read again.
// Without the saved state, or once the log was rewritten where its last
// bytes read were, it is read whole.
TEST_F(DeliveryTest, ANewSessionReadsTheCollectedLogOnFromWhereTheLastOneSavedIt) {
  make();
  const std::filesystem::path path = folder / "data" / "collected.log";
  const auto line = [&](const std::string& name) {
    return format_local_time(clock->now() - 3600, "%Y-%m-%d %H:%M:%S") + "\t1\t" + name + "\n";
  };
  std::string text = line("Gamma");
  while (text.size() < 5000) text += line("Alpha");
  atomic_write(path, text);
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Alpha", "Gamma"}));

  std::string changed = text;
  changed.replace(changed.find("Gamma"), 5, "Omega");
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << changed;
  BotControllerPeer::_log_collected(*bot, "Beta", 1);
  build();
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Alpha", "Beta", "Gamma"}));
  std::filesystem::remove(path.string() + ".reader");
  build();
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Alpha", "Beta", "Omega"}));

  // Rewritten where the last bytes read were.
  std::string last = read_file(path).value_or("");
  last.replace(last.rfind("Beta"), 4, "Zeta");
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << last;
  build();
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Alpha", "Omega", "Zeta"}));
}

// ---- the inventory sync ----------------------------------------------------------------

TEST_F(DeliveryTest, SyncBelievesFewerUnitsOnlyAfterTheApiLag) {
  struct Case {
    const char* what = "";
    std::int64_t in_bags = 0;
    double ago = 0;
    std::int64_t after = 0;
    std::string said;
    std::int64_t held = 7;  // the units the bot's books hold unsold
  };
  const std::vector<Case> cases{
      {"fewer, just collected", 2, 100, 5,
       "Inventory sync: 'Mithril Ore' shows 2 in the bags but was collected 100s ago (inventory API lag); keeping 5 "
       "queued for sale."},
      {"fewer, after the lag", 2, 1000, 2, "Inventory sync: 'Mithril Ore' is 2 in the bags (recorded 5); correcting."},
      {"none, after the lag", 0, 1000, 0,
       "Inventory sync: 'Mithril Ore' is no longer in the bags (recorded 5); dropping it from the sell queue."},
      {"more, at once", 7, 10, 7, "Inventory sync: 'Mithril Ore' is 7 in the bags (recorded 5); correcting."},
      {"none, just collected", 0, 10, 5,
       "Inventory sync: 'Mithril Ore' shows 0 in the bags but was collected 10s ago (inventory API lag); keeping 5 "
       "queued for sale."},
      // The player's own 40 beside the bot's 5 are never queued: more units
      // than recorded come back only as far as the books hold them unsold.
      {"more, the rest the player's", 45, 10, 5,
       "Inventory sync: 'Mithril Ore' is 45 in the bags (recorded 5); the bot's books hold no more of it unsold, so "
       "the rest are not the bot's. Keeping 5 queued for sale.",
       5},
      {"more, some of them the bot's", 45, 10, 12,
       "Inventory sync: 'Mithril Ore' is 45 in the bags (recorded 5); the bot's books hold 12 of it unsold. Queueing "
       "12 for sale.",
       12},
      {"more, without books", 45, 10, 5,
       "Inventory sync: 'Mithril Ore' is 45 in the bags (recorded 5); the bot's books hold no more of it unsold, so "
       "the rest are not the bot's. Keeping 5 queued for sale.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    model.take_all();
    model.take_from_bags(DELIVERY_ORE_ID, 1000000);
    if (c.in_bags) model.put_in_bags(DELIVERY_ORE_ID, c.in_bags);
    bot->state->add_collected(DELIVERY_ORE, 5);
    std::filesystem::remove(folder / "data" / "money_tally.log");
    if (c.held) book_fills({{.item = DELIVERY_ORE, .units = c.held, .unit = 150}});
    clock->advance(c.ago);
    EXPECT_EQ(bot->sync_inventory(true), c.after != 5);
    EXPECT_EQ(collected(), c.after);
    EXPECT_TRUE(printed(c.said)) << c.said;
    EXPECT_EQ(printed("Inventory sync complete."), c.after != 5);
  }
}

TEST_F(DeliveryTest, SyncReaddsRecentDeliveriesAndWaitsItsInterval) {
  make();
  model.add_item({.id = 1, .name = "Alpha", .bids = {}, .asks = {}});
  DataControllerPeer::name_to_id(*bot->data)["alpha"] = 1;
  model.put_in_bags(DELIVERY_ORE_ID, 4);
  model.put_in_bags(1, 2);
  const auto stamp = [&](double days_ago) {
    return format_local_time(clock->now() - days_ago * 86400, "%Y-%m-%d %H:%M:%S");
  };
  {
    std::ofstream log(folder / "data" / "collected.log");
    log << stamp(3) << "\t4\tMithril Ore\n"
        << stamp(1) << "\t2\tAlpha\r\n"
        << stamp(15) << "\t9\tOld\n"
        << "two\tfields\n"
        << "yesterday\t1\tBadTime\n";
  }
  EXPECT_EQ(BotControllerPeer::_recently_delivered(*bot), (std::set<std::string>{"Alpha", "Mithril Ore"}));
  book_fills({{.item = DELIVERY_ORE, .units = 4, .unit = 150}, {.item = "Alpha", .units = 2, .unit = 100}});
  EXPECT_TRUE(bot->sync_inventory(true));
  EXPECT_EQ(bot->state->get_collected(), (ItemUnits{{"Alpha", 2}, {DELIVERY_ORE, 4}}));
  EXPECT_TRUE(printed("Inventory sync: 2 x 'Alpha' (delivered to the bot recently) is in the bags but not queued; "
                      "adding it to the sell queue."));

  // Unforced within the interval: nothing read, nothing said.
  clock->advance(60);
  const size_t said = lines.size();
  EXPECT_FALSE(bot->sync_inventory(false));
  EXPECT_EQ(lines.size(), said);

  // Listed already: a recent delivery is not added back.
  bot->state->clear_collected("Alpha");
  bot->state->add_bot_order("Alpha", "sell", 100, 2);
  EXPECT_FALSE(bot->sync_inventory(true));
  EXPECT_FALSE(find_item(bot->state->get_collected(), "Alpha"));
}

TEST_F(DeliveryTest, ARecentDeliveryQueuesOnlyUnitsTheBooksHoldUnsold) {
  // The bot collected 10 three days ago and sold them; its record is gone.
  // The player's own 40 are in the bags.
  make();
  model.put_in_bags(DELIVERY_ORE_ID, 40);
  {
    std::ofstream log(folder / "data" / "collected.log");
    log << format_local_time(clock->now() - 3 * 86400, "%Y-%m-%d %H:%M:%S") << "\t10\tMithril Ore\n";
  }
  book_fills({{.item = DELIVERY_ORE, .units = 10, .unit = 150}, {.item = DELIVERY_ORE, .units = 10, .unit = 200, .sale = true}});
  EXPECT_FALSE(bot->sync_inventory(true));
  EXPECT_TRUE(bot->state->get_collected().empty());
  EXPECT_TRUE(printed("Inventory sync: 40 x 'Mithril Ore' is in the bags, but the bot's books hold none of it unsold; "
                      "leaving them (not the bot's)."));

  // Three of the ten still unsold: those three are queued, no more.
  book_fills({{.item = DELIVERY_ORE, .units = 10, .unit = 150}, {.item = DELIVERY_ORE, .units = 7, .unit = 200, .sale = true}});
  EXPECT_TRUE(bot->sync_inventory(true));
  EXPECT_EQ(collected(), 3);
  EXPECT_TRUE(printed("Inventory sync: 3 x 'Mithril Ore' (delivered to the bot recently) is in the bags but not "
                      "queued; adding it to the sell queue."));
}

}  // namespace
}  // namespace coinwick::test
