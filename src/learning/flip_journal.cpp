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
#include "common/saved_state.h"
#include "common/text.h"
#include "learning/flip_model.h"
#include "learning/journal_facts.h"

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

// A member's value as pyval::as_float reads it.
std::optional<double> float_of(const journal::Field& f) {
  switch (f.kind) {
    case journal::Field::Number:
      return std::isfinite(f.number) ? std::optional(f.number) : std::nullopt;
    case journal::Field::Bool:
      return f.number;
    case journal::Field::String:
      return pyval::parse_float(f.text);
    default:
      return std::nullopt;
  }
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
  const JournalTail& tail = *journal_tail_;
  std::vector<const JournalTail::StoredOrder*> taken;
  auto at = std::lower_bound(tail.orders.begin(), tail.orders.end(), since,
                             [](const JournalTail::StoredOrder& o, double t) { return o.placed_at < t; });
  for (; at != tail.orders.end(); ++at) {
    if (at->recent) taken.push_back(&*at);
  }
  // In file order, as the lines were written.
  std::sort(taken.begin(), taken.end(), [](const auto* a, const auto* b) { return a->seq < b->seq; });
  // One block for the call's lines, each handed out sharing it.
  auto lines = std::make_shared<std::vector<RecentOrder>>();
  lines->reserve(taken.size());
  for (const JournalTail::StoredOrder* stored : taken) {
    RecentOrder& order = lines->emplace_back();
    order.name = tail.texts.at(stored->name);
    order.side = tail.texts.at(stored->side);
    if (stored->qty_kind != JournalTail::StoredOrder::NoQty) order.qty = stored->qty;
    order.placed_at = stored->placed_at;
  }
  out.reserve(lines->size());
  for (const RecentOrder& order : *lines) out.emplace_back(lines, &order);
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
    if (at->priced) out.push_back(tail.order_at(static_cast<std::size_t>(at - tail.orders.begin())));
  }
  return out;
}

// None for a line without a text name and side, or that neither reader
// takes: the money tally takes a line with a finite price and placing time,
// the recent orders one with a placing time other than 0.
std::optional<FlipModel::JournalTail::StoredOrder> FlipModel::JournalTail::stored_order(const journal::LineFacts& line) {
  using journal::Field;
  using Stored = StoredOrder;
  const auto finite = [](const Field& f) { return f.kind == Field::Number && std::isfinite(f.number); };
  if (line.name.kind != Field::String || line.side.kind != Field::String) return std::nullopt;
  Stored order;
  order.priced = finite(line.price) && finite(line.placed_at);
  order.recent = line.placed_at.kind == Field::Number && line.placed_at.number != 0.0;
  if (!order.priced && !order.recent) return std::nullopt;
  order.placed_at = line.placed_at.number;
  if (order.priced) order.price = static_cast<int64_t>(std::trunc(line.price.number));
  if (finite(line.item_id)) {
    order.has_item_id = true;
    order.item_id = static_cast<int64_t>(line.item_id.number);
  }
  if (finite(line.qty)) {
    order.qty_kind = Stored::NumberQty;
    order.qty = line.qty.number;
  } else if (line.qty.kind != Field::Absent) {
    if (const std::optional<double> qty = float_of(line.qty)) {
      order.qty_kind = Stored::FloatQty;
      order.qty = *qty;
    }
  }
  order.name = texts.number(std::string(line.name.text));
  order.side = texts.number(std::string(line.side.text));
  return order;
}

void FlipModel::JournalTail::add_order(StoredOrder order) {
  order.seq = next_seq++;
  // After every line placed at the same time or earlier: lines come mostly
  // in time order, so this is nearly always the end.
  const auto at = std::upper_bound(orders.begin(), orders.end(), order.placed_at,
                                   [](double t, const StoredOrder& o) { return t < o.placed_at; });
  orders.insert(at, order);
}

FlipModel::JournalOrder FlipModel::JournalTail::order_at(std::size_t i) const {
  const StoredOrder& stored = orders[i];
  JournalOrder order;
  if (stored.has_item_id) order.item_id = stored.item_id;
  order.name = texts.at(stored.name).str();
  order.side = texts.at(stored.side).str();
  order.price = stored.price;
  // 1 when the line has no number of units.
  order.quantity = stored.qty_kind == StoredOrder::NumberQty ? static_cast<int64_t>(std::trunc(stored.qty)) : 1;
  order.placed_at = stored.placed_at;
  return order;
}

void FlipModel::JournalTail::start_over() {
  oldest_placed.reset();
  orders.clear();
  texts = NameShare();
  next_seq = 0;
}

void FlipModel::update_journal_tail(JournalTail& tail) const {
  take_up_journal_tail(tail);
  simdjson::dom::parser parser;
  journal::LineFacts scratch;
  std::uint64_t read = 0;
  std::string fresh;
  // A part at a time, until one ends short of a whole part (the file's end).
  for (bool at_end = false; !at_end;) {
    switch (tail.file.read(journal_path, fresh, JOURNAL_READ_PART)) {
      case FileTail::Read::Missing:  // no journal (yet): nothing was placed
      case FileTail::Read::Failed:
        tail.start_over();
        return;
      case FileTail::Read::Afresh:
        tail.start_over();
        break;
      case FileTail::Read::Appended:
        break;
    }
    const std::size_t size = fresh.size();
    read += size;
    // Readable bytes past the last line for the fast reader.
    fresh.append(JOURNAL_LINE_PADDING, '\0');
    // Whole lines, and a last line without its end only when it reads as a
    // record: a torn one may still be being written, and is read again later.
    const std::size_t last_end = std::string_view(fresh.data(), size).find_last_of("\r\n");
    std::size_t complete = last_end == std::string::npos ? 0 : last_end + 1;
    at_end = size < JOURNAL_READ_PART || complete < size;
    const std::string_view rest = text::trim_ascii(std::string_view(fresh.data() + complete, size - complete), " \t\f\v");
    if (!rest.empty() && journal::line_facts(parser, rest, scratch).object) complete = size;
    for_each_line(std::string_view(fresh.data(), complete), [&](std::string_view line) {
      const journal::LineFacts& value = journal::line_facts(parser, line, scratch);
      if (!value.object || value.event.kind != journal::Field::Absent) return;
      if (const auto order = tail.stored_order(value)) tail.add_order(*order);
      if (value.placed_at.kind != journal::Field::Number || value.placed_at.number == 0.0) return;
      const double placed = value.placed_at.number;
      tail.oldest_placed = std::min(tail.oldest_placed.value_or(placed), placed);
    });
    tail.file.take(std::string_view(fresh.data(), complete));
  }
  if (tail.saves.due(read, now())) save_journal_tail(tail);
}

namespace {

constexpr const char* JOURNAL_TAIL_STATE = "journal-tail";
// 2: the recent orders are the kept lines themselves, no list of their own.
constexpr std::uint32_t JOURNAL_TAIL_VERSION = 2;

}  // namespace

std::filesystem::path FlipModel::journal_tail_path() const {
  return journal_path.parent_path() / (journal_path.filename().string() + ".reader");
}

void FlipModel::take_up_journal_tail(JournalTail& tail) const {
  if (tail.restored) return;
  tail.restored = true;
  const std::optional<std::string> bytes = read_saved_state(journal_tail_path());
  if (!bytes) return;
  std::optional<StateReader> in = StateReader::open(*bytes, JOURNAL_TAIL_STATE, JOURNAL_TAIL_VERSION);
  if (!in || !tail.file.restore(*in)) return;
  if (in->flag()) tail.oldest_placed = in->f64();
  bool placed = true;
  for (std::size_t i = 0, n = in->count(); i < n; ++i) {
    // Each text once: a text held twice would take another's number.
    placed = placed && tail.texts.number(in->text()) == i;
  }
  using Stored = JournalTail::StoredOrder;
  for (std::size_t n = in->count(20); n > 0; --n) {
    Stored order;
    order.placed_at = in->f64();
    order.price = in->i64();
    order.item_id = in->i64();
    order.qty = in->f64();
    order.name = static_cast<std::uint32_t>(in->u64());
    order.side = static_cast<std::uint32_t>(in->u64());
    order.seq = static_cast<std::uint32_t>(in->u64());
    const std::uint64_t qty_kind = in->u64();
    order.qty_kind = static_cast<Stored::Qty>(std::min<std::uint64_t>(qty_kind, Stored::FloatQty));
    order.has_item_id = in->flag();
    order.priced = in->flag();
    order.recent = in->flag();
    placed = placed && order.name < tail.texts.size() && order.side < tail.texts.size() && qty_kind <= Stored::FloatQty;
    tail.orders.push_back(order);
  }
  tail.next_seq = static_cast<std::uint32_t>(in->u64());
  if (!placed || !in->done()) {
    tail.file.forget();
    tail.start_over();
    return;
  }
  tail.saves.saved(now());
}

void FlipModel::save_journal_tail(JournalTail& tail) const {
  StateWriter out(JOURNAL_TAIL_STATE, JOURNAL_TAIL_VERSION);
  tail.file.save(out);
  out.flag(tail.oldest_placed.has_value());
  if (tail.oldest_placed) out.f64(*tail.oldest_placed);
  out.u64(tail.texts.size());
  for (std::uint32_t i = 0; i < tail.texts.size(); ++i) out.text(tail.texts.at(i).str());
  out.u64(tail.orders.size());
  for (const JournalTail::StoredOrder& order : tail.orders) {
    out.f64(order.placed_at);
    out.i64(order.price);
    out.i64(order.item_id);
    out.f64(order.qty);
    out.u64(order.name);
    out.u64(order.side);
    out.u64(order.seq);
    out.u64(order.qty_kind);
    out.flag(order.has_item_id);
    out.flag(order.priced);
    out.flag(order.recent);
  }
  out.u64(tail.next_seq);
  if (write_saved_state(journal_tail_path(), out.finish())) {
    tail.saves.saved(now());
  }
}

}  // namespace coinwick
