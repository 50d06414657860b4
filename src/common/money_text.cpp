#include "common/money_text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/money.h"
#include "common/pyval.h"

namespace coinwick {
namespace {

std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string gold_text(int64_t copper) {
  const char* sign = copper < 0 ? "-" : "";
  // Unsigned, so that the most negative amount has a magnitude too.
  const uint64_t amount = copper < 0 ? 0 - static_cast<uint64_t>(copper) : static_cast<uint64_t>(copper);
  const uint64_t gold = amount / 10000;
  const uint64_t silver = amount / 100 % 100;
  const uint64_t rest = amount % 100;
  if (gold != 0) return fmt::format("{}{}g {:02}s {:02}c", sign, grouped(gold), silver, rest);
  if (silver != 0) return fmt::format("{}{}s {:02}c", sign, silver, rest);
  return fmt::format("{}{}c", sign, rest);
}

std::string gold_text_truncated(std::optional<double> copper) {
  if (!copper || std::isnan(*copper)) return gold_text(int64_t{0});
  const double whole = std::trunc(*copper);
  constexpr double LIMIT = 9223372036854775807.0;  // 2^63
  if (whole >= LIMIT) return gold_text(std::numeric_limits<int64_t>::max());
  if (whole <= -LIMIT) return gold_text(std::numeric_limits<int64_t>::min());
  return gold_text(static_cast<int64_t>(whole));
}

std::string coin_text(int64_t copper) {
  const CoinParts parts = copper_to_gold(copper);
  return fmt::format("{}g {}s {}c", parts.gold, parts.silver, parts.copper);
}

std::string coin_text_truncated(std::optional<double> copper) {
  if (!copper || !std::isfinite(*copper) || std::fabs(*copper) >= 9.0e18) return coin_text(0);
  return coin_text(static_cast<int64_t>(*copper));
}

std::string whole_percent(double fraction) {
  return fmt::format("{}%", pyval::round_half_even_int(fraction * 100.0));
}

std::string signed_whole_percent(double fraction) {
  return fmt::format("{:+}%", pyval::round_half_even_int(fraction * 100.0));
}

}  // namespace coinwick
