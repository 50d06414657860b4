// Placements noted at the press of the click that submits them. The bot
// books an order once the screen call returns; a stop in the pause after the
// click, or a crash anywhere before the booking's save, would leave an order
// standing in the game that the bot never repriced, cancelled or sold
// against. The note on disk lets a later read of the account's orders find
// that order and book it as the bot's; written at the press, its time is the
// click's. A note whose confirming press was never sent goes at once: a
// later read would take a like order of the user's for it.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

std::string money(std::int64_t copper) { return UIController::_copper_text(copper); }

std::string what(const PendingPlacement& placement) {
  return placement.side == "sell" ? "listing" : "buy order";
}

// A field of a history record, null where it has none.
Json fill_field(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? record[key] : Json();
}

std::optional<double> fill_time(const Json& record, const char* key) {
  const Json value = fill_field(record, key);
  return value.is_string() ? DataController::parse_api_time(value.get<std::string>()) : std::nullopt;
}

}  // namespace

std::function<void(std::int64_t, std::int64_t)> BotController::_placement_note(
    const std::string& name, const std::string& side, PlacementKind kind, std::optional<PendingPlacement>& noted,
    std::optional<std::string> tier, bool reprice) {
  noted.reset();
  return [this, name, side, kind, tier = std::move(tier), reprice, &noted](std::int64_t unit, std::int64_t quantity) {
    PendingPlacement placement;
    placement.name = name;
    placement.side = side;
    placement.price = unit;
    placement.quantity = quantity;
    placement.kind = kind;
    placement.tier = tier;
    placement.reprice = reprice;
    // The screen calls this at the confirming click's press.
    placement.pressed = true;
    noted = state->note_pending_placement(std::move(placement));
    clicks_at_note_ = ui->clicks_sent;
  };
}

void BotController::_drop_placement_note(std::optional<PendingPlacement>& noted) {
  if (noted) state->clear_pending_placement(*noted);
  noted.reset();
}

void BotController::_drop_unclicked_placement_note(std::optional<PendingPlacement>& noted) {
  if (!noted || ui->clicks_sent != clicks_at_note_) return;
  try {
    _drop_placement_note(noted);
  } catch (const IoError& e) {
    // The stop goes on; the note is gone from memory and the next save
    // writes that.
    print(fmt::format("Could not save the state after a stop before the confirming click: {}", e.what()));
  }
}

void BotController::_drop_refused_placement_note(std::optional<PendingPlacement>& noted) {
  if (noted && ui->last_unconfirmed) {
    print(fmt::format("The {} for '{}' ({} x {}) is not booked until the account's orders show it; it is not placed "
                      "again meanwhile.",
                      what(*noted), noted->name, noted->quantity, money(noted->price)));
    noted.reset();
    return;
  }
  _drop_placement_note(noted);
}

bool BotController::_placement_pending(const std::string& name, const std::string& side) {
  const double now = clock()->now();
  const auto placements = state->get_pending_placements();
  return std::any_of(placements.begin(), placements.end(), [&](const PendingPlacement& p) {
    return p.name == name && p.side == side && now - p.noted_at < StateController::PENDING_PLACEMENT_MAX_AGE;
  });
}

MarketSnapshot BotController::_journal_snapshot(const std::string& name) {
  const MarketSnapshots snaps = data->market_snapshots({name});
  if (const MarketSnapshot* snap = snaps.find(name)) return *snap;
  MarketSnapshot empty;
  empty.item_id = data->get_item_id_by_name(name).value_or(0);
  return empty;
}

void BotController::_hold_doubted_adoptions(std::vector<LiveBotOrder>& live) {
  if (std::none_of(live.begin(), live.end(), [](const LiveBotOrder& order) { return order.pending; })) return;
  const std::vector<PendingPlacement> placements = state->get_pending_placements();
  const std::vector<TallyWatchEntry> watched = state->get_tally_watch();
  // The reads reach back to the earliest note a live order was taken for:
  // a note held for days elsewhere must not make every adoption read back
  // to it (past the history's page bound, where no read is whole and no
  // note could ever be adopted).
  // The live order a look took for a note.
  const auto taken_for = [](const LiveBotOrder& order, const PendingPlacement& p) {
    return order.pending && order.placed_at && p.key() == order.key() && p.noted_at == *order.placed_at;
  };
  double earliest = clock()->now();
  for (const PendingPlacement& p : placements) {
    if (std::any_of(live.begin(), live.end(), [&](const LiveBotOrder& order) { return taken_for(order, p); })) {
      earliest = std::min(earliest, p.noted_at);
    }
  }
  const double reach = earliest - StateController::TALLY_CREATED_SLACK;
  // Each side's fills since the earliest note, read once and only when a
  // look took a live order for a note.
  std::map<std::string, std::optional<HistoryRead>> reads;
  const auto history = [&](const std::string& side) -> const std::optional<HistoryRead>& {
    auto found = reads.find(side);
    if (found != reads.end()) return found->second;
    const auto stop = [this, reach](const TransactionRecord& record) {
      const std::optional<double> purchased =
          data->to_pc_time(fill_time(record, "purchased"));
      return purchased && *purchased < reach;
    };
    return reads[side] = data->get_history_since(side == "buy" ? "buys" : "sells",
                                                 format_utc_time(reach, "%Y-%m-%dT%H:%M:%S+00:00"), stop);
  };
  for (auto it = live.begin(); it != live.end();) {
    const LiveBotOrder& order = *it;
    const auto placement = std::find_if(placements.begin(), placements.end(),
                                        [&](const PendingPlacement& p) { return taken_for(order, p); });
    if (placement == placements.end()) {
      ++it;
      continue;
    }
    BotOrder note = placement->candidate();
    note.quantity -= placement->filled;
    // Another order made after the note, no later than the one the look
    // took, that filled unseen by the tally could be the note's own: the
    // one standing may then be the player's.
    const std::optional<HistoryRead>& read = history(order.side);
    bool doubt = !read || !read->complete;
    // The fills of the taken order's own second: beside its live units, more
    // than the note typed means another order made in that second filled
    // there and is gone, and that one may be the note's own.
    std::int64_t in_second = 0;
    for (const TransactionRecord& fill : read ? read->records : std::vector<TransactionRecord>{}) {
      if (doubt) break;
      if (pyval::as_int(fill_field(fill, "item_id")) != order.item_id) continue;
      if (pyval::as_int(fill_field(fill, "price")) != order.price) continue;
      const std::optional<double> made = fill_time(fill, "created");
      if (made && order.game_created && *made == *order.game_created) {
        in_second += pyval::as_int(fill_field(fill, "quantity")).value_or(1);
        doubt = order.live_quantity && *order.live_quantity + in_second > placement->quantity;
        continue;
      }
      const std::optional<std::int64_t> id = pyval::as_int(fill_field(fill, "id"));
      if (!id || state->is_tally_seen(order.side + ":" + std::to_string(*id))) continue;
      if (!made || !order.game_created || *made > *order.game_created) continue;
      const std::int64_t units = pyval::as_int(fill_field(fill, "quantity")).value_or(1);
      const std::optional<double> created = data->to_pc_time(made);
      // A fill a booked order of the bot's explains (one clicked just before
      // the note, say) raises no doubt.
      const bool booked = std::any_of(watched.begin(), watched.end(), [&](const TallyWatchEntry& entry) {
        if (OrderKey{entry.name, entry.side, entry.price} != order.key()) return false;
        if (entry.order_created) return *entry.order_created == *made;
        BotOrder click;
        click.placed_at = entry.placed_at;
        click.quantity = entry.quantity;
        click.noted = entry.noted;
        return bot_order_takes(click, created, units);
      });
      doubt = !booked && bot_order_takes(note, created, units);
    }
    if (!doubt) {
      ++it;
      continue;
    }
    if (read && read->complete) {
      std::vector<std::int64_t> ids;
      if (order.order_id) ids.push_back(*order.order_id);
      if (state->hold_pending_placement(placement->key(), placement->noted_at, true, ids)) {
        print(fmt::format("'{}': the {} noted before a stop ({} x {}) may be the order that filled before this look, "
                          "not the one standing; it is held (not booked, listed, cancelled or repriced).",
                          placement->name, what(*placement), placement->quantity, money(placement->price)));
      }
    }
    // Without the history the standing order is not taken for the note
    // this look: it is looked at again next time.
    it = live.erase(it);
  }
}

void BotController::_book_pending_placements(std::vector<LiveBotOrder>& live) {
  const PendingAdoption adoption = state->adopt_pending_placements(live);
  const auto adopted = [&](const LiveBotOrder& order) {
    return std::any_of(adoption.adopted.begin(), adoption.adopted.end(), [&](const PendingPlacement& p) {
      return p.key() == order.key() && order.placed_at && p.noted_at == *order.placed_at;
    });
  };
  // A pair the store could not book is no order of the bot's.
  live.erase(std::remove_if(live.begin(), live.end(),
                            [&](const LiveBotOrder& order) { return order.pending && !adopted(order); }),
             live.end());
  for (const PendingPlacement& p : adoption.adopted) {
    print(fmt::format("Tracking the {} for '{}' ({} x {}) that the game took before the bot could book it.", what(p),
                      p.name, p.quantity, money(p.price)));
    if (!model) continue;
    const MarketSnapshot snap = _journal_snapshot(p.name);
    model->record_order(p.name, snap.item_id != 0 ? std::optional<std::int64_t>(snap.item_id) : std::nullopt, p.side,
                        static_cast<double>(p.price), static_cast<double>(p.quantity != 0 ? p.quantity : 1), snap,
                        p.tier.value_or(state->order_tier(p.name)), p.noted_at);
  }
  const double now = clock()->now();
  for (const PendingPlacement& p : adoption.dropped) {
    print(fmt::format("No live order matches the {} for '{}' ({} x {}) noted {} min ago; it was never placed, or it "
                      "is gone already. Forgetting it.",
                      what(p), p.name, p.quantity, money(p.price),
                      static_cast<std::int64_t>(std::max(0.0, now - p.noted_at) / 60)));
  }
}

void BotController::_adopt_pending_placements() {
  if (state->get_pending_placements().empty()) return;
  if (!_live_bot_orders()) {
    print("Could not read the account's orders; an order placed just before a stop is looked for again later.");
  }
}

}  // namespace coinwick
