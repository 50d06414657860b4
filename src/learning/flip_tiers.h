#pragma once
// The flip tier rules that need no controller: the `flip_tiers` settings over
// their defaults, the stale age of a buy order by its tier, the quick fill
// horizons, the return a flip must bring, and the interleaving of quick and
// big flips into one buying order. The bot controller keeps the system's
// names as forwarders over its own settings and state.

#include <optional>
#include <string>
#include <vector>

#include "common/json_io.h"

namespace coinwick::flip_tiers {

// The built-in settings, in their order: enabled, quick_share, quick {...},
// stretch_max_fill_hours, big {...}. A fresh copy on every call.
Json defaults();

// The section `flip_tiers` of the parsed settings over defaults(): a given
// sub-section is merged key by key (keys the defaults lack are added to it),
// any other known key is replaced whole, unknown top-level keys are ignored.
// Neither types nor ranges are checked. A missing, null, false, zero or
// empty section counts as empty; any other value that is not an object
// throws ParseError.
Json merged(const Json& config);

// Hours a buy order of `tier` may stand without a fill: the tier's
// stale_hours, else `fallback_hours` (the trade rules' stale_after_hours),
// also when the settings have no such tier or an empty one. Throws
// ParseError for a tier that is not a section or a stale_hours that is not
// a number.
double stale_hours(const Json& settings, const std::string& tier, double fallback_hours);

// The horizons a quick plan is tried at, ascending and distinct: base,
// min(2 × base, stretch), max(base, stretch); in overnight mode only the
// overnight fill hours.
std::vector<double> quick_horizons(double base, double stretch, std::optional<double> overnight_fill_hours);

// The return a flip of `cycle_hours` must bring: the tier's floor (never
// below the profit floor), the overnight extra, and the holding cost of
// every predicted hour.
double required_return(double tier_min_roi, double profit_floor, double extra_roi, double hold_per_day,
                       double cycle_hours);

struct ScoredName {
  double score = 0.0;
  std::string name;
};

// Sorts both lists by (score, name), highest first (equal scores: the name
// later in character order first), then places quick names while fewer than
// share × (names placed + 1) are quick, and big names otherwise; once one
// list runs out the other fills the rest.
std::vector<std::string> interleave(std::vector<ScoredName> quick, std::vector<ScoredName> big, double share);

}  // namespace coinwick::flip_tiers
