// Bulk prices and traded volumes, market snapshots, the turnover score and
// ranking, and the order quantity.

#include <atomic>
#include <cmath>

#include <gmock/gmock.h>

#include "market/commerce_price.h"
#include "market/rules_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<int64_t> ids_of(const httplib::Request& req) {
  std::vector<int64_t> ids;
  std::string list = req.get_param_value("ids");
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    ids.push_back(std::stoll(list.substr(start, end - start)));
    start = end + 1;
  }
  return ids;
}

class RulesTurnover : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(server(), "/v2/commerce/prices", [this](const httplib::Request& req) {
      std::lock_guard lock(book_mu_);
      price_calls_.push_back(ids_of(req));
      if (prices_fail_) return Reply{404, R"({"text": "all ids provided are invalid"})"};
      Json answer = Json::array();
      for (const int64_t id : ids_of(req)) {
        if (const auto it = book_.find(id); it != book_.end()) answer.push_back(it->second);
      }
      return Reply{200, answer.dump()};
    });
    route(sites_.server(), "/gw2/v1/items/json", [this](const httplib::Request& req) {
      std::lock_guard lock(book_mu_);
      volume_calls_.push_back(ids_of(req));
      fields_ = req.get_param_value("fields");
      const std::size_t call = volume_calls_.size();
      if (volumes_fail_ || (fail_volume_call_ != 0 && (call == fail_volume_call_ || call == fail_volume_call_ + 1))) {
        return Reply{500, "{}"};
      }
      Json rows = Json::array();
      for (const int64_t id : ids_of(req)) {
        if (const auto odd = odd_rows_.find(id); odd != odd_rows_.end()) {
          rows.push_back(odd->second);
          continue;
        }
        rows.push_back({{"id", id}, {"1d_buy_sold", id * 10}, {"1d_sell_sold", 5}, {"7d_buy_sold", 70},
                        {"7d_sell_sold", 35.5}, {"1d_buy_listed", 3}});
      }
      rows.push_back({{"name", "row without id"}});
      return Reply{200, rows.dump()};
    });
  }

  std::mutex book_mu_;
  std::map<int64_t, Json> book_;
  bool prices_fail_ = false;
  std::vector<std::vector<int64_t>> price_calls_;
  std::vector<std::vector<int64_t>> volume_calls_;
  std::size_t fail_volume_call_ = 0;
  bool volumes_fail_ = false;
  std::map<int64_t, Json> odd_rows_;  // rows sent as they are, by id
  std::string fields_;
};

TEST_F(RulesTurnover, BulkPricesAskDistinctSortedIdsTwoHundredAtATime) {
  std::vector<int64_t> ids = {3, 1, 3};
  for (int64_t id = 1000; id < 1448; ++id) ids.push_back(id);
  book_[3] = price(3, 10, 1, 20, 1);
  auto data = make();
  const auto book = data->get_bulk_prices(ids);
  ASSERT_EQ(price_calls_.size(), 3u);
  EXPECT_EQ(price_calls_[0].size(), 200u);
  EXPECT_EQ(price_calls_[1].size(), 200u);
  EXPECT_EQ(price_calls_[2].size(), 50u);
  EXPECT_EQ(price_calls_[0][0], 1);
  EXPECT_EQ(price_calls_[0][1], 3);
  EXPECT_EQ(price_calls_[2].back(), 1447);
  EXPECT_EQ(book.size(), 1u);
  EXPECT_EQ(book.at(3)["sells"]["unit_price"], 20);
}

TEST_F(RulesTurnover, VolumesGoOneHundredIdsACallAndStopAtTheFirstFailure) {
  std::vector<int64_t> ids;
  for (int64_t id = 1; id <= 250; ++id) ids.push_back(id);
  fail_volume_call_ = 2;  // the second chunk fails, and so does its retry
  auto data = make_sites();
  auto volumes = data->get_volumes(ids);
  EXPECT_EQ(fields_, "id,1d_buy_sold,1d_sell_sold,7d_buy_sold,7d_sell_sold,1d_buy_listed");
  ASSERT_EQ(volume_calls_.size(), 3u);
  EXPECT_EQ(volume_calls_[0].size(), 100u);
  EXPECT_EQ(volume_calls_[1].front(), 101);
  EXPECT_EQ(volume_calls_[2].front(), 101);
  EXPECT_EQ(volumes.size(), 100u);
  EXPECT_EQ(volumes.at(7).buy_sold_1d, 70);
  EXPECT_EQ(volumes.at(7).sell_sold_7d, 35.5);
  EXPECT_THAT(lines().back(), HasSubstr("Market volume unavailable (500 Server Error"));
  EXPECT_THAT(lines().back(), HasSubstr("); using order-book depth only."));

  // A record is reused for 1800 s and asked for again after that (the
  // retry's wait has already taken 2 s).
  volume_calls_.clear();
  fail_volume_call_ = 0;
  clock_->advance(1798);
  data->get_volumes({1, 2});
  EXPECT_THAT(volume_calls_, IsEmpty());
  clock_->advance(1);
  data->get_volumes({1, 2});
  EXPECT_THAT(volume_calls_, ElementsAre(std::vector<int64_t>{1, 2}));

  volume_calls_.clear();
  data->config = Json::parse(R"({"market_volume": {"enabled": false}})");
  EXPECT_THAT(data->get_volumes({500}), IsEmpty());
  EXPECT_THAT(volume_calls_, IsEmpty());
}

TEST_F(RulesTurnover, ANegativeOrNonNumberVolumeIsNoFigure) {
  odd_rows_[7] = Json::parse(R"({"id": 7, "1d_buy_sold": -700, "1d_sell_sold": "-3", "7d_buy_sold": 0,
                                  "7d_sell_sold": "12", "1d_buy_listed": -5000})");
  auto data = make_sites();
  const auto volumes = data->get_volumes({7, 8});
  ASSERT_EQ(volumes.count(7), 1u);
  const VolumeRecord& odd = volumes.at(7);
  EXPECT_EQ(odd.buy_sold_1d, std::nullopt);
  EXPECT_EQ(odd.sell_sold_1d, std::nullopt);
  EXPECT_EQ(odd.buy_listed_1d, std::nullopt);
  EXPECT_EQ(odd.buy_sold_7d, 0.0) << "zero is a figure";
  EXPECT_EQ(odd.sell_sold_7d, 12.0);
  EXPECT_EQ(volumes.at(8).buy_sold_1d, 80) << "the other rows stand";
  EXPECT_THAT(lines(), Contains(HasSubstr("Market volume of item 7: 1d_buy_sold is below 0 (-700); not used.")));
  EXPECT_THAT(lines(), Contains(HasSubstr("item 7: 1d_sell_sold is below 0 ('-3')")));
  EXPECT_THAT(lines(), Contains(HasSubstr("item 7: 1d_buy_listed is below 0 (-5000)")));
}

TEST_F(RulesTurnover, VolumesThatCannotBeRefreshedAreUsedOnlyWhileYoung) {
  auto data = make_sites();
  ASSERT_EQ(data->get_volumes({7}).size(), 1u);
  {
    std::lock_guard lock(book_mu_);
    volumes_fail_ = true;
  }
  clock_->advance(1801);
  EXPECT_EQ(data->get_volumes({7}).size(), 1u) << "half an hour past its refresh";
  clock_->advance(3 * 86400.0);
  EXPECT_THAT(data->get_volumes({7}), IsEmpty()) << "three days old";
  EXPECT_THAT(lines().back(), HasSubstr("); using order-book depth only."));
}

TEST_F(RulesTurnover, SnapshotsJoinPricesAndVolumesForCachedNames) {
  book_[1] = price(1, 100, 600, 200, 700);
  book_[2] = Json{{"id", 2}, {"sells", {{"quantity", 9}, {"unit_price", 50}}}};
  auto data = make_sites();
  EXPECT_THAT(data->market_snapshots({"Unknown Thing"}), IsEmpty());
  EXPECT_THAT(price_calls_, IsEmpty());

  Peer::name_to_id(*data) = {{"mithril ore", 1}, {"elder wood log", 2}, {"orichalcum ore", 3}};
  const auto snaps =
      data->market_snapshots({"Elder Wood Log", " MITHRIL ORE ", "Elder Wood Log", "Orichalcum Ore", "Nope"});
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps.entries()[0].first, "Elder Wood Log");
  const MarketSnapshot* log = snaps.find("Elder Wood Log");
  EXPECT_EQ(log->bid, 0);
  EXPECT_EQ(log->demand, 0);
  EXPECT_EQ(log->ask, 50);
  const MarketSnapshot* ore = snaps.find(" MITHRIL ORE ");
  EXPECT_EQ(ore->item_id, 1);
  EXPECT_EQ(ore->supply, 700);
  ASSERT_TRUE(ore->volume);
  EXPECT_EQ(ore->volume->buy_sold_1d, 10);
  EXPECT_THAT(volume_calls_, ElementsAre(std::vector<int64_t>{1, 2}));

  data->config = Json::parse(R"({"market_volume": {"enabled": 0}})");
  EXPECT_FALSE(data->market_snapshots({"Mithril Ore"}).find("Mithril Ore")->volume);
}

TEST_F(RulesTurnover, TurnoverSettingsMergeKnownKeys) {
  auto data = make();
  data->config = Json::parse(R"({"turnover": {"min_demand": 800, "bogus": 1}})");
  const TurnoverSettings s = data->turnover_settings();
  EXPECT_EQ(s.min_demand, 800);
  EXPECT_EQ(s.min_supply, 500);
  data->config = Json::parse(R"({"turnover": [1, 2]})");
  EXPECT_EQ(data->turnover_settings().min_demand, 500);
  data->config = Json::parse(R"({"turnover": {"max_imbalance": {"x": 1}}})");
  EXPECT_EQ(data->turnover_settings().max_imbalance, 10.0);
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("Setting turnover.max_imbalance = {'x': 1} has the wrong type")));
  // Without settings given, the score reads them from the config.
  data->config = Json::parse(R"({"turnover": {"min_demand": 800}})");
  EXPECT_EQ(data->score_turnover(price(1, 1000, 700, 2000, 900)).reason, "demand 700 < 800");
}

// An empty book scores 0 (trade_rules_test.cpp): it ranks below any item
// with a market, not in an arbitrary place.
TEST_F(RulesTurnover, EmptyBookRanksBelowAnyItemWithAMarket) {
  auto data = make();
  book_[1] = price(1, 1000, 0, 2000, 0);
  book_[2] = price(2, 1000, 1000, 2000, 1000);
  Peer::name_to_id(*data) = {{"empty", 1}, {"real", 2}};
  data->config = Json::parse(R"({"profit": {"min_roi": 0.1}, "turnover": {"min_demand": 0, "min_supply": 0}})");
  EXPECT_THAT(data->rank_by_turnover({"Empty", "Real"}).ranked, ElementsAre("Real", "Empty"));
}

TEST_F(RulesTurnover, QuantityForAPriceBeyondSixtyFourBitsIsOne) {
  auto data = make();
  EXPECT_EQ(data->suggest_quantity("X", 250, 1e300), 1);
  EXPECT_EQ(data->suggest_quantity("X", 250, 9.3e18), 1);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(RulesTurnover, RankingKeepsGivenOrderOnTiesAndSortsUnpricedAndRejected) {
  book_[1] = price(1, 1000, 1000, 2000, 1000);
  book_[2] = price(2, 1000, 1000, 2000, 1000);  // the same market: a tie
  book_[3] = price(3, 1000, 100, 2000, 1000);   // thin demand
  book_[4] = price(4, 1000, 4000, 2000, 4000);  // deeper: ranks first
  auto data = make();
  Peer::name_to_id(*data) = {{"b", 2}, {"a", 1}, {"thin", 3}, {"deep", 4}, {"gone", 5}};
  const TurnoverRanking r = data->rank_by_turnover({"B", "Lost", "A", "Thin", "Deep", "Gone", "B"});
  EXPECT_THAT(r.ranked, ElementsAre("Deep", "B", "A", "B"));
  EXPECT_THAT(r.unpriced, ElementsAre("Lost", "Gone"));
  EXPECT_THAT(r.rejected, ElementsAre("Thin"));
  EXPECT_EQ(r.metrics.size(), 4u);
  EXPECT_EQ(r.metrics.find("Thin")->reason, "demand 100 < 500");
  EXPECT_FALSE(r.metrics.find("Thin")->score);
  EXPECT_TRUE(r.metrics.find("A")->score);
  EXPECT_EQ(price_calls_.size(), 1u);
  EXPECT_THAT(lines(), ::testing::Contains(HasSubstr("Own fill history unavailable (")));

  // A hot item gets the fast mover's bonus and moves up.
  VelocityTable table;
  FillStats& hot = table.at_or_add("A");
  hot = FillStats{1.0, 1, 1.0, 1};
  Peer::velocity(*data).table = table;
  EXPECT_THAT(data->rank_by_turnover({"B", "A"}).ranked, ElementsAre("A", "B"));
}

TEST_F(RulesTurnover, RankingWithoutPricesKeepsTheRotationOrder) {
  auto data = make();
  Peer::name_to_id(*data) = {{"a", 1}};
  prices_fail_ = true;
  const TurnoverRanking r = data->rank_by_turnover({"A", "B"});
  EXPECT_THAT(r.ranked, IsEmpty());
  EXPECT_THAT(r.unpriced, ElementsAre("A", "B"));
  EXPECT_EQ(lines().back(), "Could not read market prices; keeping the rotation order.");
  clear_lines();
  EXPECT_THAT(data->rank_by_turnover({}).unpriced, IsEmpty());
  EXPECT_THAT(lines(), ElementsAre("Could not read market prices; keeping the rotation order."));
}

TEST_F(RulesTurnover, QuantityCapAndSuggestedQuantity) {
  auto data = make();
  TurnoverInfo info;
  info.depth = 19;
  EXPECT_EQ(data->turnover_quantity_cap(&info), 1);
  data->config = Json::parse(R"({"turnover": {"depth_per_unit": 0}})");
  EXPECT_EQ(data->turnover_quantity_cap(&info), 19);
  data->config = Json::parse(R"({"turnover": {"depth_per_unit": -3}})");
  EXPECT_EQ(data->turnover_quantity_cap(&info), 19);

  EXPECT_EQ(data->suggest_quantity("Glob of Ectoplasm", 250, 2450.0), 40);
  EXPECT_EQ(lines().back(),
            "Quantity for 'Glob of Ectoplasm': 40 x 0g 24s 51c buy price = 9g 80s 40c (budget 10g 0s 0c).");
  // A budget below one unit orders nothing: the budget is the largest total.
  EXPECT_EQ(data->suggest_quantity("X", 250, 500.0, 100), 0);
  EXPECT_EQ(lines().back(), "Quantity for 'X': one unit at 0g 5s 1c is more than the budget of 0g 1s 0c; not ordering.");
  EXPECT_EQ(data->suggest_quantity("X", 250, 499.0, 500), 1);
  EXPECT_EQ(data->suggest_quantity("X", 250, 99.0, 0), 250);
  EXPECT_EQ(data->suggest_quantity("X", 1000, 10.0), 250);
  EXPECT_EQ(data->suggest_quantity("X", 3, 10.0), 3);
  clear_lines();
  EXPECT_EQ(data->suggest_quantity("X", 250, 0.0), 1);
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_EQ(data->suggest_quantity("Unknown"), 1);
}

TEST(Copper, ReadsAsGoldSilverCopper) {
  EXPECT_EQ(Peer::_copper(1234567), "123g 45s 67c");
  EXPECT_EQ(Peer::_copper(0), "0g 0s 0c");
  EXPECT_EQ(Peer::_copper(99.9), "0g 0s 99c");
  EXPECT_EQ(Peer::_copper(-1), "-1g 99s 99c");
}

}  // namespace
}  // namespace coinwick::test
