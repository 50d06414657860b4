// UIController: the input layer's side of the controller: the hook that puts
// this controller's guards before every input, the Interact key, the input
// time, the pauses between inputs, and typing into a text field.

#include <fmt/format.h>

#include "app/console.h"
#include "common/pyval.h"
#include "common/text.h"
#include "screen/input_layer.h"
#include "screen/typed_ink.h"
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

// ---- typing into a text field ------------------------------------------------------

namespace {

using namespace ui_constants;

// The field's text runs on past the strip its caret is first looked for in
// (to the edge of the band the search box is read in), and scrolls there.
constexpr int TYPED_FIELD_EXTRA = 68;
// A second look at a key that did not show at once: half a caret blink on,
// a narrow glyph is no longer taken for the caret.
constexpr double TYPED_RECHECK_SECONDS = 0.3;
// A space bar press waits a little longer, as a typist's does.
constexpr double SPACE_GAP_FACTOR = 1.4;

}  // namespace

std::u32string UIController::_type_chars(std::u32string_view text, double interval) {
  std::u32string unsendable;
  for (char32_t c : text) {
    // Letters go in lower case, never with Shift: the search ignores case.
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (!input->type_character(c)) {
      // No key on this keyboard's layout: pasted with the rest instead.
      unsendable.push_back(c);
      continue;
    }
    const bool human = input->settings().human().enabled;
    _pause(human_gap(interval) * (c == U' ' && human ? SPACE_GAP_FACTOR : 1.0));
  }
  return unsendable;
}

bool UIController::type_into_searchbox(const std::string& text, double interval, std::optional<ScreenRegion> region) {
  if (!region) region = _searchbox_region();
  if (!region) {
    print_line(fmt::format("REFUSED typing '{}': the field's position is not known; no key sent.", text));
    return false;
  }
  park_mouse();
  const auto [lo, hi] = _blink_range(*region);
  if (!lo || *hi - *lo < FOCUS_BLINK_PIXELS) {
    print_line(fmt::format(
        "REFUSED typing '{}': no caret blinks in the field, so it does not have keyboard focus; no key sent.{}", text,
        _mumble_focus_note()));
    return false;
  }
  if (searchbox_.focus_notes < 3) {
    ++searchbox_.focus_notes;
    print_line(fmt::format("Field focus confirmed by its caret{}.", _mumble_focus_note()));
  }
  // Once the field loses the focus every key goes to the game, where letters
  // and digits are skill and movement keys: each character must show in the
  // field before the next is sent. A space shows nothing of its own; the
  // character after it tells.
  const ScreenRegion field{region->left, region->top, region->width + TYPED_FIELD_EXTRA, region->height};
  const auto picture = [&]() -> std::optional<cv::Mat> {
    const std::optional<ScreenCapture> shot = capture(field, "typed-check");
    if (!shot) return std::nullopt;
    return shot->image;
  };
  std::optional<cv::Mat> before = picture();
  const std::u32string chars = text::to_u32(text);
  std::u32string unsendable;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::u32string missing = _type_chars(std::u32string_view(chars).substr(i, 1), interval);
    if (!missing.empty()) {
      unsendable += missing;
      continue;
    }
    if (chars[i] == U' ') continue;
    std::optional<cv::Mat> after = picture();
    bool ok = before && after && typed_ink::landed(*before, *after, SEARCHBOX_TEXT_LEVEL);
    if (!ok) {
      input->sleep(TYPED_RECHECK_SECONDS);
      after = picture();
      ok = before && after && typed_ink::landed(*before, *after, SEARCHBOX_TEXT_LEVEL);
    }
    if (!ok) {
      if (shown == 0) {
        print_line(fmt::format(
            "REFUSED the rest of '{}': its first letter did not appear in the field; stopped after one key.{}", text,
            _mumble_focus_note()));
      } else {
        print_line(fmt::format(
            "REFUSED the rest of '{}': the field lost keyboard focus after {} character(s); no further key sent.{}",
            text, i, _mumble_focus_note()));
      }
      return false;
    }
    ++shown;
    before = std::move(after);
  }
  if (!unsendable.empty()) {
    print_line(fmt::format("Pasting {} character(s) with no key code: {}", unsendable.size(),
                           pyval::repr(text::to_utf8(unsendable))));
    // The typed keys left gaps where the pasted characters belong, so the
    // whole text replaces the field's content (selected with Ctrl+A).
    try {
      if (!platform_.clipboard) throw std::runtime_error("no clipboard");
      if (!platform_.clipboard->set_text(text)) throw std::runtime_error("the clipboard refused the text");
      // Each chord is one guarded input: no guard waits with Ctrl down.
      input->hotkey({"ctrl", "a"});
      input->hotkey({"ctrl", "v"});
      _pause(0.4);
    } catch (const std::exception& e) {
      // The field holds what was there before, or the typed keys with gaps:
      // a search made now would be for another text.
      print_line(fmt::format("Clipboard paste failed ({}); query may be incomplete.", e.what()));
      return false;
    }
  }
  return true;
}

}  // namespace coinwick
