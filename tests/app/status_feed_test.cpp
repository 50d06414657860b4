// The status feed: backlog, trimming, listeners and their failures.

#include "app/status_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/errors.h"

namespace coinwick::test {
namespace {

struct FeedFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
};

TEST_F(FeedFixture, BacklogKeepsTheNewest300OldestFirst) {
  EXPECT_TRUE(feed.add_status_listener([](const StatusItem&) {}).backlog.empty());
  for (int i = 1; i <= 301; ++i) {
    feed.status(std::to_string(i));
    clock->advance(1);
  }
  const auto backlog = feed.add_status_listener([](const StatusItem&) {}).backlog;
  ASSERT_EQ(backlog.size(), StatusFeed::STATUS_KEEP);
  EXPECT_EQ(backlog.front().text, "2");
  EXPECT_EQ(backlog.back().text, "301");
  EXPECT_DOUBLE_EQ(backlog.back().time - backlog.front().time, 299.0);
}

TEST_F(FeedFixture, EachRegistrationCountsAndABrokenListenerIsIgnored) {
  std::vector<std::string> got;
  auto fn = [&](const StatusItem& item) { got.push_back(item.text); };
  const auto first = feed.add_status_listener(fn).id;
  feed.add_status_listener([](const StatusItem&) { throw std::runtime_error("broken"); });
  feed.add_status_listener(fn);
  feed.status("a");
  feed.remove_status_listener(first);
  feed.remove_status_listener(9999);
  feed.status("b");
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(FeedFixture, AStopRaisedByAListenerReachesThePoster) {
  feed.add_status_listener([](const StatusItem&) { throw BotStopped(); });
  EXPECT_THROW(feed.status("x"), BotStopped);
  EXPECT_EQ(feed.items().size(), 1u);
}

TEST_F(FeedFixture, ItemPostedDuringRegistrationLandsOnExactlyOneSide) {
  constexpr int kPosts = 2000;
  std::atomic<bool> go{false};
  std::thread poster([&] {
    while (!go.load()) {
    }
    for (int i = 0; i < kPosts; ++i) feed.status(std::to_string(i));
  });
  std::mutex mu;
  std::multiset<std::string> live;
  go.store(true);
  std::this_thread::yield();
  auto reg = feed.add_status_listener([&](const StatusItem& item) {
    std::lock_guard lock(mu);
    live.insert(item.text);
  });
  poster.join();
  std::multiset<std::string> all(live);
  for (const auto& item : reg.backlog) all.insert(item.text);
  // Fewer than 300 may be lost only to trimming of the backlog: every item is
  // seen once at most, and everything after the backlog's first item is seen.
  for (const auto& text : all) EXPECT_EQ(all.count(text), 1u) << text;
  const int from = reg.backlog.empty() ? (live.empty() ? kPosts : kPosts - static_cast<int>(live.size()))
                                       : std::stoi(reg.backlog.front().text);
  EXPECT_EQ(static_cast<int>(all.size()), kPosts - from);
}

}  // namespace
}  // namespace coinwick::test
