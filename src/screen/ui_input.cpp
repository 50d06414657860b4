// UIController: the input layer's side of the controller: the hook that puts
// this controller's guards before every input, the Interact key, the input
// time and the pauses between inputs.

#include "screen/input_layer.h"
#include "screen/ui_controller.h"

namespace coinwick {

void UIController::install_input_guard() {
  input = InputLayer::for_platform(platform_, clock_);
  input_hook_.install(
      input, this, [this](const std::string& name) { _before_input(name); },
      [this](const InputProofAsk& ask) { return _reaches_game(ask); });
}

std::string UIController::interact_key() const { return input->settings().interact_key(); }

double UIController::seconds_since_input() const { return input->seconds_since_input(); }

void UIController::_pause(double seconds) { input->pause(seconds); }

double UIController::human_gap(double seconds) { return input->human_gap(seconds); }

void UIController::maybe_hesitate() { input->maybe_hesitate(); }

}  // namespace coinwick
