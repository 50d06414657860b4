#pragma once
// BayesLinear: Bayesian linear regression over standardised feature columns
// with an intercept, keeping the exact Gaussian posterior of its weights so
// that a chooser can score candidates with one weight vector drawn from it.
//
// A model is fitted once and then only read: training always fits a fresh
// model and swaps the reference, so a model a reader holds never changes.

#include <optional>
#include <vector>

#include "common/json_io.h"

namespace coinwick {

class Rng;

class BayesLinear {
 public:
  explicit BayesLinear(double alpha = 2.0, double noise = 0.25) : alpha(alpha), noise(noise) {}

  double alpha;
  double noise;
  std::optional<std::vector<double>> mu;
  std::optional<std::vector<double>> sd;
  // Intercept first, then one weight per feature.
  std::optional<std::vector<double>> m;
  // (p+1) x (p+1), row by row.
  std::optional<std::vector<double>> cov;
  int64_t n = 0;

  bool fitted() const { return m.has_value(); }

  // Fits on n >= 1 rows of p features with sample weights (each finite and
  // not negative). Throws std::invalid_argument on ragged, empty or
  // non-finite input and std::runtime_error when the posterior precision is
  // not positive definite; the model is unchanged then.
  BayesLinear& fit(const std::vector<std::vector<double>>& X, const std::vector<double>& y,
                   const std::vector<double>& w);

  // 1.0, then each feature standardised.
  std::vector<double> _z(const std::vector<double>& x) const;
  // Posterior-mean prediction; 0.0 when unfitted.
  double mean(const std::vector<double>& x) const;
  // One draw from the posterior; none when unfitted. Throws
  // std::runtime_error when the covariance cannot be factorised.
  std::optional<std::vector<double>> sample_weights(Rng& rng, double temperature = 1.0) const;
  double score(const std::vector<double>& x, const std::vector<double>& weights) const;

  // {} when unfitted, else {mu, sd, m, cov, n}.
  Json to_dict() const;
  // A fitted model from a stored form, an unfitted one from {} or null.
  // Throws ParseError when a key is missing or a shape does not fit.
  static BayesLinear from_dict(const Json& d);
};

}  // namespace coinwick
