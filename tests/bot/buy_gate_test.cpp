// The player's limits on every road that buys, on the scripted trading post:
// a failed price read opens no filter, a budget of 0 orders nothing, and
// limits written in a form the bot cannot use stop the start.

#include "bot_fixture.h"
#include "common/errors.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

// A bot whose single purchase is only recorded, so the buy cycle's choice of
// what to try is what is tested; the plan and the ranking are the real ones.
class TryingBot : public BotController {
 public:
  using BotController::BotController;
  std::vector<std::string> tried;
  BuyResult search_and_buy_item(const std::string& name, int, int) override {
    tried.push_back(name);
    return BuyResult::bought;
  }
};

class BuyGateTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    // A book of two units bid and two listed: the filters keep the bot off it.
    model.add_item({.id = 24, .name = "Vial of Potent Blood", .bids = {{1000, 2}}, .asks = {{2500, 2}}});
  }
  void known() {
    DataControllerPeer::name_to_id(*bot->data)["vial of potent blood"] = 24;
    DataControllerPeer::name_to_id(*bot->data)["mithril ore"] = 19700;
  }
};

TEST_F(BuyGateTest, NothingIsBoughtWhenThePriceReadFails) {
  for (const bool prices_answer : {true, false}) {
    SCOPED_TRACE(prices_answer ? "prices answer" : "prices refused");
    std::filesystem::remove(folder / "data" / "bot_state.json");
    lines.clear();
    web.unrefuse_all();
    build<TryingBot>(R"({"market_volume": {"enabled": false}})");
    known();
    auto& trying = static_cast<TryingBot&>(*bot);
    bot->state->set_rotation({"Vial of Potent Blood"});
    if (!prices_answer) web.refuse("/v2/commerce/prices");

    EXPECT_EQ(bot->run_trading_cycle(5, false).purchases, 0);
    EXPECT_TRUE(trying.tried.empty());
    EXPECT_EQ(printed("No new buy orders this cycle: the market prices could not be read, so no item could be "
                      "checked against the market filters (standing orders are still looked after)."),
              !prices_answer);
  }
}

TEST_F(BuyGateTest, AHotItemBudgetOfZeroOrdersNothing) {
  model.add_item({.id = 25, .name = "Hot Vial", .bids = {{1000, 5000}}, .asks = {{2500, 5000}}});
  build(R"({"tiers": {"hot_order_budget_gold": 0}, "min_buy_headroom_gold": 0})");
  DataControllerPeer::name_to_id(*bot->data)["hot vial"] = 25;
  VelocityTable table;
  FillStats& hot = table.at_or_add("Hot Vial");
  hot.buy_hours = 1.0;
  hot.buy_fills = 5;
  hot.sell_hours = 1.0;
  hot.sell_fills = 5;
  DataControllerPeer::velocity(*bot->data).table = table;
  ASSERT_EQ(bot->data->order_budget_for("Hot Vial"), std::make_pair(std::int64_t{0}, std::string("hot")));

  EXPECT_EQ(bot->search_and_buy_item("Hot Vial"), BuyResult::skipped);
  EXPECT_TRUE(printed("Not buying 'Hot Vial': its order budget is 0."));
  EXPECT_TRUE(model.orders().empty());
  EXPECT_FALSE(bot->state->has_active_order("Hot Vial"));
}

TEST_F(BuyGateTest, LimitsThatCannotBeUsedStopTheStart) {
  const struct {
    const char* config;
    std::vector<std::string> said;
  } cases[] = {
      {.config = R"({"gold_reserve": "500"})",
       .said = {"Setting gold_reserve = '500' cannot be used: it needs a number of gold from 0 to 10000000 (a number "
                "without quotes)."}},
      {.config = R"({"order_budget_gold": "2", "gold_reserve": 500})",
       .said = {"Setting order_budget_gold = '2' cannot be used: it needs a number of gold above 0, at most 10000000 "
                "(a number without quotes)."}},
      {.config = R"({"order_budget_gold": 0, "min_buy_headroom_gold": 1e15, "max_runtime_hours": "abc"})",
       .said = {"Setting order_budget_gold = 0 cannot be used: it needs a number of gold above 0, at most 10000000.",
                "Setting min_buy_headroom_gold = 1000000000000000.0 cannot be used: it needs a number of gold from 0 to 10000000.",
                "Setting max_runtime_hours = 'abc' cannot be used: it needs a number of hours from 0 (no limit) to "
                "1000000 (a number without quotes)."}},
      // true reads as 1 only where the bot itself reads it so.
      {.config = R"({"order_budget_gold": true, "gold_reserve": true})",
       .said = {"Setting order_budget_gold = True cannot be used: it needs a number of gold above 0, at most "
                "10000000."}},
      {.config = R"({"profit": {"min_roi": 0.9, "price_buffer": "lots"}})",
       .said = {"Setting profit.price_buffer = 'lots' cannot be used: it needs a fraction from 0 to 0.5 (a number "
                "without quotes)."}},
      // Budgets under the smallest order let no road place one.
      {.config = R"({"order_budget_gold": 4})",
       .said = {"Setting order_budget_gold = 4 cannot be used: it needs a number of gold of at least min_order_gold "
                "(5.0), or a lower min_order_gold: no order fits under it."}},
      {.config = R"({"min_order_gold": 12})",
       .said = {"Setting order_budget_gold = 10.0 cannot be used: it needs a number of gold of at least "
                "min_order_gold (12.0), or a lower min_order_gold: no order fits under it."}},
      {.config = R"({"min_order_gold": 3, "tiers": {"hot_order_budget_gold": 2.5}})",
       .said = {"Setting tiers.hot_order_budget_gold = 2.5 cannot be used: it needs 0 (no orders on hot items) or a "
                "number of gold of at least min_order_gold (3.0), or a lower min_order_gold: no order fits under "
                "it."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    lines.clear();
    bot.reset();
    EXPECT_THROW(build(c.config), IncompatibleSetup);
    EXPECT_EQ(lines, c.said);
  }
  // Written as numbers, the same limits start the bot and hold as written.
  lines.clear();
  build(R"({"gold_reserve": 500, "order_budget_gold": 2, "min_order_gold": 2, "profit": {"min_roi": 0.9,
             "price_buffer": 0.1}})");
  EXPECT_EQ(bot->gold_reserve(), 500);
  EXPECT_EQ(bot->data->order_budget_copper, 20000);
  EXPECT_EQ(bot->data->min_roi(), 0.9);
  // The ends of the ranges are usable too.
  bot.reset();
  EXPECT_NO_THROW(build(R"({"gold_reserve": 0, "max_runtime_hours": 1000000, "min_buy_headroom_gold": 10000000})"));
  EXPECT_EQ(bot->gold_reserve(), 0);
  EXPECT_EQ(BotControllerPeer::gold(*bot).min_buy_headroom, 10000000);
  bot.reset();
  build(R"({"gold_reserve": 10000000})");
  EXPECT_EQ(bot->gold_reserve(), 10000000);
  // A budget equal to the minimum order, and a hot budget of 0 (no orders on
  // hot items), are no contradiction.
  bot.reset();
  EXPECT_NO_THROW(build(R"({"order_budget_gold": 5, "tiers": {"hot_order_budget_gold": 0}})"));
}

TEST_F(BuyGateTest, OneUnreadableProfitValueKeepsItsNeighbours) {
  build();
  bot->data->config["profit"] = {{"min_roi", 0.9}, {"price_buffer", "lots"}};
  EXPECT_EQ(bot->data->profit_settings().min_roi, 0.9);
}

}  // namespace
}  // namespace coinwick::test
