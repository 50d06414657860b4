#include "common/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

using namespace coinwick::text;

TEST(Text, SimilarityRatioAgreesWithTheReferenceMatcher) {
  // Expected values are difflib.SequenceMatcher(None, a, b).ratio().
  const std::string long_b = "hello world" + std::string(200, 'x') + "hello";  // 216: junk heuristic on
  struct Case {
    std::string a, b;
    double want;
  };
  const Case cases[] = {
      {"abcd", "bcde", 0.75},
      {"Blue Lantern", "Blue Lanterns", 0.96},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"", "abc", 0.0},
      {"abc", "abc", 1.0},
      {"tide", "diet", 0.25},  // not symmetric
      {"diet", "tide", 0.5},
      {"qabxcd", "abycdf", 0.6666666666666666},
      {"Mystic Coin", "mystic coin", 0.8181818181818182},
      {"Jute Scrap", "Bolt of Jute", 0.36363636363636365},
      {"Pile of Glittering Dust", "Pile of Shimmering Dust", 0.8260869565217391},
      {"Gift of Ascension", "Gift of Ascenscion", 0.9714285714285714},
      {"Gro\xc3\x9f" "es Ei", "Grosses Ei", 0.8421052631578947},  // code points, not bytes
      {"a\xf0\x9f\x98\x80" "b", "ab", 0.8},
      {std::string(150, 'x') + "hello world", long_b, 0.058355437665782495},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.want) << c.a << " | " << c.b;
  // The heuristic only applies to the second text.
  EXPECT_DOUBLE_EQ(similarity_ratio(long_b, std::string(150, 'x') + "hello world"), 0.8222811671087533);
}

TEST(Text, Utf8Conversions) {
  EXPECT_EQ(to_u32("a\xc3\xa9\xf0\x9f\x98\x80"), U"a\u00e9\U0001F600");
  // One replacement per bad byte: lone continuation, truncated sequence,
  // overlong form, encoded surrogate.
  EXPECT_EQ(to_u32("\x80x\xe2\x82y\xc0\xafz\xed\xa0\x80"), U"\uFFFDx\uFFFD\uFFFDy\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(to_utf8(U"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(to_utf8(std::u32string{0xD800, 0x110000}), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf16_to_utf8(u"Zoj\u00e9 \U0001F600"), "Zoj\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'N', u'a', 0, u'x'}), "Na");
}

TEST(Text, LowerCaseCoversEuropeanScripts) {
  EXPECT_EQ(lower("Mystic COIN"), "mystic coin");
  // Reference: str.lower() of the same text.
  EXPECT_EQ(lower("\xc3\x80\xc3\x89\xc3\x8e\xc3\x95\xc3\x9c \xc5\xb8\xc4\x80\xc5\x81\xc5\x90\xc5\xb9 "
                  "\xce\x86\xce\x88\xce\xa3\xce\x9f\xce\xa3 \xce\x91\xce\xa3 \xd0\x81\xd0\x96\xd0\xaf \xe1\xba\x9e"),
            "\xc3\xa0\xc3\xa9\xc3\xae\xc3\xb5\xc3\xbc \xc3\xbf\xc4\x81\xc5\x82\xc5\x91\xc5\xba "
            "\xce\xac\xce\xad\xcf\x83\xce\xbf\xcf\x82 \xce\xb1\xcf\x82 \xd1\x91\xd0\xb6\xd1\x8f \xc3\x9f");
  EXPECT_EQ(lower("\xce\xa3\xce\x91 \xce\xa3"), "\xcf\x83\xce\xb1 \xcf\x83");  // a lone sigma is not final
  EXPECT_EQ(lower("\xc4\xb0"), "i\xcc\x87");
}

TEST(Text, StripRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  Mystic Coin \t\n", "Mystic Coin"},
      {"\xc2\xa0\xe3\x80\x80 x\xe2\x80\x8b \t\n\xe2\x80\xa8", "x\xe2\x80\x8b"},  // zero-width space stays
      {"\xe2\x80\xaf\xc2\x85 a  b \x1f", "a  b"},
      {" \xff ", "\xff"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.in), c.want) << c.in;
}

TEST(Text, AsciiHelpersLeaveEveryOtherByteAlone) {
  struct Case {
    std::string in;
    std::string lower, upper;
    std::string trimmed;                     // by the C locale's white space
    std::optional<std::string> header_trim = std::nullopt;  // by " \t\r\n" only
  };
  const Case cases[] = {
      {.in = "Mystic COIN", .lower = "mystic coin", .upper = "MYSTIC COIN", .trimmed = "Mystic COIN"},
      {.in = " \t\r\n\v\fWAL\n ", .lower = " \t\r\n\v\fwal\n ", .upper = " \t\r\n\v\fWAL\n ", .trimmed = "WAL",
       .header_trim = "\v\fWAL"},
      // UTF-8 and bytes beside the letters: not touched, not trimmed.
      {.in = "\xc3\x89t\xc3\xa9 @[`{\xa0", .lower = "\xc3\x89t\xc3\xa9 @[`{\xa0", .upper = "\xc3\x89T\xc3\xa9 @[`{\xa0",
       .trimmed = "\xc3\x89t\xc3\xa9 @[`{\xa0"},
      {.in = "  \t ", .lower = "  \t ", .upper = "  \t ", .trimmed = "", .header_trim = ""},
      {.in = "", .lower = "", .upper = "", .trimmed = "", .header_trim = ""},
      {.in = "Gw2-64.EXE", .lower = "gw2-64.exe", .upper = "GW2-64.EXE", .trimmed = "Gw2-64.EXE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_ascii(c.in), c.lower) << c.in;
    EXPECT_EQ(upper_ascii(c.in), c.upper) << c.in;
    EXPECT_EQ(trim_ascii(c.in), c.trimmed) << c.in;
    if (c.header_trim) {
      EXPECT_EQ(trim_ascii(c.in, " \t\r\n"), *c.header_trim) << c.in;
    }
  }
}

TEST(Text, JoinPutsTheSeparatorOnlyBetweenParts) {
  struct Case {
    std::vector<std::string> parts;
    std::string_view separator;
    std::string want;
  };
  const Case cases[] = {
      {.parts = {}, .separator = ", ", .want = ""},
      {.parts = {"gw2-64.exe"}, .separator = "/", .want = "gw2-64.exe"},
      {.parts = {"a", "", "c"}, .separator = ", ", .want = "a, , c"},
      {.parts = {"x", "y"}, .separator = "", .want = "xy"},
      {.parts = {"one", "two", "three"}, .separator = "\n", .want = "one\ntwo\nthree"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.parts, c.separator), c.want) << c.want;
}

}  // namespace
}  // namespace coinwick::test
