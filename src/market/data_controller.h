#pragma once
// DataController: the bot's gateway to the game's web API (with the account
// key), to the game's MumbleLink block and to the trading-post statistics
// sites, and the holder of the session's settings. One class, declared here
// grouped by area and defined in one source file per area:
//   data_controller.cpp  construction, settings, data-folder files, item-id cache
//   data_api.cpp         the web API client and item-name folding
//   data_account.cpp     paged orders and history, live bot orders, beaten orders
//   data_items.cpp       wallet, item ids, order books, item names and types,
//                        current buy orders and the delivery box
//   data_mumble.cpp      the MumbleLink reader and the played character
//   data_bags.cpp        bag inventory counts
//   data_rules.cpp       the trade rules that read the settings or the market
//                        (the pure rules are free functions in trade_rules.h)
//   data_sourcing.cpp    item sourcing: the gw2tp scrape, user item lists,
//                        gw2bltc lists and the item rotation
// Public: the operations by area, then the few fields other parts read by
// name. Protected: the internal steps. Private: one state struct per area.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/console.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "common/rng.h"
#include "market/http_client.h"
#include "market/trade_fees.h"
#include "market/trade_rules.h"
#include "platform/platform.h"
#include "state/market_records.h"
#include "state/mumble_link.h"
#include "state/state_records.h"

namespace coinwick {

class StateController;

namespace test {
struct DataControllerPeer;
}  // namespace test

namespace market {
// Brings typographic dashes, quotes, primes, the ellipsis and the no-break
// space to ASCII and drops every other character outside printable ASCII
// (accented letters included), so that names from the web API, the id cache,
// scraped pages and list files compare equal. No trimming, no case change.
// (The screen layer folds what it reads with a table of its own.)
std::string fold_punctuation(const std::string& text);
}  // namespace market

// One entry of the web API's current-order or history lists, exactly as the
// web API sent it (id, item_id, price, quantity, created, purchased, ...).
using TransactionRecord = Json;
// The web API's delivery box as sent: "coins" and "items" ([{id, count}]).
using DeliveryBox = Json;
// Units per item name, in the order each name was first met.
using ItemCounts = ItemUnits;
// Query parameters and request headers, in the order they are sent.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// History back to a point in time. `complete` is false when the read stopped
// before reaching that point (a later page failed, or the page bound ended
// it), so a caller never takes a part for the whole.
struct HistoryRead {
  std::vector<TransactionRecord> records;
  bool complete = true;
};

// The account's fills by the order they filled: (key, the order's creation
// second on the game's clock) -> units, and (key, the fill's id) -> units
// (where the history names a fill by its order's id, that order's own).
struct OrderFills {
  std::map<std::pair<OrderKey, double>, int64_t> by_second;
  // (key, the order's creation second, the fill's id) -> units.
  std::map<std::tuple<OrderKey, double, int64_t>, int64_t> by_id;
};

// A held order whose hold a look ended: every order it was held against is
// gone, or those gone gave it no more than the ones standing (whose later
// fills cannot raise the fewest), or its click is a day old.
struct HoldSettlement {
  BotOrder order;
  // The units every reading gives the bot: the fewest any of those orders
  // could have given it.
  int64_t units = 0;
  // Each of those orders as (its creation second on the game's clock, the
  // units it gave, were it the bot's).
  std::vector<std::pair<double, int64_t>> candidates;
  // The ids of those left standing: the player's from now on.
  std::vector<int64_t> given_up;
};

// A bot order that a rival has beaten, with the price to re-place it at.
struct BeatenOrder {
  LiveBotOrder order;
  int64_t rival = 0;
  int64_t gap = 0;
  int64_t new_price = 0;
};

// What the controller reaches outside itself; every member has a default
// for the running program, and tests replace them.
struct DataControllerServices {
  // The program folder; empty: app_paths::project_root().
  std::filesystem::path program_folder;
  // The root of the game's web API version 2, without a final "/".
  std::string base_api = "https://api.guildwars2.com/v2";
  // Its sleep() is the wait between tries; empty: run control's
  // interruptible clock (pause and stop honoured on the bot thread).
  std::shared_ptr<Clock> clock;
  // Where lines go; empty: standard output (the run log).
  LinePrinter print;
  // The MumbleLink block's road; empty: the platform's.
  std::shared_ptr<platform::SharedMemory> shared_memory;
  // The statistics sites, scheme and host without a final "/" (tests point
  // them at 127.0.0.1).
  std::string gw2tp_base = "https://www.gw2tp.com";
  std::string gw2bltc_base = "https://www.gw2bltc.com";
  std::string datawars2_base = "https://api.datawars2.ie";
  // Starts one worker thread of the bag read; empty: std::thread. Throws
  // std::system_error when the system has no thread to give.
  std::function<std::thread(std::function<void()>)> start_thread;
  // Whether a stop is requested, asked on any thread during web requests
  // and the waits between their tries; empty: run control's stop, by key,
  // button or signal (stop_pending).
  std::function<bool()> stop_requested;
};

class DataController {
 public:
  using Services = DataControllerServices;

  // == Construction and settings (data_controller.cpp) ==
  // Reads config.json once and loads the item-id cache. Both paths are
  // relative to the program folder (an absolute path stays as given).
  // Throws (IoError, JsonParseError) when config.json exists but cannot be
  // read or parsed.
  explicit DataController(const std::filesystem::path& config_path = "config.json",
                          const std::filesystem::path& data_dir = "data", Services services = {});
  DataController(const DataController&) = delete;
  DataController& operator=(const DataController&) = delete;

  // The data folder (under the program folder), where the session's files live.
  const std::filesystem::path& data_dir() const { return settings_.data_dir; }

  // == Web API client (data_api.cpp) ==
  static constexpr double API_TIMEOUT = 20;
  static constexpr int API_RETRIES = 1;
  static constexpr double API_RETRY_WAIT = 2.0;
  static constexpr double API_RATE_LIMIT_WAIT = 10.0;

  // == Paged orders and history, live bot orders (data_account.cpp) ==
  static constexpr int CURRENT_PAGE_SIZE = 200;
  static constexpr double WATCH_MATCH_SLACK = 900;
  static constexpr int CURRENT_MAX_PAGES = 20;
  static constexpr int HISTORY_PAGE_SIZE = 200;
  // A history read goes back at most this many pages.
  static constexpr int HISTORY_MAX_PAGES = 50;
  // The bound of a read of the fill records' whole window, which follows
  // every page the web API announces: only a read that pages announce
  // nothing for stops here (a million fills), so a busy account's window is
  // never cut short for its size.
  static constexpr int HISTORY_WINDOW_MAX_PAGES = 5000;
  static constexpr double HISTORY_CACHE_SECONDS = 60;

  std::optional<std::vector<TransactionRecord>> get_account_buy_orders();
  std::optional<std::vector<TransactionRecord>> get_account_sell_offers();
  // side: "buys" or "sells". The first history page, kept for 60 s.
  std::optional<std::vector<TransactionRecord>> get_transaction_history(const std::string& side);
  std::vector<TransactionRecord> get_buy_history();
  std::vector<TransactionRecord> get_sell_history();
  // Fills purchased at or after since_iso, newest first; nullopt when the
  // first page fails. At most `max_pages` pages.
  std::optional<HistoryRead> get_history_since(
      const std::string& side, const std::string& since_iso,
      const std::function<bool(const TransactionRecord&)>& stop_at = {}, int max_pages = HISTORY_MAX_PAGES);
  // The tracked orders still standing, joined with the account's live ones;
  // nullopt when the current orders or their item names cannot be read.
  // Candidates of pending placements are paired last, each with the earliest
  // live order of its key that pending_placement_takes accepts.
  std::optional<std::vector<LiveBotOrder>> get_live_bot_orders(const std::vector<BotOrder>& tracked);
  // The tracked orders the last get_live_bot_orders could not tell apart
  // from another live order (the player's at the same item, side and price,
  // made as near the click): joined with none, so nothing acts on them.
  const std::vector<BotOrder>& held_bot_orders() const { return held_orders_; }
  // The tracked orders the last get_live_bot_orders proved to be an order
  // that filled out unseen (its fills and none of another's make up the
  // units typed): each with `order_created` set to that order's creation
  // on the game's clock, joined with no live order.
  const std::vector<BotOrder>& filled_out_bot_orders() const { return filled_out_orders_; }
  // The orders held before that the last get_live_bot_orders looked at
  // long enough after their clicks, with what it found of the orders each
  // could be (BotOrder::twins).
  const std::vector<BotOrder>& twin_looks() const { return twin_looks_; }
  // The held orders whose holds the last get_live_bot_orders ended.
  const std::vector<HoldSettlement>& hold_settlements() const { return settlements_; }
  // A hold beside orders still standing that could fill on ends this long
  // after its click.
  static constexpr double HELD_SETTLE_AFTER = 86400.0;
  // An order not yet tied to the game's is proved by its fills for this
  // long after its click.
  static constexpr double PROVABLE_SPAN = 86400.0;
  // The fills of `key` whose orders were made within the click's slack of
  // `pc_click`, from the fills the looks keep (read on from where the last
  // read ended, back to `pc_since`); nullopt unless read whole.
  std::optional<std::vector<TransactionRecord>> order_fills_at(const OrderKey& key, double pc_click, double pc_since);
  std::vector<BeatenOrder> find_beaten_orders(const std::vector<LiveBotOrder>& orders,
                                              int64_t margin = 2);
  // As find_beaten_orders, but nullopt when no best price could be read, so
  // that a caller can tell "none beaten" from "not known".
  std::optional<std::vector<BeatenOrder>> read_beaten_orders(const std::vector<LiveBotOrder>& orders,
                                                             int64_t margin = 2);
  // The best buy price on each item's book that is not one of the given
  // orders of the bot's (their units taken off the levels at their prices):
  // item id -> that price, 0 where the book holds no other bid; an item
  // whose book was not read is absent. nullopt when no book could be read.
  std::optional<std::map<int64_t, int64_t>> read_rival_bids(const std::vector<LiveBotOrder>& own);
  // A web API time ("Z" read as "+00:00"; no offset: local time) as Unix
  // seconds; nullopt for a missing, empty or unreadable text.
  static std::optional<double> parse_api_time(const std::optional<std::string>& text);
  // How far the game's clock (the web API's Date) runs ahead of this PC's,
  // in seconds; nullopt until an account read has told.
  std::optional<double> game_clock_offset() const;
  // A time of the game's (an order's `created`, a fill's `purchased`) on
  // this PC's clock, where the bot's own times are kept.
  std::optional<double> to_pc_time(std::optional<double> game_time) const;
  // Beyond this the offset is named once: it is corrected, but a user may
  // want to set the clock right.
  static constexpr double CLOCK_OFFSET_WARN = 30.0;

  // == Wallet, item ids, order books, item names, buy orders, delivery box (data_items.cpp) ==
  static constexpr int64_t COIN_CURRENCY_ID = 1;

  std::optional<int64_t> get_coin_copper();
  std::optional<int64_t> get_item_id_by_name(const std::string& item_name);
  // Every item name this controller knows: the web API's spellings (by item
  // id), then the id cache's names. The screen tells look-alike names apart
  // by them.
  std::vector<std::string> known_item_names() const;
  std::optional<ItemMarketPrice> get_item_market_price(const std::string& item_name,
                                                       std::optional<int64_t> item_id = std::nullopt);
  // Every distinct id asked for -> its name, or nullopt when none is known.
  std::unordered_map<int64_t, std::optional<std::string>> get_item_names(
      const std::vector<int64_t>& item_ids);
  // Name -> type text for the names whose type is known, in first-seen order.
  std::vector<std::pair<std::string, std::string>> item_types(const std::vector<std::string>& names);
  std::unordered_map<int64_t, std::string> resolve_tradeable_names(const std::vector<int64_t>& item_ids);
  // Whether a name from outside (the web API, a site, a list file) can be
  // kept: valid UTF-8, not blank, no control characters (tabs, line breaks)
  // and at most MAX_ITEM_NAME code points. The rotation file, the ledger and
  // the state files hold one name per line or field.
  static constexpr std::size_t MAX_ITEM_NAME = 200;
  static bool usable_item_name(std::string_view name);
  std::optional<std::vector<std::string>> get_active_order_names();
  std::optional<DeliveryBox> get_delivery_box();
  std::optional<ItemCounts> get_delivery_item_counts();

  // == MumbleLink and the played character (data_mumble.cpp) ==
  static constexpr std::size_t MUMBLE_IDENTITY_OFFSET = 592;
  static constexpr std::size_t MUMBLE_IDENTITY_BYTES = 512;

  // The character name in the identity text of a block read from offset 0.
  static std::optional<std::string> parse_mumble_identity(const std::vector<std::uint8_t>& raw);
  // The played character (from the block, else the setting character_name),
  // decided at most once a minute.
  std::optional<std::string> current_character();

  // == Bag inventory counts (data_bags.cpp) ==
  static constexpr double BAG_CACHE_SECONDS = 45;
  static constexpr double CHARACTER_LIST_SECONDS = 1800;

  // Units per item name in the played character's bags (every character's
  // when that is not known) and the shared slots; names filter (trimmed,
  // lower-cased). A reading is reused for max_age seconds (none:
  // BAG_CACHE_SECONDS). nullopt when the bags could not be read.
  std::optional<ItemCounts> get_bag_counts(
      const std::optional<std::vector<std::string>>& names = std::nullopt,
      std::optional<double> max_age = std::nullopt);

  // == Trade rules: fees and the profit gate (data_rules.cpp over trade_rules.h) ==
  static constexpr double LISTING_FEE = market::LISTING_FEE;
  static constexpr double EXCHANGE_FEE = market::EXCHANGE_FEE;
  static constexpr ProfitSettings PROFIT_DEFAULTS{};

  static int64_t sale_fees(int64_t gross_copper) { return market::sale_fees(gross_copper); }
  // market::profit_settings of config.
  ProfitSettings profit_settings();
  double min_roi();
  // market::sell_undercut of config.
  int64_t sell_undercut();
  // The free rules of the same names over profit_settings() and sell_undercut().
  std::optional<double> safe_roi(std::optional<double> buy_unit, std::optional<double> lowest_sell);
  std::optional<double> safe_unit_profit(std::optional<double> buy_unit,
                                         std::optional<double> lowest_sell);
  FlipCheck flip_ok(std::optional<double> buy_unit, std::optional<double> lowest_sell,
                    double extra_roi = 0.0);

  // == Trade rules: fill velocity and tiers (data_rules.cpp) ==
  static constexpr TierSettings TIER_DEFAULTS{};

  // The account's fill statistics per item, cached until a refresh. Throws
  // (and keeps the cached table) when the history or its item names cannot
  // be read and no table was built before; with an earlier table, that one
  // is returned.
  VelocityTable build_velocity_table(bool refresh = false);
  // market::tier_settings of config; a wrong type warns once.
  TierSettings tier_settings();
  // "hot" or "normal".
  std::string item_tier(const std::string& item_name);

  // == Trade rules: order budgets and fill records (data_rules.cpp) ==
  static constexpr int64_t MIN_ORDER_COPPER = 50000;
  static constexpr int64_t MAX_ORDER_QUANTITY = 250;

  int64_t min_order_copper();
  // (budget in copper, tier).
  std::pair<int64_t, std::string> order_budget_for(const std::string& item_name);
  // Empty when either history read fails.
  std::optional<LastFillTimes> last_fill_times();
  // since: Unix seconds; empty when any read fails. A period's history is
  // read only as far back as the newest fill held from the last whole read
  // of a period starting no later.
  std::optional<FillRecords> fill_records(std::optional<double> since = std::nullopt);

  // == Trade rules: market volumes and snapshots (data_rules.cpp) ==
  static constexpr std::string_view VOLUME_PATH = "/gw2/v1/items/json";
  static constexpr std::string_view VOLUME_FIELDS =
      "id,1d_buy_sold,1d_sell_sold,7d_buy_sold,7d_sell_sold,1d_buy_listed";
  static constexpr double VOLUME_CACHE_SECONDS = 1800;
  // A record whose refresh failed is still used up to this age, then not.
  static constexpr double VOLUME_MAX_AGE_SECONDS = 3600;
  static constexpr TurnoverSettings TURNOVER_DEFAULTS{};

  std::string volume_url() const;
  // Item id -> its commerce/prices element, 200 ids a request.
  std::map<int64_t, CommercePrice> get_bulk_prices(const std::vector<int64_t>& item_ids);
  // Item id -> its traded volumes (ids ascending), 100 ids a DataWars2
  // request, each record kept VOLUME_CACHE_SECONDS and, when it cannot be
  // refreshed, used up to VOLUME_MAX_AGE_SECONDS old.
  std::map<int64_t, VolumeRecord> get_volumes(const std::vector<int64_t>& item_ids);
  MarketSnapshots market_snapshots(const std::vector<std::string>& names);
  // market::turnover_settings of config; a wrong type warns once.
  TurnoverSettings turnover_settings();

  // == Trade rules: turnover score, ranking and order quantity (data_rules.cpp) ==
  // market::score_turnover; no settings: turnover_settings().
  TurnoverScore score_turnover(const CommercePrice& prices,
                               std::optional<TurnoverSettings> settings = std::nullopt,
                               bool fast = false);
  TurnoverRanking rank_by_turnover(const std::vector<std::string>& names);
  int64_t turnover_quantity_cap(const TurnoverInfo* info);
  int64_t suggest_quantity(const std::string& item_name, int64_t max_quantity = MAX_ORDER_QUANTITY,
                           std::optional<double> price_copper = std::nullopt,
                           std::optional<int64_t> budget_copper = std::nullopt);

  // == Item sourcing: the gw2tp scrape (data_sourcing.cpp) ==
  static constexpr std::string_view GW2TP_HOST = "gw2tp.com";
  static constexpr std::string_view GW2TP_ITEM_HREF = "^/item/(\\d+)";
  static const HeaderList GW2TP_HEADERS;

  std::string gw2tp_search() const;
  std::vector<std::string> fetch_profitable_items_from_gw2tp();

  // == Item sourcing: user item lists and the item source (data_sourcing.cpp) ==
  static constexpr std::array<std::string_view, 3> ITEM_SOURCES = {"gw2tp", "lists", "both"};
  static constexpr std::string_view BLTC_HOST = "gw2bltc.com";
  // Matched against a whole link, letter case ignored.
  static constexpr std::string_view BLTC_LINK =
      "^https?://(www\\.)?gw2bltc\\.com/[a-z]{2}/tp/search(\\?\\S*)?$";
  static const std::string LISTS_README;

  static bool is_bltc_link(const std::string& text);
  std::string dw2_item_names_url() const;
  // "gw2tp", "lists" or "both".
  std::string item_source();
  std::vector<std::string> item_list_links();
  std::filesystem::path lists_dir() const;
  std::vector<std::string> read_item_lists();
  std::vector<std::string> resolve_list_names(const std::vector<std::string>& names);

  // == Item sourcing: the item rotation (data_sourcing.cpp) ==
  std::vector<std::string> load_or_fetch_rotation(StateController& state, double max_age_hours = 12,
                                                  bool force_refresh = false);
  std::set<std::string> get_buy_list_items();

  // == Item sourcing: gw2bltc lists (data_sourcing.cpp) ==
  static constexpr std::string_view BLTC_ITEM_HREF = "^/[a-z]{2}/item/(\\d+)";
  static constexpr int64_t BLTC_PAGES_DEFAULT = 4;
  static constexpr double BLTC_CACHE_SECONDS = 3600;

  std::vector<std::string> fetch_gw2bltc_list(const std::string& url,
                                              std::optional<int64_t> pages = std::nullopt);

  // == What other parts read or set by name ==
  // The whole of config.json as parsed (no defaults merged); an object.
  Json config = Json::object();
  // The normal budget of one buy order, copper; order_budget_gold replaces it.
  int64_t order_budget_copper = 100000;

 protected:
  // -- construction and settings (data_controller.cpp) --
  std::optional<std::string> _load_api_key();
  // The lines of a data-folder text file, trimmed; empty with a warning when
  // the file is missing. Read as Latin-1 when it is not UTF-8.
  std::vector<std::string> _read_file(const std::string& filename);
  // Replaces a data-folder file's content (atomically). Throws IoError.
  void _write_file(const std::string& filename, const std::string& content);
  // The item-id cache, item_ids.json: names trimmed and lower-cased -> ids.
  std::filesystem::path _name_id_path() const;
  void _load_name_ids();
  void _save_name_ids();

  // -- web API client (data_api.cpp) --
  // The pooled client of the game's web API, made on first use; safe to
  // ask for from several threads.
  HttpClient& _session();
  // One GET with one retry after a transport failure, a 429 or a 5xx (waits:
  // API_RETRY_WAIT, or Retry-After held within 1..API_RATE_LIMIT_WAIT). A
  // status of 400 or more throws HttpStatusError, a transport failure
  // HttpError (both on the last try); timeout 0 means API_TIMEOUT; no
  // session means a one-off connection. A stop during a wait passes through.
  HttpResponse _get(const std::string& url, const QueryParams& params = {},
                    const HeaderList& headers = {}, double timeout = 0,
                    HttpClient* session = nullptr, const std::string& what = "");
  // One endpoint of the web API with the account key: the parsed JSON, or
  // nullopt after an "API Error (<endpoint>): ..." line (JSON null: nullopt
  // without a line). `error_status`, when given, gets the HTTP status of a
  // failed answer (0 for any other failure).
  std::optional<Json> _call_api(const std::string& endpoint, const QueryParams& params = {},
                                long* error_status = nullptr);

  // -- paged orders and history (data_account.cpp) --
  std::optional<std::vector<TransactionRecord>> _call_api_all_pages(const std::string& endpoint);
  std::optional<std::vector<TransactionRecord>> _read_all_pages(const std::string& endpoint,
                                                                bool quiet = false);

  // -- item ids and names (data_items.cpp) --
  // As get_item_names; `complete` is set false when a lookup request failed,
  // so a caller can tell "no name" from "could not ask".
  std::unordered_map<int64_t, std::optional<std::string>> _item_names(
      const std::vector<int64_t>& item_ids, bool& complete);
  // Points the name's key at `id` in the item-id cache. A key that names
  // another item moves only to an item that can be traded: a bound twin of
  // the same name never takes it over.
  void _claim_name(const std::string& name, int64_t id);
  // The name of one items record, or none when it has none or one that
  // usable_item_name refuses (said in one line).
  std::optional<std::string> _record_name(int64_t id, const Json& record);
  // The silent lookup of the item-id cache: as given, then folded.
  std::optional<int64_t> _cached_item_id(const std::string& name) const;
  // An item id from a JSON value (number or decimal text); throws ParseError.
  static int64_t _item_id_value(const Json& value);

  // -- MumbleLink (data_mumble.cpp) --
  // The first `size` bytes of the game's "MumbleLink" block (read_mumble_link,
  // which the screen layer's guards use directly).
  static MumbleRead _read_mumble_link(platform::SharedMemory& memory, std::size_t size) {
    return read_mumble_link(memory, size);
  }

  // -- bags (data_bags.cpp) --
  std::optional<ItemCounts> _read_all_bags();
  // _read_all_bags; a failed read of the played character falls back to
  // every character once.
  std::optional<ItemCounts> read_bags(bool may_fall_back);
  // _call_api on each endpoint (none: no request, no answer) from at most
  // 8 worker threads; answers in endpoint order. A worker's exception is
  // raised here after every worker has ended. nullopt (with a line) when a
  // worker could not be started: the ones started are joined first.
  std::optional<std::vector<std::optional<Json>>> _call_api_parallel(
      const std::vector<std::optional<std::string>>& endpoints);

  // -- trade rules (data_rules.cpp) --
  // Hours from an entry's created to its purchased, at least 0.
  static std::optional<double> _fill_hours(const Json& entry);
  // market::is_fast.
  static bool _is_fast(const FillStats* stats, double max_hours = 6.0, int64_t min_fills = 2);
  // market::is_hot; no settings: tier_settings().
  bool _is_hot(const FillStats* stats, std::optional<TierSettings> settings = std::nullopt);
  // "123g 45s 67c".
  static std::string _copper(double c);
  // A hand-edited setting whose value has the wrong type is replaced by its
  // default; the first time per key and session this prints one warning.
  void _setting_fallback(const std::string& key, const Json& value, const std::string& default_text);
  // market::number_setting, warning through _setting_fallback.
  void _number_setting(const Json& section, const char* section_name, const char* key, double& target);

  // -- item sourcing (data_sourcing.cpp) --
  void _scrape_gw2tp(std::vector<std::string>& items, int64_t pages, const QueryParams& params,
                     const std::string& label = "page");
  std::vector<std::string> _canonicalize_scraped_names(const std::vector<std::string>& items);
  void _remember_scraped_id(const std::string& item_name, const std::string& href);
  std::vector<std::string> _gw2tp_rotation(StateController& state, double max_age_hours = 12,
                                           bool force_refresh = false);
  std::vector<std::string> _list_rotation(StateController& state);
  // The link's English result list from its first page, on `site_base`
  // (the configured gw2bltc address, https): the link's own scheme and host
  // only name the site.
  static std::string _bltc_base_link(const std::string& url, const std::string& site_base);

 private:
  friend struct test::DataControllerPeer;

  void print(const std::string& line) const;
  // _setting_fallback as the free rules' way to tell of a wrong type.
  market::WrongSetting wrong_setting();

  Services services_;

  // Construction and settings.
  struct SettingsFile {
    std::filesystem::path path;
    std::filesystem::path data_dir;
    std::optional<std::string> api_key;
    // The keys whose wrong type has been warned of this session.
    std::set<std::string> warned;
  } settings_;

  // The item-id cache, item_ids.json.
  struct ItemIdCache {
    // Names trimmed and lower-cased -> ids.
    std::map<std::string, int64_t> name_to_id;
    // Set when item_ids.json could not be read and stays in place: saving
    // would destroy the ids it holds.
    std::optional<std::string> save_blocked;
  } ids_;

  // The web API client.
  struct WebApi {
    // The root of version 2, without a final "/".
    std::string base;
    // {"Authorization": "Bearer <key>"} when there is a key, else empty.
    HeaderList headers;
    std::mutex mu;
    std::unique_ptr<HttpClient> client;
  } api_;

  // Samples of the game's clock against this PC's, from the Date of the
  // account reads. The median of the latest few stands: one slow answer
  // does not move it.
  struct GameClock {
    mutable std::mutex mu;
    std::vector<double> samples;
    bool warned = false;
  } game_clock_;
  std::vector<BotOrder> held_orders_;
  std::vector<BotOrder> filled_out_orders_;
  std::vector<BotOrder> twin_looks_;
  std::vector<HoldSettlement> settlements_;
  // The account's fills the looks at the bot's orders weigh, both sides,
  // since the span's start (the game's clock, as the web API writes it):
  // read whole once, then on from the newest fill at each look, and let go
  // as the span's start moves on.
  struct OrderFill {
    OrderKey key;
    double created = 0;  // the order's creation, on the game's clock
    int64_t id = 0, item_id = 0, units = 0;
    std::string created_text, purchased;
  };
  struct OrderFillCache {
    std::string since;  // empty: nothing read
    // How far back each reader asked (the game's clock), and when.
    std::map<std::string, double> asked;
    std::array<std::optional<int64_t>, 2> newest;  // buys, sells
    std::array<std::deque<OrderFill>, 2> fills;   // newest first
    std::array<std::set<int64_t>, 2> ids;
    // When a whole span last failed to read, and when the fills were last
    // brought up to date (monotonic seconds).
    double failed_at = -std::numeric_limits<double>::infinity();
    double read_at = -std::numeric_limits<double>::infinity();
  } order_fills_;
  // A span that could not be read whole is tried again after this long.
  static constexpr double ORDER_FILLS_RETRY = 3600.0;
  // What a reader reached back to is kept this long after it last asked.
  static constexpr double ORDER_FILLS_KEEP = 86400.0;
  // The held orders' bookings in one tally update weigh the fills one read
  // brought up to date.
  static constexpr double ORDER_FILLS_FRESH = 1.0;
  // Brings the fills up to date back to `pc_since` (this PC's clock), unless
  // they were brought up to date less than `fresh_for` seconds ago; false
  // unless both sides and every item name were read whole.
  bool _read_order_fills(double pc_since, double fresh_for = 0);
  // Units filled per order of the account since `pc_since`, by item, side,
  // price and the order's creation second on the game's clock, and by the
  // fills' own ids; nullopt unless both sides were read whole.
  std::optional<OrderFills> _filled_by_order(double pc_since);
  void _note_game_time(const HttpResponse& response, double sent_at, double received_at);

  // The first history page per side: (read at, records).
  struct HistoryPages {
    std::unordered_map<std::string, std::pair<double, std::vector<TransactionRecord>>> pages;
  } history_;
  // The fills of the last whole period read, per side ("buys", "sells"),
  // newest first as the web API sent them: each one's completion text, and
  // its record unless its item has no name, kept compact (the name as its
  // number in fill_names_, the times as seconds, the completion texts one
  // after another in one text of the side's). With the period's start.
  struct HeldFill {
    std::uint32_t purchased_from = 0, purchased_size = 0;  // the completion text, in the side's texts
    std::uint32_t name = 0;  // fill_names_ number + 1; 0: no record
    bool has_created = false, has_purchased = false, has_item_id = false;
    std::int64_t price = 0, item_id = 0;
    double created = 0, purchased_at = 0;
  };
  // A completion text that is its time as the web API writes times
  // ("2025-03-02T10:20:30+00:00") is not kept: it is written again from the
  // time when asked for. Any other text is kept as it came.
  struct HeldSide {
    static constexpr std::uint32_t WRITTEN_FROM_TIME = 0xFFFFFFFF;
    std::vector<HeldFill> fills;
    std::string texts;
    // The greatest completion text of `fills`, kept as they are added.
    std::string newest;
    static std::string time_text(double at) { return format_utc_time(at, "%Y-%m-%dT%H:%M:%S+00:00"); }
    std::string purchased(const HeldFill& fill) const {
      if (fill.purchased_size == WRITTEN_FROM_TIME) return time_text(fill.purchased_at);
      return texts.substr(fill.purchased_from, fill.purchased_size);
    }
    void add(HeldFill fill, std::string_view purchased) {
      if (fill.has_purchased && purchased.size() == 25 && time_text(fill.purchased_at) == purchased) {
        fill.purchased_size = WRITTEN_FROM_TIME;
      } else {
        append_text(fill, purchased);
      }
      keep(fill, purchased);
    }
    // A fill of another side whose completion text is `purchased`, in the
    // form it was held in there.
    void add_held(HeldFill fill, std::string_view purchased) {
      if (fill.purchased_size != WRITTEN_FROM_TIME) append_text(fill, purchased);
      keep(fill, purchased);
    }

   private:
    void append_text(HeldFill& fill, std::string_view purchased) {
      fill.purchased_from = static_cast<std::uint32_t>(texts.size());
      fill.purchased_size = static_cast<std::uint32_t>(purchased.size());
      texts.append(purchased);
    }
    void keep(const HeldFill& fill, std::string_view purchased) {
      if (purchased > newest) newest = purchased;
      fills.push_back(fill);
    }
  };
  struct HeldFills {
    std::string since;
    std::unordered_map<std::string, HeldSide> sides;
  };
  std::optional<HeldFills> held_fills_;
  // The item names of the fills held, each once, by number, shared with
  // the fill records handed out; only grows, by the items the account traded.
  NameShare fill_names_;

  // What the web API told of item ids.
  struct ItemLookups {
    std::unordered_map<int64_t, std::optional<std::string>> names;
    std::unordered_map<int64_t, std::string> types;
    // Ids whose record says the item is bound (never on the trading post).
    std::set<int64_t> bound;
  } items_;

  // The played character.
  struct PlayedCharacter {
    // (decision time, name or none).
    std::optional<std::pair<double, std::optional<std::string>>> decided;
    // The last name announced; empty text before the first, none after a
    // failure was announced.
    std::optional<std::string> said = std::string();
  } character_;

  // Bag inventory.
  struct BagReads {
    // (read at, counts).
    std::optional<std::pair<double, ItemCounts>> last;
    // (listed at, the account's characters).
    std::optional<std::pair<double, std::vector<std::string>>> characters;
    bool warned_all_chars = false;
  } bags_;

  // The fill velocity table.
  struct Velocity {
    std::optional<VelocityTable> table;
    // Why the last build failed with no table to fall back on; until the
    // next refresh, callers get that failure again without another history
    // read.
    std::optional<std::string> failure;
  } velocity_;

  // Traded volumes: item id -> (fetch time, record); empty until the first
  // get_volumes.
  struct Volumes {
    std::optional<std::map<int64_t, std::pair<double, VolumeRecord>>> records;
  } volumes_;

  // Item sourcing.
  struct Sourcing {
    // The gw2bltc links of the last list read.
    std::vector<std::string> list_links;
    // The scrape in progress: a link's label -> the item id its address
    // names. Only a candidate: the web API says what the id is called.
    std::map<std::string, int64_t> scraped_ids;
    // (link as passed, pages) -> (stored at, names).
    std::map<std::pair<std::string, int64_t>, std::pair<double, std::vector<std::string>>> bltc_pages;
    // The pauses between result pages.
    Rng rng;
  } sourcing_;
};

}  // namespace coinwick
