// Buying: one pass over the item rotation under the gold cap, the big-flip
// cap, the portfolio gate and the failure cooldowns; and buying one item from
// the first checks through search, sizing and placement to the recorded
// order.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/pyval.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "learning/learning_policy.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

std::string to_text(BuyResult result) {
  switch (result) {
    case BuyResult::bought: return "bought";
    case BuyResult::no_gold: return "no_gold";
    case BuyResult::not_found: return "not_found";
    case BuyResult::skipped: return "skipped";
    case BuyResult::failed: return "failed";
    case BuyResult::gold_unknown: return "gold_unknown";
    case BuyResult::unprofitable: return "unprofitable";
    case BuyResult::unaffordable: return "unaffordable";
    case BuyResult::no_match: return "no_match";
  }
  return "failed";
}

namespace {

std::string money(std::optional<std::int64_t> copper) { return UIController::_copper_text(copper); }

// A number in its shortest general form: 1.0 as "1", 1.5 as "1.5".
std::string general(double value) { return fmt::format("{}", value); }

std::string capitalized(std::string word) {
  word = text::lower_ascii(word);
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

}  // namespace

// ---- the buy cycle -----------------------------------------------------------------

TradingCycleResult BotController::run_trading_cycle(int max_purchases, bool overnight, int undercut_steps,
                                                    int max_quantity) {
  const int purchases = _buy_cycle(max_purchases, overnight, undercut_steps, max_quantity);
  return {.purchases = purchases, .at_gold_cap = buy_.at_gold_cap};
}

int BotController::_buy_cycle(int max_purchases, bool overnight, int undercut_steps, int max_quantity) {
  // A count from the settings is bounded here, so no product of it overflows.
  max_purchases = std::clamp(max_purchases, 0, MAX_PURCHASES_PER_CYCLE);
  if (!confirm_gold("the buy cycle", false)) {
    print("Skipping the buy cycle: gold could not be checked accurately.");
    return 0;
  }
  const std::int64_t reserve_gold = pyval::round_half_even_int(gold_.reserve);
  if (!has_gold_reserve() || is_at_gold_cap()) {
    buy_.at_gold_cap = true;
    print(fmt::format("At the gold cap: {} leaves less than {}g above the {}g reserve. Not buying this cycle.",
                      _gold_text(), general(gold_.min_buy_headroom), reserve_gold));
    return 0;
  }
  buy_.at_gold_cap = false;

  const std::vector<std::string> loaded = data->load_or_fetch_rotation(*state);
  // In list mode the lists alone say what may be bought: when they give no
  // usable name (the loader has said so), nothing is, whatever rotation was
  // stored before.
  _note_listed_items(loaded);
  if (data->item_source() == "lists" && loaded.empty()) return 0;
  if (buy_.idle_no_candidates && state->rotation_age_hours().value_or(0.0) >= RESCRAPE_IDLE_HOURS) {
    print("The last buy cycle found nothing worth flipping with gold to spare; scraping a fresh item list early.");
    data->load_or_fetch_rotation(*state, 12, true);
  }
  _merge_history_items();
  _keep_winners();
  if (state->get_rotation().empty()) {
    print("No items in rotation; nothing to trade.");
    return 0;
  }
  try {
    data->build_velocity_table(true);
  } catch (const std::exception& e) {
    print(std::string("Could not refresh the fill history (") + e.what() + ").");
  }

  {
    std::vector<std::string> kept;
    std::int64_t dropped = 0;
    for (const auto& name : state->get_rotation()) {
      if (state->is_blacklisted(name)) {
        ++dropped;
      } else {
        kept.push_back(name);
      }
    }
    if (dropped > 0) {
      state->reorder_rotation(kept);
      print(fmt::format("Dropped {} blacklisted item(s) from the rotation.", dropped));
    }
  }

  flips_.overnight = overnight;
  std::set<std::string> rejected = _order_rotation(overnight);
  rejected = _apply_policy(rejected, max_purchases);

  portfolio_.standing.reset();
  portfolio_.exposure = _portfolio_exposure();
  std::set<std::string> blocked;

  std::vector<std::string> active;
  if (const auto live = data->get_active_order_names()) {
    active = state->sync_active_orders(*live);
  } else {
    print("Proceeding on the locally tracked order list only.");
    active = state->get_active_orders();
  }
  print(fmt::format("{} item(s) already have an active buy order.", active.size()));

  int purchases = 0;
  int attempts = 0;
  const int max_attempts = 10 * max_purchases;
  int failures_in_a_row = 0;
  int unaffordable_in_a_row = 0;
  std::size_t big_skipped = 0;
  bool big_over_cap = false;
  std::size_t cooling_skipped = 0;
  // Turns since the last attempt: a full lap of the rotation without one
  // means nothing in it can be tried in this pass.
  std::size_t passed_over = 0;

  // Items not tried are looked at where they stand and sent to the back,
  // rather than taken out and put back; the new order is written with the
  // next save, or once when the walk ends, not once per item. An item
  // tried is taken off the same way: the placement's note, its booking or
  // the item's return to the rotation writes it, before anything relies on
  // the file (a stop before then only searches the item again).
  const auto send_to_back = [&](std::vector<std::string> rotation) {
    std::rotate(rotation.begin(), rotation.begin() + 1, rotation.end());
    state->reorder_rotation(rotation, false);
  };

  while (purchases < max_purchases && attempts < max_attempts) {
    std::vector<std::string> rotation = state->get_rotation();
    if (rotation.empty()) {
      print("Rotation exhausted; re-scraping.");
      if (data->load_or_fetch_rotation(*state, 12, true).empty()) break;
      rejected = _order_rotation(overnight);
      continue;
    }
    const std::string item = rotation.front();

    if (rejected.count(item)) {
      std::string reason = "not quick or big enough to flip right now";
      if (const TurnoverInfo* info = flips_.turnover.find(item); info && info->reason && !info->reason->empty()) {
        reason = *info->reason;
      }
      print("No more items worth flipping this cycle (next: '" + item + "', " + reason + "); ending the buy cycle.");
      break;
    }

    const FlipPlanEntry* plan = flips_.plan.find(item);
    if (plan && plan->tier == "big") {
      const Json settings = flip_settings();
      const Json big = settings.is_object() && settings.contains("big") ? settings["big"] : Json::object();
      const std::int64_t big_cap =
          big.contains("max_open") ? static_cast<std::int64_t>(pyval::as_float(big["max_open"]).value_or(6)) : 6;
      const double idle_gold =
          (big.contains("idle_gold") ? pyval::as_float(big["idle_gold"]).value_or(20.0) : 20.0) * 10000.0;
      const std::int64_t spendable = spending_ceiling().value_or(0);
      if (open_big_orders() >= big_cap && static_cast<double>(spendable) > idle_gold) {
        if (!big_over_cap) {
          print(fmt::format("{} big-flip orders are open (cap {}), but {} is sitting idle; buying big flips anyway.",
                            open_big_orders(), big_cap, money(spendable)));
        }
        big_over_cap = true;
      } else if (open_big_orders() >= big_cap) {
        if (big_skipped == 0) {
          print(fmt::format(
              "{} big-flip orders are already open (the 'Big: max open orders' setting); skipping big flips this cycle.",
              big_cap));
        }
        send_to_back(rotation);
        ++big_skipped;
        if (big_skipped > rotation.size() || ++passed_over >= rotation.size()) break;
        continue;
      }
    }

    if (const auto why = _portfolio_block(item)) {
      if (blocked.insert(item).second) print("Not buying '" + item + "' this cycle: " + *why + ".");
      send_to_back(rotation);
      const bool all_blocked =
          std::all_of(rotation.begin(), rotation.end(), [&](const std::string& n) { return blocked.count(n) > 0; });
      if (all_blocked || ++passed_over >= rotation.size()) break;
      continue;
    }

    if (_cooling("buy", item) != 0) {
      send_to_back(rotation);
      ++cooling_skipped;
      if (cooling_skipped > rotation.size() || ++passed_over >= rotation.size()) break;
      continue;
    }

    passed_over = 0;
    ++attempts;
    state->pop_rotation_item(false);
    const BuyResult result = search_and_buy_item(item, undercut_steps, max_quantity);

    if (result == BuyResult::bought) {
      _note_success("buy", item);
      _note_exposure(item, ui->last_order_total);
    } else if (result == BuyResult::failed || result == BuyResult::no_match) {
      _note_failure("buy", item);
    }
    if (result != BuyResult::failed && result != BuyResult::gold_unknown) failures_in_a_row = 0;
    if (result != BuyResult::unaffordable) unaffordable_in_a_row = 0;

    bool end = false;
    switch (result) {
      case BuyResult::bought:
        ++purchases;
        if (!has_gold_reserve() || is_at_gold_cap()) {
          buy_.at_gold_cap = true;
          print("Gold cap reached after this purchase; ending the buy cycle (selling and checking bids instead).");
          end = true;
        }
        break;
      case BuyResult::skipped:
      case BuyResult::no_match:
      case BuyResult::unprofitable:
        state->defer_rotation_item(item);
        break;
      case BuyResult::not_found:
        break;
      case BuyResult::no_gold:
        state->requeue_rotation_item(item);
        buy_.at_gold_cap = true;
        print("Gold cap reached; ending the buy cycle (selling and checking bids instead).");
        end = true;
        break;
      case BuyResult::gold_unknown:
        state->requeue_rotation_item(item);
        print("Ending the buy cycle: the gold on screen could not be confirmed, so nothing more is bought until it can.");
        end = true;
        break;
      case BuyResult::unaffordable:
        state->defer_rotation_item(item);
        if (++unaffordable_in_a_row >= MAX_UNAFFORDABLE_IN_A_ROW) {
          buy_.at_gold_cap = true;
          print(fmt::format(
              "{} items in a row cost more than the {} left above the reserve; treating this as the gold cap and "
              "ending the buy cycle.",
              unaffordable_in_a_row, money(spending_ceiling().value_or(0))));
          end = true;
        }
        break;
      case BuyResult::failed:
        state->defer_rotation_item(item);
        if (++failures_in_a_row >= MAX_CONSECUTIVE_FAILURES) {
          print(fmt::format("{} failures in a row; ending the buy cycle until the next pass.", failures_in_a_row));
          end = true;
        }
        break;
    }
    if (end) break;
    if (result != BuyResult::failed && result != BuyResult::unaffordable && rng().random() < 0.1) {
      human_like_delay(3, 8);
    }
  }
  state->save_if_unsaved();

  pacing_.more_to_buy = purchases >= max_purchases;
  buy_.missed = buy_.at_gold_cap ? _best_unaffordable() : std::nullopt;
  const std::int64_t spare = spending_ceiling().value_or(0);
  buy_.idle_no_candidates = purchases == 0 && !buy_.at_gold_cap && spare >= data->order_budget_copper;
  if (buy_.idle_no_candidates) {
    print("Nothing worth flipping found with " + money(spare) + " spendable; the item list will be refreshed.");
  }
  print(fmt::format("Trading cycle complete: {} order(s) placed over {} item(s).", purchases, attempts));
  return purchases;
}

// ---- buying one item -----------------------------------------------------------------

BuyResult BotController::search_and_buy_item(const std::string& name, int undercut_steps, int max_quantity) {
  print("Processing item: " + name);
  ui->park_mouse();
  if (!has_gold_reserve()) return BuyResult::no_gold;
  if (state->is_invalid(name)) {
    print("Skipping '" + name + "': previously found not to be sold on the TP.");
    return BuyResult::not_found;
  }
  if (state->is_blacklisted(name)) {
    std::string reason;
    if (const auto entry = find_item(state->get_blacklist(), name)) reason = entry->reason;
    print("Skipping '" + name + "': blacklisted as low traction (" + reason + ").");
    return BuyResult::not_found;
  }
  if (state->has_active_order(name)) {
    print("Skipping '" + name + "': a buy order is already active.");
    return BuyResult::skipped;
  }
  if (_placement_pending(name, "buy")) {
    print("Skipping '" + name + "': a buy order placed for it is not listed by the web API yet.");
    return BuyResult::skipped;
  }
  // The buy cycle has held the item to the portfolio limits, and the
  // reserve is checked below once the gold is confirmed.
  // The walk reaches only items its ranking let through the depth filters.
  if (const auto why = _buy_gate(name, true, nullptr, std::nullopt, true)) {
    print("Not buying '" + name + "': " + *why + ".");
    return BuyResult::skipped;
  }
  if (!ui->ensure_trading_post_open()) {
    print("Trading post unavailable; skipping.");
    return BuyResult::failed;
  }
  if (!ui->close_trade_window()) {
    print("Could not close the open trade window; skipping.");
    return BuyResult::failed;
  }
  if (!confirm_gold("buying '" + name + "'", true)) return BuyResult::gold_unknown;
  if (!has_gold_reserve() || is_at_gold_cap()) return BuyResult::no_gold;

  std::optional<ItemMarketPrice> market = data->get_item_market_price(name);
  if (!_buy_is_profitable(name, market, undercut_steps)) return BuyResult::unprofitable;
  const std::int64_t reserve_gold = pyval::round_half_even_int(gold_.reserve);
  {
    const std::optional<std::int64_t> bid = market ? market->highest_buy : std::nullopt;
    const std::optional<std::int64_t> ceiling = spending_ceiling();
    if (bid && *bid != 0 && (!ceiling || *bid + undercut_steps > *ceiling)) {
      print("Skipping '" + name + "': one unit costs " + money(*bid + undercut_steps) + ", only " +
            money(std::max<std::int64_t>(0, ceiling.value_or(0))) + " is spendable above the " +
            std::to_string(reserve_gold) + "g reserve.");
      return BuyResult::unaffordable;
    }
  }

  if (!ensure_tab("buyitems.png")) {
    print("Failed to switch to BuyItems tab. Skipping.");
    return BuyResult::failed;
  }
  if (!ui->type_and_search("searchbox.png", name)) {
    return ui->recently_recovered() ? BuyResult::skipped : BuyResult::failed;
  }
  human_like_delay(1.5, 2.5);
  const ScreenRegion region = results_region();
  if (!ui->open_item_from_results(name, region)) {
    if (const std::optional<LookAlikeRow> look_alike = ui->last_look_alike) {
      print(fmt::format("'{}' was not bought: its row reads {}, which could be '{}', another item the bot knows; "
                        "trying it again later.",
                        name, pyval::repr(look_alike->reading), look_alike->other));
      return BuyResult::no_match;
    }
    if (unstick_list()) {
      print("'" + name + "' could not be checked (the list was stuck loading); trying it again later.");
      return BuyResult::skipped;
    }
    if (ui->_search_returned_rows(3, region)) {
      print("'" + name + "' did not open, but the search returned rows; leaving it valid and retrying later.");
      return BuyResult::no_match;
    }
    // One empty list is one look: an item the web API has orders for is
    // sold, whatever this search showed.
    if (data->get_item_market_price(name)) {
      print("'" + name + "' did not show in the results, but the web API lists orders for it; trying it again "
            "later.");
      return BuyResult::no_match;
    }
    print("'" + name + "' is not available on the trading post.");
    state->mark_invalid(name);
    return BuyResult::not_found;
  }

  // The buy dialog is open: every way out closes it.
  state->mark_verified(name);
  human_like_delay(0.8, 1.4);
  const auto close_with = [&](BuyResult result) {
    ui->close_trade_window();
    return result;
  };
  if (auto fresh = data->get_item_market_price(name)) market = std::move(fresh);
  if (!_buy_is_profitable(name, market, undercut_steps)) return close_with(BuyResult::unprofitable);
  const std::optional<std::int64_t> bid =
      market && market->highest_buy && *market->highest_buy != 0 ? market->highest_buy : std::nullopt;

  auto [budget, budget_tier] = data->order_budget_for(name);
  if (budget_tier == "hot") {
    print("'" + name + "' is a HOT item (buys and sells within a day); budget " + money(budget) + ".");
  }
  const double boost = core_budget_boost(name);
  if (boost > 1 && budget < data->order_budget_copper) {
    budget = std::min(static_cast<std::int64_t>(std::trunc(static_cast<double>(budget) * boost)),
                      data->order_budget_copper);
    print("'" + name + "' is a core item and gold is sitting idle; budget x" + general(boost) + " = " + money(budget) +
          ".");
  }
  std::int64_t quantity = data->suggest_quantity(
      name, max_quantity, bid ? std::optional<double>(static_cast<double>(*bid)) : std::nullopt, budget);
  if (quantity < 1) {
    print("Not ordering '" + name + "': one unit costs more than its " + money(budget) + " order budget.");
    return close_with(BuyResult::unaffordable);
  }

  const FlipPlanEntry* plan_entry = flips_.plan.find(name);
  const std::optional<FlipPlanEntry> plan = plan_entry ? std::optional<FlipPlanEntry>(*plan_entry) : std::nullopt;
  if (plan && plan->chooser == "model" && plan->qty_cap && *plan->qty_cap != 0) {
    if (*plan->qty_cap < quantity) {
      print(fmt::format("Learning policy pick: ordering {} unit(s) (within the {} budget).", *plan->qty_cap,
                        money(budget)));
      quantity = *plan->qty_cap;
    }
  } else if (plan && plan->qty_cap && *plan->qty_cap != 0 && *plan->qty_cap < quantity) {
    print(fmt::format("{} flip: trading volume fills about {} unit(s) within the target time; ordering {} instead of {}.",
                      capitalized(plan->tier), *plan->qty_cap, *plan->qty_cap, quantity));
    quantity = *plan->qty_cap;
  }
  if (const TurnoverInfo* info = flips_.turnover.find(name); info && info->depth != 0) {
    const std::int64_t depth_cap = data->turnover_quantity_cap(info);
    if (depth_cap < quantity) {
      print(fmt::format("Market depth ({}) caps '{}' at {} unit(s).", info->depth, name, depth_cap));
      quantity = depth_cap;
    }
  }
  const std::optional<std::int64_t> ceiling = spending_ceiling();
  const std::int64_t before_gold_cap = quantity;
  std::optional<std::int64_t> affordable;
  if (bid && ceiling) {
    affordable = pyval::floor_div(*ceiling, *bid + undercut_steps);
    if (*affordable < quantity) {
      print(fmt::format("Funds above the {}g reserve allow only {} of '{}' ({} spendable).", reserve_gold, *affordable,
                        name, money(*ceiling)));
      quantity = std::max<std::int64_t>(1, *affordable);
    }
  }
  if (bid) {
    if (const auto room = _units_within_shares(name, *bid + undercut_steps); room && *room < quantity) {
      if (*room < 1) {
        print(fmt::format("Not ordering '{}': one more unit at {} would take it or its type past its share of the "
                          "gold in play.",
                          name, money(*bid + undercut_steps)));
        return close_with(BuyResult::skipped);
      }
      print(fmt::format("The portfolio shares allow only {} of '{}' at {}.", *room, name, money(*bid + undercut_steps)));
      quantity = *room;
    }
  }
  const std::int64_t min_order = data->min_order_copper();
  if (bid && quantity * (*bid + undercut_steps) < min_order) {
    const bool short_of_gold = ceiling && affordable && *affordable < before_gold_cap;
    print(fmt::format("Not ordering '{}': {} x {} = {} is under the {} minimum order{}", name, quantity,
                      money(*bid + undercut_steps), money(quantity * (*bid + undercut_steps)), money(min_order),
                      short_of_gold ? " (not enough gold spare)." : " (the market is too thin for a bigger one)."));
    return close_with(short_of_gold ? BuyResult::unaffordable : BuyResult::unprofitable);
  }

  UIController::BuyOrderRequest request;
  request.steps = undercut_steps;
  request.quantity = quantity;
  request.item_name = name;
  request.market = market;
  request.max_order_copper = spending_ceiling();
  request.min_live_ask = ask_needed(bid.value_or(0) + undercut_steps);
  // The dialog places one step above the top bid it shows, which may stand
  // above the web API's bid the checks above used: the profit gate and the
  // budget are asked again at that price.
  bool refused_at_price = false;
  request.price_check = [&, ceiling = request.max_order_copper](std::int64_t unit, std::int64_t units) {
    const std::int64_t fit = _units_at_screen_price(name, market, unit, units, budget, ceiling, "order");
    refused_at_price = fit < 1;
    return fit;
  };
  std::optional<PendingPlacement> noted;
  request.before_submit =
      _placement_note(name, "buy", PlacementKind::purchase, noted, plan ? plan->tier : std::string("quick"));
  const std::int64_t placements_before = ui->placements;
  bool placed = false;
  try {
    placed = ui->place_buy_order_undercut(request);
  } catch (...) {
    // The game took the order before the call was cut short (a stop in the
    // Success-panel wait): book it, or the next pass buys the item again.
    if (ui->placements != placements_before) {
      _book_buy(name, plan, quantity);
    } else {
      _drop_unclicked_placement_note(noted);
    }
    throw;
  }
  if (!placed) {
    _drop_refused_placement_note(noted);
    if (refused_at_price) return close_with(BuyResult::unprofitable);
    const std::optional<std::string> refusal = ui->last_refusal;
    if (refusal == "live_ask") {
      ui->close_trade_window();
      _set_aside("buy", name, LIVE_ASK_SET_ASIDE);
      return BuyResult::unprofitable;
    }
    print("Could not place a buy order for '" + name + "'.");
    if (refusal == "wrong_item" && !_bid_still_foreign(name)) {
      ui->close_trade_window();
      return BuyResult::skipped;
    }
    ui->close_trade_window();
    if (refusal == "wrong_item") {
      _set_aside("buy", name, WRONG_ITEM_SET_ASIDE);
      print(fmt::format("'{}' opens a different item with the same name; not buying it for {} days.", name,
                        static_cast<std::int64_t>(WRONG_ITEM_SET_ASIDE) / 86400));
      return BuyResult::skipped;
    }
    return BuyResult::failed;
  }

  const std::int64_t placed_quantity = _book_buy(name, plan, quantity);
  print("Buy order placed for " + name);
  status(fmt::format("Buy order placed: {} x {}.", placed_quantity, name));
  ui->close_trade_window();
  human_like_delay(2.0, 5.0);
  return BuyResult::bought;
}

bool BotController::_bid_still_foreign(const std::string& name) {
  // The web API shows the market a minute or two late: an order filled or
  // cancelled since leaves a lower bid on top, one its snapshot lists below
  // its own top. Before days are lost on the item its price is read again,
  // on screen while the dialog still shows it and from the web.
  const std::optional<CoinParts> shown = ui->read_max_price();
  const std::optional<ItemMarketPrice> fresh = data->get_item_market_price(name);
  if (!shown || !fresh) return true;
  const std::int64_t bid = gold_to_copper(*shown);
  std::vector<std::int64_t> known;
  if (fresh->highest_buy) known.push_back(*fresh->highest_buy);
  for (const auto& [price, units] : fresh->buy_levels) known.push_back(price);
  for (const std::int64_t price : known) {
    const auto share = static_cast<std::int64_t>(static_cast<double>(price) * ui_constants::BID_MATCH_TOLERANCE);
    if (std::llabs(bid - price) > std::max<std::int64_t>(ui_constants::BID_MATCH_MIN_COPPER, share)) continue;
    print(fmt::format("'{}': the top bid on screen, {}, is one the web API lists for it (the API lags behind the "
                      "game); trying it again later.",
                      name, money(bid)));
    return false;
  }
  return true;
}

std::int64_t BotController::_book_buy(const std::string& name, const std::optional<FlipPlanEntry>& plan,
                                      std::int64_t quantity) {
  const std::int64_t total = ui->last_order_total;
  const std::int64_t unit = ui->last_order_unit;
  const std::int64_t placed_quantity = ui->last_order_quantity != 0 ? ui->last_order_quantity : quantity;
  const double clicked_at = ui->last_order_at > 0 ? ui->last_order_at : clock()->now();
  const std::string tier = plan ? plan->tier : "quick";
  // The marks that keep the item from being bought twice go in with the
  // order, in the same write, before the journal's web read can be cut
  // short by a stop.
  state->in_one_save([&] {
    record_spend(total);
    state->add_bot_order(name, "buy", static_cast<double>(unit), static_cast<double>(placed_quantity), clicked_at);
    state->reset_reprice("buy", name);
    state->set_order_tier(name, tier);
    state->add_pending_sell(name);
    state->add_active_order(name);
    state->set("last_item", name);
  });

  std::optional<MarketSnapshot> snap;
  if (plan && plan->snap && plan->snap->item_id != 0) {
    snap = plan->snap;
  } else {
    snap = _journal_snapshot(name);
  }
  std::optional<std::vector<double>> px;
  if (policy) {
    try {
      px = policy->features_for(snap->item_id, *snap, placed_quantity);
    } catch (const std::exception&) {
      px.reset();
    }
  }
  if (!px && plan) px = plan->px;
  model->record_order(name, snap->item_id != 0 ? std::optional<std::int64_t>(snap->item_id) : std::nullopt, "buy", static_cast<double>(unit), static_cast<double>(placed_quantity),
                      *snap, tier, clicked_at, std::nullopt, plan && plan->chooser ? *plan->chooser : "rules", px);
  return placed_quantity;
}

std::int64_t BotController::_units_at_screen_price(const std::string& name,
                                                  const std::optional<ItemMarketPrice>& market, std::int64_t unit,
                                                  std::int64_t units, std::int64_t budget,
                                                  std::optional<std::int64_t> ceiling, const std::string& verb) {
  // The flip is judged against the lowest seller the dialog showed where it
  // read one below the web API's (a listing placed since the API's answer,
  // the bot's own among them): the order sells against that one.
  std::optional<std::int64_t> lowest;
  if (market && market->lowest_sell) lowest = *market->lowest_sell;
  if (ui->last_live_ask && *ui->last_live_ask > 0 && (!lowest || *ui->last_live_ask < *lowest)) {
    lowest = ui->last_live_ask;
  }
  std::optional<double> ask;
  if (lowest) ask = static_cast<double>(*lowest);
  const FlipCheck check = data->flip_ok(static_cast<double>(unit), ask);
  if (!check.ok) {
    print("Refusing to " + verb + " '" + name + "' at " + money(unit) + " (the top bid on screen): after fees and "
          "the price buffer it " + check.reason.value_or("") + ".");
    return 0;
  }
  // An order of the bot's at this price that cannot be told apart from
  // another of the account's is doubt enough: one more there adds to it.
  if (state->hold_stands({name, "buy", unit})) {
    print(fmt::format("Refusing to {} '{}' at {} (the top bid on screen): the bot's order at that price is held as "
                      "not told apart from another of the account's, and one more there would add to the doubt.",
                      verb, name, money(unit)));
    return 0;
  }
  // A bid a few copper above the one the order was sized at costs a few
  // units, not the whole order.
  const std::int64_t price = std::max<std::int64_t>(1, unit);
  const bool ceiling_binds = ceiling && *ceiling < budget;
  const std::int64_t limit = ceiling_binds ? std::max<std::int64_t>(0, *ceiling) : budget;
  const std::string what = ceiling_binds ? "the " + money(limit) + " spendable above the reserve"
                                         : "its " + money(budget) + " order budget";
  const std::int64_t fit = limit / price;
  if (fit < 1) {
    print(fmt::format("Refusing to {} '{}': one unit at {} (the top bid on screen) is more than {}.", verb, name,
                      money(unit), what));
    return 0;
  }
  if (fit < units) {
    print(fmt::format("'{}': {} x {} (the top bid on screen) = {} is more than {}; {} {} instead.", name, units,
                      money(unit), money(unit * units), what, verb == "order" ? "ordering" : "re-placing", fit));
  }
  std::int64_t kept = std::min(fit, units);
  // Orders placed back to back at one price are told apart by the units
  // each was made with: never the units of one placed just before.
  std::set<std::int64_t> just_placed;
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.key() == OrderKey{name, "buy", unit} && clock()->now() - order.placed_at <= BACK_TO_BACK_SECONDS) {
      just_placed.insert(order.quantity);
    }
  }
  while (kept > 1 && just_placed.count(kept) > 0) --kept;
  // Whichever road sized the order, the units it places at this price keep
  // the item and its type within their shares of the gold in play.
  const std::optional<std::int64_t> room = _units_within_shares(name, price);
  if (!room || *room >= kept) return kept;
  if (*room < 1) {
    print(fmt::format("Refusing to {} '{}': one more unit at {} (the top bid on screen) would take the item or its "
                      "type past its share of the gold in play.",
                      verb, name, money(unit)));
    return 0;
  }
  print(fmt::format("'{}': {} x {} (the top bid on screen) would take the item or its type past its share of the "
                    "gold in play; {} {} instead.",
                    name, kept, money(unit), verb == "order" ? "ordering" : "re-placing", *room));
  return *room;
}

}  // namespace coinwick
