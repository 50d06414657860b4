#pragma once
// layout.json: screen positions stored as offsets from an anchor, a
// trading-post element found on screen by its template, so that they survive
// the game window moving. Regions resolve against the anchor's present point.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_io.h"
#include "screen/screen_types.h"

namespace coinwick {

class UIController;

// The templates that may serve as the anchor, in search order, with the score
// at which each counts as found.
inline const std::vector<std::pair<std::string, double>> ANCHOR_CANDIDATES{
    {"buyitemsc.png", 0.9}, {"buyitems.png", 0.9},  {"mytransc.png", 0.9},
    {"mytrans.png", 0.9},   {"sellitemsc.png", 0.9}, {"sellitems.png", 0.9},
    {"homec.png", 0.9},     {"home.png", 0.9},       {"searchbox.png", 0.85},
};

// Where the anchor was found: the template and its point.
struct AnchorHit {
  std::string template_name;
  ScreenPoint point;
  bool operator==(const AnchorHit&) const = default;
};

class LayoutController {
 public:
  LayoutController(UIController& ui, const std::filesystem::path& data_dir,
                   const std::string& filename = "layout.json");
  virtual ~LayoutController() = default;

  // The file's object, or a new empty layout.
  Json _load();
  // Writes the layout atomically; errors reach the caller.
  void save();

  // A stored region at the anchor's present position.
  std::optional<ScreenRegion> resolve_region(const std::string& name, bool quiet = false);
  // Stores the region as offsets from the anchor origin and saves; false
  // when no anchor origin can be had.
  bool record_region(const std::string& name, const ScreenRegion& screen_region);
  void set_anchor(const std::string& template_name);

  // The anchor on screen, cached until invalidated (or forced).
  std::optional<AnchorHit> find_anchor(bool force = false);
  void invalidate();
  // The calibrated anchor's point, through an alias when another candidate
  // was found; adopts the first anchor found when none is set.
  std::optional<ScreenPoint> _anchor_origin();

  UIController& ui;
  std::filesystem::path path;
  Json layout;
  std::optional<AnchorHit> _anchor_cache;

 private:
  // Set when an unreadable file could not be moved aside: saving would
  // destroy the user's data in it.
  std::optional<std::string> save_blocked_;
};

// A new empty layout: {"anchor": null, "targets": {}}.
Json empty_layout();

// The layout stored at `path`, none when there is no file. Throws (IoError,
// ParseError) when the file cannot be read or does not hold a JSON object;
// moves nothing.
std::optional<Json> read_layout(const std::filesystem::path& path);

}  // namespace coinwick
