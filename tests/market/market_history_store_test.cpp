#include <cmath>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/errors.h"
#include "common/files.h"
#include "market/market_history.h"
#include "market/sqlite_db.h"
#include "market/market_history_test_support.h"

namespace coinwick::test {
namespace {


HourlyRow row(int64_t item, int64_t ts, std::optional<double> bid, std::optional<double> ask = 2.0) {
  HourlyRow r;
  r.item_id = item;
  r.ts = ts;
  r.values = {bid, ask, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
  return r;
}

std::string journal_mode(const std::filesystem::path& db) {
  SqliteDb raw(db, 1.0);
  SqliteStatement q = raw.prepare("PRAGMA journal_mode");
  return q.step() ? q.column_text(0) : "";
}

int64_t count(const std::filesystem::path& db, const char* sql) {
  SqliteDb raw(db, 1.0);
  SqliteStatement q = raw.prepare(sql);
  return q.step() ? q.column_int64(0) : -1;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStartWall + 0.75);
  MarketHistory make(const Json& config = Json()) {
    return MarketHistory(folder.path(), config, local_options("http://127.0.0.1:9", clock));
  }
};

TEST_F(HistoryStoreTest, SettingsLayTheSectionOverTheDefaults) {
  Json defaults = Json::parse(R"({"enabled":true,"max_candidates":2000,"min_price":50,"use_gw2bltc":true,"bltc_pages":8})");
  EXPECT_EQ(make().cfg(), defaults);
  EXPECT_EQ(make(Json::object()).cfg(), defaults);
  Json expected = defaults;
  expected["min_price"] = 100;
  expected["extra"] = "kept";
  EXPECT_EQ(make(Json::parse(R"({"min_price":100,"extra":"kept"})")).cfg(), expected);

  MarketHistory h = make();
  EXPECT_EQ(h.dir(), folder.path() / "ml");
  EXPECT_EQ(h.db_path(), folder.path() / "ml" / "market.sqlite");
  EXPECT_EQ(h.candidates_path(), folder.path() / "ml" / "candidates.json");
  EXPECT_EQ(h.status(), "idle");
  EXPECT_EQ(h.errors(), 0);
}

TEST_F(HistoryStoreTest, DatabaseIsReallyInWalMode) {
  // A file left in the default rollback-journal mode is switched as well.
  std::filesystem::create_directories(folder.path() / "ml");
  {
    SqliteDb raw(folder.path() / "ml" / "market.sqlite", 1.0);
    raw.exec("CREATE TABLE other (x INTEGER)");
  }
  EXPECT_EQ(journal_mode(folder.path() / "ml" / "market.sqlite"), "delete");
  MarketHistory h = make();
  EXPECT_EQ(journal_mode(h.db_path()), "wal");
}

TEST_F(HistoryStoreTest, DamagedDatabaseIsMovedAsideAndANewOneStarted) {
  const std::filesystem::path db = folder.path() / "ml" / "market.sqlite";
  std::filesystem::create_directories(db.parent_path());
  // A file that is not a database, then one whose pages are torn.
  atomic_write(db, "this is not a database, only some text in its place");
  ::testing::internal::CaptureStdout();
  {
    MarketHistory h = make();
    h.store({row(1, 1'699'999'200, 1.0)});
  }
  {
    std::string bytes = read_file(db).value();
    ASSERT_GT(bytes.size(), 200u);
    for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    atomic_write(db, bytes);
  }
  MarketHistory h = make();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.stats().rows, 0);
  h.store({row(2, 1'699'999'200, 1.0)});
  EXPECT_EQ(h.last_ts(2), 1'699'999'200);
  EXPECT_EQ(read_file(db.string() + ".unreadable"), "this is not a database, only some text in its place");
  EXPECT_TRUE(std::filesystem::exists(db.string() + ".unreadable.2"));
  size_t warnings = 0;
  for (size_t at = out.find("Warning: the market history"); at != std::string::npos;
       at = out.find("Warning: the market history", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << out;
}

// Damage past the pages a start reads shows only when the hours are read; the
// store is then moved aside at the next start, not read and failed forever.
TEST_F(HistoryStoreTest, StoreFoundDamagedInUseIsMovedAsideAtTheNextStart) {
  const std::filesystem::path db = folder.path() / "ml" / "market.sqlite";
  write_damaged_history_store(db);
  ::testing::internal::CaptureStdout();
  {
    MarketHistory h = make();
    try {
      h.load();
      ADD_FAILURE() << "the torn pages were read";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.code() & 0xFF, SQLITE_CORRUPT) << e.what();
    }
    EXPECT_TRUE(std::filesystem::exists(db.string() + ".damaged"));
  }
  MarketHistory h = make();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(h.load().empty());
  h.store({row(2, 1'699'999'200, 1.0)});
  EXPECT_EQ(h.last_ts(2), 1'699'999'200);
  EXPECT_TRUE(std::filesystem::exists(db.string() + ".unreadable"));
  EXPECT_FALSE(std::filesystem::exists(db.string() + ".damaged"));
  EXPECT_NE(out.find("Warning: the market history " + db.string() + " was found damaged ("), std::string::npos) << out;
  EXPECT_NE(out.find("; moved it to " + db.string() + ".unreadable and started a new one."), std::string::npos) << out;
}

TEST_F(HistoryStoreTest, StoreAndLoadRoundTrip) {
  MarketHistory h = make();
  h.store({row(7, 7200, 10.0), row(7, 3600, std::nullopt, std::nullopt), row(42, 3600, 16'777'217.0)}, 7);
  // Same item and hour again: the second call's values win.
  h.store({row(7, 7200, 11.5)});

  SeriesMap all = h.load();
  ASSERT_EQ(all.size(), 2u);
  const Series& s7 = *all.at(7);
  ASSERT_EQ(s7.size(), 2u);
  EXPECT_EQ(s7.ts, (std::vector<double>{3600.0, 7200.0}));
  EXPECT_EQ(s7.bid, (std::vector<float>{0.0f, 11.5f}));  // NULL reads as 0.0
  EXPECT_EQ(s7.ask, (std::vector<float>{0.0f, 2.0f}));
  EXPECT_EQ(s7.ask_qty, (std::vector<float>{8.0f, 8.0f}));
  EXPECT_EQ(all.at(42)->row(0).bid, 16'777'216.0);  // single precision
  EXPECT_EQ(all.begin()->first, 7);

  HistoryStats stats = h.stats();
  EXPECT_EQ(stats.items, 2);
  EXPECT_EQ(stats.rows, 3);
  EXPECT_DOUBLE_EQ(stats.mb, static_cast<double>(std::filesystem::file_size(h.db_path())) / 1e6);
}

// A figure past the float range would be read back as infinity, and one
// below 0 makes the learning's logarithms not-a-number; either ends every
// training that reaches it. Neither reaches the store, and one stored by an
// older version is passed over with a line.
TEST_F(HistoryStoreTest, FigureNoColumnHoldsIsNeitherStoredNorLoaded) {
  MarketHistory h = make();
  HourlyRow sold_below_zero = row(8, 7200, 10.0);
  sold_below_zero.values[3] = -700.0;
  HourlyRow listed_below_zero = row(8, 10800, 10.0);
  listed_below_zero.values[5] = -5000.0;
  h.store({row(7, 3600, 1e39), row(7, 7200, 10.0), row(8, 3600, -1e39), sold_below_zero, listed_below_zero,
           row(8, 14400, -1.0)});
  EXPECT_EQ(count(h.db_path(), "SELECT COUNT(*) FROM hourly"), 1);
  {
    SqliteDb raw(h.db_path(), 1.0);
    raw.exec("INSERT INTO hourly VALUES (7, 10800, 1, 2, 1e39, 4, 5, 6, 7, 8)");
    raw.exec("INSERT INTO hourly VALUES (9, 3600, 1, 2, 3, 4, 5, 6, 7, -1e39)");
    raw.exec("INSERT INTO hourly VALUES (9, 7200, 1, 2, 3, -700, 5, 6, 7, 8)");
    raw.exec("INSERT INTO hourly VALUES (9, 10800, 1, 2, 3, 4, 5, -5000, 7, 8)");
  }
  ::testing::internal::CaptureStdout();
  const SeriesMap all = h.load();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Market history: passed over 4 stored hourly row(s) with a figure out of range.\n");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at(7)->ts, (std::vector<double>{7200.0}));
  for (const auto* col : all.at(7)->value_columns()) {
    for (const float v : *col) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST_F(HistoryStoreTest, LoadBoundsByTimeAndItems) {
  MarketHistory h = make();
  h.store({row(1, 1000, 1.0), row(1, 2000, 2.0), row(2, 1000, 3.0), row(3, 2000, 4.0)});
  auto sizes = [](const SeriesMap& m) {
    std::vector<std::pair<int64_t, size_t>> out;
    for (const auto& [id, s] : m) out.emplace_back(id, s->size());
    return out;
  };
  using Sizes = std::vector<std::pair<int64_t, size_t>>;
  EXPECT_EQ(sizes(h.load(std::nullopt, 0.0)), (Sizes{{1, 2}, {2, 1}, {3, 1}}));
  // A fractional bound counts from its whole second.
  EXPECT_EQ(sizes(h.load(std::nullopt, 2000.9)), (Sizes{{1, 1}, {3, 1}}));
  EXPECT_EQ(sizes(h.load(std::vector<int64_t>{3, 1, 3})), (Sizes{{1, 2}, {3, 1}}));
  EXPECT_EQ(sizes(h.load(std::vector<int64_t>{1, 2}, 1500.0)), (Sizes{{1, 1}}));

  // No ids: nothing to read, and the database is not even opened.
  std::filesystem::remove(h.db_path());
  EXPECT_TRUE(h.load(std::vector<int64_t>{}).empty());
  EXPECT_FALSE(std::filesystem::exists(h.db_path()));
}

TEST_F(HistoryStoreTest, FailedBatchLeavesNoRowAndNoFetchedMark) {
  MarketHistory h = make();
  h.store({row(42, 100, 1.0)});
  {
    SqliteDb raw(h.db_path(), 1.0);
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON hourly WHEN NEW.ts = 666 "
             "BEGIN SELECT RAISE(ABORT, 'refused row'); END");
  }
  EXPECT_THROW(h.store({row(42, 200, 1.0), row(42, 666, 1.0), row(42, 300, 1.0)}, 42), SqliteError);
  EXPECT_EQ(h.last_ts(42), 100);
  EXPECT_EQ(count(h.db_path(), "SELECT COUNT(*) FROM fetched"), 0);
  // The connection was released: the store is usable at once.
  h.store({row(42, 400, 1.0)}, 42);
  EXPECT_EQ(h.last_ts(42), 400);
}

TEST_F(HistoryStoreTest, EmptyBatchWritesOnlyTheFetchedMark) {
  MarketHistory h = make();
  h.store({}, 42);
  EXPECT_EQ(count(h.db_path(), "SELECT COUNT(*) FROM hourly"), 0);
  EXPECT_EQ(count(h.db_path(), "SELECT at FROM fetched WHERE item_id=42"), 1'700'000'000);
  EXPECT_EQ(h.last_ts(42), std::nullopt);
}

TEST_F(HistoryStoreTest, PruneDropsOldRowsOnlyAndConstructionKeepsRows) {
  MarketHistory h = make();
  int64_t cutoff = static_cast<int64_t>(clock->now()) - MarketHistory::KEEP_DAYS * 86400;
  h.store({row(1, cutoff - 1, 1.0), row(1, cutoff, 2.0)}, 1);
  h.prune();
  MarketHistory again = make();
  SeriesMap all = again.load();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at(1)->ts, (std::vector<double>{static_cast<double>(cutoff)}));
  EXPECT_EQ(count(h.db_path(), "SELECT COUNT(*) FROM fetched"), 1);
}

TEST_F(HistoryStoreTest, StatsOfAnEmptyStore) {
  MarketHistory h = make();
  HistoryStats stats = h.stats();
  EXPECT_EQ(stats.items, 0);
  EXPECT_EQ(stats.rows, 0);
  EXPECT_DOUBLE_EQ(stats.mb, static_cast<double>(std::filesystem::file_size(h.db_path())) / 1e6);
}

TEST(SeriesTest, AppendHeadAndRow) {
  Series s;
  s.append(Json::parse("[10, 1.5, 2.5]"));                 // missing columns: 0.0
  s.append(Json::parse(R"({"ts": 20, "bid": 3, "ask": null, "other": 1})"));
  s.append(Json::parse("[30, 1, 2, 3, 4, 5, 6, 7, 8, 99]"));  // the tenth value is ignored
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.ts, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(s.ask, (std::vector<float>{2.5f, 0.0f, 2.0f}));
  EXPECT_EQ(s.ask_qty, (std::vector<float>{0.0f, 0.0f, 8.0f}));
  SeriesRow last = s.row(2);
  EXPECT_EQ(last.ts, 30.0);
  EXPECT_EQ(last.ask_qty, 8.0);
  EXPECT_THROW(s.row(3), std::out_of_range);

  // A bad value leaves every column as it was.
  EXPECT_THROW(s.append(Json::parse(R"([40, "x"])")), ParseError);
  for (auto* col : s.value_columns()) EXPECT_EQ(col->size(), 3u);

  EXPECT_EQ(s.head(0).size(), 0u);
  Series two = s.head(2);
  EXPECT_EQ(two.ts, (std::vector<double>{10, 20}));
  EXPECT_EQ(two.bid, (std::vector<float>{1.5f, 3.0f}));
  EXPECT_EQ(s.head(10).ts, s.ts);

  // Columns handed over by name are taken as they are.
  std::vector<double> ts{1, 2};
  Series given{.ts = std::move(ts), .bid = {5.0f, 6.0f}};
  EXPECT_EQ(given.size(), 2u);
  EXPECT_TRUE(given.ask.empty());
}

}  // namespace
}  // namespace coinwick::test
