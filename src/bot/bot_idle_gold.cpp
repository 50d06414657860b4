// Gold still idle after the buy cycle: orders on the items that earned the
// most per day by the ledger, then second orders one copper under the bot's
// own bid on planned items and proven winners.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money(double copper) { return UIController::_copper_text(static_cast<std::int64_t>(copper)); }

// A setting converted where it is used; a value that does not convert is
// the user's to fix, so it is reported rather than guessed.
double real_setting(const Json& cfg, const char* key) {
  const Json& value = cfg.contains(key) ? cfg[key] : Json();
  const std::optional<double> number = pyval::as_float(value);
  if (!number) throw ParseError(fmt::format("top_earners.{} is not a number: {}", key, pyval::repr(value)));
  return *number;
}
std::int64_t whole_setting(const Json& cfg, const char* key) {
  return static_cast<std::int64_t>(std::trunc(real_setting(cfg, key)));
}


// The big tier's idle gold in copper: what the idle-gold passes leave alone.
double idle_keep(const Json& flip) {
  double gold = 20.0;
  if (flip.is_object() && flip.contains("big") && flip["big"].is_object() && flip["big"].contains("idle_gold")) {
    gold = pyval::as_float(flip["big"]["idle_gold"]).value_or(20.0);
  }
  return gold * 10000.0;
}

// The bot's own buy orders on an item that the live orders do not show
// yet: placements noted and not confirmed (no Success seen, or the web API
// not listing them yet), and booked orders beyond those the live orders
// join at their price (the web API lists a new order late). They are on
// order, and their bid is the bot's own.
struct Unlisted {
  std::int64_t orders = 0;
  std::int64_t booked_units = 0;
  std::int64_t noted_units = 0;
  std::int64_t best = 0;
};

Unlisted unlisted_own(const std::string& name, const std::vector<LiveBotOrder>& live,
                      const std::vector<BotOrder>& booked, const std::vector<PendingPlacement>& notes) {
  Unlisted out;
  std::map<std::int64_t, std::int64_t> seen;  // live orders of the item by price
  for (const LiveBotOrder& order : live) {
    if (order.name == name && order.side == "buy") ++seen[order.price];
  }
  for (const BotOrder& order : booked) {
    if (order.name != name || order.side != "buy") continue;
    if (auto it = seen.find(order.price); it != seen.end() && it->second > 0) {
      --it->second;
      continue;
    }
    ++out.orders;
    out.booked_units += order.quantity;
    out.best = std::max(out.best, order.price);
  }
  for (const PendingPlacement& note : notes) {
    if (note.name != name || note.side != "buy") continue;
    ++out.orders;
    out.noted_units += std::max<std::int64_t>(0, note.quantity - note.filled);
    out.best = std::max(out.best, note.price);
  }
  return out;
}

}  // namespace

const Json& BotController::TOP_EARNERS_DEFAULTS() {
  static const Json defaults = {{"enabled", true},        {"count", 10},           {"days_of_sales", 2.0},
                                {"window_days", 7},       {"min_sales", 2},        {"max_orders_per_cycle", 10},
                                {"max_item_share", 0.4}};
  return defaults;
}

Json BotController::top_earner_settings() {
  Json out = TOP_EARNERS_DEFAULTS();
  const Json& cfg = data->config;
  if (cfg.is_object() && cfg.contains("top_earners") && cfg["top_earners"].is_object()) {
    for (const auto& [key, value] : cfg["top_earners"].items()) {
      if (out.contains(key)) out[key] = value;
    }
  }
  return out;
}

std::vector<BotController::TopEarner> BotController::top_earners(const Json& given) {
  const Json cfg = given.is_object() && !given.empty() ? given : top_earner_settings();
  const double window_days = real_setting(cfg, "window_days");
  const double window = window_days * 86400.0;
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger(window);
  if (!ledger) return {};
  const double now = clock()->now();
  struct Totals {
    std::string name;
    std::int64_t profit = 0;
    std::int64_t sales = 0;
  };
  std::vector<Totals> items;
  for (const market::LedgerBooks::RecentSale& sale : ledger->recent) {
    if (now - sale.at > window) continue;
    auto it = std::find_if(items.begin(), items.end(), [&](const Totals& t) { return t.name == sale.name; });
    if (it == items.end()) {
      items.push_back({sale.name});
      it = items.end() - 1;
    }
    it->profit += sale.profit;
    it->sales += 1;
  }
  const double days = std::max(window_days, 1.0);
  const std::int64_t min_sales = whole_setting(cfg, "min_sales");
  std::vector<TopEarner> out;
  for (const Totals& t : items) {
    if (t.profit > 0 && t.sales >= min_sales) out.push_back({t.name, static_cast<double>(t.profit) / days});
  }
  std::stable_sort(out.begin(), out.end(), [](const TopEarner& a, const TopEarner& b) { return a.per_day > b.per_day; });
  return out;
}

int BotController::run_topearner_cycle() {
  reprice_.waiting.clear();
  const Json cfg = top_earner_settings();
  if (!pyval::truthy(cfg["enabled"])) return 0;
  // New orders, as the buy cycle's: none under the minimum headroom.
  if (is_at_gold_cap()) return 0;
  const double keep = idle_keep(flip_settings());
  const std::optional<std::int64_t> ceiling = spending_ceiling();
  const std::int64_t min_order = data->min_order_copper();
  if (!ceiling || static_cast<double>(*ceiling) - keep < static_cast<double>(min_order)) return 0;

  const std::int64_t count = whole_setting(cfg, "count");
  std::vector<TopEarner> top;
  for (const TopEarner& earner : top_earners(cfg)) {
    if (static_cast<std::int64_t>(top.size()) >= count) break;
    if (state->is_blacklisted(earner.name) || state->is_invalid(earner.name) || _cooling("buy", earner.name) != 0) {
      continue;
    }
    // The buy gate of every new order: the lists, the budget, the reserve.
    if (data->item_source() == "lists" && !_on_item_lists(earner.name)) continue;
    top.push_back(earner);
  }
  if (top.empty()) return 0;

  std::vector<LiveBotOrder> live;
  if (const auto read = _live_bot_orders()) {
    live = *read;
  } else {
    print("Top earners: the live order book could not be read; not adding orders.");
    return 0;
  }
  std::vector<std::string> names;
  for (const TopEarner& earner : top) names.push_back(earner.name);
  const MarketSnapshots snaps = data->market_snapshots(names);
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger();
  const market::LedgerStock stock = ledger ? ledger->stock : market::LedgerStock{};

  const double pool = static_cast<double>(*ceiling) - keep;
  std::string shown;
  for (size_t i = 0; i < top.size() && i < 5; ++i) {
    shown += (i ? ", " : "") + top[i].name + " (" + money(top[i].per_day) + "/day)";
  }
  if (top.size() > 5) shown += "...";
  print(fmt::format("{} idle: adding to the top {} earner(s) - {}", money(pool), top.size(), shown));

  int placed = 0;
  const double days = real_setting(cfg, "days_of_sales");
  double total = 0.0;
  for (const TopEarner& earner : top) total += earner.per_day;
  const PortfolioExposure exp = _portfolio_exposure();
  portfolio_.exposure = exp;
  // The portfolio's own item share holds here too, when it is the smaller.
  double max_share = real_setting(cfg, "max_item_share");
  if (const Json portfolio = portfolio_settings(); pyval::truthy(portfolio["enabled"])) {
    if (const auto limit = pyval::as_float(portfolio["max_item_share"])) max_share = std::min(max_share, *limit);
  }
  const double cap = max_share * static_cast<double>(exp.total);
  const std::int64_t max_orders = whole_setting(cfg, "max_orders_per_cycle");
  const std::int64_t max_qty = DataController::MAX_ORDER_QUANTITY;

  for (const TopEarner& earner : top) {
    const std::string& name = earner.name;
    if (placed >= max_orders) break;
    std::int64_t share = static_cast<std::int64_t>(pool * earner.per_day / total);
    const auto in_play_it = exp.item.find(name);
    const std::int64_t in_play = in_play_it == exp.item.end() ? 0 : in_play_it->second;
    if (static_cast<double>(in_play + min_order) > cap) {
      print("Top earner '" + name + "': already holds " +
            whole_percent(static_cast<double>(in_play) / static_cast<double>(exp.total)) + " of the gold in play (limit " +
            whole_percent(max_share) + ").");
      continue;
    }
    share = std::min(share, static_cast<std::int64_t>(cap - static_cast<double>(in_play)));
    const MarketSnapshot* snap = snaps.find(name);
    if (!snap || snap->bid == 0 || snap->ask == 0) continue;
    const double sell_rate = FlipModel::rates(*snap).sell;
    std::vector<const LiveBotOrder*> mine;
    for (const LiveBotOrder& order : live) {
      if (order.name == name && order.side == "buy") mine.push_back(&order);
    }
    std::int64_t held = 0;
    for (const auto& [item, lots] : stock) {
      if (item != name) continue;
      for (const market::LedgerLot& lot : lots) held += lot.quantity;
    }
    std::int64_t live_units = 0;
    for (const LiveBotOrder* order : mine) {
      const std::int64_t open = order->live_quantity.value_or(0);
      live_units += open != 0 ? open : order->quantity;
    }
    const std::vector<BotOrder> booked = state->get_bot_orders();
    std::int64_t tracked_units = 0;
    for (const BotOrder& order : booked) {
      if (order.name == name && order.side == "buy") tracked_units += order.quantity;
    }
    const Unlisted unlisted = unlisted_own(name, live, booked, state->get_pending_placements());
    const std::int64_t ordered =
        std::max(live_units + unlisted.booked_units, tracked_units) + unlisted.noted_units;
    const std::int64_t room = static_cast<std::int64_t>(days * sell_rate) - held - ordered;
    const std::int64_t top_bid = snap->bid;
    // The depth filters judge the market's book, without the bot's own units.
    const MarketSnapshot market_book = _book_without_own(*snap, live_units);
    // Over the bot's own order the live orders do not show yet, a new
    // order would outbid it, and the book it is priced against may not hold
    // it either.
    if (mine.empty() && unlisted.best > 0) {
      print(fmt::format("Top earner '{}': the bot's own order at {} is not listed yet; no order is added over it.",
                        name, money(static_cast<double>(unlisted.best))));
      continue;
    }
    if (!mine.empty()) {
      std::int64_t highest = 0;
      for (const LiveBotOrder* order : mine) highest = std::max(highest, order->price);
      if (highest < top_bid) {
        print("Top earner '" + name + "': outbid at the moment; the reprice pass chases it first.");
        continue;
      }
      if (std::any_of(mine.begin(), mine.end(), [](const LiveBotOrder* o) { return !o->all_ours; })) continue;
    }
    const std::string how = mine.empty() ? "outbid" : "match";
    const std::int64_t price = mine.empty() ? top_bid + 1 : top_bid;
    if (room * price < min_order) {
      print(fmt::format("Top earner '{}': already holds ~{:g} day(s) of its sales ({} in stock, {} on order, sells "
                        "~{:.0f}/day).",
                        name, days, held, ordered, sell_rate));
      continue;
    }
    if (!_reprice_is_profitable(name, price)) continue;
    if (const auto why = _buy_gate(name, false, &market_book)) {
      print("Top earner '" + name + "': not adding an order, " + *why + ".");
      continue;
    }
    const double spare = static_cast<double>(spending_ceiling().value_or(0)) - keep;
    const std::int64_t budget = data->order_budget_for(name).first;
    const std::int64_t limit = std::min({max_qty, room, share / price, budget / price});
    const std::int64_t qty = std::min(limit, static_cast<std::int64_t>(std::floor(spare / static_cast<double>(price))));
    if (qty < 1) continue;
    if (qty * price < min_order && qty < std::min(max_qty, room)) continue;
    if (const auto why = _buy_gate(name, false, &market_book, qty * price)) {
      print("Top earner '" + name + "': not adding an order, " + *why + ".");
      continue;
    }
    // An order beside the bot's own at the same price is one more dialog
    // now and one more cancel at every reprice: it is added only while
    // fewer than the cap of orders stand on the item (the bot's own orders
    // not listed yet count). At the cap, units fit only where fills left
    // the orders room; they wait for the item's next re-placement, which
    // takes them on: a reprice, or else the next pass, which re-places the
    // orders for them, filling as many orders as stand. That costs a cancel
    // of every order, so it is made only for the whole order the road would
    // add, and only where that is no less than half a full order; full
    // orders have no room at all.
    if (how == "match") {
      const std::int64_t standing = static_cast<std::int64_t>(mine.size()) + unlisted.orders;
      if (standing >= MAX_BUY_ORDERS_PER_ITEM) {
        const std::int64_t per_order = std::min(max_qty, budget / price);
        // The re-placement puts them back in orders of distinct sizes.
        const std::int64_t free = std::max<std::int64_t>(0, distinct_order_capacity(per_order, standing) - live_units -
                                                                unlisted.booked_units - unlisted.noted_units);
        if (free < 1) {
          print(fmt::format("Top earner '{}': {} of the bot's orders already stand on it, with room for 0 more "
                            "unit(s); nothing is added.",
                            name, standing));
          // What bounds the gold an item takes is the player's to change:
          // said once a session.
          if (!reprice_.bound_said) {
            reprice_.bound_said = true;
            print(fmt::format("NOTE: An item takes at most {} buy orders of the bot's, each within the order budget "
                              "of {} and at most {} unit(s); '{}' holds that much ({} unit(s) an order at {}), and "
                              "gold beyond that stays idle where no other item has room. A larger order_budget_gold "
                              "lets each order hold more.",
                              MAX_BUY_ORDERS_PER_ITEM, money(static_cast<double>(budget)), max_qty, name, per_order,
                              money(static_cast<double>(price))));
          }
          continue;
        }
        if (free < qty) {
          print(fmt::format("Top earner '{}': {} of the bot's orders already stand on it, with room for {} more "
                            "unit(s), fewer than the {} it would add; nothing is added until their fills leave room "
                            "for them (re-placing its orders costs a cancel of each).",
                            name, standing, free, qty));
          continue;
        }
        if (2 * qty < per_order) {
          print(fmt::format("Top earner '{}': {} of the bot's orders already stand on it, with room for {} more "
                            "unit(s); the {} it would add are under half of one full order of {}, too few to re-place "
                            "its orders for (a cancel of each), so nothing is added.",
                            name, standing, free, qty, per_order));
          continue;
        }
        print(fmt::format("Top earner '{}': {} of the bot's orders already stand on it, with room for {} more "
                          "unit(s); the {} unit(s) wait for its next re-placement, which takes them on.",
                          name, standing, free, qty));
        reprice_.waiting[name] = {qty, keep};
        continue;
      }
    }
    print(fmt::format("Top earner '{}' ({}/day): {} x {} ({}; room for {} more, ~{:g} day(s) of sales).", name,
                      money(earner.per_day), qty, money(static_cast<double>(price)),
                      how == "match" ? "matching its own top bid" : "new order, top bid + 1c", room, days));
    if (_replace_buy(name, price, qty, false, how)) {
      ++placed;
      if (how == "outbid") state->add_pending_sell(name);
      if (const auto again = _live_bot_orders(); again && !again->empty()) live = *again;
    } else {
      _set_aside("buy", name, TOP_EARNER_RETRY);
    }
  }
  if (placed > 0) {
    print(fmt::format("Top earners: {} order(s) placed.", placed));
    pacing_.more_to_buy = true;
  }
  return placed;
}

int BotController::run_topup_cycle() {
  if (is_at_gold_cap()) return 0;
  const double threshold = idle_keep(flip_settings());
  const std::optional<std::int64_t> ceiling = spending_ceiling();
  if (!ceiling || static_cast<double>(*ceiling) <= threshold || flips_.plan.empty()) return 0;

  std::vector<std::pair<std::string, std::vector<BotOrder>>> by_item;
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.side != "buy") continue;
    auto it = std::find_if(by_item.begin(), by_item.end(), [&](const auto& e) { return e.first == order.name; });
    if (it == by_item.end()) {
      by_item.emplace_back(order.name, std::vector<BotOrder>{});
      it = by_item.end() - 1;
    }
    it->second.push_back(order);
  }
  std::set<std::string> winners;
  for (const auto& [name, orders] : by_item) {
    const std::string tier = tier_of(name);
    if (tier == "core" || tier == "proven") winners.insert(name);
  }
  std::set<std::string> managed;
  const Json cfg = top_earner_settings();
  if (pyval::truthy(cfg["enabled"])) {
    const std::int64_t count = whole_setting(cfg, "count");
    for (const TopEarner& earner : top_earners(cfg)) {
      if (static_cast<std::int64_t>(managed.size()) >= count) break;
      managed.insert(earner.name);
    }
  }
  // An item with a placement noted and not yet seen live holds a second
  // order already.
  std::set<std::string> noted;
  for (const PendingPlacement& note : state->get_pending_placements()) {
    if (note.side == "buy") noted.insert(note.name);
  }
  std::vector<std::pair<std::string, BotOrder>> candidates;
  for (const auto& [name, orders] : by_item) {
    if (orders.size() != 1 || managed.count(name) || noted.count(name)) continue;
    if (!flips_.plan.contains(name) && !winners.count(name)) continue;
    candidates.emplace_back(name, orders.front());
  }
  if (candidates.empty()) return 0;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [this](const auto& a, const auto& b) { return priority_key(a.first) < priority_key(b.first); });

  portfolio_.exposure = _portfolio_exposure();
  const std::int64_t min_order = data->min_order_copper();
  std::int64_t winner_count = 0;
  for (const auto& [name, order] : candidates) winner_count += winners.count(name) ? 1 : 0;
  print(fmt::format("{} still idle after the buy cycle; looking for top-up orders on {} item(s) ({} proven winner(s) "
                    "first).",
                    UIController::_copper_text(*ceiling), candidates.size(), winner_count));

  int placed = 0;
  for (const auto& [name, order] : candidates) {
    if (placed >= TOPUP_MAX_PER_CYCLE) break;
    // Beside an order of the player's that keeps the bot's from being
    // cancelled, no second order of the bot's is added to the block.
    if (_cooling("buy", name) > 0 || _cooling("cancel", name) > 0) continue;
    const MarketSnapshots snaps = data->market_snapshots({name});
    const MarketSnapshot* read = snaps.find(name);
    // The depth filters judge the market's book, without the bot's own order.
    std::optional<MarketSnapshot> market_book;
    if (read) market_book = _book_without_own(*read, order.quantity);
    const MarketSnapshot* snap = market_book ? &*market_book : nullptr;
    if (const auto why = _buy_gate(name, false, snap)) {
      print("Top-up: not adding a '" + name + "' order, " + *why + ".");
      continue;
    }
    const std::int64_t price = order.price - 1;
    if (price < 1) continue;
    // Under a bid a rival has beaten, a second order would stand outbid from
    // the start; the reprice pass takes the item up first.
    if (const std::optional<ItemMarketPrice> market = data->get_item_market_price(name);
        market && market->highest_buy && *market->highest_buy > order.price) {
      continue;
    }
    if (!_reprice_is_profitable(name, price)) continue;
    const std::int64_t budget = data->order_budget_for(name).first;
    const double spare = static_cast<double>(spending_ceiling().value_or(0)) - threshold;
    const bool winner = winners.count(name) > 0;
    std::int64_t cap = 0;
    if (winner) {
      cap = order.quantity;
    } else if (const FlipPlanEntry* entry = flips_.plan.find(name); entry && entry->pred) {
      cap = entry->pred->qty;
    }
    const std::int64_t quantity =
        std::min({DataController::MAX_ORDER_QUANTITY, budget / price,
                  static_cast<std::int64_t>(std::floor(spare / static_cast<double>(price))), cap});
    if (quantity < 1 || quantity * price < min_order) continue;
    if (const auto why = _buy_gate(name, false, snap, quantity * price)) {
      print("Top-up: not adding a '" + name + "' order, " + *why + ".");
      continue;
    }
    print(fmt::format("Top-up: a second '{}' order, {} x {} (1c under the bot's own bid{}).", name, quantity,
                      UIController::_copper_text(price), winner ? "; proven winner, double the orders and gold" : ""));
    if (_replace_buy(name, price, quantity, false)) {
      ++placed;
      portfolio_.exposure = _portfolio_exposure();
    }
  }
  if (placed > 0) print(fmt::format("Top-up cycle: {} order(s) placed.", placed));
  return placed;
}

}  // namespace coinwick
