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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/saved_state.h"

namespace coinwick::market {

// One buy row, as far as it is still held.
struct LedgerLot {
  int64_t quantity = 0;  // units still held
  int64_t unit = 0;      // copper per unit paid
  std::string completed; // the buy's completion time, as stored
  // The item's id where the row carries one: two items may share a name,
  // and a sale takes only lots of its own item (or lots from rows written
  // without an id, matched by name as they always were).
  std::optional<int64_t> item_id = std::nullopt;
  bool operator==(const LedgerLot&) const = default;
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
  bool operator==(const LedgerSale&) const = default;
};

// Item name -> its lots still held, oldest first. Only items with lots left,
// in the order the replay met each item's first buy; an item renamed goes by
// the newest name its rows carry with its id.
using LedgerStock = std::vector<std::pair<std::string, std::vector<LedgerLot>>>;

struct Ledger {
  std::vector<LedgerSale> sales;  // one per sale row, in replay order
  LedgerStock stock;
};

inline constexpr const char* LEDGER_FILE = "money_tally.log";

// One fill line of money_tally.log as the replay uses it.
struct LedgerRow {
  std::string completed;  // completion time, as stored; the replay's order
  bool buy = false;       // side "buy"; any other side is a sale
  std::string name;
  int64_t quantity = 0;
  int64_t unit = 0;
  int64_t fees = 0;
  int64_t net = 0;
  std::string key;  // the transaction key; empty on lines written without one
  std::optional<int64_t> item_id;  // none on lines written without one
  bool operator==(const LedgerRow&) const = default;
};

// The lines of ledger text: CR LF, LF and a lone CR each end a line; a last
// line without an ending is left out (a write that never finished).
std::vector<std::string_view> split_ledger_lines(std::string_view text);

// The header the tally writer puts on a new file.
bool is_ledger_header(std::string_view line);

// One line without its ending as a fill; nullopt for a line the ledger skips
// (bytes that are not UTF-8, too few fields, a figure that is no whole
// number, a negative count; the header fails as well).
std::optional<LedgerRow> parse_ledger_line(std::string_view line);

// Puts fills into replay order: by completion-time text, rows with equal
// times in the order of the file.
void sort_ledger_rows(std::vector<LedgerRow>& rows);

// The replay: fills fed one by one in replay order, each sale matched first
// in, first out against the lots bought before it, a transaction key met a
// second time skipped.
class LedgerReplay {
 public:
  void add(const LedgerRow& row);
  const std::vector<LedgerSale>& sales() const { return sales_; }
  // The sales replayed since the last take, handed over: a reader that sums
  // them up as they come need not keep every sale in memory.
  std::vector<LedgerSale> take_sales() { return std::exchange(sales_, {}); }
  // Items with lots left, in the order the replay met each item's first buy.
  LedgerStock stock() const;
  // The ledger so far; the replay is left empty.
  Ledger take();
  // Everything the replay holds, for a reader's saved state, and taken up
  // again from one; false, with the replay empty, for one that does not
  // read back.
  void save(StateWriter& out) const;
  bool restore(StateReader& in);

 private:
  // The entry of lots_ a row belongs to: by the item's id where the row has
  // one and it was met before, else by name; none for an item never bought.
  std::optional<size_t> lots_of(const LedgerRow& row);

  LedgerStock lots_;  // every item met, also those with no lot left
  std::unordered_map<std::string, size_t> lot_index_;
  std::unordered_map<int64_t, size_t> id_index_;
  // The transaction keys met: those the tally writes ("buy:" or "sell:" and
  // the record's id) as numbers, any other as text.
  // Sorted: 8 bytes a key, where a set's node costs some 40 (the ids grow,
  // so a key mostly goes at the end).
  std::vector<int64_t> numbered_keys_;
  std::unordered_set<std::string> keys_;
  std::vector<LedgerSale> sales_;
  // The sizes of the figures replayed so far, bounded so no sum overflows.
  int64_t figures_used_ = 0;
};

// Reads money_tally.log in `data_dir`. nullopt when the file cannot be opened
// or read (a new installation has none). An empty file, or one holding only
// its header, gives an empty ledger. Rows that do not read as a fill are
// skipped: too few fields, figures that are no whole numbers or too large to
// add up, a negative count, a transaction key met before, and a last line
// without its line end (a write that never finished). `extra` rows are
// replayed with the file's, in their place by time.
std::optional<Ledger> read_ledger(const std::filesystem::path& data_dir, std::vector<LedgerRow> extra = {});

// An ISO 8601 date and time as Unix seconds: a "Z" reads as "+00:00", a text
// without an offset as the computer's local time, a bare date as midnight.
// nullopt for text that is no such time.
std::optional<double> epoch(std::string_view when);

}  // namespace coinwick::market
