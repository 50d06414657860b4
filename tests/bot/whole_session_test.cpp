// Whole sessions of the bot on the scripted trading post, one per kind of
// trouble a real session meets: after every cycle the bot's books are held
// against what the game did (see support/trading_post/whole_session.h). The
// cycle count keeps the suite within CI's time in the sanitizer build; the
// session benchmark runs the same scenarios for days in Release.

#include <iostream>

#include <gtest/gtest.h>

#include "support/trading_post/whole_session.h"

namespace coinwick::test {

namespace {

constexpr int SESSION_CYCLES = 60;

class WholeSession : public testing::TestWithParam<SessionScenario> {};

std::string first_failures(const SessionReport& report, const std::string& kind_start) {
  std::string out;
  for (const std::string& f : report.failures) {
    if (f.find("] " + kind_start) != std::string::npos) out += "\n  " + f;
  }
  return out;
}

TEST_P(WholeSession, TheBotsBooksHoldAgainstThePostEveryCycle) {
  coinwick::test::WholeSession session(GetParam());
  const SessionReport report = session.run();
  std::cout << report.summary() << std::endl;

  EXPECT_EQ(report.cycles, GetParam().cycles);
  EXPECT_EQ(report.cycles_untracked, 0) << first_failures(report, "bot order untracked");
  EXPECT_EQ(report.cycles_player_tracked, 0) << first_failures(report, "player's order tracked");
  EXPECT_EQ(report.player_orders_cancelled, 0) << first_failures(report, "player's order cancelled");
  EXPECT_EQ(report.units_beyond_books, 0) << first_failures(report, "units listed beyond");
  EXPECT_EQ(report.listings_below_cost, 0) << first_failures(report, "listing below cost");
  // No fill of the player's is ever booked for the bot.
  EXPECT_EQ(report.cycles_tally_over, 0) << first_failures(report, "tally off");
  // Held or not, the profit is never above the post's: whatever a held
  // order's units could be counts against it.
  EXPECT_EQ(report.cycles_profit_over, 0) << first_failures(report, "profit off");
  // An order the bot holds (the player's made in the same second at its
  // item, side, price and units) has its fills unbooked until it is told
  // apart: the books then lag the post, never lead it.
  if (report.cycles_held == 0) {
    EXPECT_EQ(report.cycles_books_disagree, 0) << first_failures(report, "books disagree");
  }
  EXPECT_EQ(report.limit_breaches, 0) << first_failures(report, "limit breach");
  // No order of the bot's stands outbid through a whole reprice interval
  // unless the player's order on its item keeps it from being told apart.
  EXPECT_EQ(report.passes_outbid_unchased, 0) << first_failures(report, "outbid unchased");
  // A cancel the player's order blocks stays blocked only while an order
  // of the player's stands on the item.
  EXPECT_EQ(report.blocked_item_cycles_free, 0) << first_failures(report, "blocked with no order");
  EXPECT_EQ(report.cycle_errors, 0) << first_failures(report, "cycle error");
  // A kill in the pause after a confirming click leaves that placement's
  // note, written at the press.
  if (GetParam().kill > 0) {
    EXPECT_GT(report.notes_at_kills, 0);
    EXPECT_EQ(report.notes_at_kills_unpressed, 0);
  }
  // The tally and the ledger against the post, every cycle and at the end.
  if (report.cycles_held == 0) {
    EXPECT_EQ(report.cycles_tally_off, 0) << first_failures(report, "tally off");
    EXPECT_EQ(report.cycles_profit_off, 0) << first_failures(report, "profit off");
  }
  EXPECT_EQ(report.untracked_at_end, 0);
  // Every hold ends: none stands a cycle after its last candidate went, its
  // orders count in the limits (no share broken above), and its fills are
  // read on from where the last read ended, whatever its age.
  EXPECT_EQ(report.cycles_hold_outlived, 0) << first_failures(report, "hold past its candidates");
  EXPECT_EQ(report.share_breaches, 0);
  EXPECT_EQ(report.cycles_history_grown, 0) << first_failures(report, "history pages grown");
  // The session traded: orders filled and units sold.
  EXPECT_GT(report.buy_fills, 0);
  EXPECT_GT(report.units_sold, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeSession, testing::ValuesIn(whole_session_scenarios(SESSION_CYCLES)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coinwick::test
