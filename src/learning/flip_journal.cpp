// The order journal: one JSON line per order placed and per buy order
// cancelled, appended and never rewritten.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/file_tail.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"
#include "learning/flip_model.h"

namespace coinwick {

namespace {

// Prices and quantities are whole: a fraction is cut off toward zero.
Json whole(double value) {
  if (!std::isfinite(value)) throw ParseError("not a whole number: " + pyval::float_text(value));
  return static_cast<int64_t>(std::trunc(value));
}

// A traded-volume figure as the statistics service sent it: whole counts
// stay whole numbers.
Json count_value(const std::optional<double>& value) {
  if (!value) return nullptr;
  if (std::isfinite(*value) && *value == std::trunc(*value) && std::fabs(*value) < 9e15) {
    return static_cast<int64_t>(*value);
  }
  return *value;
}

// Rounds to 5 decimal places from the exact binary value, half to even, the
// way a decimal round of the stored float does.
double round5(double value) {
  if (!std::isfinite(value)) return value;
  const std::string text = fmt::format("{:.5f}", value);
  return std::strtod(text.c_str(), nullptr);
}

// A time the caller gave, or none when it gave none or zero.
std::optional<double> given_time(std::optional<double> t) {
  if (t && *t != 0.0) return t;
  return std::nullopt;
}

// A number member of a journal line; none when absent, null or not a number.
std::optional<double> number_member(const Json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

Json journal_snap(const MarketSnapshot& snap) {
  const VolumeRecord none{};
  const VolumeRecord& v = snap.volume ? *snap.volume : none;
  Json out = Json::object();
  out["bid"] = snap.bid;
  out["ask"] = snap.ask;
  out["demand"] = snap.demand;
  out["supply"] = snap.supply;
  out["buy_sold_1d"] = count_value(v.buy_sold_1d);
  out["sell_sold_1d"] = count_value(v.sell_sold_1d);
  out["buy_sold_7d"] = count_value(v.buy_sold_7d);
  out["sell_sold_7d"] = count_value(v.sell_sold_7d);
  return out;
}

MarketSnapshot snapshot_from_journal(const Json& snap) {
  if (!snap.is_object()) throw ParseError("a journalled snapshot is not an object");
  const auto number = [&](const char* key) -> std::optional<double> {
    const auto it = snap.find(key);
    if (it == snap.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw ParseError(std::string("the journalled ") + key + " is not a number");
    const double value = it->get<double>();
    if (!std::isfinite(value)) throw ParseError(std::string("the journalled ") + key + " is not finite");
    return value;
  };
  const auto copper = [&](const char* key) -> int64_t {
    const auto value = number(key);
    if (!value) return 0;
    if (std::fabs(*value) > 9e15) throw ParseError(std::string("the journalled ") + key + " is out of range");
    return static_cast<int64_t>(std::trunc(*value));
  };
  MarketSnapshot out;
  out.bid = copper("bid");
  out.ask = copper("ask");
  out.demand = copper("demand");
  out.supply = copper("supply");
  VolumeRecord v;
  v.buy_sold_1d = number("buy_sold_1d");
  v.sell_sold_1d = number("sell_sold_1d");
  v.buy_sold_7d = number("buy_sold_7d");
  v.sell_sold_7d = number("sell_sold_7d");
  if (v.buy_sold_1d || v.sell_sold_1d || v.buy_sold_7d || v.sell_sold_7d) out.volume = v;
  return out;
}

void FlipModel::record_order(const std::string& name, std::optional<int64_t> item_id, const std::string& side,
                             double unit_price, double qty, const MarketSnapshot& snap, const std::string& tier,
                             std::optional<double> placed_at, std::optional<double> first_placed_at,
                             const std::optional<std::string>& chooser,
                             const std::optional<std::vector<double>>& px) {
  Json line = Json::object();
  line["name"] = name;
  line["item_id"] = item_id ? Json(*item_id) : Json(nullptr);
  line["side"] = side;
  line["price"] = whole(unit_price);
  line["qty"] = whole(qty);
  line["tier"] = tier;
  const std::optional<double> placed = given_time(placed_at);
  line["placed_at"] = placed ? *placed : now();
  if (const auto first = given_time(first_placed_at)) {
    line["first_placed_at"] = *first;
  } else {
    line["first_placed_at"] = placed ? *placed : now();
  }
  line["snap"] = journal_snap(snap);
  if (chooser && !chooser->empty()) line["chooser"] = *chooser;
  if (px) {
    Json values = Json::array();
    for (double v : *px) values.push_back(round5(v));
    line["px"] = std::move(values);
  }
  append_journal(line);
}

void FlipModel::record_end(const std::string& name, const std::string& side, double unit_price,
                           const std::string& reason, std::optional<double> at) {
  Json line = Json::object();
  line["event"] = "end";
  line["name"] = name;
  line["end_side"] = side;
  line["price"] = whole(unit_price);
  const std::optional<double> when = given_time(at);
  line["at"] = when ? *when : now();
  line["reason"] = reason;
  append_journal(line);
}

void FlipModel::append_journal(const Json& line) {
  const std::string text = dump_json(line, JsonStyle::one_line());
  try {
    // A fresh line each time: a line torn by a crash stays one bad line that
    // the readers skip, instead of swallowing this record too.
    append_line_fresh(journal_path, text);
  } catch (const IoError& e) {
    print(std::string("Could not write the order journal: ") + e.what());
  }
}

void FlipModel::for_each_journal_line(const std::function<void(std::string_view)>& fn) const {
  if (!std::filesystem::exists(journal_path)) return;
  std::string text = read_file_or_throw(journal_path, JOURNAL_LINE_PADDING);
  const std::size_t size = text.size();
  // Readable bytes past the last line, so a reader that looks ahead of a
  // line's end (the training's JSON reader) never leaves the buffer.
  text.append(JOURNAL_LINE_PADDING, '\0');
  for_each_line(std::string_view(text.data(), size), fn);
}

void FlipModel::for_each_line(std::string_view bytes, const std::function<void(std::string_view)>& fn) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // One pass over the bytes: a search for either line end per line would
    // scan each line twice over.
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    const std::string_view line = text::trim_ascii(bytes.substr(pos, end - pos), " \t\f\v");
    pos = end + 1;
    if (!line.empty()) fn(line);
  }
}

std::vector<Json> FlipModel::_read_journal() const {
  std::vector<Json> out;
  for_each_journal_line([&](std::string_view line) {
    try {
      Json value = parse_json(line);
      // Only objects are records; the program's own writers write no other.
      if (value.is_object()) out.push_back(std::move(value));
    } catch (const JsonParseError&) {
      // A torn line, or one being written just now: skipped.
    }
  });
  return out;
}

std::vector<Json> FlipModel::_journal() const {
  std::vector<Json> lines = _read_journal();
  std::erase_if(lines, [](const Json& line) { return line.contains("event"); });
  return lines;
}

double FlipModel::history_since(std::optional<double> now_given) const {
  const double t = given_time(now_given).value_or(now());
  double oldest = t;
  {
    std::lock_guard lock(journal_tail_->mu);
    update_journal_tail(*journal_tail_);
    if (journal_tail_->oldest_placed) oldest = std::min(oldest, *journal_tail_->oldest_placed);
  }
  return std::max(oldest - 3600.0, t - cfg.history_days * 86400.0);
}

namespace {

// An order line as the readers of recent orders use it; none for a line
// without a text name and side, or without a placing time.
std::optional<FlipModel::RecentOrder> recent_order(const Json& line, NameShare& texts) {
  const auto name = line.find("name");
  const auto side = line.find("side");
  const std::optional<double> placed = number_member(line, "placed_at");
  if (name == line.end() || !name->is_string() || side == line.end() || !side->is_string() || !placed) {
    return std::nullopt;
  }
  FlipModel::RecentOrder order;
  order.name = texts.get(name->get_ref<const std::string&>());
  order.side = texts.get(side->get_ref<const std::string&>());
  if (const auto qty = line.find("qty"); qty != line.end()) order.qty = pyval::as_float(*qty);
  order.placed_at = *placed;
  return order;
}

}  // namespace

std::vector<std::shared_ptr<const FlipModel::RecentOrder>> FlipModel::recent_orders(double since) const {
  std::vector<std::shared_ptr<const RecentOrder>> out;
  if (since < now() - JOURNAL_RECENT_SECONDS) {
    NameShare texts;
    for (const Json& line : _journal()) {
      auto order = recent_order(line, texts);
      if (order && order->placed_at >= since) out.push_back(std::make_shared<const RecentOrder>(std::move(*order)));
    }
    return out;
  }
  std::lock_guard lock(journal_tail_->mu);
  update_journal_tail(*journal_tail_);
  for (const auto& kept : journal_tail_->recent) {
    if (kept->placed_at >= since) out.push_back(kept);
  }
  return out;
}

std::vector<FlipModel::JournalOrder> FlipModel::journal_orders_placed(double from, double to) const {
  std::vector<JournalOrder> out;
  std::lock_guard lock(journal_tail_->mu);
  update_journal_tail(*journal_tail_);
  const JournalTail& tail = *journal_tail_;
  auto at = std::lower_bound(tail.orders.begin(), tail.orders.end(), from,
                             [](const JournalTail::StoredOrder& o, double t) { return o.placed_at < t; });
  for (; at != tail.orders.end() && at->placed_at <= to; ++at) {
    out.push_back(tail.order_at(static_cast<std::size_t>(at - tail.orders.begin())));
  }
  return out;
}

namespace {

// An order line in the form the money tally weighs fills against; none for
// a line without a text name and side, or without a finite price and
// placing time.
std::optional<FlipModel::JournalOrder> journal_order(const Json& line) {
  const auto name = line.find("name");
  const auto side = line.find("side");
  const std::optional<double> price = number_member(line, "price");
  const std::optional<double> placed = number_member(line, "placed_at");
  if (name == line.end() || !name->is_string() || side == line.end() || !side->is_string() || !price || !placed ||
      !std::isfinite(*price) || !std::isfinite(*placed)) {
    return std::nullopt;
  }
  FlipModel::JournalOrder order;
  if (const std::optional<double> id = number_member(line, "item_id"); id && std::isfinite(*id)) {
    order.item_id = static_cast<int64_t>(*id);
  }
  order.name = name->get<std::string>();
  order.side = side->get<std::string>();
  order.price = static_cast<int64_t>(std::trunc(*price));
  const std::optional<double> qty = number_member(line, "qty");
  order.quantity = qty && std::isfinite(*qty) ? static_cast<int64_t>(std::trunc(*qty)) : 1;
  order.placed_at = *placed;
  return order;
}

}  // namespace

void FlipModel::JournalTail::add_order(const JournalOrder& order) {
  const auto text = [&](const std::string& value) {
    const auto [it, added] = text_index.try_emplace(value, static_cast<std::uint32_t>(texts.size()));
    if (added) texts.push_back(value);
    return it->second;
  };
  StoredOrder stored{.placed_at = order.placed_at,
                     .price = order.price,
                     .quantity = order.quantity,
                     .item_id = order.item_id.value_or(0),
                     .name = text(order.name),
                     .side = text(order.side),
                     .has_item_id = order.item_id.has_value()};
  // After every line placed at the same time or earlier: lines come mostly
  // in time order, so this is nearly always the end.
  const auto at = std::upper_bound(orders.begin(), orders.end(), order.placed_at,
                                   [](double t, const StoredOrder& o) { return t < o.placed_at; });
  orders.insert(at, stored);
}

FlipModel::JournalOrder FlipModel::JournalTail::order_at(std::size_t i) const {
  const StoredOrder& stored = orders[i];
  JournalOrder order;
  if (stored.has_item_id) order.item_id = stored.item_id;
  order.name = texts[stored.name];
  order.side = texts[stored.side];
  order.price = stored.price;
  order.quantity = stored.quantity;
  order.placed_at = stored.placed_at;
  return order;
}

void FlipModel::update_journal_tail(JournalTail& tail) const {
  const auto start_over = [&] {
    tail.oldest_placed.reset();
    tail.recent.clear();
    tail.recent_texts = NameShare();
    tail.recent_oldest = std::numeric_limits<double>::infinity();
    tail.orders.clear();
    tail.texts.clear();
    tail.text_index.clear();
  };
  std::string fresh;
  switch (tail.file.read(journal_path, fresh)) {
    case FileTail::Read::Missing:  // no journal (yet): nothing was placed
    case FileTail::Read::Failed:
      start_over();
      return;
    case FileTail::Read::Afresh:
      start_over();
      break;
    case FileTail::Read::Appended:
      break;
  }
  // Whole lines, and a last line without its end only when it reads as a
  // record: a torn one may still be being written, and is read again later.
  const std::size_t last_end = fresh.find_last_of("\r\n");
  std::size_t complete = last_end == std::string::npos ? 0 : last_end + 1;
  const auto parse = [](std::string_view line) -> std::optional<Json> {
    try {
      return parse_json(line);
    } catch (const JsonParseError&) {
      return std::nullopt;
    }
  };
  const std::string_view rest = text::trim_ascii(std::string_view(fresh).substr(complete), " \t\f\v");
  if (!rest.empty()) {
    if (const auto value = parse(rest); value && value->is_object()) complete = fresh.size();
  }
  const double cutoff = now() - JOURNAL_RECENT_SECONDS;
  for_each_line(std::string_view(fresh.data(), complete), [&](std::string_view line) {
    std::optional<Json> read = parse(line);
    if (!read) return;  // a torn line
    Json value = std::move(*read);
    if (!value.is_object() || value.contains("event")) return;
    if (const auto order = journal_order(value)) tail.add_order(*order);
    const auto placed = number_member(value, "placed_at");
    if (!placed || *placed == 0.0) return;
    tail.oldest_placed = std::min(tail.oldest_placed.value_or(*placed), *placed);
    if (*placed >= cutoff) {
      if (auto order = recent_order(value, tail.recent_texts)) {
        tail.recent_oldest = std::min(tail.recent_oldest, *placed);
        tail.recent.push_back(std::make_shared<const RecentOrder>(std::move(*order)));
      }
    }
  });
  tail.file.take(std::string_view(fresh.data(), complete));
  // Lines age out of the window: looked over only once the earliest kept
  // one has.
  if (tail.recent_oldest < cutoff) {
    std::erase_if(tail.recent, [&](const auto& kept) { return kept->placed_at < cutoff; });
    tail.recent_oldest = std::numeric_limits<double>::infinity();
    for (const auto& kept : tail.recent) tail.recent_oldest = std::min(tail.recent_oldest, kept->placed_at);
  }
}

}  // namespace coinwick
