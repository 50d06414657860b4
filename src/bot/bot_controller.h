#pragma once
// BotController: the hub of the trading logic. A bot session builds one; it
// owns every object the session trades with (state store, screen
// controller, data controller, results-list calibrator, fill-time model,
// market history, learning policy) and keeps the per-session state that the
// cycle operations share. One class, declared here as a table of contents:
// public operations grouped by area, then the internal steps (protected, so
// scripted subclasses can replace them), then one small state struct per
// area (private; tests reach it through test::BotControllerPeer). Each area
// is defined in its own source file:
//   bot_controller.cpp  construction, the pause between screen actions, the
//                       learning policy's mode, and the screen layer and
//                       market history as the main loop reaches them
//   bot_gold.cpp        the gold pouch: reading, confirming, accounting
//   bot_tabs.cpp        trading-post tabs and the results region
//   bot_startup.cpp     start-up checks and calibration
//   bot_pacing.cpp      pending work, breaks, overnight settings, the
//                       dashboard timer, the item-action tally, per-item
//                       failure cooldowns
//   bot_idle.cpp        the idle wait, anti-AFK actions, the waits for the
//                       game and the UI reset
//   bot_flip_plan.cpp   flip tier settings, the flip plan, the rotation
//                       order, the fill-time model's training
//   bot_policy.cpp      the learning policy's tick and share of the buying
//   bot_buy.cpp         the buy cycle and buying one item
//   bot_portfolio.cpp   portfolio settings, item standing and tiers, the
//                       buy-queue order, idle gold, exposure and the buy
//                       gate, the market-history merge
//   bot_delivery.cpp    delivery collection, cancel refunds, collected.log,
//                       the inventory sync
//   bot_sell.cpp        the sell cycle, price floors, held listings, the
//                       Sell Items page, listing one item, listing from the
//                       bags
//   bot_upkeep.cpp      standing buy-order upkeep: live orders, set-asides,
//                       group cancels, re-placing, the reprice pass and its
//                       relists and unchased cancels, the live-price gate
//   bot_stale.cpp       the low-traction check
//   bot_placements.cpp  placements noted before they are submitted, and the
//                       adoption of those the game took unbooked
//   bot_rebalance.cpp   order outlook, best missed flip, rebalance at the cap
//   bot_idle_gold.cpp   top earners, top-earner and top-up orders
//   bot_tally.cpp       money tally, its log, the ledger and track record

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/cycle_bot.h"
#include "bot/bot_records.h"
#include "common/clock.h"
#include "common/file_tail.h"
#include "common/saved_state.h"
#include "common/json_io.h"
#include "common/rng.h"
#include "learning/fill_cache.h"
#include "learning/learning_policy.h"
#include "market/item_standing.h"
#include "market/ledger.h"
#include "market/ledger_tail.h"
#include "market/limit_settings.h"
#include "platform/platform.h"
#include "screen/screen_types.h"
#include "state/market_records.h"
#include "state/state_records.h"

namespace coinwick {

namespace test {
struct BotControllerPeer;
}  // namespace test

class AutoCalibrator;
struct BeatenOrder;
class DataController;
class FlipModel;
class LearningPolicy;
class MarketHistory;
class StateController;
class UIController;

// The fallback position of the search-results list (absolute pixels), used
// while no calibrated region is stored.
inline constexpr ScreenRegion SEARCH_RESULTS_REGION{2496, 907, 665, 577};

// What the controller reaches outside itself. Every member has a default for
// the running program; tests hand in their own clock, printer and prebuilt
// state, screen and data objects.
struct BotServices {
  // now() for stored times, monotonic() for deadlines, sleep() for every
  // pause; empty: run control's interruptible clock.
  std::shared_ptr<Clock> clock;
  // Empty: a generator seeded from the system.
  std::shared_ptr<Rng> rng;
  // Where lines go; empty: standard output (the run log).
  LinePrinter print;
  // Empty: the platform of this build.
  std::optional<platform::Platform> platform;
  // Empty: the program folder.
  std::filesystem::path program_folder;
  // Where short user-facing texts go; empty: the process's status feed.
  std::function<void(const std::string&)> status;
  // Prebuilt owned objects; each empty one is built with its defaults.
  std::shared_ptr<StateController> state;
  std::shared_ptr<UIController> ui;
  std::shared_ptr<DataController> data;
  std::shared_ptr<MarketHistory> history;
  std::shared_ptr<FlipModel> model;
  std::shared_ptr<LearningPolicy> policy;
};

class BotController : public CycleBot {
 public:
  using Services = BotServices;

  // == Construction and owned objects (bot_controller.cpp) ==

  explicit BotController(Services services = {});
  ~BotController() override;
  BotController(const BotController&) = delete;
  BotController& operator=(const BotController&) = delete;

  // The owned objects the cycle areas (and the tests' scripted neighbours)
  // work through.
  std::shared_ptr<StateController> state;
  std::shared_ptr<UIController> ui;
  std::shared_ptr<DataController> data;
  std::shared_ptr<MarketHistory> history;
  // The fill-time model and its order journal (ml/ in the data folder).
  std::shared_ptr<FlipModel> model;
  // The learning flip policy; none while it is not built.
  std::shared_ptr<LearningPolicy> policy;

  // Sleeps a uniform span between the bounds (either order), scaled by the
  // speed setting when max_sec is at most 10.
  void human_like_delay(double min_sec = 1.0, double max_sec = 3.0);
  const Json& config() const override;
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  Rng& rng() { return *rng_; }
  const std::filesystem::path& program_folder() const { return program_folder_; }
  void print(const std::string& line) const;
  // One short text for the status feed.
  void status(const std::string& text) const;
  // The learning policy's mode, and its mode and share of the buy slots.
  std::string policy_mode() override;
  Json policy_state() override;
  bool ensure_trading_post_open() override;
  bool recover_stuck_list(const std::string& why) override;
  void watch_rearm() override;
  void start_market_history() override;
  void stop_market_history() override;

  // == Gold pouch and accounting (bot_gold.cpp) ==

  static constexpr double GOLD_CACHE_MAX_AGE = 120.0;
  static constexpr double SCREEN_GOLD_TRUST_SECONDS = 600;
  static constexpr double WALLET_LAG_SECONDS = 600;
  static constexpr int GOLD_CONFIRM_ATTEMPTS = 6;
  static constexpr int GOLD_CONFIRM_READS = 2;
  static constexpr double GOLD_CONFIRM_GAP = 0.8;
  static constexpr double GOLD_REUSE_SECONDS = 600;
  static constexpr double WALLET_QUIET_SECONDS = 900;

  // Gold never spent (the setting gold_reserve).
  double gold_reserve() const override { return gold_.reserve; }
  std::optional<std::int64_t> refresh_gold(bool force = true) override;
  std::optional<std::int64_t> read_gold_on_screen();
  std::optional<std::int64_t> confirm_gold(const std::string& why = "spending", bool reuse = false);
  void record_spend(std::optional<std::int64_t> copper);
  void record_income(std::optional<std::int64_t> copper);
  std::optional<std::int64_t> get_gold_copper();
  std::optional<double> get_gold() override;
  bool has_gold_reserve(std::optional<double> reserve = std::nullopt);
  std::optional<std::int64_t> headroom_copper(std::optional<double> reserve = std::nullopt);
  bool is_at_gold_cap();
  std::optional<std::int64_t> spending_ceiling(std::optional<double> reserve = std::nullopt);

  // == Trading-post tabs and the results region (bot_tabs.cpp) ==

  bool ensure_tab(const std::string& tab_name);
  bool unstick_list();
  std::optional<std::string> sync_tab_state();
  ScreenRegion results_region();

  // == Start-up checks and calibration (bot_startup.cpp) ==

  bool startup(bool force_calibration = false) override;
  bool check_window();
  bool check_match_health();
  bool auto_calibrate(bool force = false);

  // == Pacing, dashboard timer, item-action tally, failure cooldowns (bot_pacing.cpp) ==

  static constexpr double DASHBOARD_EVERY = 3600;
  static constexpr double COOLDOWN_MAX_SECONDS = 21600;
  // Cooldown by failures in a row; the smallest key starts the cooldowns.
  static const std::map<std::int64_t, double> COOLDOWN_SECONDS;
  static const Json& BREAK_DEFAULTS();
  static const Json& OVERNIGHT_DEFAULTS();

  ItemTally take_item_tally() override;
  std::vector<std::string> pending_work() override;
  std::pair<double, double> break_range(bool busy) override;
  Json overnight_settings() override;
  // The dashboard's path when it wrote one.
  std::optional<std::filesystem::path> write_dashboard_if_due(bool force);
  void maybe_write_dashboard(bool force) override { write_dashboard_if_due(force); }
  // Writes the dashboard page with the item tiers of the standing and gives
  // its path; errors reach the caller.
  virtual std::filesystem::path write_dashboard();

  // == Idle waiting and anti-AFK actions, game waits, UI reset (bot_idle.cpp) ==

  static constexpr double IDLE_POLL_SECONDS = 15;
  static constexpr double DELIVERY_POLL_SECONDS = 5;
  static constexpr double DELIVERY_WAKE_COOLDOWN = 300;
  static constexpr double GAME_WAIT_MINUTES = 15;
  static constexpr double GAME_POLL_SECONDS = 15;
  static constexpr double SESSION_SETTLE_SECONDS = 30;
  static const std::vector<std::string> ANTI_AFK_TABS;
  static const Json& ANTI_AFK_DEFAULTS();

  Json anti_afk_settings() const;
  std::string idle_between_cycles(double min_sec = 60, double max_sec = 300) override;
  bool anti_afk_tick();
  bool perform_anti_afk_actions();
  void recover_ui() override;
  bool game_available() override;
  // `deadline`: a monotonic time of the bot's clock, or none (0 counts as none).
  bool wait_for_game(std::optional<double> deadline = std::nullopt) override;
  bool wait_for_game_session() override;

  // == Flip planning: tier settings, turnover fallback, the flip plan, the
  //    rotation order, the fill-time model's training (bot_flip_plan.cpp) ==

  // The age up to which the training reuses the cached full fill records.
  static constexpr double FULL_FILLS_MAX_AGE = FillRecordsCache::FULL_FILLS_MAX_AGE;
  // The flip tier settings' defaults; a fresh copy on every call.
  static Json FLIP_TIER_DEFAULTS();

  // The names a flip plan buys, in buying order, and the rotation names it
  // left out, in rotation order.
  struct FlipPlanOrder {
    std::vector<std::string> ordered;
    std::vector<std::string> rejected;
  };

  // The `flip_tiers` settings over their defaults.
  virtual Json flip_settings();
  virtual double stale_hours_for(const std::string& name);
  virtual std::int64_t open_big_orders();
  // Orders the rotation by the turnover ranking and stores it; the names
  // that failed the supply/demand filter (none when prices were unreadable,
  // and then the rotation stays as it was).
  virtual std::set<std::string> rank_rotation(const std::vector<std::string>& rotation);
  // Replaces the flip plan; none (and nothing changed or printed) when no
  // market snapshot could be read. `overnight`: sized for the night's fills
  // and asking the overnight extra return.
  virtual std::optional<FlipPlanOrder> plan_flips(const std::vector<std::string>& rotation, bool overnight);
  // The records trained on; none when the trade history was unreadable.
  virtual std::shared_ptr<const FillRecords> train_flip_model();
  // The account's fills back to the journal's start, reused while at most
  // `max_age` seconds old (none: FULL_FILLS_MAX_AGE); none when unreadable.
  virtual std::shared_ptr<const FillRecords> full_fill_records(std::optional<double> max_age = std::nullopt);

  // == The learning policy's share of the buy slots (bot_policy.cpp) ==

  // The age up to which the learning policy's tick reuses the full fills.
  static constexpr double POLICY_FILLS_MAX_AGE = 1800;
  // How many picks the shadow line shows.
  static constexpr std::size_t SHADOW_PICKS_SHOWN = 3;

  // Starts a learning run on the policy's own thread when one is due.
  void policy_tick() override;

  // == Buy cycle and buying one item (bot_buy.cpp) ==

  static constexpr int MAX_CONSECUTIVE_FAILURES = 3;
  static constexpr int MAX_UNAFFORDABLE_IN_A_ROW = 5;
  // The most orders one buy cycle may place, whatever the settings say.
  static constexpr int MAX_PURCHASES_PER_CYCLE = 1000;
  static constexpr double RESCRAPE_IDLE_HOURS = 2.0;
  static constexpr double LIVE_ASK_SET_ASIDE = 3600;
  // Two orders at one price clicked this close can each read as made at the
  // other's click.
  static constexpr double BACK_TO_BACK_SECONDS = 2 * pending_match::CLICK_SLACK;
  static constexpr double WRONG_ITEM_SET_ASIDE = 604800;

  TradingCycleResult run_trading_cycle(int max_purchases, bool overnight) override {
    return run_trading_cycle(max_purchases, overnight, 1, 250);
  }
  TradingCycleResult run_trading_cycle(int max_purchases, bool overnight, int undercut_steps, int max_quantity);
  virtual BuyResult search_and_buy_item(const std::string& item_name, int undercut_steps = 1, int max_quantity = 250);

  // == Portfolio rules (bot_portfolio.cpp) ==

  static const Json& PORTFOLIO_DEFAULTS();
  static constexpr std::int64_t HISTORY_EXTRA_ITEMS = 100;
  static constexpr double HISTORY_MERGE_EVERY = 3600;

  struct PriorityKey {
    int rank = 2;
    double neg_daily = 0.0;
    std::string name;
    auto operator<=>(const PriorityKey&) const = default;
  };

  virtual Json portfolio_settings();
  // The standing of every item with a counted sale, kept max_age seconds.
  const StandingMap& item_standing(double max_age = 120);
  // "core", "proven" or "explore".
  virtual std::string tier_of(const std::string& name);
  PriorityKey priority_key(const std::string& name);
  bool gold_is_idle();
  double core_budget_boost(const std::string& name);

  // == Delivery collection and the inventory sync (bot_delivery.cpp) ==

  static constexpr double DELIVERY_API_LAG = 900;
  static constexpr double INVENTORY_SYNC_INTERVAL = 120.0;
  static constexpr double INVENTORY_API_LAG = 900;
  static constexpr int RECOVER_DAYS = 14;

  struct Discounted {
    ItemUnits items;
    std::int64_t coins = 0;
    bool blind = false;
    std::string stale;
  };

  bool run_take_all_cycle() override;
  void sync_collected_with_inventory(bool force) override { sync_inventory(force); }
  // True when it changed an entry of the collected items.
  bool sync_inventory(bool force = false);
  virtual bool collect_cancel_refund(std::int64_t refund_copper = 0, double settle = 1.5);

  // == Selling (bot_sell.cpp) ==

  static constexpr std::int64_t SELL_UNDERCUT_COPPER = 5;
  static constexpr int PAGE_SELL_MAX = 15;
  static constexpr double HELD_RETRY_SECONDS = 1800;
  static constexpr int BAG_SCAN_MAX_SEARCHES = 6;
  static constexpr double BAG_CHECK_MAX_AGE = 10800;
  static constexpr double BAG_RETRY_AFTER = 1800;
  static const Json& LISTING_DEFAULTS();

  struct BagCandidates {
    std::vector<std::string> names;
    ItemUnits units;
    ItemUnits bags;
  };

  int run_sell_cycle() override { return run_sell_cycle(std::nullopt); }
  int run_sell_cycle(std::optional<std::int64_t> undercut_steps, int max_sell_attempts = 5);
  // The least a listing of `units` (0: every unit held) may ask a unit:
  // what covers the cost after fees of the latest buy, and of the units
  // being listed (the ledger's held lots, oldest first, after the units the
  // bot's listings already hold), whichever is higher. Where the listing
  // may hold units not yet in the books (more than the books hold, or
  // `in_bags`, the item's units in the bags, above what the books hold
  // unsold), also what covers the dearest of the bot's buy orders that can
  // have delivered them.
  std::optional<std::int64_t> sell_floor_copper(const std::string& item, std::int64_t units = 0,
                                                std::optional<std::int64_t> in_bags = std::nullopt);
  // Units of an item the bot can account for as its own and not yet on
  // sale: the ledger's held lots less the units on the bot's listings and
  // those its listings sold that the money tally has not booked yet.
  // Without a readable ledger it accounts for none.
  std::int64_t own_unlisted_units(const std::string& item);
  // Units on the bot's recorded listings of an item.
  std::int64_t listed_units(const std::string& item);
  static std::int64_t no_loss_price(double cost);
  std::optional<ScreenRegion> sell_list_region();
  int listing_seller_row(const std::string& item, const std::optional<ItemMarketPrice>& market,
                         std::int64_t listing_units = 0, std::optional<std::int64_t> in_bags = std::nullopt);

  // == Standing buy-order upkeep: reprice pass, set-asides, the live-price
  //    gate (bot_upkeep.cpp); low-traction check (bot_stale.cpp) ==

  // Any bid above the bot's is outbid: a 1c chase costs 1c.
  static constexpr std::int64_t REPRICE_MARGIN = 1;
  static constexpr std::int64_t MAX_REPRICES_PER_ORDER = 3;
  static constexpr int MAX_UNCHASED_CANCELS = 5;
  static constexpr double UNCHASED_SET_ASIDE = 21600;
  static constexpr double PENDING_RELIST_MAX_AGE = 21600;
  static constexpr std::int64_t PENDING_RELIST_MAX_ATTEMPTS = 3;
  static constexpr double CORE_STALE_SET_ASIDE = 86400;
  // How long the mark of a cancel the player's order blocks stands, unless a
  // look at the live orders ends it first; past it the block is said again.
  static constexpr double FOREIGN_ORDER_SET_ASIDE = 86400;

  // What one cancel of a bot buy order takes off the book.
  struct CancelRefund {
    std::int64_t remaining = 0;
    std::int64_t refund = 0;
    std::vector<std::int64_t> prices;  // one per tracked order removed
  };

  int run_reprice_cycle() override;
  // max_reprices none: the setting max_reprices_per_pass.
  int run_reprice_cycle(std::optional<std::int64_t> max_reprices);
  void run_stale_order_cycle() override;
  // The lowest ask at which buying at buy_unit pays; none for no price or
  // when no ask in range pays.
  virtual std::optional<std::int64_t> ask_needed(std::optional<std::int64_t> buy_unit);

  // == Order outlook, best missed flip, rebalance at the cap (bot_rebalance.cpp) ==

  static const Json& REBALANCE_DEFAULTS();

  int run_rebalance_cycle() override;
  std::optional<double> order_outlook(const LiveBotOrder& order, const std::optional<MarketSnapshot>& snap,
                                      const std::optional<TrackRecord>& record,
                                      const std::optional<std::map<std::string, std::string>>& kinds);
  Json rebalance_settings();

  // == Top earners, top-earner and top-up orders (bot_idle_gold.cpp) ==

  static constexpr double TOP_EARNER_RETRY = 1800;
  // An order at a price where the bot already stands is added to an item
  // only while fewer of the bot's buy orders than this stand on it. At the
  // default order budget three orders held about 30g an item and left most
  // of the gold idle while items had room; five hold the room the sales
  // leave at a dialog and a cancel more per item.
  static constexpr std::int64_t MAX_BUY_ORDERS_PER_ITEM = 5;
  // The most units `orders` buy orders of one price hold when each holds at
  // most `per_order` and no two hold the same units (per_order, one fewer,
  // and so on): orders placed back to back at one price are told apart by
  // the units each was made with.
  static constexpr std::int64_t distinct_order_capacity(std::int64_t per_order, std::int64_t orders) {
    const std::int64_t n = std::max<std::int64_t>(0, std::min(orders, per_order));
    return n * per_order - n * (n - 1) / 2;
  }
  static constexpr int TOPUP_MAX_PER_CYCLE = 5;
  static const Json& TOP_EARNERS_DEFAULTS();

  // One item of the top-earner ranking: profit per day in copper.
  struct TopEarner {
    std::string name;
    double per_day = 0.0;
  };

  int run_topearner_cycle() override;
  int run_topup_cycle() override;
  Json top_earner_settings();
  std::vector<TopEarner> top_earners(const Json& cfg = Json());

  // == Money tally and trade ledger (bot_tally.cpp) ==

  static constexpr double TRACK_SHRINK_SALES = 3;
  static constexpr std::pair<double, double> TRACK_FACTOR_RANGE{0.5, 1.5};
  static constexpr double TRACK_TYPE_SHRINK = 8;
  static constexpr std::pair<double, double> TYPE_FACTOR_RANGE{0.75, 1.25};
  static constexpr double COMPETITION_WEIGHT = 0.12;
  static constexpr double REPRICE_WEIGHT = 0.15;
  static constexpr double MIN_RANK_FACTOR = 0.4;

  struct RealizedProfit {
    std::int64_t profit = 0, proceeds = 0, fees = 0, cost_of_sold = 0, units_sold = 0, stock_units = 0,
                 stock_cost = 0, untracked_units = 0;
  };

  void update_money_tally() override;
  std::int64_t open_listing_fees();
  // The ledger of this session's data folder, its sales summed up and those
  // of the last `recent_seconds` at least kept as they are; none when it
  // cannot be read. What was read stays in memory: each call reads only
  // what the tally appended since the last one, and hands out the same
  // ledger until the file changes (or a wider window of recent sales is
  // asked for, which reads the file again).
  std::shared_ptr<const market::LedgerBooks> read_tally_ledger(double recent_seconds = 0);
  std::optional<RealizedProfit> realized_profit();
  // The ledger's profit were the unbooked units of each held buy (its watch
  // entry or note) bought at its click: a lot the books lack must not leave
  // the bot's sales set against its later, cheaper buys and the profit above
  // the truth. None while no buy is held.
  std::optional<std::int64_t> _profit_with_held_buys();
  // The trade ledger replayed from money_tally.log; empty when there is none.
  // Never null.
  virtual std::shared_ptr<const market::LedgerBooks> tally_ledger();
  virtual TrackRecord track_record();
  virtual RankFactor rank_factor(const std::string& name, const std::optional<MarketSnapshot>& snap,
                                 const TrackRecord& record, const std::map<std::string, std::string>& kinds);

 protected:
  // == Gold (bot_gold.cpp) ==
  std::optional<std::int64_t> _teach_gold_reader_from_wallet();
  void _note_confirmed(std::int64_t copper);
  std::string _gold_text() const;
  void _note_coin_moved();

  // == Tabs (bot_tabs.cpp) ==
  // None when the list was not hung (or could not be checked); otherwise
  // whether the recovery reopened the trading post.
  std::optional<bool> _unstick();

  // == Start-up (bot_startup.cpp) ==
  // Raises IncompatibleSetup for a non-empty problem text.
  void _require(const std::optional<std::string>& problem);

  // == Pacing (bot_pacing.cpp) ==
  Json _cooldowns() const;
  std::int64_t _cooling(const std::string& kind, const std::string& name) const;
  void _note_failure(const std::string& kind, const std::string& name);
  void _note_success(const std::string& kind, const std::string& name);

  // == Idle (bot_idle.cpp) ==
  double _roll_afk_threshold();
  std::string _idle_between_cycles(double min_sec, double max_sec);
  bool _delivery_wakes_bot();

  // == Flip planning (bot_flip_plan.cpp) ==
  // Plans the rotation and fills the flip plan; the rejected names.
  virtual std::set<std::string> _order_rotation(bool overnight);
  // Holds a learning-policy pick (its entry's prediction) to the rules'
  // flip tiers and sets its tier; why it fails them, none when it passes.
  std::optional<std::string> _tier_for_pick(const MarketSnapshot& snap, FlipPlanEntry& entry);

  // == Learning policy (bot_policy.cpp) ==
  // The rotation's items, then the candidate pool's most traded ones, each
  // with a fresh snapshot and the units its budget buys.
  std::vector<PolicyCandidate> _policy_candidates();
  // Logs the policy's picks beside the rules' and, in share mode, plans the
  // policy's picks first; the rejected names for the rest of the buy cycle.
  std::set<std::string> _apply_policy(const std::set<std::string>& rejected, std::int64_t slots);

  // == The buy gate (bot_gate.cpp) ==
  // Why no new buy order may be placed for the item (its source and the
  // lists, blacklist, order budget, the market-depth filters, gold reserve,
  // portfolio limits); none when one may. `item_only` leaves out the
  // reserve and the portfolio: for an order that
  // replaces one of the bot's own (already counted, paid by its refund), and
  // for choosing candidates that the full gate meets again before their
  // order is placed. `snap` is the book the road priced on (read here when
  // not given); `cost` the copper of the order it is about to place, held to
  // the budget and the portfolio shares. `screened`: the road's own choice of
  // items already held them to the depth filters (the buy walk tries only
  // what its ranking let through).
  std::optional<std::string> _buy_gate(const std::string& name, bool item_only = false,
                                       const MarketSnapshot* snap = nullptr,
                                       std::optional<std::int64_t> cost = std::nullopt, bool screened = false);
  // Why the market filters keep the bot off this book; none when they do not.
  std::optional<std::string> _thin_market(const MarketSnapshot& snap);
  // The book as the market makes it: the bot's own `units` bid on it taken
  // off its demand, so that the depth filters never count the bot's orders
  // as the market's.
  static MarketSnapshot _book_without_own(const MarketSnapshot& snap, std::int64_t units);
  // In list mode, remembers the names the lists just gave (the loader's
  // answer, never the stored rotation): none means nothing is on the lists.
  void _note_listed_items(const std::vector<std::string>& loaded);
  bool _on_item_lists(const std::string& name);

  // == Buy cycle (bot_buy.cpp) ==
  // The buy cycle; the orders placed.
  int _buy_cycle(int max_purchases, bool overnight, int undercut_steps, int max_quantity);
  // Records the order the screen layer just placed (spend, bot order, tier,
  // the active and pending-sell marks, then the journal line); the units
  // placed.
  std::int64_t _book_buy(const std::string& name, const std::optional<FlipPlanEntry>& plan, std::int64_t quantity);
  // After the dialog's top bid disagreed with the web API's: whether, read
  // again, it is still none the API lists for the item (a line when not).
  bool _bid_still_foreign(const std::string& name);

  // == Portfolio (bot_portfolio.cpp) ==
  virtual std::vector<std::string> _tiered_order(const std::vector<std::string>& ordered);
  virtual PortfolioExposure _portfolio_exposure();
  // Why buying more of the item would break the portfolio rules; none when
  // it would not. `cost`: the order about to be placed (else the planned
  // or the usual order budget).
  virtual std::optional<std::string> _portfolio_block(const std::string& name,
                                                      std::optional<std::int64_t> cost = std::nullopt);
  // The most units at `unit` copper a new order of the item may hold
  // without the item's or its type's share of the gold in play (in
  // `_exposure`) passing the player's limits; `freed`: copper of the item's
  // own orders the new one replaces. None when the shares do not bind (the
  // portfolio switched off, no snapshot).
  std::optional<std::int64_t> _units_within_shares(const std::string& name, std::int64_t unit,
                                                   std::int64_t freed = 0);
  std::int64_t _keep_winners();
  void _note_exposure(const std::string& name, std::optional<std::int64_t> cost);
  std::int64_t _merge_history_items();

  // == Delivery (bot_delivery.cpp) ==
  Discounted _discount_collected(const ItemUnits& items, std::int64_t coins);
  void _log_collected(const std::string& name, std::int64_t count);
  std::set<std::string> _recently_delivered();

  // == Selling (bot_sell.cpp) ==
  // Whether a collected item's listing is held back below cost.
  virtual bool _held(const std::string& name);
  int _sell_from_page(std::int64_t undercut_steps);
  std::optional<SellPage> _scan_sell_page();
  ListingResult _list_from_sell_tab(const std::string& item, std::int64_t quantity, std::int64_t undercut_steps,
                                    std::optional<std::int64_t> hint = std::nullopt);
  ListingResult _list_from_sell_tab_once(const std::string& item, std::int64_t quantity,
                                         std::int64_t undercut_steps, std::optional<std::int64_t> hint = std::nullopt,
                                         bool retry = true);
  ItemUnits _bot_item_units();
  BagCandidates _bag_candidates(const BagCheck& check);
  int _list_from_bags(std::int64_t undercut_steps);

  // == Upkeep (bot_upkeep.cpp, bot_stale.cpp) ==
  // The bot's tracked orders joined with the account's live ones; none when
  // the web API could not be read.
  virtual std::optional<std::vector<LiveBotOrder>> _live_bot_orders();
  virtual void _set_aside(const std::string& kind, const std::string& name, double seconds);
  virtual bool _buy_is_profitable(const std::string& item_name, const std::optional<ItemMarketPrice>& market,
                                  int steps = 1);
  CancelRefund _group_cancel(const LiveBotOrder& order) const;
  // Forgets the cancelled orders: their tracked records go, each with its
  // journal end line, and the item is no longer marked active.
  void _book_cancel(const std::string& name, const CancelRefund& cancel);
  // The profit gate, the order budget and the spending ceiling at the unit
  // price the order dialog will place (one step above the top bid it
  // shows): the units of the order that fit there, fewer than asked when
  // the price rose (said in a line), 0 when none does (a refusal that says
  // why, starting "Refusing to <verb> '<name>'").
  std::int64_t _units_at_screen_price(const std::string& name, const std::optional<ItemMarketPrice>& market,
                                      std::int64_t unit, std::int64_t units, std::int64_t budget,
                                      std::optional<std::int64_t> ceiling, const std::string& verb);
  // how: "outbid", "exact" or "match"; empty: "outbid" for a re-placement,
  // "exact" otherwise. rest: a later order of a re-placement split over
  // several orders, placed like an added order (not counted again against
  // the reprice limit) but holding units the pass has already cancelled.
  virtual bool _replace_buy(const std::string& name, std::int64_t price, std::int64_t quantity, bool reprice = true,
                            const std::string& how = "", bool rest = false);
  virtual bool _reprice_is_profitable(const std::string& name, std::int64_t new_price);
  int _retry_pending_relists();
  bool _cancel_unchased(const BeatenOrder& entry);
  // True when the game cannot cancel the order alone (an order of the
  // player's stands on the item beside it). The block is marked ("cancel")
  // and said once; beaten: the reprice pass's entry of the outbid order,
  // which is named with its price and the bid over it, in the log and on
  // the panel. The block lasts only while it blocks: the next look at the
  // live orders that shows no order of the player's there ends it.
  bool _cancel_blocked(const LiveBotOrder& order, const BeatenOrder* beaten = nullptr);
  // Ends the blocks of items whose live buy orders are all the bot's again
  // (or gone), so the passes take them up as any other.
  void _lift_cancel_blocks(const std::vector<LiveBotOrder>& live);
  // True, with one line, when the order (or any other a cancel of its row
  // takes) is not yet tied to the bot by the game's id from an earlier
  // look: no order is cancelled on a join by time alone.
  bool _cancel_untied(const LiveBotOrder& order);
  // Starts a fresh reprice count for an item whose orders are all the top
  // bid again, or all gone; tops: the bot's highest order of each item.
  void _reset_settled_counts(const std::vector<LiveBotOrder>& tops, const std::vector<BeatenOrder>& beaten);
  bool _collect_after_cancel(std::optional<std::int64_t> refund, std::int64_t cost, double settle = 1.5,
                             const std::vector<double>& waits = {15.0});
  // The low-traction check; the number of cancels.
  int _stale_order_pass();

  // == Pending placements (bot_placements.cpp) ==
  // The screen layer's before-submit call for one placement: it notes what
  // is about to be placed in the state (on disk before the click) and hands
  // the stored record to `noted`. Booking the order drops the note; a caller
  // whose placement was refused drops it with _drop_placement_note; a stop
  // after the confirming click leaves it for a later read of the account's
  // orders to adopt, and one before it drops it too.
  std::function<void(std::int64_t, std::int64_t)> _placement_note(const std::string& name, const std::string& side,
                                                                  PlacementKind kind, std::optional<PendingPlacement>& noted,
                                                                  std::optional<std::string> tier = std::nullopt,
                                                                  bool reprice = false);
  void _drop_placement_note(std::optional<PendingPlacement>& noted);
  // For a placement cut short (a stop): drops the note when its confirming
  // click was never sent, since no order can stand behind it and a later
  // read would take a like order of the user's for it. A note whose click
  // went out stays for that read.
  void _drop_unclicked_placement_note(std::optional<PendingPlacement>& noted);
  // For a placement the screen did not report as placed: drops the note,
  // unless its submit went out and showed neither the Success panel nor an
  // error. The game may hold that order: its note stays, for a read of the
  // account's orders to book it, and stands for the order meanwhile.
  void _drop_refused_placement_note(std::optional<PendingPlacement>& noted);
  // Whether a placement of this item and side was noted and may still be
  // adopted: the game may hold that order while the web API does not list
  // it yet, so placing it again could place it twice.
  bool _placement_pending(const std::string& name, const std::string& side);
  // The item's market snapshot for an order's journal line; an empty one
  // when it cannot be read, so that no booked order lacks its line.
  MarketSnapshot _journal_snapshot(const std::string& name);
  // Books the pending placements that `live` paired with a live order, drops
  // the ones too old to be paired any more, and takes unadopted pending
  // pairs out of `live`.
  void _book_pending_placements(std::vector<LiveBotOrder>& live);
  // A live order a look took for a note is not adopted while another order
  // made after the note, filled unseen, could be the note's own.
  void _hold_doubted_adoptions(std::vector<LiveBotOrder>& live);
  // With placements pending, one read of the account's orders to adopt
  // them; nothing when none is pending.
  void _adopt_pending_placements();
  // Marks the watch entries and notes of the orders the last look could not
  // tell apart from another live order as held, with those orders' ids (one
  // line each, with item and price); lets go a held note whose candidates
  // are all gone. `live` is what that look joined.
  void _hold_unproved_orders(const std::vector<LiveBotOrder>& live);
  // Ends each hold the last look settled: the units every reading gives the
  // bot are booked from one of its orders' fills, the other fills at its
  // click are passed over as the player's, the orders left standing are the
  // player's from then on, and one line says so. A held note is booked as
  // the bot's order first. The fills counted.
  int _settle_holds();
  // Units of a buy that may be the bot's, missing from the books for good:
  // the profit stays bounded by them (as by a held buy's) within the
  // watch's age.
  void _note_unbooked_buy(const OrderKey& key, std::int64_t units, double at);

  // == Rebalance (bot_rebalance.cpp) ==
  virtual std::optional<MissedFlip> _best_unaffordable();

  // == Tally (bot_tally.cpp) ==
  // The fills counted in this update.
  int _money_tally_update();
  // Books one fill claimed for the bot: its log line, then the tally, and
  // one line saying so; a sale earns `net_at_most` at most when given. False,
  // with the claim taken back to `watch_before` and `notes_before`, when the
  // line could not be written.
  bool _count_tally_fill(const std::string& side, const std::string& name, const Json& record,
                         const std::string& key, const Json& watch_before, std::optional<Json> notes_before,
                         std::optional<std::int64_t> net_at_most);
  // For each held watch entry whose possible orders are all twins (the
  // bot's exact item, side, price and units typed, made at its click): the
  // units that every one of them gives the bot (the fewest filled on any)
  // are booked from their fills, once each; the rest stays held. The fills
  // counted.
  int _book_held_twins();
  // (key, creation time on this PC's clock) of each of the account's live
  // orders, the player's included; nothing when they could not be read.
  std::optional<std::vector<std::pair<OrderKey, double>>> _account_orders_made();
  // Appends one counted fill to money_tally.log; false (after its line) when
  // the line could not be written. The transaction key and the item's id
  // follow the eight fields when given.
  bool _log_tally(const std::string& side, const std::string& name, std::int64_t qty, std::int64_t unit,
                  std::int64_t total, std::int64_t fees, const std::string& when, const std::string& key = "",
                  std::optional<std::int64_t> item_id = std::nullopt);
  // When the bot's own fills (money_tally.log) last came, by item, side and
  // unit price (an order fills at its own price); empty when the bot has none
  // yet. The player's fills of the same items are not the bot's and never
  // count here.
  std::map<OrderKey, double> _bot_fill_times();
  void _print_money_tally();

 private:
  friend struct test::BotControllerPeer;

  // The tiers' order in the buy queue.
  static const std::map<std::string, int>& TIER_RANK();

  // == Gold (bot_gold.cpp) ==
  struct Gold {
    std::optional<std::int64_t> copper;
    double read_at = 0.0;
    double screen_read_at = 0.0;
    double confirmed_at = 0.0;
    std::optional<std::int64_t> confirmed_copper;
    std::int64_t spent_since_confirm = 0;
    double last_spend_at = 0.0;
    double last_income_at = 0.0;
    bool dialog_checked = false;
    // From the settings gold_reserve and min_buy_headroom_gold.
    double reserve = limit_settings::DEFAULT_GOLD_RESERVE;
    double min_buy_headroom = 1.0;
  } gold_;

  // == Pending placements (bot_placements.cpp) ==
  // The screen layer's count of clicks sent when the latest note was
  // written: one placement is under way at a time.
  std::int64_t clicks_at_note_ = 0;

  // == Tabs (bot_tabs.cpp) ==
  struct Tabs {
    // When false, the My Transactions tab is refused (so that a build or a
    // test can turn the tab off).
    bool transactions_enabled = true;
  } tabs_;

  // == Start-up (bot_startup.cpp) ==
  struct Startup {
    // The scale of the best tab match of the start-up check (0.8 or more).
    std::optional<double> tab_match_scale;
  } startup_;
  std::unique_ptr<AutoCalibrator> calibrator_;

  // == Pacing (bot_pacing.cpp) ==
  struct Pacing {
    double dashboard_at = 0.0;
    bool more_to_buy = false;
    bool refund_pending = false;
    std::int64_t pending_refund_copper = 0;
    // The item actions since take_item_tally last took them.
    ItemTally tally;
  } pacing_;

  // == Idle (bot_idle.cpp) ==
  struct Idle {
    std::optional<double> afk_threshold;
    double delivery_wake_at = 0.0;
  } idle_;

  // == Flip planning (bot_flip_plan.cpp, bot_policy.cpp) ==
  struct Flips {
    FlipPlan plan;
    NamedList<TurnoverInfo> turnover;
    // The last fill records read (shared with full_fills when read there).
    std::shared_ptr<const FillRecords> last_fills;
    double last_fills_at = 0.0;
    // The full fill records; replaced whole on refresh, never changed in
    // place, so the learning thread may hold an older set.
    FillRecordsCache full_fills;
    // The buy cycle running is an overnight one.
    bool overnight = false;
  } flips_;

  // == Buy cycle (bot_buy.cpp, bot_rebalance.cpp) ==
  struct Buying {
    // The last buy cycle ended at the gold cap, and no cancel freed gold since.
    bool at_gold_cap = false;
    bool idle_no_candidates = false;
    // The best flip the cap left unbought.
    std::optional<MissedFlip> missed;
  } buy_;

  // == The buy gate (bot_gate.cpp) ==
  struct Gate {
    // In list mode: the listed items, lower case.
    std::optional<std::set<std::string>> listed;
  } gate_;

  // == Portfolio (bot_portfolio.cpp) ==
  struct Portfolio {
    std::optional<StandingMap> standing;
    double standing_at = 0.0;
    double history_merged_at = 0.0;
    std::optional<PortfolioExposure> exposure;
  } portfolio_;

  // == Selling (bot_sell.cpp) ==
  struct Selling {
    std::map<std::string, double> held_at;
    std::set<std::string> listed_this_cycle;
    std::set<std::string> attempted_this_cycle;
    std::optional<SellPage> scan;
  } sell_;

  // == Reprice pass (bot_upkeep.cpp) ==
  struct Repricing {
    // Units the top-earner road would have added to an item beside orders
    // that still have room: the item's next re-placement takes them on, so
    // they cost no order of their own. Written afresh by every top-earner
    // pass.
    struct Waiting {
      std::int64_t units = 0;
      // The idle gold the road leaves alone, which these units may not use.
      double keep = 0.0;
    };
    std::map<std::string, Waiting> waiting;
    // Items whose outbid order was named as held beside the player's order,
    // until that block ends.
    std::set<std::string> held_said;
    // The bound on what an item holds (its cap of orders, each within the
    // order budget) has been named this session.
    bool bound_said = false;
  } reprice_;

  // == The collected log (bot_delivery.cpp) ==
  // What was read of it: when each item was collected, by time; only what
  // was appended since the last look is read, in parts of a bounded size.
  // Saved beside the log, so that the next session reads on from there.
  struct CollectedLog {
    FileTail file;
    std::multimap<double, std::string> collected;
    bool restored = false;
    SaveTiming saves;
  } collected_log_;
  void take_up_collected_log(const std::filesystem::path& saved);
  void save_collected_log(const std::filesystem::path& saved);

  // == Money tally and trade ledger (bot_tally.cpp) ==
  struct LedgerBook;
  std::shared_ptr<LedgerBook> ledger_book_;
  // The book as the last session saved it, at the first look (held under
  // its lock); saved again when it is due.
  void take_up_ledger_book(LedgerBook& book);
  void save_ledger_book(LedgerBook& book);
  // The ledger's profit with the held buys in it, read on from the last
  // cycle's while the held buys stay the same (bot thread only).
  std::optional<market::LedgerProfitWith> held_buys_ledger_;

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Rng> rng_;
  LinePrinter print_;
  platform::Platform platform_;
  std::filesystem::path program_folder_;
  std::function<void(const std::string&)> status_;
};

}  // namespace coinwick
