// Pacing between cycles and the per-item failure cooldowns.

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

class PacingTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
};

TEST_F(PacingTest, CooldownsEscalateAndASuccessClearsThem) {
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Mithril Ore"), 0);
  BotControllerPeer::_note_failure(*bot, "buy", "Mithril Ore");
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Mithril Ore"), 0);
  EXPECT_TRUE(lines.empty());
  const std::vector<std::pair<double, std::string>> steps{
      {1800, "'Mithril Ore' failed to buy 2 times in a row; setting it aside for 30 min."},
      {7200, "'Mithril Ore' failed to buy 3 times in a row; setting it aside for 120 min."},
      {21600, "'Mithril Ore' failed to buy 4 times in a row; setting it aside for 360 min."},
      {21600, "'Mithril Ore' failed to buy 5 times in a row; setting it aside for 360 min."}};
  for (const auto& [seconds, line] : steps) {
    BotControllerPeer::_note_failure(*bot, "buy", "Mithril Ore");
    EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Mithril Ore"), static_cast<std::int64_t>(seconds));
    EXPECT_EQ(lines.back(), line);
    clock->advance(seconds - 0.5);
    // Half a second left counts as none: the item may be tried again.
    EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Mithril Ore"), 0);
    clock->advance(0.5);
  }
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.failures, 5);

  BotControllerPeer::_note_failure(*bot, "sell", "Mithril Ore");
  BotControllerPeer::_note_failure(*bot, "sell", "Mithril Ore");
  EXPECT_EQ(lines.back(), "'Mithril Ore' failed to list 2 times in a row; setting it aside for 30 min.");
  BotControllerPeer::_note_success(*bot, "buy", "Mithril Ore");
  EXPECT_EQ(BotControllerPeer::pacing(*bot).tally.successes, 1);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "Mithril Ore"), 0);
  EXPECT_GT(BotControllerPeer::_cooling(*bot, "sell", "Mithril Ore"), 0);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "sell", "mithril ore"), 0);
}

TEST_F(PacingTest, ExpiredAndPartialEntries) {
  bot->state->set("item_cooldowns", Json{{"buy:A", {{"fails", 3}, {"until", clock->now() - 10}}},
                                         {"buy:B", {{"fails", 1}}},
                                         {"buy:C", {{"until", clock->now() + 100}}}});
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "A"), 0);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "B"), 0);
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "C"), 100);
  BotControllerPeer::_note_failure(*bot, "buy", "A");  // the count goes on from 3
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "A"), 21600);
  BotControllerPeer::_note_failure(*bot, "buy", "C");  // a set-aside entry counts 0 failures
  EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", "C"), 0);
}

TEST_F(BotTest, BreakRangesOverTheirDefaults) {
  struct Case {
    std::string breaks;
    bool busy;
    std::pair<double, double> range;
  };
  for (const Case& c : {Case{"null", false, {120.0, 180.0}}, Case{"null", true, {10.0, 30.0}},
                        Case{R"({"short_min_seconds": 0.2, "short_max_seconds": 0})", true, {1.0, 1.0}},
                        Case{R"({"long_min_seconds": 300, "long_max_seconds": 200})", false, {300.0, 300.0}},
                        Case{R"({"short_min_seconds": 50, "short_max_seconds": "soon"})", true, {10.0, 30.0}},
                        Case{R"({"short_min_seconds": "12", "other": 1})", true, {12.0, 30.0}},
                        Case{R"([1, 2])", false, {120.0, 180.0}}}) {
    build(R"({"breaks": )" + c.breaks + "}");
    EXPECT_EQ(bot->break_range(c.busy), c.range) << c.breaks;
  }
}

TEST_F(BotTest, OvernightSettingsOverTheirDefaults) {
  build(R"({"overnight": {"max_orders": 20, "unknown": 1}})");
  Json expected = BotController::OVERNIGHT_DEFAULTS();
  expected["max_orders"] = 20;
  EXPECT_EQ(bot->overnight_settings(), expected);
  build(R"({"overnight": 5})");
  EXPECT_EQ(bot->overnight_settings(), BotController::OVERNIGHT_DEFAULTS());
}

TEST_F(PacingTest, PendingWorkInOrder) {
  EXPECT_TRUE(bot->pending_work().empty());
  BotControllerPeer::pacing(*bot).more_to_buy = true;
  bot->state->add_collected("Mithril Ore", 3);
  bot->state->add_pending_relist("Iron Ore", 5, 100);
  BotControllerPeer::pacing(*bot).refund_pending = true;
  model.fill(model.place_order(19700, "buy", 150, 2));
  EXPECT_EQ(bot->pending_work(), (std::vector<std::string>{"more items to buy", "1 item(s) waiting to be listed",
                                                           "orders waiting to be re-placed", "a refund to collect",
                                                           "the Delivery Box has something"}));
  BotControllerPeer::buying(*bot).at_gold_cap = true;
  ui->open = false;  // the box cannot be looked at: left out
  EXPECT_EQ(bot->pending_work(), (std::vector<std::string>{"1 item(s) waiting to be listed", "a refund to collect"}));
}

TEST_F(PacingTest, TheDashboardTimerWaitsAnHourEvenAfterAFailure) {
  // A folder where the page goes makes the write fail.
  std::filesystem::create_directories(folder / "data" / "dashboard.html" / "in-the-way");
  EXPECT_EQ(bot->write_dashboard_if_due(false), std::nullopt);
  EXPECT_TRUE(printed_start("Could not update the dashboard ("));
  clock->advance(600);
  const size_t before = lines.size();
  bot->maybe_write_dashboard(false);
  EXPECT_EQ(lines.size(), before);
  std::filesystem::remove_all(folder / "data" / "dashboard.html");
  bot->maybe_write_dashboard(true);
  EXPECT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "Dashboard updated: " + (folder / "data" / "dashboard.html").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "data" / "dashboard.html"));
}

}  // namespace
}  // namespace coinwick::test
