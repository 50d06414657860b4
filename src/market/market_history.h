#pragma once
// MarketHistory: the learning side's local record of public trading-post
// history. Hourly prices and volumes of the most-traded items live in
// ml/market.sqlite; the candidate pool (which items to follow) lives in
// ml/candidates.json; a background thread "market-history" keeps both fresh
// from the DataWars2 market-data service, with the gw2bltc search table as a
// second source of traded volumes.
//
// Every database use opens its own connection, so the collector, the bot
// thread and the learning thread share the store without a lock (WAL mode
// lets readers see the last commit while the collector writes).

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json_io.h"

namespace coinwick {

class HttpClient;

// The eight value columns of the hourly table, in table order.
inline constexpr std::array<std::string_view, 8> COLUMNS = {
    "bid", "ask", "buy_sold", "sell_sold", "buy_listed", "sell_listed", "bid_qty", "ask_qty"};

// DataWars2: the bulk item table and the hourly history, on one host.
inline constexpr std::string_view DW2_BASE = "https://api.datawars2.ie";
inline constexpr std::string_view DW2_ITEMS = "/gw2/v1/items/json";
inline constexpr std::string_view DW2_HOURLY = "/gw2/v2/history/hourly/json";
inline constexpr std::string_view HOURLY_FIELDS =
    "date,buy_price_avg,sell_price_avg,buy_sold,sell_sold,buy_listed,sell_listed,buy_quantity_avg,"
    "sell_quantity_avg";
// gw2bltc: the English search page.
inline constexpr std::string_view BLTC_BASE = "https://www.gw2bltc.com";
inline constexpr std::string_view BLTC_SEARCH = "/en/tp/search";

// One hourly row as `store` takes it: the item, the start of the hour (Unix
// seconds, UTC) and the eight COLUMNS; an empty value is stored as NULL.
struct HourlyRow {
  int64_t item_id = 0;
  int64_t ts = 0;
  std::array<std::optional<double>, 8> values{};
};

// One row of a Series, every column as a double.
struct SeriesRow {
  double ts, bid, ask, buy_sold, sell_sold, buy_listed, sell_listed, bid_qty, ask_qty;
};

// One item's hourly rows as packed parallel columns: 8-byte times, 4-byte
// values (single precision is plenty for prices and volumes and halves the
// memory of a full load). Build one with designated initializers to hand
// over columns without a copy: Series{.ts = std::move(t), .bid = std::move(b)}.
// A loaded series is shared read-only between threads (SeriesMap).
struct Series {
  static constexpr std::array<std::string_view, 9> COLS = {
      "ts", "bid", "ask", "buy_sold", "sell_sold", "buy_listed", "sell_listed", "bid_qty", "ask_qty"};

  std::vector<double> ts{};
  std::vector<float> bid{}, ask{}, buy_sold{}, sell_sold{}, buy_listed{}, sell_listed{}, bid_qty{}, ask_qty{};

  size_t size() const { return ts.size(); }
  bool empty() const { return ts.empty(); }

  // Appends one row: a JSON object keyed by column name (a missing or null
  // column appends 0.0) or an array of values in COLS order (values beyond
  // the ninth ignored, missing ones 0.0). A value that is not a number
  // throws ParseError and leaves every column as it was.
  void append(const Json& row);
  // Appends values in COLS order with the same rules.
  void append(std::span<const double> values);

  // Copies of the first k rows (all of them when k reaches the row count).
  Series head(size_t k) const;
  // Row i; throws std::out_of_range outside 0 .. size() - 1.
  SeriesRow row(size_t i) const;

  // The value columns in COLUMNS order.
  std::array<const std::vector<float>*, 8> value_columns() const;
  std::array<std::vector<float>*, 8> value_columns();
  // Bytes held by the columns (their capacity).
  size_t memory_bytes() const;
};

// Item id -> its series, ascending item id.
using SeriesMap = std::map<int64_t, std::shared_ptr<const Series>>;

struct HistoryStats {
  int64_t items = 0;  // distinct item ids in hourly
  int64_t rows = 0;   // rows in hourly
  double mb = 0.0;    // size of the main database file / 1,000,000
};

// One item's one-day activity. The numbers are kept as the service gave them
// (whole or fractional); a null member is absent (only records made from the
// gw2bltc table lack members).
struct ItemActivity {
  Json buy_price, sell_price, buy_sold, sell_sold, buy_listed, sell_listed;

  static constexpr std::array<std::pair<std::string_view, Json ItemActivity::*>, 6> MEMBERS = {{
      {"buy_price", &ItemActivity::buy_price},
      {"sell_price", &ItemActivity::sell_price},
      {"buy_sold", &ItemActivity::buy_sold},
      {"sell_sold", &ItemActivity::sell_sold},
      {"buy_listed", &ItemActivity::buy_listed},
      {"sell_listed", &ItemActivity::sell_listed},
  }};

  // The present members, in member order.
  Json to_json() const;
  // Members of an object that are not there stay absent.
  static ItemActivity from_json(const Json& value);
};

// The candidate pool: item id -> activity, best-ranked first.
using CandidateMap = std::vector<std::pair<int64_t, ItemActivity>>;

// One item row of the gw2bltc search table.
struct BltcEntry {
  static constexpr std::array<std::string_view, 6> RECOGNISED = {"supply", "demand", "sold",
                                                                 "offers", "bought", "bids"};
  std::string name;
  // Recognised column -> the cell's number; a column the table lacks is not
  // listed, a cell without a digit holds nullopt.
  std::vector<std::pair<std::string, std::optional<int64_t>>> values;

  // nullptr when the column is not listed.
  const std::optional<int64_t>* find(std::string_view column) const;
};

namespace market_history {

// An ISO 8601 date or date-time of the services as whole epoch seconds, the
// fraction dropped; empty for anything that is not such a text. Times
// without an offset are UTC (the services speak UTC).
std::optional<int64_t> iso_to_epoch(const Json& value);

// A table cell's count as the page shows it, thousands separated by commas
// or not ("1,234" -> 1234, " 56 " -> 56); empty for a cell that is no such
// count ("1.5", "-12", "12k", "1,23", "", "n/a"): a figure read wrongly
// would count as real volume.
std::optional<int64_t> num(std::optional<std::string_view> text);

// Whether a market figure is one the series' columns hold: a price or a
// count, so finite and not below 0, and within the range of a float. A
// larger one would be read back as infinity, and a negative one makes the
// logarithms of the learning's features not-a-number: either ends every
// training whose rows reach it.
inline bool fits_column(double value) {
  return value >= 0.0 && value <= static_cast<double>(std::numeric_limits<float>::max());
}

// Why a figure fails fits_column, as the end of "... is ": "not a number",
// "below 0" or "out of range"; empty for a figure that fits.
std::string_view column_fault(double value);

}  // namespace market_history

// Where the outside services live and how long the collector waits. Tests
// point the services at 127.0.0.1 and shrink the waits.
struct MarketHistoryOptions {
  std::string datawars2_base = std::string(DW2_BASE);
  std::string gw2bltc_base = std::string(BLTC_BASE);
  // Null: the system clock.
  std::shared_ptr<Clock> clock;
  // Multiplies every wait of the collector on its stop event.
  double wait_scale = 1.0;
};

class MarketHistory {
 public:
  static constexpr int KEEP_DAYS = 21;
  static constexpr int HISTORY_DAYS = 14;
  static constexpr double REQUEST_GAP = 1.0;
  static constexpr double CANDIDATE_REFRESH = 21600.0;
  // The one request header of the DataWars2 reads.
  static constexpr std::string_view USER_AGENT = "Coinwick market history (personal use)";
  static constexpr double BUSY_TIMEOUT = 30.0;
  // How far past now a stored hour may start (clocks differ a little);
  // later rows are not stored, and prune removes any that were.
  static constexpr double FUTURE_ALLOWANCE = 600.0;

  // `data_dir` is the program's data folder; `config` the settings section
  // "market_history" (null or empty for the defaults). Creates the ml folder
  // and the database; a database file that cannot be read (not a database,
  // damaged) is moved aside with one warning and a new one is made; so is
  // one that an earlier use found damaged (a "<store>.damaged" mark beside
  // it, which any operation below leaves when SQLite reports the file
  // corrupt). Throws std::filesystem::filesystem_error or SqliteError when
  // it cannot.
  explicit MarketHistory(const std::filesystem::path& data_dir, const Json& config = Json(),
                         MarketHistoryOptions options = {});

  // A moved-from object may only be destroyed.
  MarketHistory(MarketHistory&&) noexcept = default;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& candidates_path() const { return candidates_path_; }
  const Json& cfg() const { return cfg_; }
  // The collector's last state, one complete text; safe from any thread.
  std::string status() const;
  // Failed item downloads since construction.
  int errors() const { return shared_->errors.load(); }

  // ---- store (database errors throw SqliteError, after a rollback) ----
  // Writes the rows and, with an item id, the item's download mark, in one
  // transaction: all of it or nothing. Rows dated more than
  // FUTURE_ALLOWANCE after now are left out.
  void store(const std::vector<HourlyRow>& rows, std::optional<int64_t> item_id = std::nullopt);
  std::optional<int64_t> last_ts(int64_t item_id);
  // Deletes hourly rows older than KEEP_DAYS days or dated in the future.
  void prune();
  // Stored rows with ts at or after `since` (when given and not 0) of the
  // given items (when given), one Series per item.
  SeriesMap load(const std::optional<std::vector<int64_t>>& item_ids = std::nullopt,
                 std::optional<double> since = std::nullopt);
  HistoryStats stats();

  // ---- DataWars2 ----
  // The bulk item table; an empty map (and one printed line) when it cannot
  // be read.
  std::map<int64_t, ItemActivity> fetch_activity_all();
  // One item's hourly history from the hour holding `start_epoch` on. Every
  // failure throws (HttpError, std::runtime_error, ParseError).
  std::vector<HourlyRow> fetch_hourly(int64_t item_id, double start_epoch);

  // ---- gw2bltc ----
  // Item rows of the first `bltc_pages` pages of the search table.
  std::map<int64_t, BltcEntry> fetch_gw2bltc();

  // ---- candidate pool ----
  CandidateMap refresh_candidates(bool force = false);
  // The stored pool as read, or nullopt when the file is missing. A file that
  // does not parse or lacks the collector's shape (an object with a numeric
  // "at" and an "items" record keyed by item ids) is moved aside with one
  // warning and gives nullopt too. Other read failures throw IoError.
  std::optional<Json> load_candidates();
  std::vector<int64_t> candidate_ids();

  // ---- collector ----
  // Starts the thread "market-history" unless switched off or running.
  void start();
  // Requests the stop; returns at once and never throws.
  void stop() noexcept;
  // One pass over the due pool items; the number downloaded and stored.
  int collect_once(std::optional<int> max_requests = std::nullopt);
  // Pool items whose last download failed; safe from any thread.
  int failing_items() const;
  // True while the collector thread runs.
  bool collector_alive() const { return shared_->alive.load(); }

 private:
  // What the collector thread shares with the object that started it; the
  // thread owns a copy of the object, so this outlives the session.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool stop_requested = false;
    std::string status = "idle";
    std::atomic<int> errors{0};
    // Pool items whose last download failed, and that failure's text: the
    // store is not up to date while any is left.
    std::set<int64_t> failing;
    std::string last_failure;
    // What the last read of the bulk item table gave when it gave no item,
    // the end of "the bulk table ...": "could not be read (<why>)" or "gave no
    // items"; empty after one that gave items. Without the table a first
    // start has no pool to collect for.
    std::string bulk_state;
    // Items in the pool at the last pass.
    size_t pool_items = 0;
    // Item -> the monotonic time before which it is not asked again, after
    // a download that failed or came back empty. Such a download is not
    // the item's download of the hour: the stored download times say which
    // hours are complete.
    std::map<int64_t, double> retry_at;
    std::atomic<bool> alive{false};
  };
  MarketHistory(const MarketHistory&) = default;  // the collector thread's handle
  MarketHistory& operator=(const MarketHistory&) = delete;

  void run();
  // Opens the database and makes its tables; throws SqliteError.
  void open_store();
  // Moves the store and its side files aside (`why` completes the warning:
  // "the market history <path> <why>; moved it to ..."); false when it
  // could not be moved.
  bool move_store_aside(const std::string& why);
  // The fetched table: item id -> time of its last recorded download.
  std::map<int64_t, double> fetched_times();
  // Whether the hourly table holds any row.
  bool holds_rows();
  // The status after a pass that downloaded nothing and failed nowhere: "up
  // to date" only while there is something stored to be up to date.
  std::string idle_status();
  void set_status(std::string text);
  bool stop_requested() const;
  // Waits up to `seconds` (scaled); true when the stop was requested.
  bool wait_stop(double seconds);
  std::string datawars2_url(std::string_view path) const;
  static void print_line(const std::string& line);

  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  std::filesystem::path candidates_path_;
  Json cfg_;
  MarketHistoryOptions options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<HttpClient> dw2_bulk_http_;
  std::shared_ptr<HttpClient> dw2_http_;
  std::shared_ptr<HttpClient> bltc_http_;
};

}  // namespace coinwick
