#pragma once
// The flip replay: one buy-then-sell flip played on an item's stored hourly
// rows, the net form of the fee rule for real-valued prices, the order size
// that recent buy volume supports, and the fifteen features the flip policy
// sees. Everything here is a pure function of its arguments, safe to call
// from the bot thread and the learning thread at once.
//
// Rows, not hours: the windows count rows of a Series (one per stored hour,
// gaps not filled).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "market/market_history.h"

namespace coinwick::replay {

inline constexpr int H_BUY = 24;
inline constexpr int H_SELL = 48;
inline constexpr int HORIZON = H_BUY + H_SELL;
inline constexpr int MAX_REPRICES = 3;

// The first rows of a stored series, read in place: replays cut at a point in
// time look at a prefix without copying it.
class SeriesView {
 public:
  SeriesView() = default;
  // NOLINTNEXTLINE: a whole series is its own view.
  SeriesView(const Series& s) : s_(&s), n_(s.size()) {}
  SeriesView(const Series& s, size_t rows) : s_(&s), n_(std::min(rows, s.size())) {}

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  double ts(size_t i) const { return s_->ts[i]; }
  double bid(size_t i) const { return s_->bid[i]; }
  double ask(size_t i) const { return s_->ask[i]; }
  double buy_sold(size_t i) const { return s_->buy_sold[i]; }
  double sell_sold(size_t i) const { return s_->sell_sold[i]; }
  double buy_listed(size_t i) const { return s_->buy_listed[i]; }
  double sell_listed(size_t i) const { return s_->sell_listed[i]; }
  double bid_qty(size_t i) const { return s_->bid_qty[i]; }
  double ask_qty(size_t i) const { return s_->ask_qty[i]; }

 private:
  const Series* s_ = nullptr;
  size_t n_ = 0;
};

struct FlipOutcome {
  // Return on the copper spent, per day, within -1.0 .. 3.0.
  double value = 0.0;
  bool bought = false;
  // Sold inside the sell window (false: dumped into the bid at its end).
  bool sold = false;
  int buy_hours = H_BUY;
  int sell_hours = 0;
  double profit = 0.0;
  double cost = 0.0;
  int reprices = 0;
};

// What the seller keeps of a sale at `gross` copper after the 5 % listing and
// 10 % exchange fees, each rounded half to even and at least 1 copper; 0 at
// or below 0. A fractional price keeps its fraction (123.7 gives 105.7).
double after_fee(double gross);

// Replays buying `qty` units (at least 1; less throws std::invalid_argument)
// one copper above the bid of row `i` and selling them one copper under the
// ask of the row the buy completed in. No outcome when the stored rows cannot
// decide the flip.
std::optional<FlipOutcome> simulate(const SeriesView& s, size_t i, int64_t qty);

// Units that half of the last 24 rows' buy-side volume collects in
// `target_hours` hours; at least 1.
int64_t flow_qty(const SeriesView& s, size_t i, double target_hours);

inline constexpr size_t FEATURE_COUNT = 15;
inline constexpr std::array<std::string_view, FEATURE_COUNT> FEATURE_NAMES = {
    "roi",           "log_buy_flow_24h", "log_sell_flow_24h", "bid_competition", "ask_competition",
    "log_buy_flow_7d", "log_sell_flow_7d", "volatility_48h",  "trend_24h",       "hour_sin",
    "hour_cos",      "log_price",        "log_qty",           "qty_vs_flow",     "spread_pct"};
using FeatureVector = std::array<double, FEATURE_COUNT>;

// Live prices and time laid over row i; an absent or 0 member is not given.
struct LiveQuote {
  std::optional<double> bid = {}, ask = {}, ts = {};
};

// The features of buying `qty` units at row `i`, from rows up to i only; none
// when the bid or the ask is missing (0).
std::optional<FeatureVector> features(const SeriesView& s, size_t i, double qty, const LiveQuote& live = {});

}  // namespace coinwick::replay
