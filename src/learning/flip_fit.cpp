// The censored fit, training and the model file.

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "learning/censored_fit.h"
#include "learning/flip_model.h"

namespace coinwick {

namespace learning {

Eigen::ArrayXd mills(const Eigen::ArrayXd& a) {
  static const double SQRT2 = std::sqrt(2.0);
  static const double SQRT2PI = std::sqrt(2.0 * M_PI);
  Eigen::ArrayXd out(a.size());
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    const double v = a[i];
    if (v > 6.0) {
      // Far in the tail the exact ratio loses its precision; the asymptotic
      // form is exact to the digits that matter there.
      out[i] = v + 1.0 / std::max(v, 1e-9);
    } else {
      const double tail = 0.5 * std::erfc(std::min(v, 30.0) / SQRT2);
      const double pdf = std::exp(-0.5 * v * v) / SQRT2PI;
      out[i] = pdf / std::max(tail, 1e-300);
    }
  }
  return out;
}

CensoredFit fit_censored(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y, const std::vector<bool>& cens,
                         double lambda, int iters) {
  const Eigen::Index n = Z.rows();
  const Eigen::Index k = Z.cols();
  std::vector<Eigen::Index> censored_rows, observed_rows;
  for (Eigen::Index i = 0; i < n; ++i) (cens[static_cast<std::size_t>(i)] ? censored_rows : observed_rows).push_back(i);

  CensoredFit fit;
  fit.w = Eigen::VectorXd::Zero(k);
  if (observed_rows.empty()) {
    fit.b = n > 0 ? y.mean() : 0.0;
  } else {
    double sum = 0.0;
    for (Eigen::Index i : observed_rows) sum += y[i];
    fit.b = sum / static_cast<double>(observed_rows.size());
  }
  fit.sigma = 1.0;
  if (observed_rows.size() > 2) {
    double ss = 0.0;
    for (Eigen::Index i : observed_rows) ss += (y[i] - fit.b) * (y[i] - fit.b);
    fit.sigma = std::sqrt(ss / static_cast<double>(observed_rows.size()));
  }
  fit.sigma = std::max(fit.sigma, 0.1);
  fit.ystar = y;

  // The system matrix never changes during the fit: factor it once.
  const Eigen::MatrixXd A = Z.transpose() * Z + lambda * Eigen::MatrixXd::Identity(k, k);
  const Eigen::LLT<Eigen::MatrixXd> solver(A);
  if (solver.info() != Eigen::Success) throw FitError("Singular matrix");

  const auto nc = static_cast<Eigen::Index>(censored_rows.size());
  Eigen::ArrayXd a(nc), var_c(nc);
  // The fitted values of the current parameters; each iteration's m_new is
  // the next iteration's m, so one product per iteration serves both.
  Eigen::VectorXd m = (Z * fit.w).array() + fit.b;
  Eigen::VectorXd ystar(n);
  for (int it = 0; it < iters; ++it) {
    for (Eigen::Index j = 0; j < nc; ++j) {
      const Eigen::Index i = censored_rows[static_cast<std::size_t>(j)];
      a[j] = (y[i] - m[i]) / fit.sigma;
    }
    // Only censored rows take the ratio: the observed rows keep their y.
    const Eigen::ArrayXd lmb = mills(a);
    ystar = y;
    for (Eigen::Index j = 0; j < nc; ++j) {
      const Eigen::Index i = censored_rows[static_cast<std::size_t>(j)];
      ystar[i] = m[i] + fit.sigma * lmb[j];
      var_c[j] = fit.sigma * fit.sigma * std::max(1.0 + a[j] * lmb[j] - lmb[j] * lmb[j], 1e-6);
    }
    const double b_new = ystar.mean();
    const Eigen::VectorXd w_new = solver.solve(Z.transpose() * (ystar.array() - b_new).matrix());
    Eigen::VectorXd m_new = (Z * w_new).array() + b_new;
    double s2 = ((ystar - m_new).array().square()).sum();
    for (Eigen::Index j = 0; j < nc; ++j) s2 += var_c[j];
    const double sigma_new = std::max(std::sqrt(s2 / static_cast<double>(n)), 0.1);
    const double w_step = k > 0 ? (w_new - fit.w).cwiseAbs().maxCoeff() : 0.0;
    const double step = std::fabs(b_new - fit.b) + w_step + std::fabs(sigma_new - fit.sigma);
    fit.w = w_new;
    fit.b = b_new;
    fit.sigma = sigma_new;
    fit.iterations = it + 1;
    m = std::move(m_new);
    if (step < 1e-6) break;
  }
  if (fit.iterations > 0) fit.ystar = std::move(ystar);
  return fit;
}

}  // namespace learning

namespace {

Json to_json(const Eigen::VectorXd& v) {
  Json out = Json::array();
  for (Eigen::Index i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

}  // namespace

std::vector<double> FlipModel::_mills(const std::vector<double>& a) {
  const Eigen::ArrayXd out = learning::mills(Eigen::Map<const Eigen::ArrayXd>(a.data(), static_cast<Eigen::Index>(a.size())));
  return {out.data(), out.data() + out.size()};
}

Json FlipModel::fit_side(const std::vector<FillSample>& rows, Json& item_adj) const {
  const auto n = static_cast<Eigen::Index>(rows.size());
  const auto k = static_cast<Eigen::Index>(FEATURE_COUNT);
  Eigen::MatrixXd X(n, k);
  Eigen::VectorXd y(n);
  std::vector<bool> cens(rows.size());
  int64_t censored = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const FillSample& row = rows[static_cast<std::size_t>(i)];
    for (Eigen::Index j = 0; j < k; ++j) X(i, j) = row.x[static_cast<std::size_t>(j)];
    y[i] = row.y;
    cens[static_cast<std::size_t>(i)] = row.censored;
    censored += row.censored ? 1 : 0;
  }

  const Eigen::VectorXd mu = X.colwise().mean().transpose();
  Eigen::VectorXd sd(k);
  for (Eigen::Index j = 0; j < k; ++j) {
    const double v = std::sqrt((X.col(j).array() - mu[j]).square().mean());
    // A feature that never varies has nothing to standardise by.
    sd[j] = v < 1e-6 ? 1.0 : v;
  }
  const Eigen::MatrixXd Z = (X.rowwise() - mu.transpose()).array().rowwise() / sd.transpose().array();

  const learning::CensoredFit fit = learning::fit_censored(Z, y, cens, cfg.ridge_lambda);
  const Eigen::VectorXd resid = fit.ystar - ((Z * fit.w).array() + fit.b).matrix();

  // Each item's mean residual, shrunk toward 0 by item_shrink pseudo-rows.
  std::vector<std::pair<std::string, std::pair<double, int64_t>>> items;
  std::unordered_map<std::string, std::size_t> index;
  double filled_ss = 0.0;
  int64_t filled = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const FillSample& row = rows[static_cast<std::size_t>(i)];
    const auto [it, added] = index.try_emplace(row.name, items.size());
    if (added) items.push_back({row.name, {0.0, 0}});
    auto& [sum, count] = items[it->second].second;
    sum += resid[i];
    ++count;
    if (!row.censored) {
      filled_ss += resid[i] * resid[i];
      ++filled;
    }
  }
  item_adj = Json::object();
  for (const auto& [name, totals] : items) {
    item_adj[name] = totals.first / (static_cast<double>(totals.second) + cfg.item_shrink);
  }

  Json entry = Json::object();
  entry["n"] = static_cast<int64_t>(n);
  entry["w"] = to_json(fit.w);
  entry["b"] = fit.b;
  entry["mu"] = to_json(mu);
  entry["sd"] = to_json(sd);
  entry["censored"] = censored;
  entry["sigma"] = fit.sigma;
  entry["rmse"] = filled > 0 ? std::sqrt(filled_ss / static_cast<double>(filled)) : 0.0;
  return entry;
}

TrainedModel FlipModel::train(const FillRecords& fills, std::optional<double> now_given,
                              std::optional<double> before, bool save) {
  if (const std::optional<double> whole = fills_whole_since(fills)) {
    if (!std::isfinite(*whole)) {
      print("Flip model: the trade history could not be read whole and holds no fill; keeping the last model.");
      TrainedModel kept;
      kept.summary = "kept the last model";
      if (const std::shared_ptr<const LearnedModel> held = model_.load()) kept.model = held->map;
      return kept;
    }
    print(fmt::format("Flip model: the trade history was read only back to {} UTC; training on the orders placed "
                      "after it.",
                      format_utc_time(*whole, "%Y-%m-%d %H:%M:%S")));
  }
  const TrainingSamples data = samples(fills, now_given, before);
  Json model = Json::object();
  model["trained_at"] = now();
  model["item_adj"] = Json::object();
  model["method"] = "censored";
  std::vector<std::string> parts;
  for (const auto& [side, rows] : {std::pair<const char*, const std::vector<FillSample>*>{"buy", &data.buy},
                                   {"sell", &data.sell}}) {
    const auto n_filled = std::count_if(rows->begin(), rows->end(), [](const FillSample& r) { return !r.censored; });
    if (rows->size() < 3 || n_filled < 3) {
      model[side] = Json{{"n", 0}};
      parts.push_back(fmt::format("{}: {} sample(s) ({} filled), prior only", side, rows->size(), n_filled));
      continue;
    }
    Json adj;
    Json entry = fit_side(*rows, adj);
    model["item_adj"][side] = std::move(adj);
    parts.push_back(fmt::format("{}: {} sample(s) ({} unfilled), prior off by x{:.2f} on average", side,
                                rows->size(), entry["censored"].get<int64_t>(), std::exp(entry["b"].get<double>())));
    model[side] = std::move(entry);
  }

  TrainedModel out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.summary += (i ? "; " : "") + parts[i];
  if (!save) {
    out.model = std::move(model);
    return out;
  }
  // The whole new model first, then one swap: a prediction on another thread
  // sees the old model or the new one.
  model_.store(LearnedModel::from_map(model));
  try {
    // Through a temporary file: a crash or a full disk mid-write must not
    // cost the model learned so far.
    write_json_file(model_path, model, JsonStyle::indent1());
  } catch (const IoError& e) {
    print(std::string("Could not save the flip model: ") + e.what());
  }
  out.model = std::move(model);
  return out;
}

Json FlipModel::_load_model() const {
  if (!std::filesystem::exists(model_path)) return Json::object();
  const std::string text = read_file_or_throw(model_path);
  std::string why;
  try {
    Json map = parse_json(text);
    if (!map.is_object()) {
      why = "it does not hold an object";
    } else {
      // A side the prediction cannot use would fail every prediction, and
      // with it every flip plan, until the next training.
      const auto learned = LearnedModel::from_map(map);
      const std::optional<std::string>& error = learned->buy.error ? learned->buy.error : learned->sell.error;
      if (!error) return map;
      why = *error;
    }
  } catch (const JsonParseError&) {
    why = "it does not parse";
  }
  // Kept for the user, out of the way of the next training's save.
  const auto moved = move_aside_unreadable(model_path);
  print("WARNING: Flip model file " + model_path.string() + " could not be used (" + why + ")" +
        (moved ? "; kept as " + moved->string() : "; it could not be moved aside") + ", starting anew.");
  return Json::object();
}

}  // namespace coinwick
