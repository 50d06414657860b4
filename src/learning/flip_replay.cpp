#include "learning/flip_replay.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/pyval.h"

namespace coinwick::replay {

namespace {

double trunc_price(double v) { return std::trunc(v); }

// The part of an hour's sales that reaches one order when new orders compete
// for them: all of it when nothing new was listed.
double flow_share(double sold, double listed) { return sold / (1.0 + listed / std::max(sold, 1.0)); }

double given(const std::optional<double>& v) { return v && *v != 0.0 ? *v : 0.0; }

}  // namespace

double after_fee(double gross) {
  if (gross <= 0) return 0.0;
  const double listing = std::max(1.0, pyval::round_half_even(gross * 0.05));
  const double exchange = std::max(1.0, pyval::round_half_even(gross * 0.1));
  return gross - listing - exchange;
}

std::optional<FlipOutcome> simulate(const SeriesView& s, size_t i, int64_t qty) {
  if (qty < 1) throw std::invalid_argument("a replayed flip needs a quantity of at least 1");
  const size_t n = s.size();
  if (i + 1 >= n) return std::nullopt;
  const double bid0 = s.bid(i), ask0 = s.ask(i);
  if (bid0 == 0 || ask0 == 0 || ask0 <= bid0) return std::nullopt;
  const double want = static_cast<double>(qty);

  double price = trunc_price(bid0) + 1;
  int reprices = 0;
  double flow = 0.0;
  std::optional<size_t> j_buy;
  const size_t buy_end = std::min(i + H_BUY, n - 1);
  for (size_t j = i + 1; j <= buy_end; ++j) {
    const double b = s.bid(j);
    if (b != 0 && b > price) {
      if (reprices >= MAX_REPRICES) break;
      price = trunc_price(b) + 1;
      ++reprices;
    }
    flow += flow_share(s.buy_sold(j), s.buy_listed(j));
    if (flow >= want) {
      j_buy = j;
      break;
    }
  }
  if (!j_buy) {
    if (i + H_BUY >= n) return std::nullopt;
    FlipOutcome out;
    out.reprices = reprices;
    return out;
  }

  const double cost = price * want;
  const double list_at = trunc_price(s.ask(*j_buy)) - 1;
  if (list_at <= 0) return std::nullopt;

  flow = 0.0;
  std::optional<size_t> k_sell;
  const size_t sell_end = std::min(*j_buy + H_SELL, n - 1);
  for (size_t k = *j_buy + 1; k <= sell_end; ++k) {
    const double a = s.ask(k);
    if (a != 0 && a < list_at) continue;  // undercut: this hour's buyers go elsewhere
    flow += flow_share(s.sell_sold(k), s.sell_listed(k));
    if (flow >= want) {
      k_sell = k;
      break;
    }
  }

  double proceeds = 0.0;
  size_t hours = 0;
  bool sold_out = false;
  if (!k_sell) {
    if (*j_buy + H_SELL >= n) return std::nullopt;
    proceeds = after_fee(trunc_price(s.bid(*j_buy + H_SELL))) * want;
    hours = H_SELL + (*j_buy - i);
  } else {
    proceeds = after_fee(list_at) * want;
    hours = *k_sell - i;
    sold_out = true;
  }

  FlipOutcome out;
  out.profit = proceeds - cost;
  out.cost = cost;
  const double value = out.profit / cost * 24.0 / static_cast<double>(std::max<size_t>(hours, 1));
  out.value = std::max(std::min(value, 3.0), -1.0);
  out.bought = true;
  out.sold = sold_out;
  out.buy_hours = static_cast<int>(*j_buy - i);
  out.sell_hours = static_cast<int>(hours - (*j_buy - i));
  out.reprices = reprices;
  return out;
}

int64_t flow_qty(const SeriesView& s, size_t i, double target_hours) {
  double bs24 = 0.0;
  for (size_t r = i >= 23 ? i - 23 : 0; r <= i; ++r) bs24 += s.buy_sold(r);
  const double units = std::trunc(bs24 * 0.5 * target_hours / 24.0);
  return std::max<int64_t>(1, static_cast<int64_t>(units));
}

std::optional<FeatureVector> features(const SeriesView& s, size_t i, double qty, const LiveQuote& live) {
  const double bid = given(live.bid) != 0 ? *live.bid : s.bid(i);
  const double ask = given(live.ask) != 0 ? *live.ask : s.ask(i);
  if (bid == 0 || ask == 0) return std::nullopt;

  const size_t a24 = i >= 23 ? i - 23 : 0;
  const size_t a7 = i >= 167 ? i - 167 : 0;
  const size_t a48 = i >= 47 ? i - 47 : 0;
  double bs24 = 0, ss24 = 0, bl24 = 0, sl24 = 0;
  for (size_t r = a24; r <= i; ++r) {
    bs24 += s.buy_sold(r);
    ss24 += s.sell_sold(r);
    bl24 += s.buy_listed(r);
    sl24 += s.sell_listed(r);
  }
  const double days7 = std::max(static_cast<double>(i + 1 - a7) / 24.0, 1.0);
  double bsum7 = 0, ssum7 = 0;
  for (size_t r = a7; r <= i; ++r) {
    bsum7 += s.buy_sold(r);
    ssum7 += s.sell_sold(r);
  }
  const double bs7 = bsum7 / days7, ss7 = ssum7 / days7;

  // Population spread of the hour-to-hour log moves of the positive bids.
  double vol = 0.0;
  {
    double prev = 0.0, sum = 0.0, sq = 0.0;
    size_t logs = 0, diffs = 0;
    double first_diff = 0.0;
    for (size_t r = a48; r <= i; ++r) {
      const double b = s.bid(r);
      if (!(b > 0)) continue;
      const double lb = std::log(b);
      if (logs > 0) {
        const double d = lb - prev;
        if (diffs == 0) first_diff = d;
        // Shifted sums keep the variance accurate for near-constant moves.
        sum += d - first_diff;
        sq += (d - first_diff) * (d - first_diff);
        ++diffs;
      }
      prev = lb;
      ++logs;
    }
    if (logs > 2) {
      const double mean = sum / static_cast<double>(diffs);
      vol = std::sqrt(std::max(sq / static_cast<double>(diffs) - mean * mean, 0.0));
    }
  }

  const size_t p = i >= 24 ? i - 24 : 0;
  const double mid_now = std::log((bid + ask) / 2.0);
  const double bid_p = s.bid(p) != 0 ? s.bid(p) : bid;
  const double ask_p = s.ask(p) != 0 ? s.ask(p) : ask;
  const double mid_then = std::log((bid_p + ask_p) / 2.0);

  const double ts = given(live.ts) != 0 ? *live.ts : s.ts(i);
  const double hour = std::floor(pyval::floor_mod(std::floor(ts), 86400.0) / 3600.0);
  const double angle = 2.0 * std::numbers::pi * hour / 24.0;

  const double cost = bid + 1;
  const double roi = (after_fee(std::trunc(ask) - 1) - cost) / cost;

  return FeatureVector{
      std::max(std::min(roi, 2.0), -1.0),
      std::log1p(bs24),
      std::log1p(ss24),
      std::log1p(bl24) - std::log1p(bs24),
      std::log1p(sl24) - std::log1p(ss24),
      std::log1p(bs7),
      std::log1p(ss7),
      std::min(vol, 1.0),
      std::max(std::min(mid_now - mid_then, 1.0), -1.0),
      std::sin(angle),
      std::cos(angle),
      std::log(std::max(bid, 1.0)),
      std::log(std::max(qty, 1.0)),
      std::log1p(qty / (bs24 + 1.0)),
      std::min((ask - bid) / ask, 1.0),
  };
}

}  // namespace coinwick::replay
