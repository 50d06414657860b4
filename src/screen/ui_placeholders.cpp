// Operations of UIController whose areas are not in this build yet. Each
// answers the safe "nothing": no input is sent, no text is read, no tab is
// known. An area's own source file replaces its entries here.

#include <fmt/format.h>

#include "common/pyval.h"

#include "app/console.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"

namespace coinwick {

std::optional<ScreenPoint> UIController::tab_slot(const std::string& /*tab_name*/,
                                                  double /*confidence*/) {
  return std::nullopt;
}

std::vector<OcrLine> UIController::read_text_lines(std::optional<ScreenRegion> /*region*/,
                                                   std::optional<RgbImage> /*image*/,
                                                   const std::string& /*variant*/, int /*psm*/) {
  return {};
}

// ---- operations of later areas used by the bot ----

bool UIController::is_trading_post_open() { return false; }

bool UIController::ensure_trading_post_open(std::optional<double> /*patience*/) { return false; }

bool UIController::switch_to_tab(const std::string& /*tab_name*/, int /*retries*/, double /*verify_delay*/) {
  return false;
}

std::optional<std::string> UIController::detect_active_tab(double /*confidence*/) { return std::nullopt; }

bool UIController::list_stuck_loading() { return false; }

bool UIController::recover_stuck_list(std::optional<std::string> /*why*/) { return false; }

std::optional<bool> UIController::delivery_ready() { return std::nullopt; }

std::optional<int> UIController::read_delivery_item_count() { return std::nullopt; }

void UIController::_forget_tp_layout() {
  _tab_slots.clear();
  if (layout) layout->invalidate();
  _dialog_open.reset();
}

std::optional<std::int64_t> UIController::read_screen_gold() { return std::nullopt; }

bool UIController::wait_gold_settled(std::optional<double> /*timeout*/) { return false; }

int UIController::learn_gold_glyphs() { return 0; }

std::pair<int, std::optional<std::string>> UIController::learn_gold_from_value(std::int64_t /*copper*/) {
  return {0, std::string("trading post not visible")};
}

bool UIController::close_trade_window(int /*attempts*/) { return false; }

std::string UIController::_copper_text(std::optional<std::int64_t> copper) {
  const std::int64_t value = copper.value_or(0);
  const std::int64_t gold = pyval::floor_div(value, 10000);
  const std::int64_t rest = value - gold * 10000;
  return fmt::format("{}g {}s {}c", gold, rest / 100, rest % 100);
}

}  // namespace coinwick
