// Services of order placement that the listing quantity uses, until that
// area lands: each answers the safe "nothing".

#include "screen/ui_controller.h"

namespace coinwick {

// No Success panel is recognised yet, so a listing is never reported as
// confirmed by it.
std::optional<ScreenPoint> UIController::find_success_close(bool /*full*/) { return std::nullopt; }

}  // namespace coinwick
