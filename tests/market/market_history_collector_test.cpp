#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/local_server.h"
#include "market/market_history.h"
#include "market/market_history_test_support.h"
#include "market/sqlite_db.h"

namespace coinwick::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

void write_pool(const MarketHistory& h, double at, const std::vector<int64_t>& ids) {
  Json items = Json::object();
  for (int64_t id : ids) items[std::to_string(id)] = Json::parse(R"({"buy_price": 100, "sell_price": 150})");
  atomic_write(h.candidates_path(), dump_json(Json{{"at", at}, {"items", items}}));
}

void set_fetched(const MarketHistory& h, int64_t id, int64_t at) {
  SqliteDb raw(h.db_path(), 5.0);
  raw.prepare("INSERT OR REPLACE INTO fetched VALUES (?,?)").bind(1, id).bind(2, at).run();
}

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

template <class F>
bool eventually(F condition, double seconds = 5.0) {
  auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (SteadyClock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/gw2/v2/history/hourly/json", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(mu);
        requests.emplace_back(req.get_param_value("itemID"), req.get_param_value("start"));
        hook = on_request;
      }
      if (hook) hook();
      if (req.get_param_value("itemID") == "30" || answer == Answer::Failure) {
        res.status = 500;
        return;
      }
      if (answer == Answer::Empty) {
        res.set_content("[]", "application/json");
        return;
      }
      res.set_content(R"([{"date": "2023-11-14T20:00:00Z", "buy_price_avg": 5}])", "application/json");
    });
    server.server().Get("/gw2/v1/items/json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      if (bulk_body.empty()) {
        res.status = 503;
        return;
      }
      res.set_content(bulk_body, "application/json");
    });
  }

  MarketHistory make(const Json& config = Json(), double wait_scale = 0.0) {
    return MarketHistory(folder.path(), config, local_options(server.base(), clock, wait_scale));
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return requests;
  }

  TempFolder folder;
  test::LocalServer server;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStartWall);
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> requests;
  std::function<void()> on_request;
  // The bulk item table's answer; empty: status 503.
  std::string bulk_body;
  enum class Answer { Rows, Failure, Empty };
  std::atomic<Answer> answer{Answer::Rows};
};

TEST_F(CollectorTest, PassDownloadsDueItemsOldestFirst) {
  MarketHistory h = make();
  const int64_t now = 1'700'000'000;
  write_pool(h, now, {10, 20, 30, 40, 50});
  set_fetched(h, 20, now - 3600);  // just fresh: not due
  set_fetched(h, 30, now - 3601);  // just stale: due
  set_fetched(h, 40, now - 7200);  // older: before 30
  HourlyRow stored;
  stored.item_id = 40;
  stored.ts = now - 86400 - 1600;  // 2023-11-13T21:46:40Z; the next hour asked for starts 22:00
  h.store({stored});

  EXPECT_EQ(h.collect_once(), 3);
  using Requests = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen(), (Requests{{"10", "2023-10-31T22:00:00Z"},   // never downloaded: 14 days back
                              {"50", "2023-10-31T22:00:00Z"},   // in pool order
                              {"40", "2023-11-13T22:00:00Z"},   // newest stored hour + 3600
                              {"30", "2023-10-31T22:00:00Z"}}));
  EXPECT_EQ(h.errors(), 1);
  EXPECT_EQ(h.status(), "error on item 30: HTTP status 500");
  EXPECT_EQ(h.last_ts(10), 1'699'992'000);

  // The failed item waits an hour like the rest.
  EXPECT_EQ(h.collect_once(), 0);
  EXPECT_EQ(seen().size(), 4u);
  clock->advance(3601);
  EXPECT_EQ(h.collect_once(1), 1);
  EXPECT_EQ(h.status(), "collected 1/5");  // item 20 is due as well by now
}

TEST_F(CollectorTest, StopEndsThePassAfterTheDownloadInProgress) {
  MarketHistory h = make();
  write_pool(h, 1'700'000'000, {1, 2, 3});
  on_request = [&h] { h.stop(); };
  EXPECT_EQ(h.collect_once(), 1);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(CollectorTest, StartAndStopNeverWait) {
  ::testing::internal::CaptureStdout();
  MarketHistory off = make(Json::parse(R"({"enabled": false})"));
  off.start();
  EXPECT_FALSE(off.collector_alive());
  EXPECT_EQ(off.status(), "idle");

  // Real waits: the thread sits in its 300 s wait until stopped.
  MarketHistory h = make(Json(), 1.0);
  HourlyRow old;
  old.item_id = 5;
  old.ts = 1'700'000'000 - 22 * 86400;
  h.store({old});
  h.start();
  h.start();
  ASSERT_TRUE(eventually([&] { return h.status().starts_with("no items collected"); })) << h.status();
  EXPECT_TRUE(h.collector_alive());
  EXPECT_TRUE(thread_named("market-history"));
  EXPECT_TRUE(h.load().empty());  // the first pass prunes

  auto before = SteadyClock::now();
  h.stop();
  EXPECT_LT(SteadyClock::now() - before, std::chrono::milliseconds(50));
  EXPECT_TRUE(eventually([&] { return !h.collector_alive(); }, 1.0));
  EXPECT_EQ(h.status(), "no items collected: the bulk table could not be read (HTTP status 503)");

  // Stopping is final: a new start announces itself and ends at once.
  h.start();
  EXPECT_TRUE(eventually([&] { return !h.collector_alive(); }, 1.0));
  std::string out = ::testing::internal::GetCapturedStdout();
  auto count = [&out](const std::string& line) {
    size_t n = 0;
    for (size_t pos = out.find(line); pos != std::string::npos; pos = out.find(line, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Market history collector started in the background.\n"), 2u) << out;
  EXPECT_EQ(count("Market history: bulk activity unavailable (HTTP status 503).\n"), 1u) << out;
}


TEST_F(CollectorTest, FutureRowIsNotStoredAndAnOldOneIsPruned) {
  MarketHistory h = make();
  const int64_t now = 1'700'000'000;
  write_pool(h, now, {10});
  HourlyRow ahead;
  ahead.item_id = 10;
  ahead.ts = now + 10 * 86400;  // ten days ahead
  HourlyRow current;
  current.item_id = 10;
  current.ts = now - 800;  // the hour in progress, 22:00
  HourlyRow skewed = current;
  skewed.ts = now + 300;  // a clock a few minutes fast is allowed
  h.store({ahead, current, skewed}, 10);
  EXPECT_EQ(h.last_ts(10), now + 300);

  // A future row stored before it was refused goes at the next prune, and
  // the item is downloaded again from its real newest hour.
  SqliteDb raw(h.db_path(), 5.0);
  raw.prepare("INSERT INTO hourly (item_id, ts) VALUES (?, ?)").bind(1, int64_t{10}).bind(2, now + 10 * 86400).run();
  EXPECT_EQ(h.last_ts(10), now + 10 * 86400);
  h.prune();
  EXPECT_EQ(h.last_ts(10), now + 300);
}

TEST_F(CollectorTest, HourInProgressIsAskedAgainUntilComplete) {
  MarketHistory h = make();
  const int64_t now = 1'700'000'000;  // 22:13:20
  write_pool(h, now, {10});
  HourlyRow current;
  current.item_id = 10;
  current.ts = now - 800;  // 22:00, stored part-way through its hour
  h.store({current}, 10);

  clock->advance(3601);
  EXPECT_EQ(h.collect_once(), 1);
  // This download came after 23:00, so the 22:00 hour is complete now.
  clock->advance(3601);
  EXPECT_EQ(h.collect_once(), 1);
  using Requests = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen(), (Requests{{"10", "2023-11-14T22:00:00Z"}, {"10", "2023-11-14T23:00:00Z"}}));
}

// A download that fails or comes back empty is no download of the hour: the
// hour that was in progress at the last real download is asked for again.
TEST_F(CollectorTest, FailedOrEmptyDownloadLeavesTheHourInProgressToBeAskedAgain) {
  for (const Answer miss : {Answer::Failure, Answer::Empty}) {
    SCOPED_TRACE(miss == Answer::Failure ? "failure" : "empty");
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.clear();
    }
    TempFolder own;
    MarketHistory h(own.path(), Json(), local_options(server.base(), clock, 0.0));
    const double now = clock->now();  // 22:13:20 on the first round
    write_pool(h, now, {10});
    HourlyRow current;
    current.item_id = 10;
    current.ts = static_cast<int64_t>(std::floor(now / 3600) * 3600);  // stored part-way through its hour
    h.store({current}, 10);
    const std::string hour = format_utc_time(static_cast<double>(current.ts), "%Y-%m-%dT%H:00:00Z");

    clock->advance(3601);
    answer = miss;
    EXPECT_EQ(h.collect_once(), 0);
    // Not asked again within the hour.
    EXPECT_EQ(h.collect_once(), 0);
    clock->advance(3601);
    answer = Answer::Rows;
    EXPECT_EQ(h.collect_once(), 1);
    using Requests = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen(), (Requests{{"10", hour}, {"10", hour}}));
  }
}

// While the clock ran a day fast the collector stored that day's time as the
// download's; once the clock is put right the item is due at once, not a day
// later.
TEST_F(CollectorTest, ClockPutBackResetsTheScheduleToTheNewTime) {
  MarketHistory h = make();
  const int64_t now = 1'700'000'000;
  write_pool(h, now, {10, 20});
  set_fetched(h, 10, now + 86400);
  set_fetched(h, 20, now - 60);  // fresh: not due
  EXPECT_EQ(h.collect_once(), 1);
  using Requests = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen(), (Requests{{"10", "2023-10-31T22:00:00Z"}}));
  // Its download time is the new one now: it waits an hour like the rest.
  EXPECT_EQ(h.collect_once(), 0);
  clock->advance(3601);
  EXPECT_EQ(h.collect_once(), 2);
}

// A pass that downloads nothing says what the store holds: "up to date" only
// with something stored, else why nothing was collected. On a first start
// whose bulk table cannot be read there is no pool to collect for.
TEST_F(CollectorTest, APassThatDownloadsNothingSaysWhyNothingIsStored) {
  const struct {
    const char* name;
    std::string bulk;  // empty: status 503
    std::vector<int64_t> pool = {};
    Answer hourly = Answer::Rows;
    std::string status;
  } cases[] = {
      {.name = "the table refused",
       .bulk = "",
       .status = "no items collected: the bulk table could not be read (HTTP status 503)"},
      {.name = "the table cut in half",
       .bulk = R"([{"id": 19721, "buy_price": 200, "sell_pr)",
       .status = "no items collected: the bulk table could not be read ("},
      {.name = "an empty table", .bulk = "[]", .status = "no items collected: the bulk table gave no items"},
      {.name = "no item worth following",
       .bulk = R"([{"id": 19721, "buy_price": 10, "sell_price": 20}])",
       .status = "no items collected: the candidate pool is empty"},
      {.name = "no hour downloaded",
       .bulk = "",
       .pool = {19721},
       .hourly = Answer::Empty,
       .status = "no items collected: the hourly history had no rows for the 1 pool item(s)"},
      {.name = "hours stored", .bulk = "", .pool = {19721}, .status = "up to date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      bulk_body = c.bulk;
    }
    answer = c.hourly;
    TempFolder own;
    MarketHistory h(own.path(), Json::parse(R"({"use_gw2bltc": false})"),
                    local_options(server.base(), clock, 0.001));
    if (!c.pool.empty()) write_pool(h, kStartWall, c.pool);
    ::testing::internal::CaptureStdout();
    h.start();
    EXPECT_TRUE(eventually([&] { return h.status().starts_with(c.status); })) << h.status();
    h.stop();
    EXPECT_TRUE(eventually([&] { return !h.collector_alive(); }, 2.0));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.status() == "up to date", h.stats().rows > 0);
  }
}

TEST_F(CollectorTest, PassWhoseDownloadsFailedIsNotUpToDate) {
  ::testing::internal::CaptureStdout();
  MarketHistory h = make(Json(), 0.001);
  write_pool(h, 1'700'000'000, {30});
  h.start();
  const std::string failed = "error: 1 item(s) could not be downloaded (HTTP status 500)";
  ASSERT_TRUE(eventually([&] { return h.status() == failed; })) << h.status();
  // Later passes find nothing due (the item waits an hour) and still say so.
  EXPECT_TRUE(eventually([&] { return seen().size() == 1u && h.status() == failed; }));
  EXPECT_EQ(h.failing_items(), 1);
  h.stop();
  EXPECT_TRUE(eventually([&] { return !h.collector_alive(); }, 2.0));
  EXPECT_EQ(h.status(), failed);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace coinwick::test
