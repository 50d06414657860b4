#pragma once
// A BotController on the scripted trading post: a temporary program folder,
// a fake clock, a simulated desktop, the market model with its web side on
// 127.0.0.1 (so the real DataController reads it), the scripted screen and
// the printed lines.

#include <filesystem>
#include <type_traits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/files.h"
#include "market/data_controller.h"
#include "learning/learning_policy.h"
#include "market/market_history.h"
#include "platform/sim/sim_desktop.h"
#include "state/state_controller.h"
#include "support/data_controller_peer.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/trading_post_ui.h"
#include "support/trading_post/web_side.h"

namespace coinwick::test {

inline constexpr std::int64_t GOLD = 10000;

class BotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fresh_temp_dir("cw-bot");
    std::filesystem::create_directories(folder / "data");
    desktop = std::make_shared<platform::sim::SimDesktop>(clock);
    plat = platform::sim::make_platform(desktop);
    model.set_wallet(120 * GOLD);
    model.add_item({.id = 19700, .name = "Mithril Ore", .bids = {{150, 400}}, .asks = {{180, 900}}});
  }
  void TearDown() override {
    bot.reset();
    std::filesystem::remove_all(folder);
  }

  // `config` is config.json's text; the market history never runs in tests,
  // and the bot's own learning policy is off unless the config switches it
  // on (its learning thread would outlive the test). `Bot` may be a test's
  // own BotController with scripted operations (or a fixture overrides
  // make_bot).
  template <class Bot = BotController>
  void build(const std::string& config = "{}", bool bind_window = false) {
    Json cfg = parse_json(config);
    cfg["market_history"] = Json{{"enabled", false}};
    if (!cfg.contains("ml_policy") || !cfg["ml_policy"].is_object()) cfg["ml_policy"] = Json::object();
    if (!cfg["ml_policy"].contains("enabled")) cfg["ml_policy"]["enabled"] = false;
    cfg["api_key"] = "TEST-KEY";
    atomic_write(folder / "config.json", dump_json(cfg));

    BotServices services;
    services.clock = clock;
    services.rng = rng;
    services.print = [this](std::string_view line) { lines.emplace_back(line); };
    services.platform = plat;
    services.program_folder = folder;
    services.state = std::make_shared<StateController>(folder / "data", clock, "bot_state.json", services.print);
    UIController::Options options;
    options.templates_dir = folder / "data";
    options.bind_window = bind_window;
    options.require_window = false;
    options.state = services.state.get();
    options.ocr_engine = ocr;
    ui = make_ui(options);
    services.ui = ui;
    DataControllerServices data_services;
    data_services.program_folder = folder;
    data_services.base_api = web.base_api();
    // The statistics sites answer nothing here, rather than being looked up.
    data_services.gw2tp_base = data_services.gw2bltc_base = data_services.datawars2_base = web.site_root();
    data_services.clock = clock;
    data_services.print = services.print;
    data_services.shared_memory = desktop;
    services.data = std::make_shared<DataController>("config.json", "data", data_services);
    services.status = [this](const std::string& text) { statuses.push_back(text); };
    services.policy = policy;
    if constexpr (std::is_same_v<Bot, BotController>) {
      bot = make_bot(services);
    } else {
      bot = std::make_unique<Bot>(services);
    }
  }

  // The controller; a test fixture may hand in a subclass.
  virtual std::unique_ptr<BotController> make_bot(BotServices services) {
    return std::make_unique<BotController>(std::move(services));
  }
  // The scripted screen; a test fixture may hand in a subclass.
  virtual std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) {
    return std::make_shared<TradingPostUi>(plat, clock, options, model);
  }

  // money_tally.log holding the bot's filled buys and sales, in this order
  // an hour apart from the start of `day`: the books the bot accounts for
  // its own units by. (The fake clock starts on 2023-11-14: fills the tally
  // counts in a test come after books of an earlier day.)
  struct BookedFill {
    std::string item;
    std::int64_t units = 0;
    std::int64_t unit = 0;  // copper a unit
    bool sale = false;
  };
  void book_fills(const std::vector<BookedFill>& fills, const std::string& day = "2024-01-01") {
    std::string text = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
    int hour = 0;
    for (const BookedFill& f : fills) {
      const std::int64_t total = f.units * f.unit;
      const std::int64_t fees = f.sale ? total * 15 / 100 : 0;
      const std::string at = day + "T" + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00+00:00";
      text += at + "\t" + (f.sale ? "sell" : "buy") + "\t" + std::to_string(f.units) + "\t" + f.item + "\t" +
              std::to_string(f.unit) + "\t" + std::to_string(total) + "\t" + std::to_string(fees) + "\t" +
              std::to_string(f.sale ? total - fees : -total) + "\t" + (f.sale ? "sell:" : "buy:") +
              std::to_string(hour) + "\n";
      ++hour;
    }
    atomic_write(folder / "data" / "money_tally.log", text);
  }

  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool printed_start(const std::string& start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  std::filesystem::path folder;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Rng> rng = std::make_shared<Rng>(7);
  std::shared_ptr<platform::sim::SimDesktop> desktop;
  platform::Platform plat;
  std::shared_ptr<ScriptedOcrEngine> ocr = std::make_shared<ScriptedOcrEngine>();
  MarketModel model{clock};
  TradingPostWeb web{model};
  std::shared_ptr<TradingPostUi> ui;
  std::unique_ptr<BotController> bot;
  std::vector<std::string> lines;
  std::vector<std::string> statuses;
  std::shared_ptr<LearningPolicy> policy;
};

}  // namespace coinwick::test
