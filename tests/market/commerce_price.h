#pragma once
// One element of the web API's commerce/prices answer, as the rule tests and
// their local servers hand it on.

#include <cstdint>

#include "common/json_io.h"

namespace coinwick::test {

inline Json price(int64_t id, int64_t bid, int64_t demand, int64_t ask, int64_t supply) {
  return Json{{"id", id},
              {"buys", {{"quantity", demand}, {"unit_price", bid}}},
              {"sells", {{"quantity", supply}, {"unit_price", ask}}}};
}

}  // namespace coinwick::test
