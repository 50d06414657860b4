// The candidate pool: the most-traded items, rebuilt at most every six hours
// and kept in ml/candidates.json.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "market/market_history.h"

namespace coinwick {

namespace {

namespace fs = std::filesystem;

double number_or_zero(const Json& value) {
  if (value.is_null()) return 0.0;
  std::optional<double> number = pyval::as_float(value);
  if (!number || !market_history::fits_column(*number)) {
    throw ParseError(fmt::format("activity figure is {}: {}",
                                 number ? market_history::column_fault(*number) : "not a number", pyval::repr(value)));
  }
  return *number;
}

double setting_number(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  std::optional<double> number = it == cfg.end() ? std::nullopt : pyval::as_float(*it);
  if (!number) {
    throw ParseError(fmt::format("market_history setting {} is not a number: {}", key,
                                 it == cfg.end() ? std::string("None") : pyval::repr(*it)));
  }
  return *number;
}

int64_t item_id_of(const std::string& key) {
  std::optional<int64_t> id = pyval::parse_int(key);
  if (!id) throw ParseError(fmt::format("candidate pool holds an item id that is not a number: {}", pyval::repr(std::string_view(key))));
  return *id;
}

// Why a stored pool cannot be read as the collector writes it ({"at": time,
// "items": {"<id>": activity, ...}}); none when it can.
std::optional<std::string> pool_fault(const Json& pool) {
  if (!pool.is_object()) return "it does not hold an object";
  if (const auto at = pool.find("at"); at != pool.end() && !at->is_null() && !pyval::as_float(*at)) {
    return "its time is not a number";
  }
  const auto items = pool.find("items");
  if (items == pool.end() || !items->is_object()) return "it has no \"items\" record";
  for (const auto& [key, value] : items->items()) {
    if (!pyval::parse_int(key)) return "an item id is not a number";
  }
  return std::nullopt;
}

CandidateMap stored_items(const std::optional<Json>& stored) {
  CandidateMap out;
  if (!stored || !stored->is_object()) return out;
  auto items = stored->find("items");
  if (items == stored->end() || !items->is_object()) return out;
  for (const auto& [key, value] : items->items()) out.emplace_back(item_id_of(key), ItemActivity::from_json(value));
  return out;
}

}  // namespace

std::optional<Json> MarketHistory::load_candidates() {
  std::error_code ec;
  if (!fs::exists(candidates_path_, ec)) {
    if (ec) throw IoError(fmt::format("cannot read {}: {}", candidates_path_.string(), ec.message()));
    return std::nullopt;
  }
  if (fs::is_directory(candidates_path_, ec)) {
    throw IoError(fmt::format("cannot read {}: it is a folder", candidates_path_.string()));
  }
  std::ifstream in(candidates_path_, std::ios::binary);
  if (!in) throw IoError(fmt::format("cannot read {}", candidates_path_.string()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw IoError(fmt::format("cannot read {}", candidates_path_.string()));
  std::string why;
  try {
    Json pool = parse_json(bytes.str());
    const std::optional<std::string> fault = pyval::truthy(pool) ? pool_fault(pool) : std::nullopt;
    if (!fault) return pool;
    why = *fault;
  } catch (const JsonParseError&) {
    why = "it does not parse";
  }
  // Foreign or damaged: no pool for this call, and the next pass of the
  // collector builds a new one. A pool it cannot read would stop every pass
  // of the collector, so the file is kept aside for the user rather than
  // read again. Both threads read the pool; when the other one moved it
  // first, there is nothing more to say.
  const auto moved = move_aside_unreadable(candidates_path_);
  if (moved || fs::exists(candidates_path_, ec)) {
    print_line(fmt::format("WARNING: Candidate pool file {} could not be used ({}){}, building a new one.",
                           candidates_path_.string(), why,
                           moved ? "; kept as " + moved->string() : std::string("; it could not be moved aside")));
  }
  return std::nullopt;
}

std::vector<int64_t> MarketHistory::candidate_ids() {
  std::vector<int64_t> ids;
  for (const auto& [id, activity] : stored_items(load_candidates())) ids.push_back(id);
  return ids;
}

CandidateMap MarketHistory::refresh_candidates(bool force) {
  std::optional<Json> stored = load_candidates();
  bool have_stored = stored && pyval::truthy(*stored);
  if (have_stored && !force) {
    double at = 0.0;
    if (stored->is_object()) {
      auto it = stored->find("at");
      if (it != stored->end()) at = pyval::as_float(*it).value_or(0.0);
    }
    if (clock_->now() - at < CANDIDATE_REFRESH) return stored_items(stored);
  }

  std::map<int64_t, ItemActivity> activity = fetch_activity_all();
  if (activity.empty()) return stored_items(stored);

  if (pyval::truthy(cfg_.value("use_gw2bltc", Json(true)))) {
    static constexpr std::pair<std::string_view, Json ItemActivity::*> kPairs[] = {
        {"bought", &ItemActivity::buy_sold},
        {"sold", &ItemActivity::sell_sold},
        {"bids", &ItemActivity::buy_listed},
        {"offers", &ItemActivity::sell_listed},
    };
    for (const auto& [id, entry] : fetch_gw2bltc()) {
      ItemActivity& record = activity[id];
      for (const auto& [column, member] : kPairs) {
        const std::optional<int64_t>* value = entry.find(column);
        if (!value || !*value) continue;
        // DataWars2's own non-zero figure always wins.
        if (!pyval::truthy(record.*member)) record.*member = **value;
      }
    }
  }

  double min_price = setting_number(cfg_, "min_price");
  struct Ranked {
    int64_t id;
    double score;
    const ItemActivity* activity;
  };
  std::vector<Ranked> ranked;
  // One odd figure costs its own item only, never the pass.
  int skipped = 0;
  std::string first_skip;
  for (const auto& [id, record] : activity) {
    double buy = 0, sell = 0, score = 0;
    try {
      buy = number_or_zero(record.buy_price);
      sell = number_or_zero(record.sell_price);
      score = std::min(number_or_zero(record.buy_sold), number_or_zero(record.sell_sold));
    } catch (const ParseError& e) {
      if (skipped++ == 0) first_skip = fmt::format("item {}: {}", id, e.what());
      continue;
    }
    if (buy < min_price || !(sell > buy)) continue;
    ranked.push_back({id, score, &record});
  }
  if (skipped > 0) {
    print_line(fmt::format("Market history: left out {} item(s) with an activity figure that is no price or count "
                           "({}).",
                           skipped, first_skip));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.id > b.id;
  });
  double max_candidates = std::trunc(setting_number(cfg_, "max_candidates"));
  size_t keep = max_candidates <= 0 ? 0 : static_cast<size_t>(std::min<double>(max_candidates, ranked.size()));
  ranked.resize(keep);

  CandidateMap pool;
  Json items = Json::object();
  for (const Ranked& r : ranked) {
    pool.emplace_back(r.id, *r.activity);
    items[std::to_string(r.id)] = r.activity->to_json();
  }
  Json file = Json::object();
  file["at"] = clock_->now();
  file["items"] = std::move(items);
  try {
    // Written whole through a temporary file and a rename: the bot thread
    // reads the pool at any moment and must never meet half a file.
    write_json_file(candidates_path_, file, JsonStyle::one_line());
  } catch (const IoError&) {
    // A pool that cannot be kept is still used for this pass; its old time
    // stamp makes the next pass try again.
  }
  print_line(fmt::format("Market history: tracking {} most-traded items (of {} with activity data).", pool.size(),
                         activity.size()));
  return pool;
}

}  // namespace coinwick
