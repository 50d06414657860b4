#include "screen/match_profile.h"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/console.h"
#include "common/files.h"
#include "common/pyval.h"
#include "screen/screen_types.h"

namespace coinwick::match_profile {

namespace {

void ignore_value(const std::filesystem::path& file, const std::string& key, const char* why) {
  print_line(fmt::format("WARNING: ignoring '{}' in {}: {}; using the default.", key,
                         file.string(), why));
}

}  // namespace

std::optional<double> Profile::threshold_for(const std::string& template_name) const {
  for (const auto& [name, value] : thresholds) {
    if (name == template_name) return value;
  }
  return std::nullopt;
}

Json Profile::to_json() const {
  Json out = Json::object();
  out["scale"] = scale;
  out["scale_search"] = scale_search;
  out["edge_fallback_below"] = edge_fallback_below;
  Json th = Json::object();
  for (const auto& [name, value] : thresholds) th[name] = value;
  out["thresholds"] = th;
  return out;
}

std::optional<std::string> interface_size_problem(double scale) {
  if (std::fabs(scale - 1.0) <= INTERFACE_SCALE_TOLERANCE) return std::nullopt;
  return fmt::format(
      "The trading post is drawn at {:.0f}% of the size the bot reads and clicks at, so its clicks would miss. "
      "In Guild Wars 2: Options > General Options > Interface Size: Normal. If Windows display scaling is above "
      "100%, also untick 'Use DPI Scaling' in Options > Graphics. Then start the bot again.",
      pyval::round_half_even(scale * 100.0));
}

Profile default_profile() { return Profile{}; }

std::filesystem::path path(const std::filesystem::path& data_dir) { return data_dir / FILENAME; }

Profile read(const std::filesystem::path& data_dir) {
  Profile profile = default_profile();
  const auto file = path(data_dir);

  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return profile;

  const Json stored = read_json_file(file);
  if (!stored.is_object()) return profile;

  if (auto it = stored.find("scale"); it != stored.end()) {
    if (it->is_number()) {
      profile.scale = it->get<double>();
    } else {
      ignore_value(file, "scale", "not a number");
    }
  }
  if (auto it = stored.find("scale_search"); it != stored.end()) {
    bool ok = it->is_array();
    std::vector<double> scales;
    if (ok) {
      for (const auto& v : *it) {
        if (!v.is_number()) {
          ok = false;
          break;
        }
        scales.push_back(v.get<double>());
      }
    }
    if (ok) {
      profile.scale_search = std::move(scales);
    } else {
      ignore_value(file, "scale_search", "not a list of numbers");
    }
  }
  if (auto it = stored.find("edge_fallback_below"); it != stored.end()) {
    if (it->is_number()) {
      profile.edge_fallback_below = it->get<double>();
    } else {
      ignore_value(file, "edge_fallback_below", "not a number");
    }
  }
  if (auto it = stored.find("thresholds"); it != stored.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_number()) {
        profile.thresholds.emplace_back(name, value.get<double>());
      } else {
        ignore_value(file, "thresholds." + name, "not a number");
      }
    }
  }
  return profile;
}

Profile load(const std::filesystem::path& data_dir) {
  try {
    return read(data_dir);
  } catch (const std::exception& e) {
    // Nothing in the program writes this file, but it is the user's tuning:
    // keep it out of the way of any tool that saves a fresh one.
    const auto file = path(data_dir);
    std::string line =
        fmt::format("WARNING: could not read {} ({}); using match defaults.", file.string(), e.what());
    if (auto aside = move_aside_unreadable(file)) {
      line += fmt::format(" The file was moved to {}.", aside->string());
    }
    print_line(line);
    return default_profile();
  }
}

std::filesystem::path save(const Profile& profile, const std::filesystem::path& data_dir) {
  const auto target = path(data_dir);
  std::filesystem::create_directories(target.parent_path());
  write_json_file(target, profile.to_json(), JsonStyle::indent2_ascii());
  return target;
}

}  // namespace coinwick::match_profile
