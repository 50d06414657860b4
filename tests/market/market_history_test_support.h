#pragma once
// Shared pieces of the market-history tests: a temporary program folder and
// a store whose services point at a local server.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json_io.h"
#include "common/files.h"
#include "market/market_history.h"
#include "market/sqlite_db.h"

namespace coinwick::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "coinwick-history-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// 14 November 2023 22:13:20 UTC.
inline constexpr double kStartWall = 1'700'000'000.0;

inline MarketHistoryOptions local_options(const std::string& base, std::shared_ptr<Clock> clock,
                                          double wait_scale = 0.0) {
  MarketHistoryOptions options;
  options.datawars2_base = base;
  options.gw2bltc_base = base;
  options.clock = std::move(clock);
  options.wait_scale = wait_scale;
  return options;
}

// A history store as a disk fault leaves it: its first pages (the schema and
// the small "fetched" table) read well, the pages of its hourly rows are torn.
// Opening it works; reading the hours fails with "database disk image is
// malformed".
inline void write_damaged_history_store(const std::filesystem::path& db) {
  std::filesystem::create_directories(db.parent_path());
  {
    SqliteDb raw(db, 5.0);
    raw.exec(
        "CREATE TABLE hourly (item_id INTEGER NOT NULL, ts INTEGER NOT NULL, bid REAL, ask REAL, buy_sold REAL, "
        "sell_sold REAL, buy_listed REAL, sell_listed REAL, bid_qty REAL, ask_qty REAL, PRIMARY KEY (item_id, ts)) "
        "WITHOUT ROWID;"
        "CREATE TABLE fetched (item_id INTEGER PRIMARY KEY, at INTEGER);"
        "INSERT INTO fetched VALUES (1, 1699999200);");
    SqliteTransaction tx(raw, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = raw.prepare("INSERT INTO hourly VALUES (?,?,1,2,3,4,5,6,7,8)");
    for (int64_t item = 1; item <= 40; ++item) {
      for (int64_t hour = 0; hour < 100; ++hour) {
        insert.bind(1, item).bind(2, 1'699'999'200 - hour * 3600).run();
        insert.reset();
      }
    }
    tx.commit();
  }
  std::string bytes = read_file(db).value();
  const size_t page = 4096;
  ASSERT_GT(bytes.size(), 16 * page);
  for (size_t i = 4 * page; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  atomic_write(db, bytes);
}

}  // namespace coinwick::test
