// At the gold cap: what each standing buy order is expected to return per day
// from here, the best flip of the plan the bot could not afford, and the
// rebalance that cancels slow orders to free gold for that flip.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bot/bot_controller.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {


// The shortest general form: 2.0 -> "2", 2.5 -> "2.5".
std::string general(double value) { return fmt::format("{:g}", value); }

}  // namespace

std::optional<double> BotController::order_outlook(const LiveBotOrder& order, const std::optional<MarketSnapshot>& snap,
                                                   const std::optional<TrackRecord>& record,
                                                   const std::optional<std::map<std::string, std::string>>& kinds) {
  const std::int64_t price = order.price;
  std::int64_t units = order.live_quantity.value_or(0);
  if (units == 0) units = order.quantity;
  if (units == 0) units = 1;
  if (!snap) return std::nullopt;
  std::optional<double> ask;
  if (snap->ask != 0) ask = static_cast<double>(snap->ask);
  const std::optional<double> roi = data->safe_roi(static_cast<double>(price), ask);
  if (!roi) return std::nullopt;
  FlipPrediction pred = model->predict(order.name, *snap, units);
  // An outbid order waits for the rival's bid to fill first.
  if (snap->bid > price) {
    pred.buy_hours *= 2;
    pred.cycle_hours = pred.buy_hours + pred.sell_hours;
  }
  double daily = *roi * 24.0 / std::max(pred.cycle_hours, 0.25);
  if (record) {
    daily *= rank_factor(order.name, snap, *record, kinds.value_or(std::map<std::string, std::string>{})).factor;
  }
  return daily;
}

std::optional<MissedFlip> BotController::_best_unaffordable() {
  const std::vector<std::string> active_list = state->get_active_orders();
  const std::set<std::string> active(active_list.begin(), active_list.end());
  std::optional<MissedFlip> best;
  for (const auto& [name, entry] : flips_.plan) {
    if (active.count(name) || state->is_blacklisted(name) || _cooling("buy", name) > 0) continue;
    const double planned = entry.pred ? entry.pred->daily_return : 0.0;
    const double daily = planned * entry.rank_factor.value_or(1.0);
    if (daily > 0 && (!best || daily > best->daily)) {
      // Only an entry with a prediction gets here: without one its daily is 0.
      best = MissedFlip{name, daily, entry.pred->qty * entry.pred->unit_cost};
    }
  }
  return best;
}

const Json& BotController::REBALANCE_DEFAULTS() {
  static const Json defaults = {{"enabled", true},
                                {"min_age_hours", 3},
                                {"advantage", 2.0},
                                {"max_cancels_per_cycle", 2},
                                {"cooldown_hours", 6}};
  return defaults;
}

Json BotController::rebalance_settings() {
  Json out = REBALANCE_DEFAULTS();
  const Json& cfg = data->config;
  if (cfg.is_object() && cfg.contains("rebalance") && cfg["rebalance"].is_object()) {
    for (const auto& [key, value] : cfg["rebalance"].items()) {
      if (out.contains(key)) out[key] = value;
    }
  }
  return out;
}

namespace {

double real_of(const Json& value, double fallback) { return pyval::as_float(value).value_or(fallback); }

}  // namespace

int BotController::run_rebalance_cycle() {
  const Json cfg = rebalance_settings();
  if (!pyval::truthy(cfg["enabled"]) || !buy_.at_gold_cap || !buy_.missed) return 0;
  const MissedFlip missed = *buy_.missed;
  const std::optional<std::vector<LiveBotOrder>> live = _live_bot_orders();
  if (!live || live->empty()) return 0;

  const double now = clock()->now();
  const double min_age = real_of(cfg["min_age_hours"], 3) * 3600.0;
  std::vector<LiveBotOrder> standing;
  std::vector<std::string> names;
  for (const LiveBotOrder& order : *live) {
    if (order.side != "buy") continue;
    // Each order by its own placement: a young sibling at the same price
    // must not shield an old one.
    double placed = now;
    if (order.placed_at && *order.placed_at != 0) {
      placed = *order.placed_at;
    } else if (order.created && *order.created != 0) {
      placed = *order.created;
    }
    const double age = now - placed;
    if (age < min_age) continue;
    standing.push_back(order);
    if (std::find(names.begin(), names.end(), order.name) == names.end()) names.push_back(order.name);
  }
  if (standing.empty()) return 0;

  const MarketSnapshots snaps = data->market_snapshots(names);
  const TrackRecord record = track_record();
  std::map<std::string, std::string> kinds;
  for (const auto& [name, kind] : data->item_types(names)) kinds[name] = kind;

  const double advantage = real_of(cfg["advantage"], 2.0);
  std::vector<std::pair<double, LiveBotOrder>> candidates;
  for (const LiveBotOrder& order : standing) {
    std::optional<MarketSnapshot> snap;
    if (const MarketSnapshot* found = snaps.find(order.name)) snap = *found;
    const std::optional<double> outlook = order_outlook(order, snap, record, kinds);
    if (!outlook) continue;
    if (*outlook * advantage < missed.daily) candidates.emplace_back(*outlook, order);
  }
  if (candidates.empty()) {
    print("Rebalance: every standing buy order is within " + general(advantage) +
          "x of the best unaffordable flip ('" + missed.name + "', " + whole_percent(missed.daily) + "/day); keeping them.");
    return 0;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto max_cancels = static_cast<std::int64_t>(std::trunc(real_of(cfg["max_cancels_per_cycle"], 2)));
  const double cooldown = real_of(cfg["cooldown_hours"], 6) * 3600.0;
  std::int64_t cancelled = 0;
  std::int64_t freed = 0;
  std::set<std::string> handled;
  for (const auto& [outlook, order] : candidates) {
    if (cancelled >= max_cancels || freed >= missed.cost) break;
    const std::string& name = order.name;
    if (handled.count(name) || _cooling("cancel", name) != 0) continue;
    if (_cancel_blocked(order) || _cancel_untied(order)) {
      handled.insert(name);
      continue;
    }
    const CancelRefund cancel = _group_cancel(order);
    print(fmt::format("Rebalance: '{}' ({} x {}) is predicted to return {}/day from here; '{}' would return {}/day. "
                      "Cancelling it to free {}.",
                      name, cancel.remaining, UIController::_copper_text(order.price), whole_percent(outlook), missed.name,
                      whole_percent(missed.daily), UIController::_copper_text(cancel.refund)));
    if (!ensure_trading_post_open() || !ensure_tab("mytrans.png")) {
      print("Rebalance: could not open My Transactions; stopping.");
      break;
    }
    handled.insert(name);
    if (!ui->cancel_transaction(name, "buy", order.price, order.same_side_orders, order.all_ours)) {
      print("Rebalance: could not cancel '" + name + "'; leaving it.");
      if (ui->cancel_alarm) break;
      continue;
    }
    _book_cancel(name, cancel);
    state->reset_bid_since(name);
    _set_aside("buy", name, cooldown);
    status("Cancelled a slow buy order to free gold for a better one: " + name + ".");
    pacing_.refund_pending = true;
    // The delivery counter is read from the Home tab; the cancel left My
    // Transactions showing.
    ensure_tab("home.png");
    collect_cancel_refund(cancel.refund);
    ++cancelled;
    freed += cancel.refund;
  }
  ensure_tab("home.png");
  if (cancelled > 0) {
    pacing_.more_to_buy = true;
    buy_.at_gold_cap = false;
    print(fmt::format("Rebalance: {} order(s) cancelled, {} freed for better flips.", cancelled,
                      UIController::_copper_text(freed)));
  }
  return static_cast<int>(cancelled);
}

}  // namespace coinwick
