#pragma once
// The trade ledger: money_tally.log read back as trading results. Every fill
// the money tally counted is replayed in the order of its completion-time
// text, and each sale is matched first in, first out against the units of
// the same item bought before it. A pure function of the file: nothing is
// kept between calls, nothing is printed, and any thread may call it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coinwick::market {

// One buy row, as far as it is still held.
struct LedgerLot {
  int64_t quantity = 0;  // units still held
  int64_t unit = 0;      // copper per unit paid
  std::string completed; // the buy's completion time, as stored
};

// One sale row with what first in, first out matched to it.
struct LedgerSale {
  std::string when;  // the sale's completion time, as stored
  std::string name;
  int64_t units = 0;      // units matched to bought lots
  int64_t proceeds = 0;   // net of the row times the matched share, truncated
  int64_t fees = 0;       // fees of the row times the matched share, truncated
  int64_t cost = 0;       // what the matched units cost
  int64_t untracked = 0;  // units sold that no recorded buy covers
  // Mean hours the matched units were held, weighted by units; absent when
  // nothing matched or a time involved does not parse.
  std::optional<double> held_hours;
};

// Item name -> its lots still held, oldest first. Only items with lots left,
// in the order the replay met each item's first buy.
using LedgerStock = std::vector<std::pair<std::string, std::vector<LedgerLot>>>;

struct Ledger {
  std::vector<LedgerSale> sales;  // one per sale row, in replay order
  LedgerStock stock;
};

inline constexpr const char* LEDGER_FILE = "money_tally.log";

// Reads money_tally.log in `data_dir`. nullopt when the file cannot be opened
// or read (a new installation has none). An empty file, or one holding only
// its header, gives an empty ledger. Rows that do not read as a fill are
// skipped: too few fields, figures that are no whole numbers or too large to
// add up, a negative count, a transaction key met before, and a last line
// without its line end (a write that never finished).
std::optional<Ledger> read_ledger(const std::filesystem::path& data_dir);

// An ISO 8601 date and time as Unix seconds: a "Z" reads as "+00:00", a text
// without an offset as the computer's local time, a bare date as midnight.
// nullopt for text that is no such time.
std::optional<double> epoch(std::string_view when);

}  // namespace coinwick::market
