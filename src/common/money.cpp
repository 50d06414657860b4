#include "common/money.h"

#include <fmt/format.h>

#include "common/pyval.h"

namespace coinwick {

CoinParts copper_to_gold(std::int64_t copper) {
  return {pyval::floor_div(copper, 10000), pyval::floor_div(pyval::floor_mod(copper, 10000), 100),
          pyval::floor_mod(copper, 100)};
}

std::int64_t gold_to_copper(const CoinParts& parts) {
  return parts.gold * 10000 + parts.silver * 100 + parts.copper;
}

std::string to_text(const CoinParts& parts) {
  return fmt::format("({}, {}, {})", parts.gold, parts.silver, parts.copper);
}

}  // namespace coinwick
