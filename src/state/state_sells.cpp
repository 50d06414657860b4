// Items bought and still to be sold, and the units collected for them.

#include <algorithm>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

void StateController::add_pending_sell(const std::string& item) {
  Json& pending = array_at("pending_sells");
  const bool added = !contains_text(pending, item);
  if (added) pending.push_back(item);
  save_if(added);
}

std::vector<std::string> StateController::get_pending_sells() const {
  std::vector<std::string> out;
  for (const auto& item : array_view("pending_sells")) out.push_back(as_text(item));
  return out;
}

void StateController::clear_pending_sell(const std::string& item) {
  Json& pending = array_at("pending_sells");
  auto found = std::find(pending.begin(), pending.end(), Json(item));
  bool changed = found != pending.end();
  if (changed) pending.erase(found);
  changed = object_at("pending_sell_attempts").erase(item) > 0 || changed;
  save_if(changed);
}

int64_t StateController::record_pending_sell_attempt(const std::string& item) {
  Json& attempts = object_at("pending_sell_attempts");
  int64_t count = whole_or(member(attempts, item), 0) + 1;
  attempts[item] = count;
  save();
  return count;
}

int64_t StateController::pending_sell_attempts(const std::string& item) const {
  return whole_or(member(object_view("pending_sell_attempts"), item), 0);
}

void StateController::add_collected(const std::string& item, double count) {
  int64_t n = to_whole(count, "collected count");
  Json& collected = object_at("collected_items");
  collected[item] = whole_or(member(collected, item), 0) + n;
  object_at("collected_at")[item] = now();
  save();
}

double StateController::collected_at(const std::string& item) const {
  return number_or(member(object_view("collected_at"), item), 0.0);
}

ItemUnits StateController::get_collected() const {
  ItemUnits out;
  for (const auto& [name, units] : object_view("collected_items").items()) {
    out.emplace_back(name, whole_or(&units, 0));
  }
  return out;
}

void StateController::set_collected(const std::string& item, double count) {
  int64_t n = to_whole(count, "collected count");
  Json& collected = object_at("collected_items");
  if (n > 0) {
    collected[item] = n;
  } else {
    collected.erase(item);
  }
  save();
}

void StateController::clear_collected(const std::string& item) {
  save_if(object_at("collected_items").erase(item) > 0);
}

}  // namespace coinwick
