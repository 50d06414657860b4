#include "learning/bayes_linear.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "common/rng.h"

namespace coinwick::test {
namespace {

// The data of data/bayes_linear_reference.py.
struct Reference {
  std::vector<std::vector<double>> X;
  std::vector<double> y, w;
  Reference() {
    for (int i = 0; i < 40; ++i) {
      std::vector<double> row;
      for (int j = 0; j < 15; ++j)
        row.push_back(j < 14 ? std::sin(0.37 * (i + 1) * (j + 1)) + 0.05 * j * std::cos(i) : 2.5);
      y.push_back(0.1 * std::sin(0.5 * i) + 0.02 * row[0]);
      w.push_back(0.5 + 0.25 * (i % 3));
      X.push_back(std::move(row));
    }
  }
};

// Output of data/bayes_linear_reference.py (numpy, explicit inverse).
constexpr double REF_M[] = {0.0038775107280491442,  0.0062308306219936655,  -0.006442633611267775,
                            0.002565942418998152,   0.017250625361073434,   -0.009839804397500627,
                            0.0019063712684498826,  -0.0008437104810925383, -0.004890561207190675,
                            -0.0033956370188263614, -0.015124868651838484,  0.00265398643544549,
                            -0.006204474842474148,  0.01383644673359111,    0.0064825045668217614,
                            0.0};
constexpr double REF_COV_DIAG[] = {0.002129382423441935, 0.0020952370113665707, 0.0021919574007376007,
                                   0.060458483904774624, 0.05634813079116482,   0.05661800580108534,
                                   0.060468447860185646, 0.05516035158325874,   0.05177781899508192,
                                   0.0525005439870662,   0.06064185126907918,   0.07197780716923065,
                                   0.06763564113705207,  0.07331845569827196,   0.08176987367800405,
                                   0.5};
constexpr double REF_COV_0_5 = 0.000265297356410871;
constexpr double REF_MEAN_X3 = -0.007666159363256351;

TEST(BayesLinear, MatchesTheIndependentReference) {
  const Reference r;
  BayesLinear model;
  EXPECT_EQ(&model.fit(r.X, r.y, r.w), &model);
  ASSERT_TRUE(model.fitted());
  EXPECT_EQ(model.n, 40);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_NEAR((*model.m)[k], REF_M[k], 1e-12) << k;
    EXPECT_NEAR((*model.cov)[k * 16 + k], REF_COV_DIAG[k], 1e-12) << k;
  }
  EXPECT_NEAR((*model.cov)[5], REF_COV_0_5, 1e-12);
  EXPECT_EQ((*model.cov)[5], (*model.cov)[5 * 16]);  // symmetric
  // The constant column is divided by 1.0, not by its (zero) spread.
  EXPECT_EQ((*model.sd)[14], 1.0);
  std::vector<double> x = r.X[3];
  for (double& v : x) v += 0.1;
  EXPECT_NEAR(model.mean(x), REF_MEAN_X3, 1e-12);
}

TEST(BayesLinear, SpreadFloorAppliesStrictlyBelowOneMillionth) {
  // Deviations of exactly +-1e-06: the column keeps its own spread.
  EXPECT_EQ(BayesLinear().fit({{0.0}, {2e-06}}, {0, 1}, {1, 1}).sd->at(0), 1e-06);
  EXPECT_EQ(BayesLinear().fit({{0.0}, {1.8e-06}}, {0, 1}, {1, 1}).sd->at(0), 1.0);
}

TEST(BayesLinear, EqualWeightsGiveTheRidgeSolution) {
  const Reference r;
  BayesLinear model;
  model.fit(r.X, r.y, std::vector<double>(40, 1.0));
  // (Z^T Z + alpha/beta I) m = Z^T y, checked row by row.
  const double lambda = 2.0 * 0.25 * 0.25;
  for (size_t a = 0; a < 16; ++a) {
    double lhs = lambda * (*model.m)[a], rhs = 0.0;
    for (size_t i = 0; i < 40; ++i) {
      const auto z = model._z(r.X[i]);
      double zm = 0.0;
      for (size_t b = 0; b < 16; ++b) zm += z[b] * (*model.m)[b];
      lhs += z[a] * zm;
      rhs += z[a] * r.y[i];
    }
    EXPECT_NEAR(lhs, rhs, 1e-9) << a;
  }
}

TEST(BayesLinear, UnfittedAndStoredForms) {
  BayesLinear blank;
  Rng rng(1);
  EXPECT_EQ(blank.mean({1.0, 2.0}), 0.0);
  EXPECT_FALSE(blank.sample_weights(rng));
  EXPECT_EQ(blank.to_dict(), Json::object());
  EXPECT_FALSE(BayesLinear::from_dict(Json::object()).fitted());
  EXPECT_FALSE(BayesLinear::from_dict(Json()).fitted());

  const Reference r;
  BayesLinear model(3.0, 0.5);
  model.fit(r.X, r.y, r.w);
  const Json stored = model.to_dict();
  EXPECT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored.begin().key(), "mu");
  const BayesLinear back = BayesLinear::from_dict(parse_json(dump_json(stored)));
  EXPECT_EQ(back.alpha, 2.0);
  EXPECT_EQ(back.noise, 0.25);
  EXPECT_EQ(back.mean(r.X[7]), model.mean(r.X[7]));
  Json missing = stored;
  missing.erase("cov");
  EXPECT_THROW(BayesLinear::from_dict(missing), ParseError);
}

TEST(BayesLinear, DrawsFromThePosterior) {
  const Reference r;
  BayesLinear model;
  model.fit(r.X, r.y, r.w);
  Rng rng(5);
  double mean_w0 = 0.0;
  const int draws = 4000;
  for (int k = 0; k < draws; ++k) mean_w0 += (*model.sample_weights(rng))[0] / draws;
  EXPECT_NEAR(mean_w0, REF_M[0], 4 * std::sqrt(REF_COV_DIAG[0] / draws));
}

TEST(BayesLinear, RefusesInputThatWouldGiveGarbage) {
  const Reference r;
  std::vector<double> w = r.w;
  w[3] = std::numeric_limits<double>::quiet_NaN();
  BayesLinear model;
  EXPECT_THROW(model.fit(r.X, r.y, w), std::invalid_argument);
  w[3] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(model.fit(r.X, r.y, w), std::invalid_argument);
  EXPECT_FALSE(model.fitted());
  // A negative prior precision makes the posterior precision indefinite.
  BayesLinear bad(-100.0);
  EXPECT_THROW(bad.fit(r.X, r.y, r.w), std::runtime_error);
  EXPECT_FALSE(bad.fitted());
  // A stored covariance that is not positive definite cannot be sampled.
  Json stored = BayesLinear().fit(r.X, r.y, r.w).to_dict();
  stored["cov"][0][0] = -1.0;
  Rng rng(2);
  EXPECT_THROW(BayesLinear::from_dict(stored).sample_weights(rng), std::runtime_error);
}

}  // namespace
}  // namespace coinwick::test
