// Reprice counters and the list of items with a standing buy order.

#include <algorithm>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

int64_t StateController::bump_reprice(const std::string& side, const std::string& name) {
  std::string key = side_key(side, name);
  Json& counts = object_at("reprice_counts");
  int64_t count = whole_or(member(counts, key), 0) + 1;
  counts[key] = count;
  Json& totals = object_at("reprice_totals");
  totals[name] = whole_or(member(totals, name), 0) + 1;
  save();
  return count;
}

void StateController::reset_reprice(const std::string& side, const std::string& name) {
  save_if(object_at("reprice_counts").erase(side_key(side, name)) > 0);
}

int64_t StateController::reprice_total(const std::string& name) const {
  return whole_or(member(object_view("reprice_totals"), name), 0);
}

int64_t StateController::reprice_count(const std::string& side, const std::string& name) const {
  return whole_or(member(object_view("reprice_counts"), side_key(side, name)), 0);
}

void StateController::add_active_order(const std::string& item) {
  Json& active = array_at("active_orders");
  if (!contains_text(active, item)) active.push_back(item);
  object_at("active_orders_added_at")[item] = now();
  save();
}

std::vector<std::string> StateController::get_active_orders() const {
  std::vector<std::string> out;
  for (const auto& item : array_view("active_orders")) out.push_back(as_text(item));
  return out;
}

bool StateController::has_active_order(const std::string& item) const {
  return contains_text(array_view("active_orders"), item);
}

void StateController::clear_active_order(const std::string& item) {
  Json& active = array_at("active_orders");
  auto found = std::find(active.begin(), active.end(), Json(item));
  const bool listed = found != active.end();
  if (listed) active.erase(found);
  save_if(listed);
}

std::vector<std::string> StateController::sync_active_orders(const std::vector<std::string>& items,
                                                             double grace_seconds) {
  const Json added = object_view("active_orders_added_at");
  double t = now();

  std::vector<std::string> merged;
  auto keep = [&merged](const std::string& name) {
    if (std::find(merged.begin(), merged.end(), name) == merged.end()) merged.push_back(name);
  };
  for (const auto& name : items) keep(name);
  for (const auto& stored : array_view("active_orders")) {
    std::string name = as_text(stored);
    if (std::find(items.begin(), items.end(), name) != items.end()) continue;
    // A name without a stamp counts as added at time 0: never recent.
    double added_at = number_or(member(added, name), 0.0);
    if (t - added_at < grace_seconds) keep(name);
  }

  Json active = Json::array();
  for (const auto& name : merged) active.push_back(name);
  Json trimmed = Json::object();
  for (const auto& [name, at] : added.items()) {
    if (std::find(merged.begin(), merged.end(), name) != merged.end()) trimmed[name] = at;
  }
  state_["active_orders"] = std::move(active);
  state_["active_orders_added_at"] = std::move(trimmed);
  state_["active_orders_synced_at"] = t;
  save();
  return merged;
}

}  // namespace coinwick
