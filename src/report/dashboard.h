#pragma once
// The HTML dashboard: one static page, dashboard.html in the data folder,
// summing up sales, stock, the problems of the last day and the learning
// policy's mode. It learns about the bot only from files other parts write
// (money_tally.log through the ledger reader, bot_state.json, the run logs,
// ml/policy_state.json) and from the item tiers its caller hands in.
//
// collect gathers the figures, render turns them into the page, and
// write_dashboard does both and replaces the page on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/run_log.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "market/ledger.h"

namespace coinwick::report {

// Item name -> its tier in the bot's item standing ("core", "proven" or
// "explore"). The page only looks names up, so the order does not show; an
// empty text counts as no tier.
using ItemTiers = std::unordered_map<std::string, std::string>;

// The counted sales of one item.
struct ItemFigures {
  int64_t sales = 0;
  int64_t units = 0;
  int64_t cost = 0;
  int64_t proceeds = 0;  // after the trading post's fees
  int64_t profit = 0;
  double roi = 0.0;      // profit / cost; 0.25 is a return of 25 %
  std::string tier;
};

// What is bought and not yet sold of one item.
struct LotFigures {
  std::string name;
  int64_t units = 0;
  int64_t cost = 0;
  std::optional<double> age_days = std::nullopt;  // since the earliest known buy
};

// One run log: its local start time from its name, its end from its
// modification time (the writer flushes every line).
struct RunLogSpan {
  std::filesystem::path path;
  double start = 0.0;
  double end = 0.0;
};

// Profit or count by label, in the order the page shows them.
using Counts = std::vector<std::pair<std::string, int64_t>>;

struct DashboardFigures {
  double now = 0.0;
  int64_t profit_all = 0;
  int64_t cost_all = 0;
  int64_t profit_week = 0;
  double run_hours = 0.0;             // running time inside the last seven days
  std::optional<double> per_hour;     // profit_week / run_hours, above 0.1 h of running
  int64_t units_sold = 0;
  std::optional<int64_t> purse;       // the last gold read on screen
  int64_t in_buys = 0;
  int64_t in_listings = 0;
  int64_t stock_cost = 0;
  int64_t stock_units = 0;
  int64_t open_buys = 0;
  int64_t open_listings = 0;
  Counts daily;                       // 14 UTC days, oldest first: (day text, profit)
  std::vector<std::pair<std::string, ItemFigures>> items;  // by first counted sale
  std::vector<LotFigures> lots;       // longest waiting first
  Counts failures;                    // one entry per FAILURES row, in its order
  double failure_hours = 0.0;         // running time inside the last day
  Json blacklist = Json::object();    // the state's blacklist as stored
  Json policy = Json::object();       // policy_state.json as stored
};

// A kind of problem the page counts in the last day's run logs, and the
// pattern of the messages that report it. The messages are a contract with
// the code that prints them. A pattern is written as a regular expression
// but uses only alternatives ("|"), optional groups of fixed text ("(the )?")
// and any run of a line (".*"); it is matched by a scan of its own.
struct FailurePattern {
  const char* label;
  const char* pattern;
};
extern const std::vector<FailurePattern> FAILURES;

// == Figures ==

// The figures at `now` (0: the clock's time) from the files in `data_dir`.
// Without `standing` the tiers come from the sales themselves. Files that
// are missing or unreadable count as empty; a record in them that lacks a
// key the figures need throws ParseError.
DashboardFigures collect(const std::filesystem::path& data_dir, const std::optional<ItemTiers>& standing = std::nullopt,
                         double now = 0.0, const Clock& clock = *SystemClock::instance());

// Tiers from the ledger's sales alone: "core" at a return of at least
// `min_roi` with `core_sales` sales held at most `core_hours` (weighted by
// cost; 24 h for an item without timed sales), "proven" at that return
// otherwise, else "explore". Items in the order of their first sale.
std::vector<std::pair<std::string, std::string>> standing_from_sales(const std::vector<market::LedgerSale>& sold,
                                                                     double min_roi = 0.25, int64_t core_sales = 2,
                                                                     double core_hours = 48.0);

// == Run logs ==

// A JSON file's value; nullopt when it is missing, unreadable, not UTF-8,
// not JSON or begins with a byte-order mark.
std::optional<Json> load_json(const std::filesystem::path& path);

// The run logs in `logs_dir` whose end lies at or after `since`, oldest start
// first. A file whose name is no run log's, or whose date or time cannot be,
// is left out; so is one that vanishes while it is listed.
std::vector<RunLogSpan> run_logs(const std::filesystem::path& logs_dir, double since);

// Adds each FAILURES pattern's non-overlapping matches in the lines of a
// log's `text` to the pattern's entry of `counts` (one per row, in order).
// Lines of any length take time in proportion to their length.
void count_failures(std::string_view text, Counts& counts);
// The same for the lines of `log` time-stamped at or after `since` only.
void count_failures(std::string_view text, const RunLogSpan& log, double since, Counts& counts);

// The lines a session prints when it starts trading and when it ends
// (app/run_log.h); the running time lies between them. The panel's process
// (one run log) may sit idle between sessions for days.
using coinwick::SESSION_END_LINE;
using coinwick::SESSION_START_LINE;

// The sessions' running spans in one run log's `text`, by the lines' time
// stamps: from each start line to its end line, or to the last line before
// the next start line, or, for a session still open at the end of the log,
// to the log's end. Times are Unix seconds. A dated stamp gives its line's
// time outright; a stamp of the time of day alone counts on from the line
// before it (from the log's start, by its name, for the first).
std::vector<std::pair<double, double>> session_spans(std::string_view text, const RunLogSpan& log);

// The last gold reading ("Gold on screen: 1g 2s 3c") of the newest log that
// holds one, in copper.
std::optional<int64_t> last_purse(const std::vector<RunLogSpan>& logs);

// == Page ==

// The dashboard's money text (common/money_text.h); fractions are dropped.
std::string gold(std::optional<double> copper);
// The profit chart of (day text, profit) pairs: one inline SVG element on
// one line, with a hover area of class "hit" per day. Needs at least one day.
std::string chart(const Counts& daily);
// The whole page. Pure, apart from showing times in the local time zone.
std::string render(const DashboardFigures& d);

// Gathers, renders and writes the page to `path` (empty: dashboard.html in
// `data_dir`) through `<path>.tmp` and a rename, so a failed write leaves the
// old page. Returns the path written; errors reach the caller.
std::filesystem::path write_dashboard(const std::filesystem::path& data_dir,
                                      const std::optional<ItemTiers>& standing = std::nullopt,
                                      const std::filesystem::path& path = {},
                                      const Clock& clock = *SystemClock::instance());
// The same for the program's own data folder.
std::filesystem::path write_dashboard(const std::optional<ItemTiers>& standing = std::nullopt);

}  // namespace coinwick::report
