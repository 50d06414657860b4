// The state file: defaults, loading and its fallbacks, the written layout,
// get and set.

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "state_fixture.h"
#include "support/file_bytes.h"
#include "support/io_faults.h"

namespace coinwick::test {
namespace {

TEST_F(StateTest, MissingFileGivesDefaultsSilentlyAndFirstSetCreatesAllKeysInOrder) {
  auto store = make_store();
  EXPECT_EQ(store->state(), StateController::default_state());
  EXPECT_EQ(store->state().size(), 37u);
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(std::filesystem::exists(data_));

  store->set("last_item", "Copper Ore");
  Json written = parse_json(file_text());
  EXPECT_EQ(keys_of(written), keys_of(StateController::default_state()));
  EXPECT_EQ(written["last_item"], "Copper Ore");
  EXPECT_EQ(store->saves, 1);
}

// Files the store cannot load: each warns, starts from the defaults and moves
// the file aside so that the next save cannot destroy what it holds.
struct Unreadable {
  const char* label;
  std::string bytes;
};

class UnreadableFileTest : public StateTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFileTest, WarnsStartsFreshAndKeepsTheFileAside) {
  const std::string bytes = GetParam().bytes;
  write_file(bytes);

  auto store = make_store();
  EXPECT_EQ(store->state(), StateController::default_state());
  ASSERT_EQ(lines_.size(), 1u);
  const std::string prefix = "WARNING: could not read " + file().string() + " (";
  EXPECT_EQ(lines_[0].rfind(prefix, 0), 0u) << lines_[0];
  EXPECT_NE(lines_[0].find("); starting with fresh state."), std::string::npos) << lines_[0];
  EXPECT_NE(lines_[0].find("bot_state.json.unreadable"), std::string::npos) << lines_[0];

  const auto aside = data_ / "bot_state.json.unreadable";
  EXPECT_EQ(slurp(aside), bytes);
  store->add_bot_order("Copper Ore", "buy", 120, 1);
  EXPECT_EQ(slurp(aside), bytes);
  EXPECT_EQ(parse_json(file_text())["bot_orders"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    LoadFallbacks, UnreadableFileTest,
    ::testing::Values(
        Unreadable{.label = "empty", .bytes = ""},
        Unreadable{.label = "truncated", .bytes = "{\"rotation\": [\"A\", "},
        Unreadable{.label = "byte_order_mark", .bytes = "\xEF\xBB\xBF{\"rotation\": [\"A\"]}"},
        Unreadable{.label = "top_level_array", .bytes = "[\"A\", \"B\"]"},
        Unreadable{.label = "top_level_number", .bytes = "42"},
        Unreadable{.label = "invalid_utf8", .bytes = "{\"rotation\": [\"\xFF\xFE\"]}"},
        Unreadable{.label = "not_json", .bytes = "rotation = A"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StateTest, ReadErrorFailsTheLoadAndLeavesTheFileInPlace) {
  write_file(R"({"rotation": ["A"], "money_tally": {"spent": 5, "earned": 9}})");
  const std::string before = file_text();
  auto store = make_store();
  // The load's own message, with nothing else inside the window without
  // descriptors: a sanitizer's type checks need one of their own the first
  // time they meet a type, so the same failing path runs once beforehand (a
  // folder in the file's place fails the same way).
  auto failed_load = [&]() -> std::optional<std::string> {
    try {
      store->load();
    } catch (const IoError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  const auto held = data_ / "held.json";
  std::filesystem::rename(file(), held);
  std::filesystem::create_directories(file());
  ASSERT_TRUE(failed_load());
  std::filesystem::remove(file());
  std::filesystem::rename(held, file());

  std::optional<std::string> message;
  {
    NoFreeDescriptors exhausted;
    message = failed_load();
  }
  ASSERT_TRUE(message) << "a load without a free descriptor started on empty state";
  EXPECT_THAT(*message, ::testing::StartsWith("could not read " + file().string() + " ("));
  EXPECT_THAT(*message, ::testing::HasSubstr("Too many open files"));
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(file_text(), before);
  EXPECT_FALSE(std::filesystem::exists(data_ / "bot_state.json.unreadable"));
  // Once descriptors are free again the same file loads in full.
  EXPECT_EQ(make_store()->get_rotation(), std::vector<std::string>{"A"});
}

TEST_F(StateTest, FolderInPlaceOfTheFileFailsTheLoad) {
  std::filesystem::create_directories(file());
  EXPECT_THROW(make_store(), IoError);
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(StateTest, SecondUnreadableFileKeepsTheFirstCopy) {
  write_file("{broken one");
  make_store();
  write_file("{broken two");
  make_store();
  EXPECT_EQ(slurp(data_ / "bot_state.json.unreadable"), "{broken one");
  EXPECT_EQ(slurp(data_ / "bot_state.json.unreadable.2"), "{broken two");
}

TEST_F(StateTest, LoadTakesKnownKeysOnlyAndWritesBackInTableOrder) {
  write_file(R"({"foo": 1, "tally_backfilled": true, "rotation": ["A"], "open_listing_fees": 7.5})");
  auto store = make_store();
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(store->get_rotation(), std::vector<std::string>{"A"});
  EXPECT_EQ(store->get("tally_backfilled"), true);
  EXPECT_FALSE(store->state().contains("foo"));

  store->save();
  Json written = parse_json(file_text());
  EXPECT_EQ(written.size(), 37u);
  EXPECT_FALSE(written.contains("foo"));
  auto it = written.begin();
  EXPECT_EQ(it.key(), "active_tab");
  // Integers and floats stay apart through a load and a save.
  EXPECT_TRUE(written["open_listing_fees"].is_number_float());
}

TEST_F(StateTest, RepriceTotalsAreRebuiltFromBuyCountsOnlyWhenEmpty) {
  struct Case {
    const char* file;
    Json totals;
  };
  const Case cases[] = {
      {.file = R"({"reprice_counts": {"buy:A": 3, "sell:A": 2, "buy:B:C": 1}})",
       .totals = Json::parse(R"({"A": 3, "B:C": 1})")},
      {.file = R"({"reprice_counts": {"buy:A": 3}, "reprice_totals": null})",
       .totals = Json::parse(R"({"A": 3})")},
      {.file = R"({"reprice_counts": {"buy:A": 3}, "reprice_totals": {"Z": 9}})",
       .totals = Json::parse(R"({"Z": 9})")},
      {.file = R"({"reprice_counts": {"sell:A": 3}})", .totals = Json::object()},
  };
  for (const auto& c : cases) {
    write_file(c.file);
    auto store = make_store();
    EXPECT_EQ(store->get("reprice_totals"), c.totals) << c.file;
    EXPECT_EQ(keys_of(store->get("reprice_totals")), keys_of(c.totals)) << c.file;
    EXPECT_EQ(store->saves, 0);
  }
}

// A hand-edited file may give a known key a value of another shape: it loads
// as it stands, reads as empty, and the first change replaces it.
TEST_F(StateTest, KnownKeysOfAnotherShapeReadEmptyAndAreReplacedOnChange) {
  write_file(R"({"rotation": 5, "bot_orders": {"a": 1}, "blacklist": ["X"], "money_tally": "lots",
                 "tally_watch": [7, {"name": "Q"}], "pending_relists": null, "bag_check": []})");
  auto store = make_store();
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(store->pop_rotation_item().has_value());
  EXPECT_TRUE(store->get_bot_orders().empty());
  EXPECT_FALSE(store->is_blacklisted("X"));
  EXPECT_EQ(store->get_money_tally().spent, 0);
  EXPECT_FALSE(store->claim_tally_fill("buy:1", "Q", "buy", 1, 1, std::nullopt));
  EXPECT_TRUE(store->get_pending_relists().empty());
  EXPECT_FALSE(store->get_bag_check().has_value());

  store->add_bot_order("A", "buy", 10, 1);
  EXPECT_TRUE(store->blacklist_item("X", "r"));
  store->defer_rotation_item("B");
  EXPECT_EQ(store->add_to_money_tally({.spent = 10}).spent, 10);
  store->add_pending_relist("A", 1, 10);
  // Entries that can never match are dropped by the prune.
  EXPECT_EQ(store->prune_tally_watch().size(), 1u);
  EXPECT_EQ(store->get_rotation(), std::vector<std::string>{"B"});
  EXPECT_EQ(store->get_bot_orders().size(), 1u);
  EXPECT_EQ(store->get_pending_relists().size(), 1u);
}

TEST_F(StateTest, GetAnswersStoredNullsAndDefaultsOnlyForUnknownKeys) {
  auto store = make_store();
  EXPECT_TRUE(store->get("tab_ends", Json::object()).is_null());
  EXPECT_EQ(store->get("no_such_key", 5), 5);
  EXPECT_TRUE(store->get("no_such_key").is_null());

  store->set("no_such_key", "x");
  EXPECT_NE(file_text().find("\"no_such_key\": \"x\""), std::string::npos);
  auto reloaded = make_store();
  EXPECT_FALSE(reloaded->state().contains("no_such_key"));
}

// The exact bytes of a state file: indent 2, the table's key order, non-ASCII
// as \u escapes (a surrogate pair beyond U+FFFF), floats with a fraction and
// integers without, no final line break.
TEST_F(StateTest, GoldenLayout) {
  clock_->advance(0.25);
  auto store = make_store();
  store->set_rotation({"Copper Ore", "Caf\u00e9 Sign", "Mini \U0001F409"});
  store->remember_searchbox({812, 143});
  store->add_bot_order("Copper Ore", "buy", 120.7, 3.0);
  store->add_to_money_tally({.spent = 362, .buys = 1});
  store->blacklist_item("Caf\u00e9 Sign", "unsold for 48 h");
  store->add_pending_relist("Silk Scrap", 5, 230);
  store->reset_bid_since("Silk Scrap", 1699990000.0);
  store->request_bag_check(2);
  EXPECT_EQ(file_text(), slurp(std::filesystem::path(COINWICK_TEST_DATA) / "golden_bot_state.json"));

  auto reloaded = make_store();
  EXPECT_EQ(reloaded->state(), store->state());
  EXPECT_EQ(reloaded->get_rotation(), (std::vector<std::string>{"Copper Ore", "Mini \U0001F409"}));
}

TEST_F(StateTest, InvalidUtf8NameDoesNotBreakLaterSaves) {
  auto store = make_store();
  const std::string bad = "Bad \xC3\x28 Name";
  store->add_pending_sell(bad);
  store->add_pending_sell("Copper Ore");
  Json written = parse_json(file_text());
  ASSERT_EQ(written["pending_sells"].size(), 2u);
  EXPECT_EQ(written["pending_sells"][1], "Copper Ore");
  // And the file it wrote loads again.
  auto reloaded = make_store();
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(reloaded->get_pending_sells().size(), 2u);
}

TEST_F(StateTest, FailedReplaceKeepsThePreviousFileAndTheNextSaveCatchesUp) {
  auto store = make_store();
  store->add_pending_sell("A");
  const std::string before = file_text();

  {
    FailingWrites full_disk;
    EXPECT_THROW(store->add_pending_sell("B"), IoError);
  }
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(parse_json(file_text())["pending_sells"], Json::array({"A"}));

  store->add_pending_sell("C");
  EXPECT_EQ(parse_json(file_text())["pending_sells"], Json::array({"A", "B", "C"}));
}

// A save clears what a killed save left behind, and only that: a copy the
// user keeps beside the file under a temporary-looking name stays.
TEST_F(StateTest, ASaveRemovesAKilledSavesTemporaryAndKeepsTheUsersCopy) {
  auto store = make_store();
  store->add_pending_sell("A");
  const std::filesystem::path killed = data_ / "bot_state.json.tmp.coinwick-Xq3Zr8";
  const std::filesystem::path users = data_ / "bot_state.json.tmp.backup";
  for (const auto& path : {killed, users}) {
    spit(path, "{\"torn");
    // An hour since anything wrote to it, by the file's own clock.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec -= 3600;
    times[1].tv_sec -= 3600;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  store->add_pending_sell("B");
  EXPECT_EQ(parse_json(file_text())["pending_sells"], Json::array({"A", "B"}));
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_EQ(read_file(users), "{\"torn");
}

TEST_F(StateTest, LaterStoreStartsFromUntouchedDefaults) {
  {
    auto first = make_store();
    first->set_rotation({"A"});
    first->add_collected("A", 2);
    first->add_bot_order("A", "buy", 10, 1);
  }
  std::filesystem::remove(file());
  auto second = make_store();
  EXPECT_EQ(second->state(), StateController::default_state());
}

// The steps of one booking reach the file together in one write, also when
// a step throws: what the others booked is written before the error passes.
// The seen keys' text is kept from one save to the next while the list is
// unchanged: every change of the list (a claim, one taken back, a trim that
// keeps its length, a list stored whole, a file read again) is in the next
// save, which writes what a full render of the state writes, the older
// keys in their own file.
TEST_F(StateTest, EverySaveWritesTheSeenKeysAsTheyStandNow) {
  auto store = make_store();
  const auto saved_as_state = [&](const char* step) {
    store->set("last_item", step);  // a save for another key
    EXPECT_EQ(whole_file_text(), dump_json(store->state(), JsonStyle::indent2_ascii())) << step;
  };
  Json seen = Json::array();
  for (int i = 0; i < 20000; ++i) seen.push_back("buy:" + std::to_string(i));
  store->set("tally_seen_ids", seen);
  saved_as_state("stored whole");
  ASSERT_TRUE(store->claim_tally_fill("sell:1", "X", "sell", 1, 1, std::nullopt, true));
  saved_as_state("claimed");
  const Json watch = store->get("tally_watch");
  ASSERT_TRUE(store->claim_tally_fill("sell:2", "X", "sell", 1, 1, std::nullopt, true));
  store->unclaim_tally_fill("sell:2", watch);
  saved_as_state("taken back");
  // Past the web API's window the oldest key goes as the newest comes: the
  // list keeps its length.
  clock_->advance(96 * 86400.0);
  ASSERT_TRUE(store->claim_tally_fill("sell:3", "X", "sell", 1, 1, std::nullopt, true));
  ASSERT_EQ(store->state()["tally_seen_ids"].size(), 20000u);
  saved_as_state("trimmed");
  ASSERT_TRUE(store->claim_tally_fill("sell:4", "X", "sell", 1, 1, std::nullopt, true));
  ASSERT_EQ(store->state()["tally_seen_ids"].size(), 20000u);
  saved_as_state("trimmed again");
  Json other = store->get("tally_seen_ids");
  other.back() = "buy:9";
  store->set("tally_seen_ids", other);
  saved_as_state("stored again");
  store->set("tally_seen_ids", Json::array({"buy:9"}));
  write_file(R"({"tally_seen_ids": ["buy:7"]})");
  store->load();
  saved_as_state("read again");
}

// The watch and the stored orders are rendered again only when they
// changed since the last save: each save still writes what a full render
// of the state writes, after every change made in place (a fill claimed, a
// pin, an order added or taken off, a whole number stored as a real), and
// a save for another key writes their text from before.
TEST_F(StateTest, EverySaveWritesTheWatchAndOrdersAsTheyStandNow) {
  auto store = make_store();
  const auto saved_as_state = [&](const std::string& step) {
    EXPECT_EQ(whole_file_text(), dump_json(store->state(), JsonStyle::indent2_ascii())) << step;
  };
  store->add_bot_order("Silk Scrap", "buy", 120, 5, 1000.0);
  store->add_bot_order("Silk Scrap", "buy", 130, 3, 1100.0);
  saved_as_state("booked");
  const auto before = store->render_counts();
  store->set("last_item", "Silk Scrap");
  saved_as_state("another key");
  EXPECT_EQ(store->render_counts().reused - before.reused, 2u);
  EXPECT_EQ(store->render_counts().rendered, before.rendered);

  ASSERT_TRUE(store->claim_tally_fill("buy:1", "Silk Scrap", "buy", 120, 2, 1000.0));
  store->save();
  saved_as_state("claimed");
  store->pin_tally_watch(OrderKey{"Silk Scrap", "buy", 130}, 1100.0, 1100.5, 77);
  saved_as_state("pinned");
  ASSERT_TRUE(store->remove_bot_order("Silk Scrap", "buy", 130));
  saved_as_state("taken off");
  Json orders = store->get("bot_orders");
  orders[0]["quantity"] = 5.0;
  store->set("bot_orders", orders);
  saved_as_state("a whole number as a real");
  EXPECT_NE(whole_file_text().find("\"quantity\": 5.0"), std::string::npos);
}

// Past twice TALLY_SEEN_IN_STATE keys the older ones go to a file of their
// own, so the state file's list stays as long however many the tally saw.
// Only what the state file on disk counts of that file is read back: keys a
// save added there before its state write was lost are not. A keys file
// that does not hold what the state says is read whole, with a warning, and
// the next save keeps every key in the state file again.
TEST_F(StateTest, TheOlderSeenKeysAreKeptInAFileOfTheirOwn) {
  constexpr std::size_t kept = StateController::TALLY_SEEN_IN_STATE;
  auto store = make_store();
  const auto listed_in_state = [&] { return parse_json(file_text())["tally_seen_ids"].size(); };
  const auto claim = [&](StateController& s, const std::string& key) {
    ASSERT_TRUE(s.claim_tally_fill(key, "X", "sell", 1, 1, std::nullopt, true)) << key;
  };
  Json seen = Json::array();
  for (int i = 0; i < 5000; ++i) seen.push_back("buy:" + std::to_string(i));
  store->set("tally_seen_ids", seen);
  EXPECT_EQ(listed_in_state(), kept);
  for (int i = 0; i < static_cast<int>(kept); ++i) claim(*store, "sell:" + std::to_string(i));
  store->save();
  EXPECT_EQ(listed_in_state(), 2 * kept);
  claim(*store, "sell:a");
  store->save();
  EXPECT_EQ(listed_in_state(), kept);
  EXPECT_EQ(whole_file_text(), dump_json(store->state(), JsonStyle::indent2_ascii()));

  // Killed after the keys file took its part of a save, before the state.
  const std::string on_disk = file_text();
  const Json as_saved = store->state();
  for (int i = 0; i <= static_cast<int>(kept); ++i) claim(*store, "sell:b" + std::to_string(i));
  store->save();
  write_file(on_disk);
  auto next = make_store();
  EXPECT_EQ(next->state(), as_saved);
  EXPECT_FALSE(next->is_tally_seen("sell:b0"));
  for (int i = 0; i <= static_cast<int>(kept); ++i) claim(*next, "sell:c" + std::to_string(i));
  next->save();
  EXPECT_EQ(whole_file_text(), dump_json(next->state(), JsonStyle::indent2_ascii()));
  EXPECT_EQ(make_store()->state(), next->state());
  EXPECT_TRUE(lines_.empty());

  // The keys file changed in place, or gone.
  std::string lines = slurp(seen_file());
  lines.replace(lines.find("buy:0\""), 6, "buy:x\"");
  spit(seen_file(), lines);
  auto changed = make_store();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], testing::HasSubstr("does not hold the seen transaction keys"));
  EXPECT_TRUE(changed->is_tally_seen("buy:x"));
  EXPECT_FALSE(changed->is_tally_seen("buy:0"));
  EXPECT_EQ(changed->state()["tally_seen_ids"].size(), next->state()["tally_seen_ids"].size());
  changed->save();
  EXPECT_FALSE(parse_json(file_text()).contains(StateController::TALLY_SEEN_FILE_KEY));
  EXPECT_EQ(parse_json(file_text())["tally_seen_ids"], changed->state()["tally_seen_ids"]);
  changed->save();
  EXPECT_EQ(listed_in_state(), kept);
  EXPECT_EQ(make_store()->state(), changed->state());
  std::filesystem::remove(seen_file());
  lines_.clear();
  EXPECT_EQ(make_store()->state()["tally_seen_ids"].size(), kept);
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(StateTest, OneBookingsStepsAreWrittenOnceTogether) {
  struct Case {
    const char* what;
    bool throws;
  };
  const Case cases[] = {{.what = "whole", .throws = false}, {.what = "cut short", .throws = true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    auto store = make_store();
    const auto book = [&] {
      store->set("last_item", "Mithril Ore");
      store->set("open_listing_fees", 12);
      // Nothing of the booking is in the file before it ends.
      EXPECT_FALSE(std::filesystem::exists(file()));
      if (c.throws) throw std::runtime_error("cut short");
      store->set("tab_ends", 3);
    };
    if (c.throws) {
      EXPECT_THROW(store->in_one_save(book), std::runtime_error);
    } else {
      store->in_one_save(book);
    }
    const auto reopened = make_store();
    EXPECT_EQ(reopened->get("last_item"), "Mithril Ore");
    EXPECT_EQ(reopened->get("open_listing_fees"), 12);
    EXPECT_EQ(reopened->get("tab_ends"), c.throws ? Json() : Json(3));
    // Past the booking every change is written at once again.
    store->set("last_item", "Elder Wood Log");
    EXPECT_EQ(make_store()->get("last_item"), "Elder Wood Log");
  }
}

}  // namespace
}  // namespace coinwick::test
