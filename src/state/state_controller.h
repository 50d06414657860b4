#pragma once
// StateController: everything the bot remembers between cycles and runs, held
// as one JSON object in memory (the seen transaction keys apart, compact) and
// mirrored after every change into bot_state.json (whole file, atomic
// replace). One store per bot session, used from the bot thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "app/console.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "common/tally_key.h"
#include "state/seen_keys_file.h"
#include "state/state_records.h"

namespace coinwick {

// What the screen controller's construction and its search-box locator need
// of the store, so that a check of saved screens can hand it a plain
// in-memory map instead of a store with a file.
class UiStateStore {
 public:
  virtual ~UiStateStore() = default;
  virtual Json get(const std::string& key, const Json& default_value = nullptr) const = 0;
  virtual void set(const std::string& key, Json value) = 0;
  virtual std::optional<std::pair<int, int>> get_searchbox() const = 0;
  virtual void remember_searchbox(std::pair<int, int> coords) = 0;
  virtual std::optional<std::pair<int, int>> get_searchbox_offset() const = 0;
  virtual void remember_searchbox_offset(std::pair<double, double> offset) = 0;
};

class StateController : public UiStateStore {
 public:
  // A fill whose order was created more than this before or after a watch
  // entry's placed_at does not belong to that entry: the bot books an order
  // just after the game made it, or adopts one noted just before.
  static constexpr double TALLY_CREATED_SLACK = 900.0;
  static constexpr double TALLY_WATCH_MAX_AGE = 5184000.0;  // 60 days
  static constexpr size_t TALLY_SEEN_MAX = 20000;
  // A counted key is kept at least this long after it was marked, past the
  // web API's 90 days of history, so no later read can meet its fill
  // unmarked; the list is trimmed toward TALLY_SEEN_MAX only by keys older.
  static constexpr double TALLY_SEEN_KEEP = 95 * 86400.0;
  // A pending placement that no live order took by this age is dropped: its
  // order would have been created within pending_match::CREATED_WITHIN of
  // the note, and the web API has had as long again to show it.
  static constexpr double PENDING_PLACEMENT_MAX_AGE = 1800.0;
  // The one key beyond the default table: the state holds it only while a
  // placement is pending, so the file keeps its usual keys the rest of the
  // time.
  static constexpr const char* PENDING_PLACEMENTS_KEY = "pending_placements";
  // Held buy notes let go with units that may be the bot's left unbooked:
  // present only while there are any.
  static constexpr const char* UNBOOKED_BUYS_KEY = "unbooked_held_buys";
  // When the newest seen keys were marked: [count, time] runs, oldest
  // first, covering the last keys of `tally_seen_ids` (keys of a file
  // written before it existed are dated at their first trim). Kept after
  // the table's keys, like the pending placements.
  static constexpr const char* TALLY_SEEN_AT_KEY = "tally_seen_at";
  // The newest seen keys bot_state.json holds itself once the list is long:
  // when it would hold twice as many, the older ones go to the seen keys
  // file beside it (SeenKeysFile), so that a save costs the same however
  // many keys the tally has seen. Where that file's part ends is kept after
  // the table's keys, under TALLY_SEEN_FILE_KEY, while it holds any.
  static constexpr std::size_t TALLY_SEEN_IN_STATE = 2000;
  static constexpr const char* TALLY_SEEN_FILE_KEY = "tally_seen_file";

  // The file is <data_dir>/<filename>; the bot passes the program folder's
  // "data". Loads the file; writes nothing. Warnings go to `print`
  // (standard output when empty). A file whose content does not parse is
  // moved aside with a warning and the defaults are used; a file that cannot
  // be read at all throws IoError and is left where it is.
  StateController(std::filesystem::path data_dir, std::shared_ptr<Clock> clock,
                  const std::string& filename = "bot_state.json", LinePrinter print = {});
  ~StateController() override = default;

  const std::filesystem::path& path() const { return path_; }
  // The whole state, every default key present, in file order (a copy
  // made at the call, for tests and checks: the bot reads by key), the
  // seen keys all in their list wherever they are kept.
  const Json& state() const;
  // How many times the saves rendered the largest members of the state
  // anew, and how many times they wrote a member's text from the save
  // before, unchanged since.
  struct RenderCounts {
    std::size_t rendered = 0, reused = 0;
  };
  const RenderCounts& render_counts() const { return render_counts_; }

  // ---- store core -------------------------------------------------------
  const Json& load();
  // Writes the whole state; throws IoError, leaving the previous file intact.
  // Inside in_one_save it only notes that memory is ahead of the file.
  virtual void save();
  // Runs the steps of one booking with their writes held back, then writes
  // the state once (also when a step throws, for what the others booked).
  void in_one_save(const std::function<void()>& steps);
  // Writes the state when memory is ahead of the file; nothing otherwise.
  void save_if_unsaved() { save_if(false); }
  Json get(const std::string& key, const Json& default_value = nullptr) const override;
  // Writes nothing when the key already holds exactly this value (and no
  // earlier change still waits for a save).
  void set(const std::string& key, Json value) override;
  // The set, reset and clear operations below write the file only when they
  // changed something (or an earlier change still waits for its save).

  // ---- rotation, UI memories, item verdicts -----------------------------
  void remember_active_tab(const std::optional<std::string>& tab_name);
  void remember_searchbox(std::pair<int, int> coords) override;
  std::optional<std::pair<int, int>> get_searchbox() const override;
  void remember_searchbox_offset(std::pair<double, double> offset) override;
  std::optional<std::pair<int, int>> get_searchbox_offset() const override;
  void set_rotation(const std::vector<std::string>& items);
  // save_now false: changed in memory only, and written by the next save
  // (a walk that sends many items to the back saves once at its end).
  void reorder_rotation(const std::vector<std::string>& items, bool save_now = true);
  std::vector<std::string> get_rotation() const;
  std::optional<double> rotation_age_hours() const;
  // save_now false: taken off in memory only, for the next save (the buy
  // walk's, once the item's search has settled where it goes).
  std::optional<std::string> pop_rotation_item(bool save_now = true);
  void requeue_rotation_item(const std::string& item);
  void defer_rotation_item(const std::string& item);
  void mark_verified(const std::string& item);
  // A name that one search could not find: left out for INVALID_MARK_SECONDS
  // from its marking (a mark of unknown age counts as run out), so that a
  // bad look is not kept for good.
  static constexpr double INVALID_MARK_SECONDS = 7 * 86400.0;
  void mark_invalid(const std::string& item);
  bool is_invalid(const std::string& item) const;

  // ---- pending sells and collected items --------------------------------
  void add_pending_sell(const std::string& item);
  std::vector<std::string> get_pending_sells() const;
  void clear_pending_sell(const std::string& item);
  int64_t record_pending_sell_attempt(const std::string& item);
  int64_t pending_sell_attempts(const std::string& item) const;
  void add_collected(const std::string& item, double count = 1);
  double collected_at(const std::string& item) const;
  ItemUnits get_collected() const;
  void set_collected(const std::string& item, double count);
  void clear_collected(const std::string& item);

  // ---- bot orders --------------------------------------------------------
  std::vector<BotOrder> get_bot_orders() const;
  // placed_at: when the game was asked for the order (its confirming click);
  // none: now.
  void add_bot_order(const std::string& name, const std::string& side, double price,
                     double quantity, std::optional<double> placed_at = std::nullopt);
  bool remove_bot_order(const std::string& name, const std::string& side, double price);
  std::vector<BotOrder> order_candidates() const;
  std::vector<std::string> adopt_bot_orders(const std::vector<LiveBotOrder>& live);
  // live: the number of live orders per order key (the n oldest stored
  // orders of a key count as live) ...
  std::vector<BotOrder> prune_bot_orders(const std::map<OrderKey, int64_t>& live,
                                         double grace_seconds = 600);
  // ... or the keys that are live at all.
  std::vector<BotOrder> prune_bot_orders(const std::vector<OrderKey>& live,
                                         double grace_seconds = 600);
  // ... or, exactly, the live orders each stored order was joined with: an
  // order that none joined goes once it is grace_seconds old, or at once
  // when the money tally saw all of its units fill.
  std::vector<BotOrder> prune_bot_orders(const std::vector<LiveBotOrder>& joined,
                                         double grace_seconds = 600);
  std::optional<int64_t> get_buy_cost(const std::string& name) const;

  // ---- pending placements -------------------------------------------------
  // An order or listing about to be submitted: stamped with the current time,
  // appended and saved, so that it is on disk before the click that submits
  // it. Answers the record as stored. Recording the order (add_bot_order)
  // drops the latest record of its key in the same save.
  PendingPlacement note_pending_placement(PendingPlacement placement);
  std::vector<PendingPlacement> get_pending_placements() const;
  // Drops the record of that key noted at that time (the game refused the
  // placement); saves only when one was dropped.
  bool clear_pending_placement(const PendingPlacement& placement);
  // Books each placement whose candidate the pairing with the account's
  // live orders matched (a LiveBotOrder with `pending`) as the bot's order,
  // with what its booking would have recorded:
  //   every kind: the order (placed_at = when it was noted), the money-tally
  //     watch entry, and for a buy the buy cost and the bid clock;
  //   purchase: the reprice count reset, the order tier, the pending sell,
  //     the active order and last_item;
  //   replacement: the active order, a reprice counted when it re-placed an
  //     outbid order, its pending relist cleared;
  //   listing: the pending sell and the collected units cleared.
  // Drops the records no live order took that are max_age old. One save,
  // only when something changed. Call it only with a complete read.
  PendingAdoption adopt_pending_placements(const std::vector<LiveBotOrder>& live,
                                           double max_age = PENDING_PLACEMENT_MAX_AGE);
  // Marks the placement noted then as held (more than one live order could
  // be its order: it is not dropped for its age) or clears the mark. True
  // when the mark changed; saves then.
  // `made`: the (id, creation second) of the orders it is held against,
  // kept with every one held against before.
  bool hold_pending_placement(const OrderKey& key, double noted_at, bool held,
                              const std::vector<int64_t>& ids = {},
                              const std::vector<std::pair<int64_t, double>>& made = {});
  // The money tally read the transaction history now (no save of its own;
  // the tally's save keeps it). A placement is dropped only after such a
  // read.
  void note_tally_read();
  static constexpr const char* TALLY_READ_AT_KEY = "tally_read_at";

  // ---- reprice counters and active orders -------------------------------
  int64_t bump_reprice(const std::string& side, const std::string& name);
  void reset_reprice(const std::string& side, const std::string& name);
  int64_t reprice_total(const std::string& name) const;
  int64_t reprice_count(const std::string& side, const std::string& name) const;
  void add_active_order(const std::string& item);
  std::vector<std::string> get_active_orders() const;
  bool has_active_order(const std::string& item) const;
  void clear_active_order(const std::string& item);
  std::vector<std::string> sync_active_orders(const std::vector<std::string>& items,
                                              double grace_seconds = 180);

  // ---- tally watch and money tally --------------------------------------
  int64_t seed_tally_watch();
  // Does not save: the caller's own save writes it. With `placed_at`, the
  // entry of the order placed then, when the watch holds it unretired.
  void retire_tally_watch(const std::string& name, const std::string& side, double price,
                          double grace_seconds = 3600, std::optional<double> placed_at = std::nullopt);
  // `live`, when the account's live orders could be read: (key, creation
  // time on this PC's clock) of each. A filled-out entry then stays while an
  // order of its key made within TALLY_CREATED_SLACK of its click stands
  // (the player's, say): that order's later fills must not find the bot's
  // order free in the journal.
  std::vector<TallyWatchEntry> prune_tally_watch(
      const std::optional<std::vector<std::pair<OrderKey, double>>>& live = std::nullopt);
  // The live order that the watched order (key, placed_at) was joined with:
  // its creation time on the game's clock. Saves when it changed.
  void pin_tally_watch(const OrderKey& key, double placed_at, double game_created,
                       std::optional<int64_t> order_id = std::nullopt);
  struct TallyPin {
    OrderKey key;
    double placed_at = 0;
    double game_created = 0;
    std::optional<int64_t> order_id = std::nullopt;
    // The most units the order can have filled (the units typed less its
    // live ones), kept (TallyWatchEntry::filled_at_most) once `shared`: its
    // second holds another order's fills too.
    std::optional<int64_t> filled_at_most = std::nullopt;
    bool shared = false;
  };
  // The pins of one pass in order, as if pinned one by one: the watch is
  // read once and saved once, when any pin changed it.
  void pin_tally_watch(const std::vector<TallyPin>& pins);
  // Marks (or clears) the watch entry of (key, placed_at) as held: the last
  // look found more than one live order it could be, so no fill is claimed
  // for it. Answers whether the mark changed; saves when it did.
  bool hold_tally_watch(const OrderKey& key, double placed_at, bool held, const std::vector<int64_t>& ids = {},
                        const std::vector<std::pair<int64_t, double>>& made = {});
  // What a look found of the orders the held watch entry (key, placed_at)
  // could be (BotOrder::twins): the twins are added to those kept, a look
  // that found another kind of order blocks the entry for good, and `late`
  // marks that a look came long enough after its click. Saves when it
  // changed.
  void note_tally_twins(const OrderKey& key, double placed_at, const std::vector<std::pair<int64_t, double>>& twins,
                        bool mixed, bool late);
  // Books for the held watch entry (key, placed_at) the fill `fill_key` of
  // `units`, one of the units every possible owner of its twins gives the
  // bot: marks the fill seen and adds the units to the entry. False when
  // the fill was seen already or the entry is gone. Does not save.
  bool book_twin_fill(const OrderKey& key, double placed_at, const std::string& fill_key, int64_t units);
  // Sets (or, with nullopt, clears) the most units the held watch entry
  // (key, placed_at) can have bought. Does not save.
  void note_tally_bought_at_most(const OrderKey& key, double placed_at, std::optional<int64_t> units);
  // Ends the hold of the watch entry (key, placed_at): it is no longer held,
  // takes no fill more, and keeps `given_up` (the orders left standing, the
  // player's from now on); the bot's record of the order goes. False when
  // there is no such entry. Saves.
  bool settle_tally_watch(const OrderKey& key, double placed_at, const std::vector<int64_t>& given_up);
  // A held note's hold ended: the note becomes the watch entry of an order
  // placed at its time (a note written at the press is timed as its click),
  // with the units claimed against it. False when there is no such note.
  // Does not save.
  bool watch_settled_note(const OrderKey& key, double noted_at);
  // Whether an order of that key is held now (a watch entry or a note): not
  // told apart from another order of the account at its price.
  bool hold_stands(const OrderKey& key) const;
  // Whether the watch still holds the order of that key placed then.
  bool tally_watch_holds(const OrderKey& key, double placed_at) const;
  // The watch entries as stored (readable ones only), retired and filled
  // ones included.
  std::vector<TallyWatchEntry> get_tally_watch() const;
  bool is_tally_seen(const std::string& key) const;
  // A fill is the bot's when it belongs to one of the bot's own orders: a
  // watch entry or a pending placement note of the same item, side and unit
  // price whose time bounds the order's creation, or, with `own_order`, a
  // record the caller keeps elsewhere (the order journal). Any other fill
  // (the player's own trading on the account) is left unmarked.
  // Does not save: the caller counts the fill with add_to_money_tally, which does.
  // `game_created` is the fill's order creation time on the game's clock: a
  // watch entry pinned to another order created nearer its click does not
  // take it.
  // `order_listed`: the fill's order still stands on the account (a look
  // joins the bot's own listed order to its entry first).
  bool claim_tally_fill(const std::string& key, const std::string& name, const std::string& side,
                        double price, double quantity, std::optional<double> created_at,
                        bool own_order = false, std::optional<double> game_created = std::nullopt,
                        bool order_listed = false);
  // The earliest creation time a fill's order may have for any order of the
  // bot, booked now or later, to claim it; a fill of an order created before
  // this that no claim took is never the bot's. With a key, only the notes
  // and stored orders of that item, side and price reach back: a note held
  // for long on one key keeps no other key's fills weighed.
  double tally_claim_reach(const std::optional<OrderKey>& key = std::nullopt) const;
  // Marks a fill that can never be the bot's as seen, so that later updates
  // skip it (and their history reads stop there). Does not save.
  void pass_over_tally_fill(const std::string& key);
  // Takes back a claim whose fill could not be counted: the key is no longer
  // seen, the watch is `watch_before` again and, when given, the placement
  // notes are `notes_before`. Does not save, as the claim did not: on a full
  // disk the save would fail and leave the fill claimed in memory, never to
  // be counted.
  void unclaim_tally_fill(const std::string& key, Json watch_before, std::optional<Json> notes_before = std::nullopt);
  MoneyTally get_money_tally() const;
  // save_now false: changed in memory only, and written by the caller's
  // save (a tally update that counts many fills saves once at its end).
  MoneyTally add_to_money_tally(const TallyAmounts& amounts = {}, bool save_now = true);

  // ---- delivery memory, bag check, pending relists ----------------------
  void remember_take_all(const TakeAllSnapshot& snapshot);
  std::vector<TakeAllRecord> recent_take_alls(double max_age) const;
  std::optional<LastTakeAll> last_take_all() const;
  void request_bag_check(double units);
  std::optional<BagCheck> get_bag_check() const;
  void update_bag_check(const BagCheckUpdate& update = {});
  void clear_bag_check();
  void add_pending_relist(const std::string& name, double quantity, double old_price);
  std::vector<PendingRelist> get_pending_relists() const;
  void bump_pending_relist(const std::string& name);
  void clear_pending_relist(const std::string& name);

  // ---- blacklist, bid clocks, order tiers -------------------------------
  bool blacklist_item(const std::string& name, const std::string& reason);
  bool is_blacklisted(const std::string& name) const;
  Blacklist get_blacklist() const;
  std::optional<double> bid_since(const std::string& name) const;
  void seed_bid_since();
  void reset_bid_since(const std::string& name, std::optional<double> when = std::nullopt);
  void set_order_tier(const std::string& name, const std::string& tier);
  std::string order_tier(const std::string& name) const;

  // The 37 keys with their defaults, in file order (a fresh copy each call).
  static Json default_state();

 private:
  // Internal: no save of their own.
  void _watch_for_tally(const std::string& name, const std::string& side, double price,
                        double quantity, double placed_at, int64_t filled = 0, bool noted = false);
  void _mark_tally_seen(const std::string& key);
  // The watch record of that key placed then, read into `entry`; nullptr
  // when the watch holds none.
  Json* _watch_record(const OrderKey& key, double placed_at, TallyWatchEntry& entry);

  // Takes out of `pending_placements` the latest record of the key (the
  // quantity preferred) noted at `noted_at` when given; no save.
  std::optional<PendingPlacement> take_pending_placement(const OrderKey& key,
                                                         std::optional<double> noted_at,
                                                         std::optional<int64_t> quantity);
  // The watch entry, buy cost and bid clock of a recorded order, its watch
  // entry starting from the units claimed against its note; no save.
  void book_order_fields(const BotOrder& order, int64_t filled = 0);

  double now() const { return clock_->now(); }
  // The value under key as an array / object, replaced by an empty one when
  // it is missing, null or of another type (for changing it in place).
  Json& array_at(const std::string& key);
  Json& object_at(const std::string& key);
  // Read-only views: an empty value when missing or of another type.
  const Json& array_view(const std::string& key) const;
  const Json& object_view(const std::string& key) const;

  std::filesystem::path path_;
  std::shared_ptr<Clock> clock_;
  LinePrinter print_;
  Json state_;
  // A change in memory that no save has written yet (a failed save, or an
  // operation that leaves the save to its caller): an unchanged set still
  // saves then, as it always did.
  bool unsaved_ = false;
  // Nesting depth of in_one_save: saves wait for the outermost to end.
  int held_saves_ = 0;
  // `tally_seen_ids`, kept out of the tree: thousands of keys of the
  // tally's form are held as numbers, not as JSON strings. The tree keeps
  // the key's place (a null there), so the file's order stays; get, set,
  // load, save and state() read and write the list through it.
  static constexpr const char* TALLY_SEEN_IDS_KEY = "tally_seen_ids";
  TallyKeyList seen_;
  // The state with the list spliced in, made by state().
  mutable Json state_copy_;
  // The text of the list as the last save wrote it, while the list has not
  // changed since: it is the largest part of the file and changes only with
  // the fills counted, so the saves between two changes do not render
  // every key again.
  struct RenderedSeen {
    std::string text;
    std::uint64_t version = 0;
    std::size_t from = 0;
  };
  std::optional<RenderedSeen> seen_text_;
  // The text of the largest members of the tree as the last save wrote
  // them, beside the value it was rendered from: a save renders again only
  // a member that changed since (by same_value, so a text stands only for a
  // value that renders to the very same bytes).
  static constexpr std::array<const char*, 2> RENDER_KEPT_KEYS = {"tally_watch", "bot_orders"};
  struct RenderedMember {
    Json value;
    std::string text;
  };
  std::array<std::optional<RenderedMember>, RENDER_KEPT_KEYS.size()> member_text_;
  RenderCounts render_counts_;
  // Where the older seen keys are kept: the list's first `listed` elements
  // are the seen keys file's lines from its mark's skip on, as memory has
  // it (`mark`) and as the state file on disk has it (`saved`). A change
  // that takes one of them away (`matches` false) has the next save keep
  // every key in the state file again, and the file left alone until that
  // save is on disk. Only lines past a saved mark are ever added, and the
  // file is written anew only while the state file on disk holds its mark,
  // so the state file on disk always finds its keys.
  SeenKeysFile seen_file_;
  struct SeenPlace {
    std::optional<SeenFileMark> mark, saved;
    std::size_t listed = 0;
    bool matches = true;
  } seen_place_;
  // Before a save: moves the older keys to the file, or writes it without
  // those trimmed, as its part has grown; marks the state with its part.
  void place_seen_keys();
  // The first `count` seen keys go.
  void drop_seen_front(std::size_t count);
  // Saves when the operation changed something or memory is ahead of the file.
  void save_if(bool changed) {
    if (changed || unsaved_) save();
  }
};

// The side key of reprice_counts and item_cooldowns: "buy:Copper Ore".
std::string side_key(const std::string& side, const std::string& name);

}  // namespace coinwick
