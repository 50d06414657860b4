// Opening trading-post tabs: the refused tab, hung item lists and their
// recovery, the remembered active tab; and the results region.

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

class TabsTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
  Json active() const { return bot->state->get("active_tab"); }
};

TEST_F(TabsTest, ADisabledTransactionsTabIsRefusedWithoutTouchingTheScreen) {
  BotControllerPeer::tabs(*bot).transactions_enabled = false;
  EXPECT_FALSE(bot->ensure_tab("mytrans.png"));
  EXPECT_FALSE(bot->ensure_tab("mytransactions.png"));
  EXPECT_TRUE(ui->calls.empty());
  EXPECT_TRUE(printed("Refusing to open mytrans.png: the My Transactions tab is disabled."));
  EXPECT_TRUE(bot->ensure_tab("home.png"));
}

TEST_F(TabsTest, OnlyTheItemListTabsAreCheckedForAHungList) {
  for (const char* tab : {"home.png", "mytrans.png"}) EXPECT_TRUE(bot->ensure_tab(tab));
  EXPECT_EQ(ui->count("list_stuck_loading"), 0);
  for (const char* tab : {"buyitems.png", "sellitems.png"}) EXPECT_TRUE(bot->ensure_tab(tab));
  EXPECT_EQ(ui->count("list_stuck_loading"), 2);
  EXPECT_EQ(active(), "sellitems.png");
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 0);
}

TEST_F(TabsTest, AHungListIsReopenedAndTheTabSwitchedToAgain) {
  ui->hung_lists = 1;
  EXPECT_TRUE(bot->ensure_tab("sellitems.png"));
  EXPECT_EQ(ui->count("recover_stuck_list"), 1);
  EXPECT_EQ(ui->count("switch_to_tab sellitems.png"), 2);
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 1);

  // The second switch's answer is the result; the remembered tab stays.
  ui->hung_lists = 1;
  ui->switch_answers = {true, false};
  EXPECT_FALSE(bot->ensure_tab("sellitems.png"));
  EXPECT_EQ(active(), "sellitems.png");
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 2);
}

TEST_F(TabsTest, AHungListThatCouldNotBeReopenedIsNoOpenTab) {
  ui->hung_lists = 1;
  ui->reopens = false;
  EXPECT_FALSE(bot->ensure_tab("buyitems.png"));
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 1);
  // unstick_list keeps its own answer for its callers.
  ui->hung_lists = 1;
  EXPECT_FALSE(bot->unstick_list());
}

TEST_F(TabsTest, AFailedSwitchRecoversAHungListOrRemembersTheTabOnScreen) {
  ui->switch_answers = {false};
  ui->active_tab = "home.png";
  EXPECT_FALSE(bot->ensure_tab("buyitems.png"));
  EXPECT_EQ(active(), "home.png");
  EXPECT_EQ(ui->count("recover_stuck_list"), 0);

  ui->switch_answers = {false};
  ui->hung_lists = 1;
  EXPECT_TRUE(bot->ensure_tab("buyitems.png"));
  EXPECT_EQ(active(), "buyitems.png");

  ui->open = false;
  ui->reopens = false;
  EXPECT_FALSE(bot->ensure_tab("home.png"));
  EXPECT_EQ(ui->count("switch_to_tab home.png"), 0);
}

TEST_F(TabsTest, AHungTradingPostThatCannotBeClosedPassesThrough) {
  ui->hung_lists = 1;
  ui->unclosable = true;
  EXPECT_THROW(bot->ensure_tab("buyitems.png"), TradingPostHung);
}

TEST_F(TabsTest, ResultsRegionFallsBackWithoutACalibratedOne) {
  EXPECT_EQ(bot->results_region(), (ScreenRegion{2496, 907, 665, 577}));
}

}  // namespace
}  // namespace coinwick::test
