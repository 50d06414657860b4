// The dashboard page rendered from figures, and its writing.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/io_faults.h"

#include "common/errors.h"
#include "report/dashboard.h"
#include "report_fixture.h"

namespace coinwick::test {
namespace {

using report::DashboardFigures;
using report::render;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

DashboardFigures empty_figures() {
  DashboardFigures d;
  d.now = NOW;
  for (int i = 0; i < 14; ++i) d.daily.emplace_back("2025-03-" + std::to_string(10 + i), 0);
  for (const auto& f : report::FAILURES) d.failures.emplace_back(f.label, 0);
  return d;
}

std::vector<std::string> lines_of(const std::string& page) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = page.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(page.substr(start, end - start));
  }
  lines.push_back(page.substr(start));
  return lines;
}

// The rows of the table that follows `heading`.
std::vector<std::string> rows_after(const std::string& page, const std::string& heading) {
  std::vector<std::string> rows;
  bool in = false;
  for (const std::string& line : lines_of(page)) {
    if (line.find(heading) != std::string::npos) {
      in = true;
      continue;
    }
    if (!in) continue;
    if (!line.starts_with("<tr>")) break;
    rows.push_back(line);
  }
  return rows;
}

TEST(DashboardPage, EmptyFiguresShowZeroTilesAndBareTables) {
  const std::string page = render(empty_figures());
  EXPECT_THAT(page, StartsWith("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">\n"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="tile"><div class="label">Profit on sales</div><div class="value"><span class="">0c</span></div><div class="note">0 units sold, - on cost</div></div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="label">Gold per hour running</div><div class="value">-</div><div class="note">last 7 days: 0c over 0.0h</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="label">Purse (last read)</div><div class="value">-</div>)"));
  EXPECT_TRUE(rows_after(page, "<h2>Profit per item</h2>").empty());
  EXPECT_THAT(page, HasSubstr("<p>Mode: shadow (watching; the rules place every order)</p>\n"
                              "<p class=\"muted\">0 item(s) blacklisted as low traction.</p></div>\n"));
  EXPECT_THAT(page, Not(HasSubstr("Backtest")));
  EXPECT_THAT(page, Not(HasSubstr("<ul>")));
  // Every problem with a grey 0, in table order.
  const std::vector<std::string> problems = rows_after(page, "Problems in the last day");
  ASSERT_EQ(problems.size(), report::FAILURES.size());
  EXPECT_EQ(problems[0], R"(<tr><td>Gold could not be read</td><td class="num muted">0</td></tr>)");
  EXPECT_EQ(problems[10], R"(<tr><td>Game window lost</td><td class="num muted">0</td></tr>)");
  EXPECT_THAT(page, EndsWith("});});</script></body></html>"));
  EXPECT_EQ(lines_of(page).back(),
            R"(</main><div id="tip"></div><script>const tip=document.getElementById("tip");document.querySelectorAll(".hit").forEach(r=>{r.addEventListener("mousemove",ev=>{tip.textContent=r.dataset.tip;tip.style.display="block";tip.style.left=(ev.clientX+12)+"px";tip.style.top=(ev.clientY+12)+"px";});r.addEventListener("mouseleave",()=>{tip.style.display="none";});});</script></body></html>)");
}

TEST(DashboardPage, TilesShowTheFigures) {
  DashboardFigures d = empty_figures();
  d.profit_all = 1800;
  d.cost_all = 10000;
  d.units_sold = 12;
  d.per_hour = 27772.5;
  d.profit_week = -105;
  d.run_hours = 2.25;
  d.purse = 123456789;
  d.in_buys = 3000;
  d.open_buys = 1;
  d.stock_cost = 560;
  d.stock_units = 5;
  const std::string page = render(d);
  EXPECT_THAT(page, HasSubstr(R"(<div class="value"><span class="good">18s 00c</span></div><div class="note">12 units sold, 18% on cost</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="value">2g 77s 72c</div><div class="note">last 7 days: -1s 05c over 2.2h</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="value">12,345g 67s 89c</div><div class="note">from the run log</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="value">30s 00c</div><div class="note">1 order, as placed</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="value">0c</div><div class="note">0 listings, at list price</div>)"));
  EXPECT_THAT(page, HasSubstr(R"(<div class="value">5s 60c</div><div class="note">5 units at cost (listed included)</div>)"));
}

TEST(DashboardPage, TileNotesCountOneInTheSingular) {
  struct Case {
    int64_t n;
    const char *units, *orders, *listings, *stock;
  };
  const Case cases[] = {
      {0, "0 units sold", "0 orders, as placed", "0 listings, at list price", "0 units at cost"},
      {1, "1 unit sold", "1 order, as placed", "1 listing, at list price", "1 unit at cost"},
      {2, "2 units sold", "2 orders, as placed", "2 listings, at list price", "2 units at cost"},
  };
  for (const Case& c : cases) {
    DashboardFigures d = empty_figures();
    d.units_sold = d.open_buys = d.open_listings = d.stock_units = c.n;
    const std::string page = render(d);
    for (const char* note : {c.units, c.orders, c.listings, c.stock}) {
      EXPECT_THAT(page, HasSubstr(std::string(R"(<div class="note">)") + note)) << note;
    }
  }
}

TEST(DashboardPage, LongItemTableKeepsTheBestFifteenAndTheWorstFive) {
  for (int n : {20, 21, 40}) {
    DashboardFigures d = empty_figures();
    for (int i = 1; i <= n; ++i) {
      report::ItemFigures f;
      f.profit = 1000 - i;  // already ranked
      d.items.emplace_back("item " + std::to_string(i), f);
    }
    const std::vector<std::string> rows = rows_after(render(d), "<h2>Profit per item</h2>");
    if (n == 20) {
      EXPECT_EQ(rows.size(), 20u);
      continue;
    }
    ASSERT_EQ(rows.size(), 21u) << n;
    EXPECT_THAT(rows[14], StartsWith("<tr><td>item 15<"));
    EXPECT_EQ(rows[15], R"(<tr><td class="muted" colspan="8">...</td></tr>)");
    EXPECT_THAT(rows[16], StartsWith("<tr><td>item " + std::to_string(n - 4) + "<"));
    EXPECT_THAT(rows[20], StartsWith("<tr><td>item " + std::to_string(n) + "<"));
  }
}

TEST(DashboardPage, ItemRowsRankByProfitKeepingTiesInOrder) {
  DashboardFigures d = empty_figures();
  d.items = {{"a", {.sales = 1, .units = 2, .cost = 100, .proceeds = 90, .profit = -10, .roi = -0.1, .tier = "explore"}},
             {"b", {.sales = 2, .units = 3, .cost = 400, .proceeds = 500, .profit = 100, .roi = 0.25, .tier = "core"}},
             {"c", {.sales = 1, .units = 1, .cost = 400, .proceeds = 500, .profit = 100, .roi = 0.256, .tier = "proven"}}};
  const std::vector<std::string> rows = rows_after(render(d), "<h2>Profit per item</h2>");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], R"(<tr><td>b</td><td class="num">2</td><td class="num">3</td><td class="num">4s 00c</td><td class="num">5s 00c</td><td class="num"><span class="good">1s 00c</span></td><td class="num">25%</td><td>core</td></tr>)");
  EXPECT_THAT(rows[1], HasSubstr(R"(<td class="num">26%</td><td>proven</td>)"));
  EXPECT_THAT(rows[2], HasSubstr(R"(<span class="bad">-10c</span></td><td class="num">-10%</td>)"));
}

TEST(DashboardPage, WaitingTableShowsTwelveLotsWithOneDecimalAges) {
  DashboardFigures d = empty_figures();
  d.lots.push_back({.name = "quarter", .units = 2, .cost = 250, .age_days = 2.25});
  d.lots.push_back({.name = "three", .units = 1, .cost = 5, .age_days = 3.0});
  d.lots.push_back({.name = "unknown", .units = 1, .cost = 5, .age_days = std::nullopt});
  for (int i = 0; i < 10; ++i) d.lots.push_back({.name = "lot " + std::to_string(i), .units = 1, .cost = 1});
  const std::vector<std::string> rows = rows_after(render(d), "Waiting longest");
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], R"(<tr><td>quarter</td><td class="num">2</td><td class="num">2s 50c</td><td class="num">2.2 d</td></tr>)");
  EXPECT_THAT(rows[1], EndsWith(R"(<td class="num">3.0 d</td></tr>)"));
  EXPECT_THAT(rows[2], EndsWith(R"(<td class="num">-</td></tr>)"));
  EXPECT_THAT(rows[11], StartsWith("<tr><td>lot 8<"));
}

TEST(DashboardPage, ProblemsRankByCountAndShowTheHours) {
  DashboardFigures d = empty_figures();
  d.failure_hours = 24.0;
  d.failures[9].second = 3;  // Watchdog
  d.failures[1].second = 3;
  const std::string page = render(d);
  EXPECT_THAT(page, HasSubstr(R"(<h2>Problems in the last day <span class="muted">(24.0h running)</span></h2>)"));
  const std::vector<std::string> rows = rows_after(page, "Problems in the last day");
  EXPECT_EQ(rows[0], R"(<tr><td>Search box not emptied</td><td class="num ">3</td></tr>)");
  EXPECT_EQ(rows[1], R"(<tr><td>Watchdog</td><td class="num ">3</td></tr>)");
  EXPECT_EQ(rows[2], R"(<tr><td>Gold could not be read</td><td class="num muted">0</td></tr>)");
}

TEST(DashboardPage, PolicyCardShowsModeBacktestAndTheLastFiveEvents) {
  DashboardFigures d = empty_figures();
  d.policy = Json::parse(R"({"mode": "share", "share": 0.3,
      "last_backtest": {"model": 0.0123, "rules": -0.004, "decisions": 250},
      "events": [{"at": 1741953600, "event": "e1"}, {"at": 1741953600, "event": "e2"},
                 {"at": 1741953600, "event": "e3"}, {"at": 1741953600, "event": "e4"},
                 {"at": 1741953600, "event": "e5"}, {"at": 1741953600, "event": "e6"},
                 {"at": 1741953600.5, "event": "<i>e7</i>"}]})");
  d.blacklist = Json::parse(R"({"A": {}, "B": {}, "C": {}})");
  const std::string page = render(d);
  const std::string at = format_local_time(NOW, "%Y-%m-%d %H:%M");
  EXPECT_THAT(page, HasSubstr("<p>Mode: share (30% of buy slots)</p>\n"
                              "<p class=\"muted\">Backtest: model +1.2%/day vs rules -0.4%/day over 250 decisions.</p>\n"
                              "<ul><li>" + at + " e3</li><li>" + at + " e4</li><li>" + at + " e5</li><li>" + at +
                              " e6</li><li>" + at + " &lt;i&gt;e7&lt;/i&gt;</li></ul>\n"
                              "<p class=\"muted\">3 item(s) blacklisted as low traction.</p></div>\n"));
}

TEST(DashboardPage, PolicyModesAndShares) {
  struct Case {
    const char* policy;
    const char* sentence;
  };
  const Case cases[] = {
      {.policy = R"({"mode": "share"})", .sentence = "Mode: share (0% of buy slots)"},
      {.policy = R"({"mode": "paused", "share": 0.5})",
       .sentence = "Mode: paused (watching; the rules place every order)"},
      {.policy = R"({"mode": "<b>"})", .sentence = "Mode: &lt;b&gt; (watching; the rules place every order)"},
  };
  for (const Case& c : cases) {
    DashboardFigures d = empty_figures();
    d.policy = Json::parse(c.policy);
    EXPECT_THAT(render(d), HasSubstr(std::string("<p>") + c.sentence + "</p>")) << c.policy;
  }
}

TEST(DashboardPage, BacktestDecisionsThatAreNoNumberAreLeftOut) {
  DashboardFigures d = empty_figures();
  d.policy = Json::parse(R"({"last_backtest": {"model": 0, "rules": 0.5, "decisions": "<script>x</script>"}})");
  const std::string page = render(d);
  EXPECT_THAT(page, HasSubstr("<p class=\"muted\">Backtest: model +0.0%/day vs rules +50.0%/day.</p>\n"));
  EXPECT_THAT(page, Not(HasSubstr("<script>x")));
}

TEST(DashboardPage, MistypedPolicyValuesStopTheRender) {
  for (const char* policy : {R"({"mode": "share", "share": "lots"})", R"({"last_backtest": {"rules": 0.1}})",
                             R"({"events": [{"at": "noon", "event": "x"}]})", R"({"events": [{"at": 1}]})",
                             R"({"events": [{"at": 1, "event": 5}]})"}) {
    DashboardFigures d = empty_figures();
    d.policy = Json::parse(policy);
    EXPECT_THROW(render(d), ParseError) << policy;
  }
}

TEST(DashboardPage, EveryOutsideTextIsEscaped) {
  DashboardFigures d = empty_figures();
  d.items.emplace_back(HOSTILE, report::ItemFigures{.tier = "<tier>"});
  d.lots.push_back({.name = HOSTILE, .units = 1, .cost = 1});
  d.failures[0].first = "it's <label>";
  d.daily[0].first = "2025-<d>";
  const std::string page = render(d);
  const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;";
  EXPECT_EQ(rows_after(page, "<h2>Profit per item</h2>")[0].find("<tr><td>" + escaped + "</td>"), 0u);
  EXPECT_THAT(page, HasSubstr("<td>&lt;tier&gt;</td>"));
  EXPECT_EQ(rows_after(page, "Waiting longest")[0].find("<tr><td>" + escaped + "</td>"), 0u);
  EXPECT_THAT(page, HasSubstr("<tr><td>it&#x27;s &lt;label&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<tr><td>2025-&lt;d&gt;</td>"));
  EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
}

class DashboardWrite : public DashboardFolder {};

TEST_F(DashboardWrite, WritesThePageThroughATemporaryFile) {
  data_folder("full");
  const auto written = report::write_dashboard(dir_, std::nullopt, "");
  EXPECT_EQ(written, dir_ / "dashboard.html");
  const std::string page = slurp(written);
  EXPECT_THAT(page, HasSubstr("<h1>Coinwick</h1>"));
  EXPECT_THAT(page, EndsWith("</html>"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dashboard.html.tmp"));

  const auto elsewhere = dir_ / "page.html";
  EXPECT_EQ(report::write_dashboard(dir_, std::nullopt, elsewhere), elsewhere);
  EXPECT_EQ(slurp(elsewhere).size(), page.size());
}

TEST_F(DashboardWrite, FailedWriteKeepsTheOldPage) {
  data_folder("full");
  spit(dir_ / "dashboard.html", "old page");
  {
    // A full disk: every write fails.
    test::FailingWrites full_disk;
    EXPECT_THROW(report::write_dashboard(dir_), IoError);
  }
  EXPECT_EQ(slurp(dir_ / "dashboard.html"), "old page");
}

// A loss too small to show rounds to a whole 0%, as the bot's own lines
// print it: no minus sign on a zero.
TEST(DashboardPage, ASmallLossShowsAsZeroPercentWithoutASign) {
  DashboardFigures d = empty_figures();
  d.profit_all = -4;
  d.cost_all = 1000;
  d.units_sold = 1;
  d.items = {{"a", {.sales = 1, .units = 1, .cost = 1000, .proceeds = 996, .profit = -4, .roi = -0.004, .tier = "explore"}}};
  const std::string page = render(d);
  EXPECT_THAT(page, HasSubstr(R"(<div class="note">1 unit sold, 0% on cost</div>)"));
  const std::vector<std::string> rows = rows_after(page, "<h2>Profit per item</h2>");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], HasSubstr(R"(<span class="bad">-4c</span></td><td class="num">0%</td>)"));
}

}  // namespace
}  // namespace coinwick::test
