#include "state/state_records.h"

#include <algorithm>
#include <cmath>

#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

namespace {

ItemUnits units_from_json(const Json& value) {
  ItemUnits out;
  if (!value.is_object()) return out;
  for (const auto& [name, units] : value.items()) out.emplace_back(name, whole_or(&units, 0));
  return out;
}

ItemTimes times_from_json(const Json& value) {
  ItemTimes out;
  if (!value.is_object()) return out;
  for (const auto& [name, at] : value.items()) out.emplace_back(name, number_or(&at, 0.0));
  return out;
}

// [[id, creation second], ...]; pairs that cannot be read are left out.
std::vector<std::pair<int64_t, double>> made_list(const Json* value) {
  std::vector<std::pair<int64_t, double>> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& pair : *value) {
    const std::optional<int64_t> id = pair.is_array() && pair.size() == 2 ? whole(&pair[0]) : std::nullopt;
    const std::optional<double> second = id ? number(&pair[1]) : std::nullopt;
    if (second) out.emplace_back(*id, *second);
  }
  return out;
}

Json units_to_json(const ItemUnits& units) {
  Json out = Json::object();
  for (const auto& [name, n] : units) out[name] = n;
  return out;
}

// The fields a placed order and a tally watch both hold, in their file order.
template <class Order>
Json order_fields_to_json(const Order& order) {
  Json j = Json::object();
  j["name"] = order.name;
  j["side"] = order.side;
  j["price"] = order.price;
  j["quantity"] = order.quantity;
  j["placed_at"] = order.placed_at;
  return j;
}

// Reads those fields into `order`; false when the name, side or price is
// missing or of the wrong type.
template <class Order>
bool order_fields_from_json(const Json& value, Order& order, int64_t default_quantity) {
  auto name = text(member(value, "name"));
  auto side = text(member(value, "side"));
  auto price = whole(member(value, "price"));
  if (!name || !side || !price) return false;
  order.name = *name;
  order.side = *side;
  order.price = *price;
  order.quantity = whole_or(member(value, "quantity"), default_quantity);
  order.placed_at = number_or(member(value, "placed_at"), 0.0);
  return true;
}

}  // namespace

Json BotOrder::to_json() const {
  Json j = order_fields_to_json(*this);
  if (watch) j["watch"] = true;
  if (noted) j["noted"] = true;
  return j;
}

std::optional<BotOrder> BotOrder::from_json(const Json& value) {
  BotOrder order;
  if (!order_fields_from_json(value, order, 0)) return std::nullopt;
  order.watch = is_true(member(value, "watch"));
  order.noted = is_true(member(value, "noted"));
  return order;
}

Json TallyWatchEntry::to_json() const {
  Json j = order_fields_to_json(*this);
  j["filled"] = filled;
  j["expires_at"] = expires_at ? Json(*expires_at) : Json(nullptr);
  if (order_created) j["order_created"] = *order_created;
  if (order_id) j["order_id"] = *order_id;
  if (noted) j["noted"] = true;
  if (held) j["held"] = true;
  if (!held_ids.empty()) j["held_ids"] = held_ids;
  if (!held_seen.empty()) j["held_seen"] = held_seen;
  if (!held_made.empty()) {
    Json list = Json::array();
    for (const auto& [id, made] : held_made) list.push_back(Json::array({Json(id), Json(made)}));
    j["held_made"] = std::move(list);
  }
  if (settled) j["settled"] = true;
  if (filled_at_most) j["filled_at_most"] = *filled_at_most;
  if (!twins.empty()) {
    Json list = Json::array();
    for (const auto& [id, made] : twins) list.push_back(Json::array({Json(id), Json(made)}));
    j["twins"] = std::move(list);
  }
  if (twins_blocked) j["twins_blocked"] = true;
  if (twins_late) j["twins_late"] = true;
  if (bought_at_most) j["bought_at_most"] = *bought_at_most;
  return j;
}

std::vector<int64_t> TallyWatchEntry::ever_held_against() const {
  std::vector<int64_t> out = held_seen;
  for (const int64_t id : held_ids) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::optional<TallyWatchEntry> TallyWatchEntry::from_json(const Json& value) {
  TallyWatchEntry entry;
  if (!order_fields_from_json(value, entry, 1)) return std::nullopt;
  entry.filled = whole_or(member(value, "filled"), 0);
  entry.expires_at = number(member(value, "expires_at"));
  entry.order_created = number(member(value, "order_created"));
  entry.order_id = whole(member(value, "order_id"));
  entry.noted = is_true(member(value, "noted"));
  entry.held = is_true(member(value, "held"));
  entry.held_ids = whole_list(member(value, "held_ids"));
  entry.held_seen = whole_list(member(value, "held_seen"));
  entry.twins_blocked = is_true(member(value, "twins_blocked"));
  entry.twins_late = is_true(member(value, "twins_late"));
  entry.bought_at_most = whole(member(value, "bought_at_most"));
  entry.settled = is_true(member(value, "settled"));
  entry.filled_at_most = whole(member(value, "filled_at_most"));
  entry.held_made = made_list(member(value, "held_made"));
  if (const Json* twins = member(value, "twins"); twins != nullptr && twins->is_array()) {
    for (const Json& pair : *twins) {
      const std::optional<int64_t> id = pair.is_array() && pair.size() == 2 ? whole(&pair[0]) : std::nullopt;
      const std::optional<double> made = id ? number(&pair[1]) : std::nullopt;
      // A twin that cannot be read could be any order: nothing more is
      // booked on the others.
      if (!made) {
        entry.twins_blocked = true;
        continue;
      }
      entry.twins.emplace_back(*id, *made);
    }
  }
  return entry;
}

std::string to_text(PlacementKind kind) {
  switch (kind) {
    case PlacementKind::purchase: return "purchase";
    case PlacementKind::replacement: return "replacement";
    case PlacementKind::listing: return "listing";
  }
  return "purchase";
}

std::optional<PlacementKind> placement_kind_from_text(std::string_view text) {
  for (const PlacementKind kind : {PlacementKind::purchase, PlacementKind::replacement, PlacementKind::listing}) {
    if (text == to_text(kind)) return kind;
  }
  return std::nullopt;
}

BotOrder PendingPlacement::candidate() const {
  BotOrder order;
  order.name = name;
  order.side = side;
  order.price = price;
  order.quantity = quantity;
  order.placed_at = noted_at;
  order.pending = true;
  order.pending_filled = filled;
  order.pressed = pressed;
  order.held = held;
  if (held) order.held_ids = held_ids;
  order.held_made = held_made;
  return order;
}

Json PendingPlacement::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["side"] = side;
  j["price"] = price;
  j["quantity"] = quantity;
  j["noted_at"] = noted_at;
  j["kind"] = to_text(kind);
  j["tier"] = tier ? Json(*tier) : Json(nullptr);
  j["reprice"] = reprice;
  if (pressed) j["pressed"] = true;
  if (filled != 0) j["filled"] = filled;
  if (held) j["held"] = true;
  if (!held_ids.empty()) j["held_ids"] = held_ids;
  if (!held_made.empty()) {
    Json list = Json::array();
    for (const auto& [id, made] : held_made) list.push_back(Json::array({Json(id), Json(made)}));
    j["held_made"] = std::move(list);
  }
  return j;
}

std::optional<PendingPlacement> PendingPlacement::from_json(const Json& value) {
  auto name = text(member(value, "name"));
  auto side = text(member(value, "side"));
  auto price = whole(member(value, "price"));
  if (!name || !side || !price) return std::nullopt;
  PendingPlacement p;
  p.name = *name;
  p.side = *side;
  p.price = *price;
  p.quantity = whole_or(member(value, "quantity"), 0);
  p.noted_at = number_or(member(value, "noted_at"), 0.0);
  // A kind this build does not know is booked as the plain order it is.
  const auto kind = text(member(value, "kind"));
  p.kind = placement_kind_from_text(kind.value_or("")).value_or(p.side == "sell" ? PlacementKind::listing
                                                                                  : PlacementKind::replacement);
  p.tier = text(member(value, "tier"));
  p.reprice = is_true(member(value, "reprice"));
  p.pressed = is_true(member(value, "pressed"));
  p.filled = std::max<int64_t>(0, whole_or(member(value, "filled"), 0));
  p.held = is_true(member(value, "held"));
  p.held_ids = whole_list(member(value, "held_ids"));
  p.held_made = made_list(member(value, "held_made"));
  return p;
}

namespace {

// Made at the click `candidate.placed_at` holds.
bool made_at_click(const BotOrder& candidate, std::optional<double> created, int64_t live_quantity) {
  if (!created || *created == 0.0) return false;
  if (std::fabs(*created - candidate.placed_at) > pending_match::CLICK_SLACK) return false;
  return live_quantity >= 1 && live_quantity <= candidate.quantity;
}

}  // namespace

bool pending_placement_takes(const BotOrder& candidate, std::optional<double> created, int64_t live_quantity) {
  if (candidate.pressed) return made_at_click(candidate, created, live_quantity);
  if (!created || *created == 0.0) return false;
  if (*created < candidate.placed_at - pending_match::CREATED_BEFORE_SLACK) return false;
  if (*created > candidate.placed_at + pending_match::CREATED_WITHIN) return false;
  return live_quantity >= 1 && live_quantity <= candidate.quantity;
}

bool bot_order_takes(const BotOrder& candidate, std::optional<double> created, int64_t live_quantity) {
  // Made after a note written before the click, not merely near it.
  if ((candidate.pending || candidate.noted) && !candidate.pressed) {
    return created && *created >= candidate.placed_at - pending_match::CLICK_SLACK &&
           pending_placement_takes(candidate, created, live_quantity);
  }
  return made_at_click(candidate, created, live_quantity);
}

Json TakeAllSnapshot::to_json() const {
  Json j = Json::object();
  if (items) j["items"] = units_to_json(*items);
  if (coins) j["coins"] = *coins;
  if (blind) j["blind"] = *blind;
  return j;
}

TakeAllSnapshot TakeAllSnapshot::from_json(const Json& value) {
  TakeAllSnapshot s;
  if (const Json* items = member(value, "items"); items != nullptr && items->is_object()) {
    s.items = units_from_json(*items);
  }
  s.coins = whole(member(value, "coins"));
  s.blind = whole(member(value, "blind"));
  return s;
}

Json TakeAllRecord::to_json() const {
  Json j = Json::object();
  j["at"] = at;
  j["items"] = units_to_json(items);
  j["coins"] = coins;
  j["blind"] = blind;
  return j;
}

TakeAllRecord TakeAllRecord::from_json(const Json& value) {
  TakeAllRecord r;
  r.at = number_or(member(value, "at"), 0.0);
  if (const Json* items = member(value, "items")) r.items = units_from_json(*items);
  r.coins = whole_or(member(value, "coins"), 0);
  r.blind = whole_or(member(value, "blind"), 0);
  return r;
}

BagCheck BagCheck::from_json(const Json& value) {
  BagCheck c;
  c.at = number_or(member(value, "at"), 0.0);
  c.remaining = whole_or(member(value, "remaining"), 0);
  if (const Json* tried = member(value, "tried")) c.tried = times_from_json(*tried);
  c.last_at = number_or(member(value, "last_at"), 0.0);
  if (const Json* found = member(value, "found"); found != nullptr && found->is_object()) {
    c.found = times_from_json(*found);
  }
  return c;
}

Json ItemCooldown::to_json() const {
  Json j = Json::object();
  j["fails"] = fails;
  j["until"] = until;
  return j;
}

ItemCooldown ItemCooldown::from_json(const Json& value) {
  ItemCooldown c;
  c.fails = whole_or(member(value, "fails"), 0);
  c.until = number_or(member(value, "until"), 0.0);
  return c;
}

}  // namespace coinwick
