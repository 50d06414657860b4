#pragma once
// The settings that bound what the bot may spend or risk: the gold reserve,
// the order budgets, the gold headroom, the run time, the profit gate and
// the filters that keep it off thin markets. A value that is present but
// cannot be used as written (a text, a number out of range, a value that is
// not finite) must never quietly become a looser default, so such values are
// found here, one line each, and the bot does not start until they are
// fixed.

#include <string>
#include <vector>

#include "common/json_io.h"

namespace coinwick::limit_settings {

// The most gold any gold setting may hold: far above what an account holds,
// far below what overflows copper in 64 bits.
inline constexpr double MAX_GOLD = 1.0e7;

// The gold kept when config.json names no reserve: the bot, the panel and the
// settings window all show and keep this one amount.
inline constexpr double DEFAULT_GOLD_RESERVE = 50.0;

struct Problem {
  std::string key;    // dotted: "gold_reserve", "profit.min_roi"
  Json value;         // as written
  std::string needs;  // what would do: "a number of gold from 0 to 10000000"
};

// Every limit setting of `config` that is present but unusable, in a fixed
// order. Absent keys (and absent sections) are fine: the defaults apply.
std::vector<Problem> check(const Json& config);

// "Setting gold_reserve = '500' cannot be used: it needs a number of gold
// from 0 to 10000000 (a number without quotes)."
std::string describe(const Problem& problem);

}  // namespace coinwick::limit_settings
