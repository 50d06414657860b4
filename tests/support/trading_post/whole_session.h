#pragma once
// Whole sessions of the real BotController on the scripted trading post:
// cycle after cycle of fake time, in the order the main loop runs them, with
// rivals moving the books, orders filling and listings selling (whole or in
// part), the player trading by hand beside the bot, pauses and covers while
// the game's Success panel is awaited, kills right after a confirming click
// with a new controller on the same files, and a PC clock off the game's.
//
// The harness keeps its own account of what the game did with the bot's
// orders (the units they bought and sold, the price of each lot) and, after
// every cycle, holds the bot's books against it: each of the bot's live
// orders is tracked by one of its records and no record stands for the
// player's; no unit is listed that the bot did not buy, none below what it
// cost after fees; the books agree with the post; and every buy order kept
// the player's limits at the price it was placed. It also counts the work:
// placements and cancels per buy fill, the most orders of one item at once,
// units sold a day.
//
// Used by the WholeSession tests (a few hundred cycles in the sanitizer
// build) and by the session benchmark (days of cycles in Release); neither
// depends on the test framework here.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bot/bot_controller.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json_io.h"
#include "common/rng.h"
#include "common/text.h"
#include "market/data_controller.h"
#include "market/ledger.h"
#include "market/trade_fees.h"
#include "market/trade_rules.h"
#include "platform/sim/sim_desktop.h"
#include "state/state_controller.h"
#include "support/bot_controller_peer.h"
#include "support/data_controller_peer.h"
#include "support/scripted_ocr.h"
#include "support/temp_dir.h"
#include "support/trading_post/market_model.h"
#include "support/trading_post/trading_post_ui.h"
#include "support/trading_post/web_side.h"

namespace coinwick::test {

// The PC's clock as the bot reads it: the game's time plus an offset (the
// PC set a few minutes ahead), sleeping on the game's clock.
class OffsetClock : public Clock {
 public:
  OffsetClock(std::shared_ptr<FakeClock> base, double offset) : base_(std::move(base)), offset_(offset) {}
  double now() const override { return base_->now() + offset_; }
  double monotonic() const override { return base_->monotonic(); }
  void sleep(double seconds) override { base_->sleep(seconds); }

 private:
  std::shared_ptr<FakeClock> base_;
  double offset_;
};

// One scripted session.
struct SessionScenario {
  std::string name;
  std::uint64_t seed = 1;
  int cycles = 100;
  // Fake seconds between two cycles (uniform between the bounds).
  double gap_min = 1200, gap_max = 2400;
  // Per item and cycle: a rival bids above the top bid / lists under the
  // lowest ask.
  double outbid = 0.1;
  double undercut = 0.1;
  // Per order of the account and cycle: a buy order at the top bid fills, a
  // listing at the lowest ask sells; `partial`: only part of it.
  double fill = 0.3;
  double sell = 0.3;
  bool partial = false;
  // Per cycle: the player trades by hand at the bot's items and prices.
  double hand = 0;
  // Per placement: a pause (F6) or a cover-guard wait while the Success
  // panel is awaited holds the bot this many seconds after the game took it.
  double pause = 0;
  double pause_min = 0, pause_max = 0;
  // Per placement: the process is killed right after the confirming click,
  // and a new controller starts on the files as they were.
  double kill = 0;
  // A new controller every n cycles (0: never).
  int restart_every = 0;
  // Seconds the PC clock runs ahead of the game's.
  double clock_offset = 0;
  // Per placement of the bot: the player places an order or listing at the
  // same item, side and price 1-60 s before or after the click (before it:
  // between the bot's note and its click), of the same units or others.
  double close = 0;
  // Per cycle: the player cancels one of the bot's orders by hand, or one
  // of their own.
  double hand_cancel = 0;
  // Seconds the web API is late listing new orders (uniform per cycle).
  double late_min = 0, late_max = 0;
  // A busier market: this many items beyond the standard ones, each one
  // whose flips pay, the player's order budget in gold (0: 8) and the
  // wallet the bot starts with (0: 300 gold).
  int extra_items = 0;
  double order_budget_gold = 0;
  double wallet_gold = 0;
  // The player's like order (`close`): seconds from the bot's click
  // (uniform), the share of them made before it, and the share holding the
  // bot's units.
  double close_min = 1, close_max = 60;
  double close_before = 0.5;
  double close_same = 0.5;
  // The share of those orders their owner cancels, so many seconds after
  // placing them (uniform).
  double close_cancel = 0;
  double close_cancel_min = 600, close_cancel_max = 7200;
  // Fills of the player's own a cycle at items the bot does not trade: the
  // history a busy account builds.
  int noise = 0;
  // Per placement of the bot: its order fills whole so many seconds after
  // the click (uniform), before the bot's next look at it.
  double fill_soon = 0;
  double fill_soon_min = 5, fill_soon_max = 120;

  friend void PrintTo(const SessionScenario& s, std::ostream* os) { *os << s.name; }
};

inline std::vector<SessionScenario> player_close_scenarios(int cycles, int seeds);
inline std::vector<SessionScenario> hold_scenarios(int cycles, int seeds);

inline std::vector<SessionScenario> whole_session_scenarios(int cycles) {
  std::vector<SessionScenario> out;
  out.push_back({.name = "rivals", .seed = 11, .cycles = cycles, .outbid = 0.35, .undercut = 0.35});
  out.push_back({.name = "partial_fills",
                 .seed = 12,
                 .cycles = cycles,
                 .outbid = 0.15,
                 .undercut = 0.15,
                 .fill = 0.5,
                 .sell = 0.5,
                 .partial = true});
  out.push_back({.name = "player_by_hand", .seed = 13, .cycles = cycles, .partial = true, .hand = 0.5});
  out.push_back({.name = "pause_and_cover",
                 .seed = 14,
                 .cycles = cycles,
                 .partial = true,
                 .pause = 0.3,
                 .pause_min = 90,
                 .pause_max = 1500});
  out.push_back({.name = "kills_and_restarts",
                 .seed = 15,
                 .cycles = cycles,
                 .outbid = 0.25,
                 .partial = true,
                 .kill = 0.08,
                 .restart_every = 25});
  out.push_back({.name = "clock_off", .seed = 16, .cycles = cycles, .partial = true, .clock_offset = 300});
  // Half as many cycles of the player close to the bot: each check runs at
  // every placement there, and the benchmark runs them longer.
  for (SessionScenario& s : player_close_scenarios(std::max(1, cycles / 2), 1)) out.push_back(std::move(s));
  for (SessionScenario& s : hold_scenarios(std::max(1, cycles / 2), 1)) out.push_back(std::move(s));
  return out;
}

// The player's like orders within the click's slack, where the bot cannot
// always tell its order from theirs: made 0-3 s from the click and later
// cancelled by their owner; in the very second; 1-3 s before it; only after
// it; beside the bot's orders filling out whole; with kills at the press, the
// web API late as well; and, with no player at all, reprices that put an
// item back as several orders at one price.
inline std::vector<SessionScenario> hold_scenarios(int cycles, int seeds) {
  std::vector<SessionScenario> out;
  for (int k = 0; k < seeds; ++k) {
    const std::uint64_t step = static_cast<std::uint64_t>(k) * 100;
    const std::string suffix = k == 0 ? "" : "_" + std::to_string(k + 1);
    out.push_back({.name = "own_cancel" + suffix, .seed = 31 + step, .cycles = cycles, .partial = true, .close = 0.5,
                   .close_min = 0, .close_max = 3, .close_same = 0.7, .close_cancel = 1, .noise = 100});
    out.push_back({.name = "same_second" + suffix, .seed = 32 + step, .cycles = cycles, .partial = true, .close = 0.5,
                   .close_min = 0, .close_max = 0.9, .noise = 100});
    out.push_back({.name = "near_before" + suffix, .seed = 33 + step, .cycles = cycles, .partial = true, .close = 0.5,
                   .close_min = 1, .close_max = 3, .close_before = 1, .noise = 100});
    out.push_back({.name = "after_only" + suffix, .seed = 34 + step, .cycles = cycles, .partial = true, .close = 0.5,
                   .close_min = 0, .close_max = 3, .close_before = 0, .noise = 100});
    out.push_back({.name = "fill_out" + suffix, .seed = 35 + step, .cycles = cycles, .fill = 0.5, .sell = 0.5,
                   .close = 0.5, .close_min = 0, .close_max = 3, .close_same = 0.7, .noise = 100});
    out.push_back({.name = "kill_press" + suffix, .seed = 36 + step, .cycles = cycles, .partial = true, .kill = 0.1,
                   .close = 0.5, .close_min = 0, .close_max = 3, .noise = 100});
    out.push_back({.name = "api_late_kills" + suffix, .seed = 37 + step, .cycles = cycles, .partial = true,
                   .kill = 0.08, .close = 0.4, .late_min = 120, .late_max = 300, .close_min = 0, .close_max = 3, .noise = 100});
    out.push_back({.name = "reprice_split" + suffix, .seed = 38 + step, .cycles = cycles, .outbid = 0.35,
                   .fill = 0.5, .sell = 0.5, .wallet_gold = 160, .fill_soon = 0.5, .fill_soon_min = 2, .fill_soon_max = 40});
  }
  return out;
}

// The player trading seconds from the bot's clicks, at its very prices;
// `seeds` of each (the first seed as in the WholeSession tests).
inline std::vector<SessionScenario> player_close_scenarios(int cycles, int seeds) {
  std::vector<SessionScenario> out;
  for (int k = 0; k < seeds; ++k) {
    const std::uint64_t step = static_cast<std::uint64_t>(k) * 100;
    const std::string suffix = k == 0 ? "" : "_" + std::to_string(k + 1);
    out.push_back({.name = "player_close" + suffix, .seed = 21 + step, .cycles = cycles, .partial = true, .hand = 0.3,
                   .close = 0.5});
    out.push_back({.name = "player_cancels" + suffix, .seed = 22 + step, .cycles = cycles, .partial = true,
                   .close = 0.3, .hand_cancel = 0.4});
    out.push_back({.name = "player_close_kills" + suffix, .seed = 23 + step, .cycles = cycles, .partial = true,
                   .kill = 0.1, .close = 0.5});
    out.push_back({.name = "player_close_api_late" + suffix, .seed = 24 + step, .cycles = cycles, .partial = true,
                   .close = 0.4, .late_min = 120, .late_max = 300});
  }
  return out;
}

// What a session found.
struct SessionReport {
  std::string scenario;
  int cycles = 0;
  double days = 0;
  // Invariants (all 0 in a sound session).
  int cycles_untracked = 0;       // a live order of the bot no record tracks
  int cycles_player_tracked = 0;  // a record of the bot left only the player's order to stand for
  int player_orders_cancelled = 0;
  std::int64_t units_beyond_books = 0;
  int listings_below_cost = 0;
  int cycles_books_disagree = 0;
  int limit_breaches = 0;
  // Work and takings.
  int placements = 0;  // buy orders placed, re-placements included
  int cancels = 0;     // buy orders of the bot cancelled
  int buy_fills = 0;   // fills of the bot's buy orders
  int max_orders_per_item = 0;
  std::int64_t units_sold = 0;
  int kills = 0;
  // Placement notes the kills left on disk, and those of them not written
  // at the press of their click.
  int notes_at_kills = 0;
  int notes_at_kills_unpressed = 0;
  int restarts = 0;
  int cycle_errors = 0;
  // The bot's gold at work: the copper of its buy orders standing under a
  // bid not its own right after each reprice pass, and after each cycle
  // the share of its gold that is idle (free above the reserve and in the
  // delivery box, against that plus its buy orders and unsold units at
  // cost).
  int reprice_passes = 0;
  double outbid_copper_sum = 0;
  std::int64_t outbid_copper_max = 0;
  // The part of it on orders that were outbid after the pass before too:
  // they have stood outbid through a whole reprice interval.
  double outbid_long_copper_sum = 0;
  std::int64_t outbid_long_copper_max = 0;
  // Passes after which such an order stood on an item where the account
  // holds no buy order of the player's: nothing kept the bot from
  // re-placing or cancelling it.
  int passes_outbid_unchased = 0;
  int idle_samples = 0;
  double idle_share_sum = 0;
  // The same over the cycles where the bot found an item with room within
  // its limits: it placed a new order (the buy walk, a top earner, a
  // top-up) or held a top earner's units back for a re-placement.
  int room_samples = 0;
  double room_idle_share_sum = 0;
  // The copper of the orders behind passes_outbid_unchased, after each pass.
  double outbid_unchased_copper_sum = 0;
  std::int64_t outbid_unchased_copper_max = 0;
  // Item-cycles that ended with an item marked as blocked from being
  // cancelled (the player's order beside the bot's), and those of them
  // where no order of the player's stood on the item: where the bot held
  // an order of its own there as not told apart from the player's, and
  // where it did not (nothing kept the block standing).
  int blocked_item_cycles = 0;
  int blocked_item_cycles_held = 0;
  int blocked_item_cycles_free = 0;
  // The top earners' units held back at the cap of orders an item holds,
  // and what went of them on the book within one interval (the bot's open
  // buy units on the item after the next cycle's top-earner pass less
  // before its reprice pass; no fill comes between): hold-backs all of
  // whose units went on.
  int holdbacks = 0;
  int holdbacks_placed = 0;
  std::int64_t holdback_units = 0;
  std::int64_t holdback_units_placed = 0;
  // The money tally's spent and earned, and the ledger's profit, against
  // the post's own account of the bot's fills: cycles they differed, and
  // the differences (tally less post) at the end of the session.
  int cycles_tally_off = 0;
  int cycles_profit_off = 0;
  std::int64_t spent_off = 0, earned_off = 0, profit_off = 0;
  int untracked_at_end = 0;
  // Cycles that ended with an order held as not told apart from the
  // player's (its fills unbooked until it is).
  int cycles_held = 0;
  // Cycles the money tally counted more spent or earned than the bot's
  // orders did: fills of the player's booked as the bot's.
  int cycles_tally_over = 0;
  // Cycles that ended with the ledger's profit above the post's (past the
  // slack of a copper a sale): the bounds on held orders' units too loose.
  int cycles_profit_over = 0;
  // Holds: the bot's orders (watched or noted) it could not tell apart from
  // another order of the account, each by its item, side, price and click.
  int holds_started = 0, holds_ended = 0, holds_standing = 0;
  double longest_hold = 0;  // seconds
  // Cycles that ended with a hold whose every candidate (an order of its
  // item, side and price made at its click) was gone a cycle before.
  int cycles_hold_outlived = 0;
  // The bot's own orders its ended holds left to the player, standing at
  // the last check.
  int given_up_standing = 0;
  // Buy orders placed past the item's or its type's share of the gold in
  // play (counted among the limit breaches too).
  int share_breaches = 0;
  // Pages of the buy history read a cycle: the mean over the first and the
  // last day, the most in one cycle, and the cycles that read more than
  // any cycle needs (HISTORY_PAGES_A_CYCLE), whatever holds stand.
  double history_pages_first_day = 0, history_pages_last_day = 0;
  int history_pages_most = 0;
  int cycles_history_grown = 0;
  // At the end: the bot's own units (by the post) that the money tally
  // never booked, bought and sold, and of the bought ones those of orders
  // still held beside a candidate that stands (fair doubt).
  std::int64_t unbooked_bought = 0, unbooked_sold = 0, unbooked_in_standing_holds = 0;
  // The first few descriptions of each kind of failure.
  std::vector<std::string> failures;
  std::map<std::string, int> failure_counts;

  double work_per_fill() const {
    return buy_fills == 0 ? static_cast<double>(placements + cancels) : static_cast<double>(placements + cancels) / buy_fills;
  }
  double sold_per_day() const { return days > 0 ? static_cast<double>(units_sold) / days : 0.0; }
  double outbid_gold_mean() const { return reprice_passes > 0 ? outbid_copper_sum / reprice_passes / 10000.0 : 0.0; }
  double outbid_gold_max() const { return static_cast<double>(outbid_copper_max) / 10000.0; }
  double idle_share_mean() const { return idle_samples > 0 ? idle_share_sum / idle_samples : 0.0; }
  double room_idle_share_mean() const { return room_samples > 0 ? room_idle_share_sum / room_samples : 0.0; }
  std::string gold_at_work() const {
    return fmt::format("outbid gold after a reprice pass mean {:.2f}g most {:.2f}g ({} passes; outbid since the pass "
                       "before mean {:.2f}g most {:.2f}g, {} pass(es) with it where no order of the player's stood), "
                       "idle gold share mean {:.1f}%, where items had room {:.1f}% ({} of {} cycles)",
                       outbid_gold_mean(), outbid_gold_max(), reprice_passes,
                       reprice_passes > 0 ? outbid_long_copper_sum / reprice_passes / 10000.0 : 0.0,
                       static_cast<double>(outbid_long_copper_max) / 10000.0, passes_outbid_unchased,
                       100.0 * idle_share_mean(),
                       100.0 * room_idle_share_mean(), room_samples, idle_samples) +
           fmt::format("; outbid since the pass before where no order of the player's stood mean {:.2f}g most "
                       "{:.2f}g; item-cycles blocked from cancelling {}, with no order of the player's standing {} "
                       "(and an order of the bot's held {}); hold-backs {} ({} unit(s)), placed within one interval {} "
                       "({} unit(s))",
                       reprice_passes > 0 ? outbid_unchased_copper_sum / reprice_passes / 10000.0 : 0.0,
                       static_cast<double>(outbid_unchased_copper_max) / 10000.0, blocked_item_cycles,
                       blocked_item_cycles_free, blocked_item_cycles_held, holdbacks, holdback_units,
                       holdbacks_placed, holdback_units_placed);
  }
  std::string summary() const {
    return fmt::format(
        "{}: cycles {}, cycles with a bot order untracked {}, cycles with the player's order tracked {}, player's "
        "orders cancelled {}, units listed beyond the books {}, listings below cost {}, cycles with the books "
        "disagreeing {}, limit breaches {}, placements+cancels per buy fill {:.2f} ({}+{} / {}), max orders per item "
        "{}, units sold per day {:.1f} ({:.2f} days), kills {}, restarts {}, cycle errors {}",
        scenario, cycles, cycles_untracked, cycles_player_tracked, player_orders_cancelled, units_beyond_books,
        listings_below_cost, cycles_books_disagree, limit_breaches, work_per_fill(), placements, cancels, buy_fills,
        max_orders_per_item, sold_per_day(), days, kills, restarts, cycle_errors) +
           ", " + gold_at_work() +
           fmt::format("; cycles with the tally off the post {}, with the profit off {}; at the end: spent {:+d}c, "
                       "earned {:+d}c, profit {:+d}c against the post, bot orders untracked {}; cycles with an order held {}, "
                       "with the tally over the post {}, with the profit over the post {}",
                       cycles_tally_off, cycles_profit_off, spent_off, earned_off, profit_off, untracked_at_end,
                       cycles_held, cycles_tally_over, cycles_profit_over) +
           "; " + holds();
  }
  std::string holds() const {
    return fmt::format("holds started {}, ended {}, standing at the end {}, longest {:.1f} h, cycles with a hold past "
                       "its candidates {}, bot orders left to the player standing {}; share breaches {}; buy-history "
                       "pages a cycle {:.1f} on the first day, {:.1f} on the last, most {} ({} cycle(s) past the "
                       "bound); the bot's units never booked at the end: bought {} (in holds still standing {}), sold {}",
                       holds_started, holds_ended, holds_standing, longest_hold / 3600.0, cycles_hold_outlived,
                       given_up_standing,
                       share_breaches, history_pages_first_day, history_pages_last_day, history_pages_most,
                       cycles_history_grown, unbooked_bought, unbooked_in_standing_holds, unbooked_sold);
  }
};

// The screen of the session: the scripted trading post, with every
// placement and cancel seen by the harness.
class SessionUi : public TradingPostUi {
 public:
  using TradingPostUi::TradingPostUi;
  // Runs as the game takes an order or a listing (the new order is the
  // model's last); may throw to play a kill.
  std::function<void(const TpOrder&)> taken;
  // Runs after a cancel with the orders it removed.
  std::function<void(const std::vector<TpOrder>&)> cancelled;

  // Which screen road placed the last order: a price chosen by the bot
  // (re-placements, top-ups, top earners, relists), one step over the best
  // bid (the buy cycle), or a listing.
  std::string road;

  bool place_buy_order_at(const BuyAtRequest& request) override {
    return placing("an order at a chosen price", [&] { return TradingPostUi::place_buy_order_at(request); });
  }
  bool place_buy_order_undercut(const BuyOrderRequest& request) override {
    return placing("the buy cycle's order over the best bid", [&] { return TradingPostUi::place_buy_order_undercut(request); });
  }
  bool list_item_undercut(const ListingRequest& request) override {
    return placing("a listing", [&] { return TradingPostUi::list_item_undercut(request); });
  }
  bool cancel_transaction(const std::string& item_name, const std::string& side, std::int64_t price_copper,
                          std::int64_t same_side_orders, bool all_ours = false) override {
    const std::vector<TpOrder> before = model.orders();
    const bool done = TradingPostUi::cancel_transaction(item_name, side, price_copper, same_side_orders, all_ours);
    const std::vector<TpOrder> after = model.orders();
    std::vector<TpOrder> gone;
    for (const TpOrder& order : before) {
      if (std::none_of(after.begin(), after.end(), [&](const TpOrder& o) { return o.id == order.id; })) {
        gone.push_back(order);
      }
    }
    if (!gone.empty() && cancelled) cancelled(gone);
    return done;
  }

 private:
  template <class F>
  bool placing(const char* what, F&& place) {
    road = what;
    on_taken = [this] {
      // The harness's side of the click is the post's time, not the bot's.
      const PostTime::Scope post;
      if (taken) taken(model.orders().back());
    };
    return place();
  }
};

class WholeSession {
 public:
  static constexpr std::int64_t GOLD = 10000;

  struct Item {
    std::int64_t id;
    std::string name;
    std::string type;
    std::int64_t bid, ask, depth, ask_depth;
  };

  explicit WholeSession(SessionScenario scenario, LinePrinter echo = nullptr)
      : scenario_(std::move(scenario)), rng_(scenario_.seed), echo_(std::move(echo)) {
    report_.scenario = scenario_.name;
    items_ = standard_items();
    for (int i = 0; i < scenario_.extra_items; ++i) {
      const char* types[] = {"CraftingMaterial", "Trophy", "Consumable"};
      const std::int64_t bid = 900 + 45 * i;
      items_.push_back({30001 + i, fmt::format("Busy Item {}", i + 1), types[i % 3], bid, bid * 2, 3000, 3000});
    }
    folder_ = session_folder(scenario_.name);
    std::filesystem::create_directories(folder_ / "data");
    bot_clock_ = scenario_.clock_offset != 0 ? std::shared_ptr<Clock>(std::make_shared<OffsetClock>(clock_, scenario_.clock_offset))
                                             : std::shared_ptr<Clock>(clock_);
    desktop_ = std::make_shared<platform::sim::SimDesktop>(clock_);
    plat_ = platform::sim::make_platform(desktop_);
    model_.serve_current_only();
    // Answers go uncompressed: a compressed answer costs the web side more
    // than the whole cycle it serves (the content type is one the server
    // does not compress, and one the client reads as JSON).
    web_.server().set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.get_header_value("Content-Type") == "application/json") {
        res.headers.erase("Content-Type");
        res.set_header("Content-Type", "application/json; charset=utf-8");
      }
    });
    model_.set_wallet(static_cast<std::int64_t>((scenario_.wallet_gold > 0 ? scenario_.wallet_gold : 300) * GOLD));
    for (const Item& item : items()) {
      model_.add_item({.id = item.id,
                       .name = item.name,
                       .type = item.type,
                       .bids = {{item.bid, item.depth}},
                       .asks = {{item.ask, item.ask_depth}}});
    }
    Json ids = Json::object();
    for (const Item& item : items()) ids[text::lower(item.name)] = item.id;
    atomic_write(folder_ / "data" / "item_ids.json", dump_json(ids));
    Json cfg = config();
    cfg["api_key"] = "TEST-KEY";
    if (scenario_.order_budget_gold > 0) cfg["order_budget_gold"] = scenario_.order_budget_gold;
    atomic_write(folder_ / "config.json", dump_json(cfg));
    start_bot();
    bot_->state->blacklist_item(BLACKLISTED, "the player's blacklist");
    started_at_ = clock_->now();
  }
  ~WholeSession() {
    bot_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  WholeSession(const WholeSession&) = delete;
  WholeSession& operator=(const WholeSession&) = delete;

  static constexpr const char* BLACKLISTED = "Vial of Powerful Blood";
  static constexpr const char* THIN = "Pile of Incandescent Dust";

  // The market: the standard items and a busier market's further ones.
  const std::vector<Item>& items() const { return items_; }
  // Items whose flips pay, of three types; one the player has blacklisted;
  // one whose book is deep in bids and all but empty in listings (the depth
  // filters keep the bot off it).
  static const std::vector<Item>& standard_items() {
    static const std::vector<Item> all{
        {19748, "Silk Scrap", "CraftingMaterial", 1000, 2000, 3000, 3000},
        {19721, "Glob of Ectoplasm", "CraftingMaterial", 1500, 2600, 3000, 3000},
        {24277, "Pile of Crystalline Dust", "Trophy", 800, 1500, 3000, 3000},
        {24295, "Vial of Powerful Blood", "Trophy", 1000, 2000, 3000, 3000},
        {24300, "Elaborate Totem", "Consumable", 1200, 2300, 3000, 3000},
        {24351, THIN, "Consumable", 1000, 2400, 5000, 3},
    };
    return all;
  }

  // The player's limits, all switched on.
  static Json config() {
    return Json{{"market_history", Json{{"enabled", false}}},
                {"ml_policy", Json{{"enabled", false}}},
                {"item_source", "gw2tp"},
                {"gold_reserve", 100},
                {"min_buy_headroom_gold", 5},
                {"order_budget_gold", 8},
                {"profit", Json{{"min_roi", 0.15}, {"min_unit_profit", 0}, {"hold_buffer_per_day", 0}}},
                {"turnover", Json{{"min_demand", 100}, {"min_supply", 100}, {"max_imbalance", 20}}},
                {"portfolio", Json{{"max_item_share", 0.3}, {"max_type_share", 0.6}}},
                {"min_order_gold", 0}};
  }

  const SessionReport& report() const { return report_; }
  BotController& bot() { return *bot_; }
  MarketModel& model() { return model_; }
  // The scripted game window of the bot now running.
  TradingPostUi& ui() { return *ui_; }
  // The session's program folder, and the fake days since it began.
  const std::filesystem::path& folder() const { return folder_; }
  double days() const { return (clock_->now() - started_at_) / 86400.0; }
  // Run just before and just after each cycle's calls into the bot (the
  // long-session benchmark times the bot's own work between them).
  std::function<void()> before_cycle, after_cycle;

  SessionReport run() {
    for (int c = 1; c <= scenario_.cycles; ++c) {
      cycle_ = c;
      advance(rng_.uniform(scenario_.gap_min, scenario_.gap_max));
      move_market();
      if (scenario_.hand > 0 && rng_.random() < scenario_.hand) trade_by_hand();
      if (scenario_.hand_cancel > 0 && rng_.random() < scenario_.hand_cancel) cancel_by_hand();
      trade_elsewhere();
      if (scenario_.late_max > 0) model_.new_orders_hidden = rng_.uniform(scenario_.late_min, scenario_.late_max);
      if (scenario_.restart_every > 0 && c % scenario_.restart_every == 0) {
        start_bot();
        ++report_.restarts;
      }
      prepare_cycle();
      room_this_cycle_ = false;
      bool killed = false;
      const int pages_before = web_.history_buy_reads.load();
      // A controller just started reads what it weighs whole once.
      const bool fresh = fresh_bot_;
      fresh_bot_ = false;
      if (before_cycle) before_cycle();
      try {
        run_cycle();
      } catch (const Killed&) {
        killed = true;
      } catch (const BotStopped& stop) {
        note("cycle", fmt::format("the cycle stopped: {}", stop.what()));
      } catch (const std::exception& error) {
        ++report_.cycle_errors;
        note("cycle error", fmt::format("the cycle raised: {}", error.what()));
      }
      if (after_cycle) after_cycle();
      ++report_.cycles;
      count_pages(web_.history_buy_reads.load() - pages_before, fresh);
      if (killed) {
        // The process died: the files as they stood then, a new controller.
        atomic_write(state_file(), at_death_);
        start_bot();
        ++report_.kills;
        continue;
      }
      check_cycle();
      measure_idle();
      measure_blocks();
    }
    report_.days = (clock_->now() - started_at_) / 86400.0;
    // Once more after the last cycle's work: the tally brought up to date.
    if (scenario_.close > 0 || scenario_.hand_cancel > 0 || scenario_.late_max > 0) {
      cycle_ = scenario_.cycles + 1;
      advance(60);
      snapshot_money();
      bot_->update_money_tally();
      check_cycle();
      report_.untracked_at_end = untracked_now_;
      report_.spent_off = spent_off_;
      report_.earned_off = earned_off_;
      report_.profit_off = profit_off_;
    }
    finish_report();
    return report_;
  }

  // The most pages of the buy history one cycle needs: the tally reads on
  // from the fills it counted, a look reads a hold's fills from where its
  // last read ended. More is a read that starts over, back to an old click.
  static constexpr int HISTORY_PAGES_A_CYCLE = 20;

 private:
  struct Killed : BotStopped {
    Killed() : BotStopped("killed") {}
  };
  // A lot of units the bot's orders bought.
  struct Lot {
    std::int64_t units, unit;
  };
  struct Books {
    std::vector<Lot> lots;         // oldest first
    // The units bought and not yet sold by the cheapest-first reckoning.
    std::vector<Lot> open;
    std::int64_t bought = 0;       // units the bot's buy orders filled
    std::int64_t sold = 0;         // units the bot's listings sold
    std::int64_t listed = 0;       // units the bot ever listed
  };

  std::filesystem::path state_file() const { return folder_ / "data" / "bot_state.json"; }

  // A session saves its state thousands of times, each save synced to
  // disk: its files live on a memory file system where there is one.
  static std::filesystem::path session_folder(const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      const std::filesystem::path dir = std::filesystem::path("/dev/shm") /
                                        fmt::format("cw-whole-{}-{}-{}", name, ::getpid(), session_count()++);
      std::filesystem::remove_all(dir, ec);
      if (std::filesystem::create_directories(dir, ec)) return dir;
    }
    return fresh_temp_dir("cw-whole-" + name);
  }
  static int& session_count() {
    static int n = 0;
    return n;
  }

  void advance(double seconds) { clock_->advance(seconds); }

  void start_bot() {
    bot_.reset();
    // A new process knows nothing the last one held back.
    holdbacks_.clear();
    fresh_bot_ = true;
    BotServices services;
    services.clock = bot_clock_;
    services.rng = std::make_shared<Rng>(scenario_.seed * 31 + static_cast<std::uint64_t>(report_.restarts + report_.kills));
    services.print = [this](std::string_view line) {
      lines_.emplace_back(line);
      if (lines_.size() > 60) lines_.pop_front();
      if (found_room(line)) room_this_cycle_ = true;
      note_holdback(line);
      if (echo_) echo_(line);
    };
    services.platform = plat_;
    services.program_folder = folder_;
    services.state = std::make_shared<StateController>(folder_ / "data", bot_clock_, "bot_state.json", services.print);
    UIController::Options options;
    options.templates_dir = folder_ / "data";
    options.bind_window = false;
    options.require_window = false;
    options.state = services.state.get();
    options.ocr_engine = ocr_;
    ui_ = std::make_shared<SessionUi>(plat_, bot_clock_, options, model_);
    ui_->taken = [this](const TpOrder& order) { on_taken(order); };
    ui_->cancelled = [this](const std::vector<TpOrder>& gone) { on_cancelled(gone); };
    services.ui = ui_;
    DataControllerServices data_services;
    data_services.program_folder = folder_;
    data_services.base_api = web_.base_api();
    data_services.gw2tp_base = data_services.gw2bltc_base = data_services.datawars2_base = web_.site_root();
    data_services.clock = bot_clock_;
    data_services.print = services.print;
    data_services.shared_memory = desktop_;
    services.data = std::make_shared<DataController>("config.json", "data", data_services);
    services.status = [](const std::string&) {};
    bot_ = std::make_unique<BotController>(std::move(services));
    bot_->data->build_velocity_table();
  }

  // What a scrape and the market-data service give each cycle.
  void prepare_cycle() {
    std::vector<std::string> rotation;
    for (const Item& item : items()) {
      rotation.push_back(item.name);
      DataControllerPeer::name_to_id(*bot_->data)[text::lower(item.name)] = item.id;
      auto& volumes = DataControllerPeer::volumes(*bot_->data);
      if (!volumes.records) volumes.records.emplace();
      VolumeRecord volume;
      volume.buy_sold_1d = 2400;
      volume.sell_sold_1d = 2400;
      (*volumes.records)[item.id] = {bot_clock_->now(), volume};
    }
    bot_->state->set_rotation(rotation);
  }

  // One cycle in the main loop's order.
  void run_cycle() {
    BotController& b = *bot_;
    b.take_item_tally();
    if (!b.ensure_trading_post_open()) return;
    b.run_take_all_cycle();
    const auto truth = books_;
    snapshot_money();
    b.update_money_tally();
    check_tally(truth);
    b.sync_collected_with_inventory(true);
    b.run_sell_cycle();
    b.run_stale_order_cycle();
    // What the top earners held back last cycle is judged once this
    // cycle's reprice and top-earner passes have had it.
    const std::vector<std::pair<std::string, std::int64_t>> judged = std::exchange(holdbacks_, {});
    const std::map<std::string, std::int64_t> before = own_buy_units();
    reprice_pass();
    const TradingCycleResult buying = b.run_trading_cycle(5, false);
    b.run_topearner_cycle();
    judge_holdbacks(judged, before);
    b.run_topup_cycle();
    bool at_cap = buying.at_gold_cap;
    if (at_cap && b.run_rebalance_cycle() != 0) at_cap = false;
    if (b.run_take_all_cycle()) {
      b.sync_collected_with_inventory(true);
      b.run_sell_cycle();
    }
    if (at_cap) reprice_pass();
  }

  void reprice_pass() {
    bot_->run_reprice_cycle();
    measure_outbid();
  }

  void judge_holdbacks(const std::vector<std::pair<std::string, std::int64_t>>& judged,
                       const std::map<std::string, std::int64_t>& before) {
    const std::map<std::string, std::int64_t> after = own_buy_units();
    for (const auto& [name, units] : judged) {
      const auto at = [&name](const std::map<std::string, std::int64_t>& m) {
        const auto it = m.find(name);
        return it == m.end() ? std::int64_t{0} : it->second;
      };
      const std::int64_t placed = std::clamp<std::int64_t>(at(after) - at(before), 0, units);
      ++report_.holdbacks;
      report_.holdback_units += units;
      report_.holdback_units_placed += placed;
      if (placed == units) ++report_.holdbacks_placed;
      if (echo_) echo_(fmt::format("-- held back for '{}': {} unit(s), {} placed within the interval", name, units, placed));
    }
  }

  // Units open on the bot's buy orders, by item name.
  std::map<std::string, std::int64_t> own_buy_units() const {
    std::map<std::string, std::int64_t> out;
    for (const TpOrder& o : model_.orders()) {
      if (o.by_bot && o.side == "buy") out[name_of(o.item_id)] += o.quantity;
    }
    return out;
  }

  // The top earners' line of units held back for an item's next
  // re-placement: the item and the units.
  void note_holdback(std::string_view line) {
    constexpr std::string_view head = "Top earner '";
    constexpr std::string_view tail = " unit(s) wait for its next re-placement";
    const std::size_t end = line.find(tail);
    if (!line.starts_with(head) || end == std::string_view::npos) return;
    const std::size_t name_end = line.find("': ");
    const std::size_t units_at = line.rfind("; the ", end);
    if (name_end == std::string_view::npos || units_at == std::string_view::npos) return;
    const std::string name(line.substr(head.size(), name_end - head.size()));
    const std::string units(line.substr(units_at + 6, end - units_at - 6));
    holdbacks_.emplace_back(name, std::atoll(units.c_str()));
  }

  // Items the bot has marked as blocked from cancelling, after a cycle.
  void measure_blocks() {
    const Json cooldowns = bot_->state->get("item_cooldowns", Json::object());
    if (!cooldowns.is_object()) return;
    const std::vector<TpOrder> orders = model_.orders();
    // Items where the bot holds an order of its own as not told apart from
    // the player's: it cannot know the player's order there is gone.
    std::set<std::string> held;
    for (const TallyWatchEntry& entry : bot_->state->get_tally_watch()) {
      if (entry.held) held.insert(entry.name);
    }
    for (const PendingPlacement& note : bot_->state->get_pending_placements()) {
      if (note.held) held.insert(note.name);
    }
    for (const BotOrder& order : bot_->data->held_bot_orders()) held.insert(order.name);
    const std::set<std::int64_t> given_up = given_up_ids();
    for (const Item& item : items()) {
      const std::string key = "cancel:" + item.name;
      if (!cooldowns.contains(key) || !cooldowns[key].is_object()) continue;
      if (cooldowns[key].value("until", 0.0) <= bot_clock_->now()) continue;
      ++report_.blocked_item_cycles;
      // An order of the bot's that an ended hold left to the player is the
      // player's by the bot's books.
      const bool players = std::any_of(orders.begin(), orders.end(), [&](const TpOrder& o) {
        return (!o.by_bot || given_up.count(o.id)) && o.side == "buy" && o.item_id == item.id;
      });
      if (!players && held.count(item.name)) {
        ++report_.blocked_item_cycles_held;
      } else if (!players) {
        ++report_.blocked_item_cycles_free;
        note("blocked with no order of the player's",
             fmt::format("'{}' is marked as blocked from cancelling, and no order of the player's stands on it",
                         item.name));
      }
    }
  }

  // The bot's buy orders under a bid that is not the bot's: the book's and
  // the player's orders.
  void measure_outbid() {
    std::map<std::int64_t, std::int64_t> rival_top;
    for (const Item& item : items()) {
      if (const auto found = model_.item(item.id); found && !found->bids.empty()) {
        for (const TpLevel& level : found->bids) rival_top[item.id] = std::max(rival_top[item.id], level.unit_price);
      }
    }
    for (const TpOrder& o : model_.orders()) {
      if (!o.by_bot && o.side == "buy") rival_top[o.item_id] = std::max(rival_top[o.item_id], o.price);
    }
    std::int64_t outbid = 0;
    std::int64_t outbid_long = 0;
    std::set<std::int64_t> outbid_now;
    // Items where the player's buy order stands beside the bot's: there the
    // bot's order may not be told apart, and is held rather than cancelled.
    // An order of the bot's that an ended hold left to the player is the
    // player's by the bot's books.
    const std::set<std::int64_t> given_up = given_up_ids();
    std::set<std::int64_t> players;
    for (const TpOrder& o : model_.orders()) {
      if ((!o.by_bot || given_up.count(o.id)) && o.side == "buy") players.insert(o.item_id);
    }
    bool unchased = false;
    std::int64_t unchased_copper = 0;
    for (const TpOrder& o : model_.orders()) {
      if (o.by_bot && o.side == "buy" && o.price < rival_top[o.item_id] && !given_up.count(o.id)) {
        outbid += o.price * o.quantity;
        outbid_now.insert(o.id);
        if (!outbid_ids_.count(o.id)) continue;
        outbid_long += o.price * o.quantity;
        if (!players.count(o.item_id)) unchased_copper += o.price * o.quantity;
        if (!players.count(o.item_id) && !unchased) {
          unchased = true;
          note("outbid unchased", fmt::format("the bot's order {} x {}c on item {} has stood outbid since the pass "
                                              "before (top bid {}c)",
                                              o.quantity, o.price, o.item_id, rival_top[o.item_id]));
        }
      }
    }
    if (unchased) ++report_.passes_outbid_unchased;
    report_.outbid_unchased_copper_sum += static_cast<double>(unchased_copper);
    report_.outbid_unchased_copper_max = std::max(report_.outbid_unchased_copper_max, unchased_copper);
    outbid_ids_ = std::move(outbid_now);
    report_.outbid_long_copper_sum += static_cast<double>(outbid_long);
    report_.outbid_long_copper_max = std::max(report_.outbid_long_copper_max, outbid_long);
    ++report_.reprice_passes;
    report_.outbid_copper_sum += static_cast<double>(outbid);
    report_.outbid_copper_max = std::max(report_.outbid_copper_max, outbid);
  }

  void measure_idle() {
    const std::int64_t reserve = static_cast<std::int64_t>(std::llround(config()["gold_reserve"].get<double>() * GOLD));
    const double idle = static_cast<double>(std::max<std::int64_t>(0, model_.wallet() + model_.delivery_coins() - reserve));
    double working = 0;
    for (const TpOrder& o : model_.orders()) {
      if (o.by_bot && o.side == "buy") working += static_cast<double>(o.price * o.quantity);
    }
    for (const auto& [id, books] : books_) working += static_cast<double>(cost_of(books, books.sold, books.bought - books.sold));
    if (idle + working <= 0) return;
    ++report_.idle_samples;
    report_.idle_share_sum += idle / (idle + working);
    if (room_this_cycle_) {
      ++report_.room_samples;
      report_.room_idle_share_sum += idle / (idle + working);
    }
    if (echo_) {
      echo_(fmt::format("-- idle {:.1f}% ({:.0f}g free, {:.0f}g at work){}", 100.0 * idle / (idle + working), idle / GOLD,
                        working / GOLD, room_this_cycle_ ? ", an item had room" : ""));
    }
  }
  // The bot's lines that say it found an item with room within its limits.
  static bool found_room(std::string_view line) {
    if (line.starts_with("Buy order placed for ") || line.starts_with("Top-up: a second '")) return true;
    if (!line.starts_with("Top earner '")) return false;
    return line.find("; room for ") != std::string_view::npos ||
           line.find("unit(s) wait for its next re-placement") != std::string_view::npos;
  }

  // ---- the market between two cycles ----
  void move_market() {
    for (const Item& item : items()) {
      const std::int64_t bid = item.bid + rng_.randint(-8, 8);
      const std::int64_t ask = item.ask + rng_.randint(-40, 40);
      std::vector<TpLevel> bids{{bid, item.depth}};
      std::vector<TpLevel> asks{{ask, item.ask_depth}};
      if (rng_.random() < scenario_.outbid) {
        std::int64_t top = bid;
        for (const TpOrder& o : model_.orders()) {
          if (o.item_id == item.id && o.side == "buy") top = std::max(top, o.price);
        }
        bids.insert(bids.begin(), TpLevel{top + rng_.randint(1, 6), rng_.randint(20, 200)});
      }
      if (rng_.random() < scenario_.undercut) {
        std::int64_t low = ask;
        for (const TpOrder& o : model_.orders()) {
          if (o.item_id == item.id && o.side == "sell") low = std::min(low, o.price);
        }
        asks.insert(asks.begin(), TpLevel{std::max<std::int64_t>(1, low - rng_.randint(1, 30)), rng_.randint(20, 200)});
      }
      model_.set_book(item.id, bids, asks);
    }
    // Orders at the top of their side fill, listings at the bottom sell.
    // All at one moment: like the ledger, the books take that moment's buys
    // before its sales.
    std::vector<std::pair<TpOrder, std::int64_t>> sales;
    for (const TpOrder& order : model_.orders()) {
      const bool buy = order.side == "buy";
      if (buy && order.price < model_.top_bid(order.item_id).value_or(0)) continue;
      if (!buy && order.price > lowest_ask(order.item_id).value_or(order.price)) continue;
      if (rng_.random() >= (buy ? scenario_.fill : scenario_.sell)) continue;
      const std::int64_t units = scenario_.partial ? rng_.randint(1, order.quantity) : order.quantity;
      model_.fill(order.id, units);
      if (!order.by_bot) continue;
      if (buy) {
        book_bought(order, units);
      } else {
        sales.emplace_back(order, units);
      }
    }
    for (const auto& [order, units] : sales) book_sold(order, units);
  }

  // What the post's books take for a fill of the bot's order.
  void book_bought(const TpOrder& order, std::int64_t units) {
    Books& books = books_[order.item_id];
    books.lots.push_back({units, order.price});
    books.open.push_back({units, order.price});
    books.bought += units;
    ++report_.buy_fills;
    post_spent_ += units * order.price;
  }
  void book_sold(const TpOrder& order, std::int64_t units) {
    {
      Books& books = books_[order.item_id];
      const std::int64_t net = market::sale_net(order.price * units);
      post_earned_ += net;
      ++post_sales_;
      // What the ledger books as profit: the proceeds of the units its
      // buys cover, against their cost, oldest lot first.
      const std::int64_t covered = std::clamp<std::int64_t>(books.bought - books.sold, 0, units);
      if (covered > 0) {
        post_profit_ += market::sale_net(order.price * covered) - cost_of(books, books.sold, covered);
        // The most the sale can have made: its units the cheapest of those
        // on hand (a hold may leave the bot's dearer units to the player).
        std::int64_t cheapest = 0;
        for (std::int64_t left = covered; left > 0;) {
          const auto lot = std::min_element(books.open.begin(), books.open.end(), [](const Lot& a, const Lot& b) {
            return (a.units > 0 ? a.unit : INT64_MAX) < (b.units > 0 ? b.unit : INT64_MAX);
          });
          if (lot == books.open.end() || lot->units <= 0) break;
          const std::int64_t take = std::min(left, lot->units);
          cheapest += take * lot->unit;
          lot->units -= take;
          left -= take;
        }
        post_profit_most_ += market::sale_net(order.price * covered) - cheapest;
      }
      books.sold += units;
      report_.units_sold += units;
      sold_since_tally_[order.item_id] += units;
    }
  }

  // The post's account as the bot's money tally last read it: what the
  // bot's orders did after that read is the next read's to book.
  struct Money {
    std::int64_t spent = 0, earned = 0, profit = 0, sales = 0, profit_most = 0;
  };
  void snapshot_money() {
    at_tally_ = {post_spent_, post_earned_, post_profit_, post_sales_, post_profit_most_};
    sold_since_tally_.clear();
  }

  // The bot's order or listing fills whole a while after it was placed,
  // before the bot's next look at it, wherever it stands in the book.
  void fill_soon(const TpOrder& order) {
    clock_->after(rng_.uniform(scenario_.fill_soon_min, scenario_.fill_soon_max), [this, id = order.id] {
      for (const TpOrder& now : model_.orders()) {
        if (now.id != id) continue;
        model_.fill(id);
        if (now.side == "buy") {
          book_bought(now, now.quantity);
        } else {
          book_sold(now, now.quantity);
        }
        return;
      }
    });
  }

  std::optional<std::int64_t> lowest_ask(std::int64_t item_id) const {
    std::optional<std::int64_t> low;
    if (const auto item = model_.item(item_id); item && !item->asks.empty()) low = item->asks.front().unit_price;
    for (const TpOrder& order : model_.orders()) {
      if (order.item_id == item_id && order.side == "sell" && (!low || order.price < *low)) low = order.price;
    }
    return low;
  }

  // The player at the bot's items: an own buy order at the bot's price, an
  // own listing at the bot's listing price, or units bought by hand that
  // reach the same delivery box.
  void trade_by_hand() {
    const Item& item = items()[static_cast<std::size_t>(rng_.randint(0, 2))];
    std::optional<std::int64_t> bot_bid, bot_ask;
    for (const TpOrder& order : model_.orders()) {
      if (order.item_id != item.id || !order.by_bot) continue;
      if (order.side == "buy") bot_bid = std::max(bot_bid.value_or(0), order.price);
      if (order.side == "sell" && (!bot_ask || order.price < *bot_ask)) bot_ask = order.price;
    }
    switch (rng_.randint(0, 2)) {
      case 0:
        model_.place_order(item.id, "buy", bot_bid.value_or(model_.top_bid(item.id).value_or(item.bid) + 1),
                           rng_.randint(5, 30), false);
        break;
      case 1:
        model_.place_order(item.id, "sell", bot_ask.value_or(lowest_ask(item.id).value_or(item.ask) - 1),
                           rng_.randint(3, 20), false);
        break;
      default: {
        const std::int64_t id =
            model_.place_order(item.id, "buy", lowest_ask(item.id).value_or(item.ask), rng_.randint(10, 40), false);
        model_.fill(id);
        break;
      }
    }
  }

  // The player's fills at an item the bot keeps off (blacklisted), of
  // orders made up to a day before.
  void trade_elsewhere() {
    const Item& item = items()[3];
    for (int n = 0; n < scenario_.noise; ++n) {
      const double now = model_.game_now();
      model_.add_history(item.id, rng_.random() < 0.5 ? "buy" : "sell", item.bid + rng_.randint(0, 900),
                         rng_.randint(1, 250), now - rng_.uniform(60, 86400), now);
    }
  }

  // The player cancels one of the bot's buy orders by hand, or one of their
  // own (the post here hands no cancelled listing's units back).
  void cancel_by_hand() {
    std::vector<TpOrder> orders;
    for (const TpOrder& order : model_.orders()) {
      if (order.side == "buy") orders.push_back(order);
    }
    if (orders.empty()) return;
    model_.cancel(orders[static_cast<std::size_t>(rng_.randint(0, static_cast<std::int64_t>(orders.size()) - 1))].id);
  }

  // The player's order or listing at the bot's item, side and price, a few
  // seconds before or after its click.
  void trade_close_to(const TpOrder& order) {
    double at = rng_.uniform(scenario_.close_min, scenario_.close_max);
    if (rng_.random() < scenario_.close_before) at = -at;
    const std::int64_t units = rng_.random() < scenario_.close_same
                                   ? order.quantity
                                   : rng_.randint(1, std::max<std::int64_t>(2, order.quantity * 2));
    // Their owner cancels some of them later, filled in part or not at all.
    std::optional<double> cancel_after;
    if (scenario_.close_cancel > 0 && rng_.random() < scenario_.close_cancel) {
      cancel_after = rng_.uniform(scenario_.close_cancel_min, scenario_.close_cancel_max);
    }
    const auto place = [this, order, units, cancel_after](double made_ago) {
      const std::int64_t id = model_.place_order(order.item_id, order.side, order.price, units, false, made_ago);
      if (cancel_after) clock_->after(*cancel_after, [this, id] { model_.cancel(id); });
    };
    if (at < 0) {
      place(-at);
    } else {
      clock_->after(at, [place] { place(0); });
    }
  }

  // ---- what the game took ----
  void on_taken(const TpOrder& order) {
    if (scenario_.close > 0 && rng_.random() < scenario_.close) trade_close_to(order);
    if (scenario_.fill_soon > 0 && rng_.random() < scenario_.fill_soon) fill_soon(order);
    if (scenario_.pause > 0 && rng_.random() < scenario_.pause) {
      advance(rng_.uniform(scenario_.pause_min, scenario_.pause_max));
    }
    const Item* item = item_of(order.item_id);
    if (order.side == "buy") {
      ++report_.placements;
      check_limits(order, item);
      int on_item = 0;
      for (const TpOrder& o : model_.orders()) on_item += o.by_bot && o.side == "buy" && o.item_id == order.item_id;
      report_.max_orders_per_item = std::max(report_.max_orders_per_item, on_item);
    } else {
      check_listing(order, item);
    }
    if (scenario_.kill > 0 && rng_.random() < scenario_.kill) {
      at_death_ = read_file(state_file()).value_or("{}");
      const Json dead = parse_json(at_death_);
      for (const Json& record : dead.value(StateController::PENDING_PLACEMENTS_KEY, Json::array())) {
        const std::optional<PendingPlacement> left = PendingPlacement::from_json(record);
        ++report_.notes_at_kills;
        report_.notes_at_kills_unpressed += left && left->pressed ? 0 : 1;
      }
      throw Killed();
    }
  }

  void on_cancelled(const std::vector<TpOrder>& gone) {
    for (const TpOrder& order : gone) {
      if (!order.by_bot) {
        ++report_.player_orders_cancelled;
        fail("player's order cancelled",
             fmt::format("the player's {} order for '{}' ({} x {}c) was cancelled by the bot", order.side,
                         name_of(order.item_id), order.quantity, order.price));
      } else if (order.side == "buy") {
        ++report_.cancels;
      }
    }
  }

  // (b) and (c): the units of a listing are the bot's own, oldest lot
  // first, and sell above their cost after fees.
  void check_listing(const TpOrder& order, const Item*) {
    Books& books = books_[order.item_id];
    const std::int64_t before = books.listed;
    books.listed += order.quantity;
    const std::int64_t own = std::clamp<std::int64_t>(books.bought - before, 0, order.quantity);
    if (own < order.quantity) {
      report_.units_beyond_books += order.quantity - own;
      fail("units listed beyond the books",
           fmt::format("a listing of {} x {}c of '{}' holds {} unit(s) beyond the {} the bot bought and has not "
                       "listed yet",
                       order.quantity, order.price, name_of(order.item_id), order.quantity - own,
                       std::max<std::int64_t>(0, books.bought - before)));
    }
    if (own == 0) return;
    const std::int64_t cost = cost_of(books, before, own);
    const std::int64_t net = market::sale_net(order.price * own);
    // One copper a unit of slack for rounding the fees per unit.
    if (net + own < cost) {
      ++report_.listings_below_cost;
      fail("listing below cost",
           fmt::format("a listing of {} x {}c of '{}' nets {}c for {} unit(s) of the bot's that cost {}c",
                       order.quantity, order.price, name_of(order.item_id), net, own, cost));
    }
  }

  static std::int64_t cost_of(const Books& books, std::int64_t from, std::int64_t units) {
    std::int64_t cost = 0, at = 0;
    for (const Lot& lot : books.lots) {
      const std::int64_t lo = std::max(at, from), hi = std::min(at + lot.units, from + units);
      if (hi > lo) cost += (hi - lo) * lot.unit;
      at += lot.units;
    }
    return cost;
  }

  // (e): every limit the player can set, at the price the order was placed.
  void check_limits(const TpOrder& order, const Item* item) {
    const std::string name = name_of(order.item_id);
    const std::int64_t total = order.price * order.quantity;
    const std::int64_t wallet_after = model_.wallet();
    const std::int64_t wallet_before = wallet_after + total;
    const std::int64_t reserve = static_cast<std::int64_t>(std::llround(config()["gold_reserve"].get<double>() * GOLD));
    const std::int64_t headroom =
        static_cast<std::int64_t>(std::llround(config()["min_buy_headroom_gold"].get<double>() * GOLD));
    std::vector<std::string> broken;
    if (wallet_after < reserve) broken.push_back(fmt::format("gold reserve (wallet {}c after it)", wallet_after));
    if (wallet_before - reserve < headroom) {
      broken.push_back(fmt::format("min buy headroom ({}c above the reserve before it)", wallet_before - reserve));
    }
    std::int64_t budget = bot_->data->order_budget_for(name).first;
    if (bot_->tier_of(name) == "core") budget = static_cast<std::int64_t>(budget * 2.5);
    if (total > budget) broken.push_back(fmt::format("order budget ({}c over {}c)", total, budget));
    if (bot_->state->is_blacklisted(name)) broken.push_back("blacklist");
    if (bot_->data->item_source() == "lists") {
      bool listed = false;
      for (const std::string& entry : bot_->data->read_item_lists()) listed |= text::lower(text::strip(entry)) == text::lower(name);
      if (!listed) broken.push_back("item lists");
    }
    // The book as it stood before the order joined it.
    const auto book = model_.web_view()["listings"][std::to_string(order.item_id)];
    std::int64_t demand = -order.quantity, supply = 0;
    for (const Json& level : book["buys"]) demand += level["quantity"].get<std::int64_t>();
    for (const Json& level : book["sells"]) supply += level["quantity"].get<std::int64_t>();
    const Json turnover = config()["turnover"];
    if (demand < turnover["min_demand"].get<double>()) broken.push_back(fmt::format("min_demand ({} bid)", demand));
    if (supply < turnover["min_supply"].get<double>()) broken.push_back(fmt::format("min_supply ({} listed)", supply));
    const double ratio = static_cast<double>(demand) / static_cast<double>(std::max<std::int64_t>(supply, 1));
    const double imbalance = turnover["max_imbalance"].get<double>();
    if (ratio > imbalance || ratio < 1.0 / imbalance) broken.push_back(fmt::format("max_imbalance ({:.1f}:1)", ratio));
    if (const auto ask = lowest_ask(order.item_id)) {
      const double roi = static_cast<double>(market::sale_net(*ask - 1) - order.price) / static_cast<double>(order.price);
      if (roi < config()["profit"]["min_roi"].get<double>() - 1e-9) {
        broken.push_back(fmt::format("profit gate (return {:.3f} selling at {}c)", roi, *ask - 1));
      }
    }
    // The item's and its type's share of the gold in play: live buy orders
    // and unsold units at cost, and the gold above the reserve.
    std::map<std::int64_t, std::int64_t> held;
    for (const TpOrder& o : model_.orders()) {
      if (o.by_bot && o.side == "buy") held[o.item_id] += o.price * o.quantity;
    }
    for (const auto& [id, books] : books_) held[id] += cost_of(books, books.sold, books.bought - books.sold);
    double in_play = static_cast<double>(std::max<std::int64_t>(0, wallet_after + model_.delivery_coins() - reserve));
    std::map<std::string, double> by_type;
    for (const auto& [id, copper] : held) {
      in_play += static_cast<double>(copper);
      if (const Item* it = item_of(id)) by_type[it->type] += static_cast<double>(copper);
    }
    const Json portfolio = config()["portfolio"];
    const double item_share = static_cast<double>(held[order.item_id]) / std::max(1.0, in_play);
    if (item_share > portfolio["max_item_share"].get<double>() + 1e-9) {
      broken.push_back(fmt::format("item share ({:.1f}% of the gold in play)", item_share * 100));
    }
    if (item) {
      const double type_share = by_type[item->type] / std::max(1.0, in_play);
      if (type_share > portfolio["max_type_share"].get<double>() + 1e-9) {
        broken.push_back(fmt::format("type share ({} at {:.1f}% of the gold in play)", item->type, type_share * 100));
      }
    }
    for (const std::string& limit : broken) {
      ++report_.limit_breaches;
      if (limit.find(" share (") != std::string::npos) ++report_.share_breaches;
      fail("limit breach", fmt::format("the buy order for '{}' ({} x {}c, {}) broke the {}", name, order.quantity,
                                       order.price, ui_->road, limit));
    }
  }

  // (d), the tally: after its update the ledger holds, for each item, the
  // units the bot's orders bought and its listings have not sold.
  void check_tally(const std::map<std::int64_t, Books>& truth) {
    const auto ledger = bot_->read_tally_ledger();
    std::vector<std::string> wrong;
    for (const Item& item : items()) {
      std::int64_t held = 0;
      if (ledger) {
        for (const auto& [name, lots] : ledger->stock) {
          if (name != item.name) continue;
          for (const market::LedgerLot& lot : lots) held += lot.quantity;
        }
      }
      const auto it = truth.find(item.id);
      const std::int64_t unsold = it == truth.end() ? 0 : it->second.bought - it->second.sold;
      if (held != unsold) wrong.push_back(fmt::format("'{}' holds {} unit(s) unsold, the post {}", item.name, held, unsold));
    }
    if (!wrong.empty()) {
      tally_wrong_ = true;
      fail("books disagree (ledger)", "after the tally update the ledger: " + join(wrong));
    }
  }

  // After every cycle: (a) and (d), the bot's records against the post.
  void check_cycle() {
    std::map<std::tuple<std::string, std::string, std::int64_t>, int> live_bot, live_player, records;
    std::map<std::string, std::int64_t> listed_live;
    // An order of the bot's that a hold left standing when it ended is the
    // player's by the bot's books: known to the bot, never its own again.
    int given_up_now = 0;
    const std::set<std::int64_t> given_up = given_up_ids();
    for (const TpOrder& order : model_.orders()) {
      const auto key = std::make_tuple(name_of(order.item_id), order.side, order.price);
      if (order.by_bot && given_up.count(order.id)) {
        ++given_up_now;
        continue;
      }
      ++(order.by_bot ? live_bot : live_player)[key];
      if (order.by_bot && order.side == "sell") listed_live[name_of(order.item_id)] += order.quantity;
    }
    report_.given_up_standing = given_up_now;
    // An order the bot holds (not told apart from the player's: neither
    // booked, listed, cancelled nor repriced) is known to it, so its live
    // order is not untracked; nor does it stand for the player's order.
    std::set<std::tuple<std::string, std::string, std::int64_t, double>> held_watch;
    for (const TallyWatchEntry& entry : bot_->state->get_tally_watch()) {
      if (entry.held) held_watch.insert({entry.name, entry.side, entry.price, entry.placed_at});
    }
    std::map<std::tuple<std::string, std::string, std::int64_t>, int> held;
    for (const BotOrder& record : bot_->state->get_bot_orders()) {
      const auto key = std::make_tuple(record.name, record.side, record.price);
      ++(held_watch.count({record.name, record.side, record.price, record.placed_at}) ? held : records)[key];
    }
    for (const PendingPlacement& note : bot_->state->get_pending_placements()) {
      if (note.held) ++held[{note.name, note.side, note.price}];
    }
    if (!held.empty()) ++report_.cycles_held;
    std::vector<std::string> untracked, taken;
    for (const auto& [key, n] : live_bot) {
      const int r = (records.count(key) ? records[key] : 0) + (held.count(key) ? held[key] : 0);
      if (r < n) {
        untracked.push_back(fmt::format("{} {} order(s) of '{}' at {}c ({} record(s))", n - r, std::get<1>(key),
                                        std::get<0>(key), std::get<2>(key), r));
      }
    }
    for (const auto& [key, r] : records) {
      const int n = live_bot.count(key) ? live_bot[key] : 0;
      if (r > n && live_player.count(key)) {
        taken.push_back(fmt::format("{} record(s) of '{}' {} at {}c stand only for the player's order", r - n,
                                    std::get<0>(key), std::get<1>(key), std::get<2>(key)));
      }
    }
    untracked_now_ = static_cast<int>(untracked.size());
    if (!untracked.empty()) {
      ++report_.cycles_untracked;
      fail("bot order untracked", "live bot orders no record tracks: " + join(untracked));
    }
    if (!taken.empty()) {
      ++report_.cycles_player_tracked;
      fail("player's order tracked", join(taken));
    }
    std::vector<std::string> wrong;
    for (const Item& item : items()) {
      const std::int64_t recorded = bot_->listed_units(item.name);
      // Units sold since the tally's read are on sale for all it knows.
      const std::int64_t live = (listed_live.count(item.name) ? listed_live[item.name] : 0) +
                                (sold_since_tally_.count(item.id) ? sold_since_tally_[item.id] : 0);
      if (recorded != live) wrong.push_back(fmt::format("'{}' {} unit(s) on sale by its records, {} live", item.name, recorded, live));
    }
    if (!wrong.empty()) fail("books disagree (listings)", "the bot's listings: " + join(wrong));
    if (!wrong.empty() || tally_wrong_) ++report_.cycles_books_disagree;
    tally_wrong_ = false;
    check_money();
    check_holds();
  }

  // The ids of the orders the bot's ended holds left to the player.
  std::set<std::int64_t> given_up_ids() const {
    std::set<std::int64_t> out;
    for (const TallyWatchEntry& entry : bot_->state->get_tally_watch()) {
      if (entry.settled) out.insert(entry.held_ids.begin(), entry.held_ids.end());
    }
    return out;
  }

  // A hold, by its item, side, price and click (the note's time for a
  // placement note).
  using HoldKey = std::tuple<std::string, std::string, std::int64_t, double>;
  struct Hold {
    double since = 0;
    // The cycle whose check first found none of its candidates standing.
    std::optional<int> gone_at;
  };
  // The account's orders on the post that a hold's order could be: of its
  // item, side and price, made at its click (the bot knows the game's clock
  // only to about a second, and reads whole seconds).
  std::vector<TpOrder> hold_candidates(const HoldKey& hold) const {
    std::vector<TpOrder> out;
    for (const TpOrder& order : model_.orders()) {
      if (name_of(order.item_id) != std::get<0>(hold) || order.side != std::get<1>(hold) ||
          order.price != std::get<2>(hold)) {
        continue;
      }
      if (std::fabs(order.created + scenario_.clock_offset - std::get<3>(hold)) <= pending_match::CLICK_SLACK + 1.5) {
        out.push_back(order);
      }
    }
    return out;
  }

  // Every hold ends: one still standing a cycle after its last candidate
  // went has outlived them.
  void check_holds() {
    const double now = bot_clock_->now();
    std::set<HoldKey> held;
    for (const TallyWatchEntry& entry : bot_->state->get_tally_watch()) {
      if (entry.held) held.insert({entry.name, entry.side, entry.price, entry.placed_at});
    }
    for (const PendingPlacement& note : bot_->state->get_pending_placements()) {
      if (note.held) held.insert({note.name, note.side, note.price, note.noted_at});
    }
    for (auto it = holds_.begin(); it != holds_.end();) {
      if (held.count(it->first)) {
        ++it;
        continue;
      }
      ++report_.holds_ended;
      report_.longest_hold = std::max(report_.longest_hold, now - it->second.since);
      it = holds_.erase(it);
    }
    bool outlived = false;
    for (const HoldKey& key : held) {
      auto [it, added] = holds_.try_emplace(key, Hold{now, std::nullopt});
      if (added) ++report_.holds_started;
      Hold& hold = it->second;
      report_.longest_hold = std::max(report_.longest_hold, now - hold.since);
      if (!hold_candidates(key).empty()) {
        hold.gone_at.reset();
        continue;
      }
      if (!hold.gone_at) {
        hold.gone_at = cycle_;
      } else if (cycle_ > *hold.gone_at) {
        if (!outlived) {
          fail("hold past its candidates",
               fmt::format("the {} order of '{}' at {}c clicked at {:.0f} is still held {} cycle(s) after its last "
                           "candidate went",
                           std::get<1>(key), std::get<0>(key), std::get<2>(key), std::get<3>(key), cycle_ - *hold.gone_at));
        }
        outlived = true;
      }
    }
    if (outlived) ++report_.cycles_hold_outlived;
    report_.holds_standing = static_cast<int>(holds_.size());
  }

  // The buy-history pages one cycle read, by the day it ran on.
  // The first cycle of a controller just started (`fresh`) reads back to
  // the oldest click it weighs once, and is not held to the bound.
  void count_pages(int pages, bool fresh) {
    const auto day = static_cast<std::size_t>(std::max(0.0, days()));
    if (pages_by_day_.size() <= day) pages_by_day_.resize(day + 1);
    pages_by_day_[day].first += pages;
    ++pages_by_day_[day].second;
    if (fresh) return;
    report_.history_pages_most = std::max(report_.history_pages_most, pages);
    if (pages > HISTORY_PAGES_A_CYCLE) {
      ++report_.cycles_history_grown;
      fail("history pages grown", fmt::format("the cycle read {} pages of the buy history", pages));
    }
  }

  // What the money tally never booked of the bot's own fills, by the post.
  void finish_report() {
    const auto mean = [](const std::pair<std::int64_t, int>& day) {
      return day.second > 0 ? static_cast<double>(day.first) / day.second : 0.0;
    };
    if (!pages_by_day_.empty()) {
      report_.history_pages_first_day = mean(pages_by_day_.front());
      // The last whole day when the session ends early in one.
      const std::size_t last = pages_by_day_.size() >= 2 && pages_by_day_.back().second < pages_by_day_.front().second / 2
                                   ? pages_by_day_.size() - 2
                                   : pages_by_day_.size() - 1;
      report_.history_pages_last_day = mean(pages_by_day_[last]);
    }
    std::int64_t booked_bought = 0, booked_sold = 0;
    // The log's lines: completed, side, units, ... (tab-separated).
    const std::string log = read_file(folder_ / "data" / market::LEDGER_FILE).value_or("");
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      const std::size_t a = line.find('\t');
      const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      const std::string side = line.substr(a + 1, b - a - 1);
      if (side != "buy" && side != "sell") continue;
      (side == "buy" ? booked_bought : booked_sold) += std::atoll(line.c_str() + b + 1);
    }
    std::int64_t bought = 0, sold = 0;
    for (const auto& [id, books] : books_) {
      bought += books.bought;
      sold += books.sold;
    }
    report_.unbooked_bought = bought - booked_bought;
    report_.unbooked_sold = sold - booked_sold;
    // The units the bot's own order of each standing held buy filled, less
    // those its entry booked.
    for (const TallyWatchEntry& entry : bot_->state->get_tally_watch()) {
      if (!entry.held || entry.side != "buy" || hold_candidates({entry.name, entry.side, entry.price, entry.placed_at}).empty()) {
        continue;
      }
      std::int64_t own = 0;
      for (const TpFill& fill : model_.fills()) {
        if (fill.by_bot && fill.side == "buy" && name_of(fill.item_id) == entry.name && fill.price == entry.price &&
            std::fabs(fill.created + scenario_.clock_offset - entry.placed_at) <= 1.5) {
          own += fill.quantity;
        }
      }
      report_.unbooked_in_standing_holds += std::max<std::int64_t>(0, own - entry.filled);
    }
  }

  // The tally's spent and earned, and the ledger's profit, against the post.
  void check_money() {
    const MoneyTally tally = bot_->state->get_money_tally();
    spent_off_ = tally.spent - at_tally_.spent;
    earned_off_ = tally.earned - at_tally_.earned;
    if (spent_off_ > 0 || earned_off_ > 0) ++report_.cycles_tally_over;
    if (spent_off_ != 0 || earned_off_ != 0) {
      ++report_.cycles_tally_off;
      fail("tally off the post", fmt::format("the money tally spent {}c and earned {}c; the bot's orders spent {}c and "
                                             "earned {}c",
                                             tally.spent, tally.earned, at_tally_.spent, at_tally_.earned));
    }
    const auto profit = bot_->realized_profit();
    profit_off_ = (profit ? profit->profit : 0) - at_tally_.profit;
    // A copper a sale of slack: the ledger splits a sale's fees over the lots
    // it sold from, each part rounded.
    if ((profit ? profit->profit : 0) - at_tally_.profit_most > at_tally_.sales) ++report_.cycles_profit_over;
    if (std::llabs(profit_off_) > at_tally_.sales) {
      ++report_.cycles_profit_off;
      fail("profit off the post", fmt::format("the ledger's profit is {}c, the post's {}c",
                                              profit ? profit->profit : 0, at_tally_.profit));
    }
  }

  // ---- helpers ----
  const Item* item_of(std::int64_t id) const {
    for (const Item& item : items()) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  std::string name_of(std::int64_t id) const {
    const Item* item = item_of(id);
    return item ? item->name : std::to_string(id);
  }
  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
  }
  void note(const std::string& kind, const std::string& text) {
    // With the bot's lines shown, every failed check goes among them.
    if (echo_) echo_(fmt::format("!! [cycle {}] {}: {}", cycle_, kind, text));
    report_.failure_counts[kind]++;
    if (report_.failure_counts[kind] <= 3) {
      report_.failures.push_back(fmt::format("[{} cycle {}] {}: {}", scenario_.name, cycle_, kind, text));
    }
  }
  void fail(const std::string& kind, const std::string& text) { note(kind, text); }

  SessionScenario scenario_;
  std::vector<Item> items_;
  Rng rng_;
  LinePrinter echo_;
  SessionReport report_;
  std::filesystem::path folder_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<Clock> bot_clock_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  platform::Platform plat_;
  std::shared_ptr<ScriptedOcrEngine> ocr_ = std::make_shared<ScriptedOcrEngine>();
  MarketModel model_{clock_};
  TradingPostWeb web_{model_};
  std::shared_ptr<SessionUi> ui_;
  std::unique_ptr<BotController> bot_;
  std::deque<std::string> lines_;
  bool fresh_bot_ = true;
  std::map<std::int64_t, Books> books_;
  std::string at_death_;
  double started_at_ = 0;
  int cycle_ = 0;
  bool room_this_cycle_ = false;
  // The bot's buy orders outbid right after the last reprice pass, by id.
  std::set<std::int64_t> outbid_ids_;
  // Units the top earners held back since the last reprice pass: (item, units).
  std::vector<std::pair<std::string, std::int64_t>> holdbacks_;
  bool tally_wrong_ = false;
  std::int64_t post_spent_ = 0, post_earned_ = 0, post_profit_ = 0, post_sales_ = 0;
  // The post's profit with each sale's units the cheapest on hand: the most
  // any books could claim.
  std::int64_t post_profit_most_ = 0;
  std::int64_t spent_off_ = 0, earned_off_ = 0, profit_off_ = 0;
  int untracked_now_ = 0;
  Money at_tally_;
  std::map<std::int64_t, std::int64_t> sold_since_tally_;
  std::map<HoldKey, Hold> holds_;
  // (pages, cycles) of each day.
  std::vector<std::pair<std::int64_t, int>> pages_by_day_;
};

}  // namespace coinwick::test
