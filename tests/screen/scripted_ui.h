#pragma once
// A UIController whose element finding, tab slots and OCR are scripted, for
// the layout and calibration tests, which reason about positions rather
// than pixels.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screen/ui_controller.h"

namespace coinwick::test {

class LayoutScriptUi : public UIController {
 public:
  using UIController::UIController;

  // Template -> its box on screen; absent templates are not found.
  std::map<std::string, ScreenRegion> boxes;
  std::vector<std::string> searched;  // every template asked for, in order
  std::optional<ScreenPoint> buy_items_slot;
  int tab_slot_calls = 0;
  std::vector<OcrLine> ocr_lines;
  std::vector<ScreenRegion> ocr_regions;

  std::optional<ScreenPoint> find_element(const std::string& name, double = 0.8,
                                          std::optional<ScreenRegion> = std::nullopt,
                                          bool = true) override {
    searched.push_back(name);
    auto it = boxes.find(name);
    if (it == boxes.end()) return std::nullopt;
    return center_of(it->second);
  }
  std::optional<ScreenRegion> find_element_box(const std::string& name, double = 0.8,
                                               std::optional<ScreenRegion> = std::nullopt,
                                               bool = true) override {
    searched.push_back(name);
    auto it = boxes.find(name);
    if (it == boxes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ScreenPoint> tab_slot(const std::string&, double = 0.9) override {
    ++tab_slot_calls;
    return buy_items_slot;
  }
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion> region = std::nullopt,
                                       std::optional<RgbImage> = std::nullopt,
                                       const std::string& = "otsu_inv", int = 6) override {
    if (region) ocr_regions.push_back(*region);
    return ocr_lines;
  }
};

// A box whose centre is exactly (x, y).
inline ScreenRegion box_at(int x, int y) { return {x - 20, y - 10, 40, 20}; }

}  // namespace coinwick::test
