#include <cmath>
#include <string_view>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/text.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

Json shadow_line(double at, const char* chooser, const std::string& name, int64_t item_id, int64_t qty) {
  Json line = Json::object();
  line["at"] = at;
  line["chooser"] = chooser;
  line["name"] = name;
  line["item_id"] = item_id;
  line["qty"] = qty > 0 ? qty : 1;
  return line;
}

}  // namespace

void FlipPolicy::log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                           double min_gap) {
  try_log_picks(model_picks, rules_picks, min_gap);
}

bool FlipPolicy::try_log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                               double min_gap) {
  const double t = now();
  double last = 0.0;
  {
    std::lock_guard lock(state_mu_);
    sync_state_locked(false);
    if (const auto it = state_.find("last_shadow_log"); it != state_.end())
      last = pyval::as_float(*it).value_or(0.0);
  }
  if (t - last < min_gap) return false;

  std::string chunk;
  const auto add = [&chunk](const Json& line) {
    if (!chunk.empty()) chunk += '\n';
    chunk += dump_json(line, JsonStyle::one_line());
  };
  for (const PolicyPick& p : model_picks)
    if (p.item_id != 0) add(shadow_line(t, "model", p.name, p.item_id, p.qty));
  for (const RulesPick& p : rules_picks)
    if (p.item_id && *p.item_id != 0) add(shadow_line(t, "rules", p.name, *p.item_id, p.qty));
  if (!chunk.empty()) {
    try {
      // A fresh line first when the log ends in a torn record, so that the
      // torn text cannot swallow this call's first line.
      append_line_fresh(shadow_path, chunk);
    } catch (const IoError&) {
      return false;
    }
  }
  change_state([t](Json& st) { st["last_shadow_log"] = t; });
  return true;
}

ShadowReturns FlipPolicy::evaluate_shadow() {
  const auto data = series_map();
  ShadowReturns scores;
  std::error_code ec;
  if (!std::filesystem::exists(shadow_path, ec)) return scores;
  const std::string text = read_file_or_throw(shadow_path);

  std::vector<Json> entries;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text::strip(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    try {
      entries.push_back(parse_json(line));
    } catch (const JsonParseError&) {
      // A line cut short by a crash, or one the bot is writing right now.
    }
  }

  // An entry without what the evaluation reads (hand-edited, or from an
  // older layout) is passed over like a torn line: one odd line must not end
  // every learning round.
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    const auto id_it = e.find("item_id");
    if (id_it == e.end() || id_it->is_null() || (id_it->is_number() && id_it->get<double>() == 0)) continue;
    const auto item_id = pyval::as_int(*id_it);
    if (!item_id) continue;
    const auto it = data->find(*item_id);
    if (it == data->end() || !it->second || it->second->empty()) continue;
    const auto chooser = e.find("chooser");
    if (chooser == e.end() || !chooser->is_string()) continue;
    std::vector<double>* list = nullptr;
    if (*chooser == "model") list = &scores.model;
    if (*chooser == "rules") list = &scores.rules;
    if (!list) continue;
    const auto at_it = e.find("at");
    const auto qty_it = e.find("qty");
    if (at_it == e.end() || qty_it == e.end()) continue;
    const auto at = pyval::as_float(*at_it);
    const auto qty = pyval::as_float(*qty_it);
    // A count past any order's would not even convert to a whole number.
    if (!at || !qty || !(std::fabs(*qty) < 1e15)) continue;
    const replay::SeriesView s(*it->second);
    const auto i = index_at(s, *at);
    if (!i) continue;
    const auto out = replay::simulate(s, *i, static_cast<int64_t>(*qty));
    if (out) list->push_back(out->value);
  }
  return scores;
}

}  // namespace coinwick
