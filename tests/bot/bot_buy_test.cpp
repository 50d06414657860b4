// The buy cycle's walk over the rotation and buying one item on the scripted
// trading post.

#include <deque>

#include "bot_fixture.h"
#include "common/text.h"
#include "support/bot_controller_peer.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

// A bot whose item purchases, plan and gate are scripted, so the walk itself
// is what is tested.
class WalkBot : public BotController {
 public:
  using BotController::BotController;

  std::map<std::string, std::deque<BuyResult>> results;  // default: unprofitable
  std::set<std::string> rejected, blocked, big;
  std::int64_t big_open = 0;
  std::vector<std::string> tried;

  BuyResult search_and_buy_item(const std::string& name, int, int) override {
    tried.push_back(name);
    auto& queue = results[name];
    const BuyResult result = queue.empty() ? BuyResult::unprofitable : queue.front();
    if (!queue.empty()) queue.pop_front();
    ui->last_order_total = result == BuyResult::bought ? 1000 : 0;
    return result;
  }
  std::set<std::string> _order_rotation(bool) override {
    BotControllerPeer::flips(*this).plan = FlipPlan{};
    for (const auto& name : big) {
      FlipPlanEntry entry;
      entry.tier = "big";
      BotControllerPeer::flips(*this).plan.set(name, entry);
    }
    return rejected;
  }
  std::optional<std::string> _portfolio_block(const std::string& name, std::optional<std::int64_t>) override {
    if (blocked.count(name)) return std::string("too much of it");
    return std::nullopt;
  }
  std::int64_t open_big_orders() override { return big_open; }
  std::optional<MissedFlip> _best_unaffordable() override { return MissedFlip{"Missed", 0.5, 100}; }
};

using R = BuyResult;

TEST_F(BotTest, TheBuyWalk) {
  struct Case {
    const char* what = "";
    std::vector<std::string> rotation = {};
    std::map<std::string, std::deque<BuyResult>> results = {};
    std::set<std::string> cooling = {}, blocked = {}, big = {}, rejected = {};
    std::set<std::string> failed_before = {};  // one failure each before the pass; bought in it, cleared
    std::int64_t big_open = 0;
    std::optional<double> big_idle_gold = std::nullopt;
    int max_purchases = 5;
    // Expected:
    std::vector<std::string> tried = {};
    int placed = 0;
    std::optional<std::string> line = std::nullopt;
    std::optional<std::vector<std::string>> rotation_after = std::nullopt;
    bool at_gold_cap = false;
    std::optional<bool> more_to_buy = std::nullopt;
    bool missed = false;
    std::optional<bool> idle = std::nullopt;
  };
  const std::vector<Case> cases{
      {.what = "cooling and refused items are passed over for a lap",
       .rotation = {"C", "R", "A", "B"},
       .results = {{"A", {R::bought}}, {"B", {R::bought}}},
       .cooling = {"C"},
       .blocked = {"R"},
       .tried = {"A", "B"},
       .placed = 2,
       .line = "Not buying 'R' this cycle: too much of it.",
       .rotation_after = std::vector<std::string>{"C", "R"},
       .more_to_buy = false,
       .idle = false},
      {.what = "the first rejected item ends the pass and stays",
       .rotation = {"A", "X"},
       .rejected = {"X"},
       .tried = {"A"},
       .line = "No more items worth flipping this cycle (next: 'X', not quick or big enough to flip right now); ending "
               "the buy cycle.",
       .rotation_after = std::vector<std::string>{"X", "A"}},
      {.what = "big flips at their cap wait",
       .rotation = {"G", "A"},
       .results = {{"A", {R::bought}}},
       .big = {"G"},
       .big_open = 6,
       .big_idle_gold = 100,
       .tried = {"A"},
       .placed = 1,
       .line = "6 big-flip orders are already open (the 'Big: max open orders' setting); skipping big flips this cycle.",
       .rotation_after = std::vector<std::string>{"G"}},
      {.what = "idle gold lifts the big-flip cap",
       .rotation = {"G"},
       .results = {{"G", {R::bought}}},
       .big = {"G"},
       .big_open = 6,
       .max_purchases = 1,
       .tried = {"G"},
       .placed = 1,
       .line = "6 big-flip orders are open (cap 6), but 70g 0s 0c is sitting idle; buying big flips anyway.",
       .more_to_buy = true},
      {.what = "three failures in a row, skips before them",
       .rotation = {"S", "F1", "F2", "F3", "A"},
       .results = {{"S", {R::skipped}}, {"F1", {R::failed}}, {"F2", {R::failed}}, {"F3", {R::failed}}},
       .tried = {"S", "F1", "F2", "F3"},
       .line = "3 failures in a row; ending the buy cycle until the next pass."},
      {.what = "a skip between failures resets the count; the attempt limit ends it",
       .rotation = {"F1", "S", "F2", "F3"},
       .results = {{"F1", {R::failed}}, {"S", {R::skipped}}, {"F2", {R::failed}}, {"F3", {R::failed}}},
       .max_purchases = 1,
       .tried = {"F1", "S", "F2", "F3", "F1", "S", "F2", "F3", "F1", "S"},
       .line = "Trading cycle complete: 0 order(s) placed over 10 item(s).",
       .idle = true},
      {.what = "five unaffordable items are the gold cap",
       .rotation = {"U1", "U2", "U3", "U4", "U5", "A"},
       .results = {{"U1", {R::unaffordable}},
                   {"U2", {R::unaffordable}},
                   {"U3", {R::unaffordable}},
                   {"U4", {R::unaffordable}},
                   {"U5", {R::unaffordable}}},
       .tried = {"U1", "U2", "U3", "U4", "U5"},
       .line = "5 items in a row cost more than the 70g 0s 0c left above the reserve; treating this as the gold cap and "
               "ending the buy cycle.",
       .at_gold_cap = true,
       .missed = true,
       .idle = false},
      {.what = "no gold: the cap, the item back in front",
       .rotation = {"N", "A"},
       .results = {{"N", {R::no_gold}}},
       .tried = {"N"},
       .line = "Gold cap reached; ending the buy cycle (selling and checking bids instead).",
       .rotation_after = std::vector<std::string>{"N", "A"},
       .at_gold_cap = true,
       .missed = true},
      {.what = "gold not confirmed: ends without the cap",
       .rotation = {"Q", "A"},
       .results = {{"Q", {R::gold_unknown}}},
       .tried = {"Q"},
       .line = "Ending the buy cycle: the gold on screen could not be confirmed, so nothing more is bought until it can.",
       .rotation_after = std::vector<std::string>{"Q", "A"}},
      {.what = "no purchases asked for",
       .rotation = {"A"},
       .max_purchases = 0,
       .line = "Trading cycle complete: 0 order(s) placed over 0 item(s).",
       .more_to_buy = true},
      {.what = "a buy clears the item's earlier failure",
       .rotation = {"A"},
       .results = {{"A", {R::bought}}},
       .failed_before = {"A"},
       .max_purchases = 1,
       .tried = {"A"},
       .placed = 1},
      {.what = "everything cooling: one lap, no attempt",
       .rotation = {"C1", "C2"},
       .cooling = {"C1", "C2"},
       .rotation_after = std::vector<std::string>{"C1", "C2"},
       .idle = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "data" / "bot_state.json");
    lines.clear();
    build<WalkBot>();
    auto& walk = static_cast<WalkBot&>(*bot);
    walk.results = c.results;
    walk.blocked = c.blocked;
    walk.big = c.big;
    walk.rejected = c.rejected;
    walk.big_open = c.big_open;
    if (c.big_idle_gold) bot->data->config["flip_tiers"]["big"]["idle_gold"] = *c.big_idle_gold;
    bot->state->set_rotation(c.rotation);
    for (const auto& name : c.cooling) BotControllerPeer::_set_aside(*bot, "buy", name, 3600);
    for (const auto& name : c.failed_before) BotControllerPeer::_note_failure(*bot, "buy", name);

    const TradingCycleResult result = bot->run_trading_cycle(c.max_purchases, false);
    EXPECT_EQ(result.purchases, c.placed);
    EXPECT_EQ(walk.tried, c.tried);
    if (c.line) {
      EXPECT_TRUE(printed(*c.line)) << *c.line;
    }
    if (c.rotation_after) {
      EXPECT_EQ(bot->state->get_rotation(), *c.rotation_after);
    }
    EXPECT_EQ(result.at_gold_cap, c.at_gold_cap);
    for (const auto& name : c.failed_before) EXPECT_FALSE(bot->state->get("item_cooldowns").contains("buy:" + name));
    if (c.more_to_buy) {
      EXPECT_EQ(BotControllerPeer::pacing(*bot).more_to_buy, *c.more_to_buy);
    }
    EXPECT_EQ(BotControllerPeer::buying(*bot).missed.has_value(), c.missed);
    if (c.idle) {
      EXPECT_EQ(BotControllerPeer::buying(*bot).idle_no_candidates, *c.idle);
    }
    // Each refusal line at most once a pass.
    for (const auto& line : lines) {
      if (line.rfind("Not buying '", 0) == 0 || line.find("big-flip orders") != std::string::npos) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
      }
    }
  }
}

TEST_F(BotTest, ABuyPassAtTheCapOrWithoutConfirmedGoldBuysNothing) {
  build<WalkBot>();
  bot->state->set_rotation({"A"});
  // Six readings, no two alike: nothing confirmed.
  ui->gold_readings = {1, 2, 3, 4, 5, 6};
  BotControllerPeer::buying(*bot).at_gold_cap = true;
  const TradingCycleResult unconfirmed = bot->run_trading_cycle(5, false);
  EXPECT_EQ(unconfirmed.purchases, 0);
  EXPECT_TRUE(printed("Skipping the buy cycle: gold could not be checked accurately."));
  EXPECT_TRUE(unconfirmed.at_gold_cap);

  model.set_wallet(50 * GOLD + 5000);
  EXPECT_EQ(bot->run_trading_cycle(5, false).purchases, 0);
  EXPECT_TRUE(printed("At the gold cap: 50g 50s 0c leaves less than 1g above the 50g reserve. Not buying this cycle."));
  EXPECT_TRUE(static_cast<WalkBot&>(*bot).tried.empty());
}

// ---- buying one item ------------------------------------------------------------------

constexpr const char* VIAL = "Vial of Potent Blood";

// The game's quantity box takes at most `buy_box_max` units (none: any): the
// order holds what the box took, and the dialog reads that count back.
class BoxLimitUi : public TradingPostUi {
 public:
  using TradingPostUi::TradingPostUi;
  std::optional<std::int64_t> buy_box_max;
  bool place_buy_order_undercut(const BuyOrderRequest& request) override {
    BuyOrderRequest taken = request;
    if (buy_box_max) taken.quantity = std::min(taken.quantity, *buy_box_max);
    return TradingPostUi::place_buy_order_undercut(taken);
  }
};

class BuyItemTest : public BotTest {
 protected:
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<BoxLimitUi>(plat, clock, options, model);
  }
  void SetUp() override {
    BotTest::SetUp();
    model.add_item({.id = 24, .name = VIAL, .bids = {{1000, 50}}, .asks = {{2500, 80}}});
  }
  void make(const std::string& config = "{}") {
    build(config);
    DataControllerPeer::name_to_id(*bot->data)["vial of potent blood"] = 24;
  }
  void plan(std::optional<std::int64_t> qty_cap, bool with_snap = false,
            std::optional<std::string> chooser = std::nullopt) {
    FlipPlanEntry entry;
    entry.qty_cap = qty_cap;
    entry.chooser = std::move(chooser);
    if (with_snap) entry.snap = MarketSnapshot{.item_id = 24, .bid = 1000, .ask = 2500, .demand = 50, .supply = 80, .volume = {}};
    BotControllerPeer::flips(*bot).plan.set(VIAL, entry);
  }
};

TEST_F(BuyItemTest, SizingEndsInAnOrderOrSaysWhyNot) {
  struct Case {
    const char* what = "";
    std::int64_t wallet = 120 * GOLD;
    std::optional<std::int64_t> qty_cap = std::nullopt;
    std::optional<std::string> chooser = std::nullopt;
    std::string config = R"({"min_buy_headroom_gold": 0})";
    std::optional<std::string> refusal = std::nullopt;
    // The top bid the dialog shows when it is another item's.
    std::optional<std::int64_t> shown_bid = std::nullopt;
    // The item's order-book depth as the turnover ranking saw it.
    std::optional<std::int64_t> depth = std::nullopt;
    std::optional<std::int64_t> box_max = std::nullopt;
    // The gold in play of the buy pass's portfolio snapshot.
    std::optional<std::int64_t> in_play = std::nullopt;
    BuyResult result = R::failed;
    std::vector<std::string> said = {};
    std::int64_t ordered = 0;
    std::int64_t cooling = 0;
  };
  const std::vector<Case> cases{
      {.what = "gold for only a few",
       .wallet = 50 * GOLD + 20000,
       .result = R::unaffordable,
       .said = {"Funds above the 50g reserve allow only 19 of 'Vial of Potent Blood' (2g 0s 0c spendable).",
                "Not ordering 'Vial of Potent Blood': 19 x 0g 10s 1c = 1g 90s 19c is under the 5g 0s 0c minimum "
                "order (not enough gold spare)."}},
      {.what = "a thin market",
       .qty_cap = 10,
       .result = R::unprofitable,
       .said = {"Quick flip: trading volume fills about 10 unit(s) within the target time; ordering 10 instead of 99.",
                "Not ordering 'Vial of Potent Blood': 10 x 0g 10s 1c = 1g 0s 10c is under the 5g 0s 0c minimum order "
                "(the market is too thin for a bigger one)."}},
      {.what = "placed", .result = R::bought, .said = {"Buy order placed for Vial of Potent Blood"}, .ordered = 99},
      // 10 x 0g 10s 1c = 1g 0s 10c, the minimum to the copper.
      {.what = "exactly the minimum order",
       .qty_cap = 10,
       .config = R"({"min_buy_headroom_gold": 0, "min_order_gold": 1.00105})",
       .result = R::bought,
       .ordered = 10},
      {.what = "a budget of one unit",
       .config = R"({"min_buy_headroom_gold": 0, "order_budget_gold": 0.15, "min_order_gold": 0.1})",
       .result = R::bought,
       .ordered = 1},
      // The gold above the reserve pays for exactly one unit.
      {.what = "gold for exactly one unit",
       .wallet = 50 * GOLD + 1001,
       .config = R"({"min_buy_headroom_gold": 0, "min_order_gold": 0.1})",
       .result = R::bought,
       .ordered = 1},
      // 500 units deep at the default 10 of depth a unit.
      {.what = "a deep market caps the order",
       .depth = 500,
       .result = R::bought,
       .said = {"Market depth (500) caps 'Vial of Potent Blood' at 50 unit(s)."},
       .ordered = 50},
      {.what = "no depth figure sets no cap", .depth = 0, .result = R::bought, .ordered = 99},
      // 15% of 4g is room for 59 units at 0g 10s 1c.
      {.what = "the item's share of the gold in play caps the order",
       .in_play = 400'000,
       .result = R::bought,
       .said = {"The portfolio shares allow only 59 of 'Vial of Potent Blood' at 0g 10s 1c."},
       .ordered = 59},
      {.what = "no room left in the item's share",
       .in_play = 6'000,
       .result = R::skipped,
       .said = {"Not ordering 'Vial of Potent Blood': one more unit at 0g 10s 1c would take it or its type past its "
                "share of the gold in play."}},
      // The box took 60 of the 99 asked: the order booked is the one placed.
      {.what = "the dialog took fewer units", .box_max = 60, .result = R::bought, .ordered = 60},
      // A learning policy's pick of 0 units sets no cap.
      {.what = "a policy pick without a cap", .qty_cap = 0, .chooser = "model", .result = R::bought, .ordered = 99},
      {.what = "the sellers dropped", .refusal = "live_ask", .result = R::unprofitable, .cooling = 3600},
      {.what = "a different item opens",
       .refusal = "wrong_item",
       .shown_bid = 500,
       .result = R::skipped,
       .said = {"Could not place a buy order for 'Vial of Potent Blood'.",
                "'Vial of Potent Blood' opens a different item with the same name; not buying it for 7 days."},
       .cooling = 604800},
      {.what = "the order fails",
       .refusal = "",
       .result = R::failed,
       .said = {"Could not place a buy order for 'Vial of Potent Blood'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "data" / "bot_state.json");
    for (const TpOrder& order : model.orders()) model.cancel_after(0, order.id);
    clock->advance(1);
    lines.clear();
    model.set_wallet(c.wallet);
    make(c.config);
    const std::size_t journal_before = bot->model->_journal().size();
    if (c.qty_cap) plan(c.qty_cap, false, c.chooser);
    if (c.depth) {
      TurnoverInfo seen;
      seen.depth = *c.depth;
      BotControllerPeer::flips(*bot).turnover.set(VIAL, seen);
    }
    static_cast<BoxLimitUi&>(*ui).buy_box_max = c.box_max;
    ui->buy_refusal = c.refusal;
    ui->shown_bid = c.shown_bid;
    if (c.in_play) {
      PortfolioExposure exposure;
      exposure.total = *c.in_play;
      BotControllerPeer::portfolio(*bot).exposure = exposure;
    }
    EXPECT_EQ(bot->search_and_buy_item(VIAL), c.result);
    for (const auto& line : c.said) EXPECT_TRUE(printed(line)) << line;
    if (c.refusal == "live_ask") {
      EXPECT_FALSE(printed_start("Could not place a buy order"));
    }
    EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", VIAL), c.cooling);
    EXPECT_EQ(bot->state->has_active_order(VIAL), c.ordered != 0);
    EXPECT_FALSE(UIControllerPeer::dialog(*ui).open.value_or(false));
    if (c.ordered == 0) continue;
    const auto orders = bot->state->get_bot_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].price, 1001);
    EXPECT_EQ(orders[0].quantity, c.ordered);
    EXPECT_EQ(bot->state->get_pending_sells(), std::vector<std::string>{VIAL});
    EXPECT_EQ(bot->state->get("last_item"), VIAL);
    EXPECT_EQ(bot->state->order_tier(VIAL), "quick");
    EXPECT_EQ(bot->get_gold_copper(), c.wallet - c.ordered * 1001);
    EXPECT_EQ(statuses.back(), "Buy order placed: " + std::to_string(c.ordered) + " x Vial of Potent Blood.");
    EXPECT_EQ(bot->model->_journal().size(), journal_before + 1);
  }
}

// A learning policy whose feature read meets a stop.
class StoppingPolicy : public LearningPolicy {
 public:
  PolicyPlanSettings plan_settings() const override { return {}; }
  std::string mode() const override { return "shadow"; }
  double share() const override { return 0; }
  bool has_model() const override { return false; }
  void set_last_picks(std::vector<PolicyPick>) override {}
  std::vector<PolicyPick> last_picks() const override { return {}; }
  bool busy() const override { return false; }
  bool due(std::optional<double>) override { return false; }
  void learn_async(std::shared_ptr<const FillRecords>, std::optional<std::vector<RulesPick>>) override {}
  SeriesMap series(bool) override { return {}; }
  std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>&, int64_t) override { return {}; }
  void log_picks(const std::vector<PolicyPick>&, const std::vector<RulesPick>&, double) override {}
  int64_t model_slots(int64_t, bool) override { return 0; }
  std::optional<std::vector<double>> features_for(int64_t, const MarketSnapshot&, int64_t) override {
    throw BotStopped("stop requested");
  }
};

TEST_F(BuyItemTest, AStopDuringTheJournalLeavesTheOrderMarked) {
  policy = std::make_shared<StoppingPolicy>();
  make();
  plan(std::nullopt, true);
  EXPECT_THROW(bot->search_and_buy_item(VIAL), BotStopped);
  EXPECT_TRUE(bot->state->has_active_order(VIAL));
  EXPECT_EQ(bot->state->get_pending_sells(), std::vector<std::string>{VIAL});
  EXPECT_EQ(bot->state->get_bot_orders().size(), 1u);
  EXPECT_TRUE(bot->model->_journal().empty());
  // The next pass does not buy it again.
  EXPECT_EQ(bot->search_and_buy_item(VIAL), R::skipped);
}

TEST_F(BuyItemTest, AnOrderTakenBeforeAStopIsBooked) {
  make();
  ui->stop_after_placing = true;
  EXPECT_THROW(bot->search_and_buy_item(VIAL), BotStopped);
  ASSERT_EQ(bot->state->get_bot_orders().size(), 1u);
  EXPECT_EQ(bot->state->get_bot_orders()[0].quantity, 99);
  EXPECT_TRUE(bot->state->has_active_order(VIAL));
  EXPECT_EQ(bot->get_gold_copper(), 120 * GOLD - 99 * 1001);
  EXPECT_EQ(model.orders().size(), 1u);
}

TEST_F(BuyItemTest, ABudgetBelowOneUnitOrdersNothing) {
  // A 0.05 gold budget against a unit of 0g 10s 1c.
  make(R"({"min_buy_headroom_gold": 0, "order_budget_gold": 0.05, "min_order_gold": 0.05})");
  EXPECT_EQ(bot->search_and_buy_item(VIAL), R::unaffordable);
  EXPECT_TRUE(printed("Not ordering 'Vial of Potent Blood': one unit costs more than its 0g 5s 0c order budget."));
  EXPECT_TRUE(model.orders().empty());
  EXPECT_FALSE(bot->state->has_active_order(VIAL));
  EXPECT_FALSE(UIControllerPeer::dialog(*ui).open.value_or(false));
}

// The web API shows the bid of five minutes ago; the game's top bid has
// moved up since, and the dialog places one above the bid it shows.
TEST_F(BuyItemTest, TheGateAndTheBudgetAreAskedAgainAtThePriceOnScreen) {
  struct Case {
    const char* what = "";
    std::int64_t item_id = 0;
    std::string name;
    std::int64_t api_bid = 0;
    std::int64_t ask = 0;
    std::int64_t screen_bid = 0;
    std::string config = R"({"min_buy_headroom_gold": 0})";
    BuyResult result = R::unprofitable;
    std::string said;
    std::optional<std::int64_t> units = std::nullopt;  // the order placed
  };
  const std::vector<Case> cases{
      // Returns 45 % at 1g 0s 1c, 42 % at 1g 2s 1c (45 % needed).
      {.what = "the gate fails at the placed price", .item_id = 46, .name = "Glob of Coagulated Mists Essence",
       .api_bid = 10000, .ask = 18000, .screen_bid = 10200,
       .said = "Refusing to order 'Glob of Coagulated Mists Essence' at 1g 2s 1c (the top bid on screen): after fees "
               "and the price buffer it returns 42% (< 45%)."},
      // 99 sized at 0g 10s 1c fill the 10g budget; at 0g 10s 16c they pass
      // it, and the order holds what the budget buys there.
      {.what = "the budget is passed at the placed price", .item_id = 24, .name = VIAL, .api_bid = 1000,
       .ask = 2500, .screen_bid = 1015, .result = R::bought,
       .said = "'Vial of Potent Blood': 99 x 0g 10s 16c (the top bid on screen) = 10g 5s 84c is more than its 10g 0s "
               "0c order budget; ordering 98 instead.",
       .units = 98},
      // 99 x 0g 10s 1c fill a budget of 9g 90s 99c to the copper; a bid 2c
      // higher on screen costs a unit, not the order.
      {.what = "a screen bid 2c above the API's orders fewer units", .item_id = 71, .name = "Vicious Claw",
       .api_bid = 1000, .ask = 2500, .screen_bid = 1002,
       .config = R"({"min_buy_headroom_gold": 0, "order_budget_gold": 9.9099})", .result = R::bought,
       .said = "'Vicious Claw': 99 x 0g 10s 3c (the top bid on screen) = 9g 92s 97c is more than its 9g 90s 99c order "
               "budget; ordering 98 instead.",
       .units = 98},
      // A budget of one unit at the API's bid buys none at the screen's.
      {.what = "not one unit fits at the placed price", .item_id = 72, .name = "Armored Scale", .api_bid = 1000,
       .ask = 2500, .screen_bid = 1002, .config = R"({"min_buy_headroom_gold": 0, "order_budget_gold": 0.1001, "min_order_gold": 0.1001})",
       .said = "Refusing to order 'Armored Scale': one unit at 0g 10s 3c (the top bid on screen) is more than its 0g "
               "10s 1c order budget."},
      {.what = "the same bid on screen", .item_id = 24, .name = VIAL, .api_bid = 1000, .ask = 2500,
       .screen_bid = 1000, .result = R::bought, .said = "Buy order placed for Vial of Potent Blood"},
      // 99 x 0g 10s 10c fill a budget of 9g 99s 90c to the copper.
      {.what = "the budget is met exactly at the placed price", .item_id = 24, .name = VIAL, .api_bid = 1000,
       .ask = 2500, .screen_bid = 1009,
       .config = R"({"min_buy_headroom_gold": 0, "order_budget_gold": 9.99905})", .result = R::bought,
       .said = "Buy order placed for Vial of Potent Blood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "data" / "bot_state.json");
    lines.clear();
    model.add_item({.id = c.item_id, .name = c.name, .bids = {{c.api_bid, 50}}, .asks = {{c.ask, 80}}});
    model.set_wallet(1000 * GOLD);
    web.lag = 300;
    clock->advance(600);
    if (c.screen_bid != c.api_bid) model.rival(c.item_id, "buy", c.screen_bid, 5);
    make(c.config);
    DataControllerPeer::name_to_id(*bot->data)[text::lower_ascii(c.name)] = c.item_id;
    const std::size_t orders_before = model.orders().size();
    EXPECT_EQ(bot->search_and_buy_item(c.name), c.result);
    EXPECT_TRUE(printed(c.said)) << c.said;
    EXPECT_EQ(model.orders().size(), orders_before + (c.result == R::bought ? 1 : 0));
    EXPECT_EQ(bot->state->has_active_order(c.name), c.result == R::bought);
    if (c.units) {
      ASSERT_FALSE(model.orders().empty());
      ASSERT_FALSE(bot->state->get_bot_orders().empty());
      EXPECT_EQ(model.orders().back().quantity, *c.units);
      EXPECT_EQ(bot->state->get_bot_orders().back().quantity, *c.units);
    }
    EXPECT_FALSE(printed_start("Could not place a buy order"));
    EXPECT_FALSE(UIControllerPeer::dialog(*ui).open.value_or(false));
  }
}

// The top order filled 30 s ago and the web API is 120 s behind: the dialog
// shows the next bid, 40c under the API's top. That is a market move, not a
// different item, and costs the item no days.
TEST_F(BuyItemTest, APriceOffAfterAFillIsReadAgainBeforeAnySetAside) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> shown_bid;  // none: the game's own top bid
    BuyResult result;
    std::int64_t cooling;
  };
  const std::vector<Case> cases{
      {"the next bid of the same book", std::nullopt, R::skipped, 0},
      {"a bid the book does not hold", 500, R::skipped, 604800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "data" / "bot_state.json");
    lines.clear();
    web.lag = 120;
    model.add_item({.id = 24, .name = VIAL, .bids = {{1000, 1}, {960, 50}}, .asks = {{2500, 80}}});
    clock->advance(300);
    model.add_item({.id = 24, .name = VIAL, .bids = {{960, 50}}, .asks = {{2500, 80}}});
    clock->advance(30);
    make();
    // The dialog refuses: its top bid 0g 9s 60c is off the API's 0g 10s 0c.
    ui->buy_refusal = "wrong_item";
    ui->shown_bid = c.shown_bid;
    ui->calls.clear();
    EXPECT_EQ(bot->search_and_buy_item(VIAL), c.result);
    EXPECT_EQ(BotControllerPeer::_cooling(*bot, "buy", VIAL), c.cooling);
    EXPECT_EQ(printed_start("'Vial of Potent Blood' opens a different item with the same name"), c.cooling != 0);
    EXPECT_EQ(printed("'Vial of Potent Blood': the top bid on screen, 0g 9s 60c, is one the web API lists for it "
                      "(the API lags behind the game); trying it again later."),
              c.cooling == 0);
    // Read again while the dialog still showed it.
    const auto read = std::find(ui->calls.begin(), ui->calls.end(), "read_max_price");
    ASSERT_NE(read, ui->calls.end());
    EXPECT_NE(std::find(read, ui->calls.end(), "close_trade_window"), ui->calls.end());
    EXPECT_TRUE(model.orders().empty());
    EXPECT_FALSE(UIControllerPeer::dialog(*ui).open.value_or(false));
  }
}

// One empty results list while the web API lists the item's orders: no
// mark, and the next search buys it.
TEST_F(BuyItemTest, OneEmptySearchDoesNotMarkAnItemNotSold) {
  make();
  ui->empty_results = 1;
  EXPECT_EQ(bot->search_and_buy_item(VIAL), R::no_match);
  EXPECT_TRUE(printed("'Vial of Potent Blood' did not show in the results, but the web API lists orders for it; "
                      "trying it again later."));
  EXPECT_FALSE(bot->state->is_invalid(VIAL));
  EXPECT_FALSE(printed("'Vial of Potent Blood' is not available on the trading post."));
  EXPECT_EQ(bot->search_and_buy_item(VIAL), R::bought);
}

}  // namespace
}  // namespace coinwick::test
