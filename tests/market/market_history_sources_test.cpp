#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/local_server.h"
#include "market/market_history.h"
#include "market/market_history_test_support.h"
#include "support/time_zone.h"

namespace coinwick::test {
namespace {


std::string fixture(const std::string& name) {
  std::ifstream in(std::string(COINWICK_TEST_DATA) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MarketHistoryHelpers, IsoToEpoch) {
  const int64_t t = 1'714'568'400;  // 2024-05-01 13:00:00 UTC
  struct Case {
    Json text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"2024-05-01T13:00:00Z", t},
      {"2024-05-01T13:00:00.750Z", t},
      {"2024-05-01T15:00:00+02:00", t},
      // No offset: the service's times are UTC, whatever the local zone.
      {"2024-05-01T13:00:00", t},
      {"2024-05-01", t - 13 * 3600},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {1714568400, std::nullopt},
  };
  // Under UTC a time read as local time would pass by chance.
  for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
    test::ScopedTimeZone tz(zone);
    for (const Case& c : cases) {
      EXPECT_EQ(market_history::iso_to_epoch(c.text), c.expected) << zone << " " << c.text.dump();
    }
  }
}

TEST(MarketHistoryHelpers, NumReadsTheShownCountOrRefusesIt) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<int64_t> expected;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},       {"n/a", std::nullopt}, {"1,234", 1234},
      {"007", 7},                   {" 1,234,567 ", 1234567}, {"56", 56},            {"-12", std::nullopt},
      {"1.5", std::nullopt},        {"12k", std::nullopt},    {"1,23", std::nullopt}, {",123", std::nullopt},
      {"1234,567", std::nullopt}, {"5 678", 5678},
      // A count followed by a smaller figure in its cell is no count.
      {"1,234 567", std::nullopt}, {"1 234,567", std::nullopt}, {"1 234 567", 1234567},
  };
  for (const Case& c : cases) EXPECT_EQ(market_history::num(c.text), c.expected) << c.text.value_or("<none>");
}

class HistorySourcesTest : public ::testing::Test {
 protected:
  TempFolder folder;
  test::LocalServer server;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStartWall);
  MarketHistory make(const Json& config = Json()) {
    return MarketHistory(folder.path(), config, local_options(server.base(), clock));
  }
};

TEST_F(HistorySourcesTest, HourlyRequestAsksFromTheUtcHourAndMapsRows) {
  std::mutex mu;
  std::vector<std::string> targets, agents;
  server.server().Get("/gw2/v2/history/hourly/json", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    targets.push_back(req.target);
    agents.push_back(req.get_header_value("User-Agent"));
    res.set_content(R"([
      {"date": "2023-11-14T22:00:00.000Z", "buy_price_avg": null, "sell_price_avg": 120.5, "buy_sold": null,
       "sell_sold": false, "buy_listed": 3, "buy_quantity_avg": 10},
      {"buy_price_avg": 1},
      {"date": "not a date", "buy_price_avg": 1},
      {"date": "2023-11-14T21:00:00Z", "buy_price_avg": 99, "sell_listed": 4.5}
    ])", "application/json");
  });
  MarketHistory h = make();
  std::vector<HourlyRow> rows = h.fetch_hourly(19721, 1'700'000'000.0);  // 22:13:20 UTC
  h.fetch_hourly(19721, 1'699'999'200.5);                                 // 22:00:00.5
  h.fetch_hourly(19721, 1'699'999'199.0);                                 // 21:59:59

  const std::string fields =
      "fields=date%2Cbuy_price_avg%2Csell_price_avg%2Cbuy_sold%2Csell_sold%2Cbuy_listed%2Csell_listed%2C"
      "buy_quantity_avg%2Csell_quantity_avg";
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], "/gw2/v2/history/hourly/json?itemID=19721&" + fields + "&start=2023-11-14T22%3A00%3A00Z");
  EXPECT_NE(targets[1].find("start=2023-11-14T22%3A00%3A00Z"), std::string::npos);
  EXPECT_NE(targets[2].find("start=2023-11-14T21%3A00%3A00Z"), std::string::npos);
  EXPECT_EQ(agents[0], "Coinwick market history (personal use)");

  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].item_id, 19721);
  EXPECT_EQ(rows[0].ts, 1'699'999'200);
  using V = std::array<std::optional<double>, 8>;
  EXPECT_EQ(rows[0].values, (V{std::nullopt, 120.5, 0.0, 0.0, 3.0, 0.0, 10.0, std::nullopt}));
  EXPECT_EQ(rows[1].ts, 1'699'995'600);
  EXPECT_EQ(rows[1].values, (V{99.0, std::nullopt, 0.0, 0.0, 0.0, 4.5, std::nullopt, std::nullopt}));
}

TEST_F(HistorySourcesTest, HourlyFailuresReachTheCaller) {
  std::atomic<int> mode{0};
  server.server().Get("/gw2/v2/history/hourly/json", [&](const httplib::Request&, httplib::Response& res) {
    switch (mode.load()) {
      case 0: res.set_content("null", "application/json"); break;
      case 1: res.status = 404; res.set_content("[]", "application/json"); break;
      case 2: res.set_content("<html>", "text/html"); break;
      default: res.set_content(R"({"error": "x"})", "application/json"); break;
    }
  });
  MarketHistory h = make();
  EXPECT_TRUE(h.fetch_hourly(1, 0).empty());
  mode = 1;
  EXPECT_THROW(h.fetch_hourly(1, 0), std::runtime_error);
  mode = 2;
  EXPECT_THROW(h.fetch_hourly(1, 0), ParseError);
  mode = 3;
  EXPECT_THROW(h.fetch_hourly(1, 0), ParseError);
}

TEST_F(HistorySourcesTest, BulkActivityTable) {
  std::atomic<int> status{200};
  std::string target;
  server.server().Get("/gw2/v1/items/json", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.status = status.load();
    res.set_content(R"([
      {"id": "123", "buy_price": null, "sell_price": 200, "1d_buy_sold": 5.5, "1d_sell_sold": false},
      {"buy_price": 1},
      {"id": null, "buy_price": 1},
      {"id": 7, "buy_price": 0, "sell_price": 1},
      {"id": 7, "buy_price": 60, "sell_price": 70}
    ])", "application/json");
  });
  MarketHistory h = make();
  std::map<int64_t, ItemActivity> table = h.fetch_activity_all();
  EXPECT_EQ(target,
            "/gw2/v1/items/json?fields=id%2Cbuy_price%2Csell_price%2C1d_buy_sold%2C1d_sell_sold%2C1d_buy_listed%2C"
            "1d_sell_listed");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(123).to_json().dump(),
            R"({"buy_price":0,"sell_price":200,"buy_sold":5.5,"sell_sold":0,"buy_listed":0,"sell_listed":0})");
  EXPECT_EQ(table.at(7).buy_price, 60);

  status = 503;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(h.fetch_activity_all().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Market history: bulk activity unavailable (HTTP status 503).\n");
}

TEST_F(HistorySourcesTest, OddFigureInTheBulkTableSkipsOnlyItsRowWithALine) {
  server.server().Get("/gw2/v1/items/json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([
      {"id": 1, "buy_price": 10, "sell_price": 20, "1d_buy_sold": "1,234"},
      {"id": 2, "buy_price": 30, "sell_price": 40, "1d_buy_sold": 5},
      {"id": 3, "buy_price": 50, "sell_price": "n/a"}
    ])", "application/json");
  });
  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  const std::map<int64_t, ItemActivity> table = h.fetch_activity_all();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Market history: skipped 2 row(s) of the DataWars2 item table with a figure that is no price or count (item "
            "1: DataWars2 field 1d_buy_sold is not a number: '1,234').\n");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(2).buy_sold, 5);
}

// The reader takes a bare NaN or Infinity, a figure past the float range
// would be read back from the store as infinity, and no price or count is
// below 0: each such figure costs its own row, with one line that says what
// is wrong with it, and the pass goes on to rank the rest.
TEST_F(HistorySourcesTest, FigureThatIsNotFiniteOrPastTheColumnSkipsItsRowAndNeverThePass) {
  const struct {
    const char* figure;
    bool kept;
    const char* fault = "";
  } cases[] = {
      {.figure = "NaN", .kept = false, .fault = "is not a number: nan"},
      {.figure = "Infinity", .kept = false},
      {.figure = "-Infinity", .kept = false},
      {.figure = "1e39", .kept = false, .fault = "is out of range: 1e+39"},
      {.figure = "\"1e39\"", .kept = false},
      {.figure = "-1e39", .kept = false},
      {.figure = "-700", .kept = false, .fault = "is below 0: -700"},
      {.figure = "\"-700\"", .kept = false, .fault = "is below 0: '-700'"},
      {.figure = "-0.5", .kept = false},
      {.figure = "3.4e38", .kept = true},
      {.figure = "\"12\"", .kept = true},
  };
  std::mutex mu;
  std::string body;
  server.server().Get("/gw2/v1/items/json", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.set_content(body, "application/json");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.figure);
    {
      std::lock_guard lock(mu);
      body = std::string(R"([{"id": 1, "buy_price": 100, "sell_price": 200, "1d_buy_sold": )") + c.figure +
             R"(, "1d_sell_sold": 9},
      {"id": 2, "buy_price": 100, "sell_price": 200, "1d_buy_sold": 5, "1d_sell_sold": 5}])";
    }
    std::filesystem::remove(folder.path() / "ml" / "candidates.json");
    MarketHistory h = make(Json{{"use_gw2bltc", false}});
    ::testing::internal::CaptureStdout();
    const CandidateMap pool = h.refresh_candidates(true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(pool.size(), c.kept ? 2u : 1u) << out;
    EXPECT_EQ(pool.back().first, 2);
    const std::string line =
        "Market history: skipped 1 row(s) of the DataWars2 item table with a figure that is no price or count (item 1: "
        "DataWars2 field 1d_buy_sold ";
    EXPECT_EQ(out.find(line) != std::string::npos, !c.kept) << out;
    if (*c.fault) {
      EXPECT_NE(out.find(line + c.fault), std::string::npos) << out;
    }
    EXPECT_NE(out.find("Market history: tracking " + std::to_string(pool.size()) + " most-traded items"),
              std::string::npos)
        << out;
  }
}

TEST_F(HistorySourcesTest, HourlyFigureThatIsNotFiniteOrPastTheColumnSkipsItsHourWithALine) {
  server.server().Get("/gw2/v2/history/hourly/json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([
      {"date": "2023-11-14T19:00:00Z", "buy_price_avg": 5, "sell_sold": 1e39},
      {"date": "2023-11-14T20:00:00Z", "buy_price_avg": NaN},
      {"date": "2023-11-14T21:00:00Z", "buy_price_avg": 5, "buy_quantity_avg": -Infinity},
      {"date": "2023-11-14T22:00:00Z", "buy_price_avg": 6, "sell_sold": 3.4e38},
      {"date": "2023-11-14T23:00:00Z", "buy_price_avg": 6, "sell_sold": -700},
      {"date": "2023-11-15T00:00:00Z", "buy_price_avg": 6, "sell_listed": -5000},
      {"date": "2023-11-15T01:00:00Z", "buy_price_avg": -6}
    ])", "application/json");
  });
  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  const std::vector<HourlyRow> rows = h.fetch_hourly(19721, 1'699'988'400.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Market history: skipped 6 hourly row(s) of item 19721 with a figure that is no price or count (DataWars2 "
            "field sell_sold is out of range: 1e+39).\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ts, 1'699'999'200);
}

TEST_F(HistorySourcesTest, Gw2bltcTableWithoutTbodyGivesNoRows) {
  std::atomic<int> requests{0};
  server.server().Get("/en/tp/search", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(fixture("market_history_bltc_no_tbody.html"), "text/html");
  });
  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(h.fetch_gw2bltc().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "gw2bltc: no item rows in the downloaded page (it is probably drawn by JavaScript); using DataWars2 "
            "only.\n");
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(clock->slept(), 0.0);
}

TEST_F(HistorySourcesTest, Gw2bltcReadsTheRowsOfATable) {
  std::string agent, target;
  server.server().Get("/en/tp/search", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    target = req.target;
    res.set_content(fixture("market_history_bltc_page.html"), "text/html");
  });
  MarketHistory h = make(Json::parse(R"({"bltc_pages": 1.9})"));
  std::map<int64_t, BltcEntry> rows = h.fetch_gw2bltc();
  EXPECT_EQ(agent, "Mozilla/5.0");
  EXPECT_EQ(target, "/en/tp/search?ipg=200&sort=sold-day&page=1");
  EXPECT_EQ(clock->slept(), 2.0);

  ASSERT_EQ(rows.size(), 2u);  // /item/abc and the row without a link are skipped
  const BltcEntry& ecto = rows.at(19721);
  EXPECT_EQ(ecto.name, "Glob ofEctoplasm");
  using Values = std::vector<std::pair<std::string, std::optional<int64_t>>>;
  EXPECT_EQ(ecto.values, (Values{{"supply", 1234}, {"demand", 5678}, {"sold", 900}, {"offers", 12},
                                 {"bought", std::nullopt}, {"bids", std::nullopt}}));
  // A short row fills only the columns it has cells for.
  EXPECT_EQ(rows.at(24295).values, (Values{{"supply", 7}, {"demand", 8}}));
}

std::string bltc_page(const std::string& header, const std::vector<std::pair<int, int>>& items) {
  std::string html = "<html><body><table><thead><tr>" + header + "</tr></thead><tbody>";
  for (auto [id, sold] : items) {
    html += "<tr><td><a href=\"/en/item/" + std::to_string(id) + "\">Item " + std::to_string(id) + "</a></td><td>" +
            std::to_string(sold) + "</td></tr>";
  }
  return html + "</tbody></table></body></html>";
}

TEST_F(HistorySourcesTest, Gw2bltcPagesStopAtAnEmptyOrFailedPage) {
  std::atomic<int> fail_page{0};
  std::atomic<int> requests{0};
  server.server().Get("/en/tp/search", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    int page = std::stoi(req.get_param_value("page"));
    if (page == fail_page.load()) {
      res.status = 503;
      return;
    }
    if (page == 1) res.set_content(bltc_page("<th>Item</th><th>Sold (24h)</th>", {{1, 10}, {2, 20}}), "text/html");
    if (page == 2) res.set_content(bltc_page("<th>Item</th><th>Sold</th>", {{1, 11}, {3, 30}}), "text/html");
    if (page >= 3) res.set_content(bltc_page("<th>Item</th><th>Sold</th>", {}), "text/html");
  });

  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  std::map<int64_t, BltcEntry> rows = h.fetch_gw2bltc();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // page 3 ends the read silently
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(clock->slept(), 4.0);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows.at(2).values.empty());  // "Sold (24h)" is not a recognised column
  EXPECT_EQ(rows.at(1).values, (decltype(rows.at(1).values){{"sold", 11}}));  // the later page wins

  fail_page = 2;
  ::testing::internal::CaptureStdout();
  rows = h.fetch_gw2bltc();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "gw2bltc page 2 unavailable (HTTP status 503).\n");
  EXPECT_EQ(rows.size(), 2u);

  requests = 0;
  EXPECT_TRUE(make(Json::parse(R"({"bltc_pages": 0})")).fetch_gw2bltc().empty());
  EXPECT_EQ(requests.load(), 0);
  EXPECT_THROW(make(Json::parse(R"({"bltc_pages": "many"})")).fetch_gw2bltc(), ParseError);
}

}  // namespace
TEST_F(HistorySourcesTest, HugeBltcPageCountIsBoundedWithOneWarning) {
  // A site that always has one more row.
  std::atomic<int> requests{0};
  server.server().Get("/en/tp/search", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    const int page = std::stoi(req.get_param_value("page"));
    res.set_content(bltc_page("<th>Item</th><th>Sold</th>", {{page, 10}}), "text/html");
  });
  MarketHistory h = make(Json::parse(R"({"bltc_pages": 1000000})"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(h.fetch_gw2bltc().size(), 50u);
  EXPECT_EQ(h.fetch_gw2bltc().size(), 50u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bltc_pages 1000000 is more than 50; reading 50 pages.\n");
  EXPECT_EQ(requests.load(), 100);
}

}  // namespace coinwick::test
