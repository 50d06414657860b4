#include "main/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "app/app_settings.h"
#include "main/version.h"

namespace coinwick {

namespace {

constexpr std::array<std::string_view, 6> kOptions = {"--selfcheck", "--no-gui", "--hours",
                                                       "--recalibrate", "--help", "-h"};
constexpr std::array<std::string_view, 2> kWithValue = {"--selfcheck", "--hours"};

// Per argument: whether it is the value of an option.
std::vector<bool> value_positions(const std::vector<std::string>& args) {
  std::vector<bool> is_value(args.size(), false);
  for (std::string_view option : kWithValue) {
    const auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end()) continue;
    const auto next = static_cast<std::size_t>(it - args.begin()) + 1;
    if (next >= args.size()) continue;
    // The self-check's report path is never an option: "--selfcheck
    // --no-gui" names no report (and must not write one named --no-gui).
    if (option == "--selfcheck" && !args[next].empty() && args[next][0] == '-') continue;
    is_value[next] = true;
  }
  return is_value;
}

}  // namespace

bool wants_help(const std::vector<std::string>& args) {
  const std::vector<bool> is_value = value_positions(args);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_value[i] && (args[i] == "--help" || args[i] == "-h")) return true;
  }
  return false;
}

std::vector<std::string> unknown_arguments(const std::vector<std::string>& args) {
  const std::vector<bool> is_value = value_positions(args);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_value[i] || std::find(kOptions.begin(), kOptions.end(), args[i]) != kOptions.end()) continue;
    out.push_back(args[i]);
  }
  return out;
}

std::string usage_text() {
  return fmt::format(
      "Coinwick {version}: trades on the Guild Wars 2 trading post from outside the game.\n"
      "\n"
      "Usage: coinwick [--no-gui] [--hours HOURS] [--recalibrate]\n"
      "       coinwick --selfcheck [REPORT]\n"
      "\n"
      "  --no-gui             run in this console instead of the control panel\n"
      "  --hours HOURS        end each session after HOURS hours (0: no limit); takes\n"
      "                       precedence over the setting max_runtime_hours; a value\n"
      "                       that is not such a number stops the start\n"
      "  --recalibrate        locate the trading post's layout afresh in every session\n"
      "  --selfcheck [REPORT] run only the self-check, with its JSON report written to\n"
      "                       the file REPORT when given\n"
      "  -h, --help           show this help and end\n"
      "Other arguments are ignored.\n"
      "\n"
      "Program folder: {root} (the folder of this program)\n"
      "  settings:  {config} (with the API key)\n"
      "  run logs:  {logs}\n"
      "The state and the learned files live in this folder too; deleting it deletes them.\n",
      fmt::arg("version", version()), fmt::arg("root", app_paths::project_root().string()),
      fmt::arg("config", app_settings::config_path().string()), fmt::arg("logs", app_paths::logs_dir().string()));
}

}  // namespace coinwick
