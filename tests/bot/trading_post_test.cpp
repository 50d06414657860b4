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

TEST_F(TradingPostTest, AStopAtTheNthCall) {
  ui->stop_at_call = 2;
  EXPECT_TRUE(ui->is_trading_post_open());
  EXPECT_THROW(ui->read_screen_gold(), BotStopped);
}

}  // namespace
}  // namespace coinwick::test
