// The learning policy's part of a buy cycle, against a scripted policy: its
// learning tick, the candidates offered to it, the shadow comparison, its
// share of the buy slots and the error that leaves the rules' plan in force.

#include "flip_plan_fixture.h"

#include <cmath>

#include "common/errors.h"
#include "common/files.h"
#include "market/market_history.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

class ScriptedPolicy : public LearningPolicy {
 public:
  // ---- scripted ----
  PolicyPlanSettings settings;
  std::string mode_ = "shadow";
  double share_ = 0.0;
  bool trained = true;
  bool running = false;
  bool is_due = true;
  std::vector<PolicyPick> picks;
  std::optional<std::string> choose_error;
  SeriesMap stored;

  // ---- seen ----
  std::vector<std::vector<PolicyCandidate>> offered;
  std::vector<std::int64_t> slots_asked;
  std::vector<std::pair<std::vector<PolicyPick>, std::vector<RulesPick>>> logged;
  int learn_runs = 0;
  std::shared_ptr<const FillRecords> learned_on;
  std::vector<PolicyPick> last;

  PolicyPlanSettings plan_settings() const override { return settings; }
  std::string mode() const override { return mode_; }
  double share() const override { return share_; }
  bool has_model() const override { return trained; }
  void set_last_picks(std::vector<PolicyPick> p) override { last = std::move(p); }
  std::vector<PolicyPick> last_picks() const override { return last; }
  bool busy() const override { return running; }
  bool due(std::optional<double>) override { return is_due; }
  void learn_async(std::shared_ptr<const FillRecords> fills, std::optional<std::vector<RulesPick>>) override {
    ++learn_runs;
    learned_on = std::move(fills);
  }
  SeriesMap series(bool) override { return stored; }
  std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>& candidates, std::int64_t slots) override {
    if (choose_error) throw std::runtime_error(*choose_error);
    offered.push_back(candidates);
    slots_asked.push_back(slots);
    std::vector<PolicyPick> out = picks;
    if (static_cast<std::int64_t>(out.size()) > slots) out.resize(static_cast<std::size_t>(slots));
    return out;
  }
  void log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                 double) override {
    logged.emplace_back(model_picks, rules_picks);
  }
  std::int64_t model_slots(std::int64_t total_slots, bool) override {
    if (!settings.enabled || mode_ != "share") return 0;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(total_slots) * share_ + 1e-9));
  }
  std::optional<std::vector<double>> features_for(std::int64_t, const MarketSnapshot&, std::int64_t) override {
    return std::nullopt;
  }
};

PlanItem item(const std::string& name, std::int64_t id, std::int64_t bid = 1000, std::int64_t ask = 2000) {
  return {.name = name, .id = id, .bid = bid, .ask = ask, .buy_per_day = 2400, .sell_per_day = 2400};
}

class PolicyTest : public PlanTest {
 protected:
  // Builds the bot with the items on the market and a candidate pool of
  // (item id, one-day activity), then hands it a fresh policy.
  void build_policy(const std::vector<PlanItem>& items, const std::vector<std::string>& rotation,
                    const std::vector<std::pair<std::int64_t, double>>& pool = {}) {
    build_with(items);
    Json members = Json::object();
    for (const auto& [id, activity] : pool) {
      members[std::to_string(id)] = {{"buy_sold", activity}, {"sell_sold", activity + 1}};
      stored[id] = std::make_shared<const Series>();
    }
    atomic_write(bot->history->candidates_path(), dump_json(Json{{"at", clock->now()}, {"items", members}}));
    fresh_policy(rotation);
  }
  // A new scripted policy over the stored series, the rotation as given, an
  // empty plan and no lines.
  void fresh_policy(const std::vector<std::string>& rotation) {
    policy = std::make_shared<ScriptedPolicy>();
    policy->stored = stored;
    bot->policy = policy;
    bot->state->set_rotation(rotation);
    BotControllerPeer::flips(*bot).plan = FlipPlan{};
    lines.clear();
  }
  // The rules' plan: an entry with a snapshot for each (name, item id,
  // qty_cap); an item id of 0 leaves the snapshot out.
  void plan(const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>& entries) {
    for (const auto& [name, id, qty_cap] : entries) {
      FlipPlanEntry e;
      e.qty_cap = qty_cap;
      if (id != 0) e.snap = MarketSnapshot{.item_id = id, .volume = std::nullopt};
      BotControllerPeer::flips(*bot).plan.set(name, e);
    }
  }
  static std::vector<std::string> names_of(const std::vector<PolicyCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.name);
    return out;
  }

  SeriesMap stored;
  std::shared_ptr<ScriptedPolicy> policy;
};

// Rotation R1, R2, R3 with R3 rejected by the rules; the policy's picks, best
// first: Pool (from the candidate pool), R3, R2.
TEST_F(PolicyTest, ShadowLogsAndShareModePlansItsPicksFirst) {
  struct Case {
    std::string mode;
    double share;
    std::set<std::string> result;
    std::vector<std::string> rotation;
    std::vector<std::string> model_entries;
    std::string line;
  };
  const std::vector<Case> cases{
      {.mode = "shadow",
       .share = 0.4,
       .result = {"R3"},
       .rotation = {"R1", "R2", "R3", "R4"},
       .model_entries = {},
       .line = "Learning policy (shadow, not buying) would pick: Pool x10 (+12%/day), R3 x5 (+8%/day), R2 x3 (-1%/day)"},
      {.mode = "share",
       .share = 0.2,
       .result = {"R3"},
       .rotation = {"Pool", "R1", "R2", "R3", "R4"},
       .model_entries = {"Pool"},
       .line = "Learning policy (20% of buy slots) picks first this cycle: Pool"},
      {.mode = "share",
       .share = 0.4,
       .result = {},
       .rotation = {"Pool", "R3", "R1", "R2", "R4"},
       .model_entries = {"Pool", "R3"},  // sorted
       .line = "Learning policy (40% of buy slots) picks first this cycle: Pool, R3"},
  };
  build_policy({item("R1", 1), item("R2", 2), item("R3", 3), item("Pool", 301)}, {}, {{301, 500}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.share));
    fresh_policy({"R1", "R2", "R3", "R4"});
    policy->mode_ = c.mode;
    policy->share_ = c.share;
    policy->picks = {{.name = "Pool", .item_id = 301, .qty = 10, .value = 0.123, .features = {1.0, 2.0}},
                     {.name = "R3", .item_id = 3, .qty = 5, .value = 0.08, .features = {3.0}},
                     {.name = "R2", .item_id = 2, .qty = 3, .value = -0.01, .features = {}}};
    plan({{"R1", 1, 7}, {"R2", 2, 0}, {"R3", 3, 4}, {"R4", 0, 2}});

    const std::set<std::string> rejected{"R3"};
    EXPECT_EQ(BotControllerPeer::_apply_policy(*bot, rejected, 5), c.result);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_EQ(bot->state->get_rotation(), c.rotation);
    EXPECT_EQ(policy->last.size(), 3u);
    // The rules' first items: rejected ones and entries without a snapshot
    // are left out; a zero cap counts as one unit.
    ASSERT_EQ(policy->logged.size(), 1u);
    const auto& rules = policy->logged[0].second;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].name, "R1");
    EXPECT_EQ(rules[0].qty, 7);
    EXPECT_EQ(rules[0].item_id, 1);
    EXPECT_EQ(rules[1].name, "R2");
    EXPECT_EQ(rules[1].qty, 1);
    std::vector<std::string> model_entries;
    for (const auto& [name, e] : BotControllerPeer::flips(*bot).plan) {
      if (e.chooser == "model") model_entries.push_back(name);
    }
    std::sort(model_entries.begin(), model_entries.end());
    EXPECT_EQ(model_entries, c.model_entries);
    if (!c.model_entries.empty()) {
      const FlipPlanEntry& pool = entry("Pool");
      EXPECT_EQ(pool.qty_cap, 10);
      EXPECT_EQ(pool.pred->qty, 10);
      EXPECT_EQ(pool.snap->item_id, 301);
      EXPECT_EQ(pool.px, (std::vector<double>{1.0, 2.0}));
      EXPECT_FALSE(pool.rank_factor);
    }
  }
  // The rules' side of the comparison holds as many items as there are slots.
  fresh_policy({"R1", "R2", "R3", "R4"});
  policy->mode_ = "shadow";
  policy->picks = {{.name = "Pool", .item_id = 301, .qty = 10, .value = 0.123, .features = {1.0, 2.0}}};
  plan({{"R1", 1, 7}, {"R2", 2, 0}, {"R3", 3, 4}, {"R4", 0, 2}});
  BotControllerPeer::_apply_policy(*bot, std::set<std::string>{"R3"}, 1);
  ASSERT_EQ(policy->logged.size(), 1u);
  ASSERT_EQ(policy->logged[0].second.size(), 1u);
  EXPECT_EQ(policy->logged[0].second[0].name, "R1");
}

TEST_F(PolicyTest, APickIsQuickUpToTheQuickCycleLimit) {
  build_policy({item("R1", 1)}, {"R1"});
  policy->mode_ = "share";
  policy->share_ = 1.0;
  policy->picks = {{.name = "R1", .item_id = 1, .qty = 50, .value = 0.1, .features = {}}};
  const double cycle = bot->model->predict("R1", *bot->data->market_snapshots({"R1"}).find("R1"), 50).cycle_hours;
  struct Case {
    double limit;
    std::string tier;
  };
  for (const Case& c : {Case{cycle, "quick"}, Case{cycle - 0.01, "big"}}) {
    set_tiers({{"quick", {{"max_cycle_hours", c.limit}}}});
    BotControllerPeer::_apply_policy(*bot, {}, 1);
    EXPECT_EQ(entry("R1").tier, c.tier);
  }
}

// The policy chooses among what the rules' gate lets through: with only R1
// on the player's list, neither the pool item nor a rotation item off the
// list is offered; a two-unit book
// fails the market filters; an item whose flip would take weeks fails the
// tiers' time caps. Only R1 is planned.
TEST_F(PolicyTest, APickOutsideTheListOrPastTheFiltersIsRefused) {
  build_policy({item("R1", 1), {.name = "Thin", .id = 2, .bid = 1000, .ask = 2000, .buy_per_day = 2400,
                                .sell_per_day = 2400, .depth = 2},
                {.name = "Slow", .id = 3, .bid = 1000, .ask = 2000, .buy_per_day = 0.05, .sell_per_day = 0.05},
                item("Pool", 301), item("Unlisted", 4)},
               {}, {{301, 500}});
  bot->data->config["item_source"] = "lists";
  // Books of 1000 units on each side stand exactly at the minimums: allowed.
  bot->data->config["turnover"] = {{"min_demand", 1000}, {"min_supply", 1000}, {"max_imbalance", 1000}};
  // "Unlisted" is still in the rotation a list once held, but on no list now.
  fresh_policy({"R1", "Thin", "Slow", "Unlisted"});
  BotControllerPeer::gate(*bot).listed = std::set<std::string>{"r1", "thin", "slow"};
  policy->mode_ = "share";
  policy->share_ = 1.0;
  policy->picks = {{.name = "Pool", .item_id = 301, .qty = 10, .value = 0.5, .features = {}},
                   {.name = "Thin", .item_id = 2, .qty = 10, .value = 0.4, .features = {}},
                   {.name = "Slow", .item_id = 3, .qty = 10, .value = 0.3, .features = {}},
                   {.name = "R1", .item_id = 1, .qty = 10, .value = 0.2, .features = {}}};

  EXPECT_EQ(BotControllerPeer::_apply_policy(*bot, {"R1", "Thin", "Slow"}, 4), (std::set<std::string>{"Thin", "Slow"}));
  ASSERT_EQ(policy->offered.size(), 1u);
  EXPECT_EQ(names_of(policy->offered[0]), (std::vector<std::string>{"R1", "Slow"}));
  EXPECT_TRUE(printed_start("Learning policy pick 'Slow' left out: its predicted "));
  EXPECT_TRUE(printed("Learning policy (100% of buy slots) picks first this cycle: R1"));
  std::vector<std::string> model_entries;
  for (const auto& [name, e] : BotControllerPeer::flips(*bot).plan) {
    if (e.chooser == "model") model_entries.push_back(name);
  }
  EXPECT_EQ(model_entries, std::vector<std::string>{"R1"});
}

TEST_F(PolicyTest, CasesWherePolicyLeavesTheRulesAlone) {
  struct Case {
    std::string label;
    bool enabled = true;
    bool trained = true;
    std::optional<std::string> choose_error = std::nullopt;
    bool picks = true;
    int learn_runs;
    std::vector<std::string> printed;
  };
  const std::vector<Case> cases{
      {.label = "disabled", .enabled = false, .learn_runs = 0, .printed = {}},
      {.label = "no weights yet", .trained = false, .learn_runs = 1, .printed = {}},
      {.label = "shadow without picks", .picks = false, .learn_runs = 1, .printed = {}},
      {.label = "choice fails",
       .choose_error = "model file torn",
       .learn_runs = 1,
       .printed = {"Learning policy skipped this cycle (model file torn)."}},
  };
  build_policy({item("R1", 1)}, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_policy({"R2", "R1"});
    policy->settings.enabled = c.enabled;
    policy->trained = c.trained;
    policy->choose_error = c.choose_error;
    policy->mode_ = "share";
    policy->share_ = 1.0;
    if (c.picks) policy->picks = {{.name = "R1", .item_id = 1, .qty = 5, .value = 0.1, .features = {}}};
    if (!c.picks) policy->mode_ = "shadow";
    plan({{"R2", 2, 3}});

    const std::set<std::string> rejected{"R1"};
    EXPECT_EQ(BotControllerPeer::_apply_policy(*bot, rejected, 5), rejected);
    EXPECT_EQ(lines, c.printed);
    EXPECT_EQ(policy->learn_runs, c.learn_runs);
    EXPECT_EQ(bot->state->get_rotation(), (std::vector<std::string>{"R2", "R1"}));
    EXPECT_EQ(BotControllerPeer::flips(*bot).plan.size(), 1u);
  }
}

TEST_F(PolicyTest, CandidatesFromTheRotationAndThePool) {
  build_policy(
      {item("Rotation Dear", 1, 300000, 400000), item("Flat", 2, 1000, 1000), item("Ordered", 3),
       item("Banned", 4), item("Cheap", 5, 1, 30),
       // In the pool too: offered once, as a rotation item.
       item("Both", 6),
       item("Pool Dear", 301, 250000, 400000), item("Pool Top", 302), item("Pool Low", 303),
       item("Pool Beyond Size", 304), item("Pool Invalid", 305), item("No History", 999)},
      {"Rotation Dear", "Flat", "Ordered", "Banned", "Cheap", "Both"},
      {{301, 900}, {302, 800}, {6, 700}, {305, 650}, {303, 600}, {304, 100}});
  // A pool item without stored history is never offered.
  Json pool = parse_json(read_file_or_throw(bot->history->candidates_path()));
  pool["items"]["999"] = {{"buy_sold", 5000}, {"sell_sold", 5000}};
  atomic_write(bot->history->candidates_path(), dump_json(pool));
  bot->state->add_active_order("Ordered");
  bot->state->blacklist_item("Banned", "test");
  bot->state->mark_invalid("Pool Invalid");
  policy->settings.pool_size = 5;

  const std::vector<PolicyCandidate> candidates = BotControllerPeer::_policy_candidates(*bot);
  // The budget buys less than one unit of Rotation Dear: no candidate.
  EXPECT_EQ(names_of(candidates), (std::vector<std::string>{"Cheap", "Both", "Pool Top", "Pool Low"}));
  EXPECT_TRUE(printed("Learning policy: leaving out 'Rotation Dear': one unit at 30g 0s 1c is more than its 10g 0s "
                      "0c order budget."));
  EXPECT_EQ(candidates[0].budget_qty, 250);  // cheap: at most 250
  EXPECT_EQ(candidates[1].budget_qty, 99);
  EXPECT_EQ(candidates[2].item_id, 302);
  EXPECT_EQ(candidates[2].ts, clock->now());
  EXPECT_EQ(candidates[2].snap.bid, 1000);
}

// The pool's limit of 25 gold applies to the unit price, one copper above the
// best bid.
TEST_F(PolicyTest, PoolPriceLimitIsTheUnitPrice) {
  build_policy({item("At Limit", 301, 249999, 400000), item("Above Limit", 302, 250000, 400000)}, {},
               {{301, 100}, {302, 100}});
  bot->data->order_budget_copper = 30 * GOLD;  // a budget that buys one at the limit
  EXPECT_EQ(names_of(BotControllerPeer::_policy_candidates(*bot)), std::vector<std::string>{"At Limit"});
}

TEST_F(PolicyTest, TickStartsALearningRunOnlyWhenDueAndIdle) {
  struct Case {
    std::string label;
    bool enabled = true;
    bool busy = false;
    bool due = true;
    int runs;
  };
  const std::vector<Case> cases{
      {.label = "due", .runs = 1},
      {.label = "disabled", .enabled = false, .runs = 0},
      {.label = "busy", .busy = true, .runs = 0},
      {.label = "not due", .due = false, .runs = 0},
  };
  build_policy({}, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    policy->learn_runs = 0;
    policy->settings.enabled = c.enabled;
    policy->running = c.busy;
    policy->is_due = c.due;
    const int reads = history_reads;
    bot->policy_tick();
    EXPECT_EQ(policy->learn_runs, c.runs);
    if (c.runs == 0) {
      EXPECT_EQ(history_reads, reads);
    }
  }
  // The records the training read 1000 s ago are young enough for a tick.
  const auto trained_on = bot->full_fill_records();
  clock->advance(1000);
  const int reads = history_reads;
  policy->settings.enabled = true;
  policy->running = false;
  policy->is_due = true;
  bot->policy_tick();
  EXPECT_EQ(history_reads, reads);
  EXPECT_EQ(policy->learned_on, trained_on);
}


// ---- the policy in the buy cycle ------------------------------------------------------

// A chooser whose choice meets the user's stop.
class StoppingChooser : public ScriptedPolicy {
 public:
  std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>&, std::int64_t) override {
    throw BotStopped("stop requested");
  }
};

// The rules' item R1 and Pool, an item of the candidate pool that the policy
// picks; one purchase per cycle.
TEST_F(PolicyTest, TheBuyCycleAsksThePolicyOnceAndBuysItsShareFirst) {
  struct Case {
    std::string what;
    std::string mode = "shadow";
    double share = 0.0;
    std::optional<std::string> choose_error = std::nullopt;
    // Expected:
    std::size_t asked = 1;
    std::size_t logged = 1;
    std::string bought;
    std::string chooser;
    std::string line;
  };
  const std::vector<Case> cases{
      {.what = "shadow",
       .bought = "R1",
       .chooser = "rules",
       .line = "Learning policy (shadow, not buying) would pick: Pool x10 (+12%/day)"},
      {.what = "share",
       .mode = "share",
       .share = 1.0,
       .bought = "Pool",
       .chooser = "model",
       .line = "Learning policy (100% of buy slots) picks first this cycle: Pool"},
      {.what = "the choice fails",
       .mode = "share",
       .share = 1.0,
       .choose_error = "model file torn",
       .asked = 0,
       .logged = 0,
       .bought = "R1",
       .chooser = "rules",
       .line = "Learning policy skipped this cycle (model file torn)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const TpOrder& order : model.orders()) model.cancel(order.id);
    std::filesystem::remove_all(folder / "data");
    std::filesystem::create_directories(folder / "data");
    build_policy({item("R1", 1), item("Pool", 301)}, {"R1"}, {{301, 500}});
    policy->mode_ = c.mode;
    policy->share_ = c.share;
    policy->choose_error = c.choose_error;
    policy->picks = {{.name = "Pool", .item_id = 301, .qty = 10, .value = 0.123, .features = {1.0, 2.0}}};

    EXPECT_EQ(bot->run_trading_cycle(1, false).purchases, 1);
    EXPECT_EQ(policy->slots_asked.size(), c.asked);
    EXPECT_EQ(policy->logged.size(), c.logged);
    EXPECT_TRUE(printed(c.line)) << c.line;
    ASSERT_EQ(model.orders().size(), 1u);
    EXPECT_EQ(model.item(model.orders()[0].item_id)->name, c.bought);
    const std::vector<Json> journal = bot->model->_journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["name"], c.bought);
    EXPECT_EQ(journal[0]["chooser"], c.chooser);
  }

  // A stop during the policy's part of the cycle is the user's: it ends the
  // cycle instead of being reported as a skipped policy step.
  for (const TpOrder& order : model.orders()) model.cancel(order.id);
  fresh_policy({"R1"});
  bot->policy = std::make_shared<StoppingChooser>();
  EXPECT_THROW(bot->run_trading_cycle(1, false), BotStopped);
  EXPECT_TRUE(model.orders().empty());
  EXPECT_FALSE(printed_start("Learning policy skipped this cycle"));
}

// A pick that loses a little a day shows the whole number it rounds to,
// with the sign every pick carries: no "-0%".
TEST_F(PolicyTest, AShadowPickThatLosesALittleShowsPlusZero) {
  build_policy({item("R1", 1), item("R2", 2)}, {"R1", "R2"});
  policy->mode_ = "shadow";
  policy->picks = {{.name = "R1", .item_id = 1, .qty = 2, .value = -0.004, .features = {}},
                   {.name = "R2", .item_id = 2, .qty = 3, .value = -0.006, .features = {}}};
  plan({{"R1", 1, 7}, {"R2", 2, 4}});
  BotControllerPeer::_apply_policy(*bot, {}, 5);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Learning policy (shadow, not buying) would pick: R1 x2 (+0%/day), R2 x3 (-1%/day)"});
}

}  // namespace
}  // namespace coinwick::test
