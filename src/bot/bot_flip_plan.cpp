// Flip planning: the flip tier settings and the stale age they give an
// order, the turnover-ranking fallback, the flip plan that sorts the
// rotation into quick and big flips, the rotation order of each buy cycle
// and the fill-time model's training on the cached full fill records.

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "learning/flip_tiers.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

// The tier settings are merged without type checks: a value that is not a
// number stops the plan with an error that names it.
double tier_number(const Json& section, const std::string& where, const char* key,
                   std::optional<double> missing = std::nullopt) {
  if (!section.is_object()) throw ParseError("The flip tier setting " + where + " is not a section");
  const auto it = section.find(key);
  if (it == section.end() && missing) return *missing;
  const std::optional<double> value = it == section.end() ? std::nullopt : pyval::as_float(*it);
  if (!value) {
    throw ParseError(fmt::format("The flip tier setting {}{}{} is not a number", where, where.empty() ? "" : ".", key));
  }
  return *value;
}

const Json& tier_section(const Json& tiers, const char* name) {
  static const Json none;
  const auto it = tiers.find(name);
  return it == tiers.end() ? none : *it;
}

// Whole units of `need` copper at `unit` copper each, rounded up.
std::int64_t ceil_div(std::int64_t need, std::int64_t unit) { return -pyval::floor_div(-need, unit); }

std::string general(double value) { return fmt::format("{:g}", value); }

}  // namespace

// ---- flip tier settings and the turnover fallback --------------------------------

Json BotController::FLIP_TIER_DEFAULTS() { return flip_tiers::defaults(); }

Json BotController::flip_settings() { return flip_tiers::merged(data->config); }

double BotController::stale_hours_for(const std::string& name) {
  const std::string tier = state->order_tier(name);
  const Json settings = flip_settings();
  const double fallback = data->tier_settings().stale_after_hours;
  return flip_tiers::stale_hours(settings, tier, fallback);
}

std::int64_t BotController::open_big_orders() {
  std::int64_t open = 0;
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.side == "buy" && state->order_tier(order.name) == "big") ++open;
  }
  return open;
}

std::set<std::string> BotController::rank_rotation(const std::vector<std::string>& rotation) {
  TurnoverRanking ranking = data->rank_by_turnover(rotation);
  flips_.turnover = ranking.metrics;
  // Unreadable prices: the trade rules said so; the rotation stays, and
  // nothing in it is bought, since no filter could look at its market.
  if (flips_.turnover.empty()) {
    if (!rotation.empty()) {
      print("No new buy orders this cycle: the market prices could not be read, so no item could be checked "
            "against the market filters (standing orders are still looked after).");
    }
    return {rotation.begin(), rotation.end()};
  }

  std::vector<std::string> stored = ranking.ranked;
  stored.insert(stored.end(), ranking.unpriced.begin(), ranking.unpriced.end());
  stored.insert(stored.end(), ranking.rejected.begin(), ranking.rejected.end());
  state->reorder_rotation(stored);

  print(fmt::format("Turnover ranking: {} pass, {} fail the supply/demand filter, {} unpriced.", ranking.ranked.size(),
                    ranking.rejected.size(), ranking.unpriced.size()));
  for (std::size_t i = 0; i < ranking.ranked.size() && i < 5; ++i) {
    const std::string& name = ranking.ranked[i];
    const TurnoverInfo* info = flips_.turnover.find(name);
    const TurnoverInfo none;
    const TurnoverInfo& m = info ? *info : none;
    print(fmt::format("  {:.3f}  {}: demand {}, supply {}, return {:.1f}%{}", m.score.value_or(0.0), name, m.demand,
                      m.supply, m.roi.value_or(0.0) * 100.0, m.fast.value_or(false) ? ", fast mover" : ""));
  }
  // An item without a price could not be checked: it waits for a cycle
  // that reads one.
  std::set<std::string> rejected(ranking.rejected.begin(), ranking.rejected.end());
  rejected.insert(ranking.unpriced.begin(), ranking.unpriced.end());
  return rejected;
}

// ---- the flip plan ---------------------------------------------------------------------

std::optional<BotController::FlipPlanOrder> BotController::plan_flips(const std::vector<std::string>& rotation,
                                                                       bool overnight) {
  // 1. Inputs.
  const Json tiers = flip_settings();
  const MarketSnapshots snapshots = data->market_snapshots(rotation);
  if (snapshots.empty()) return std::nullopt;
  const TurnoverSettings limits = data->turnover_settings();
  const double floor = data->min_roi();
  const double hold_per_day = data->profit_settings().hold_buffer_per_day;
  std::optional<Json> night;
  if (overnight) night = overnight_settings();
  const double extra = night ? tier_number(*night, "overnight", "extra_roi") : 0.0;
  const std::int64_t min_order = data->min_order_copper();

  // 2. Screening, in rotation order.
  struct Candidate {
    std::string name;
    MarketSnapshot snap;
    double safe = 0.0;
    std::int64_t unit = 0;
    std::int64_t budget_qty = 0;
    std::int64_t min_qty = 0;
  };
  std::vector<Candidate> cands;
  std::int64_t too_small = 0;
  for (const std::string& name : rotation) {
    const MarketSnapshot* snap = snapshots.find(name);
    if (!snap || snap->bid == 0 || snap->ask == 0) continue;
    if (static_cast<double>(snap->demand) < limits.min_demand || static_cast<double>(snap->supply) < limits.min_supply) {
      continue;
    }
    const double ratio = static_cast<double>(snap->demand) / static_cast<double>(std::max<std::int64_t>(snap->supply, 1));
    if (ratio > limits.max_imbalance || ratio < 1.0 / limits.max_imbalance) continue;
    const FlipCheck check = data->flip_ok(static_cast<double>(snap->bid + 1), static_cast<double>(snap->ask));
    if (!check.ok || !check.roi) continue;
    const std::int64_t budget = data->order_budget_for(name).first;
    const std::int64_t unit = snap->bid + 1;
    const std::int64_t budget_qty = std::min(DataController::MAX_ORDER_QUANTITY, pyval::floor_div(budget, unit));
    const std::int64_t need = ceil_div(min_order, unit);
    if (budget_qty < 1 || need > budget_qty) {
      ++too_small;
      continue;
    }
    cands.push_back({name, *snap, *check.roi, unit, budget_qty, need});
  }

  // 3. The return a tier's flip must bring over its predicted cycle.
  const auto required = [&](double min_roi, double cycle_hours) {
    return flip_tiers::required_return(min_roi, floor, extra, hold_per_day, cycle_hours);
  };

  // 4. Quick flips at one fill horizon.
  const Json& quick_tier = tier_section(tiers, "quick");
  const double quick_min_roi = tier_number(quick_tier, "quick", "min_roi");
  const double quick_max_cycle = tier_number(quick_tier, "quick", "max_cycle_hours");
  const double stretch = tier_number(tiers, "", "stretch_max_fill_hours", 12.0);
  const auto plan_quick = [&](double horizon) {
    FlipPlan out;
    const double max_cycle = std::max(quick_max_cycle, 2.0 * horizon);
    for (const Candidate& c : cands) {
      std::int64_t cap = model->max_qty_for(c.snap, horizon);
      if (std::min(c.budget_qty, cap) < c.min_qty) {
        // Too few units fill in time for a minimum order: size it at the
        // minimum when the longest horizon would fill that many.
        if (model->max_qty_for(c.snap, stretch) < c.min_qty) continue;
        cap = c.min_qty;
      }
      FlipPrediction pred = model->predict(c.name, c.snap, std::max<std::int64_t>(1, std::min(c.budget_qty, cap)));
      pred.roi_safe = c.safe;
      if (!(c.safe >= required(quick_min_roi, pred.cycle_hours) && pred.roi >= 0 && pred.cycle_hours <= max_cycle)) {
        continue;
      }
      pred.daily_return = c.safe * 24.0 / std::max(pred.cycle_hours, 0.25);
      FlipPlanEntry entry;
      entry.tier = "quick";
      entry.qty_cap = cap;
      entry.pred = pred;
      entry.snap = c.snap;
      entry.horizon = horizon;
      out.set(c.name, std::move(entry));
    }
    return out;
  };

  // 5. The quick horizon: widened while the quick orders leave gold unspent.
  const double base = tier_number(quick_tier, "quick", "fill_target_hours");
  std::optional<double> night_hours;
  if (night) night_hours = tier_number(*night, "overnight", "fill_hours");
  const std::vector<double> horizons = flip_tiers::quick_horizons(base, stretch, night_hours);
  const std::int64_t spendable = spending_ceiling().value_or(0);
  FlipPlan quick_plan = plan_quick(horizons.front());
  double used = horizons.front();
  if (!night) {
    std::vector<std::string> base_names;
    for (const auto& [name, entry] : quick_plan) base_names.push_back(name);
    for (std::size_t i = 1; i < horizons.size(); ++i) {
      std::int64_t needed = 0;
      for (const auto& [name, entry] : quick_plan) {
        if (state->has_active_order(name)) continue;
        needed += entry.pred->qty * entry.pred->unit_cost;
      }
      if (needed >= spendable) break;
      const FlipPlan wider = plan_quick(horizons[i]);
      FlipPlan next;
      for (const std::string& name : base_names) {
        if (const FlipPlanEntry* entry = wider.find(name)) {
          next.set(name, *entry);
        } else if (const FlipPlanEntry* kept = quick_plan.find(name)) {
          next.set(name, *kept);
        }
      }
      quick_plan = std::move(next);
      used = horizons[i];
    }
  }
  if (used != base) {
    const std::string why = night ? std::string("overnight orders")
                                  : UIController::_copper_text(spendable) + " to spend, more than " + general(base) +
                                        "h orders would use";
    print("Quick flips sized for ~" + general(used) + "h fills (" + why + ").");
  }

  // 6. Big flips: the candidates no quick flip took (overnight, also quick
  // flips that a big order would size larger).
  const Json& big_tier = tier_section(tiers, "big");
  const double big_target = tier_number(big_tier, "big", "fill_target_hours");
  const double big_min_roi = tier_number(big_tier, "big", "min_roi");
  const double big_max_buy = tier_number(big_tier, "big", "max_buy_hours");
  const double big_max_cycle = tier_number(big_tier, "big", "max_cycle_hours");
  FlipPlan plan = quick_plan;
  std::vector<flip_tiers::ScoredName> quick_scores;
  for (const auto& [name, entry] : quick_plan) quick_scores.push_back({entry.pred->daily_return, name});
  std::vector<flip_tiers::ScoredName> big_scores;
  for (const Candidate& c : cands) {
    const std::int64_t cap_b = model->max_qty_for(c.snap, big_target);
    const std::int64_t want = std::min(c.budget_qty, cap_b);
    const FlipPlanEntry* current = plan.find(c.name);
    const bool replan = current != nullptr;
    if (replan && !(night && current->pred->qty < want)) continue;
    if (want < c.min_qty) continue;
    FlipPrediction pred = model->predict(c.name, c.snap, std::max<std::int64_t>(1, want));
    pred.roi_safe = c.safe;
    if (!(c.safe >= required(big_min_roi, pred.cycle_hours) && pred.buy_hours <= big_max_buy &&
          pred.cycle_hours <= big_max_cycle)) {
      continue;
    }
    pred.daily_return = c.safe * 24.0 / std::max(pred.cycle_hours, 0.25);
    if (replan) {
      std::erase_if(quick_scores, [&](const flip_tiers::ScoredName& s) { return s.name == c.name; });
    }
    big_scores.push_back({pred.daily_return, c.name});
    FlipPlanEntry entry;
    entry.tier = "big";
    entry.qty_cap = cap_b;
    entry.pred = pred;
    entry.snap = c.snap;
    plan.set(c.name, std::move(entry));
  }

  // 7. Rank factors from the track record.
  TrackRecord record;
  std::map<std::string, std::string> kinds;
  try {
    record = track_record();
    std::vector<std::string> names;
    for (const Candidate& c : cands) names.push_back(c.name);
    for (auto& [name, kind] : data->item_types(names)) kinds.emplace(name, kind);
  } catch (const std::exception& error) {
    print(std::string("Track record unavailable (") + error.what() + "); ranking on predictions only.");
    record = TrackRecord{};
    kinds.clear();
  }
  FlipPlan ranked;
  for (const auto& [name, planned] : plan) {
    FlipPlanEntry entry = planned;
    RankFactor factor = rank_factor(name, entry.snap, record, kinds);
    entry.rank_factor = factor.factor;
    entry.rank_why = std::move(factor.reasons);
    ranked.set(name, std::move(entry));
  }

  // 8. Scores weighted by the rank factors, best first, interleaved.
  const auto weigh = [&](std::vector<flip_tiers::ScoredName>& scores) {
    for (auto& s : scores) s.score *= ranked.find(s.name)->rank_factor.value_or(1.0);
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.name > b.name;
    });
  };
  weigh(quick_scores);
  weigh(big_scores);
  const double share = tier_number(tiers, "", "quick_share");
  std::vector<std::string> ordered = flip_tiers::interleave(quick_scores, big_scores, share);

  // 9. Publish the plan whole.
  flips_.plan = ranked;
  std::vector<std::string> rejected;
  for (const std::string& name : rotation) {
    if (!flips_.plan.contains(name)) rejected.push_back(name);
  }
  const Json portfolio = portfolio_settings();
  const auto enabled = portfolio.is_object() ? portfolio.find("enabled") : portfolio.end();
  if (!portfolio.is_object() || enabled == portfolio.end() || pyval::truthy(*enabled)) {
    ordered = _tiered_order(ordered);
  }

  // 10. Report.
  std::int64_t with_volume = 0;
  for (const std::string& name : ordered) {
    const FlipPlanEntry* entry = flips_.plan.find(name);
    if (entry && entry->pred && entry->pred->volume_known) ++with_volume;
  }
  print(fmt::format(
      "Flip plan: {} quick, {} big, {} not worth flipping now ({}/{} with real volume data; orders {}-{}, {} item(s) "
      "priced out of that range).",
      quick_scores.size(), big_scores.size(), rejected.size(), with_volume, ordered.size(),
      UIController::_copper_text(min_order), UIController::_copper_text(data->order_budget_copper), too_small));
  const auto report = [&](const std::vector<flip_tiers::ScoredName>& scores, const char* label) {
    for (std::size_t i = 0; i < scores.size() && i < 3; ++i) {
      const std::string& name = scores[i].name;
      const FlipPlanEntry& entry = *flips_.plan.find(name);
      const FlipPrediction& p = *entry.pred;
      const auto per_hour = static_cast<std::int64_t>(std::trunc(static_cast<double>(p.unit_profit * p.qty) /
                                                                 std::max(p.cycle_hours, 0.25)));
      std::string line = fmt::format(
          "  {:<5} {}: ROI {} after fees and buffer on {} unit(s), predicted buy ~{:.1f}h + sell ~{:.1f}h (~{}/h)",
          label, name, whole_percent(p.roi_safe.value_or(p.roi)), p.qty, p.buy_hours, p.sell_hours,
          UIController::_copper_text(per_hour));
      if (!entry.rank_why.empty()) {
        line += fmt::format("; ranked x{:.2f}: {}", entry.rank_factor.value_or(1.0), fmt::join(entry.rank_why, ", "));
      }
      print(line);
    }
  };
  report(quick_scores, "quick");
  report(big_scores, "big");

  return FlipPlanOrder{std::move(ordered), std::move(rejected)};
}

// ---- a learning-policy pick held to the rules' tiers ------------------------------------

std::optional<std::string> BotController::_tier_for_pick(const MarketSnapshot& snap, FlipPlanEntry& entry) {
  if (!entry.pred) return std::string("no prediction");
  const FlipCheck check = data->flip_ok(static_cast<double>(snap.bid + 1), static_cast<double>(snap.ask));
  if (!check.ok || !check.roi) return check.reason.value_or("it does not pay after fees");
  const double safe = *check.roi;
  const Json tiers = flip_settings();
  const double floor = data->min_roi();
  const double hold_per_day = data->profit_settings().hold_buffer_per_day;
  const double extra = flips_.overnight ? tier_number(overnight_settings(), "overnight", "extra_roi") : 0.0;
  const FlipPrediction& pred = *entry.pred;
  const Json& quick = tier_section(tiers, "quick");
  const double quick_need = flip_tiers::required_return(tier_number(quick, "quick", "min_roi"), floor, extra,
                                                        hold_per_day, pred.cycle_hours);
  if (pred.cycle_hours <= tier_number(quick, "quick", "max_cycle_hours") && safe >= quick_need) {
    entry.tier = "quick";
    return std::nullopt;
  }
  const Json& big = tier_section(tiers, "big");
  const double big_need = flip_tiers::required_return(tier_number(big, "big", "min_roi"), floor, extra, hold_per_day,
                                                      pred.cycle_hours);
  if (pred.buy_hours > tier_number(big, "big", "max_buy_hours") ||
      pred.cycle_hours > tier_number(big, "big", "max_cycle_hours")) {
    return fmt::format("its predicted {:.0f}h cycle is longer than a flip may take", pred.cycle_hours);
  }
  if (safe < big_need) {
    return fmt::format("it returns {} over a predicted {:.0f}h cycle, which needs {}", whole_percent(safe),
                       pred.cycle_hours, whole_percent(big_need));
  }
  entry.tier = "big";
  return std::nullopt;
}

// ---- the rotation order and the fill-time model's training -----------------------------

std::set<std::string> BotController::_order_rotation(bool overnight) {
  const std::vector<std::string> rotation = state->get_rotation();
  flips_.plan = FlipPlan{};
  const Json tiers = flip_settings();
  const auto enabled = tiers.find("enabled");
  if (enabled == tiers.end() || pyval::truthy(*enabled)) {
    try {
      train_flip_model();
    } catch (const std::exception& error) {
      print(std::string("Flip model training failed (") + error.what() + "); using its last state.");
    }
    if (std::optional<FlipPlanOrder> planned = plan_flips(rotation, overnight)) {
      std::vector<std::string> stored = planned->ordered;
      stored.insert(stored.end(), planned->rejected.begin(), planned->rejected.end());
      state->reorder_rotation(stored);
      return {planned->rejected.begin(), planned->rejected.end()};
    }
    print("Market data unavailable; falling back to the supply/demand ranking.");
  }
  return rank_rotation(rotation);
}

std::shared_ptr<const FillRecords> BotController::train_flip_model() {
  std::shared_ptr<const FillRecords> fills = full_fill_records();
  if (!fills) {
    print("Flip model: trade history unreadable; keeping the last model.");
    return nullptr;
  }
  const TrainedModel trained = model->train(*fills);
  print("Flip model: " + trained.summary);
  return fills;
}

std::shared_ptr<const FillRecords> BotController::full_fill_records(std::optional<double> max_age) {
  const double now = clock_->now();
  bool fresh = false;
  std::shared_ptr<const FillRecords> fills = flips_.full_fills.get(now, max_age, [&]() -> std::optional<FillRecords> {
    fresh = true;
    return data->fill_records(model->history_since());
  });
  // Shared, not copied: the records are never changed in place.
  if (fresh && fills) {
    flips_.last_fills = fills;
    flips_.last_fills_at = now;
  }
  return fills;
}

}  // namespace coinwick
