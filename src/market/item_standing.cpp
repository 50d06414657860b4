#include "market/item_standing.h"

#include <algorithm>

namespace coinwick {

namespace {

struct Totals {
  int64_t sales = 0;
  double cost = 0;
  double proceeds = 0;
  double held = 0;   // holding hours weighted by cost
  double timed = 0;  // cost of the sales whose holding time is known
};

}  // namespace

StandingMap compute_standing(const std::vector<market::LedgerSale>& sales, const VelocityTable& velocity,
                             const StandingRules& rules) {
  NamedList<Totals> totals;
  for (const market::LedgerSale& sale : sales) {
    // A sale that no recorded buy covers says nothing about the bot's record.
    if (sale.units == 0 || sale.cost <= 0) continue;
    Totals& t = totals.at_or_add(sale.name);
    t.sales += 1;
    t.cost += static_cast<double>(sale.cost);
    t.proceeds += static_cast<double>(sale.proceeds);
    if (sale.held_hours) {
      t.held += *sale.held_hours * static_cast<double>(sale.cost);
      t.timed += static_cast<double>(sale.cost);
    }
  }
  StandingMap out;
  for (const auto& [name, t] : totals) {
    ItemStanding s;
    s.sales = t.sales;
    s.roi = t.proceeds / t.cost - 1.0;
    const double holding = t.timed != 0 ? t.held / t.timed : 24.0;
    double buy_hours = 0.0;
    if (const FillStats* stats = velocity.find(name); stats && stats->buy_hours) buy_hours = *stats->buy_hours;
    s.cycle_hours = std::max(holding + buy_hours, 1.0);
    s.gold_per_day = s.roi * 24.0 / s.cycle_hours;
    if (s.roi >= rules.min_roi) {
      s.tier = "proven";
      if (s.sales >= rules.core_min_sales && s.cycle_hours <= rules.core_max_cycle_hours) s.tier = "core";
    }
    out.set(name, s);
  }
  return out;
}

}  // namespace coinwick
