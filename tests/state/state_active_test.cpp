// Reprice counters and the list of items with a standing buy order.

#include <gtest/gtest.h>

#include "state_fixture.h"

namespace coinwick::test {
namespace {

class ActiveTest : public StoreTest {};

TEST_F(ActiveTest, RepriceCountsPerSideAndTotalsPerItem) {
  EXPECT_EQ(store->bump_reprice("buy", "X"), 1);
  EXPECT_EQ(store->bump_reprice("buy", "X"), 2);
  EXPECT_EQ(store->bump_reprice("sell", "X"), 1);
  EXPECT_EQ(store->reprice_count("buy", "X"), 2);
  EXPECT_EQ(store->reprice_total("X"), 3);
  store->reset_reprice("buy", "X");
  EXPECT_EQ(store->reprice_count("buy", "X"), 0);
  EXPECT_EQ(store->reprice_count("sell", "X"), 1);
  EXPECT_EQ(store->reprice_total("X"), 3);
  store->reset_reprice("buy", "Nothing");
  EXPECT_EQ(store->saves, 4);

  // A name with a colon: its side key has two, and a reload rebuilds the
  // totals of the full name when they are empty.
  store->bump_reprice("buy", "B:C");
  EXPECT_EQ(store->reprice_count("buy", "B:C"), 1);
  EXPECT_TRUE(store->state()["reprice_counts"].contains("buy:B:C"));
  store->set("reprice_totals", Json::object());
  auto reloaded = make_store();
  EXPECT_EQ(reloaded->reprice_total("B:C"), 1);
  EXPECT_EQ(reloaded->reprice_total("X"), 0);
}

TEST_F(ActiveTest, AddAndClearActiveOrdersSaveWhenTheyChangeSomething) {
  store->add_active_order("X");
  clock_->advance(30);
  store->add_active_order("X");
  EXPECT_EQ(store->get_active_orders(), std::vector<std::string>{"X"});
  EXPECT_EQ(store->state()["active_orders_added_at"]["X"], clock_->now());
  store->clear_active_order("Y");
  store->clear_active_order("X");
  EXPECT_FALSE(store->has_active_order("X"));
  EXPECT_TRUE(store->state()["active_orders_added_at"].contains("X"));
  EXPECT_EQ(store->saves, 3);

  auto copy = store->get_active_orders();
  copy.push_back("Z");
  EXPECT_FALSE(store->has_active_order("Z"));
}

TEST_F(ActiveTest, SyncKeepsListedNamesAndRecentlyAddedOnesWithin180Seconds) {
  struct Case {
    double c_age;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {.c_age = 60, .expected = {"A", "B", "C"}},
      {.c_age = 179.9, .expected = {"A", "B", "C"}},
      {.c_age = 180, .expected = {"A", "B"}},
      {.c_age = 200, .expected = {"A", "B"}},
  };
  for (const auto& c : cases) {
    const double t = clock_->now();
    store->set("active_orders", Json::array({"C", "B"}));
    store->set("active_orders_added_at", Json{{"C", t - c.c_age}, {"B", t - 1000}});
    store->saves = 0;
    EXPECT_EQ(store->sync_active_orders({"A", "B", "A"}), c.expected) << c.c_age;
    EXPECT_EQ(store->get_active_orders(), c.expected);
    Json stamps = store->get("active_orders_added_at");
    EXPECT_TRUE(stamps.contains("B"));
    EXPECT_EQ(stamps.contains("C"), c.c_age < 180);
    EXPECT_FALSE(stamps.contains("A"));
    EXPECT_EQ(store->get("active_orders_synced_at"), t);
    EXPECT_EQ(store->saves, 1);
    clock_->advance(1);
  }
}

TEST_F(ActiveTest, SyncWithNothingListedKeepsOnlyYoungNamesAndNeverUnstamped) {
  const double t = clock_->now();
  store->set("active_orders", Json::array({"Old", "Young", "Unstamped"}));
  store->set("active_orders_added_at", Json{{"Old", t - 500}, {"Young", t - 10}});
  EXPECT_EQ(store->sync_active_orders({}), std::vector<std::string>{"Young"});
  EXPECT_EQ(store->sync_active_orders({}, 5), std::vector<std::string>{});
}

}  // namespace
}  // namespace coinwick::test
