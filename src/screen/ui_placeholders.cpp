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

std::string UIController::_copper_text(std::optional<std::int64_t> copper) {
  const std::int64_t value = copper.value_or(0);
  const std::int64_t gold = pyval::floor_div(value, 10000);
  const std::int64_t rest = value - gold * 10000;
  return fmt::format("{}g {}s {}c", gold, rest / 100, rest % 100);
}

}  // namespace coinwick
