// The idle wait between cycles, anti-AFK actions, the UI reset and the waits
// for the game.

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

class IdleTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build(R"({"anti_afk": {"enabled": false}})");
  }
};

TEST_F(IdleTest, ASpanOfZeroParksOnHomeAndReturns) {
  ui->active_tab = "sellitems.png";
  EXPECT_EQ(bot->idle_between_cycles(0, 0), "timeout");
  EXPECT_EQ(ui->active_tab, "home.png");
  EXPECT_EQ(ui->count("park_mouse"), 1);
  EXPECT_EQ(clock->slept(), 0.0);
}

TEST_F(IdleTest, TheDeliveryBoxEndsTheBreakButNotTwiceInFiveMinutes) {
  const double start = clock->monotonic();
  const auto order = model.place_order(19700, "buy", 150, 2);
  model.fill_after(12, order);
  EXPECT_EQ(bot->idle_between_cycles(150, 150), "delivery");
  EXPECT_LE(clock->monotonic() - start, 12 + 5 + 6 * 0.4 + 0.01);
  EXPECT_TRUE(printed("Delivery Box is lit (filled orders or sales waiting); ending the break to collect, sell and buy."));
  // Still lit 100 s later: the next break runs to its end.
  clock->advance(100);
  EXPECT_EQ(bot->idle_between_cycles(150, 150), "timeout");
  EXPECT_TRUE(ui->watch_active());
}

TEST_F(IdleTest, TheWatchdogIsRearmedWhenAStopEndsTheWait) {
  ui->stop_at_call = 6;
  UIControllerPeer::watch(*ui).tripped = true;
  EXPECT_THROW(bot->idle_between_cycles(100, 100), BotStopped);
  EXPECT_TRUE(ui->watch_active());
  EXPECT_FALSE(UIControllerPeer::watch(*ui).tripped);
}

TEST_F(IdleTest, AClosedTradingPostIsReopenedWithoutAnAntiAfkTick) {
  build(R"({"anti_afk": {"idle_min_seconds": 0, "idle_max_seconds": 0}})");
  ui->open = false;
  ui->reopens = false;
  bot->idle_between_cycles(10, 10);
  EXPECT_TRUE(printed("Trading post disappeared while idling; reopening it now."));
  EXPECT_FALSE(printed_start("No input for"));
}

TEST_F(BotTest, AntiAfkSettingsOverTheirDefaults) {
  struct Case {
    std::string section;
    Json expected;
  };
  for (const Case& c : {Case{"null", BotController::ANTI_AFK_DEFAULTS()},
                        Case{"[1]", BotController::ANTI_AFK_DEFAULTS()},
                        Case{R"({"enabled": false, "other": 3})",
                             Json{{"enabled", false}, {"idle_min_seconds", 180}, {"idle_max_seconds", 420}}}}) {
    build(R"({"anti_afk": )" + c.section + "}");
    EXPECT_EQ(bot->anti_afk_settings(), c.expected) << c.section;
  }
  // Disabled: no pass and no threshold drawn.
  clock->advance(3600);
  EXPECT_FALSE(bot->anti_afk_tick());
  EXPECT_FALSE(BotControllerPeer::idle(*bot).afk_threshold);
}

TEST_F(BotTest, AnAntiAfkTourVisitsTabsAndReturnsHome) {
  build(R"({"anti_afk": {"idle_min_seconds": 200, "idle_max_seconds": 200}})");
  clock->advance(199);
  EXPECT_FALSE(bot->anti_afk_tick());
  clock->advance(11);
  EXPECT_TRUE(bot->anti_afk_tick());
  EXPECT_TRUE(printed("No input for 3.5 min; running anti-AFK."));
  EXPECT_TRUE(printed_start("Anti-AFK: visiting "));
  EXPECT_EQ(ui->active_tab, "home.png");
  EXPECT_EQ(BotControllerPeer::idle(*bot).afk_threshold, 200.0);

  ui->stuck_dialog = true;
  EXPECT_FALSE(bot->perform_anti_afk_actions());
  EXPECT_EQ(lines.back(), "Anti-AFK: a trade window would not close; skipping.");
  ui->stuck_dialog = false;
  ui->refused_tabs = {"buyitems.png", "sellitems.png"};
  ui->calls.clear();
  EXPECT_TRUE(bot->perform_anti_afk_actions());
  // The first tab fails: no further tab, straight back Home.
  int tours = 0;
  for (const auto& c : ui->calls) tours += c == "switch_to_tab buyitems.png" || c == "switch_to_tab sellitems.png";
  EXPECT_EQ(tours, 1);
}

TEST_F(IdleTest, RecoverUiForgetsTheScreenAndReopensHome) {
  UIControllerPeer::searchbox(*ui).coords = ScreenPoint{1, 2};
  ui->active_tab = "buyitems.png";
  bot->recover_ui();
  EXPECT_TRUE(printed_start("WATCHDOG: resetting the bot's view of the screen"));
  EXPECT_EQ(ui->count("_forget_tp_layout"), 1);
  EXPECT_FALSE(UIControllerPeer::searchbox(*ui).coords);
  EXPECT_EQ(ui->active_tab, "home.png");
}

TEST_F(BotTest, WaitForGame) {
  platform::sim::WindowSpec spec;
  spec.pid = 7000;
  spec.executable = "Gw2-64.exe";
  spec.rect = {0, 0, 1600, 900};
  const auto game = desktop->add_window(spec);
  build(R"({"game_wait_minutes": 0.25})", true);
  EXPECT_TRUE(bot->wait_for_game());
  EXPECT_EQ(clock->slept(), 0.0);
  EXPECT_TRUE(printed("Game window is back; re-finding the trading post."));

  desktop->set_minimised(game, true);
  lines.clear();
  EXPECT_FALSE(bot->wait_for_game(clock->monotonic() - 1));
  EXPECT_EQ(lines.front(), "Waiting up to 0 min for the game window (closed, minimized or crashed?). F7 stops the bot.");
  EXPECT_EQ(clock->slept(), 0.0);

  lines.clear();
  EXPECT_FALSE(bot->wait_for_game(0.0));
  EXPECT_EQ(lines.front(), "Waiting up to 1 min for the game window (closed, minimized or crashed?). F7 stops the bot.");
  EXPECT_DOUBLE_EQ(clock->slept(), 60.0);
  EXPECT_EQ(lines.back(), "The game window did not come back in time.");
}

TEST_F(IdleTest, TheSessionWaitNeedsThirtySettledSeconds) {
  UIControllerPeer::popup(*ui).tripped = "disconnected";
  ui->world_looks = {true, true, false, true, true, true};
  const double start = clock->monotonic();
  EXPECT_TRUE(bot->wait_for_game_session());
  EXPECT_TRUE(printed("Waiting up to 15 min for the game to be back in the world (click OK and log in again; the bot "
                      "sends nothing meanwhile). F7 stops the bot."));
  EXPECT_EQ(ui->count("in_game_world"), 6);
  EXPECT_FALSE(UIControllerPeer::popup(*ui).tripped);
  EXPECT_GT(clock->monotonic() - start, 6 * 15.0);

  // A dialog that stays on screen: never back, and the latch stays.
  ui->popup = UIController::ErrorPopupInfo{{}, 0.9, "Disconnected"};
  UIControllerPeer::popup(*ui).tripped = "disconnected";
  EXPECT_FALSE(bot->wait_for_game_session());
  EXPECT_TRUE(UIControllerPeer::popup(*ui).tripped);
  EXPECT_EQ(lines.back(), "The game did not come back in time.");
}

}  // namespace
}  // namespace coinwick::test
