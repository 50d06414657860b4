#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/local_server.h"
#include "market/market_history.h"
#include "market/market_history_test_support.h"
#include "support/io_faults.h"

namespace coinwick::test {
namespace {


class CandidatePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/gw2/v1/items/json", [this](const httplib::Request&, httplib::Response& res) {
      ++bulk_requests;
      std::lock_guard<std::mutex> lock(mu);
      if (bulk_status != 200) {
        res.status = bulk_status;
        return;
      }
      res.set_content(bulk, "application/json");
    });
    server.server().Get("/en/tp/search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      if (req.get_param_value("page") == "1") res.set_content(bltc, "text/html");
    });
  }

  MarketHistory make(const Json& config = Json()) {
    return MarketHistory(folder.path(), config, local_options(server.base(), clock));
  }
  std::vector<int64_t> ids(const CandidateMap& pool) {
    std::vector<int64_t> out;
    for (const auto& [id, activity] : pool) out.push_back(id);
    return out;
  }

  TempFolder folder;
  test::LocalServer server;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStartWall);
  std::mutex mu;
  std::string bulk = "[]";
  int bulk_status = 200;
  std::string bltc = "<html></html>";
  std::atomic<int> bulk_requests{0};
};

TEST_F(CandidatePoolTest, MergesFiltersAndRanks) {
  bulk = R"([
    {"id": 1, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 0, "1d_sell_sold": 500},
    {"id": 2, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 40, "1d_sell_sold": 500},
    {"id": 3, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 0, "1d_sell_sold": 500},
    {"id": 4, "buy_price": 49, "sell_price": 150, "1d_buy_sold": 900, "1d_sell_sold": 900},
    {"id": 5, "buy_price": 50, "sell_price": 51, "1d_buy_sold": 40, "1d_sell_sold": 40},
    {"id": 6, "buy_price": 80, "sell_price": 80, "1d_buy_sold": 900, "1d_sell_sold": 900}
  ])";
  // gw2bltc fills item 1's zero buy volume, never item 2's own figure, and
  // an empty cell (item 3) fills nothing; item 99 has no prices.
  bltc = "<table><thead><tr><th>Item</th><th>Bought</th></tr></thead><tbody>"
         "<tr><td><a href='/item/1'>A</a></td><td>120</td></tr>"
         "<tr><td><a href='/item/2'>B</a></td><td>300</td></tr>"
         "<tr><td><a href='/item/3'>C</a></td><td></td></tr>"
         "<tr><td><a href='/item/99'>D</a></td><td>5000</td></tr>"
         "</tbody></table>";
  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  CandidateMap pool = h.refresh_candidates();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Market history: tracking 4 most-traded items (of 7 with activity data).\n");
  // Scores: 1 -> 120, 2 -> 40, 5 -> 40 (tie: larger id first), 3 -> 0.
  EXPECT_EQ(ids(pool), (std::vector<int64_t>{1, 5, 2, 3}));
  EXPECT_EQ(pool[0].second.buy_sold, 120);
  EXPECT_EQ(pool[2].second.buy_sold, 40);
  EXPECT_EQ(h.candidate_ids(), (std::vector<int64_t>{1, 5, 2, 3}));

  // The file is written whole, on one line, "at" first (taken after the
  // gw2bltc page and its 2 s pause), and no temporary file is left behind.
  std::string text = read_file(h.candidates_path()).value();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"at\": 1700000002.0, \"items\": {\"1\": {\"buy_price\": 100,", 0), 0u) << text;
  EXPECT_FALSE(std::filesystem::exists(h.candidates_path().string() + ".tmp"));

  // max_candidates 1 keeps the best item; gw2bltc switched off drops its fill.
  CandidateMap one = make(Json::parse(R"({"max_candidates": 1, "use_gw2bltc": false})")).refresh_candidates(true);
  EXPECT_EQ(ids(one), (std::vector<int64_t>{5}));
}

TEST_F(CandidatePoolTest, StoredPoolIsReusedUntilItIsSixHoursOld) {
  bulk = R"([{"id": 8, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 10, "1d_sell_sold": 10}])";
  MarketHistory h = make(Json::parse(R"({"use_gw2bltc": false})"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  EXPECT_EQ(bulk_requests.load(), 1);

  clock->advance(21599);
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  EXPECT_EQ(bulk_requests.load(), 1);
  clock->advance(1);
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  EXPECT_EQ(bulk_requests.load(), 2);
  ::testing::internal::GetCapturedStdout();

  // The service down and the pool stale: the old pool stays, file and all,
  // and every pass tries again.
  std::string before = read_file(h.candidates_path()).value();
  {
    std::lock_guard<std::mutex> lock(mu);
    bulk_status = 503;
  }
  clock->advance(36000);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("tracking"), std::string::npos);
  EXPECT_EQ(bulk_requests.load(), 4);
  EXPECT_EQ(read_file(h.candidates_path()).value(), before);
}

TEST_F(CandidatePoolTest, UnreadableOrMissingPool) {
  bulk_status = 503;
  MarketHistory h = make();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(h.refresh_candidates().empty());
  EXPECT_TRUE(h.candidate_ids().empty());

  // Text that is not JSON is no pool: the next refresh builds one.
  { std::ofstream(h.candidates_path()) << "{\"at\": 17000"; }
  EXPECT_EQ(h.load_candidates(), std::nullopt);
  EXPECT_TRUE(h.candidate_ids().empty());
  {
    std::lock_guard<std::mutex> lock(mu);
    bulk_status = 200;
    bulk = R"([{"id": 8, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 10, "1d_sell_sold": 10}])";
  }
  EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.candidate_ids(), (std::vector<int64_t>{8}));
}

TEST_F(CandidatePoolTest, UnwritableFileStillAnnouncesThePool) {
  bulk = R"([{"id": 8, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 10, "1d_sell_sold": 10}])";
  MarketHistory h = make(Json::parse(R"({"use_gw2bltc": false})"));
  // Every file write fails, even for root. Standard output goes to a pipe
  // meanwhile, which the fault does not reach.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  ::dup2(pipe_fds[1], 1);
  {
    test::FailingWrites full_disk;
    EXPECT_EQ(ids(h.refresh_candidates()), (std::vector<int64_t>{8}));
    std::fflush(stdout);
  }
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  ::close(pipe_fds[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(said, "Market history: tracking 1 most-traded items (of 1 with activity data).\n");
  EXPECT_TRUE(h.candidate_ids().empty());
}

// A pool the collector cannot read would end each of its passes before the
// fetch that replaces it: it is kept aside once and a new pool is built.
TEST_F(CandidatePoolTest, APoolOfAnotherShapeIsKeptAsideAndANewOneBuilt) {
  bulk = R"([{"id": 8, "buy_price": 100, "sell_price": 150, "1d_buy_sold": 10, "1d_sell_sold": 10}])";
  const char* const texts[] = {
      R"({"at": "soon", "items": {"8": {}}})",
      R"({"at": 1700000000.0, "items": {"eight": {}}})",
      R"({"at": 1700000000.0, "items": [8]})",
      R"({"at": 1700000000.0})",
      "[8]",
  };
  for (const char* text : texts) {
    MarketHistory h = make(Json::parse(R"({"use_gw2bltc": false})"));
    std::filesystem::remove(h.candidates_path().string() + ".unreadable");
    { std::ofstream(h.candidates_path()) << text; }
    ::testing::internal::CaptureStdout();
    std::vector<int64_t> pool;
    std::string error;
    try {
      pool = ids(h.refresh_candidates());
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "") << text;
    EXPECT_EQ(pool, (std::vector<int64_t>{8})) << text;
    EXPECT_EQ(said.rfind("WARNING: Candidate pool file " + h.candidates_path().string(), 0), 0u) << said;
    EXPECT_EQ(said.find("WARNING", 1), std::string::npos) << said;
    EXPECT_EQ(read_file(h.candidates_path().string() + ".unreadable"), text);
    EXPECT_EQ(h.candidate_ids(), (std::vector<int64_t>{8})) << text;
  }
}

}  // namespace
}  // namespace coinwick::test
