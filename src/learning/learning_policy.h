#pragma once
// LearningPolicy: what the flip planning asks of the learning item chooser.
// The chooser learns on a thread of its own ("flip-policy"); every operation
// here is called from the bot thread, also while a learning run is under way,
// so an implementation makes each of them safe to call during a run.
// The planning is built and tested against this interface (tests script
// one), and the chooser implements it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "market/market_history.h"
#include "market/trade_rules.h"

namespace coinwick {

// An item offered to the chooser: the units its order budget buys at one
// copper above the best bid (1 .. 250), and its snapshot taken at `ts`.
struct PolicyCandidate {
  std::string name;
  int64_t item_id = 0;
  int64_t budget_qty = 1;
  MarketSnapshot snap;
  // When the candidate was made, Unix seconds.
  double ts = 0.0;
};

// One pick of the chooser.
struct PolicyPick {
  std::string name;
  int64_t item_id = 0;
  int64_t qty = 1;
  // Predicted return on gold per day, a fraction.
  double value = 0.0;
  // The ranking value: the sampled model's prediction times the order's gold
  // cost raised to `size_lean`.
  double objective = 0.0;
  // The pick's feature values, in the chooser's feature order.
  std::vector<double> features;
};

// One of the rule-based plan's first items, for the shadow comparison.
struct RulesPick {
  std::string name;
  std::optional<int64_t> item_id;
  int64_t qty = 1;
};

// The chooser's settings that the planning reads (section `ml_policy`).
struct PolicyPlanSettings {
  bool enabled = true;
  // How many items of the candidate pool are considered.
  int64_t pool_size = 150;
  // The highest unit price, in gold, of an item taken from the pool.
  double max_unit_gold = 25.0;
};

class LearningPolicy {
 public:
  virtual ~LearningPolicy() = default;

  // ---- settings, state and model ----
  virtual PolicyPlanSettings plan_settings() const = 0;
  // "shadow" (watching; the rules place every order) or "share".
  virtual std::string mode() const = 0;
  // The chooser's share of the buy slots, a fraction; 0 when it has none.
  virtual double share() const = 0;
  // False until a model has been trained or loaded: no picks are asked for
  // before then.
  virtual bool has_model() const = 0;
  // The picks of the last buy cycle in which the chooser chose; its report
  // reads them.
  virtual void set_last_picks(std::vector<PolicyPick> picks) = 0;
  virtual std::vector<PolicyPick> last_picks() const = 0;

  // ---- learning ----
  // True while a learning run is alive.
  virtual bool busy() const = 0;
  // True when a learning run is due (always before the first); `now` none:
  // the chooser's clock.
  virtual bool due(std::optional<double> now = std::nullopt) = 0;
  // Unless busy(), starts one learning run on the given fill records (none
  // when the account's history could not be read) and returns at once. The
  // records are shared read-only: the caller replaces, never changes, them.
  virtual void learn_async(std::shared_ptr<const FillRecords> fills,
                           std::optional<std::vector<RulesPick>> rules_picks = std::nullopt) = 0;
  // Item id -> the item's stored hourly history, loaded once and cached.
  virtual SeriesMap series(bool refresh = false) = 0;

  // ---- choosing ----
  // At most `slots` picks, best first (one random draw of the model's
  // weights per call).
  virtual std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>& candidates, int64_t slots) = 0;
  // Appends both lists to the shadow log at most once per `min_gap` seconds.
  virtual void log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                         double min_gap = 3600) = 0;
  // How many of `total_slots` the chooser gets this cycle: 0 unless enabled
  // and in share mode; else total × share rounded down and, unless `exact`,
  // raised by one with the probability of the dropped fraction; at most
  // total_slots.
  virtual int64_t model_slots(int64_t total_slots, bool exact = false) = 0;
  // The chooser's feature vector for an order of `qty` units of the item at
  // the snapshot's prices, recorded with the order in the journal; none when
  // the item's market history is missing.
  virtual std::optional<std::vector<double>> features_for(int64_t item_id, const MarketSnapshot& snap,
                                                          int64_t qty) = 0;
};

}  // namespace coinwick
