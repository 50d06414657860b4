// The bot's own order told apart from the player's at its price by the fills
// on each: the bot's adds up to the units it typed.

#include <cmath>

#include "upkeep_fixture.h"

namespace coinwick::test {
namespace {

class FillProofTest : public UpkeepTest {};

// The bot's order of 10 fills out before any look saw it. The player's
// order of 12 at its price, made 3 s after the click, fills 4 first and
// stands with 8, within the units the bot typed. Only the bot's order adds
// up to 10: the tally books its 10 units and none of the player's, and no
// reprice touches the player's order.
TEST_F(FillProofTest, AnOrderThatFilledOutUnseenKeepsItsFillsFromThePlayersOrderAtItsPrice) {
  build_upkeep();
  bot->update_money_tally();
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.5);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(2.5);
  const std::int64_t players = model.place_order(SILK, "buy", 1000, 12, false);
  model.fill(players, 4);
  clock->advance(1);
  model.fill(mine);
  clock->advance(600);

  bot->update_money_tally();
  EXPECT_EQ(bot->state->get_money_tally().spent, 10 * 1000);

  model.rival(SILK, "buy", 1005, 20);
  EXPECT_EQ(bot->run_reprice_cycle(std::nullopt), 0);
  EXPECT_EQ(account_buys(SILK), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 8}}));
  bot->update_money_tally();
  EXPECT_EQ(bot->state->get_money_tally().spent, 10 * 1000);
}

}  // namespace
}  // namespace coinwick::test
