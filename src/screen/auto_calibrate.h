#pragma once
// Works out where the trading post's search-results list lies on screen,
// from the tab buttons or from landmarks around the list, checks it by OCR
// and records it in the layout as "results_list".

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "screen/screen_types.h"

namespace coinwick {

class UIController;

namespace auto_calibrate {

using CandidateList = std::vector<std::pair<std::string, double>>;

inline const CandidateList TAB_LEFT_ANCHORS{{"home.png", 0.9}};
inline const CandidateList TAB_RIGHT_ANCHORS{{"mytrans.png", 0.9}};
// Edges of the list in units of the tab span (Home centre to My
// Transactions centre), from the Home tab's centre.
inline constexpr double LIST_LEFT_R = -0.1816;
inline constexpr double LIST_RIGHT_R = 1.1457;
inline constexpr double LIST_TOP_R = 0.2415;
inline constexpr double LIST_BOTTOM_R = 1.1597;
inline constexpr double NAME_LEFT_R = -0.0519;
inline constexpr double NAME_RIGHT_R = 0.5269;
inline const CandidateList TOP_LANDMARKS{
    {"MaxResults.png", 0.8}, {"BuyFilter.png", 0.8}, {"searchbox.png", 0.8}};
inline const CandidateList BOTTOM_LANDMARKS{{"LoadMore.png", 0.8}};
inline constexpr int TOP_PAD = 6;
inline constexpr int BOTTOM_PAD = 6;
inline constexpr int MIN_WIDTH = 200;
inline constexpr int MIN_HEIGHT = 120;
inline constexpr double MAX_HEIGHT_FRACTION = 0.85;

}  // namespace auto_calibrate

// (template, box) of a landmark found on screen.
struct LandmarkHit {
  std::string template_name;
  ScreenRegion box;
};

// Edges (left, top, right, bottom); right and bottom are the first pixel
// outside.
struct ScreenBounds {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const ScreenBounds&) const = default;
};

// A tab centre, halves kept.
struct TabCenter {
  double x = 0;
  double y = 0;
};

// An inference: the region, or none, and a note per step taken.
struct Inference {
  std::optional<ScreenRegion> region;
  std::vector<std::string> notes;
};

class AutoCalibrator {
 public:
  explicit AutoCalibrator(UIController& ui);
  virtual ~AutoCalibrator() = default;

  std::optional<LandmarkHit> _locate(const auto_calibrate::CandidateList& candidates);
  // The game window's client area, else the desktop.
  ScreenBounds bounds();
  static ScreenBounds desktop_bounds(const platform::WindowSystem* windows);

  std::optional<std::pair<TabCenter, TabCenter>> _tab_centers();
  Inference infer_from_tabs(std::optional<ScreenBounds> bounds = std::nullopt, bool name_column = true);
  Inference infer_results_region(std::optional<ScreenBounds> bounds = std::nullopt);
  // (true, none) or (false, reason).
  static std::pair<bool, std::optional<std::string>> _validate(const ScreenRegion& region,
                                                               const ScreenBounds& bounds);

  // (enough text, the usable lines).
  std::pair<bool, std::vector<OcrLine>> verify_region(const ScreenRegion& region, int min_lines = 1);
  // (region or none, whether it was recorded in this call).
  std::pair<std::optional<ScreenRegion>, bool> calibrate_results_region(bool save = true,
                                                                       bool require_text = true);

  UIController& ui;
};

}  // namespace coinwick
