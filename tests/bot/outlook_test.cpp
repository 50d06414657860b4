// The outlook of a standing buy order: its return per day from here, which
// the rebalance at the gold cap sets against the best missed flip. The fill
// times come from the real fill-time model over an order book without traded
// volumes, so each side takes 0.05 h plus a day per 2 % of the book's depth
// per unit; the rank factor is scripted.

#include <gtest/gtest.h>

#include "bot_fixture.h"

namespace coinwick::test {
namespace {

class OutlookBot : public BotController {
 public:
  using BotController::BotController;
  std::vector<std::string> ranked;
  RankFactor rank_factor(const std::string& name, const std::optional<MarketSnapshot>&, const TrackRecord&,
                         const std::map<std::string, std::string>&) override {
    ranked.push_back(name);
    return {0.5, {"scripted"}};
  }
};

class OutlookTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build<OutlookBot>(R"({"flip_model": {"latency_hours": 0.05, "capture": 1.0}})");
  }
  OutlookBot& outlook_bot() { return static_cast<OutlookBot&>(*bot); }

  static LiveBotOrder order(std::optional<std::int64_t> live, std::int64_t tracked) {
    LiveBotOrder o;
    o.name = "Silk Scrap";
    o.side = "buy";
    o.price = 1000;
    o.quantity = tracked;
    o.live_quantity = live;
    return o;
  }
  // Depth 2400 fills 48 units a day on each side.
  static MarketSnapshot snap(std::int64_t bid, std::int64_t depth = 2400) {
    MarketSnapshot s;
    s.bid = bid;
    s.ask = 2000;
    s.demand = depth;
    s.supply = depth;
    return s;
  }
};

TEST_F(OutlookTest, DailyReturnOverTheFillTimeOfTheUnitsLeft) {
  const double roi = bot->data->safe_roi(1000.0, 2000.0).value();
  ASSERT_GT(roi, 0.0);
  struct Case {
    const char* name;
    LiveBotOrder order;
    MarketSnapshot snap;
    double cycle_hours;
  };
  const std::vector<Case> cases{
      // 12 units: 0.05 + 6 h on each side.
      {"12 units open, the bid at the order's price", order(12, 20), snap(1000), 12.1},
      {"outbid by one copper: the buy side takes twice as long", order(12, 20), snap(1001), 2 * 6.05 + 6.05},
      {"no units open on the account: the tracked quantity", order(0, 12), snap(1000), 12.1},
      {"no quantity at all: one unit", order(0, 0), snap(1000), 2 * 0.55},
      {"faster than a quarter hour counts as a quarter hour", order(0, 0), snap(1000, 2'400'000), 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> outlook = bot->order_outlook(c.order, c.snap, std::nullopt, std::nullopt);
    ASSERT_TRUE(outlook);
    EXPECT_NEAR(*outlook, roi * 24.0 / c.cycle_hours, 1e-9 * std::abs(*outlook));
  }
  EXPECT_TRUE(outlook_bot().ranked.empty());
}

TEST_F(OutlookTest, TheRankFactorWeighsItOnlyWithATrackRecord) {
  const double plain = bot->order_outlook(order(12, 20), snap(1000), std::nullopt, std::nullopt).value();
  // Types alone change nothing.
  const std::map<std::string, std::string> kinds{{"Silk Scrap", "CraftingMaterial"}};
  EXPECT_DOUBLE_EQ(bot->order_outlook(order(12, 20), snap(1000), std::nullopt, kinds).value(), plain);
  EXPECT_TRUE(outlook_bot().ranked.empty());
  // A record of two empty maps is a record.
  EXPECT_DOUBLE_EQ(bot->order_outlook(order(12, 20), snap(1000), TrackRecord{}, std::nullopt).value(), plain * 0.5);
  EXPECT_EQ(outlook_bot().ranked, std::vector<std::string>{"Silk Scrap"});
}

TEST_F(OutlookTest, NoSnapshotOrNoAskMeansNoOutlook) {
  EXPECT_FALSE(bot->order_outlook(order(12, 20), std::nullopt, std::nullopt, std::nullopt));
  MarketSnapshot no_ask = snap(1000);
  no_ask.ask = 0;
  EXPECT_FALSE(bot->order_outlook(order(12, 20), no_ask, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace coinwick::test
