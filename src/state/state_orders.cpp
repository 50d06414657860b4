// The bot's own record of its standing orders and each item's buy cost.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

namespace {

std::optional<OrderKey> stored_key(const Json& record) {
  auto order = BotOrder::from_json(record);
  if (!order) return std::nullopt;
  return order->key();
}

double stored_placed_at(const Json& record) {
  return number_or(member(record, "placed_at"), 0.0);
}

std::vector<BotOrder> orders_of(const Json& list) {
  std::vector<BotOrder> out;
  for (const auto& record : list) {
    if (auto order = BotOrder::from_json(record)) out.push_back(std::move(*order));
  }
  return out;
}

}  // namespace

std::vector<BotOrder> StateController::get_bot_orders() const {
  return orders_of(array_view("bot_orders"));
}

void StateController::add_bot_order(const std::string& name, const std::string& side,
                                    double price, double quantity, std::optional<double> placed_at) {
  BotOrder order;
  order.name = name;
  order.side = side;
  order.price = to_whole(price, "price");
  order.quantity = to_whole(quantity, "quantity");
  order.placed_at = placed_at && *placed_at > 0 ? *placed_at : now();

  // The order and the end of its pending record reach the file in one save:
  // no crash can leave the order booked and still pending.
  const auto noted = take_pending_placement(order.key(), std::nullopt, order.quantity);
  array_at("bot_orders").push_back(order.to_json());
  book_order_fields(order, noted ? noted->filled : 0);
  save();
}

bool StateController::remove_bot_order(const std::string& name, const std::string& side,
                                       double price) {
  OrderKey key{name, side, to_whole(price, "price")};
  Json& orders = array_at("bot_orders");
  for (auto it = orders.begin(); it != orders.end(); ++it) {
    if (stored_key(*it) == key) {
      const std::optional<BotOrder> order = BotOrder::from_json(*it);
      retire_tally_watch(name, side, price, 3600, order ? std::optional(order->placed_at) : std::nullopt);
      orders.erase(it);
      save();
      return true;
    }
  }
  retire_tally_watch(name, side, price);
  return false;
}

std::vector<BotOrder> StateController::order_candidates() const {
  std::vector<BotOrder> result = get_bot_orders();
  // An order is its key and its placing time: a watched order whose record
  // went is offered again even while another order of its key is recorded.
  std::set<std::pair<OrderKey, double>> known;
  // The booked orders of each key and placing time, so that a watch entry
  // finds its orders without walking every booked order.
  std::map<std::pair<OrderKey, double>, std::vector<std::size_t>> booked;
  for (std::size_t i = 0; i < result.size(); ++i) {
    known.insert({result[i].key(), result[i].placed_at});
    booked[{result[i].key(), result[i].placed_at}].push_back(i);
  }

  for (const auto& record : array_view("tally_watch")) {
    auto entry = TallyWatchEntry::from_json(record);
    if (!entry) continue;
    const std::pair<OrderKey, double> key{OrderKey{entry->name, entry->side, entry->price}, entry->placed_at};
    if (known.count(key) > 0) {
      // A booked order carries the live order its watch entry was seen as.
      for (const std::size_t i : booked[key]) {
        BotOrder& order = result[i];
        order.order_created = entry->order_created;
        order.order_id = entry->order_id;
        order.watch_filled = entry->filled;
        order.held = entry->held;
        if (entry->held || entry->settled) order.held_ids = entry->held_ids;
        order.held_made = entry->held_made;
        order.settled = entry->settled;
        order.watched = true;
      }
      continue;
    }
    // Any expiry at all marks a retired entry, readable as a time or not.
    const Json* expires = member(record, "expires_at");
    if (expires != nullptr && !expires->is_null()) continue;
    // A settled entry stands for the orders its hold left to the player.
    if (entry->filled >= entry->quantity && !entry->settled) continue;
    known.insert(key);
    BotOrder candidate;
    candidate.name = entry->name;
    candidate.side = entry->side;
    candidate.price = entry->price;
    candidate.quantity = entry->quantity;
    candidate.placed_at = entry->placed_at;
    candidate.order_created = entry->order_created;
    candidate.order_id = entry->order_id;
    candidate.watch_filled = entry->filled;
    candidate.held = entry->held;
    if (entry->held || entry->settled) candidate.held_ids = entry->held_ids;
    candidate.held_made = entry->held_made;
    candidate.settled = entry->settled;
    candidate.noted = entry->noted;
    candidate.watch = true;
    candidate.watched = true;
    result.push_back(std::move(candidate));
  }
  return result;
}

std::vector<std::string> StateController::adopt_bot_orders(const std::vector<LiveBotOrder>& live) {
  Json& orders = array_at("bot_orders");
  std::set<std::pair<OrderKey, double>> known;
  for (const auto& record : orders) {
    if (auto key = stored_key(record)) known.insert({*key, stored_placed_at(record)});
  }

  std::vector<std::string> adopted;
  for (const auto& record : live) {
    if (!record.watch) continue;
    double placed_at = record.placed_at.value_or(0.0);
    const std::pair<OrderKey, double> key{record.key(), placed_at};
    if (known.count(key) > 0) continue;
    if (!record.created || *record.created == 0.0) continue;
    if (std::fabs(*record.created - placed_at) > TALLY_CREATED_SLACK) continue;

    BotOrder order;
    order.name = record.name;
    order.side = record.side;
    order.price = record.price;
    order.quantity = record.quantity != 0 ? record.quantity : 1;
    order.placed_at = placed_at;
    orders.push_back(order.to_json());
    known.insert(key);
    adopted.push_back(record.name);
  }
  if (!adopted.empty()) save();
  return adopted;
}

std::vector<BotOrder> StateController::prune_bot_orders(const std::map<OrderKey, int64_t>& live,
                                                        double grace_seconds) {
  double t = now();
  Json& stored = array_at("bot_orders");

  std::vector<const Json*> by_age;
  for (const auto& record : stored) by_age.push_back(&record);
  std::stable_sort(by_age.begin(), by_age.end(), [](const Json* a, const Json* b) {
    return stored_placed_at(*a) < stored_placed_at(*b);
  });

  std::map<OrderKey, int64_t> remaining = live;
  Json kept = Json::array();
  for (const Json* record : by_age) {
    bool stays = false;
    if (auto key = stored_key(*record)) {
      auto found = remaining.find(*key);
      if (found != remaining.end() && found->second > 0) {
        --found->second;
        stays = true;
      }
    }
    if (!stays) stays = t - stored_placed_at(*record) < grace_seconds;
    if (stays) kept.push_back(*record);
  }

  std::vector<BotOrder> result = orders_of(kept);
  if (kept.size() < stored.size()) {
    stored = std::move(kept);
    save();
  }
  return result;
}

std::vector<BotOrder> StateController::prune_bot_orders(const std::vector<OrderKey>& live,
                                                        double grace_seconds) {
  double t = now();
  std::set<OrderKey> live_keys(live.begin(), live.end());
  Json& stored = array_at("bot_orders");

  Json kept = Json::array();
  for (const auto& record : stored) {
    auto key = stored_key(record);
    bool is_live = key && live_keys.count(*key) > 0;
    if (is_live || t - stored_placed_at(record) < grace_seconds) kept.push_back(record);
  }

  if (kept.size() < stored.size()) {
    stored = std::move(kept);
    save();
  }
  return orders_of(stored);
}

std::vector<BotOrder> StateController::prune_bot_orders(const std::vector<LiveBotOrder>& joined,
                                                        double grace_seconds) {
  const double t = now();
  // (key, placed_at) of each join, used up one stored order at a time: two
  // orders booked at the same moment need two joins.
  std::vector<std::pair<OrderKey, double>> left;
  for (const LiveBotOrder& order : joined) {
    left.emplace_back(order.key(), order.placed_at.value_or(0.0));
  }
  // Watch entries whose order filled out, by (key, placed_at).
  std::vector<std::pair<OrderKey, double>> filled_out;
  for (const auto& record : array_view("tally_watch")) {
    auto entry = TallyWatchEntry::from_json(record);
    if (entry && entry->filled >= entry->quantity) {
      filled_out.emplace_back(OrderKey{entry->name, entry->side, entry->price}, entry->placed_at);
    }
  }

  Json& stored = array_at("bot_orders");
  Json kept = Json::array();
  for (const auto& record : stored) {
    const auto order = BotOrder::from_json(record);
    bool stays = false;
    if (order) {
      const std::pair<OrderKey, double> mark{order->key(), order->placed_at};
      if (auto it = std::find(left.begin(), left.end(), mark); it != left.end()) {
        left.erase(it);
        stays = true;
      } else if (std::find(filled_out.begin(), filled_out.end(), mark) == filled_out.end()) {
        // The web API may not list an order placed a moment ago yet.
        stays = t - order->placed_at < grace_seconds;
      }
    }
    if (stays) kept.push_back(record);
  }
  if (kept.size() < stored.size()) {
    stored = std::move(kept);
    save();
  }
  return orders_of(stored);
}

std::optional<int64_t> StateController::get_buy_cost(const std::string& name) const {
  return whole(member(object_view("buy_costs"), name));
}

}  // namespace coinwick
