#pragma once
// The template-matching profile, match_profile.json in the data folder: the
// interface scale of the user's screen relative to the template images, the
// factors tried around it, the score below which matching falls back to edge
// images, and per-template thresholds. The running system only reads it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_io.h"

namespace coinwick::match_profile {

inline constexpr const char* FILENAME = "match_profile.json";

struct Profile {
  double scale = 1.0;
  std::vector<double> scale_search{1.0, 0.95, 1.05, 0.9, 1.1, 0.85, 1.15, 1.22, 0.8};
  double edge_fallback_below = 0.75;
  // Template file name -> threshold, in file order.
  std::vector<std::pair<std::string, double>> thresholds;

  // The stored threshold of a template, if any.
  std::optional<double> threshold_for(const std::string& template_name) const;
  // The profile as the file holds it.
  Json to_json() const;
  bool operator==(const Profile&) const = default;
};

// How far the interface scale may stand from 1.0 (the size the templates
// were taken at) before clicks placed from them would miss.
inline constexpr double INTERFACE_SCALE_TOLERANCE = 0.035;

// What the user must change when the trading post is drawn at `scale`, or
// none when that scale is usable.
std::optional<std::string> interface_size_problem(double scale);

// A fresh copy of the defaults.
Profile default_profile();

// data_dir joined with "match_profile.json".
std::filesystem::path path(const std::filesystem::path& data_dir);

// The profile of data_dir as stored: the defaults where the file is missing
// or says nothing usable, and a value of the wrong kind replaced by its
// default with a warning. Throws (IoError, ParseError) when the file cannot
// be read or parsed, and moves nothing.
Profile read(const std::filesystem::path& data_dir);

// The profile of data_dir; the defaults where the file is missing or says
// nothing usable. Never fails: an unreadable file is moved aside with a
// warning, and a value of the wrong kind is replaced by its default with a
// warning.
Profile load(const std::filesystem::path& data_dir);

// Writes the profile atomically (indent 2) and answers the path written.
// Errors (IoError) reach the caller.
std::filesystem::path save(const Profile& profile, const std::filesystem::path& data_dir);

}  // namespace coinwick::match_profile
