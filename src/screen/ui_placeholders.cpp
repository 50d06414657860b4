// Operations of UIController whose areas are not in this build yet. Each
// answers the safe "nothing": no input is sent and no dialog is seen. An
// area's own source file replaces its entries here.

#include <fmt/format.h>

#include "common/pyval.h"

#include "app/console.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"

namespace coinwick {

bool UIController::close_trade_window(int /*attempts*/) { return false; }

bool UIController::place_buy_order_undercut(const BuyOrderRequest& /*request*/) { return false; }
bool UIController::place_buy_order_at(const BuyAtRequest& /*request*/) { return false; }
bool UIController::list_item_undercut(const ListingRequest& /*request*/) { return false; }
bool UIController::cancel_transaction(const std::string& /*item_name*/, const std::string& /*side*/,
                                      std::int64_t /*price_copper*/, std::int64_t /*same_side_orders*/,
                                      bool /*all_ours*/) {
  return false;
}
bool UIController::clear_transactions_search() { return false; }

std::string UIController::_copper_text(std::optional<std::int64_t> copper) {
  const std::int64_t value = copper.value_or(0);
  const std::int64_t gold = pyval::floor_div(value, 10000);
  const std::int64_t rest = value - gold * 10000;
  return fmt::format("{}g {}s {}c", gold, rest / 100, rest % 100);
}

}  // namespace coinwick
