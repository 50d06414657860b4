#pragma once
// Market records that the data layer makes and the screen layer reads (the
// order placement compares the prices it reads in a trade dialog with them),
// declared here so that neither layer reaches up into the other.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace coinwick {

// One item's order book from the game's web API, condensed.
struct ItemMarketPrice {
  int64_t item_id = 0;
  // The best bid, copper per unit; nullopt when nobody bids.
  std::optional<int64_t> highest_buy;
  // The lowest ask, copper per unit; nullopt when nobody sells.
  std::optional<int64_t> lowest_sell;
  // (unit price, quantity) of at most 3 levels: asks lowest first, bids
  // highest first; equal prices ordered by quantity the same way.
  std::vector<std::pair<int64_t, int64_t>> sell_levels;
  std::vector<std::pair<int64_t, int64_t>> buy_levels;
};

}  // namespace coinwick
