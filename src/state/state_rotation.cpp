// The item rotation, the screen layer's memories and the verdicts on names.

#include <algorithm>

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

namespace {

Json names_to_json(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

// A stored [x, y] as a pair; nullopt for null, an empty array or anything
// that is not two numbers.
std::optional<std::pair<int, int>> stored_pair(const Json& value) {
  if (!value.is_array() || value.size() < 2) return std::nullopt;
  auto x = whole(&value[0]);
  auto y = whole(&value[1]);
  if (!x || !y) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(*x), static_cast<int>(*y)};
}

}  // namespace

void StateController::remember_active_tab(const std::optional<std::string>& tab_name) {
  // Nothing reads the tab back from the file, and tabs change many times a
  // cycle: it is kept in memory and goes to disk with the next save.
  state_["active_tab"] = tab_name ? Json(*tab_name) : Json(nullptr);
}

void StateController::remember_searchbox(std::pair<int, int> coords) {
  set("searchbox_coords", Json::array({coords.first, coords.second}));
}

std::optional<std::pair<int, int>> StateController::get_searchbox() const {
  return stored_pair(get("searchbox_coords"));
}

void StateController::remember_searchbox_offset(std::pair<double, double> offset) {
  set("searchbox_offset", Json::array({to_whole(offset.first, "search box offset"),
                                       to_whole(offset.second, "search box offset")}));
}

std::optional<std::pair<int, int>> StateController::get_searchbox_offset() const {
  return stored_pair(get("searchbox_offset"));
}

void StateController::set_rotation(const std::vector<std::string>& items) {
  state_["rotation"] = names_to_json(items);
  state_["rotation_scraped_at"] = now();
  save();
}

void StateController::reorder_rotation(const std::vector<std::string>& items, bool save_now) {
  state_["rotation"] = names_to_json(items);
  if (!save_now) {
    unsaved_ = true;
    return;
  }
  save();
}

std::vector<std::string> StateController::get_rotation() const {
  std::vector<std::string> out;
  for (const auto& item : array_view("rotation")) out.push_back(as_text(item));
  return out;
}

std::optional<double> StateController::rotation_age_hours() const {
  auto scraped = number(member(state_, "rotation_scraped_at"));
  if (!scraped || *scraped == 0.0) return std::nullopt;
  return (now() - *scraped) / 3600.0;
}

std::optional<std::string> StateController::pop_rotation_item(bool save_now) {
  auto it = state_.find("rotation");
  if (it == state_.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::string item = as_text(it->front());
  it->erase(it->begin());
  if (save_now) {
    save();
  } else {
    unsaved_ = true;
  }
  return item;
}

void StateController::requeue_rotation_item(const std::string& item) {
  Json& rotation = array_at("rotation");
  rotation.insert(rotation.begin(), item);
  save();
}

void StateController::defer_rotation_item(const std::string& item) {
  array_at("rotation").push_back(item);
  save();
}

void StateController::mark_verified(const std::string& item) {
  Json& verified = array_at("verified_items");
  bool changed = !contains_text(verified, item);
  if (changed) verified.push_back(item);
  Json& invalid = array_at("invalid_items");
  auto found = std::find(invalid.begin(), invalid.end(), Json(item));
  if (found != invalid.end()) {
    invalid.erase(found);
    changed = true;
  }
  save_if(changed);
}

void StateController::mark_invalid(const std::string& item) {
  Json& invalid = array_at("invalid_items");
  const bool added = !contains_text(invalid, item);
  if (added) invalid.push_back(item);
  // A mark still in force keeps its date; a new or run-out one is dated now.
  const bool dated = !added && is_invalid(item);
  if (!dated) object_at("invalid_marked_at")[item] = now();
  save_if(!dated);
}

bool StateController::is_invalid(const std::string& item) const {
  if (!contains_text(array_view("invalid_items"), item)) return false;
  const Json* dates = member(state_, "invalid_marked_at");
  const std::optional<double> at = dates && dates->is_object() ? number(member(*dates, item)) : std::nullopt;
  return at && now() - *at < INVALID_MARK_SECONDS;
}

}  // namespace coinwick
