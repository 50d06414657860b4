// DataController: the wallet, item ids by name, order books, item names and
// types, the account's current buy orders by name and the delivery box.

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "common/errors.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/data_values.h"

namespace coinwick {

using data_values::add_units;
using data_values::join_ids;
using data_values::name_key;
using data_values::whole_number;

int64_t DataController::_item_id_value(const Json& value) {
  if (value.is_string()) {
    if (const auto id = pyval::parse_int(value.get<std::string>())) return *id;
  } else if (value.is_number_integer()) {
    return value.get<int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
  }
  throw ParseError("not an item id: " + pyval::repr(value));
}

// ---- wallet -----------------------------------------------------------------

std::optional<int64_t> DataController::get_coin_copper() {
  const auto wallet = _call_api("account/wallet");
  if (!wallet || !wallet->is_array() || wallet->empty()) return std::nullopt;
  for (const auto& entry : *wallet) {
    if (!entry.is_object()) continue;
    if (pyval::as_int(entry.value("id", Json())) != COIN_CURRENCY_ID) continue;
    return whole_number(entry.value("value", Json()));
  }
  return std::nullopt;
}

// ---- item ids and order books -----------------------------------------------

std::optional<int64_t> DataController::_cached_item_id(const std::string& name) const {
  if (const auto it = ids_.name_to_id.find(name_key(name)); it != ids_.name_to_id.end()) return it->second;
  if (const auto it = ids_.name_to_id.find(name_key(market::fold_punctuation(name)));
      it != ids_.name_to_id.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::optional<int64_t> DataController::get_item_id_by_name(const std::string& item_name) {
  if (item_name.empty()) return std::nullopt;
  const std::string key = name_key(item_name);
  if (const auto it = ids_.name_to_id.find(key); it != ids_.name_to_id.end()) return it->second;
  const std::string folded = name_key(market::fold_punctuation(item_name));
  if (const auto it = ids_.name_to_id.find(folded); it != ids_.name_to_id.end()) {
    const int64_t id = it->second;
    ids_.name_to_id[key] = id;
    return id;
  }
  print("No cached item id for '" + item_name + "'; run a rotation scrape to record it.");
  return std::nullopt;
}

std::optional<ItemMarketPrice> DataController::get_item_market_price(const std::string& item_name,
                                                                     std::optional<int64_t> item_id) {
  const std::optional<int64_t> id =
      item_id && *item_id != 0 ? item_id : get_item_id_by_name(item_name);
  if (!id) return std::nullopt;
  const auto listings = _call_api("commerce/listings/" + std::to_string(*id));
  if (!listings || listings->empty() || !listings->is_object()) {
    print("Could not fetch listings for '" + item_name + "'.");
    return std::nullopt;
  }
  auto levels = [&](const char* side) {
    std::vector<std::pair<int64_t, int64_t>> out;
    const Json list = listings->value(side, Json());
    if (!list.is_array()) return out;
    for (const auto& level : list) {
      if (!level.is_object()) continue;
      const auto price = whole_number(level.value("unit_price", Json()));
      if (!price) continue;
      out.emplace_back(*price, whole_number(level.value("quantity", Json())).value_or(0));
    }
    return out;
  };
  auto sells = levels("sells");
  auto buys = levels("buys");
  if (sells.empty() && buys.empty()) {
    print("'" + item_name + "' has no listings on the trading post.");
    return std::nullopt;
  }
  std::sort(sells.begin(), sells.end());
  std::sort(buys.begin(), buys.end(), std::greater<>());
  ItemMarketPrice price;
  price.item_id = *id;
  if (!buys.empty()) price.highest_buy = buys.front().first;
  if (!sells.empty()) price.lowest_sell = sells.front().first;
  price.sell_levels.assign(sells.begin(), sells.begin() + std::min<std::size_t>(3, sells.size()));
  price.buy_levels.assign(buys.begin(), buys.begin() + std::min<std::size_t>(3, buys.size()));
  return price;
}

// ---- item names and types -----------------------------------------------------

std::vector<std::string> DataController::known_item_names() const {
  std::vector<std::pair<int64_t, std::string>> spelt;
  for (const auto& [id, name] : items_.names) {
    if (name && !name->empty()) spelt.emplace_back(id, *name);
  }
  std::sort(spelt.begin(), spelt.end());
  std::vector<std::string> names;
  names.reserve(spelt.size() + ids_.name_to_id.size());
  for (auto& entry : spelt) names.push_back(std::move(entry.second));
  for (const auto& [name, id] : ids_.name_to_id) names.push_back(name);
  return names;
}

bool DataController::usable_item_name(std::string_view name) {
  const std::u32string points = text::to_u32(name);
  if (points.empty() || points.size() > MAX_ITEM_NAME) return false;
  if (text::to_utf8(points) != name) return false;  // not valid UTF-8
  bool blank = true;
  for (const char32_t c : points) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u2028' || c == U'\u2029') return false;
    if (c != U' ' && c != U'\u00A0') blank = false;
  }
  return !blank;
}

namespace {

// A name as a message shows it: quoted, control characters escaped, cut.
std::string shown_name(const std::string& name) {
  std::u32string points = text::to_u32(name);
  const bool cut = points.size() > 40;
  if (cut) points.resize(40);
  return pyval::repr(text::to_utf8(points)) + (cut ? "..." : "");
}

// Whether the web API's record says the item is bound to an account or a
// character, so it is never on the trading post.
bool bound_record(const Json& record) {
  const Json flags = record.value("flags", Json());
  if (!flags.is_array()) return false;
  for (const auto& flag : flags) {
    if (flag == "AccountBound" || flag == "SoulbindOnAcquire") return true;
  }
  return false;
}

}  // namespace

void DataController::_claim_name(const std::string& name, int64_t id) {
  const std::string key = name_key(name);
  const auto it = ids_.name_to_id.find(key);
  if (it == ids_.name_to_id.end()) {
    ids_.name_to_id.emplace(key, id);
  } else if (it->second != id && !items_.bound.count(id)) {
    it->second = id;
  }
}

// The name of an items record that may be kept; none (with one line) for a
// name that cannot be.
std::optional<std::string> DataController::_record_name(int64_t id, const Json& record) {
  const Json name = record.value("name", Json());
  if (!name.is_string()) return std::nullopt;
  const std::string text = name.get<std::string>();
  if (text.empty() || usable_item_name(text)) return text;
  print("Item " + std::to_string(id) + " has a name that cannot be used (" + shown_name(text) + "); skipped.");
  return std::nullopt;
}

std::unordered_map<int64_t, std::optional<std::string>> DataController::get_item_names(
    const std::vector<int64_t>& item_ids) {
  bool complete = true;
  return _item_names(item_ids, complete);
}

std::unordered_map<int64_t, std::optional<std::string>> DataController::_item_names(
    const std::vector<int64_t>& item_ids, bool& complete) {
  complete = true;
  const std::set<int64_t> wanted(item_ids.begin(), item_ids.end());
  std::vector<int64_t> missing;
  for (const int64_t id : wanted) {
    if (!items_.names.count(id)) missing.push_back(id);
  }
  for (std::size_t start = 0; start < missing.size(); start += 200) {
    long status = 0;
    const auto data = _call_api("items", {{"ids", join_ids(missing, start, 200)}}, &status);
    if (!data || !data->is_array()) {
      // The web API answers 404 when it knows none of the ids: they have no
      // name, which is an answer. Anything else leaves them unasked.
      if (status != 404) complete = false;
      continue;
    }
    for (const auto& record : *data) {
      if (!record.is_object()) continue;
      const auto id = pyval::as_int(record.value("id", Json()));
      if (!id) continue;
      if (bound_record(record)) items_.bound.insert(*id);
      const std::optional<std::string> name = _record_name(*id, record);
      items_.names[*id] = name;
      const Json type = record.value("type", Json());
      if (type.is_string() && !type.get<std::string>().empty()) items_.types[*id] = type.get<std::string>();
      if (name && !name->empty()) _claim_name(*name, *id);
    }
  }
  std::unordered_map<int64_t, std::optional<std::string>> result;
  for (const int64_t id : wanted) {
    const auto it = items_.names.find(id);
    result[id] = it != items_.names.end() ? it->second : std::nullopt;
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> DataController::item_types(
    const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::optional<int64_t>>> ids;
  for (const auto& name : names) {
    const bool seen = std::any_of(ids.begin(), ids.end(), [&](const auto& e) { return e.first == name; });
    if (!seen) ids.emplace_back(name, _cached_item_id(name));
  }
  std::vector<int64_t> missing;
  for (const auto& [name, id] : ids) {
    if (id && !items_.types.count(*id)) missing.push_back(*id);
  }
  for (std::size_t start = 0; start < missing.size(); start += 200) {
    const auto data = _call_api("items", {{"ids", join_ids(missing, start, 200)}});
    if (!data || !data->is_array()) continue;
    for (const auto& record : *data) {
      if (!record.is_object()) continue;
      const auto id = pyval::as_int(record.value("id", Json()));
      if (!id) continue;
      if (bound_record(record)) items_.bound.insert(*id);
      if (!items_.names.count(*id)) items_.names[*id] = _record_name(*id, record);
      const Json type = record.value("type", Json());
      items_.types[*id] =
          type.is_string() && !type.get<std::string>().empty() ? type.get<std::string>() : "Unknown";
    }
  }
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& [name, id] : ids) {
    if (!id) continue;
    if (const auto it = items_.types.find(*id); it != items_.types.end()) result.emplace_back(name, it->second);
  }
  return result;
}

std::unordered_map<int64_t, std::string> DataController::resolve_tradeable_names(
    const std::vector<int64_t>& item_ids) {
  const auto before = ids_.name_to_id;
  const auto names = get_item_names(item_ids);
  std::map<std::string, int> key_counts;
  for (const auto& [id, name] : names) {
    if (name && !name->empty()) ++key_counts[name_key(*name)];
  }
  std::unordered_map<int64_t, std::string> result;
  for (const auto& [id, name] : names) {
    if (!name || name->empty()) continue;
    const std::string key = name_key(*name);
    const auto old = before.find(key);
    if (old != before.end() && old->second != id) {
      // The name already belongs to another item: keep it there.
      ids_.name_to_id[key] = old->second;
      continue;
    }
    if (key_counts[key] > 1) {
      // Two items share the name: a search by name could open either.
      if (old == before.end()) ids_.name_to_id.erase(key);
      continue;
    }
    result[id] = *name;
  }
  return result;
}

// ---- current buy orders and the delivery box ----------------------------------

std::optional<std::vector<std::string>> DataController::get_active_order_names() {
  const auto orders = get_account_buy_orders();
  if (!orders) {
    print("Could not fetch active buy orders.");
    return std::nullopt;
  }
  std::vector<int64_t> ids;
  for (const auto& order : *orders) {
    ids.push_back(_item_id_value(order.is_object() ? order.value("item_id", Json()) : Json()));
  }
  bool complete = true;
  const auto names = _item_names(ids, complete);
  if (!complete) {
    // A list short of the unnamed orders would read as orders that are gone.
    print("Could not fetch active buy orders: their item names could not be looked up.");
    return std::nullopt;
  }
  std::set<std::string> distinct;
  for (const auto& [id, name] : names) {
    if (name && !name->empty()) distinct.insert(*name);
  }
  return std::vector<std::string>(distinct.begin(), distinct.end());
}

std::optional<DeliveryBox> DataController::get_delivery_box() { return _call_api("commerce/delivery"); }

std::optional<ItemCounts> DataController::get_delivery_item_counts() {
  const auto box = get_delivery_box();
  if (!box) {
    print("Could not fetch the delivery box.");
    return std::nullopt;
  }
  const Json items = box->is_object() ? box->value("items", Json()) : Json();
  ItemCounts counts;
  if (!items.is_array() || items.empty()) return counts;
  std::vector<int64_t> ids;
  for (const auto& item : items) {
    ids.push_back(_item_id_value(item.is_object() ? item.value("id", Json()) : Json()));
  }
  bool complete = true;
  const auto names = _item_names(ids, complete);
  if (!complete) {
    // Counts short of the unnamed items would read as items already taken.
    print("Could not look up the names of the items in the delivery box.");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto name = names.find(ids[i]);
    if (name == names.end() || !name->second || name->second->empty()) continue;
    const int64_t count =
        items[i].is_object() ? whole_number(items[i].value("count", Json())).value_or(0) : 0;
    add_units(counts, *name->second, count != 0 ? count : 1);
  }
  return counts;
}

}  // namespace coinwick
