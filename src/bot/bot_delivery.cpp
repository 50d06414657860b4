// Collecting the Delivery Box: the web API names what it holds but lags, the
// counter on screen is current but only counts; a take trusts the names only
// when both agree, and books what left the box exactly once (by name, or as
// a bag check for the sell cycle to work off). Also cancel refunds, the
// collected-items log and the inventory sync of the sell queue.

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/saved_state.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "market/ledger.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money(std::optional<std::int64_t> copper) { return UIController::_copper_text(copper); }

std::int64_t units_of(const ItemUnits& items) {
  std::int64_t n = 0;
  for (const auto& [name, units] : items) n += units;
  return n;
}

// {'A': 2, 'B': 3}
std::string map_text(const ItemUnits& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += fmt::format("{}'{}': {}", i ? ", " : "", items[i].first, items[i].second);
  }
  return out + "}";
}

// "%Y-%m-%d %H:%M:%S" exactly.
bool log_time_shape(const std::string& text) {
  if (text.size() != 19) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (i == 4 || i == 7) {
      if (c != '-') return false;
    } else if (i == 10) {
      if (c != ' ') return false;
    } else if (i == 13 || i == 16) {
      if (c != ':') return false;
    } else if (!digit) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- the take ------------------------------------------------------------------------

BotController::Discounted BotController::_discount_collected(const ItemUnits& items, std::int64_t coins) {
  ItemUnits taken;
  std::set<std::int64_t> coin_amounts;
  bool blind = false;
  for (const TakeAllRecord& record : state->recent_take_alls(DELIVERY_API_LAG)) {
    for (const auto& [name, units] : record.items) {
      bool found = false;
      for (auto& entry : taken) {
        if (entry.first == name) {
          entry.second += units;
          found = true;
        }
      }
      if (!found) taken.emplace_back(name, units);
    }
    if (record.coins != 0) coin_amounts.insert(record.coins);
    blind = blind || record.blind != 0;
  }
  Discounted out;
  out.blind = blind;
  ItemUnits gone;
  for (const auto& [name, n] : items) {
    const std::int64_t left = n - find_item(taken, name).value_or(0);
    if (left > 0) out.items.emplace_back(name, left);
    if (n - std::max<std::int64_t>(left, 0) > 0) gone.emplace_back(name, n - std::max<std::int64_t>(left, 0));
  }
  std::vector<std::string> parts;
  if (!gone.empty()) {
    std::string text;
    for (std::size_t i = 0; i < gone.size(); ++i) {
      text += fmt::format("{}{} x {}", i ? ", " : "", gone[i].second, gone[i].first);
    }
    parts.push_back(text);
  }
  std::int64_t sum = 0;
  for (const std::int64_t amount : coin_amounts) sum += amount;
  if (coins != 0 && (coin_amounts.count(coins) || (coin_amounts.size() > 1 && coins == sum))) {
    parts.push_back(money(coins));
    coins = 0;
  }
  out.coins = coins;
  for (std::size_t i = 0; i < parts.size(); ++i) out.stale += (i ? " and " : "") + parts[i];
  return out;
}

bool BotController::run_take_all_cycle() {
  print("Checking for delivery items...");
  // The counter and the Take All button are placed from the Home tab.
  if (!ensure_tab("home.png")) {
    print("Could not open the Home tab to read the delivery box; leaving it for now.");
    return false;
  }
  const std::optional<ItemUnits> contents = data->get_delivery_item_counts();
  std::int64_t coins = 0;
  if (contents) {
    if (const auto box = data->get_delivery_box(); box && box->is_object() && box->contains("coins")) {
      coins = (*box)["coins"].is_number() ? (*box)["coins"].get<std::int64_t>() : 0;
    }
  }
  const std::optional<int> shown = ui->read_delivery_item_count();

  ItemUnits items = contents.value_or(ItemUnits{});
  const bool listed_anything = !items.empty() || coins != 0;
  const Discounted fresh = _discount_collected(items, coins);
  items = fresh.items;
  coins = fresh.coins;
  if (!fresh.stale.empty()) {
    print(fmt::format("The delivery API still lists {}, collected in the last {} min; not counting it again.",
                      fresh.stale, static_cast<int>(DELIVERY_API_LAG / 60)));
  }
  const std::int64_t units = units_of(items);
  const bool repeat = listed_anything && items.empty() && coins == 0;

  bool trust = false;
  if (shown && *shown == 0) {
    if (!items.empty()) print("No items in the delivery box on screen; the API is still reporting an earlier delivery.");
    items.clear();
    if (coins == 0 && !pacing_.refund_pending) {
      print("Delivery box is empty.");
      return false;
    }
    trust = true;
  } else if (!shown) {
    if (!contents) {
      print("Could not read the delivery box (neither the API nor the counter on screen); not collecting blind.");
      return false;
    }
    if (items.empty() && coins == 0) {
      if (pacing_.refund_pending) return collect_cancel_refund();
      print("Delivery box is empty.");
      return false;
    }
    trust = true;
  } else {
    trust = contents && !repeat && !fresh.blind && units > 0 &&
            (*shown == units || *shown == static_cast<std::int64_t>(items.size()));
  }
  const bool shown_items = shown && *shown != 0;

  if (shown_items) {
    const std::string api = trust && !items.empty()
                                ? "the API lists " + map_text(items)
                                : std::string("the API has not caught up (contents found from the bags after collecting)");
    print(fmt::format("Delivery box shows {} item(s); {}{}.", *shown, api, coins != 0 ? " and " + money(coins) : ""));
  } else if (coins != 0) {
    print("Delivery box holds " + money(coins) + ".");
  }

  ui->forget_dialog_open();
  if (!ui->close_trade_window()) {
    print("A trade dialog is open and would block Take All; leaving the delivery box for now.");
    return false;
  }
  if (!ui->click_element("TakeAll.png")) {
    print("Take All button is not visible or could not be clicked; leaving the delivery box.");
    return false;
  }

  // From the click on, the take is booked before any stop is honoured: the
  // box is empty now, and nothing would find these units again.
  std::exception_ptr stopped;
  std::optional<int> after;
  try {
    clock()->sleep(2.0);
    after = ui->read_delivery_item_count();
  } catch (...) {
    stopped = std::current_exception();
    after.reset();
  }

  const bool named = trust && !items.empty();
  TakeAllSnapshot snapshot;
  ItemUnits sorted_items = items;
  std::stable_sort(sorted_items.begin(), sorted_items.end());
  snapshot.items = named ? sorted_items : ItemUnits{};
  snapshot.coins = coins;
  snapshot.blind = named ? 0 : std::max<std::int64_t>(0, shown.value_or(0) - after.value_or(0));
  state->remember_take_all(snapshot);
  if (after && *after != 0) print(fmt::format("Delivery box still shows {} item(s) after Take All (bags full?).", *after));

  const auto book_blind = [&](std::int64_t taken) {
    if (taken <= 0) return;
    state->request_bag_check(static_cast<double>(taken));
    _log_collected("?", taken);
    print(fmt::format("Collected {} item(s) without the API's list; the sell cycle will find the bot's items in the "
                      "bags in game.",
                      taken));
  };

  ItemUnits obtained;
  if (named) {
    if ((after && *after == 0) || (!after && shown_items)) {
      obtained = items;
    } else if (!stopped) {
      std::optional<ItemUnits> later;
      try {
        later = data->get_delivery_item_counts();
      } catch (...) {
        stopped = std::current_exception();
      }
      if (!stopped) {
        for (const auto& [name, n] : items) {
          const std::int64_t left = n - (later ? find_item(*later, name).value_or(0) : 0);
          if (left > 0) obtained.emplace_back(name, left);
        }
      }
    }
    if (stopped && obtained.empty()) {
      // What left the box cannot be told apart now: the bags will show it.
      book_blind(units);
    } else {
      std::set<std::string> buy_list = data->get_buy_list_items();
      for (const auto& name : state->get_pending_sells()) buy_list.insert(name);
      // A fill of an item the bot is still buying, even one that left the
      // rotation, is the bot's to sell.
      for (const BotOrder& order : state->get_bot_orders()) {
        if (order.side == "buy") buy_list.insert(order.name);
      }
      for (const auto& [name, n] : obtained) {
        if (buy_list.count(name)) {
          state->add_collected(name, static_cast<double>(n));
          _log_collected(name, n);
          print(fmt::format("Obtained {} x {} (queued for sale).", n, name));
        } else {
          print(fmt::format("Obtained {} x {} (not a buy-list item; not selling).", n, name));
        }
      }
    }
  } else if (shown_items) {
    book_blind(after ? *shown - *after : *shown);
  }

  record_income(std::max(coins, pacing_.pending_refund_copper));
  pacing_.refund_pending = false;
  pacing_.pending_refund_copper = 0;
  if (stopped) std::rethrow_exception(stopped);
  refresh_gold(true);
  return !obtained.empty() || coins != 0 || shown_items;
}

// ---- cancel refunds ----------------------------------------------------------------------

bool BotController::collect_cancel_refund(std::int64_t refund_copper, double settle) {
  pacing_.pending_refund_copper += refund_copper;
  clock()->sleep(settle);
  if (!ensure_tab("home.png")) {
    print("Could not open the Home tab; the refund stays in the box for now.");
    pacing_.refund_pending = true;
    return false;
  }
  const std::optional<int> shown = ui->read_delivery_item_count();
  if (!shown || *shown != 0) {
    print("Delivery box counter is " + (shown ? fmt::format("{} item(s)", *shown) : std::string("unreadable")) +
          "; leaving the refund for the normal Take All step.");
    pacing_.refund_pending = true;
    return false;
  }
  ui->forget_dialog_open();
  if (!ui->close_trade_window()) {
    print("A trade dialog is open over Take All; the refund stays in the box for now.");
    pacing_.refund_pending = true;
    return false;
  }
  if (!ui->click_element("TakeAll.png", 0.8, false)) {
    print("Take All button not visible or not clickable; the refund stays in the box for now.");
    pacing_.refund_pending = true;
    return false;
  }
  print("Collected the cancelled order's refund (Take All).");
  pacing_.refund_pending = false;
  if (pacing_.pending_refund_copper != 0) {
    TakeAllSnapshot snapshot;
    snapshot.items = ItemUnits{};
    snapshot.coins = pacing_.pending_refund_copper;
    state->remember_take_all(snapshot);
  }
  record_income(pacing_.pending_refund_copper);
  pacing_.pending_refund_copper = 0;
  return true;
}

// ---- collected.log --------------------------------------------------------------------

void BotController::_log_collected(const std::string& name, std::int64_t count) {
  const std::filesystem::path path = data->data_dir() / "collected.log";
  const std::string line =
      fmt::format("{}\t{}\t{}", format_local_time(clock()->now(), "%Y-%m-%d %H:%M:%S"), count, name);
  // Under the append rule: writers take turns, a failed write is cut back,
  // and a line torn by a crash is cut before the next one is added.
  try {
    append_line(path, line);
  } catch (const IoError& error) {
    print("Could not write " + path.string() + ": " + error.what());
  }
}

namespace {

constexpr const char* COLLECTED_LOG_STATE = "collected-log";
constexpr std::uint32_t COLLECTED_LOG_VERSION = 1;
// The parts the log is read in.
constexpr std::size_t COLLECTED_READ_PART = 1 << 20;

}  // namespace

void BotController::take_up_collected_log(const std::filesystem::path& saved) {
  CollectedLog& log = collected_log_;
  if (log.restored) return;
  log.restored = true;
  const std::optional<std::string> bytes = read_saved_state(saved);
  if (!bytes) return;
  std::optional<StateReader> in = StateReader::open(*bytes, COLLECTED_LOG_STATE, COLLECTED_LOG_VERSION);
  if (!in || !log.file.restore(*in)) return;
  for (std::size_t n = in->count(9); n > 0; --n) {
    const double at = in->f64();
    log.collected.emplace_hint(log.collected.end(), at, in->text());
  }
  if (!in->done()) {
    log.file.forget();
    log.collected.clear();
    return;
  }
  log.saves.saved(clock()->now());
}

void BotController::save_collected_log(const std::filesystem::path& saved) {
  CollectedLog& log = collected_log_;
  StateWriter out(COLLECTED_LOG_STATE, COLLECTED_LOG_VERSION);
  log.file.save(out);
  out.u64(log.collected.size());
  for (const auto& [at, name] : log.collected) {
    out.f64(at);
    out.text(name);
  }
  if (write_saved_state(saved, out.finish())) log.saves.saved(clock()->now());
}

std::set<std::string> BotController::_recently_delivered() {
  std::set<std::string> names;
  const std::filesystem::path path = data->data_dir() / "collected.log";
  const std::filesystem::path saved = data->data_dir() / "collected.log.reader";
  CollectedLog& log = collected_log_;
  take_up_collected_log(saved);
  std::uint64_t read = 0;
  std::string fresh;
  // A part at a time, until one ends short of a whole part (the file's end).
  for (bool at_end = false; !at_end;) {
    switch (log.file.read(path, fresh, COLLECTED_READ_PART)) {
      case FileTail::Read::Missing:
        log.collected.clear();
        return names;
      case FileTail::Read::Failed: {
        const int err = errno;
        log.collected.clear();
        throw io_error(err, path.string());
      }
      case FileTail::Read::Afresh:
        log.collected.clear();
        break;
      case FileTail::Read::Appended:
        break;
    }
    read += fresh.size();
    // Whole lines only: a last line without its end is a record whose write
    // never finished, and is read once it is whole.
    const std::size_t last_end = fresh.find_last_of("\r\n");
    const std::string_view complete(fresh.data(), last_end == std::string::npos ? 0 : last_end + 1);
    at_end = fresh.size() < COLLECTED_READ_PART || complete.size() < fresh.size();
    for (const std::string_view whole : market::split_ledger_lines(complete)) {
      const std::string line(whole);
      std::vector<std::string> fields;
      std::size_t start = 0;
      while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (fields.size() < 3 || !log_time_shape(fields[0])) continue;
      if (const auto at = parse_iso8601(fields[0], NaiveTime::Local)) log.collected.emplace(*at, std::move(fields[2]));
    }
    log.file.take(complete);
  }
  if (log.saves.due(read, clock()->now())) save_collected_log(saved);
  const double cutoff = clock()->now() - RECOVER_DAYS * 86400.0;
  for (auto it = log.collected.lower_bound(cutoff); it != log.collected.end(); ++it) names.insert(it->second);
  return names;
}

// ---- the inventory sync -------------------------------------------------------------------

bool BotController::sync_inventory(bool force) {
  const double now = clock()->now();
  const Json stored = state->get("inventory_synced_at");
  const double last = stored.is_number() ? stored.get<double>() : 0.0;
  if (!force && now - last < INVENTORY_SYNC_INTERVAL) return false;

  const ItemUnits collected = state->get_collected();
  const std::set<std::string> delivered = _recently_delivered();
  std::set<std::string> listed;
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.side == "sell") listed.insert(order.name);
  }
  std::vector<std::string> names;
  for (const auto& [name, units] : collected) names.push_back(name);
  for (const auto& name : delivered) {
    if (!listed.count(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) {
    state->set("inventory_synced_at", now);
    return false;
  }
  const std::optional<ItemUnits> counts = data->get_bag_counts(names);
  if (!counts) {
    print("Inventory sync skipped: could not read the character bags.");
    return false;
  }
  bool changed = false;
  for (const auto& [name, recorded] : collected) {
    std::int64_t found = find_item(*counts, name).value_or(0);
    if (found == recorded) continue;
    if (found > recorded) {
      // More in the bags than recorded: units the bot lost track of come
      // back only as far as its books hold them unsold; the rest are the
      // player's own and are never queued.
      const std::int64_t own = std::max(recorded, own_unlisted_units(name));
      if (own <= recorded) {
        print(fmt::format("Inventory sync: '{}' is {} in the bags (recorded {}); the bot's books hold no more of it "
                          "unsold, so the rest are not the bot's. Keeping {} queued for sale.",
                          name, found, recorded, recorded));
        continue;
      }
      if (own < found) {
        print(fmt::format("Inventory sync: '{}' is {} in the bags (recorded {}); the bot's books hold {} of it "
                          "unsold. Queueing {} for sale.",
                          name, found, recorded, own, own));
        state->set_collected(name, static_cast<double>(own));
        changed = true;
        continue;
      }
    }
    if (found < recorded && now - state->collected_at(name) < INVENTORY_API_LAG) {
      print(fmt::format("Inventory sync: '{}' shows {} in the bags but was collected {}s ago (inventory API lag); "
                        "keeping {} queued for sale.",
                        name, found, static_cast<std::int64_t>(now - state->collected_at(name)), recorded));
      continue;
    }
    if (found == 0) {
      print(fmt::format("Inventory sync: '{}' is no longer in the bags (recorded {}); dropping it from the sell queue.",
                        name, recorded));
    } else {
      print(fmt::format("Inventory sync: '{}' is {} in the bags (recorded {}); correcting.", name, found, recorded));
    }
    state->set_collected(name, static_cast<double>(found));
    changed = true;
  }
  for (const auto& name : delivered) {
    if (listed.count(name) || find_item(collected, name)) continue;
    const std::int64_t in_bags = find_item(*counts, name).value_or(0);
    if (in_bags <= 0) continue;
    // A delivery says the item came to the bot, not that every unit in the
    // bags did: only units the bot's books hold unsold are queued.
    const std::int64_t found = std::min(in_bags, own_unlisted_units(name));
    if (found <= 0) {
      print(fmt::format("Inventory sync: {} x '{}' is in the bags, but the bot's books hold none of it unsold; "
                        "leaving them (not the bot's).",
                        in_bags, name));
      continue;
    }
    print(fmt::format("Inventory sync: {} x '{}' (delivered to the bot recently) is in the bags but not queued; "
                      "adding it to the sell queue.",
                      found, name));
    state->set_collected(name, static_cast<double>(found));
    changed = true;
  }
  state->set("inventory_synced_at", now);
  if (changed) print("Inventory sync complete.");
  return changed;
}

}  // namespace coinwick
