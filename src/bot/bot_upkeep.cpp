#include <fmt/format.h>

#include <algorithm>

#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

// ---- set-asides ------------------------------------------------------------

void BotController::_set_aside(const std::string& kind, const std::string& name, double seconds) {
  Json map = _cooldowns();
  const std::string key = kind + ":" + name;
  Json entry = map.contains(key) && map[key].is_object() ? map[key] : Json::object();
  if (!entry.contains("fails")) entry["fails"] = 0;
  const double until = entry.contains("until") ? pyval::as_float(entry["until"]).value_or(0.0) : 0.0;
  // A set-aside only ever lengthens the wait.
  entry["until"] = std::max(until, clock()->now() + seconds);
  map[key] = entry;
  state->set("item_cooldowns", map);
}

// ---- the profit gate at live prices ----------------------------------------

std::optional<std::int64_t> BotController::ask_needed(std::optional<std::int64_t> buy_unit) {
  if (!buy_unit || *buy_unit == 0) return std::nullopt;
  const auto pays = [&](std::int64_t ask) {
    return data->flip_ok(static_cast<double>(*buy_unit), static_cast<double>(ask)).ok;
  };
  std::int64_t low = *buy_unit;
  std::int64_t high = 20 * *buy_unit + 2000;
  if (!pays(high)) return std::nullopt;
  while (low < high) {
    const std::int64_t middle = pyval::floor_div(low + high, 2);
    if (pays(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

bool BotController::_buy_is_profitable(const std::string& item_name, const std::optional<ItemMarketPrice>& market,
                                       int steps) {
  const std::int64_t bid = market && market->highest_buy ? *market->highest_buy : 0;
  std::optional<double> ask;
  if (market && market->lowest_sell) ask = static_cast<double>(*market->lowest_sell);
  const FlipCheck check = data->flip_ok(static_cast<double>(bid + steps), ask);
  if (check.ok) return true;
  print("Skipping '" + item_name + "': at live prices, after fees and the price buffer, it " +
        check.reason.value_or("") + ".");
  return false;
}

}  // namespace coinwick
