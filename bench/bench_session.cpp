// Whole sessions of the bot on the scripted trading post, for days of fake
// time: the scenarios of the WholeSession tests, run longer, with what each
// found (the bot's books against the post, the player's limits) and what its
// trading cost and earned: placements plus cancels per buy fill, the most
// orders of one item at once, units sold a day, the outbid gold right after
// each reprice pass (mean and most) and the idle share of the bot's gold
// (mean, over every cycle and over the cycles where the bot found an item
// with room within its limits), the items blocked from cancelling by the
// player's order and the top earners' held-back units the next pass placed.
// Run before and after a change
// to the bot to compare them, and the wall time each session took.
//
// Usage: bench_session [cycles] [scenario] [seeds]   (default 300 cycles, every scenario)
// BENCH_SEED=<n> runs the picked scenarios on seed n.
// With seeds, the scenarios of the player trading close to the bot (and those
// of holds: the player's like orders within the click's slack) run that many
// seeds each, every one beside the same seed without the player
// ("<name>_alone"); BENCH_ALONE_NOISE=1 keeps the player's fills at other
// items there, so that the history read a cycle compares.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "bench_support.h"
#include "support/trading_post/whole_session.h"

using namespace coinwick;

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::string only = argc > 2 ? argv[2] : "";
  const int seeds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
  fmt::print("Whole sessions of {} cycles (load {})\n", cycles, bench::load_average());
  std::fflush(stdout);
  std::vector<test::SessionScenario> scenarios;
  if (seeds > 0) {
    std::vector<test::SessionScenario> close = test::player_close_scenarios(cycles, seeds);
    for (const test::SessionScenario& scenario : test::hold_scenarios(cycles, seeds)) close.push_back(scenario);
    for (const test::SessionScenario& scenario : close) {
      scenarios.push_back(scenario);
      test::SessionScenario alone = scenario;
      alone.name += "_alone";
      alone.hand = alone.close = alone.hand_cancel = 0;
      if (!std::getenv("BENCH_ALONE_NOISE")) alone.noise = 0;
      // A scenario with no player has no session alone beside it.
      if (scenario.hand == 0 && scenario.close == 0 && scenario.hand_cancel == 0) continue;
      scenarios.push_back(alone);
    }
  } else {
    scenarios = test::whole_session_scenarios(cycles);
  }
  int failing = 0;
  for (const test::SessionScenario& scenario : scenarios) {
    // A scenario is picked by its name without its seed number and "_alone".
    std::string base = scenario.name;
    if (base.size() > 6 && base.ends_with("_alone")) base.resize(base.size() - 6);
    if (const auto cut = base.find_last_of('_'); cut != std::string::npos && cut + 1 < base.size() &&
                                                      base.find_first_not_of("0123456789", cut + 1) == std::string::npos) {
      base.resize(cut);
    }
    if (!only.empty() && base != only) continue;
    // BENCH_SEED=<n> runs the picked scenarios on seed n instead of their own.
    test::SessionScenario run_as = scenario;
    if (const char* seed = std::getenv("BENCH_SEED"); seed != nullptr && std::atoll(seed) > 0) {
      run_as.seed = static_cast<std::uint64_t>(std::atoll(seed));
    }
    // BENCH_NAME=<name> runs only the session of that full name (seed and "_alone" included).
    if (const char* name = std::getenv("BENCH_NAME"); name != nullptr && scenario.name != name) continue;
    const auto start = std::chrono::steady_clock::now();
    // BENCH_ECHO=1 prints the bot's own lines, each cycle headed by its number
    // and closed by its idle share ("-- idle ...", with ", an item had room").
    const bool echo = std::getenv("BENCH_ECHO") != nullptr;
    int cycle = 0;
    test::WholeSession session(run_as, echo ? LinePrinter([](std::string_view line) {
      fmt::print("    | {}\n", line);
    })
                                              : LinePrinter());
    std::size_t fills_seen = 0;
    if (echo) session.before_cycle = [&cycle, &session, &fills_seen] {
      fmt::print("=== cycle {}\n", ++cycle);
      if (std::getenv("BENCH_POST")) {
        for (const auto& o : session.model().orders())
          fmt::print("  POST order id={} item={} {} {}x{}c created={:.1f} bot={}\n", o.id, o.item_id, o.side, o.quantity, o.price, o.created, o.by_bot);
        const auto fills = session.model().fills();
        for (std::size_t i = fills_seen; i < fills.size(); ++i) {
          const auto& f = fills[i];
          fmt::print("  POST fill id={} item={} {} {}x{}c created={:.1f} at={:.1f} bot={}\n", f.id, f.item_id, f.side, f.quantity, f.price, f.created, f.purchased, f.by_bot);
        }
        fills_seen = fills.size();
      }
    };
    const test::SessionReport report = session.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{}\n  wall {:.1f} s ({:.0f} ms a cycle)\n", report.summary(), seconds, 1000.0 * seconds / cycles);
    for (const std::string& failure : report.failures) fmt::print("  {}\n", failure);
    failing += report.cycles_untracked + report.cycles_player_tracked + report.player_orders_cancelled +
                       report.units_beyond_books + report.listings_below_cost + report.cycles_books_disagree +
                       report.limit_breaches + report.cycles_tally_off + report.cycles_profit_off + report.cycles_profit_over +
                       report.untracked_at_end + report.passes_outbid_unchased +
                       report.blocked_item_cycles_free + report.cycles_hold_outlived +
                       report.cycles_history_grown >
               0;
    std::fflush(stdout);
  }
  fmt::print("Scenarios with a failed check: {}\n", failing);
  return 0;
}
