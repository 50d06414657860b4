// Rotation, screen memories, verdicts, pending sells and collected units,
// Take All memory, bag check, pending relists, blacklist, bid clocks, tiers.

#include <functional>

#include <gtest/gtest.h>

#include "state_fixture.h"

namespace coinwick::test {
namespace {

using Names = std::vector<std::string>;

class MemoryTest : public StoreTest {};

// An item taken off for its search waits in memory for the next save, which
// writes it once; a save with nothing new writes nothing.
TEST_F(MemoryTest, AnItemTakenOffUnsavedReachesTheFileWithTheNextSave) {
  store->set_rotation({"A", "B"});
  const int saves = store->saves;
  const auto on_disk = [&] { return StateController(store->path().parent_path(), clock_).get_rotation(); };
  EXPECT_EQ(store->pop_rotation_item(false), "A");
  EXPECT_EQ(store->saves, saves);
  EXPECT_EQ(on_disk(), (Names{"A", "B"}));
  store->save_if_unsaved();
  EXPECT_EQ(store->saves, saves + 1);
  EXPECT_EQ(on_disk(), (Names{"B"}));
  store->save_if_unsaved();
  EXPECT_EQ(store->saves, saves + 1);
}

TEST_F(MemoryTest, RotationQueueDiscipline) {
  EXPECT_FALSE(store->pop_rotation_item().has_value());
  EXPECT_FALSE(store->rotation_age_hours().has_value());
  EXPECT_EQ(store->saves, 0);

  store->set_rotation({"A", "B", "C"});
  clock_->advance(5400);
  EXPECT_DOUBLE_EQ(*store->rotation_age_hours(), 1.5);
  EXPECT_EQ(store->pop_rotation_item(), "A");
  store->requeue_rotation_item("A");
  EXPECT_EQ(store->get_rotation(), (Names{"A", "B", "C"}));
  store->pop_rotation_item();
  store->defer_rotation_item("A");
  store->defer_rotation_item("B");
  EXPECT_EQ(store->get_rotation(), (Names{"B", "C", "A", "B"}));
  store->reorder_rotation({"C", "A"});
  EXPECT_EQ(store->get_rotation(), (Names{"C", "A"}));
  EXPECT_DOUBLE_EQ(*store->rotation_age_hours(), 1.5);
  EXPECT_EQ(store->saves, 7);

  auto copy = store->get_rotation();
  copy.clear();
  EXPECT_EQ(store->get_rotation().size(), 2u);
  store->set_rotation({});
  EXPECT_DOUBLE_EQ(*store->rotation_age_hours(), 0.0);
}

TEST_F(MemoryTest, ANotSoldMarkRunsOutLikeTheOtherSetAsides) {
  store->mark_invalid("X");
  clock_->advance(StateController::INVALID_MARK_SECONDS - 1);
  EXPECT_TRUE(store->is_invalid("X"));
  // A repeat within the week keeps the first date.
  store->mark_invalid("X");
  clock_->advance(1);
  EXPECT_FALSE(store->is_invalid("X"));
  // Marked again once run out: a new week.
  store->mark_invalid("X");
  clock_->advance(StateController::INVALID_MARK_SECONDS - 1);
  EXPECT_TRUE(store->is_invalid("X"));
  // A mark of unknown age (written before marks were dated) has run out.
  store->set("invalid_items", Json::array({"Y"}));
  EXPECT_FALSE(store->is_invalid("Y"));
  store->mark_invalid("Y");
  EXPECT_TRUE(store->is_invalid("Y"));
}

TEST_F(MemoryTest, VerdictsAndScreenMemories) {
  store->mark_invalid("X");
  store->mark_invalid("X");
  store->mark_verified("X");
  EXPECT_FALSE(store->is_invalid("X"));
  store->mark_invalid("X");
  EXPECT_TRUE(store->is_invalid("X"));
  EXPECT_EQ(store->get("verified_items"), Json::array({"X"}));
  EXPECT_EQ(store->saves, 3);

  store->remember_active_tab("sellitems.png");
  store->remember_active_tab("sellitems.png");
  store->remember_active_tab(std::nullopt);
  // Nothing reads the tab back from the file: a tab change writes nothing.
  EXPECT_EQ(store->saves, 3);
  EXPECT_TRUE(store->get("active_tab").is_null());

  store->remember_searchbox_offset({12.7, -3.9});
  EXPECT_EQ(store->get("searchbox_offset"), Json::array({12, -3}));
  EXPECT_EQ(store->get_searchbox_offset(), (std::pair<int, int>{12, -3}));
  EXPECT_FALSE(store->get_searchbox().has_value());
  store->set("searchbox_coords", Json::array());
  EXPECT_FALSE(store->get_searchbox().has_value());
  store->remember_searchbox({300, 40});
  auto reloaded = make_store();
  EXPECT_EQ(reloaded->get_searchbox(), (std::pair<int, int>{300, 40}));
}

TEST_F(MemoryTest, PendingSellsAndCollectedUnits) {
  store->add_pending_sell("X");
  store->add_pending_sell("X");
  EXPECT_EQ(store->get_pending_sells(), Names{"X"});
  EXPECT_EQ(store->record_pending_sell_attempt("X"), 1);
  EXPECT_EQ(store->record_pending_sell_attempt("X"), 2);
  store->clear_pending_sell("X");
  store->clear_pending_sell("X");
  EXPECT_EQ(store->pending_sell_attempts("X"), 0);
  EXPECT_EQ(store->saves, 4);

  store->add_collected("X");
  clock_->advance(10);
  store->add_collected("X");
  const double collected = clock_->now();
  EXPECT_EQ(find_item(store->get_collected(), "X"), 2);
  EXPECT_EQ(store->collected_at("X"), collected);
  store->set_collected("X", 2.9);
  EXPECT_EQ(find_item(store->get_collected(), "X"), 2);
  store->set_collected("X", -1);
  EXPECT_FALSE(find_item(store->get_collected(), "X").has_value());
  store->set_collected("X", 1);
  store->set_collected("X", 0);
  EXPECT_FALSE(find_item(store->get_collected(), "X").has_value());
  EXPECT_EQ(store->collected_at("X"), collected);
  EXPECT_EQ(store->collected_at("Never"), 0.0);
  store->clear_collected("Never");
  EXPECT_EQ(store->saves, 10);
}

TEST_F(MemoryTest, TakeAllMemoryAgesOutAndKeepsTheNewest20) {
  EXPECT_FALSE(store->last_take_all().has_value());
  store->remember_take_all({.items = ItemUnits{{"A", 2}}, .coins = 150, .blind = std::nullopt});
  // One write carries both keys.
  EXPECT_EQ(store->saves, 1);
  EXPECT_TRUE(make_store()->last_take_all().has_value());
  EXPECT_EQ(make_store()->recent_take_alls(900).size(), 1u);
  auto records = store->recent_take_alls(900);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].blind, 0);
  EXPECT_EQ(records[0].coins, 150);
  EXPECT_EQ(store->get("last_take_all")["snapshot"], Json::parse(R"({"items": {"A": 2}, "coins": 150})"));
  const auto last = store->last_take_all();
  ASSERT_TRUE(last && last->snapshot.items);
  EXPECT_EQ(*last->snapshot.items, (ItemUnits{{"A", 2}}));

  for (int i = 0; i < 20; ++i) {
    clock_->advance(10);
    store->remember_take_all({.coins = i});
  }
  records = store->recent_take_alls(3600);
  ASSERT_EQ(records.size(), 20u);
  EXPECT_EQ(records.front().coins, 0);
  EXPECT_TRUE(records.back().items.empty());

  // 3599 s old is kept, 3600 s old is dropped.
  const double t = clock_->now();
  Json aged = Json::array();
  for (double age : {3600.0, 3599.0, 1000.0, 900.0, 899.0, 100.0}) {
    aged.push_back(TakeAllRecord{.at = t - age, .items = {}}.to_json());
  }
  store->set("recent_take_alls", aged);
  EXPECT_EQ(store->recent_take_alls(900).size(), 2u);
  store->remember_take_all({});
  EXPECT_EQ(store->get("recent_take_alls").size(), 6u);
}

TEST_F(MemoryTest, BagCheckOpensGrowsAndClosesOnlyWhenCleared) {
  store->update_bag_check({.remaining = 1});
  store->clear_bag_check();
  EXPECT_EQ(store->saves, 0);

  const double opened = clock_->now();
  store->request_bag_check(3);
  clock_->advance(20);
  store->request_bag_check(2);
  auto check = store->get_bag_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->at, opened);
  EXPECT_EQ(check->remaining, 5);
  EXPECT_EQ(check->last_at, clock_->now());
  EXPECT_FALSE(check->found.has_value());

  store->update_bag_check({.remaining = 0});
  store->update_bag_check({.tried = "A", .found = "A"});
  check = store->get_bag_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->remaining, 0);
  EXPECT_EQ(find_item(check->tried, "A"), clock_->now());
  EXPECT_EQ(find_item(*check->found, "A"), clock_->now());
  store->clear_bag_check();
  EXPECT_FALSE(store->get_bag_check().has_value());
  EXPECT_EQ(store->saves, 5);
}

TEST_F(MemoryTest, PendingRelistsKeepFirstTimeAttemptsAndPlace) {
  const double first = clock_->now();
  store->add_pending_relist("A", 5, 120);
  store->add_pending_relist("B", 1, 10);
  clock_->advance(60);
  store->bump_pending_relist("A");
  store->add_pending_relist("A", 3, 110);
  store->bump_pending_relist("Nobody");
  store->clear_pending_relist("Nobody");
  EXPECT_EQ(store->saves, 4);

  auto relists = store->get_pending_relists();
  ASSERT_EQ(relists.size(), 2u);
  EXPECT_EQ(relists[0].name, "A");
  EXPECT_EQ(relists[0].at, first);
  EXPECT_EQ(relists[0].attempts, 1);
  EXPECT_EQ(relists[0].quantity, 3);
  EXPECT_EQ(relists[0].old_price, 110);

  // A cleared name queued again goes to the end, starting afresh.
  store->clear_pending_relist("A");
  store->add_pending_relist("A", 2, 100);
  relists = store->get_pending_relists();
  EXPECT_EQ(relists[1].name, "A");
  EXPECT_EQ(relists[1].attempts, 0);
  EXPECT_EQ(relists[1].at, clock_->now());
}

TEST_F(MemoryTest, BlacklistIsFirstComeAndTakesTheItemOutOfTheRotation) {
  store->set_rotation({"A", "X", "B", "X"});
  store->saves = 0;
  const double at = clock_->now();
  EXPECT_TRUE(store->blacklist_item("X", "unsold for 48 h"));
  EXPECT_EQ(store->get_rotation(), (Names{"A", "B"}));
  EXPECT_EQ(store->saves, 1);

  clock_->advance(10);
  store->defer_rotation_item("X");
  store->saves = 0;
  EXPECT_FALSE(store->blacklist_item("X", "another reason"));
  EXPECT_EQ(store->saves, 0);
  EXPECT_EQ(store->get_rotation(), (Names{"A", "B", "X"}));
  auto list = store->get_blacklist();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].second.at, at);
  EXPECT_EQ(list[0].second.reason, "unsold for 48 h");
  EXPECT_FALSE(store->is_blacklisted("x"));

  EXPECT_TRUE(store->blacklist_item("Elsewhere", "r"));
  EXPECT_EQ(store->saves, 1);
  list.clear();
  EXPECT_TRUE(store->is_blacklisted("X"));
}

TEST_F(MemoryTest, SeedBidSinceLowersOrFillsClocksFromBuyOrders) {
  auto orders = [](std::vector<Json> list) { return Json(list); };
  struct Case {
    std::optional<double> clock;
    double expected;
    bool writes;
  };
  const Case cases[] = {
      {.clock = std::nullopt, .expected = 200, .writes = true},
      {.clock = 100, .expected = 100, .writes = false},
      {.clock = 250, .expected = 200, .writes = true},
  };
  for (const auto& c : cases) {
    store->set("bot_orders", orders({
        BotOrder{.name = "A", .side = "buy", .price = 1, .quantity = 1, .placed_at = 300}.to_json(),
        BotOrder{.name = "A", .side = "buy", .price = 1, .quantity = 1, .placed_at = 200}.to_json(),
        BotOrder{.name = "A", .side = "sell", .price = 1, .quantity = 1, .placed_at = 50}.to_json(),
    }));
    store->set("bid_since", c.clock ? Json{{"A", *c.clock}} : Json::object());
    store->saves = 0;
    store->seed_bid_since();
    EXPECT_EQ(store->bid_since("A"), c.expected);
    EXPECT_EQ(store->saves, c.writes ? 1 : 0);
  }

  store->set("bot_orders", Json::parse(R"([{"name": "S", "side": "sell", "price": 1}])"));
  store->set("bid_since", Json::object());
  store->saves = 0;
  store->seed_bid_since();
  EXPECT_EQ(store->saves, 0);
  store->set("bot_orders", Json::parse(R"([{"name": "N", "side": "buy", "price": 1}])"));
  store->seed_bid_since();
  EXPECT_EQ(store->bid_since("N"), clock_->now());
}

TEST_F(MemoryTest, ResetBidSinceAndOrderTiers) {
  EXPECT_FALSE(store->bid_since("A").has_value());
  store->reset_bid_since("A");
  EXPECT_EQ(store->saves, 0);
  store->reset_bid_since("A", 500);
  store->reset_bid_since("A", 400);
  EXPECT_EQ(store->bid_since("A"), 400);
  store->reset_bid_since("A");
  EXPECT_FALSE(store->bid_since("A").has_value());

  EXPECT_EQ(store->order_tier("A"), "quick");
  store->set_order_tier("A", "big");
  EXPECT_EQ(store->order_tier("A"), "big");
  store->set_order_tier("A", "quick");
  EXPECT_EQ(store->order_tier("A"), "quick");
}

// Every save rewrites the whole file with its fsyncs, and the bot calls these
// many times a cycle with what the file already holds.
TEST_F(MemoryTest, ASetResetOrClearThatChangesNothingWritesNothing) {
  struct Case {
    const char* label;
    std::function<void(StateController&)> before;  // leaves what the call finds
    std::function<void(StateController&)> call;
  };
  const auto none = [](StateController&) {};
  const Case cases[] = {
      {"reset_reprice", none, [](auto& s) { s.reset_reprice("buy", "X"); }},
      {"clear_active_order", [](auto& s) { s.add_active_order("Y"); }, [](auto& s) { s.clear_active_order("X"); }},
      {"reset_bid_since", none, [](auto& s) { s.reset_bid_since("X"); }},
      {"reset_bid_since_to_its_time", [](auto& s) { s.reset_bid_since("X", 500); },
       [](auto& s) { s.reset_bid_since("X", 500); }},
      {"set_order_tier", [](auto& s) { s.set_order_tier("X", "big"); }, [](auto& s) { s.set_order_tier("X", "big"); }},
      {"add_pending_sell", [](auto& s) { s.add_pending_sell("X"); }, [](auto& s) { s.add_pending_sell("X"); }},
      {"clear_pending_sell", none, [](auto& s) { s.clear_pending_sell("X"); }},
      {"clear_collected", none, [](auto& s) { s.clear_collected("X"); }},
      {"mark_invalid", [](auto& s) { s.mark_invalid("X"); }, [](auto& s) { s.mark_invalid("X"); }},
      {"mark_verified", [](auto& s) { s.mark_verified("X"); }, [](auto& s) { s.mark_verified("X"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(file());
    store = make_store();
    c.before(*store);
    store->saves = 0;
    c.call(*store);
    EXPECT_EQ(store->saves, 0);
  }
}

}  // namespace
}  // namespace coinwick::test
