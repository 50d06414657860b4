#pragma once
// Records that the bot's cycle areas hand to one another: the flip plan
// that the planning fills and the buy cycle and upkeep read, the portfolio
// exposure, the best flip the bot could not afford, and the track record
// behind each item's rank factor.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "learning/flip_model.h"
#include "market/trade_rules.h"

namespace coinwick {

// One item's entry of the current cycle's flip plan. A planned flip has
// `horizon` (quick only), `rank_factor` and `rank_why`; a pick of the
// learning policy has `chooser` "model" and its features `px` instead.
struct FlipPlanEntry {
  std::string tier = "quick";  // "quick" or "big"
  std::optional<std::int64_t> qty_cap;
  std::optional<FlipPrediction> pred;
  std::optional<MarketSnapshot> snap;
  std::optional<double> horizon;
  std::optional<double> rank_factor;
  std::vector<std::string> rank_why;
  std::optional<std::string> chooser;
  std::optional<std::vector<double>> px;
};

// Item name -> entry, in the order the planning filled it.
using FlipPlan = NamedList<FlipPlanEntry>;

// Where the copper is: in the bot's buy orders and unsold stock per item and
// per item type, and in spendable gold.
struct PortfolioExposure {
  std::map<std::string, std::int64_t> item;
  std::map<std::string, std::int64_t> type;
  std::map<std::string, std::string> kinds;
  std::map<std::string, double> oldest;  // hours the oldest unsold batch has waited
  std::int64_t total = 1;                // at least 1
  // Of `item`, the gold that may be the bot's and may be the player's (held
  // orders and what ended holds left unbooked): it weighs on its item's and
  // type's shares but is not part of `total`, so no doubt lowers another
  // item's share.
  std::int64_t doubt = 0;
};

// The best flip of the plan that the bot could not place at the gold cap.
struct MissedFlip {
  std::string name;
  double daily = 0.0;      // planned daily return times its rank factor
  std::int64_t cost = 0;   // copper the planned quantity needs
};

// (counted sale records, return on cost) per item name and per item type.
struct TrackTotals {
  std::int64_t sales = 0;
  double roi = 0.0;
};
struct TrackRecord {
  std::map<std::string, TrackTotals> items;
  std::map<std::string, TrackTotals> types;
};

// What buying one item came to; the buy cycle reacts to each.
enum class BuyResult { bought, no_gold, not_found, skipped, failed, gold_unknown, unprofitable, unaffordable, no_match };
// "bought", "no_gold", ...
std::string to_text(BuyResult result);

// What listing one item came to, and the units listed (0 unless listed).
enum class ListingStatus { listed, held, failed, not_found, skipped, stop };
std::string to_text(ListingStatus status);
struct ListingResult {
  ListingStatus status = ListingStatus::failed;
  std::int64_t units = 0;
  bool operator==(const ListingResult&) const = default;
};

// One reading of the Sell Items page, as the screen layer gave it: the page
// says nothing matches (`empty`), the rows top to bottom (each row's folded
// name readings, the first naming it), and whether the list ends in view.
struct SellPage {
  bool empty = false;
  std::vector<std::vector<std::string>> rows;
  bool complete = false;
};

struct RankFactor {
  double factor = 1.0;
  std::vector<std::string> reasons;
};

}  // namespace coinwick
