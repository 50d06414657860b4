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

// The plot starts where its widest scale label fits ("1g 23s 45c" is about
// 61 units wide at the page's 11 px): at 69 instead of 64.
TEST(DashboardChart, OneDayOfGainDrawsItsScaleBarHoverAreaAndLabel) {
  const std::string svg = report::chart({{"2025-03-01", 12345}});
  EXPECT_EQ(svg,
            R"~(<svg viewBox="0 0 720 200" width="100%" role="img" aria-label="Profit per day, last 14 days">)~"
            R"~(<line x1="69" x2="720" y1="176.0" y2="176.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="63" y="180.0" text-anchor="end">0c</text>)~"
            R"~(<line x1="69" x2="720" y1="93.0" y2="93.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="63" y="97.0" text-anchor="end">61s 72c</text>)~"
            R"~(<line x1="69" x2="720" y1="10.0" y2="10.0" stroke="var(--grid)" stroke-width="1"/>)~"
            R"~(<text x="63" y="14.0" text-anchor="end">1g 23s 45c</text>)~"
            R"~(<path d="M382.5,176.0 V14.0 Q382.5,10.0 386.5,10.0 H402.5 Q406.5,10.0 406.5,14.0 V176.0 Z" fill="var(--series-1)"/>)~"
            R"~(<rect class="hit" x="69.0" y="10" width="651.0" height="166" fill="transparent" data-tip="2025-03-01: 1g 23s 45c"/>)~"
            R"~(<text x="394.5" y="194" text-anchor="middle">03-01</text>)~"
            R"~(<line x1="69" x2="720" y1="176.0" y2="176.0" stroke="var(--muted)" stroke-width="1"/></svg>)~");
}

TEST(DashboardChart, OneDayOfLossHangsBelowTheZeroLine) {
  const std::string svg = report::chart({{"2025-03-01", -12345}});
  EXPECT_THAT(svg, HasSubstr(R"(<text x="67" y="180.0" text-anchor="end">-1g 23s 45c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(<text x="67" y="97.0" text-anchor="end">-61s 72c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(<text x="67" y="14.0" text-anchor="end">0c</text>)"));
  EXPECT_THAT(svg, HasSubstr(R"(d="M384.5,10.0 V172.0 Q384.5,176.0 388.5,176.0 H404.5 Q408.5,176.0 408.5,172.0 V10.0 Z")"));
  EXPECT_THAT(svg, HasSubstr(R"~(y1="10.0" y2="10.0" stroke="var(--muted)")~"));
}

TEST(DashboardChart, FourteenDaysFollowTheWorkedExample) {
  const std::string svg = report::chart(fourteen_days({10000, -2500, 3}, 45678));
  for (const char* piece : {
           R"(y="180.0" text-anchor="end">-25s 00c<)", R"(y="97.0" text-anchor="end">2g 15s 89c<)",
           R"(y="14.0" text-anchor="end">4g 56s 78c<)",
           R"~(<line x1="69" x2="720" y1="167.4" y2="167.4" stroke="var(--muted)")~",
           R"(d="M80.2,167.4 V136.9 Q80.2,132.9 84.2,132.9 H100.2 Q104.2,132.9 104.2,136.9 V167.4 Z")",
           R"(d="M126.8,167.4 V172.0 Q126.8,176.0 130.8,176.0 H146.8 Q150.8,176.0 150.8,172.0 V167.4 Z")",
           R"(d="M173.2,167.4 V167.4 Q173.2,167.4 173.3,167.4 H197.2 Q197.2,167.4 197.2,167.4 V167.4 Z")",
           R"(d="M684.8,167.4 V14.0 Q684.8,10.0 688.8,10.0 H704.8 Q708.8,10.0 708.8,14.0 V167.4 Z")",
           R"(data-tip="2025-03-02: -25s 00c")",
       }) {
    EXPECT_THAT(svg, HasSubstr(piece));
  }
  EXPECT_EQ(count_of(svg, "<path "), 4);
  const char* hover_x[] = {"69.0",  "115.5", "162.0", "208.5", "255.0", "301.5", "348.0",
                           "394.5", "441.0", "487.5", "534.0", "580.5", "627.0", "673.5"};
  for (const char* x : hover_x) {
    EXPECT_THAT(svg, HasSubstr(std::string(R"(<rect class="hit" x=")") + x + R"(" y="10" width="46.5")")) << x;
  }
  const std::pair<const char*, const char*> labels[] = {{"92.2", "03-01"},  {"185.2", "03-03"}, {"278.2", "03-05"},
                                                        {"371.2", "03-07"}, {"464.2", "03-09"}, {"557.2", "03-11"},
                                                        {"650.2", "03-13"}, {"696.8", "03-14"}};
  for (const auto& [x, label] : labels) {
    EXPECT_THAT(svg, HasSubstr(std::string(R"(<text x=")") + x + R"(" y="194" text-anchor="middle">)" + label + "<"));
  }
  EXPECT_EQ(count_of(svg, R"(y="194")"), 8);
  EXPECT_THAT(svg, Not(HasSubstr("\n")));
}

TEST(DashboardChart, ABarLowerThanEightHasHalfItsHeightAsCorner) {
  const std::string svg = report::chart(fourteen_days({10000, 100}, 0));
  EXPECT_THAT(svg, HasSubstr(R"(d="M126.8,176.0 V175.2 Q126.8,174.3 127.6,174.3 H149.9 Q150.8,174.3 150.8,175.2 V176.0 Z")"));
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
