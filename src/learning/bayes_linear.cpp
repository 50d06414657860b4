#include "learning/bayes_linear.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Cholesky>
#include <Eigen/Dense>

#include "common/rng.h"

namespace coinwick {

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

constexpr double SD_FLOOR = 1e-06;
constexpr double JITTER = 1e-09;

std::vector<double> numbers(const Json& d, const char* key, size_t expected) {
  const Json& v = d.at(key);
  if (!v.is_array() || (expected && v.size() != expected))
    throw ParseError(std::string("policy model: '") + key + "' has the wrong shape");
  std::vector<double> out;
  out.reserve(v.size());
  for (const Json& x : v) {
    if (!x.is_number()) throw ParseError(std::string("policy model: '") + key + "' holds a non-number");
    out.push_back(x.get<double>());
  }
  return out;
}

}  // namespace

BayesLinear& BayesLinear::fit(const std::vector<std::vector<double>>& X, const std::vector<double>& y,
                              const std::vector<double>& w) {
  const size_t rows = X.size();
  if (rows == 0) throw std::invalid_argument("cannot fit on no rows");
  if (y.size() != rows || w.size() != rows) throw std::invalid_argument("rows, targets and weights differ in count");
  const size_t p = X.front().size();
  Matrix Xm(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(p));
  for (size_t i = 0; i < rows; ++i) {
    if (X[i].size() != p) throw std::invalid_argument("feature rows differ in length");
    for (size_t j = 0; j < p; ++j) {
      if (!std::isfinite(X[i][j])) throw std::invalid_argument("a feature value is not finite");
      Xm(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = X[i][j];
    }
    if (!std::isfinite(y[i])) throw std::invalid_argument("a target value is not finite");
    if (!std::isfinite(w[i]) || w[i] < 0) throw std::invalid_argument("a sample weight is negative or not finite");
  }
  const Vector yv = Eigen::Map<const Vector>(y.data(), static_cast<Eigen::Index>(rows));
  const Vector wv = Eigen::Map<const Vector>(w.data(), static_cast<Eigen::Index>(rows));

  const Eigen::RowVectorXd muv = Xm.colwise().mean();
  Eigen::RowVectorXd sdv = ((Xm.rowwise() - muv).array().square().colwise().sum() / static_cast<double>(rows)).sqrt();
  for (Eigen::Index j = 0; j < sdv.size(); ++j)
    if (sdv(j) < SD_FLOOR) sdv(j) = 1.0;

  const auto k = static_cast<Eigen::Index>(p + 1);
  Matrix Z(static_cast<Eigen::Index>(rows), k);
  Z.col(0).setOnes();
  Z.rightCols(k - 1) = (Xm.rowwise() - muv).array().rowwise() / sdv.array();

  const double beta = 1.0 / (noise * noise);
  const Matrix Zw = Z.array().colwise() * wv.array();
  const Matrix A = alpha * Matrix::Identity(k, k) + beta * (Zw.transpose() * Z);
  // The inverse through the Cholesky factor; a precision that is not
  // positive definite (bad settings) must not become silent garbage.
  const Eigen::LLT<Matrix> llt(A);
  if (llt.info() != Eigen::Success) throw std::runtime_error("policy model: the posterior precision is not positive definite");
  Matrix C = llt.solve(Matrix::Identity(k, k));
  C = (0.5 * (C + C.transpose())).eval();
  const Vector mv = (beta * C) * (Zw.transpose() * yv);
  if (!C.allFinite() || !mv.allFinite()) throw std::runtime_error("policy model: the fit gave non-finite weights");

  mu = std::vector<double>(muv.data(), muv.data() + muv.size());
  sd = std::vector<double>(sdv.data(), sdv.data() + sdv.size());
  m = std::vector<double>(mv.data(), mv.data() + mv.size());
  cov = std::vector<double>(C.data(), C.data() + C.size());
  n = static_cast<int64_t>(rows);
  return *this;
}

std::vector<double> BayesLinear::_z(const std::vector<double>& x) const {
  std::vector<double> z(x.size() + 1);
  z[0] = 1.0;
  for (size_t j = 0; j < x.size(); ++j) z[j + 1] = (x[j] - (*mu)[j]) / (*sd)[j];
  return z;
}

double BayesLinear::score(const std::vector<double>& x, const std::vector<double>& weights) const {
  if (x.size() + 1 != weights.size() || !mu || mu->size() != x.size())
    throw std::invalid_argument("policy model: a feature row does not fit the model");
  const std::vector<double> z = _z(x);
  double s = 0.0;
  for (size_t j = 0; j < z.size(); ++j) s += z[j] * weights[j];
  return s;
}

double BayesLinear::mean(const std::vector<double>& x) const { return m ? score(x, *m) : 0.0; }

std::optional<std::vector<double>> BayesLinear::sample_weights(Rng& rng, double temperature) const {
  if (!m) return std::nullopt;
  const auto k = static_cast<Eigen::Index>(m->size());
  const Matrix C = Eigen::Map<const Matrix>(cov->data(), k, k) + JITTER * Matrix::Identity(k, k);
  const Eigen::LLT<Matrix> llt(C);
  if (llt.info() != Eigen::Success) throw std::runtime_error("policy model: the posterior covariance cannot be factorised");
  Vector e(k);
  for (Eigen::Index j = 0; j < k; ++j) e(j) = rng.gauss(0.0, 1.0);
  const Vector draw = Eigen::Map<const Vector>(m->data(), k) + (temperature * Matrix(llt.matrixL())) * e;
  return std::vector<double>(draw.data(), draw.data() + draw.size());
}

Json BayesLinear::to_dict() const {
  if (!m) return Json::object();
  const size_t k = m->size();
  Json rows = Json::array();
  for (size_t r = 0; r < k; ++r)
    rows.push_back(Json(std::vector<double>(cov->begin() + static_cast<std::ptrdiff_t>(r * k),
                                            cov->begin() + static_cast<std::ptrdiff_t>((r + 1) * k))));
  Json d = Json::object();
  d["mu"] = *mu;
  d["sd"] = *sd;
  d["m"] = *m;
  d["cov"] = std::move(rows);
  d["n"] = n;
  return d;
}

BayesLinear BayesLinear::from_dict(const Json& d) {
  BayesLinear model;
  if (d.is_null() || (d.is_object() && d.empty())) return model;
  if (!d.is_object()) throw ParseError("policy model: the stored form is not an object");
  try {
    std::vector<double> mu = numbers(d, "mu", 0);
    const size_t p = mu.size();
    std::vector<double> sd = numbers(d, "sd", p);
    std::vector<double> m = numbers(d, "m", p + 1);
    const Json& rows = d.at("cov");
    if (!rows.is_array() || rows.size() != p + 1) throw ParseError("policy model: 'cov' has the wrong shape");
    std::vector<double> cov;
    cov.reserve((p + 1) * (p + 1));
    for (const Json& row : rows) {
      if (!row.is_array() || row.size() != p + 1) throw ParseError("policy model: 'cov' has the wrong shape");
      for (const Json& x : row) {
        if (!x.is_number()) throw ParseError("policy model: 'cov' holds a non-number");
        cov.push_back(x.get<double>());
      }
    }
    const Json& n = d.at("n");
    if (!n.is_number_integer()) throw ParseError("policy model: 'n' is not a whole number");
    model.mu = std::move(mu);
    model.sd = std::move(sd);
    model.m = std::move(m);
    model.cov = std::move(cov);
    model.n = n.get<int64_t>();
  } catch (const Json::out_of_range& e) {
    throw ParseError(std::string("policy model: a key is missing (") + e.what() + ")");
  }
  return model;
}

}  // namespace coinwick
