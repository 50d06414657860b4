#include "bot/bot_controller.h"

#include <fmt/format.h>

#include "app/app_paths.h"
#include "app/control.h"
#include "app/status_feed.h"
#include "common/errors.h"
#include "learning/flip_model.h"
#include "learning/flip_policy.h"
#include "learning/learning_policy.h"
#include "market/data_controller.h"
#include "market/limit_settings.h"
#include "market/market_history.h"
#include "screen/auto_calibrate.h"
#include "screen/input_layer.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

// A gold setting usable as an amount: a number (true and false count as 1
// and 0) of at least 0. Texts and anything else are not.
std::optional<double> gold_setting(const Json& config, const char* key) {
  if (!config.is_object() || !config.contains(key)) return std::nullopt;
  const Json& value = config[key];
  double number = 0;
  if (value.is_boolean()) {
    number = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_number()) {
    number = value.get<double>();
  } else {
    return std::nullopt;
  }
  if (!(number >= 0) || number > limit_settings::MAX_GOLD) return std::nullopt;
  return number;
}

Json section_of(const Json& config, const char* key) {
  if (config.is_object() && config.contains(key)) return config[key];
  return Json();
}

}  // namespace

BotController::BotController(Services services)
    : clock_(services.clock ? services.clock : RunControl::instance().interruptible_clock()),
      rng_(services.rng ? services.rng : std::make_shared<Rng>()),
      print_(services.print ? services.print : LinePrinter(print_line)),
      platform_(services.platform ? *services.platform : platform::default_platform()),
      program_folder_(services.program_folder.empty() ? app_paths::project_root() : services.program_folder),
      status_(services.status) {
  // Built in this order, each only once the one before it stands.
  state = services.state ? services.state
                         : std::make_shared<StateController>(program_folder_ / "data", clock_, "bot_state.json", print_);
  if (services.ui) {
    ui = services.ui;
  } else {
    UIController::Options options;
    options.state = state.get();
    ui = std::make_shared<UIController>(platform_, clock_, options);
  }
  if (services.data) {
    data = services.data;
  } else {
    DataControllerServices data_services;
    data_services.program_folder = program_folder_;
    data_services.clock = clock_;
    data_services.print = print_;
    // Settings that cannot be read are not the player's limits: starting on
    // defaults would trade without them.
    const auto refuse = [this](const std::exception& e) {
      print(fmt::format("config.json could not be read ({}). The bot does not start without your settings: correct "
                        "the file or move it away, then start again.",
                        e.what()));
      throw IncompatibleSetup("config.json could not be read");
    };
    try {
      data = std::make_shared<DataController>("config.json", "data", data_services);
      // The data controller reads a file holding another JSON value as no
      // settings at all.
      const std::filesystem::path config_file = program_folder_ / "config.json";
      std::error_code ec;
      if (std::filesystem::exists(config_file, ec) && !read_json_file(config_file).is_object()) {
        throw ParseError("config.json does not hold a JSON object");
      }
    } catch (const ParseError& e) {
      refuse(e);
    } catch (const IoError& e) {
      refuse(e);
    }
  }
  // A limit written in a form the bot cannot use would otherwise fall back
  // to a default that may spend more than the player allowed.
  if (const auto problems = limit_settings::check(data->config); !problems.empty()) {
    std::string keys;
    for (const auto& problem : problems) {
      print(limit_settings::describe(problem));
      keys += (keys.empty() ? "" : ", ") + problem.key;
    }
    throw IncompatibleSetup(problems.size() == 1 ? "the setting " + keys + " in config.json cannot be used as written"
                                                 : "the settings " + keys + " in config.json cannot be used as written");
  }
  calibrator_ = std::make_unique<AutoCalibrator>(*ui);
  // The screen tells a look-alike item by the names the web API gave.
  ui->set_item_name_source([known = std::weak_ptr<DataController>(data)]() {
    const std::shared_ptr<DataController> names = known.lock();
    return names ? names->known_item_names() : std::vector<std::string>{};
  });

  gold_.copper.reset();
  gold_.read_at = 0.0;
  if (const auto reserve = gold_setting(data->config, "gold_reserve")) gold_.reserve = *reserve;
  if (const auto headroom = gold_setting(data->config, "min_buy_headroom_gold")) gold_.min_buy_headroom = *headroom;

  // The learning objects: the fill-time model, the market history (whose
  // collector the main loop starts after the start-up checks), then the
  // policy that uses both.
  model = services.model ? services.model
                         : std::make_shared<FlipModel>(data->data_dir(), section_of(data->config, "flip_model"),
                                                       FlipModelServices{clock_, print_});
  history = services.history ? services.history
                             : std::make_shared<MarketHistory>(data->data_dir(), section_of(data->config, "market_history"));
  policy = services.policy ? services.policy
                           : std::make_shared<FlipPolicy>(history, model, data->data_dir(),
                                                          section_of(data->config, "ml_policy"),
                                                          FlipPolicyServices{clock_, print_, nullptr, nullptr});

  state->seed_bid_since();
  if (const std::int64_t watching = state->seed_tally_watch(); watching != 0) {
    print(fmt::format("Money tally: now watching {} existing bot order(s).", watching));
  }
  idle_.afk_threshold.reset();
  pacing_.refund_pending = false;
  pacing_.pending_refund_copper = 0;
}

BotController::~BotController() = default;

void BotController::print(const std::string& line) const { print_(line); }

void BotController::status(const std::string& text) const {
  if (status_) {
    status_(text);
  } else {
    StatusFeed::instance().status(text);
  }
}

const Json& BotController::config() const { return data->config; }

std::string BotController::policy_mode() { return policy ? policy->mode() : "shadow"; }

Json BotController::policy_state() {
  Json st = Json::object();
  if (!policy) return st;
  if (const auto flip_policy = std::dynamic_pointer_cast<FlipPolicy>(policy)) return flip_policy->state();
  st["mode"] = policy->mode();
  st["share"] = policy->share();
  return st;
}

void BotController::human_like_delay(double min_sec, double max_sec) {
  double delay = min_sec + (max_sec - min_sec) * rng_->random();
  // Long pauses are breaks, not screen-action gaps: the speed setting leaves
  // them alone.
  if (max_sec <= 10) delay *= ui->input->settings().pause_scale();
  clock_->sleep(delay);
}

// ---- the screen layer and the market history, for the main loop ------------

bool BotController::ensure_trading_post_open() { return ui->ensure_trading_post_open(); }

bool BotController::recover_stuck_list(const std::string& why) { return ui->recover_stuck_list(why); }

void BotController::watch_rearm() { ui->watch_rearm(); }

void BotController::start_market_history() { history->start(); }

void BotController::stop_market_history() { history->stop(); }

}  // namespace coinwick
