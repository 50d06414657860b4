#pragma once
// The start-up compatibility checks: plain functions that decide, before a
// session touches the market, whether this machine's setup can work at all.
// Each gives no value when the setup is usable and a problem text (what the
// user must change) when it is not, and records a short result under its
// name in RESULTS for the one-line start-up report.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/console.h"
#include "platform/platform.h"
#include "screen/match_profile.h"

namespace coinwick {

class OcrEngine;
class UIController;

namespace compat_check {

inline constexpr double SCALE_TOLERANCE = match_profile::INTERFACE_SCALE_TOLERANCE;
inline constexpr int MIN_LETTERS = 8;
inline constexpr const char* ENGLISH_TITLE_WORDS[] = {"black", "lion", "trading", "company"};
// From the Home tab's centre: dx, dy, width, height.
inline constexpr int TITLE_REGION[4] = {-340, -95, 360, 40};

// Check name -> result text. Process-wide and never cleared: the checks run
// on the thread that starts a session, one session at a time.
std::map<std::string, std::string>& RESULTS();

// "Startup checks: <name> <result>; ...." in the fixed order of the checks.
std::string summary();

// "administrator", "normal" or "unknown".
std::string level_name(platform::Elevation elevated);

// `game_pid` none or 0: not checked. Prints a note through `print` when only
// the bot runs elevated.
std::optional<std::string> check_admin_level(std::optional<std::uint32_t> game_pid,
                                             const platform::ProcessInfo& process, std::uint32_t own_pid,
                                             const LinePrinter& print);

// `command` is the engine's command as the input layer found it;
// `program_folder` holds the engine shipped with the program.
std::optional<std::string> check_tesseract(OcrEngine& engine, const std::string& command,
                                           const std::filesystem::path& program_folder);

std::optional<std::string> check_ui_scale(std::optional<double> scale);

// "english", "other", or none when too few letters were read to judge.
std::optional<std::string> title_language_verdict(const std::optional<std::string>& text);

std::optional<std::string> check_language(UIController& ui, const LinePrinter& print);

}  // namespace compat_check
}  // namespace coinwick
