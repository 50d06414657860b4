// The money tally: every fill of the bot's own orders, read from the web
// API's transaction history, counted once into the state's running tally and
// into money_tally.log; the tally report; and what the ledger read back from
// that log says about profit, stock and each item's track record.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <filesystem>
#include <mutex>
#include <set>

#include "bot/bot_controller.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "common/saved_state.h"
#include "learning/flip_model.h"
#include "market/data_controller.h"
#include "market/ledger_tail.h"
#include "market/trade_fees.h"
#include "screen/ui_controller.h"
#include "state/state_controller.h"

namespace coinwick {

namespace {

constexpr const char* TALLY_HEADER = "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c";

std::string money(std::int64_t copper) { return UIController::_copper_text(copper); }

std::int64_t required_int(const Json& record, const char* key) {
  const Json& value = record.is_object() && record.contains(key) ? record[key] : Json();
  const std::optional<std::int64_t> number = pyval::as_int(value);
  if (!number) throw ParseError(fmt::format("a history record has no usable {}: {}", key, dump_json(record)));
  return *number;
}

// A fill's units; one for a record without them.
std::int64_t fill_units(const Json& record) {
  const std::int64_t qty = pyval::as_int(record.contains("quantity") ? record["quantity"] : Json()).value_or(0);
  return qty == 0 ? 1 : qty;
}

std::string text_of(const Json& record, const char* key) {
  if (record.is_object() && record.contains(key) && record[key].is_string()) return record[key].get<std::string>();
  return "";
}

// A fill of a journalled order of the bot's (kept after the money tally's
// watch has let the order go): the same item (by id where the line has
// one), side and unit price, no more units than were placed, and an order
// created within the slack of the placing on either side.
bool journal_takes(const FlipModel::JournalOrder& order, std::int64_t fill_item, const std::string& fill_name,
                   const std::string& fill_side, std::int64_t unit, std::int64_t units, double created) {
  if (order.item_id ? *order.item_id != fill_item : order.name != fill_name) return false;
  if (order.side != fill_side || order.price != unit || units > order.quantity) return false;
  // The game makes the bot's order at its click: the player's order at that
  // price made later (standing after the bot's has filled and left the
  // watch) is not the journal's.
  return std::fabs(created - order.placed_at) <= pending_match::CLICK_SLACK;
}

}  // namespace

// ---- the log ---------------------------------------------------------------

bool BotController::_log_tally(const std::string& side, const std::string& name, std::int64_t qty,
                               std::int64_t unit, std::int64_t total, std::int64_t fees, const std::string& when,
                               const std::string& key, std::optional<std::int64_t> item_id) {
  const std::filesystem::path path = data->data_dir() / market::LEDGER_FILE;
  try {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A new file, or one left empty, starts with the header that the reader
    // drops.
    const bool header = ec || size == 0;
    const std::int64_t net = side == "buy" ? -total : total - fees;
    std::string line = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", when, side, qty, name, unit, total, fees, net);
    // The transaction key lets the reader count a line written twice once.
    if (!key.empty() || item_id) line += "\t" + key;
    // The item's id keeps apart two items that share a name.
    if (item_id) line += "\t" + std::to_string(*item_id);
    // On disk before the state that marks its key seen is saved: a power
    // loss must not leave the key seen and its line lost.
    append_line_synced(path, header ? std::string(TALLY_HEADER) + "\n" + line : line);
    return true;
  } catch (const IoError& error) {
    print("Could not write " + path.string() + ": " + error.what());
    return false;
  }
}

// ---- the update ------------------------------------------------------------

void BotController::update_money_tally() { _money_tally_update(); }

int BotController::_money_tally_update() {
  // A watched order not yet seen live is tied to its live order first: a
  // fill of the player's order at its price, made after its click, must not
  // be claimed for it before any look told the two apart.
  // So is a noted placement (adopted or held first).
  const std::vector<TallyWatchEntry> watched = state->get_tally_watch();
  // And so is one whose order shares its second with another's fills: a
  // look tells how many of them are its own.
  if (!state->get_pending_placements().empty() ||
      std::any_of(watched.begin(), watched.end(), [](const TallyWatchEntry& entry) {
        return (!entry.order_id || entry.filled_at_most) && !entry.expires_at && !entry.settled &&
               entry.filled < entry.quantity;
      })) {
    _live_bot_orders();
  }
  // Without the account's orders a filled-out entry might go while the
  // player's order made near its click still stands: the watch is pruned
  // next time instead.
  const auto standing = _account_orders_made();
  if (standing) state->prune_tally_watch(standing);
  // The orders standing now, by key and creation (this PC's clock).
  std::set<std::pair<OrderKey, double>> listed;
  if (standing) listed.insert(standing->begin(), standing->end());
  std::string start = state->get("tally_start", "").is_string() ? state->get("tally_start").get<std::string>() : "";
  if (start.empty()) {
    start = format_utc_time(clock()->now(), "%Y-%m-%dT%H:%M:%S+00:00");
    state->set("tally_start", start);
  }
  const bool full = !pyval::truthy(state->get("tally_backfilled", false));

  const auto counted_before = [this](const std::string& prefix, const TransactionRecord& record) {
    const std::optional<std::int64_t> id = pyval::as_int(record.is_object() && record.contains("id") ? record["id"]
                                                                                                    : Json());
    return id && state->is_tally_seen(prefix + ":" + std::to_string(*id));
  };
  const auto stop = [&](const std::string& prefix) -> std::function<bool(const TransactionRecord&)> {
    if (full) return {};
    return [counted_before, prefix](const TransactionRecord& record) { return counted_before(prefix, record); };
  };
  std::optional<HistoryRead> buys = data->get_history_since("buys", start, stop("buy"));
  std::optional<HistoryRead> sells = data->get_history_since("sells", start, stop("sell"));
  if (!buys && !sells) {
    print("Money tally: could not read the transaction history; will try again next cycle.");
    _print_money_tally();
    return 0;
  }
  // A page read holds the fills already counted as well: only the others
  // are weighed, named and sorted.
  std::vector<std::pair<std::string, TransactionRecord>> entries;
  for (const auto& [read, side] : {std::pair{&buys, "buy"}, std::pair{&sells, "sell"}}) {
    if (!*read) continue;
    for (auto& record : (*read)->records) {
      if (!counted_before(side, record)) entries.emplace_back(side, std::move(record));
    }
  }
  std::unordered_map<std::int64_t, std::optional<std::string>> names;
  if (!entries.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& [side, record] : entries) ids.push_back(required_int(record, "item_id"));
    names = data->get_item_names(ids);
  }
  // At equal completion times buys stay before sales, and each side in the
  // order the game numbered its fills (the history lists the newest first):
  // the ledger's oldest lot is the one that filled first.
  const auto fill_id = [](const TransactionRecord& record) {
    return pyval::as_int(record.is_object() && record.contains("id") ? record["id"] : Json()).value_or(0);
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return std::tuple(text_of(a.second, "purchased"), a.first == "sell", fill_id(a.second)) <
           std::tuple(text_of(b.second, "purchased"), b.first == "sell", fill_id(b.second));
  });

  int counted = 0;
  for (const auto& [side, record] : entries) {
    const std::string key = side + ":" + std::to_string(required_int(record, "id"));
    const auto found = names.find(required_int(record, "item_id"));
    if (found == names.end() || !found->second || state->is_tally_seen(key)) continue;
    const std::string& name = *found->second;
    const std::optional<double> game_created = DataController::parse_api_time(text_of(record, "created"));
    const std::optional<double> created = data->to_pc_time(game_created);
    const std::int64_t qty = fill_units(record);
    const std::int64_t unit = required_int(record, "price");
    // What the claim changes is only in memory until the tally is saved; it
    // is put back when the fill's log line cannot be written, so that no
    // fill is counted without its line.
    const Json watch_before = state->get("tally_watch", Json::array());
    const Json notes_before = state->get(StateController::PENDING_PLACEMENTS_KEY, Json::array());
    // The journal is asked only for a fill that the watch and the placement
    // notes do not claim, and only for its lines placed within the slack of
    // the fill's order; it is read only as far as it grew since.
    const auto journalled = [&] {
      if (!model || !created) return false;
      const std::int64_t item_id = required_int(record, "item_id");
      const double slack = StateController::TALLY_CREATED_SLACK;
      const std::vector<FlipModel::JournalOrder> near = model->journal_orders_placed(*created - slack, *created + slack);
      // An order the watch still holds is the watch's to judge: a fill it
      // did not take (the player's order made near the click) is not taken
      // here either.
      return std::any_of(near.begin(), near.end(), [&](const FlipModel::JournalOrder& order) {
        return journal_takes(order, item_id, name, side, unit, qty, *created) &&
               !state->tally_watch_holds({order.name, order.side, order.price}, order.placed_at);
      });
    };
    const bool order_listed = created && listed.count({OrderKey{name, side, unit}, *created}) > 0;
    if (!state->claim_tally_fill(key, name, side, static_cast<double>(unit), static_cast<double>(qty), created,
                                 false, game_created, order_listed) &&
        !state->claim_tally_fill(key, name, side, static_cast<double>(unit), static_cast<double>(qty), created,
                                 journalled(), game_created, order_listed)) {
      // The player's own trade: once no order of the bot can claim it any
      // more, it is set aside for good instead of being weighed every update.
      const std::optional<double> made =
          created ? created : data->to_pc_time(DataController::parse_api_time(text_of(record, "purchased")));
      if (made && *made < state->tally_claim_reach(OrderKey{name, side, unit})) state->pass_over_tally_fill(key);
      continue;
    }
    if (_count_tally_fill(side, name, record, key, watch_before, notes_before, std::nullopt)) ++counted;
  }
  counted += _book_held_twins();
  // A history read that stopped short is not the whole history: the full
  // read is done again until both sides come back whole.
  if (full && buys && sells && buys->complete && sells->complete) {
    state->set("tally_backfilled", true);
    if (counted > 0) {
      print(fmt::format("Money tally: read the full history since {} once; {} trade(s) that had been missed are now "
                        "counted.",
                        start.substr(0, 16), counted));
    }
  }
  // Every fill of a noted placement's order up to now has been weighed.
  if (buys && sells) state->note_tally_read();
  // One save for every fill counted: their lines are on disk already, and
  // nothing between here and the first claim acts on what the file holds.
  if (counted > 0) state->save();
  _print_money_tally();
  return counted;
}

bool BotController::_count_tally_fill(const std::string& side, const std::string& name,
                                      const TransactionRecord& record, const std::string& key, const Json& watch_before,
                                      std::optional<Json> notes_before, std::optional<std::int64_t> net_at_most) {
  const std::int64_t qty = fill_units(record);
  const std::int64_t unit = required_int(record, "price");
  const std::int64_t total = unit * qty;
  std::int64_t fees = side == "buy" ? 0 : DataController::sale_fees(total);
  if (side == "sell" && net_at_most) fees = std::max(fees, total - *net_at_most);
  const std::int64_t net = side == "buy" ? -total : total - fees;
  // The line goes first: a stop after it and before the save counts the
  // fill again next time, and the reader counts a key only once.
  if (!_log_tally(side, name, qty, unit, total, fees, text_of(record, "purchased"), key,
                  required_int(record, "item_id"))) {
    state->unclaim_tally_fill(key, watch_before, std::move(notes_before));
    return false;
  }
  if (side == "buy") {
    state->add_to_money_tally({.spent = static_cast<double>(total), .buys = 1}, false);
  } else {
    state->add_to_money_tally({.earned = static_cast<double>(net),
                               .fees = static_cast<double>(fees),
                               .gross_sales = static_cast<double>(total),
                               .sales = 1},
                              false);
  }
  std::string line = fmt::format("Money tally: {} {} x {} for {}", side == "buy" ? "Bought" : "Sold", qty, name,
                                 money(total));
  if (fees != 0) line += " (" + money(net) + " after fees)";
  print(line + ".");
  return true;
}

int BotController::_book_held_twins() {
  std::vector<TallyWatchEntry> entries;
  double earliest = std::numeric_limits<double>::infinity();
  const std::vector<TallyWatchEntry> watch = state->get_tally_watch();
  // The orders other entries are tied to are theirs: (id) and (key, second).
  std::set<std::int64_t> tied_ids;
  std::set<std::pair<OrderKey, double>> tied_made;
  for (const TallyWatchEntry& other : watch) {
    if (!other.order_id) continue;
    tied_ids.insert(*other.order_id);
    if (other.order_created) tied_made.insert({OrderKey{other.name, other.side, other.price}, *other.order_created});
  }
  // Held buys booked at their click: the most any order made at it filled
  // bounds what the bot bought.
  std::vector<TallyWatchEntry> bounded;
  for (TallyWatchEntry entry : watch) {
    if (!entry.held || entry.order_id || entry.expires_at || entry.filled >= entry.quantity) continue;
    if (entry.side == "buy" && !entry.noted) {
      earliest = std::min(earliest, entry.placed_at);
      bounded.push_back(entry);
    }
    if (entry.twins.empty() || entry.twins_blocked || !entry.twins_late) continue;
    // Every order it was ever held against must be one of the twins: one
    // that went before a look could check it could be the bot's.
    const std::vector<std::int64_t> against = entry.ever_held_against();
    if (!std::all_of(against.begin(), against.end(), [&](std::int64_t id) {
          return tied_ids.count(id) > 0 ||
                 std::any_of(entry.twins.begin(), entry.twins.end(), [&](const auto& twin) { return twin.first == id; });
        })) {
      continue;
    }
    earliest = std::min(earliest, entry.placed_at);
    entries.push_back(std::move(entry));
  }
  if (entries.empty() && bounded.empty()) return 0;
  // Every fill since the earliest click, whole: a read cut short could hide
  // a fill of an order that is not a twin. The fills the looks keep are read
  // on from where the last read ended.
  const double since_pc = earliest - pending_match::CLICK_SLACK - DataController::CLOCK_OFFSET_WARN;
  // Each entry's fills at its click, kept while they are weighed.
  std::map<std::pair<OrderKey, double>, std::optional<std::vector<TransactionRecord>>> reads;
  // The fills of the entry's key made at its click (not of an order another
  // entry is tied to), by the order's creation second; nullopt where the
  // read is not whole or a fill cannot be placed.
  const auto fills_at_click =
      [&](const TallyWatchEntry& entry) -> std::optional<std::map<double, std::vector<const TransactionRecord*>>> {
    const OrderKey key{entry.name, entry.side, entry.price};
    auto found = reads.find({key, entry.placed_at});
    if (found == reads.end()) {
      found = reads.emplace(std::pair{key, entry.placed_at}, data->order_fills_at(key, entry.placed_at, since_pc)).first;
    }
    const std::optional<std::vector<TransactionRecord>>& read = found->second;
    if (!read) return std::nullopt;
    std::map<double, std::vector<const TransactionRecord*>> by_order;
    for (const TransactionRecord& record : *read) {
      const std::optional<double> made = DataController::parse_api_time(text_of(record, "created"));
      if (!made) return std::nullopt;
      if (tied_made.count({key, *made}) > 0) continue;
      by_order[*made].push_back(&record);
    }
    return by_order;
  };
  // A fill counted already is another order's, or one the entry booked:
  // while the entry can book, no fill made at its click is passed over as
  // the player's. Once blocked, every fill there may be its own.
  for (const TallyWatchEntry& entry : bounded) {
    std::optional<std::int64_t> most;
    if (const auto by_order = fills_at_click(entry)) {
      std::int64_t unclaimed = 0;
      for (const auto& [made, records] : *by_order) {
        std::int64_t units = 0;
        for (const TransactionRecord* record : records) {
          const std::string fill_key = entry.side + ":" + std::to_string(required_int(*record, "id"));
          if (entry.twins_blocked || !state->is_tally_seen(fill_key)) units += fill_units(*record);
        }
        unclaimed = std::max(unclaimed, units);
      }
      most = entry.twins_blocked ? std::max(entry.filled, unclaimed) : entry.filled + unclaimed;
    }
    state->note_tally_bought_at_most(OrderKey{entry.name, entry.side, entry.price}, entry.placed_at, most);
  }
  int counted = 0;
  for (const TallyWatchEntry& entry : entries) {
    // The fills of each order made at the click, by its creation second.
    std::optional<std::map<double, std::vector<const TransactionRecord*>>> found = fills_at_click(entry);
    if (!found) continue;
    std::map<double, std::vector<const TransactionRecord*>>& by_order = *found;
    // Any other order made at the click is gone (a live one that is no twin
    // blocks the entry at the look). One whose fills add up to the units
    // typed filled out unseen: it could be the bot's, and gave it all its
    // units if so, so it is one more order the fewest is taken over. Any
    // other could be the bot's own cut short, and what it filled is not
    // known here.
    std::map<double, std::int64_t> filled;
    for (const auto& twin : entry.twins) filled[twin.second] = 0;
    bool foreign = false;
    for (const auto& [made, records] : by_order) {
      std::int64_t units = 0;
      for (const TransactionRecord* record : records) units += fill_units(*record);
      if (!filled.count(made) && units != entry.quantity) foreign = true;
      filled[made] += units;
    }
    if (foreign) continue;
    std::int64_t fewest = entry.quantity;
    for (const auto& [made, units] : filled) fewest = std::min(fewest, units);
    if (std::any_of(filled.begin(), filled.end(), [&](const auto& f) { return f.second > entry.quantity; })) continue;
    if (fewest <= entry.filled) continue;
    // Drawn from one twin only: the one already booked from, else the one
    // filled least. Its fills reach the fewest as they grow, and once all
    // have filled out they are exactly the units typed.
    const auto booked_on = [&](double made) {
      std::int64_t units = 0;
      for (const TransactionRecord* record : by_order[made]) {
        if (state->is_tally_seen(entry.side + ":" + std::to_string(required_int(*record, "id")))) {
          units += fill_units(*record);
        }
      }
      return units;
    };
    std::optional<std::tuple<std::int64_t, std::int64_t, double>> draw;
    for (const auto& [made, units] : filled) {
      const std::tuple<std::int64_t, std::int64_t, double> rank{-booked_on(made), units, made};
      if (!draw || rank < *draw) draw = rank;
    }
    std::vector<const TransactionRecord*> records = by_order[std::get<2>(*draw)];
    // Oldest fill first.
    std::stable_sort(records.begin(), records.end(), [](const TransactionRecord* a, const TransactionRecord* b) {
      return std::tuple(text_of(*a, "purchased"), required_int(*a, "id")) <
             std::tuple(text_of(*b, "purchased"), required_int(*b, "id"));
    });
    const OrderKey key{entry.name, entry.side, entry.price};
    std::int64_t booked = entry.filled;
    const std::int64_t before = booked;
    for (const TransactionRecord* record : records) {
      const std::int64_t qty = fill_units(*record);
      const std::string fill_key = entry.side + ":" + std::to_string(required_int(*record, "id"));
      if (state->is_tally_seen(fill_key)) continue;
      if (booked + qty > fewest) break;
      const Json watch_before = state->get("tally_watch", Json::array());
      if (!state->book_twin_fill(key, entry.placed_at, fill_key, qty)) break;
      // A sale's fees are rounded fill by fill, and the bot's own fills may
      // have come in other sizes: its units are booked at the least they
      // could have earned a unit.
      std::optional<std::int64_t> net_at_most;
      if (entry.side == "sell") {
        for (std::int64_t k = 1; k <= entry.quantity; ++k) {
          const std::int64_t bound = qty * market::sale_net(entry.price * k) / k;
          net_at_most = std::min(net_at_most.value_or(bound), bound);
        }
      }
      if (!_count_tally_fill(entry.side, entry.name, *record, fill_key, watch_before, std::nullopt, net_at_most)) break;
      booked += qty;
      ++counted;
    }
    if (booked > before) {
      print(fmt::format("'{}': {} unit(s) of the held {} order at {} are booked as the bot's, the fewest filled on any "
                        "order of its units made at its click ({} of {} now booked, {} still held).",
                        entry.name, booked - before, entry.side, money(entry.price), booked, entry.quantity,
                        entry.quantity - booked));
    }
  }
  return counted;
}

void BotController::_note_unbooked_buy(const OrderKey& key, std::int64_t units, double at) {
  const Json stored = state->get(StateController::UNBOOKED_BUYS_KEY, Json::array());
  Json lots = Json::array();
  // Those past the watch's age are dropped.
  for (const Json& lot : stored.is_array() ? stored : Json::array()) {
    const std::optional<double> lot_at = pyval::as_float(lot.is_object() ? lot.value("at", Json()) : Json());
    if (lot_at && clock()->now() - *lot_at < StateController::TALLY_WATCH_MAX_AGE) lots.push_back(lot);
  }
  lots.push_back(Json{{"name", key.name}, {"price", key.price}, {"units", units}, {"at", at}});
  state->set(StateController::UNBOOKED_BUYS_KEY, lots);
}

int BotController::_settle_holds() {
  int counted = 0;
  for (const HoldSettlement& ended : data->hold_settlements()) {
    const BotOrder& order = ended.order;
    const OrderKey key = order.key();
    if (order.pending && !state->watch_settled_note(key, order.placed_at)) continue;
    std::optional<TallyWatchEntry> entry;
    std::set<std::pair<OrderKey, double>> tied_made;
    for (const TallyWatchEntry& e : state->get_tally_watch()) {
      if (OrderKey{e.name, e.side, e.price} == key && e.placed_at == order.placed_at) entry = e;
      if (e.order_created && !(OrderKey{e.name, e.side, e.price} == key && e.placed_at == order.placed_at)) {
        tied_made.insert({OrderKey{e.name, e.side, e.price}, *e.order_created});
      }
    }
    if (!entry || entry->settled) continue;
    // The fills at its click, from what the look read.
    const double since_pc = order.placed_at - pending_match::CLICK_SLACK - DataController::CLOCK_OFFSET_WARN;
    const std::optional<std::vector<TransactionRecord>> fills = data->order_fills_at(key, order.placed_at, since_pc);
    if (!fills) continue;
    std::map<double, std::vector<const TransactionRecord*>> by_order;
    for (const TransactionRecord& record : *fills) {
      const std::optional<double> made = DataController::parse_api_time(text_of(record, "created"));
      if (made && tied_made.count({key, *made}) == 0) by_order[*made].push_back(&record);
    }
    const auto fill_key = [&](const TransactionRecord& record) {
      return entry->side + ":" + std::to_string(required_int(record, "id"));
    };
    // Drawn from one order only: the one booked from already, else one that
    // gave no more than the fewest.
    std::optional<double> draw;
    for (const auto& [made, units] : ended.candidates) {
      if (units < ended.units) continue;
      const auto found = by_order.find(made);
      const bool booked = found != by_order.end() && std::any_of(found->second.begin(), found->second.end(), [&](const auto* r) {
        return state->is_tally_seen(fill_key(*r));
      });
      if (booked || (!draw && units == ended.units)) draw = made;
      if (booked) break;
    }
    std::int64_t booked = entry->filled;
    // The most it can have got: any one order's fills not counted for
    // another (with its own booked from the one drawn from).
    std::int64_t at_most = booked;
    for (const auto& [made, units] : ended.candidates) {
      std::int64_t open = made == draw ? booked : 0;
      if (const auto found = by_order.find(made); found != by_order.end()) {
        for (const TransactionRecord* record : found->second) {
          if (!state->is_tally_seen(fill_key(*record))) open += fill_units(*record);
        }
      }
      at_most = std::max(at_most, std::min(entry->quantity, open));
    }
    if (draw && booked < ended.units) {
      std::vector<const TransactionRecord*> records = by_order[*draw];
      std::stable_sort(records.begin(), records.end(), [](const TransactionRecord* a, const TransactionRecord* b) {
        return std::tuple(text_of(*a, "purchased"), required_int(*a, "id")) <
               std::tuple(text_of(*b, "purchased"), required_int(*b, "id"));
      });
      for (const TransactionRecord* record : records) {
        const std::int64_t qty = fill_units(*record);
        if (state->is_tally_seen(fill_key(*record))) continue;
        if (booked + qty > ended.units) break;
        const Json watch_before = state->get("tally_watch", Json::array());
        if (!state->book_twin_fill(key, order.placed_at, fill_key(*record), qty)) break;
        // A sale's fees are rounded fill by fill, and the bot's own fills may
        // have come in other sizes: its units are booked at the least they
        // could have earned a unit.
        std::optional<std::int64_t> net_at_most;
        if (entry->side == "sell") {
          for (std::int64_t k = 1; k <= entry->quantity; ++k) {
            const std::int64_t bound = qty * market::sale_net(entry->price * k) / k;
            net_at_most = std::min(net_at_most.value_or(bound), bound);
          }
        }
        if (!_count_tally_fill(entry->side, entry->name, *record, fill_key(*record), watch_before, std::nullopt,
                               net_at_most)) {
          break;
        }
        booked += qty;
        ++counted;
      }
    }
    // Every other fill of the orders it was held against is the player's.
    std::int64_t players = 0;
    for (const auto& [made, units] : ended.candidates) {
      const auto found = by_order.find(made);
      if (found == by_order.end()) continue;
      for (const TransactionRecord* record : found->second) {
        if (state->is_tally_seen(fill_key(*record))) continue;
        state->pass_over_tally_fill(fill_key(*record));
        players += fill_units(*record);
      }
    }
    // Units the bot may have bought beyond those booked keep the profit
    // bounded, as a held buy's do.
    if (order.side == "buy" && at_most > booked) _note_unbooked_buy(key, at_most - booked, order.placed_at);
    state->settle_tally_watch(key, order.placed_at, ended.given_up);
    std::string line = fmt::format("'{}': the hold on the {} order at {} ends: {} unit(s) booked as the bot's (the "
                                   "fewest any order it could be gave it), {} unit(s) of those orders' fills left as "
                                   "the player's",
                                   order.name, order.side, money(order.price), booked, players);
    if (!ended.given_up.empty()) {
      line += fmt::format("; the {} order(s) still standing are the player's from now on", ended.given_up.size());
    }
    print(line + ".");
  }
  return counted;
}

std::optional<std::vector<std::pair<OrderKey, double>>> BotController::_account_orders_made() {
  const auto buys = data->get_account_buy_orders();
  const auto sells = data->get_account_sell_offers();
  if (!buys || !sells) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto* list : {&*buys, &*sells}) {
    for (const TransactionRecord& record : *list) ids.push_back(pyval::as_int(record.value("item_id", Json())).value_or(0));
  }
  const auto names = data->get_item_names(ids);
  std::vector<std::pair<OrderKey, double>> out;
  std::size_t index = 0;
  for (const auto& [list, side] : {std::pair{&*buys, "buy"}, std::pair{&*sells, "sell"}}) {
    for (const TransactionRecord& record : *list) {
      const auto name = names.find(ids[index++]);
      const std::optional<std::int64_t> price = pyval::as_int(record.value("price", Json()));
      const std::optional<double> created = data->to_pc_time(DataController::parse_api_time(text_of(record, "created")));
      // An order that cannot be placed in time or name fails the read.
      if (name == names.end() || !name->second || !price || !created) return std::nullopt;
      out.emplace_back(OrderKey{*name->second, side, *price}, *created);
    }
  }
  return out;
}

// ---- orders not proved the bot's ----------------------------------------------

void BotController::_hold_unproved_orders(const std::vector<LiveBotOrder>& live) {
  std::set<std::pair<OrderKey, double>> held;
  for (const BotOrder& order : data->held_bot_orders()) {
    held.insert({order.key(), order.placed_at});
    if (order.pending) {
      if (!state->hold_pending_placement(order.key(), order.placed_at, true, order.held_ids, order.held_made)) continue;
    } else if (!state->hold_tally_watch(order.key(), order.placed_at, true, order.held_ids, order.held_made)) {
      continue;
    }
    print(fmt::format("'{}': the {} order at {} cannot be told apart from another order of the account at that price; "
                      "it is held (not booked, listed, cancelled or repriced) until a later look tells them apart.",
                      order.name, order.side, money(order.price)));
  }
  for (const BotOrder& order : data->twin_looks()) {
    state->note_tally_twins(order.key(), order.placed_at, order.twins, order.twins_mixed, order.twins_late);
  }
  // A held note whose hold the look ended is settled next; one the look
  // joined is adopted next. Any other held buy note whose candidates are
  // all gone is let go (its order's fills unbooked; a listing's note stays
  // held, its units on sale).
  for (const HoldSettlement& ended : data->hold_settlements()) {
    if (ended.order.pending) held.insert({ended.order.key(), ended.order.placed_at});
  }
  for (const PendingPlacement& placement : state->get_pending_placements()) {
    if (!placement.held || held.count({placement.key(), placement.noted_at})) continue;
    const bool joined = std::any_of(live.begin(), live.end(), [&](const LiveBotOrder& order) {
      return order.pending && order.key() == placement.key() && order.placed_at == placement.noted_at;
    });
    if (joined) {
      state->hold_pending_placement(placement.key(), placement.noted_at, false);
      continue;
    }
    state->clear_pending_placement(placement);
    if (placement.side == "buy" && placement.quantity > placement.filled) {
      _note_unbooked_buy(placement.key(), placement.quantity - placement.filled, placement.noted_at);
    }
    print(fmt::format("'{}': the {} order at {} noted before a stop could not be told apart from another order of the "
                      "account, and neither stands now; its fills are left unbooked (they may be the player's).",
                      placement.name, placement.side, money(placement.price)));
  }
}

// ---- the report and the open listing fees -----------------------------------

void BotController::_print_money_tally() {
  const std::optional<RealizedProfit> profit = realized_profit();
  if (!profit) {
    const MoneyTally tally = state->get_money_tally();
    print(fmt::format("Money tally: {} filled buy(s), {} sale(s); the history log could not be read for profit.",
                      tally.buys, tally.sales));
    return;
  }
  const RealizedProfit& p = *profit;
  std::string line = fmt::format(
      "Money tally (filled orders only): profit {}{} on {} unit(s) sold ({} after {} fees, against {} paid for them)",
      p.profit < 0 ? "-" : "+", money(std::llabs(p.profit)), p.units_sold, money(p.proceeds), money(p.fees),
      money(p.cost_of_sold));
  if (p.stock_units != 0) {
    line += fmt::format("; stock not yet sold: {} unit(s) bought for {}", p.stock_units, money(p.stock_cost));
  }
  if (p.untracked_units != 0) {
    line += fmt::format("; {} unit(s) sold that the log has no buy for (left out of the profit)", p.untracked_units);
  }
  const std::int64_t listing_fees = open_listing_fees();
  if (listing_fees != 0) {
    const std::int64_t net = p.profit - listing_fees;
    line += fmt::format("; {} of listing fees already paid on unsold listings (net of those: {}{})",
                        money(listing_fees), net >= 0 ? "+" : "-", money(std::llabs(net)));
  }
  print(line + ".");
}

std::int64_t BotController::open_listing_fees() {
  const std::optional<std::vector<TransactionRecord>> offers = data->get_account_sell_offers();
  // Only a failed read keeps the last figure: no listings means none paid.
  if (!offers) return 0;
  // The bot's own listings: each of its sell orders (booked, still watched,
  // or noted before the click) takes at most one listing of the same item
  // and unit price, created close to its placing and holding no more units
  // than it listed. The player's listings of the same items are not the
  // bot's fees.
  std::vector<BotOrder> mine;
  for (const BotOrder& order : state->order_candidates()) {
    if (order.side == "sell") mine.push_back(order);
  }
  for (const PendingPlacement& placement : state->get_pending_placements()) {
    if (placement.side == "sell") mine.push_back(placement.candidate());
  }
  std::stable_sort(mine.begin(), mine.end(), [](const BotOrder& a, const BotOrder& b) { return a.placed_at < b.placed_at; });
  std::int64_t total = 0;
  if (!offers->empty() && !mine.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& offer : *offers) ids.push_back(required_int(offer, "item_id"));
    const auto names = data->get_item_names(ids);
    // The listings of each item name, in the order the account lists them:
    // an order looks only at its item's listings, not at every listing.
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < offers->size(); ++i) {
      const auto found = names.find(ids[i]);
      if (found != names.end() && found->second) by_name[*found->second].push_back(i);
    }
    std::vector<bool> taken(offers->size(), false);
    for (const BotOrder& order : mine) {
      const auto listed = by_name.find(order.name);
      if (listed == by_name.end()) continue;
      for (const std::size_t i : listed->second) {
        const TransactionRecord& offer = (*offers)[i];
        if (taken[i]) continue;
        if (required_int(offer, "price") != order.price) continue;
        const std::int64_t units = required_int(offer, "quantity");
        const std::optional<double> created = data->to_pc_time(DataController::parse_api_time(text_of(offer, "created")));
        const bool ours =
            order.pending ? pending_placement_takes(order, created, units)
                          : created && std::fabs(*created - order.placed_at) <= StateController::TALLY_CREATED_SLACK &&
                                (order.quantity == 0 || units <= order.quantity);
        if (!ours) continue;
        taken[i] = true;
        const double gross = static_cast<double>(order.price) * static_cast<double>(units);
        total += std::max<std::int64_t>(1, pyval::round_half_even_int(gross * DataController::LISTING_FEE));
        break;
      }
    }
  }
  state->set("open_listing_fees", total);
  return total;
}

// ---- the ledger --------------------------------------------------------------

// The tally log keeps its whole history, and a cycle asks for the ledger
// many times over: the replay is kept, and only appended lines are read.
// The ledger handed out is built once per change of the replay and shared,
// so a read that finds nothing new copies nothing.
struct BotController::LedgerBook {
  explicit LedgerBook(const std::filesystem::path& data_dir)
      : tail(data_dir), saved_path(data_dir / (std::string(market::LEDGER_FILE) + ".reader")) {}
  std::mutex mu;
  market::LedgerTail tail;
  // What the tail read and the sums made of it, saved beside the tally log
  // so that the next session reads on from there: taken up at the first
  // look, saved again as SaveTiming says.
  std::filesystem::path saved_path;
  bool restored = false;
  SaveTiming saves;
  // What the sales taken from the tail came to, since its start `summed_from`.
  // Handed out as it is (`built`), and changed in place after unless a reader
  // still holds it: then it is copied first.
  std::shared_ptr<market::LedgerBooks> books = std::make_shared<market::LedgerBooks>();
  std::uint64_t summed_from = 0;
  // The widest window of recent sales asked for.
  double recent_window = 0;
  std::shared_ptr<const market::LedgerBooks> built;
  std::uint64_t built_from = 0;  // the tail's generation `built` shows
};

namespace {

// Recent sales are kept this much longer than asked, so that the clock may
// move on between two readings of the file.
constexpr double RECENT_SALES_SLACK = 86400.0;

}  // namespace

namespace {

constexpr const char* LEDGER_BOOK_STATE = "ledger-book";
constexpr std::uint32_t LEDGER_BOOK_VERSION = 1;

void save_books(StateWriter& out, const market::LedgerBooks& books) {
  for (const std::int64_t figure : {books.untracked, books.units, books.proceeds, books.fees, books.cost, books.sale_rows}) {
    out.i64(figure);
  }
  out.u64(books.items.size());
  for (const market::ItemSales& item : books.items) {
    out.text(item.name);
    out.i64(item.sales);
    out.i64(item.proceeds);
    out.i64(item.cost);
    for (const double figure : {item.proceeds_real, item.cost_real, item.held, item.timed}) out.f64(figure);
  }
  out.u64(books.recent.size());
  for (const market::LedgerBooks::RecentSale& sale : books.recent) {
    out.text(sale.name.str());
    out.f64(sale.at);
    out.i64(sale.profit);
  }
  out.f64(books.recent_from);
}

market::LedgerBooks restore_books(StateReader& in) {
  market::LedgerBooks books;
  for (std::int64_t* figure : {&books.untracked, &books.units, &books.proceeds, &books.fees, &books.cost, &books.sale_rows}) {
    *figure = in.i64();
  }
  books.items.resize(in.count(36));
  for (market::ItemSales& item : books.items) {
    item.name = in.text();
    item.sales = in.i64();
    item.proceeds = in.i64();
    item.cost = in.i64();
    for (double* figure : {&item.proceeds_real, &item.cost_real, &item.held, &item.timed}) *figure = in.f64();
  }
  for (std::size_t n = in.count(10); n > 0; --n) {
    const std::string name = in.text();
    const double at = in.f64();
    books.recent.push_back({books.recent_names.get(name), at, in.i64()});
  }
  books.recent_from = in.f64();
  return books;
}

}  // namespace

void BotController::take_up_ledger_book(LedgerBook& book) {
  if (book.restored) return;
  book.restored = true;
  const std::optional<std::string> bytes = read_saved_state(book.saved_path);
  if (!bytes) return;
  std::optional<StateReader> in = StateReader::open(*bytes, LEDGER_BOOK_STATE, LEDGER_BOOK_VERSION);
  if (!in || !book.tail.restore(*in)) return;
  book.recent_window = in->f64();
  market::LedgerBooks books = restore_books(*in);
  if (!in->done()) {
    book.tail.forget();
    book.recent_window = 0;
    return;
  }
  book.books = std::make_shared<market::LedgerBooks>(std::move(books));
  book.summed_from = book.tail.starts();
  book.built.reset();
  book.saves.saved(clock()->now());
}

void BotController::save_ledger_book(LedgerBook& book) {
  if (!book.saves.due(book.tail.last_read_bytes(), clock()->now())) return;
  StateWriter out(LEDGER_BOOK_STATE, LEDGER_BOOK_VERSION);
  book.tail.save(out);
  out.f64(book.recent_window);
  // The sums stand for the tail's sales only while it has not started over.
  save_books(out, book.summed_from == book.tail.starts() ? *book.books : market::LedgerBooks{});
  if (write_saved_state(book.saved_path, out.finish())) {
    book.saves.saved(clock()->now());
  }
}

std::shared_ptr<const market::LedgerBooks> BotController::read_tally_ledger(double recent_seconds) {
  if (!ledger_book_) ledger_book_ = std::make_shared<LedgerBook>(data->data_dir());
  LedgerBook& book = *ledger_book_;
  std::lock_guard lock(book.mu);
  take_up_ledger_book(book);
  const double now = clock()->now();
  // Sales no longer kept are read again from the file: a wider window, or a
  // clock set back past what is kept.
  if (recent_seconds > book.recent_window) {
    book.recent_window = recent_seconds;
    book.tail.forget();
  } else if (recent_seconds > 0 && book.built && book.books->recent_from > now - recent_seconds) {
    book.tail.forget();
  }
  if (!book.tail.update()) {
    book.built.reset();
    return nullptr;
  }
  if (!book.built || book.built_from != book.tail.generation()) {
    const double keep_from = now - book.recent_window - RECENT_SALES_SLACK;
    book.built.reset();
    if (book.summed_from != book.tail.starts()) {
      book.books = std::make_shared<market::LedgerBooks>();
      book.books->recent_from = keep_from;
      book.summed_from = book.tail.starts();
    } else if (book.books.use_count() > 1) {
      book.books = std::make_shared<market::LedgerBooks>(*book.books);
    } else {
      // The last reader let go on another thread: what it read comes before
      // the change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    for (const market::LedgerSale& sale : book.tail.take_sales()) book.books->add(sale);
    book.books->keep_recent_from(keep_from);
    book.books->stock = book.tail.stock();
    book.built = book.books;
    book.built_from = book.tail.generation();
  }
  save_ledger_book(book);
  return book.built;
}

std::map<OrderKey, double> BotController::_bot_fill_times() {
  std::map<OrderKey, double> out;
  if (!ledger_book_) ledger_book_ = std::make_shared<LedgerBook>(data->data_dir());
  std::lock_guard lock(ledger_book_->mu);
  take_up_ledger_book(*ledger_book_);
  if (!ledger_book_->tail.update()) return out;
  save_ledger_book(*ledger_book_);
  for (const auto& [key, when] : ledger_book_->tail.fill_times()) {
    out[{key.name, key.buy ? "buy" : "sell", key.unit}] = when;
  }
  return out;
}

std::shared_ptr<const market::LedgerBooks> BotController::tally_ledger() {
  if (std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger()) return ledger;
  static const auto empty = std::make_shared<const market::LedgerBooks>();
  return empty;
}

std::optional<BotController::RealizedProfit> BotController::realized_profit() {
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger();
  if (!ledger) return std::nullopt;
  RealizedProfit p;
  p.untracked_units = ledger->untracked;
  p.units_sold = ledger->units;
  p.proceeds = ledger->proceeds;
  p.fees = ledger->fees;
  p.cost_of_sold = ledger->cost;
  p.profit = p.proceeds - p.cost_of_sold;
  if (const std::optional<std::int64_t> bound = _profit_with_held_buys()) {
    p.profit = std::min(p.profit, *bound);
  }
  for (const auto& [name, lots] : ledger->stock) {
    for (const market::LedgerLot& lot : lots) {
      p.stock_units += lot.quantity;
      p.stock_cost += lot.quantity * lot.unit;
    }
  }
  return p;
}

std::optional<std::int64_t> BotController::_profit_with_held_buys() {
  std::vector<market::LedgerRow> held;
  const auto add = [&](const std::string& name, std::int64_t price, std::int64_t units, double at) {
    if (units <= 0) return;
    market::LedgerRow row;
    row.completed = format_utc_time(at, "%Y-%m-%dT%H:%M:%S+00:00");
    row.buy = true;
    row.name = name;
    row.quantity = units;
    row.unit = price;
    row.net = -price * units;
    held.push_back(std::move(row));
  };
  for (const TallyWatchEntry& entry : state->get_tally_watch()) {
    if (entry.held && entry.side == "buy" && !entry.order_id && !entry.expires_at) {
      add(entry.name, entry.price, std::min(entry.quantity, entry.bought_at_most.value_or(entry.quantity)) - entry.filled,
          entry.placed_at);
    }
  }
  for (const PendingPlacement& placement : state->get_pending_placements()) {
    if (placement.held && placement.side == "buy") {
      add(placement.name, placement.price, placement.quantity - placement.filled, placement.noted_at);
    }
  }
  // Held notes let go with their units unbooked, within the watch's age.
  const Json lots = state->get(StateController::UNBOOKED_BUYS_KEY, Json::array());
  for (const Json& lot : lots.is_array() ? lots : Json::array()) {
    if (!lot.is_object()) continue;
    const std::optional<std::int64_t> price = pyval::as_int(lot.value("price", Json()));
    const std::optional<std::int64_t> units = pyval::as_int(lot.value("units", Json()));
    const std::optional<double> at = pyval::as_float(lot.value("at", Json()));
    if (!lot.contains("name") || !lot["name"].is_string() || !price || !units || !at) continue;
    if (clock()->now() - *at >= StateController::TALLY_WATCH_MAX_AGE) continue;
    add(lot["name"].get<std::string>(), *price, *units, *at);
  }
  if (held.empty()) return std::nullopt;
  if (!held_buys_ledger_) held_buys_ledger_.emplace(data->data_dir());
  return held_buys_ledger_->profit(std::move(held));
}

// ---- track record and rank factor --------------------------------------------

TrackRecord BotController::track_record() {
  TrackRecord out;
  const std::shared_ptr<const market::LedgerBooks> ledger = read_tally_ledger();
  if (!ledger) return out;
  struct Sums {
    std::int64_t count = 0, proceeds = 0, cost = 0;
  };
  const auto totals = [](const Sums& s) {
    return TrackTotals{s.count, static_cast<double>(s.proceeds) / static_cast<double>(s.cost) - 1.0};
  };
  std::vector<std::pair<std::string, Sums>> items;
  for (const market::ItemSales& item : ledger->items) items.emplace_back(item.name, Sums{item.sales, item.proceeds, item.cost});
  std::vector<std::string> names;
  for (const auto& [name, sums] : items) {
    out.items[name] = totals(sums);
    names.push_back(name);
  }
  std::map<std::string, std::string> kinds;
  try {
    for (const auto& [name, kind] : data->item_types(names)) kinds[name] = kind;
  } catch (const std::exception&) {
    // Without types the per-item record still stands.
    kinds.clear();
  }
  std::map<std::string, Sums> types;
  for (const auto& [name, sums] : items) {
    const auto kind = kinds.find(name);
    if (kind == kinds.end() || kind->second.empty()) continue;
    Sums& t = types[kind->second];
    t.count += sums.count;
    t.proceeds += sums.proceeds;
    t.cost += sums.cost;
  }
  for (const auto& [kind, sums] : types) out.types[kind] = totals(sums);
  return out;
}

RankFactor BotController::rank_factor(const std::string& name, const std::optional<MarketSnapshot>& snap,
                                      const TrackRecord& record, const std::map<std::string, std::string>& kinds) {
  const double floor = std::max(data->min_roi(), 0.05);
  const auto shrunk = [floor](double n, double roi, double m) { return (n * roi + m * floor) / (n + m) / floor; };
  RankFactor out;
  double own = 0;
  if (const auto it = record.items.find(name); it != record.items.end()) {
    const auto [n, roi] = it->second;
    own = static_cast<double>(n);
    out.factor *= std::clamp(shrunk(own, roi, TRACK_SHRINK_SALES), TRACK_FACTOR_RANGE.first, TRACK_FACTOR_RANGE.second);
    out.reasons.push_back(fmt::format("{} sale(s) returned {}", n, whole_percent(roi)));
  } else if (const auto kind = kinds.find(name); kind != kinds.end()) {
    if (const auto type = record.types.find(kind->second); type != record.types.end()) {
      const auto [n, roi] = type->second;
      out.factor *= std::clamp(shrunk(static_cast<double>(n), roi, TRACK_TYPE_SHRINK), TYPE_FACTOR_RANGE.first,
                               TYPE_FACTOR_RANGE.second);
      out.reasons.push_back(kind->second + " items returned " + whole_percent(roi));
    }
  }
  if (snap && snap->volume && snap->volume->buy_sold_1d && snap->volume->buy_listed_1d &&
      *snap->volume->buy_sold_1d != 0 && *snap->volume->buy_listed_1d != 0) {
    const double competition = *snap->volume->buy_listed_1d / std::max(*snap->volume->buy_sold_1d, 1.0);
    if (competition > 2) {
      const double weight = COMPETITION_WEIGHT * TRACK_SHRINK_SALES / (own + TRACK_SHRINK_SALES);
      out.factor /= 1 + weight * std::log2(competition / 2) * 2;
      out.reasons.push_back(fmt::format("{:.1f} new bids per unit sold", pyval::round_half_even(competition * 10) / 10));
    }
  }
  if (const std::int64_t reprices = state->reprice_total(name); reprices != 0) {
    out.factor /= 1 + REPRICE_WEIGHT * static_cast<double>(reprices);
    out.reasons.push_back(fmt::format("repriced {}x before", reprices));
  }
  out.factor = std::max(out.factor, MIN_RANK_FACTOR);
  return out;
}

}  // namespace coinwick
