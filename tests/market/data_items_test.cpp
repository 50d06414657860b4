// Wallet, item ids by name, order books, item names and types, the current
// buy orders by name and the delivery box.

#include <gmock/gmock.h>

#include "market/data_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class DataItems : public DataFixture {
 protected:
  // /v2/items answers with the known records among the ids asked for.
  void serve_items(std::map<int64_t, std::string> known) {
    server().Get("/v2/items", [this, known](const httplib::Request& req, httplib::Response& res) {
      const std::string ids = req.get_param_value("ids");
      {
        std::lock_guard lock(asked_mu_);
        asked_.push_back(ids);
      }
      Json out = Json::array();
      std::size_t start = 0;
      while (start <= ids.size()) {
        const auto comma = ids.find(',', start);
        const std::string one = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!one.empty()) {
          const auto it = known.find(std::stoll(one));
          if (it != known.end()) out.push_back(Json::parse(it->second));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      res.set_content(out.dump(), "application/json");
    });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(asked_mu_);
    return asked_;
  }
  // Serves `path` with `body`; a later call for the same path replaces the answer.
  void serve(const std::string& path, const std::string& body, int status = 200) {
    std::lock_guard lock(asked_mu_);
    const bool known = answers_.count(path) > 0;
    answers_[path] = {status, body};
    if (known) return;
    server().Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
      std::lock_guard inner(asked_mu_);
      res.status = answers_[path].first;
      res.set_content(answers_[path].second, "application/json");
    });
  }

  std::mutex asked_mu_;
  std::vector<std::string> asked_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

TEST_F(DataItems, WalletCoinsAreTheEntryOfCurrencyOne) {
  serve("/v2/account/wallet", R"([{"id": 4, "value": 9}, {"id": 1, "value": 1234567.9}, {"id": 1, "value": 1}])");
  auto data = make_keyed();
  EXPECT_EQ(data->get_coin_copper(), 1234567);
  serve("/v2/account/wallet", R"([{"id": 4, "value": 9}])");
  EXPECT_EQ(data->get_coin_copper(), std::nullopt);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(DataItems, ItemIdByNameTrimsLowersAndFolds) {
  write_data("item_ids.json", R"({"glob of ectoplasm": 19721, "zojja's claymore": 7, "lèse's tonic": 8})");
  auto data = make();
  EXPECT_EQ(data->get_item_id_by_name("  Glob of Ectoplasm "), 19721);
  EXPECT_EQ(data->get_item_id_by_name("Zojja\u2019s Claymore"), 7);
  EXPECT_EQ(Peer::name_to_id(*data).at("zojja\u2019s claymore"), 7);
  // Folding mends the apostrophe but drops the è that the key keeps.
  EXPECT_EQ(data->get_item_id_by_name("l\u00E8se\u2019s tonic"), std::nullopt);
  EXPECT_EQ(data->get_item_id_by_name(""), std::nullopt);
  EXPECT_EQ(data->get_item_id_by_name(" Nothing "), std::nullopt);
  EXPECT_THAT(lines(), ElementsAre("No cached item id for 'l\u00E8se\u2019s tonic'; run a rotation scrape to record it.",
                                   "No cached item id for ' Nothing '; run a rotation scrape to record it."));
  EXPECT_EQ(Peer::_cached_item_id(*data, "ZOJJA'S CLAYMORE"), 7);
}

TEST_F(DataItems, OrderBookKeepsThreeLevelsEachSide) {
  serve("/v2/commerce/listings/5",
        R"({"id": 5, "buys": [{"unit_price": 88, "quantity": 1}, {"unit_price": 90, "quantity": 2},
                             {"unit_price": 87, "quantity": 3}, {"unit_price": 89, "quantity": 4},
                             {"unit_price": 90, "quantity": 9}],
                    "sells": [{"unit_price": 104, "quantity": 1}, {"unit_price": 100, "quantity": 7},
                              {"unit_price": 102.6}, {"unit_price": 100, "quantity": 2}]})");
  serve("/v2/commerce/listings/6", R"({"id": 6, "buys": [], "sells": [{"unit_price": 3, "quantity": 1}]})");
  serve("/v2/commerce/listings/7", R"({"id": 7, "buys": [], "sells": []})");
  serve("/v2/commerce/listings/8", R"({"text": "no such id"})", 404);
  auto data = make_keyed();
  const auto book = data->get_item_market_price("Five", 5);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->item_id, 5);
  EXPECT_EQ(book->highest_buy, 90);
  EXPECT_EQ(book->lowest_sell, 100);
  EXPECT_THAT(book->buy_levels, ElementsAre(Pair(90, 9), Pair(90, 2), Pair(89, 4)));
  EXPECT_THAT(book->sell_levels, ElementsAre(Pair(100, 2), Pair(100, 7), Pair(102, 0)));

  const auto sells_only = data->get_item_market_price("Six", 6);
  ASSERT_TRUE(sells_only);
  EXPECT_EQ(sells_only->highest_buy, std::nullopt);
  EXPECT_THAT(sells_only->buy_levels, IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());  // an id given: the cache is not asked

  EXPECT_EQ(data->get_item_market_price("Seven", 7), std::nullopt);
  EXPECT_EQ(lines().back(), "'Seven' has no listings on the trading post.");
  EXPECT_EQ(data->get_item_market_price("Eight", 8), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not fetch listings for 'Eight'.");
  EXPECT_EQ(data->get_item_market_price("Zero", 0), std::nullopt);  // 0 is no id: the cache is asked
  EXPECT_EQ(lines().back(), "No cached item id for 'Zero'; run a rotation scrape to record it.");
}

TEST_F(DataItems, NamesAreAskedOnceInSortedRunsOf200) {
  std::map<int64_t, std::string> known = {
      {19721, R"({"id": 19721, "name": "Glob of Ectoplasm ", "type": "CraftingMaterial"})"},
      {3, R"({"id": 3, "name": "", "type": ""})"},
  };
  for (int64_t id = 100; id < 550; ++id) {
    known[id] = R"({"id": )" + std::to_string(id) + R"(, "name": "Item )" + std::to_string(id) + R"("})";
  }
  serve_items(known);
  auto data = make_keyed();
  EXPECT_TRUE(data->get_item_names({}).empty());
  const auto names = data->get_item_names({19721, 19721, 3, 4});
  EXPECT_THAT(names, UnorderedElementsAre(Pair(19721, std::optional<std::string>("Glob of Ectoplasm ")),
                                          Pair(3, std::optional<std::string>("")),
                                          Pair(4, std::optional<std::string>())));
  EXPECT_EQ(Peer::name_to_id(*data).at("glob of ectoplasm"), 19721);
  EXPECT_EQ(Peer::name_to_id(*data).count(""), 0u);
  EXPECT_EQ(Peer::items(*data).types.at(19721), "CraftingMaterial");
  EXPECT_EQ(Peer::items(*data).types.count(3), 0u);
  data->get_item_names({4, 19721});  // 4 is unknown: asked again, 19721 is not
  std::vector<int64_t> many;
  for (int64_t id = 549; id >= 100; --id) many.push_back(id);
  EXPECT_EQ(data->get_item_names(many).size(), 450u);
  const auto calls = asked();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "3,4,19721");
  EXPECT_EQ(calls[1], "4");
  EXPECT_EQ(calls[2].substr(0, 8), "100,101,");
  EXPECT_EQ(calls[4].substr(calls[4].rfind(',') + 1), "549");
}

TEST_F(DataItems, TypesOfCachedNames) {
  write_data("item_ids.json", R"({"alpha": 1, "beta": 2})");
  serve_items({{1, R"({"id": 1, "name": "Alpha", "type": "Weapon"})"}, {2, R"({"id": 2, "name": "Beta"})"}});
  auto data = make_keyed();
  EXPECT_THAT(data->item_types({"Beta", "ALPHA", "alpha", "Unknown thing", "Beta"}),
              ElementsAre(Pair("Beta", "Unknown"), Pair("ALPHA", "Weapon"), Pair("alpha", "Weapon")));
  EXPECT_THAT(asked(), ElementsAre("2,1,1"));
  data->item_types({"Beta"});
  EXPECT_EQ(asked().size(), 1u);
}

TEST_F(DataItems, TradeableNamesLeaveSharedNamesOut) {
  write_data("item_ids.json", R"({"seven": 5, "twin": 1})");
  serve_items({{1, R"({"id": 1, "name": "Twin"})"}, {2, R"({"id": 2, "name": "TWIN"})"},
               {3, R"({"id": 3, "name": "Pair"})"}, {4, R"({"id": 4, "name": "pair"})"},
               {7, R"({"id": 7, "name": "Seven"})"}, {8, R"({"id": 8, "name": "Unique"})"}});
  auto data = make_keyed();
  EXPECT_THAT(data->resolve_tradeable_names({1, 2, 3, 4, 7, 8}), UnorderedElementsAre(Pair(8, "Unique")));
  EXPECT_EQ(Peer::name_to_id(*data).at("twin"), 1);
  EXPECT_EQ(Peer::name_to_id(*data).count("pair"), 0u);
  EXPECT_EQ(Peer::name_to_id(*data).at("seven"), 5);
  EXPECT_EQ(Peer::name_to_id(*data).at("unique"), 8);
}

TEST_F(DataItems, ActiveOrderNamesAndDeliveryCounts) {
  server().Get("/v2/commerce/transactions/current/buys", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"item_id": 2, "price": 5}, {"item_id": 1, "price": 6}, {"item_id": 2, "price": 7},
                        {"item_id": 9, "price": 1}])", "application/json");
  });
  serve("/v2/commerce/delivery", R"({"coins": 500, "items": [{"id": 2, "count": 250}, {"id": 9, "count": 4},
                                                             {"id": 1}, {"id": 3, "count": 12},
                                                             {"id": 1, "count": 0}]})");
  serve_items({{1, R"({"id": 1, "name": "beta"})"}, {2, R"({"id": 2, "name": "Alpha"})"},
               {3, R"({"id": 3, "name": "Alpha"})"}});
  auto data = make_keyed();
  EXPECT_THAT(*data->get_active_order_names(), ElementsAre("Alpha", "beta"));
  EXPECT_THAT(*data->get_delivery_item_counts(), ElementsAre(Pair("Alpha", 262), Pair("beta", 2)));

  serve("/v2/commerce/delivery", R"({"coins": 5})");
  EXPECT_THAT(*data->get_delivery_item_counts(), IsEmpty());
  serve("/v2/commerce/delivery", "{}", 503);
  EXPECT_EQ(data->get_delivery_item_counts(), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not fetch the delivery box.");
}

TEST_F(DataItems, DeliveryCountsFailWhenTheNamesCannotBeLookedUp) {
  serve("/v2/commerce/delivery", R"({"coins": 0, "items": [{"id": 2, "count": 250}]})");
  serve("/v2/items", R"({"text": "down"})", 503);
  auto data = make_keyed();
  EXPECT_EQ(data->get_delivery_item_counts(), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not look up the names of the items in the delivery box.");
}

}  // namespace
}  // namespace coinwick::test
