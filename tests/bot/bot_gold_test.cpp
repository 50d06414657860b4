// The gold pouch: confirmation on the coin counter, the wallet's place in the
// trust order, the bookkeeping between readings and the money rules.

#include "bot_fixture.h"
#include "common/errors.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using Reading = std::optional<std::int64_t>;

class GoldTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
};

TEST_F(GoldTest, ReadingsABBConfirmB) {
  BotControllerPeer::gold(*bot).copper = 90 * GOLD;
  BotControllerPeer::gold(*bot).spent_since_confirm = 7;
  ui->gold_readings = {Reading(100 * GOLD), Reading(101 * GOLD), Reading(101 * GOLD)};
  EXPECT_EQ(bot->confirm_gold("the buy cycle"), 101 * GOLD);
  EXPECT_EQ(ui->count("read_screen_gold"), 3);
  EXPECT_EQ(BotControllerPeer::gold(*bot).copper, 101 * GOLD);
  EXPECT_EQ(BotControllerPeer::gold(*bot).spent_since_confirm, 0);
  EXPECT_EQ(BotControllerPeer::gold(*bot).confirmed_copper, 101 * GOLD);
  EXPECT_TRUE(printed("Gold confirmed on screen: 101g 0s 0c (+11g 0s 0c vs tracked)"));
}

TEST_F(GoldTest, AFailedReadingBetweenTwoEqualOnesDoesNotConfirm) {
  ui->gold_readings = {Reading(100 * GOLD), std::nullopt, Reading(100 * GOLD), Reading(100 * GOLD)};
  EXPECT_EQ(bot->confirm_gold(), 100 * GOLD);
  EXPECT_EQ(ui->count("read_screen_gold"), 4);
  // After the failed reading the dialog is closed once and the counter
  // settles again; after a good one it is read at once.
  EXPECT_EQ(ui->count("close_trade_window"), 1);
  EXPECT_EQ(ui->count("wait_gold_settled"), 2);
}

TEST_F(GoldTest, WalletTeachesTheReaderAfterFifteenQuietMinutes) {
  ui->counter_unreadable = true;
  clock->advance(20 * 60);
  EXPECT_EQ(bot->confirm_gold(), 120 * GOLD);
  EXPECT_EQ(ui->count("learn_gold_from_value"), 1);
  EXPECT_TRUE(printed_start("Gold reader: learned 4 digit shape(s) from the wallet balance 120g 0s 0c (no coin has moved for "));
  EXPECT_TRUE(printed("Gold confirmed on screen: 120g 0s 0c"));
  EXPECT_EQ(BotControllerPeer::gold(*bot).confirmed_copper, 120 * GOLD);
}

TEST_F(GoldTest, NoTeachingSoonAfterASpend) {
  BotControllerPeer::gold(*bot).copper = 130 * GOLD;
  clock->advance(3600);
  bot->record_spend(GOLD);
  clock->advance(5 * 60);
  ui->counter_unreadable = true;
  EXPECT_EQ(bot->confirm_gold("buying 'Mithril Ore'"), std::nullopt);
  EXPECT_EQ(ui->count("learn_gold_from_value"), 0);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 1);
  EXPECT_TRUE(printed("GOLD NOT CONFIRMED for buying 'Mithril Ore': the panel did not give two matching readings "
                      "(?, ?, ?, ?, ?, ?). Not spending."));
}

TEST_F(GoldTest, CoinMovedBeforeARestartAlsoHoldsTheTeachingBack) {
  bot->state->set("coin_moved_at", clock->now() - 10 * 60);
  ui->counter_unreadable = true;
  EXPECT_EQ(bot->confirm_gold(), std::nullopt);
  EXPECT_EQ(ui->count("learn_gold_from_value"), 0);
  // Fifteen quiet minutes later the wallet may teach.
  clock->advance(5 * 60);
  EXPECT_EQ(bot->confirm_gold(), 120 * GOLD);
}

TEST_F(GoldTest, ATradingPostThatWillNotOpenIsNamed) {
  ui->open = false;
  ui->reopens = false;
  EXPECT_EQ(bot->confirm_gold(), std::nullopt);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 1);
  EXPECT_TRUE(printed("GOLD NOT CONFIRMED for spending: the panel did not give two matching readings (trading post "
                      "not visible). Not spending."));
}

TEST_F(GoldTest, ReuseWithinTenMinutesAndBeforeAnyIncome) {
  model.set_wallet(100 * GOLD);
  ASSERT_EQ(bot->confirm_gold(), 100 * GOLD);
  bot->record_spend(15 * GOLD);
  clock->advance(5 * 60);
  const int reads = ui->count("read_screen_gold");
  EXPECT_EQ(bot->confirm_gold("buying 'Mithril Ore'", true), 85 * GOLD);
  EXPECT_EQ(ui->count("read_screen_gold"), reads);

  // An income ends the reuse: the counter is read again.
  bot->record_income(3 * GOLD);
  EXPECT_TRUE(printed("Gold pouch: +3g 0s 0c collected, 88g 0s 0c now."));
  EXPECT_EQ(bot->confirm_gold("buying 'Mithril Ore'", true), 100 * GOLD);
  EXPECT_GT(ui->count("read_screen_gold"), reads);

  // Past ten minutes a confirmation is not reused either.
  clock->advance(601);
  const int later = ui->count("read_screen_gold");
  bot->confirm_gold("x", true);
  EXPECT_GT(ui->count("read_screen_gold"), later);
}

TEST_F(GoldTest, RefreshTrustsARecentScreenReadingOverTheWallet) {
  ui->gold_readings = {Reading(100 * GOLD)};
  ASSERT_EQ(bot->refresh_gold(true), 100 * GOLD);
  ui->open = false;
  clock->advance(5 * 60);
  EXPECT_EQ(bot->refresh_gold(true), 100 * GOLD);
  EXPECT_FALSE(printed_start("Gold pouch updated"));
}

TEST_F(GoldTest, AWalletAboveThePouchSoonAfterASpendIsApiLag) {
  BotControllerPeer::gold(*bot).copper = 100 * GOLD;
  ui->open = false;
  model.set_wallet(110 * GOLD);
  BotControllerPeer::gold(*bot).last_spend_at = clock->now() - 3 * 60;
  EXPECT_EQ(bot->refresh_gold(true), 100 * GOLD);
  EXPECT_TRUE(printed("Wallet still shows 110g 0s 0c (API lag); using the tracked 100g 0s 0c."));
  BotControllerPeer::gold(*bot).last_spend_at = clock->now() - 15 * 60;
  EXPECT_EQ(bot->refresh_gold(true), 110 * GOLD);
  EXPECT_TRUE(printed("Gold pouch updated: 110g 0s 0c"));
}

TEST_F(GoldTest, TheWebSideLagsAndThePouchKeepsCollectedCoin) {
  ui->gold_readings = {Reading(100 * GOLD)};
  model.set_wallet(100 * GOLD);
  ASSERT_EQ(bot->refresh_gold(true), 100 * GOLD);
  web.lag = 120;
  clock->advance(1000);
  model.set_wallet(103 * GOLD);  // collected in the game; the web API shows 100g for two more minutes
  bot->record_income(3 * GOLD);
  ui->open = false;
  EXPECT_EQ(bot->refresh_gold(true), 103 * GOLD);
  EXPECT_TRUE(printed("Wallet still shows 100g 0s 0c (API lag, collected coin not in it yet); using the tracked "
                      "103g 0s 0c."));
}

TEST_F(GoldTest, UnreadableEverywhereKeepsUnknown) {
  ui->open = false;
  web.refuse("/v2/account/wallet");
  EXPECT_EQ(bot->refresh_gold(true), std::nullopt);
  EXPECT_TRUE(printed("Could not refresh the gold balance; keeping the last known value (unknown)."));
  EXPECT_FALSE(bot->has_gold_reserve());
  EXPECT_TRUE(printed("Gold balance is unknown; refusing to buy."));
  EXPECT_TRUE(bot->is_at_gold_cap());
  EXPECT_EQ(bot->headroom_copper(), std::nullopt);
  EXPECT_EQ(bot->spending_ceiling(), std::nullopt);
}

TEST_F(GoldTest, ReserveCapAndCeilingAtTheirBoundaries) {
  struct Case {
    std::int64_t pouch;
    bool reserve;
    bool cap;
    std::optional<std::int64_t> ceiling;
  };
  for (const Case& c : {Case{.pouch = 51 * GOLD, .reserve = true, .cap = false, .ceiling = GOLD},
                        Case{.pouch = 51 * GOLD - 1, .reserve = true, .cap = true, .ceiling = GOLD - 1},
                        Case{.pouch = 50 * GOLD, .reserve = true, .cap = true, .ceiling = std::nullopt},
                        Case{.pouch = 50 * GOLD - 1, .reserve = false, .cap = true, .ceiling = std::nullopt}}) {
    BotControllerPeer::gold(*bot).copper = c.pouch;
    EXPECT_EQ(bot->has_gold_reserve(), c.reserve) << c.pouch;
    EXPECT_EQ(bot->is_at_gold_cap(), c.cap) << c.pouch;
    EXPECT_EQ(bot->spending_ceiling(), c.ceiling) << c.pouch;
  }
  EXPECT_TRUE(printed("Only 50.00 gold in storage, below the 50 gold reserve. Not buying anything else."));
}

TEST_F(GoldTest, SpendsAndIncomeMoveThePouch) {
  bot->record_spend(5 * GOLD);  // no pouch yet: dropped
  EXPECT_TRUE(lines.empty() || !printed_start("Gold pouch:"));
  BotControllerPeer::gold(*bot).copper = 100 * GOLD;
  bot->record_spend(0);
  bot->record_spend(25 * GOLD);
  EXPECT_EQ(BotControllerPeer::gold(*bot).copper, 75 * GOLD);
  EXPECT_EQ(BotControllerPeer::gold(*bot).spent_since_confirm, 25 * GOLD);
  EXPECT_TRUE(printed("Gold pouch: -25g 0s 0c committed, 75g 0s 0c left."));
  EXPECT_DOUBLE_EQ(bot->state->get("coin_moved_at").get<double>(), clock->now());
  bot->record_income(3 * GOLD);
  EXPECT_EQ(BotControllerPeer::gold(*bot).spent_since_confirm, 25 * GOLD);
  BotControllerPeer::gold(*bot).copper = 1234567;
  EXPECT_DOUBLE_EQ(*bot->get_gold(), 123.4567);
}

TEST_F(GoldTest, PausesBetweenScreenActionsFollowTheSpeedSetting) {
  ui->input->settings().set_pause_scale(0.4);
  const double before = clock->slept();
  bot->human_like_delay(5.0, 5.0);
  EXPECT_NEAR(clock->slept() - before, 2.0, 1e-9);
  bot->human_like_delay(30.0, 30.0);  // a break, not scaled
  EXPECT_NEAR(clock->slept() - before, 32.0, 1e-9);
  bot->human_like_delay(3.0, 1.0);
  EXPECT_GE(clock->slept() - before, 32.0 + 0.4);
  EXPECT_LE(clock->slept() - before, 32.0 + 1.2);
}

TEST_F(BotTest, ReserveAndHeadroomSettings) {
  struct Case {
    std::string config;
    double reserve;
    double headroom;
  };
  for (const Case& c : {Case{R"({"gold_reserve": 0})", 0.0, 1.0}, Case{"{}", 50.0, 1.0},
                        Case{R"({"gold_reserve": 20, "min_buy_headroom_gold": 2.5})", 20.0, 2.5}}) {
    build(c.config);
    EXPECT_DOUBLE_EQ(bot->gold_reserve(), c.reserve) << c.config;
    EXPECT_DOUBLE_EQ(BotControllerPeer::gold(*bot).min_buy_headroom, c.headroom) << c.config;
  }
  // A reserve that cannot be used is never the looser default: no start.
  for (const char* config : {R"({"gold_reserve": -5})", R"({"gold_reserve": "20"})", R"({"gold_reserve": [1]})"}) {
    bot.reset();
    EXPECT_THROW(build(config), IncompatibleSetup) << config;
  }
}

}  // namespace
}  // namespace coinwick::test
