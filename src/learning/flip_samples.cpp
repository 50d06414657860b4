// Training rows: the journal's orders grouped into relist chains, each chain
// timed from its first placing to its first fill, or censored where it was
// last known unfilled.

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/errors.h"
#include "learning/flip_model.h"

namespace coinwick {

namespace {

// One order line of the journal, read for the training.
struct OrderLine {
  std::string name;
  std::string side;
  int64_t price = 0;
  int64_t qty = 0;
  double placed_at = 0.0;
  // first_placed_at, else placed_at: when the chain this order continues began.
  double chain_time = 0.0;
  MarketSnapshot snap;
};

// The key that ties fills, end lines and open orders to an order line.
std::string order_key(const std::string& name, std::string_view side, int64_t price) {
  std::string key;
  key.reserve(name.size() + side.size() + 24);
  key.append(name).push_back('\x1f');
  key.append(side).push_back('\x1f');
  key.append(std::to_string(price));
  return key;
}

std::string pair_key(std::string_view side, const std::string& name) {
  std::string key(side);
  key.push_back('\x1f');
  key.append(name);
  return key;
}

// A time member: none when absent or null, 0 counting as none too.
double time_member(const Json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_number()) return 0.0;
  const double value = it->get<double>();
  return std::isfinite(value) ? value : 0.0;
}

std::optional<int64_t> whole_member(const Json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 9e15) return std::nullopt;
  return static_cast<int64_t>(std::trunc(value));
}

// An order line as the training reads it; none for a line the program's own
// writer would not have written (hand-edited, or from an older layout), so
// one odd line cannot stop every later training.
std::optional<OrderLine> read_order(const Json& line) {
  const auto name = line.find("name");
  const auto side = line.find("side");
  const auto snap = line.find("snap");
  if (name == line.end() || !name->is_string() || side == line.end() || !side->is_string()) return std::nullopt;
  OrderLine out;
  out.side = side->get<std::string>();
  if (out.side != "buy" && out.side != "sell") return std::nullopt;
  out.name = name->get<std::string>();
  const auto price = whole_member(line, "price");
  const auto qty = whole_member(line, "qty");
  if (!price || !qty || snap == line.end()) return std::nullopt;
  out.price = *price;
  out.qty = *qty;
  out.placed_at = time_member(line, "placed_at");
  const double first = time_member(line, "first_placed_at");
  out.chain_time = first != 0.0 ? first : out.placed_at;
  try {
    out.snap = snapshot_from_journal(*snap);
  } catch (const ParseError&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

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
  const std::vector<Json> lines = _read_journal();

  std::vector<OrderLine> orders;
  std::unordered_map<std::string, std::vector<double>> ends;
  for (const Json& line : lines) {
    const auto event = line.find("event");
    if (event == line.end()) {
      auto order = read_order(line);
      if (order && order->placed_at < t) orders.push_back(std::move(*order));
      continue;
    }
    if (*event != "end") continue;
    const auto name = line.find("name");
    const auto side = line.find("end_side");
    const auto price = whole_member(line, "price");
    if (name == line.end() || !name->is_string() || side == line.end() || !side->is_string() || !price) continue;
    const double at = time_member(line, "at");
    if (at <= t) ends[order_key(name->get<std::string>(), side->get<std::string>(), *price)].push_back(at);
  }
  std::stable_sort(orders.begin(), orders.end(),
                   [](const OrderLine& a, const OrderLine& b) { return a.placed_at < b.placed_at; });

  // (created, purchased) of every fill, by order key.
  std::unordered_map<std::string, std::vector<std::pair<double, double>>> filled;
  const auto add_fills = [&](const std::vector<FillEntry>& list, std::string_view side) {
    for (const FillEntry& f : list) {
      if (!f.created || !f.purchased || *f.purchased > t) continue;
      filled[order_key(f.name, side, f.price)].emplace_back(*f.created, *f.purchased);
    }
  };
  add_fills(fills.buy, "buy");
  add_fills(fills.sell, "sell");

  std::unordered_set<std::string> open;
  if (fills.open) {
    for (const OpenEntry& o : fills.open->buy) open.insert(order_key(o.name, "buy", o.price));
    for (const OpenEntry& o : fills.open->sell) open.insert(order_key(o.name, "sell", o.price));
  }

  const double oldest_ok = t - cfg.history_days * 86400.0;

  // Relist chains: a re-placement (placed more than a second after its chain
  // began) joins the item's latest chain when the two chain times agree
  // within 300 s; anything else starts a chain.
  std::vector<std::vector<const OrderLine*>> chains;
  std::unordered_map<std::string, std::size_t> last_chain;
  for (const OrderLine& e : orders) {
    const double c = e.chain_time;
    const std::string pk = pair_key(e.side, e.name);
    const auto last = last_chain.find(pk);
    if (last != last_chain.end() && e.placed_at > c + 1.0) {
      std::vector<const OrderLine*>& chain = chains[last->second];
      if (std::fabs(chain.front()->chain_time - c) < 300.0) {
        chain.push_back(&e);
        continue;
      }
    }
    chains.push_back({&e});
    last_chain[pk] = chains.size() - 1;
  }

  TrainingSamples out;
  for (const auto& chain : chains) {
    const OrderLine& head = *chain.front();
    const OrderLine& final_order = *chain.back();
    const std::string& side = head.side;
    const double start = std::min(head.chain_time, head.placed_at);
    if (head.placed_at < oldest_ok) continue;

    // The first fill of any order of the chain, each order matched by its
    // own price and its own placing time.
    std::optional<double> first_fill;
    for (const OrderLine* m : chain) {
      const auto it = filled.find(order_key(m->name, side, m->price));
      if (it == filled.end()) continue;
      for (const auto& [created, purchased] : it->second) {
        if (std::fabs(created - m->placed_at) <= win && (!first_fill || purchased < *first_fill)) {
          first_fill = purchased;
        }
      }
    }

    double duration;
    bool censored;
    if (first_fill) {
      duration = *first_fill - start;
      censored = false;
    } else {
      const std::string key = order_key(final_order.name, side, final_order.price);
      std::optional<double> stop;
      if (const auto it = ends.find(key); it != ends.end()) {
        for (double at : it->second) {
          if (at >= final_order.placed_at - 60.0 && (!stop || at < *stop)) stop = at;
        }
      }
      double end;
      if (stop) {
        end = *stop;
      } else if (open.contains(key) || side == "sell" || before) {
        end = t;
      } else {
        end = final_order.placed_at + cfg.censor_hours * 3600.0;
      }
      duration = std::min(end, t) - start;
      censored = true;
    }

    const PriorHours prior = prior_hours(head.snap, static_cast<double>(head.qty));
    const double prior_side = side == "buy" ? prior.buy : prior.sell;
    const double y = std::log(std::max(duration, 60.0) / 3600.0 / prior_side);
    // Only a hand-edited line (no quantity and no latency) can make this
    // undefined; such a row would poison the whole fit.
    if (!std::isfinite(y)) continue;

    FillSample row;
    row.name = head.name;
    row.x = features(head.snap, static_cast<double>(head.qty));
    row.y = y;
    row.censored = censored;
    row.start = start;
    row.snap = head.snap;
    row.qty = head.qty;
    (side == "buy" ? out.buy : out.sell).push_back(std::move(row));
  }
  return out;
}

}  // namespace coinwick
