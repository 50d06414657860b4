// The dashboard's money text and profit chart, checked against worked
// examples.

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/dashboard.h"

namespace coinwick::test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(DashboardGold, WritesGoldSilverAndCopper) {
  struct Case {
    std::optional<double> copper;
    const char* text;
  };
  const Case cases[] = {
      {.copper = std::nullopt, .text = "0c"},
      {.copper = 0, .text = "0c"},
      {.copper = 5, .text = "5c"},
      {.copper = 100, .text = "1s 00c"},
      {.copper = 105, .text = "1s 05c"},
      {.copper = -105, .text = "-1s 05c"},
      {.copper = 10000, .text = "1g 00s 00c"},
      {.copper = 12345, .text = "1g 23s 45c"},
      {.copper = -12345, .text = "-1g 23s 45c"},
      {.copper = 999999, .text = "99g 99s 99c"},
      {.copper = 123456789, .text = "12,345g 67s 89c"},
      {.copper = 27772.5, .text = "2g 77s 72c"},
      {.copper = 1.9, .text = "1c"},
      {.copper = -1.9, .text = "-1c"},
      {.copper = -0.5, .text = "0c"},
      {.copper = 1e30, .text = "922,337,203,685,477g 58s 07c"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::gold(c.copper), c.text) << c.copper.value_or(-1);
}

report::Counts fourteen_days(std::vector<int64_t> first, int64_t last) {
  report::Counts days;
  for (int i = 0; i < 14; ++i) {
    const int64_t v = i < static_cast<int>(first.size()) ? first[i] : i == 13 ? last : 0;
    days.emplace_back("2025-03-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1), v);
  }
  return days;
}

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(DashboardChart, OneDayOfGainDrawsItsScaleBarHoverAreaAndLabel) {
  const std::string svg = report::chart({{"2025-03-01", 12345}});
  EXPECT_EQ(svg,
            R"~(<svg viewBox="0 0 720 200" width="100%" role="img" aria-label="Profit per day, last 14 days">)~"
            R"~(<line x1="64" x2="720" y1="176.0" y2="176.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="58" y="180.0" text-anchor="end">0c</text>)~"
            R"~(<line x1="64" x2="720" y1="93.0" y2="93.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="58" y="97.0" text-anchor="end">61s 72c</text>)~"
            R"~(<line x1="64" x2="720" y1="10.0" y2="10.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="58" y="14.0" text-anchor="end">1g 23s 45c</text>)~"
            R"~(<path d="M380.0,176.0 V14.0 Q380.0,10.0 384.0,10.0 H400.0 Q404.0,10.0 404.0,14.0 V176.0 Z" fill="var(--series-1)"/>)~"
            R"~(<rect class="hit" x="64.0" y="10" width="656.0" height="166" fill="transparent" data-tip="2025-03-01: 1g 23s 45c"/>)~"
            R"~(<text x="392.0" y="194" text-anchor="middle">03-01</text>)~"
            R"~(<line x1="64" x2="720" y1="176.0" y2="176.0" stroke="var(--muted)" stroke-width="1"/></svg>)~");
}

TEST(DashboardChart, OneDayOfLossHangsBelowTheZeroLine) {
  const std::string svg = report::chart({{"2025-03-01", -12345}});
  EXPECT_THAT(svg, HasSubstr(R"(<text x="58" y="180.0" text-anchor="end">-1g 23s 45c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(<text x="58" y="97.0" text-anchor="end">-61s 72c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(<text x="58" y="14.0" text-anchor="end">0c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(d="M380.0,10.0 V172.0 Q380.0,176.0 384.0,176.0 H400.0 Q404.0,176.0 404.0,172.0 V10.0 Z")"));
  EXPECT_THAT(svg, HasSubstr(R"~(y1="10.0" y2="10.0" stroke="var(--muted)")~"));
}

TEST(DashboardChart, FourteenDaysFollowTheWorkedExample) {
  const std::string svg = report::chart(fourteen_days({10000, -2500, 3}, 45678));
  for (const char* piece : {
           R"(y="180.0" text-anchor="end">-25s 00c<)", R"(y="97.0" text-anchor="end">2g 15s 89c<)",
           R"(y="14.0" text-anchor="end">4g 56s 78c<)",
           R"~(<line x1="64" x2="720" y1="167.4" y2="167.4" stroke="var(--muted)")~",
           R"(d="M75.4,167.4 V136.9 Q75.4,132.9 79.4,132.9 H95.4 Q99.4,132.9 99.4,136.9 V167.4 Z")",
           R"(d="M122.3,167.4 V172.0 Q122.3,176.0 126.3,176.0 H142.3 Q146.3,176.0 146.3,172.0 V167.4 Z")",
           R"(d="M169.1,167.4 V167.4 Q169.1,167.4 169.1,167.4 H193.1 Q193.1,167.4 193.1,167.4 V167.4 Z")",
           R"(d="M684.6,167.4 V14.0 Q684.6,10.0 688.6,10.0 H704.6 Q708.6,10.0 708.6,14.0 V167.4 Z")",
           R"(data-tip="2025-03-02: -25s 00c")",
       }) {
    EXPECT_THAT(svg, HasSubstr(piece));
  }
  EXPECT_EQ(count_of(svg, "<path "), 4);
  const char* hover_x[] = {"64.0",  "110.9", "157.7", "204.6", "251.4", "298.3", "345.1",
                           "392.0", "438.9", "485.7", "532.6", "579.4", "626.3", "673.1"};
  for (const char* x : hover_x) {
    EXPECT_THAT(svg, HasSubstr(std::string(R"(<rect class="hit" x=")") + x + R"(" y="10" width="46.9")")) << x;
  }
  const std::pair<const char*, const char*> labels[] = {{"87.4", "03-01"},  {"181.1", "03-03"}, {"274.9", "03-05"},
                                                        {"368.6", "03-07"}, {"462.3", "03-09"}, {"556.0", "03-11"},
                                                        {"649.7", "03-13"}, {"696.6", "03-14"}};
  for (const auto& [x, label] : labels) {
    EXPECT_THAT(svg, HasSubstr(std::string(R"(<text x=")") + x + R"(" y="194" text-anchor="middle">)" + label + "<"));
  }
  EXPECT_EQ(count_of(svg, R"(y="194")"), 8);
  EXPECT_THAT(svg, Not(HasSubstr("\n")));
}

TEST(DashboardChart, ABarLowerThanEightHasHalfItsHeightAsCorner) {
  const std::string svg = report::chart(fourteen_days({10000, 100}, 0));
  EXPECT_THAT(svg, HasSubstr(R"(d="M122.3,176.0 V175.2 Q122.3,174.3 123.1,174.3 H145.5 Q146.3,174.3 146.3,175.2 V176.0 Z")"));
}

TEST(DashboardChart, EveryDayZeroDrawsNoBarButEveryHoverAreaAndLabel) {
  const std::string svg = report::chart(fourteen_days({}, 0));
  EXPECT_EQ(count_of(svg, "<path "), 0);
  EXPECT_EQ(count_of(svg, R"(class="hit")"), 14);
  EXPECT_EQ(count_of(svg, R"(y="194")"), 8);
  EXPECT_THAT(svg, HasSubstr(R"~(y1="10.0" y2="10.0" stroke="var(--grid)" stroke-width="1"/><text x="58" y="14.0" text-anchor="end">0c<)~"));
  EXPECT_THAT(svg, HasSubstr(R"(y1="-73.0" y2="-73.0")"));
  EXPECT_THAT(svg, HasSubstr(R"~(y1="-156.0" y2="-156.0" stroke="var(--grid)" stroke-width="1"/><text x="58" y="-152.0" text-anchor="end">1c<)~"));
}

TEST(DashboardChart, DayTextsAreEscapedInTooltipsAndLabels) {
  const std::string svg = report::chart({{"2025-<b>&\"'", 5}});
  EXPECT_THAT(svg, HasSubstr(R"(data-tip="2025-&lt;b&gt;&amp;&quot;&#x27;: 5c")"));
  EXPECT_THAT(svg, HasSubstr(R"(text-anchor="middle">&lt;b&gt;&amp;&quot;&#x27;</text>)"));
  EXPECT_THAT(svg, Not(HasSubstr("<b>")));
}

TEST(DashboardStanding, TiersFromReturnSalesAndCostWeightedHoldingTime) {
  using market::LedgerSale;
  const auto sale = [](const char* name, int64_t cost, int64_t proceeds, std::optional<double> held) {
    LedgerSale s;
    s.name = name;
    s.units = 1;
    s.cost = cost;
    s.proceeds = proceeds;
    s.held_hours = held;
    return s;
  };
  const std::vector<LedgerSale> sold = {
      sale("one sale at 50 %", 100, 150, 1.0),
      sale("at both bounds", 100, 125, 48.0),   sale("at both bounds", 300, 375, 48.0),
      sale("untimed at 30 %", 100, 130, {}),    sale("untimed at 30 %", 100, 130, {}),
      sale("weighted 40 h", 100, 200, 10.0),    sale("weighted 40 h", 300, 600, 50.0),
      sale("weighted 50 h", 300, 600, 60.0),    sale("weighted 50 h", 100, 200, 20.0),
      sale("free", 0, 50, 1.0),                 sale("free", 0, 50, 1.0),
      sale("loss", 100, 90, 1.0),               sale("loss", 100, 90, 1.0),
  };
  EXPECT_EQ(report::standing_from_sales(sold),
            (std::vector<std::pair<std::string, std::string>>{{"one sale at 50 %", "proven"},
                                                              {"at both bounds", "core"},
                                                              {"untimed at 30 %", "core"},
                                                              {"weighted 40 h", "core"},
                                                              {"weighted 50 h", "proven"},
                                                              {"free", "explore"},
                                                              {"loss", "explore"}}));
  EXPECT_TRUE(report::standing_from_sales({}).empty());
}

}  // namespace
}  // namespace coinwick::test
