#pragma once
// The profit summary that the control panel and the settings window show,
// and the one writer of money texts in the windows. Toolkit-free.
//
// The summary is read at every call from the trade ledger and from
// bot_state.json, without a lock: the bot thread may be writing both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"

namespace coinwick::gui {

// "+1g 23s 45c": gold, silver and copper of an amount, rounded half to even
// to whole copper. With `sign`, a non-negative amount gets a "+".
std::string coins(double copper, bool sign = false);
std::string coins(std::int64_t copper, bool sign = false);

// What the summary needs of one counted sale of the ledger.
struct LedgerSaleRow {
  std::string when;  // completion time, ISO 8601 as logged
  std::int64_t units = 0;
  std::int64_t proceeds = 0;
  std::int64_t cost = 0;
};

// One batch of bought units still held.
struct LedgerLotRow {
  std::int64_t quantity = 0;
  std::int64_t unit_price = 0;
};

struct LedgerView {
  std::vector<LedgerSaleRow> sales;
  // Item name to the batches still held, in the ledger's order.
  std::vector<std::pair<std::string, std::vector<LedgerLotRow>>> stock;
};

// Reads the ledger of a data folder: nullopt when there is no ledger file;
// may throw for a ledger that cannot be read.
using LedgerReader = std::function<std::optional<LedgerView>(const std::filesystem::path& data_dir)>;

struct ProfitRow {
  std::string label;
  // Copper for every row but "Unsold stock", whose value is a finished text.
  std::variant<std::int64_t, std::string> value;
  bool operator==(const ProfitRow&) const = default;
};

// When a ledger sale completed, Unix seconds: its stored time with "Z" read
// as UTC and no offset as local time; nullopt for text that is no time.
std::optional<double> sale_time(const std::string& when);

// The rows "All time", "Last 24 hours", "Last 7 days", "Fees on unsold" (only
// with open listing fees) and "Unsold stock"; nullopt when the ledger cannot
// be read or there is none. An empty data_dir means the "data" folder beside
// config.json.
std::optional<std::vector<ProfitRow>> profit_summary(const LedgerReader& read_ledger,
                                                     const std::filesystem::path& data_dir = {},
                                                     const Clock& clock = *SystemClock::instance());

// The same rows from a ledger already read, at the time `now`; the fees
// come from bot_state.json in `data_dir`.
std::vector<ProfitRow> summarize(const LedgerView& ledger, const std::filesystem::path& data_dir, double now);

// The copper earned by the sales of `ledger` completed at or after `start`
// (Unix seconds).
std::int64_t earned_since(const LedgerView& ledger, double start);

// The copper of listing fees on listings still up, from bot_state.json in
// the data folder: 0 for a missing or damaged file or a value that is no
// number.
std::int64_t open_listing_fees(const std::filesystem::path& data_dir);

}  // namespace coinwick::gui
