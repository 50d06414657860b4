#include <cmath>
#include <stdexcept>

#include "common/pyval.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

constexpr size_t MIN_ROWS = 30;

}  // namespace

Json FlipPolicy::train(const FillRecords* fills) {
  const auto data = series_map(true);
  SampleSet samples = replay_samples(*data);
  const size_t n_sim = samples.X.size();
  std::vector<double> w(n_sim, cfg_float("sim_weight"));
  // Records without a single fill still count: a buy that never filled is a
  // flip that earned nothing.
  const std::vector<RealFlip> real = fills ? real_samples(*fills) : std::vector<RealFlip>{};
  for (const RealFlip& r : real) {
    samples.X.push_back(r.px);
    samples.y.push_back(r.value);
    samples.ts.push_back(r.start);
    w.push_back(1.0);
  }

  Json summary = Json::object();
  if (samples.X.size() < MIN_ROWS) {
    summary["at"] = now();
    summary["sim"] = n_sim;
    summary["real"] = real.size();
    summary["note"] = "not enough market history yet";
    last_train_.store(std::make_shared<const Json>(summary));
    return summary;
  }

  const double t = now();
  const double hl = cfg_float("half_life_days") * 86400.0;
  if (hl == 0.0) throw std::invalid_argument("ml_policy.half_life_days is 0: sample ages cannot be weighted");
  for (size_t k = 0; k < w.size(); ++k) w[k] *= std::pow(0.5, std::max(t - samples.ts[k], 0.0) / hl);

  auto fitted = std::make_shared<BayesLinear>();
  fitted->fit(samples.X, samples.y, w);
  model_.store(std::shared_ptr<const BayesLinear>(std::move(fitted)));
  _save_json(model_path, model()->to_dict());

  double sum = 0.0;
  for (const double v : samples.y) sum += v;
  summary["at"] = now();
  summary["sim"] = n_sim;
  summary["real"] = real.size();
  summary["mean_value"] = pyval::round_half_even(sum / static_cast<double>(samples.y.size()) * 10000.0) / 10000.0;
  last_train_.store(std::make_shared<const Json>(summary));
  return summary;
}

}  // namespace coinwick
