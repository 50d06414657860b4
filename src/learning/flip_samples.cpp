// Training rows: the journal's orders grouped into relist chains, each chain
// timed from its first placing to its first fill, or censored where it was
// last known unfilled.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <simdjson.h>

#include "common/errors.h"
#include "common/file_tail.h"
#include "common/files.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "learning/journal_facts.h"

namespace coinwick {

using journal::Field;
using journal::LineFacts;

namespace {

enum class Side : std::uint8_t { Buy, Sell };

// One order line of the journal, read for the training. Every line of the
// journal is kept from one training to the next, so the line is held in
// plain numbers (112 bytes, where the optionals of a MarketSnapshot made it
// 184) and its snapshot is built when a row is made of it.
struct OrderLine {
  // Index into the training's item names.
  std::uint32_t name = 0;
  Side side = Side::Buy;
  bool has_item_id = false;
  // Bit i: volume[i] was given (buy_sold_1d, sell_sold_1d, buy_sold_7d,
  // sell_sold_7d).
  std::uint8_t volume_given = 0;
  int64_t price = 0;
  int64_t qty = 0;
  double placed_at = 0.0;
  // first_placed_at, else placed_at: when the chain this order continues began.
  double chain_time = 0.0;
  int64_t item_id_value = 0;
  int64_t bid = 0, ask = 0, demand = 0, supply = 0;
  double volume[4] = {0, 0, 0, 0};

  // The web API's item id where the line holds one.
  std::optional<int64_t> item_id() const { return has_item_id ? std::optional(item_id_value) : std::nullopt; }
  MarketSnapshot snap() const {
    MarketSnapshot out;
    out.bid = bid;
    out.ask = ask;
    out.demand = demand;
    out.supply = supply;
    if (volume_given != 0) {
      const auto given = [&](int i) { return volume_given & (1 << i) ? std::optional(volume[i]) : std::nullopt; };
      VolumeRecord record;
      record.buy_sold_1d = given(0);
      record.sell_sold_1d = given(1);
      record.buy_sold_7d = given(2);
      record.sell_sold_7d = given(3);
      out.volume = record;
    }
    return out;
  }
};

std::optional<Side> side_named(std::string_view text) {
  if (text == "buy") return Side::Buy;
  if (text == "sell") return Side::Sell;
  return std::nullopt;
}

// The item names of one training, each held once: the maps below are keyed
// by a name's index, so a lookup builds no string.
class NameTable {
 public:
  std::uint32_t add(std::string_view name) {
    if (const auto it = index_.find(name); it != index_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    index_.emplace(names_.emplace_back(name), id);
    return id;
  }
  std::optional<std::uint32_t> find(std::string_view name) const {
    const auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const std::string& operator[](std::uint32_t id) const { return names_[id]; }
  void clear() {
    index_.clear();
    names_.clear();
  }

 private:
  // A deque never moves its strings, so the index may view them.
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

// The key that ties fills, end lines and open orders to an order line.
struct OrderKey {
  std::uint32_t name;
  Side side;
  int64_t price;
  bool operator==(const OrderKey&) const = default;
};

struct OrderKeyHash {
  std::size_t operator()(const OrderKey& k) const noexcept {
    const std::uint64_t head = (std::uint64_t{k.name} << 1) | static_cast<std::uint64_t>(k.side);
    return std::hash<std::uint64_t>{}(head * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(k.price));
  }
};

// The same by the web API's item id, which a game rename leaves alone.
struct IdKey {
  int64_t item_id;
  Side side;
  int64_t price;
  bool operator==(const IdKey&) const = default;
};

struct IdKeyHash {
  std::size_t operator()(const IdKey& k) const noexcept {
    const std::uint64_t head = (static_cast<std::uint64_t>(k.item_id) << 1) | static_cast<std::uint64_t>(k.side);
    return std::hash<std::uint64_t>{}(head * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(k.price));
  }
};

// Fills (or open orders) found for an order line: by item id where both the
// line and the record hold one, else by name.
template <class Value>
class ItemIndex {
 public:
  void add(std::optional<std::uint32_t> name, std::optional<int64_t> item_id, Side side, int64_t price,
           const Value& value) {
    if (item_id) by_id_[IdKey{*item_id, side, price}].push_back(value);
    if (!name) return;
    by_name_[OrderKey{*name, side, price}].push_back(value);
    if (!item_id) by_name_only_[OrderKey{*name, side, price}].push_back(value);
  }
  // Calls `each` for every value that belongs to the order of this item,
  // side and price.
  template <class Each>
  void for_each(std::uint32_t name, std::optional<int64_t> item_id, Side side, int64_t price, Each&& each) const {
    const auto visit = [&](const auto& map, const auto& key) {
      if (const auto it = map.find(key); it != map.end()) {
        for (const Value& v : it->second) each(v);
      }
    };
    if (!item_id) {
      visit(by_name_, OrderKey{name, side, price});
      return;
    }
    visit(by_id_, IdKey{*item_id, side, price});
    visit(by_name_only_, OrderKey{name, side, price});
  }

 private:
  std::unordered_map<IdKey, std::vector<Value>, IdKeyHash> by_id_;
  std::unordered_map<OrderKey, std::vector<Value>, OrderKeyHash> by_name_;
  // Records without an id, which an order with one still matches by name.
  std::unordered_map<OrderKey, std::vector<Value>, OrderKeyHash> by_name_only_;
};

// A time member: 0 when absent, null or not a number.
double time_of(const Field& f) {
  return f.kind == Field::Number && std::isfinite(f.number) ? f.number : 0.0;
}

std::optional<int64_t> whole_of(const Field& f) {
  if (f.kind != Field::Number || !std::isfinite(f.number) || std::fabs(f.number) > 9e15) return std::nullopt;
  return static_cast<int64_t>(std::trunc(f.number));
}

// An order line as the training reads it; none for a line the program's own
// writer would not have written (hand-edited, or from an older layout), so
// one odd line cannot stop every later training.
std::optional<OrderLine> read_order(const LineFacts& line, NameTable& names) {
  if (line.name.kind != Field::String || line.side.kind != Field::String) return std::nullopt;
  const auto side = side_named(line.side.text);
  if (!side) return std::nullopt;
  const auto price = whole_of(line.price);
  const auto qty = whole_of(line.qty);
  if (!price || !qty || !line.snap.object) return std::nullopt;
  OrderLine out;
  out.side = *side;
  out.price = *price;
  out.qty = *qty;
  out.placed_at = time_of(line.placed_at);
  const double first = time_of(line.first_placed_at);
  out.chain_time = first != 0.0 ? first : out.placed_at;
  const std::optional<int64_t> item_id = whole_of(line.item_id);
  out.has_item_id = item_id.has_value();
  out.item_id_value = item_id.value_or(0);
  // The snapshot members as snapshot_from_journal reads them.
  std::array<std::optional<double>, 8> v;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Field& f = line.snap_fields[i];
    if (f.kind == Field::Absent || f.kind == Field::Null) continue;
    if (f.kind != Field::Number || !std::isfinite(f.number)) return std::nullopt;
    v[i] = f.number;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (v[i] && std::fabs(*v[i]) > 9e15) return std::nullopt;
  }
  const auto copper = [&](std::size_t i) { return v[i] ? static_cast<int64_t>(std::trunc(*v[i])) : int64_t{0}; };
  out.bid = copper(0);
  out.ask = copper(1);
  out.demand = copper(2);
  out.supply = copper(3);
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v[4 + i]) continue;
    out.volume_given |= static_cast<std::uint8_t>(1 << i);
    out.volume[i] = *v[4 + i];
  }
  out.name = names.add(line.name.text);
  return out;
}

}  // namespace

struct FlipModel::TrainingJournal {
  std::mutex mu;
  FileTail file;
  NameTable names;
  // The order lines the training can use, in file order (no block of them
  // held in reserve), and their indices by placing time (equal times in
  // file order).
  std::deque<OrderLine> orders;
  std::vector<std::size_t> by_time;
  // The times of the end lines, by the order they end, earliest first: a
  // key's ends gather over the journal's whole life, and a training looks
  // up the first at or after a time without walking the older ones.
  std::unordered_map<OrderKey, std::vector<double>, OrderKeyHash> ends;
  // The relist chains over every order line by placing time: the head of
  // each line's chain, as an index into `orders`, and per item and side the
  // head of the chain started last. A line only ever joins a chain begun
  // before it, so the chains of the lines placed before any time are the
  // chains of all lines cut there, and a training takes the lines of its
  // window without walking the older ones. A line placed before one already
  // taken in sets them to be walked again from the first line.
  std::deque<std::uint32_t> heads;
  std::unordered_map<OrderKey, std::uint32_t, OrderKeyHash> last_chain;
  bool chains_stale = false;

  void clear() {
    names.clear();
    orders.clear();
    by_time.clear();
    ends.clear();
    heads.clear();
    last_chain.clear();
    chains_stale = false;
  }
  // Brings the chains up to every line taken in.
  void settle_chains() {
    if (!chains_stale) return;
    last_chain.clear();
    for (const std::size_t index : by_time) chain(index);
    chains_stale = false;
  }
  // Takes in one line's facts.
  void add(const LineFacts& line) {
    if (!line.object) return;
    if (line.event.kind == Field::Absent) {
      if (std::optional<OrderLine> order = read_order(line, names)) add_order(std::move(*order));
      return;
    }
    const auto price = whole_of(line.price);
    if (line.event.kind != Field::String || line.event.text != "end" || line.name.kind != Field::String ||
        line.end_side.kind != Field::String || !price) {
      return;
    }
    // An end of another side than buy or sell ends no order.
    const auto side = side_named(line.end_side.text);
    if (!side) return;
    std::vector<double>& times = ends[OrderKey{names.add(line.name.text), *side, *price}];
    const double at = time_of(line.at);
    // The journal is written in time order, so this is nearly always the end.
    times.insert(std::upper_bound(times.begin(), times.end(), at), at);
  }

 private:
  void add_order(OrderLine order) {
    const double placed = order.placed_at;
    orders.push_back(std::move(order));
    heads.push_back(0);
    const std::size_t index = orders.size() - 1;
    // The journal is written in time order, so this is nearly always the end.
    if (by_time.empty() || !(placed < orders[by_time.back()].placed_at)) {
      by_time.push_back(index);
      if (!chains_stale) chain(index);
      return;
    }
    const auto at = std::upper_bound(by_time.begin(), by_time.end(), placed,
                                     [&](double t, std::size_t i) { return t < orders[i].placed_at; });
    by_time.insert(at, index);
    chains_stale = true;
  }
  // Puts the line next by placing time into its chain: a re-placement
  // (placed more than a second after its chain began) joins the item's
  // latest chain when the two chain times agree within 300 s; anything else
  // starts a chain.
  void chain(std::size_t index) {
    const OrderLine& e = orders[index];
    const double c = e.chain_time;
    // The item and side of the order; the price plays no part in a chain.
    const OrderKey pk{e.name, e.side, 0};
    const auto last = last_chain.find(pk);
    if (last != last_chain.end() && e.placed_at > c + 1.0 && std::fabs(orders[last->second].chain_time - c) < 300.0) {
      heads[index] = last->second;
      return;
    }
    heads[index] = static_cast<std::uint32_t>(index);
    last_chain[pk] = static_cast<std::uint32_t>(index);
  }
};

std::shared_ptr<FlipModel::TrainingJournal> FlipModel::new_training_journal() {
  return std::make_shared<TrainingJournal>();
}

void FlipModel::update_training_journal(TrainingJournal& journal) const {
  // Readable bytes past the last line, so the fast reader, which looks
  // ahead of a line's end, never leaves the buffer.
  static_assert(JOURNAL_LINE_PADDING >= simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  LineFacts scratch;
  std::string fresh;
  // A part at a time, until one ends short of a whole part (the file's end).
  for (;;) {
    switch (journal.file.read(journal_path, fresh, JOURNAL_READ_PART)) {
      case FileTail::Read::Missing:
        journal.clear();
        return;
      case FileTail::Read::Failed: {
        const int err = errno;
        journal.clear();
        throw io_error(err, journal_path.string());
      }
      case FileTail::Read::Afresh:
        journal.clear();
        break;
      case FileTail::Read::Appended:
        break;
    }
    const std::size_t size = fresh.size();
    fresh.append(JOURNAL_LINE_PADDING, '\0');
    // Whole lines, and a last line without its end only when it reads as a
    // record: a torn one may still be being written, and is read again later.
    const std::size_t last_end = std::string_view(fresh.data(), size).find_last_of("\r\n");
    std::size_t complete = last_end == std::string_view::npos ? 0 : last_end + 1;
    for_each_line(std::string_view(fresh.data(), complete),
                  [&](std::string_view line) { journal.add(journal::line_facts(parser, line, scratch)); });
    const bool at_end = size < JOURNAL_READ_PART || complete < size;
    const std::string_view rest = text::trim_ascii(std::string_view(fresh.data() + complete, size - complete), " \t\f\v");
    if (!rest.empty()) {
      if (const LineFacts& line = journal::line_facts(parser, rest, scratch); line.object) {
        journal.add(line);
        complete = size;
      }
    }
    journal.file.take(std::string_view(fresh.data(), complete));
    if (at_end) return;
  }
}

std::optional<double> fills_whole_since(const FillRecords& fills) {
  if (fills.complete) return std::nullopt;
  std::optional<double> since;
  for (const std::vector<FillEntry>* side : {&fills.buy, &fills.sell}) {
    std::optional<double> oldest;
    for (const FillEntry& f : *side) {
      if (f.purchased && (!oldest || *f.purchased < *oldest)) oldest = f.purchased;
    }
    if (oldest && (!since || *oldest > *since)) since = oldest;
  }
  return since.value_or(std::numeric_limits<double>::infinity());
}

std::optional<double> fills_judged_since(const FillRecords& fills) {
  const std::optional<double> whole = fills_whole_since(fills);
  if (!whole) return fills.since;
  if (!fills.since) return whole;
  return std::max(*whole, *fills.since);
}

TrainingSamples FlipModel::samples(const FillRecords& fills, std::optional<double> now_given,
                                   std::optional<double> before) const {
  double t;
  if (before && *before != 0.0) {
    t = *before;
  } else if (now_given && *now_given != 0.0) {
    t = *now_given;
  } else {
    t = now();
  }
  const double win = cfg.match_window;
  TrainingJournal& journal = *training_journal_;
  std::lock_guard lock(journal.mu);
  update_training_journal(journal);
  NameTable& names = journal.names;
  journal.settle_chains();
  const double oldest_ok = t - cfg.history_days * 86400.0;
  // The orders placed from oldest_ok to before t, by placing time: a part of
  // the kept order. A chain whose head was placed before it gives no row.
  const auto placed_before = [&](double at) {
    return static_cast<std::size_t>(
        std::partition_point(journal.by_time.begin(), journal.by_time.end(),
                             [&](std::size_t i) { return journal.orders[i].placed_at < at; }) -
        journal.by_time.begin());
  };
  const std::size_t window_from = placed_before(oldest_ok);
  const std::size_t window_to = std::max(window_from, placed_before(t));
  const auto& ends = journal.ends;

  // (created, purchased) of every fill, by item and price.
  // Fills and open orders of items the journal never names match no order.
  ItemIndex<std::pair<double, double>> filled;
  const auto add_fills = [&](const std::vector<FillEntry>& list, Side side) {
    for (const FillEntry& f : list) {
      if (!f.created || !f.purchased || *f.purchased > t) continue;
      filled.add(names.find(f.name), f.item_id, side, f.price, {*f.created, *f.purchased});
    }
  };
  add_fills(fills.buy, Side::Buy);
  add_fills(fills.sell, Side::Sell);

  ItemIndex<bool> open;
  if (fills.open) {
    const auto add_open = [&](const std::vector<OpenEntry>& list, Side side) {
      for (const OpenEntry& o : list) open.add(names.find(o.name), o.item_id, side, o.price, true);
    };
    add_open(fills.open->buy, Side::Buy);
    add_open(fills.open->sell, Side::Sell);
  }

  // Orders whose fills may lie in the unread part would count as unfilled.
  const std::optional<double> whole_since = fills_judged_since(fills);

  // The relist chains of the window, in the order they were started; the
  // lines of a chain begun before it are left out with it.
  std::vector<std::vector<const OrderLine*>> chains;
  chains.reserve(window_to - window_from);
  // Each chain by its head's place in the kept order, over the span of
  // places the window's lines hold (nearly its own length: the journal is
  // written in time order).
  std::size_t lowest = journal.orders.size(), highest = 0;
  for (std::size_t at = window_from; at < window_to; ++at) {
    lowest = std::min(lowest, journal.by_time[at]);
    highest = std::max(highest, journal.by_time[at]);
  }
  constexpr std::size_t NO_CHAIN = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> chain_of_head(window_to > window_from ? highest - lowest + 1 : 0, NO_CHAIN);
  for (std::size_t at = window_from; at < window_to; ++at) {
    const std::size_t index = journal.by_time[at];
    const OrderLine& e = journal.orders[index];
    const std::uint32_t head = journal.heads[index];
    if (head == index) {
      chain_of_head[index - lowest] = chains.size();
      chains.push_back({&e});
    } else if (head >= lowest && head <= highest && chain_of_head[head - lowest] != NO_CHAIN) {
      chains[chain_of_head[head - lowest]].push_back(&e);
    }
  }

  TrainingSamples out;
  out.lines_walked = window_to - window_from;
  out.buy.reserve(chains.size());
  out.sell.reserve(chains.size() / 2);
  for (const auto& chain : chains) {
    const OrderLine& head = *chain.front();
    const OrderLine& final_order = *chain.back();
    const Side side = head.side;
    const double start = std::min(head.chain_time, head.placed_at);
    if (whole_since && start <= *whole_since) continue;

    // The first fill of any order of the chain, each order matched by its
    // own price and its own placing time.
    std::optional<double> first_fill;
    for (const OrderLine* m : chain) {
      filled.for_each(m->name, m->item_id(), side, m->price, [&](const std::pair<double, double>& fill) {
        const auto& [created, purchased] = fill;
        if (std::fabs(created - m->placed_at) <= win && (!first_fill || purchased < *first_fill)) {
          first_fill = purchased;
        }
      });
    }

    double duration;
    bool censored;
    if (first_fill) {
      duration = *first_fill - start;
      censored = false;
    } else {
      const OrderKey key{final_order.name, side, final_order.price};
      const auto is_open = [&] {
        bool found = false;
        open.for_each(final_order.name, final_order.item_id(), side, final_order.price, [&](bool) { found = true; });
        return found;
      };
      std::optional<double> stop;
      if (const auto it = ends.find(key); it != ends.end()) {
        // The earliest end from a minute before the order was placed, if
        // it came by t.
        const auto first = std::lower_bound(it->second.begin(), it->second.end(), final_order.placed_at - 60.0);
        if (first != it->second.end() && *first <= t) stop = *first;
      }
      double end;
      if (stop) {
        end = *stop;
      } else if (is_open() || side == Side::Sell || before) {
        end = t;
      } else {
        end = final_order.placed_at + cfg.censor_hours * 3600.0;
      }
      duration = std::min(end, t) - start;
      censored = true;
    }

    const MarketSnapshot snap = head.snap();
    const PriorHours prior = prior_hours(snap, static_cast<double>(head.qty));
    const double prior_side = side == Side::Buy ? prior.buy : prior.sell;
    const double y = std::log(std::max(duration, 60.0) / 3600.0 / prior_side);
    // Only a hand-edited line (no quantity and no latency) can make this
    // undefined; such a row would poison the whole fit.
    if (!std::isfinite(y)) continue;

    FillSample row;
    row.name = names[head.name];
    row.x = features(snap, static_cast<double>(head.qty));
    row.y = y;
    row.censored = censored;
    row.start = start;
    row.snap = snap;
    row.qty = head.qty;
    (side == Side::Buy ? out.buy : out.sell).push_back(std::move(row));
  }
  return out;
}

}  // namespace coinwick
