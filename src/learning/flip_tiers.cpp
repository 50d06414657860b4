#include "learning/flip_tiers.h"

#include <algorithm>

#include "common/errors.h"
#include "common/pyval.h"

namespace coinwick::flip_tiers {

Json defaults() {
  Json quick = Json::object();
  quick["min_roi"] = 0.25;
  quick["max_cycle_hours"] = 8.0;
  quick["fill_target_hours"] = 4.0;
  quick["stale_hours"] = 24.0;
  Json big = Json::object();
  big["min_roi"] = 0.25;
  big["max_cycle_hours"] = 72.0;
  big["max_buy_hours"] = 48.0;
  big["fill_target_hours"] = 24.0;
  big["stale_hours"] = 48.0;
  big["max_open"] = 6;
  big["idle_gold"] = 20.0;
  Json out = Json::object();
  out["enabled"] = true;
  out["quick_share"] = 0.6;
  out["quick"] = std::move(quick);
  out["stretch_max_fill_hours"] = 12.0;
  out["big"] = std::move(big);
  return out;
}

Json merged(const Json& config) {
  Json out = defaults();
  if (!config.is_object()) return out;
  const auto it = config.find("flip_tiers");
  if (it == config.end() || !pyval::truthy(*it)) return out;
  if (!it->is_object()) throw ParseError("The flip_tiers setting is not a section: " + pyval::repr(*it));
  for (const auto& [key, value] : it->items()) {
    const auto current = out.find(key);
    if (current == out.end()) continue;
    if (value.is_object() && current->is_object()) {
      for (const auto& [sub_key, sub_value] : value.items()) (*current)[sub_key] = sub_value;
    } else {
      *current = value;
    }
  }
  return out;
}

double stale_hours(const Json& settings, const std::string& tier, double fallback_hours) {
  const auto it = settings.find(tier);
  if (it == settings.end() || !pyval::truthy(*it)) return fallback_hours;
  if (!it->is_object()) throw ParseError("The flip tier " + pyval::repr(tier) + " is not a section");
  const auto hours = it->find("stale_hours");
  if (hours == it->end()) return fallback_hours;
  const auto value = pyval::as_float(*hours);
  if (!value) throw ParseError("The stale_hours of flip tier " + pyval::repr(tier) + " is not a number");
  return *value;
}

std::vector<double> quick_horizons(double base, double stretch, std::optional<double> overnight_fill_hours) {
  if (overnight_fill_hours) return {*overnight_fill_hours};
  std::vector<double> out = {base, std::min(base * 2, stretch), std::max(base, stretch)};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double required_return(double tier_min_roi, double profit_floor, double extra_roi, double hold_per_day,
                       double cycle_hours) {
  return std::max(tier_min_roi, profit_floor) + extra_roi + hold_per_day * cycle_hours / 24.0;
}

std::vector<std::string> interleave(std::vector<ScoredName> quick, std::vector<ScoredName> big, double share) {
  const auto best_first = [](const ScoredName& a, const ScoredName& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name > b.name;
  };
  std::stable_sort(quick.begin(), quick.end(), best_first);
  std::stable_sort(big.begin(), big.end(), best_first);
  std::vector<std::string> out;
  out.reserve(quick.size() + big.size());
  std::size_t qi = 0, bi = 0;
  while (qi < quick.size() || bi < big.size()) {
    const double taken = static_cast<double>(out.size());
    const bool quick_next =
        qi < quick.size() && (bi >= big.size() || static_cast<double>(qi) < share * (taken + 1));
    out.push_back(quick_next ? quick[qi++].name : big[bi++].name);
  }
  return out;
}

}  // namespace coinwick::flip_tiers
