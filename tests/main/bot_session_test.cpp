// A whole bot session with the real BotController on the scripted trading
// post: start-up, cycles, breaks and a stop from the user.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "main/session.h"
#include "bot/bot_controller.h"
#include "common/files.h"
#include "market/data_controller.h"
#include "platform/sim/sim_desktop.h"
#include "run_fixture.h"
#include "state/state_controller.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/trading_post_ui.h"
#include "support/trading_post/web_side.h"

namespace coinwick::test {
namespace {

// What the session and its bot print. The learning round prints from a
// thread of its own while the bot thread prints too, and that thread may
// outlive the test: the lines are shared with the printer and locked.
struct PrintedLines {
  std::mutex mu;
  std::vector<std::string> lines;
  int breaks = 0;
  // Gets the user's stop during the second break; cleared when the test ends.
  RunControl* control = nullptr;

  void add(std::string_view line) {
    RunControl* stop = nullptr;
    {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
      if (line.rfind("Nothing to do right now; long break", 0) == 0 && ++breaks == 2) stop = control;
    }
    if (stop != nullptr) stop->request_stop();
  }
};

struct BotSessionFixture : RunFixture {
  void SetUp() override {
    folder = test::fresh_temp_dir("cw-session");
    std::filesystem::create_directories(folder / "data");
    atomic_write(folder / "config.json", R"({"api_key": "K", "market_history": {"enabled": false}})");
    model.set_wallet(120 * 10000);
    model.add_item({.id = 19700, .name = "Mithril Ore", .bids = {{150, 400}}, .asks = {{180, 900}}});
  }
  void TearDown() override {
    {
      std::lock_guard lock(printed->mu);
      printed->control = nullptr;
    }
    std::filesystem::remove_all(folder);
  }

  LinePrinter printer() const {
    return [printed = printed](std::string_view line) { printed->add(line); };
  }

  std::shared_ptr<BotController> make_bot() {
    BotServices services;
    services.clock = control.interruptible_clock();
    services.rng = std::make_shared<Rng>(3);
    services.print = printer();
    services.platform = plat;
    services.program_folder = folder;
    services.state = std::make_shared<StateController>(folder / "data", clock, "bot_state.json", services.print);
    UIController::Options options;
    options.templates_dir = folder / "data";
    options.bind_window = false;
    options.require_window = false;
    options.state = services.state.get();
    options.ocr_engine = std::make_shared<test::ScriptedOcrEngine>();
    ui = std::make_shared<test::TradingPostUi>(plat, services.clock, options, model);
    services.ui = ui;
    DataControllerServices data_services;
    data_services.program_folder = folder;
    data_services.base_api = web.base_api();
    // The statistics sites answer nothing here, rather than being looked up.
    data_services.gw2tp_base = data_services.gw2bltc_base = data_services.datawars2_base = web.site_root();
    data_services.clock = services.clock;
    data_services.print = services.print;
    data_services.shared_memory = desktop;
    services.data = std::make_shared<DataController>("config.json", "data", data_services);
    return std::make_shared<BotController>(services);
  }

  int count(const std::string& start) const {
    std::lock_guard lock(printed->mu);
    return static_cast<int>(std::count_if(printed->lines.begin(), printed->lines.end(),
                                          [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }

  std::filesystem::path folder;
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  platform::Platform plat = platform::sim::make_platform(desktop);
  test::MarketModel model{clock};
  test::TradingPostWeb web{model};
  std::shared_ptr<test::TradingPostUi> ui;
  std::shared_ptr<PrintedLines> printed = [this] {
    auto p = std::make_shared<PrintedLines>();
    p->control = &control;
    return p;
  }();
};

TEST_F(BotSessionFixture, TwoCyclesOnTheScriptedTradingPostThenACleanStop) {
  BotSession::Options options;
  options.make_bot = [this] { return make_bot(); };
  options.print = printer();
  BotSession session(control, options);
  EXPECT_FALSE(session.bot_session());

  EXPECT_EQ(count("\n--- Starting New Cycle ---"), 2);
  EXPECT_EQ(count("Current Wallet Balance: 120.00 gold (reserve 50 gold)"), 1);
  EXPECT_EQ(count("Learning policy mode: shadow"), 1);
  // Every pass of the cycle is built: none says otherwise.
  EXPECT_EQ(count("NOTE: "), 0);
  // The cycles that are built ran: nothing to collect, sell or buy.
  EXPECT_EQ(count("Delivery box is empty."), count("Checking for delivery items..."));
  EXPECT_GE(count("Delivery box is empty."), 2);
  EXPECT_EQ(count("No collected buy-list items in hand; skipping the sell cycle."), 2);
  EXPECT_EQ(count("\n--- Stopped (F7 or the Stop button) ---"), 1);
  EXPECT_EQ(feed.items().back().text, "Stopped.");
  EXPECT_TRUE(control.held().empty());
  EXPECT_TRUE(desktop->held_keys().empty());
  EXPECT_TRUE(desktop->held_buttons().empty());
  EXPECT_TRUE(control.is_finished());
  EXPECT_EQ(ui->active_tab, "home.png");
  EXPECT_TRUE(ui->watch_active());
}

// Stored learning files of valid JSON but another shape: each is kept aside
// with one warning, and the session starts and runs its cycles as without
// them instead of ending in a crash at every start.
TEST_F(BotSessionFixture, StoredFilesOfAnotherShapeAreKeptAsideAndTheSessionRunsOn) {
  const std::filesystem::path ml = folder / "data" / "ml";
  std::filesystem::create_directories(ml);
  const struct {
    const char* file;
    const char* text;
    const char* warning;  // nullptr: read line by line, nothing moves
  } stored[] = {
      {.file = "policy_model.json", .text = R"({"mu": [1.0]})", .warning = "WARNING: Policy model file"},
      {.file = "policy_state.json", .text = R"({"share": 0.4})", .warning = "WARNING: Policy state file"},
      {.file = "flip_model.json",
       .text = R"({"buy": {"n": 4, "w": [1, 2], "mu": [], "sd": []}})",
       .warning = "WARNING: Flip model file"},
      {.file = "order_journal.jsonl",
       .text = R"({"name": "Dust", "side": "buy", "price": "ten", "qty": [], "placed_at": "soon"})" "\n",
       .warning = nullptr},
  };
  for (const auto& f : stored) atomic_write(ml / f.file, f.text);
  BotSession::Options options;
  options.make_bot = [this] { return make_bot(); };
  options.print = printer();
  BotSession session(control, options);
  EXPECT_FALSE(session.bot_session());

  EXPECT_EQ(count("\n--- The bot crashed ---"), 0);
  EXPECT_EQ(count("\n--- Starting New Cycle ---"), 2);
  EXPECT_EQ(count("Learning policy mode: shadow"), 1);
  EXPECT_EQ(count("\n--- Stopped (F7 or the Stop button) ---"), 1);
  for (const auto& f : stored) {
    if (!f.warning) continue;
    EXPECT_EQ(count(f.warning), 1) << f.file;
    EXPECT_EQ(read_file(ml / (std::string(f.file) + ".unreadable")), f.text) << f.file;
  }
}

}  // namespace
}  // namespace coinwick::test
