#include "common/pyval.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

using namespace coinwick::pyval;

TEST(PyVal, Truthiness) {
  for (const char* text : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(truthy(Json::parse(text))) << text;
  for (const char* text : {"true", "1", "-1", "0.5", "\"0\"", "\" \"", "[0]", "{\"a\":null}"})
    EXPECT_TRUE(truthy(Json::parse(text))) << text;
  EXPECT_TRUE(truthy(Json(std::nan(""))));
}

TEST(PyVal, ParseInt) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"42", 42},          {"  42 \n", 42},  {"-7", -7},       {"+3", 3},          {"1_000", 1000},
      {"007", 7},          {"", {}},         {"  ", {}},       {"1.0", {}},        {"1e3", {}},
      {"_1", {}},          {"1_", {}},       {"1__0", {}},     {"- 1", {}},        {"0x10", {}},
      {"12abc", {}},       {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.want) << "'" << c.text << "'";
}

TEST(PyVal, ParseFloat) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},   {" 2e3 ", 2000.0}, {".5", 0.5},    {"7", 7.0},      {"5.", 5.0},      {"-0.25", -0.25},
      {"+1E-2", 0.01}, {"1_000.5", 1000.5}, {"1e-400", 0.0}, {"", {}},       {".", {}},        {"e5", {}},
      {"1e", {}},     {"nan", {}},       {"NaN", {}},    {"inf", {}},     {"-Infinity", {}}, {"1e999", {}},
      {"1.2.3", {}},  {"1,5", {}},       {"0x1p3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_float(c.text), c.want) << "'" << c.text << "'";
  EXPECT_TRUE(std::signbit(*parse_float("-1e-400")));
}

TEST(PyVal, NumbersFromStoredValues) {
  EXPECT_EQ(as_float(Json(true)), 1.0);
  EXPECT_EQ(as_float(Json(false)), 0.0);
  EXPECT_EQ(as_float(Json(3)), 3.0);
  EXPECT_EQ(as_float(Json(" 2.5 ")), 2.5);
  EXPECT_EQ(as_float(Json(std::nan(""))), std::nullopt);
  EXPECT_EQ(as_float(Json(INFINITY)), std::nullopt);
  for (const char* text : {"null", "[1]", "{}", "\"x\""}) EXPECT_EQ(as_float(Json::parse(text)), std::nullopt) << text;

  EXPECT_EQ(as_int(Json(7)), 7);
  EXPECT_EQ(as_int(Json(7.0)), 7);
  EXPECT_EQ(as_int(Json("7")), 7);
  EXPECT_EQ(as_int(Json("7.0")), 7);
  EXPECT_EQ(as_int(Json(true)), 1);
  EXPECT_EQ(as_int(Json(7.5)), std::nullopt);
  EXPECT_EQ(as_int(Json(1e19)), std::nullopt);
  EXPECT_EQ(as_int(Json(uint64_t{18446744073709551615u})), std::nullopt);
  EXPECT_EQ(as_int(Json(nullptr)), std::nullopt);
}

TEST(PyVal, FloatTextIsShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {20.0, "20.0"},
      {0.45, "0.45"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {2.5e-7, "2.5e-07"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789.123, "123456789.123"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3.0, "-3.0"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text);
}

TEST(PyVal, Repr) {
  struct Case {
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\there\n", "'tab\\there\\n'"},
      {"back\\slash", "'back\\\\slash'"},
      {"\xc3\xa9", "'\xc3\xa9'"},
      {std::string("\x00\x7f\xc2\x9f\xc2\xa0", 6), "'\\x00\\x7f\\x9f\\xa0'"},
      {"\xe2\x80\xa8\xef\xbb\xbf", "'\\u2028\\ufeff'"},
      {"bad\xff", "'bad\\udcff'"},
      // Every byte of a cut-short, overlong or surrogate sequence stands for itself.
      {"\xe2\x82z", "'\\udce2\\udc82z'"},
      {"\xc0\xaf", "'\\udcc0\\udcaf'"},
      {"\xed\xa0\x80", "'\\udced\\udca0\\udc80'"},
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
      // Every character that does not print is escaped, by its general category:
      // format (U+061C, U+E0001), unassigned (U+0378, U+10FFFF), private use
      // (U+F0000), and separators other than the space (U+3000).
      {"\xd8\x9c|\xf3\xa0\x80\x81", "'\\u061c|\\U000e0001'"},
      {"\xcd\xb8|\xf4\x8f\xbf\xbf", "'\\u0378|\\U0010ffff'"},
      {"\xf3\xb0\x80\x80|\xe3\x80\x80| ", "'\\U000f0000|\\u3000| '"},
      {"\xf0\x9d\x85\xb3\xf0\x9d\x84\x9e", "'\\U0001d173\xf0\x9d\x84\x9e'"},
      {nullptr, "None"},
      {true, "True"},
      {false, "False"},
      {3, "3"},
      {2.0, "2.0"},
      {Json::binary({1, 2}), "[1, 2]"},
      {Json::parse(R"({"a": [1, "x", null], "b": 1e-05})"), "{'a': [1, 'x', None], 'b': 1e-05}"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr(c.value), c.text) << c.value.dump();
}

TEST(PyVal, RoundHalfEven) {
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {{0.5, 0.0},  {1.5, 2.0},   {2.5, 2.0},  {3.5, 4.0}, {-0.5, -0.0},
                        {-1.5, -2.0}, {-2.5, -2.0}, {2.4, 2.0},  {2.6, 3.0}, {0.49999999999999994, 0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
    EXPECT_EQ(std::signbit(round_half_even(c.in)), std::signbit(c.out)) << c.in;
  }
  EXPECT_EQ(round_half_even_int(2.5), 2);
  EXPECT_EQ(round_half_even_int(-3.5), -4);
  EXPECT_EQ(round_half_even_int(1e300), INT64_MAX);
  EXPECT_EQ(round_half_even_int(-1e300), INT64_MIN);
  EXPECT_EQ(round_half_even_int(9223372036854775808.0), INT64_MAX);
}

TEST(PyVal, FloorDivisionAndModulo) {
  struct Case {
    int64_t a, b, div, mod;
  };
  const Case cases[] = {{7, 2, 3, 1},    {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
                        {6, 3, 2, 0},    {-6, 3, -2, 0}, {0, 5, 0, 0},    {INT64_MIN, 1, INT64_MIN, 0},
                        {INT64_MIN, 3, -3074457345618258603, 1}, {5, -1, -5, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.div) << c.a << " // " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.mod) << c.a << " % " << c.b;
  }
  EXPECT_EQ(floor_mod(INT64_MIN, int64_t{-1}), 0);
  EXPECT_THROW(floor_div(INT64_MIN, -1), std::overflow_error);
  EXPECT_THROW(floor_div(1, 0), std::domain_error);
  EXPECT_THROW(floor_mod(int64_t{1}, int64_t{0}), std::domain_error);

  EXPECT_EQ(floor_mod(-7.5, 2.0), 0.5);
  EXPECT_EQ(floor_mod(7.5, -2.0), -0.5);
  EXPECT_EQ(floor_mod(5.0, 2.5), 0.0);
  EXPECT_TRUE(std::signbit(floor_mod(5.0, -2.5)));
}

}  // namespace
}  // namespace coinwick::test
