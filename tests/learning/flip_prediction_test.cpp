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
  const std::vector<std::pair<int64_t, int64_t>> table = {
      {0, 0},    {-5, 0},   {1, -1},    {2, 0},     {10, 8},    {30, 25},
      {50, 43},  {100, 85}, {129, 110}, {149, 127}, {150, 127}, {250, 213},
  };
  for (const auto& [gross, net] : table) {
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
      {"both sides counted", worked_snapshot(), {15.0, 7.0, true}},
      {"only a 7-day buy count", snap_of(0, 0, 50, 0, volume(std::nullopt, std::nullopt, 70, std::nullopt)), {10.0, 0.0, false}},
      {"no counts", snap_of(0, 0, 1000, 300), {6.0, 6.0, false}},
      {"counts of 0 are known rates",
       snap_of(0, 0, 1000, 300, volume(0, 0, 0, 0)),
       {0.0, 0.0, true}},
      {"negative counts floor at 0 when both known",
       snap_of(0, 0, 0, 0, volume(-4, 2, std::nullopt, std::nullopt)), {0.0, 2.0, true}},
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
      {100, 150, {101, 127, 26.0 / 101.0}},
      {0, 0, {1, 0, -1.0}},
      {0, 2, {1, -1, -2.0}},
      {5, 1, {6, 0, -1.0}},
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
      {"half weight at n = blend_k", "{\"buy\": " + side(20, 0.6) + "}", "X", 0.3, 0.0},
      {"item adjustment added before the blend",
       "{\"item_adj\": {\"buy\": {\"X\": 0.4}}, \"buy\": " + side(20, 0.2) + "}", "X", 0.3, 0.0},
      {"the empty name has no adjustment", "{\"item_adj\": {\"buy\": {\"X\": 0.4}}, \"buy\": " + side(20, 0.2) + "}",
       "", 0.1, 0.0},
      {"bounded above", "{\"sell\": " + side(20, 10.0) + "}", "X", 0.0, 3.0},
      {"bounded below", "{\"sell\": " + side(20, -10.0) + "}", "X", 0.0, -3.0},
      {"n 0 gives none whatever else", "{\"buy\": {\"n\": 0, \"b\": 5, \"w\": []}}", "X", 0.0, 0.0},
      {"a side without n gives none", "{\"buy\": {\"b\": 5}}", "X", 0.0, 0.0},
      {"not an object", "[1, 2]", "X", 0.0, 0.0},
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

TEST_F(FlipPrediction, AFittedSideWithoutItsFieldsFailsThePrediction) {
  auto model = with_model("{\"buy\": {\"n\": 4, \"w\": [1, 2], \"mu\": [], \"sd\": []}}");
  EXPECT_THROW(model->predict("X", worked_snapshot(), 5), ParseError);
  EXPECT_DOUBLE_EQ(model->_correction("sell", model->features(worked_snapshot(), 5), "X"), 0.0);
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
