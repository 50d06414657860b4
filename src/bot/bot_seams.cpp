// The least form of the operations that one cycle area asks of another.
// Each answers what a bot without that area would: no plan, no portfolio
// rules, no track record. An area's own source file replaces its entries.

#include "bot/bot_controller.h"
#include "market/data_controller.h"
#include "state/state_controller.h"

namespace coinwick {

// ---- buy cycle and portfolio ----
Json BotController::portfolio_settings() { return Json::object(); }
std::string BotController::tier_of(const std::string& /*name*/) { return "explore"; }
std::vector<std::string> BotController::_tiered_order(const std::vector<std::string>& ordered) { return ordered; }
PortfolioExposure BotController::_portfolio_exposure() { return {}; }
std::optional<std::string> BotController::_portfolio_block(const std::string& /*name*/) { return std::nullopt; }
std::tuple<int, double, std::string> BotController::priority_key(const std::string& name) {
  const std::string tier = tier_of(name);
  return {tier == "core" ? 0 : tier == "proven" ? 1 : 2, 0.0, name};
}

// ---- delivery collection ----
bool BotController::collect_cancel_refund(std::int64_t refund_copper, double /*settle*/) {
  _pending_refund_copper += refund_copper;
  _refund_pending = true;
  return false;
}

}  // namespace coinwick
