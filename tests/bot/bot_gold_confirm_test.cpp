// The gold confirmation: a reading that confirms another is the engine's
// own work on a new capture, never an answer served from the OCR cache.

#include "bot_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using Reading = std::optional<std::int64_t>;

class GoldConfirmTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    build();
  }
};

TEST_F(GoldConfirmTest, EveryReadingAfterTheFirstBypassesTheAnswerCache) {
  ui->gold_readings = {Reading(100 * GOLD), std::nullopt, Reading(101 * GOLD), Reading(101 * GOLD)};
  EXPECT_EQ(bot->confirm_gold(), 101 * GOLD);
  EXPECT_EQ(ui->gold_fresh, (std::vector<bool>{false, true, true, true}));
  EXPECT_FALSE(FreshOcrReadings::active()) << "the bypass ends with the reading";
}

TEST_F(GoldConfirmTest, ReadingsThatConfirmWhatTheWalletTaughtBypassTheCacheToo) {
  ui->counter_unreadable = true;
  clock->advance(20 * 60);
  EXPECT_EQ(bot->confirm_gold(), 120 * GOLD);
  ASSERT_GE(ui->gold_fresh.size(), 2u);
  // The confirmation's own readings, then the two after the teaching.
  const std::vector<bool> taught(ui->gold_fresh.end() - 2, ui->gold_fresh.end());
  EXPECT_EQ(taught, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace coinwick::test
