// The censored fit against values computed independently with numpy and
// scipy (data/fit_reference.py, run once; its fixture is data/fit_fixture.csv),
// training and the model file.

#include <Eigen/Core>
#include <atomic>
#include <thread>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "learning/censored_fit.h"
#include "learning/flip_fixture.h"
#include "support/file_bytes.h"
#include "support/io_faults.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The fixture rows: 50 rows over 7 items, 18 of them censored, feature 6
// constant.
std::vector<FillSample> fixture_rows() {
  std::ifstream in(std::string(COINWICK_TEST_DATA) + "/fit_fixture.csv");
  std::string line;
  std::getline(in, line);  // header
  std::vector<FillSample> rows;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    FillSample row;
    std::getline(cells, row.name, ',');
    for (double& v : row.x) {
      std::getline(cells, cell, ',');
      v = std::stod(cell);
    }
    std::getline(cells, cell, ',');
    row.y = std::stod(cell);
    std::getline(cells, cell, ',');
    row.censored = cell == "1";
    rows.push_back(row);
  }
  return rows;
}

void expect_near_all(const Json& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i].get<double>(), want[i], tol) << what << "[" << i << "]";
}

TEST(FlipMills, MatchesTheNormalDistribution) {
  const std::vector<std::pair<double, double>> reference = {
      {-40.0, 0.0},
      {-3.0, 0.004437839042125665},
      {0.0, 0.7978845608028654},
      {1.5, 1.9386771666225433},
      {6.0, 6.158482604544622},
      {6.000001, 6.166667638888893},
      {7.0, 7.142857142857143},
      {40.0, 40.025},
  };
  std::vector<double> a;
  for (const auto& [x, _] : reference) a.push_back(x);
  const std::vector<double> got = FlipModel::_mills(a);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(got[i], reference[i].second, 1e-12 * std::max(1.0, reference[i].second)) << a[i];
  }
  for (double x : {-1e300, -50.0, 29.0, 31.0, 1e300}) EXPECT_TRUE(std::isfinite(FlipModel::_mills({x})[0])) << x;
}

class FlipFit : public FlipFixture {};

TEST_F(FlipFit, CensoredSideMatchesTheReference) {
  auto model = make();
  Json adj;
  const Json entry = model->fit_side(fixture_rows(), adj);
  const double tol = 1e-9;
  EXPECT_EQ(entry["n"], 50);
  EXPECT_EQ(entry["censored"], 18);
  expect_near_all(entry["w"],
                  {0.32642911179615886, -0.20197796657443856, -0.22840528811470262, 0.012298729469803558,
                   0.12096513629137262, 0.024502984195237644, 0.0, 0.21392036485411675},
                  tol, "w");
  EXPECT_NEAR(entry["b"].get<double>(), 0.6324870878980601, tol);
  EXPECT_NEAR(entry["sigma"].get<double>(), 0.612407784884483, tol);
  EXPECT_NEAR(entry["rmse"].get<double>(), 0.6193502828683103, tol);
  expect_near_all(entry["mu"],
                  {5.494101449177617, 0.3241228000810205, 3.064488972873445, 3.2938160922123267, 6.793283287914228,
                   6.651293494152367, 0.75, 4.645403675893494},
                  1e-12, "mu");
  // The constant feature is standardised by 1.0 and gets no weight.
  expect_near_all(entry["sd"],
                  {1.874066651394479, 0.31837138043973506, 1.8232444188736618, 1.7094158871643512,
                   2.2283506284847268, 1.9722163502266885, 1.0, 0.7707358880080463},
                  1e-12, "sd");
  const std::vector<std::pair<std::string, double>> want_adj = {
      {"Item 0", 0.06849117640245618}, {"Item 1", -0.07351570266870411}, {"Item 2", 0.025302598037835487},
      {"Item 3", 0.14572241665000657}, {"Item 4", -0.19773200714947403}, {"Item 5", 0.05107898377483235},
      {"Item 6", -0.026196582687195803},
  };
  ASSERT_EQ(adj.size(), want_adj.size());
  std::size_t i = 0;
  for (const auto& [name, value] : adj.items()) {  // in the order of the items' first rows
    EXPECT_EQ(name, want_adj[i].first);
    EXPECT_NEAR(value.get<double>(), want_adj[i].second, tol) << name;
    ++i;
  }
}

struct Standardised {
  Eigen::MatrixXd Z;
  Eigen::VectorXd y;
};

Standardised standardise(const std::vector<FillSample>& rows) {
  const auto n = static_cast<Eigen::Index>(rows.size());
  Eigen::MatrixXd X(n, 8);
  Eigen::VectorXd y(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < 8; ++j) X(i, j) = rows[static_cast<std::size_t>(i)].x[static_cast<std::size_t>(j)];
    y[i] = rows[static_cast<std::size_t>(i)].y;
  }
  const Eigen::RowVectorXd mu = X.colwise().mean();
  Eigen::RowVectorXd sd(8);
  for (Eigen::Index j = 0; j < 8; ++j) {
    const double v = std::sqrt((X.col(j).array() - mu[j]).square().mean());
    sd[j] = v < 1e-6 ? 1.0 : v;
  }
  return {(X.rowwise() - mu).array().rowwise() / sd.array(), y};
}

TEST(FlipCensoredFit, WithoutCensoringItIsClosedFormRidge) {
  const Standardised s = standardise(fixture_rows());
  const std::vector<bool> none(static_cast<std::size_t>(s.y.size()), false);
  const learning::CensoredFit fit = learning::fit_censored(s.Z, s.y, none, 10.0);
  const std::vector<double> closed_w = {0.3728867357812556,  -0.07650823454358532, -0.2672252533482206,
                                        -0.11539796783063018, -0.18146114286885912, 0.24279391769430866,
                                        0.0,                  0.1610899389717338};
  for (int j = 0; j < 8; ++j) EXPECT_NEAR(fit.w[j], closed_w[static_cast<std::size_t>(j)], 1e-12) << j;
  EXPECT_NEAR(fit.b, 0.06548973300513337, 1e-12);
  EXPECT_NEAR(fit.sigma, 0.8981539881730866, 1e-12);
  EXPECT_LE(fit.iterations, 2);
  EXPECT_EQ(fit.ystar, s.y);
}

TEST(FlipCensoredFit, TheReferenceFitTakesTheSameIterations) {
  const auto rows = fixture_rows();
  const Standardised s = standardise(rows);
  std::vector<bool> cens;
  for (const auto& r : rows) cens.push_back(r.censored);
  const learning::CensoredFit fit = learning::fit_censored(s.Z, s.y, cens, 10.0);
  EXPECT_EQ(fit.iterations, 20);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A censored row's expected value lies above its bound.
    if (rows[i].censored) {
      EXPECT_GT(fit.ystar[static_cast<Eigen::Index>(i)], rows[i].y) << i;
    }
  }
}

TEST(FlipCensoredFit, ZeroPenaltyOnAConstantColumnIsSingular) {
  const Standardised s = standardise(fixture_rows());  // feature 6 is a column of zeros
  const std::vector<bool> none(static_cast<std::size_t>(s.y.size()), false);
  EXPECT_THROW(learning::fit_censored(s.Z, s.y, none, 0.0), learning::FitError);
  Eigen::MatrixXd varying = s.Z;
  varying.col(6) = s.Z.col(0).array().square();
  EXPECT_NO_THROW(learning::fit_censored(varying, s.y, none, 0.0));
}

// Journal and fills for training: `rows` buy orders of varied items and
// snapshots, the first `filled` of them filled after (i + 1) hours.
class FlipTrain : public FlipFixture {
 protected:
  FillRecords journal(FlipModel& model, int rows, int filled, int sells = 0) {
    FillRecords fills;
    fills.open = OpenOrders{};
    for (int i = 0; i < rows + sells; ++i) {
      const bool sell = i >= rows;
      MarketSnapshot s = worked_snapshot();
      s.bid = 100 + 37 * i;
      s.ask = 180 + 41 * i + (i % 3) * 50;
      s.demand = 800 + 111 * i;
      s.supply = 300 + 53 * (i % 5);
      s.volume = volume(5.0 + i, 3.0 + (i % 4), 70.0 + 3 * i, 30.0 + i);
      const double placed = NOW - 100 * 3600 + i * 3600;
      const std::string name = "Item " + std::to_string(i % 4);
      model.record_order(name, i, sell ? "sell" : "buy", static_cast<double>(s.bid + 1), 2 + i % 7, s, "quick",
                         placed);
      if (i < filled || (sell && i - rows < 3)) {
        (sell ? fills.sell : fills.buy).push_back({name, s.bid + 1, placed + 20, placed + (i + 1) * 3600.0});
      }
    }
    return fills;
  }
};

TEST_F(FlipTrain, SidesWithTooFewRowsKeepThePriorOnly) {
  struct Case {
    int rows, filled;
    std::string want;
  };
  const std::vector<Case> cases = {
      {.rows = 2, .filled = 2, .want = "buy: 2 sample(s) (2 filled), prior only"},
      {.rows = 10, .filled = 2, .want = "buy: 10 sample(s) (2 filled), prior only"},
      {.rows = 3, .filled = 3, .want = "buy: 3 sample(s) (0 unfilled), prior off by x"},
  };
  for (const Case& c : cases) {
    auto model = make();
    std::filesystem::remove(model->journal_path);
    const FillRecords fills = journal(*model, c.rows, c.filled);
    const TrainedModel got = model->train(fills, NOW);
    EXPECT_THAT(got.summary, HasSubstr(c.want)) << c.rows << "/" << c.filled;
    EXPECT_THAT(got.summary, HasSubstr("; sell: 0 sample(s) (0 filled), prior only"));
    EXPECT_EQ(got.model["sell"], (Json{{"n", 0}}));
    EXPECT_EQ(got.model["buy"]["n"], c.filled >= 3 ? 3 : 0);
    EXPECT_EQ(got.model["item_adj"].contains("buy"), c.filled >= 3);
  }
}

TEST_F(FlipTrain, TrainingPublishesTheWholeModelAndSavesItAtomically) {
  auto model = make();
  const FillRecords fills = journal(*model, 12, 8, 5);
  const auto before = model->model();
  EXPECT_TRUE(before->map.empty());

  const TrainedModel got = model->train(fills, NOW);
  const Json& m = got.model;
  std::vector<std::string> keys;
  for (const auto& [k, _] : m.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("trained_at", "item_adj", "method", "buy", "sell"));
  std::vector<std::string> side_keys;
  for (const auto& [k, _] : m["buy"].items()) side_keys.push_back(k);
  EXPECT_THAT(side_keys, ElementsAre("n", "w", "b", "mu", "sd", "censored", "sigma", "rmse"));
  EXPECT_DOUBLE_EQ(m["trained_at"].get<double>(), NOW);
  EXPECT_EQ(m["buy"]["n"], 12);
  EXPECT_EQ(m["buy"]["censored"], 4);
  EXPECT_EQ(m["sell"]["n"], 5);
  EXPECT_EQ(got.summary,
            fmt::format("buy: 12 sample(s) (4 unfilled), prior off by x{:.2f} on average; "
                        "sell: 5 sample(s) (2 unfilled), prior off by x{:.2f} on average",
                        std::exp(m["buy"]["b"].get<double>()), std::exp(m["sell"]["b"].get<double>())));

  // In force at once, and on disk in the indent-1 layout.
  EXPECT_EQ(model->model()->map, m);
  EXPECT_EQ(before->map, Json::object());  // an earlier holder keeps its whole model
  EXPECT_EQ(slurp(model->model_path), dump_json(m, JsonStyle::indent1()));
  EXPECT_FALSE(std::filesystem::exists(model->model_path.string() + ".tmp"));
  EXPECT_NE(model->predict("Item 1", worked_snapshot(), 5).buy_hours, 16.25);

  // A new session loads the same correction.
  auto again = make();
  EXPECT_EQ(again->model()->map, m);
  EXPECT_DOUBLE_EQ(again->predict("Item 1", worked_snapshot(), 5).buy_hours,
                   model->predict("Item 1", worked_snapshot(), 5).buy_hours);
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(FlipTrain, PredictionsDuringTrainingSeeOneWholeModel) {
  auto model = make();
  FillRecords fills = journal(*model, 12, 8, 5);
  model->train(fills, NOW);
  const MarketSnapshot s = worked_snapshot();
  const auto old_pred = model->predict("Item 1", s, 5);
  fills.buy.resize(5);
  std::atomic<bool> done{false};
  std::vector<std::pair<double, double>> seen;
  std::thread reader([&] {
    while (!done) {
      const auto p = model->predict("Item 1", s, 5);
      seen.emplace_back(p.buy_hours, p.sell_hours);
    }
  });
  for (int i = 0; i < 20; ++i) model->train(fills, NOW);
  done = true;
  reader.join();
  const auto new_pred = model->predict("Item 1", s, 5);
  ASSERT_NE(new_pred.buy_hours, old_pred.buy_hours);
  for (const auto& [buy, sell] : seen) {
    const bool old_one = buy == old_pred.buy_hours && sell == old_pred.sell_hours;
    const bool new_one = buy == new_pred.buy_hours && sell == new_pred.sell_hours;
    EXPECT_TRUE(old_one || new_one) << buy << " " << sell;
  }
}

TEST_F(FlipTrain, WithoutSaveNothingChanges) {
  auto model = make();
  const FillRecords fills = journal(*model, 12, 8);
  const TrainedModel got = model->train(fills, NOW, std::nullopt, false);
  EXPECT_EQ(got.model["buy"]["n"], 12);
  EXPECT_TRUE(model->model()->map.empty());
  EXPECT_FALSE(std::filesystem::exists(model->model_path));
}

TEST_F(FlipTrain, AFailedSaveLeavesThePreviousFileLoadable) {
  auto model = make();
  FillRecords fills = journal(*model, 12, 8);
  model->train(fills, NOW);
  const std::string saved = slurp(model->model_path);
  fills.buy.pop_back();
  TrainedModel got;
  {
    // A full disk: every write fails.
    test::FailingWrites full_disk;
    got = model->train(fills, NOW + 60);
  }
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], HasSubstr("Could not save the flip model: [Errno 27]"));
  EXPECT_THAT(got.summary, HasSubstr("buy: 12 sample(s)"));
  EXPECT_EQ(model->model()->map, got.model);  // the new model is in force
  EXPECT_EQ(slurp(model->model_path), saved);
  EXPECT_EQ(make()->model()->map, parse_json(saved));
}

TEST_F(FlipTrain, ASingularFitRaisesBeforeAnythingChanges) {
  auto model = make(Json{{"ridge_lambda", 0}});
  // One snapshot for every order: every feature but the quantity is constant.
  FillRecords fills;
  for (int i = 0; i < 6; ++i) {
    const double placed = NOW - 50 * 3600 + i * 3600;
    model->record_order("Ore", 1, "buy", 101, 1 + i, worked_snapshot(), "quick", placed);
    fills.buy.push_back({"Ore", 101, placed, placed + 1800});
  }
  spit(model->model_path, "{\"kept\": true}");
  auto kept = make(Json{{"ridge_lambda", 0}});
  const auto before = kept->model();
  EXPECT_THROW(kept->train(fills, NOW), learning::FitError);
  EXPECT_EQ(kept->model(), before);
  EXPECT_EQ(slurp(kept->model_path), "{\"kept\": true}");
}

TEST_F(FlipTrain, UnreadableModelFilesLoadAsNoModel) {
  for (const char* text : {"", "{\"buy\": {\"n\": 3, \"w\": [0.1,", "\xEF\xBB\xBF{}", "{\"name\": \"\xff\"}"}) {
    std::filesystem::create_directories(folder_ / "ml");
    spit(folder_ / "ml" / "flip_model.json", text);
    auto model = make();
    EXPECT_EQ(model->_load_model(), Json::object()) << text;
    EXPECT_DOUBLE_EQ(model->predict("X", worked_snapshot(), 5).buy_hours, 16.25) << text;
  }
  std::filesystem::remove(folder_ / "ml" / "flip_model.json");
  EXPECT_EQ(make()->_load_model(), Json::object());
}

}  // namespace
}  // namespace coinwick::test
