// The portfolio rules: the bot's own sales sort items into core, proven and
// explore tiers; winners go first in the buy queue (while new items keep a
// share of the places), core items get a bigger budget while gold sits idle,
// and the buy gate keeps the money spread over items and item types. Also
// the hourly merge of the market's most-traded items into the rotation.

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/data_values.h"
#include "market/market_history.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

// A setting read as a real number at its point of use; one that does not
// read as a number is the caller's error.
double real_of(const Json& settings, const char* key) {
  const auto value = pyval::as_float(settings[key]);
  if (!value) throw ParseError(fmt::format("portfolio setting {} is not a number: {}", key, pyval::repr(settings[key])));
  return *value;
}

// An integer setting with its fraction dropped.
std::int64_t whole_of(const Json& settings, const char* key) {
  return static_cast<std::int64_t>(std::trunc(real_of(settings, key)));
}


bool is_winner(const std::string& tier) { return tier == "core" || tier == "proven"; }

std::string join(const std::vector<std::string>& names, std::size_t most) {
  const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(most, names.size()));
  return text::join(std::vector<std::string>(names.begin(), end), ", ");
}

}  // namespace

// ---- settings, standing and tiers --------------------------------------------------

const Json& BotController::PORTFOLIO_DEFAULTS() {
  static const Json defaults{{"enabled", true},          {"core_min_sales", 2},        {"core_max_cycle_hours", 48},
                             {"max_item_share", 0.15},   {"max_type_share", 0.4},      {"unsold_wait_hours", 24},
                             {"core_extra_reprices", 2}, {"explore_share", 0.3},       {"idle_gold_share", 0.25},
                             {"core_budget_boost", 2.5}};
  return defaults;
}

const std::map<std::string, int>& BotController::TIER_RANK() {
  static const std::map<std::string, int> ranks{{"core", 0}, {"proven", 1}, {"explore", 2}};
  return ranks;
}

Json BotController::portfolio_settings() {
  Json out = PORTFOLIO_DEFAULTS();
  const Json& config = data->config;
  if (!config.is_object() || !config.contains("portfolio")) return out;
  const Json& section = config["portfolio"];
  if (!section.is_object()) return out;
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (out.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

const StandingMap& BotController::item_standing(double max_age) {
  if (portfolio_.standing && clock()->now() - portfolio_.standing_at < max_age) return *portfolio_.standing;
  const Json settings = portfolio_settings();
  const std::shared_ptr<const market::LedgerBooks> ledger = tally_ledger();
  VelocityTable velocity;
  try {
    velocity = data->build_velocity_table(false);
  } catch (const std::exception&) {
    // Without fill history every item's buy hours count as 0.
  }
  StandingRules rules;
  rules.core_min_sales = whole_of(settings, "core_min_sales");
  rules.core_max_cycle_hours = real_of(settings, "core_max_cycle_hours");
  rules.min_roi = data->min_roi();
  portfolio_.standing = compute_standing(ledger->items, velocity, rules);
  portfolio_.standing_at = clock()->now();
  return *portfolio_.standing;
}

std::string BotController::tier_of(const std::string& name) {
  if (!pyval::truthy(portfolio_settings()["enabled"])) return "explore";
  const ItemStanding* standing = item_standing().find(name);
  return standing ? standing->tier : "explore";
}

// ---- the buy-queue order and idle gold ----------------------------------------------

BotController::PriorityKey BotController::priority_key(const std::string& name) {
  if (!pyval::truthy(portfolio_settings()["enabled"])) return {2, 0.0, name};
  const ItemStanding* standing = item_standing().find(name);
  if (!standing) return {2, 0.0, name};
  const auto rank = TIER_RANK().find(standing->tier);
  return {rank == TIER_RANK().end() ? 2 : rank->second, -standing->gold_per_day, name};
}

std::vector<std::string> BotController::_tiered_order(const std::vector<std::string>& ordered) {
  const Json settings = portfolio_settings();
  const double share = std::clamp(real_of(settings, "explore_share"), 0.0, 1.0);
  std::vector<std::string> winners;
  for (const auto& name : ordered) {
    if (is_winner(tier_of(name))) winners.push_back(name);
  }
  std::stable_sort(winners.begin(), winners.end(),
                   [&](const std::string& a, const std::string& b) { return priority_key(a) < priority_key(b); });
  const StandingMap& standing = item_standing();
  const auto won = [&](const std::string& name) {
    return std::find(winners.begin(), winners.end(), name) != winners.end();
  };
  std::vector<std::string> fresh;
  std::vector<std::string> rest;
  for (const auto& name : ordered) {
    if (won(name)) continue;
    (standing.contains(name) ? rest : fresh).push_back(name);
  }
  std::vector<std::string> out;
  std::size_t wi = 0;
  std::size_t ni = 0;
  while (wi < winners.size() || ni < fresh.size()) {
    const bool take_new = ni < fresh.size() &&
                          (wi >= winners.size() || static_cast<double>(ni) < share * static_cast<double>(out.size() + 1));
    if (take_new) {
      out.push_back(fresh[ni++]);
    } else {
      out.push_back(winners[wi++]);
    }
  }
  out.insert(out.end(), rest.begin(), rest.end());
  std::size_t core = 0;
  for (const auto& name : winners) core += tier_of(name) == "core";
  if (!winners.empty() || !fresh.empty()) {
    print(fmt::format("Buy queue: {} proven winner(s) ({} core) first, {} new item(s) taking at least {} of the places; "
                      "top: {}.",
                      winners.size(), core, fresh.size(), whole_percent(share), join(out, 4)));
  }
  return out;
}

bool BotController::gold_is_idle() {
  const Json settings = portfolio_settings();
  const double spare = std::max<double>(0.0, static_cast<double>(spending_ceiling().value_or(0)));
  if (!portfolio_.exposure || portfolio_.exposure->total == 0) return false;
  return spare / static_cast<double>(portfolio_.exposure->total) >= real_of(settings, "idle_gold_share");
}

double BotController::core_budget_boost(const std::string& name) {
  const Json settings = portfolio_settings();
  if (!pyval::truthy(settings["enabled"]) || tier_of(name) != "core") return 1.0;
  if (!gold_is_idle()) return 1.0;
  return std::max(1.0, real_of(settings, "core_budget_boost"));
}

std::int64_t BotController::_keep_winners() {
  if (!pyval::truthy(portfolio_settings()["enabled"])) return 0;
  if (data->item_source() == "lists") return 0;
  std::vector<std::string> rotation = state->get_rotation();
  const std::set<std::string> in_rotation(rotation.begin(), rotation.end());
  std::vector<std::pair<std::string, ItemStanding>> entries(item_standing().begin(), item_standing().end());
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return priority_key(a.first) < priority_key(b.first); });
  std::vector<std::string> kept;
  for (const auto& [name, standing] : entries) {
    if (!is_winner(standing.tier) || in_rotation.count(name) || state->is_blacklisted(name) ||
        state->is_invalid(name) || !data->get_item_id_by_name(name)) {
      continue;
    }
    kept.push_back(name);
  }
  if (kept.empty()) return 0;
  rotation.insert(rotation.end(), kept.begin(), kept.end());
  state->reorder_rotation(rotation);
  print(fmt::format("Keeping {} proven item(s) in the item list: {}{}", kept.size(), join(kept, 6),
                    kept.size() > 6 ? "..." : ""));
  return static_cast<std::int64_t>(kept.size());
}

// ---- exposure and the buy gate ----------------------------------------------------

PortfolioExposure BotController::_portfolio_exposure() {
  PortfolioExposure out;
  // A buy order ties up only its units still open: the ones the money tally
  // has claimed against it (its watch entry's fills) are bought units, which
  // the ledger below counts. Counting them twice would swell the gold in
  // play and let any one item take more than its share of it. An order is
  // paired with the entry of its placing time; one whose entry went (two
  // orders at one price, one cancelled) takes a standing entry of its price.
  const std::vector<TallyWatchEntry> watch = state->get_tally_watch();
  std::vector<BotOrder> buys;
  for (const BotOrder& order : state->get_bot_orders()) {
    if (order.side == "buy") buys.push_back(order);
  }
  std::vector<bool> taken(watch.size(), false);
  std::vector<std::int64_t> filled(buys.size(), 0);
  std::vector<bool> paired(buys.size(), false);
  const auto same_order = [](const TallyWatchEntry& entry, const BotOrder& order) {
    return entry.side == "buy" && entry.name == order.name && entry.price == order.price;
  };
  for (const bool exact : {true, false}) {
    for (std::size_t o = 0; o < buys.size(); ++o) {
      if (paired[o]) continue;
      std::optional<std::size_t> best;
      for (std::size_t i = 0; i < watch.size(); ++i) {
        // A settled entry stands for the orders its hold left, not a record.
        if (taken[i] || watch[i].settled || !same_order(watch[i], buys[o])) continue;
        if (exact ? watch[i].placed_at != buys[o].placed_at : watch[i].expires_at.has_value()) continue;
        if (!best || std::fabs(watch[i].placed_at - buys[o].placed_at) <
                         std::fabs(watch[*best].placed_at - buys[o].placed_at)) {
          best = i;
        }
      }
      if (!best) continue;
      taken[*best] = true;
      paired[o] = true;
      filled[o] = watch[*best].filled;
    }
  }
  // Every order booked has an entry for the watch's whole age; one with none
  // left had it dropped once the tally claimed all its units (a fill goes
  // whole to one entry, so it may hold a twin's units too), and holds none.
  const double now_s = clock()->now();
  for (std::size_t o = 0; o < buys.size(); ++o) {
    if (!paired[o] && now_s - buys[o].placed_at < StateController::TALLY_WATCH_MAX_AGE) continue;
    out.item[buys[o].name] += buys[o].price * std::max<std::int64_t>(0, buys[o].quantity - filled[o]);
  }
  // A held order counts as the bot's for its limits (never to sell from),
  // its record standing or not: every unit of it may be the bot's, on the
  // order or bought unbooked.
  // So does one whose hold ended, while its entry stands: the units it did
  // not book may be the bot's, bought or still on the orders left to the
  // player, and then it holds gold the bot cannot see in its books.
  std::set<std::pair<std::string, double>> counted_settled;
  for (std::size_t i = 0; i < watch.size(); ++i) {
    const TallyWatchEntry& entry = watch[i];
    if (taken[i] || !(entry.held || entry.settled) || entry.side != "buy" || entry.expires_at) continue;
    const std::int64_t copper = entry.price * std::max<std::int64_t>(0, entry.quantity - entry.filled);
    out.item[entry.name] += copper;
    out.doubt += copper;
    if (entry.settled) counted_settled.insert({entry.name, entry.placed_at});
  }
  // Once its entry went, the units an ended hold may have bought unbooked
  // count within the watch's age.
  const Json unbooked = state->get(StateController::UNBOOKED_BUYS_KEY, Json::array());
  for (const Json& lot : unbooked.is_array() ? unbooked : Json::array()) {
    if (!lot.is_object() || !lot.contains("name") || !lot["name"].is_string()) continue;
    const std::optional<std::int64_t> price = pyval::as_int(lot.value("price", Json()));
    const std::optional<std::int64_t> units = pyval::as_int(lot.value("units", Json()));
    const std::optional<double> at = pyval::as_float(lot.value("at", Json()));
    if (!price || !units || !at || clock()->now() - *at >= StateController::TALLY_WATCH_MAX_AGE) continue;
    if (counted_settled.count({lot["name"].get<std::string>(), *at}) > 0) continue;
    const std::int64_t copper = *price * std::max<std::int64_t>(0, *units);
    out.item[lot["name"].get<std::string>()] += copper;
    out.doubt += copper;
  }
  // An order the game took before it could be booked holds its gold too.
  for (const PendingPlacement& placement : state->get_pending_placements()) {
    if (placement.side != "buy") continue;
    out.item[placement.name] += placement.price * std::max<std::int64_t>(0, placement.quantity - placement.filled);
  }
  const std::shared_ptr<const market::LedgerBooks> ledger = tally_ledger();
  const double now = clock()->now();
  for (const auto& [name, lots] : ledger->stock) {
    std::optional<double> earliest;
    for (const market::LedgerLot& lot : lots) {
      out.item[name] += lot.quantity * lot.unit;
      const auto at = DataController::parse_api_time(lot.completed);
      if (at && *at != 0 && (!earliest || *at < *earliest)) earliest = at;
    }
    if (earliest) out.oldest[name] = (now - *earliest) / 3600.0;
  }
  std::vector<std::string> names;
  for (const auto& [name, copper] : out.item) names.push_back(name);
  for (const auto& [name, entry] : flips_.plan) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  try {
    for (const auto& [name, kind] : data->item_types(names)) {
      if (!kind.empty()) out.kinds[name] = kind;
    }
  } catch (const std::exception&) {
    // Without types the type rule is skipped for every item.
    out.kinds.clear();
  }
  std::int64_t total = 0;
  for (const auto& [name, copper] : out.item) {
    total += copper;
    const auto kind = out.kinds.find(name);
    if (kind != out.kinds.end()) out.type[kind->second] += copper;
  }
  total += std::max<std::int64_t>(0, spending_ceiling().value_or(0)) - out.doubt;
  out.total = std::max<std::int64_t>(1, total);
  return out;
}

std::optional<std::string> BotController::_portfolio_block(const std::string& name,
                                                           std::optional<std::int64_t> cost) {
  const Json settings = portfolio_settings();
  if (!pyval::truthy(settings["enabled"]) || !portfolio_.exposure) return std::nullopt;
  const PortfolioExposure& exposure = *portfolio_.exposure;
  if (const auto oldest = exposure.oldest.find(name); oldest != exposure.oldest.end()) {
    if (oldest->second >= real_of(settings, "unsold_wait_hours")) {
      return fmt::format("bought units have waited unsold for {}h", pyval::round_half_even_int(oldest->second));
    }
  }
  std::int64_t planned = cost.value_or(0);
  if (const FlipPlanEntry* plan = flips_.plan.find(name); !cost && plan && plan->pred) {
    planned = static_cast<std::int64_t>(std::trunc(static_cast<double>(plan->pred->qty) *
                                                   static_cast<double>(plan->pred->unit_cost)));
  }
  if (!cost && planned == 0) planned = data->order_budget_copper;
  const double total = static_cast<double>(exposure.total);
  const auto held = exposure.item.find(name);
  const double item_share =
      static_cast<double>((held == exposure.item.end() ? 0 : held->second) + planned) / total;
  const double item_limit = real_of(settings, "max_item_share");
  if (item_share > item_limit) {
    return "would hold " + whole_percent(item_share) + " of the gold in play (limit " + whole_percent(item_limit) + ")";
  }
  const auto kind = exposure.kinds.find(name);
  if (kind == exposure.kinds.end() || kind->second.empty()) return std::nullopt;
  const auto type_held = exposure.type.find(kind->second);
  const double type_share =
      static_cast<double>((type_held == exposure.type.end() ? 0 : type_held->second) + planned) / total;
  const double type_limit = real_of(settings, "max_type_share");
  if (type_share > type_limit) {
    return kind->second + " items would hold " + whole_percent(type_share) + " of the gold in play (limit " +
           whole_percent(type_limit) + ")";
  }
  return std::nullopt;
}

std::optional<std::int64_t> BotController::_units_within_shares(const std::string& name, std::int64_t unit,
                                                                std::int64_t freed) {
  const Json settings = portfolio_settings();
  if (!pyval::truthy(settings["enabled"]) || !portfolio_.exposure || unit <= 0) return std::nullopt;
  const PortfolioExposure& exposure = *portfolio_.exposure;
  const double total = static_cast<double>(exposure.total);
  // The same unrounded comparison as the gate's: a share equal to the limit
  // is allowed.
  const auto room = [&](const std::map<std::string, std::int64_t>& held, const std::string& key, double limit) {
    const auto it = held.find(key);
    const std::int64_t before = (it == held.end() ? 0 : it->second) - freed;
    const auto fits = [&](std::int64_t units) {
      return static_cast<double>(before + units * unit) / total <= limit;
    };
    const double spare = limit * total - static_cast<double>(before);
    std::int64_t units = spare < static_cast<double>(unit) ? 0 : static_cast<std::int64_t>(spare / static_cast<double>(unit));
    while (units > 0 && !fits(units)) --units;
    while (fits(units + 1)) ++units;
    return units;
  };
  std::int64_t units = room(exposure.item, name, real_of(settings, "max_item_share"));
  if (const auto kind = exposure.kinds.find(name); kind != exposure.kinds.end() && !kind->second.empty()) {
    units = std::min(units, room(exposure.type, kind->second, real_of(settings, "max_type_share")));
  }
  return units;
}

void BotController::_note_exposure(const std::string& name, std::optional<std::int64_t> cost) {
  if (!portfolio_.exposure || !cost || *cost == 0) return;
  portfolio_.exposure->item[name] += *cost;
  const auto kind = portfolio_.exposure->kinds.find(name);
  if (kind != portfolio_.exposure->kinds.end() && !kind->second.empty()) portfolio_.exposure->type[kind->second] += *cost;
}

// ---- the market-history merge -----------------------------------------------------

std::int64_t BotController::_merge_history_items() {
  if (data->item_source() == "lists") return 0;
  const double now = clock()->now();
  if (now - portfolio_.history_merged_at < HISTORY_MERGE_EVERY) return 0;
  portfolio_.history_merged_at = now;

  std::int64_t extra = HISTORY_EXTRA_ITEMS;
  const Json& config = data->config;
  if (config.is_object() && config.contains("market_history") && config["market_history"].is_object() &&
      config["market_history"].contains("rotation_extra")) {
    extra = data_values::int_setting(config["market_history"]["rotation_extra"]).value_or(HISTORY_EXTRA_ITEMS);
  }
  const std::optional<Json> pool = history->load_candidates();
  if (extra <= 0 || !pool || !pool->is_object() || !pool->contains("items") || !(*pool)["items"].is_object() ||
      (*pool)["items"].empty()) {
    return 0;
  }
  const std::int64_t budget = data->order_budget_copper;
  const std::int64_t min_order = data->min_order_copper();
  const auto number = [](const Json& record, const char* key) -> std::int64_t {
    if (!record.is_object() || !record.contains(key)) return 0;
    return static_cast<std::int64_t>(pyval::as_float(record[key]).value_or(0.0));
  };
  // (traded units on the thinner side, item id), most traded first.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranking;
  for (auto it = (*pool)["items"].begin(); it != (*pool)["items"].end(); ++it) {
    const auto id = pyval::parse_int(it.key());
    if (!id) continue;  // the collector writes only decimal ids
    const std::int64_t bid = number(it.value(), "buy_price");
    const std::int64_t ask = number(it.value(), "sell_price");
    if (bid <= 0 || bid > budget) continue;
    if (!data->flip_ok(static_cast<double>(bid + 1), ask > 0 ? std::optional<double>(static_cast<double>(ask))
                                                              : std::nullopt)
             .ok) {
      continue;
    }
    const std::int64_t need = -pyval::floor_div(-min_order, bid + 1);
    const std::int64_t traded = std::min(number(it.value(), "buy_sold"), number(it.value(), "sell_sold"));
    if (static_cast<double>(traded) * 0.25 < static_cast<double>(need)) continue;
    ranking.emplace_back(traded, *id);
  }
  std::stable_sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) { return a > b; });

  std::vector<std::string> rotation = state->get_rotation();
  std::set<std::string> in_hand(rotation.begin(), rotation.end());
  for (const auto& name : state->get_active_orders()) in_hand.insert(name);
  const std::size_t window = std::min<std::size_t>(ranking.size(), static_cast<std::size_t>(2 * extra));
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < window; ++i) ids.push_back(ranking[i].second);
  const auto names = ids.empty() ? std::unordered_map<std::int64_t, std::string>{} : data->resolve_tradeable_names(ids);
  std::vector<std::string> added;
  for (const std::int64_t id : ids) {
    if (static_cast<std::int64_t>(added.size()) >= extra) break;
    const auto found = names.find(id);
    if (found == names.end()) continue;
    const std::string& name = found->second;
    if (in_hand.count(name) || state->is_blacklisted(name) || state->is_invalid(name)) continue;
    added.push_back(name);
    in_hand.insert(name);
  }
  if (added.empty()) return 0;
  const std::size_t before = rotation.size();
  rotation.insert(rotation.end(), added.begin(), added.end());
  state->reorder_rotation(rotation);
  print(fmt::format("Added {} of the market's most-traded items to the item list (now {}); they face the same filters.",
                    added.size(), before + added.size()));
  return static_cast<std::int64_t>(added.size());
}

}  // namespace coinwick
