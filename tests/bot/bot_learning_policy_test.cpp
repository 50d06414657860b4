#include <gtest/gtest.h>

#include "bot_fixture.h"
#include "learning/learning_policy.h"

namespace coinwick::test {
namespace {

using LearningPolicyTest = BotTest;

TEST_F(LearningPolicyTest, TheBotBuildsThePolicyAndAnswersItsModeAndShare) {
  const struct {
    const char* config;
    const char* stored_state;  // nullptr: none
    const char* mode;
    double share;
  } cases[] = {
      {"{}", nullptr, "shadow", 0.0},
      {R"({"ml_policy": {"start_mode": "share"}})", nullptr, "share", 0.0},
      {"{}", R"({"mode": "share", "share": 0.4})", "share", 0.4},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder / "data" / "ml");
    if (c.stored_state) {
      std::filesystem::create_directories(folder / "data" / "ml");
      atomic_write(folder / "data" / "ml" / "policy_state.json", c.stored_state);
    }
    build(c.config);
    ASSERT_TRUE(bot->policy) << c.config;
    EXPECT_EQ(bot->policy_mode(), c.mode) << c.config;
    EXPECT_EQ(bot->policy_state()["mode"], c.mode) << c.config;
    EXPECT_EQ(bot->policy_state().value("share", 0.0), c.share) << c.config;
    bot.reset();
  }
}

}  // namespace
}  // namespace coinwick::test
