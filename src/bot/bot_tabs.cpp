// Trading-post tabs: one way for every cycle operation to open the tab it
// needs, with the trading post opened first and a hung item list recovered;
// and where the search-results list lies on screen.

#include "bot/bot_controller.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

bool BotController::ensure_tab(const std::string& tab_name) {
  if (tab_name.rfind("mytrans", 0) == 0 && !tabs_.transactions_enabled) {
    print("Refusing to open " + tab_name + ": the My Transactions tab is disabled.");
    return false;
  }
  if (!ui->ensure_trading_post_open()) return false;
  if (ui->switch_to_tab(tab_name)) {
    state->remember_active_tab(tab_name);
    if (tab_name == "buyitems.png" || tab_name == "sellitems.png") {
      // A hung list that could not be reopened leaves the tab unusable: the
      // caller must not go on as if it were open.
      if (const auto reopened = _unstick()) return *reopened && ui->switch_to_tab(tab_name);
    }
    return true;
  }
  // The switch did not take: perhaps the list hangs.
  if (unstick_list() && ui->switch_to_tab(tab_name)) {
    state->remember_active_tab(tab_name);
    return true;
  }
  state->remember_active_tab(ui->detect_active_tab());
  return false;
}

bool BotController::unstick_list() { return _unstick().value_or(false); }

std::optional<bool> BotController::_unstick() {
  try {
    if (!ui->list_stuck_loading()) return std::nullopt;
  } catch (const std::exception& e) {
    print(std::string("Could not check the item list (") + e.what() + ").");
    return std::nullopt;
  }
  ++pacing_.tally.failures;
  return ui->recover_stuck_list();
}

std::optional<std::string> BotController::sync_tab_state() {
  std::optional<std::string> active = ui->detect_active_tab();
  state->remember_active_tab(active);
  return active;
}

ScreenRegion BotController::results_region() {
  if (const auto region = ui->layout->resolve_region("results_list")) return *region;
  return SEARCH_RESULTS_REGION;
}

}  // namespace coinwick
