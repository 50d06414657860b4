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

// The player's order of the bot's exact item, side, price and units, made a
// second after its click: neither order can be proved the bot's. Each step
// fills (or cancels) and updates the tally; the bot books only the units
// that either order would give it, the fewest filled on any.
struct TwinStep {
  std::int64_t mine = 0, players = 0;  // units filled on each before the update
  bool players_cancelled = false;
  double advance = 0;
  std::int64_t spent = 0;  // the tally's spent after the update
  bool restart = false;  // a new bot on the same folder before the update
};
struct TwinCase {
  const char* what;
  std::vector<TwinStep> steps;
  std::int64_t other_units = 0;  // another order of the player's made at the click
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.what; }

class HeldTwins : public UpkeepTest, public testing::WithParamInterface<TwinCase> {};

TEST_P(HeldTwins, BookTheUnitsEveryOrderTheyCouldBeGivesTheBot) {
  const TwinCase& c = GetParam();
  build_upkeep();
  bot->update_money_tally();
  clock->advance(std::ceil(clock->now()) - clock->now() + 0.5);
  const std::int64_t mine = bot_buy(SILK, "Silk Scrap", 1000, 10);
  clock->advance(1);
  const std::int64_t players = model.place_order(SILK, "buy", 1000, 10, false);
  if (c.other_units != 0) {
    clock->advance(1);
    model.place_order(SILK, "buy", 1000, c.other_units, false);
  }
  std::int64_t mine_filled = 0;
  for (const TwinStep& step : c.steps) {
    if (step.mine != 0) model.fill(mine, step.mine);
    if (step.players != 0) model.fill(players, step.players);
    if (step.players_cancelled) model.cancel(players);
    mine_filled += step.mine;
    clock->advance(step.advance);
    if (step.restart) build_upkeep();
    bot->update_money_tally();
    const MoneyTally tally = bot->state->get_money_tally();
    EXPECT_EQ(tally.spent, step.spent) << c.what << ", after " << mine_filled << " of the bot's units filled";
    EXPECT_LE(tally.spent, mine_filled * 1000) << c.what;
    // The ledger holds what the tally booked, once (no ledger before any).
    const auto profit = bot->realized_profit();
    EXPECT_EQ((profit ? profit->stock_units : 0) * 1000, step.spent) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FillProofTest, HeldTwins,
    testing::Values(
        // Held at once; a look long after the click finds both add up to
        // 10. Then the fewest filled (the bot's 4) is booked; at 10 and 6
        // the bot's next fill of 6 would pass 6; once both filled out, all.
        TwinCase{"the twins fill unevenly",
                 {{0, 0, false, 5, 0}, {4, 6, false, 1000, 4000}, {6, 0, false, 600, 4000}, {0, 4, false, 600, 10000}}},
        // An order made at the click may be listed late: nothing is booked
        // before a look long after the click.
        TwinCase{"fills before the late look", {{4, 6, false, 5, 0}, {0, 0, false, 1000, 4000}}},
        TwinCase{"a restart books nothing twice",
                 {{0, 0, false, 5, 0}, {4, 6, false, 1000, 4000}, {0, 0, false, 60, 4000, true},
                  {6, 4, false, 600, 10000, true}}},
        // Gone before a look could check it: it could be the bot's own,
        // cancelled with nothing filled.
        TwinCase{"the player's twin cancelled unfilled before the late look",
                 {{0, 0, false, 5, 0}, {0, 0, true, 1, 0}, {4, 0, false, 1000, 0}, {6, 0, false, 600, 0}}},
        TwinCase{"the player's twin cancelled unfilled after the late look",
                 {{0, 0, false, 5, 0}, {4, 0, false, 1000, 0}, {0, 0, true, 1, 0}, {6, 0, false, 600, 0}}},
        // Cancelled after 3 filled: the bot's are at least 3; its first
        // fill of 2 is booked, its next of 8 would pass 3.
        TwinCase{"the player's twin cancelled after a part filled",
                 {{0, 0, false, 5, 0}, {2, 3, false, 1000, 2000}, {0, 0, true, 1, 2000}, {8, 0, false, 600, 2000}}},
        // One of the two filled out before any look saw it: gone, it could
        // be the bot's, and gave all 10 if so; the one standing gives its
        // fills.
        TwinCase{"the bot's twin filled out before any look",
                 {{10, 0, false, 5, 0}, {0, 4, false, 1000, 4000}, {0, 6, false, 600, 10000}}},
        TwinCase{"the player's twin filled out before any look",
                 {{0, 10, false, 5, 0}, {4, 0, false, 1000, 4000}, {6, 0, false, 600, 10000}}},
        // A third order made at the click with 5 units cannot be the bot's
        // order of 10: the twins book as if it were not there, and once
        // both filled out, every unit.
        TwinCase{"another order of other units made at the click",
                 {{0, 0, false, 5, 0}, {4, 6, false, 1000, 4000}, {6, 4, false, 600, 10000}},
                 5}));

}  // namespace
}  // namespace coinwick::test
