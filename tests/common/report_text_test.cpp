// Text helpers of the reports: HTML escaping and money text.

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/html_text.h"
#include "common/money_text.h"

namespace coinwick::test {
namespace {

TEST(HtmlEscape, ReplacesTheFiveMarkupCharactersAmpersandFirst) {
  EXPECT_EQ(html_escape(R"(<a href="x">Tom's & Jerry's &amp;</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; Jerry&#x27;s &amp;amp;&lt;/a&gt;");
  EXPECT_EQ(html_escape("Sup\u00e9rieur \t plain"), "Sup\u00e9rieur \t plain");
}

TEST(GoldText, WholeCopperOverTheFullRange) {
  EXPECT_EQ(gold_text(int64_t{0}), "0c");
  EXPECT_EQ(gold_text(int64_t{-7}), "-7c");
  EXPECT_EQ(gold_text(int64_t{1'000'000'00}), "10,000g 00s 00c");
  EXPECT_EQ(gold_text(std::numeric_limits<int64_t>::max()), "922,337,203,685,477g 58s 07c");
  EXPECT_EQ(gold_text(std::numeric_limits<int64_t>::min()), "-922,337,203,685,477g 58s 08c");
  EXPECT_EQ(gold_text_truncated(std::numeric_limits<double>::quiet_NaN()), "0c");
  EXPECT_EQ(gold_text_truncated(-1e300), "-922,337,203,685,477g 58s 08c");
}

TEST(WholePercent, RoundsToEvenAndShowsNoSignAtZero) {
  struct Case {
    double fraction;
    const char* text;
  };
  const Case cases[] = {
      {.fraction = 0.256, .text = "26%"},  {.fraction = -0.05, .text = "-5%"},
      {.fraction = 0.125, .text = "12%"},  {.fraction = -0.005, .text = "0%"},
      {.fraction = -0.004, .text = "0%"},  {.fraction = 0.0, .text = "0%"},
      {.fraction = -0.0, .text = "0%"},    {.fraction = std::numeric_limits<double>::quiet_NaN(), .text = "0%"},
      {.fraction = -0.006, .text = "-1%"}, {.fraction = 1.5, .text = "150%"},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_percent(c.fraction), c.text) << c.fraction;
  EXPECT_EQ(signed_whole_percent(0.123), "+12%");
  EXPECT_EQ(signed_whole_percent(-0.05), "-5%");
  EXPECT_EQ(signed_whole_percent(-0.004), "+0%");
  EXPECT_EQ(signed_whole_percent(0.0), "+0%");
}

}  // namespace
}  // namespace coinwick::test
