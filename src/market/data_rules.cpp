// DataController: the trade rules. The profit gate every buy must pass, the
// account's own fill velocity with hot and normal tiers, order budgets and
// fill records, bulk prices and traded volumes, and the turnover ranking with
// the order quantity. The rules that need no I/O are free functions in
// trade_rules.cpp; the methods of the same names here read the settings.

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/data_values.h"

namespace coinwick {

using data_values::join_ids;
using data_values::text_field;
using data_values::whole_number;
using market::book_value;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::vector<int64_t> distinct_sorted(const std::vector<int64_t>& ids) {
  const std::set<int64_t> distinct(ids.begin(), ids.end());
  return {distinct.begin(), distinct.end()};
}

std::optional<int64_t> entry_item_id(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  return pyval::as_int(entry.value("item_id", Json()));
}

}  // namespace

// ---- settings of the wrong type -------------------------------------------------

void DataController::_setting_fallback(const std::string& key, const Json& value,
                                       const std::string& default_text) {
  if (!settings_.warned.insert(key).second) return;
  print("Setting " + key + " = " + pyval::repr(value) + " has the wrong type; using " + default_text +
        " instead.");
}

void DataController::_number_setting(const Json& section, const char* section_name, const char* key,
                                     double& target) {
  market::number_setting(section, section_name, key, target, wrong_setting());
}

market::WrongSetting DataController::wrong_setting() {
  return [this](const std::string& key, const Json& value, const std::string& default_text) {
    _setting_fallback(key, value, default_text);
  };
}

// ---- fees and the profit gate ---------------------------------------------------

ProfitSettings DataController::profit_settings() { return market::profit_settings(config); }

double DataController::min_roi() { return profit_settings().min_roi; }

int64_t DataController::sell_undercut() { return market::sell_undercut(config); }

std::optional<double> DataController::safe_roi(std::optional<double> buy_unit,
                                               std::optional<double> lowest_sell) {
  return market::safe_roi(buy_unit, lowest_sell, profit_settings(), sell_undercut());
}

std::optional<double> DataController::safe_unit_profit(std::optional<double> buy_unit,
                                                       std::optional<double> lowest_sell) {
  return market::safe_unit_profit(buy_unit, lowest_sell, profit_settings(), sell_undercut());
}

FlipCheck DataController::flip_ok(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                                  double extra_roi) {
  return market::flip_ok(buy_unit, lowest_sell, profit_settings(), sell_undercut(), extra_roi);
}

// ---- fill velocity and tiers ----------------------------------------------------

std::optional<double> DataController::_fill_hours(const Json& entry) {
  const auto created = text_field(entry, "created");
  const auto purchased = text_field(entry, "purchased");
  if (!created || created->empty() || !purchased || purchased->empty()) return std::nullopt;
  const auto start = parse_api_time(created);
  const auto end = parse_api_time(purchased);
  if (!start || !end) return std::nullopt;
  return std::max((*end - *start) / 3600.0, 0.0);
}

VelocityTable DataController::build_velocity_table(bool refresh) {
  if (velocity_.table && !refresh) return *velocity_.table;
  // Tier and turnover questions between two rebuilds cost no web request,
  // also when the last build failed.
  if (velocity_.failure && !refresh) throw std::runtime_error(*velocity_.failure);

  // A history that could not be read is no evidence that nothing filled: it
  // must not replace what is known with an empty table for a whole cycle.
  auto unavailable = [&](const std::string& why) -> VelocityTable {
    if (velocity_.table) {
      print("Fill history unavailable (" + why + "); keeping the velocity table built before.");
      return *velocity_.table;
    }
    velocity_.failure = why;
    throw std::runtime_error(why);
  };

  const auto buys = get_transaction_history("buys");
  const auto sells = get_transaction_history("sells");
  if (!buys || !sells) return unavailable("the account's transaction history could not be read");

  std::vector<int64_t> ids;
  for (const auto* side : {&*buys, &*sells}) {
    for (const auto& entry : *side) {
      ids.push_back(_item_id_value(entry.is_object() ? entry.value("item_id", Json()) : Json()));
    }
  }
  bool complete = true;
  const auto names = _item_names(ids, complete);
  if (!complete) return unavailable("the item names of the fill history could not be read");

  VelocityTable table;
  auto add_side = [&](const std::vector<TransactionRecord>& entries, bool buy_side) {
    std::vector<std::pair<std::string, std::vector<double>>> groups;
    for (const auto& entry : entries) {
      const auto hours = _fill_hours(entry);
      if (!hours) continue;
      const auto id = _item_id_value(entry.value("item_id", Json()));
      const auto found = names.find(id);
      if (found == names.end() || !found->second || found->second->empty()) continue;
      const std::string& name = *found->second;
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.first == name; });
      if (group == groups.end()) {
        groups.emplace_back(name, std::vector<double>{});
        group = std::prev(groups.end());
      }
      group->second.push_back(*hours);
    }
    for (const auto& [name, hours] : groups) {
      FillStats& stats = table.at_or_add(name);
      if (buy_side) {
        stats.buy_hours = median(hours);
        stats.buy_fills = static_cast<int64_t>(hours.size());
      } else {
        stats.sell_hours = median(hours);
        stats.sell_fills = static_cast<int64_t>(hours.size());
      }
    }
  };
  add_side(*buys, true);
  add_side(*sells, false);

  velocity_.table = table;
  velocity_.failure.reset();
  print(fmt::format("Velocity table built from {} buy / {} sell fills covering {} item(s).",
                    buys->size(), sells->size(), table.size()));
  return table;
}

bool DataController::_is_fast(const FillStats* stats, double max_hours, int64_t min_fills) {
  return market::is_fast(stats, max_hours, min_fills);
}

TierSettings DataController::tier_settings() { return market::tier_settings(config, wrong_setting()); }

bool DataController::_is_hot(const FillStats* stats, std::optional<TierSettings> settings) {
  return market::is_hot(stats, settings ? *settings : tier_settings());
}

std::string DataController::item_tier(const std::string& item_name) {
  std::optional<VelocityTable> table;
  try {
    table = build_velocity_table();
  } catch (const std::exception&) {
    // Without a fill history every item is normal.
  }
  const FillStats* stats = table ? table->find(item_name) : nullptr;
  return _is_hot(stats) ? "hot" : "normal";
}

// ---- order budgets and fill records ---------------------------------------------

int64_t DataController::min_order_copper() {
  double gold = static_cast<double>(MIN_ORDER_COPPER) / 10000.0;
  if (const auto it = config.find("min_order_gold"); it != config.end()) {
    if (const auto value = pyval::as_float(*it)) gold = *value;
  }
  const double copper = std::max(gold, 0.0) * 10000.0;
  // Bound before the cut, so that a huge setting cannot overflow it.
  return static_cast<int64_t>(std::min(copper, static_cast<double>(order_budget_copper)));
}

std::pair<int64_t, std::string> DataController::order_budget_for(const std::string& item_name) {
  const std::string tier = item_tier(item_name);
  if (tier != "hot") return {order_budget_copper, tier};
  const double copper = std::max(tier_settings().hot_order_budget_gold, 0.0) * 10000.0;
  return {static_cast<int64_t>(std::min(copper, static_cast<double>(order_budget_copper))), tier};
}

std::optional<LastFillTimes> DataController::last_fill_times() {
  const auto buys = get_transaction_history("buys");
  const auto sells = get_transaction_history("sells");
  if (!buys || !sells) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto* side : {&*buys, &*sells}) {
    for (const auto& entry : *side) {
      if (const auto id = entry_item_id(entry)) ids.push_back(*id);
    }
  }
  bool complete = true;
  const auto names = _item_names(ids, complete);
  // Items missing for want of their names would look like items that never
  // filled, and their orders like ones to cancel.
  if (!complete) return std::nullopt;

  LastFillTimes times;
  auto add_side = [&](const std::string& side, const std::vector<TransactionRecord>& entries) {
    for (const auto& entry : entries) {
      const auto id = entry_item_id(entry);
      if (!id) continue;
      const auto found = names.find(*id);
      if (found == names.end() || !found->second || found->second->empty()) continue;
      const auto when = parse_api_time(text_field(entry, "purchased"));
      if (!when || *when == 0) continue;
      const auto key = std::make_pair(side, *found->second);
      const auto stored = times.find(key);
      if (*when > (stored == times.end() ? 0.0 : stored->second)) times[key] = *when;
    }
  };
  add_side("buy", *buys);
  add_side("sell", *sells);
  return times;
}

std::optional<FillRecords> DataController::fill_records(std::optional<double> since) {
  FillRecords records;
  std::vector<TransactionRecord> buys;
  std::vector<TransactionRecord> sells;
  std::string since_text;
  // Per side: the held fills that are still in the period, and where the
  // read of what is new began (their newest completion: fills of its second
  // are read again). A fill is never changed once made.
  struct Window {
    HeldSide* held = nullptr;
    std::string from;
  };
  Window windows[2];
  if (!since) {
    auto b = get_transaction_history("buys");
    auto s = get_transaction_history("sells");
    if (!b || !s) return std::nullopt;
    buys = std::move(*b);
    sells = std::move(*s);
  } else {
    since_text = format_utc_time(*since, "%Y-%m-%dT%H:%M:%S");
    std::optional<HistoryRead> reads[2];
    const char* sides[2] = {"buys", "sells"};
    for (int i = 0; i < 2; ++i) {
      windows[i].from = since_text;
      if (held_fills_ && held_fills_->since <= since_text) {
        windows[i].held = &held_fills_->sides[sides[i]];
        windows[i].from = std::max(windows[i].from, windows[i].held->newest);
      }
      reads[i] = get_history_since(sides[i], windows[i].from, {}, HISTORY_WINDOW_MAX_PAGES);
    }
    if (!reads[0] || !reads[1]) {
      held_fills_.reset();
      return std::nullopt;
    }
    records.complete = reads[0]->complete && reads[1]->complete;
    // A read cut short is newer than what it did not reach: no held fill is
    // added to it.
    if (!records.complete) windows[0].held = windows[1].held = nullptr;
    records.since = *since;
    buys = std::move(reads[0]->records);
    sells = std::move(reads[1]->records);
  }

  std::vector<TransactionRecord> open_buys;
  std::vector<TransactionRecord> open_sells;
  if (since) {
    auto ob = get_account_buy_orders();
    auto os = get_account_sell_offers();
    if (!ob || !os) return std::nullopt;
    open_buys = std::move(*ob);
    open_sells = std::move(*os);
  }

  std::vector<int64_t> ids;
  for (const auto* list : {&buys, &sells, &open_buys, &open_sells}) {
    for (const auto& entry : *list) {
      if (const auto id = entry_item_id(entry)) ids.push_back(*id);
    }
  }
  bool complete = true;
  const auto names = _item_names(ids, complete);
  if (!complete) return std::nullopt;

  auto name_of = [&](const Json& entry) -> std::optional<std::string> {
    const auto id = entry_item_id(entry);
    if (!id) return std::nullopt;
    const auto found = names.find(*id);
    if (found == names.end() || !found->second || found->second->empty()) return std::nullopt;
    return found->second;
  };
  auto price_of = [](const Json& entry) { return whole_number(entry.value("price", Json())).value_or(0); };

  HeldSide fills[2];
  const std::vector<TransactionRecord>* lists[2] = {&buys, &sells};
  for (int i = 0; i < 2; ++i) {
    fills[i].fills.reserve(lists[i]->size() + (windows[i].held ? windows[i].held->fills.size() : 0));
    for (const auto& entry : *lists[i]) {
      HeldFill fill;
      if (const auto name = name_of(entry)) {
        fill.name = fill_names_.number(*name) + 1;
        fill.price = price_of(entry);
        const std::optional<double> created = parse_api_time(text_field(entry, "created"));
        const std::optional<double> purchased = parse_api_time(text_field(entry, "purchased"));
        const std::optional<int64_t> item_id = entry_item_id(entry);
        fill.has_created = created.has_value();
        fill.created = created.value_or(0);
        fill.has_purchased = purchased.has_value();
        fill.purchased_at = purchased.value_or(0);
        fill.has_item_id = item_id.has_value();
        fill.item_id = item_id.value_or(0);
      }
      fills[i].add(fill, text_field(entry, "purchased").value_or(""));
    }
    if (windows[i].held == nullptr) continue;
    const HeldSide& held = *windows[i].held;
    for (const HeldFill& fill : held.fills) {
      const std::string purchased = held.purchased(fill);
      if (purchased < windows[i].from && purchased >= since_text) fills[i].add_held(fill, purchased);
    }
  }
  for (const auto& [list, target] : {std::pair{&fills[0], &records.buy}, std::pair{&fills[1], &records.sell}}) {
    target->reserve(list->fills.size());
    for (const HeldFill& fill : list->fills) {
      if (fill.name == 0) continue;
      target->push_back(FillEntry{fill_names_.at(fill.name - 1), fill.price,
                                  fill.has_created ? std::optional(fill.created) : std::nullopt,
                                  fill.has_purchased ? std::optional(fill.purchased_at) : std::nullopt,
                                  fill.has_item_id ? std::optional(fill.item_id) : std::nullopt});
    }
  }
  if (since) {
    if (records.complete) {
      HeldFills held{since_text, {}};
      for (HeldSide& side : fills) side.texts.shrink_to_fit();
      held.sides["buys"] = std::move(fills[0]);
      held.sides["sells"] = std::move(fills[1]);
      held_fills_ = std::move(held);
    } else {
      held_fills_.reset();
    }
    OpenOrders open;
    for (const auto& [list, target] : {std::pair{&open_buys, &open.buy}, std::pair{&open_sells, &open.sell}}) {
      for (const auto& entry : *list) {
        if (const auto name = name_of(entry)) target->push_back({*name, price_of(entry), entry_item_id(entry)});
      }
    }
    records.open = std::move(open);
  }
  return records;
}

// ---- market volumes and snapshots -----------------------------------------------

std::string DataController::volume_url() const {
  std::string base = services_.datawars2_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(VOLUME_PATH);
}

std::map<int64_t, CommercePrice> DataController::get_bulk_prices(const std::vector<int64_t>& item_ids) {
  const std::vector<int64_t> ids = distinct_sorted(item_ids);
  std::map<int64_t, CommercePrice> book;
  for (std::size_t start = 0; start < ids.size(); start += 200) {
    const auto answer = _call_api("commerce/prices", {{"ids", join_ids(ids, start, 200)}});
    if (!answer || !answer->is_array()) continue;
    for (const auto& element : *answer) {
      if (!element.is_object()) continue;
      const auto id = pyval::as_int(element.value("id", Json()));
      if (id) book[*id] = element;
    }
  }
  return book;
}

std::map<int64_t, VolumeRecord> DataController::get_volumes(const std::vector<int64_t>& item_ids) {
  if (!volumes_.records) volumes_.records.emplace();
  if (const auto it = config.find("market_volume"); it != config.end()) {
    if (it->is_object()) {
      if (const auto enabled = it->find("enabled"); enabled != it->end() && !pyval::truthy(*enabled)) {
        return {};
      }
    } else if (pyval::truthy(*it)) {
      _setting_fallback("market_volume", *it, "volumes on");
    }
  }
  const double now = services_.clock->now();
  const std::vector<int64_t> want = distinct_sorted(item_ids);
  std::vector<int64_t> missing;
  for (const int64_t id : want) {
    const auto cached = volumes_.records->find(id);
    const double fetched = cached == volumes_.records->end() ? 0.0 : cached->second.first;
    if (now - fetched > VOLUME_CACHE_SECONDS) missing.push_back(id);
  }

  // A traded or listed count below 0 is no figure (as one that is no finite
  // number already is): the rates and the journal's features take it as
  // missing, never as a count. Each such figure gets its line.
  auto column = [this](const Json& row, int64_t id, const char* key) -> std::optional<double> {
    const auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    const std::optional<double> number = pyval::as_float(*it);
    if (number && *number < 0.0) {
      print(fmt::format("Market volume of item {}: {} is below 0 ({}); not used.", id, key, pyval::repr(*it)));
      return std::nullopt;
    }
    return number;
  };
  for (std::size_t start = 0; start < missing.size(); start += 100) {
    Json rows;
    try {
      const HttpResponse response =
          _get(volume_url(), {{"fields", std::string(VOLUME_FIELDS)}, {"ids", join_ids(missing, start, 100)}},
               {}, 20, nullptr, "Market volume");
      rows = parse_json(response.body);
      if (!rows.is_null() && !rows.is_array()) throw ParseError("unexpected reply (not a list of rows)");
    } catch (const std::exception& error) {
      print(std::string("Market volume unavailable (") + error.what() +
            "); using order-book depth only.");
      break;
    }
    if (!rows.is_array()) continue;
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      const auto id = pyval::as_int(row.value("id", Json()));
      if (!id) continue;
      VolumeRecord record{column(row, *id, "1d_buy_sold"), column(row, *id, "1d_sell_sold"),
                          column(row, *id, "7d_buy_sold"), column(row, *id, "7d_sell_sold"),
                          column(row, *id, "1d_buy_listed")};
      (*volumes_.records)[*id] = {now, record};
    }
  }

  // A record that could not be refreshed is used only while it is young
  // enough: yesterday's volumes would pass a thin market as a busy one.
  std::map<int64_t, VolumeRecord> result;
  for (const int64_t id : want) {
    if (const auto cached = volumes_.records->find(id);
        cached != volumes_.records->end() && now - cached->second.first <= VOLUME_MAX_AGE_SECONDS) {
      result[id] = cached->second.second;
    }
  }
  return result;
}

MarketSnapshots DataController::market_snapshots(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::optional<int64_t>>> ids;
  for (const auto& name : names) {
    const bool seen = std::any_of(ids.begin(), ids.end(), [&](const auto& e) { return e.first == name; });
    if (!seen) ids.emplace_back(name, _cached_item_id(name));
  }
  std::vector<int64_t> known;
  for (const auto& [name, id] : ids) {
    if (id) known.push_back(*id);
  }
  MarketSnapshots snapshots;
  if (known.empty()) return snapshots;
  const auto book = get_bulk_prices(known);
  if (book.empty()) return snapshots;
  std::vector<int64_t> priced;
  for (const auto& [id, element] : book) priced.push_back(id);
  const auto vols = get_volumes(priced);

  for (const auto& [name, id] : ids) {
    if (!id) continue;
    const auto entry = book.find(*id);
    if (entry == book.end() || entry->second.empty()) continue;
    MarketSnapshot snap;
    snap.item_id = *id;
    snap.bid = book_value(entry->second, "buys", "unit_price");
    snap.ask = book_value(entry->second, "sells", "unit_price");
    snap.demand = book_value(entry->second, "buys", "quantity");
    snap.supply = book_value(entry->second, "sells", "quantity");
    if (const auto vol = vols.find(*id); vol != vols.end()) snap.volume = vol->second;
    snapshots.set(name, snap);
  }
  return snapshots;
}

TurnoverSettings DataController::turnover_settings() {
  return market::turnover_settings(config, wrong_setting());
}

// ---- turnover score, ranking and order quantity -------------------------------

TurnoverScore DataController::score_turnover(const CommercePrice& prices,
                                             std::optional<TurnoverSettings> settings, bool fast) {
  const TurnoverSettings turnover = settings ? *settings : turnover_settings();
  return market::score_turnover(prices, turnover, profit_settings(), sell_undercut(), fast);
}

TurnoverRanking DataController::rank_by_turnover(const std::vector<std::string>& names) {
  const TurnoverSettings settings = turnover_settings();
  std::vector<std::optional<int64_t>> ids;
  std::vector<int64_t> known;
  for (const auto& name : names) {
    ids.push_back(_cached_item_id(name));
    if (ids.back()) known.push_back(*ids.back());
  }
  TurnoverRanking ranking;
  const auto book = known.empty() ? std::map<int64_t, CommercePrice>{} : get_bulk_prices(known);
  if (book.empty()) {
    print("Could not read market prices; keeping the rotation order.");
    ranking.unpriced = names;
    return ranking;
  }
  VelocityTable velocity;
  try {
    velocity = build_velocity_table();
  } catch (const std::exception& error) {
    print(std::string("Own fill history unavailable (") + error.what() +
          "); scoring on the market only.");
  }

  std::vector<std::pair<double, std::string>> scored;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const auto entry = ids[i] ? book.find(*ids[i]) : book.end();
    if (entry == book.end()) {
      ranking.unpriced.push_back(name);
      continue;
    }
    const FillStats* stats = velocity.find(name);
    const bool fast = _is_fast(stats) || _is_hot(stats);
    TurnoverScore result = score_turnover(entry->second, settings, fast);
    result.info.score = result.score;
    result.info.reason = result.reason;
    ranking.metrics.set(name, result.info);
    if (!result.score) {
      ranking.rejected.push_back(name);
    } else {
      scored.emplace_back(*result.score, name);
    }
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [score, name] : scored) ranking.ranked.push_back(std::move(name));
  return ranking;
}

int64_t DataController::turnover_quantity_cap(const TurnoverInfo* info) {
  return market::turnover_quantity_cap(info, turnover_settings());
}

int64_t DataController::suggest_quantity(const std::string& item_name, int64_t max_quantity,
                                         std::optional<double> price_copper,
                                         std::optional<int64_t> budget_copper) {
  const int64_t budget = budget_copper && *budget_copper != 0 ? *budget_copper : order_budget_copper;
  std::optional<double> price = price_copper;
  if (!price) {
    const auto market = get_item_market_price(item_name);
    if (market && market->highest_buy) price = static_cast<double>(*market->highest_buy);
  }
  // A price out of the 64-bit range is no price.
  if (!price || !(*price > 0) || !std::isfinite(*price) || *price >= 9.0e18) return 1;
  const int64_t unit = static_cast<int64_t>(*price) + 1;
  // The budget is the largest order total: one unit above it is no order.
  if (budget < unit) {
    print("Quantity for '" + item_name + "': one unit at " + _copper(static_cast<double>(unit)) +
          " is more than the budget of " + _copper(static_cast<double>(budget)) + "; not ordering.");
    return 0;
  }
  const int64_t quantity =
      std::max<int64_t>(1, std::min({max_quantity, MAX_ORDER_QUANTITY, pyval::floor_div(budget, unit)}));
  print("Quantity for '" + item_name + "': " + std::to_string(quantity) + " x " +
        _copper(static_cast<double>(unit)) + " buy price = " +
        _copper(static_cast<double>(unit * quantity)) + " (budget " +
        _copper(static_cast<double>(budget)) + ").");
  return quantity;
}

std::string DataController::_copper(double c) { return coin_text_truncated(c); }

}  // namespace coinwick
