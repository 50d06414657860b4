#include "market/ledger.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/tally_key.h"
#include "common/text.h"

namespace coinwick::market {
namespace {

// The header the tally writer puts on a new file; a transaction-key column
// and an item-id column may follow the eighth name.
constexpr std::string_view HEADER[] = {"completed", "side", "qty", "item", "unit_c", "total_c", "fees_c", "net_c"};
constexpr size_t FIELDS = 8;
constexpr size_t KEY_FIELD = 8;
constexpr size_t ITEM_ID_FIELD = 9;

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (!text::decode_utf8_at(text, i, len)) return false;
    i += len;
  }
  return true;
}

// The writer never quotes or escapes, so a field is whatever lies between
// two tabs; a name that begins with a double quote is just a name.
std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      return fields;
    }
    fields.emplace_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// Every figure the readers derive from the ledger (a sale's cost, a sum of
// profits, the units in stock) is built from the rows' quantities, products
// of quantity and unit price, fees and nets. Rows are taken only while the
// sizes of all of these together stay within this bound, so no such sum, nor
// the difference of two, leaves 64 bits; a hand-edited row past it is
// skipped like any other bad row.
constexpr int64_t FIGURES_LIMIT = int64_t{1} << 62;

// Adds the sizes of the row's figures to `used`; false, with `used` as it
// was, when they do not fit.
bool take_figures(int64_t quantity, int64_t unit, int64_t fees, int64_t net, int64_t& used) {
  int64_t cost = 0;
  if (__builtin_mul_overflow(quantity, unit, &cost)) return false;
  int64_t sum = used;
  for (const int64_t figure : {quantity, cost, fees, net}) {
    if (figure == INT64_MIN || __builtin_add_overflow(sum, figure < 0 ? -figure : figure, &sum)) return false;
  }
  if (sum > FIGURES_LIMIT) return false;
  used = sum;
  return true;
}

bool is_header(const std::vector<std::string>& row) {
  if (row.size() < FIELDS) return false;
  for (size_t i = 0; i < FIELDS; ++i) {
    if (row[i] != HEADER[i]) return false;
  }
  return true;
}

LedgerSale match_sale(std::vector<LedgerLot>* queue, const std::string& when, const std::string& name,
                      std::optional<int64_t> item_id, int64_t quantity, int64_t fees, int64_t net) {
  int64_t need = quantity;
  int64_t cost = 0;
  int64_t matched = 0;
  double held = 0.0;
  bool timed = true;
  const std::optional<double> sold_at = epoch(when);
  if (queue != nullptr) {
    // A sale of a known item passes over lots of another item of the same
    // name; lots without an id are matched by name alone.
    const auto same_item = [&](const LedgerLot& lot) { return !item_id || !lot.item_id || *lot.item_id == *item_id; };
    for (auto at = std::find_if(queue->begin(), queue->end(), same_item); need != 0 && at != queue->end();
         at = std::find_if(at, queue->end(), same_item)) {
      LedgerLot& front = *at;
      const int64_t take = std::min(need, front.quantity);
      cost += take * front.unit;
      const std::optional<double> bought_at = epoch(front.completed);
      if (sold_at && bought_at) {
        held += static_cast<double>(take) * std::max(0.0, *sold_at - *bought_at) / 3600.0;
      } else {
        timed = false;
      }
      matched += take;
      need -= take;
      front.quantity -= take;
      if (front.quantity == 0) {
        at = queue->erase(at);
      } else {
        ++at;
      }
    }
  }
  const double share = quantity == 0 ? 0.0 : static_cast<double>(matched) / static_cast<double>(quantity);
  LedgerSale sale;
  sale.when = when;
  sale.name = name;
  sale.units = matched;
  // Truncated like the figures always were: net 90 with 7 of 10 matched is
  // 62.99999999999999, so 62.
  sale.proceeds = static_cast<int64_t>(static_cast<double>(net) * share);
  sale.fees = static_cast<int64_t>(static_cast<double>(fees) * share);
  sale.cost = cost;
  sale.untracked = quantity - matched;
  if (matched != 0 && timed) sale.held_hours = held / static_cast<double>(matched);
  return sale;
}

}  // namespace

std::optional<double> epoch(std::string_view when) {
  std::string text(when);
  for (size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + 6)) {
    text.replace(at, 1, "+00:00");
  }
  return parse_iso8601(text, NaiveTime::Local);
}

// A last line without an ending is a record whose write never finished (a
// full disk, a crash): it is left out, since its last figure may be cut short
// and the writer's retry adds the whole record.
std::vector<std::string_view> split_ledger_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

bool is_ledger_header(std::string_view line) { return is_header(split_tabs(line)); }

std::optional<LedgerRow> parse_ledger_line(std::string_view line) {
  // A line with bytes that are not UTF-8 (a torn or damaged write) is one
  // bad row, not a reason to lose the whole ledger.
  if (!valid_utf8(line)) return std::nullopt;
  std::vector<std::string> row = split_tabs(line);
  if (row.size() < FIELDS) return std::nullopt;
  const std::optional<int64_t> quantity = pyval::parse_int(row[2]);
  const std::optional<int64_t> unit = pyval::parse_int(row[4]);
  const std::optional<int64_t> fees = pyval::parse_int(row[6]);
  const std::optional<int64_t> net = pyval::parse_int(row[7]);
  if (!quantity || !unit || !fees || !net) return std::nullopt;
  // The writer never writes a negative count; one would grow the lots it
  // was matched against.
  if (*quantity < 0) return std::nullopt;
  LedgerRow out;
  out.completed = std::move(row[0]);
  out.buy = row[1] == "buy";
  out.name = std::move(row[3]);
  out.quantity = *quantity;
  out.unit = *unit;
  out.fees = *fees;
  out.net = *net;
  if (row.size() > KEY_FIELD) out.key = std::move(row[KEY_FIELD]);
  // An id that does not read as one leaves the row matched by name.
  if (row.size() > ITEM_ID_FIELD) out.item_id = pyval::parse_int(row[ITEM_ID_FIELD]);
  return out;
}

void sort_ledger_rows(std::vector<LedgerRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LedgerRow& a, const LedgerRow& b) { return a.completed < b.completed; });
}

namespace {

// Puts the key in its place in the sorted keys; false when it is there.
bool insert_sorted(std::vector<int64_t>& keys, int64_t key) {
  if (keys.empty() || keys.back() < key) {
    keys.push_back(key);
    return true;
  }
  const auto at = std::lower_bound(keys.begin(), keys.end(), key);
  if (at != keys.end() && *at == key) return false;
  keys.insert(at, key);
  return true;
}

}  // namespace

void LedgerReplay::add(const LedgerRow& row) {
  if (!take_figures(row.quantity, row.unit, row.fees, row.net, figures_used_)) return;
  // A fill whose line was written twice (appended again after a stop before
  // the count was saved) carries its transaction key both times.
  if (!row.key.empty()) {
    const std::optional<int64_t> number = tally_key_number(row.key);
    if (number ? !insert_sorted(numbered_keys_, *number) : !keys_.insert(row.key).second) return;
  }
  if (row.buy) {
    std::optional<size_t> at = lots_of(row);
    if (!at) {
      at = lots_.size();
      lots_.emplace_back(row.name, std::vector<LedgerLot>{});
      lot_index_.try_emplace(row.name, *at);
    }
    if (row.item_id) id_index_.try_emplace(*row.item_id, *at);
    lots_[*at].second.push_back(LedgerLot{row.quantity, row.unit, row.completed, row.item_id});
    return;
  }
  // A sale of an item never bought matches nothing.
  const std::optional<size_t> at = lots_of(row);
  std::vector<LedgerLot>* queue = at ? &lots_[*at].second : nullptr;
  sales_.push_back(match_sale(queue, row.completed, row.name, row.item_id, row.quantity, row.fees, row.net));
}

std::optional<size_t> LedgerReplay::lots_of(const LedgerRow& row) {
  // The game may rename an item: its id, where the row has one, still finds
  // the lots bought under the old name, and they go by the newest name.
  if (row.item_id) {
    if (const auto by_id = id_index_.find(*row.item_id); by_id != id_index_.end()) {
      std::string& name = lots_[by_id->second].first;
      if (name != row.name) {
        name = row.name;
        lot_index_.try_emplace(row.name, by_id->second);
      }
      return by_id->second;
    }
  }
  const auto by_name = lot_index_.find(row.name);
  if (by_name == lot_index_.end()) return std::nullopt;
  return by_name->second;
}

LedgerStock LedgerReplay::stock() const {
  LedgerStock out;
  for (const auto& [name, list] : lots_) {
    if (!list.empty()) out.emplace_back(name, list);
  }
  return out;
}

Ledger LedgerReplay::take() {
  Ledger ledger;
  ledger.sales = std::move(sales_);
  for (auto& [name, list] : lots_) {
    if (!list.empty()) ledger.stock.emplace_back(name, std::move(list));
  }
  *this = LedgerReplay();
  return ledger;
}

namespace {

void save_sale(StateWriter& out, const LedgerSale& sale) {
  out.text(sale.when);
  out.text(sale.name);
  out.i64(sale.units);
  out.i64(sale.proceeds);
  out.i64(sale.fees);
  out.i64(sale.cost);
  out.i64(sale.untracked);
  out.flag(sale.held_hours.has_value());
  if (sale.held_hours) out.f64(*sale.held_hours);
}

LedgerSale restore_sale(StateReader& in) {
  LedgerSale sale;
  sale.when = in.text();
  sale.name = in.text();
  sale.units = in.i64();
  sale.proceeds = in.i64();
  sale.fees = in.i64();
  sale.cost = in.i64();
  sale.untracked = in.i64();
  if (in.flag()) sale.held_hours = in.f64();
  return sale;
}

}  // namespace

void LedgerReplay::save(StateWriter& out) const {
  out.u64(lots_.size());
  for (const auto& [name, lots] : lots_) {
    out.text(name);
    out.u64(lots.size());
    for (const LedgerLot& lot : lots) {
      out.i64(lot.quantity);
      out.i64(lot.unit);
      out.text(lot.completed);
      out.flag(lot.item_id.has_value());
      out.i64(lot.item_id.value_or(0));
    }
  }
  out.u64(lot_index_.size());
  for (const auto& [name, at] : lot_index_) {
    out.text(name);
    out.u64(at);
  }
  out.u64(id_index_.size());
  for (const auto& [id, at] : id_index_) {
    out.i64(id);
    out.u64(at);
  }
  out.u64(numbered_keys_.size());
  for (const int64_t key : numbered_keys_) out.i64(key);
  out.u64(keys_.size());
  for (const std::string& key : keys_) out.text(key);
  out.u64(sales_.size());
  for (const LedgerSale& sale : sales_) save_sale(out, sale);
  out.i64(figures_used_);
}

bool LedgerReplay::restore(StateReader& in) {
  *this = LedgerReplay();
  lots_.resize(in.count(2));
  for (auto& [name, lots] : lots_) {
    name = in.text();
    lots.resize(in.count(5));
    for (LedgerLot& lot : lots) {
      lot.quantity = in.i64();
      lot.unit = in.i64();
      lot.completed = in.text();
      const bool has_id = in.flag();
      const int64_t id = in.i64();
      if (has_id) lot.item_id = id;
    }
  }
  bool placed = true;
  for (std::size_t n = in.count(2); n > 0; --n) {
    std::string name = in.text();
    const std::uint64_t at = in.u64();
    placed = placed && at < lots_.size();
    lot_index_.emplace(std::move(name), at);
  }
  for (std::size_t n = in.count(2); n > 0; --n) {
    const int64_t id = in.i64();
    const std::uint64_t at = in.u64();
    placed = placed && at < lots_.size();
    id_index_.emplace(id, at);
  }
  const std::size_t numbered = in.count();
  numbered_keys_.reserve(numbered);
  for (std::size_t n = 0; n < numbered; ++n) insert_sorted(numbered_keys_, in.i64());
  for (std::size_t n = in.count(); n > 0; --n) keys_.insert(in.text());
  sales_.resize(in.count(8));
  for (LedgerSale& sale : sales_) sale = restore_sale(in);
  figures_used_ = in.i64();
  if (placed && in.ok()) return true;
  *this = LedgerReplay();
  return false;
}

std::optional<Ledger> read_ledger(const std::filesystem::path& data_dir, std::vector<LedgerRow> extra) {
  const std::optional<std::string> bytes = read_file(data_dir / LEDGER_FILE);
  if (!bytes) return std::nullopt;

  std::vector<LedgerRow> rows;
  bool first = true;
  for (std::string_view line : split_ledger_lines(*bytes)) {
    // Only the header is dropped: a file that lost its header (an empty file
    // the writer appended to) keeps its first fill.
    const bool header = first && is_ledger_header(line);
    first = false;
    if (header) continue;
    if (std::optional<LedgerRow> row = parse_ledger_line(line)) rows.push_back(std::move(*row));
  }
  rows.insert(rows.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));

  sort_ledger_rows(rows);
  LedgerReplay replay;
  for (const LedgerRow& row : rows) replay.add(row);
  return replay.take();
}

}  // namespace coinwick::market
