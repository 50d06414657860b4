#include "screen/layout_controller.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/console.h"
#include "common/errors.h"
#include "common/files.h"
#include "screen/ui_controller.h"

namespace coinwick {

namespace {

const Json* member(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Array entries of a hand-made file as whole pixels; none unless every one
// of the first `count` is a number.
std::optional<std::vector<int>> pixels(const Json& value, size_t count) {
  if (!value.is_array() || value.size() < count) return std::nullopt;
  std::vector<int> out;
  for (size_t i = 0; i < count; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    out.push_back(static_cast<int>(std::trunc(value[i].get<double>())));
  }
  return out;
}

std::string preferred_anchor(const Json& layout) {
  const Json* anchor = member(layout, "anchor");
  return anchor && anchor->is_string() ? anchor->get<std::string>() : std::string();
}

}  // namespace

Json empty_layout() {
  Json out = Json::object();
  out["anchor"] = nullptr;
  out["targets"] = Json::object();
  return out;
}

LayoutController::LayoutController(UIController& ui_, const std::filesystem::path& data_dir,
                                   const std::string& filename)
    : ui(ui_), path(data_dir / filename) {
  layout = _load();
}

std::optional<Json> read_layout(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
  Json stored = read_json_file(path);
  if (!stored.is_object()) throw ParseError("the file does not hold a JSON object");
  return stored;
}

Json LayoutController::_load() {
  std::string problem;
  try {
    return read_layout(path).value_or(empty_layout());
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // The file holds the user's anchor aliases and dialog targets, which
  // nothing in the program can recreate: get it out of the way of the next
  // save instead of overwriting it.
  std::string line =
      fmt::format("WARNING: could not read {} ({}); using an empty layout.", path.string(), problem);
  if (auto aside = move_aside_unreadable(path)) {
    line += fmt::format(" The file was moved to {}.", aside->string());
  } else {
    save_blocked_ = path.string() + " could not be read or moved aside; it is not overwritten.";
    line += " It could not be moved aside, so the layout will not be saved over it.";
  }
  print_line(line);
  return empty_layout();
}

void LayoutController::save() {
  if (save_blocked_) throw IoError(*save_blocked_);
  std::filesystem::create_directories(path.parent_path());
  write_json_file(path, layout, JsonStyle::indent2_ascii());
}

std::optional<ScreenRegion> LayoutController::resolve_region(const std::string& name, bool quiet) {
  const Json* regions = member(layout, "regions");
  const Json* entry = regions ? member(*regions, name) : nullptr;
  if (!entry) {
    if (!quiet) print_line(fmt::format("No calibrated region named '{}'.", name));
    return std::nullopt;
  }
  const auto numbers = pixels(*entry, 4);
  if (!numbers) {
    if (!quiet) {
      print_line(fmt::format("Calibrated region '{}' in {} is not four numbers; ignoring it.", name,
                             path.string()));
    }
    return std::nullopt;
  }
  const std::optional<ScreenPoint> origin = _anchor_origin();
  if (!origin) return std::nullopt;
  const auto& r = *numbers;
  return ScreenRegion{origin->x + r[0], origin->y + r[1], r[2], r[3]};
}

bool LayoutController::record_region(const std::string& name, const ScreenRegion& screen_region) {
  const std::optional<ScreenPoint> origin = _anchor_origin();
  if (!origin) {
    print_line("Cannot record a region without a visible anchor.");
    return false;
  }
  Json offset = Json::array({screen_region.left - origin->x, screen_region.top - origin->y,
                             screen_region.width, screen_region.height});
  if (!layout["regions"].is_object()) layout["regions"] = Json::object();
  layout["regions"][name] = offset;
  save();
  print_line(fmt::format("Recorded region '{}' as [{}, {}, {}, {}]", name, offset[0].get<int>(),
                         offset[1].get<int>(), offset[2].get<int>(), offset[3].get<int>()));
  return true;
}

void LayoutController::set_anchor(const std::string& template_name) {
  layout["anchor"] = template_name;
  save();
}

std::optional<AnchorHit> LayoutController::find_anchor(bool force) {
  if (_anchor_cache && !force) return _anchor_cache;
  const std::string preferred = preferred_anchor(layout);

  if (preferred == "buyitemsc.png" || preferred == "buyitems.png") {
    if (const std::optional<ScreenPoint> slot = ui.tab_slot("buyitems.png")) {
      _anchor_cache = AnchorHit{preferred, *slot};
      print_line(fmt::format("Anchor {} (Buy Items tab slot) at {}", preferred, to_text(*slot)));
      return _anchor_cache;
    }
  }

  std::vector<std::pair<std::string, double>> order = ANCHOR_CANDIDATES;
  if (!preferred.empty()) {
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      return (a.first == preferred) > (b.first == preferred);
    });
  }
  for (const auto& [template_name, confidence] : order) {
    const std::optional<ScreenPoint> coords =
        ui.find_element(template_name, confidence, std::nullopt, false);
    if (!coords) continue;
    if (!preferred.empty() && template_name != preferred) {
      print_line(fmt::format(
          "NOTE: calibrated anchor {} not visible; using {}. Offsets may be off unless "
          "'anchor_aliases' maps it.",
          preferred, template_name));
    }
    _anchor_cache = AnchorHit{template_name, *coords};
    print_line(fmt::format("Anchor {} at {}", template_name, to_text(*coords)));
    return _anchor_cache;
  }
  print_line("Could not locate any anchor on screen.");
  return std::nullopt;
}

void LayoutController::invalidate() { _anchor_cache.reset(); }

std::optional<ScreenPoint> LayoutController::_anchor_origin() {
  const std::optional<AnchorHit> found = find_anchor();
  if (!found) return std::nullopt;
  const std::string anchor = preferred_anchor(layout);
  if (anchor.empty()) {
    layout["anchor"] = found->template_name;
    save();
    print_line(fmt::format("Adopted '{}' as the layout anchor.", found->template_name));
    return found->point;
  }
  if (found->template_name == anchor) return found->point;

  const Json* aliases = member(layout, "anchor_aliases");
  const Json* alias = aliases ? member(*aliases, found->template_name) : nullptr;
  if (!alias || (alias->is_array() && alias->empty())) return std::nullopt;
  const auto offset = pixels(*alias, 2);
  if (!offset) {
    print_line(fmt::format("Anchor alias '{}' in {} is not two numbers; ignoring it.",
                           found->template_name, path.string()));
    return std::nullopt;
  }
  return ScreenPoint{found->point.x - (*offset)[0], found->point.y - (*offset)[1]};
}

}  // namespace coinwick
