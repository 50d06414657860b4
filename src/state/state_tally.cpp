// The money tally's watch over the bot's orders, the transactions already
// counted and the running tally.
//
// The account's history lists every filled order, the user's own included; a
// fill counts as the bot's only when it can be claimed against one of the
// bot's own orders of the same item, side and price, created close to when
// the bot placed it. Trading an item the bot trades too makes no fill of the
// player's the bot's.

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

namespace {

constexpr std::array<const char*, 6> TALLY_KEYS = {"spent",       "earned", "fees",
                                                   "gross_sales", "buys",   "sales"};

// The stored tally with every counter and `since` present.
Json full_tally(const Json& stored) {
  Json t = stored.is_object() ? stored : Json::object();
  for (const char* key : TALLY_KEYS) {
    if (!t.contains(key)) t[key] = 0;
  }
  if (!t.contains("since")) t["since"] = nullptr;
  return t;
}

// The number of keys one [count, time] run of the seen-key times covers.
int64_t seen_run_count(const Json& run) {
  if (!run.is_array() || run.size() != 2 || !run[0].is_number_integer()) return 0;
  return std::max<int64_t>(0, run[0].get<int64_t>());
}

// The hour one run's keys were marked in; none for a run that holds none.
std::optional<double> seen_run_time(const Json& run) {
  if (!run.is_array() || run.size() != 2 || !run[1].is_number()) return std::nullopt;
  return run[1].get<double>();
}

// The runs of keys marked more than a day ago go together by the day
// they were marked in, dated by the latest hour of each: a key is still
// never taken for older than it is (at most a day younger), and the runs
// the state holds stay a day's hours and one a day, however long the
// keys are kept. True when any went together.
bool merge_old_seen_runs(Json& runs, double now) {
  const double day_ago = now - 86400.0;
  bool merged = false;
  for (std::size_t i = 0; i + 1 < runs.size();) {
    const std::optional<double> older = seen_run_time(runs[i]);
    const std::optional<double> newer = seen_run_time(runs[i + 1]);
    if (!newer || *newer > day_ago) break;
    if (older && std::ceil(*older / 86400.0) == std::ceil(*newer / 86400.0)) {
      runs[i + 1][0] = seen_run_count(runs[i]) + seen_run_count(runs[i + 1]);
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
      merged = true;
    } else {
      ++i;
    }
  }
  return merged;
}

bool has_expiry(const Json& entry) {
  const Json* expires = member(entry, "expires_at");
  return expires != nullptr && !expires->is_null();
}

}  // namespace

void StateController::_watch_for_tally(const std::string& name, const std::string& side,
                                       double price, double quantity, double placed_at, int64_t filled, bool noted) {
  TallyWatchEntry entry;
  entry.name = name;
  entry.side = side;
  entry.price = to_whole(price, "price");
  entry.quantity = to_whole(quantity, "quantity");
  entry.placed_at = to_number(placed_at, "placed_at");
  entry.filled = filled;
  entry.noted = noted;
  array_at("tally_watch").push_back(entry.to_json());
  unsaved_ = true;
}

int64_t StateController::seed_tally_watch() {
  if (!array_view("tally_watch").empty()) return 0;
  int64_t seeded = 0;
  for (const auto& order : get_bot_orders()) {
    // A stored order without a quantity watches one unit.
    const double quantity = order.quantity != 0 ? static_cast<double>(order.quantity) : 1.0;
    _watch_for_tally(order.name, order.side, static_cast<double>(order.price), quantity,
                     order.placed_at);
    ++seeded;
  }
  if (seeded > 0) save();
  return seeded;
}

void StateController::retire_tally_watch(const std::string& name, const std::string& side,
                                         double price, double grace_seconds, std::optional<double> placed_at) {
  const int64_t whole_price = to_whole(price, "price");
  const double until = now() + grace_seconds;
  // The order's own entry where its placing time is known: another entry of
  // its key retired in its place would leave this one open for the whole
  // watch age, and that one's order without its entry.
  Json* first = nullptr;
  for (auto& record : array_at("tally_watch")) {
    if (!record_is(record, name, side, whole_price)) continue;
    auto entry = TallyWatchEntry::from_json(record);
    if (!entry) continue;
    if (has_expiry(record)) continue;
    if (!placed_at || entry->placed_at == *placed_at) {
      first = &record;
      break;
    }
    if (first == nullptr) first = &record;
  }
  if (first == nullptr) return;
  (*first)["expires_at"] = until;
  unsaved_ = true;
}

std::vector<TallyWatchEntry> StateController::prune_tally_watch(
    const std::optional<std::vector<std::pair<OrderKey, double>>>& live) {
  const double t = now();
  // Once an update, not in a claim, which a claim taken back must undo.
  if (const auto runs = state_.find(TALLY_SEEN_AT_KEY);
      runs != state_.end() && runs->is_array() && merge_old_seen_runs(*runs, t)) {
    unsaved_ = true;
  }
  const auto near_live = [&](const TallyWatchEntry& entry) {
    if (!live) return false;
    const OrderKey key{entry.name, entry.side, entry.price};
    return std::any_of(live->begin(), live->end(), [&](const std::pair<OrderKey, double>& order) {
      return order.first == key && std::fabs(order.second - entry.placed_at) <= TALLY_CREATED_SLACK;
    });
  };
  // A filled listing's entry stays while its record does: the units it sold
  // are what tells the units still on sale from the ones sold.
  std::set<std::pair<OrderKey, double>> standing;
  for (const BotOrder& order : get_bot_orders()) {
    if (order.side == "sell") standing.emplace(order.key(), order.placed_at);
  }
  Json& stored = array_at("tally_watch");
  Json kept = Json::array();
  std::vector<TallyWatchEntry> result;
  bool marked = false;
  for (const auto& stored_record : stored) {
    Json record = stored_record;
    // An entry without name, side or price can never take a fill.
    auto entry = TallyWatchEntry::from_json(record);
    if (!entry) continue;
    if (entry->filled >= entry->quantity &&
        !standing.count({OrderKey{entry->name, entry->side, entry->price}, entry->placed_at})) {
      if (!live) continue;
      // A filled-out order stands for its click while another order of its
      // key made near that click (the player's) still stands, and for one
      // more update after (its last fills are weighed against it), until
      // fills made that near the click are all too old to be weighed again.
      // While a note of its key reaches back past its click, fills made
      // near that click are still weighed: it stands for its click until then.
      const OrderKey key{entry->name, entry->side, entry->price};
      if (!near_live(*entry) && !has_expiry(record) &&
          tally_claim_reach(key) > entry->placed_at + TALLY_CREATED_SLACK) {
        entry->expires_at = std::max(t, entry->placed_at + 2 * TALLY_CREATED_SLACK);
        record["expires_at"] = *entry->expires_at;
        marked = true;
        kept.push_back(record);
        result.push_back(std::move(*entry));
        continue;
      }
      if (near_live(*entry)) {
        if (t - entry->placed_at >= TALLY_WATCH_MAX_AGE) continue;
        kept.push_back(record);
        result.push_back(std::move(*entry));
        continue;
      }
    }
    if (t - entry->placed_at >= TALLY_WATCH_MAX_AGE) continue;
    if (has_expiry(record) && !(entry->expires_at && t < *entry->expires_at)) continue;
    kept.push_back(record);
    result.push_back(std::move(*entry));
  }
  if (kept.size() < stored.size() || marked) {
    stored = std::move(kept);
    save();
  }
  return result;
}

void StateController::pin_tally_watch(const OrderKey& key, double placed_at, double game_created,
                                      std::optional<int64_t> order_id) {
  pin_tally_watch(std::vector<TallyPin>{{key, placed_at, game_created, order_id}});
}

void StateController::pin_tally_watch(const std::vector<TallyPin>& pins) {
  if (pins.empty()) return;
  Json& watch = array_at("tally_watch");
  std::vector<std::optional<TallyWatchEntry>> entries;
  entries.reserve(watch.size());
  for (const Json& record : watch) entries.push_back(TallyWatchEntry::from_json(record));
  const std::vector<std::optional<TallyWatchEntry>> before = entries;
  for (const TallyPin& pin : pins) {
    for (auto& entry : entries) {
      if (!entry || OrderKey{entry->name, entry->side, entry->price} != pin.key || entry->placed_at != pin.placed_at) {
        continue;
      }
      // Tied to the game's order once seen: another order never takes its place.
      if (entry->order_id && pin.order_id && *entry->order_id != *pin.order_id) break;
      // Units booked on its twins' fills may be another twin's: held for good.
      if (entry->held && !entry->twins.empty() && entry->filled > 0) break;
      entry->order_created = pin.game_created;
      if (pin.order_id) entry->order_id = pin.order_id;
      // Once its second is known to hold another order's fills, each look
      // tells how many of them can be its own.
      if (pin.filled_at_most && (pin.shared || entry->filled_at_most)) entry->filled_at_most = pin.filled_at_most;
      entry->held = false;
      entry->held_ids.clear();
      break;
    }
  }
  // Two live orders seen as one watched order pin it in turn: what the file
  // holds changes only when the pass ends on another pin than it began.
  bool changed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    const TallyWatchEntry& now = *entries[i];
    const TallyWatchEntry& was = *before[i];
    if (now.order_created == was.order_created && now.order_id == was.order_id && now.held == was.held &&
        now.filled_at_most == was.filled_at_most) {
      continue;
    }
    watch[i]["order_created"] = *now.order_created;
    if (now.order_id) watch[i]["order_id"] = *now.order_id;
    if (now.filled_at_most) watch[i]["filled_at_most"] = *now.filled_at_most;
    if (!now.held) {
      watch[i].erase("held");
      watch[i].erase("held_ids");
    }
    changed = true;
  }
  if (changed) save();
}

Json* StateController::_watch_record(const OrderKey& key, double placed_at, TallyWatchEntry& entry) {
  for (auto& record : array_at("tally_watch")) {
    if (!record_is(record, key.name, key.side, key.price)) continue;
    auto parsed = TallyWatchEntry::from_json(record);
    if (!parsed || parsed->placed_at != placed_at) {
      continue;
    }
    entry = std::move(*parsed);
    return &record;
  }
  return nullptr;
}

bool StateController::hold_tally_watch(const OrderKey& key, double placed_at, bool held,
                                       const std::vector<int64_t>& ids,
                                       const std::vector<std::pair<int64_t, double>>& made) {
  TallyWatchEntry entry;
  Json* record = _watch_record(key, placed_at, entry);
  if (record == nullptr || entry.settled) return false;
  // Every order it was held against stays one it could be, gone or not.
  std::vector<int64_t> seen = entry.ever_held_against();
  for (const int64_t id : ids) {
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  }
  bool grew = held && seen != entry.held_seen;
  if (grew) (*record)["held_seen"] = seen;
  if (held && add_held_made(*record, made)) grew = true;
  const std::optional<bool> was = set_held_mark(*record, held, ids);
  if (!was) {
    if (grew) save();
    return false;
  }
  save();
  return *was != held;
}

void StateController::note_tally_twins(const OrderKey& key, double placed_at,
                                       const std::vector<std::pair<int64_t, double>>& twins, bool mixed,
                                       bool late) {
  TallyWatchEntry entry;
  Json* record = _watch_record(key, placed_at, entry);
  if (record == nullptr) return;
  TallyWatchEntry now = entry;
  now.twins_blocked = now.twins_blocked || mixed;
  now.twins_late = now.twins_late || late;
  for (const auto& twin : twins) {
    const auto same = std::find_if(now.twins.begin(), now.twins.end(), [&](const auto& kept) {
      return kept.first == twin.first;
    });
    if (same == now.twins.end()) {
      now.twins.push_back(twin);
    } else if (same->second != twin.second) {
      // The same order at another second: nothing it says can be trusted.
      now.twins_blocked = true;
    }
  }
  if (now.twins == entry.twins && now.twins_blocked == entry.twins_blocked && now.twins_late == entry.twins_late) {
    return;
  }
  const Json written = now.to_json();
  for (const char* field : {"twins", "twins_blocked", "twins_late"}) {
    if (written.contains(field)) {
      (*record)[field] = written[field];
    } else {
      record->erase(field);
    }
  }
  save();
}

bool StateController::book_twin_fill(const OrderKey& key, double placed_at, const std::string& fill_key,
                                     int64_t units) {
  if (is_tally_seen(fill_key)) return false;
  TallyWatchEntry entry;
  Json* record = _watch_record(key, placed_at, entry);
  if (record == nullptr) return false;
  (*record)["filled"] = entry.filled + units;
  unsaved_ = true;
  _mark_tally_seen(fill_key);
  return true;
}

void StateController::note_tally_bought_at_most(const OrderKey& key, double placed_at,
                                                std::optional<int64_t> units) {
  TallyWatchEntry entry;
  Json* record = _watch_record(key, placed_at, entry);
  if (record == nullptr || entry.bought_at_most == units) return;
  if (units) {
    (*record)["bought_at_most"] = *units;
  } else {
    record->erase("bought_at_most");
  }
  unsaved_ = true;
}

bool StateController::settle_tally_watch(const OrderKey& key, double placed_at, const std::vector<int64_t>& given_up) {
  TallyWatchEntry entry;
  Json* record = _watch_record(key, placed_at, entry);
  if (record == nullptr) return false;
  record->erase("held");
  record->erase("bought_at_most");
  (*record)["settled"] = true;
  if (given_up.empty()) {
    record->erase("held_ids");
  } else {
    (*record)["held_ids"] = given_up;
  }
  Json& orders = array_at("bot_orders");
  for (auto it = orders.begin(); it != orders.end(); ++it) {
    const auto order = BotOrder::from_json(*it);
    if (order && order->key() == key && order->placed_at == placed_at) {
      orders.erase(it);
      break;
    }
  }
  save();
  return true;
}

bool StateController::watch_settled_note(const OrderKey& key, double noted_at) {
  auto notes = state_.find(PENDING_PLACEMENTS_KEY);
  if (notes == state_.end() || !notes->is_array()) return false;
  for (auto it = notes->begin(); it != notes->end(); ++it) {
    const auto note = PendingPlacement::from_json(*it);
    if (!note || note->key() != key || note->noted_at != noted_at) continue;
    _watch_for_tally(note->name, note->side, static_cast<double>(note->price), static_cast<double>(note->quantity),
                     note->noted_at, note->filled, !note->pressed);
    notes->erase(it);
    if (notes->empty()) state_.erase(notes);
    unsaved_ = true;
    return true;
  }
  return false;
}

bool StateController::hold_stands(const OrderKey& key) const {
  for (const auto& record : array_view("tally_watch")) {
    if (!is_true(member(record, "held")) || !record_is(record, key.name, key.side, key.price)) continue;
    const auto entry = TallyWatchEntry::from_json(record);
    if (entry && entry->held && !entry->settled) return true;
  }
  const std::vector<PendingPlacement> notes = get_pending_placements();
  return std::any_of(notes.begin(), notes.end(), [&](const PendingPlacement& p) { return p.held && p.key() == key; });
}

bool StateController::tally_watch_holds(const OrderKey& key, double placed_at) const {
  for (const auto& record : array_view("tally_watch")) {
    if (!record_is(record, key.name, key.side, key.price)) continue;
    auto entry = TallyWatchEntry::from_json(record);
    // The journal keeps the placing time as the order was booked with it.
    if (entry && std::fabs(entry->placed_at - placed_at) < 1e-3) {
      return true;
    }
  }
  return false;
}

std::vector<TallyWatchEntry> StateController::get_tally_watch() const {
  std::vector<TallyWatchEntry> out;
  for (const auto& record : array_view("tally_watch")) {
    if (auto entry = TallyWatchEntry::from_json(record)) out.push_back(std::move(*entry));
  }
  return out;
}

bool StateController::is_tally_seen(const std::string& key) const { return seen_.contains(key); }

bool StateController::claim_tally_fill(const std::string& key, const std::string& name,
                                       const std::string& side, double price, double quantity,
                                       std::optional<double> created_at, bool own_order,
                                       std::optional<double> game_created, bool order_listed) {
  if (is_tally_seen(key)) return false;
  const int64_t whole_price = to_whole(price, "price");
  const int64_t units = to_whole(quantity, "quantity");

  Json& watch = array_at("tally_watch");
  // The entries of the fill's item, side and price only, the oldest first.
  std::vector<Json*> by_placed;
  for (auto& record : watch) {
    if (record_is(record, name, side, whole_price)) by_placed.push_back(&record);
  }
  std::stable_sort(by_placed.begin(), by_placed.end(), [](const Json* a, const Json* b) {
    return number_or(member(*a, "placed_at"), 0.0) < number_or(member(*b, "placed_at"), 0.0);
  });

  // The entry seen as an order made in the very second the fill's order was
  // takes it, while the fill fits in the units it typed and has not yet seen
  // fill: a larger fill is another order's of that second (the player's
  // order made beside the bot's). Otherwise the game stamps the bot's order at
  // its click: of the entries near the fill's order, the one clicked nearest
  // it takes the fill (the oldest of equals); an entry already seen as
  // another order made nearer its click takes none (the player's order of
  // the same price, made during a pause a few seconds off the click), and a
  // fill nearer the click than the order it was seen as (the bot's own, not
  // listed yet then) is the bot's and moves the pin.
  Json* chosen = nullptr;
  double chosen_gap = 0;
  bool repin = false;
  // The entry tied to the fill's order: one with room for the fill, so two
  // of the bot's orders made in one second share their fills.
  Json* tied = nullptr;
  for (Json* record : by_placed) {
    auto entry = TallyWatchEntry::from_json(*record);
    if (!entry || entry->name != name || entry->side != side || entry->price != whole_price) {
      continue;
    }
    // A hold that ended took its units then: its orders' later fills are
    // the player's.
    if (entry->settled) continue;
    if (entry->order_created && game_created && *entry->order_created == *game_created) {
      // Where another order's fills share its second, no more than the
      // units its live ones leave are its own.
      const int64_t room = entry->filled_at_most.value_or(entry->quantity);
      if (tied == nullptr && entry->filled + units <= std::min(room, entry->quantity)) tied = record;
      continue;
    }
    // An entry tied to another order of the game's takes no fill of this
    // one; an entry held (two live orders could be it) takes none until a
    // look tells them apart; and one no look tied to a listed order takes
    // no fill of a listed order: a look joins the bot's own listed order
    // first, so that one is another's (made with other units than typed,
    // say).
    if (entry->order_id || entry->held) continue;
    if (order_listed && !entry->order_created) continue;
    if (entry->filled >= entry->quantity) continue;
    // Bounded both ways: a hand order placed later at the bot's price is
    // not the bot's order.
    if (created_at && std::fabs(*created_at - entry->placed_at) > TALLY_CREATED_SLACK) continue;
    const double gap = created_at ? std::fabs(*created_at - entry->placed_at) : 0.0;
    bool moves_pin = false;
    if (entry->order_created && game_created && created_at) {
      // Pinned before the game's ids were kept.
      const double pinned_at = *entry->order_created - (*game_created - *created_at);
      if (gap >= std::fabs(pinned_at - entry->placed_at) - pending_match::CREATED_NEARER_BY) continue;
      moves_pin = true;
    } else if (created_at) {
      // Never seen live: the fill is its only when its order was made at
      // the click and holds no more than the units the bot typed and has
      // not yet seen fill.
      BotOrder candidate;
      candidate.placed_at = entry->placed_at;
      candidate.quantity = entry->quantity - entry->filled;
      candidate.noted = entry->noted;
      if (!bot_order_takes(candidate, created_at, units)) continue;
    }
    if (chosen == nullptr || gap < chosen_gap) {
      chosen = record;
      chosen_gap = gap;
      repin = moves_pin;
    }
  }
  if (tied != nullptr) {
    chosen = tied;
    repin = false;
  }
  if (chosen != nullptr) {
    const auto entry = TallyWatchEntry::from_json(*chosen);
    if (repin) (*chosen)["order_created"] = *game_created;
    // The whole fill goes to one entry, even past its quantity.
    (*chosen)["filled"] = entry->filled + units;
    unsaved_ = true;
    _mark_tally_seen(key);
    return true;
  }

  // An order the game took before the bot could book it: its note says so.
  // The note keeps the units, or its booking would count them as still
  // listed (or still to buy).
  const OrderKey wanted{name, side, whole_price};
  if (auto notes = state_.find(PENDING_PLACEMENTS_KEY); notes != state_.end() && notes->is_array()) {
    for (Json& stored : *notes) {
      const auto placement = PendingPlacement::from_json(stored);
      // A held placement (more than one live order could be its own) takes
      // no fill until a look proves which.
      if (!placement || placement->key() != wanted || placement->held) continue;
      BotOrder candidate = placement->candidate();
      candidate.quantity -= placement->filled;
      if (!bot_order_takes(candidate, created_at, units)) continue;
      stored["filled"] = placement->filled + units;
      unsaved_ = true;
      _mark_tally_seen(key);
      return true;
    }
  }

  if (own_order) {
    _mark_tally_seen(key);
    return true;
  }
  // Left unmarked, so the next update weighs this transaction again until
  // no order of the bot could still claim it.
  return false;
}

double StateController::tally_claim_reach(const std::optional<OrderKey>& key) const {
  // Orders booked from now on are placed now; a note adopted later books its
  // order at the time it was noted; and while the watch is empty, the next
  // session seeds it from the stored orders at their placing (an order past
  // the watch's age is pruned before it could claim anything).
  const double t = now();
  double earliest = t;
  for (const PendingPlacement& placement : get_pending_placements()) {
    if (!key || placement.key() == *key) earliest = std::min(earliest, placement.noted_at);
  }
  // A held entry keeps the fills made at its click unmarked: its twins, or
  // the end of its hold, book its units from them.
  if (key) {
    for (const Json& record : array_view("tally_watch")) {
      if (!is_true(member(record, "held")) || !record_is(record, key->name, key->side, key->price)) continue;
      const auto entry = TallyWatchEntry::from_json(record);
      if (!entry || !entry->held || entry->settled || entry->order_id || has_expiry(record) ||
          entry->filled >= entry->quantity || OrderKey{entry->name, entry->side, entry->price} != *key) {
        continue;
      }
      earliest = std::min(earliest, entry->placed_at);
    }
  }
  if (array_view("tally_watch").empty()) {
    for (const BotOrder& order : get_bot_orders()) {
      if (key && order.key() != *key) continue;
      if (t - order.placed_at < TALLY_WATCH_MAX_AGE) earliest = std::min(earliest, order.placed_at);
    }
  }
  return earliest - TALLY_CREATED_SLACK;
}

void StateController::note_tally_read() {
  state_[TALLY_READ_AT_KEY] = now();
  unsaved_ = true;
}

void StateController::pass_over_tally_fill(const std::string& key) {
  if (!is_tally_seen(key)) _mark_tally_seen(key);
}

void StateController::unclaim_tally_fill(const std::string& key, Json watch_before, std::optional<Json> notes_before) {
  const bool newest = seen_.back_is(key);
  // Taken from the part in the seen keys file: the next save keeps every
  // key in the state file again.
  if (seen_.erase(key) < seen_place_.listed) seen_place_.matches = false;
  // The key taken back is the one the claim just marked, the newest.
  auto runs = state_.find(TALLY_SEEN_AT_KEY);
  if (newest && runs != state_.end() && runs->is_array() && !runs->empty()) {
    Json& last = runs->back();
    const int64_t count = seen_run_count(last) - 1;
    if (count > 0) {
      last[0] = count;
    } else {
      runs->erase(runs->end() - 1);
    }
  }
  state_["tally_watch"] = std::move(watch_before);
  if (notes_before) {
    if (notes_before->is_array() && !notes_before->empty()) {
      state_[PENDING_PLACEMENTS_KEY] = std::move(*notes_before);
    } else {
      state_.erase(PENDING_PLACEMENTS_KEY);
    }
  }
}

void StateController::_mark_tally_seen(const std::string& key) {
  // The runs first: adding their key may move the table's other values.
  Json& runs = state_[TALLY_SEEN_AT_KEY];
  if (!runs.is_array()) runs = Json::array();
  TallyKeyList& seen = seen_;
  const double t = now();
  // Whole hours, rounded up: a key is never taken for older than it is.
  const double stamp = std::ceil(t / 3600.0) * 3600.0;
  // Keys from before their marking times were kept, or whose runs a hand
  // edit spoiled, are dated now: they are at most this old.
  std::size_t timed = 0;
  for (const Json& run : runs) timed += static_cast<std::size_t>(seen_run_count(run));
  if (timed > seen.size()) {
    runs = Json::array();
    timed = 0;
  }
  if (timed < seen.size()) runs.insert(runs.begin(), Json::array({seen.size() - timed, stamp}));

  seen.push_back(key);
  if (!runs.empty() && runs.back()[1] == Json(stamp)) {
    runs.back()[0] = seen_run_count(runs.back()) + 1;
  } else {
    runs.push_back(Json::array({1, stamp}));
  }
  // Past the most kept, the oldest keys go, but only those marked before the
  // web API's history window: a key whose fill a later read could still meet
  // stays, however many there are.
  std::size_t drop = 0;
  std::size_t excess = seen.size() > TALLY_SEEN_MAX ? seen.size() - TALLY_SEEN_MAX : 0;
  while (excess > 0 && !runs.empty()) {
    Json& front = runs.front();
    const double marked = front[1].is_number() ? front[1].get<double>() : t;
    if (t - marked < TALLY_SEEN_KEEP) break;
    const auto count = static_cast<std::size_t>(seen_run_count(front));
    const std::size_t take = std::min(count, excess);
    drop += take;
    excess -= take;
    if (take == count) {
      runs.erase(runs.begin());
    } else {
      front[0] = count - take;
    }
  }
  if (drop > 0) drop_seen_front(drop);
  unsaved_ = true;
}

MoneyTally StateController::get_money_tally() const {
  auto it = state_.find("money_tally");
  Json t = full_tally(it == state_.end() ? Json(nullptr) : *it);
  MoneyTally tally;
  tally.spent = whole_or(member(t, "spent"), 0);
  tally.earned = whole_or(member(t, "earned"), 0);
  tally.fees = whole_or(member(t, "fees"), 0);
  tally.gross_sales = whole_or(member(t, "gross_sales"), 0);
  tally.buys = whole_or(member(t, "buys"), 0);
  tally.sales = whole_or(member(t, "sales"), 0);
  tally.since = number(member(t, "since"));
  return tally;
}

MoneyTally StateController::add_to_money_tally(const TallyAmounts& amounts, bool save_now) {
  const std::array<int64_t, 6> add = {
      to_whole(amounts.spent, "spent"),       to_whole(amounts.earned, "earned"),
      to_whole(amounts.fees, "fees"),         to_whole(amounts.gross_sales, "gross_sales"),
      to_whole(amounts.buys, "buys"),         to_whole(amounts.sales, "sales")};

  auto it = state_.find("money_tally");
  Json t = full_tally(it == state_.end() ? Json(nullptr) : *it);
  if (t["since"].is_null()) t["since"] = now();
  for (size_t i = 0; i < TALLY_KEYS.size(); ++i) {
    t[TALLY_KEYS[i]] = whole_or(member(t, TALLY_KEYS[i]), 0) + add[i];
  }
  state_["money_tally"] = std::move(t);
  unsaved_ = true;
  if (save_now) save();
  return get_money_tally();
}

}  // namespace coinwick
