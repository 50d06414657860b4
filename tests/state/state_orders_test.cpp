// The bot's order record: recording, removing, candidates for the live book,
// adopting watched orders back and pruning orders the book no longer shows.

#include <gtest/gtest.h>

#include <tuple>

#include "state_fixture.h"

namespace coinwick::test {
namespace {

class OrdersTest : public StoreTest {
 protected:
  // Two orders of one item and price an hour apart, the record of the older
  // gone (a read missed its order for longer than the grace); its placing
  // time.
  double two_orders_the_older_record_gone() {
    const double older = clock_->now();
    store->add_bot_order("W", "buy", 50, 2);
    clock_->advance(3600);
    store->add_bot_order("W", "buy", 50, 4);
    Json records = store->get("bot_orders");
    records.erase(0);
    store->set("bot_orders", records);
    return older;
  }
};

TEST_F(OrdersTest, AddBotOrderRecordsCostClockAndWatchOnce) {
  const double t0 = clock_->now();
  store->add_bot_order("X", "buy", 120.7, 3.0);
  EXPECT_EQ(store->saves, 1);
  auto orders = store->get_bot_orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].price, 120);
  EXPECT_EQ(orders[0].quantity, 3);
  EXPECT_EQ(orders[0].placed_at, t0);
  EXPECT_EQ(store->get_buy_cost("X"), 120);
  EXPECT_EQ(store->bid_since("X"), t0);
  const Json& watch = store->state()["tally_watch"];
  ASSERT_EQ(watch.size(), 1u);
  EXPECT_EQ(watch[0]["placed_at"], t0);
  EXPECT_EQ(parse_json(file_text())["bot_orders"][0]["price"], 120);

  clock_->advance(60);
  store->add_bot_order("X", "buy", 130, 1);
  EXPECT_EQ(store->get_bot_orders().size(), 2u);
  EXPECT_EQ(store->get_buy_cost("X"), 130);
  EXPECT_EQ(store->bid_since("X"), t0);

  store->add_bot_order("Y", "sell", 200, 5);
  EXPECT_FALSE(store->get_buy_cost("Y").has_value());
  EXPECT_FALSE(store->bid_since("Y").has_value());
  EXPECT_EQ(store->state()["tally_watch"].size(), 3u);
  EXPECT_EQ(store->saves, 3);

  // A click time is booked as given; none, or a zero one, books the clock.
  store->add_bot_order("Z", "buy", 10, 1, t0 - 30);
  store->add_bot_order("Z", "buy", 11, 1, 0.0);
  orders = store->get_bot_orders();
  EXPECT_EQ(orders[3].placed_at, t0 - 30);
  EXPECT_EQ(orders[4].placed_at, clock_->now());
}

TEST_F(OrdersTest, AddBotOrderRefusesANonNumberBeforeChangingAnything) {
  EXPECT_THROW(store->add_bot_order("X", "buy", std::nan(""), 1), std::invalid_argument);
  EXPECT_TRUE(store->get_bot_orders().empty());
  EXPECT_TRUE(store->state()["tally_watch"].empty());
  EXPECT_EQ(store->saves, 0);
}

TEST_F(OrdersTest, RemoveTakesTheEarliestOfAKeyByWholePriceAndExactName) {
  store->add_bot_order("X", "buy", 120, 1);
  clock_->advance(10);
  store->add_bot_order("X", "buy", 120, 2);
  store->saves = 0;

  EXPECT_FALSE(store->remove_bot_order("x", "buy", 120));
  EXPECT_EQ(store->saves, 0);
  EXPECT_TRUE(store->remove_bot_order("X", "buy", 120.9));
  auto left = store->get_bot_orders();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].quantity, 2);
  EXPECT_TRUE(store->remove_bot_order("X", "buy", 120));
  EXPECT_EQ(store->saves, 2);
  EXPECT_FALSE(store->remove_bot_order("X", "buy", 120));
  EXPECT_EQ(store->saves, 2);
}

TEST_F(OrdersTest, CandidatesOfferRunningWatchEntriesOncePerKey) {
  // Watched orders that dropped out of the record, as after a prune.
  store->add_bot_order("W", "buy", 50, 2);
  store->add_bot_order("W", "buy", 50, 4);
  store->add_bot_order("F", "sell", 70, 2);
  store->set("bot_orders", Json::array());
  Json watch = store->get("tally_watch");
  watch[2]["filled"] = 2;  // F fully filled
  store->set("tally_watch", watch);
  store->add_bot_order("S", "buy", 10, 1);

  auto candidates = store->order_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].name, "S");
  EXPECT_FALSE(candidates[0].watch);
  EXPECT_EQ(candidates[1].name, "W");
  EXPECT_TRUE(candidates[1].watch);
  EXPECT_EQ(candidates[1].quantity, 2);  // made from the first entry

  // Changing a copy changes nothing stored.
  candidates[0].price = 999;
  EXPECT_EQ(store->get_bot_orders()[0].price, 10);

  // Removing retires the first running entry; the second is still offered,
  // the next removal retires it too.
  const int saves = store->saves;
  EXPECT_FALSE(store->remove_bot_order("W", "buy", 50));
  EXPECT_EQ(store->saves, saves);
  ASSERT_EQ(store->order_candidates().size(), 2u);
  EXPECT_EQ(store->order_candidates()[1].quantity, 4);
  store->remove_bot_order("W", "buy", 50);
  EXPECT_EQ(store->order_candidates().size(), 1u);
}

// Two orders of one item and price, and the record of the older one went
// (a read missed its order for longer than the grace): its watch entry is
// offered beside the younger order's record, and adopted back by its own
// placing time, so that no live order of the bot's stays without a record.
TEST_F(OrdersTest, AWatchedOrderIsOfferedAndAdoptedBesideAnotherRecordOfItsKey) {
  const double older = two_orders_the_older_record_gone();

  const auto candidates = store->order_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_FALSE(candidates[0].watch);
  EXPECT_TRUE(candidates[1].watch);
  EXPECT_EQ(candidates[1].placed_at, older);
  EXPECT_EQ(candidates[1].quantity, 2);

  LiveBotOrder live;
  live.name = "W";
  live.side = "buy";
  live.price = 50;
  live.quantity = 2;
  live.watch = true;
  live.created = older + 1;
  live.placed_at = older;
  EXPECT_EQ(store->adopt_bot_orders({live}), std::vector<std::string>{"W"});
  std::vector<double> placed;
  for (const BotOrder& order : store->get_bot_orders()) placed.push_back(order.placed_at);
  EXPECT_EQ(placed, (std::vector<double>{older + 3600, older}));
  // Recorded again, it is no longer offered from the watch.
  EXPECT_EQ(store->order_candidates().size(), 2u);
  EXPECT_TRUE(store->adopt_bot_orders({live}).empty());
}

// Removing a record retires its own order's watch entry, not the first open
// entry of its key: that one's order (its record gone for a missed read)
// keeps its entry open for its fills, and the removed order's entry goes
// once its grace is over instead of staying for the whole watch age.
TEST_F(OrdersTest, RemovingARecordRetiresItsOwnOrdersWatchEntry) {
  const double older = two_orders_the_older_record_gone();

  EXPECT_TRUE(store->remove_bot_order("W", "buy", 50));
  const Json watch = store->state()["tally_watch"];
  ASSERT_EQ(watch.size(), 2u);
  EXPECT_EQ(watch[0]["placed_at"], older);
  EXPECT_TRUE(watch[0]["expires_at"].is_null());
  EXPECT_EQ(watch[1]["expires_at"], older + 3600 + 3600);
  ASSERT_EQ(store->order_candidates().size(), 1u);
  EXPECT_EQ(store->order_candidates()[0].placed_at, older);
  // With no record left, the first open entry of the key goes, as before.
  EXPECT_FALSE(store->remove_bot_order("W", "buy", 50));
  EXPECT_FALSE(store->state()["tally_watch"][0]["expires_at"].is_null());
}

// Each booked order carries what its own watch entry saw (the live order and
// its fills), not what another entry of its key or its placing time saw.
TEST_F(OrdersTest, EachBookedOrderCarriesItsOwnWatchEntry) {
  const double t0 = clock_->now();
  store->add_bot_order("X", "buy", 50, 2);
  store->add_bot_order("Y", "buy", 50, 3);  // another item placed in the same second
  clock_->advance(60);
  store->add_bot_order("X", "buy", 50, 4);  // the same key a minute later
  store->pin_tally_watch(OrderKey{"X", "buy", 50}, t0, t0 + 1, 11);
  store->pin_tally_watch(OrderKey{"Y", "buy", 50}, t0, t0 + 2, 22);
  store->pin_tally_watch(OrderKey{"X", "buy", 50}, t0 + 60, t0 + 61, 33);

  std::vector<std::tuple<std::string, double, std::optional<std::int64_t>, std::optional<double>>> seen;
  for (const BotOrder& order : store->order_candidates()) {
    EXPECT_FALSE(order.watch);
    seen.emplace_back(order.name, order.placed_at, order.order_id, order.order_created);
  }
  using Row = std::tuple<std::string, double, std::optional<std::int64_t>, std::optional<double>>;
  EXPECT_EQ(seen, (std::vector<Row>{{"X", t0, 11, t0 + 1}, {"Y", t0, 22, t0 + 2}, {"X", t0 + 60, 33, t0 + 61}}));
}

TEST_F(OrdersTest, AdoptTakesBackWatchedOrdersCreatedWithinTheSlack) {
  auto live = [](std::string name, bool watch, std::optional<double> created, double placed_at) {
    LiveBotOrder o;
    o.name = std::move(name);
    o.side = "buy";
    o.price = 100;
    o.quantity = 0;
    o.watch = watch;
    o.created = created;
    o.placed_at = placed_at;
    return o;
  };
  const double known_at = clock_->now();
  store->add_bot_order("Known", "buy", 100, 1);
  store->saves = 0;

  EXPECT_TRUE(store->adopt_bot_orders({live("A", false, 1900, 1000),
                                       live("B", true, 1901, 1000),
                                       live("C", true, std::nullopt, 1000),
                                       live("D", true, 0, 0),
                                       live("Known", true, known_at, known_at)})
                  .empty());
  EXPECT_EQ(store->saves, 0);

  auto names = store->adopt_bot_orders(
      {live("E", true, 1900, 1000), live("E", true, 1000, 1000), live("G", true, 100, 1000)});
  EXPECT_EQ(names, (std::vector<std::string>{"E", "G"}));
  EXPECT_EQ(store->saves, 1);
  auto orders = store->get_bot_orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1].name, "E");
  EXPECT_EQ(orders[1].quantity, 1);
  EXPECT_EQ(orders[1].placed_at, 1000.0);
  EXPECT_FALSE(store->get_buy_cost("E").has_value());
  EXPECT_EQ(store->state()["tally_watch"].size(), 1u);
}

// Three orders of one key placed 3000 s, 2000 s and 100 s ago, stored
// youngest first, and one order of another key 700 s old.
class PruneTest : public OrdersTest {
 protected:
  void SetUp() override {
    OrdersTest::SetUp();
    const double t = clock_->now();
    Json orders = Json::array();
    for (double age : {100.0, 2000.0, 3000.0}) {
      orders.push_back(
          BotOrder{.name = "X", .side = "buy", .price = 120, .quantity = 1, .placed_at = t - age}.to_json());
    }
    orders.push_back(
        BotOrder{.name = "Y", .side = "sell", .price = 90, .quantity = 1, .placed_at = t - 700}.to_json());
    store->set("bot_orders", orders);
    store->saves = 0;
  }
  std::vector<double> ages(const std::vector<BotOrder>& orders) const {
    std::vector<double> out;
    for (const auto& o : orders) out.push_back(clock_->now() - o.placed_at);
    return out;
  }
  const OrderKey x{"X", "buy", 120};
};

TEST_F(PruneTest, CountsKeepTheOldestLiveAndTheYoungWithinTheGrace) {
  auto kept = store->prune_bot_orders(std::map<OrderKey, int64_t>{{x, 1}});
  EXPECT_EQ(ages(kept), (std::vector<double>{3000, 100}));
  EXPECT_EQ(ages(store->get_bot_orders()), (std::vector<double>{3000, 100}));
  EXPECT_EQ(store->saves, 1);
}

TEST_F(PruneTest, CountsCoverAsManyOrdersAsTheBookShows) {
  auto kept = store->prune_bot_orders(std::map<OrderKey, int64_t>{{x, 2}, {{"Y", "sell", 90}, 1}},
                                      600);
  // Nothing dropped: the stored order stays as it was, the answer oldest first.
  EXPECT_EQ(ages(kept), (std::vector<double>{3000, 2000, 700, 100}));
  EXPECT_EQ(ages(store->get_bot_orders()), (std::vector<double>{100, 2000, 3000, 700}));
  EXPECT_EQ(store->saves, 0);
}

TEST_F(PruneTest, KeySetKeepsEveryLiveKeyInStoredOrder) {
  auto kept = store->prune_bot_orders(std::vector<OrderKey>{x});
  EXPECT_EQ(ages(kept), (std::vector<double>{100, 2000, 3000}));
  EXPECT_EQ(store->saves, 1);

  auto none = store->prune_bot_orders(std::vector<OrderKey>{}, 1000);
  EXPECT_EQ(ages(none), (std::vector<double>{100}));
  EXPECT_EQ(store->saves, 2);
}

TEST_F(PruneTest, EmptyMapKeepsOnlyYoungOrdersAndAllYoungWritesNothing) {
  auto kept = store->prune_bot_orders(std::map<OrderKey, int64_t>{});
  EXPECT_EQ(ages(kept), (std::vector<double>{100}));
  EXPECT_EQ(store->saves, 1);
  store->prune_bot_orders(std::map<OrderKey, int64_t>{});
  EXPECT_EQ(store->saves, 1);
}

// Joined exactly: the stored orders each live order joined stay, whatever
// their age; an order no live order joined goes past the grace, or at once
// when the tally saw it fill out; a second join of one order keeps no other.
TEST_F(PruneTest, JoinsKeepExactlyTheOrdersTheyJoined) {
  const double t = clock_->now();
  const auto joined = [&](const OrderKey& key, double age) {
    LiveBotOrder order;
    order.name = key.name;
    order.side = key.side;
    order.price = key.price;
    order.placed_at = t - age;
    return order;
  };
  struct Case {
    std::string name;
    std::vector<LiveBotOrder> live;
    std::vector<double> kept;  // ages, in stored order
    double filled_age = -1;    // the watch saw this order of X fill out
  };
  const std::vector<Case> cases{
      // The middle order is live; the oldest, unjoined, goes though it is the oldest.
      {.name = "middle live", .live = {joined(x, 2000)}, .kept = {100, 2000}},
      {.name = "oldest live", .live = {joined(x, 3000)}, .kept = {100, 3000}},
      // Two joins of one order keep that order only.
      {.name = "one order twice", .live = {joined(x, 2000), joined(x, 2000)}, .kept = {100, 2000}},
      {.name = "young and filled out", .live = {joined(x, 3000)}, .kept = {3000}, .filled_age = 100},
      {.name = "other key", .live = {joined({"Y", "sell", 90}, 700)}, .kept = {100, 700}},
  };
  const Json stored = store->get("bot_orders");
  for (const Case& c : cases) {
    store->set("bot_orders", stored);
    Json watch = Json::array();
    if (c.filled_age >= 0) {
      watch.push_back(TallyWatchEntry{.name = "X", .side = "buy", .price = 120, .quantity = 1,
                                      .placed_at = t - c.filled_age, .filled = 1}
                          .to_json());
    }
    store->set("tally_watch", watch);
    store->prune_bot_orders(c.live);
    EXPECT_EQ(ages(store->get_bot_orders()), c.kept) << c.name;
  }
}

TEST_F(PruneTest, RecordsWithoutNameOrPriceAgeOutAndAreNeverHandedOut) {
  Json orders = store->get("bot_orders");
  orders.push_back(Json::parse(R"({"side": "buy", "price": 5, "placed_at": 1})"));
  store->set("bot_orders", orders);
  EXPECT_EQ(store->get_bot_orders().size(), 4u);
  EXPECT_FALSE(store->remove_bot_order("", "buy", 5));
  store->prune_bot_orders(std::map<OrderKey, int64_t>{{x, 3}, {{"Y", "sell", 90}, 1}});
  EXPECT_EQ(store->get("bot_orders").size(), 4u);
}

}  // namespace
}  // namespace coinwick::test
