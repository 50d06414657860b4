// The learning policy's whole road on the scripted trading post: a session of
// hourly buy cycles in which the policy watches beside the rules (its picks
// and the rules' go to the shadow log), learns from the stored market
// history, is judged on its logged picks replayed on the hours that follow,
// and is promoted to a share of the buying; then a later session, started
// afresh from the saved files, in which its pick is bought first.

#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/files.h"
#include "common/rng.h"
#include "flip_plan_fixture.h"
#include "learning/flip_policy.h"

namespace coinwick::test {
namespace {

constexpr double HOUR = 3600.0;

// The policy's learning rounds run in the cycle that starts them, on the bot
// thread, so every cycle sees the same model however loaded the machine is.
// The round itself (training, evaluation, control, report) is the policy's
// own; the learning thread is tested with the policy.
class InlineRoundPolicy : public FlipPolicy {
 public:
  using FlipPolicy::FlipPolicy;
  int rounds = 0;
  void learn_async(std::shared_ptr<const FillRecords> fills, std::optional<std::vector<RulesPick>>) override {
    ++rounds;
    _round(fills);
  }
};

// One item: its live order book and one-day volumes, and the hourly rows
// the market history holds for it.
struct RoadItem {
  std::string name;
  std::int64_t id;
  std::int64_t ask;
  double bought_per_hour;  // units sold into buy orders
  double sold_per_hour;    // units bought from listings
};

// The rules' items (the scraped rotation) and the candidate pool's items have the
// same spread and look alike to the rules' one-day figures, but the stored
// hours tell them apart: the pool's items turn over within the hour, while
// the rules' orders (sized for a day's volume) take hours to sell.
const std::vector<RoadItem> ROTATION{
    {"Iron Ore", 1, 1600, 600, 150},    {"Silk Scrap", 2, 1600, 600, 150}, {"Wool Scrap", 3, 1600, 600, 150},
    {"Linen Scrap", 4, 1600, 600, 150}, {"Jute Scrap", 5, 1600, 600, 150},
};
// Also scraped: an item whose spread pays nothing. The rules set it
// aside, and a pass that has met every other item stops there.
const RoadItem THIN{"Pile of Glittering Dust", 6, 1001, 600, 600};
const std::vector<RoadItem> POOL{
    {"Elder Wood Log", 301, 1600, 1000, 1000},   {"Thick Leather Section", 302, 1600, 1000, 1000},
    {"Orichalcum Ore", 303, 1600, 1000, 1000},   {"Ancient Wood Log", 304, 1600, 1000, 1000},
    {"Gossamer Scrap", 305, 1600, 1000, 1000},
};
constexpr std::int64_t BID = 1000;
// Hours of history stored before the first session: enough to replay
// training flips, too few for a backtest (it needs 180), so only the shadow
// evaluation decides the promotion.
constexpr int HISTORY_HOURS = 100;

class PolicyRoadTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    model.set_wallet(300 * GOLD);
    hour0 = (std::floor(clock->now() / HOUR) + 1) * HOUR;
  }

  // A bot session: a new controller and a new policy over the program
  // folder as the last session left it.
  void start_session() {
    items.clear();
    const std::vector<RoadItem> thin{THIN};
    for (const auto* list : {&ROTATION, &thin, &POOL}) {
      for (const RoadItem& it : *list) {
        items.push_back({.name = it.name,
                         .id = it.id,
                         .bid = BID,
                         .ask = it.ask,
                         .buy_per_day = 2400,
                         .sell_per_day = 2400});
      }
    }
    // The statistics site's scrape is the item source: the pool's items may
    // be offered to the policy beside it.
    Json config = lenient_config();
    config["item_source"] = "gw2tp";
    config["ml_policy"] = Json::object();
    build_with(items, config);
    Json pool = Json::object();
    for (const RoadItem& it : POOL) pool[std::to_string(it.id)] = {{"buy_sold", 24000}, {"sell_sold", 24000}};
    atomic_write(bot->history->candidates_path(), dump_json(Json{{"at", clock->now()}, {"items", pool}}));

    FlipPolicyServices services;
    services.clock = clock;
    services.print = [this](std::string_view line) { lines.emplace_back(line); };
    services.rng = std::make_shared<Rng>(7);
    services.prng = std::make_shared<Rng>(11);
    learner = std::make_shared<InlineRoundPolicy>(bot->history, bot->model, bot->data->data_dir(), Json::object(),
                                                  services);
    bot->policy = learner;
  }

  // The market history's rows of every item for the hours `from` .. `to`
  // of the test (0: the first session's first hour), as the collector
  // stores them.
  void store_hours(int from, int to) {
    std::vector<HourlyRow> rows;
    for (int h = from; h <= to; ++h) {
      for (const auto* list : {&ROTATION, &POOL}) {
        for (const RoadItem& it : *list) {
          HourlyRow row;
          row.item_id = it.id;
          row.ts = static_cast<std::int64_t>(hour0 + h * HOUR);
          row.values = {static_cast<double>(BID), static_cast<double>(it.ask), it.bought_per_hour, it.sold_per_hour,
                        0.0, 0.0, 1000.0, 1000.0};
          rows.push_back(row);
        }
      }
    }
    bot->history->store(rows);
  }

  // One buy cycle ten minutes into hour `h`; the orders it placed, in order.
  std::vector<TpOrder> cycle(int h) {
    std::set<std::int64_t> before;
    for (const TpOrder& order : model.orders()) before.insert(order.id);
    clock->advance(hour0 + h * HOUR + 600 - clock->now());
    // The market-data service's one-day figures, fresh in the data
    // controller's cache.
    for (const PlanItem& item : items) add_known(item);
    // A fresh scrape of the rules' items, as the site gives it each cycle
    // (the scripted web serves no scrape; a saved one, popped as the buy
    // cycles try its items, would run dry).
    std::vector<std::string> scraped;
    for (const RoadItem& it : ROTATION) scraped.push_back(it.name);
    scraped.push_back(THIN.name);
    bot->state->set_rotation(scraped);
    bot->run_trading_cycle(5, false);
    std::vector<TpOrder> placed;
    for (const TpOrder& order : model.orders()) {
      if (!before.count(order.id)) placed.push_back(order);
    }
    return placed;
  }

  std::string name_of(const TpOrder& order) const { return model.item(order.item_id)->name; }
  static bool in_pool(const std::string& name) {
    return std::any_of(POOL.begin(), POOL.end(), [&](const RoadItem& it) { return it.name == name; });
  }
  // The chooser the journal recorded for the item's latest buy.
  std::string journal_chooser(const std::string& name) const {
    std::string chooser;
    for (const Json& line : bot->model->_journal()) {
      if (line.value("name", "") == name && line.value("side", "") == "buy") chooser = line.value("chooser", "");
    }
    return chooser;
  }
  int shadow_lines(const std::string& chooser) const {
    std::ifstream in(learner->shadow_path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("\"chooser\": \"" + chooser + "\"") != std::string::npos;
    return n;
  }

  double hour0 = 0;
  std::vector<PlanItem> items;
  std::shared_ptr<InlineRoundPolicy> learner;
};

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

TEST_F(PolicyRoadTest, ShadowPicksThatBeatTheRulesEarnAShareAndALaterSessionBuysThemFirst) {
  start_session();
  store_hours(-HISTORY_HOURS, -1);

  // The first session, a buy cycle every two hours: the policy watches
  // until its logged picks have proved themselves (at most three days).
  int h = 0;
  for (; h < 72 && learner->mode() == "shadow"; h += 2) {
    store_hours(std::max(0, h - 1), h);
    cycle(h);
  }
  ASSERT_EQ(learner->mode(), "share") << "still in shadow mode after " << h << " hours";
  EXPECT_TRUE(printed("Learning policy: PROMOTED from shadow to 20% of buy slots."));
  const Json events = learner->state()["events"];
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"].get<std::string>().rfind("promoted from shadow to 20% of buy slots (shadow picks ", 0),
            0u);
  EXPECT_GT(learner->rounds, 1);
  EXPECT_FALSE(printed_start("Learning policy: background training failed"));
  EXPECT_FALSE(printed_start("Learning policy skipped this cycle"));

  // What the promotion stood on: both choosers' logged picks, replayed on
  // the hours stored since, as many as the evidence rule asks for, and the
  // policy's ahead of the rules' by more than the promotion margin.
  EXPECT_GT(shadow_lines("model"), 0);
  EXPECT_GT(shadow_lines("rules"), 0);
  const ShadowReturns shadow = learner->evaluate_shadow();
  EXPECT_GE(shadow.model.size(), 40u);
  EXPECT_GE(shadow.rules.size(), 40u);
  const double m = mean(shadow.model), r = mean(shadow.rules);
  EXPECT_GT(m, 0.0);
  EXPECT_GT(m, r + std::abs(r) * 0.1);

  // Between the sessions the rules' standing orders fill.
  bot.reset();
  for (const TpOrder& order : model.orders()) {
    if (order.side == "buy" && !in_pool(name_of(order))) model.fill(order.id);
  }

  // A later session, started afresh from the files: its share of the buy
  // slots (one of five) goes to the policy's pick, bought before the rules'
  // items, and the journal says who chose what.
  start_session();
  ASSERT_EQ(learner->mode(), "share");
  ASSERT_TRUE(learner->has_model());
  lines.clear();
  store_hours(h - 1, h);
  const std::vector<TpOrder> placed = cycle(h);
  ASSERT_GE(placed.size(), 2u);
  const std::string pick = name_of(placed[0]);
  EXPECT_TRUE(in_pool(pick)) << pick;
  EXPECT_TRUE(printed("Learning policy (20% of buy slots) picks first this cycle: " + pick));
  EXPECT_EQ(journal_chooser(pick), "model");
  const std::string next = name_of(placed[1]);
  EXPECT_FALSE(in_pool(next)) << next;
  EXPECT_EQ(journal_chooser(next), "rules");
}

}  // namespace
}  // namespace coinwick::test
