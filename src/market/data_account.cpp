// DataController: the account's paged order lists and history, the join of
// the bot's tracked orders with the live ones, and beaten orders.

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "app/app_settings.h"
#include "common/errors.h"
#include "common/pyval.h"
#include "market/data_controller.h"
#include "market/data_values.h"

namespace coinwick {

using data_values::join_ids;
using data_values::text_field;

namespace {

// X-Page-Total as a number of pages; nullopt when it is there but not a
// whole number, 1 when it is missing or empty.
std::optional<int64_t> page_total(const HttpResponse& response) {
  const auto header = response.header("X-Page-Total");
  if (!header || header->empty()) return 1;
  return pyval::parse_int(*header);
}

int64_t int_field(const Json& record, const char* key) {
  if (!record.is_object()) return 0;
  const auto it = record.find(key);
  if (it == record.end()) return 0;
  return pyval::as_int(*it).value_or(0);
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as Unix seconds.
std::optional<double> parse_http_date(const std::string& text) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {};
  char month[4] = {};
  char zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour, &minute, &second,
                  zone) != 8 ||
      std::string(zone) != "GMT") {
    return std::nullopt;
  }
  const auto found = std::find_if(kMonths.begin(), kMonths.end(), [&](const char* m) { return month == std::string(m); });
  if (found == kMonths.end()) return std::nullopt;
  return parse_iso8601(fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00", year,
                                   found - kMonths.begin() + 1, day, hour, minute, second));
}

// How many clock samples the offset is the median of.
constexpr std::size_t kClockSamples = 9;

}  // namespace

// ---- the game's clock -------------------------------------------------------

void DataController::_note_game_time(const HttpResponse& response, double sent_at, double received_at) {
  const auto header = response.header("Date");
  if (!header) return;
  const auto date = parse_http_date(*header);
  if (!date) return;
  // The Date was stamped somewhere between the request and its answer, and
  // cut to the second: well within any window the times are compared in. A
  // cached answer is older by its Age.
  double game = *date;
  if (const auto age = response.header("Age")) game += static_cast<double>(pyval::parse_int(*age).value_or(0));
  std::optional<double> warn;
  {
    std::lock_guard lock(game_clock_.mu);
    game_clock_.samples.push_back(game - (sent_at + received_at) / 2);
    if (game_clock_.samples.size() > kClockSamples) game_clock_.samples.erase(game_clock_.samples.begin());
    if (!game_clock_.warned) {
      std::vector<double> sorted = game_clock_.samples;
      std::sort(sorted.begin(), sorted.end());
      const double offset = sorted[sorted.size() / 2];
      if (std::fabs(offset) > CLOCK_OFFSET_WARN) {
        game_clock_.warned = true;
        warn = offset;
      }
    }
  }
  if (warn) {
    print(fmt::format("This PC's clock is {:.0f} s {} the game's; order and fill times are compared through that "
                      "offset (setting the clock right is better).",
                      std::fabs(*warn), *warn > 0 ? "behind" : "ahead of"));
  }
}

std::optional<double> DataController::game_clock_offset() const {
  std::lock_guard lock(game_clock_.mu);
  if (game_clock_.samples.empty()) return std::nullopt;
  std::vector<double> sorted = game_clock_.samples;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
}

std::optional<double> DataController::to_pc_time(std::optional<double> game_time) const {
  if (!game_time) return game_time;
  return *game_time - game_clock_offset().value_or(0.0);
}

std::optional<double> DataController::parse_api_time(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string normal;
  for (const char c : *text) {
    if (c == 'Z') {
      normal += "+00:00";
    } else {
      normal += c;
    }
  }
  return parse_iso8601(normal, NaiveTime::Local);
}

// ---- current orders ---------------------------------------------------------

std::optional<std::vector<TransactionRecord>> DataController::get_account_buy_orders() {
  return _call_api_all_pages("commerce/transactions/current/buys");
}

std::optional<std::vector<TransactionRecord>> DataController::get_account_sell_offers() {
  return _call_api_all_pages("commerce/transactions/current/sells");
}

std::optional<std::vector<TransactionRecord>> DataController::_call_api_all_pages(
    const std::string& endpoint) {
  if (auto first = _read_all_pages(endpoint, true)) return first;
  return _read_all_pages(endpoint, false);
}

std::optional<std::vector<TransactionRecord>> DataController::_read_all_pages(
    const std::string& endpoint, bool quiet) {
  std::vector<TransactionRecord> result;
  for (int page = 0; page < CURRENT_MAX_PAGES;) {
    Json body;
    std::optional<int64_t> total;
    try {
      const double sent_at = services_.clock->now();
      const HttpResponse response = _get(
          api_.base + "/" + endpoint,
          {{"page_size", std::to_string(CURRENT_PAGE_SIZE)}, {"page", std::to_string(page)}},
          api_.headers, 0, &_session(), "API " + endpoint + " page " + std::to_string(page));
      _note_game_time(response, sent_at, services_.clock->now());
      body = parse_json(response.body);
      total = page_total(response);
    } catch (const std::exception& error) {
      const auto* status_error = dynamic_cast<const HttpStatusError*>(&error);
      if (quiet && page > 0 && status_error != nullptr && status_error->status() == 400) {
        print("API " + endpoint + ": page " + std::to_string(page) +
              " went away mid-read (the list changed); reading it again from the start.");
      } else {
        print("API Error (" + endpoint + ", page " + std::to_string(page) +
              "): " + app_settings::describe(error));
      }
      return std::nullopt;
    }
    if (!body.is_array()) {
      print("API Error (" + endpoint + ", page " + std::to_string(page) + "): unexpected reply.");
      return std::nullopt;
    }
    for (auto& record : body) result.push_back(std::move(record));
    ++page;
    if (page >= total.value_or(1) || body.size() < static_cast<std::size_t>(CURRENT_PAGE_SIZE)) {
      break;
    }
  }
  return result;
}

// ---- history ----------------------------------------------------------------

std::optional<std::vector<TransactionRecord>> DataController::get_transaction_history(
    const std::string& side) {
  const double now = services_.clock->monotonic();
  if (const auto it = history_.pages.find(side); it != history_.pages.end()) {
    if (now - it->second.first < HISTORY_CACHE_SECONDS) return it->second.second;
  }
  const std::string endpoint = "commerce/transactions/history/" + side;
  const std::optional<Json> data =
      _call_api(endpoint, {{"page_size", std::to_string(HISTORY_PAGE_SIZE)}});
  if (!data) return std::nullopt;
  if (!data->is_array()) {
    print("API Error (" + endpoint + "): unexpected reply.");
    return std::nullopt;
  }
  std::vector<TransactionRecord> records(data->begin(), data->end());
  history_.pages[side] = {services_.clock->monotonic(), records};
  return records;
}

std::vector<TransactionRecord> DataController::get_buy_history() {
  return get_transaction_history("buys").value_or(std::vector<TransactionRecord>{});
}

std::vector<TransactionRecord> DataController::get_sell_history() {
  return get_transaction_history("sells").value_or(std::vector<TransactionRecord>{});
}

std::optional<HistoryRead> DataController::get_history_since(
    const std::string& side, const std::string& since_iso,
    const std::function<bool(const TransactionRecord&)>& stop_at, int max_pages) {
  const int kMaxPages = max_pages;
  HistoryRead read;
  int64_t total = 1;
  // False while no page has said how many there are: full pages are then
  // followed up to the page bound.
  bool announced = true;
  int page = 0;
  while (page < total && page < kMaxPages) {
    Json body;
    try {
      const double sent_at = services_.clock->now();
      const HttpResponse response = _get(
          api_.base + "/commerce/transactions/history/" + side,
          {{"page_size", std::to_string(HISTORY_PAGE_SIZE)}, {"page", std::to_string(page)}},
          api_.headers, 0, &_session(), "API history/" + side + " page " + std::to_string(page));
      _note_game_time(response, sent_at, services_.clock->now());
      body = parse_json(response.body);
      const auto header = response.header("X-Page-Total");
      announced = header && !header->empty();
      const auto pages = page_total(response);
      if (!pages) {
        throw ParseError("X-Page-Total " + pyval::repr(*header) + " is not a whole number");
      }
      total = announced ? *pages : kMaxPages;
      if (!body.is_array()) throw ParseError("unexpected reply");
    } catch (const std::exception& error) {
      print("API Error (history/" + side + ", page " + std::to_string(page) + "): " +
            app_settings::describe(error));
      if (page == 0) return std::nullopt;
      // What was read is newer than what was not: the caller must not take it
      // for everything back to since_iso.
      read.complete = false;
      return read;
    }
    bool done = false;
    for (auto& record : body) {
      const std::optional<std::string> purchased = text_field(record, "purchased");
      if (!purchased || purchased->empty()) {
        // A record the web API does not send: it cannot be placed in time,
        // so it neither ends the read nor lets it count as whole.
        read.complete = false;
        continue;
      }
      if (*purchased < since_iso) {
        done = true;
        continue;
      }
      read.records.push_back(std::move(record));
      if (stop_at && stop_at(read.records.back())) done = true;
    }
    if (done) return read;
    if (body.size() < static_cast<std::size_t>(HISTORY_PAGE_SIZE)) {
      // A short page before the last one announced ends the read early.
      if (announced && page + 1 < total) read.complete = false;
      return read;
    }
    ++page;
  }
  // Ending on the page bound with pages still announced, or with a full last
  // page and no total, leaves older fills unread.
  if (page < total || !announced) read.complete = false;
  return read;
}

bool DataController::_read_order_fills(double pc_since, double fresh_for) {
  OrderFillCache& cache = order_fills_;
  // Reaches go back to the hour before them: readers whose clicks lie a
  // second apart (the look's and the tally's) share one, so the second to
  // ask after a start reads on from the first instead of the span again.
  const double reach = pc_since + game_clock_offset().value_or(0.0);
  const std::string since = format_utc_time(std::floor(reach / 3600.0) * 3600.0, "%Y-%m-%dT%H:%M:%S+00:00");
  // Read on from the newest fill kept when what is kept reaches back far
  // enough; else the whole span again, at most once an hour after a span
  // that could not be read whole (it would be read as far each look).
  // Every reader's reach counts for a day after it last asked: a hold
  // looked at once a reprice interval, hours apart, while readers of later
  // clicks ask in between, is read on, not whole again.
  const double asked_at = services_.clock->monotonic();
  cache.asked[since] = asked_at;
  std::erase_if(cache.asked, [asked_at](const auto& asked) { return asked_at - asked.second > ORDER_FILLS_KEEP; });
  const std::string keep = cache.asked.begin()->first;
  const bool on = !cache.since.empty() && cache.since <= since;
  if (on && services_.clock->monotonic() - cache.read_at < fresh_for) return true;
  if (!on) {
    const double now = services_.clock->monotonic();
    if (now - cache.failed_at < ORDER_FILLS_RETRY) return false;
    std::map<std::string, double> asked = std::move(cache.asked);
    cache = OrderFillCache{};
    cache.asked = std::move(asked);
  }
  std::array<std::vector<TransactionRecord>, 2> fresh;
  for (std::size_t side = 0; side < 2; ++side) {
    const std::optional<int64_t> newest = on ? cache.newest[side] : std::nullopt;
    const auto stop = [&newest](const TransactionRecord& record) {
      return newest && int_field(record, "id") == *newest;
    };
    std::optional<HistoryRead> read =
        get_history_since(side == 0 ? "buys" : "sells", on ? cache.since : since,
                          newest ? std::function<bool(const TransactionRecord&)>(stop) : nullptr,
                          // A span read whole (the first look after a start, reaching
                          // back to a hold's click) follows every page announced, as
                          // the fill records' window does: one cut at a page bound
                          // would leave the hold unread, and unsettled, for good.
                          HISTORY_WINDOW_MAX_PAGES);
    if (!read || !read->complete) {
      if (!on) cache.failed_at = services_.clock->monotonic();
      return false;
    }
    // The page that held the newest fill kept holds older ones after it.
    for (TransactionRecord& record : read->records) {
      if (cache.ids[side].count(int_field(record, "id")) > 0) continue;
      fresh[side].push_back(std::move(record));
    }
  }
  std::vector<int64_t> ids;
  for (const auto& side : fresh) {
    for (const TransactionRecord& record : side) ids.push_back(int_field(record, "item_id"));
  }
  bool complete = true;
  const auto names = ids.empty() ? std::unordered_map<int64_t, std::optional<std::string>>{}
                                 : _item_names(ids, complete);
  if (!complete) return false;
  std::array<std::vector<OrderFill>, 2> added;
  for (std::size_t side = 0; side < 2; ++side) {
    for (const TransactionRecord& record : fresh[side]) {
      const auto name = names.find(int_field(record, "item_id"));
      const std::optional<std::string> created_text = text_field(record, "created");
      const std::optional<double> created = parse_api_time(created_text);
      // A fill that cannot be placed with its order leaves the count unknown.
      if (name == names.end() || !name->second || !created) return false;
      added[side].push_back({OrderKey{*name->second, side == 0 ? "buy" : "sell", int_field(record, "price")}, *created,
                             int_field(record, "id"), int_field(record, "item_id"), int_field(record, "quantity"),
                             *created_text, text_field(record, "purchased").value_or("")});
    }
  }
  if (!on) cache.since = since;
  for (std::size_t side = 0; side < 2; ++side) {
    if (!added[side].empty()) cache.newest[side] = added[side].front().id;
    for (auto it = added[side].rbegin(); it != added[side].rend(); ++it) {
      cache.ids[side].insert(it->id);
      cache.fills[side].push_front(std::move(*it));
    }
    // What no reader reaches any more is let go (newest first: from the back).
    while (!cache.fills[side].empty() && cache.fills[side].back().purchased < keep) {
      cache.ids[side].erase(cache.fills[side].back().id);
      cache.fills[side].pop_back();
    }
  }
  cache.since = std::max(cache.since, keep);
  cache.read_at = services_.clock->monotonic();
  return true;
}

std::optional<OrderFills> DataController::_filled_by_order(double pc_since) {
  if (!_read_order_fills(pc_since)) return std::nullopt;
  OrderFills out;
  for (const auto& side : order_fills_.fills) {
    for (const OrderFill& fill : side) {
      out.by_second[{fill.key, fill.created}] += fill.units;
      out.by_id[{fill.key, fill.created, fill.id}] += fill.units;
    }
  }
  return out;
}

std::optional<std::vector<TransactionRecord>> DataController::order_fills_at(const OrderKey& key, double pc_click,
                                                                            double pc_since) {
  if (!_read_order_fills(pc_since, ORDER_FILLS_FRESH)) return std::nullopt;
  std::vector<TransactionRecord> out;
  for (const OrderFill& fill : order_fills_.fills[key.side == "buy" ? 0 : 1]) {
    if (fill.key != key) continue;
    const std::optional<double> made = to_pc_time(fill.created);
    if (std::fabs(*made - pc_click) > pending_match::CLICK_SLACK) continue;
    out.push_back(Json{{"id", fill.id},
                       {"item_id", fill.item_id},
                       {"price", fill.key.price},
                       {"quantity", fill.units},
                       {"created", fill.created_text},
                       {"purchased", fill.purchased}});
  }
  return out;
}

// ---- live bot orders --------------------------------------------------------

std::optional<std::vector<LiveBotOrder>> DataController::get_live_bot_orders(
    const std::vector<BotOrder>& tracked) {
  const auto buys = get_account_buy_orders();
  const auto sells = get_account_sell_offers();
  if (!buys || !sells) return std::nullopt;

  std::vector<int64_t> ids;
  for (const auto* list : {&*buys, &*sells}) {
    for (const auto& record : *list) {
      ids.push_back(_item_id_value(record.is_object() ? record.value("item_id", Json()) : Json()));
    }
  }
  bool names_complete = true;
  const auto names = _item_names(ids, names_complete);
  // Orders without a name would look like orders that are gone, and their
  // tracked orders would be dropped: without every name the read has failed.
  if (!names_complete) return std::nullopt;

  struct Live {
    std::string name;
    std::string side;
    int64_t price;
    int64_t quantity;
    int64_t item_id;
    std::optional<double> created;
    std::optional<double> game_created;
    std::optional<int64_t> id;
    // The most units it can have been made with: its live units and the
    // fills of its own id where the history names it, else those of its
    // second (which another order made in that second may share). None
    // where the fills are not known.
    std::optional<int64_t> most = std::nullopt;
    // `most` counts the fills of its own id alone (not its second's).
    bool exact = false;
  };
  std::vector<Live> live;
  std::map<std::pair<std::string, std::string>, int64_t> side_counts;
  std::size_t index = 0;
  for (const auto& [list, side] : {std::pair{&*buys, "buy"}, std::pair{&*sells, "sell"}}) {
    for (const auto& record : *list) {
      const int64_t item_id = ids[index++];
      const auto name = names.find(item_id);
      if (name == names.end() || !name->second) continue;
      ++side_counts[{*name->second, side}];
      // Created on the game's clock; the bot's placing times are on this PC's.
      const std::optional<double> game_created = parse_api_time(text_field(record, "created"));
      live.push_back({*name->second, side, int_field(record, "price"), int_field(record, "quantity"), item_id,
                      to_pc_time(game_created), game_created,
                      record.is_object() && record.contains("id") ? pyval::as_int(record["id"]) : std::nullopt});
    }
  }

  std::stable_sort(live.begin(), live.end(), [](const Live& a, const Live& b) {
    return a.created.value_or(0) < b.created.value_or(0);
  });
  std::map<OrderKey, std::vector<Live>> books;
  for (auto& order : live) books[{order.name, order.side, order.price}].push_back(std::move(order));

  std::vector<BotOrder> ordered = tracked;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const BotOrder& a, const BotOrder& b) { return a.placed_at < b.placed_at; });
  // Pending placements come last: a live order that a booked order can
  // claim is never taken for an unbooked one.
  std::stable_partition(ordered.begin(), ordered.end(), [](const BotOrder& o) { return !o.pending; });

  // Each tracked order joins at most one live order and each live order at
  // most one tracked order. An order seen before is tied to that live
  // order's id and joins it alone. The others pair with live orders made
  // at their click (bot_order_takes), those of the quantity the bot typed
  // first, then the one created nearest the click; two of the bot's orders
  // clicked a second apart are kept apart by their quantities. Where
  // another live order nobody tracks fits as well (the player's, made as
  // near the click), the order is held: joined with neither.
  held_orders_.clear();
  filled_out_orders_.clear();
  settlements_.clear();
  // An order booked at its click and not yet tied to the game's: the fills
  // on each order it could be, with that order's live units, tell it apart
  // (the bot's own adds up to the units it typed).
  // One clicked longer ago than a day is not looked at with its fills: its
  // order has long been listed or gone, and the fills would be read back
  // that far.
  const double now = services_.clock->now();
  const auto provable = [now](const BotOrder& order) {
    return !order.pending && !order.noted && !order.order_id && !order.order_created && order.placed_at > 0 &&
           order.quantity > 0 && now - order.placed_at < PROVABLE_SPAN;
  };
  // Each such order's key is looked at with its fills even when none of its
  // orders is listed any more (they filled out or went before a look), and
  // so is each held one's: its hold ends there.
  double earliest = std::numeric_limits<double>::infinity();
  for (const BotOrder& order : ordered) {
    if (provable(order) || order.held || order.settled) {
      books[order.key()];
      if (!order.settled) earliest = std::min(earliest, order.placed_at);
    }
  }
  std::optional<OrderFills> filled;
  // The fills read reach back to orders made this late (this PC's clock).
  const double span_start = earliest - pending_match::CLICK_SLACK - CLOCK_OFFSET_WARN;
  // Keys whose live orders changed while the fills were read: the live
  // units read first may or may not show a fill the history holds.
  std::set<OrderKey> moved;
  if (earliest < std::numeric_limits<double>::infinity()) {
    // A fill comes after its order, made at most the click's slack before it.
    filled = _filled_by_order(span_start);
    const auto buys_after = filled ? get_account_buy_orders() : std::nullopt;
    const auto sells_after = filled ? get_account_sell_offers() : std::nullopt;
    if (!buys_after || !sells_after) {
      filled.reset();
    } else {
      // Each key's live orders as (id, units), before and after.
      const auto standing = [&](const std::vector<TransactionRecord>& list, const char* side,
                                std::map<OrderKey, std::multiset<std::pair<int64_t, int64_t>>>& out) {
        for (const TransactionRecord& record : list) {
          const auto name = names.find(_item_id_value(record.is_object() ? record.value("item_id", Json()) : Json()));
          const std::string shown = name != names.end() && name->second ? *name->second : "";
          out[{shown, side, int_field(record, "price")}].insert({int_field(record, "id"), int_field(record, "quantity")});
        }
      };
      std::map<OrderKey, std::multiset<std::pair<int64_t, int64_t>>> before, after;
      standing(*buys, "buy", before);
      standing(*sells, "sell", before);
      standing(*buys_after, "buy", after);
      standing(*sells_after, "sell", after);
      for (const auto* map : {&before, &after}) {
        for (const auto& [key, orders] : *map) {
          const auto other = (map == &before ? after : before).find(key);
          if (other == (map == &before ? after : before).end() || other->second != orders) moved.insert(key);
        }
      }
    }
  }
  const auto filled_on = [&](const OrderKey& key, double game_created) -> int64_t {
    if (!filled) return 0;
    const auto it = filled->by_second.find({key, game_created});
    return it == filled->by_second.end() ? 0 : it->second;
  };
  std::vector<std::optional<std::pair<OrderKey, std::size_t>>> joined(ordered.size());
  for (auto& [key, book] : books) {
    std::vector<bool> taken(book.size(), false);
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      if (ordered[i].key() == key) mine.push_back(i);
    }
    if (mine.empty()) continue;
    const auto take = [&](std::size_t i, std::size_t j) {
      taken[j] = true;
      joined[i] = std::pair{key, j};
    };
    // Alone in its second, a live order's fills are its own: with its live
    // units they give the units it was made with.
    const auto alone_in_second = [&](std::size_t j) {
      return book[j].game_created &&
             std::count_if(book.begin(), book.end(), [&](const Live& other) {
               return other.game_created == book[j].game_created;
             }) == 1;
    };
    // Fills of a key whose live orders moved during the reads may be in
    // the live units read or not: they prove nothing.
    const bool counted = filled && moved.count(key) == 0;
    // The fills of a live order's own id, where the history names them so.
    const auto own_fills = [&](const Live& l) -> std::optional<int64_t> {
      if (!l.id || !l.game_created) return std::nullopt;
      const auto it = filled->by_id.find({key, *l.game_created, *l.id});
      if (it == filled->by_id.end()) return std::nullopt;
      return it->second;
    };
    if (counted) {
      for (Live& l : book) {
        // One made before the fills read reach has fills unread.
        if (!l.game_created || !l.created || *l.created < span_start) continue;
        if (const std::optional<int64_t> own = own_fills(l)) {
          l.most = l.quantity + *own;
          l.exact = true;
          continue;
        }
        // Of the second's fills, those named as another listed order's own
        // are not this one's.
        int64_t fills = filled_on(key, *l.game_created);
        for (const Live& other : book) {
          if (&other == &l || other.game_created != l.game_created) continue;
          fills -= own_fills(other).value_or(0);
        }
        l.most = l.quantity + std::max<int64_t>(0, fills);
      }
    }
    // An order made with fewer units than the bot typed (its live units and
    // every fill it can have had come short of them) is not the bot's.
    const auto made_short = [](const BotOrder& order, const Live& candidate) {
      return order.quantity > 0 && candidate.most && *candidate.most < order.quantity;
    };
    // A listed order alone in its second whose second filled more than the
    // bot's order could have beside its live units: another order made in
    // that second is gone, and either of the two may be the bot's.
    // The gone one, were it the bot's, filled out there (the bot cancels no
    // order it does not book): a second with fewer fills than the bot typed
    // holds the listed order alone, made with more units than the bot's.
    const auto crowded = [&](const BotOrder& order, std::size_t j) {
      return counted && order.quantity > 0 && book[j].most && !book[j].exact && alone_in_second(j) &&
             *book[j].most > order.quantity && filled_on(key, *book[j].game_created) >= order.quantity;
    };
    for (const std::size_t i : mine) {
      if (!ordered[i].order_id) continue;
      for (std::size_t j = 0; j < book.size(); ++j) {
        if (!taken[j] && book[j].id == ordered[i].order_id) take(i, j);
      }
    }
    // A tracked order held before stays held while any live order it could
    // not be told from stands, and never joins the one left (that may be
    // the player's, the bot's own having filled). Its hold ends once one of
    // those orders is gone and waiting can tell no more: once none stands,
    // or once what the gone ones gave is no more than the standing ones
    // have given (their later fills cannot raise the fewest), or a day
    // after its click. Then the fewest units any of them could have given
    // it are the bot's, and the orders left standing are the player's. The
    // orders a hold ended with are never taken for another record.
    std::vector<bool> settled(ordered.size(), false);
    std::vector<bool> ended(ordered.size(), false);
    std::vector<std::size_t> standing_held;
    // The orders ended holds left to the player.
    std::vector<std::size_t> foreign;
    const double look = services_.clock->now();
    // An order of the key made at the record's click (a pressed note's is
    // timed as its click), on this PC's clock.
    const auto at_click = [](const BotOrder& order, double made) {
      if (order.pending && !order.pressed) {
        return made >= order.placed_at - pending_match::CLICK_SLACK &&
               made <= order.placed_at + pending_match::CREATED_WITHIN;
      }
      return std::fabs(made - order.placed_at) <= pending_match::CLICK_SLACK;
    };
    const auto listed_at = [&](int64_t id) -> std::optional<std::size_t> {
      for (std::size_t j = 0; j < book.size(); ++j) {
        if (book[j].id == id) return j;
      }
      return std::nullopt;
    };
    // An order gone unseen with more fills than a record typed is another
    // record's own where that record typed just those units at its click
    // (the bot's split orders differ by a unit or two): it filled out
    // there alone, and crowds no second.
    const auto typed_by_another = [&](const BotOrder& order, double made, int64_t units) {
      const std::optional<double> at = to_pc_time(made);
      return at && std::any_of(ordered.begin(), ordered.end(), [&](const BotOrder& other) {
               return &other != &order && other.key() == key && provable(other) && other.quantity == units &&
                      std::fabs(*at - other.placed_at) <= pending_match::CLICK_SLACK;
             });
    };
    const auto settle = [&](const BotOrder& order) -> std::optional<HoldSettlement> {
      if (!counted || order.quantity <= 0) return std::nullopt;
      struct Held {
        std::optional<std::size_t> live;
        std::optional<double> second;  // the game's creation second
        std::optional<int64_t> id;
      };
      std::vector<Held> held;
      std::vector<std::pair<int64_t, std::optional<double>>> known(order.held_made.begin(), order.held_made.end());
      for (const int64_t id : order.held_ids) {
        if (std::none_of(known.begin(), known.end(), [&](const auto& k) { return k.first == id; })) {
          known.emplace_back(id, std::nullopt);
        }
      }
      for (const auto& [id, made] : known) {
        const std::optional<std::size_t> j = listed_at(id);
        // Another record's own by its id, or the order another was proved
        // to be, is not this one's.
        if (j && taken[*j]) continue;
        if (!j && made && std::any_of(ordered.begin(), ordered.end(), [&](const BotOrder& o) {
              return &o != &order && o.key() == key && o.order_created == made;
            })) {
          continue;
        }
        held.push_back({j, j ? book[*j].game_created : made, id});
      }
      // Orders made at its click that no look saw listed, by their fills
      // (a second that filled more than it typed held more than one order,
      // and any of them may be the bot's: it gave the fewest, none).
      for (auto it = filled->by_second.lower_bound({key, -std::numeric_limits<double>::infinity()});
           it != filled->by_second.end() && it->first.first == key; ++it) {
        const double made = it->first.second;
        if (!at_click(order, *to_pc_time(made))) continue;
        if (it->second > order.quantity && typed_by_another(order, made, it->second)) continue;
        if (std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.second == made; })) continue;
        if (std::any_of(book.begin(), book.end(), [&](const Live& l) { return l.game_created == made; })) continue;
        if (std::any_of(ordered.begin(), ordered.end(), [&](const BotOrder& o) { return o.key() == key && o.order_created == made; })) {
          continue;
        }
        held.push_back({std::nullopt, made, std::nullopt});
      }
      // What each gave the bot were it the bot's: a listed one, the units
      // typed less its live ones; one gone, its fills, the fewest where
      // others share its second (none, but its own id's).
      const auto gave = [&](const Held& h) -> int64_t {
        if (h.live) return std::max<int64_t>(0, order.quantity - book[*h.live].quantity);
        if (!h.second) return 0;
        const auto in_second = std::count_if(held.begin(), held.end(), [&](const Held& o) { return o.second == h.second; }) +
                               std::count_if(book.begin(), book.end(), [&](const Live& l) {
                                 return l.game_created == h.second &&
                                        std::none_of(held.begin(), held.end(), [&](const Held& o) { return o.live && &book[*o.live] == &l; });
                               });
        if (in_second > 1) return 0;
        // More fills in its second than the bot typed: another order made
        // then filled there too, and how many were this one's is not known.
        const int64_t fills = filled_on(key, *h.second);
        if (fills > order.quantity) return 0;
        return fills;
      };
      std::optional<int64_t> gone, standing;
      HoldSettlement out;
      for (const Held& h : held) {
        // One made with fewer units than the bot typed cannot be its order.
        if (h.live && made_short(order, book[*h.live])) continue;
        const int64_t units = gave(h);
        std::optional<int64_t>& side = h.live ? standing : gone;
        side = std::min(side.value_or(units), units);
        if (h.second) out.candidates.emplace_back(*h.second, units);
        if (h.live && h.id) out.given_up.push_back(*h.id);
      }
      // A listed one alone in its second with more filled there than the
      // bot typed beside its live units shares that second with an order
      // gone unseen, which may be the bot's and gave the fewest: none.
      if (std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.live && crowded(order, *h.live); })) gone = 0;
      // None known, listed or filled: nothing is left to wait for.
      if (!gone && !standing) gone = 0;
      // Held against one listed order alone (the one that may be its own
      // gone in a second whose fills a listed order's hide): no look can
      // tell more. It ends a day after its click, with what the gone one
      // may have given it: none.
      if (!gone && standing && held.size() == 1 && look - order.placed_at >= HELD_SETTLE_AFTER) gone = 0;
      if (!gone) return std::nullopt;
      if (standing && *gone > *standing && look - order.placed_at < HELD_SETTLE_AFTER) return std::nullopt;
      out.order = order;
      out.units = std::min(*gone, standing.value_or(*gone));
      return out;
    };
    for (const std::size_t i : mine) {
      const BotOrder& order = ordered[i];
      if (order.settled) {
        // Its orders left standing are the player's.
        settled[i] = true;
        for (const int64_t id : order.held_ids) {
          if (const std::optional<std::size_t> j = listed_at(id)) foreign.push_back(*j);
        }
        continue;
      }
      if (!order.held || order.order_id || joined[i]) continue;
      settled[i] = true;
      if (std::optional<HoldSettlement> over = settle(order)) {
        for (const int64_t id : over->given_up) foreign.push_back(*listed_at(id));
        settlements_.push_back(std::move(*over));
        ended[i] = true;
        continue;
      }
      BotOrder held = order;
      held.held_ids.clear();
      for (std::size_t j = 0; j < book.size(); ++j) {
        if (taken[j] || !book[j].id) continue;
        if (std::find(order.held_ids.begin(), order.held_ids.end(), *book[j].id) == order.held_ids.end()) continue;
        held.held_ids.push_back(*book[j].id);
        standing_held.push_back(j);
      }
      if (!held.held_ids.empty() || order.side == "sell" || !counted) held_orders_.push_back(std::move(held));
    }
    for (const std::size_t j : standing_held) taken[j] = true;
    for (const std::size_t j : foreign) taken[j] = true;
    // The live orders no record of this look can be: another's by its id,
    // or left to the player.
    std::vector<bool> fixed = taken;
    for (const std::size_t j : standing_held) fixed[j] = std::find(foreign.begin(), foreign.end(), j) != foreign.end();
    for (const std::size_t i : mine) {
      if (joined[i] && ordered[i].order_id) fixed[joined[i]->second] = true;
    }
    struct Pair {
      bool off_quantity;
      double gap;
      int64_t units;
      std::size_t mine, live;
    };
    // An order seen before as the live order made nearest its click (before
    // the game's ids were kept) takes that one, or one made nearer still,
    // never one made farther off.
    const auto farther_than_seen = [&](const BotOrder& order, const Live& candidate) {
      if (!order.order_created || !candidate.game_created || !candidate.created) return false;
      if (*candidate.game_created == *order.order_created) return false;
      const double seen_at = *to_pc_time(order.order_created);
      return std::fabs(*candidate.created - order.placed_at) >=
             std::fabs(seen_at - order.placed_at) - pending_match::CREATED_NEARER_BY;
    };
    const auto fits = [&](const BotOrder& order, const Live& candidate) {
      // A record without a quantity (written before it was kept) bounds none;
      // of one the tally saw fill, the live order holds the rest at most.
      BotOrder window = order;
      if (window.quantity == 0) window.quantity = std::numeric_limits<int64_t>::max();
      else window.quantity -= order.watch_filled;
      return bot_order_takes(window, candidate.created, candidate.quantity) && !farther_than_seen(order, candidate) &&
             !made_short(order, candidate);
    };
    // A pending placement's order was made after its note (at it, for a
    // note written at the press) and holds no more than the units it typed,
    // less those the tally saw fill (fills the tally has not yet read lower
    // it further).
    const auto note_takes = [&](const BotOrder& order, const Live& candidate) {
      return candidate.created && *candidate.created >= order.placed_at - pending_match::CLICK_SLACK &&
             candidate.quantity <= order.quantity - order.pending_filled && !made_short(order, candidate) &&
             pending_placement_takes(order, candidate.created, candidate.quantity);
    };
    const auto note_exact = [&](const BotOrder& order, const Live& candidate) {
      return note_takes(order, candidate) && candidate.quantity == order.quantity - order.pending_filled;
    };
    const auto made_with = [&](std::size_t j) {
      return counted && alone_in_second(j) ? book[j].quantity + filled_on(key, *book[j].game_created)
                                           : book[j].quantity;
    };
    // The orders of the key that filled out unseen, as (made on the game's
    // clock, units filled): not listed, and no tracked order was seen as
    // one (that one is that order's).
    const auto gone_orders = [&] {
      std::vector<std::pair<double, int64_t>> out;
      for (auto it = filled->by_second.lower_bound({key, -std::numeric_limits<double>::infinity()});
           it != filled->by_second.end() && it->first.first == key; ++it) {
        const double made = it->first.second;
        if (std::any_of(book.begin(), book.end(), [&](const Live& l) { return l.game_created == made; })) continue;
        if (std::any_of(ordered.begin(), ordered.end(), [&](const BotOrder& o) { return o.key() == key && o.order_created == made; })) {
          continue;
        }
        out.emplace_back(made, it->second);
      }
      return out;
    };
    // Orders the bot placed back to back at one price (a reprice's split,
    // a stop before the last was booked) are all of one shape: the greedy
    // join by time can cross them and leave its note the one made before
    // it. Where every order of the key made since the first of them, listed
    // and untied or filled out unseen, is explained by the bot's own
    // records, one to one in the order they were made (each made at its
    // click or after its note, with the units typed less its fills; one
    // filled out with all the units typed), they are all the bot's: equal
    // orders swapped harm nothing. Any order over, short, cut short or off
    // in units leaves the join below.
    if (counted) {
      std::vector<std::size_t> group;
      bool eligible = true;
      for (const std::size_t i : mine) {
        const BotOrder& order = ordered[i];
        // One tied to the game's id is that order, listed or gone.
        if (order.order_id) continue;
        eligible = eligible && !settled[i] && !order.held && !order.order_created && order.placed_at > 0 &&
                   order.quantity > 0;
        group.push_back(i);
      }
      const bool noted = std::any_of(group.begin(), group.end(), [&](std::size_t i) { return ordered[i].pending; });
      if (eligible && noted && group.size() >= 2) {
        std::stable_sort(group.begin(), group.end(),
                         [&](std::size_t a, std::size_t b) { return ordered[a].placed_at < ordered[b].placed_at; });
        const double since = ordered[group.front()].placed_at - pending_match::CLICK_SLACK;
        struct Made {
          double at;
          int64_t id;
          std::optional<std::size_t> live;  // none: filled out unseen
          double game_created;
          int64_t units;
        };
        std::vector<Made> made;
        for (std::size_t j = 0; j < book.size(); ++j) {
          if (!taken[j]) made.push_back({book[j].created.value_or(0), book[j].id.value_or(0), j, 0, book[j].quantity});
        }
        for (const auto& [game, units] : gone_orders()) {
          const std::optional<double> at = to_pc_time(game);
          if (*at >= since) made.push_back({*at, 0, std::nullopt, game, units});
        }
        std::stable_sort(made.begin(), made.end(),
                         [](const Made& a, const Made& b) { return std::tie(a.at, a.id) < std::tie(b.at, b.id); });
        bool all = made.size() == group.size();
        for (std::size_t n = 0; all && n < group.size(); ++n) {
          const BotOrder& order = ordered[group[n]];
          const Made& m = made[n];
          if (!m.live) {
            // A note written at the press is timed as its click.
            const bool made_then = order.pending && !order.pressed
                                       ? m.at >= order.placed_at - pending_match::CLICK_SLACK &&
                                             m.at <= order.placed_at + pending_match::CREATED_WITHIN
                                       : std::fabs(m.at - order.placed_at) <= pending_match::CLICK_SLACK;
            all = made_then && m.units == order.quantity;
            continue;
          }
          const int64_t unfilled = order.quantity - (order.pending ? order.pending_filled : order.watch_filled);
          const bool units = made_with(*m.live) == order.quantity || book[*m.live].quantity == unfilled;
          all = units && (order.pending ? note_takes(order, book[*m.live]) : fits(order, book[*m.live]));
        }
        for (std::size_t n = 0; all && n < group.size(); ++n) {
          BotOrder& order = ordered[group[n]];
          if (made[n].live) {
            take(group[n], *made[n].live);
            continue;
          }
          // Settled: no later step takes it for a listed order, nor for
          // another record's (a note's fills are claimed by the tally).
          const double game_created = made[n].game_created;
          if (order.pending) {
            order.order_created = game_created;
            continue;
          }
          BotOrder out = order;
          out.order_created = made[n].game_created;
          out.held = false;
          out.held_ids.clear();
          filled_out_orders_.push_back(std::move(out));
          order.order_created = game_created;
        }
      }
    }
    std::vector<Pair> pairs;
    for (const std::size_t i : mine) {
      const BotOrder& order = ordered[i];
      // An order tied to an id that is no longer listed has filled or gone.
      if (settled[i] || order.pending || order.order_id || order.placed_at == 0) continue;
      for (std::size_t j = 0; j < book.size(); ++j) {
        if (taken[j] || !fits(order, book[j])) continue;
        pairs.push_back({book[j].quantity != order.quantity && made_with(j) != order.quantity,
                         std::fabs(*book[j].created - order.placed_at), order.quantity - book[j].quantity, i, j});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      return std::tie(a.off_quantity, a.gap, a.units) < std::tie(b.off_quantity, b.gap, b.units);
    });
    for (const Pair& pair : pairs) {
      if (!joined[pair.mine] && !taken[pair.live]) take(pair.mine, pair.live);
    }
    for (const std::size_t i : mine) {
      const BotOrder& order = ordered[i];
      if (settled[i] || joined[i] || order.order_id || !(order.pending || order.placed_at == 0)) continue;
      std::optional<std::size_t> pick;
      for (std::size_t j = 0; j < book.size() && !pick; ++j) {
        if (taken[j]) continue;
        if (order.pending) {
          // The earliest live order the placement could have made, made
          // after its note, of the units it typed (of fewer only when none
          // holds them all); older ones (the user's own, say) are passed
          // over, not refused for it.
          if (note_exact(order, book[j])) pick = j;
        } else {
          // A record without its placing time (written before the time was
          // kept) has nothing to compare.
          pick = j;
        }
      }
      if (!pick && order.pending) {
        for (std::size_t j = 0; j < book.size() && !pick; ++j) {
          if (!taken[j] && note_takes(order, book[j])) pick = j;
        }
      }
      if (pick) take(i, *pick);
    }
    // What was joined by time alone stands only when no live order left
    // over fits it as well. The order a held one was joined with is left
    // over too: it may be the one another of the bot's orders was made as,
    // the one that order was joined with the player's.
    for (bool again = true; again;) {
      again = false;
      for (const std::size_t i : mine) {
        const BotOrder& order = ordered[i];
        if (!joined[i] || order.order_id || order.placed_at == 0) continue;
        const Live& chosen = book[joined[i]->second];
        const double gap = std::fabs(chosen.created.value_or(0) - order.placed_at);
        BotOrder held = order;
        const auto hold_against = [&held](const Live& l) {
          if (!l.id) return;
          held.held_ids.push_back(*l.id);
          if (l.game_created) held.held_made.emplace_back(*l.id, *l.game_created);
        };
        hold_against(chosen);
        bool another = crowded(order, joined[i]->second);
        for (std::size_t k = 0; k < book.size(); ++k) {
          if (taken[k]) continue;
          // A note's time is not its click: any other order made after it
          // could be its own (the chosen one's units may be the player's
          // too, its own order having filled in part unseen).
          const double farther = std::fabs(book[k].created.value_or(0) - order.placed_at) - gap;
          const bool alike = order.pending ? note_takes(order, book[k])
                                           : fits(order, book[k]) && farther <= pending_match::CREATED_NEARER_BY;
          if (!alike) continue;
          another = true;
          hold_against(book[k]);
        }
        if (another) {
          taken[joined[i]->second] = false;
          joined[i].reset();
          held_orders_.push_back(std::move(held));
          again = true;
        }
      }
    }
    if (!counted) continue;
    // The proof by fills. Each order the bot booked at its click could be
    // any order of its key made then: one listed (its fills plus its live
    // units) or one that filled out unseen (its fills alone). The bot's own
    // adds up to the units it typed; where exactly one of them does, the
    // order is that one. Orders made in one second share their fills in the
    // history and prove nothing; one gone with fewer units filled than
    // typed may have been cancelled by hand and is never ruled out. A held
    // order is settled so only while every order it was held against still
    // stands, and never by the one left over.
    struct Candidate {
      std::optional<std::size_t> live;
      double game_created;
      int64_t units;
    };
    std::vector<std::optional<std::size_t>> owner(book.size());
    for (const std::size_t i : mine) {
      if (joined[i]) owner[joined[i]->second] = i;
    }
    const std::vector<std::pair<double, int64_t>> gone = gone_orders();
    std::vector<std::size_t> open;
    std::map<std::size_t, std::vector<Candidate>> candidates;
    // Records with an order gone unseen at their click in a second that
    // filled more than the bot typed (more than one order was made there,
    // and any may be the bot's): the fills prove nothing of them.
    std::set<std::size_t> crowds;
    for (const std::size_t i : mine) {
      const BotOrder& order = ordered[i];
      if (!provable(order) || ended[i]) continue;
      const auto listed = [&](int64_t id) {
        return std::any_of(book.begin(), book.end(), [&](const Live& l) { return l.id == id; });
      };
      if (settled[i] && !std::all_of(order.held_ids.begin(), order.held_ids.end(), listed)) continue;
      std::vector<Candidate> found;
      for (std::size_t j = 0; j < book.size(); ++j) {
        const Live& l = book[j];
        if ((owner[j] && *owner[j] != i) || !l.created || !l.game_created || l.quantity > order.quantity ||
            made_short(order, l)) {
          continue;
        }
        if (std::fabs(*l.created - order.placed_at) > pending_match::CLICK_SLACK) continue;
        // A listed order at the click whose second filled more than the bot
        // typed beside its live units shares that second with one gone:
        // either may be the bot's, so the fills prove nothing of it.
        if (crowded(order, j)) crowds.insert(i);
        if (settled[i] && (!l.id || std::find(order.held_ids.begin(), order.held_ids.end(), *l.id) ==
                                        order.held_ids.end())) {
          continue;
        }
        found.push_back({j, *l.game_created, l.quantity + filled_on(key, *l.game_created)});
      }
      for (const auto& [made, units] : gone) {
        const std::optional<double> at = to_pc_time(made);
        if (std::fabs(*at - order.placed_at) > pending_match::CLICK_SLACK) continue;
        if (units > order.quantity) {
          if (!typed_by_another(order, made, units)) crowds.insert(i);
          continue;
        }
        found.push_back({std::nullopt, made, units});
      }
      // An order gone never shares its second with a listed one (its
      // fills count to that one; where they pass what the bot typed, the
      // record is crowded); two listed in one second do, once the second
      // has fills (without, each was made with its live units).
      const bool shared = std::any_of(found.begin(), found.end(), [&](const Candidate& c) {
        return c.live && !alone_in_second(*c.live) && filled_on(key, c.game_created) > 0;
      });
      if (found.empty() || shared) continue;
      candidates[i] = std::move(found);
      open.push_back(i);
    }
    const auto drop_hold = [&](const BotOrder& order) {
      std::erase_if(held_orders_, [&](const BotOrder& h) {
        return !h.pending && h.key() == order.key() && h.placed_at == order.placed_at;
      });
    };
    std::set<double> used;
    std::set<std::size_t> decided;
    for (bool progress = true; progress;) {
      progress = false;
      for (const std::size_t i : open) {
        if (decided.count(i) > 0 || crowds.count(i) > 0) continue;
        const BotOrder& order = ordered[i];
        std::vector<Candidate> left;
        for (const Candidate& c : candidates[i]) {
          if (used.count(c.game_created) == 0) left.push_back(c);
        }
        std::vector<Candidate> fit;
        bool cut_short = false;
        for (const Candidate& c : left) {
          if (c.units == order.quantity) fit.push_back(c);
          // An order gone with fewer units filled may be the bot's own,
          // cancelled by hand: it cannot be ruled out.
          else if (!c.live) cut_short = true;
        }
        // The only order it can be is its own, cut short or not.
        if (left.size() == 1 && !left.front().live && !settled[i]) fit = left;
        else if (fit.size() != 1 || cut_short || (settled[i] && left.size() == 1)) continue;
        const Candidate& proved = fit.front();
        drop_hold(order);
        if (proved.live) {
          if (joined[i] && joined[i]->second != *proved.live) taken[joined[i]->second] = false;
          take(i, *proved.live);
          owner[*proved.live] = i;
        } else {
          if (joined[i]) taken[joined[i]->second] = false;
          joined[i].reset();
          BotOrder out = order;
          out.order_created = proved.game_created;
          out.held = false;
          out.held_ids.clear();
          filled_out_orders_.push_back(std::move(out));
        }
        used.insert(proved.game_created);
        decided.insert(i);
        progress = true;
      }
    }
    // Not joined, while more than one order gone before any look could be
    // it: nothing stands to wait for, so it ends as a hold would, with the
    // fewest any of them gave it.
    for (const std::size_t i : open) {
      if (decided.count(i) > 0 || joined[i] || settled[i] || crowds.count(i) > 0) continue;
      std::vector<Candidate> left;
      for (const Candidate& c : candidates[i]) {
        if (used.count(c.game_created) == 0) left.push_back(c);
      }
      if (left.size() < 2 || std::any_of(left.begin(), left.end(), [](const Candidate& c) { return c.live.has_value(); })) {
        continue;
      }
      HoldSettlement over;
      over.order = ordered[i];
      over.units = ordered[i].quantity;
      for (const Candidate& c : left) {
        over.units = std::min(over.units, c.units);
        over.candidates.emplace_back(c.game_created, c.units);
      }
      settlements_.push_back(std::move(over));
      ended[i] = true;
      decided.insert(i);
    }
    // Joined by time alone while an order that filled out unseen at the
    // units typed could be it as well: held, not joined.
    for (const std::size_t i : open) {
      if (decided.count(i) > 0 || !joined[i]) continue;
      const BotOrder& order = ordered[i];
      BotOrder held = order;
      bool unlisted = crowds.count(i) > 0;
      for (const Candidate& c : candidates[i]) {
        if (used.count(c.game_created) > 0) continue;
        if (!c.live) {
          unlisted = unlisted || c.units == order.quantity;
        } else if (book[*c.live].id) {
          held.held_ids.push_back(*book[*c.live].id);
          held.held_made.emplace_back(*book[*c.live].id, c.game_created);
        }
      }
      if (!unlisted) continue;
      joined[i].reset();
      held_orders_.push_back(std::move(held));
    }

    // A group of the bot's own orders is never held. Where the records in
    // doubt and every other untied record of the key could be only as many
    // orders (listed, or filled out unseen) as there are records, every one
    // of those orders is one of theirs: they are joined one to one, nearest
    // in units and time first (equal orders swapped harm nothing). One with
    // units booked on a twin's fills keeps its hold.
    const auto holds_now = [&](std::size_t i) {
      const BotOrder& order = ordered[i];
      return std::any_of(held_orders_.begin(), held_orders_.end(), [&](const BotOrder& h) {
        return h.pending == order.pending && h.key() == order.key() && h.placed_at == order.placed_at;
      });
    };
    std::vector<std::size_t> group;
    for (const std::size_t i : mine) {
      const BotOrder& order = ordered[i];
      if (order.order_id || order.settled || ended[i] || order.placed_at == 0 || order.quantity <= 0) continue;
      group.push_back(i);
    }
    if (std::any_of(group.begin(), group.end(), holds_now)) {
      struct Node {
        std::optional<std::size_t> live;  // none: filled out unseen
        double game_created;
        int64_t units;
      };
      std::vector<Node> nodes;
      for (std::size_t j = 0; j < book.size(); ++j) {
        if (!fixed[j] && book[j].game_created) nodes.push_back({j, *book[j].game_created, book[j].quantity});
      }
      for (const auto& [made, units] : gone) nodes.push_back({std::nullopt, made, units});
      // Each record's nodes, the likeliest first.
      std::vector<std::vector<std::size_t>> edges(group.size());
      for (std::size_t g = 0; g < group.size(); ++g) {
        const BotOrder& order = ordered[group[g]];
        std::vector<std::tuple<bool, double, std::size_t>> ranked;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
          const Node& node = nodes[n];
          bool could = false;
          double gap = 0;
          if (node.live) {
            const Live& l = book[*node.live];
            could = order.pending ? note_takes(order, l) : fits(order, l);
            gap = std::fabs(l.created.value_or(0) - order.placed_at);
          } else {
            const double at = *to_pc_time(node.game_created);
            could = !order.pending && at_click(order, at) && node.units <= order.quantity;
            gap = std::fabs(at - order.placed_at);
          }
          if (!could) continue;
          const int64_t made = node.live ? made_with(*node.live) : node.units;
          ranked.emplace_back(made != order.quantity, gap, n);
        }
        std::stable_sort(ranked.begin(), ranked.end());
        for (const auto& [off, gap, n] : ranked) edges[g].push_back(n);
      }
      // The groups the records and their nodes fall in.
      std::vector<std::size_t> part(group.size() + nodes.size());
      for (std::size_t k = 0; k < part.size(); ++k) part[k] = k;
      const auto root = [&part](std::size_t k) {
        while (part[k] != k) k = part[k] = part[part[k]];
        return k;
      };
      for (std::size_t g = 0; g < group.size(); ++g) {
        for (const std::size_t n : edges[g]) part[root(g)] = root(group.size() + n);
      }
      // One to one where it can be (Kuhn's augmenting paths).
      std::vector<std::optional<std::size_t>> node_of(group.size()), record_of(nodes.size());
      std::vector<bool> seen;
      const std::function<bool(std::size_t)> augment = [&](std::size_t g) {
        for (const std::size_t n : edges[g]) {
          if (seen[n]) continue;
          seen[n] = true;
          if (!record_of[n] || augment(*record_of[n])) {
            record_of[n] = g;
            node_of[g] = n;
            return true;
          }
        }
        return false;
      };
      for (std::size_t g = 0; g < group.size(); ++g) {
        seen.assign(nodes.size(), false);
        augment(g);
      }
      std::set<std::size_t> roots;
      for (std::size_t g = 0; g < group.size(); ++g) roots.insert(root(g));
      for (const std::size_t r : roots) {
        std::vector<std::size_t> records, members;
        for (std::size_t g = 0; g < group.size(); ++g) {
          if (root(g) == r) records.push_back(g);
        }
        for (std::size_t n = 0; n < nodes.size(); ++n) {
          if (root(group.size() + n) == r) members.push_back(n);
        }
        const bool doubt = std::any_of(records.begin(), records.end(), [&](std::size_t g) { return holds_now(group[g]); });
        // Every order a record was held against counts: one gone in a
        // second a listed order shares is no node here, yet may be the
        // record's (and the one listed the player's).
        const auto all_counted = [&](std::size_t g) {
          const BotOrder& order = ordered[group[g]];
          // One an ended hold left to the player may have been the record's
          // own: with it out, the orders left only seem as many as the
          // records.
          if (std::any_of(order.held_ids.begin(), order.held_ids.end(), [&](int64_t id) {
                const std::optional<std::size_t> j = listed_at(id);
                return j && std::find(foreign.begin(), foreign.end(), *j) != foreign.end();
              })) {
            return false;
          }
          std::vector<std::pair<int64_t, double>> made = order.held_made;
          for (const BotOrder& h : held_orders_) {
            if (h.pending == order.pending && h.key() == order.key() && h.placed_at == order.placed_at) {
              made.insert(made.end(), h.held_made.begin(), h.held_made.end());
            }
          }
          return std::all_of(made.begin(), made.end(), [&](const std::pair<int64_t, double>& m) {
            return listed_at(m.first) || std::any_of(members.begin(), members.end(), [&](std::size_t n) {
                     return !nodes[n].live && nodes[n].game_created == m.second;
                   });
          });
        };
        const bool whole = records.size() == members.size() &&
                           std::all_of(records.begin(), records.end(), [&](std::size_t g) { return node_of[g].has_value(); }) &&
                           std::all_of(records.begin(), records.end(), all_counted);
        // A note is never joined with an order gone unseen here, nor is one
        // with units booked on a twin's fills, nor one that an order sharing
        // its second with another gone unseen could be.
        const bool plain = std::all_of(records.begin(), records.end(), [&](std::size_t g) {
          const BotOrder& order = ordered[group[g]];
          const bool listed = node_of[g] && nodes[*node_of[g]].live;
          return !(order.held && order.watch_filled > 0) && (!order.pending || listed) && crowds.count(group[g]) == 0 &&
                 !(listed && crowded(order, *nodes[*node_of[g]].live));
        });
        if (!doubt || !whole || !plain) continue;
        for (const std::size_t g : records) if (joined[group[g]]) taken[joined[group[g]]->second] = false;
        for (const std::size_t g : records) {
          const std::size_t i = group[g];
          BotOrder& order = ordered[i];
          std::erase_if(held_orders_, [&](const BotOrder& h) {
            return h.pending == order.pending && h.key() == order.key() && h.placed_at == order.placed_at;
          });
          const Node& node = nodes[*node_of[g]];
          if (node.live) {
            take(i, *node.live);
            continue;
          }
          joined[i].reset();
          BotOrder out = order;
          out.order_created = node.game_created;
          out.held = false;
          out.held_ids.clear();
          filled_out_orders_.push_back(std::move(out));
          order.order_created = node.game_created;
        }
      }
    }
  }

  // A held order (before or by this look), its candidates gone or not:
  // each order of its key made at the click, not joined with another of the
  // bot's, is a twin when, alone in its second, its fills and live units
  // add up to the units the bot typed. Whichever of them is the bot's, its
  // fills are at least the fewest filled on any; a look long after the
  // click sees every order made then.
  twin_looks_.clear();
  const double look = services_.clock->now();
  for (std::size_t i = 0; filled && i < ordered.size(); ++i) {
    const BotOrder& order = ordered[i];
    const bool held_now = std::any_of(held_orders_.begin(), held_orders_.end(), [&](const BotOrder& h) {
      return !h.pending && h.key() == order.key() && h.placed_at == order.placed_at;
    });
    const bool ended = order.settled || std::any_of(settlements_.begin(), settlements_.end(), [&](const HoldSettlement& h) {
      return h.order.key() == order.key() && h.order.placed_at == order.placed_at && h.order.pending == order.pending;
    });
    if (!(order.held || held_now) || ended || order.pending || order.order_id || joined[i] || order.quantity <= 0 ||
        moved.count(order.key()) > 0) {
      continue;
    }
    BotOrder out = order;
    out.twins.clear();
    out.twins_mixed = false;
    out.twins_late = look - order.placed_at >= pending_match::LISTED_LATE;
    if (const auto it = books.find(order.key()); it != books.end()) {
      const std::vector<Live>& book = it->second;
      for (std::size_t j = 0; j < book.size(); ++j) {
        const Live& l = book[j];
        if (!l.created || std::fabs(*l.created - order.placed_at) > pending_match::CLICK_SLACK) continue;
        const bool others = std::any_of(joined.begin(), joined.end(), [&](const auto& pair) {
          return pair && pair->first == order.key() && pair->second == j;
        });
        if (others) continue;
        const bool alone = l.game_created && std::count_if(book.begin(), book.end(), [&](const Live& other) {
                                               return other.game_created == l.game_created;
                                             }) == 1;
        // One made with fewer units than the bot typed is not its order.
        if (l.most && *l.most < order.quantity) continue;
        if (!l.id || !alone || l.quantity + filled_on(order.key(), *l.game_created) != order.quantity) {
          out.twins_mixed = true;
          continue;
        }
        out.twins.emplace_back(*l.id, *l.game_created);
      }
    }
    twin_looks_.push_back(std::move(out));
  }


  std::vector<LiveBotOrder> result;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!joined[i]) continue;
    const BotOrder& mine = ordered[i];
    const Live& oldest = books[joined[i]->first][joined[i]->second];
    LiveBotOrder record;
    record.name = oldest.name;
    record.side = oldest.side;
    record.price = oldest.price;
    record.item_id = oldest.item_id;
    record.created = oldest.created;
    record.game_created = oldest.game_created;
    record.order_id = oldest.id;
    record.live_quantity = oldest.quantity;
    record.quantity = mine.quantity != 0 ? mine.quantity : oldest.quantity;
    record.same_side_orders = side_counts[{oldest.name, oldest.side}];
    record.watch = mine.watch;
    record.pending = mine.pending;
    record.placed_at = mine.placed_at;
    record.tied = (mine.order_id && oldest.id == mine.order_id) ||
                  (!mine.pending && mine.watched && !mine.order_id && !mine.order_created && mine.held_made.empty() &&
                   !mine.held && oldest.id);
    if (!mine.pending && mine.quantity > 0 && oldest.game_created) {
      const std::vector<Live>& book = books[joined[i]->first];
      record.filled_at_most = std::max<int64_t>(0, mine.quantity - oldest.quantity);
      record.shared = (oldest.most && *oldest.most > mine.quantity) ||
                      std::any_of(book.begin(), book.end(), [&](const Live& other) {
                        return &other != &oldest && other.game_created == oldest.game_created;
                      });
    }
    result.push_back(std::move(record));
  }

  std::map<std::pair<std::string, std::string>, std::vector<std::pair<int64_t, int64_t>>> groups;
  std::map<std::pair<std::string, std::string>, bool> untied;
  for (const auto& record : result) {
    groups[{record.name, record.side}].emplace_back(record.price, record.live_quantity.value_or(0));
    if (!record.tied) untied[{record.name, record.side}] = true;
  }
  for (auto& record : result) {
    const auto& siblings = groups[{record.name, record.side}];
    record.siblings = siblings;
    record.all_ours = static_cast<int64_t>(siblings.size()) == record.same_side_orders;
    record.all_tied = !untied[{record.name, record.side}];
  }
  return result;
}

// ---- beaten orders ----------------------------------------------------------

std::vector<BeatenOrder> DataController::find_beaten_orders(const std::vector<LiveBotOrder>& orders,
                                                            int64_t margin) {
  return read_beaten_orders(orders, margin).value_or(std::vector<BeatenOrder>{});
}

std::optional<std::vector<BeatenOrder>> DataController::read_beaten_orders(const std::vector<LiveBotOrder>& orders,
                                                                           int64_t margin) {
  if (orders.empty()) return std::vector<BeatenOrder>{};
  std::vector<int64_t> ids;
  for (const auto& order : orders) ids.push_back(order.item_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::map<int64_t, Json> prices;
  for (std::size_t start = 0; start < ids.size(); start += 200) {
    const std::string joined = join_ids(ids, start, 200);
    const auto data = _call_api("commerce/prices", {{"ids", joined}});
    if (!data || !data->is_array()) continue;
    for (const auto& entry : *data) {
      if (!entry.is_object()) continue;
      if (const auto id = pyval::as_int(entry.value("id", Json()))) prices[*id] = entry;
    }
  }
  if (prices.empty()) {
    print("Could not fetch prices for the tracked orders.");
    return std::nullopt;
  }

  std::vector<BeatenOrder> beaten;
  for (const auto& order : orders) {
    const auto price = prices.find(order.item_id);
    if (price == prices.end()) continue;
    const bool buy = order.side == "buy";
    const Json book = price->second.value(buy ? "buys" : "sells", Json());
    if (!book.is_object()) continue;
    const auto rival = pyval::as_int(book.value("unit_price", Json()));
    if (!rival) continue;
    const int64_t gap = buy ? *rival - order.price : order.price - *rival;
    const int64_t new_price = buy ? *rival + 1 : std::max<int64_t>(1, *rival - 1);
    if (gap < margin) continue;
    print(fmt::format("  {} '{}': ours {}, rival {} ({:+d}c) -> would re-place at {}", order.side,
                      order.name, order.price, *rival, gap, new_price));
    beaten.push_back({order, *rival, gap, new_price});
  }
  return beaten;
}

std::optional<std::map<int64_t, int64_t>> DataController::read_rival_bids(const std::vector<LiveBotOrder>& own) {
  std::map<int64_t, std::map<int64_t, int64_t>> own_units;  // item id -> price -> the bot's units there
  for (const auto& order : own) {
    if (order.side != "buy") continue;
    const int64_t open = order.live_quantity.value_or(0);
    own_units[order.item_id][order.price] += open != 0 ? open : order.quantity;
  }
  std::map<int64_t, int64_t> rivals;
  if (own_units.empty()) return rivals;
  std::vector<int64_t> ids;
  for (const auto& [id, levels] : own_units) ids.push_back(id);
  bool any = false;
  for (std::size_t start = 0; start < ids.size(); start += 200) {
    const auto data = _call_api("commerce/listings", {{"ids", join_ids(ids, start, 200)}});
    if (!data || !data->is_array()) continue;
    for (const auto& entry : *data) {
      if (!entry.is_object()) continue;
      const auto id = pyval::as_int(entry.value("id", Json()));
      if (!id || !own_units.count(*id)) continue;
      any = true;
      // The book's bids by price, however the answer splits them.
      std::map<int64_t, int64_t, std::greater<>> bids;
      const Json buys = entry.value("buys", Json());
      if (buys.is_array()) {
        for (const auto& level : buys) {
          if (!level.is_object()) continue;
          const auto price = pyval::as_int(level.value("unit_price", Json()));
          const auto units = pyval::as_int(level.value("quantity", Json()));
          if (price && units && *price > 0) bids[*price] += *units;
        }
      }
      const auto& mine = own_units[*id];
      rivals[*id] = 0;
      for (const auto& [price, units] : bids) {
        const auto at = mine.find(price);
        if (units > (at == mine.end() ? 0 : at->second)) {
          rivals[*id] = price;
          break;
        }
      }
    }
  }
  if (!any) {
    print("Could not fetch the order books of the tracked orders' items.");
    return std::nullopt;
  }
  return rivals;
}

}  // namespace coinwick
