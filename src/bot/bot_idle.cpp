// Between cycles: the idle wait on the Home tab that ends early when the
// Delivery Box lights up and keeps the character from being flagged as away;
// the watchdog's reset of the screen view; and the waits for a game that is
// closed or shows an error dialog.

#include <algorithm>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"

namespace coinwick {

namespace {

// The game_wait_minutes setting; anything that is no number gives the default.
double wait_minutes(const Json& config, double fallback) {
  if (!config.is_object() || !config.contains("game_wait_minutes")) return fallback;
  const Json& value = config["game_wait_minutes"];
  if (value.is_null()) return fallback;
  return pyval::as_float(value).value_or(fallback);
}

}  // namespace

const std::vector<std::string> BotController::ANTI_AFK_TABS{"buyitems.png", "sellitems.png"};

const Json& BotController::ANTI_AFK_DEFAULTS() {
  static const Json defaults{{"enabled", true}, {"idle_min_seconds", 180}, {"idle_max_seconds", 420}};
  return defaults;
}

// ---- the idle wait ---------------------------------------------------------------

Json BotController::anti_afk_settings() const {
  Json out = ANTI_AFK_DEFAULTS();
  const Json& cfg = config();
  if (cfg.is_object() && cfg.contains("anti_afk") && cfg["anti_afk"].is_object()) {
    for (auto it = cfg["anti_afk"].begin(); it != cfg["anti_afk"].end(); ++it) {
      if (out.contains(it.key())) out[it.key()] = it.value();
    }
  }
  return out;
}

double BotController::_roll_afk_threshold() {
  const Json settings = anti_afk_settings();
  const auto low = pyval::as_float(settings["idle_min_seconds"]);
  const auto high = pyval::as_float(settings["idle_max_seconds"]);
  if (!low || !high) {
    throw ParseError(fmt::format("the anti_afk idle seconds are not numbers: {}, {}",
                                 pyval::repr(settings["idle_min_seconds"]), pyval::repr(settings["idle_max_seconds"])));
  }
  const double threshold = rng().uniform(*low, std::max(*low, *high));
  idle_.afk_threshold = threshold;
  return threshold;
}

std::string BotController::idle_between_cycles(double min_sec, double max_sec) {
  ui->set_watch_active(false);
  std::string result;
  try {
    result = _idle_between_cycles(min_sec, max_sec);
  } catch (...) {
    // However the wait ends, the freeze watchdog watches again afresh.
    ui->set_watch_active(true);
    ui->watch_rearm();
    throw;
  }
  ui->set_watch_active(true);
  ui->watch_rearm();
  return result;
}

std::string BotController::_idle_between_cycles(double min_sec, double max_sec) {
  ensure_tab("home.png");
  ui->park_mouse();
  const double end = clock()->monotonic() + rng().uniform(min_sec, max_sec);
  double next_check = 0;
  for (;;) {
    const double remaining = end - clock()->monotonic();
    if (remaining <= 0) return "timeout";
    clock()->sleep(std::min(DELIVERY_POLL_SECONDS, remaining));
    if (_delivery_wakes_bot()) {
      human_like_delay(2, 6);
      return "delivery";
    }
    if (clock()->monotonic() < next_check) continue;
    next_check = clock()->monotonic() + IDLE_POLL_SECONDS;
    ui->_guard_error_popup(true);
    if (!ui->is_trading_post_open()) {
      print("Trading post disappeared while idling; reopening it now.");
      if (ui->ensure_trading_post_open()) ensure_tab("home.png");
      continue;
    }
    anti_afk_tick();
  }
}

bool BotController::_delivery_wakes_bot() {
  bool lit = false;
  try {
    lit = ui->delivery_ready().value_or(false);
  } catch (const std::exception&) {
    lit = false;
  }
  if (!lit) return false;
  const double now = clock()->now();
  if (now - idle_.delivery_wake_at < DELIVERY_WAKE_COOLDOWN) return false;
  idle_.delivery_wake_at = now;
  print("Delivery Box is lit (filled orders or sales waiting); ending the break to collect, sell and buy.");
  return true;
}

bool BotController::anti_afk_tick() {
  const Json settings = anti_afk_settings();
  if (!pyval::truthy(settings["enabled"])) return false;
  double threshold = idle_.afk_threshold.value_or(0.0);
  if (threshold == 0) threshold = _roll_afk_threshold();
  const double idle = ui->seconds_since_input();
  if (idle < threshold) return false;
  print(fmt::format("No input for {:.1f} min; running anti-AFK.", idle / 60.0));
  const bool result = perform_anti_afk_actions();
  _roll_afk_threshold();
  return result;
}

bool BotController::perform_anti_afk_actions() {
  if (!ui->ensure_trading_post_open()) {
    print("Anti-AFK: trading post not available; skipping.");
    return false;
  }
  if (!ui->close_trade_window()) {
    print("Anti-AFK: a trade window would not close; skipping.");
    return false;
  }
  if (!ensure_tab("home.png")) {
    print("Anti-AFK: not on the Home tab; skipping.");
    return false;
  }
  const auto count = rng().randint(1, static_cast<std::int64_t>(ANTI_AFK_TABS.size()));
  std::vector<std::string> tour = ANTI_AFK_TABS;
  rng().shuffle(tour);
  tour.resize(static_cast<size_t>(count));
  std::string names;
  for (const auto& tab : tour) names += (names.empty() ? "" : ", ") + tab;
  print("Anti-AFK: visiting " + names + " and returning Home.");
  for (const auto& tab : tour) {
    if (!ensure_tab(tab)) break;
    human_like_delay(1.0, 3.0);
  }
  return ensure_tab("home.png");
}

// ---- UI reset and the waits for the game ---------------------------------------------

void BotController::recover_ui() {
  print("WATCHDOG: resetting the bot's view of the screen (cached tab, search box and dialog positions) and "
        "reopening the panel.");
  ui->_forget_tp_layout();
  ui->forget_searchbox();
  ui->close_trade_window();
  ui->ensure_trading_post_open();
  ensure_tab("home.png");
}

bool BotController::game_available() {
  if (!ui->window) return true;
  return ui->window->available();
}

bool BotController::wait_for_game(std::optional<double> deadline) {
  const double minutes = wait_minutes(config(), GAME_WAIT_MINUTES);
  double give_up = clock()->monotonic() + std::max(1.0, minutes) * 60.0;
  if (deadline && *deadline != 0) give_up = std::min(give_up, *deadline);
  print(fmt::format("Waiting up to {:.0f} min for the game window (closed, minimized or crashed?). F7 stops the bot.",
                    pyval::round_half_even(std::max(0.0, give_up - clock()->monotonic()) / 60.0)));
  for (;;) {
    if (game_available()) {
      print("Game window is back; re-finding the trading post.");
      ui->_forget_tp_layout();
      ui->forget_searchbox();
      return true;
    }
    if (clock()->monotonic() >= give_up) {
      print("The game window did not come back in time.");
      return false;
    }
    clock()->sleep(GAME_POLL_SECONDS);
  }
}

bool BotController::wait_for_game_session() {
  const double minutes = std::max(1.0, wait_minutes(config(), GAME_WAIT_MINUTES));
  const double give_up = clock()->monotonic() + minutes * 60.0;
  print(fmt::format("Waiting up to {:.0f} min for the game to be back in the world (click OK and log in again; the "
                    "bot sends nothing meanwhile). F7 stops the bot.",
                    pyval::round_half_even(minutes)));
  std::optional<double> settled_at;
  while (clock()->monotonic() < give_up) {
    clock()->sleep(GAME_POLL_SECONDS);
    bool back = false;
    if (game_available()) {
      try {
        back = !ui->error_popup() && ui->in_game_world();
      } catch (const std::exception&) {
        back = false;
      }
    }
    if (!back) {
      settled_at.reset();
      continue;
    }
    if (!settled_at) settled_at = clock()->monotonic();
    if (clock()->monotonic() - *settled_at >= SESSION_SETTLE_SECONDS) {
      print("The game is back in the world; re-finding the trading post.");
      ui->clear_popup();
      ui->_forget_tp_layout();
      ui->forget_searchbox();
      return true;
    }
  }
  print("The game did not come back in time.");
  return false;
}

}  // namespace coinwick
