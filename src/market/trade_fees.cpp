#include "market/trade_fees.h"

#include <algorithm>

#include "common/pyval.h"

namespace coinwick::market {

namespace {
int64_t one_fee(int64_t gross, double rate) {
  // The double product rounds to the same fee as exact arithmetic for every
  // gross the trading post can hold.
  return std::max<int64_t>(1, pyval::round_half_even_int(static_cast<double>(gross) * rate));
}
}  // namespace

int64_t sale_fees(int64_t gross) {
  if (gross <= 0) return 0;
  return one_fee(gross, LISTING_FEE) + one_fee(gross, EXCHANGE_FEE);
}

int64_t sale_net(int64_t gross) { return gross - sale_fees(gross); }

}  // namespace coinwick::market
