#include <cmath>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/pyval.h"
#include "market/sqlite_db.h"
#include "policy_fixture.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

using ReplaySamples = PolicyFixture;

TEST_F(ReplaySamples, DrawsFromRowsBetweenTheWarmUpAndTheHorizon) {
  const auto p = make(parse_json(R"({"sims_per_item": 50})"));
  SeriesMap data{{1, shared(constant_series(97))}, {2, shared(constant_series(98))}};
  const SampleSet s = p->replay_samples(data);
  ASSERT_EQ(s.X.size(), 50u);  // the 97-row item gives nothing
  for (size_t k = 0; k < s.ts.size(); ++k) {
    EXPECT_TRUE(s.ts[k] == T0 + 24 * 3600.0 || s.ts[k] == T0 + 25 * 3600.0);
    EXPECT_EQ(s.X[k].size(), 15u);
  }
  EXPECT_TRUE(p->replay_samples({}).X.empty());
  EXPECT_TRUE(make(parse_json(R"({"sims_per_item": 0})"))->replay_samples(data).X.empty());
}

TEST_F(ReplaySamples, StopsAtTheCapOncePerItem) {
  const auto p = make(parse_json(R"({"sims_per_item": 4, "max_sims": 7})"));
  SeriesMap data;
  for (int64_t id = 1; id <= 5; ++id) data[id] = shared(constant_series(120));
  EXPECT_EQ(p->replay_samples(data).X.size(), 8u);  // 4 + 4: the check comes after an item's draws
}

TEST_F(ReplaySamples, ReadsNothingAfterTheCutOff) {
  const auto p = make(parse_json(R"({"sims_per_item": 40})"));
  Series s = constant_series(300);
  // Everything after row 120 would turn every replay into a loss.
  for (size_t k = 121; k < 300; ++k) s.sell_sold[k] = 0, s.bid[k] = 1;
  const SeriesMap data{{1, shared(std::move(s))}, {2, shared(constant_series(300, {}, T0 + 1000 * 3600.0))}};
  const SampleSet cut = p->replay_samples(data, T0 + 120 * 3600.0);
  ASSERT_EQ(cut.X.size(), 40u);  // the later item starts after the cut
  for (size_t k = 0; k < cut.y.size(); ++k) {
    EXPECT_GE(cut.y[k], 0.0);
    EXPECT_LE(cut.ts[k], T0 + (120 - 72) * 3600.0);
  }
}

// ---- the bot's own flips ----

using RealFlips = PolicyFixture;

constexpr double T = 1'799'000'000.0;

FillEntry fill(const std::string& name, int64_t price, double created, double purchased) {
  return FillEntry{name, price, created, purchased};
}

TEST_F(RealFlips, TheWorkedFlip) {
  const auto p = make();
  const std::vector<double> px(15, 0.5);
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", T, T, std::nullopt, px);
  flip_model_->record_order("Ore", 1, "buy", 1010, 10, {}, "quick", T + 3600, T);
  flip_model_->record_order("Ore", 1, "sell", 1300, 10, {}, "quick", T + 7300);
  FillRecords fills;
  fills.buy = {fill("Ore", 1010, T + 3605, T + 7200)};
  fills.sell = {fill("Ore", 1300, T + 7305, T + 20000)};
  const auto flips = p->real_samples(fills);
  ASSERT_EQ(flips.size(), 1u);
  EXPECT_NEAR(flips[0].value, 0.406337, 5e-7);
  EXPECT_EQ(flips[0].start, T);
  EXPECT_EQ(flips[0].chooser, "rules");
  EXPECT_EQ(flips[0].px, px);
}

// The policy's record of real flips is judged only where the fill history
// was read whole: an older flip would count as never bought.
TEST_F(RealFlips, FlipsBeforeWhereAPartReadIsWholeAreNotJudged) {
  const auto p = make();
  const std::vector<double> px(15, 0.5);
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", T, T, std::nullopt, px);
  const double later = T + 3 * 86400;
  flip_model_->record_order("Dust", 2, "buy", 500, 10, {}, "quick", later, later, std::nullopt, px);
  flip_model_->record_order("Dust", 2, "sell", 700, 10, {}, "quick", later + 3000);
  FillRecords fills;
  // The oldest fills read (of an item traded by hand) lie a day before.
  fills.buy = {fill("Dust", 500, later + 5, later + 2000), fill("Gem", 5, T + 86400, T + 2 * 86400)};
  fills.sell = {fill("Dust", 700, later + 3005, later + 7200), fill("Gem", 9, T + 2 * 86400, T + 2 * 86400 + 100)};
  EXPECT_EQ(p->real_samples(fills).size(), 2u);  // the Ore flip counts as never bought
  fills.complete = false;
  const auto flips = p->real_samples(fills);
  ASSERT_EQ(flips.size(), 1u);
  EXPECT_EQ(flips[0].start, later);
}

// Fills are read back only to where the read began (history_since), while
// the journal is never trimmed: a flip placed before it would count as
// never bought, and its zero would go into the share decision and the
// training.
TEST_F(RealFlips, FlipsPlacedBeforeTheFillReadBeganAreNotJudged) {
  const auto p = make();
  const std::vector<double> px(15, 0.5);
  const double since = NOW - 85 * 86400.0;
  const double old = since - 4 * 86400.0, edge = since, recent = NOW - 10 * 86400.0;
  for (const double start : {old, edge, recent}) {
    flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", start, start, std::nullopt, px);
    flip_model_->record_order("Ore", 1, "sell", 2000, 10, {}, "quick", start + 3000);
  }
  FillRecords fills;
  fills.since = since;
  fills.buy = {fill("Ore", 1000, recent + 5, recent + 2000)};
  fills.sell = {fill("Ore", 2000, recent + 3005, recent + 7200)};
  const auto flips = p->real_samples(fills);
  ASSERT_EQ(flips.size(), 1u);
  EXPECT_EQ(flips[0].start, recent);
  EXPECT_GT(flips[0].value, 0.0);
  // A flip placed a second after the read began is judged (given up unbought).
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", since + 1, since + 1, std::nullopt, px);
  EXPECT_EQ(p->real_samples(fills).size(), 2u);
}

// After a game rename the journal's older lines carry the old name; where a
// line holds the item id, its fills are found by the id.
TEST_F(RealFlips, OrdersMatchFillsByItemIdWhereTheJournalHasOne) {
  const struct {
    const char* name;
    std::string fill_name;
    std::optional<int64_t> fill_id;
    std::optional<int64_t> order_id;
    bool bought;
  } cases[] = {
      {.name = "renamed, same id", .fill_name = "Ore (old)", .fill_id = 1, .order_id = 1, .bought = true},
      {.name = "same name, another id", .fill_name = "Ore", .fill_id = 2, .order_id = 1, .bought = false},
      {.name = "no id on the fill: by name", .fill_name = "Ore", .fill_id = std::nullopt, .order_id = 1,
       .bought = true},
      {.name = "no id in the journal: by name", .fill_name = "Ore (old)", .fill_id = 1, .order_id = std::nullopt,
       .bought = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ml_ / "order_journal.jsonl");
    const auto p = make();
    const std::vector<double> px(15, 0.5);
    const double start = NOW - 5 * 86400.0;
    flip_model_->record_order("Ore", c.order_id, "buy", 1000, 10, {}, "quick", start, start, std::nullopt, px);
    flip_model_->record_order("Ore", c.order_id, "sell", 2000, 10, {}, "quick", start + 3000);
    FillRecords fills;
    fills.buy = {fill(c.fill_name, 1000, start + 5, start + 2000)};
    fills.buy[0].item_id = c.fill_id;
    fills.sell = {fill(c.fill_name, 2000, start + 3005, start + 7200)};
    fills.sell[0].item_id = c.fill_id;
    const auto flips = p->real_samples(fills);
    ASSERT_EQ(flips.size(), 1u);
    EXPECT_EQ(flips[0].value > 0.0, c.bought) << flips[0].value;
  }
}

TEST_F(RealFlips, ALaterFlipAtTheSamePriceIsAnotherFlip) {
  const auto p = make();
  const std::vector<double> px(15, 0.5);
  // An unfilled flip, then two days later a filled flip of the same item at
  // the same price: its fills must neither fill the first one nor stretch it.
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", T, T, "model", px);
  const double later = T + 2 * 86400;
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", later, later, "model", px);
  flip_model_->record_order("Ore", 1, "sell", 1300, 10, {}, "quick", later + 3000);
  FillRecords fills;
  fills.buy = {fill("Ore", 1000, later + 5, later + 2000)};
  fills.sell = {fill("Ore", 1300, later + 3005, later + 7200)};
  const auto flips = p->real_samples(fills);
  ASSERT_EQ(flips.size(), 2u);
  EXPECT_EQ(flips[0].value, 0.0);  // given up after a day without a purchase
  EXPECT_EQ(flips[0].chooser, "model");
  const double expected = (1105.0 * 10 - 10000) / 10000 / (7200.0 / 86400);
  EXPECT_NEAR(flips[1].value, std::min(expected, 3.0), 1e-12);
}

TEST_F(RealFlips, FillWindowAndGiveUpEdges) {
  const struct {
    const char* name;
    double created;     // of the buy fill, from the line's placing
    double start_age;   // now - start
    size_t flips;
  } cases[] = {
      {.name = "created 900 s before counts", .created = -900, .start_age = 200000, .flips = 1},
      {.name = "created 901 s before does not; the flip is given up",
       .created = -901,
       .start_age = 200000,
       .flips = 1},
      {.name = "created 901 s before, not yet a day old", .created = -901, .start_age = 86400, .flips = 0},
      {.name = "created 900 s after counts", .created = 900, .start_age = 86400, .flips = 1},
      {.name = "created 901 s after does not", .created = 901, .start_age = 86400, .flips = 0},
  };
  for (const auto& c : cases) {
    fs::remove(ml_ / "order_journal.jsonl");
    const auto p = make();
    const double start = NOW - c.start_age;
    flip_model_->record_order("Ore", 1, "buy", 1000, 1, {}, "quick", start, start, std::nullopt,
                              std::vector<double>(15, 0.1));
    flip_model_->record_order("Ore", 1, "sell", 1300, 1, {}, "quick", start + 3000);
    FillRecords fills;
    fills.buy = {fill("Ore", 1000, start + c.created, start + 1000)};
    fills.sell = {fill("Ore", 1300, start + 3001, start + 5000)};
    const auto flips = p->real_samples(fills);
    ASSERT_EQ(flips.size(), c.flips) << c.name;
  }
}

// ---- training ----

using Training = PolicyFixture;

// n finished flips, each bought at 1000 and sold at 1180 + k within an hour,
// started `age(k)` seconds before now.
FillRecords finished_flips(FlipModel& model, size_t n, const std::function<double(size_t)>& age) {
  FillRecords fills;
  for (size_t k = 0; k < n; ++k) {
    const std::string name = "Item " + std::to_string(k);
    const double start = T0 + 30 * 86400.0 - age(k);
    std::vector<double> px(15, 0.0);
    for (size_t j = 0; j < 15; ++j) px[j] = std::sin(0.3 * static_cast<double>((k + 1) * (j + 2)));
    model.record_order(name, 1, "buy", 1000, 1, {}, "quick", start, start, std::nullopt, px);
    model.record_order(name, 1, "sell", static_cast<double>(1180 + k), 1, {}, "quick", start + 200);
    fills.buy.push_back(fill(name, 1000, start + 5, start + 100));
    fills.sell.push_back(fill(name, static_cast<int64_t>(1180 + k), start + 205, start + 3600));
  }
  return fills;
}

TEST_F(Training, TwentyNineRowsAreTooFewThirtyAreFitted) {
  make();  // builds the fill-time model the journal belongs to
  const FillRecords fills29 = finished_flips(*flip_model_, 29, [](size_t k) { return 3600.0 * (k + 1); });
  const auto p = make();
  const Json note = p->train(&fills29);
  EXPECT_EQ(note, parse_json(R"({"at": )" + pyval::float_text(NOW) +
                             R"(, "sim": 0, "real": 29, "note": "not enough market history yet"})"));
  EXPECT_FALSE(p->model()->fitted());
  EXPECT_FALSE(fs::exists(ml_ / "policy_model.json"));
  EXPECT_EQ(p->last_train(), note);

  fs::remove(ml_ / "order_journal.jsonl");
  const FillRecords fills30 = finished_flips(*flip_model_, 30, [](size_t k) { return 3600.0 * (k + 1); });
  const Json fitted = p->train(&fills30);
  EXPECT_EQ(fitted["real"], 30);
  EXPECT_TRUE(fitted.contains("mean_value"));
  EXPECT_TRUE(p->model()->fitted());
  EXPECT_EQ(BayesLinear::from_dict(read_json_file(ml_ / "policy_model.json")).m, p->model()->m);
  EXPECT_EQ(p->train(nullptr)["real"], 0);
}

TEST_F(Training, SamplesWeighHalfAsMuchEachHalfLife) {
  make();
  const auto age = [](size_t k) { return k % 2 ? 3 * 86400.0 : 0.0; };
  const FillRecords fills = finished_flips(*flip_model_, 30, age);
  const auto p = make();
  p->train(&fills);
  const auto flips = p->real_samples(fills);
  SampleSet set;
  std::vector<double> w;
  for (size_t k = 0; k < flips.size(); ++k) {
    set.X.push_back(flips[k].px);
    set.y.push_back(flips[k].value);
    w.push_back(T0 + 30 * 86400.0 - flips[k].start > 0 ? 0.5 : 1.0);
  }
  BayesLinear expected;
  expected.fit(set.X, set.y, w);
  ASSERT_TRUE(p->model()->fitted());
  for (size_t k = 0; k < 16; ++k) EXPECT_NEAR((*p->model()->m)[k], (*expected.m)[k], 1e-12);
}

// A statistics site's sold count of -700, stored as one hour by an older
// version, would make the logarithms of the 7-day flows not-a-number in
// every replay that reaches it, and each such round would fail ("a feature
// value is not finite"): the hour is passed over when the history is loaded.
TEST_F(Training, AnHourStoredWithASoldCountBelowZeroFailsNoRound) {
  const auto p = make(parse_json(R"({"sims_per_item": 20})"));
  const double first = NOW - 10 * 86400.0;
  std::vector<HourlyRow> rows;
  for (int64_t id = 1; id <= 3; ++id) {
    for (int k = 0; k < 120; ++k) {
      rows.push_back({.item_id = id,
                      .ts = static_cast<int64_t>(first) + 3600 * k,
                      .values = {100.0, 130.0, 10.0, 4.0, 30.0, 0.0, 0.0, 0.0}});
    }
  }
  history_->store(rows);
  {
    SqliteDb raw(history_->db_path(), 1.0);
    const std::string update =
        "UPDATE hourly SET sell_sold = -700 WHERE ts = " + std::to_string(static_cast<int64_t>(first) + 36000);
    raw.exec(update.c_str());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Json note;
    ASSERT_NO_THROW(note = p->train(nullptr));
    EXPECT_EQ(note["sim"], 60);
    EXPECT_TRUE(p->model()->fitted());
  }
}

TEST_F(Training, AZeroHalfLifeFailsAndKeepsTheModel) {
  make();
  const FillRecords fills = finished_flips(*flip_model_, 30, [](size_t) { return 0.0; });
  const auto p = make(parse_json(R"({"half_life_days": 0})"));
  EXPECT_THROW(p->train(&fills), std::invalid_argument);
  EXPECT_FALSE(p->model()->fitted());
  EXPECT_EQ(p->last_train(), Json::object());
}

// ---- the backtest ----

using Backtest = PolicyFixture;

// Items with `rows` hourly rows from the shared first hour; item `late`
// (when given) starts `late_hours` later.
SeriesMap backtest_history(int64_t items, size_t rows) {
  SeriesMap data;
  for (int64_t id = 1; id <= items; ++id) data[id] = shared(constant_series(rows, {}, T0));
  return data;
}

TEST_F(Backtest, SpanAndTrainingRows) {
  const struct {
    const char* name;
    int64_t items;
    size_t rows;
    bool result;
    int64_t decisions = 0;
  } cases[] = {
      {.name = "179 hours span", .items = 30, .rows = 180, .result = false},
      {.name = "180 hours: one decision point", .items = 30, .rows = 181, .result = true, .decisions = 1},
      {.name = "29 training rows: skipped", .items = 29, .rows = 181, .result = false},
  };
  for (const auto& c : cases) {
    clear_policy_files();
    const auto p = make(parse_json(R"({"sims_per_item": 1})"));
    FlipPolicyPeer::set_series(*p, backtest_history(c.items, c.rows));
    const auto bt = p->backtest();
    ASSERT_EQ(bt.has_value(), c.result) << c.name;
    EXPECT_EQ(p->state().contains("last_backtest"), c.result) << c.name;
    EXPECT_EQ(fs::exists(ml_ / "policy_state.json"), c.result) << c.name;
    if (bt) {
      EXPECT_EQ((*bt)["decisions"], c.decisions) << c.name;
      EXPECT_EQ(read_json_file(ml_ / "policy_state.json")["last_backtest"], *bt);
      EXPECT_EQ(*p->last_backtest(), *bt);
    }
  }
  EXPECT_FALSE(make()->backtest());  // no history at all
  EXPECT_THROW(make()->backtest(5, 0), std::invalid_argument);  // would never end
}

TEST_F(Backtest, DecisionRowTwentyFourIsTheFirstCandidate) {
  for (const size_t late_rows : {size_t{24}, size_t{25}}) {
    clear_policy_files();
    const auto p = make(parse_json(R"({"sims_per_item": 1})"));
    SeriesMap data = backtest_history(30, 181);
    // Its rows up to the decision time number late_rows: index late_rows - 1.
    const double late_start = T0 + (108 - static_cast<double>(late_rows) + 1) * 3600.0;
    data[99] = shared(constant_series(181 - 108 + late_rows - 1, {}, late_start));
    FlipPolicyPeer::set_series(*p, data);
    const auto bt = p->backtest(100);
    ASSERT_TRUE(bt);
    EXPECT_EQ((*bt)["n_rules"], late_rows == 24 ? 30 : 31) << late_rows;
  }
}

TEST_F(Backtest, EqualRulesScoresGoByItemId) {
  const auto p = make(parse_json(R"({"sims_per_item": 1})"));
  SeriesMap data = backtest_history(30, 181);
  // Alike up to the decision row; after it, item 1 never sells.
  Series first = constant_series(181);
  for (size_t k = 109; k < 181; ++k) first.sell_sold[k] = 0;
  data[1] = shared(std::move(first));
  FlipPolicyPeer::set_series(*p, data);
  const auto bt = p->backtest(1);
  ASSERT_TRUE(bt);
  EXPECT_EQ((*bt)["n_rules"], 1);
  const auto dumped = replay::simulate(*data[1], 108, (*data[1]).size() ? replay::flow_qty(*data[1], 108, 4.0) : 1);
  ASSERT_TRUE(dumped);
  EXPECT_DOUBLE_EQ((*bt)["rules"].get<double>(), dumped->value);
}

TEST_F(Backtest, AFailedRunKeepsTheEarlierSummary) {
  const auto p = make(parse_json(R"({"sims_per_item": 1})"));
  FlipPolicyPeer::set_series(*p, backtest_history(30, 181));
  const auto first = p->backtest();
  ASSERT_TRUE(first);
  FlipPolicyPeer::set_series(*p, backtest_history(30, 180));
  EXPECT_FALSE(p->backtest());
  EXPECT_EQ(*p->last_backtest(), *first);
  EXPECT_EQ(read_json_file(ml_ / "policy_state.json")["last_backtest"], *first);
}

TEST_F(Backtest, RulesRank) {
  const auto p = make();
  Series s = constant_series(40);
  EXPECT_TRUE(p->rules_rank(s, 30).score);
  s.bid[30] = 0.6f;
  const auto none = p->rules_rank(s, 30);
  EXPECT_FALSE(none.score);
  EXPECT_EQ(none.qty, 1);
  // 240 units over the window (rows 7 .. 30): 20 for a quick flip.
  EXPECT_EQ(p->rules_rank(constant_series(40), 30).qty, 20);
  EXPECT_EQ(p->rules_rank(constant_series(40), 10).qty, 9);  // rows 0 .. 10: 110 units
  EXPECT_FALSE(p->rules_rank(constant_series(40), 30, 0.2).score);
}

// ---- the bot's own flips without a single fill ----

// A policy that counts how often its callers read the bot's own flips.
class CountingPolicy : public FlipPolicy {
 public:
  using FlipPolicy::FlipPolicy;
  mutable int real_reads = 0;
  std::vector<RealFlip> real_samples(const FillRecords& fills) const override {
    ++real_reads;
    return FlipPolicy::real_samples(fills);
  }
};

// An account that has not had a single fill yet still has flips: a buy that
// stayed unfilled for more than a day earned nothing, and the training, the
// control and the report all count it.
TEST_F(RealFlips, ABuyUnfilledForADayIsAZeroFlipWhenNoFillsAtAll) {
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.2, "events": []})"),
                  JsonStyle::indent1());
  const auto p = make<CountingPolicy>();
  const double start = NOW - 86401;
  flip_model_->record_order("Ore", 1, "buy", 1000, 10, {}, "quick", start, start, "model",
                            std::vector<double>(15, 0.1));
  const FillRecords none;

  EXPECT_EQ(p->train(&none)["real"], 1);
  EXPECT_EQ(p->real_reads, 1);
  p->update_control(&none, std::nullopt);
  EXPECT_EQ(p->real_reads, 2);
  const std::string report = read_file(p->write_report(std::nullopt, {}, &none)).value();
  EXPECT_NE(report.find("  real finished flips    model +0.0%/day over 1  |  rules no data yet\n"), std::string::npos)
      << report;
  // Records that could not be read at all are no evidence.
  EXPECT_EQ(p->train(nullptr)["real"], 0);
}

}  // namespace
}  // namespace coinwick::test
