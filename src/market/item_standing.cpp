#include "market/item_standing.h"

#include <algorithm>

namespace coinwick {

StandingMap compute_standing(const std::vector<market::LedgerSale>& sales, const VelocityTable& velocity,
                             const StandingRules& rules) {
  std::vector<market::ItemSales> items;
  // A sale that no recorded buy covers says nothing about the bot's record.
  for (const market::LedgerSale& sale : sales) market::add_item_sale(items, sale);
  return compute_standing(items, velocity, rules);
}

StandingMap compute_standing(const std::vector<market::ItemSales>& items, const VelocityTable& velocity,
                             const StandingRules& rules) {
  StandingMap out;
  for (const market::ItemSales& t : items) {
    const std::string& name = t.name;
    ItemStanding s;
    s.sales = t.sales;
    s.roi = t.proceeds_real / t.cost_real - 1.0;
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
