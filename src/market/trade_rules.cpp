// The trade rules that need no I/O: the profit settings and gate, the hot and
// fast tiers, and the turnover settings, score and quantity cap.

#include "market/trade_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/money_text.h"
#include "common/pyval.h"
#include "market/data_values.h"
#include "market/trade_fees.h"

namespace coinwick::market {

using data_values::int_setting;
using data_values::whole_number;

namespace {

// A settings number in plain decimal: 500, 0.25.
std::string number_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  return pyval::float_text(value);
}

// A settings section read the forgiving way: missing, null, empty or false
// is an empty object; any other non-object is ignored as a whole.
Json section_of(const Json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_object()) return Json::object();
  return *it;
}

}  // namespace

void number_setting(const Json& section, const char* section_name, const char* key, double& target,
                    const WrongSetting& wrong) {
  const auto it = section.find(key);
  if (it == section.end()) return;
  if (const auto value = pyval::as_float(*it)) {
    target = *value;
  } else {
    wrong(std::string(section_name) + "." + key, *it, number_text(target));
  }
}

// ---- fees and the profit gate ---------------------------------------------------

ProfitSettings profit_settings(const Json& config) {
  ProfitSettings settings{};
  const Json section = section_of(config, "profit");
  // Each key on its own: a value that does not convert keeps that key's
  // default and never resets its neighbours.
  auto as_real = [&](const char* key, double& target) {
    const auto it = section.find(key);
    if (it == section.end()) return;
    if (const auto value = pyval::as_float(*it)) target = *value;
  };
  as_real("min_roi", settings.min_roi);
  as_real("price_buffer", settings.price_buffer);
  as_real("hold_buffer_per_day", settings.hold_buffer_per_day);
  if (const auto it = section.find("min_unit_profit"); it != section.end()) {
    if (const auto value = int_setting(*it)) settings.min_unit_profit = *value;
  }
  settings.min_roi = std::max(settings.min_roi, 0.0);
  settings.price_buffer = std::clamp(settings.price_buffer, 0.0, 0.5);
  settings.hold_buffer_per_day = std::clamp(settings.hold_buffer_per_day, 0.0, 0.5);
  settings.min_unit_profit = std::max<int64_t>(settings.min_unit_profit, 0);
  return settings;
}

int64_t sell_undercut(const Json& config) {
  const auto it = config.find("sell_undercut_copper");
  if (it == config.end()) return 5;
  const auto value = int_setting(*it);
  if (!value) return 5;
  return std::clamp<int64_t>(*value, 1, SELL_UNDERCUT_MAX_COPPER);
}

std::optional<double> safe_roi(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                               const ProfitSettings& profit, int64_t undercut) {
  if (!buy_unit || *buy_unit == 0 || !lowest_sell || *lowest_sell == 0) return std::nullopt;
  if (!std::isfinite(*buy_unit) || !std::isfinite(*lowest_sell)) return std::nullopt;
  // A price out of the 64-bit range is no price.
  const auto lowest = whole_number(*lowest_sell);
  if (!lowest) return std::nullopt;
  const int64_t sell = *lowest > undercut ? *lowest - undercut : 0;
  const int64_t proceeds = sell - sale_fees(sell);
  return static_cast<double>(proceeds) * (1.0 - profit.price_buffer) / *buy_unit - 1.0;
}

std::optional<double> safe_unit_profit(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                                       const ProfitSettings& profit, int64_t undercut) {
  const auto roi = safe_roi(buy_unit, lowest_sell, profit, undercut);
  if (!roi) return std::nullopt;
  return *roi * *buy_unit;
}

FlipCheck flip_ok(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                  const ProfitSettings& profit, int64_t undercut, double extra_roi) {
  const auto roi = safe_roi(buy_unit, lowest_sell, profit, undercut);
  if (!roi) return {false, std::nullopt, std::nullopt, "no sellers to price it against"};
  const double unit_profit = *roi * *buy_unit;
  const double need = profit.min_roi + extra_roi;
  if (*roi < need) {
    return {false, roi, unit_profit, "returns " + whole_percent(*roi) + " (< " + whole_percent(need) + ")"};
  }
  if (unit_profit < static_cast<double>(profit.min_unit_profit)) {
    return {false, roi, unit_profit,
            "earns " + std::to_string(static_cast<int64_t>(unit_profit)) + "c a unit (< " +
                std::to_string(profit.min_unit_profit) + "c)"};
  }
  return {true, roi, unit_profit, std::nullopt};
}

// ---- tiers ----------------------------------------------------------------------

TierSettings tier_settings(const Json& config, const WrongSetting& wrong) {
  TierSettings settings{};
  const Json section = section_of(config, "tiers");
  auto number = [&](const char* key, double& target) { number_setting(section, "tiers", key, target, wrong); };
  number("hot_order_budget_gold", settings.hot_order_budget_gold);
  number("hot_max_fill_hours", settings.hot_max_fill_hours);
  number("hot_min_buy_fills", settings.hot_min_buy_fills);
  number("hot_min_sell_fills", settings.hot_min_sell_fills);
  number("stale_after_hours", settings.stale_after_hours);
  number("max_stale_cancels_per_cycle", settings.max_stale_cancels_per_cycle);
  if (const auto it = section.find("dry_run_stale"); it != section.end()) {
    settings.dry_run_stale = pyval::truthy(*it);
  }
  return settings;
}

bool is_fast(const FillStats* stats, double max_hours, int64_t min_fills) {
  if (stats == nullptr || stats->empty()) return false;
  if (!stats->buy_hours || !stats->sell_hours) return false;
  return stats->buy_fills >= min_fills && stats->sell_fills >= min_fills &&
         *stats->buy_hours <= max_hours && *stats->sell_hours <= max_hours;
}

bool is_hot(const FillStats* stats, const TierSettings& tiers) {
  if (stats == nullptr || stats->empty()) return false;
  if (!stats->buy_hours || !stats->sell_hours) return false;
  const double limit = tiers.hot_max_fill_hours;
  return static_cast<double>(stats->buy_fills) >= tiers.hot_min_buy_fills &&
         static_cast<double>(stats->sell_fills) >= tiers.hot_min_sell_fills &&
         *stats->buy_hours <= limit && *stats->sell_hours <= limit;
}

// ---- turnover -------------------------------------------------------------------

TurnoverSettings turnover_settings(const Json& config, const WrongSetting& wrong) {
  TurnoverSettings settings{};
  const Json section = section_of(config, "turnover");
  auto number = [&](const char* key, double& target) {
    number_setting(section, "turnover", key, target, wrong);
  };
  number("min_demand", settings.min_demand);
  number("min_supply", settings.min_supply);
  number("min_roi", settings.min_roi);
  number("max_roi_counted", settings.max_roi_counted);
  number("max_imbalance", settings.max_imbalance);
  number("fast_mover_bonus", settings.fast_mover_bonus);
  number("depth_per_unit", settings.depth_per_unit);
  return settings;
}

int64_t book_value(const CommercePrice& prices, const char* side, const char* field) {
  if (!prices.is_object()) return 0;
  const auto s = prices.find(side);
  if (s == prices.end() || !s->is_object()) return 0;
  const auto f = s->find(field);
  if (f == s->end()) return 0;
  return whole_number(*f).value_or(0);
}

TurnoverScore score_turnover(const CommercePrice& prices, const TurnoverSettings& turnover,
                             const ProfitSettings& profit, int64_t undercut, bool fast) {
  const TurnoverSettings& s = turnover;
  TurnoverScore result;
  TurnoverInfo& info = result.info;
  info.bid = book_value(prices, "buys", "unit_price");
  info.ask = book_value(prices, "sells", "unit_price");
  info.demand = book_value(prices, "buys", "quantity");
  info.supply = book_value(prices, "sells", "quantity");
  info.depth = std::min(info.demand, info.supply);
  auto reject = [&](std::string reason) {
    result.reason = std::move(reason);
    return result;
  };
  if (info.bid == 0 || info.ask == 0) return reject("no bids or no listings");

  const int64_t cost = info.bid + 1;
  const int64_t revenue = (info.ask - 1) - sale_fees(info.ask - 1);
  info.profit = revenue - cost;
  const auto roi = safe_roi(static_cast<double>(cost), static_cast<double>(info.ask), profit, undercut);
  info.roi = roi;

  if (static_cast<double>(info.demand) < s.min_demand) {
    return reject("demand " + std::to_string(info.demand) + " < " + number_text(s.min_demand));
  }
  if (static_cast<double>(info.supply) < s.min_supply) {
    return reject("supply " + std::to_string(info.supply) + " < " + number_text(s.min_supply));
  }
  const double profit_floor = profit.min_roi;
  const double floor = std::max(s.min_roi, profit_floor);
  const FlipCheck check = flip_ok(static_cast<double>(cost), static_cast<double>(info.ask), profit, undercut,
                                  std::max(0.0, floor - profit_floor));
  if (!check.ok) return reject("after fees and the price buffer it " + check.reason.value_or(""));

  const double ratio = static_cast<double>(info.demand) / static_cast<double>(info.supply);
  info.ratio = ratio;
  // The settings window keeps this at 1 or more; a hand-edited smaller value
  // would reject every item (or divide by zero), so it counts as 1.
  const double imbalance = std::max(s.max_imbalance, 1.0);
  if (ratio > imbalance || ratio < 1.0 / imbalance) {
    return reject(fmt::format("demand:supply {:.2f} is too lopsided", ratio));
  }
  if (info.demand == 0 && info.supply == 0) {
    // Nothing on either side (possible with both minimums at 0): no ratio
    // to judge, and nothing to turn over.
    info.ratio = std::nullopt;
    info.fast = fast;
    result.score = 0.0;
    return result;
  }
  const double depth_factor = std::sqrt(static_cast<double>(std::max<int64_t>(info.depth, 1)));
  const double balance = 1.0 / (1.0 + std::fabs(std::log(ratio)));
  const double margin = std::min(roi.value_or(0.0), s.max_roi_counted);
  double score = depth_factor * balance * margin;
  if (fast) score *= s.fast_mover_bonus;
  info.fast = fast;
  result.score = score;
  return result;
}

int64_t turnover_quantity_cap(const TurnoverInfo* info, const TurnoverSettings& turnover) {
  const double per_setting = turnover.depth_per_unit;
  const int64_t per =
      std::isfinite(per_setting) && std::fabs(per_setting) < 9.0e18
          ? std::max<int64_t>(1, static_cast<int64_t>(per_setting))
          : 1;
  const int64_t depth = info != nullptr ? info->depth : 0;
  return std::max<int64_t>(1, pyval::floor_div(depth, per));
}

}  // namespace coinwick::market
