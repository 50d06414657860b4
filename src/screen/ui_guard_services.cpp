// Services of the navigation and transactions areas that the input guards
// and the caret proof use, until those areas land: what can be done with
// capture alone is done; the rest answers the safe "nothing".

#include <cstdlib>

#include <fmt/format.h>

#include "app/console.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"

namespace coinwick {

namespace {

constexpr int MOUSE_PARK_DX = -250;
constexpr int MOUSE_PARK_DY = 600;
constexpr int MOUSE_PARK_NEAR = 12;
constexpr double MOUSE_PARK_PAUSE = 0.15;

}  // namespace

bool UIController::loading_ring_visible() { return false; }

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
  const auto home = _tab_slots.find("home.png");
  if (home == _tab_slots.end()) return;
  const ScreenRegion panel{home->second.x - 380, home->second.y - 110, 1000, 760};
  const std::optional<ScreenCapture> shot = capture(panel, tag);
  if (!shot) return;
  if (const auto name = _save_diag(tag, shot->image, 10)) {
    print_line("Saved a screenshot of the panel to data/_diag/" + *name + ".");
  }
}

void UIController::park_mouse() {
  const auto home = _tab_slots.find("home.png");
  if (home == _tab_slots.end()) return;
  const int px = home->second.x + MOUSE_PARK_DX;
  const int py = home->second.y + MOUSE_PARK_DY;
  if (window && (!window->is_foreground() || !window->contains_point(px, py))) return;
  if (const auto at = input->position();
      at && std::abs(at->x - px) <= MOUSE_PARK_NEAR && std::abs(at->y - py) <= MOUSE_PARK_NEAR) {
    return;
  }
  input->moveTo(px, py);
  _pause(MOUSE_PARK_PAUSE);
}

}  // namespace coinwick
