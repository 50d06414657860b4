// The dashboard page and its writing.

#include <algorithm>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/html_text.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "report/dashboard.h"

namespace coinwick::report {
namespace {

// The page follows the reader's colour scheme; a data-theme of "light" or
// "dark" on the root element would force one.
constexpr const char* CSS = R"(
:root { color-scheme: light;
  --page: #f3f2ef; --surface: #fcfcfb; --line: #e4e2dc; --grid: #ebe9e4; --text: #0b0b0b;
  --text-2: #52514e; --muted: #7c7a74; --series-1: #2a78d6; --good: #008300; --bad: #c43a39; }
@media (prefers-color-scheme: dark) { :root:not([data-theme="light"]) { color-scheme: dark;
  --page: #121211; --surface: #1a1a19; --line: #2e2d2b; --grid: #262624; --text: #ffffff;
  --text-2: #c3c2b7; --muted: #8f8d85; --series-1: #3987e5; --good: #4caf50; --bad: #e66767; } }
:root[data-theme="dark"] { color-scheme: dark;
  --page: #121211; --surface: #1a1a19; --line: #2e2d2b; --grid: #262624; --text: #ffffff;
  --text-2: #c3c2b7; --muted: #8f8d85; --series-1: #3987e5; --good: #4caf50; --bad: #e66767; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--text);
  font: 14px/1.45 "Segoe UI", system-ui, sans-serif; }
main { max-width: 1100px; margin: 0 auto; padding: 24px 16px 48px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 0 0 12px; }
.sub { color: var(--text-2); margin: 0 0 20px; }
.tiles { display: grid; grid-template-columns: repeat(auto-fit, minmax(170px, 1fr));
  gap: 12px; margin-bottom: 16px; }
.tile, .card { background: var(--surface); border: 1px solid var(--line);
  border-radius: 10px; padding: 14px 16px; }
.tile .label { color: var(--text-2); font-size: 12px; }
.tile .value { font-size: 22px; font-weight: 600; margin-top: 2px;
  font-variant-numeric: tabular-nums; }
.tile .note { color: var(--muted); font-size: 12px; }
.card { margin-bottom: 16px; overflow-x: auto; }
.grid2 { display: grid; grid-template-columns: repeat(auto-fit, minmax(320px, 1fr)); gap: 16px; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: 5px 8px; border-bottom: 1px solid var(--grid);
  white-space: nowrap; }
th { color: var(--text-2); font-weight: 600; font-size: 12px; }
td.num, th.num { text-align: right; }
.good { color: var(--good); } .bad { color: var(--bad); } .muted { color: var(--muted); }
svg text { fill: var(--text-2); font-size: 11px; }
.card > svg { min-width: 640px; }
#tip { position: fixed; pointer-events: none; display: none; background: var(--surface);
  border: 1px solid var(--line); border-radius: 6px; padding: 6px 8px;
  font-size: 12px; box-shadow: 0 2px 8px rgba(0,0,0,.15); }
details summary { cursor: pointer; color: var(--text-2); margin-top: 8px; }
)";

constexpr const char* CLOSING =
    R"(</main><div id="tip"></div><script>const tip=document.getElementById("tip");document.querySelectorAll(".hit").forEach(r=>{r.addEventListener("mousemove",ev=>{tip.textContent=r.dataset.tip;tip.style.display="block";tip.style.left=(ev.clientX+12)+"px";tip.style.top=(ev.clientY+12)+"px";});r.addEventListener("mouseleave",()=>{tip.style.display="none";});});</script></body></html>)";

std::string money(std::optional<double> copper) { return html_escape(gold(copper)); }
// Whole copper, exact for every amount (a double rounds beyond 2^53).
std::string money_exact(int64_t copper) { return html_escape(gold_text(copper)); }

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }
std::string signed_pct(double fraction) { return fmt::format("{:+.1f}%", fraction * 100); }

// The amount in a span whose class tells gain from loss.
std::string signed_money(int64_t copper) {
  const char* cls = copper > 0 ? "good" : copper < 0 ? "bad" : "";
  return fmt::format(R"(<span class="{}">{}</span>)", cls, money_exact(copper));
}

// "1 order", "2 orders".
std::string counted(int64_t n, std::string_view one, std::string_view more) {
  return fmt::format("{} {}", n, n == 1 ? one : more);
}

std::string tile(std::string_view label, const std::string& value, std::string_view note) {
  return fmt::format(R"(<div class="tile"><div class="label">{}</div><div class="value">{}</div><div class="note">{}</div></div>)",
                     html_escape(label), value, html_escape(note));
}

double number(const Json& record, const char* key, const char* what) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) throw ParseError(fmt::format("{} without a number '{}'", what, key));
  return it->get<double>();
}

// A JSON number as plain text: integers as they are, other numbers in their
// shortest form.
std::string number_text(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  return pyval::float_text(value.get<double>());
}

void policy_card(const Json& policy, const Json& blacklist, std::vector<std::string>& lines) {
  if (!policy.is_object()) throw ParseError("The policy state is not a record");
  const auto mode_it = policy.find("mode");
  const std::string mode = mode_it == policy.end()  ? std::string("shadow")
                           : mode_it->is_string() ? mode_it->get<std::string>()
                                                  : pyval::repr(*mode_it);
  std::string sentence = "Mode: " + mode;
  if (mode == "share") {
    const double share = policy.contains("share") ? number(policy, "share", "The policy state") : 0.0;
    sentence += " (" + whole_percent(share) + " of buy slots)";
  } else {
    sentence += " (watching; the rules place every order)";
  }
  lines.push_back(R"(<div class="card"><h2>Learning policy</h2><p>)" + html_escape(sentence) + "</p>");

  const auto backtest = policy.find("last_backtest");
  if (backtest != policy.end() && pyval::truthy(*backtest)) {
    if (!backtest->is_object()) throw ParseError("The policy's last backtest is not a record");
    std::string line = R"(<p class="muted">Backtest: model )" + signed_pct(number(*backtest, "model", "The backtest")) +
                       "/day vs rules " + signed_pct(number(*backtest, "rules", "The backtest")) + "/day";
    // Only a number reaches the page unescaped; anything else is left out.
    const auto decisions = backtest->find("decisions");
    if (decisions != backtest->end() && decisions->is_number()) line += " over " + number_text(*decisions) + " decisions";
    lines.push_back(line + ".</p>");
  }

  const auto events = policy.find("events");
  if (events != policy.end() && pyval::truthy(*events)) {
    if (!events->is_array()) throw ParseError("The policy's events are not a list");
    std::string line = "<ul>";
    const size_t from = events->size() > 5 ? events->size() - 5 : 0;
    for (size_t i = from; i < events->size(); ++i) {
      const Json& event = (*events)[i];
      if (!event.is_object()) throw ParseError("A policy event is not a record");
      const double at = number(event, "at", "A policy event");
      const auto text = event.find("event");
      if (text == event.end() || !text->is_string()) throw ParseError("A policy event without its text");
      line += "<li>" + html_escape(format_local_time(at, "%Y-%m-%d %H:%M")) + " " +
              html_escape(text->get<std::string>()) + "</li>";
    }
    lines.push_back(line + "</ul>");
  }

  if (!blacklist.is_object() && !blacklist.is_array()) throw ParseError("The blacklist is not a record");
  lines.push_back(fmt::format(R"(<p class="muted">{} item(s) blacklisted as low traction.</p></div>)", blacklist.size()));
}

}  // namespace

std::string render(const DashboardFigures& d) {
  std::vector<std::string> lines = {
      R"(<!doctype html><html lang="en"><head><meta charset="utf-8">)",
      R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
      "<title>Bot Dashboard</title>",
      std::string("<style>") + CSS + "</style></head><body><main>",
      "<h1>Coinwick</h1>",
      R"(<p class="sub">Updated )" + html_escape(format_local_time(d.now, "%Y-%m-%d %H:%M")) +
          R"(. Profit counts filled orders only: each sale after both fees, minus what those same units cost.</p><div class="tiles">)",
  };

  // Tiles.
  const std::string on_cost =
      d.cost_all != 0 ? whole_percent(static_cast<double>(d.profit_all) / static_cast<double>(d.cost_all)) : "-";
  lines.push_back(tile("Profit on sales", signed_money(d.profit_all),
                       fmt::format("{} sold, {} on cost", counted(d.units_sold, "unit", "units"), on_cost)));
  lines.push_back(tile("Gold per hour running", d.per_hour ? money(d.per_hour) : "-",
                       fmt::format("last 7 days: {} over {}h", gold_text(d.profit_week), one_decimal(d.run_hours))));
  lines.push_back(tile("Purse (last read)", d.purse ? money_exact(*d.purse) : "-", "from the run log"));
  lines.push_back(tile("In buy orders", money_exact(d.in_buys), fmt::format("{}, as placed", counted(d.open_buys, "order", "orders"))));
  lines.push_back(
      tile("Listed for sale", money_exact(d.in_listings), fmt::format("{}, at list price", counted(d.open_listings, "listing", "listings"))));
  lines.push_back(tile("Bought, not yet sold", money_exact(d.stock_cost),
                       fmt::format("{} at cost (listed included)", counted(d.stock_units, "unit", "units"))));
  lines.push_back("</div>");

  // Profit per day.
  lines.push_back(R"(<div class="card"><h2>Profit per day (last 14 days, UTC)</h2>)");
  lines.push_back(chart(d.daily));
  lines.push_back(R"(<details><summary>Table</summary><table><tr><th>Day</th><th class="num">Profit</th></tr>)");
  for (const auto& [day, profit] : d.daily) {
    lines.push_back("<tr><td>" + html_escape(day) + R"(</td><td class="num">)" + signed_money(profit) + "</td></tr>");
  }
  lines.push_back("</table></details></div>");

  // Profit per item: best first, the middle cut from a long list.
  lines.push_back(
      R"(<div class="card"><h2>Profit per item</h2><table><tr><th>Item</th><th class="num">Sales</th><th class="num">Units</th><th class="num">Paid</th><th class="num">Got (after fees)</th><th class="num">Profit</th><th class="num">Return</th><th>Tier</th></tr>)");
  std::vector<const std::pair<std::string, ItemFigures>*> ranking;
  for (const auto& item : d.items) ranking.push_back(&item);
  std::stable_sort(ranking.begin(), ranking.end(),
                   [](const auto* a, const auto* b) { return a->second.profit > b->second.profit; });
  const auto item_row = [&](const std::pair<std::string, ItemFigures>& item) {
    const ItemFigures& f = item.second;
    const char* num = R"(</td><td class="num">)";
    return "<tr><td>" + html_escape(item.first) + num + std::to_string(f.sales) + num + std::to_string(f.units) + num +
           money_exact(f.cost) + num + money_exact(f.proceeds) + num + signed_money(f.profit) + num + whole_percent(f.roi) +
           "</td><td>" + html_escape(f.tier) + "</td></tr>";
  };
  if (ranking.size() > 20) {
    for (size_t i = 0; i < 15; ++i) lines.push_back(item_row(*ranking[i]));
    lines.push_back(R"(<tr><td class="muted" colspan="8">...</td></tr>)");
    for (size_t i = ranking.size() - 5; i < ranking.size(); ++i) lines.push_back(item_row(*ranking[i]));
  } else {
    for (const auto* item : ranking) lines.push_back(item_row(*item));
  }
  lines.push_back(R"(</table></div><div class="grid2">)");

  // Waiting longest.
  lines.push_back(
      R"(<div class="card"><h2>Waiting longest (bought, not yet sold)</h2><table><tr><th>Item</th><th class="num">Units</th><th class="num">Cost</th><th class="num">Waiting</th></tr>)");
  for (size_t i = 0; i < d.lots.size() && i < 12; ++i) {
    const LotFigures& lot = d.lots[i];
    const std::string waiting = lot.age_days ? one_decimal(*lot.age_days) + " d" : "-";
    lines.push_back("<tr><td>" + html_escape(lot.name) + R"(</td><td class="num">)" + std::to_string(lot.units) +
                    R"(</td><td class="num">)" + money_exact(lot.cost) + R"(</td><td class="num">)" + waiting +
                    "</td></tr>");
  }
  lines.push_back("</table></div>");

  // Problems of the last day, most frequent first.
  lines.push_back(R"(<div class="card"><h2>Problems in the last day <span class="muted">()" +
                  one_decimal(d.failure_hours) +
                  R"(h running)</span></h2><table><tr><th>What</th><th class="num">Times</th></tr>)");
  Counts failures = d.failures;
  std::stable_sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [label, count] : failures) {
    const char* cell = count == 0 ? R"(</td><td class="num muted">)" : R"(</td><td class="num ">)";
    lines.push_back("<tr><td>" + html_escape(label) + cell + std::to_string(count) + "</td></tr>");
  }
  lines.push_back("</table></div></div>");

  policy_card(d.policy, d.blacklist, lines);
  lines.push_back(CLOSING);

  std::string page;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) page += '\n';
    page += lines[i];
  }
  return page;
}

std::filesystem::path write_dashboard(const std::filesystem::path& data_dir, const std::optional<ItemTiers>& standing,
                                      const std::filesystem::path& path, const Clock& clock) {
  const std::filesystem::path target = path.empty() ? data_dir / "dashboard.html" : path;
  const std::string page = render(collect(data_dir, standing, 0.0, clock));
  // The page is replaced by a rename: a browser sees the old page or the
  // new one, and a failed write leaves the old one.
  atomic_write(target, page);
  return target;
}

std::filesystem::path write_dashboard(const std::optional<ItemTiers>& standing) {
  return write_dashboard(app_paths::data_dir(), standing);
}

}  // namespace coinwick::report
