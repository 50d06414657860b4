// The fee rule in net form, fill rates, the prior, the flip economics, the
// features and the prediction with and without a learned correction.

#include <cmath>

#include <gmock/gmock.h>

#include "common/errors.h"
#include "learning/flip_fixture.h"
#include "market/trade_fees.h"
#include "support/file_bytes.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FlipPrediction : public FlipFixture {
 protected:
  // A model file whose sides are given as JSON, loaded by a new model.
  std::unique_ptr<FlipModel> with_model(const std::string& model_json, const Json& config = Json()) {
    std::filesystem::create_directories(folder_ / "ml");
    spit(folder_ / "ml" / "flip_model.json", model_json);
    return make(config);
  }
};

MarketSnapshot snap_of(int64_t bid, int64_t ask, int64_t demand = 0, int64_t supply = 0,
                       std::optional<VolumeRecord> volume = std::nullopt) {
  MarketSnapshot s;
  s.bid = bid;
  s.ask = ask;
  s.demand = demand;
  s.supply = supply;
  s.volume = volume;
  return s;
}

TEST(AfterFee, KeepsTheSaleLessTheFeeRule) {
  struct Case {
    int64_t gross, net;
  };
  const Case cases[] = {
      {.gross = 0, .net = 0},
      {.gross = -5, .net = 0},
      {.gross = 1, .net = -1},
      {.gross = 2, .net = 0},
      {.gross = 10, .net = 8},
      {.gross = 30, .net = 25},
      {.gross = 50, .net = 43},
      {.gross = 100, .net = 85},
      {.gross = 129, .net = 110},
      {.gross = 149, .net = 127},
      {.gross = 150, .net = 127},
      {.gross = 250, .net = 213},
  };
  for (const auto& [gross, net] : cases) {
    EXPECT_EQ(after_fee(gross), net) << gross;
    if (gross > 0) {
      EXPECT_EQ(after_fee(gross), gross - market::sale_fees(gross)) << gross;
    }
  }
}

TEST(FlipRates, BlendVolumesAndFallBackToDepth) {
  struct Case {
    const char* what;
    MarketSnapshot snap;
    FillRates want;
  };
  const std::vector<Case> cases = {
      {.what = "both sides counted",
       .snap = worked_snapshot(),
       .want = {.buy = 15.0, .sell = 7.0, .volume_known = true}},
      {.what = "only a 7-day buy count",
       .snap = snap_of(0, 0, 50, 0, volume(std::nullopt, std::nullopt, 70, std::nullopt)),
       .want = {.buy = 10.0, .sell = 0.0, .volume_known = false}},
      {.what = "no counts",
       .snap = snap_of(0, 0, 1000, 300),
       .want = {.buy = 6.0, .sell = 6.0, .volume_known = false}},
      {.what = "counts of 0 are known rates",
       .snap = snap_of(0, 0, 1000, 300, volume(0, 0, 0, 0)),
       .want = {.buy = 0.0, .sell = 0.0, .volume_known = true}},
      {.what = "negative counts floor at 0 when both known",
       .snap = snap_of(0, 0, 0, 0, volume(-4, 2, std::nullopt, std::nullopt)),
       .want = {.buy = 0.0, .sell = 2.0, .volume_known = true}},
  };
  for (const Case& c : cases) {
    const FillRates got = FlipModel::rates(c.snap);
    EXPECT_DOUBLE_EQ(got.buy, c.want.buy) << c.what;
    EXPECT_DOUBLE_EQ(got.sell, c.want.sell) << c.what;
    EXPECT_EQ(got.volume_known, c.want.volume_known) << c.what;
  }
}

TEST_F(FlipPrediction, PriorAndMaxQuantityInvertEachOther) {
  auto model = make();
  const MarketSnapshot s = worked_snapshot();
  PriorHours p = model->prior_hours(s, 5);
  EXPECT_DOUBLE_EQ(p.buy, 16.25);
  EXPECT_NEAR(p.sell, 34.535714285714285, 1e-12);
  p = model->prior_hours(snap_of(0, 0, 0, 0, volume(0, 1, std::nullopt, std::nullopt)), 1);
  EXPECT_DOUBLE_EQ(p.buy, 480.25);
  p = model->prior_hours(s, 0);
  EXPECT_DOUBLE_EQ(p.buy, 0.25);
  EXPECT_DOUBLE_EQ(p.sell, 0.25);

  EXPECT_EQ(model->max_qty_for(s, 24), 7);
  EXPECT_EQ(model->max_qty_for(s, 6), 1);
  EXPECT_EQ(model->max_qty_for(s, 0.1), 1);
  EXPECT_EQ(model->max_qty_for(snap_of(0, 0), 24), 1);
}

TEST(FlipEconomicsTable, CostProceedsAndReturn) {
  struct Case {
    int64_t bid, ask;
    FlipEconomics want;
  };
  const std::vector<Case> cases = {
      {.bid = 100, .ask = 150, .want = {.unit_cost = 101, .proceeds = 127, .roi = 26.0 / 101.0}},
      {.bid = 0, .ask = 0, .want = {.unit_cost = 1, .proceeds = 0, .roi = -1.0}},
      {.bid = 0, .ask = 2, .want = {.unit_cost = 1, .proceeds = -1, .roi = -2.0}},
      {.bid = 5, .ask = 1, .want = {.unit_cost = 6, .proceeds = 0, .roi = -1.0}},
  };
  for (const Case& c : cases) {
    const FlipEconomics got = FlipModel::economics(snap_of(c.bid, c.ask));
    EXPECT_EQ(got.unit_cost, c.want.unit_cost) << c.bid << "/" << c.ask;
    EXPECT_EQ(got.proceeds, c.want.proceeds) << c.bid << "/" << c.ask;
    EXPECT_DOUBLE_EQ(got.roi, c.want.roi) << c.bid << "/" << c.ask;
  }
}

TEST_F(FlipPrediction, WithoutAModelThePredictionIsThePrior) {
  auto model = make();
  const FlipFeatures x = model->features(worked_snapshot(), 5);
  const FlipFeatures want = {4.605170185988092, 0.25742574257425743, 2.772588722239781, 2.0794415416798357,
                             6.90875477931522,  5.707110264748875,   1.2016445145663448, 1.6094379124341003};
  for (std::size_t j = 0; j < FEATURE_COUNT; ++j) EXPECT_NEAR(x[j], want[j], 1e-12) << FEATURES[j];

  const coinwick::FlipPrediction p = model->predict("Mithril Ore", worked_snapshot(), 5);
  EXPECT_EQ(p.qty, 5);
  EXPECT_DOUBLE_EQ(p.buy_hours, 16.25);
  EXPECT_NEAR(p.sell_hours, 34.535714285714285, 1e-12);
  EXPECT_NEAR(p.cycle_hours, 50.785714285714285, 1e-12);
  EXPECT_NEAR(p.roi, 0.25742574257425743, 1e-15);
  EXPECT_EQ(p.unit_cost, 101);
  EXPECT_EQ(p.unit_profit, 26);
  EXPECT_NEAR(p.daily_return, 0.1216522, 1e-6);
  EXPECT_DOUBLE_EQ(p.prior_buy_hours, 16.25);
  EXPECT_NEAR(p.prior_sell_hours, 34.535714285714285, 1e-12);
  EXPECT_TRUE(p.volume_known);

  // No ask: the whole cost is lost.
  const coinwick::FlipPrediction no_ask = model->predict("", snap_of(100, 0, 10, 10), 2);
  EXPECT_DOUBLE_EQ(no_ask.roi, -1.0);
  EXPECT_EQ(no_ask.unit_profit, -101);
  EXPECT_LT(no_ask.daily_return, 0.0);
  EXPECT_DOUBLE_EQ(model->features(snap_of(100, 0), 2)[1], -1.0);
  // A quantity of 0: the latency alone.
  const coinwick::FlipPrediction none = model->predict("", worked_snapshot(), 0);
  EXPECT_DOUBLE_EQ(none.buy_hours, 0.25);
  EXPECT_DOUBLE_EQ(model->features(worked_snapshot(), 0)[7], 0.0);
}

TEST_F(FlipPrediction, TheCorrectionIsBlendedByTheSideCountAndBounded) {
  const std::string zeros = "[0, 0, 0, 0, 0, 0, 0, 0]", ones = "[1, 1, 1, 1, 1, 1, 1, 1]";
  const auto side = [&](int n, double b) {
    return "{\"n\": " + std::to_string(n) + ", \"w\": " + zeros + ", \"b\": " + std::to_string(b) +
           ", \"mu\": " + zeros + ", \"sd\": " + ones + "}";
  };
  struct Case {
    const char* what;
    std::string model;
    std::string name;
    double buy_corr, sell_corr;
  };
  const std::vector<Case> cases = {
      {.what = "half weight at n = blend_k",
       .model = "{\"buy\": " + side(20, 0.6) + "}", .name = "X", .buy_corr = 0.3, .sell_corr = 0.0},
      {.what = "item adjustment added before the blend",
       .model = "{\"item_adj\": {\"buy\": {\"X\": 0.4}}, \"buy\": " + side(20, 0.2) + "}",
       .name = "X", .buy_corr = 0.3, .sell_corr = 0.0},
      {.what = "the empty name has no adjustment",
       .model = "{\"item_adj\": {\"buy\": {\"X\": 0.4}}, \"buy\": " + side(20, 0.2) + "}",
       .name = "", .buy_corr = 0.1, .sell_corr = 0.0},
      {.what = "bounded above",
       .model = "{\"sell\": " + side(20, 10.0) + "}", .name = "X", .buy_corr = 0.0, .sell_corr = 3.0},
      {.what = "bounded below",
       .model = "{\"sell\": " + side(20, -10.0) + "}", .name = "X", .buy_corr = 0.0, .sell_corr = -3.0},
      {.what = "n 0 gives none whatever else",
       .model = "{\"buy\": {\"n\": 0, \"b\": 5, \"w\": []}}", .name = "X", .buy_corr = 0.0, .sell_corr = 0.0},
      {.what = "a side without n gives none",
       .model = "{\"buy\": {\"b\": 5}}", .name = "X", .buy_corr = 0.0, .sell_corr = 0.0},
      {.what = "not an object", .model = "[1, 2]", .name = "X", .buy_corr = 0.0, .sell_corr = 0.0},
  };
  const MarketSnapshot s = worked_snapshot();
  for (const Case& c : cases) {
    auto model = with_model(c.model);
    const FlipFeatures x = model->features(s, 5);
    EXPECT_NEAR(model->_correction("buy", x, c.name), c.buy_corr, 1e-12) << c.what;
    EXPECT_NEAR(model->_correction("sell", x, c.name), c.sell_corr, 1e-12) << c.what;
    const coinwick::FlipPrediction p = model->predict(c.name, s, 5);
    EXPECT_NEAR(p.buy_hours, 16.25 * std::exp(c.buy_corr), 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(p.prior_buy_hours, 16.25) << c.what;
  }
}

TEST_F(FlipPrediction, AFittedSideWithoutItsFieldsCannotBeUsed) {
  const Json map = parse_json("{\"buy\": {\"n\": 4, \"w\": [1, 2], \"mu\": [], \"sd\": []}}");
  EXPECT_EQ(LearnedModel::from_map(map)->buy.error, "the flip model's buy record needs 8 values of mu");
  EXPECT_EQ(LearnedModel::from_map(map)->sell.error, std::nullopt);
  // A stored model like it is set aside when it is loaded; the prior stands.
  auto model = with_model(dump_json(map));
  EXPECT_DOUBLE_EQ(model->predict("X", worked_snapshot(), 5).buy_hours, 16.25);
}

TEST_F(FlipPrediction, DailyReturnHasAQuarterHourFloorAndRecordsAreTheCallers) {
  // A cycle shorter than a quarter hour counts as a quarter hour.
  auto model = with_model(R"({"buy": {"n": 1e12, "w": [0,0,0,0,0,0,0,0], "b": -10,
      "mu": [0,0,0,0,0,0,0,0], "sd": [1,1,1,1,1,1,1,1]}})",
                          Json{{"latency_hours", 0.05}});
  MarketSnapshot s = worked_snapshot();
  coinwick::FlipPrediction p = model->predict("X", s, 0);
  EXPECT_NEAR(p.cycle_hours, 0.05 * std::exp(-3.0) + 0.05, 1e-12);
  EXPECT_NEAR(p.daily_return, p.roi * 24.0 / 0.25, 1e-12);
  p.buy_hours *= 2;
  EXPECT_DOUBLE_EQ(model->predict("X", s, 0).buy_hours, 0.05 * std::exp(-3.0));
}

TEST_F(FlipPrediction, SettingsTakeKnownKeysOnlyAndWarnOnAWrongType) {
  auto model = make(Json{{"capture", 0.3}, {"surprise", 7}, {"blend_k", "lots"}});
  EXPECT_DOUBLE_EQ(model->cfg.capture, 0.3);
  EXPECT_DOUBLE_EQ(model->cfg.blend_k, 20.0);
  EXPECT_DOUBLE_EQ(model->cfg.ridge_lambda, 10.0);
  EXPECT_THAT(lines_, ElementsAre("Setting flip_model.blend_k = 'lots' has the wrong type; using 20.0 instead."));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "ml"));
  EXPECT_EQ(model->journal_path, folder_ / "ml" / "order_journal.jsonl");
  lines_.clear();
  make(Json());
  EXPECT_THAT(lines_, IsEmpty());
}

}  // namespace
}  // namespace coinwick::test
