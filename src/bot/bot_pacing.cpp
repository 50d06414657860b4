// Pacing between cycles: what is pending (a short break) or not (a long one),
// the break bounds and overnight settings over their defaults, the hourly
// dashboard; and the per-item failure cooldowns that set a troublesome item
// aside.

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "market/data_controller.h"
#include "report/dashboard.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

// The defaults overlaid with the section's values for the keys the defaults
// have; a section that is not an object is ignored.
Json overlay(const Json& defaults, const Json& config, const char* section) {
  Json out = defaults;
  if (!config.is_object() || !config.contains(section)) return out;
  const Json& values = config[section];
  if (!values.is_object()) return out;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (out.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace

const std::map<std::int64_t, double> BotController::COOLDOWN_SECONDS{{2, 1800}, {3, 7200}};

const Json& BotController::BREAK_DEFAULTS() {
  static const Json defaults{{"short_min_seconds", 10},
                             {"short_max_seconds", 30},
                             {"long_min_seconds", 120},
                             {"long_max_seconds", 180}};
  return defaults;
}

const Json& BotController::OVERNIGHT_DEFAULTS() {
  static const Json defaults{
      {"enabled", true}, {"window_minutes", 20}, {"fill_hours", 12}, {"extra_roi", 0.05}, {"max_orders", 12}};
  return defaults;
}

// ---- pending work and breaks ---------------------------------------------------

std::vector<std::string> BotController::pending_work() {
  std::vector<std::string> reasons;
  if (pacing_.more_to_buy && !buy_.at_gold_cap) reasons.emplace_back("more items to buy");
  int waiting = 0;
  for (const auto& [name, units] : state->get_collected()) {
    if (!_held(name)) ++waiting;
  }
  if (waiting > 0) reasons.push_back(fmt::format("{} item(s) waiting to be listed", waiting));
  if (!state->get_pending_relists().empty() && !buy_.at_gold_cap) reasons.emplace_back("orders waiting to be re-placed");
  if (pacing_.refund_pending) reasons.emplace_back("a refund to collect");
  try {
    if (ui->delivery_ready().value_or(false)) reasons.emplace_back("the Delivery Box has something");
  } catch (const std::exception&) {
    // A failed look at the box is no reason to come back soon.
  }
  return reasons;
}

std::pair<double, double> BotController::break_range(bool busy) {
  const Json values = overlay(BREAK_DEFAULTS(), config(), "breaks");
  const std::string kind = busy ? "short" : "long";
  const auto low_value = pyval::as_float(values[kind + "_min_seconds"]);
  const auto high_value = pyval::as_float(values[kind + "_max_seconds"]);
  if (!low_value || !high_value) return busy ? std::pair{10.0, 30.0} : std::pair{120.0, 180.0};
  const double low = std::max(1.0, *low_value);
  return {low, std::max(low, *high_value)};
}

Json BotController::overnight_settings() { return overlay(OVERNIGHT_DEFAULTS(), config(), "overnight"); }

// ---- dashboard timer -------------------------------------------------------------

std::filesystem::path BotController::write_dashboard() {
  // The page shows each item's tier as the portfolio rules see it.
  report::ItemTiers tiers;
  for (const auto& [name, standing] : item_standing()) tiers[name] = standing.tier;
  return report::write_dashboard(data->data_dir(), tiers, {}, *clock());
}

std::optional<std::filesystem::path> BotController::write_dashboard_if_due(bool force) {
  const double now = clock()->now();
  if (!force && now - pacing_.dashboard_at < DASHBOARD_EVERY) return std::nullopt;
  // Stamped before the attempt: a failed one waits a full interval too.
  pacing_.dashboard_at = now;
  try {
    std::filesystem::path path = write_dashboard();
    print("Dashboard updated: " + path.string());
    return path;
  } catch (const std::exception& e) {
    print(std::string("Could not update the dashboard (") + e.what() + ").");
    return std::nullopt;
  }
}

// ---- failure cooldowns --------------------------------------------------------------

Json BotController::_cooldowns() const {
  Json map = state->get("item_cooldowns");
  if (!map.is_object()) return Json::object();
  return map;
}

std::int64_t BotController::_cooling(const std::string& kind, const std::string& name) const {
  const Json map = _cooldowns();
  const std::string key = kind + ":" + name;
  if (!map.contains(key) || !map[key].is_object() || map[key].empty()) return 0;
  const double until = map[key].contains("until") ? pyval::as_float(map[key]["until"]).value_or(0.0) : 0.0;
  const double left = until - clock()->now();
  return left > 0 ? static_cast<std::int64_t>(std::trunc(left)) : 0;
}

ItemTally BotController::take_item_tally() { return std::exchange(pacing_.tally, ItemTally{}); }

void BotController::_note_failure(const std::string& kind, const std::string& name) {
  ++pacing_.tally.failures;
  Json map = _cooldowns();
  const std::string key = kind + ":" + name;
  std::int64_t fails = 0;
  if (map.contains(key) && map[key].is_object() && map[key].contains("fails")) {
    fails = static_cast<std::int64_t>(pyval::as_float(map[key]["fails"]).value_or(0.0));
  }
  ++fails;
  double delay = 0;
  if (fails >= COOLDOWN_SECONDS.begin()->first) {
    const auto it = COOLDOWN_SECONDS.find(fails);
    delay = it != COOLDOWN_SECONDS.end() ? it->second : COOLDOWN_MAX_SECONDS;
  }
  map[key] = Json{{"fails", fails}, {"until", clock()->now() + delay}};
  state->set("item_cooldowns", map);
  if (delay != 0) {
    print(fmt::format("'{}' failed to {} {} times in a row; setting it aside for {} min.", name,
                      kind == "sell" ? "list" : "buy", fails, static_cast<std::int64_t>(delay / 60)));
  }
}

void BotController::_note_success(const std::string& kind, const std::string& name) {
  ++pacing_.tally.successes;
  Json map = _cooldowns();
  if (map.erase(kind + ":" + name) > 0) state->set("item_cooldowns", map);
}

}  // namespace coinwick
