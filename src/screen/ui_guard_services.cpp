// Services of the transactions area that the input guards use, until that
// area lands: what can be done with capture alone is done.

#include <fmt/format.h>

#include "app/console.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"

namespace coinwick {

std::string UIController::_read_small_text(const ScreenRegion& region) {
  const std::optional<ScreenCapture> shot = capture(region, "trans_label");
  if (!shot) return "";
  std::string joined;
  for (const char* variant : {"max_otsu_inv", "otsu_inv", "gray"}) {
    for (const OcrLine& line : read_text_lines(std::nullopt, shot->image, variant)) {
      if (!joined.empty()) joined += ' ';
      joined += line.text;
    }
  }
  return normalize(joined);
}

void UIController::_dump_panel(const std::string& tag) {
  const std::optional<ScreenPoint> home = tab_slot("home.png");
  if (!home) return;
  const ScreenRegion panel{home->x - 380, home->y - 110, 1000, 760};
  const std::optional<ScreenCapture> shot = capture(panel, tag);
  if (!shot) return;
  if (const auto name = _save_diag(tag, shot->image, 10)) {
    print_line("Saved a screenshot of the panel to data/_diag/" + *name + ".");
  }
}

}  // namespace coinwick
