#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/pyval.h"
#include "policy_fixture.h"
#include "support/io_faults.h"
#include "support/time_zone.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

// A policy whose evidence the test scripts.
class ScriptedPolicy : public FlipPolicy {
 public:
  using FlipPolicy::FlipPolicy;
  ShadowReturns shadow;
  std::vector<RealFlip> real;
  ShadowReturns evaluate_shadow() override { return shadow; }
  std::vector<RealFlip> real_samples(const FillRecords&) const override { return real; }
};

std::vector<double> repeat(size_t n, double v) { return std::vector<double>(n, v); }

std::vector<RealFlip> flips(size_t model_n, double m, size_t rules_n, double r) {
  std::vector<RealFlip> out;
  for (size_t k = 0; k < model_n; ++k) out.push_back({{}, m, 0.0, "model"});
  for (size_t k = 0; k < rules_n; ++k) out.push_back({{}, r, 0.0, "rules"});
  return out;
}

FillRecords some_fills() {
  FillRecords f;
  f.buy.push_back({"x", 1, 1.0, 2.0});
  return f;
}

using Control = PolicyFixture;

TEST_F(Control, TheTableOfChanges) {
  constexpr double DAY = 86400.0;
  const struct {
    const char* name;
    Json state;
    ShadowReturns shadow = {};
    std::vector<RealFlip> real = {};
    bool fills = true;
    std::optional<Json> backtest = {};
    std::string message;
    std::optional<std::string> mode = {};
    std::optional<double> share = {};
    std::optional<std::string> event = {};
  } cases[] = {
      {.name = "39 model picks are too few",
       .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(39, 0.05), .rules = repeat(100, 0.01)}, .message = "", .mode = "shadow"},
      {.name = "a mean of 0 never promotes", .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(40, 0.0), .rules = repeat(40, -0.5)}, .message = ""},
      {.name = "a small gain over a loss promotes",
       .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(40, 0.001), .rules = repeat(40, -0.01)},
       .message = "PROMOTED from shadow to 20% of buy slots"},
      {.name = "the margin is strict", .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(40, 0.022), .rules = repeat(40, 0.02)}, .message = ""},
      {.name = "a backtest behind the rules blocks",
       .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(40, 0.03), .rules = repeat(40, 0.02)},
       .backtest = parse_json(R"({"model": 0.010, "rules": 0.012})"), .message = ""},
      {.name = "promotion and its event", .state = parse_json(R"({"mode": "shadow", "share": 0.0, "events": []})"),
       .shadow = {.model = repeat(40, 0.025), .rules = repeat(40, 0.01)},
       .message = "PROMOTED from shadow to 20% of buy slots", .mode = "share", .share = 0.2,
       .event = "promoted from shadow to 20% of buy slots (shadow picks +2.5%/day vs rules +1.0%/day)"},
      {.name = "a change exactly a day ago waits",
       .state = parse_json(R"({"mode": "share", "share": 0.3, "events": [], "last_change": 0})"),
       .real = flips(20, 0.05, 20, 0.01), .message = ""},
      {.name = "empty fills change nothing",
       .state = parse_json(R"({"mode": "share", "share": 0.3, "events": []})"), .real = flips(20, 0.05, 20, 0.01),
       .fills = false, .message = ""},
      {.name = "raised up to the highest share",
       .state = parse_json(R"({"mode": "share", "share": 0.75, "events": []})"), .real = flips(20, 0.05, 20, 0.01),
       .message = "share raised to 80%", .share = 0.8},
      {.name = "at the highest share: nothing to raise",
       .state = parse_json(R"({"mode": "share", "share": 0.8, "events": []})"), .real = flips(20, 0.05, 20, 0.01),
       .message = "", .share = 0.8},
      {.name = "lowered to the initial share",
       .state = parse_json(R"({"mode": "share", "share": 0.3, "events": []})"), .real = flips(20, 0.0, 20, 0.02),
       .message = "share lowered to 20%", .mode = "share", .share = 0.2},
      {.name = "lowered below it: back to shadow",
       .state = parse_json(R"({"mode": "share", "share": 0.2, "events": []})"), .real = flips(20, -0.01, 20, 0.02),
       .message = "returned to shadow mode (its real flips fell behind)", .mode = "shadow", .share = 0.0,
       .event = "returned to shadow mode (its real flips fell behind) (real flips -1.0%/day vs rules +2.0%/day)"},
      {.name = "share mode with no share is raised one step",
       .state = parse_json(R"({"mode": "share", "share": 0.0, "events": []})"), .real = flips(20, 0.05, 20, 0.01),
       .message = "share raised to 10%", .share = 0.1},
  };
  for (const auto& c : cases) {
    clear_policy_files();
    Json state = c.state;
    if (std::string(c.name) == "a change exactly a day ago waits") state["last_change"] = NOW - DAY;
    write_json_file(ml_ / "policy_state.json", state, JsonStyle::indent1());
    const auto p = make<ScriptedPolicy>();
    p->shadow = c.shadow;
    p->real = c.real;
    const FillRecords fills = some_fills();
    EXPECT_EQ(p->update_control(c.fills ? &fills : nullptr, c.backtest), c.message) << c.name;
    const Json saved = read_json_file(ml_ / "policy_state.json");
    EXPECT_EQ(saved, p->state()) << c.name;
    if (c.mode) {
      EXPECT_EQ(saved["mode"], *c.mode) << c.name;
    }
    if (c.share) {
      EXPECT_DOUBLE_EQ(saved["share"].get<double>(), *c.share) << c.name;
    }
    if (c.event) {
      ASSERT_FALSE(saved["events"].empty()) << c.name;
      EXPECT_EQ(saved["events"].back()["event"], *c.event) << c.name;
      EXPECT_EQ(saved["last_change"], NOW) << c.name;
    }
  }
}

TEST_F(Control, OneDayAndOneSecondAllowsAChangeAndEventsAreCut) {
  fs::create_directories(ml_);
  Json state = parse_json(R"({"mode": "share", "share": 0.3, "events": []})");
  state["last_change"] = NOW - 86401;
  for (int k = 0; k < 50; ++k) state["events"].push_back(Json{{"at", k}, {"event", "old"}});
  write_json_file(ml_ / "policy_state.json", state, JsonStyle::indent1());
  const auto p = make<ScriptedPolicy>();
  p->real = flips(20, 0.05, 20, 0.01);
  const FillRecords fills = some_fills();
  EXPECT_EQ(p->update_control(&fills, std::nullopt), "share raised to 40%");
  const Json events = p->state()["events"];
  EXPECT_EQ(events.size(), 50u);
  EXPECT_EQ(events.front()["at"], 1);
}

TEST_F(Control, ModelSlots) {
  const struct {
    const char* name;
    bool enabled;
    const char* mode;
    double share;
    int64_t total;
    int64_t low, high;
  } cases[] = {
      {.name = "disabled", .enabled = false, .mode = "share", .share = 0.5, .total = 4, .low = 0, .high = 0},
      {.name = "shadow", .enabled = true, .mode = "shadow", .share = 0.5, .total = 4, .low = 0, .high = 0},
      {.name = "5 at 0.2", .enabled = true, .mode = "share", .share = 0.2, .total = 5, .low = 1, .high = 1},
      {.name = "4 at 0.3", .enabled = true, .mode = "share", .share = 0.3, .total = 4, .low = 1, .high = 2},
      {.name = "share above 1", .enabled = true, .mode = "share", .share = 1.7, .total = 3, .low = 3, .high = 3},
      {.name = "no slots", .enabled = true, .mode = "share", .share = 0.5, .total = 0, .low = 0, .high = 0},
  };
  for (const auto& c : cases) {
    clear_policy_files();
    Json state = Json::object();
    state["mode"] = c.mode;
    state["share"] = c.share;
    write_json_file(ml_ / "policy_state.json", state, JsonStyle::indent1());
    Json config = Json::object();
    config["enabled"] = c.enabled;
    const auto p = make(config);
    for (int k = 0; k < 50; ++k) {
      const int64_t n = p->model_slots(c.total);
      EXPECT_GE(n, c.low) << c.name;
      EXPECT_LE(n, c.high) << c.name;
    }
  }
  // 4 slots at 0.3: 2 slots in about one cycle of five.
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.3})"), JsonStyle::indent1());
  const auto p = make();
  int twos = 0;
  const int calls = 5000;
  for (int k = 0; k < calls; ++k) twos += p->model_slots(4) == 2;
  EXPECT_NEAR(static_cast<double>(twos) / calls, 0.2, 0.03);
  EXPECT_EQ(p->model_slots(4, true), 1);
}

// ---- the shadow log ----

using Shadow = PolicyFixture;

TEST_F(Shadow, AppendsAtMostOncePerGap) {
  const auto p = make();
  PolicyPick pick;
  pick.name = "Mithril Ore";
  pick.item_id = 19700;
  pick.qty = 0;
  RulesPick no_id{"Silk", std::nullopt, 3}, rules{"Wool", 19701, 2};
  EXPECT_TRUE(p->try_log_picks({pick}, {no_id, rules}));
  EXPECT_EQ(read_file(ml_ / "shadow_log.jsonl").value(),
            "{\"at\": " + pyval::float_text(NOW) +
                ", \"chooser\": \"model\", \"name\": \"Mithril Ore\", \"item_id\": 19700, \"qty\": 1}\n"
                "{\"at\": " + pyval::float_text(NOW) +
                ", \"chooser\": \"rules\", \"name\": \"Wool\", \"item_id\": 19701, \"qty\": 2}\n");
  clock_->advance(3599);
  EXPECT_FALSE(p->try_log_picks({pick}, {}));
  clock_->advance(1);
  EXPECT_TRUE(p->try_log_picks({}, {}));  // nothing written, the gap still advances
  EXPECT_EQ(read_json_file(ml_ / "policy_state.json")["last_shadow_log"], NOW + 3600);
  EXPECT_FALSE(p->try_log_picks({pick}, {}));
}

TEST_F(Shadow, TheOlderRoundsStateSurvivesTheNextSessionsPicks) {
  // A round keeps the ended session's policy alive; the next session built
  // its own, which read the state file before the round promoted.
  const auto old_round = make();
  const auto session = make();
  old_round->change_state([](Json& st) {
    st["mode"] = "share";
    st["share"] = 0.2;
  });
  EXPECT_EQ(session->mode(), "share");
  PolicyPick pick;
  pick.name = "Mithril Ore";
  pick.item_id = 19700;
  pick.qty = 1;
  ASSERT_TRUE(session->try_log_picks({pick}, {}));
  Json saved = read_json_file(ml_ / "policy_state.json");
  EXPECT_EQ(saved["mode"], "share");
  EXPECT_EQ(saved["share"], 0.2);
  EXPECT_EQ(saved["last_shadow_log"], NOW);

  // Nor does the round's next change undo the session's.
  old_round->change_state([](Json& st) { st["mode"] = "shadow"; });
  saved = read_json_file(ml_ / "policy_state.json");
  EXPECT_EQ(saved["mode"], "shadow");
  EXPECT_EQ(saved["last_shadow_log"], NOW);
  EXPECT_EQ(session->mode(), "shadow");
}

TEST_F(Shadow, ATornLineNeitherSwallowsTheNextRecordNorCounts) {
  const auto p = make();
  FlipPolicyPeer::set_series(*p, {{7, shared(constant_series(200, {}, NOW - 30 * 3600.0))}});
  fs::create_directories(ml_);
  {
    std::ofstream out(ml_ / "shadow_log.jsonl", std::ios::binary);
    out << "{\"at\": " << pyval::float_text(NOW - 10 * 3600.0)
        << ", \"chooser\": \"rules\", \"name\": \"7\", \"item_id\": 7, \"qty\": 5}\n"
        << "{\"at\": 1.0, \"chooser\": \"model\", \"item_id\": 7, \"qt";  // torn by a crash
  }
  PolicyPick pick;
  pick.name = "7";
  pick.item_id = 7;
  pick.qty = 5;
  ASSERT_TRUE(p->try_log_picks({pick}, {}));
  const ShadowReturns scores = p->evaluate_shadow();
  ASSERT_EQ(scores.model.size(), 1u);
  ASSERT_EQ(scores.rules.size(), 1u);
  EXPECT_NEAR(scores.model[0], 0.53465, 5e-6);
}

TEST_F(Shadow, EvaluationSkipsWhatCannotBeReplayed) {
  const auto p = make();
  FlipPolicyPeer::set_series(*p, {{7, shared(constant_series(100, {}, 1000.0))}});
  fs::create_directories(ml_);
  {
    std::ofstream out(ml_ / "shadow_log.jsonl", std::ios::binary);
    out << R"({"at": 1000.0, "chooser": "judge", "item_id": 7, "qty": 5})" << "\r\n"
        << R"({"at": 1000.0, "chooser": "model", "item_id": 0, "qty": 5})" << "\n"
        << R"({"at": 1000.0, "chooser": "model", "item_id": 8, "qty": 5})" << "\n"
        << R"({"at": 10.0, "chooser": "model", "item_id": 7, "qty": 5})" << "\n"
        << "\n"
        << R"({"at": 356400.0, "chooser": "model", "item_id": 7, "qty": 5})" << "\n"
        << R"({"at": 1000.0, "chooser": "model", "item_id": 7, "qty": 5})" << "\r\n";
  }
  const ShadowReturns scores = p->evaluate_shadow();
  EXPECT_EQ(scores.model.size(), 1u);
  EXPECT_TRUE(scores.rules.empty());
  fs::remove(ml_ / "shadow_log.jsonl");
  EXPECT_TRUE(p->evaluate_shadow().model.empty());
}

// ---- threads ----

using PolicyThreads = PolicyFixture;

TEST_F(PolicyThreads, ShadowLoggingAndControlSavingAtOnceLoseNoChange) {
  const auto p = make<ScriptedPolicy>();
  p->shadow = {repeat(40, 0.05), repeat(40, 0.01)};
  std::thread round([&] {
    for (int k = 0; k < 60; ++k) p->update_control(nullptr, std::nullopt);
  });
  for (int k = 0; k < 60; ++k) p->try_log_picks({}, {}, 0);
  round.join();
  const Json saved = read_json_file(ml_ / "policy_state.json");
  EXPECT_EQ(saved["mode"], "share");
  EXPECT_EQ(saved["last_shadow_log"], NOW);
  EXPECT_EQ(saved, p->state());
}

template <class P>
void wait_idle(const std::shared_ptr<P>& p) {
  for (int k = 0; k < 20000 && p->busy(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PolicyThreads, AFailedRoundFreesTheLockAndStaysDue) {
  const auto p = make(parse_json(R"({"sims_per_item": "many"})"));
  EXPECT_TRUE(p->due());
  ASSERT_TRUE(p->start_round(nullptr));
  wait_idle(p);
  ASSERT_FALSE(p->busy());
  EXPECT_TRUE(FlipPolicyPeer::round_lock(*p).try_lock());
  FlipPolicyPeer::round_lock(*p).unlock();
  EXPECT_TRUE(p->due());
  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rfind("Learning policy: background training failed (", 0), 0u);
}

TEST_F(PolicyThreads, ARoundOfAnotherPolicyKeepsTheNextOneWaiting) {
  const auto first = make();
  const auto second = make();
  std::unique_lock hold(FlipPolicyPeer::round_lock(*first));
  ASSERT_TRUE(first->start_round(nullptr));
  EXPECT_FALSE(first->start_round(nullptr));   // busy
  EXPECT_FALSE(second->start_round(nullptr));  // the earlier session's round runs
  EXPECT_TRUE(second->due());
  hold.unlock();
  wait_idle(first);
  ASSERT_TRUE(second->start_round(nullptr));
  wait_idle(second);
  const auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "Learning policy: trained on 0 replayed and 0 real flip(s) - not enough market history yet.");
}

TEST_F(PolicyThreads, DueCountsFromTheLastTraining) {
  const auto p = make();
  EXPECT_TRUE(p->due());
  FlipPolicyPeer::set_last_train(*p, Json{{"at", 5000.0}});
  EXPECT_FALSE(p->due(5000 + 3600));
  EXPECT_TRUE(p->due(5000 + 3600.5));
  EXPECT_TRUE(p->due(0));  // the clock's time
}

// ---- the report ----

using Report = PolicyFixture;

TEST(PolicyTexts, ReturnAndShareStyles) {
  const struct {
    double v;
    const char* ret;
    const char* share;
  } cases[] = {
      {.v = 0.0123, .ret = "+1.2%", .share = "1%"},
      {.v = -0.004, .ret = "-0.4%", .share = "0%"},
      {.v = 0.0, .ret = "+0.0%", .share = "0%"},
      {.v = -0.0004, .ret = "-0.0%", .share = "0%"},
      {.v = 0.2, .ret = "+20.0%", .share = "20%"},
      {.v = 0.125, .ret = "+12.5%", .share = "12%"},
      {.v = 0.2 + 0.1, .ret = "+30.0%", .share = "30%"},
      {.v = 0.025, .ret = "+2.5%", .share = "2%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(return_text(c.v), c.ret) << c.v;
    EXPECT_EQ(share_text(c.v), c.share) << c.v;
  }
}

TEST_F(Report, FileNameUnderTheLocalZoneAndItsLines) {
  const ScopedTimeZone zone("XST-3");  // three hours ahead of UTC: 22:00 UTC is 01:00 the next day
  fs::create_directories(ml_);
  Json state = parse_json(R"({"mode": "share", "share": 0.25, "events": []})");
  for (int k = 0; k < 15; ++k) state["events"].push_back(Json{{"at", NOW}, {"event", "change " + std::to_string(k)}});
  state["last_backtest"] = parse_json(R"({"at": 1.0, "decisions": 12, "model": 0.0123, "rules": -0.004})");
  write_json_file(ml_ / "policy_state.json", state, JsonStyle::indent1());
  const auto p = make<ScriptedPolicy>();
  p->shadow = {{0.01, 0.02}, {}};
  std::vector<double> m(16, 0.0);
  m[1] = 0.5;
  m[2] = -0.5;
  m[13] = 0.1234;
  BayesLinear model;
  model.mu = std::vector<double>(15, 0.0);
  model.sd = std::vector<double>(15, 1.0);
  model.m = m;
  model.cov = std::vector<double>(256, 0.0);
  FlipPolicyPeer::set_model(*p, model);
  FlipPolicyPeer::set_last_train(*p, parse_json(R"({"at": 1800000000.5, "sim": 812, "real": 3, "mean_value": 0.0123})"));
  PolicyPick pick;
  pick.name = "Mithril Ore";
  pick.qty = 25;
  pick.value = 0.051;

  const std::string path = p->write_report(std::nullopt, {pick}, nullptr);
  EXPECT_EQ(path, (ml_ / "report_2027-02-15.txt").string());
  const std::string text = read_file(path).value();
  const std::string expected_start =
      "GW2 flip policy report - 2027-02-15 01:00\n"
      "\n"
      "Mode: share (25% of buy slots)\n"
      "Market history: 0 items, 0 hourly rows, ";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  const std::string expected_rest =
      "Last training: {'at': 1800000000.5, 'sim': 812, 'real': 3, 'mean_value': 0.0123}\n"
      "\n"
      "Return on gold per day (higher is better):\n"
      "  backtest, stored data  model +1.2%  vs  rules -0.4%  (12 decision points)\n"
      "  shadow picks           model +1.5%/day over 2  |  rules no data yet\n"
      "  real finished flips    model no data yet  |  rules no data yet\n"
      "\n"
      "What the model has learned matters most (per standard deviation):\n"
      "  roi                  +0.500\n"
      "  log_buy_flow_24h     -0.500\n"
      "  log_qty              +0.123\n"
      "  log_sell_flow_24h    +0.000\n"
      "  bid_competition      +0.000\n"
      "  ask_competition      +0.000\n"
      "\n"
      "The model's latest top picks:\n"
      "  Mithril Ore: 25 unit(s), predicted +5.1%/day\n"
      "\n"
      "Control changes:\n"
      "  2027-02-15 01:00 change 5\n";
  const size_t at = text.find("Last training:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at, expected_rest.size()), expected_rest);
  EXPECT_NE(text.find("change 14\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}


// ---- the share control's own guard rails ----

using ShareGuards = PolicyFixture;

// One finished or stuck flip in the journal and the fills: bought at 1000
// with the bid at 999, sold at `sell` a day after it started, or never.
void journal_flip(FlipModel& model, FillRecords& fills, const std::string& name, const char* chooser, double start,
                  std::optional<int64_t> sell) {
  MarketSnapshot snap;
  snap.bid = 999;
  snap.ask = 1300;
  model.record_order(name, 1, "buy", 1000, 10, snap, "quick", start, start, chooser, std::vector<double>(15, 0.5));
  fills.buy.push_back({name, 1000, start + 5, start + 100});
  if (!sell) return;
  model.record_order(name, 1, "sell", static_cast<double>(*sell), 10, snap, "quick", start + 200);
  fills.sell.push_back({name, *sell, start + 205, start + 86400});
}

TEST_F(ShareGuards, StuckPolicyFlipsCountAsLossesAndLowerTheShare) {
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.5, "events": []})"),
                  JsonStyle::indent1());
  const auto p = make();
  FillRecords fills;
  const double start = NOW - 10 * 86400;
  for (int k = 0; k < 20; ++k) journal_flip(*flip_model_, fills, "Won " + std::to_string(k), "model", start + k, 1300);
  for (int k = 0; k < 20; ++k) journal_flip(*flip_model_, fills, "Rule " + std::to_string(k), "rules", start + k, 1250);
  // 30 policy flips bought four days ago and never sold: 300 units held.
  for (int k = 0; k < 30; ++k) {
    journal_flip(*flip_model_, fills, "Stuck " + std::to_string(k), "model", NOW - 4 * 86400 + k, std::nullopt);
  }
  const auto flips = p->real_samples(fills);
  ASSERT_EQ(flips.size(), 70u);
  EXPECT_NEAR(flips.back().value, (849.0 - 1000.0) / 1000.0 / 4.0, 1e-4);  // the bid after fees, over 4 days
  EXPECT_EQ(p->update_control(&fills, std::nullopt), "share lowered to 40%");
}

TEST_F(ShareGuards, LosingPolicyFlipsDemoteWithFewRulesFlips) {
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.5, "events": []})"),
                  JsonStyle::indent1());
  const auto p = make<ScriptedPolicy>();
  p->real = flips(49, -0.9, 19, 0.02);
  const FillRecords fills = some_fills();
  EXPECT_EQ(p->update_control(&fills, std::nullopt), "share lowered to 40%");
  EXPECT_EQ(p->state()["events"].back()["event"],
            "share lowered to 40% (real flips -90.0%/day with too few rules flips to compare)");
  // Winning flips with too few rules flips to compare raise nothing.
  clear_policy_files();
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.5, "events": []})"),
                  JsonStyle::indent1());
  const auto q = make<ScriptedPolicy>();
  q->real = flips(49, 0.5, 19, 0.02);
  EXPECT_EQ(q->update_control(&fills, std::nullopt), "");
}

TEST_F(ShareGuards, ADemotionWhoseSaveFailedSurvivesTheNextRoutineWrite) {
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.5, "events": []})"),
                  JsonStyle::indent1());
  const auto p = make();
  {
    FailingWrites full_disk;
    p->change_state([](Json& st) {
      st["mode"] = "shadow";
      st["share"] = 0.0;
    });
  }
  EXPECT_EQ(read_json_file(ml_ / "policy_state.json")["mode"], "share");
  EXPECT_EQ(p->state()["mode"], "shadow");
  EXPECT_EQ(p->model_slots(10, true), 0);
  // The next change touches nothing of the mode, and saves the demotion too.
  p->change_state([](Json& st) { st["events"] = Json::array(); });
  const Json saved = read_json_file(ml_ / "policy_state.json");
  EXPECT_EQ(saved["mode"], "shadow");
  EXPECT_EQ(saved["share"], 0.0);
  // Saved now: another object's later change is read again.
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.3, "events": []})"),
                  JsonStyle::indent1());
  p->change_state([](Json&) {});
  EXPECT_EQ(p->state()["share"], 0.3);
}

TEST_F(ShareGuards, AFailingRoundGoesBackToShadow) {
  fs::create_directories(ml_);
  write_json_file(ml_ / "policy_state.json", parse_json(R"({"mode": "share", "share": 0.8, "events": []})"),
                  JsonStyle::indent1());
  const auto p = make(parse_json(R"({"half_life_days": 0, "demote_margin": "20%"})"));
  ASSERT_TRUE(p->start_round(nullptr));
  wait_idle(p);
  EXPECT_EQ(p->mode(), "shadow");
  EXPECT_EQ(p->share(), 0.0);
  const Json saved = read_json_file(ml_ / "policy_state.json");
  EXPECT_EQ(saved["mode"], "shadow");
  EXPECT_EQ(saved["events"].back()["event"], "returned to shadow mode (its learning round failed)");
  const auto all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "Learning policy: back to shadow mode (not buying) until a learning round succeeds."),
            all.end());
}

TEST_F(ShareGuards, StepAndSharesAreKeptInRange) {
  const struct {
    const char* config;
    double step, max_share, initial_share;
  } cases[] = {
      {.config = R"({"step": 0})", .step = 0.1, .max_share = 0.8, .initial_share = 0.2},
      {.config = R"({"max_share": 0})", .step = 0.1, .max_share = 0.0, .initial_share = 0.0},
      {.config = R"({"initial_share": 5})", .step = 0.1, .max_share = 0.8, .initial_share = 0.2},
      {.config = R"({"max_share": 1.5, "initial_share": 1.2})", .step = 0.1, .max_share = 1.0, .initial_share = 0.2},
  };
  for (const auto& c : cases) {
    clear_policy_files();
    const auto p = make<ScriptedPolicy>(parse_json(c.config));
    EXPECT_DOUBLE_EQ(p->cfg["step"].get<double>(), c.step) << c.config;
    EXPECT_DOUBLE_EQ(p->cfg["max_share"].get<double>(), c.max_share) << c.config;
    EXPECT_DOUBLE_EQ(p->cfg["initial_share"].get<double>(), c.initial_share) << c.config;
  }
  // A highest share of 0 never promotes.
  clear_policy_files();
  const auto p = make<ScriptedPolicy>(parse_json(R"({"max_share": 0})"));
  p->shadow = {.model = repeat(40, 0.05), .rules = repeat(40, 0.01)};
  EXPECT_EQ(p->update_control(nullptr, std::nullopt), "");
  EXPECT_EQ(p->mode(), "shadow");
}

}  // namespace
}  // namespace coinwick::test
