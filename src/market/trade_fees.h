#pragma once
// The trading post's fee rule, the one every money figure of the program
// rests on (the profit gate, the money tally, the fill-time model, the flip
// policy).

#include <cstdint>

namespace coinwick::market {

inline constexpr double LISTING_FEE = 0.05;
inline constexpr double EXCHANGE_FEE = 0.1;

// What a sale at `gross` copper costs the seller: a 5 % listing fee and a
// 10 % exchange fee, each rounded half to even and at least 1 copper; 0 for a
// gross of 0 or less.
int64_t sale_fees(int64_t gross);

// What the seller keeps of a sale at `gross`: gross less sale_fees(gross).
int64_t sale_net(int64_t gross);

}  // namespace coinwick::market
