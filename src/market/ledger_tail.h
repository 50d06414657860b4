#pragma once
// The trade ledger kept up to date by reading only what the money tally
// appended since the last look, for a reader that asks again and again (the
// control panel's profit figures). Gives the same ledger as read_ledger over
// the complete lines of the file.
//
// Only complete lines are taken: a last line without its line end may be
// torn or still being written, and is read once it is whole. The file is
// read in parts of a bounded size, and afresh from its start when it was
// replaced, shrank, no longer holds the last 4 KB taken (FileTail), or
// gained a fill that sorts before one already replayed (the replay runs in
// completion-time order: the file is then read in one part). One thread at
// a time.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/file_tail.h"
#include "common/shared_name.h"
#include "market/ledger.h"

namespace coinwick::market {

class LedgerTail {
 public:
  // The bytes one part of a read takes in, about.
  static constexpr std::size_t READ_PART = 1 << 20;
  explicit LedgerTail(std::filesystem::path data_dir, std::size_t read_part = READ_PART);
  // With `extra` rows replayed among the file's in their place by time, as
  // read_ledger replays its extra rows (a file's fill first where the times
  // are equal). An extra row completed after every fill read so far waits
  // for a later one: until then it is in no sale and not in the stock.
  LedgerTail(std::filesystem::path data_dir, std::vector<LedgerRow> extra, std::size_t read_part = READ_PART);

  // Reads what was appended since the last call. False when the file cannot
  // be opened or read (a new installation has none); what was read before
  // is then forgotten.
  bool update();

  // The latest completion time of the fills of one item, side and unit
  // price: when a standing order of that price last filled.
  struct FillKey {
    std::string name;
    bool buy = false;
    int64_t unit = 0;
    auto operator<=>(const FillKey&) const = default;
  };
  const std::map<FillKey, double>& fill_times() const { return fill_times_; }

  // The sales replayed and not yet taken, in replay order.
  const std::vector<LedgerSale>& sales() const { return replay_.sales(); }
  std::vector<LedgerSale> take_sales() { return replay_.take_sales(); }
  LedgerStock stock() const { return replay_.stock(); }
  // The bytes the last update() read from the file.
  std::uint64_t last_read_bytes() const { return last_read_; }
  // Changes whenever the ledger may have changed (a fill replayed, the file
  // read afresh or gone), so a reader can keep what it built from the
  // ledger until this moves on.
  std::uint64_t generation() const { return generation_; }
  // Changes whenever the replay starts again from nothing (the file read
  // afresh or gone): what a reader summed up of the sales taken before is
  // then void.
  std::uint64_t starts() const { return starts_; }
  // Reads the whole file again at the next update.
  void forget() { start_over(); }
  // What was read and replayed, for a reader's saved state, and taken up
  // again from one: the next update reads on from there once the file is
  // found to be the one it was read from, and reads it whole otherwise.
  // False, with nothing read, for a state that does not read back.
  void save(StateWriter& out) const;
  bool restore(StateReader& in);

 private:
  // From nothing, the file read again from its start.
  void start_over();
  // From nothing, over what the tail reads next.
  void start_replay();

  std::filesystem::path path_;
  std::size_t read_part_;
  FileTail tail_;             // the bytes taken: complete lines only
  std::uint64_t offset_ = 0;  // how many
  std::string latest_;        // the latest completion time replayed
  LedgerReplay replay_;
  std::map<FillKey, double> fill_times_;
  std::uint64_t last_read_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t starts_ = 0;
  std::vector<LedgerRow> extra_;  // in replay order
  std::size_t extra_done_ = 0;    // how many of them were replayed
};

// The profit of the sales of the ledger with extra buy rows replayed among
// its fills (read_ledger's with those rows, summed over the sales with units
// matched), read on from the last call while the extra rows are the same,
// and from the file's start when they changed: a reader that asks every
// cycle pays for what the tally appended, not for the whole ledger.
class LedgerProfitWith {
 public:
  explicit LedgerProfitWith(std::filesystem::path data_dir, std::size_t read_part = LedgerTail::READ_PART);
  // nullopt when the file cannot be opened or read.
  std::optional<int64_t> profit(std::vector<LedgerRow> extra);
  // The bytes the last call read from the file.
  std::uint64_t last_read_bytes() const { return tail_ ? tail_->last_read_bytes() : 0; }

 private:
  std::filesystem::path data_dir_;
  std::size_t read_part_;
  std::vector<LedgerRow> extra_;
  std::optional<LedgerTail> tail_;
  std::uint64_t summed_from_ = 0;
  int64_t profit_ = 0;
};

// One item's sales with units matched at a cost above 0 (the bot's own
// record), summed in replay order.
struct ItemSales {
  std::string name;
  int64_t sales = 0;  // sale rows
  int64_t proceeds = 0, cost = 0;
  // The same sums as reals, and the holding hours weighted by cost over the
  // cost of the sales whose holding time is known.
  double proceeds_real = 0, cost_real = 0, held = 0, timed = 0;
  // Adds a sale of this item; false, and nothing added, for one that does
  // not count (no units matched, or no cost).
  bool add(const LedgerSale& sale);
};
// Adds a counted sale to its item's sums, or to a new item's at the end.
void add_item_sale(std::vector<ItemSales>& items, const LedgerSale& sale);

// A ledger as the bot reads it again and again: its sales summed up instead
// of kept, the sales of a recent window, and the lots still held. Bounded by
// the items traded and the window, not by the ledger's age.
struct LedgerBooks {
  // Over every sale: the units that no recorded buy covers, and over the
  // sales with units matched, their units, proceeds, fees and cost.
  int64_t untracked = 0, units = 0, proceeds = 0, fees = 0, cost = 0;
  int64_t sale_rows = 0;
  // Per item, in the order of each item's first counted sale.
  std::vector<ItemSales> items;
  // Every sale with units matched completed at or after `recent_from`
  // (Unix seconds), in replay order, with its time read and what it made
  // (proceeds less cost); a sale whose time does not read is not among them.
  struct RecentSale {
    SharedName name;  // one text per item, shared by its sales
    double at = 0;
    int64_t profit = 0;
    bool operator==(const RecentSale&) const = default;
  };
  std::deque<RecentSale> recent;  // no block of them held in reserve
  NameShare recent_names;
  double recent_from = 0;
  LedgerStock stock;

  void add(const LedgerSale& sale);
  // Drops the recent sales completed before `from` and keeps from there on.
  void keep_recent_from(double from);
};

}  // namespace coinwick::market
