#pragma once
// A bot on the scripted trading post whose neighbouring cycle areas are
// scripted (portfolio order, track record, rank factors), with items whose
// order books the web side serves and whose traded volumes sit in the data
// controller's volume cache, so the real fill-time model predicts from them.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {

class PlanBot : public BotController {
 public:
  using BotController::BotController;
  using BotController::_tier_for_pick;

  // ---- the portfolio order: reversed, so a test sees that it was applied ----
  bool portfolio = false;
  std::vector<std::vector<std::string>> tiered;
  Json portfolio_settings() override { return Json{{"enabled", portfolio}}; }
  std::vector<std::string> _tiered_order(const std::vector<std::string>& ordered) override {
    tiered.push_back(ordered);
    print("Buy queue: (portfolio order)");
    return {ordered.rbegin(), ordered.rend()};
  }

  // ---- track record and rank factors ----
  std::optional<std::string> record_error;
  std::map<std::string, double> factors;  // a scripted factor comes with the reason "scripted"
  TrackRecord track_record() override {
    if (record_error) throw std::runtime_error(*record_error);
    return {};
  }
  RankFactor rank_factor(const std::string& name, const std::optional<MarketSnapshot>&, const TrackRecord&,
                         const std::map<std::string, std::string>&) override {
    const auto it = factors.find(name);
    if (it == factors.end()) return {};
    return {it->second, {"scripted"}};
  }

  // ---- the rotation order's steps, scripted when set ----
  int trainings = 0;
  std::function<std::shared_ptr<const FillRecords>()> train;
  std::optional<std::function<std::optional<FlipPlanOrder>(const std::vector<std::string>&)>> plan;
  std::optional<std::function<std::set<std::string>(const std::vector<std::string>&)>> rank;
  std::shared_ptr<const FillRecords> train_flip_model() override {
    ++trainings;
    return train ? train() : BotController::train_flip_model();
  }
  std::optional<FlipPlanOrder> plan_flips(const std::vector<std::string>& rotation, bool overnight) override {
    return plan ? (*plan)(rotation) : BotController::plan_flips(rotation, overnight);
  }
  std::set<std::string> rank_rotation(const std::vector<std::string>& rotation) override {
    return rank ? (*rank)(rotation) : BotController::rank_rotation(rotation);
  }
};

struct PlanItem {
  std::string name;
  std::int64_t id = 0;
  std::int64_t bid = 1000;
  std::int64_t ask = 2000;
  // Units traded a day on each side; none: no volume figures (order-book
  // depth stands in).
  std::optional<double> buy_per_day = std::nullopt;
  std::optional<double> sell_per_day = std::nullopt;
  std::int64_t depth = 1000;
  // Units on offer (none: `depth`, as on the buying side).
  std::optional<std::int64_t> ask_depth = std::nullopt;
};

// Lenient trade rules, so that the tier criteria decide: a 10 % profit
// floor, no unit-profit floor, no holding cost, no supply/demand filter, no
// minimum order.
inline Json lenient_config() {
  return Json{{"profit", {{"min_roi", 0.1}, {"min_unit_profit", 0}, {"hold_buffer_per_day", 0}}},
              {"turnover", {{"min_demand", 0}, {"min_supply", 0}, {"max_imbalance", 1000}}},
              {"min_order_gold", 0}};
}

class PlanTest : public BotTest {
 protected:
  // Reads of the account's trade history (empty unless a test fills orders).
  std::atomic<int>& history_reads = web.history_buy_reads;

  std::unique_ptr<BotController> make_bot(BotServices services) override {
    return std::make_unique<PlanBot>(std::move(services));
  }
  PlanBot& plan_bot() { return static_cast<PlanBot&>(*bot); }

  // Builds the bot over `config` with the items on the market; the gold is
  // read as `spendable_gold` with no reserve.
  void build_with(const std::vector<PlanItem>& items, Json config = lenient_config(), double spendable_gold = 0) {
    for (const PlanItem& item : items) {
      TpItem listed{.id = item.id, .name = item.name, .bids = {{item.bid, item.depth}}, .asks = {{item.ask, item.ask_depth.value_or(item.depth)}}};
      if (item.bid == 0) listed.bids.clear();
      model.add_item(std::move(listed));
    }
    build(dump_json(config));
    for (const PlanItem& item : items) add_known(item);
    // The trade rules' fill statistics, read once now (every item normal).
    bot->data->build_velocity_table();
    lines.clear();
    BotControllerPeer::gold(*bot).reserve = 0;
    BotControllerPeer::gold(*bot).copper = static_cast<std::int64_t>(spendable_gold * GOLD);
  }
  // The item's id and volumes as the data controller would have cached them.
  void add_known(const PlanItem& item) {
    DataControllerPeer::name_to_id(*bot->data)[text::lower(item.name)] = item.id;
    if (!DataControllerPeer::volumes(*bot->data).records) DataControllerPeer::volumes(*bot->data).records.emplace();
    VolumeRecord volume;
    volume.buy_sold_1d = item.buy_per_day;
    volume.sell_sold_1d = item.sell_per_day;
    (*DataControllerPeer::volumes(*bot->data).records)[item.id] = {clock->now(), volume};
  }
  void set_tiers(const Json& section) { bot->data->config["flip_tiers"] = section; }

  const FlipPlanEntry& entry(const std::string& name) {
    const FlipPlanEntry* found = BotControllerPeer::flips(*bot).plan.find(name);
    if (!found) throw std::runtime_error("no plan entry for " + name);
    return *found;
  }
  std::vector<std::string> plan_names() const {
    std::vector<std::string> names;
    for (const auto& [name, e] : BotControllerPeer::flips(*bot).plan) names.push_back(name);
    return names;
  }
};

}  // namespace coinwick::test
