#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "app/control.h"
#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money(std::int64_t copper) { return UIController::_copper_text(copper); }

}  // namespace

// ---- live orders, set-asides, group cancel ---------------------------------

void BotController::_book_cancel(const std::string& name, const CancelRefund& cancel) {
  for (const std::int64_t price : cancel.prices) {
    state->remove_bot_order(name, "buy", static_cast<double>(price));
    model->record_end(name, "buy", static_cast<double>(price));
  }
  state->clear_active_order(name);
  // The refund is spendable gold again, no longer the item's.
  _note_exposure(name, -cancel.refund);
}

std::optional<std::vector<LiveBotOrder>> BotController::_live_bot_orders() {
  std::vector<BotOrder> candidates = state->order_candidates();
  for (const PendingPlacement& placement : state->get_pending_placements()) {
    candidates.push_back(placement.candidate());
  }
  std::optional<std::vector<LiveBotOrder>> live = data->get_live_bot_orders(candidates);
  if (!live) return live;
  // What this look could not prove is held first: a held placement is not
  // dropped for its age.
  _hold_unproved_orders(*live);
  if (_settle_holds() > 0) state->save();
  _hold_doubted_adoptions(*live);
  _book_pending_placements(*live);
  // An order proved to have filled out unseen is tied to that order's
  // creation: its fills are its own, and no later order takes its place.
  std::vector<StateController::TallyPin> filled_out;
  for (const BotOrder& order : data->filled_out_bot_orders()) {
    filled_out.push_back({order.key(), order.placed_at, *order.order_created, std::nullopt});
  }
  state->pin_tally_watch(filled_out);
  _lift_cancel_blocks(*live);
  if (live->empty()) return live;
  // Each watched order remembers the live order it was seen as, so that the
  // player's order of the same price made near its click is never taken for
  // it once the bot's has sold out or filled.
  std::vector<StateController::TallyPin> pins;
  for (const LiveBotOrder& order : *live) {
    if (order.pending || !order.placed_at || !order.game_created) continue;
    pins.push_back(
        {order.key(), *order.placed_at, *order.game_created, order.order_id, order.filled_at_most, order.shared});
  }
  state->pin_tally_watch(pins);
  const std::vector<std::string> taken = state->adopt_bot_orders(*live);
  if (!taken.empty()) {
    std::vector<std::string> names = taken;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string shown;
    for (size_t i = 0; i < names.size() && i < 8; ++i) shown += (i ? ", " : "") + names[i];
    if (names.size() > 8) shown += fmt::format(" and {} more", names.size() - 8);
    print(fmt::format("Tracking {} standing bot order(s) again (missed by an earlier API read): {}.", taken.size(),
                      shown));
  }
  return live;
}

void BotController::_set_aside(const std::string& kind, const std::string& name, double seconds) {
  Json map = _cooldowns();
  const std::string key = kind + ":" + name;
  Json entry = map.contains(key) && map[key].is_object() ? map[key] : Json::object();
  if (!entry.contains("fails")) entry["fails"] = 0;
  const double until = entry.contains("until") ? pyval::as_float(entry["until"]).value_or(0.0) : 0.0;
  // A set-aside only ever lengthens the wait.
  entry["until"] = std::max(until, clock()->now() + seconds);
  map[key] = entry;
  state->set("item_cooldowns", map);
}

BotController::CancelRefund BotController::_group_cancel(const LiveBotOrder& order) const {
  CancelRefund out;
  // The game cancels every order of the item at once when all are the bot's.
  if (order.same_side_orders > 1 && order.all_ours) {
    for (const auto& [price, units] : order.siblings) {
      out.remaining += units;
      out.refund += price * units;
      out.prices.push_back(price);
    }
    return out;
  }
  std::int64_t units = order.live_quantity.value_or(0);
  if (units == 0) units = order.quantity;
  if (units == 0) units = 1;
  out.remaining = units;
  out.refund = order.price * units;
  out.prices.push_back(order.price);
  return out;
}

bool BotController::_cancel_blocked(const LiveBotOrder& order, const BeatenOrder* beaten) {
  if (order.same_side_orders <= 1 || order.all_ours) return false;
  // The game cancels by row, and the rows show no price: beside an order of
  // the player's the bot's own row cannot be told apart. Trying again every
  // cycle changes nothing, so it is said once; the block lasts while the
  // player's order stands, and buying the item is not set aside for it.
  const bool marked = _cooling("cancel", order.name) != 0;
  if (beaten && reprice_.held_said.insert(order.name).second) {
    const std::int64_t open = order.live_quantity.value_or(0);
    const std::int64_t units = open != 0 ? open : order.quantity;
    const std::string frees = order.same_side_orders == 2 ? "Cancelling one of the two orders by hand frees it"
                                                          : "Cancelling the player's orders on it by hand frees it";
    print(fmt::format("'{}': the bot's buy order of {} x {} stands outbid by a bid of {}, and it cannot be cancelled "
                      "while an order of the player's stands on the item: the account has {} buy orders on it, whose "
                      "rows cannot be told apart. {}; the bot then re-places or cancels its order.",
                      order.name, units, money(order.price), money(beaten->rival), order.same_side_orders, frees));
    status(fmt::format("Outbid and held: the bot's buy order of {} x {} at {} (best bid {}) stands beside your own "
                       "order; cancel one of them by hand to free it.",
                       units, order.name, money(order.price), money(beaten->rival)));
  } else if (!beaten && !marked) {
    print(fmt::format("'{}': the account has {} buy orders on it and not all are the bot's; their rows cannot be told "
                      "apart, so the bot's order is not cancelled while the player's order stands beside it.",
                      order.name, order.same_side_orders));
  }
  if (!marked) _set_aside("cancel", order.name, FOREIGN_ORDER_SET_ASIDE);
  return true;
}

void BotController::_lift_cancel_blocks(const std::vector<LiveBotOrder>& live) {
  std::set<std::string> blocked;
  for (const LiveBotOrder& order : live) {
    if (order.side == "buy" && order.same_side_orders > 1 && !order.all_ours) blocked.insert(order.name);
  }
  std::erase_if(reprice_.held_said, [&](const std::string& name) { return !blocked.count(name); });
  Json map = _cooldowns();
  if (!map.is_object()) return;
  std::vector<std::string> lifted;
  for (const auto& [key, value] : map.items()) {
    if (key.rfind("cancel:", 0) == 0 && !blocked.count(key.substr(7))) lifted.push_back(key);
  }
  if (lifted.empty()) return;
  for (const std::string& key : lifted) {
    // A mark that has lapsed ends without a line.
    if (_cooling("cancel", key.substr(7)) != 0) {
      print("'" + key.substr(7) + "': no order of the player's stands beside the bot's any longer; its order is "
            "looked at again.");
    }
    map.erase(key);
  }
  state->set("item_cooldowns", map);
}

bool BotController::_cancel_untied(const LiveBotOrder& order) {
  const bool group = order.same_side_orders > 1 && order.all_ours;
  if (order.tied && (!group || order.all_tied)) return false;
  print(fmt::format("'{}': its order at {} is not yet tied to the bot by the game's id; it is not cancelled until a "
                    "later look ties it.",
                    order.name, money(order.price)));
  return true;
}

void BotController::_reset_settled_counts(const std::vector<LiveBotOrder>& tops,
                                          const std::vector<BeatenOrder>& beaten) {
  const Json counts = state->get("reprice_counts", Json::object());
  if (!counts.is_object() || counts.empty()) return;
  std::vector<std::string> relists;
  for (const PendingRelist& relist : state->get_pending_relists()) relists.push_back(relist.name);
  const auto listed = [](const auto& list, const std::string& name, const auto& name_of) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return name_of(e) == name; });
  };
  for (const auto& [key, value] : counts.items()) {
    if (key.rfind("buy:", 0) != 0 || pyval::as_float(value).value_or(0.0) == 0.0) continue;
    const std::string name = key.substr(4);
    if (listed(beaten, name, [](const BeatenOrder& b) { return b.order.name; })) continue;
    const bool standing = listed(tops, name, [](const LiveBotOrder& o) { return o.name; });
    // All at the top again, or all gone (not merely cancelled on the way to
    // a re-placement or while set aside): the chase is over.
    if (!standing && (listed(relists, name, [](const std::string& n) { return n; }) || _cooling("buy", name) != 0)) {
      continue;
    }
    state->reset_reprice("buy", name);
  }
}

// ---- the profit gate at live prices ----------------------------------------

std::optional<std::int64_t> BotController::ask_needed(std::optional<std::int64_t> buy_unit) {
  if (!buy_unit || *buy_unit == 0) return std::nullopt;
  const auto pays = [&](std::int64_t ask) {
    return data->flip_ok(static_cast<double>(*buy_unit), static_cast<double>(ask)).ok;
  };
  std::int64_t low = *buy_unit;
  std::int64_t high = 20 * *buy_unit + 2000;
  if (!pays(high)) return std::nullopt;
  while (low < high) {
    const std::int64_t middle = pyval::floor_div(low + high, 2);
    if (pays(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

bool BotController::_buy_is_profitable(const std::string& item_name, const std::optional<ItemMarketPrice>& market,
                                       int steps) {
  const std::int64_t bid = market && market->highest_buy ? *market->highest_buy : 0;
  std::optional<double> ask;
  if (market && market->lowest_sell) ask = static_cast<double>(*market->lowest_sell);
  const FlipCheck check = data->flip_ok(static_cast<double>(bid + steps), ask);
  if (check.ok) return true;
  print("Skipping '" + item_name + "': at live prices, after fees and the price buffer, it " +
        check.reason.value_or("") + ".");
  return false;
}

bool BotController::_reprice_is_profitable(const std::string& name, std::int64_t new_price) {
  const std::optional<ItemMarketPrice> market = data->get_item_market_price(name);
  std::optional<double> ask;
  if (market && market->lowest_sell) ask = static_cast<double>(*market->lowest_sell);
  const FlipCheck check = data->flip_ok(static_cast<double>(new_price), ask);
  if (check.ok) return true;
  print("Not re-placing '" + name + "' at " + money(new_price) + ": after fees and the price buffer it " +
        check.reason.value_or("") + ".");
  return false;
}

// ---- re-placing a buy order ------------------------------------------------

bool BotController::_replace_buy(const std::string& name, std::int64_t price, std::int64_t quantity, bool reprice,
                                 const std::string& how_given, bool rest) {
  const std::string how = !how_given.empty() ? how_given : (reprice ? "outbid" : "exact");
  const std::int64_t max_qty = DataController::MAX_ORDER_QUANTITY;
  if (quantity > max_qty) {
    print(fmt::format("'{}': {} units is more than one order holds; re-placing {}.", name, quantity, max_qty));
    quantity = max_qty;
  }
  print(fmt::format("{} '{}': {} x {}...", reprice ? "Re-placing" : "Placing", name, quantity, money(price)));

  if (!confirm_gold("re-placing '" + name + "'", false)) {
    print("RELIST FAILED: gold could not be confirmed on screen; the order stays cancelled and the item will be "
          "bought again later.");
    return false;
  }
  const std::optional<std::int64_t> ceiling = spending_ceiling();
  const std::int64_t cost = price * quantity;
  if (!ceiling || cost > *ceiling) {
    const std::int64_t units = pyval::floor_div(ceiling.value_or(0), std::max<std::int64_t>(1, price));
    if (units < 1) {
      print(fmt::format("RELIST FAILED: {} needed but only {} is spendable above the {:.0f}g reserve (refund not "
                        "collected yet?). Gold pouch: {}.",
                        money(cost), money(std::max<std::int64_t>(0, ceiling.value_or(0))), gold_.reserve,
                        _gold_text()));
      return false;
    }
    print(fmt::format("Only {} unit(s) fit above the reserve; re-placing {} instead of {}.", units, units, quantity));
    quantity = units;
  }
  // A later order of a split is placed after the earlier ones, and the
  // player may have spent from the purse meanwhile: it is held to the item's
  // and its type's shares again, at the gold just confirmed.
  if (rest) {
    portfolio_.exposure = _portfolio_exposure();
    if (const auto room = _units_within_shares(name, price); room && *room < quantity) {
      if (*room < 1) {
        print(fmt::format("RELIST FAILED: '{}' or its type already holds its share of the gold in play; the {} "
                          "unit(s) of this order are not placed.",
                          name, quantity));
        return false;
      }
      print(fmt::format("Only {} unit(s) fit the share of the gold in play of '{}' or its type; placing {} instead "
                        "of {}.",
                        *room, name, *room, quantity));
      quantity = *room;
    }
  }
  if (!ensure_trading_post_open()) {
    print("RELIST FAILED: the trading post is not open and did not reopen.");
    return false;
  }
  ui->clear_transactions_search();
  if (!ensure_tab("buyitems.png")) {
    print("RELIST FAILED: could not switch to Buy Items (active tab reads as " +
          ui->detect_active_tab().value_or("None") + ").");
    return false;
  }
  if (!ui->close_trade_window()) {
    print("RELIST FAILED: an open trade window would not close.");
    return false;
  }
  if (!ui->type_and_search("searchbox.png", name)) {
    print("RELIST FAILED: could not type '" + name + "' into the Buy Items search box.");
    return false;
  }
  human_like_delay(1.0, 1.8);
  if (!ui->open_item_from_results(name, results_region())) {
    print("RELIST FAILED: '" + name + "' did not open from the Buy Items results.");
    return false;
  }
  const std::optional<ItemMarketPrice> market = data->get_item_market_price(name);
  // Figures of an earlier placement must not stand in for this one's.
  ui->last_order_unit = 0;
  ui->last_order_quantity = 0;
  ui->last_order_total = 0;
  ui->last_order_at = 0;
  UIController::BuyAtRequest request;
  request.item_name = name;
  request.price = price;
  request.quantity = quantity;
  request.market = market;
  request.max_order_copper = spending_ceiling();
  request.min_live_ask = ask_needed(price);
  request.exact = how == "exact" || how == "match";
  request.match_top = how == "match";
  // The dialog places one step above the top bid it shows, which may stand
  // above the web API's bid the caller checked: the profit gate and the
  // order budget are asked again at that price.
  const std::int64_t budget = data->order_budget_for(name).first;
  request.price_check = [&, ceiling = request.max_order_copper](std::int64_t unit, std::int64_t units) {
    return _units_at_screen_price(name, market, unit, units, budget, ceiling, "re-place");
  };
  std::optional<PendingPlacement> noted;
  request.before_submit = _placement_note(name, "buy", PlacementKind::replacement, noted, std::nullopt, reprice);

  std::int64_t unit = price;
  std::int64_t placed_qty = quantity;
  // The order is booked the moment the game took it: a stop while the
  // dialog closes must not leave an order standing that the bot does not
  // know of.
  const auto book = [&] {
    if (ui->last_order_unit > 0) unit = ui->last_order_unit;
    if (ui->last_order_quantity > 0) placed_qty = ui->last_order_quantity;
    const std::int64_t total = ui->last_order_total != 0 ? ui->last_order_total : unit * placed_qty;
    const double clicked_at = ui->last_order_at > 0 ? ui->last_order_at : clock()->now();
    state->in_one_save([&] {
      record_spend(total);
      // The next order of the same pass sees this one in the item's share.
      _note_exposure(name, total);
      state->add_bot_order(name, "buy", static_cast<double>(unit), static_cast<double>(placed_qty), clicked_at);
      state->add_active_order(name);
      if (reprice) state->bump_reprice("buy", name);
    });
    const MarketSnapshot snap = _journal_snapshot(name);
    model->record_order(name, snap.item_id != 0 ? std::optional<std::int64_t>(snap.item_id) : std::nullopt, "buy", static_cast<double>(unit), static_cast<double>(placed_qty), snap,
                        state->order_tier(name), clicked_at, state->bid_since(name));
  };
  const std::int64_t placements_before = ui->placements;
  bool placed = false;
  try {
    placed = ui->place_buy_order_at(request);
  } catch (...) {
    if (ui->placements != placements_before) {
      book();
    } else {
      _drop_unclicked_placement_note(noted);
    }
    throw;
  }
  if (placed) {
    book();
  } else {
    _drop_refused_placement_note(noted);
  }
  ui->close_trade_window();

  if (!placed) {
    if (reprice) {
      print("RELIST FAILED: the order dialog for '" + name + "' did not complete; it stays cancelled.");
    } else if (rest) {
      print(fmt::format("RELIST FAILED: the order dialog for '{}' did not complete; {} unit(s) of its cancelled "
                        "orders stay cancelled.",
                        name, quantity));
    } else {
      print("Top-up for '" + name + "' not placed (nothing was cancelled).");
    }
    return false;
  }
  print(fmt::format("Re-placed '{}': {} x {}.", name, placed_qty, money(unit)));
  if (reprice) {
    status("Updated the buy order for " + name + ".");
  } else if (how == "outbid") {
    status(fmt::format("Buy order placed: {} x {}.", placed_qty, name));
  } else {
    status(fmt::format("Second buy order placed: {} x {}.", placed_qty, name));
  }
  return true;
}

// ---- pending relists -------------------------------------------------------

int BotController::_retry_pending_relists() {
  std::vector<PendingRelist> records = state->get_pending_relists();
  if (records.empty()) return 0;
  std::string names;
  for (size_t i = 0; i < records.size(); ++i) names += (i ? ", " : "") + records[i].name;
  print(fmt::format("{} cancelled order(s) waiting to be re-placed: {}", records.size(), names));
  std::stable_sort(records.begin(), records.end(), [this](const PendingRelist& a, const PendingRelist& b) {
    return priority_key(a.name) < priority_key(b.name);
  });
  const std::vector<std::string> active = state->get_active_orders();
  int placed = 0;
  for (const PendingRelist& record : records) {
    const std::string& name = record.name;
    const double age = clock()->now() - record.at;
    if (age > PENDING_RELIST_MAX_AGE || record.attempts >= PENDING_RELIST_MAX_ATTEMPTS ||
        state->is_blacklisted(name)) {
      print(fmt::format("Dropping the pending relist of '{}' ({} min old, {} attempt(s)).", name,
                        static_cast<std::int64_t>(age / 60), record.attempts));
      state->clear_pending_relist(name);
      continue;
    }
    if (std::find(active.begin(), active.end(), name) != active.end()) {
      state->clear_pending_relist(name);
      continue;
    }
    // Submitted just before a stop, and not listed by the web API yet: its
    // adoption clears the relist, or the note's end lets it be tried again.
    if (_placement_pending(name, "buy")) {
      print("Not re-placing '" + name + "' yet: an order placed for it is not listed by the web API yet.");
      continue;
    }
    if (const auto why = _buy_gate(name)) {
      print("Not re-placing '" + name + "': " + *why + ".");
      continue;
    }
    const std::optional<ItemMarketPrice> market = data->get_item_market_price(name);
    if (!market || !market->highest_buy || *market->highest_buy == 0) continue;
    const std::int64_t price = *market->highest_buy + 1;
    if (!_reprice_is_profitable(name, price)) {
      state->clear_pending_relist(name);
      continue;
    }
    const std::int64_t budget = data->order_budget_for(name).first;
    if (budget < price) {
      print(fmt::format("Not re-placing '{}': one unit at {} is more than its {} order budget.", name, money(price),
                        money(budget)));
      state->clear_pending_relist(name);
      continue;
    }
    std::int64_t quantity = std::max<std::int64_t>(1, std::min(record.quantity, budget / price));
    // Units the item's or its type's share of the gold in play has no room
    // for are left out; with no room at all the gate below says why.
    if (const auto room = _units_within_shares(name, price); room && *room >= 1 && *room < quantity) {
      print(fmt::format("Re-placing {} of the {} unit(s) of '{}': the rest would take it or its type past its share "
                        "of the gold in play.",
                        *room, quantity, name));
      quantity = *room;
    }
    if (const auto why = _buy_gate(name, false, nullptr, price * quantity)) {
      print("Not re-placing '" + name + "': " + *why + ".");
      continue;
    }
    state->bump_pending_relist(name);
    if (_replace_buy(name, price, quantity)) {
      state->clear_pending_relist(name);
      ++placed;
    }
  }
  return placed;
}

// ---- unchased cancels and refund collection --------------------------------

bool BotController::_cancel_unchased(const BeatenOrder& entry) {
  const LiveBotOrder& order = entry.order;
  const std::string& name = order.name;
  if (_cancel_untied(order)) return false;
  const CancelRefund cancel = _group_cancel(order);
  if (!ensure_trading_post_open() || !ensure_tab("mytrans.png")) return false;
  print(fmt::format("Cancelling '{}' ({} unit(s), {}): outbid and no longer worth chasing; the gold goes to other "
                    "flips.",
                    name, cancel.remaining, money(cancel.refund)));
  if (!ui->cancel_transaction(name, "buy", order.price, order.same_side_orders, order.all_ours)) {
    print("Could not cancel '" + name + "'; it is retried next pass.");
    return false;
  }
  _book_cancel(name, cancel);
  state->reset_bid_since(name);
  _set_aside("buy", name, UNCHASED_SET_ASIDE);
  status("Cancelled an outbid buy order no longer worth it: " + name + ".");
  pacing_.refund_pending = true;
  // The delivery counter is read from the Home tab; the cancel left My
  // Transactions showing.
  ensure_tab("home.png");
  collect_cancel_refund(cancel.refund);
  pacing_.more_to_buy = true;
  buy_.at_gold_cap = false;
  return true;
}

bool BotController::_collect_after_cancel(std::optional<std::int64_t> refund, std::int64_t cost, double settle,
                                          const std::vector<double>& waits) {
  pacing_.pending_refund_copper += refund.value_or(0);
  pacing_.refund_pending = true;
  clock()->sleep(settle);
  // The delivery counter is read from the Home tab; the cancel left My
  // Transactions showing.
  ensure_tab("home.png");
  const std::optional<int> count = ui->read_delivery_item_count();
  if (count && *count == 0) return collect_cancel_refund(0, 0.0);
  if (run_take_all_cycle()) return true;
  for (const double wait : waits) {
    const std::optional<std::int64_t> headroom = headroom_copper();
    if (headroom && *headroom >= cost) {
      print("The purse already covers the re-placement; the refund is collected with the next Take All.");
      return false;
    }
    print("Waiting " + pyval::float_text(wait) + "s for the delivery API to list the box before collecting the "
          "refund...");
    clock()->sleep(wait);
    if (run_take_all_cycle()) return true;
  }
  print("The delivery box could not be collected yet; the refund stays in it for the next Take All.");
  return false;
}

// ---- the reprice pass ------------------------------------------------------

int BotController::run_reprice_cycle() { return run_reprice_cycle(std::nullopt); }

int BotController::run_reprice_cycle(std::optional<std::int64_t> max_reprices) {
  if (!tabs_.transactions_enabled) {
    print("My Transactions is disabled; leaving orders to be outbid.");
    return 0;
  }
  if (!max_reprices) {
    const Json& cfg = data->config;
    max_reprices = 10;
    if (cfg.is_object() && cfg.contains("max_reprices_per_pass")) {
      if (const auto number = pyval::as_float(cfg["max_reprices_per_pass"])) {
        max_reprices = static_cast<std::int64_t>(std::trunc(*number));
      }
    }
  }
  // Before the relists: an order the game took unbooked would otherwise be
  // placed a second time.
  _adopt_pending_placements();
  // The shares of the gold in play as they stand now: the last pass's
  // snapshot has missed every fill, sale and cancel since.
  portfolio_.exposure = _portfolio_exposure();
  _retry_pending_relists();
  if (state->get_bot_orders().empty()) {
    print("No bot-placed orders to watch.");
    return 0;
  }
  const std::optional<std::vector<LiveBotOrder>> live = _live_bot_orders();
  if (!live) {
    print("Could not read the live order book; not repricing this pass.");
    return 0;
  }
  std::vector<LiveBotOrder> live_buys;
  for (const LiveBotOrder& order : *live) {
    if (order.side == "buy") live_buys.push_back(order);
  }
  // An order held as not told apart from the player's stays recorded: the
  // next look decides it.
  std::vector<LiveBotOrder> standing = *live;
  for (const BotOrder& held : data->held_bot_orders()) {
    if (held.pending) continue;
    LiveBotOrder mark;
    mark.name = held.name;
    mark.side = held.side;
    mark.price = held.price;
    mark.placed_at = held.placed_at;
    standing.push_back(std::move(mark));
  }
  state->prune_bot_orders(standing);
  // The bot's highest order stands for its item, which is taken up (and
  // named in the log) once however many orders it holds. An item whose
  // order cannot be told apart from the player's is checked all the same:
  // its block is said once, and no line says it still holds the top bid.
  std::vector<LiveBotOrder> tops;
  for (const LiveBotOrder& order : live_buys) {
    const auto it =
        std::find_if(tops.begin(), tops.end(), [&](const LiveBotOrder& top) { return top.name == order.name; });
    if (it == tops.end()) {
      tops.push_back(order);
    } else if (order.price > it->price) {
      *it = order;
    }
  }
  const std::optional<std::vector<BeatenOrder>> read = data->read_beaten_orders(tops, REPRICE_MARGIN);
  std::vector<BeatenOrder> stale = read.value_or(std::vector<BeatenOrder>{});
  // Where the top bid is the bot's own, an order of the bot's under it may
  // still stand under a rival's (the rival level with the bot's top order):
  // the item's book without the bot's units tells the best bid of the
  // others, and the highest order under it is the item's outbid entry. The
  // bot's own orders are no rivals.
  bool books_read = true;
  if (read) {
    const auto beaten = [&stale](const std::string& name) {
      return std::any_of(stale.begin(), stale.end(), [&](const BeatenOrder& b) { return b.order.name == name; });
    };
    std::vector<const LiveBotOrder*> checked;  // the tops of the items looked at
    std::vector<LiveBotOrder> their_orders;     // every order of the bot's on them
    for (const LiveBotOrder& top : tops) {
      if (beaten(top.name) || std::none_of(live_buys.begin(), live_buys.end(), [&](const LiveBotOrder& order) {
            return order.name == top.name && order.price < top.price;
          })) {
        continue;
      }
      checked.push_back(&top);
      for (const LiveBotOrder& order : live_buys) {
        if (order.name == top.name) their_orders.push_back(order);
      }
    }
    const std::optional<std::map<std::int64_t, std::int64_t>> rivals =
        checked.empty() ? std::map<std::int64_t, std::int64_t>{} : data->read_rival_bids(their_orders);
    for (const LiveBotOrder* top : checked) {
      if (!rivals || !rivals->count(top->item_id)) {
        books_read = false;
        continue;
      }
      const std::int64_t rival = rivals->at(top->item_id);
      const LiveBotOrder* highest = nullptr;
      for (const LiveBotOrder& order : their_orders) {
        if (order.name != top->name || rival - order.price < REPRICE_MARGIN) continue;
        if (!highest || order.price > highest->price) highest = &order;
      }
      if (!highest) continue;
      const std::int64_t gap = rival - highest->price;
      print(fmt::format("  buy '{}': ours {} (under the bot's own {}), rival {} ({:+d}c) -> would re-place at {}",
                        top->name, highest->price, top->price, rival, gap, rival + 1));
      stale.push_back({*highest, rival, gap, rival + 1});
    }
    _reset_settled_counts(tops, stale);
  }
  // Units the top-earner road held back for an item whose orders still
  // stand at the top bid: no outbid re-placement takes them in, so this pass
  // re-places the item's orders with them added, through every gate below.
  // A refusal leaves those orders as they stand. Only orders proved the
  // bot's and fully tracked are cancelled for it: every live order of the
  // item tied by id to a booked record, none held, noted or to be relisted.
  std::vector<BeatenOrder> fill_ups;
  if (read) {
    const std::vector<BotOrder> candidates = state->order_candidates();
    const std::vector<PendingPlacement> notes = state->get_pending_placements();
    const std::vector<PendingRelist> relists = state->get_pending_relists();
    for (const auto& [name, waiting] : reprice_.waiting) {
      const auto named = [&name](const auto& e) { return e.name == name; };
      if (std::any_of(stale.begin(), stale.end(), [&](const BeatenOrder& b) { return b.order.name == name; })) continue;
      const auto top = std::find_if(tops.begin(), tops.end(), named);
      if (top == tops.end()) continue;
      // Why the item's orders are not proved the bot's and tracked, if not.
      std::optional<std::string> unproved;
      const auto fails = [&unproved](bool failed, const char* why) {
        if (failed && !unproved) unproved = why;
      };
      fails(top->same_side_orders > 1 && !top->all_ours, "not all of them are the bot's");
      std::set<std::int64_t> live_ids;
      for (const LiveBotOrder& mine : live_buys) {
        if (mine.name != name) continue;
        fails(!mine.order_id || mine.pending, "a live order is not tied to a booked one");
        if (mine.order_id) live_ids.insert(*mine.order_id);
      }
      fails(static_cast<std::int64_t>(live_ids.size()) != top->same_side_orders, "the live orders are not all read");
      std::set<std::int64_t> booked_ids;
      for (const BotOrder& record : candidates) {
        if (record.name != name || record.side != "buy") continue;
        // A watched order with no record and no live order is past: once
        // every live order is tied to a record, it stands for none of them.
        if (record.watch && !(record.order_id && live_ids.count(*record.order_id))) continue;
        fails(record.watch || record.noted, "a record is not booked");
        fails(record.held, "a record is held");
        fails(!record.order_id || !booked_ids.insert(*record.order_id).second, "a record is not tied to one live order");
      }
      fails(booked_ids != live_ids, "the records and the live orders differ");
      fails(std::any_of(notes.begin(), notes.end(), named), "a placement is noted");
      fails(std::any_of(relists.begin(), relists.end(), named), "a re-placement is pending");
      const auto& held = data->held_bot_orders();
      fails(std::any_of(held.begin(), held.end(), named), "an order is held");
      if (unproved) {
        print(fmt::format("Not re-placing '{}' for its {} held-back unit(s): {}, so its orders stand as they are.",
                          name, waiting.units, *unproved));
        continue;
      }
      fill_ups.push_back({*top, 0, 0, top->price});
    }
  }
  if (stale.empty() && fill_ups.empty()) {
    // Bids that could not be read are not said to be beaten by none.
    if (!read || !books_read) {
      print(fmt::format("Bid check: the best bids on the {} bot buy order(s) could not all be read; nothing is "
                        "repriced this pass.",
                        live_buys.size()));
      return 0;
    }
    print(fmt::format("Bid check: all {} bot buy order(s) are still the highest bid (or within {}c of it); nothing "
                      "to reprice.",
                      live_buys.size(), REPRICE_MARGIN - 1));
    return 0;
  }
  if (!stale.empty()) print(fmt::format("{} bot buy order(s) outbid by {}c or more.", stale.size(), REPRICE_MARGIN));
  std::stable_sort(stale.begin(), stale.end(), [this](const BeatenOrder& a, const BeatenOrder& b) {
    return priority_key(a.order.name) < priority_key(b.order.name);
  });
  std::set<std::string> filling;
  for (BeatenOrder& entry : fill_ups) {
    filling.insert(entry.order.name);
    stale.push_back(std::move(entry));
  }

  std::int64_t repriced = 0;
  int dropped = 0;
  std::vector<std::string> done_names;
  // An outbid order that is not chased is cancelled, so that its gold does
  // not sit behind a rival's bid; false when the pass must stop.
  const auto drop = [&](const BeatenOrder& entry) {
    if (dropped >= MAX_UNCHASED_CANCELS) return true;
    if (_cancel_unchased(entry)) {
      ++dropped;
    } else if (ui->cancel_alarm) {
      print("Stopping the reprice pass after the cancel alarm.");
      return false;
    }
    return true;
  };
  for (const BeatenOrder& entry : stale) {
    const LiveBotOrder& order = entry.order;
    const std::string& name = order.name;
    if (repriced >= *max_reprices) {
      print("Reprice budget reached for this pass.");
      break;
    }
    if (std::find(done_names.begin(), done_names.end(), name) != done_names.end()) continue;
    done_names.push_back(name);
    const bool fill_up = filling.count(name) > 0;
    // Every refusal below leaves the order under a rival's bid unless it is
    // cancelled: the pass cancels it, with the refusal's reason. Orders
    // re-placed only for held-back units stand at the top bid: they stay.
    const auto refuse = [&](const std::string& why) {
      if (fill_up) {
        print(fmt::format("Not re-placing '{}' for its held-back units: {}; its orders stand at the top bid.", name,
                          why));
        return true;
      }
      if (dropped >= MAX_UNCHASED_CANCELS) {
        print(fmt::format("Not repricing '{}': {}; this pass has cancelled {} order(s) already, so it is cancelled "
                          "on the next.",
                          name, why, dropped));
        return true;
      }
      print("Not repricing '" + name + "': " + why + "; cancelling its order rather than leaving it outbid.");
      return drop(entry);
    };
    // An item the bot's own rules keep it from buying is not chased, and
    // its outbid order is not left under the rival's bid either: once it is
    // proved the bot's, it is cancelled with the reason.
    std::optional<std::string> kept_off;
    if (state->is_blacklisted(name)) {
      kept_off = "blacklisted as low traction";
    } else if (const std::int64_t left = _cooling("buy", name); left != 0) {
      kept_off = fmt::format("set aside from buying for another {} min", left / 60);
    }
    if (_cancel_blocked(order, &entry)) continue;
    if (kept_off) {
      if (!refuse(*kept_off)) break;
      continue;
    }
    std::int64_t cap = MAX_REPRICES_PER_ORDER;
    if (tier_of(name) == "core") {
      const Json settings = portfolio_settings();
      std::int64_t extra = 2;
      if (settings.is_object() && settings.contains("core_extra_reprices")) {
        extra = static_cast<std::int64_t>(pyval::as_float(settings["core_extra_reprices"]).value_or(2.0));
      }
      cap += extra;
    }
    if (!fill_up && state->reprice_count("buy", name) >= cap) {
      print(fmt::format("'{}' has already been repriced {} times; cancelling it rather than leaving it outbid.", name,
                        cap));
      if (!drop(entry)) break;
      continue;
    }
    const std::int64_t new_price = entry.new_price;
    if (!_reprice_is_profitable(name, new_price)) {
      if (fill_up) continue;
      if (!drop(entry)) break;
      continue;
    }
    // The depth filters judge the market's book: the bot's own units bid on
    // the item are not the market's demand.
    std::int64_t own_units = 0;
    for (const LiveBotOrder& mine : live_buys) {
      if (mine.name != name) continue;
      const std::int64_t open = mine.live_quantity.value_or(0);
      own_units += open != 0 ? open : mine.quantity;
    }
    std::optional<std::string> gate_refusal;
    {
      const MarketSnapshots read_books = data->market_snapshots({name});
      const MarketSnapshot* book = read_books.find(name);
      if (!book) {
        gate_refusal = _buy_gate(name, true);
      } else {
        const MarketSnapshot market_book = _book_without_own(*book, own_units);
        gate_refusal = _buy_gate(name, true, &market_book);
      }
    }
    if (gate_refusal) {
      if (!refuse(*gate_refusal)) break;
      continue;
    }
    const CancelRefund cancel = _group_cancel(order);
    const std::int64_t budget = data->order_budget_for(name).first;
    if (budget < new_price) {
      if (!refuse(fmt::format("one unit at {} is more than its {} order budget", money(new_price), money(budget)))) {
        break;
      }
      continue;
    }
    const std::int64_t budget_qty = budget / std::max<std::int64_t>(1, new_price);
    // The units the cancel takes off go back on as the fewest orders that
    // hold them: each holds what the item's budget buys at the new price,
    // within the game's largest order, and never more orders than the
    // cancel takes off. Every order costs a dialog on screen.
    const std::int64_t per_order = std::min(budget_qty, DataController::MAX_ORDER_QUANTITY);
    const auto orders = static_cast<std::int64_t>(std::max<std::size_t>(1, cancel.prices.size()));
    std::int64_t quantity = std::min(std::max<std::int64_t>(1, cancel.remaining), per_order * orders);
    if (!confirm_gold("repricing '" + name + "'", true)) {
      print("Ending the reprice pass: gold could not be confirmed.");
      break;
    }
    std::optional<std::int64_t> headroom = headroom_copper();
    if (!headroom) {
      print("Gold balance unknown; not repricing '" + name + "'.");
      continue;
    }
    // The shares are taken from the gold just confirmed: a snapshot from
    // before the player spent by hand would judge the item against gold
    // that is gone.
    portfolio_.exposure = _portfolio_exposure();
    // The units go back on at the new price, with the gold the cancel frees:
    // what the re-placement adds to the item and its type (the new orders
    // less the refund) stays within their shares of the gold in play. Units
    // that do not fit are not re-placed; their gold stays free.
    const std::optional<std::int64_t> share_room = _units_within_shares(name, new_price, cancel.refund);
    if (share_room && *share_room < quantity) {
      if (*share_room < 1) {
        if (!refuse(fmt::format("at {} its units would take it or its type past its share of the gold in play",
                                money(new_price)))) {
          break;
        }
        continue;
      }
      print(fmt::format("Repricing '{}': {} of its {} unit(s) fit its share of the gold in play at {}; the rest are "
                        "not re-placed.",
                        name, *share_room, quantity, money(new_price)));
      quantity = *share_room;
    }
    // No order is cancelled that could not be placed again at once: the
    // units are cut to what the purse and the refund pay for.
    const std::int64_t payable = std::max<std::int64_t>(0, *headroom + cancel.refund) / std::max<std::int64_t>(1, new_price);
    if (payable < quantity) {
      if (payable < 1) {
        if (!refuse(fmt::format("one unit at {} needs more than the {} available above the {:.0f}g reserve "
                                "(including the {} refund)",
                                money(new_price), money(std::max<std::int64_t>(0, *headroom + cancel.refund)),
                                gold_.reserve, money(cancel.refund)))) {
          break;
        }
        continue;
      }
      print(fmt::format("Repricing '{}': {} of its {} unit(s) fit the gold above the {:.0f}g reserve (including the "
                        "{} refund).",
                        name, payable, quantity, gold_.reserve, money(cancel.refund)));
      quantity = payable;
    }
    // No two of the orders hold the same units: placed back to back at
    // one price, they are told apart by the units each was made with. What
    // sizes so told apart cannot hold within the orders cancelled is not
    // re-placed.
    const auto held_by = [per_order](std::int64_t parts) { return distinct_order_capacity(per_order, parts); };
    const auto split = [&](std::int64_t units) {
      std::int64_t count = 1;
      while (count < orders && count < per_order && held_by(count) < units) ++count;
      // The largest first; the smallest ones give way to what is not there.
      std::vector<std::int64_t> out;
      for (std::int64_t k = 0; k < count; ++k) out.push_back(per_order - k);
      std::int64_t excess = held_by(count) - std::min(units, held_by(count));
      for (std::int64_t k = count - 1; k >= 0 && excess > 0; --k) {
        const std::int64_t floor = k + 1 < count ? out[static_cast<std::size_t>(k + 1)] + 1 : 1;
        const std::int64_t cut = std::min(excess, out[static_cast<std::size_t>(k)] - floor);
        out[static_cast<std::size_t>(k)] -= cut;
        excess -= cut;
      }
      return out;
    };
    std::vector<std::int64_t> parts = split(quantity);
    const std::int64_t cost = new_price * quantity;
    // Units the top-earner road held back for the item fill the room the
    // new orders leave, from gold beyond what that road keeps idle: as many
    // orders as the cancel takes off (within the cap of orders an item
    // holds) have the room the road counted.
    std::int64_t added = 0;
    std::int64_t held_back = 0;
    if (const auto waiting = reprice_.waiting.find(name); waiting != reprice_.waiting.end()) {
      held_back = waiting->second.units;
      const std::size_t slots =
          std::max(parts.size(), std::min(cancel.prices.size(), static_cast<std::size_t>(MAX_BUY_ORDERS_PER_ITEM)));
      const std::int64_t room = held_by(static_cast<std::int64_t>(slots)) - quantity;
      const double spare = static_cast<double>(*headroom + cancel.refund - cost) - waiting->second.keep;
      const auto affordable = spare > 0 ? static_cast<std::int64_t>(spare / static_cast<double>(new_price)) : 0;
      const std::int64_t share_left = share_room ? *share_room - quantity : waiting->second.units;
      added = std::max<std::int64_t>(0, std::min({waiting->second.units, room, affordable, share_left}));
      reprice_.waiting.erase(waiting);
      // They are bought new, so every gate of a new order holds for them
      // (the unsold wait among them), not only the re-placement's. No order
      // they go in holds more than the budget buys; their shares of the gold
      // in play are counted above.
      if (added > 0) {
        if (const auto why = _buy_gate(name, false, nullptr, std::min(added, per_order) * new_price, true)) {
          if (fill_up) {
            refuse(*why);
            continue;
          }
          print(fmt::format("Repricing '{}': the {} unit(s) held back for it are not added: {}.", name, added, *why));
          added = 0;
        }
      }
      parts = split(quantity + added);
    }
    // A re-placement of orders no rival beat costs a cancel per order: it
    // is made for all the units held back, and no less than a minimum order.
    if (fill_up && added < held_back) {
      refuse(fmt::format("only {} of the {} unit(s) held back for it fit beside its orders", added, held_back));
      continue;
    }
    if (fill_up && added * new_price < data->min_order_copper()) {
      refuse(fmt::format("{} unit(s) fit beside its orders, under the {} minimum order", added,
                         money(data->min_order_copper())));
      continue;
    }
    if (_cancel_untied(order)) continue;
    if (!ensure_trading_post_open()) break;
    if (!ensure_tab("mytrans.png")) {
      print("Could not open My Transactions; ending the reprice pass.");
      break;
    }
    if (fill_up) {
      print(fmt::format("Re-placing '{}' for the {} unit(s) held back for it: its {} order(s) at the top bid are "
                        "cancelled and placed again as {} with them added.",
                        name, added, cancel.prices.size(), parts.size() == 1 ? "one" : std::to_string(parts.size())));
    } else if (cancel.prices.size() > 1) {
      print(fmt::format("Repricing '{}': its {} orders are cancelled and re-placed as {}.", name,
                        cancel.prices.size(), parts.size() == 1 ? "one" : std::to_string(parts.size())));
    }
    if (added > 0 && !fill_up) {
      print(fmt::format("Repricing '{}': the {} unit(s) held back for it go in with the re-placed units.", name,
                        added));
    }
    if (!ui->cancel_transaction(name, "buy", order.price, order.same_side_orders, order.all_ours)) {
      print("Could not cancel the '" + name + "' " + order.side + " order; leaving it.");
      if (ui->cancel_alarm) {
        print("Stopping the reprice pass after the cancel alarm.");
        break;
      }
      continue;
    }
    _book_cancel(name, cancel);
    // Written before anything that can stop the pass, so that a cancelled
    // order always has its way back; cleared once the new one is booked.
    state->add_pending_relist(name, static_cast<double>(quantity), static_cast<double>(order.price));
    const bool collected = _collect_after_cancel(cancel.refund, cost + new_price * added);
    headroom = headroom_copper();
    if (!collected && headroom && *headroom < cost) {
      print("'" + name + "' will be re-placed on the next pass, once its refund has been collected.");
      continue;
    }
    // Not a chase: the re-placement does not count against the reprice
    // limit. With the item's orders cancelled, the top bid the dialog shows
    // is the market's, under theirs: the one order goes one step over it,
    // as a reprice does (a match of the cancelled price finds nothing to
    // match, and the item would be left with no order at all).
    if (!(fill_up ? _replace_buy(name, new_price, parts.front(), false, "outbid", true)
                  : _replace_buy(name, new_price, parts.front()))) {
      print("'" + name + "' will be re-placed on the next pass.");
      continue;
    }
    state->clear_pending_relist(name);
    ++repriced;
    // What a placement took: it may hold fewer units than asked when the
    // purse held less.
    const auto placed_units = [&](std::int64_t asked) {
      return ui->last_order_quantity > 0 ? std::min(asked, ui->last_order_quantity) : asked;
    };
    // Units the split could not hold in orders of distinct sizes were not
    // placed either.
    std::int64_t missing = quantity + added - std::accumulate(parts.begin(), parts.end(), std::int64_t{0}) +
                           parts.front() - placed_units(parts.front());
    // The first order set the new top bid; the others join it there rather
    // than outbid the bot's own order.
    const std::int64_t unit = ui->last_order_unit > 0 ? ui->last_order_unit : new_price;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (!_replace_buy(name, unit, parts[i], false, "match", true)) {
        // The rest would fail alike; they are not tried one by one.
        for (size_t j = i; j < parts.size(); ++j) missing += parts[j];
        break;
      }
      missing += parts[i] - placed_units(parts[i]);
    }
    // The held-back units are the first to go short: they were never on
    // an order.
    missing = std::max<std::int64_t>(0, missing - added);
    if (missing > 0) {
      // A pending relist stands for an item with no order left, and the item
      // now has one: the rest is not queued to be placed later, where it
      // could land beside orders placed meanwhile. Its gold stays free.
      print(fmt::format("'{}': {} unit(s) of the cancelled orders were not re-placed; their gold stays free for "
                        "other flips.",
                        name, missing));
    }
  }
  ensure_tab("home.png");
  print(fmt::format("Reprice cycle complete: {} order(s) re-placed.", repriced));
  return static_cast<int>(repriced);
}

}  // namespace coinwick
