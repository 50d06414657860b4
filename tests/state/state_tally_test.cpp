// The money tally's watch list, claiming fills and the running tally.

#include <gtest/gtest.h>

#include "state_fixture.h"

namespace coinwick::test {
namespace {

class TallyTest : public StoreTest {
 protected:
  // Puts watch entries straight into the state.
  void watch(std::initializer_list<TallyWatchEntry> entries) {
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(e.to_json());
    store->set("tally_watch", list);
    store->saves = 0;
  }
  int64_t filled(size_t i) const { return store->state()["tally_watch"][i]["filled"].get<int64_t>(); }
};

TEST_F(TallyTest, ClaimGoesToTheEarliestPlacedRunningEntry) {
  // Stored in the order 200, 100; then two alike entries at 300.
  watch({{.name = "X", .side = "buy", .price = 10, .quantity = 2, .placed_at = 200.0},
         {.name = "X", .side = "buy", .price = 10, .quantity = 2, .placed_at = 100.0},
         {.name = "X", .side = "buy", .price = 10, .quantity = 1, .placed_at = 300.0},
         {.name = "X", .side = "buy", .price = 10, .quantity = 1, .placed_at = 300.0}});
  EXPECT_TRUE(store->claim_tally_fill("buy:1", "X", "buy", 10, 2, std::nullopt));
  EXPECT_EQ(filled(1), 2);
  EXPECT_TRUE(store->claim_tally_fill("buy:2", "X", "buy", 10.9, 1, std::nullopt));
  EXPECT_EQ(filled(0), 1);
  // Over-fill: the whole fill goes to one entry, which then takes no more.
  EXPECT_TRUE(store->claim_tally_fill("buy:3", "X", "buy", 10, 5, std::nullopt));
  EXPECT_EQ(filled(0), 6);
  EXPECT_TRUE(store->claim_tally_fill("buy:4", "X", "buy", 10, 1, std::nullopt));
  EXPECT_EQ(filled(2), 1);
  EXPECT_EQ(filled(3), 0);
  // The same transaction is never counted twice.
  EXPECT_FALSE(store->claim_tally_fill("buy:4", "X", "buy", 10, 1, std::nullopt));
  EXPECT_EQ(filled(3), 0);
  EXPECT_EQ(store->saves, 0);
}

// A fill is claimed for an entry no look has tied to its order yet only when
// its order was made at the click (within the second or two the game's whole
// seconds and the clock offset leave) and holds no more than the units the
// bot typed and has not seen fill: the player's order at the bot's item,
// side and price, made seconds before or after the click, is not the bot's.
// An entry adopted from its note takes orders made after the note; one held
// (two live orders could be it) takes none.
TEST_F(TallyTest, AFillIsClaimedForAnEntryNotYetSeenOnlyWhenItsOrderWasMadeAtTheClick) {
  struct Case {
    std::string label;
    std::optional<double> created_at;  // from the click (or the note)
    double units = 1;
    bool noted = false;
    bool held = false;
    bool claimed;
  };
  const double placed = 10'000.0;
  const Case cases[] = {
      {.label = "at_the_click", .created_at = 0.0, .claimed = true},
      {.label = "3s_after", .created_at = 3.0, .claimed = true},
      {.label = "3s_before", .created_at = -3.0, .claimed = true},
      {.label = "the_players_5s_after", .created_at = 5.0, .claimed = false},
      {.label = "the_players_30s_after", .created_at = 30.0, .claimed = false},
      {.label = "the_players_60s_before", .created_at = -60.0, .claimed = false},
      {.label = "an_hour_after", .created_at = 3600.0, .claimed = false},
      {.label = "no_creation_time", .created_at = std::nullopt, .claimed = true},
      {.label = "more_units_than_left", .created_at = 0.0, .units = 4, .claimed = false},
      {.label = "all_units_left", .created_at = 0.0, .units = 3, .claimed = true},
      {.label = "held", .created_at = 0.0, .held = true, .claimed = false},
      {.label = "noted_600s_after_the_note", .created_at = 600.0, .noted = true, .claimed = true},
      {.label = "noted_an_hour_after_the_note", .created_at = 3600.0, .noted = true, .claimed = false},
  };
  int n = 0;
  for (const auto& c : cases) {
    watch({{.name = "X", .side = "sell", .price = 50, .quantity = 5, .placed_at = placed, .filled = 2, .noted = c.noted,
            .held = c.held}});
    const std::string key = "sell:" + std::to_string(++n);
    const std::optional<double> created = c.created_at ? std::optional(placed + *c.created_at) : std::nullopt;
    EXPECT_EQ(store->claim_tally_fill(key, "X", "sell", 50, c.units, created), c.claimed) << c.label;
    EXPECT_EQ(store->is_tally_seen(key), c.claimed) << c.label;
  }
}

// An entry seen as the live order made nearest its click takes that order's
// fills while they fit in the units it typed, not those of another order of the same price made a few seconds off
// the click (the player's), nor of a sibling made within the second the
// game's times are known to; a fill made much nearer the click than the
// order the entry was seen as (the bot's own, listed late) moves it.
TEST_F(TallyTest, AnEntrySeenAsItsOrderTakesNoFillOfAnOrderMadeFartherFromItsClick) {
  struct Case {
    std::string label;
    double pinned;        // the game's creation time of the order it was seen as
    int64_t filled = 0;   // units it took before
    double game_created;  // of the fill's order, on the game's clock
    bool claimed;
    std::optional<double> pinned_after = std::nullopt;
    std::optional<int64_t> order_id = std::nullopt;  // the game's id of that order
  };
  // The click at 10'000.9 on this PC; the game's clock runs 0.1 s behind.
  const double placed = 10'000.9;
  const Case cases[] = {
      {.label = "its own order", .pinned = 10'000, .game_created = 10'000, .claimed = true},
      // Past the units it typed, a fill of its second is another order's.
      {.label = "an order of its second, once counted full", .pinned = 10'000, .filled = 5, .game_created = 10'000,
       .claimed = false},
      {.label = "the player's, 3 s before", .pinned = 10'000, .game_created = 9'997, .claimed = false},
      {.label = "a sibling within the second", .pinned = 10'000, .game_created = 10'001, .claimed = false},
      {.label = "its own, nearer than the player's it was seen as",
       .pinned = 9'997,
       .game_created = 10'000,
       .claimed = true,
       .pinned_after = 10'000},
      {.label = "tied to its order's id, a fill of another order made nearer the click",
       .pinned = 9'997,
       .game_created = 10'000,
       .claimed = false,
       .order_id = 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    watch({{.name = "X", .side = "sell", .price = 50, .quantity = 5, .placed_at = placed, .filled = c.filled,
            .order_created = c.pinned, .order_id = c.order_id}});
    const std::string key = "sell:" + std::to_string(++n);
    EXPECT_EQ(store->claim_tally_fill(key, "X", "sell", 50, 1, c.game_created + 0.1, false, c.game_created), c.claimed)
        << c.label;
    EXPECT_EQ(store->get_tally_watch()[0].order_created, c.pinned_after.value_or(c.pinned)) << c.label;
  }
}

// Once seen as a live order, an entry is that order's for good: a later
// look that offers another order (the player's, made in the same second)
// never moves it, and a look that ties it clears its hold.
TEST_F(TallyTest, AWatchEntryTiedToAnOrderIdKeepsItForGood) {
  watch({{.name = "X", .side = "buy", .price = 10, .quantity = 5, .placed_at = 100.0, .held = true}});
  const OrderKey key{"X", "buy", 10};
  store->pin_tally_watch(key, 100.0, 99.0, 7);
  store->pin_tally_watch(key, 100.0, 99.0, 8);
  const auto watched = store->get_tally_watch();
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].order_id, 7);
  EXPECT_EQ(watched[0].order_created, 99.0);
  EXPECT_FALSE(watched[0].held);
  EXPECT_TRUE(store->hold_tally_watch(key, 100.0, true));
  EXPECT_FALSE(store->hold_tally_watch(key, 100.0, true));
  EXPECT_TRUE(store->get_tally_watch()[0].held);
}

// A filled-out entry stands for its click while an order of its key made
// within the claim window of the click still stands, up to the watch's age.
TEST_F(TallyTest, AFilledOutEntryStaysWhileAnOrderOfItsKeyMadeNearItsClickStands) {
  const double t = clock_->now();
  const double oldest = t - StateController::TALLY_WATCH_MAX_AGE;
  watch({{.name = "A", .side = "sell", .price = 50, .quantity = 1, .placed_at = t - 1000, .filled = 1},
         {.name = "B", .side = "sell", .price = 50, .quantity = 1, .placed_at = oldest, .filled = 1}});
  const std::vector<std::pair<OrderKey, double>> live{{{"A", "sell", 50}, t - 1000 + 900}, {{"B", "sell", 50}, oldest}};
  const auto kept = store->prune_tally_watch(live);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "A");
  EXPECT_FALSE(kept[0].expires_at.has_value());
}

TEST_F(TallyTest, UnmatchedFillCountsOnlyForAnOrderRecordOfTheCaller) {
  watch({{.name = "Copper Ore", .side = "buy", .price = 10, .quantity = 1, .placed_at = 100.0}});
  // Names compare exactly, case included.
  EXPECT_FALSE(store->claim_tally_fill("buy:1", "copper ore", "buy", 10, 1, std::nullopt));
  EXPECT_FALSE(store->is_tally_seen("buy:1"));
  EXPECT_FALSE(store->claim_tally_fill("buy:1", "Copper Ore", "sell", 10, 1, std::nullopt));
  // The caller found the order in its journal.
  EXPECT_TRUE(store->claim_tally_fill("buy:1", "copper ore", "buy", 10, 1, std::nullopt, true));
  EXPECT_TRUE(store->is_tally_seen("buy:1"));
  EXPECT_EQ(filled(0), 0);
}

// An order the game took before the bot booked it is the bot's by its note:
// created from just before the note to 900 s after it, no larger than noted.
TEST_F(TallyTest, APendingPlacementNoteClaimsTheFillOfItsOrder) {
  const double noted = clock_->now();
  store->note_pending_placement({.name = "Silk Scrap", .side = "buy", .price = 1000, .quantity = 10});
  struct Case {
    std::string label;
    double created;
    double units;
    double price = 1000;
    bool claimed;
  };
  const Case cases[] = {
      {.label = "just_after_the_note", .created = noted + 5, .units = 10, .claimed = true},
      {.label = "an_hour_later", .created = noted + 3600, .units = 1, .claimed = false},
      {.label = "long_before", .created = noted - 3600, .units = 1, .claimed = false},
      {.label = "more_units_than_noted", .created = noted + 5, .units = 11, .claimed = false},
      {.label = "another_price", .created = noted + 5, .units = 1, .price = 999, .claimed = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->claim_tally_fill("buy:" + c.label, "Silk Scrap", "buy", c.price, c.units, c.created),
              c.claimed)
        << c.label;
  }
}

// Keys of fills a later read could still meet are never trimmed away: only
// keys marked before the web API's history window go past the most kept.
TEST_F(TallyTest, SeenKeysAreTrimmedOnlyPastTheHistoryWindow) {
  Json seen = Json::array();
  for (int i = 0; i < 20000; ++i) seen.push_back("buy:" + std::to_string(i));
  store->set("tally_seen_ids", seen);
  // Keys of a file from before their times were kept are dated now.
  EXPECT_TRUE(store->claim_tally_fill("sell:new", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_EQ(store->state()["tally_seen_ids"].size(), 20001u);
  EXPECT_TRUE(store->is_tally_seen("buy:0"));

  clock_->advance(94 * 86400.0);
  EXPECT_TRUE(store->claim_tally_fill("sell:later", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_EQ(store->state()["tally_seen_ids"].size(), 20002u);
  // Dated by the hour it was marked in, not by an older run's.
  const double hour = std::ceil(clock_->now() / 3600.0) * 3600.0;
  EXPECT_EQ(store->state()["tally_seen_at"].back(), Json::array({1, hour}));

  // Past the window the oldest go, down to the most kept, newest first kept.
  clock_->advance(2 * 86400.0);
  EXPECT_TRUE(store->claim_tally_fill("sell:last", "X", "sell", 1, 1, std::nullopt, true));
  const Json& stored = store->state()["tally_seen_ids"];
  EXPECT_EQ(stored.size(), 20000u);
  EXPECT_FALSE(store->is_tally_seen("buy:2"));
  EXPECT_TRUE(store->is_tally_seen("buy:3"));
  EXPECT_EQ(stored.back(), "sell:last");

  // The times survive a reload.
  store->save();
  auto reopened = make_store();
  EXPECT_TRUE(reopened->claim_tally_fill("sell:again", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_EQ(reopened->get("tally_seen_ids").size(), 20000u);
  EXPECT_FALSE(reopened->is_tally_seen("buy:3"));
}

// Trimmed keys leave the seen keys file once they are half of it: it is
// written anew without them, and the state reads back as it was.
TEST_F(TallyTest, TrimmedKeysLeaveTheSeenKeysFileWhenHalfOfItIsTrimmed) {
  Json seen = Json::array();
  for (int i = 0; i < 40000; ++i) seen.push_back("buy:" + std::to_string(i));
  store->set("tally_seen_ids", seen);
  const auto mark = [&] { return parse_json(file_text())[StateController::TALLY_SEEN_FILE_KEY]; };
  EXPECT_EQ(mark()["lines"], 40000 - StateController::TALLY_SEEN_IN_STATE);
  EXPECT_TRUE(store->claim_tally_fill("sell:new", "X", "sell", 1, 1, std::nullopt, true));
  clock_->advance(96 * 86400.0);
  EXPECT_TRUE(store->claim_tally_fill("sell:last", "X", "sell", 1, 1, std::nullopt, true));
  // 20,002 keys trimmed, all from the file.
  store->save();
  EXPECT_EQ(mark()["skip"], 0);
  EXPECT_EQ(mark()["lines"], 38000 - 20002);
  EXPECT_EQ(std::filesystem::file_size(seen_file()), mark()["bytes"].get<std::uintmax_t>());
  EXPECT_EQ(whole_file_text(), dump_json(store->state(), JsonStyle::indent2_ascii()));
  EXPECT_EQ(make_store()->state(), store->state());
}

// The lookup follows the stored list whichever way it changes: a claim, a
// list stored whole, a file read again.
TEST_F(TallyTest, SeenLookupFollowsEveryChangeOfTheList) {
  EXPECT_TRUE(store->claim_tally_fill("sell:1", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_TRUE(store->is_tally_seen("sell:1"));
  store->set("tally_seen_ids", Json::array({"buy:9"}));
  EXPECT_FALSE(store->is_tally_seen("sell:1"));
  EXPECT_TRUE(store->is_tally_seen("buy:9"));
  write_file(R"({"tally_seen_ids": ["buy:7"]})");
  store->load();
  EXPECT_FALSE(store->is_tally_seen("buy:9"));
  EXPECT_TRUE(store->is_tally_seen("buy:7"));
  // A key is seen only by its exact text, whatever its form.
  store->set("tally_seen_ids", Json::array({"buy:7", "sell:12", "buy:x1", "order 5"}));
  struct Probe {
    const char* key;
    bool seen;
  };
  for (const Probe& p : {Probe{"buy:7", true}, Probe{"sell:7", false}, Probe{"buy:07", false}, Probe{"buy:12", false},
                         Probe{"sell:12", true}, Probe{"buy:x1", true}, Probe{"buy:x", false}, Probe{"order 5", true},
                         Probe{"order 6", false}, Probe{"buy:", false}}) {
    EXPECT_EQ(store->is_tally_seen(p.key), p.seen) << p.key;
  }
}

// The seen list is held compact, apart from the state tree: a file written
// with any mix of elements reads back, and is written again, exactly as it
// was, and a key is seen only by its exact text and side.
TEST_F(TallyTest, TheSeenListIsWrittenBackAsItWasRead) {
  const Json list = Json::parse(R"(["buy:5", "sell:5", "buy:05", "sell:x", "order 5", 12, {"id": 3}, "buy:5",
      "sell:123456789012345678", "buy:1234567890123456789", "", "BUY:7", "b\u00e9", null, "sell:0"])");
  const auto state_with = [&](const Json& seen) {
    Json state = StateController::default_state();
    state["tally_seen_ids"] = seen;
    state["last_item"] = "Silk Scrap";
    return state;
  };
  write_file(dump_json(state_with(list), JsonStyle::indent2_ascii()));
  store = make_store();
  store->set("last_item", "Silk Scrap");  // a save for another key
  EXPECT_EQ(file_text(), dump_json(state_with(list), JsonStyle::indent2_ascii()));
  EXPECT_EQ(store->get("tally_seen_ids"), list);
  EXPECT_EQ(store->state()["tally_seen_ids"], list);
  struct Probe {
    const char* key;
    bool seen;
  };
  for (const Probe& p : {Probe{"buy:5", true}, Probe{"sell:5", true}, Probe{"buy:05", true}, Probe{"sell:05", false},
                         Probe{"sell:x", true}, Probe{"order 5", true}, Probe{"buy:12", false}, Probe{"sell:6", false},
                         Probe{"sell:123456789012345678", true}, Probe{"buy:123456789012345678", false},
                         Probe{"buy:1234567890123456789", true}, Probe{"", true}, Probe{"BUY:7", true},
                         Probe{"buy:7", false}, Probe{"sell:0", true}, Probe{"buy:0", false}}) {
    EXPECT_EQ(store->is_tally_seen(p.key), p.seen) << p.key;
  }
  // Taken back, a key goes wherever it stands, and only it.
  for (const char* key : {"buy:5", "order 5"}) {
    const Json watch = store->get("tally_watch");
    store->unclaim_tally_fill(key, watch);
    EXPECT_FALSE(store->is_tally_seen(key)) << key;
  }
  Json left = Json::array();
  for (const Json& element : list) {
    if (element != "buy:5" && element != "order 5") left.push_back(element);
  }
  EXPECT_EQ(store->get("tally_seen_ids"), left);
  EXPECT_TRUE(store->is_tally_seen("sell:5"));
  store->save();
  EXPECT_EQ(file_text(), dump_json(state_with(left), JsonStyle::indent2_ascii()));
  EXPECT_EQ(make_store()->get("tally_seen_ids"), left);

  // A value that is no list is kept as it is and lists nothing, until a
  // claim starts a list.
  const Json odd = Json{{"buy:5", 1}};
  write_file(dump_json(state_with(odd), JsonStyle::indent2_ascii()));
  store = make_store();
  store->set("last_item", "Silk Scrap");
  EXPECT_EQ(file_text(), dump_json(state_with(odd), JsonStyle::indent2_ascii()));
  EXPECT_FALSE(store->is_tally_seen("buy:5"));
  EXPECT_TRUE(store->claim_tally_fill("sell:1", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_EQ(store->get("tally_seen_ids"), Json::array({"sell:1"}));
}

// Trimmed from the front, a key listed more than once stays seen while a
// later listing of it stays; elements of every kind go in their turn.
TEST_F(TallyTest, TrimmedSeenKeysLeaveTheLaterListingsOfAKey) {
  Json seen = Json::array({"order 1", 7, "buy:3", "order 1", "buy:3"});
  for (int i = 0; i < 19995; ++i) seen.push_back("sell:" + std::to_string(i));
  seen.push_back("order 1");
  seen.push_back("buy:3");
  store->set("tally_seen_ids", seen);  // 20002 keys, dated at the next claim
  EXPECT_TRUE(store->claim_tally_fill("sell:new", "X", "sell", 1, 1, std::nullopt, true));
  clock_->advance(96 * 86400.0);
  EXPECT_TRUE(store->claim_tally_fill("sell:last", "X", "sell", 1, 1, std::nullopt, true));
  // 20004 listed: the first four go.
  Json kept(seen.begin() + 4, seen.end());
  kept.push_back("sell:new");
  kept.push_back("sell:last");
  EXPECT_EQ(store->get("tally_seen_ids"), kept);
  EXPECT_TRUE(store->is_tally_seen("order 1"));
  EXPECT_TRUE(store->is_tally_seen("buy:3"));
  EXPECT_TRUE(store->is_tally_seen("sell:0"));
  // One more trim takes the last early listing of "buy:3"; its later one stays.
  EXPECT_TRUE(store->claim_tally_fill("sell:after", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_TRUE(store->is_tally_seen("buy:3"));
  EXPECT_TRUE(store->is_tally_seen("sell:0"));
  EXPECT_TRUE(store->claim_tally_fill("sell:more", "X", "sell", 1, 1, std::nullopt, true));
  EXPECT_FALSE(store->is_tally_seen("sell:0"));
  EXPECT_TRUE(store->is_tally_seen("sell:1"));
  const std::string key_text = store->get("tally_seen_ids").front().get<std::string>();
  EXPECT_EQ(key_text, "sell:1");
}

// A claim taken back (its tally line could not be written) leaves the seen
// keys and their times as they were before it.
TEST_F(TallyTest, AClaimTakenBackLeavesTheSeenKeysAsTheyWere) {
  const auto seen_after = [&](const char* key) {
    const Json watch = store->get("tally_watch");
    const Json before_ids = store->get("tally_seen_ids");
    const Json before_at = store->state().value("tally_seen_at", Json::array());
    EXPECT_TRUE(store->claim_tally_fill(key, "X", "sell", 1, 1, std::nullopt, true));
    store->unclaim_tally_fill(key, watch);
    EXPECT_FALSE(store->is_tally_seen(key));
    EXPECT_EQ(store->get("tally_seen_ids"), before_ids) << key;
    EXPECT_EQ(store->state().value("tally_seen_at", Json::array()), before_at) << key;
  };
  EXPECT_TRUE(store->claim_tally_fill("sell:1", "X", "sell", 1, 1, std::nullopt, true));
  seen_after("sell:same-hour");  // the hour's run counts one less
  clock_->advance(7200);
  seen_after("sell:next-hour");  // the new hour's run goes
}

// The pins of one pass land as if pinned one by one: on the first entry of
// the key and placing, the last pin of the same order winning; the file is
// written once for the pass, and not at all when no pin changed anything.
TEST_F(TallyTest, APassOfPinsLandsAsOneByOneAndSavesOnce) {
  watch({{.name = "X", .side = "buy", .price = 10, .placed_at = 100.0},
         {.name = "X", .side = "buy", .price = 10, .placed_at = 100.0},
         {.name = "X", .side = "buy", .price = 10, .placed_at = 200.0},
         {.name = "Y", .side = "sell", .price = 10, .placed_at = 100.0, .order_created = 7.0}});
  const OrderKey x{"X", "buy", 10};
  store->pin_tally_watch(std::vector<StateController::TallyPin>{
      {.key = x, .placed_at = 100.0, .game_created = 1.0},
      {.key = x, .placed_at = 200.0, .game_created = 2.0},
      {.key = x, .placed_at = 100.0, .game_created = 3.0},
      {.key = {"Y", "sell", 10}, .placed_at = 100.0, .game_created = 7.0},
      {.key = {"Z", "buy", 10}, .placed_at = 100.0, .game_created = 9.0}});
  const auto pinned = [&](std::size_t i) { return store->get_tally_watch().at(i).order_created; };
  EXPECT_EQ(pinned(0), 3.0);
  EXPECT_EQ(pinned(1), std::nullopt);
  EXPECT_EQ(pinned(2), 2.0);
  EXPECT_EQ(pinned(3), 7.0);
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(make_store()->get_tally_watch().at(2).order_created, 2.0);

  // Two live orders seen as one watched order, pinning it in turn to where
  // it was: nothing to write.
  store->pin_tally_watch(std::vector<StateController::TallyPin>{
      {.key = x, .placed_at = 100.0, .game_created = 5.0}, {.key = x, .placed_at = 100.0, .game_created = 3.0}});
  EXPECT_EQ(pinned(0), 3.0);
  EXPECT_EQ(store->saves, 1);
}

TEST_F(TallyTest, PruneDropsFullExpiredAndOldEntriesAndWritesOnlyThen) {
  const double t = clock_->now();
  const double day = 86'400;
  // A listing sold out whose record still stands: what it sold tells its
  // units on sale from the sold ones until the record goes.
  store->set("bot_orders", Json::array({Json{{"name", "keep-sold-listing"}, {"side", "sell"}, {"price", 1},
                                             {"quantity", 2}, {"placed_at", t - 10}},
                                        Json{{"name", "drop-full"}, {"side", "buy"}, {"price", 1},
                                             {"quantity", 2}, {"placed_at", t - 10}}}));
  watch({
      {.name = "keep-partly-filled", .side = "buy", .price = 1, .quantity = 2, .placed_at = t - 10,
       .filled = 1},
      {.name = "keep-sold-listing", .side = "sell", .price = 1, .quantity = 2, .placed_at = t - 10, .filled = 2},
      {.name = "drop-sold-listing-gone", .side = "sell", .price = 1, .quantity = 2, .placed_at = t - 10,
       .filled = 2},
      {.name = "drop-full", .side = "buy", .price = 1, .quantity = 2, .placed_at = t - 10, .filled = 2},
      {.name = "drop-overfilled", .side = "buy", .price = 1, .quantity = 2, .placed_at = t - 10, .filled = 3},
      {.name = "drop-expired-now", .side = "buy", .price = 1, .quantity = 1, .placed_at = t - 10,
       .expires_at = t},
      {.name = "keep-grace-ahead", .side = "buy", .price = 1, .quantity = 1, .placed_at = t - 10,
       .expires_at = t + 1},
      {.name = "drop-60-days", .side = "buy", .price = 1, .quantity = 1, .placed_at = t - 60 * day},
      {.name = "keep-59-days", .side = "buy", .price = 1, .quantity = 1, .placed_at = t - 59 * day},
  });
  auto kept = store->prune_tally_watch();
  std::vector<std::string> names;
  for (const auto& e : kept) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"keep-partly-filled", "keep-sold-listing", "keep-grace-ahead",
                                             "keep-59-days"}));
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(parse_json(file_text())["tally_watch"].size(), 4u);
  store->prune_tally_watch();
  EXPECT_EQ(store->saves, 1);
}

TEST_F(TallyTest, RetireSetsOneExpiryPerCallAndDoesNotSave) {
  watch({{.name = "X", .side = "buy", .price = 100, .quantity = 1, .placed_at = 1.0},
         {.name = "X", .side = "buy", .price = 100, .quantity = 1, .placed_at = 2.0}});
  const double t = clock_->now();
  store->retire_tally_watch("X", "buy", 100.0);
  EXPECT_EQ(store->state()["tally_watch"][0]["expires_at"], t + 3600);
  EXPECT_TRUE(store->state()["tally_watch"][1]["expires_at"].is_null());
  clock_->advance(5);
  store->retire_tally_watch("X", "buy", 100);
  EXPECT_EQ(store->state()["tally_watch"][1]["expires_at"], t + 5 + 3600);
  store->retire_tally_watch("X", "buy", 100);
  EXPECT_EQ(store->state()["tally_watch"][0]["expires_at"], t + 3600);
  EXPECT_EQ(store->saves, 0);
}

TEST_F(TallyTest, SeedWatchesStoredOrdersOnlyWhileTheWatchIsEmpty) {
  EXPECT_EQ(store->seed_tally_watch(), 0);
  EXPECT_EQ(store->saves, 0);

  store->set("bot_orders", Json::parse(R"([
      {"name": "A", "side": "buy", "price": 5, "quantity": 2, "placed_at": 1699999000.5},
      {"name": "B", "side": "sell", "price": 7},
      {"name": "C", "side": "buy", "price": 9, "quantity": 1, "placed_at": 1699999900}])"));
  store->saves = 0;
  EXPECT_EQ(store->seed_tally_watch(), 3);
  EXPECT_EQ(store->saves, 1);
  const Json& w = store->state()["tally_watch"];
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], Json::parse(R"({"name": "B", "side": "sell", "price": 7, "quantity": 1,
                                  "placed_at": 0.0, "filled": 0, "expires_at": null})"));
  EXPECT_TRUE(w[1]["placed_at"].is_number_float());

  EXPECT_EQ(store->seed_tally_watch(), 0);
  EXPECT_EQ(store->saves, 1);
  // The order seeded without a time is 60 days old at the next prune.
  EXPECT_EQ(store->prune_tally_watch().size(), 2u);
}

TEST_F(TallyTest, MoneyTallyFillsDefaultsStampsSinceAndTruncates) {
  MoneyTally t = store->get_money_tally();
  EXPECT_EQ(t.spent + t.earned + t.fees + t.gross_sales + t.buys + t.sales, 0);
  EXPECT_FALSE(t.since.has_value());

  const double t0 = clock_->now();
  t = store->add_to_money_tally();
  EXPECT_EQ(t.since, t0);
  EXPECT_EQ(store->saves, 1);
  clock_->advance(100);
  t = store->add_to_money_tally({.spent = 99.9, .buys = 1});
  EXPECT_EQ(t.spent, 99);
  EXPECT_EQ(t.buys, 1);
  EXPECT_EQ(t.since, t0);
  t = store->add_to_money_tally({.earned = 850, .fees = 150, .gross_sales = 1000, .sales = 1});
  EXPECT_EQ(store->get_money_tally().earned, 850);
  EXPECT_EQ(store->saves, 3);
}

TEST_F(TallyTest, MoneyTallyKeepsForeignKeysInTheStoredMap) {
  store->set("money_tally", Json::parse(R"({"spent": 5, "note": "hand", "earned": 1})"));
  store->add_to_money_tally({.earned = 2});
  Json stored = store->get("money_tally");
  EXPECT_EQ(stored["note"], "hand");
  EXPECT_EQ(stored["earned"], 3);
  EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"spent", "note", "earned", "fees", "gross_sales",
                                            "buys", "sales", "since"}));
}


// Once an update, the runs of seen keys marked more than a day ago go
// together by their day, dated by its latest hour, so that the state holds
// a day's hours and a run a day however long the keys are kept; a key is
// never dated before it was marked. A day's runs reach up to the update a
// day ago and no later.
TEST_F(TallyTest, TheOlderSeenKeyRunsGoTogetherByDay) {
  constexpr double DAY = 86400.0;
  const double today = std::floor(clock_->now() / DAY) * DAY;  // the update at noon
  clock_->advance(today + DAY / 2 - clock_->now());
  const double now = clock_->now();
  const auto run = [](int count, double at) { return Json::array({count, at}); };
  const Json runs = Json::array({run(2, today - 3 * DAY + 3600), run(3, today - 3 * DAY + 7200),
                                 run(1, today - 2 * DAY + 3600), run(1, today - DAY + 3600),
                                 run(4, now - DAY), run(1, now - DAY + 3600), run(1, now)});
  Json seen = Json::array();
  for (int i = 0; i < 13; ++i) seen.push_back("buy:" + std::to_string(i));
  store->set("tally_seen_ids", seen);
  store->set("tally_seen_at", runs);
  store->prune_tally_watch();
  EXPECT_EQ(store->state()["tally_seen_at"],
            Json::array({run(5, today - 3 * DAY + 7200), run(1, today - 2 * DAY + 3600), run(5, now - DAY),
                         run(1, now - DAY + 3600), run(1, now)}));
  EXPECT_EQ(store->state()["tally_seen_ids"], seen);
}

}  // namespace
}  // namespace coinwick::test
