// Selling: the sell cycle lists the collected items in portfolio order, then
// works off an open bag check, then lists the bot's own recent buys that the
// Sell Items page shows. Every listing goes through one road on the Sell
// Items tab, never under the item's no-loss floor, with one retry from a
// fresh window when the game would not take the quantity.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "market/data_values.h"
#include "market/trade_rules.h"
#include "screen/layout_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

std::string to_text(ListingStatus status) {
  switch (status) {
    case ListingStatus::listed: return "listed";
    case ListingStatus::held: return "held";
    case ListingStatus::failed: return "failed";
    case ListingStatus::not_found: return "not_found";
    case ListingStatus::skipped: return "skipped";
    case ListingStatus::stop: return "stop";
  }
  return "failed";
}

namespace {

std::string money(std::optional<std::int64_t> copper) { return UIController::_copper_text(copper); }

// A row that reads another known item's name as well is not this item's:
// the player's units of a look-alike are never listed as the bot's.
std::string page_status(const std::string& name, const std::optional<SellPage>& page, UIController& ui) {
  if (!page) return UIController::sell_list_status(name, std::nullopt);
  UIController::SellListReading reading{page->empty, page->rows, page->complete};
  return UIController::sell_list_status(name, reading, &ui.item_names());
}

std::string join(const std::vector<std::string>& names) { return text::join(names, ", "); }

// The larger of the entry so far and `units` under `name`, the map keeping
// the order names were first met in.
void keep_largest(ItemUnits& map, const std::string& name, std::int64_t units) {
  for (auto& [key, value] : map) {
    if (key == name) {
      value = std::max(value, units);
      return;
    }
  }
  map.emplace_back(name, units);
}

double listing_real(const Json& cfg, const char* key) {
  const auto value = pyval::as_float(cfg[key]);
  if (!value) throw ParseError(fmt::format("listing setting {} is not a number: {}", key, pyval::repr(cfg[key])));
  return *value;
}

}  // namespace

// ---- floors and the Sell Items page ---------------------------------------------------

namespace {

// The units of an item that left the bags through the bot's listings and
// still sit in the books' lots. A listing sells a few units at a time, and
// the ledger's lots lose each sale once the money tally claims it against
// the listing's watch entry: the units on sale are the ones a listing was
// placed with less those claims (a listing with no watch entry left counts
// whole). A listing that sold out loses its record once the game no longer
// lists it, which may be before the tally has booked the sale: its watch
// entry, with no record left, holds the units sold and not yet booked.
struct AwayUnits {
  std::int64_t on_sale = 0;
  std::int64_t sold_unbooked = 0;
  std::int64_t total() const { return on_sale + sold_unbooked; }
};

AwayUnits away_units(const StateController& state, const std::string& item) {
  const std::vector<TallyWatchEntry> watch = state.get_tally_watch();
  std::vector<bool> taken(watch.size(), false);
  AwayUnits out;
  for (const BotOrder& order : state.get_bot_orders()) {
    if (order.side != "sell" || order.name != item) continue;
    std::int64_t sold = 0;
    for (std::size_t i = 0; i < watch.size(); ++i) {
      const TallyWatchEntry& entry = watch[i];
      if (taken[i] || entry.side != "sell" || entry.name != item || entry.price != order.price ||
          entry.placed_at != order.placed_at) {
        continue;
      }
      taken[i] = true;
      sold = entry.filled;
      break;
    }
    out.on_sale += std::max<std::int64_t>(0, order.quantity - sold);
  }
  for (std::size_t i = 0; i < watch.size(); ++i) {
    const TallyWatchEntry& entry = watch[i];
    if (taken[i] || entry.side != "sell" || entry.name != item) continue;
    out.sold_unbooked += std::max<std::int64_t>(0, entry.quantity - entry.filled);
  }
  // A listing the game took before it could be booked is on sale as well.
  for (const PendingPlacement& placement : state.get_pending_placements()) {
    if (placement.side == "sell" && placement.name == item) {
      out.on_sale += std::max<std::int64_t>(0, placement.quantity - placement.filled);
    }
  }
  return out;
}

std::int64_t held_units(const market::LedgerBooks& ledger, const std::string& item) {
  std::int64_t held = 0;
  for (const auto& [name, lots] : ledger.stock) {
    if (name != item) continue;
    for (const market::LedgerLot& lot : lots) held += lot.quantity;
  }
  return held;
}

// The dearest unit price of the bot's buy orders of an item that can have
// delivered units the books do not hold yet: the standing ones, the watched
// ones whose fills the money tally has not all booked, and those the game
// took before they could be booked. 0 when there are none.
std::int64_t dearest_unbooked_buy(const StateController& state, const std::string& item) {
  std::int64_t dearest = 0;
  for (const BotOrder& order : state.get_bot_orders()) {
    if (order.side == "buy" && order.name == item) dearest = std::max(dearest, order.price);
  }
  for (const TallyWatchEntry& entry : state.get_tally_watch()) {
    if (entry.side == "buy" && entry.name == item && entry.filled < entry.quantity) {
      dearest = std::max(dearest, entry.price);
    }
  }
  for (const PendingPlacement& placement : state.get_pending_placements()) {
    if (placement.side == "buy" && placement.name == item && placement.filled < placement.quantity) {
      dearest = std::max(dearest, placement.price);
    }
  }
  return dearest;
}

}  // namespace

std::int64_t BotController::own_unlisted_units(const std::string& item) {
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger();
  if (!ledger) return 0;
  return std::max<std::int64_t>(0, held_units(*ledger, item) - away_units(*state, item).total());
}

std::int64_t BotController::listed_units(const std::string& item) { return away_units(*state, item).on_sale; }

std::optional<std::int64_t> BotController::sell_floor_copper(const std::string& item, std::int64_t units,
                                                             std::optional<std::int64_t> in_bags) {
  const Json& config = data->config;
  if (config.is_object() && config.contains("sell_above_cost_only") && !pyval::truthy(config["sell_above_cost_only"])) {
    return std::nullopt;
  }
  std::optional<std::int64_t> floor;
  if (const std::optional<std::int64_t> cost = state->get_buy_cost(item); cost && *cost != 0) {
    floor = no_loss_price(static_cast<double>(*cost));
  }
  // A later buy at a lower price must not pull the floor of units bought
  // dearer below their own cost: the units on sale go oldest first, so the
  // lots that the bot's listings do not hold yet are the ones listed now.
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger();
  if (!ledger) return floor;
  const std::int64_t away = away_units(*state, item).total();
  std::int64_t skip = away;
  std::int64_t left = units > 0 ? units : std::numeric_limits<std::int64_t>::max();
  std::int64_t dearest = 0;
  for (const auto& [name, lots] : ledger->stock) {
    if (name != item) continue;
    for (const market::LedgerLot& lot : lots) {
      std::int64_t here = lot.quantity;
      const std::int64_t passed = std::min(skip, here);
      skip -= passed;
      here -= passed;
      if (here <= 0 || left <= 0) continue;
      left -= std::min(left, here);
      dearest = std::max(dearest, lot.unit);
    }
  }
  // Units delivered before the tally booked their fill are not in the
  // books, and if older than a cheaper re-buy's they go first: they are in
  // the listing when it holds more than the books do, and may be when the
  // bags hold more than the books hold unsold. Which order they came from
  // cannot be told, so the dearest that can have delivered them sets their
  // floor, never a later, cheaper buy's.
  const std::int64_t booked = std::max<std::int64_t>(0, held_units(*ledger, item) - away);
  if ((units > 0 && left > 0) || (in_bags && *in_bags > booked)) {
    dearest = std::max(dearest, dearest_unbooked_buy(*state, item));
  }
  if (dearest <= 0) return floor;
  return std::max(floor.value_or(0), no_loss_price(static_cast<double>(dearest)));
}

std::int64_t BotController::no_loss_price(double cost_value) {
  const std::int64_t cost = static_cast<std::int64_t>(std::trunc(cost_value));
  const auto ceil_div = [](std::int64_t a, std::int64_t b) { return -pyval::floor_div(-a, b); };
  std::int64_t price = ceil_div(cost * 100, 85);
  while (price - std::max<std::int64_t>(1, ceil_div(price * 5, 100)) -
             std::max<std::int64_t>(1, ceil_div(price * 10, 100)) <
         cost) {
    ++price;
  }
  return price;
}

std::optional<ScreenRegion> BotController::sell_list_region() {
  if (const auto explicit_region = ui->layout->resolve_region("sell_list", true)) return explicit_region;
  const auto origin = ui->layout->_anchor_origin();
  if (!origin) return std::nullopt;
  const auto& r = ui_constants::SELL_LIST_REGION;
  return ScreenRegion{origin->x + r[0], origin->y + r[1], r[2], r[3]};
}

std::optional<SellPage> BotController::_scan_sell_page() {
  const auto region = sell_list_region();
  if (!region) return std::nullopt;
  std::optional<UIController::SellListReading> scan;
  try {
    scan = ui->scan_sell_list(*region);
  } catch (const std::exception& e) {
    print(std::string("Could not read the Sell Items page (") + e.what() + "); searching by name instead.");
    return std::nullopt;
  }
  if (!scan) {
    print("Could not read the Sell Items page; searching by name instead.");
    return std::nullopt;
  }
  SellPage page{scan->empty, scan->rows, scan->complete};
  if (page.empty) {
    print("Sell Items page: 'no items match this filter' with no filter set - nothing in the bags can be sold.");
    return page;
  }
  std::vector<std::string> names;
  for (const auto& row : page.rows) names.push_back(row.front());
  print(fmt::format("Sell Items page: {} sellable item(s) in the bags{}: {}", page.rows.size(),
                    page.complete ? "" : " (the page is full; more may be below)", join(names)));
  return page;
}

// ---- the sell cycle -------------------------------------------------------------------

bool BotController::_held(const std::string& name) {
  const auto it = sell_.held_at.find(name);
  return clock()->now() - (it == sell_.held_at.end() ? 0.0 : it->second) < HELD_RETRY_SECONDS;
}

int BotController::run_sell_cycle(std::optional<std::int64_t> undercut_steps, int max_sell_attempts) {
  // A listing the game took unbooked holds units that would otherwise be
  // listed again: units the bags may still hold of the user's own.
  _adopt_pending_placements();
  sync_inventory(false);
  const ItemUnits collected = state->get_collected();
  if (collected.empty() && !state->get_bag_check()) {
    print("No collected buy-list items in hand; skipping the sell cycle.");
    return 0;
  }
  std::int64_t undercut = SELL_UNDERCUT_COPPER;
  if (undercut_steps) {
    undercut = *undercut_steps;
  } else {
    const Json& config = data->config;
    if (config.is_object() && config.contains("sell_undercut_copper")) {
      if (const auto value = data_values::int_setting(config["sell_undercut_copper"])) {
        undercut = std::clamp<std::int64_t>(*value, 1, market::SELL_UNDERCUT_MAX_COPPER);
      }
    }
  }
  if (!collected.empty()) {
    std::vector<std::string> entries;
    for (const auto& [name, units] : collected) entries.push_back(fmt::format("{} x{}", name, units));
    print(fmt::format("Starting sell cycle for {} collected item(s): {}", collected.size(), join(entries)));
  }
  refresh_gold(true);
  if (!ensure_tab("sellitems.png")) {
    print("Failed to switch to SellItems tab. Skipping.");
    return 0;
  }
  sell_.scan = _scan_sell_page();
  sell_.listed_this_cycle.clear();
  sell_.attempted_this_cycle.clear();
  int listed = 0;

  std::vector<std::pair<std::string, std::int64_t>> order(collected.begin(), collected.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto& a, const auto& b) { return priority_key(a.first) < priority_key(b.first); });
  for (const auto& [name, recorded] : order) {
    if (_cooling("sell", name) != 0) continue;
    // The queue holds whatever the delivery box gave of an item the bot
    // trades, the player's own purchases of it included: only the units the
    // books hold unsold and not on sale are the bot's to list.
    const std::int64_t own = own_unlisted_units(name);
    if (own <= 0) {
      print("'" + name + "' is queued for sale, but the bot's books hold none of it unsold; not listing the units in "
            "the bags (not the bot's).");
      state->clear_collected(name);
      continue;
    }
    const std::int64_t units = std::min(own, std::max<std::int64_t>(1, recorded));
    if (units < recorded) {
      print(fmt::format("'{}': {} queued for sale, but the bot's books hold {} of it unsold; listing those (the rest "
                        "are not the bot's).",
                        name, recorded, units));
      state->set_collected(name, static_cast<double>(units));
    }
    const std::int64_t attempt = state->record_pending_sell_attempt(name);
    if (page_status(name, sell_.scan, *ui) == "absent") {
      print(fmt::format("'{}' is not on the Sell Items page (not in the bags); not searching for it (attempt {}).", name,
                        attempt));
      continue;
    }
    print(fmt::format("Listing for sale: {} (attempt {})", name, attempt));
    const ListingResult result = _list_from_sell_tab(name, units, undercut);
    if (result.status == ListingStatus::stop) break;
    if (result.status == ListingStatus::listed) {
      state->clear_collected(name);
      sell_.listed_this_cycle.insert(name);
      ++listed;
    }
  }
  if (state->get_bag_check()) listed += _list_from_bags(undercut);
  listed += _sell_from_page(undercut);

  std::vector<std::string> stuck;
  for (const auto& [name, units] : state->get_collected()) {
    if (state->pending_sell_attempts(name) >= max_sell_attempts) stuck.push_back(name);
  }
  if (!stuck.empty()) {
    print(fmt::format("WARNING: {} collected item(s) failed to list {}+ times and still need selling: {}", stuck.size(),
                      max_sell_attempts, join(stuck)));
  }
  sell_.scan.reset();
  refresh_gold(true);
  print(fmt::format("Sell cycle complete: {} item(s) listed.", listed));
  return listed;
}

int BotController::_sell_from_page(std::int64_t undercut_steps) {
  ItemUnits units = _bot_item_units();
  std::stable_sort(units.begin(), units.end(),
                   [&](const auto& a, const auto& b) { return priority_key(a.first) < priority_key(b.first); });
  std::set<std::string> tried = sell_.listed_this_cycle;
  tried.insert(sell_.attempted_this_cycle.begin(), sell_.attempted_this_cycle.end());
  int listed = 0;
  for (int turn = 0; turn < PAGE_SELL_MAX; ++turn) {
    if (!sell_.scan || sell_.scan->empty) break;
    const std::pair<std::string, std::int64_t>* pick = nullptr;
    for (const auto& entry : units) {
      if (tried.count(entry.first) || _held(entry.first) || page_status(entry.first, sell_.scan, *ui) != "seen") continue;
      pick = &entry;
      break;
    }
    if (!pick) break;
    const std::string name = pick->first;
    tried.insert(name);
    // A standing buy order or a recent one puts the item on this list, but
    // only units the bot's books hold unsold are the bot's to list.
    const std::int64_t own = own_unlisted_units(name);
    if (own <= 0) {
      print("Sell Items page shows '" + name + "', but the bot's books hold none of it unsold; not listing the "
            "units in the bags (not the bot's).");
      --turn;
      continue;
    }
    print("Sell Items page shows the bot's '" + name + "'; listing it.");
    const ListingResult result =
        _list_from_sell_tab(name, std::min(own, std::max<std::int64_t>(1, pick->second)), undercut_steps);
    if (result.status == ListingStatus::stop) break;
    if (result.status != ListingStatus::listed) continue;
    ++listed;
    sell_.listed_this_cycle.insert(name);
    state->clear_collected(name);
    _log_collected(name, result.units);
    if (const auto check = state->get_bag_check()) {
      const std::int64_t left = check->remaining - 1;
      if (left <= 0) {
        state->clear_bag_check();
      } else {
        state->update_bag_check({.remaining = static_cast<double>(left)});
      }
    }
  }
  return listed;
}

// ---- listing one item ----------------------------------------------------------------

const Json& BotController::LISTING_DEFAULTS() {
  static const Json defaults{{"skip_thin_lowest", true}, {"thin_units", 2}, {"min_gap", 0.03}, {"loss_skip_units", 25}};
  return defaults;
}

int BotController::listing_seller_row(const std::string& item, const std::optional<ItemMarketPrice>& market,
                                      std::int64_t listing_units, std::optional<std::int64_t> in_bags) {
  Json cfg = LISTING_DEFAULTS();
  const Json& config = data->config;
  if (config.is_object() && config.contains("listing") && config["listing"].is_object()) {
    for (auto it = config["listing"].begin(); it != config["listing"].end(); ++it) {
      if (cfg.contains(it.key())) cfg[it.key()] = it.value();
    }
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> levels =
      market ? market->sell_levels : std::vector<std::pair<std::int64_t, std::int64_t>>{};
  if (!pyval::truthy(cfg["skip_thin_lowest"]) || levels.size() < 2) return 0;
  const auto [low, units] = levels[0];
  const std::int64_t next = levels[1].first;
  const auto thin_units = static_cast<std::int64_t>(std::trunc(listing_real(cfg, "thin_units")));
  if (units <= thin_units &&
      static_cast<double>(next) >= static_cast<double>(low) * (1.0 + listing_real(cfg, "min_gap"))) {
    print(fmt::format("'{}': the lowest seller has only {} unit(s) at {}, the next asks {}; listing under the next one.",
                      item, units, money(low), money(next)));
    return 1;
  }
  const std::optional<std::int64_t> floor = sell_floor_copper(item, listing_units, in_bags);
  const std::int64_t step = data->sell_undercut();
  const auto loss_units = static_cast<std::int64_t>(std::trunc(listing_real(cfg, "loss_skip_units")));
  if (floor && *floor != 0 && units <= loss_units && low - step < *floor && *floor <= next - step) {
    print(fmt::format("'{}': {} unit(s) at {} are below what this item must sell for ({}); listing under the next "
                      "seller at {} instead of holding it.",
                      item, units, money(low), money(*floor), money(next)));
    return 1;
  }
  return 0;
}

ListingResult BotController::_list_from_sell_tab(const std::string& item, std::int64_t quantity,
                                                 std::int64_t undercut_steps, std::optional<std::int64_t> hint) {
  if (const std::int64_t wait = _cooling("sell", item); wait != 0) {
    print(fmt::format("Skipping '{}' for another {} min: it failed to list several times in a row.", item,
                      wait / 60 + 1));
    return {ListingStatus::skipped, 0};
  }
  const ListingResult result = _list_from_sell_tab_once(item, quantity, undercut_steps, hint, true);
  if (result.status == ListingStatus::listed) {
    _note_success("sell", item);
    status(fmt::format("Listed {} x {} for sale.", result.units, item));
  } else if (result.status == ListingStatus::failed || result.status == ListingStatus::not_found) {
    _note_failure("sell", item);
  }
  return result;
}

ListingResult BotController::_list_from_sell_tab_once(const std::string& item, std::int64_t quantity,
                                                      std::int64_t undercut_steps, std::optional<std::int64_t> hint,
                                                      bool retry) {
  if (!ui->ensure_trading_post_open()) {
    print("Trading post unavailable; ending the sell cycle.");
    return {ListingStatus::stop, 0};
  }
  if (!ui->close_trade_window()) {
    print("Could not close the open trade window; skipping.");
    return {ListingStatus::failed, 0};
  }
  if (!ensure_tab("sellitems.png")) {
    print("Lost the SellItems tab; ending the sell cycle.");
    return {ListingStatus::stop, 0};
  }
  sell_.attempted_this_cycle.insert(item);
  if (!hint) {
    try {
      if (const auto counts = data->get_bag_counts(std::vector<std::string>{item})) {
        if (const auto n = find_item(*counts, item); n && *n != 0) hint = n;
      }
    } catch (const std::exception&) {
      hint.reset();
    }
  }
  if (!ui->type_and_search("searchbox.png", item)) {
    return {ui->recently_recovered() ? ListingStatus::skipped : ListingStatus::failed, 0};
  }
  human_like_delay(1.0, 2.0);
  if (!ui->open_item_from_results(item, results_region())) {
    if (const std::optional<LookAlikeRow> look_alike = ui->last_look_alike) {
      print(fmt::format("'{}' was not listed: its row in the sell list reads {}, which could be '{}', another item "
                        "the bot knows; trying it again later.",
                        item, pyval::repr(look_alike->reading), look_alike->other));
      return {ListingStatus::not_found, 0};
    }
    if (unstick_list()) {
      print("'" + item + "' could not be checked (the list was stuck loading); trying it again later.");
      return {ListingStatus::skipped, 0};
    }
    print("'" + item + "' is not in the sell list (not in the bags).");
    return {ListingStatus::not_found, 0};
  }
  ListingStatus result = ListingStatus::failed;
  std::int64_t units = 0;
  const std::optional<ItemMarketPrice> market = data->get_item_market_price(item);
  // Without a count of the bags, units not yet in the books may be among
  // them.
  const std::int64_t in_bags = hint.value_or(std::numeric_limits<std::int64_t>::max());
  const std::optional<std::int64_t> floor = sell_floor_copper(item, quantity, in_bags);
  const int row = listing_seller_row(item, market, quantity, in_bags);

  UIController::ListingRequest request;
  request.steps = undercut_steps;
  request.market = market;
  request.quantity = quantity;
  request.allow_fewer = true;
  request.quantity_hint = hint;
  request.min_unit_copper = floor;
  request.seller_row = row;
  request.floor_for_bags = [this, &item, quantity](std::int64_t bags) { return sell_floor_copper(item, quantity, bags); };
  // A listing of the bot's that is held (not told apart from another of the
  // account's at its price) is not joined at its price: one more there adds
  // to the doubt.
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.name == item && order.side == "sell" && !state->hold_stands(order.key())) {
      request.own_prices.push_back(order.price);
    }
  }
  std::optional<PendingPlacement> noted;
  request.before_submit = _placement_note(item, "sell", PlacementKind::listing, noted);
  const std::int64_t placements_before = ui->placements;
  const auto book = [&] {
    gold_.confirmed_copper.reset();
    units = ui->last_order_quantity != 0 ? ui->last_order_quantity : quantity;
    const std::int64_t unit_price = ui->last_order_unit;
    const double clicked_at = ui->last_order_at > 0 ? ui->last_order_at : clock()->now();
    state->in_one_save([&] {
      _note_coin_moved();
      state->clear_pending_sell(item);
      state->add_bot_order(item, "sell", static_cast<double>(unit_price), static_cast<double>(units), clicked_at);
    });
    const MarketSnapshot snap = _journal_snapshot(item);
    model->record_order(item, snap.item_id != 0 ? std::optional<std::int64_t>(snap.item_id) : std::nullopt, "sell", static_cast<double>(unit_price), static_cast<double>(units), snap,
                        state->order_tier(item), clicked_at);
  };
  bool ok = false;
  try {
    ok = ui->list_item_undercut(request);
  } catch (...) {
    // The game took the listing before the call was cut short: book it and
    // take it off the sell queue, or it would be listed again.
    if (ui->placements != placements_before) {
      book();
      state->clear_collected(item);
    } else {
      _drop_unclicked_placement_note(noted);
    }
    throw;
  }
  if (ok) {
    book();
    result = ListingStatus::listed;
  } else {
    _drop_refused_placement_note(noted);
    if (ui->last_listing_error == "below_cost") {
      result = ListingStatus::held;
      sell_.held_at[item] = clock()->now();
    }
  }
  ui->close_trade_window();
  if (result == ListingStatus::listed) {
    human_like_delay(0.4, 1.0);
    if (auto fresh = _scan_sell_page()) sell_.scan = std::move(fresh);
  } else {
    human_like_delay(1.5, 3.0);
  }
  if (retry && result == ListingStatus::failed && quantity > 1 && ui->last_listing_error == "quantity") {
    const std::int64_t found =
        ui->last_quantity_found && *ui->last_quantity_found != 0 ? *ui->last_quantity_found : 1;
    print(fmt::format("Listing {} x '{}' from a fresh window.", found, item));
    return _list_from_sell_tab_once(item, found, undercut_steps, found, false);
  }
  return {result, units};
}

// ---- listing from the bags -------------------------------------------------------------

ItemUnits BotController::_bot_item_units() {
  ItemUnits out;
  const double cutoff = clock()->now() - 604800;
  for (const auto& held : model->recent_orders(cutoff)) {
    const FlipModel::RecentOrder& order = *held;
    if (order.side != "buy" || order.placed_at < cutoff) continue;
    const auto qty = static_cast<std::int64_t>(order.qty.value_or(0.0));
    keep_largest(out, order.name, qty == 0 ? 1 : qty);
  }
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.side == "buy") keep_largest(out, order.name, order.quantity == 0 ? 1 : order.quantity);
  }
  for (const auto& name : state->get_pending_sells()) {
    if (!find_item(out, name)) out.emplace_back(name, 1);
  }
  return out;
}

BotController::BagCandidates BotController::_bag_candidates(const BagCheck& check) {
  BagCandidates out;
  out.units = _bot_item_units();
  const ItemUnits collected = state->get_collected();
  std::vector<std::string> names;
  for (const auto& [name, units] : out.units) {
    if (!find_item(collected, name)) names.push_back(name);
  }
  if (names.empty()) return out;
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  out.bags = data->get_bag_counts(sorted).value_or(ItemUnits{});
  const double now = clock()->now();
  if (!flips_.last_fills || now - flips_.last_fills_at > 600) {
    flips_.last_fills = std::make_shared<const FillRecords>(data->fill_records().value_or(FillRecords{}));
    flips_.last_fills_at = now;
  }
  const double since = (check.at != 0 ? check.at : now) - 7200;
  std::set<std::string> filled;
  std::map<std::string, double> last_fill;
  for (const FillEntry& fill : flips_.last_fills->buy) {
    if (!fill.purchased || *fill.purchased == 0) continue;
    if (*fill.purchased >= since) filled.insert(fill.name);
    last_fill[fill.name] = std::max(last_fill[fill.name], *fill.purchased);
  }
  std::set<std::string> live;
  if (const auto active = data->get_active_order_names()) {
    live.insert(active->begin(), active->end());
  } else {
    live.insert(names.begin(), names.end());
  }
  const ItemTimes found = check.found.value_or(ItemTimes{});
  std::vector<std::pair<int, std::string>> kept;
  for (const auto& name : names) {
    const int score = (find_item(out.bags, name).value_or(0) > 0 ? 4 : 0) + (filled.count(name) ? 2 : 0) +
                      (live.count(name) ? 0 : 1);
    if (score < 4 && now - find_item(check.tried, name).value_or(0.0) < BAG_RETRY_AFTER) continue;
    if (score < 4) {
      if (const auto when = find_item(found, name)) {
        const auto fill = last_fill.find(name);
        if ((fill == last_fill.end() ? 0.0 : fill->second) <= *when) continue;
      }
    }
    kept.emplace_back(score, name);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& [score, name] : kept) out.names.push_back(name);
  return out;
}

int BotController::_list_from_bags(std::int64_t undercut_steps) {
  const BagCheck check = state->get_bag_check().value_or(BagCheck{});
  const double age = clock()->now() - check.at;
  if (age > BAG_CHECK_MAX_AGE) {
    print(fmt::format("Bag check: {} unidentified item(s) not found in {}h; giving up (the inventory sync still adds "
                      "any it sees in the bags).",
                      check.remaining, static_cast<std::int64_t>(age / 3600)));
    state->clear_bag_check();
    return 0;
  }
  std::int64_t remaining = check.remaining;
  if (remaining <= 0) {
    state->clear_bag_check();
    return 0;
  }
  const BagCandidates candidates = _bag_candidates(check);
  if (candidates.names.empty()) {
    print("Bag check: no bot items left to look for right now.");
    return 0;
  }
  const std::vector<std::string> batch(
      candidates.names.begin(),
      candidates.names.begin() + std::min<std::size_t>(candidates.names.size(), BAG_SCAN_MAX_SEARCHES));
  print(fmt::format("Bag check: {} item(s) were collected without the API's list; looking in the bags for: {}",
                    remaining, join(batch)));
  int listed = 0;
  for (const auto& name : batch) {
    if (remaining <= 0) break;
    if (sell_.listed_this_cycle.count(name)) continue;
    if (page_status(name, sell_.scan, *ui) == "absent") {
      print("Bag check: '" + name + "' is not on the Sell Items page; not searching.");
      state->update_bag_check({.tried = name});
      continue;
    }
    // The bags may hold the player's own units of the item beside the
    // bot's: only units the bot's books hold unsold are listed.
    const std::int64_t own = own_unlisted_units(name);
    if (own <= 0) {
      print("Bag check: the bot's books hold none of '" + name + "' unsold; not listing the units in the bags (not "
            "the bot's).");
      state->update_bag_check({.tried = name});
      continue;
    }
    const std::int64_t cap = std::min(own, std::max<std::int64_t>(1, find_item(candidates.units, name).value_or(1)));
    std::optional<std::int64_t> hint = find_item(candidates.bags, name);
    if (hint && *hint == 0) hint.reset();
    const ListingResult result = _list_from_sell_tab(name, cap, undercut_steps, hint);
    BagCheckUpdate update{.tried = name};
    if (result.status == ListingStatus::listed) update.found = name;
    state->update_bag_check(update);
    if (result.status == ListingStatus::stop) break;
    if (result.status == ListingStatus::listed) {
      sell_.listed_this_cycle.insert(name);
      ++listed;
      --remaining;
      _log_collected(name, result.units);
      print(fmt::format("Bag check: found and listed {} x {}.", result.units, name));
    }
  }
  if (remaining <= 0) {
    print("Bag check: everything collected has been accounted for.");
    state->clear_bag_check();
  } else {
    state->update_bag_check({.remaining = static_cast<double>(remaining)});
  }
  return listed;
}

}  // namespace coinwick
