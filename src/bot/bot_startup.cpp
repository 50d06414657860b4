// The start-up of a bot session: the game window, the setup checks that end
// the session when they fail, the tab templates, the Buy Items tab and the
// results list's calibration.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "bot/compat_check.h"
#include "common/errors.h"
#include "common/text.h"
#include "screen/auto_calibrate.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"

namespace coinwick {

namespace {

std::string region_text(const ScreenRegion& r) {
  return fmt::format("({}, {}, {}, {})", r.left, r.top, r.width, r.height);
}

}  // namespace

bool BotController::startup(bool force_calibration) {
  if (!check_window()) return false;

  _require(compat_check::check_tesseract(ui->ocr_engine(), ui->ocr_engine().describe(), program_folder()));
  std::optional<std::uint32_t> pid;
  if (ui->window) pid = ui->window->pid;
  _require(compat_check::check_admin_level(pid, *platform_.process, platform_.windows->own_process_id(),
                                           [this](std::string_view line) { print(std::string(line)); }));

  if (!ui->ensure_trading_post_open()) {
    const std::string key = text::upper_ascii(ui->interact_key());
    print("WARNING: the trading post is not open and " + key + " did not reopen it.");
  }
  check_match_health();
  std::optional<double> scale = startup_.tab_match_scale;
  if (ui->locked_scale() && *ui->locked_scale() != 0) scale = ui->locked_scale();
  _require(compat_check::check_ui_scale(scale));
  _require(compat_check::check_language(*ui, [this](std::string_view line) { print(std::string(line)); }));
  print(compat_check::summary());

  const std::optional<std::string> active = sync_tab_state();
  print("Active tab on startup: " + active.value_or("None"));
  if (!active) print("WARNING: no trading post tab detected. Is the TP open and fully visible? Calibration needs it on screen.");
  if (!ensure_tab("buyitems.png")) print("WARNING: could not open the Buy Items tab; anchor-relative lookups may fail.");
  auto_calibrate(force_calibration);
  print("Results region: " + region_text(results_region()));
  return active.has_value();
}

bool BotController::check_window() {
  if (!ui->window) {
    print("WARNING: not bound to the game process; captures are unrestricted. Clicks may land in other applications.");
    return true;
  }
  if (!ui->window->find_window()) {
    print("Guild Wars 2 is not running (no Gw2-64.exe window found).");
    return false;
  }
  if (ui->window->is_minimized()) {
    print("The game window is minimized; nothing can be read from it. Restore it and retry.");
    return false;
  }
  print("Bound: " + ui->window->describe());
  if (!ui->window->is_foreground()) print("  The game is not focused. It will be brought forward before any click.");
  return true;
}

bool BotController::check_match_health() {
  print("Checking template match health...");
  std::vector<std::pair<std::string, double>> scores;
  startup_.tab_match_scale.reset();
  double best = 0.0;
  for (const char* tab : ui_constants::TABS) {
    const std::optional<MatchDetail> detail = ui->_match_detail(tab);
    const double score = detail ? detail->score : 0.0;
    scores.emplace_back(tab, score);
    best = std::max(best, score);
    // The later tab wins a tie: ">=" against the best so far, itself included.
    if (detail && detail->score >= 0.8 && detail->score >= best) startup_.tab_match_scale = detail->scale;
    if (detail) {
      print(fmt::format("  {:<16} {:.2f} (scale {:.2f}, {})", tab, detail->score, detail->scale, detail->mode));
    } else {
      print(fmt::format("  {:<16} template missing", tab));
    }
  }
  if (best < 0.6) {
    print("WARNING: no tab template scores above 0.60. Tab switching will fail. Fix it with:\n"
          "    a fresh capture of the tab templates from the running game (the template capture tool), or\n"
          "    a live calibration of the template scale and thresholds (the live calibration tool).");
    return false;
  }
  if (best < 0.85) {
    print("NOTE: tab templates are matching weakly. Run the live calibration tool to set the template scale and "
          "thresholds for this screen.");
  }
  return true;
}

void BotController::_require(const std::optional<std::string>& problem) {
  if (!problem || problem->empty()) return;
  print("\nCANNOT RUN ON THIS SETUP: " + *problem);
  throw IncompatibleSetup(*problem);
}

bool BotController::auto_calibrate(bool force) {
  Json existing;
  const Json& layout = ui->layout->layout;
  if (layout.is_object() && layout.contains("regions") && layout["regions"].is_object() &&
      layout["regions"].contains("results_list")) {
    existing = layout["regions"]["results_list"];
  }
  const bool present = !existing.is_null() && !(existing.is_array() && existing.empty());
  if (present && !force) {
    std::string offset;
    if (existing.is_array()) {
      for (const Json& v : existing) {
        if (!offset.empty()) offset += ", ";
        offset += dump_json(v);
      }
    }
    print("Using the saved results region (offset [" + offset + "]).");
    return true;
  }
  const auto [region, saved] = calibrator_->calibrate_results_region();
  if (saved) return true;
  print("Auto-calibration failed; falling back to " + region_text(SEARCH_RESULTS_REGION) +
        ". Set the results region by hand with the region calibration tool.");
  return false;
}

}  // namespace coinwick
