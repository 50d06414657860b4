#pragma once
// The records kept in bot_state.json, as the store hands them out. The store
// keeps the file's JSON tree itself; these are copies, so changing one never
// changes the store. Each record knows its JSON object (fields in the order
// they are written) and how to read one back leniently: a missing field takes
// the value the readers of that field use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_io.h"

namespace coinwick {

// Units or times per item name, in the order the file holds them.
using ItemUnits = std::vector<std::pair<std::string, int64_t>>;
using ItemTimes = std::vector<std::pair<std::string, double>>;

// The value of `name` in a list of pairs, or nullopt.
template <typename V>
std::optional<V> find_item(const std::vector<std::pair<std::string, V>>& items,
                           std::string_view name) {
  for (const auto& [key, value] : items) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// (item name, side, unit price): how bot orders, tally-watch entries and the
// account's live orders are matched. Name and side compare as exact text.
struct OrderKey {
  std::string name;
  std::string side;
  int64_t price = 0;

  auto operator<=>(const OrderKey&) const = default;
  bool operator==(const OrderKey&) const = default;
};

// One order the bot placed and holds to be standing.
struct BotOrder {
  std::string name;
  std::string side;  // "buy" or "sell"
  int64_t price = 0;
  int64_t quantity = 0;  // 0 when the stored record has none
  double placed_at = 0.0;
  // True only on a candidate made from the money tally's watch list
  // (order_candidates); stored orders never carry it.
  bool watch = false;
  // True only on a candidate made from a pending placement: it may take
  // only a live order that the placement could have made.
  bool pending = false;
  // The game's creation time (its own clock, as the web API gives it) of the
  // live order this order was last seen as, from its watch entry; never
  // stored with the record.
  std::optional<double> order_created = std::nullopt;
  // The game's id of that live order: once seen, the order is that one for
  // the rest of its life. From its watch entry; never stored with the record.
  std::optional<int64_t> order_id = std::nullopt;
  // On a pending placement's candidate: units the tally claimed against
  // the note, so its live order holds the rest. Never stored.
  int64_t pending_filled = 0;
  // placed_at is when the placement was noted before its click (an order
  // adopted after a stop between note and click), not its confirming click.
  bool noted = false;
  // On a pending placement's candidate: the note was written at the press
  // of its confirming click, so placed_at is that click. Never stored with
  // the record.
  bool pressed = false;
  // The ids of the live orders a look could not tell it from (its watch
  // entry's or note's): while any of them stands it stays held, never
  // joined with the one left. Never stored with the record.
  std::vector<int64_t> held_ids = {};
  bool held = false;
  // Every order it was held against, as (id, the game's creation second),
  // and a hold ended (its units settled; held_ids are then the orders left
  // standing, the player's). From its watch entry; never stored with the
  // record.
  std::vector<std::pair<int64_t, double>> held_made = {};
  bool settled = false;
  // A stored order that has a watch entry (candidates from the watch have
  // one by what they are). Never stored with the record.
  bool watched = false;
  // Units the money tally saw its order fill (from its watch entry; never
  // stored with the record): its live order holds no more than the rest.
  int64_t watch_filled = 0;
  // On a held order, what a look found of the orders it could be:
  // (id, game creation second) of each live one whose fills and live units
  // add up to the units the bot typed, alone in its second; `twins_mixed`
  // when any other order could be it; `twins_late` when the look came long
  // enough after the click. Never stored with the record.
  bool twins_mixed = false;
  bool twins_late = false;
  std::vector<std::pair<int64_t, double>> twins = {};

  OrderKey key() const { return {name, side, price}; }
  // The five stored fields, plus "watch" and "noted" when they are set.
  Json to_json() const;
  // nullopt for a record without a text name and side and a numeric price:
  // nothing can be matched against such a record.
  static std::optional<BotOrder> from_json(const Json& value);
};

// One tracked order joined with one live order of the account (the web-API
// client makes these from order_candidates and the account's current orders).
struct LiveBotOrder {
  std::string name;
  std::string side;
  int64_t price = 0;
  // The tracked order's quantity when it has one, else the live order's.
  int64_t quantity = 0;
  int64_t item_id = 0;
  // When the game created the live order; nullopt when unknown.
  std::optional<double> created = std::nullopt;
  // Units still open on the live order, as the web API reports them.
  std::optional<int64_t> live_quantity = std::nullopt;
  // The account's live orders on this item and side, whoever placed them.
  int64_t same_side_orders = 1;
  bool watch = false;
  // Paired with a pending placement's candidate (placed_at is then the
  // moment the placement was noted).
  bool pending = false;
  std::optional<double> placed_at = std::nullopt;
  // The live order's creation time on the game's clock, as the web API gave
  // it (`created` is the same moment on this PC's clock).
  std::optional<double> game_created = std::nullopt;
  // The live order's id, as the web API gave it.
  std::optional<int64_t> order_id = std::nullopt;
  // Every live order on this item and side is a matched bot order.
  bool all_ours = false;
  // (price, live quantity) of each matched order on this item and side.
  std::vector<std::pair<int64_t, int64_t>> siblings;
  // The units the bot typed less the live ones: all the order can have
  // filled. `shared`: its creation second holds another order's fills too
  // (another listed in it, or more fills than its own can be).
  std::optional<int64_t> filled_at_most = std::nullopt;
  bool shared = false;
  // Joined through the game's id its record was tied to at an earlier look,
  // or at its first sight by a record that was never held and keeps its
  // watch; and every matched order on this item and side joined so.
  bool tied = false;
  bool all_tied = false;

  OrderKey key() const { return {name, side, price}; }
};

// What a booking of a placement does besides recording the order: a buy
// cycle's purchase, a buy order the standing-order upkeep places, a listing.
enum class PlacementKind { purchase, replacement, listing };
// The stored words: "purchase", "replacement", "listing".
std::string to_text(PlacementKind kind);
std::optional<PlacementKind> placement_kind_from_text(std::string_view text);

// An order or listing about to be submitted, written at the press of the
// click that submits it and dropped once the bot booked or the game refused
// it. One left behind by a stop or a crash is the only trace of an order the
// game may have taken unbooked: a later read of the account's orders adopts
// the live order it made.
struct PendingPlacement {
  std::string name;
  std::string side;  // "buy" or "sell"
  int64_t price = 0;
  int64_t quantity = 0;
  double noted_at = 0.0;
  PlacementKind kind = PlacementKind::purchase;
  // The flip tier a purchase is booked under.
  std::optional<std::string> tier = std::nullopt;
  // A replacement that re-places an outbid order counts as a reprice.
  bool reprice = false;
  // Written at the press of the confirming click (noted_at is the click,
  // as the game made the order); a note written before the click's guards
  // and pauses (an older build's) has none.
  bool pressed = false;
  // Units the money tally claimed against the order before it was booked;
  // its booking starts its watch entry from them.
  int64_t filled = 0;
  // The last look found more than one live order that could be the one it
  // made: it is kept (never dropped for its age) until a look proves one,
  // or finds none.
  bool held = false;
  std::vector<int64_t> held_ids = {};
  // Every order it was held against, as (id, the game's creation second).
  std::vector<std::pair<int64_t, double>> held_made = {};

  OrderKey key() const { return {name, side, price}; }
  // The candidate offered to the pairing with the account's live orders.
  BotOrder candidate() const;
  Json to_json() const;
  // nullopt for a record without a text name and side and a numeric price.
  static std::optional<PendingPlacement> from_json(const Json& value);
};

// How far a live order's creation time may lie from the moment its placement
// was noted before its click's guards (a note without `pressed`). The web
// API gives whole seconds from the game's clock, so an order made just after
// the note may read a little before it; the click follows the note within
// seconds, but the input guards may hold it a while. A note written at the
// press is timed as its click (CLICK_SLACK).
namespace pending_match {
inline constexpr double CREATED_BEFORE_SLACK = 60.0;
inline constexpr double CREATED_WITHIN = 900.0;
// The web API gives creation times in whole seconds and the game's clock is
// known here only to about a second: an order counts as made nearer a click
// than another only when it is nearer by more than this.
inline constexpr double CREATED_NEARER_BY = 1.5;
// The game creates an order at its confirming click, and the bot keeps that
// click's time: whole seconds and a clock offset known to about a second put
// the creation within this of it. An order made farther off is another's.
inline constexpr double CLICK_SLACK = 3.0;
// The web API may list a new order this long after it was made: only a look
// this long after a click sees every order made at it.
inline constexpr double LISTED_LATE = 900.0;
}  // namespace pending_match

// Whether a live order (or a fill's order) created then, holding that many
// units, could be the bot's order `candidate`: for an order booked at its
// click or noted at its press, created within CLICK_SLACK of it; for one
// adopted from a note written before its click (placed_at the note's time),
// as a pending placement would take it; and never more units than the bot
// typed.
bool bot_order_takes(const BotOrder& candidate, std::optional<double> created, int64_t live_quantity);

// Whether a live order could be the one a pending placement made: the same
// item, side and unit price (the caller pairs by these), created within
// CLICK_SLACK of a note written at the press, or between just before the
// note and CREATED_WITHIN after it for one written before the click, and
// holding no more units than were placed (fills only lower the count). An
// order with no readable creation time is never taken.
bool pending_placement_takes(const BotOrder& candidate, std::optional<double> created, int64_t live_quantity);

// What one read of the account's orders did with the pending placements:
// those booked as the bot's orders, and those dropped because no live order
// took them long after they were noted.
struct PendingAdoption {
  std::vector<PendingPlacement> adopted;
  std::vector<PendingPlacement> dropped;
};

// An order watched by the money tally.
struct TallyWatchEntry {
  std::string name;
  std::string side;
  int64_t price = 0;
  int64_t quantity = 1;
  double placed_at = 0.0;
  int64_t filled = 0;
  // Set once the bot took the order off: the end of its grace time.
  std::optional<double> expires_at = std::nullopt;
  // The game's creation time (its own clock) of the live order nearest the
  // click that the order was seen as: the player's order of the same item,
  // side and price made a few seconds off the click is not this one.
  std::optional<double> order_created = std::nullopt;
  // The game's id of that live order: the entry is tied to it for good.
  std::optional<int64_t> order_id = std::nullopt;
  // placed_at is the note's time (an order adopted after a stop).
  bool noted = false;
  // The last look found more than one live order that could be this one:
  // no fill is claimed for it until a look tells them apart.
  bool held = false;
  // Those live orders' ids.
  std::vector<int64_t> held_ids = {};
  // Every id it was ever held against (held_ids shrink as orders go).
  std::vector<int64_t> held_seen = {};
  // Those orders with their creation seconds (the game's clock), as the
  // looks saw them listed.
  std::vector<std::pair<int64_t, double>> held_made = {};
  // The hold ended: the units every reading gave the bot are booked, it
  // takes no fill more, and held_ids are the orders left standing then,
  // the player's from then on.
  bool settled = false;
  // The order it is tied to shares its second with another's: by the last
  // look it can have filled no more than this (the units it typed less its
  // live ones).
  std::optional<int64_t> filled_at_most = std::nullopt;
  // The orders of its item, side and price made at its click, each seen
  // live with fills and live units adding up to the units the bot typed,
  // as (id, the game's creation second): whichever is the bot's, its fills
  // are at least the fewest filled on any of them. Blocked once an order
  // that is not such a twin could be it: nothing more is booked for it then.
  std::vector<std::pair<int64_t, double>> twins = {};
  bool twins_blocked = false;
  // A look long after its click saw every order made at it.
  bool twins_late = false;
  // A held buy: the most units filled on any order of its item, side and
  // price made at its click, by the last whole read of the history. The
  // bot's own bought no more (one gone unseen filled none).
  std::optional<int64_t> bought_at_most = std::nullopt;

  // held_seen with held_ids.
  std::vector<int64_t> ever_held_against() const;
  Json to_json() const;
  static std::optional<TallyWatchEntry> from_json(const Json& value);
};

// The running money tally (copper amounts and fill counts).
struct MoneyTally {
  int64_t spent = 0;
  int64_t earned = 0;
  int64_t fees = 0;
  int64_t gross_sales = 0;
  int64_t buys = 0;
  int64_t sales = 0;
  // When the first addition was made.
  std::optional<double> since = std::nullopt;
};

// What one counted fill adds to the tally; fractions are cut off.
// add_to_money_tally({.spent = cost, .buys = 1})
struct TallyAmounts {
  double spent = 0;
  double earned = 0;
  double fees = 0;
  double gross_sales = 0;
  double buys = 0;
  double sales = 0;
};

// What one Take All from the delivery box took, as the collection passes it.
// Any field may be absent (the refund collection passes items and coins).
struct TakeAllSnapshot {
  std::optional<ItemUnits> items = std::nullopt;
  std::optional<int64_t> coins = std::nullopt;
  std::optional<int64_t> blind = std::nullopt;  // units the web API did not itemise

  Json to_json() const;
  static TakeAllSnapshot from_json(const Json& value);
};

// The latest Take All: when, and the snapshot as it was passed.
struct LastTakeAll {
  double at = 0.0;
  TakeAllSnapshot snapshot;
};

// One element of recent_take_alls.
struct TakeAllRecord {
  double at = 0.0;
  ItemUnits items;
  int64_t coins = 0;
  int64_t blind = 0;

  Json to_json() const;
  static TakeAllRecord from_json(const Json& value);
};

// A search of the bags that the sell cycle still owes.
struct BagCheck {
  double at = 0.0;
  int64_t remaining = 0;
  ItemTimes tried;
  double last_at = 0.0;
  // Present only once an item was found.
  std::optional<ItemTimes> found = std::nullopt;

  static BagCheck from_json(const Json& value);
};

// Arguments of update_bag_check: update_bag_check({.tried = "A"}).
struct BagCheckUpdate {
  std::optional<double> remaining = std::nullopt;
  std::optional<std::string> tried = std::nullopt;
  std::optional<std::string> found = std::nullopt;
};

// A cancelled buy order still to be placed again, with its item name.
struct PendingRelist {
  std::string name;
  double at = 0.0;
  int64_t attempts = 0;
  int64_t quantity = 0;
  int64_t old_price = 0;
};

// Why and since when the bot no longer trades an item.
struct BlacklistEntry {
  double at = 0.0;
  std::string reason;
};
using Blacklist = std::vector<std::pair<std::string, BlacklistEntry>>;

// A failure cooldown per side key ("buy:Copper Ore") in item_cooldowns; its
// writers keep the map through get and set.
struct ItemCooldown {
  int64_t fails = 0;
  double until = 0.0;

  Json to_json() const;
  static ItemCooldown from_json(const Json& value);
};

}  // namespace coinwick
