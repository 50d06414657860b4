// Placements noted before they are submitted, their end when booked or
// refused, their adoption from the account's live orders; and a set that
// changes nothing writes nothing.

#include <gtest/gtest.h>

#include "common/errors.h"
#include "state_fixture.h"
#include "support/io_faults.h"

namespace coinwick::test {
namespace {

class PlacementsTest : public StoreTest {
 protected:
  PendingPlacement note(const std::string& name, const std::string& side, int64_t price, int64_t quantity,
                        PlacementKind kind, std::optional<std::string> tier = std::nullopt, bool reprice = false) {
    return store->note_pending_placement({.name = name,
                                          .side = side,
                                          .price = price,
                                          .quantity = quantity,
                                          .kind = kind,
                                          .tier = std::move(tier),
                                          .reprice = reprice});
  }
  // The pair the account's orders would give for a noted placement.
  static LiveBotOrder paired(const PendingPlacement& p) {
    LiveBotOrder live;
    live.name = p.name;
    live.side = p.side;
    live.price = p.price;
    live.quantity = p.quantity;
    live.pending = true;
    live.placed_at = p.noted_at;
    live.created = p.noted_at + 2;
    return live;
  }
};

TEST_F(PlacementsTest, ANoteIsOnDiskAndEndsWithTheBookingInOneSave) {
  const double t0 = clock_->now();
  const PendingPlacement noted = note("X", "buy", 101, 5, PlacementKind::purchase, "big");
  EXPECT_EQ(noted.noted_at, t0);
  EXPECT_EQ(store->saves, 1);
  const Json on_disk = parse_json(file_text())["pending_placements"];
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk[0], parse_json(R"({"name": "X", "side": "buy", "price": 101, "quantity": 5,
                                       "noted_at": 1700000000.0, "kind": "purchase", "tier": "big",
                                       "reprice": false})"));

  // A note written at the press says so; one of an older build, without
  // the mark, reads back as written before its click.
  PendingPlacement at_press{.name = "Z", .side = "sell", .price = 7, .quantity = 1, .kind = PlacementKind::listing};
  at_press.pressed = true;
  EXPECT_EQ(PendingPlacement::from_json(at_press.to_json())->pressed, true);
  EXPECT_EQ(at_press.to_json().value("pressed", false), true);
  EXPECT_FALSE(PendingPlacement::from_json(on_disk[0])->pressed);

  // A record of another key stays; the order's own goes with its booking.
  note("X", "buy", 102, 5, PlacementKind::purchase);
  clock_->advance(3);
  store->saves = 0;
  store->add_bot_order("X", "buy", 101, 5);
  EXPECT_EQ(store->saves, 1);
  ASSERT_EQ(store->get_pending_placements().size(), 1u);
  EXPECT_EQ(store->get_pending_placements()[0].price, 102);
  EXPECT_EQ(parse_json(file_text())["pending_placements"].size(), 1u);
  // What is pending is found again by the next session's store.
  EXPECT_EQ(make_store()->get_pending_placements().size(), 1u);

  // A refusal drops it; a second drop finds nothing and writes nothing.
  const PendingPlacement other = store->get_pending_placements()[0];
  EXPECT_TRUE(store->clear_pending_placement(other));
  EXPECT_FALSE(store->clear_pending_placement(other));
  EXPECT_EQ(store->saves, 2);
  EXPECT_TRUE(store->get_pending_placements().empty());
  // With nothing pending the file holds the usual keys only.
  EXPECT_EQ(keys_of(parse_json(file_text())), keys_of(StateController::default_state()));

  // A note that cannot be written is not kept for a later save: its order is
  // never submitted.
  {
    FailingWrites full_disk;
    EXPECT_THROW(note("Y", "buy", 100, 1, PlacementKind::purchase), IoError);
  }
  EXPECT_TRUE(store->get_pending_placements().empty());
  store->add_pending_sell("Y");
  EXPECT_FALSE(parse_json(file_text()).contains("pending_placements"));

  // Two notes of one key: the booking ends the note of its own size, not the
  // newer one, which still stands for an order not yet booked.
  note("X", "buy", 103, 10, PlacementKind::purchase);
  note("X", "buy", 103, 20, PlacementKind::purchase);
  store->add_bot_order("X", "buy", 103, 10);
  ASSERT_EQ(store->get_pending_placements().size(), 1u);
  EXPECT_EQ(store->get_pending_placements()[0].quantity, 20);
  store->add_bot_order("X", "buy", 103, 20);
  EXPECT_TRUE(store->get_pending_placements().empty());
}

TEST_F(PlacementsTest, AdoptionBooksWhatEachKindOfBookingWould) {
  store->add_pending_sell("Ore");
  store->add_collected("Ore", 5);
  store->add_pending_relist("Silk", 10, 1000);
  store->bump_reprice("buy", "Silk");
  store->bump_reprice("buy", "Vial");
  const PendingPlacement purchase = note("Vial", "buy", 1001, 99, PlacementKind::purchase, "big");
  clock_->advance(1);
  const PendingPlacement replacement = note("Silk", "buy", 1003, 10, PlacementKind::replacement, std::nullopt, true);
  clock_->advance(1);
  const PendingPlacement listing = note("Ore", "sell", 175, 5, PlacementKind::listing);
  clock_->advance(600);
  store->saves = 0;

  const PendingAdoption adoption =
      store->adopt_pending_placements({paired(purchase), paired(replacement), paired(listing)});
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(adoption.adopted.size(), 3u);
  EXPECT_TRUE(adoption.dropped.empty());
  EXPECT_TRUE(store->get_pending_placements().empty());

  const auto orders = store->get_bot_orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].key(), (OrderKey{"Vial", "buy", 1001}));
  EXPECT_EQ(orders[0].quantity, 99);
  EXPECT_EQ(orders[0].placed_at, purchase.noted_at);
  EXPECT_EQ(orders[2].key(), (OrderKey{"Ore", "sell", 175}));
  const Json& watch = store->state()["tally_watch"];
  ASSERT_EQ(watch.size(), 3u);
  EXPECT_EQ(watch[1]["placed_at"], replacement.noted_at);

  // The purchase: its tier, its sale to come, a fresh reprice count.
  EXPECT_EQ(store->order_tier("Vial"), "big");
  EXPECT_EQ(store->reprice_count("buy", "Vial"), 0);
  EXPECT_EQ(store->get("last_item"), "Vial");
  EXPECT_EQ(store->get_buy_cost("Vial"), 1001);
  EXPECT_EQ(store->bid_since("Vial"), purchase.noted_at);
  // The re-placement: one more reprice, its relist done.
  EXPECT_EQ(store->reprice_count("buy", "Silk"), 2);
  EXPECT_EQ(store->reprice_total("Silk"), 2);
  EXPECT_TRUE(store->get_pending_relists().empty());
  EXPECT_EQ(store->get_active_orders(), (std::vector<std::string>{"Vial", "Silk"}));
  // The listing: no longer waiting to be sold, its units gone from the hand.
  EXPECT_EQ(store->get_pending_sells(), std::vector<std::string>{"Vial"});
  EXPECT_TRUE(store->get_collected().empty());
  EXPECT_FALSE(store->get_buy_cost("Ore"));
}

TEST_F(PlacementsTest, OnlyPairedRecordsAreAdoptedAndOldOnesAreDropped) {
  const PendingPlacement old = note("A", "buy", 100, 1, PlacementKind::replacement);
  clock_->advance(1);
  const PendingPlacement young = note("B", "buy", 100, 1, PlacementKind::replacement);
  clock_->advance(StateController::PENDING_PLACEMENT_MAX_AGE - 1);
  store->saves = 0;

  // A pair without the pending mark, or of another noted time, takes nothing.
  LiveBotOrder unmarked = paired(young);
  unmarked.pending = false;
  LiveBotOrder other_time = paired(young);
  other_time.placed_at = young.noted_at + 1;
  PendingAdoption adoption = store->adopt_pending_placements({unmarked, other_time});
  EXPECT_TRUE(adoption.adopted.empty());
  // The old one is only marked missed: it goes once a money tally has read
  // the history after that (the fills of an order that filled out unseen
  // are claimed for it first).
  EXPECT_TRUE(adoption.dropped.empty());
  EXPECT_EQ(store->saves, 1);
  clock_->advance(0.25);
  store->note_tally_read();
  adoption = store->adopt_pending_placements({});
  ASSERT_EQ(adoption.dropped.size(), 1u);
  EXPECT_EQ(adoption.dropped[0].name, old.name);
  EXPECT_EQ(store->saves, 2);
  EXPECT_EQ(store->get_pending_placements().size(), 1u);
  EXPECT_TRUE(store->get_bot_orders().empty());

  // Nothing to adopt and nothing old enough: no write.
  adoption = store->adopt_pending_placements({});
  EXPECT_TRUE(adoption.dropped.empty());
  EXPECT_EQ(store->saves, 2);
  clock_->advance(1);
  EXPECT_TRUE(store->adopt_pending_placements({}).dropped.empty());
  clock_->advance(0.25);
  store->note_tally_read();
  EXPECT_EQ(store->adopt_pending_placements({}).dropped.size(), 1u);
  EXPECT_EQ(store->saves, 4);
}

// The tally's read is saved with the claims it made: the next session's
// store drops a placement that read came after without waiting for
// another, and keeps the time where it was written.
TEST_F(PlacementsTest, ATallyReadSavedBeforeARestartStillCounts) {
  const PendingPlacement old = note("A", "buy", 100, 1, PlacementKind::replacement);
  clock_->advance(StateController::PENDING_PLACEMENT_MAX_AGE);
  EXPECT_TRUE(store->adopt_pending_placements({}).dropped.empty());
  clock_->advance(0.25);
  store->note_tally_read();
  store->save();
  const std::string written = file_text();
  ASSERT_NE(written.find("\"tally_read_at\": 1700001800.25"), std::string::npos) << written;

  store = make_store();
  EXPECT_EQ(file_text(), written);
  store->save();
  EXPECT_EQ(file_text(), written);
  const PendingAdoption adoption = store->adopt_pending_placements({});
  ASSERT_EQ(adoption.dropped.size(), 1u);
  EXPECT_EQ(adoption.dropped[0].noted_at, old.noted_at);
}

TEST_F(PlacementsTest, AnUnchangedSetWritesNothing) {
  struct Case {
    const char* what;
    std::string key;
    Json first;
    Json second;
    bool writes;
  };
  const std::vector<Case> cases{
      {"the same text", "last_item", "A", "A", false},
      {"the same map", "item_cooldowns", Json{{"buy:A", {{"fails", 1}, {"until", 5.5}}}},
       Json{{"buy:A", {{"fails", 1}, {"until", 5.5}}}}, false},
      {"another value", "last_item", "A", "B", true},
      {"a whole number as a fraction", "open_listing_fees", 5, 5.0, true},
      {"the same keys in another order", "tab_ends", Json{{"window", 1}, {"ends", 2}},
       Json{{"ends", 2}, {"window", 1}}, true},
      {"a value in a list changed", "success_spots", Json::array({Json::array({1, 2})}),
       Json::array({Json::array({1, 3})}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->set(c.key, c.first);
    store->saves = 0;
    std::filesystem::remove(file());
    store->set(c.key, c.second);
    EXPECT_EQ(store->saves, c.writes ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(file()), c.writes);
  }

  // A whole number read back from the file is the same as one set again.
  store->set("open_listing_fees", 120);
  store = make_store();
  std::filesystem::remove(file());
  store->set("open_listing_fees", 120);
  EXPECT_EQ(store->saves, 0);
  EXPECT_FALSE(std::filesystem::exists(file()));

  // A change still waiting for its save goes out with the next set, even an
  // unchanged one.
  store->add_bot_order("A", "buy", 100, 1);
  store->retire_tally_watch("A", "buy", 100);
  store->saves = 0;
  store->set("open_listing_fees", 120);
  EXPECT_EQ(store->saves, 1);
  EXPECT_FALSE(parse_json(file_text())["tally_watch"][0]["expires_at"].is_null());
  store->set("open_listing_fees", 120);
  EXPECT_EQ(store->saves, 1);
}

}  // namespace
}  // namespace coinwick::test
