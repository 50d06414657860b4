#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "common/money_text.h"
#include "common/pyval.h"
#include "market/market_history.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

std::string local_time(double at, const char* format) {
  const auto secs = static_cast<time_t>(std::floor(at));
  struct tm tm_local {};
  localtime_r(&secs, &tm_local);
  char buf[64];
  const size_t n = strftime(buf, sizeof buf, format, &tm_local);
  return std::string(buf, n);
}

std::string average_text(const std::vector<double>& values) {
  if (values.empty()) return "no data yet";
  double sum = 0.0;
  for (const double v : values) sum += v;
  return return_text(sum / static_cast<double>(values.size())) + "/day over " + std::to_string(values.size());
}

// A summary as a Python-style record: {'at': 1.0, 'sim': 3, 'note': 'x'}.
std::string record_text(const Json& record) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : record.items()) {
    if (!first) out += ", ";
    first = false;
    out += pyval::repr(key) + ": " + pyval::repr(value);
  }
  return out + "}";
}

}  // namespace

std::string share_text(double fraction) { return whole_percent(fraction); }

std::string return_text(double fraction) { return fmt::format("{:+.1f}%", fraction * 100.0); }

std::string FlipPolicy::write_report(const std::optional<Json>& backtest_in, const std::vector<PolicyPick>& picks,
                                     const FillRecords* fills) {
  std::optional<Json> bt = backtest_in;
  if (!bt || !pyval::truthy(*bt)) bt = last_backtest();
  const ShadowReturns shadow = evaluate_shadow();
  // Records without a single fill still show the buys that never filled.
  const std::vector<RealFlip> real = fills ? real_samples(*fills) : std::vector<RealFlip>{};
  const HistoryStats stats = history->stats();
  const Json st = state();
  const double t = now();

  std::vector<std::string> lines;
  lines.push_back("GW2 flip policy report - " + local_time(t, "%Y-%m-%d %H:%M"));
  lines.emplace_back();
  // A state without a mode is in shadow mode, as mode() and the dashboard read it.
  const auto mode = st.find("mode");
  const std::string mode_text = mode == st.end()      ? "shadow"
                                : mode->is_string() ? mode->get<std::string>()
                                                    : pyval::repr(*mode);
  if (mode_text == "share")
    lines.push_back("Mode: share (" + share_text(pyval::as_float(st.at("share")).value_or(0.0)) + " of buy slots)");
  else
    lines.push_back("Mode: " + mode_text + " (watching and learning; the rules place every order)");
  lines.push_back(fmt::format("Market history: {} items, {} hourly rows, {:.1f} MB; collector: {}", stats.items,
                              stats.rows, stats.mb, history->status()));
  lines.push_back("Last training: " + record_text(last_train()));
  lines.emplace_back();
  lines.push_back("Return on gold per day (higher is better):");
  if (bt && pyval::truthy(*bt))
    lines.push_back("  backtest, stored data  model " + return_text(bt->at("model").get<double>()) + "  vs  rules " +
                    return_text(bt->at("rules").get<double>()) + "  (" +
                    std::to_string(bt->at("decisions").get<int64_t>()) + " decision points)");
  lines.push_back("  shadow picks           model " + average_text(shadow.model) + "  |  rules " +
                  average_text(shadow.rules));
  std::vector<double> real_model, real_rules;
  for (const RealFlip& f : real) {
    if (f.chooser == "model") real_model.push_back(f.value);
    if (f.chooser == "rules") real_rules.push_back(f.value);
  }
  lines.push_back("  real finished flips    model " + average_text(real_model) + "  |  rules " +
                  average_text(real_rules));

  const auto m = model();
  if (m->fitted()) {
    std::vector<std::pair<std::string_view, double>> ranking;
    for (size_t k = 0; k < replay::FEATURE_COUNT && k + 1 < m->m->size(); ++k)
      ranking.emplace_back(replay::FEATURE_NAMES[k], (*m->m)[k + 1]);
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const auto& a, const auto& b) { return std::abs(a.second) > std::abs(b.second); });
    lines.emplace_back();
    lines.push_back("What the model has learned matters most (per standard deviation):");
    for (size_t k = 0; k < ranking.size() && k < 6; ++k)
      lines.push_back(fmt::format("  {:<20} {:+.3f}", ranking[k].first, ranking[k].second));
  }
  if (!picks.empty()) {
    lines.emplace_back();
    lines.push_back("The model's latest top picks:");
    for (const PolicyPick& p : picks)
      lines.push_back("  " + p.name + ": " + std::to_string(p.qty) + " unit(s), predicted " + return_text(p.value) +
                      "/day");
  }
  const Json& events = st.contains("events") ? st.at("events") : Json::array();
  if (events.is_array() && !events.empty()) {
    lines.emplace_back();
    lines.push_back("Control changes:");
    const size_t from = events.size() > 10 ? events.size() - 10 : 0;
    for (size_t k = from; k < events.size(); ++k)
      lines.push_back("  " + local_time(events[k].at("at").get<double>(), "%Y-%m-%d %H:%M") + " " +
                      events[k].at("event").get<std::string>());
  }

  const std::filesystem::path path = dir / ("report_" + local_time(t, "%Y-%m-%d") + ".txt");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
  }
  return path.string();
}

}  // namespace coinwick
