#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "learning/flip_policy.h"

namespace coinwick {

namespace {

constexpr size_t MIN_ROWS = 24;
// The features read the newest stored hour as the present: history whose
// newest hour lies further back than the buy window (the collector fell
// behind, the item left the pool) describes another market and counts as
// none.
constexpr double STALE_HISTORY_SECONDS = replay::H_BUY * 3600.0;

struct Kept {
  double objective = 0.0;
  int64_t qty = 0;
  double mean = 0.0;
  replay::FeatureVector x{};
};

}  // namespace

std::vector<PolicyPick> FlipPolicy::choose(const std::vector<PolicyCandidate>& candidates, int64_t slots) {
  const auto data = series_map();
  const double at = now();
  return choose(candidates, slots, true, nullptr, [&data, at](int64_t id) -> std::optional<replay::SeriesView> {
    const auto it = data->find(id);
    if (it == data->end() || !it->second || it->second->empty()) return std::nullopt;
    if (at - it->second->ts.back() > STALE_HISTORY_SECONDS) return std::nullopt;
    return replay::SeriesView(*it->second);
  });
}

std::vector<PolicyPick> FlipPolicy::choose(const std::vector<PolicyCandidate>& candidates, int64_t slots, bool explore,
                                           std::shared_ptr<const BayesLinear> model_in, const SeriesLookup& series) {
  // One model for the whole call, even when a round swaps it meanwhile.
  const std::shared_ptr<const BayesLinear> m = model_in ? std::move(model_in) : model();
  if (!m->fitted()) return {};
  std::vector<double> weights;
  if (explore)
    weights = *m->sample_weights(*rng_);
  else
    weights = *m->m;
  const double quick = cfg_float("quick_hours");
  const double big = cfg_float("big_hours");
  const double lean = cfg_float("size_lean");

  std::vector<PolicyPick> picks;
  for (const PolicyCandidate& c : candidates) {
    const auto s = series(c.item_id);
    if (!s || s->size() < MIN_ROWS) continue;
    const size_t i = s->size() - 1;
    const double bid = c.snap.bid != 0 ? static_cast<double>(c.snap.bid) : s->bid(i);
    const double ask = c.snap.ask != 0 ? static_cast<double>(c.snap.ask) : s->ask(i);
    if (bid == 0 || ask == 0 || ask <= bid) continue;
    replay::LiveQuote live{bid, ask, c.ts != 0 ? std::optional(c.ts) : std::nullopt};
    const int64_t budget = std::max<int64_t>(1, c.budget_qty);

    std::vector<int64_t> sizes;
    for (const int64_t q : {int64_t{1}, replay::flow_qty(*s, i, quick), replay::flow_qty(*s, i, big), budget})
      sizes.push_back(std::max<int64_t>(1, std::min(budget, q)));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    std::optional<Kept> kept;
    for (const int64_t qty : sizes) {
      const auto x = replay::features(*s, i, static_cast<double>(qty), live);
      if (!x) continue;
      const std::vector<double> xv(x->begin(), x->end());
      const double v = m->score(xv, weights);
      const double cost = (bid + 1) * static_cast<double>(qty);
      const double objective = v * std::pow(cost / 10000.0, lean);
      if (!kept || objective > kept->objective) kept = Kept{objective, qty, m->mean(xv), *x};
    }
    if (!kept || !(kept->objective > 0) || !(kept->mean > 0)) continue;
    if (c.name.empty()) throw std::invalid_argument("a policy candidate that yields a pick has no name");
    picks.push_back({c.name, c.item_id, kept->qty, kept->mean, kept->objective,
                     std::vector<double>(kept->x.begin(), kept->x.end())});
  }
  std::stable_sort(picks.begin(), picks.end(),
                   [](const PolicyPick& a, const PolicyPick& b) { return a.objective > b.objective; });
  if (slots < 0) slots = 0;
  if (picks.size() > static_cast<size_t>(slots)) picks.resize(static_cast<size_t>(slots));
  return picks;
}

std::optional<std::vector<double>> FlipPolicy::features_for(int64_t item_id, const MarketSnapshot& snap, int64_t qty) {
  const auto data = series_map();
  const auto it = data->find(item_id);
  if (it == data->end() || !it->second || it->second->size() < MIN_ROWS) return std::nullopt;
  if (now() - it->second->ts.back() > STALE_HISTORY_SECONDS) return std::nullopt;
  const replay::SeriesView s(*it->second);
  replay::LiveQuote live;
  if (snap.bid != 0) live.bid = static_cast<double>(snap.bid);
  if (snap.ask != 0) live.ask = static_cast<double>(snap.ask);
  live.ts = now();
  const auto x = replay::features(s, s.size() - 1, static_cast<double>(qty), live);
  if (!x) return std::nullopt;
  return std::vector<double>(x->begin(), x->end());
}

}  // namespace coinwick
