// What recent Take Alls collected, the bag check the sell cycle owes, and
// cancelled buy orders still to be placed again.

#include "state/state_controller.h"
#include "state/state_values.h"

namespace coinwick {

using namespace state_values;

namespace {

// Kept so that a delivery the web API reports late is not counted twice.
constexpr double TAKE_ALL_MAX_AGE = 3600.0;
constexpr size_t TAKE_ALL_MAX_RECORDS = 20;

bool is_open_check(const Json& value) { return value.is_object() && !value.empty(); }

}  // namespace

void StateController::remember_take_all(const TakeAllSnapshot& snapshot) {
  const double t = now();
  Json last = Json::object();
  last["at"] = t;
  last["snapshot"] = snapshot.to_json();
  // Both keys go to the file in one save, by the set below.
  state_["last_take_all"] = std::move(last);
  unsaved_ = true;

  Json records = Json::array();
  for (const auto& record : array_view("recent_take_alls")) {
    if (t - number_or(member(record, "at"), 0.0) < TAKE_ALL_MAX_AGE) records.push_back(record);
  }
  TakeAllRecord added;
  added.at = t;
  if (snapshot.items) added.items = *snapshot.items;
  added.coins = snapshot.coins.value_or(0);
  added.blind = snapshot.blind.value_or(0);
  records.push_back(added.to_json());
  if (records.size() > TAKE_ALL_MAX_RECORDS) {
    auto surplus = static_cast<std::ptrdiff_t>(records.size() - TAKE_ALL_MAX_RECORDS);
    records.erase(records.begin(), records.begin() + surplus);
  }
  set("recent_take_alls", std::move(records));
}

std::vector<TakeAllRecord> StateController::recent_take_alls(double max_age) const {
  const double t = now();
  std::vector<TakeAllRecord> out;
  for (const auto& record : array_view("recent_take_alls")) {
    if (t - number_or(member(record, "at"), 0.0) < max_age) {
      out.push_back(TakeAllRecord::from_json(record));
    }
  }
  return out;
}

std::optional<LastTakeAll> StateController::last_take_all() const {
  const Json* stored = member(state_, "last_take_all");
  if (stored == nullptr || !stored->is_object()) return std::nullopt;
  LastTakeAll last;
  last.at = number_or(member(*stored, "at"), 0.0);
  if (const Json* snapshot = member(*stored, "snapshot")) {
    last.snapshot = TakeAllSnapshot::from_json(*snapshot);
  }
  return last;
}

void StateController::request_bag_check(double units) {
  const int64_t added = to_whole(units, "units");
  const double t = now();
  Json check = get("bag_check");
  if (!is_open_check(check)) {
    check = Json::object();
    check["at"] = t;
    check["remaining"] = 0;
    check["tried"] = Json::object();
  }
  check["remaining"] = whole_or(member(check, "remaining"), 0) + added;
  check["last_at"] = t;
  state_["bag_check"] = std::move(check);
  save();
}

std::optional<BagCheck> StateController::get_bag_check() const {
  const Json* stored = member(state_, "bag_check");
  if (stored == nullptr || !stored->is_object()) return std::nullopt;
  return BagCheck::from_json(*stored);
}

void StateController::update_bag_check(const BagCheckUpdate& update) {
  Json& check = state_["bag_check"];
  if (!is_open_check(check)) return;
  const double t = now();
  if (update.remaining) check["remaining"] = to_whole(*update.remaining, "remaining");
  if (update.tried && !update.tried->empty()) {
    if (!check["tried"].is_object()) check["tried"] = Json::object();
    check["tried"][*update.tried] = t;
  }
  if (update.found && !update.found->empty()) {
    if (!check["found"].is_object()) check["found"] = Json::object();
    check["found"][*update.found] = now();
  }
  save();
}

void StateController::clear_bag_check() {
  Json& check = state_["bag_check"];
  const bool was_open = !check.is_null();
  check = nullptr;
  if (was_open) save();
}

void StateController::add_pending_relist(const std::string& name, double quantity,
                                         double old_price) {
  const int64_t units = to_whole(quantity, "quantity");
  const int64_t price = to_whole(old_price, "old_price");
  Json& relists = object_at("pending_relists");
  Json entry = relists.contains(name) ? relists[name] : Json(nullptr);
  if (!is_open_check(entry)) {
    entry = Json::object();
    entry["at"] = now();
    entry["attempts"] = 0;
  }
  entry["quantity"] = units;
  entry["old_price"] = price;
  relists[name] = std::move(entry);
  save();
}

std::vector<PendingRelist> StateController::get_pending_relists() const {
  std::vector<PendingRelist> out;
  for (const auto& [name, entry] : object_view("pending_relists").items()) {
    PendingRelist relist;
    relist.name = name;
    relist.at = number_or(member(entry, "at"), 0.0);
    relist.attempts = whole_or(member(entry, "attempts"), 0);
    relist.quantity = whole_or(member(entry, "quantity"), 0);
    relist.old_price = whole_or(member(entry, "old_price"), 0);
    out.push_back(std::move(relist));
  }
  return out;
}

void StateController::bump_pending_relist(const std::string& name) {
  auto relists = state_.find("pending_relists");
  if (relists == state_.end() || !relists->is_object()) return;
  auto entry = relists->find(name);
  if (entry == relists->end() || !entry->is_object()) return;
  (*entry)["attempts"] = whole_or(member(*entry, "attempts"), 0) + 1;
  save();
}

void StateController::clear_pending_relist(const std::string& name) {
  auto relists = state_.find("pending_relists");
  if (relists == state_.end() || !relists->is_object() || !relists->contains(name)) return;
  relists->erase(name);
  save();
}

}  // namespace coinwick
