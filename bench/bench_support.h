#pragma once
// What the benchmarks share: medians, the machine's load to print beside a
// figure, a run control that waits on a fake clock, a scratch folder, and the
// services of a bot on the scripted trading post.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/rng.h"
#include "market/data_controller.h"
#include "platform/sim/sim_desktop.h"
#include "screen/input_layer.h"
#include "state/state_controller.h"
#include "support/scripted_ocr.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/trading_post_ui.h"
#include "support/trading_post/web_side.h"

namespace coinwick::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The 1, 5 and 15 minute load averages, or "unknown".
inline std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  std::string out = read ? text : "unknown";
  size_t cut = 0;
  for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = out.find(' ', cut + 1);
  return out.substr(0, cut);
}

// The benchmarks' input waits on the fake clock; no run control, no guards.
using BenchControl = ClockRunControl;

// A new folder under the system's temporary folder, named from `prefix`
// ("coinwick-bench-" gives coinwick-bench-XXXXXX); nullopt when it cannot be made.
inline std::optional<std::filesystem::path> temp_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

// A bot's services on the scripted trading post: the simulated desktop, the
// market model's screen and web side, and the given state store; the data
// folder is `folder`/data, and config.json must already be there.
inline BotServices trading_post_services(const std::filesystem::path& folder, const std::shared_ptr<FakeClock>& clock,
                                         const std::shared_ptr<platform::sim::SimDesktop>& desktop,
                                         test::MarketModel& model, test::TradingPostWeb& web,
                                         std::shared_ptr<StateController> state, LinePrinter print) {
  BotServices services;
  services.clock = clock;
  services.rng = std::make_shared<Rng>(1);
  services.print = print;
  services.status = [](const std::string&) {};
  const platform::Platform plat = platform::sim::make_platform(desktop);
  services.platform = plat;
  services.program_folder = folder;
  services.state = state;
  UIController::Options options;
  options.templates_dir = folder / "data";
  options.bind_window = false;
  options.require_window = false;
  options.state = state.get();
  options.ocr_engine = std::make_shared<test::ScriptedOcrEngine>();
  services.ui = std::make_shared<test::TradingPostUi>(plat, clock, options, model);
  DataControllerServices data_services;
  data_services.program_folder = folder;
  data_services.base_api = web.base_api();
  data_services.gw2tp_base = data_services.gw2bltc_base = data_services.datawars2_base = web.site_root();
  data_services.clock = clock;
  data_services.print = print;
  data_services.shared_memory = desktop;
  services.data = std::make_shared<DataController>("config.json", "data", data_services);
  return services;
}

}  // namespace coinwick::bench
