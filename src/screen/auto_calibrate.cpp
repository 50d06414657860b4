#include "screen/auto_calibrate.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/console.h"
#include "common/pyval.h"
#include "screen/layout_controller.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"

namespace coinwick {

using namespace auto_calibrate;

namespace {

std::string bounds_text(const ScreenBounds& b) {
  return fmt::format("({}, {}, {}, {})", b.left, b.top, b.right, b.bottom);
}

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

AutoCalibrator::AutoCalibrator(UIController& ui_) : ui(ui_) {}

std::optional<LandmarkHit> AutoCalibrator::_locate(const CandidateList& candidates) {
  for (const auto& [template_name, confidence] : candidates) {
    if (auto box = ui.find_element_box(template_name, confidence, std::nullopt, false)) {
      return LandmarkHit{template_name, *box};
    }
  }
  return std::nullopt;
}

ScreenBounds AutoCalibrator::bounds() {
  if (ui.window) {
    if (const std::optional<ScreenRegion> rect = ui.window->client_rect()) {
      return {rect->left, rect->top, rect->right(), rect->bottom()};
    }
  }
  return desktop_bounds(ui.platform().windows.get());
}

ScreenBounds AutoCalibrator::desktop_bounds(const platform::WindowSystem* windows) {
  if (!windows) return {};
  const platform::Rect virt = windows->virtual_screen_rect();
  if (virt.width() > 0 && virt.height() > 0) return {virt.left, virt.top, virt.right, virt.bottom};
  const platform::Size primary = windows->primary_screen_size();
  return {0, 0, primary.width, primary.height};
}

std::optional<std::pair<TabCenter, TabCenter>> AutoCalibrator::_tab_centers() {
  auto center = [](const ScreenRegion& box) {
    return TabCenter{box.left + box.width / 2.0, box.top + box.height / 2.0};
  };
  const std::optional<LandmarkHit> home = _locate(TAB_LEFT_ANCHORS);
  const std::optional<LandmarkHit> mytrans = _locate(TAB_RIGHT_ANCHORS);
  if (!home || !mytrans) return std::nullopt;
  const TabCenter h = center(home->box);
  const TabCenter m = center(mytrans->box);
  const double span = m.x - h.x;
  if (span < 100 || std::abs(m.y - h.y) > 40) return std::nullopt;
  return std::make_pair(h, m);
}

Inference AutoCalibrator::infer_from_tabs(std::optional<ScreenBounds> given, bool name_column) {
  Inference out;
  const ScreenBounds b = given ? *given : bounds();
  const auto centres = _tab_centers();
  if (!centres) {
    out.notes.push_back("nav tabs (home/mytrans) not both found");
    return out;
  }
  const auto [home, mytrans] = *centres;
  const double span = mytrans.x - home.x;
  auto whole = [](double v) { return pyval::round_half_even_int(v); };
  out.notes.push_back(fmt::format("tab anchors: home=({},{}) mytrans=({},{}) span={}", whole(home.x),
                                  whole(home.y), whole(mytrans.x), whole(mytrans.y), whole(span)));

  const double left_r = name_column ? NAME_LEFT_R : LIST_LEFT_R;
  const double right_r = name_column ? NAME_RIGHT_R : LIST_RIGHT_R;
  double left = home.x + left_r * span;
  double right = home.x + right_r * span;
  double top = home.y + LIST_TOP_R * span;
  double bottom = home.y + LIST_BOTTOM_R * span;
  left = std::max(left, static_cast<double>(b.left));
  top = std::max(top, static_cast<double>(b.top));
  right = std::min(right, static_cast<double>(b.right));
  bottom = std::min(bottom, static_cast<double>(b.bottom));

  const ScreenRegion region{trunc_int(left), trunc_int(top), trunc_int(right - left),
                            trunc_int(bottom - top)};
  const auto [ok, reason] = _validate(region, b);
  if (!ok) {
    out.notes.push_back("rejected: " + reason.value_or(""));
    return out;
  }
  out.notes.push_back("inferred " + to_text(region) + " from tabs" + (name_column ? " (name column)" : ""));
  out.region = region;
  return out;
}

Inference AutoCalibrator::infer_results_region(std::optional<ScreenBounds> given) {
  Inference out;
  const ScreenBounds b = given ? *given : bounds();
  const int screen_h = b.bottom - b.top;

  Inference tabs = infer_from_tabs(b);
  out.notes = tabs.notes;
  if (tabs.region) {
    out.region = tabs.region;
    return out;
  }
  out.notes.push_back("falling back to strip landmarks");
  const std::optional<LandmarkHit> top_hit = _locate(TOP_LANDMARKS);
  const std::optional<LandmarkHit> bottom_hit = _locate(BOTTOM_LANDMARKS);
  if (!top_hit) {
    out.notes.push_back("no top landmark matched (searchbox/BuyFilter/MaxResults)");
    return out;
  }
  out.notes.push_back("top landmark " + top_hit->template_name + " at " + to_text(top_hit->box));
  int left = top_hit->box.left;
  int width = top_hit->box.width;
  const int top = top_hit->box.top + top_hit->box.height + TOP_PAD;
  int bottom = 0;
  if (bottom_hit) {
    const ScreenRegion& bb = bottom_hit->box;
    out.notes.push_back("bottom landmark " + bottom_hit->template_name + " at " + to_text(bb));
    bottom = bb.top - BOTTOM_PAD;
    const int right = std::max(left + width, bb.left + bb.width);
    left = std::min(left, bb.left);
    width = right - left;
  } else {
    out.notes.push_back("no bottom landmark; using a proportional height");
    bottom = std::min(top + trunc_int(screen_h * 0.4), b.bottom);
  }
  const ScreenRegion region{left, top, width, bottom - top};
  const auto [ok, reason] = _validate(region, b);
  if (!ok) {
    out.notes.push_back("rejected: " + reason.value_or(""));
    return out;
  }
  out.notes.push_back("inferred " + to_text(region));
  out.region = region;
  return out;
}

std::pair<bool, std::optional<std::string>> AutoCalibrator::_validate(const ScreenRegion& region,
                                                                      const ScreenBounds& b) {
  const int screen_h = b.bottom - b.top;
  if (region.width < MIN_WIDTH) {
    return {false, fmt::format("width {} below minimum {}", region.width, MIN_WIDTH)};
  }
  if (region.height < MIN_HEIGHT) {
    return {false, fmt::format("height {} below minimum {}", region.height, MIN_HEIGHT)};
  }
  if (region.height > screen_h * MAX_HEIGHT_FRACTION) {
    return {false, fmt::format("height {} exceeds {:.0f}% of desktop height", region.height,
                               MAX_HEIGHT_FRACTION * 100)};
  }
  if (region.left < b.left || region.top < b.top) {
    return {false, fmt::format("origin ({}, {}) is outside the desktop {}", region.left, region.top,
                               bounds_text(b))};
  }
  if (region.right() > b.right || region.bottom() > b.bottom) {
    return {false, fmt::format("region extends past the desktop edge (right={} bottom={}, desktop "
                               "right={} bottom={})",
                               region.right(), region.bottom(), b.right, b.bottom)};
  }
  return {true, std::nullopt};
}

std::pair<bool, std::vector<OcrLine>> AutoCalibrator::verify_region(const ScreenRegion& region,
                                                                    int min_lines) {
  std::vector<OcrLine> usable;
  for (OcrLine& line : ui.read_text_lines(region)) {
    if (normalize(line.text).size() > 2) usable.push_back(std::move(line));
  }
  const bool enough = static_cast<int>(usable.size()) >= min_lines;
  return {enough, std::move(usable)};
}

std::pair<std::optional<ScreenRegion>, bool> AutoCalibrator::calibrate_results_region(bool save,
                                                                                      bool require_text) {
  print_line("Auto-calibrating the results region...");
  const Inference inferred = infer_results_region();
  for (const std::string& note : inferred.notes) print_line("  - " + note);
  if (!inferred.region) {
    print_line("  Could not infer the region from landmarks.");
    return {std::nullopt, false};
  }
  const ScreenRegion region = *inferred.region;
  const auto [enough, lines] = verify_region(region);
  const std::string read_nothing =
      "  OCR read nothing in the inferred region. This is expected if no search has been run yet";
  // Whether the region was saved is only known after the recording; say it
  // only when it is true.
  const bool say_read_nothing = !enough && require_text;
  if (enough) print_line(fmt::format("  OCR check passed ({} line(s) read).", lines.size()));

  if (!save) {
    if (say_read_nothing) print_line(read_nothing + ".");
    return {region, false};
  }
  const bool recorded = ui.layout->record_region("results_list", region);
  if (!recorded) {
    if (say_read_nothing) print_line(read_nothing + ".");
    print_line("  Could not save the region (no anchor visible).");
    return {region, false};
  }
  ui.layout->invalidate();
  if (say_read_nothing) print_line(read_nothing + "; the region was still saved.");
  print_line("  Saved 'results_list' = " + to_text(region));
  return {region, true};
}

}  // namespace coinwick
