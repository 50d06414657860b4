#pragma once
// The records of the trade rules and of item sourcing: what the profit gate,
// the fill history, the bulk market reads and the turnover ranking hand to
// the buy, sell and planning sides (plain data; DataController makes them),
// and the rules themselves that need no I/O, as free functions over the
// settings they read (defined in trade_rules.cpp). DataController keeps the
// same names as forwarders that read its config.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_io.h"
#include "common/shared_name.h"

namespace coinwick {

// Items by name in the order they were first added; a name added again keeps
// its place and takes the new value.
template <class T>
class NamedList {
 public:
  using Entry = std::pair<std::string, T>;

  const T* find(const std::string& name) const {
    for (const auto& entry : entries_) {
      if (entry.first == name) return &entry.second;
    }
    return nullptr;
  }
  T* find(const std::string& name) {
    for (auto& entry : entries_) {
      if (entry.first == name) return &entry.second;
    }
    return nullptr;
  }
  // The entry of `name`, added with a default value when it is new.
  T& at_or_add(const std::string& name) {
    if (T* found = find(name)) return *found;
    entries_.emplace_back(name, T{});
    return entries_.back().second;
  }
  void set(const std::string& name, T value) { at_or_add(name) = std::move(value); }
  bool contains(const std::string& name) const { return find(name) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// ---- fees and the profit gate ---------------------------------------------------

// The `profit` settings after conversion and bounds.
struct ProfitSettings {
  double min_roi = 0.45;
  double price_buffer = 0.05;
  double hold_buffer_per_day = 0.04;
  int64_t min_unit_profit = 100;
};

// The profit gate's verdict; roi and unit_profit are empty when there was no
// price to judge by, reason is empty when ok.
struct FlipCheck {
  bool ok = false;
  std::optional<double> roi;
  std::optional<double> unit_profit;
  std::optional<std::string> reason;
};

// ---- fill velocity, tiers, budgets, fill records --------------------------------

// One item's fills in the account's history. A side's hours are empty when
// it had no usable fill; its fill count is then 0.
struct FillStats {
  std::optional<double> buy_hours;
  int64_t buy_fills = 0;
  std::optional<double> sell_hours;
  int64_t sell_fills = 0;

  bool empty() const { return !buy_hours && !sell_hours; }
};

// Item name (as the web API names it) -> its fill statistics: first the items
// with buy fills in history order, then those with sell fills only.
using VelocityTable = NamedList<FillStats>;

// The `tiers` settings. A hand-edited value of the wrong type has already
// been replaced by its default (with one warning).
struct TierSettings {
  double hot_order_budget_gold = 25;
  double hot_max_fill_hours = 24;
  double hot_min_buy_fills = 1;
  double hot_min_sell_fills = 1;
  double stale_after_hours = 24;
  double max_stale_cancels_per_cycle = 4;
  bool dry_run_stale = false;
};

// (side "buy" or "sell", item name) -> the latest fill, Unix seconds.
using LastFillTimes = std::map<std::pair<std::string, std::string>, double>;

// One filled transaction: a history entry for several units is one fill.
// Its name's text is shared with the other fills of the item.
struct FillEntry {
  SharedName name;
  int64_t price = 0;
  std::optional<double> created;
  std::optional<double> purchased;
  // The web API's item id: an order whose journal line holds one is matched
  // by it, so a game rename leaves its fills found.
  std::optional<int64_t> item_id = std::nullopt;
};

// One standing order or listing of the account.
struct OpenEntry {
  std::string name;
  int64_t price = 0;
  std::optional<int64_t> item_id = std::nullopt;
};

struct OpenOrders {
  std::vector<OpenEntry> buy;
  std::vector<OpenEntry> sell;
};

struct FillRecords {
  std::vector<FillEntry> buy;
  std::vector<FillEntry> sell;
  // Only when the records were asked for a period.
  std::optional<OpenOrders> open;
  // False when a history read for a period stopped before reaching its
  // start, so the records cover less than was asked for.
  bool complete = true;
  // Where a read for a period began: fills of an order placed before it may
  // lie outside the records.
  std::optional<double> since = std::nullopt;
};

// ---- market volumes and snapshots ---------------------------------------------

// One item's traded volumes as the DataWars2 service gave them (empty: the
// row lacked the column).
struct VolumeRecord {
  std::optional<double> buy_sold_1d;
  std::optional<double> sell_sold_1d;
  std::optional<double> buy_sold_7d;
  std::optional<double> sell_sold_7d;
  std::optional<double> buy_listed_1d;
};

// One element of the web API's commerce/prices answer, as sent.
using CommercePrice = Json;

struct MarketSnapshot {
  int64_t item_id = 0;
  int64_t bid = 0;
  int64_t ask = 0;
  int64_t demand = 0;
  int64_t supply = 0;
  // Present when volumes are on and a record of the item is cached.
  std::optional<VolumeRecord> volume;
};

using MarketSnapshots = NamedList<MarketSnapshot>;

// The `turnover` settings (wrong types replaced by their defaults).
struct TurnoverSettings {
  double min_demand = 500;
  double min_supply = 500;
  double min_roi = 0.25;
  double max_roi_counted = 0.5;
  double max_imbalance = 10.0;
  double fast_mover_bonus = 1.5;
  double depth_per_unit = 10;
};

// ---- turnover ranking --------------------------------------------------------

struct TurnoverInfo {
  int64_t bid = 0;
  int64_t ask = 0;
  int64_t demand = 0;
  int64_t supply = 0;
  int64_t depth = 0;
  // When bid and ask are both known.
  std::optional<int64_t> profit;
  std::optional<double> roi;
  // When the item passed the return test.
  std::optional<double> ratio;
  std::optional<bool> fast;
  // Added by the ranking: the score of a scored item, the reason of a
  // rejected one.
  std::optional<double> score;
  std::optional<std::string> reason;
};

struct TurnoverScore {
  std::optional<double> score;
  TurnoverInfo info;
  std::optional<std::string> reason;
};

struct TurnoverRanking {
  std::vector<std::string> ranked;
  std::vector<std::string> unpriced;
  std::vector<std::string> rejected;
  NamedList<TurnoverInfo> metrics;
};

// ---- the rules ------------------------------------------------------------------

namespace market {

// Told of a hand-edited setting whose value has the wrong type: its dotted
// key, the value, and the text of the default used instead.
using WrongSetting =
    std::function<void(const std::string& key, const Json& value, const std::string& default_text)>;

// Reads section[key] into target when it is a number; any other value keeps
// target and is told to `wrong` as "<section_name>.<key>".
void number_setting(const Json& section, const char* section_name, const char* key, double& target,
                    const WrongSetting& wrong);

// config's `profit` section converted and bounded; a value that does not
// convert gives that key's default only.
ProfitSettings profit_settings(const Json& config);
// Copper below the lowest seller at which listings go (sell_undercut_copper);
// at least 1, at most SELL_UNDERCUT_MAX_COPPER.
int64_t sell_undercut(const Json& config);
// The most a listing undercuts (10 gold): far beyond any trader's choice,
// and the listing steps the price down one copper a click.
inline constexpr int64_t SELL_UNDERCUT_MAX_COPPER = 100000;

// The return of buying at buy_unit and listing `undercut` under lowest_sell,
// after both fees and the price buffer; empty when either price is 0,
// missing or beyond 64 bits.
std::optional<double> safe_roi(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                               const ProfitSettings& profit, int64_t undercut);
std::optional<double> safe_unit_profit(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                                       const ProfitSettings& profit, int64_t undercut);
// The profit gate: the return must reach min_roi + extra_roi, then the unit
// profit min_unit_profit.
FlipCheck flip_ok(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                  const ProfitSettings& profit, int64_t undercut, double extra_roi = 0.0);

// config's `tiers` section; wrong types are told to `wrong`.
TierSettings tier_settings(const Json& config, const WrongSetting& wrong);
// Both sides filled at least min_fills times within max_hours (bounds inclusive).
bool is_fast(const FillStats* stats, double max_hours = 6.0, int64_t min_fills = 2);
// The hot tier: both sides within the tier's fill hours and fill counts.
bool is_hot(const FillStats* stats, const TierSettings& tiers);

// config's `turnover` section; wrong types are told to `wrong`.
TurnoverSettings turnover_settings(const Json& config, const WrongSetting& wrong);
// `field` ("unit_price", "quantity") of the side ("buys", "sells") of a
// commerce/prices element; 0 when either is missing, empty or zero.
int64_t book_value(const CommercePrice& prices, const char* side, const char* field);
// One item's turnover score from its order book: the reason when it is
// rejected, else depth x balance x counted return (x the fast mover's bonus).
// The profit gate's own minimum return applies too.
TurnoverScore score_turnover(const CommercePrice& prices, const TurnoverSettings& turnover,
                             const ProfitSettings& profit, int64_t undercut, bool fast = false);
// Units one order may take of an item's book depth: depth / depth_per_unit,
// at least 1.
int64_t turnover_quantity_cap(const TurnoverInfo* info, const TurnoverSettings& turnover);

}  // namespace market

}  // namespace coinwick
