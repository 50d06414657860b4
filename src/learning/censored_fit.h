#pragma once
// The censored (Tobit-type) ridge regression behind the fill-time model's
// correction: a normal linear model of which some targets are known only to
// lie above their value, fitted by expectation-maximisation.

#include <stdexcept>
#include <vector>

#include <Eigen/Core>

namespace coinwick::learning {

// The fit's linear system could not be solved (singular, possible only with
// a ridge penalty of 0).
class FitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The inverse Mills ratio of the standard normal (density over upper tail),
// element by element; above 6 the asymptotic form a + 1/a. Finite for every
// finite input.
Eigen::ArrayXd mills(const Eigen::ArrayXd& a);

struct CensoredFit {
  Eigen::VectorXd w;
  double b = 0.0;
  double sigma = 1.0;
  // The targets, each censored one replaced by its expected value.
  Eigen::VectorXd ystar;
  int iterations = 0;
};

// y = Z·w + b + e, e ~ N(0, sigma²), cens[i] true where y[i] is only a lower
// bound; every weight has the ridge penalty `lambda`, the intercept none. At
// most `iters` iterations; stops once the parameters move less than 1e-6.
// Throws FitError when ZᵀZ + λI cannot be factored.
CensoredFit fit_censored(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y, const std::vector<bool>& cens,
                         double lambda, int iters = 200);

}  // namespace coinwick::learning
