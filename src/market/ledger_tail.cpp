#include "market/ledger_tail.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace coinwick::market {

LedgerTail::LedgerTail(std::filesystem::path data_dir, std::size_t read_part)
    : path_(std::move(data_dir) / LEDGER_FILE), read_part_(std::max<std::size_t>(read_part, 1)) {}

LedgerTail::LedgerTail(std::filesystem::path data_dir, std::vector<LedgerRow> extra, std::size_t read_part)
    : LedgerTail(std::move(data_dir), read_part) {
  sort_ledger_rows(extra);
  extra_ = std::move(extra);
}

void LedgerTail::start_over() {
  tail_.forget();
  start_replay();
}

void LedgerTail::start_replay() {
  ++generation_;
  ++starts_;
  offset_ = 0;
  latest_.clear();
  replay_ = LedgerReplay();
  fill_times_.clear();
  extra_done_ = 0;
}

bool LedgerTail::update() {
  last_read_ = 0;
  // A part at a time, until one ends short of a whole part (the file's
  // end). A fill that sorts before one already replayed sends the read back
  // to the start of the file, then read in one part (sorted as a whole): at
  // most twice over.
  std::size_t part = read_part_;
  std::string fresh;
  for (;;) {
    const FileTail::Read read = tail_.read(path_, fresh, part);
    if (read == FileTail::Read::Missing || read == FileTail::Read::Failed) {
      start_over();
      return false;
    }
    if (read == FileTail::Read::Afresh) start_replay();
    last_read_ += fresh.size();
    const std::size_t last_end = fresh.find_last_of("\r\n");
    const std::string_view complete(fresh.data(), last_end == std::string::npos ? 0 : last_end + 1);

    std::vector<LedgerRow> rows;
    bool first = offset_ == 0;
    for (std::string_view line : split_ledger_lines(complete)) {
      // Only the file's first line can be its header.
      const bool header = first && is_ledger_header(line);
      first = false;
      if (header) continue;
      if (std::optional<LedgerRow> row = parse_ledger_line(line)) rows.push_back(std::move(*row));
    }
    sort_ledger_rows(rows);
    if (!rows.empty() && rows.front().completed < latest_) {
      start_over();
      part = 0;
      continue;
    }

    for (const LedgerRow& row : rows) {
      // The extra rows before it by time; a fill of the file goes first
      // where the times are equal.
      for (; extra_done_ < extra_.size() && extra_[extra_done_].completed < row.completed; ++extra_done_) {
        replay_.add(extra_[extra_done_]);
      }
      replay_.add(row);
      if (const std::optional<double> when = epoch(row.completed)) {
        double& last = fill_times_[{row.name, row.buy, row.unit}];
        last = std::max(last, *when);
      }
    }
    if (!rows.empty()) {
      latest_ = rows.back().completed;
      ++generation_;
    }
    offset_ += complete.size();
    tail_.take(complete);
    // A part that ends short, or not at a line end, ends at the file's end.
    if (part == 0 || fresh.size() < part || complete.size() < fresh.size()) return true;
  }
}

LedgerProfitWith::LedgerProfitWith(std::filesystem::path data_dir, std::size_t read_part)
    : data_dir_(std::move(data_dir)), read_part_(read_part) {}

std::optional<int64_t> LedgerProfitWith::profit(std::vector<LedgerRow> extra) {
  if (!tail_ || extra != extra_) {
    extra_ = extra;
    tail_.emplace(data_dir_, std::move(extra), read_part_);
    summed_from_ = tail_->starts();
    profit_ = 0;
  }
  if (!tail_->update()) return std::nullopt;
  if (summed_from_ != tail_->starts()) {
    summed_from_ = tail_->starts();
    profit_ = 0;
  }
  for (const LedgerSale& sale : tail_->take_sales()) {
    if (sale.units != 0) profit_ += sale.proceeds - sale.cost;
  }
  return profit_;
}

namespace {

constexpr std::uint32_t STATE_VERSION = 1;

}  // namespace

void LedgerTail::save(StateWriter& out) const {
  out.u64(STATE_VERSION);
  tail_.save(out);
  out.u64(offset_);
  out.text(latest_);
  replay_.save(out);
  out.u64(fill_times_.size());
  for (const auto& [key, when] : fill_times_) {
    out.text(key.name);
    out.flag(key.buy);
    out.i64(key.unit);
    out.f64(when);
  }
}

bool LedgerTail::restore(StateReader& in) {
  start_over();
  bool read = in.u64() == STATE_VERSION && tail_.restore(in);
  offset_ = in.u64();
  latest_ = in.text();
  read = read && replay_.restore(in) && offset_ == tail_.offset();
  for (std::size_t n = in.count(4); n > 0; --n) {
    FillKey key;
    key.name = in.text();
    key.buy = in.flag();
    key.unit = in.i64();
    fill_times_[std::move(key)] = in.f64();
  }
  if (read && in.ok()) return true;
  start_over();
  return false;
}

bool ItemSales::add(const LedgerSale& sale) {
  if (sale.units == 0 || sale.cost <= 0) return false;
  sales += 1;
  proceeds += sale.proceeds;
  cost += sale.cost;
  proceeds_real += static_cast<double>(sale.proceeds);
  cost_real += static_cast<double>(sale.cost);
  if (sale.held_hours) {
    held += *sale.held_hours * static_cast<double>(sale.cost);
    timed += static_cast<double>(sale.cost);
  }
  return true;
}

void add_item_sale(std::vector<ItemSales>& items, const LedgerSale& sale) {
  auto it = std::find_if(items.begin(), items.end(), [&](const ItemSales& i) { return i.name == sale.name; });
  if (it != items.end()) {
    it->add(sale);
  } else if (ItemSales fresh{.name = sale.name}; fresh.add(sale)) {
    items.push_back(std::move(fresh));
  }
}

void LedgerBooks::add(const LedgerSale& sale) {
  sale_rows += 1;
  untracked += sale.untracked;
  if (sale.units != 0) {
    units += sale.units;
    proceeds += sale.proceeds;
    fees += sale.fees;
    cost += sale.cost;
  }
  add_item_sale(items, sale);
  if (sale.units == 0) return;
  if (const std::optional<double> at = epoch(sale.when); at && *at >= recent_from) {
    recent.push_back({recent_names.get(sale.name), *at, sale.proceeds - sale.cost});
  }
}

void LedgerBooks::keep_recent_from(double from) {
  if (from <= recent_from) return;
  recent_from = from;
  std::erase_if(recent, [&](const RecentSale& sale) { return sale.at < from; });
}

}  // namespace coinwick::market
