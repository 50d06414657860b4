#pragma once
// Money: an amount is int64_t copper; 1 gold = 100 silver = 10000 copper.
// The game shows amounts split into their three coins.

#include <cstdint>
#include <string>

namespace coinwick {

// (gold, silver, copper) of one amount.
struct CoinParts {
  std::int64_t gold = 0;
  std::int64_t silver = 0;
  std::int64_t copper = 0;

  std::int64_t part(int index) const { return index == 0 ? gold : index == 1 ? silver : copper; }
  bool operator==(const CoinParts&) const = default;
};

// (copper // 10000, copper % 10000 // 100, copper % 100), every division
// rounding down, so a negative amount splits like a positive one shifted.
CoinParts copper_to_gold(std::int64_t copper);

// gold * 10000 + silver * 100 + copper.
std::int64_t gold_to_copper(const CoinParts& parts);

// "(g, s, c)" for messages and test output.
std::string to_text(const CoinParts& parts);

}  // namespace coinwick
