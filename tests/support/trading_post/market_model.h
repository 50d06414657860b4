#pragma once
// The market behind the scripted trading post: items with their order books
// (rival bids and asks), the account's orders (placed by the bot or by hand),
// the wallet, the delivery box, the bags of each character and the shared
// slots. Time is a FakeClock: fills, rival moves and refunds are scheduled on
// it. Every change is stamped, so the web side can show the market as it
// was a while ago (the web API lags behind the game).
//
// The web side answers from another thread: every member takes the lock.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json_io.h"
#include "market/trade_fees.h"

namespace coinwick::test {

struct TpLevel {
  std::int64_t unit_price = 0;
  std::int64_t quantity = 0;
};

struct TpItem {
  std::int64_t id = 0;
  std::string name;
  std::string type = "CraftingMaterial";
  std::vector<TpLevel> bids;  // best (highest) first
  std::vector<TpLevel> asks;  // best (lowest) first
};

struct TpOrder {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::string side;  // "buy" or "sell"
  std::int64_t price = 0;
  std::int64_t quantity = 0;
  double created = 0;  // wall seconds
  bool by_bot = true;
};

// One fill of an order of the account, as the transaction history keeps it.
struct TpFill {
  std::int64_t id = 0, item_id = 0;
  std::string side;
  std::int64_t price = 0, quantity = 0;
  double created = 0, purchased = 0;
  bool by_bot = false;  // the order was the bot's, not the player's
};

// What one Take All moved.
struct TpTake {
  std::int64_t coins = 0;
  std::map<std::int64_t, std::int64_t> items;
};

// The CPU a thread spends in the scripted post (inside the market model's
// calls, and in what a harness runs on the bot's thread as the game's side
// of a click), so that the bot's own share of its thread's time can be told
// apart from the post's. Scopes inside a scope count once.
class PostTime {
 public:
  // This thread's CPU seconds in the post so far.
  static double thread_seconds() { return total_; }
  struct Scope {
    Scope() {
      if (depth_++ == 0) started_ = cpu();
    }
    ~Scope() {
      if (--depth_ == 0) total_ += cpu() - started_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  static double cpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  static inline thread_local int depth_ = 0;
  static inline thread_local double started_ = 0, total_ = 0;
};

class MarketModel {
 public:
  explicit MarketModel(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) { stamp(); }

  const std::shared_ptr<FakeClock>& clock() const { return clock_; }
  // Seconds the game's clock runs ahead of the PC's (negative: behind): the
  // times the game stamps on orders and fills, and the web API's Date.
  std::atomic<double> game_ahead{0.0};
  double game_now() const { return clock_->now() + game_ahead.load(); }

  // ---- set-up ----
  void add_item(TpItem item) {
    std::lock_guard lock(mu_);
    items_[item.id] = std::move(item);
    stamp();
  }
  void set_wallet(std::int64_t copper) {
    std::lock_guard lock(mu_);
    wallet_ = copper;
    stamp();
  }
  void add_character(const std::string& name) {
    std::lock_guard lock(mu_);
    bags_[name];
    stamp();
  }

  // ---- what the game shows ----
  std::int64_t wallet() const {
    std::lock_guard lock(mu_);
    return wallet_;
  }
  std::int64_t delivery_coins() const {
    std::lock_guard lock(mu_);
    return delivery_coins_;
  }
  std::map<std::int64_t, std::int64_t> delivery_items() const {
    std::lock_guard lock(mu_);
    return delivery_items_;
  }
  std::int64_t delivery_item_count() const {
    std::lock_guard lock(mu_);
    std::int64_t n = 0;
    for (const auto& [id, count] : delivery_items_) n += count;
    return n;
  }
  bool delivery_lit() const {
    std::lock_guard lock(mu_);
    return delivery_coins_ > 0 || !delivery_items_.empty();
  }
  std::vector<TpOrder> orders() const {
    std::lock_guard lock(mu_);
    return orders_;
  }
  // Units of an item in the bags of every character and the shared slots.
  std::int64_t units_in_bags(std::int64_t item_id) const {
    std::lock_guard lock(mu_);
    std::int64_t n = 0;
    for (const auto& [name, bag] : bags_) n += count_in(bag, item_id);
    return n + count_in(shared_, item_id);
  }
  std::optional<TpItem> item(std::int64_t id) const {
    std::lock_guard lock(mu_);
    const auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  // ---- the account's actions ----
  // A buy order takes its coin from the wallet at once; a listing takes
  // nothing until it sells (its fees come off the sale).
  std::int64_t place_order(std::int64_t item_id, const std::string& side, std::int64_t price, std::int64_t quantity,
                           bool by_bot = true, double made_ago = 0) {
    std::lock_guard lock(mu_);
    if (side == "buy") wallet_ -= price * quantity;
    orders_.push_back({next_order_++, item_id, side, price, quantity, game_now() - made_ago, by_bot});
    stamp();
    return orders_.back().id;
  }
  // Fills `quantity` units (all when none): a buy's units and a sale's net
  // coin go to the delivery box.
  void fill(std::int64_t order_id, std::optional<std::int64_t> quantity = std::nullopt) {
    std::lock_guard lock(mu_);
    const auto it = find_order(order_id);
    if (it == orders_.end()) return;
    const std::int64_t units = std::min(quantity.value_or(it->quantity), it->quantity);
    if (it->side == "buy") {
      delivery_items_[it->item_id] += units;
    } else {
      delivery_coins_ += market::sale_net(it->price * units);
    }
    keep_fill({next_fill_++, it->item_id, it->side, it->price, units, it->created, game_now(), it->by_bot});
    history_buy_count_ += it->side == "buy";
    it->quantity -= units;
    if (it->quantity <= 0) orders_.erase(it);
    stamp();
  }
  // A cancelled buy order's coin comes back through the delivery box.
  bool cancel(std::int64_t order_id) {
    std::lock_guard lock(mu_);
    const auto it = find_order(order_id);
    if (it == orders_.end()) return false;
    if (it->side == "buy") delivery_coins_ += it->price * it->quantity;
    orders_.erase(it);
    stamp();
    return true;
  }
  // Take All: the coin to the wallet, the items to the shared slots.
  TpTake take_all() {
    std::lock_guard lock(mu_);
    TpTake took{delivery_coins_, delivery_items_};
    wallet_ += delivery_coins_;
    for (const auto& [id, count] : delivery_items_) shared_.push_back(Json{{"id", id}, {"count", count}});
    delivery_coins_ = 0;
    delivery_items_.clear();
    stamp();
    return took;
  }
  // A rival's bid or ask appears at the top of the book.
  void rival(std::int64_t item_id, const std::string& side, std::int64_t price, std::int64_t quantity) {
    std::lock_guard lock(mu_);
    auto& book = side == "buy" ? items_[item_id].bids : items_[item_id].asks;
    book.insert(book.begin(), TpLevel{price, quantity});
    stamp();
  }

  // ---- selling from the bags (the buy, delivery and sell cycles' block) ----
  // A listing takes its units out of the bags (shared slots first, then the
  // characters); the units actually taken.
  std::int64_t take_from_bags(std::int64_t item_id, std::int64_t units) {
    std::lock_guard lock(mu_);
    std::int64_t left = units;
    // An emptied slot goes: the web API shows no slot with a count of 0.
    const auto drain = [&](Json& slots) {
      Json kept = Json::array();
      for (Json& slot : slots) {
        if (left > 0 && slot.is_object() && slot.value("id", std::int64_t{-1}) == item_id) {
          const std::int64_t here = std::min(left, slot.value("count", std::int64_t{0}));
          slot["count"] = slot.value("count", std::int64_t{0}) - here;
          left -= here;
          if (slot["count"] == 0) continue;
        }
        kept.push_back(slot);
      }
      slots = kept;
    };
    drain(shared_);
    for (auto& [name, bag] : bags_) drain(bag);
    stamp();
    return units - left;
  }
  // Puts units into the shared slots (items that reached the bags some
  // other way).
  void put_in_bags(std::int64_t item_id, std::int64_t units) {
    std::lock_guard lock(mu_);
    shared_.push_back(Json{{"id", item_id}, {"count", units}});
    stamp();
  }
  // ---- standing-order upkeep and the money tally ----
  // The item of that name, as the game's search finds it.
  std::optional<TpItem> item_named(const std::string& name) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, item] : items_) {
      if (item.name == name) return item;
    }
    return std::nullopt;
  }
  // The best bid the game shows for an item: rivals' and the account's.
  std::optional<std::int64_t> top_bid(std::int64_t item_id) const {
    std::lock_guard lock(mu_);
    std::optional<std::int64_t> best;
    const auto it = items_.find(item_id);
    if (it != items_.end() && !it->second.bids.empty()) best = it->second.bids.front().unit_price;
    for (const auto& order : orders_) {
      if (order.item_id == item_id && order.side == "buy" && (!best || order.price > *best)) best = order.price;
    }
    return best;
  }
  // A fill the account made outside the scripted orders (history only).
  void add_history(std::int64_t item_id, const std::string& side, std::int64_t price, std::int64_t quantity,
                   double created, double purchased) {
    std::lock_guard lock(mu_);
    keep_fill({next_fill_++, item_id, side, price, quantity, created, purchased, false});
    history_buy_count_ += side == "buy";
    stamp();
  }
  // Every fill so far, oldest first.
  std::vector<TpFill> fills() const {
    std::lock_guard lock(mu_);
    std::vector<TpFill> out;
    out.reserve(filled_.size());
    for (const StoredFill& fill : filled_) out.push_back(unpacked(fill));
    return out;
  }
  // The rivals' side of an item's book, replaced (between two looks at the
  // market, rivals' orders fill, go and come).
  void set_book(std::int64_t item_id, std::vector<TpLevel> bids, std::vector<TpLevel> asks) {
    std::lock_guard lock(mu_);
    items_[item_id].bids = std::move(bids);
    items_[item_id].asks = std::move(asks);
    stamp();
  }
  // The web API lists a new order only this many seconds after it was made
  // (its fills and the rest of the market show at once).
  std::atomic<double> new_orders_hidden{0.0};

  // The web side is asked for the market at most this many seconds back:
  // older views are dropped (a long session would otherwise keep one view
  // per change). 0 keeps them all.
  void keep_views_for(double seconds) {
    std::lock_guard lock(mu_);
    keep_views_for_ = seconds;
  }
  // The web side shows the market as it is now, whatever lag it is asked
  // for: the view is built when asked for, not at every change.
  void serve_current_only() {
    std::lock_guard lock(mu_);
    current_only_ = true;
    dirty_ = true;
  }
  // One page of the transaction history of one side ("buys" or "sells"),
  // newest first, and how many records the side holds, read from the fills
  // themselves: the view of a model that serves only the current market
  // leaves the history out, so that neither building the view nor a copy of
  // it costs more as the session's history grows. None for a model that keeps
  // past views (its history is in each of them).
  std::optional<std::pair<Json, std::size_t>> history_page(const std::string& side, std::size_t page,
                                                           std::size_t size) const {
    std::lock_guard lock(mu_);
    if (!current_only_) return std::nullopt;
    const std::string one = side == "buys" ? "buy" : "sell";
    const std::size_t count = one == "buy" ? history_buy_count_ : filled_.size() - history_buy_count_;
    Json out = Json::array();
    std::size_t at = 0;
    for (auto it = filled_.rbegin(); it != filled_.rend() && at < (page + 1) * size; ++it) {
      if (fill_sides_[it->side] != one) continue;
      if (at++ >= page * size) out.push_back(history_entry(*it));
    }
    return std::pair{std::move(out), count};
  }
  std::vector<TpItem> all_items() const {
    std::lock_guard lock(mu_);
    std::vector<TpItem> out;
    for (const auto& [id, item] : items_) out.push_back(item);
    return out;
  }

  // ---- scheduled on the fake clock ----
  void fill_after(double delay, std::int64_t order_id, std::optional<std::int64_t> quantity = std::nullopt) {
    clock_->after(delay, [this, order_id, quantity] { fill(order_id, quantity); });
  }
  void cancel_after(double delay, std::int64_t order_id) {
    clock_->after(delay, [this, order_id] { cancel(order_id); });
  }
  void rival_after(double delay, std::int64_t item_id, const std::string& side, std::int64_t price,
                   std::int64_t quantity) {
    clock_->after(delay, [=, this] { rival(item_id, side, price, quantity); });
  }

  // ---- the web API's view ----
  // The market as it stood `lag` seconds ago (the oldest record when the
  // model is younger than that).
  Json web_view(double lag = 0) const {
    std::lock_guard lock(mu_);
    if (current_only_) {
      if (dirty_ || new_orders_hidden.load() > 0) {
        current_ = build_view();
        dirty_ = false;
      }
      return current_;
    }
    const double at = clock_->monotonic() - lag;
    const Json* chosen = &history_.front().second;
    for (const auto& [when, view] : history_) {
      if (when <= at) chosen = &view;
    }
    return *chosen;
  }

 private:
  static std::int64_t count_in(const Json& slots, std::int64_t item_id) {
    std::int64_t n = 0;
    for (const Json& slot : slots) {
      if (slot.is_object() && slot.value("id", std::int64_t{-1}) == item_id) n += slot.value("count", std::int64_t{0});
    }
    return n;
  }
  std::vector<TpOrder>::iterator find_order(std::int64_t id) {
    return std::find_if(orders_.begin(), orders_.end(), [id](const TpOrder& o) { return o.id == id; });
  }
  static std::string iso(double wall) { return format_utc_time(wall, "%Y-%m-%dT%H:%M:%S+00:00"); }
  // A fill as the model keeps it: a long session makes thousands, so the
  // side is a number into fill_sides_ and no block is held in reserve.
  struct StoredFill {
    std::int64_t id = 0, item_id = 0, price = 0, quantity = 0;
    double created = 0, purchased = 0;
    std::uint8_t side = 0;
    bool by_bot = false;
  };
  // Lock held.
  void keep_fill(const TpFill& fill) {
    auto side = std::find(fill_sides_.begin(), fill_sides_.end(), fill.side);
    if (side == fill_sides_.end()) side = fill_sides_.insert(side, fill.side);
    filled_.push_back({fill.id, fill.item_id, fill.price, fill.quantity, fill.created, fill.purchased,
                       static_cast<std::uint8_t>(side - fill_sides_.begin()), fill.by_bot});
  }
  TpFill unpacked(const StoredFill& fill) const {
    return {fill.id, fill.item_id, fill_sides_[fill.side], fill.price, fill.quantity, fill.created, fill.purchased, fill.by_bot};
  }
  static Json history_entry(const StoredFill& fill) {
    return {{"id", fill.id},         {"item_id", fill.item_id},           {"price", fill.price},
            {"quantity", fill.quantity}, {"created", iso(fill.created)}, {"purchased", iso(fill.purchased)}};
  }

  // Records what the web API would answer now (a current-only model builds
  // it when it is next asked for). Lock held.
  void stamp() {
    if (current_only_) {
      dirty_ = true;
      return;
    }
    history_.emplace_back(clock_->monotonic(), build_view());
    if (keep_views_for_ > 0) {
      // The newest view older than the span stays: it answers for its start.
      const double horizon = clock_->monotonic() - keep_views_for_;
      std::size_t drop = 0;
      while (drop + 1 < history_.size() && history_[drop + 1].first <= horizon) ++drop;
      if (drop > 0) history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  Json build_view() const {
    Json view;
    view["wallet"] = Json::array({Json{{"id", 1}, {"value", wallet_}}});
    Json listings = Json::object();
    Json items = Json::object();
    for (const auto& [id, item] : items_) {
      Json buys = Json::array();
      Json sells = Json::array();
      for (const auto& level : item.bids) buys.push_back({{"listings", 1}, {"unit_price", level.unit_price}, {"quantity", level.quantity}});
      for (const auto& level : item.asks) sells.push_back({{"listings", 1}, {"unit_price", level.unit_price}, {"quantity", level.quantity}});
      listings[std::to_string(id)] = Json{{"id", id}, {"buys", buys}, {"sells", sells}};
      items[std::to_string(id)] = Json{{"id", id}, {"name", item.name}, {"type", item.type}};
    }
    // The account's own orders stand in the books too.
    for (const auto& order : orders_) {
      Json& book = listings[std::to_string(order.item_id)][order.side == "buy" ? "buys" : "sells"];
      book.push_back({{"listings", 1}, {"unit_price", order.price}, {"quantity", order.quantity}});
    }
    for (auto& [key, entry] : listings.items()) {
      auto by_price = [](bool high_first) {
        return [high_first](const Json& a, const Json& b) {
          return high_first ? a["unit_price"].get<std::int64_t>() > b["unit_price"].get<std::int64_t>()
                            : a["unit_price"].get<std::int64_t>() < b["unit_price"].get<std::int64_t>();
        };
      };
      std::stable_sort(entry["buys"].begin(), entry["buys"].end(), by_price(true));
      std::stable_sort(entry["sells"].begin(), entry["sells"].end(), by_price(false));
    }
    view["listings"] = listings;
    view["items"] = items;
    Json buys = Json::array();
    Json sells = Json::array();
    for (const auto& order : orders_) {
      if (order.created > game_now() - new_orders_hidden.load()) continue;
      Json entry{{"id", order.id},           {"item_id", order.item_id}, {"price", order.price},
                 {"quantity", order.quantity}, {"created", iso(order.created)}};
      (order.side == "buy" ? buys : sells).push_back(entry);
    }
    view["current_buys"] = buys;
    view["current_sells"] = sells;
    // The transaction history, newest first.
    Json history_buys = Json::array();
    Json history_sells = Json::array();
    for (auto it = filled_.rbegin(); it != filled_.rend() && !current_only_; ++it) {
      (fill_sides_[it->side] == "buy" ? history_buys : history_sells).push_back(history_entry(*it));
    }
    view["history_buys"] = history_buys;
    view["history_sells"] = history_sells;
    Json delivery_items = Json::array();
    for (const auto& [id, count] : delivery_items_) delivery_items.push_back({{"id", id}, {"count", count}});
    view["delivery"] = Json{{"coins", delivery_coins_}, {"items", delivery_items}};
    Json characters = Json::object();
    for (const auto& [name, bag] : bags_) characters[name] = bag;
    view["characters"] = characters;
    view["shared"] = shared_;
    return view;
  }

  // The lock every member takes; what is done under it is the post's time.
  class TimedMutex {
   public:
    void lock() {
      mu_.lock();
      scope_.emplace();
    }
    void unlock() {
      scope_.reset();
      mu_.unlock();
    }

   private:
    std::mutex mu_;
    std::optional<PostTime::Scope> scope_;
  };

  std::shared_ptr<FakeClock> clock_;
  mutable TimedMutex mu_;
  std::map<std::int64_t, TpItem> items_;
  std::vector<TpOrder> orders_;
  std::int64_t next_order_ = 1;
  std::int64_t wallet_ = 0;
  std::int64_t delivery_coins_ = 0;
  std::map<std::int64_t, std::int64_t> delivery_items_;
  std::map<std::string, Json> bags_;  // character -> slots [{id, count}]
  Json shared_ = Json::array();
  std::vector<std::pair<double, Json>> history_;
  std::deque<StoredFill> filled_;
  std::vector<std::string> fill_sides_;  // the sides the fills were made on, each once
  std::size_t history_buy_count_ = 0;  // fills of buy orders among filled_
  double keep_views_for_ = 0;
  bool current_only_ = false;
  mutable bool dirty_ = true;
  mutable Json current_;
  std::int64_t next_fill_ = 5001;
};

}  // namespace coinwick::test
