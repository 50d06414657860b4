// The money tally's watch over the bot's orders, the transactions already
// counted and the running tally.
//
// The account's history lists every filled order, the user's own included; a
// fill counts as the bot's when it can be claimed against a watch entry of
// the same item, side and price (or the item is known to be the bot's).

#include <algorithm>
#include <array>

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

bool has_expiry(const Json& entry) {
  const Json* expires = member(entry, "expires_at");
  return expires != nullptr && !expires->is_null();
}

}  // namespace

void StateController::_watch_for_tally(const std::string& name, const std::string& side,
                                       double price, double quantity, double placed_at) {
  TallyWatchEntry entry;
  entry.name = name;
  entry.side = side;
  entry.price = to_whole(price, "price");
  entry.quantity = to_whole(quantity, "quantity");
  entry.placed_at = to_number(placed_at, "placed_at");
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
                                         double price, double grace_seconds) {
  const int64_t whole_price = to_whole(price, "price");
  const double until = now() + grace_seconds;
  for (auto& record : array_at("tally_watch")) {
    auto entry = TallyWatchEntry::from_json(record);
    if (!entry || entry->name != name || entry->side != side || entry->price != whole_price) {
      continue;
    }
    if (has_expiry(record)) continue;
    record["expires_at"] = until;
    unsaved_ = true;
    return;
  }
}

std::vector<TallyWatchEntry> StateController::prune_tally_watch() {
  const double t = now();
  Json& stored = array_at("tally_watch");
  Json kept = Json::array();
  std::vector<TallyWatchEntry> result;
  for (const auto& record : stored) {
    // An entry without name, side or price can never take a fill.
    auto entry = TallyWatchEntry::from_json(record);
    if (!entry) continue;
    if (entry->filled >= entry->quantity) continue;
    if (t - entry->placed_at >= TALLY_WATCH_MAX_AGE) continue;
    if (has_expiry(record) && !(entry->expires_at && t < *entry->expires_at)) continue;
    kept.push_back(record);
    result.push_back(std::move(*entry));
  }
  if (kept.size() < stored.size()) {
    stored = std::move(kept);
    save();
  }
  return result;
}

bool StateController::is_tally_seen(const std::string& key) const {
  return contains_text(array_view("tally_seen_ids"), key);
}

bool StateController::claim_tally_fill(const std::string& key, const std::string& name,
                                       const std::string& side, double price, double quantity,
                                       std::optional<double> created_at, bool known_item) {
  if (is_tally_seen(key)) return false;
  const int64_t whole_price = to_whole(price, "price");
  const int64_t units = to_whole(quantity, "quantity");

  Json& watch = array_at("tally_watch");
  std::vector<Json*> by_placed;
  for (auto& record : watch) by_placed.push_back(&record);
  std::stable_sort(by_placed.begin(), by_placed.end(), [](const Json* a, const Json* b) {
    return number_or(member(*a, "placed_at"), 0.0) < number_or(member(*b, "placed_at"), 0.0);
  });

  for (Json* record : by_placed) {
    auto entry = TallyWatchEntry::from_json(*record);
    if (!entry || entry->name != name || entry->side != side || entry->price != whole_price) {
      continue;
    }
    if (entry->filled >= entry->quantity) continue;
    if (created_at && *created_at < entry->placed_at - TALLY_CREATED_SLACK) continue;
    // The whole fill goes to one entry, even past its quantity.
    (*record)["filled"] = entry->filled + units;
    unsaved_ = true;
    _mark_tally_seen(key);
    return true;
  }

  if (known_item) {
    _mark_tally_seen(key);
    return true;
  }
  // Left unmarked, so the next update weighs this transaction again.
  return false;
}

void StateController::unclaim_tally_fill(const std::string& key, Json watch_before) {
  Json& seen = array_at("tally_seen_ids");
  seen.erase(std::remove(seen.begin(), seen.end(), Json(key)), seen.end());
  state_["tally_watch"] = std::move(watch_before);
}

void StateController::_mark_tally_seen(const std::string& key) {
  Json& seen = array_at("tally_seen_ids");
  seen.push_back(key);
  if (seen.size() > TALLY_SEEN_MAX) {
    auto surplus = static_cast<std::ptrdiff_t>(seen.size() - TALLY_SEEN_MAX);
    seen.erase(seen.begin(), seen.begin() + surplus);
  }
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

MoneyTally StateController::add_to_money_tally(const TallyAmounts& amounts) {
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
  save();
  return get_money_tally();
}

}  // namespace coinwick
