// The low-traction check: standing orders that went past their tier's window
// without a fill keep the bot off their item, and stale buy orders are
// cancelled so that their gold goes to better items.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

using StalePairs = std::vector<std::pair<LiveBotOrder, double>>;
using StaleItems = std::vector<std::pair<std::string, StalePairs>>;

StalePairs& pairs_of(StaleItems& items, const std::string& name) {
  for (auto& [key, pairs] : items) {
    if (key == name) return pairs;
  }
  items.emplace_back(name, StalePairs{});
  return items.back().second;
}

double longest(const StalePairs& pairs) {
  double most = 0.0;
  for (const auto& [order, idle] : pairs) most = std::max(most, idle);
  return most;
}

std::string hours_text(double seconds) { return fmt::format("{}", pyval::round_half_even_int(seconds / 3600.0)); }

}  // namespace

void BotController::run_stale_order_cycle() { _stale_order_pass(); }

int BotController::_stale_order_pass() {
  const TierSettings settings = data->tier_settings();
  const bool dry_run = settings.dry_run_stale;

  std::vector<BotOrder> tracked = state->get_bot_orders();
  std::set<std::string> buy_names;
  for (const BotOrder& order : tracked) {
    if (order.side == "buy") buy_names.insert(order.name);
  }
  const Json clocks = state->get("bid_since", Json::object());
  if (clocks.is_object()) {
    for (const auto& [name, when] : clocks.items()) {
      if (!buy_names.count(name)) state->reset_bid_since(name);
    }
  }
  if (tracked.empty()) return 0;

  const std::optional<std::vector<LiveBotOrder>> live = _live_bot_orders();
  tracked = state->get_bot_orders();
  // The bot's own fills only: the player's trades of the same item say
  // nothing about whether the bot's order is moving.
  const std::optional<std::map<OrderKey, double>> fills =
      live ? std::optional(_bot_fill_times()) : std::nullopt;
  if (!live || !fills) {
    print("Could not read live orders / fill history; skipping the low-traction check this cycle.");
    return 0;
  }
  // The latest fill of the item on a side, at any price.
  const auto item_fill = [&](const std::string& side, const std::string& name) {
    double last = 0.0;
    for (auto it = fills->lower_bound({name, side, std::numeric_limits<std::int64_t>::min()});
         it != fills->end() && it->first.name == name && it->first.side == side; ++it) {
      last = std::max(last, it->second);
    }
    return last;
  };

  const double now = clock()->now();
  StaleItems stale_buys;
  StaleItems stale_sells;
  // Items with a stale buy order whose other orders still fill.
  std::set<std::string> still_filling;
  for (const LiveBotOrder& order : *live) {
    const std::string& name = order.name;
    const bool buy = order.side == "buy";
    if (!buy && state->is_blacklisted(name)) continue;
    const double window = stale_hours_for(name) * 3600.0;
    double start = now;
    double last_fill = item_fill(order.side, name);
    if (buy) {
      // A buy order is judged by its own placing and its own fills (it fills
      // at its own price): a newer order of the item that fills now and then
      // says nothing of an older one that never does.
      double placed = 0.0;
      for (const BotOrder& t : tracked) {
        if (t.name == name && t.side == "buy" && t.price == order.price && t.placed_at != 0) {
          placed = placed == 0.0 ? t.placed_at : std::min(placed, t.placed_at);
        }
      }
      const std::optional<double> clock_at = state->bid_since(name);
      if (order.created && *order.created != 0) {
        start = *order.created;
      } else if (placed != 0.0) {
        start = placed;
      } else if (clock_at && *clock_at != 0) {
        start = *clock_at;
      }
      const double item_last = last_fill;
      if (item_last > clock_at.value_or(0.0)) state->reset_bid_since(name, item_last);
      const auto own = fills->find(order.key());
      last_fill = own == fills->end() ? 0.0 : own->second;
      if (now - item_last < window) still_filling.insert(name);
    } else if (order.created && *order.created != 0) {
      start = *order.created;
    } else {
      // A tracked listing without a placed time gives no start of its own;
      // only the ones that carry one count.
      double earliest = std::numeric_limits<double>::infinity();
      for (const BotOrder& t : tracked) {
        if (t.name == name && t.side == "sell" && t.price == order.price && t.placed_at != 0) {
          earliest = std::min(earliest, t.placed_at);
        }
      }
      if (std::isfinite(earliest)) start = earliest;
    }
    const double idle = now - std::max(start, last_fill);
    if (idle < window) continue;
    pairs_of(buy ? stale_buys : stale_sells, name).emplace_back(order, idle);
  }
  if (stale_buys.empty() && stale_sells.empty()) {
    print("Low-traction check: nothing has gone past its tier's window (quick 24h / big 48h by default) without a "
          "fill.");
    return 0;
  }

  for (const auto& [name, pairs] : stale_sells) {
    const std::string reason = "listing unsold for " + hours_text(longest(pairs)) + "h";
    if (dry_run) {
      print("[dry run] would blacklist '" + name + "' (" + reason + ").");
      continue;
    }
    if (tier_of(name) == "core") {
      if (_cooling("buy", name) == 0) {
        _set_aside("buy", name, CORE_STALE_SET_ASIDE);
        print("'" + name + "' (" + reason + ") is a core item; not buying it for 24h instead of blacklisting it.");
      }
      continue;
    }
    if (state->blacklist_item(name, reason)) {
      print("Blacklisted '" + name + "': " + reason + ". The listing stays up; the bot will not buy it again.");
    }
  }

  int cancelled = 0;
  const auto budget = static_cast<std::int64_t>(std::trunc(settings.max_stale_cancels_per_cycle));
  std::stable_sort(stale_buys.begin(), stale_buys.end(),
                   [](const auto& a, const auto& b) { return longest(a.second) > longest(b.second); });
  for (const auto& [name, pairs] : stale_buys) {
    // Its order could not be told apart from the player's: set aside, said once.
    if (_cooling("cancel", name) != 0) continue;
    const std::string reason =
        state->order_tier(name) + " flip: buy order unfilled for " + hours_text(longest(pairs)) + "h";
    const bool fills_elsewhere = still_filling.count(name) != 0;
    if (dry_run) {
      print("[dry run] would cancel " + std::string(fills_elsewhere ? "" : "and blacklist ") + "'" + name + "' (" +
            reason + ").");
      continue;
    }
    if (fills_elsewhere) {
      // The item itself trades: only the idle order's gold is freed. The
      // game cancels the bot's orders of an item together, so an idle order
      // beside one that is not idle is kept rather than take that one too.
      const LiveBotOrder& first = pairs.front().first;
      if (first.same_side_orders > 1 && first.all_ours && first.siblings.size() > pairs.size()) {
        print(fmt::format("'{}' ({}) still fills through its other orders, and the game cancels the item's {} orders "
                          "only together: nothing is cancelled; the idle order is kept beside the {} still filling.",
                          name, reason, first.siblings.size(), first.siblings.size() - pairs.size()));
        continue;
      }
      print("'" + name + "' (" + reason +
            ") still fills through its other orders: cancelling the idle order without blacklisting the item.");
    } else if (tier_of(name) == "core") {
      _set_aside("buy", name, CORE_STALE_SET_ASIDE);
      print("'" + name + "' (" + reason +
            ") is a core item: cancelling the order and not buying it for 24h, without blacklisting it.");
    } else if (state->blacklist_item(name, reason)) {
      print("Blacklisted '" + name + "': " + reason + ".");
    }
    if (cancelled >= budget) {
      print(fmt::format("Low-traction cancel budget ({}) reached; '{}' will be cancelled next cycle.", budget, name));
      continue;
    }
    for (const auto& [order, idle] : pairs) {
      if (_cancel_blocked(order) || _cancel_untied(order)) break;
      if (!ensure_tab("mytrans.png")) {
        print("Could not open My Transactions; stopping the low-traction pass.");
        ensure_tab("home.png");
        return cancelled;
      }
      refresh_gold(true);
      const CancelRefund cancel = _group_cancel(order);
      if (!ui->cancel_transaction(name, "buy", order.price, order.same_side_orders, order.all_ours)) {
        print("Could not cancel the '" + name + "' order; it stays blacklisted and the cancel is retried next cycle.");
        if (ui->cancel_alarm) {
          print("Stopping the low-traction pass after the cancel alarm.");
          ensure_tab("home.png");
          return cancelled;
        }
        continue;
      }
      _book_cancel(name, cancel);
      state->reset_bid_since(name);
      pacing_.refund_pending = true;
      // The delivery counter is read from the Home tab; the cancel left My
      // Transactions showing.
      ensure_tab("home.png");
      collect_cancel_refund(cancel.refund);
      ++cancelled;
      status("Cancelled a buy order that was not filling: " + name + ".");
      print(fmt::format("Cancelled low-traction order(s) '{}' ({} unit(s), {}); the gold is free for better items.",
                        name, cancel.remaining, UIController::_copper_text(cancel.refund)));
      if (cancel.prices.size() > 1) break;
    }
  }
  ensure_tab("home.png");
  print(fmt::format("Low-traction check: {} order(s) cancelled.", cancelled));
  return cancelled;
}

}  // namespace coinwick
