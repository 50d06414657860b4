// Items the bot no longer trades, since when its bids stand, and the flip
// tier each item was bought under.

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

bool StateController::blacklist_item(const std::string& name, const std::string& reason) {
  Json& blacklist = object_at("blacklist");
  if (blacklist.contains(name)) return false;
  Json entry = Json::object();
  entry["at"] = now();
  entry["reason"] = reason;
  blacklist[name] = std::move(entry);

  Json rotation = Json::array();
  for (const auto& item : array_view("rotation")) {
    if (!(item.is_string() && item.get_ref<const std::string&>() == name)) rotation.push_back(item);
  }
  state_["rotation"] = std::move(rotation);
  save();
  return true;
}

bool StateController::is_blacklisted(const std::string& name) const {
  return object_view("blacklist").contains(name);
}

Blacklist StateController::get_blacklist() const {
  Blacklist out;
  for (const auto& [name, entry] : object_view("blacklist").items()) {
    BlacklistEntry e;
    e.at = number_or(member(entry, "at"), 0.0);
    e.reason = text(member(entry, "reason")).value_or("");
    out.emplace_back(name, std::move(e));
  }
  return out;
}

std::optional<double> StateController::bid_since(const std::string& name) const {
  return number(member(object_view("bid_since"), name));
}

void StateController::seed_bid_since() {
  Json& clocks = object_at("bid_since");
  bool changed = false;
  for (const auto& order : get_bot_orders()) {
    if (order.side != "buy") continue;
    // An order recorded without a time counts as placed now.
    const double placed = order.placed_at != 0.0 ? order.placed_at : now();
    auto clock = number(member(clocks, order.name));
    if (!clock || placed < *clock) {
      clocks[order.name] = placed;
      changed = true;
    }
  }
  if (changed) save();
}

void StateController::reset_bid_since(const std::string& name, std::optional<double> when) {
  Json& clocks = object_at("bid_since");
  bool changed = false;
  if (when) {
    Json clock = to_number(*when, "bid clock");
    changed = !clocks.contains(name) || !state_values::same_value(clocks[name], clock);
    clocks[name] = std::move(clock);
  } else {
    changed = clocks.erase(name) > 0;
  }
  save_if(changed);
}

void StateController::set_order_tier(const std::string& name, const std::string& tier) {
  Json& tiers = object_at("order_tiers");
  const bool changed = !tiers.contains(name) || tiers[name] != Json(tier);
  tiers[name] = tier;
  save_if(changed);
}

std::string StateController::order_tier(const std::string& name) const {
  return text(member(object_view("order_tiers"), name)).value_or("quick");
}

}  // namespace coinwick
