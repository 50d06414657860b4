// Placements noted before the click that submits them, and their adoption
// when a stop or a crash came between the game taking an order and the bot
// booking it.

#include <algorithm>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

PendingPlacement StateController::note_pending_placement(PendingPlacement placement) {
  placement.noted_at = now();
  Json& records = array_at(PENDING_PLACEMENTS_KEY);
  records.push_back(placement.to_json());
  try {
    save();
  } catch (...) {
    // Nothing is submitted without its note on disk: a note that could not
    // be written must not be adopted later against an order never placed.
    auto found = state_.find(PENDING_PLACEMENTS_KEY);
    if (found != state_.end() && found->is_array() && !found->empty()) {
      found->erase(found->end() - 1);
      if (found->empty()) state_.erase(found);
    }
    throw;
  }
  return placement;
}

std::vector<PendingPlacement> StateController::get_pending_placements() const {
  std::vector<PendingPlacement> out;
  for (const auto& record : array_view(PENDING_PLACEMENTS_KEY)) {
    if (auto placement = PendingPlacement::from_json(record)) out.push_back(std::move(*placement));
  }
  return out;
}

std::optional<PendingPlacement> StateController::take_pending_placement(const OrderKey& key,
                                                                        std::optional<double> noted_at,
                                                                        std::optional<int64_t> quantity) {
  auto found = state_.find(PENDING_PLACEMENTS_KEY);
  if (found == state_.end() || !found->is_array()) return std::nullopt;
  Json& records = *found;
  // The latest record of the key: the placement just booked is the newest.
  std::optional<std::size_t> pick;
  for (std::size_t i = records.size(); i-- > 0;) {
    auto placement = PendingPlacement::from_json(records[i]);
    if (!placement || placement->key() != key) continue;
    if (noted_at && placement->noted_at != *noted_at) continue;
    if (!pick) pick = i;
    if (!quantity || placement->quantity == *quantity) {
      pick = i;
      break;
    }
  }
  if (!pick) return std::nullopt;
  auto taken = PendingPlacement::from_json(records[*pick]);
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(*pick));
  if (records.empty()) state_.erase(found);
  unsaved_ = true;
  return taken;
}

bool StateController::hold_pending_placement(const OrderKey& key, double noted_at, bool held,
                                             const std::vector<int64_t>& ids,
                                             const std::vector<std::pair<int64_t, double>>& made) {
  for (Json& record : array_at(PENDING_PLACEMENTS_KEY)) {
    const auto placement = PendingPlacement::from_json(record);
    if (!placement || placement->key() != key || placement->noted_at != noted_at) continue;
    const bool grew = held && add_held_made(record, made);
    const std::optional<bool> was = set_held_mark(record, held, ids);
    if (!was) {
      if (grew) save();
      return false;
    }
    save();
    return *was != held;
  }
  return false;
}

bool StateController::clear_pending_placement(const PendingPlacement& placement) {
  if (!take_pending_placement(placement.key(), placement.noted_at, placement.quantity)) return false;
  save();
  return true;
}

void StateController::book_order_fields(const BotOrder& order, int64_t filled) {
  if (order.side == "buy") {
    object_at("buy_costs")[order.name] = order.price;
    Json& clocks = object_at("bid_since");
    if (!clocks.contains(order.name)) clocks[order.name] = order.placed_at;
  }
  _watch_for_tally(order.name, order.side, static_cast<double>(order.price),
                   static_cast<double>(order.quantity), order.placed_at, filled, order.noted);
}

PendingAdoption StateController::adopt_pending_placements(const std::vector<LiveBotOrder>& live,
                                                          double max_age) {
  PendingAdoption result;
  bool changed = false;
  for (const LiveBotOrder& record : live) {
    if (!record.pending) continue;
    auto placement = take_pending_placement(record.key(), record.placed_at, std::nullopt);
    if (!placement) continue;
    changed = true;

    BotOrder order;
    order.name = placement->name;
    order.side = placement->side;
    order.price = placement->price;
    order.quantity = placement->quantity != 0 ? placement->quantity : 1;
    order.placed_at = placement->noted_at;
    // Its click is not known: its order was made after the note.
    order.noted = true;
    array_at("bot_orders").push_back(order.to_json());
    book_order_fields(order, placement->filled);
    // Its watch entry is tied at once to the live order the look took for
    // it: a fill of another order made after the note (the player's, filled
    // out before this look) is never claimed for it.
    if (record.order_id && record.game_created) {
      Json& entry = array_at("tally_watch").back();
      entry["order_created"] = *record.game_created;
      entry["order_id"] = *record.order_id;
    }

    const std::string& name = order.name;
    switch (placement->kind) {
      case PlacementKind::purchase: {
        object_at("reprice_counts").erase(side_key("buy", name));
        object_at("order_tiers")[name] = placement->tier.value_or("quick");
        Json& pending = array_at("pending_sells");
        if (!contains_text(pending, name)) pending.push_back(name);
        break;
      }
      case PlacementKind::replacement:
        if (placement->reprice) {
          Json& counts = object_at("reprice_counts");
          const std::string key = side_key("buy", name);
          counts[key] = whole_or(member(counts, key), 0) + 1;
          Json& totals = object_at("reprice_totals");
          totals[name] = whole_or(member(totals, name), 0) + 1;
        }
        object_at("pending_relists").erase(name);
        break;
      case PlacementKind::listing: {
        Json& pending = array_at("pending_sells");
        auto at = std::find(pending.begin(), pending.end(), Json(name));
        if (at != pending.end()) pending.erase(at);
        object_at("pending_sell_attempts").erase(name);
        object_at("collected_items").erase(name);
        break;
      }
    }
    if (order.side == "buy") {
      Json& active = array_at("active_orders");
      if (!contains_text(active, name)) active.push_back(name);
      object_at("active_orders_added_at")[name] = now();
    }
    if (placement->kind == PlacementKind::purchase) state_["last_item"] = name;
    result.adopted.push_back(std::move(*placement));
  }

  // What no live order took by now never will: the game refused it, or it
  // filled or was taken off before any read showed it. It goes only once a
  // money tally has read the history after a look first missed it, so
  // that the fills of an order that filled out unseen are claimed for it.
  const double t = now();
  const double tally_read_at = number_or(member(state_, TALLY_READ_AT_KEY), 0.0);
  auto found = state_.find(PENDING_PLACEMENTS_KEY);
  if (found != state_.end() && found->is_array()) {
    Json kept = Json::array();
    for (const auto& stored : *found) {
      auto placement = PendingPlacement::from_json(stored);
      // A held placement's order is among the live ones: kept until a look
      // proves which, or finds none that could be it.
      if (!placement) continue;
      if (!placement->held && t - placement->noted_at >= max_age) {
        const std::optional<double> missed_at = number(member(stored, "missed_at"));
        if (missed_at && tally_read_at >= *missed_at) {
          result.dropped.push_back(std::move(*placement));
          continue;
        }
        if (!missed_at) {
          Json marked = stored;
          marked["missed_at"] = t;
          kept.push_back(std::move(marked));
          changed = true;
          continue;
        }
      }
      kept.push_back(stored);
    }
    if (changed || kept.size() < found->size()) {
      if (kept.empty()) {
        state_.erase(found);
      } else {
        *found = std::move(kept);
      }
      changed = true;
    }
  }
  if (changed) save();
  return result;
}

}  // namespace coinwick
