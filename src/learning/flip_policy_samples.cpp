#include <algorithm>
#include <cmath>
#include <utility>

#include "common/errors.h"
#include "common/rng.h"
#include "learning/flip_model.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

constexpr double RELIST_SLACK = 1.0;
constexpr double GROUP_MATCH = 300.0;
// A fill belongs to an order line only when its order was created this close
// to the line's placing, either side: a later order of the same item at the
// same price is another flip.
constexpr double FILL_WINDOW = 900.0;
constexpr double LISTING_WINDOW = 600.0;
constexpr double DAY = 86400.0;
// A flip bought and still not sold this long after its purchase is stuck: it
// is measured as a loss at the bid that stood when it was bought, so the
// control sees flips that never come back instead of only the ones that do.
constexpr double STUCK_AFTER = 3.0 * DAY;

double number(const Json& line, const char* key) {
  const Json& v = line.at(key);
  if (!v.is_number()) throw ParseError(std::string("journal line: '") + key + "' is not a number");
  return v.get<double>();
}

double number_or(const Json& line, const char* key, double fallback) {
  const auto it = line.find(key);
  if (it == line.end() || it->is_null()) return fallback;
  if (!it->is_number()) throw ParseError(std::string("journal line: '") + key + "' is not a number");
  return it->get<double>();
}

std::string text(const Json& line, const char* key) {
  const Json& v = line.at(key);
  if (!v.is_string()) throw ParseError(std::string("journal line: '") + key + "' is not a text");
  return v.get<std::string>();
}

struct FlipGroup {
  std::string name;
  std::optional<int64_t> item_id;
  double start = 0.0;
  std::vector<const Json*> entries;
};

// A journal line's item id; none on lines from before ids were written.
std::optional<int64_t> item_id_of(const Json& line) {
  const auto it = line.find("item_id");
  if (it == line.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// One item by its id where both sides know it (a game rename changes the
// name only), else by its name.
bool same_item(const std::string& name_a, std::optional<int64_t> id_a, const std::string& name_b,
               std::optional<int64_t> id_b) {
  if (id_a && id_b) return *id_a == *id_b;
  return name_a == name_b;
}

bool matches(const FillEntry& fill, const std::string& name, std::optional<int64_t> item_id, double price,
             double placed_at) {
  if (!same_item(fill.name, fill.item_id, name, item_id) || static_cast<double>(fill.price) != price) return false;
  if (!fill.created || !fill.purchased || *fill.created == 0 || *fill.purchased == 0) return false;
  return std::abs(*fill.created - placed_at) <= FILL_WINDOW;
}

// The return per day of units held unsold since `start`: their worth at the
// bid after the selling fees against their cost, never a gain.
double stuck_value(const Json& buy_entry, double start, double now_s) {
  const double price = number(buy_entry, "price");
  if (price <= 0) return 0.0;
  double bid = 0.0;
  if (const auto snap = buy_entry.find("snap"); snap != buy_entry.end() && snap->is_object()) {
    if (const auto b = snap->find("bid"); b != snap->end() && b->is_number()) bid = b->get<double>();
  }
  const double worth = replay::after_fee(std::min(bid, price));
  const double days = std::max((now_s - start) / DAY, 1.0 / 24.0);
  return std::max(std::min((worth - price) / price / days, 0.0), -1.0);
}

// An order line as the real flips read it: a name, a side, a price, a
// quantity and a placing time, a first placing time only as a number, and a
// feature row only of the policy's width. A line without these (hand-edited,
// or from an older layout) is passed over, so that one odd line cannot end
// every learning round.
bool usable_order_line(const Json& line) {
  const auto has = [&line](const char* key, bool (Json::*is)() const noexcept) {
    const auto it = line.find(key);
    return it != line.end() && ((*it).*is)();
  };
  if (!has("name", &Json::is_string) || !has("side", &Json::is_string) || !has("price", &Json::is_number) ||
      !has("qty", &Json::is_number) || !has("placed_at", &Json::is_number)) {
    return false;
  }
  const auto first = line.find("first_placed_at");
  if (first != line.end() && !first->is_null() && !first->is_number()) return false;
  if (const auto px = line.find("px"); px != line.end() && !px->is_null()) {
    if (!px->is_array() || px->size() != replay::FEATURE_COUNT) return false;
    if (!std::all_of(px->begin(), px->end(), [](const Json& v) { return v.is_number(); })) return false;
  }
  return true;
}

}  // namespace

SampleSet FlipPolicy::replay_samples(const SeriesMap& data, std::optional<double> before_ts) {
  SampleSet out;
  std::vector<std::pair<int64_t, const Series*>> items;
  items.reserve(data.size());
  for (const auto& [id, s] : data) items.emplace_back(id, s.get());
  prng_->shuffle(items);

  const int64_t per_item = cfg_int("sims_per_item");
  const int64_t max_sims = cfg_int("max_sims");
  const double quick = cfg_float("quick_hours");
  const double big = cfg_float("big_hours");

  for (const auto& [id, full] : items) {
    if (!full) continue;
    replay::SeriesView s(*full);
    if (before_ts) {
      const auto k = index_at(s, *before_ts);
      if (!k) continue;
      s = replay::SeriesView(*full, *k + 1);
    }
    const int64_t hi = static_cast<int64_t>(s.size()) - 1 - replay::HORIZON;
    if (hi <= 24) continue;
    for (int64_t draw = 0; draw < per_item; ++draw) {
      const auto i = static_cast<size_t>(prng_->randint(24, hi));
      const std::vector<int64_t> sizes = {1, replay::flow_qty(s, i, quick), replay::flow_qty(s, i, big)};
      const int64_t qty = prng_->choice(sizes);
      const auto outcome = replay::simulate(s, i, qty);
      if (!outcome) continue;
      const auto x = replay::features(s, i, static_cast<double>(qty));
      if (!x) continue;
      out.X.emplace_back(x->begin(), x->end());
      out.y.push_back(outcome->value);
      out.ts.push_back(s.ts(i));
    }
    if (static_cast<int64_t>(out.X.size()) >= max_sims) break;
  }
  return out;
}

std::vector<RealFlip> FlipPolicy::real_samples(const FillRecords& fills) const {
  std::vector<Json> journal = flip_model->_journal();
  std::erase_if(journal, [](const Json& line) { return !usable_order_line(line); });
  std::vector<const Json*> sells, buys;
  for (const Json& line : journal) {
    const auto side = line.find("side");
    if (side == line.end() || !side->is_string()) continue;
    if (*side == "sell") sells.push_back(&line);
    if (*side == "buy") buys.push_back(&line);
  }
  std::stable_sort(buys.begin(), buys.end(), [](const Json* a, const Json* b) {
    return number_or(*a, "placed_at", 0.0) < number_or(*b, "placed_at", 0.0);
  });

  std::vector<FlipGroup> groups;
  for (const Json* e : buys) {
    const std::optional<double> placed =
        e->contains("placed_at") && !(*e)["placed_at"].is_null() ? std::optional(number(*e, "placed_at")) : std::nullopt;
    const double first = number_or(*e, "first_placed_at", 0.0);
    double start = 0.0;
    if (first != 0.0)
      start = first;
    else if (placed)
      start = *placed;
    else
      throw ParseError("journal line: a buy line has neither 'first_placed_at' nor 'placed_at'");
    const bool relist = placed && start < *placed - RELIST_SLACK;
    const std::string name = text(*e, "name");
    const std::optional<int64_t> item_id = item_id_of(*e);
    FlipGroup* group = nullptr;
    if (relist) {
      for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (same_item(it->name, it->item_id, name, item_id) && std::abs(it->start - start) < GROUP_MATCH) {
          group = &*it;
          break;
        }
      }
    }
    if (!group) group = &groups.emplace_back(FlipGroup{name, item_id, start, {}});
    group->entries.push_back(e);
  }

  const double now_s = now();
  // A flip whose fills may lie in the unread part of the history, or before
  // where the read began, is not judged: it would count as never filled.
  const std::optional<double> whole_since = fills_judged_since(fills);
  std::vector<RealFlip> out;
  for (const FlipGroup& g : groups) {
    if (whole_since && g.start <= *whole_since) continue;
    const Json* first = nullptr;
    for (const Json* e : g.entries) {
      const auto px = e->find("px");
      if (px != e->end() && !px->is_null()) {
        first = e;
        break;
      }
    }
    if (!first) continue;
    std::vector<double> px;
    for (const Json& v : (*first)["px"]) {
      if (!v.is_number()) throw ParseError("journal line: 'px' holds a non-number");
      px.push_back(v.get<double>());
    }
    std::string chooser = "rules";
    if (const auto c = first->find("chooser"); c != first->end() && c->is_string() && !c->get<std::string>().empty())
      chooser = c->get<std::string>();

    std::vector<double> bfills;
    for (const Json* e : g.entries) {
      const std::string name = text(*e, "name");
      const std::optional<int64_t> item_id = item_id_of(*e);
      const double price = number(*e, "price");
      const double placed_at = number(*e, "placed_at");
      for (const FillEntry& f : fills.buy)
        if (matches(f, name, item_id, price, placed_at)) bfills.push_back(*f.purchased);
    }
    if (bfills.empty()) {
      if (now_s - g.start > replay::H_BUY * 3600.0) out.push_back({std::move(px), 0.0, g.start, chooser});
      continue;
    }
    const double bought_at = *std::min_element(bfills.begin(), bfills.end());
    const Json& buy_entry = *g.entries.back();

    const Json* listing = nullptr;
    for (const Json* s : sells) {
      if (same_item(text(*s, "name"), item_id_of(*s), g.name, g.item_id) &&
          number(*s, "placed_at") >= bought_at - LISTING_WINDOW) {
        listing = s;
        break;
      }
    }
    const bool stuck = now_s - bought_at > STUCK_AFTER;
    if (!listing) {
      if (stuck) out.push_back({std::move(px), stuck_value(buy_entry, g.start, now_s), g.start, chooser});
      continue;
    }
    const double list_price = number(*listing, "price");
    const double list_placed = number(*listing, "placed_at");
    std::vector<double> sfills;
    for (const FillEntry& f : fills.sell)
      if (matches(f, text(*listing, "name"), item_id_of(*listing), list_price, list_placed))
        sfills.push_back(*f.purchased);
    if (sfills.empty()) {
      if (stuck) out.push_back({std::move(px), stuck_value(buy_entry, g.start, now_s), g.start, chooser});
      continue;
    }

    const double qty = std::max(1.0, std::min(number(buy_entry, "qty"), number(*listing, "qty")));
    const double cost = number(buy_entry, "price") * qty;
    if (cost <= 0) continue;
    const double profit = replay::after_fee(list_price) * qty - cost;
    const double days = std::max((*std::max_element(sfills.begin(), sfills.end()) - g.start) / DAY, 1.0 / 24.0);
    const double value = std::max(std::min(profit / cost / days, 3.0), -1.0);
    out.push_back({std::move(px), value, g.start, chooser});
  }
  return out;
}

}  // namespace coinwick
