#include "market/market_history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>
#include <sqlite3.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "market/http_client.h"
#include "market/sqlite_db.h"

namespace coinwick {

namespace fs = std::filesystem;

namespace {

Json default_config() {
  Json cfg = Json::object();
  cfg["enabled"] = true;
  cfg["max_candidates"] = 2000;
  cfg["min_price"] = 50;
  cfg["use_gw2bltc"] = true;
  cfg["bltc_pages"] = 8;
  return cfg;
}

// One database use: its own connection and one transaction, committed by
// commit() and rolled back when the scope is left by an error. Nothing
// outlives the operation, so no connection is ever shared between threads.
class Connection {
 public:
  Connection(const fs::path& path, SqliteTransaction::Mode mode)
      : db(path, MarketHistory::BUSY_TIMEOUT), tx(db, mode) {}
  void commit() { tx.commit(); }

  SqliteDb db;

 private:
  SqliteTransaction tx;
};

constexpr auto kWrite = SqliteTransaction::Mode::Immediate;
constexpr auto kRead = SqliteTransaction::Mode::Deferred;

int64_t whole_seconds(double seconds) { return static_cast<int64_t>(std::trunc(seconds)); }

bool is_damage(const SqliteError& e) {
  const int code = e.code() & 0xFF;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Beside the store: the error of a use that found it damaged. A store may be
// damaged past the pages a start reads, so any use that meets the damage
// leaves this mark, and the next start moves the store aside.
fs::path damage_mark(const fs::path& db) {
  fs::path mark = db;
  mark += ".damaged";
  return mark;
}

template <class F>
auto noting_damage(const fs::path& db, F&& use) -> decltype(use()) {
  try {
    return use();
  } catch (const SqliteError& e) {
    if (is_damage(e)) {
      try {
        atomic_write(damage_mark(db), e.what());
      } catch (const std::exception&) {
        // The error itself still reaches the caller.
      }
    }
    throw;
  }
}

}  // namespace

// ---- Series ---------------------------------------------------------------

std::array<const std::vector<float>*, 8> Series::value_columns() const {
  return {&bid, &ask, &buy_sold, &sell_sold, &buy_listed, &sell_listed, &bid_qty, &ask_qty};
}

std::array<std::vector<float>*, 8> Series::value_columns() {
  return {&bid, &ask, &buy_sold, &sell_sold, &buy_listed, &sell_listed, &bid_qty, &ask_qty};
}

void Series::append(std::span<const double> values) {
  std::array<double, 9> row{};
  for (size_t i = 0; i < row.size() && i < values.size(); ++i) row[i] = values[i];
  ts.push_back(row[0]);
  auto cols = value_columns();
  for (size_t j = 0; j < cols.size(); ++j) cols[j]->push_back(static_cast<float>(row[j + 1]));
}

void Series::append(const Json& r) {
  // Every value is read before any column grows, so a bad value leaves the
  // columns of one length.
  std::array<double, 9> row{};
  auto read = [](const Json& value, std::string_view column) -> double {
    if (value.is_null()) return 0.0;
    std::optional<double> number = pyval::as_float(value);
    if (!number) throw ParseError(fmt::format("series column {} is not a number: {}", column, pyval::repr(value)));
    return *number;
  };
  if (r.is_object()) {
    for (size_t i = 0; i < COLS.size(); ++i) {
      auto it = r.find(std::string(COLS[i]));
      if (it != r.end()) row[i] = read(*it, COLS[i]);
    }
  } else if (r.is_array()) {
    for (size_t i = 0; i < COLS.size() && i < r.size(); ++i) row[i] = read(r[i], COLS[i]);
  } else {
    throw ParseError("a series row must be a record or a list of values");
  }
  append(std::span<const double>(row));
}

Series Series::head(size_t k) const {
  size_t n = std::min(k, size());
  Series out;
  out.ts.assign(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(n));
  auto src = value_columns();
  auto dst = out.value_columns();
  for (size_t j = 0; j < src.size(); ++j) {
    size_t m = std::min(n, src[j]->size());
    dst[j]->assign(src[j]->begin(), src[j]->begin() + static_cast<std::ptrdiff_t>(m));
  }
  return out;
}

SeriesRow Series::row(size_t i) const {
  auto cols = value_columns();
  if (i >= size()) throw std::out_of_range(fmt::format("series row {} out of range (size {})", i, size()));
  for (auto* col : cols) {
    if (i >= col->size()) throw std::out_of_range(fmt::format("series row {} out of range", i));
  }
  return {ts[i],          bid[i],        ask[i],     buy_sold[i], sell_sold[i],
          buy_listed[i],  sell_listed[i], bid_qty[i], ask_qty[i]};
}

size_t Series::memory_bytes() const {
  size_t bytes = ts.capacity() * sizeof(double);
  for (auto* col : value_columns()) bytes += col->capacity() * sizeof(float);
  return bytes;
}

// ---- ItemActivity, BltcEntry ----------------------------------------------

Json ItemActivity::to_json() const {
  Json out = Json::object();
  for (const auto& [name, member] : MEMBERS) {
    const Json& value = this->*member;
    if (!value.is_null()) out[std::string(name)] = value;
  }
  return out;
}

ItemActivity ItemActivity::from_json(const Json& value) {
  ItemActivity out;
  if (!value.is_object()) return out;
  for (const auto& [name, member] : MEMBERS) {
    auto it = value.find(std::string(name));
    if (it != value.end()) out.*member = *it;
  }
  return out;
}

const std::optional<int64_t>* BltcEntry::find(std::string_view column) const {
  for (const auto& [name, value] : values) {
    if (name == column) return &value;
  }
  return nullptr;
}

// ---- MarketHistory: construction and status --------------------------------

MarketHistory::MarketHistory(const fs::path& data_dir, const Json& config, MarketHistoryOptions options)
    : dir_(data_dir / "ml"),
      db_path_(dir_ / "market.sqlite"),
      candidates_path_(dir_ / "candidates.json"),
      cfg_(default_config()),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : SystemClock::instance()),
      shared_(std::make_shared<Shared>()) {
  fs::create_directories(dir_);
  if (config.is_object()) {
    for (const auto& [key, value] : config.items()) cfg_[key] = value;
  }

  HttpClient::Options bulk;
  bulk.user_agent = std::string(USER_AGENT);
  bulk.connect_timeout_seconds = 60.0;
  bulk.stalled_read_seconds = 60.0;
  HttpClient::Options hourly = bulk;
  hourly.connect_timeout_seconds = 30.0;
  hourly.stalled_read_seconds = 30.0;
  HttpClient::Options site = hourly;
  site.user_agent = "Mozilla/5.0";
  dw2_bulk_http_ = std::make_shared<HttpClient>(bulk);
  dw2_http_ = std::make_shared<HttpClient>(hourly);
  bltc_http_ = std::make_shared<HttpClient>(site);

  // A file that is not a database (or a damaged one) would end every
  // session, or keep the learning from it: it is moved aside, as other
  // unreadable files are, and the history starts again (it is refilled from
  // the service).
  const fs::path mark = damage_mark(db_path_);
  std::error_code mark_error;
  if (fs::exists(mark, mark_error)) {
    const std::string found = read_file(mark).value_or("");
    std::error_code ec;
    // A store that cannot be moved keeps its mark for the next start.
    if (!fs::exists(db_path_, ec) || move_store_aside(fmt::format("was found damaged ({})", found))) {
      fs::remove(mark, ec);
    }
  }
  try {
    open_store();
  } catch (const SqliteError& e) {
    if (!is_damage(e) || !move_store_aside(fmt::format("could not be read ({})", e.what()))) throw;
    open_store();
  }
}

bool MarketHistory::move_store_aside(const std::string& why) {
  const std::optional<fs::path> moved = move_aside_unreadable(db_path_);
  if (!moved) return false;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = db_path_;
    side += suffix;
    std::error_code ec;
    if (!fs::exists(side, ec)) continue;
    fs::path side_target = *moved;
    side_target += suffix;
    fs::rename(side, side_target, ec);
    if (ec) fs::remove(side, ec);
  }
  print_line(fmt::format("Warning: the market history {} {}; moved it to {} and started a new one.", db_path_.string(),
                         why, moved->string()));
  return true;
}

void MarketHistory::open_store() {
  SqliteDb db(db_path_, BUSY_TIMEOUT);
  // The journal mode can only change outside a transaction, and SQLite keeps
  // it in the file. A locked database refuses it; the file then keeps its
  // mode, which costs readers some waiting but loses nothing. A file that is
  // not a database fails here too; the schema below says so.
  try {
    std::string mode = db.set_journal_mode("wal");
    if (mode != "wal") {
      print_line(fmt::format("Market history: the database stays in {} journal mode; readers may wait "
                             "while the collector writes.",
                             mode.empty() ? "its old" : mode));
    }
  } catch (const SqliteError&) {
  }
  SqliteTransaction tx(db, kWrite);
  db.exec(
      "CREATE TABLE IF NOT EXISTS hourly ("
      "item_id INTEGER NOT NULL, ts INTEGER NOT NULL, "
      "bid REAL, ask REAL, buy_sold REAL, sell_sold REAL, "
      "buy_listed REAL, sell_listed REAL, bid_qty REAL, ask_qty REAL, "
      "PRIMARY KEY (item_id, ts)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS fetched (item_id INTEGER PRIMARY KEY, at INTEGER);");
  // A damaged file may still open and take the schema; reading it shows it.
  SqliteStatement probe = db.prepare("SELECT COUNT(*) FROM fetched");
  probe.step();
  tx.commit();
}

std::string MarketHistory::status() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->status;
}

void MarketHistory::set_status(std::string text) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->status = std::move(text);
}

void MarketHistory::print_line(const std::string& line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

// ---- store ------------------------------------------------------------------

void MarketHistory::store(const std::vector<HourlyRow>& rows, std::optional<int64_t> item_id) {
  return noting_damage(db_path_, [&]() -> void {
    // A row dated after now is the service's mistake (or a clock far off); it
    // would stand as the item's newest hour and stop every later download.
    const int64_t latest = whole_seconds(clock_->now() + FUTURE_ALLOWANCE);
    Connection c(db_path_, kWrite);
    if (!rows.empty()) {
      SqliteStatement insert = c.db.prepare("INSERT OR REPLACE INTO hourly VALUES (?,?,?,?,?,?,?,?,?,?)");
      for (const HourlyRow& row : rows) {
        if (row.ts > latest) continue;
        // The readers refuse such figures; none reaches the store.
        if (!std::all_of(row.values.begin(), row.values.end(),
                         [](const std::optional<double>& v) { return !v || market_history::fits_column(*v); })) {
          continue;
        }
        insert.bind(1, row.item_id).bind(2, row.ts);
        for (size_t j = 0; j < row.values.size(); ++j) insert.bind(static_cast<int>(j) + 3, row.values[j]);
        insert.run();
        insert.reset();
      }
    }
    if (item_id) {
      c.db.prepare("INSERT OR REPLACE INTO fetched VALUES (?,?)")
          .bind(1, *item_id)
          .bind(2, whole_seconds(clock_->now()))
          .run();
    }
    c.commit();
  });
}

std::optional<int64_t> MarketHistory::last_ts(int64_t item_id) {
  return noting_damage(db_path_, [&]() -> std::optional<int64_t> {
    Connection c(db_path_, kRead);
    SqliteStatement query = c.db.prepare("SELECT MAX(ts) FROM hourly WHERE item_id=?");
    query.bind(1, item_id);
    std::optional<int64_t> result;
    if (query.step() && !query.column_is_null(0)) {
      int64_t ts = query.column_int64(0);
      if (ts != 0) result = ts;
    }
    c.commit();
    return result;
  });
}

void MarketHistory::prune() {
  return noting_damage(db_path_, [&]() -> void {
    int64_t cutoff = whole_seconds(clock_->now() - KEEP_DAYS * 86400.0);
    int64_t latest = whole_seconds(clock_->now() + FUTURE_ALLOWANCE);
    Connection c(db_path_, kWrite);
    // Rows dated in the future (stored before they were refused) go too.
    c.db.prepare("DELETE FROM hourly WHERE ts < ? OR ts > ?").bind(1, cutoff).bind(2, latest).run();
    c.commit();
  });
}

SeriesMap MarketHistory::load(const std::optional<std::vector<int64_t>>& item_ids, std::optional<double> since) {
  return noting_damage(db_path_, [&]() -> SeriesMap {
    std::string sql = "SELECT item_id, ts";
    for (std::string_view column : COLUMNS) {
      sql += ", ";
      sql += column;
    }
    sql += " FROM hourly";

    std::vector<std::string> conditions;
    std::optional<int64_t> since_whole;
    if (since && *since != 0.0) {
      conditions.emplace_back("ts >= ?");
      since_whole = whole_seconds(*since);
    }
    if (item_ids) {
      if (item_ids->empty()) return {};
      std::string marks;
      for (size_t i = 0; i < item_ids->size(); ++i) marks += i ? ",?" : "?";
      conditions.push_back("item_id IN (" + marks + ")");
    }
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
    sql += " ORDER BY item_id, ts";

    Connection c(db_path_, kRead);
    SqliteStatement query = c.db.prepare(sql);
    int index = 1;
    if (since_whole) query.bind(index++, *since_whole);
    if (item_ids) {
      for (int64_t id : *item_ids) query.bind(index++, id);
    }

    SeriesMap out;
    std::shared_ptr<Series> current;
    int64_t current_id = 0;
    // Most items hold the same number of hours, so the previous item's length
    // is a good guess that spares the columns their growth and slack.
    size_t expected = 0;
    auto finish = [&] {
      if (!current) return;
      expected = current->size();
      if (current->ts.capacity() != expected) {
        current->ts.shrink_to_fit();
        for (auto* col : current->value_columns()) col->shrink_to_fit();
      }
    };
    // A figure no float holds (stored by an older version) would be read as
    // infinity and end every training: its hour is passed over.
    int64_t unfit = 0;
    std::array<double, 8> values{};
    while (query.step()) {
      int64_t id = query.column_int64(0);
      bool fits = true;
      for (int j = 0; j < 8; ++j) {
        values[static_cast<size_t>(j)] = query.column_double(j + 2);
        fits = fits && market_history::fits_column(values[static_cast<size_t>(j)]);
      }
      if (!fits) {
        ++unfit;
        continue;
      }
      if (!current || id != current_id) {
        finish();
        current = std::make_shared<Series>();
        current_id = id;
        current->ts.reserve(expected);
        for (auto* col : current->value_columns()) col->reserve(expected);
        out.emplace_hint(out.end(), id, current);
      }
      current->ts.push_back(query.column_double(1));
      auto cols = current->value_columns();
      for (size_t j = 0; j < 8; ++j) cols[j]->push_back(static_cast<float>(values[j]));
    }
    finish();
    if (unfit > 0) {
      print_line(fmt::format("Market history: passed over {} stored hourly row(s) with a figure out of range.", unfit));
    }
    c.commit();
    return out;
  });
}

HistoryStats MarketHistory::stats() {
  return noting_damage(db_path_, [&]() -> HistoryStats {
    HistoryStats out;
    {
      Connection c(db_path_, kRead);
      SqliteStatement query = c.db.prepare("SELECT COUNT(DISTINCT item_id), COUNT(*) FROM hourly");
      if (query.step()) {
        out.items = query.column_int64(0);
        out.rows = query.column_int64(1);
      }
      c.commit();
    }
    std::error_code ec;
    uintmax_t size = fs::file_size(db_path_, ec);
    out.mb = ec ? 0.0 : static_cast<double>(size) / 1'000'000.0;
    return out;
  });
}

bool MarketHistory::holds_rows() {
  return noting_damage(db_path_, [&]() -> bool {
    Connection c(db_path_, kRead);
    SqliteStatement query = c.db.prepare("SELECT 1 FROM hourly LIMIT 1");
    const bool any = query.step();
    c.commit();
    return any;
  });
}

std::map<int64_t, double> MarketHistory::fetched_times() {
  return noting_damage(db_path_, [&]() -> std::map<int64_t, double> {
    Connection c(db_path_, kRead);
    SqliteStatement query = c.db.prepare("SELECT item_id, at FROM fetched");
    std::map<int64_t, double> out;
    while (query.step()) out[query.column_int64(0)] = query.column_double(1);
    c.commit();
    return out;
  });
}

}  // namespace coinwick
