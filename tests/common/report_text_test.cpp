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

}  // namespace
}  // namespace coinwick::test
