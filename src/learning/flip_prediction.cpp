// Fill rates, prior hours, flip economics, features, the learned correction
// and the prediction.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/trade_fees.h"

namespace coinwick {

namespace {

// A side's daily rate from its 1-day and 7-day counts: the mean of the
// known ones (the 7-day count per day); none when neither is known. A count
// of 0 is a known rate of 0.
std::optional<double> side_rate(const std::optional<double>& d1, const std::optional<double>& d7) {
  double sum = 0.0;
  int count = 0;
  if (d1) {
    sum += *d1;
    ++count;
  }
  if (d7) {
    sum += *d7 / 7.0;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

const LearnedModel::Side* side_of(const LearnedModel& model, std::string_view side) {
  if (side == "buy") return &model.buy;
  if (side == "sell") return &model.sell;
  return nullptr;
}

}  // namespace

int64_t after_fee(int64_t gross) {
  if (gross <= 0) return 0;
  return market::sale_net(gross);
}

FillRates FlipModel::rates(const MarketSnapshot& snap) {
  std::optional<double> buy, sell;
  if (snap.volume) {
    buy = side_rate(snap.volume->buy_sold_1d, snap.volume->buy_sold_7d);
    sell = side_rate(snap.volume->sell_sold_1d, snap.volume->sell_sold_7d);
  }
  if (buy && sell) return {std::max(*buy, 0.0), std::max(*sell, 0.0), true};
  // Without traded volumes on a side, a fiftieth of the thinner order book a
  // day is the stand-in.
  const double depth = static_cast<double>(std::min(std::max<int64_t>(snap.demand, 0),
                                                    std::max<int64_t>(snap.supply, 0)));
  const double guess = depth * 0.02;
  return {buy.value_or(guess), sell.value_or(guess), false};
}

PriorHours FlipModel::prior_hours(const MarketSnapshot& snap, double qty) const {
  const FillRates r = rates(snap);
  const double buy = cfg.latency_hours + 24.0 * qty / std::max(r.buy * cfg.capture, 0.05);
  const double sell = cfg.latency_hours + 24.0 * qty / std::max(r.sell * cfg.capture, 0.05);
  return {buy, sell};
}

int64_t FlipModel::max_qty_for(const MarketSnapshot& snap, double target_hours) const {
  const double buy_rate = rates(snap).buy;
  const double hours = std::max(target_hours - cfg.latency_hours, 0.1);
  const double units = buy_rate * cfg.capture * hours / 24.0;
  // Far beyond any order the trading post takes; keeps the conversion defined.
  constexpr double CEILING = 1e15;
  if (!(units >= 1.0)) return 1;
  return static_cast<int64_t>(std::min(units, CEILING));
}

FlipEconomics FlipModel::economics(const MarketSnapshot& snap) {
  const int64_t unit_cost = snap.bid + 1;
  const int64_t proceeds = after_fee(std::max<int64_t>(snap.ask - 1, 0));
  const double roi = unit_cost > 0 ? static_cast<double>(proceeds - unit_cost) / static_cast<double>(unit_cost)
                                   : -1.0;
  return {unit_cost, proceeds, roi};
}

FlipFeatures FlipModel::features(const MarketSnapshot& snap, double qty) const {
  const FillRates r = rates(snap);
  const FlipEconomics e = economics(snap);
  const double demand = static_cast<double>(snap.demand);
  const double supply = static_cast<double>(snap.supply);
  return {
      std::log(static_cast<double>(std::max<int64_t>(snap.bid, 1))),
      std::max(std::min(e.roi, 2.0), -1.0),
      std::log1p(r.buy),
      std::log1p(r.sell),
      std::log1p(demand),
      std::log1p(supply),
      std::log((demand + 1.0) / (supply + 1.0)),
      std::log(std::max(qty, 1.0)),
  };
}

double FlipModel::_correction(std::string_view side, const FlipFeatures& x, const std::string& name) const {
  const std::shared_ptr<const LearnedModel> held = model();
  return correction_of(held.get(), side, x, name);
}

double FlipModel::correction_of(const LearnedModel* held, std::string_view side, const FlipFeatures& x,
                                const std::string& name) const {
  const LearnedModel::Side* m = held ? side_of(*held, side) : nullptr;
  if (!m || m->n == 0.0) return 0.0;
  if (m->error) throw ParseError(*m->error);
  double c = m->b;
  for (std::size_t j = 0; j < FEATURE_COUNT; ++j) c += (x[j] - m->mu[j]) / m->sd[j] * m->w[j];
  if (const auto it = m->item_adj.find(name); it != m->item_adj.end()) c += it->second;
  const double weight = m->n / (m->n + cfg.blend_k);
  return std::max(std::min(c * weight, 3.0), -3.0);
}

FlipPrediction FlipModel::predict(const std::string& name, const MarketSnapshot& snap, int64_t qty) const {
  const double units = static_cast<double>(qty);
  const PriorHours prior = prior_hours(snap, units);
  const FlipFeatures x = features(snap, units);
  FlipPrediction p;
  p.qty = qty;
  // One model for both sides, though training may swap in a new one meanwhile.
  const std::shared_ptr<const LearnedModel> held = model();
  p.buy_hours = prior.buy * std::exp(correction_of(held.get(), "buy", x, name));
  p.sell_hours = prior.sell * std::exp(correction_of(held.get(), "sell", x, name));
  const FlipEconomics e = economics(snap);
  p.cycle_hours = p.buy_hours + p.sell_hours;
  p.roi = e.roi;
  p.unit_cost = e.unit_cost;
  p.unit_profit = e.proceeds - e.unit_cost;
  p.daily_return = e.roi * 24.0 / std::max(p.cycle_hours, 0.25);
  p.prior_buy_hours = prior.buy;
  p.prior_sell_hours = prior.sell;
  p.volume_known = rates(snap).volume_known;
  return p;
}

// ---- the model map in the reader's form ------------------------------------------

namespace {

std::optional<std::string> read_vector(const Json& record, const char* key, FlipFeatures& out) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_array() || it->size() != FEATURE_COUNT) {
    return std::string("needs ") + std::to_string(FEATURE_COUNT) + " values of " + key;
  }
  for (std::size_t j = 0; j < FEATURE_COUNT; ++j) {
    const auto v = pyval::as_float((*it)[j]);
    if (!v) return std::string("has a value of ") + key + " that is not a number";
    out[j] = *v;
  }
  return std::nullopt;
}

LearnedModel::Side read_side(const Json& map, const char* side) {
  LearnedModel::Side out;
  if (!map.is_object()) return out;
  const auto it = map.find(side);
  if (it == map.end() || !it->is_object()) return out;
  const Json& record = *it;
  const auto fail = [&](const std::string& why) {
    out.error = std::string("the flip model's ") + side + " record " + why;
  };
  if (const auto n = record.find("n"); n != record.end() && !n->is_null()) {
    const auto value = pyval::as_float(*n);
    if (!value) {
      out.n = 1.0;  // not usable, and not a record of "no correction" either
      fail("has an n that is not a number");
      return out;
    }
    out.n = *value;
  }
  if (out.n == 0.0) return out;
  for (const char* key : {"mu", "sd", "w"}) {
    FlipFeatures& target = key[0] == 'm' ? out.mu : key[0] == 's' ? out.sd : out.w;
    if (auto why = read_vector(record, key, target)) {
      fail(*why);
      return out;
    }
  }
  if (std::any_of(out.sd.begin(), out.sd.end(), [](double v) { return v == 0.0; })) {
    fail("has a standard deviation of 0");
    return out;
  }
  if (const auto b = record.find("b"); b != record.end() && !b->is_null()) {
    const auto value = pyval::as_float(*b);
    if (!value) {
      fail("has a b that is not a number");
      return out;
    }
    out.b = *value;
  }
  const auto adj = map.find("item_adj");
  if (adj != map.end() && adj->is_object()) {
    const auto items = adj->find(side);
    if (items != adj->end() && items->is_object()) {
      for (const auto& [item, value] : items->items()) {
        const auto number = pyval::as_float(value);
        if (!number) {
          fail("has an item adjustment that is not a number");
          return out;
        }
        out.item_adj[item] = *number;
      }
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const LearnedModel> LearnedModel::from_map(Json map) {
  auto model = std::make_shared<LearnedModel>();
  model->buy = read_side(map, "buy");
  model->sell = read_side(map, "sell");
  model->map = std::move(map);
  return model;
}

}  // namespace coinwick
