#include "learning/flip_policy.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/pyval.h"
#include "policy_fixture.h"
#include "support/time_zone.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return read_file(p).value_or(""); }

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

using FlipPolicyObject = PolicyFixture;

TEST_F(FlipPolicyObject, SettingsAreTheDefaultsWithKnownKeysLaidOver) {
  const auto p = make(parse_json(R"({"max_sims": 500, "capture": 0.5, "quick_hours": "6"})"));
  Json expected = FlipPolicy::defaults();
  expected["max_sims"] = 500;
  expected["quick_hours"] = "6";  // taken as given
  EXPECT_EQ(p->cfg, expected);
  EXPECT_EQ(make()->cfg, FlipPolicy::defaults());
  EXPECT_EQ(FlipPolicy::defaults().size(), 20u);
}

TEST_F(FlipPolicyObject, LoadingFallbacks) {
  fs::create_directories(ml_);
  const struct {
    const char* state_text;  // nullptr: no file
    std::string mode;
    bool has_events;
    bool moved_aside;
  } cases[] = {
      {.state_text = nullptr, .mode = "shadow", .has_events = true, .moved_aside = false},
      {.state_text = "{}", .mode = "shadow", .has_events = true, .moved_aside = false},
      {.state_text = "null", .mode = "shadow", .has_events = true, .moved_aside = false},
      {.state_text = R"({"mode": "share", "share": 0.4})",
       .mode = "share", .has_events = false, .moved_aside = false},
      // No mode: the rounds could not report on it.
      {.state_text = R"({"share": 0.4})", .mode = "shadow", .has_events = true, .moved_aside = true},
      // A torn state must not silently send a promoted policy back to shadow.
      {.state_text = R"({"mode": "share", "sha)", .mode = "shadow", .has_events = true, .moved_aside = true},
      {.state_text = "\"text\"", .mode = "shadow", .has_events = true, .moved_aside = true},
  };
  for (const auto& c : cases) {
    clear_policy_files();
    if (c.state_text) put(ml_ / "policy_state.json", c.state_text);
    const auto p = make();
    EXPECT_EQ(p->mode(), c.mode) << (c.state_text ? c.state_text : "none");
    EXPECT_EQ(p->state().contains("events"), c.has_events) << (c.state_text ? c.state_text : "none");
    EXPECT_EQ(fs::exists(ml_ / "policy_state.json.unreadable"), c.moved_aside) << (c.state_text ? c.state_text : "none");
    EXPECT_FALSE(p->last_backtest());
  }
  // The aside copy keeps what was there.
  EXPECT_EQ(slurp(ml_ / "policy_state.json.unreadable"), "\"text\"");
}

TEST_F(FlipPolicyObject, AnUnreadableModelIsMovedAsideAndGivesAnUnfittedModel) {
  fs::create_directories(ml_);
  put(ml_ / "policy_model.json", "{\"mu\": [1,");
  const auto p = make();
  EXPECT_FALSE(p->model()->fitted());
  EXPECT_EQ(slurp(ml_ / "policy_model.json.unreadable"), "{\"mu\": [1,");
  ASSERT_FALSE(lines().empty());
  EXPECT_NE(lines().back().find("WARNING: Policy model file"), std::string::npos);

  put(ml_ / "policy_model.json", "{}");
  EXPECT_FALSE(make()->model()->fitted());
  put(ml_ / "policy_model.json", R"({"mu": [1]})");
  EXPECT_FALSE(make()->model()->fitted());
  EXPECT_EQ(slurp(ml_ / "policy_model.json.unreadable.2"), R"({"mu": [1]})");
}

TEST_F(FlipPolicyObject, StoredBacktestIsRestored) {
  fs::create_directories(ml_);
  put(ml_ / "policy_state.json",
      R"({"mode": "shadow", "last_backtest": {"at": 5.0, "decisions": 3, "model": 0.1, "rules": 0.05}})");
  EXPECT_EQ(make()->last_backtest()->at("at"), 5.0);
}

TEST(FlipPolicyIndex, IndexAtFindsTheLastRowAtOrBefore) {
  Series s;
  s.ts = {100, 200, 200, 300};
  const struct {
    double ts;
    std::optional<size_t> index;
  } cases[] = {
      {.ts = 50, .index = std::nullopt},
      {.ts = 100, .index = 0},
      {.ts = 150, .index = 0},
      {.ts = 200, .index = 2},
      {.ts = 1000, .index = 3},
  };
  for (const auto& c : cases) EXPECT_EQ(FlipPolicy::index_at(s, c.ts), c.index) << c.ts;
  EXPECT_EQ(FlipPolicy::index_at(Series{}, 100), std::nullopt);
}

TEST_F(FlipPolicyObject, SaveIntoAMissingFolderPrintsAndGoesOn) {
  const auto p = make();
  const fs::path target = folder_ / "nowhere" / "policy_state.json";
  p->_save_json(target, Json::object());
  ASSERT_FALSE(lines().empty());
  EXPECT_EQ(lines().back().rfind("Policy: could not save " + target.string() + ": ", 0), 0u);
}

TEST_F(FlipPolicyObject, SeriesIsLoadedOnceUntilRefreshed) {
  const auto p = make();
  EXPECT_TRUE(p->series_map()->empty());
  history_->store({HourlyRow{7, static_cast<int64_t>(NOW - 3600), {100.0, 130.0}}});
  EXPECT_TRUE(p->series_map()->empty());  // the cached (empty) map
  EXPECT_EQ(p->series_map(true)->size(), 1u);
}

// ---- choosing ----

// A model over standardised-as-given features (mu 0, sd 1) with the given
// weights.
BayesLinear fixed_model(std::vector<double> m) {
  BayesLinear model;
  model.mu = std::vector<double>(15, 0.0);
  model.sd = std::vector<double>(15, 1.0);
  std::vector<double> cov(16 * 16, 0.0);
  for (size_t k = 0; k < 16; ++k) cov[k * 16 + k] = 1e-12;
  model.cov = std::move(cov);
  model.m = std::move(m);
  model.n = 40;
  return model;
}

PolicyCandidate candidate(int64_t id, int64_t budget) {
  PolicyCandidate c;
  c.name = "Item " + std::to_string(id);
  c.item_id = id;
  c.budget_qty = budget;
  c.ts = T0 + 30 * 86400.0;
  return c;
}

using Choosing = PolicyFixture;

TEST_F(Choosing, PicksBySizeAndSign) {
  const struct {
    const char* name;
    double intercept;
    double lean;
    int64_t budget;
    std::optional<int64_t> qty;  // none: no pick
  } cases[] = {
      {.name = "equal objectives keep the smaller size",
       .intercept = 0.05, .lean = 0.0, .budget = 200, .qty = 1},
      {.name = "the cost lean prefers the largest size",
       .intercept = 0.05, .lean = 0.1, .budget = 200, .qty = 200},
      {.name = "flow sizes above the budget are cut to it",
       .intercept = 0.05, .lean = 0.1, .budget = 15, .qty = 15},
      {.name = "a mean of 0 gives no pick", .intercept = 0.0, .lean = 0.1, .budget = 200, .qty = std::nullopt},
      {.name = "a negative mean gives no pick",
       .intercept = -0.05, .lean = 0.1, .budget = 200, .qty = std::nullopt},
  };
  for (const auto& c : cases) {
    Json config = Json::object();
    config["size_lean"] = c.lean;
    const auto p = make(config);
    FlipPolicyPeer::set_series(*p, {{7, shared(constant_series(48))}});
    std::vector<double> m(16, 0.0);
    m[0] = c.intercept;
    const auto model = std::make_shared<const BayesLinear>(fixed_model(m));
    const auto picks = p->choose({candidate(7, c.budget)}, 5, false, model, [&p](int64_t id) {
      return std::optional<replay::SeriesView>(*p->series_map()->at(id));
    });
    ASSERT_EQ(picks.empty(), !c.qty) << c.name;
    if (c.qty) {
      EXPECT_EQ(picks[0].qty, *c.qty) << c.name;
      EXPECT_DOUBLE_EQ(picks[0].value, c.intercept) << c.name;
      EXPECT_EQ(picks[0].features.size(), 15u) << c.name;
    }
  }
}

TEST_F(Choosing, OrdersPicksAndSkipsCandidatesWithoutHistory) {
  const auto p = make();
  // Rows up to the present hour: history the bot trades on is current.
  const auto recent = [](size_t n, RowValues r = {}) {
    return shared(constant_series(n, r, NOW - 3600.0 * static_cast<double>(n - 1)));
  };
  FlipPolicyPeer::set_series(*p, {{1, recent(48)},
                                  {2, recent(48, {.bid = 1000, .ask = 1300})},
                                  {3, recent(23)},
                                  {4, recent(24)}});
  std::vector<double> m(16, 0.0);
  m[0] = 0.05;
  FlipPolicyPeer::set_model(*p, fixed_model(m));
  PolicyCandidate flat = candidate(5, 1);
  flat.snap.bid = 100;
  flat.snap.ask = 100;  // ask not above bid
  const auto picks = p->choose({candidate(1, 1), candidate(2, 1), candidate(3, 1), candidate(4, 1), flat,
                                candidate(99, 1)},
                               10);
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].item_id, 2);  // dearer order, higher objective
  EXPECT_EQ(picks[1].item_id, 1);  // equal objectives keep the candidates' order
  EXPECT_EQ(picks[2].item_id, 4);  // exactly 24 rows is enough
  EXPECT_TRUE(p->choose({candidate(1, 1)}, 0).empty());
  EXPECT_FALSE(p->features_for(3, MarketSnapshot{}, 1));
  EXPECT_TRUE(p->features_for(4, MarketSnapshot{}, 1));
}

TEST_F(Choosing, HistoryOlderThanTheBuyWindowCountsAsNone) {
  const auto p = make();
  std::vector<double> m(16, 0.0);
  m[0] = 0.05;
  FlipPolicyPeer::set_model(*p, fixed_model(m));
  const struct {
    const char* name;
    double newest_age_hours;
    bool used;
  } cases[] = {
      {.name = "newest row this hour", .newest_age_hours = 0.5, .used = true},
      {.name = "newest row a day old", .newest_age_hours = 24.0, .used = true},
      {.name = "newest row three days old", .newest_age_hours = 72.0, .used = false},
      {.name = "newest row just past the window", .newest_age_hours = 24.01, .used = false},
  };
  for (const auto& c : cases) {
    const double newest = NOW - c.newest_age_hours * 3600.0;
    FlipPolicyPeer::set_series(*p, {{1, shared(constant_series(48, {}, newest - 47 * 3600.0))}});
    EXPECT_EQ(p->choose({candidate(1, 1)}, 5).size(), c.used ? 1u : 0u) << c.name;
    EXPECT_EQ(p->features_for(1, MarketSnapshot{}, 1).has_value(), c.used) << c.name;
  }
}

TEST_F(Choosing, ChooseDuringModelSwapsSeesWholeModels) {
  const auto p = make();
  FlipPolicyPeer::set_series(*p, {{1, shared(constant_series(48, {}, NOW - 47 * 3600.0))}});
  std::vector<double> up(16, 0.0), down(16, 0.0);
  up[0] = 0.05;
  down[0] = 0.07;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int k = 0; k < 2000 && !stop; ++k) FlipPolicyPeer::set_model(*p, fixed_model(k % 2 ? up : down));
  });
  for (int k = 0; k < 500; ++k) {
    const auto picks = p->choose({candidate(1, 10)}, 1);
    if (!picks.empty()) {
      EXPECT_GT(picks[0].value, 0.0);
    }
  }
  stop = true;
  swapper.join();
}

}  // namespace
}  // namespace coinwick::test
