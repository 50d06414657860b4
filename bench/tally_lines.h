#pragma once
// Money-tally lines for the benchmarks: a buy of ten units of an item, then
// their sale at 30 copper a unit more, alternately over `items` items.

#include <string>

#include <fmt/core.h>

namespace coinwick::bench {

// Lines `first` .. `first + count` - 1; `when(i)` is line i's completion time
// as the tally writes it.
template <class When>
std::string tally_fill_lines(long first, long count, long items, When when) {
  std::string out;
  for (long i = first; i < first + count; ++i) {
    const long item = (i / 2) % items;
    if (i % 2 == 0) {
      out += fmt::format("{}\tbuy\t10\tItem {}\t{}\t{}\t0\t-{}\tb{}\n", when(i), item, 100 + item, 10 * (100 + item),
                         10 * (100 + item), i);
    } else {
      const long unit = 130 + item;
      out += fmt::format("{}\tsell\t10\tItem {}\t{}\t{}\t{}\t{}\ts{}\n", when(i), item, unit, 10 * unit,
                         unit * 15 / 10, 10 * unit - unit * 15 / 10, i);
    }
  }
  return out;
}

}  // namespace coinwick::bench
