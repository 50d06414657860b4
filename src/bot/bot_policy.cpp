// The learning policy's part of each cycle: its learning tick, the items
// offered to it, and its picks, logged beside the rules' and, once it holds
// a share of the buying, planned first. The policy is reached only through
// LearningPolicy; whatever goes wrong in its part leaves the rule-based plan
// in force.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "market/market_history.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

// A pool member's one-day activity: the thinner of its two sides.
double pool_activity(const Json& member) {
  if (!member.is_object()) return 0.0;
  const auto side = [&](const char* key) {
    const auto it = member.find(key);
    return it == member.end() ? 0.0 : pyval::as_float(*it).value_or(0.0);
  };
  return std::min(side("buy_sold"), side("sell_sold"));
}

}  // namespace

void BotController::policy_tick() {
  if (!policy) return;
  if (!policy->plan_settings().enabled) return;
  if (policy->busy()) return;
  if (!policy->due()) return;
  policy->learn_async(full_fill_records(POLICY_FILLS_MAX_AGE));
}

std::vector<PolicyCandidate> BotController::_policy_candidates() {
  const PolicyPlanSettings cfg = policy->plan_settings();
  const std::vector<std::string> active = state->get_active_orders();
  const std::set<std::string> skip(active.begin(), active.end());

  std::vector<std::string> names;
  for (const std::string& name : state->get_rotation()) {
    if (skip.count(name) || state->is_blacklisted(name)) continue;
    names.push_back(name);
  }

  // The pool's most traded items whose hourly history is stored.
  const SeriesMap series = policy->series();
  std::optional<Json> pool;
  if (history) pool = history->load_candidates();
  std::vector<std::pair<double, std::int64_t>> ranked;
  if (pool && pool->is_object()) {
    if (const auto items = pool->find("items"); items != pool->end() && items->is_object()) {
      for (const auto& [key, member] : items->items()) {
        const std::optional<std::int64_t> id = pyval::parse_int(key);
        if (!id || !series.count(*id)) continue;
        ranked.emplace_back(pool_activity(member), *id);
      }
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a > b; });
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(cfg.pool_size, 0, ranked.size()));
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < keep; ++i) ids.push_back(ranked[i].second);

  std::set<std::string> from_pool;
  // In list mode the player's lists are the whole choice: no pool items.
  if (!ids.empty() && data->item_source() != "lists") {
    const auto resolved = data->resolve_tradeable_names(ids);
    for (const std::int64_t id : ids) {
      const auto found = resolved.find(id);
      if (found == resolved.end()) continue;
      const std::string& name = found->second;
      if (skip.count(name) || std::find(names.begin(), names.end(), name) != names.end()) continue;
      if (state->is_blacklisted(name) || state->is_invalid(name)) continue;
      names.push_back(name);
      from_pool.insert(name);
    }
  }

  const MarketSnapshots snapshots = data->market_snapshots(names);
  const double price_limit = cfg.max_unit_gold * 10000.0;
  const double now = clock_->now();
  std::vector<PolicyCandidate> candidates;
  for (const std::string& name : names) {
    const MarketSnapshot* snap = snapshots.find(name);
    if (!snap || snap->bid == 0 || snap->ask == 0 || snap->ask <= snap->bid) continue;
    const std::int64_t unit = snap->bid + 1;
    // Only the pool's items are held to the price limit: the rotation's are
    // the user's own choice.
    if (from_pool.count(name) && static_cast<double>(unit) > price_limit) continue;
    // The policy chooses among what the buy gate and the market filters let
    // through; it never widens them.
    if (_buy_gate(name, true, snap)) continue;
    const std::int64_t budget = data->order_budget_for(name).first;
    const std::int64_t budget_qty = std::min(pyval::floor_div(budget, unit), DataController::MAX_ORDER_QUANTITY);
    if (budget_qty < 1) {
      print(fmt::format("Learning policy: leaving out '{}': one unit at {} is more than its {} order budget.", name,
                        UIController::_copper_text(unit), UIController::_copper_text(budget)));
      continue;
    }
    candidates.push_back({name, snap->item_id, budget_qty, *snap, now});
  }
  return candidates;
}

std::set<std::string> BotController::_apply_policy(const std::set<std::string>& rejected, std::int64_t slots) {
  if (!policy || !policy->plan_settings().enabled) return rejected;
  std::set<std::string> current = rejected;
  try {
    policy_tick();
    if (!policy->has_model()) return rejected;

    const std::vector<PolicyCandidate> candidates = _policy_candidates();
    const std::vector<PolicyPick> picks = policy->choose(candidates, slots);
    policy->set_last_picks(picks);

    // What the rules buy first, for the shadow comparison.
    std::vector<RulesPick> rules;
    for (const std::string& name : state->get_rotation()) {
      if (static_cast<std::int64_t>(rules.size()) >= slots) break;
      if (rejected.count(name)) continue;
      const FlipPlanEntry* entry = flips_.plan.find(name);
      if (!entry || !entry->snap) continue;
      const std::int64_t qty = entry->qty_cap && *entry->qty_cap != 0 ? *entry->qty_cap : 1;
      rules.push_back({name, entry->snap->item_id, std::max<std::int64_t>(qty, 1)});
    }
    policy->log_picks(picks, rules);

    const std::int64_t model_slots = policy->model_slots(slots);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < picks.size() && i < SHADOW_PICKS_SHOWN; ++i) {
      shown.push_back(fmt::format("{} x{} ({}/day)", picks[i].name, picks[i].qty, signed_whole_percent(picks[i].value)));
    }
    if (model_slots <= 0) {
      if (!shown.empty()) print(fmt::format("Learning policy (shadow, not buying) would pick: {}", fmt::join(shown, ", ")));
      return rejected;
    }

    std::map<std::string, const PolicyCandidate*> by_name;
    for (const PolicyCandidate& c : candidates) by_name[c.name] = &c;

    std::vector<std::string> taken;
    for (std::size_t i = 0; i < picks.size() && static_cast<std::int64_t>(i) < model_slots; ++i) {
      const PolicyPick& pick = picks[i];
      const auto found = by_name.find(pick.name);
      if (found == by_name.end()) continue;
      const PolicyCandidate& c = *found->second;
      FlipPlanEntry entry;
      entry.pred = model->predict(pick.name, c.snap, pick.qty);
      // The rules' return, hold buffer and time caps hold for a pick too.
      if (const auto why = _tier_for_pick(c.snap, entry)) {
        print("Learning policy pick '" + pick.name + "' left out: " + *why + ".");
        continue;
      }
      entry.qty_cap = pick.qty;
      entry.snap = c.snap;
      entry.chooser = "model";
      entry.px = pick.features;
      flips_.plan.set(pick.name, std::move(entry));
      // A name picked twice is bought first once.
      if (std::find(taken.begin(), taken.end(), pick.name) == taken.end()) taken.push_back(pick.name);
    }
    if (taken.empty()) return rejected;

    std::vector<std::string> rotation = taken;
    for (const std::string& name : state->get_rotation()) {
      if (std::find(taken.begin(), taken.end(), name) == taken.end()) rotation.push_back(name);
    }
    state->reorder_rotation(rotation);
    for (const std::string& name : taken) current.erase(name);
    print(fmt::format("Learning policy ({} of buy slots) picks first this cycle: {}", whole_percent(policy->share()),
                      fmt::join(taken, ", ")));
    return current;
  } catch (const std::exception& error) {
    print(std::string("Learning policy skipped this cycle (") + error.what() + ").");
    return current;
  }
}

}  // namespace coinwick
