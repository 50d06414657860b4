#include <cctype>
#include <set>
#include <type_traits>

#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "screen/ui_constants.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

TEST(InputConstantsTest, KeyTablesTypeEveryPunctuationCharacterAndNothingElse) {
  std::set<char> covered;
  for (const auto& [c, scan] : ui_constants::EXTRA_KEY_CODES) {
    EXPECT_TRUE(covered.insert(c).second) << c;
    // The unshifted characters are keys of the key-name table by the same code.
    const auto key = platform::scan_key(std::string(1, c));
    ASSERT_TRUE(key) << c;
    EXPECT_EQ(key->scan_code, scan) << c;
  }
  for (const auto& [c, scan] : ui_constants::SHIFTED_KEY_CODES) {
    EXPECT_TRUE(covered.insert(c).second) << c;
    EXPECT_GE(scan, 2);
  }
  std::set<char> punctuation;
  for (int c = 33; c < 127; ++c) {
    if (std::ispunct(c)) punctuation.insert(static_cast<char>(c));
  }
  EXPECT_EQ(covered, punctuation);
  static_assert(std::is_same_v<decltype(ui_constants::COVER_WAIT_SECONDS), const int>);
  EXPECT_EQ(ui_constants::COVER_WAIT_SECONDS / 60, 15);
  EXPECT_EQ(ui_constants::TABS[0], std::string("home.png"));
}

class InputConstantsControllerTest : public GuardTest {};

TEST_F(InputConstantsControllerTest, AFreshControllerStartsFromTheDeclaredState) {
  auto first = make();
  first->set_watch_active(false);
  UIControllerPeer::watch(*first).tripped = true;
  UIControllerPeer::popup(*first).tripped = "x";
  UIControllerPeer::recovery(*first).recovered_at = 5.0;
  auto second = make();
  EXPECT_TRUE(second->watch_active());
  EXPECT_EQ(UIControllerPeer::watch(*second).pause, 0);
  EXPECT_FALSE(UIControllerPeer::watch(*second).tripped);
  EXPECT_FALSE(UIControllerPeer::popup(*second).tripped);
  EXPECT_FALSE(UIControllerPeer::position(*second).anchor);
  EXPECT_FALSE(UIControllerPeer::matching(*second).locked_scale);
  EXPECT_EQ(UIControllerPeer::recovery(*second).recovered_at, 0.0);
  EXPECT_FALSE(second->recently_recovered());
  EXPECT_EQ(second->interact_key(), "f");
  settings->set_interact_key("g");
  EXPECT_EQ(second->interact_key(), "g") << "read at each call";
}

TEST_F(InputConstantsControllerTest, TheNewestControllerGuardsEveryInputAndAGoneOneHandsBack) {
  auto first = make();
  auto second = make();
  UIControllerPeer::popup(*second).tripped = "second's dialog";
  EXPECT_THROW(first->safe_click(700, 500), GameErrorPopup) << "the first controller's click runs the second's guards";
  second.reset();
  UIControllerPeer::popup(*first).tripped = "first's dialog";
  try {
    layer->press("a");
    FAIL();
  } catch (const GameErrorPopup& e) {
    EXPECT_STREQ(e.what(), "first's dialog");
  }
}

}  // namespace
}  // namespace coinwick::test
