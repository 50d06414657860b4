// The dashboard's figures, gathered afresh from the bot's files on every call.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "report/dashboard.h"

namespace coinwick::report {
namespace {

constexpr double WEEK = 7 * 86400.0;
constexpr double DAY = 86400.0;
constexpr double DAILY_HORIZON = 14 * DAY;
constexpr double FIRST_CHART_DAY = 13 * DAY;
constexpr double HOUR = 3600.0;
constexpr double LEAST_RUN_HOURS = 0.1;

// The running time the sessions cover between `from` and `to`, in hours.
double hours_between(const std::vector<std::pair<double, double>>& sessions, double from, double to) {
  double seconds = 0.0;
  for (const auto& [start, end] : sessions) seconds += std::max(0.0, std::min(end, to) - std::max(start, from));
  return seconds / HOUR;
}

int64_t int_of(const Json& record, const char* key, const char* what) {
  const auto it = record.find(key);
  std::optional<int64_t> value;
  if (it != record.end() && (it->is_number() || it->is_boolean())) value = pyval::as_int(*it);
  if (!value) throw ParseError(fmt::format("{} without a whole-number '{}'", what, key));
  return *value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> standing_from_sales(const std::vector<market::LedgerSale>& sold,
                                                                     double min_roi, int64_t core_sales,
                                                                     double core_hours) {
  struct Totals {
    int64_t n = 0;
    int64_t cost = 0;
    int64_t proceeds = 0;
    double held = 0.0;
    int64_t timed = 0;
  };
  std::vector<std::pair<std::string, Totals>> totals;
  std::unordered_map<std::string, size_t> index;
  for (const market::LedgerSale& sale : sold) {
    auto [it, added] = index.try_emplace(sale.name, totals.size());
    if (added) totals.emplace_back(sale.name, Totals{});
    Totals& t = totals[it->second].second;
    t.n += 1;
    t.cost += sale.cost;
    t.proceeds += sale.proceeds;
    if (sale.held_hours) {
      t.held += *sale.held_hours * static_cast<double>(sale.cost);
      t.timed += sale.cost;
    }
  }
  std::vector<std::pair<std::string, std::string>> tiers;
  for (const auto& [name, t] : totals) {
    const double roi = t.cost != 0 ? static_cast<double>(t.proceeds) / static_cast<double>(t.cost) - 1.0 : 0.0;
    // An item without a timed sale is taken to turn over in a day.
    const double hours = t.timed != 0 ? t.held / static_cast<double>(t.timed) : 24.0;
    std::string tier = "explore";
    if (roi >= min_roi) tier = t.n >= core_sales && hours <= core_hours ? "core" : "proven";
    tiers.emplace_back(name, std::move(tier));
  }
  return tiers;
}

DashboardFigures collect(const std::filesystem::path& data_dir, const std::optional<ItemTiers>& standing, double now,
                         const Clock& clock) {
  DashboardFigures d;
  if (now == 0.0) now = clock.now();
  d.now = now;
  const double week = now - WEEK;

  std::optional<market::Ledger> ledger = market::read_ledger(data_dir);
  if (!ledger) ledger.emplace();

  std::optional<Json> state = load_json(data_dir / "bot_state.json");
  if (!state || !pyval::truthy(*state)) state = Json::object();
  if (!state->is_object()) throw ParseError("bot_state.json does not hold an object");

  // Running time is the sessions' own, from their start and end lines: the
  // panel keeps one log open however long it sits idle between sessions.
  const std::vector<RunLogSpan> logs_week = run_logs(data_dir / "logs", week);
  std::vector<std::optional<std::string>> texts;
  std::vector<std::pair<double, double>> sessions;
  for (const RunLogSpan& s : logs_week) {
    texts.push_back(read_file(s.path));
    if (texts.back()) {
      for (const auto& span : session_spans(*texts.back(), s)) sessions.push_back(span);
    }
  }
  d.run_hours = hours_between(sessions, week, now);

  std::vector<market::LedgerSale> sold;
  for (const market::LedgerSale& sale : ledger->sales) {
    if (sale.units != 0) sold.push_back(sale);
  }

  // Totals, the week and the profit per UTC day.
  std::vector<std::pair<std::string, int64_t>> by_day;
  for (const market::LedgerSale& sale : sold) {
    const int64_t profit = sale.proceeds - sale.cost;
    d.profit_all += profit;
    d.cost_all += sale.cost;
    d.units_sold += sale.units;
    const std::optional<double> t = market::epoch(sale.when);
    if (t.value_or(0.0) >= week) d.profit_week += profit;
    if (!t || *t < now - DAILY_HORIZON) continue;
    const std::string day = format_utc_time(*t, "%Y-%m-%d");
    auto it = std::find_if(by_day.begin(), by_day.end(), [&](const auto& e) { return e.first == day; });
    if (it == by_day.end()) {
      by_day.emplace_back(day, profit);
    } else {
      it->second += profit;
    }
  }
  const double first = now - FIRST_CHART_DAY;
  for (int i = 0; i < 14; ++i) {
    const std::string day = format_utc_time(first + i * DAY, "%Y-%m-%d");
    auto it = std::find_if(by_day.begin(), by_day.end(), [&](const auto& e) { return e.first == day; });
    d.daily.emplace_back(day, it == by_day.end() ? 0 : it->second);
  }

  // Per item, in the order of each item's first counted sale.
  std::unordered_map<std::string, size_t> item_index;
  for (const market::LedgerSale& sale : sold) {
    auto [it, added] = item_index.try_emplace(sale.name, d.items.size());
    if (added) d.items.emplace_back(sale.name, ItemFigures{});
    ItemFigures& f = d.items[it->second].second;
    f.sales += 1;
    f.units += sale.units;
    f.cost += sale.cost;
    f.proceeds += sale.proceeds;
  }
  ItemTiers derived;
  if (!standing) {
    for (auto& [name, tier] : standing_from_sales(sold)) derived.emplace(name, std::move(tier));
  }
  const ItemTiers& tiers = standing ? *standing : derived;
  for (auto& [name, f] : d.items) {
    f.profit = f.proceeds - f.cost;
    f.roi = f.cost != 0 ? static_cast<double>(f.profit) / static_cast<double>(f.cost) : 0.0;
    const auto it = tiers.find(name);
    f.tier = it != tiers.end() && !it->second.empty() ? it->second : "explore";
  }

  // Unsold stock, longest waiting first; an item of unknown age sorts as 0.
  for (const auto& [name, lots] : ledger->stock) {
    LotFigures lot{.name = name};
    std::optional<double> earliest;
    for (const market::LedgerLot& l : lots) {
      lot.units += l.quantity;
      lot.cost += l.quantity * l.unit;
      const std::optional<double> t = market::epoch(l.completed);
      if (t && *t != 0.0 && (!earliest || *t < *earliest)) earliest = t;
    }
    if (earliest) lot.age_days = (now - *earliest) / DAY;
    d.lots.push_back(std::move(lot));
  }
  std::stable_sort(d.lots.begin(), d.lots.end(),
                   [](const LotFigures& a, const LotFigures& b) { return a.age_days.value_or(0.0) > b.age_days.value_or(0.0); });

  // The bot's orders as placed.
  const auto orders = state->find("bot_orders");
  if (orders != state->end() && pyval::truthy(*orders)) {
    if (!orders->is_array()) throw ParseError("bot_state.json: bot_orders is not a list");
    for (const Json& order : *orders) {
      if (!order.is_object()) throw ParseError("bot_state.json: an entry of bot_orders is not a record");
      const auto side = order.find("side");
      if (side == order.end() || !side->is_string()) continue;
      const bool buy = *side == "buy";
      if (!buy && *side != "sell") continue;
      const int64_t price = int_of(order, "price", "An order");
      const int64_t quantity = int_of(order, "quantity", "An order");
      // A hand-edited order whose figures do not add up within 64 bits is
      // skipped like an order of no side.
      int64_t amount = 0;
      int64_t total = 0;
      int64_t& in_orders = buy ? d.in_buys : d.in_listings;
      if (__builtin_mul_overflow(price, quantity, &amount) || __builtin_add_overflow(in_orders, amount, &total)) {
        continue;
      }
      in_orders = total;
      (buy ? d.open_buys : d.open_listings) += 1;
    }
  }

  // Problems printed within the last day, by the lines' time stamps.
  for (const FailurePattern& f : FAILURES) d.failures.emplace_back(f.label, 0);
  for (size_t i = 0; i < logs_week.size(); ++i) {
    if (logs_week[i].end >= now - DAY && texts[i]) count_failures(*texts[i], logs_week[i], now - DAY, d.failures);
  }
  d.failure_hours = hours_between(sessions, now - DAY, now);

  std::optional<Json> policy = load_json(data_dir / "ml" / "policy_state.json");
  d.policy = policy && pyval::truthy(*policy) ? std::move(*policy) : Json::object();

  if (d.run_hours > LEAST_RUN_HOURS) d.per_hour = static_cast<double>(d.profit_week) / d.run_hours;
  d.purse = last_purse(logs_week);
  for (const LotFigures& lot : d.lots) {
    d.stock_cost += lot.cost;
    d.stock_units += lot.units;
  }
  const auto blacklist = state->find("blacklist");
  d.blacklist = blacklist != state->end() && pyval::truthy(*blacklist) ? *blacklist : Json::object();
  return d;
}

}  // namespace coinwick::report
