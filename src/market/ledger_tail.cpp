#include "market/ledger_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "common/fd.h"

namespace coinwick::market {

namespace {

// Enough of the last bytes taken to notice a file written anew in place.
constexpr std::size_t SEEN_END = 64;

// The bytes of `fd` from `offset` to its end; nullopt on a read error.
std::optional<std::string> read_from(int fd, std::uint64_t offset) {
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

LedgerTail::LedgerTail(std::filesystem::path data_dir) : path_(std::move(data_dir) / LEDGER_FILE) {}

void LedgerTail::start_over() {
  ++generation_;
  ++starts_;
  offset_ = 0;
  seen_end_.clear();
  latest_.clear();
  replay_ = LedgerReplay();
  fill_times_.clear();
}

bool LedgerTail::same_file(int fd, dev_t dev, ino_t ino, std::uint64_t size) const {
  if (dev != dev_ || ino != ino_ || size < offset_) return false;
  if (seen_end_.empty()) return true;
  std::string now(seen_end_.size(), '\0');
  const off_t at = static_cast<off_t>(offset_ - seen_end_.size());
  return ::pread(fd, now.data(), now.size(), at) == static_cast<ssize_t>(now.size()) && now == seen_end_;
}

bool LedgerTail::update() {
  last_read_ = 0;
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0) {
    start_over();
    return false;
  }
  if (!same_file(fd.get(), st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size))) {
    start_over();
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }

  // At most twice: a fill that sorts before one already replayed sends the
  // read back to the start of the file.
  for (;;) {
    const std::optional<std::string> fresh = read_from(fd.get(), offset_);
    if (!fresh) {
      start_over();
      return false;
    }
    last_read_ += fresh->size();
    const std::size_t last_end = fresh->find_last_of("\r\n");
    const std::string_view complete(fresh->data(), last_end == std::string::npos ? 0 : last_end + 1);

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
      continue;
    }

    for (const LedgerRow& row : rows) {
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
    if (complete.size() >= SEEN_END) {
      seen_end_.assign(complete.substr(complete.size() - SEEN_END));
    } else {
      seen_end_.append(complete);
      if (seen_end_.size() > SEEN_END) seen_end_.erase(0, seen_end_.size() - SEEN_END);
    }
    return true;
  }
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
    recent.push_back({sale.name, *at, sale.proceeds - sale.cost});
  }
}

void LedgerBooks::keep_recent_from(double from) {
  if (from <= recent_from) return;
  recent_from = from;
  std::erase_if(recent, [&](const RecentSale& sale) { return sale.at < from; });
}

}  // namespace coinwick::market
