#include "screen/text_fold.h"

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

TEST(InputTextFoldTest, FoldsCandidatesAndKeysTable) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string folded;
    std::vector<std::string> candidates;
    std::string key;
  };
  const std::string long69 = std::string(59, 'a') + " " + std::string(9, 'b');
  const std::string long70 = std::string(70, 'c');
  const std::string exactly60 = std::string(30, 'd') + " " + std::string(29, 'e');
  const std::vector<Case> cases = {
      {"accents dropped, not replaced", "D\u00e9j\u00e0 Vu", "Dj Vu", {"Dj Vu"}, "dj vu"},
      {"em dash", "Recipe: Sword \u2014 Ascended", "Recipe: Sword - Ascended",
       {"Recipe: Sword - Ascended", "Recipe Sword Ascended"}, "recipe sword  ascended"},
      {"quote and ellipsis", "Tom\u2019s Box\u2026", "Tom's Box...", {"Tom's Box...", "Tom's Box"}, "toms box"},
      {"tab dropped, words run together", "Mystic\tCoin", "MysticCoin", {"MysticCoin"}, "mysticcoin"},
      {"grave accent becomes apostrophe", "Zojja`s", "Zojja's", {"Zojja's"}, "zojjas"},
      {"leading and trailing spaces", "  Ectoplasm  ", "  Ectoplasm  ", {"Ectoplasm"}, "ectoplasm"},
      {"no-break and thin spaces", "Glob\u00a0of\u2009Ecto", "Glob of Ecto", {"Glob of Ecto"}, "globofecto"},
      {"69 characters, space at 60", long69, long69, {long69, std::string(59, 'a')}, long69},
      {"70 characters without spaces", long70, long70, {long70, std::string(60, 'c')}, long70},
      {"exactly 60 characters: no head", exactly60, exactly60, {exactly60}, exactly60},
      {"only non-ASCII", "\u00e9\u00e8", "", {}, ""},
      {"empty", "", "", {}, ""},
      {"no value", std::nullopt, "", {}, ""},
      {"Kelvin sign lower-cases to k", "\u212Aarma", "arma", {"arma"}, "karma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> view;
    if (c.text) view = *c.text;
    EXPECT_EQ(fold_punctuation(view), c.folded);
    EXPECT_EQ(search_query_candidates(view), c.candidates);
    if (c.text) {
      EXPECT_EQ(normalize(*c.text), c.key);
    }
  }
}

TEST(InputTextFoldTest, KeepsOnlyTypeablePrintableAscii) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  const std::string folded = fold_punctuation(all);
  for (char c : folded) {
    EXPECT_GE(c, 32);
    EXPECT_LE(c, 126);
    EXPECT_NE(c, '`');
  }
  EXPECT_EQ(folded.size(), 95u);
}

}  // namespace
}  // namespace coinwick::test
