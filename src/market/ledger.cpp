#include "market/ledger.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/clock.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"

namespace coinwick::market {
namespace {

// The header the tally writer puts on a new file; a transaction-key column
// may follow the eighth name.
constexpr std::string_view HEADER[] = {"completed", "side", "qty", "item", "unit_c", "total_c", "fees_c", "net_c"};
constexpr size_t FIELDS = 8;
constexpr size_t KEY_FIELD = 8;

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (!text::decode_utf8_at(text, i, len)) return false;
    i += len;
  }
  return true;
}

// CR LF, LF and a lone CR each end a line. A last line without an ending is
// a record whose write never finished (a full disk, a crash): it is left out,
// since its last figure may be cut short and the writer's retry adds the
// whole record.
std::vector<std::string_view> split_lines(std::string_view text) {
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

// The lots of every item met so far, in the order of each item's first buy,
// with an index by name.
struct Lots {
  LedgerStock items;
  std::unordered_map<std::string, size_t> index;

  std::vector<LedgerLot>& of(const std::string& name) {
    auto [it, added] = index.try_emplace(name, items.size());
    if (added) items.emplace_back(name, std::vector<LedgerLot>{});
    return items[it->second].second;
  }
  std::vector<LedgerLot>* find(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &items[it->second].second;
  }
};

LedgerSale match_sale(Lots& lots, const std::string& when, const std::string& name, int64_t quantity,
                      int64_t fees, int64_t net) {
  int64_t need = quantity;
  int64_t cost = 0;
  int64_t matched = 0;
  double held = 0.0;
  bool timed = true;
  const std::optional<double> sold_at = epoch(when);
  if (std::vector<LedgerLot>* queue = lots.find(name)) {
    while (need != 0 && !queue->empty()) {
      LedgerLot& front = queue->front();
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
      if (front.quantity == 0) queue->erase(queue->begin());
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

std::optional<Ledger> read_ledger(const std::filesystem::path& data_dir) {
  const std::optional<std::string> bytes = read_file(data_dir / LEDGER_FILE);
  if (!bytes) return std::nullopt;

  std::vector<std::vector<std::string>> rows;
  bool first = true;
  for (std::string_view line : split_lines(*bytes)) {
    // A line with bytes that are not UTF-8 (a torn or damaged write) is one
    // bad row, not a reason to lose the whole ledger.
    if (!valid_utf8(line)) {
      first = false;
      continue;
    }
    std::vector<std::string> row = split_tabs(line);
    // Only the header is dropped: a file that lost its header (an empty file
    // the writer appended to) keeps its first fill.
    if (first && is_header(row)) {
      first = false;
      continue;
    }
    first = false;
    rows.push_back(std::move(row));
  }

  // Replay order is the order of the completion-time texts; rows with equal
  // times keep their order in the file.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.front() < b.front(); });

  Ledger ledger;
  Lots lots;
  std::unordered_set<std::string> replayed_keys;
  int64_t figures_used = 0;
  for (const auto& row : rows) {
    if (row.size() < FIELDS) continue;
    const std::optional<int64_t> quantity = pyval::parse_int(row[2]);
    const std::optional<int64_t> unit = pyval::parse_int(row[4]);
    const std::optional<int64_t> fees = pyval::parse_int(row[6]);
    const std::optional<int64_t> net = pyval::parse_int(row[7]);
    if (!quantity || !unit || !fees || !net) continue;
    // The writer never writes a negative count; one would grow the lots it
    // was matched against.
    if (*quantity < 0) continue;
    if (!take_figures(*quantity, *unit, *fees, *net, figures_used)) continue;
    // A fill whose line was written twice (appended again after a stop
    // before the count was saved) carries its transaction key both times.
    if (row.size() > KEY_FIELD && !row[KEY_FIELD].empty() && !replayed_keys.insert(row[KEY_FIELD]).second) continue;

    const std::string& completed = row[0];
    const std::string& name = row[3];
    if (row[1] == "buy") {
      lots.of(name).push_back(LedgerLot{*quantity, *unit, completed});
      continue;
    }
    ledger.sales.push_back(match_sale(lots, completed, name, *quantity, *fees, *net));
  }
  for (auto& [name, list] : lots.items) {
    if (!list.empty()) ledger.stock.emplace_back(name, std::move(list));
  }
  return ledger;
}

}  // namespace coinwick::market
