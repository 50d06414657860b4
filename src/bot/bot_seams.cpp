// The least form of the operations that one cycle area asks of another.
// Each answers what a bot without that area would: no plan, no portfolio
// rules, no track record. An area's own source file replaces its entries.

#include "bot/bot_controller.h"
#include "learning/flip_tiers.h"
#include "market/data_controller.h"
#include "state/state_controller.h"

namespace coinwick {

// ---- flip planning ----
Json BotController::flip_settings() { return flip_tiers::merged(data->config); }
double BotController::stale_hours_for(const std::string& /*name*/) { return data->tier_settings().stale_after_hours; }
std::int64_t BotController::open_big_orders() { return 0; }
std::set<std::string> BotController::_order_rotation() {
  _flip_plan = FlipPlan{};
  return {};
}

// ---- standing-order upkeep and tally ----
std::optional<MissedFlip> BotController::_best_unaffordable() { return std::nullopt; }
market::Ledger BotController::tally_ledger() { return {}; }
TrackRecord BotController::track_record() { return {}; }
RankFactor BotController::rank_factor(const std::string& /*name*/, const std::optional<MarketSnapshot>& /*snap*/,
                                      const TrackRecord& /*record*/,
                                      const std::map<std::string, std::string>& /*kinds*/) {
  return {};
}

}  // namespace coinwick
