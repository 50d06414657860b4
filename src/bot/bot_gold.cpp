// The gold pouch: the bot's own figure of the coin it holds. The coin counter
// on screen comes first; the wallet of the web API fills in when the counter
// cannot be read, unless it contradicts recent bookkeeping (it lags); and
// spending needs two equal counter readings, never the wallet alone.

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "market/data_controller.h"
#include "screen/ocr_cache.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money(std::optional<std::int64_t> copper) { return UIController::_copper_text(copper); }

// " (+1g 0s 0c vs tracked)", or "" when nothing was tracked or nothing changed.
std::string change_text(std::optional<std::int64_t> previous, std::int64_t reading) {
  if (!previous || *previous == reading) return "";
  const std::int64_t diff = reading - *previous;
  return fmt::format(" ({}{} vs tracked)", diff > 0 ? "+" : "-", money(std::llabs(diff)));
}

// A gold amount in copper: the product with 10000, cut toward zero.
std::int64_t gold_to_copper(double gold) { return static_cast<std::int64_t>(std::trunc(gold * 10000.0)); }

}  // namespace

std::string BotController::_gold_text() const { return gold_.copper ? money(gold_.copper) : "unknown"; }

// ---- reading and confirming ----------------------------------------------------

std::optional<std::int64_t> BotController::refresh_gold(bool force) {
  const double now = clock()->now();
  if (!force && gold_.copper && now - gold_.read_at < GOLD_CACHE_MAX_AGE) return gold_.copper;
  if (const auto reading = read_gold_on_screen()) return reading;
  if (gold_.copper && clock()->now() - gold_.screen_read_at < SCREEN_GOLD_TRUST_SECONDS) return gold_.copper;

  const std::optional<std::int64_t> wallet = data->get_coin_copper();
  if (!wallet) {
    print("Could not refresh the gold balance; keeping the last known value (" + _gold_text() + ").");
    return gold_.copper;
  }
  const double at = clock()->now();
  if (gold_.copper && *wallet > *gold_.copper && at - gold_.last_spend_at < WALLET_LAG_SECONDS) {
    print("Wallet still shows " + money(wallet) + " (API lag); using the tracked " + _gold_text() + ".");
    gold_.read_at = at;
    return gold_.copper;
  }
  if (gold_.copper && *wallet < *gold_.copper && at - gold_.last_income_at < WALLET_LAG_SECONDS) {
    print("Wallet still shows " + money(wallet) + " (API lag, collected coin not in it yet); using the tracked " +
          _gold_text() + ".");
    gold_.read_at = at;
    return gold_.copper;
  }
  gold_.copper = wallet;
  gold_.read_at = at;
  print("Gold pouch updated: " + _gold_text());
  return wallet;
}

std::optional<std::int64_t> BotController::read_gold_on_screen() {
  if (!ui->is_trading_post_open()) return std::nullopt;
  const std::optional<std::int64_t> reading = ui->read_screen_gold();
  if (!reading) return std::nullopt;
  const std::optional<std::int64_t> previous = gold_.copper;
  gold_.copper = reading;
  gold_.read_at = gold_.screen_read_at = clock()->now();
  print("Gold on screen: " + _gold_text() + change_text(previous, *reading));
  return reading;
}

std::optional<std::int64_t> BotController::confirm_gold(const std::string& why, bool reuse) {
  if (reuse && gold_.confirmed_copper && clock()->now() - gold_.confirmed_at < GOLD_REUSE_SECONDS &&
      gold_.last_income_at < gold_.confirmed_at) {
    std::int64_t amount = *gold_.confirmed_copper - gold_.spent_since_confirm;
    if (gold_.copper && *gold_.copper < amount) amount = *gold_.copper;
    gold_.copper = amount;
    return amount;
  }

  std::vector<std::optional<std::int64_t>> readings;
  gold_.dialog_checked = false;
  std::optional<std::int64_t> confirmed;
  for (int attempt = 0; attempt < GOLD_CONFIRM_ATTEMPTS && !confirmed; ++attempt) {
    if (attempt > 0) clock()->sleep(GOLD_CONFIRM_GAP);
    if (!ui->is_trading_post_open() && !ui->ensure_trading_post_open()) break;
    const bool last_failed = !readings.empty() && !readings.back();
    if (attempt > 0 && last_failed && !gold_.dialog_checked) {
      // An open trade dialog covers the counter: close it once, and look.
      gold_.dialog_checked = true;
      ui->forget_dialog_open();
      ui->close_trade_window();
    }
    if (attempt == 0 || last_failed) ui->wait_gold_settled();
    // A reading that may confirm an earlier one is the engine's own work on
    // this capture, never the earlier answer served again.
    std::optional<FreshOcrReadings> fresh;
    if (!readings.empty()) fresh.emplace();
    const std::optional<std::int64_t> reading = ui->read_screen_gold();
    readings.push_back(reading);
    if (!reading || static_cast<int>(readings.size()) < GOLD_CONFIRM_READS) continue;
    bool equal = true;
    for (size_t i = readings.size() - GOLD_CONFIRM_READS; i < readings.size(); ++i) {
      equal = equal && readings[i] == reading;
    }
    if (equal) confirmed = reading;
  }

  if (!confirmed) {
    bool all_failed = !readings.empty();
    for (const auto& r : readings) all_failed = all_failed && !r;
    if (all_failed) {
      if (const auto taught = _teach_gold_reader_from_wallet()) return taught;
    }
    ++pacing_.tally.failures;
    std::string listed;
    for (const auto& r : readings) {
      if (!listed.empty()) listed += ", ";
      listed += r ? money(r) : "?";
    }
    if (readings.empty()) listed = "trading post not visible";
    print("GOLD NOT CONFIRMED for " + why + ": the panel did not give two matching readings (" + listed +
          "). Not spending.");
    return std::nullopt;
  }

  const std::optional<std::int64_t> previous = gold_.copper;
  gold_.copper = confirmed;
  gold_.read_at = gold_.screen_read_at = clock()->now();
  _note_confirmed(*confirmed);
  print("Gold confirmed on screen: " + _gold_text() + change_text(previous, *confirmed));
  try {
    if (const int learned = ui->learn_gold_glyphs(); learned > 0) {
      print(fmt::format("Gold reader: learned {} new digit shape(s).", learned));
    }
  } catch (const std::exception& e) {
    print(std::string("Gold reader: could not store digit shapes (") + e.what() + ").");
  }
  return confirmed;
}

std::optional<std::int64_t> BotController::_teach_gold_reader_from_wallet() {
  double moved = std::max(gold_.last_spend_at, gold_.last_income_at);
  if (const auto stored = pyval::as_float(state->get("coin_moved_at"))) moved = std::max(moved, *stored);
  const double quiet = clock()->now() - moved;
  if (quiet < WALLET_QUIET_SECONDS) return std::nullopt;

  const std::optional<std::int64_t> wallet = data->get_coin_copper();
  if (!wallet) return std::nullopt;
  UIController::GlyphLearning learned;
  try {
    learned = ui->learn_gold_from_value(*wallet);
  } catch (const std::exception& e) {
    print(std::string("Gold reader: could not learn from the wallet (") + e.what() + ").");
    return std::nullopt;
  }
  if (learned.count == 0) {
    print("Gold reader: the wallet's " + money(wallet) + " could not teach the reader (" +
          learned.reason.value_or("") + ").");
    return std::nullopt;
  }
  print(fmt::format("Gold reader: learned {} digit shape(s) from the wallet balance {} (no coin has moved for {} "
                    "min); reading the panel again.",
                    learned.count, money(wallet), static_cast<std::int64_t>(quiet / 60.0)));
  std::vector<std::optional<std::int64_t>> readings;
  for (int i = 0; i < 3; ++i) {
    std::optional<FreshOcrReadings> fresh;
    if (!readings.empty()) fresh.emplace();
    readings.push_back(ui->read_screen_gold());
    const size_t n = readings.size();
    if (n >= 2 && readings[n - 1] == wallet && readings[n - 2] == wallet) {
      gold_.copper = wallet;
      gold_.read_at = gold_.screen_read_at = clock()->now();
      _note_confirmed(*wallet);
      print("Gold confirmed on screen: " + _gold_text());
      return wallet;
    }
    clock()->sleep(GOLD_CONFIRM_GAP);
  }
  return std::nullopt;
}

void BotController::_note_confirmed(std::int64_t copper) {
  gold_.confirmed_copper = copper;
  gold_.spent_since_confirm = 0;
  gold_.confirmed_at = clock()->now();
}

// ---- accounting and the money rules ----------------------------------------------

void BotController::_note_coin_moved() {
  try {
    state->set("coin_moved_at", clock()->now());
  } catch (const std::exception&) {
    // The in-memory spend and income times still hold the teaching back.
  }
}

void BotController::record_spend(std::optional<std::int64_t> copper) {
  if (!gold_.copper || !copper || *copper == 0) return;
  *gold_.copper -= *copper;
  gold_.spent_since_confirm += *copper;
  gold_.last_spend_at = clock()->now();
  _note_coin_moved();
  print("Gold pouch: -" + money(copper) + " committed, " + _gold_text() + " left.");
}

void BotController::record_income(std::optional<std::int64_t> copper) {
  if (!gold_.copper || !copper || *copper == 0) return;
  *gold_.copper += *copper;
  gold_.last_income_at = clock()->now();
  _note_coin_moved();
  print("Gold pouch: +" + money(copper) + " collected, " + _gold_text() + " now.");
}

std::optional<std::int64_t> BotController::get_gold_copper() {
  if (gold_.copper) return gold_.copper;
  return refresh_gold(true);
}

std::optional<double> BotController::get_gold() {
  const auto copper = get_gold_copper();
  if (!copper) return std::nullopt;
  return static_cast<double>(*copper) / 10000.0;
}

bool BotController::has_gold_reserve(std::optional<double> reserve) {
  const double floor = reserve.value_or(gold_.reserve);
  const auto copper = get_gold_copper();
  if (!copper) {
    print("Gold balance is unknown; refusing to buy.");
    return false;
  }
  const double gold = static_cast<double>(*copper) / 10000.0;
  if (gold < floor) {
    print(fmt::format("Only {:.2f} gold in storage, below the {:.0f} gold reserve. Not buying anything else.", gold,
                      pyval::round_half_even(floor)));
    return false;
  }
  return true;
}

std::optional<std::int64_t> BotController::headroom_copper(std::optional<double> reserve) {
  const double floor = reserve.value_or(gold_.reserve);
  const auto copper = get_gold_copper();
  if (!copper) return std::nullopt;
  return *copper - gold_to_copper(floor);
}

bool BotController::is_at_gold_cap() {
  const auto headroom = headroom_copper();
  return !headroom || *headroom < gold_to_copper(gold_.min_buy_headroom);
}

std::optional<std::int64_t> BotController::spending_ceiling(std::optional<double> reserve) {
  const auto headroom = headroom_copper(reserve);
  if (!headroom || *headroom <= 0) return std::nullopt;
  return headroom;
}

}  // namespace coinwick
