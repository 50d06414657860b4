#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "learning/flip_model.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

constexpr size_t MIN_TRAIN_ROWS = 30;
constexpr size_t MIN_ROWS_BEFORE = 24;

struct RulesEntry {
  double score;
  int64_t item_id;
  int64_t qty;
};

double mean_of(const std::vector<double>& v) {
  double sum = 0.0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

FlipPolicy::RulesRank FlipPolicy::rules_rank(const replay::SeriesView& s, size_t i, double limit_roi) const {
  const size_t a = i >= 23 ? i - 23 : 0;
  MarketSnapshot snap;
  snap.bid = static_cast<int64_t>(std::trunc(s.bid(i)));
  snap.ask = static_cast<int64_t>(std::trunc(s.ask(i)));
  snap.demand = static_cast<int64_t>(s.bid_qty(i));
  snap.supply = static_cast<int64_t>(s.ask_qty(i));
  double bs = 0.0, ss = 0.0;
  for (size_t r = a; r <= i; ++r) {
    bs += s.buy_sold(r);
    ss += s.sell_sold(r);
  }
  VolumeRecord volume;
  volume.buy_sold_1d = bs;
  volume.sell_sold_1d = ss;
  snap.volume = volume;
  if (snap.bid == 0 || snap.ask == 0) return {std::nullopt, 1};
  const int64_t q = replay::flow_qty(s, i, cfg_float("quick_hours"));
  const FlipPrediction pred = flip_model->predict("", snap, q);
  if (pred.roi < limit_roi) return {std::nullopt, q};
  return {pred.daily_return, q};
}

std::optional<Json> FlipPolicy::backtest(int64_t slots, double step_hours, double budget_copper) {
  // A step of 0 would never reach the end.
  if (!(step_hours > 0)) throw std::invalid_argument("backtest: the step between decision points must be positive");
  // One map for the whole run, even when the cache is replaced meanwhile.
  const auto data = series_map();
  if (data->empty()) return std::nullopt;
  std::optional<double> first, last;
  for (const auto& [id, s] : *data) {
    if (!s || s->empty()) continue;
    first = first ? std::min(*first, s->ts.front()) : s->ts.front();
    last = last ? std::max(*last, s->ts.back()) : s->ts.back();
  }
  if (!first) return std::nullopt;
  const double start = *first + (24 + replay::HORIZON + 12) * 3600.0;
  const double end = *last - replay::HORIZON * 3600.0;
  if (end < start) return std::nullopt;

  std::vector<double> model_vals, rules_vals;
  int64_t decisions = 0;
  for (double t = start; t <= end; t += step_hours * 3600.0) {
    const SampleSet samples = replay_samples(*data, t);
    if (samples.X.size() < MIN_TRAIN_ROWS) continue;
    auto fitted = std::make_shared<BayesLinear>();
    fitted->fit(samples.X, samples.y, std::vector<double>(samples.X.size(), 1.0));

    std::vector<PolicyCandidate> cands;
    std::vector<RulesEntry> rules;
    std::map<int64_t, replay::SeriesView> trimmed;
    for (const auto& [id, s] : *data) {
      if (!s) continue;
      const auto i = index_at(*s, t);
      if (!i || *i < MIN_ROWS_BEFORE) continue;
      trimmed.emplace(id, replay::SeriesView(*s, *i + 1));
      const RulesRank rank = rules_rank(*s, *i);
      if (rank.score) rules.push_back({*rank.score, id, rank.qty});
      PolicyCandidate c;
      c.name = std::to_string(id);
      c.item_id = id;
      // Prices left 0: the chooser then reads the decision row's own
      // stored (possibly fractional) prices.
      c.snap.item_id = id;
      c.ts = s->ts[*i];
      const double b = s->bid[*i] != 0 ? static_cast<double>(s->bid[*i]) : 1.0;
      c.budget_qty = std::max<int64_t>(1, static_cast<int64_t>(std::floor(budget_copper / (b + 1))));
      cands.push_back(std::move(c));
    }
    std::stable_sort(rules.begin(), rules.end(),
                     [](const RulesEntry& a, const RulesEntry& b) { return a.score > b.score; });

    const auto picks = choose(cands, slots, false, fitted, [&trimmed](int64_t id) -> std::optional<replay::SeriesView> {
      const auto it = trimmed.find(id);
      if (it == trimmed.end()) return std::nullopt;
      return it->second;
    });
    for (const PolicyPick& p : picks) {
      const Series& s = *data->at(p.item_id);
      if (const auto out = replay::simulate(s, *index_at(s, t), p.qty)) model_vals.push_back(out->value);
    }
    for (size_t k = 0; k < rules.size() && k < static_cast<size_t>(std::max<int64_t>(slots, 0)); ++k) {
      const Series& s = *data->at(rules[k].item_id);
      if (const auto out = replay::simulate(s, *index_at(s, t), rules[k].qty)) rules_vals.push_back(out->value);
    }
    ++decisions;
  }
  if (model_vals.empty() || rules_vals.empty()) return std::nullopt;

  Json summary = Json::object();
  summary["at"] = now();
  summary["decisions"] = decisions;
  summary["model"] = mean_of(model_vals);
  summary["rules"] = mean_of(rules_vals);
  summary["n_model"] = model_vals.size();
  summary["n_rules"] = rules_vals.size();
  last_backtest_.store(std::make_shared<const Json>(summary));
  change_state([&summary](Json& st) { st["last_backtest"] = summary; });
  return summary;
}

}  // namespace coinwick
