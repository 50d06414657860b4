#pragma once
// The value rules that settings and files rely on, named after the dynamic
// language conventions the stored files were first written with: truthiness,
// lenient number parsing, float text in the shortest round-trip form, quoting
// of values in messages, rounding half to even and floor division.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_io.h"

namespace coinwick::pyval {

// null, false, 0, 0.0, "" and empty arrays/objects are false; all else true.
bool truthy(const Json& value);

// Integer text with optional blanks around and an optional sign ("  42 ",
// "-7", "+3"). Underscores between digits are accepted ("1_000"). Refuses
// anything else, including values outside int64.
std::optional<int64_t> parse_int(std::string_view text);

// Float text with optional blanks around ("1.5", " 2e3 ", ".5", "7"). Refuses
// NaN and infinities, and text that overflows to infinity ("1e999").
std::optional<double> parse_float(std::string_view text);

// A number from a stored value: integers, floats, booleans (as 0/1) and
// number text. Refuses null, arrays, objects, NaN and infinities.
std::optional<double> as_float(const Json& value);
// As as_float, but the value must be whole (7, 7.0, "7", true) and within int64.
std::optional<int64_t> as_int(const Json& value);

// Shortest text that reads back to the same double, always with a point or an
// exponent: 20.0, 0.45, 1e-05, 0.0001, 1000000000000000.0, 1e+16, -0.0,
// 5e-324, 1.7976931348623157e+308, inf, -inf, nan.
std::string float_text(double value);

// A value as it would be quoted in a message: strings in single quotes with
// backslash escapes ('abc', "it's" in double quotes), numbers as float_text or
// integer text, true/false as True/False, null as None.
std::string repr(std::string_view text);
std::string repr(const Json& value);
// Text overloads, so that a std::string or a literal is not ambiguous
// between the two above.
std::string repr(const std::string& text);
std::string repr(const char* text);

// Rounding half to even (0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -0.5 -> -0.0).
double round_half_even(double value);
// round_half_even to an integer; values beyond int64 saturate.
int64_t round_half_even_int(double value);

// Floor division and modulo (the result of mod has the sign of the divisor).
// The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);
double floor_mod(double a, double b);

}  // namespace coinwick::pyval
