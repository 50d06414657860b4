// Operations of UIController whose areas are not in this build yet. Each
// answers the safe "nothing": no input is sent, no text is read, no tab is
// known. An area's own source file replaces its entries here.

#include <fmt/format.h>

#include "app/console.h"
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

}  // namespace coinwick
