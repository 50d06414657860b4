// The scripted trading post itself: what its market does over time, and that
// its web side serves the real DataController.

#include "bot_fixture.h"

namespace coinwick::test {
namespace {

class TradingPostTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
};

TEST_F(TradingPostTest, AFillReachesTheDeliveryBoxAndTakeAllEmptiesIt) {
  const auto buy = model.place_order(19700, "buy", 150, 10);
  const auto sell = model.place_order(19700, "sell", 200, 5);
  EXPECT_EQ(model.wallet(), 120 * GOLD - 1500);
  model.fill_after(60, buy, 4);
  model.fill_after(90, sell);
  clock->advance(100);
  EXPECT_EQ(model.delivery_items(), (std::map<std::int64_t, std::int64_t>{{19700, 4}}));
  EXPECT_EQ(model.delivery_coins(), market::sale_net(1000));
  EXPECT_EQ(ui->read_delivery_item_count(), 4);
  EXPECT_EQ(ui->delivery_ready(), true);

  const auto box = bot->data->get_delivery_box();
  ASSERT_TRUE(box);
  EXPECT_EQ((*box)["coins"], market::sale_net(1000));

  ui->no_take_all = true;
  EXPECT_FALSE(ui->click_element("TakeAll.png"));
  ui->no_take_all = false;
  EXPECT_TRUE(ui->click_element("TakeAll.png"));
  EXPECT_EQ(model.units_in_bags(19700), 4);
  EXPECT_EQ(model.wallet(), 120 * GOLD - 1500 + market::sale_net(1000));
  EXPECT_EQ(ui->delivery_ready(), false);
  // The rest of the buy order still stands on the account.
  ASSERT_EQ(model.orders().size(), 1u);
  EXPECT_EQ(model.orders()[0].quantity, 6);
}

TEST_F(TradingPostTest, ACancelRefundsThroughTheBoxAndRivalsMoveTheBook) {
  const auto buy = model.place_order(19700, "buy", 151, 10);
  model.rival_after(30, 19700, "buy", 152, 50);
  model.cancel_after(40, buy);
  clock->advance(45);
  EXPECT_EQ(model.delivery_coins(), 1510);
  const Json view = model.web_view();
  EXPECT_EQ(view["listings"]["19700"]["buys"][0]["unit_price"], 152);
}

TEST_F(TradingPostTest, TheWebSideShowsTheMarketAsItWas) {
  web.lag = 300;
  clock->advance(400);
  model.set_wallet(200 * GOLD);
  EXPECT_EQ(bot->data->get_coin_copper(), 120 * GOLD);
  clock->advance(301);
  EXPECT_EQ(bot->data->get_coin_copper(), 200 * GOLD);
}

// The post keeps its fills compact; what it hands out and serves of them is
// every field as made, on either side, in either way of serving history.
TEST(TradingPostFills, EveryFillIsServedAsItWasMade) {
  for (const bool current_only : {false, true}) {
    auto clock = std::make_shared<FakeClock>(1'700'000'000.0);
    MarketModel model(clock);
    if (current_only) model.serve_current_only();
    TpItem ore;
    ore.id = 19700;
    ore.name = "Copper Ore";
    model.add_item(ore);
    const auto buy = model.place_order(19700, "buy", 150, 10, /*by_bot=*/true, /*made_ago=*/30);
    const auto sell = model.place_order(19700, "sell", 210, 4, /*by_bot=*/false);
    model.fill(buy, 3);
    clock->advance(5);
    model.fill(sell);
    model.add_history(19700, "sell", 199, 2, clock->now() - 900, clock->now() - 60);
    model.add_history(19700, "buy", 140, 7, clock->now() - 800, clock->now() - 50);
    const std::vector<TpFill> fills = model.fills();
    ASSERT_EQ(fills.size(), 4u) << current_only;
    const double start = 1'700'000'000.0;
    struct Expected {
      const char* side;
      std::int64_t price, quantity;
      double created, purchased;
      bool by_bot;
    };
    const Expected expected[] = {{"buy", 150, 3, start - 30, start, true},
                                 {"sell", 210, 4, start, start + 5, false},
                                 {"sell", 199, 2, start + 5 - 900, start + 5 - 60, false},
                                 {"buy", 140, 7, start + 5 - 800, start + 5 - 50, false}};
    for (std::size_t i = 0; i < fills.size(); ++i) {
      EXPECT_EQ(fills[i].id, static_cast<std::int64_t>(5001 + i)) << i;
      EXPECT_EQ(fills[i].item_id, 19700) << i;
      EXPECT_EQ(fills[i].side, expected[i].side) << i;
      EXPECT_EQ(fills[i].price, expected[i].price) << i;
      EXPECT_EQ(fills[i].quantity, expected[i].quantity) << i;
      EXPECT_EQ(fills[i].created, expected[i].created) << i;
      EXPECT_EQ(fills[i].purchased, expected[i].purchased) << i;
      EXPECT_EQ(fills[i].by_bot, expected[i].by_bot) << i;
    }
    // The history newest first, by side, as one page or as the view holds it.
    const auto served = [&](const std::string& side) {
      if (const auto page = model.history_page(side, 0, 50)) {
        EXPECT_EQ(page->second, 2u) << side;
        return page->first;
      }
      return model.web_view()[side == "buys" ? "history_buys" : "history_sells"];
    };
    const Json buys = served("buys");
    const Json sells = served("sells");
    ASSERT_EQ(buys.size(), 2u) << current_only;
    ASSERT_EQ(sells.size(), 2u) << current_only;
    EXPECT_EQ(buys[0]["id"], 5004);
    EXPECT_EQ(buys[0]["price"], 140);
    EXPECT_EQ(buys[0]["quantity"], 7);
    EXPECT_EQ(buys[1]["id"], 5001);
    EXPECT_EQ(buys[1]["created"], "2023-11-14T22:12:50+00:00");
    EXPECT_EQ(buys[1]["purchased"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(sells[0]["id"], 5003);
    EXPECT_EQ(sells[1]["id"], 5002);
    EXPECT_EQ(sells[1]["item_id"], 19700);
  }
}

TEST_F(TradingPostTest, AStopAtTheNthCall) {
  ui->stop_at_call = 2;
  EXPECT_TRUE(ui->is_trading_post_open());
  EXPECT_THROW(ui->read_screen_gold(), BotStopped);
}

}  // namespace
}  // namespace coinwick::test
