#pragma once
// One item's standing from the bot's own sales: its portfolio tier, the
// counted sales, the return after fees, the cycle hours and the daily return.
// The bot computes it from the trade ledger and its fill history; the
// dashboard reads only the tier, so the record lives down here where both
// can see it.

#include <cstdint>
#include <string>
#include <vector>

#include "market/ledger.h"
#include "market/ledger_tail.h"
#include "market/trade_rules.h"

namespace coinwick {

struct ItemStanding {
  std::string tier = "explore";  // "core", "proven" or "explore"
  int64_t sales = 0;             // counted sale records, not units
  double roi = 0.0;              // proceeds / cost - 1
  double cycle_hours = 0.0;      // buy fill plus holding time, at least 1
  double gold_per_day = 0.0;     // roi per day of the cycle: a fraction, not gold
};

// Item name -> standing, in the order the items first appear among the
// counted sales.
using StandingMap = NamedList<ItemStanding>;

// What the tier rule needs of the `portfolio` settings and the profit floor.
struct StandingRules {
  double min_roi = 0.45;
  int64_t core_min_sales = 2;
  double core_max_cycle_hours = 48.0;
};

// The standing of every item with a counted sale (units matched and a cost
// above 0). Buy hours come from the velocity table (none: 0).
StandingMap compute_standing(const std::vector<market::LedgerSale>& sales, const VelocityTable& velocity,
                             const StandingRules& rules);
// The same from the counted sales summed per item, in the order of each
// item's first counted sale.
StandingMap compute_standing(const std::vector<market::ItemSales>& items, const VelocityTable& velocity,
                             const StandingRules& rules);

}  // namespace coinwick
