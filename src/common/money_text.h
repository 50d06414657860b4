#pragma once
// Money as the reports show it: gold with thousands separators, then silver
// and copper as two digits each ("12,345g 67s 89c", "1s 05c", "5c", "-1g 23s
// 45c"). A leading gold or silver part of zero is left out. Returns on that
// money as whole percentages.

#include <cstdint>
#include <optional>
#include <string>

namespace coinwick {

std::string gold_text(int64_t copper);
// A fractional amount loses its fraction toward zero (-1.9 gives "-1c");
// no value, NaN and zero give "0c"; amounts beyond int64 saturate.
std::string gold_text_truncated(std::optional<double> copper);

// Money as every console line writes it: all three coins, no grouping, no
// padding ("12g 0s 5c", "0g 0s 0c"). The dashboard parses this form back out
// of the run log, so it never changes. A negative amount splits like a
// positive one shifted (floor division); callers print signs themselves.
std::string coin_text(int64_t copper);
// A fractional amount loses its fraction toward zero; no value, NaN and
// amounts beyond int64 count as 0.
std::string coin_text_truncated(std::optional<double> copper);

// A return or a share as every report writes it: the fraction times 100,
// rounded to a whole number with ties to even, then "%" (0.256 gives "26%",
// -0.05 gives "-5%"). A whole number has no sign at zero, so a small loss
// such as -0.004 gives "0%", never "-0%". NaN gives "0%".
std::string whole_percent(double fraction);
// The same with its sign always shown: "+12%", "-5%", and "+0%" for zero and
// for a small loss alike.
std::string signed_whole_percent(double fraction);

}  // namespace coinwick
