// Fill velocity from the account's history, hot and normal tiers, order
// budgets, last fill times and fill records.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "market/rules_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string fill(int item, const char* created, const char* purchased, int price = 100) {
  return fmt::format(R"({{"item_id": {}, "price": {}, "quantity": 5, "created": "{}", "purchased": "{}"}})",
                     item, price, created, purchased);
}

std::string page(const std::vector<std::string>& entries) {
  std::string body = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
  return body + "]";
}

const char* kItems = R"([{"id": 1, "name": "Mithril Ore"}, {"id": 2, "name": "Elder Wood Log"},
                         {"id": 3, "name": "Glob of Ectoplasm"}])";

class RulesVelocity : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(server(), "/v2/commerce/transactions/history/buys", [this](const httplib::Request&) {
      return history_fails ? Reply{500, "{}"} : Reply{200, buys};
    });
    route(server(), "/v2/commerce/transactions/history/sells", [this](const httplib::Request&) {
      return history_fails ? Reply{500, "{}"} : Reply{200, sells};
    });
    api("items", kItems);
  }

  std::string buys = page({
      fill(1, "2025-03-01T10:00:00Z", "2025-03-01T11:00:00Z"),
      fill(2, "2025-03-01T10:00:00Z", "2025-03-01T12:00:00Z"),
      fill(1, "2025-03-01T10:00:00Z", "2025-03-01T12:00:00Z"),
      fill(1, "2025-03-01T10:00:00Z", "2025-03-01T20:00:00Z"),
      fill(2, "bad time", "2025-03-01T12:00:00Z"),
  });
  std::string sells = page({
      fill(3, "2025-03-01T10:00:00Z", "2025-03-01T10:30:00+00:00"),
      fill(1, "2025-03-01T10:00:00Z", "2025-03-01T12:00:00Z"),
      fill(1, "2025-03-01T10:00:00Z", "2025-03-01T15:00:00Z"),
  });
  std::atomic<bool> history_fails{false};
};

TEST(FillHours, AreTheHoursFromCreatedToPurchased) {
  EXPECT_EQ(Peer::_fill_hours(
                Json{{"created", "2025-03-01T10:00:00Z"}, {"purchased", "2025-03-01T13:30:00Z"}}),
            3.5);
  EXPECT_EQ(Peer::_fill_hours(
                Json{{"created", "2025-03-01T13:30:00Z"}, {"purchased", "2025-03-01T10:00:00+00:00"}}),
            0.0);
  EXPECT_FALSE(Peer::_fill_hours(Json{{"created", "2025-03-01T10:00:00Z"}}));
  EXPECT_FALSE(Peer::_fill_hours(Json{{"created", "x"}, {"purchased", "2025-03-01T10:00:00Z"}}));
}

TEST_F(RulesVelocity, TableHoldsMediansPerSideInFirstSeenOrder) {
  auto data = make_keyed();
  const VelocityTable table = data->build_velocity_table();
  std::vector<std::string> names;
  for (const auto& [name, stats] : table) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("Mithril Ore", "Elder Wood Log", "Glob of Ectoplasm"));

  const FillStats* ore = table.find("Mithril Ore");
  EXPECT_EQ(ore->buy_hours, 2.0);
  EXPECT_EQ(ore->buy_fills, 3);
  EXPECT_EQ(ore->sell_hours, 3.5);
  EXPECT_EQ(ore->sell_fills, 2);
  const FillStats* log = table.find("Elder Wood Log");
  EXPECT_EQ(log->buy_fills, 1);
  EXPECT_FALSE(log->sell_hours);
  EXPECT_FALSE(Peer::_is_hot(*data, log));
  EXPECT_FALSE(Peer::_is_fast(log));
  EXPECT_EQ(table.find("Glob of Ectoplasm")->sell_hours, 0.5);
  EXPECT_THAT(lines(), ElementsAre("Velocity table built from 5 buy / 3 sell fills covering 3 item(s)."));

  // Cached until a refresh: no request, no line.
  clear_targets();
  clock_->advance(120);
  data->build_velocity_table();
  EXPECT_THAT(targets(), IsEmpty());
  data->build_velocity_table(true);
  EXPECT_EQ(targets("/v2/commerce/transactions/history/").size(), 2u);
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(data->item_tier("Mithril Ore"), "hot");
  EXPECT_EQ(data->item_tier("mithril ore"), "normal");
}

TEST_F(RulesVelocity, FailedHistoryIsNeverCachedAsAnEmptyTable) {
  history_fails = true;
  auto data = make_keyed();
  EXPECT_THROW(data->build_velocity_table(), std::runtime_error);
  EXPECT_FALSE(Peer::velocity(*data).table);
  EXPECT_EQ(data->item_tier("Mithril Ore"), "normal");
  // Until the next rebuild, tier questions ask the web API nothing more.
  clear_targets();
  EXPECT_EQ(data->item_tier("Elder Wood Log"), "normal");
  EXPECT_THAT(targets(), IsEmpty());

  // Once the history reads again, the rebuild makes the table.
  history_fails = false;
  clock_->advance(61);
  EXPECT_EQ(data->build_velocity_table(true).size(), 3u);
  EXPECT_EQ(data->item_tier("Mithril Ore"), "hot");

  // A failing rebuild keeps what was known.
  history_fails = true;
  clock_->advance(61);
  clear_lines();
  const VelocityTable kept = data->build_velocity_table(true);
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(data->item_tier("Mithril Ore"), "hot");
  EXPECT_THAT(lines().back(), HasSubstr("keeping the velocity table built before."));
}

TEST_F(RulesVelocity, TierSettingsMergeKnownKeysAndReplaceWrongTypesOnce) {
  auto data = make();
  data->config = Json::parse(R"({"tiers": {"hot_max_fill_hours": 48, "extra": 1, "dry_run_stale": 1}})");
  TierSettings tiers = data->tier_settings();
  EXPECT_EQ(tiers.hot_max_fill_hours, 48);
  EXPECT_EQ(tiers.hot_order_budget_gold, 25);
  EXPECT_TRUE(tiers.dry_run_stale);

  data->config = Json::parse(R"({"tiers": {"hot_max_fill_hours": "soon"}})");
  EXPECT_EQ(data->tier_settings().hot_max_fill_hours, 24);
  EXPECT_EQ(data->tier_settings().hot_max_fill_hours, 24);
  EXPECT_THAT(lines(), ElementsAre("Setting tiers.hot_max_fill_hours = 'soon' has the wrong type; using 24 "
                                   "instead."));
  data->config = Json::parse(R"({"tiers": [1]})");
  EXPECT_EQ(data->tier_settings().hot_max_fill_hours, 24);
}

TEST_F(RulesVelocity, MinOrderCopperReadsGoldAndBoundsIt) {
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"", 50000},     {"2.5", 25000},   {"0.57", 5699},  {"-1", 0},        {"50", 100000},
      {"null", 50000}, {"[1]", 50000},   {"\"abc\"", 50000}, {"\"7.5\"", 75000}, {"1e300", 100000},
  };
  auto data = make();
  for (const auto& [value, want] : cases) {
    data->config = std::string(value).empty() ? Json::object() : Json{{"min_order_gold", Json::parse(value)}};
    EXPECT_EQ(data->min_order_copper(), want) << value;
  }
}

TEST_F(RulesVelocity, OrderBudgetFollowsTheTier) {
  write_config(R"({"order_budget_gold": 40})");
  auto data = make();
  VelocityTable table;
  FillStats& hot = table.at_or_add("Mithril Ore");
  hot.buy_hours = 1.0;
  hot.buy_fills = 1;
  hot.sell_hours = 1.0;
  hot.sell_fills = 1;
  Peer::velocity(*data).table = table;
  EXPECT_EQ(data->order_budget_for("Mithril Ore"), std::make_pair(int64_t{250000}, std::string("hot")));
  EXPECT_EQ(data->order_budget_for("Elder Wood Log"), std::make_pair(int64_t{400000}, std::string("normal")));

  data->order_budget_copper = 100000;
  EXPECT_EQ(data->order_budget_for("Mithril Ore").first, 100000);
  data->config = Json::parse(R"({"tiers": {"hot_order_budget_gold": 5}})");
  EXPECT_EQ(data->order_budget_for("Mithril Ore").first, 50000);
}

TEST_F(RulesVelocity, LastFillTimesKeepTheLatestFillPerSideAndItem) {
  buys = page({fill(1, "2025-03-01T09:00:00Z", "2025-03-01T12:00:00Z"),
               fill(1, "2025-03-01T09:00:00Z", "2025-03-01T10:00:00Z"),
               R"({"item_id": 2, "price": 5, "created": "2025-03-01T09:00:00Z"})",
               fill(99, "2025-03-01T09:00:00Z", "2025-03-01T13:00:00Z")});
  sells = page({fill(1, "2025-03-01T09:00:00Z", "2025-03-01T11:00:00Z")});
  auto data = make_keyed();
  const auto times = data->last_fill_times();
  ASSERT_TRUE(times);
  const double noon = *DataController::parse_api_time("2025-03-01T12:00:00Z");
  EXPECT_EQ(*times, (LastFillTimes{{{"buy", "Mithril Ore"}, noon}, {{"sell", "Mithril Ore"}, noon - 3600}}));

  history_fails = true;
  clock_->advance(61);
  EXPECT_FALSE(data->last_fill_times());
}

TEST_F(RulesVelocity, FillRecordsForAPeriodAddOpenOrders) {
  api("commerce/transactions/current/buys", page({R"({"item_id": 2, "price": 77.0, "quantity": 3})"}));
  api("commerce/transactions/current/sells", "[]");
  auto data = make_keyed();

  const auto plain = data->fill_records();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->open);
  ASSERT_EQ(plain->buy.size(), 5u);
  EXPECT_EQ(plain->buy[0].name, "Mithril Ore");
  EXPECT_EQ(plain->buy[0].price, 100);
  EXPECT_EQ(plain->buy[0].purchased, DataController::parse_api_time("2025-03-01T11:00:00Z"));
  EXPECT_FALSE(plain->buy[4].created);

  clear_targets();
  const double since = *DataController::parse_api_time("2025-03-01T12:00:00Z") + 0.9;
  const auto period = data->fill_records(since);
  ASSERT_TRUE(period);
  EXPECT_TRUE(period->complete);
  // Fills purchased before 12:00:00 are left out.
  EXPECT_EQ(period->buy.size(), 4u);
  EXPECT_EQ(period->sell.size(), 2u);
  ASSERT_TRUE(period->open);
  ASSERT_EQ(period->open->buy.size(), 1u);
  EXPECT_EQ(period->open->buy[0].name, "Elder Wood Log");
  EXPECT_EQ(period->open->buy[0].price, 77);
  EXPECT_THAT(period->open->sell, IsEmpty());
}

// The history served a page at a time (newest first), as the web API pages it.
class HeldFillsTest : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(server(), "/v2/commerce/transactions/history/buys", [this](const httplib::Request& req) {
      std::lock_guard lock(fills_mu);
      const std::size_t size = std::stoul(req.get_param_value("page_size"));
      const std::size_t first = std::stoul(req.get_param_value("page")) * size;
      std::string body = "[";
      for (std::size_t i = first; i < fills.size() && i < first + size; ++i) {
        body += (i > first ? "," : "") + fills[fills.size() - 1 - i];
      }
      Reply reply{200, body + "]"};
      reply.content_type = "application/json; charset=utf-8";
      if (announced) reply.headers.emplace_back("X-Page-Total", std::to_string((fills.size() + size - 1) / size));
      return reply;
    });
    api("commerce/transactions/history/sells", "[]");
    api("commerce/transactions/current/buys", "[]");
    api("commerce/transactions/current/sells", "[]");
    api("items", kItems);
  }
  // A fill purchased `minute` minutes after midnight of 2 March, the newest:
  // of one of three items by turns, every seventh without a creation time
  // that reads.
  void add_fill(int minute) {
    std::lock_guard lock(fills_mu);
    const std::string purchased = format_utc_time(midnight() + 60.0 * minute, "%Y-%m-%dT%H:%M:%S") + zone;
    fills.push_back(fill(1 + minute % 3, minute % 7 == 0 ? "" : "2025-03-02T00:00:00Z", purchased.c_str(), 100 + minute));
    minutes.push_back(minute);
  }
  static double midnight() {
    static const double at = *DataController::parse_api_time("2025-03-02T00:00:00Z");
    return at;
  }
  using Entry = std::tuple<std::string, int64_t, std::optional<double>, std::optional<double>, std::optional<int64_t>>;
  static std::vector<Entry> entries(const FillRecords& records) {
    std::vector<Entry> out;
    for (const FillEntry& e : records.buy) out.emplace_back(e.name, e.price, e.created, e.purchased, e.item_id);
    return out;
  }
  // The fills purchased at or after `since`, newest first.
  std::vector<Entry> added_since(double since) const {
    const char* names[] = {"Mithril Ore", "Elder Wood Log", "Glob of Ectoplasm"};
    std::vector<Entry> out;
    for (auto m = minutes.rbegin(); m != minutes.rend(); ++m) {
      const double at = midnight() + 60.0 * *m;
      if (at < since) continue;
      out.emplace_back(names[*m % 3], 100 + *m, *m % 7 == 0 ? std::nullopt : std::optional(midnight()), at, 1 + *m % 3);
    }
    return out;
  }
  // A period read again is read only back to its newest fill held, and
  // gives what a read from the period's start gives.
  void read_again_asks_only_for_the_fills_since_the_newest_held();
  std::mutex fills_mu;
  std::vector<std::string> fills;  // oldest first
  std::vector<int> minutes;
  // How the completion times end: as the web API writes them, or otherwise
  // (a text the held fills keep as it came).
  std::string zone = "+00:00";
  // Whether a page says how many there are (X-Page-Total).
  bool announced = false;
  static constexpr const char* kPages = "/v2/commerce/transactions/history/buys";
};

TEST_F(HeldFillsTest, APeriodReadAgainAsksOnlyForTheFillsSinceTheNewestHeld) {
  read_again_asks_only_for_the_fills_since_the_newest_held();
}

TEST_F(HeldFillsTest, HeldFillsWithTimesWrittenOtherwiseAreReadAgainTheSameWay) {
  zone = "Z";
  read_again_asks_only_for_the_fills_since_the_newest_held();
}

void HeldFillsTest::read_again_asks_only_for_the_fills_since_the_newest_held() {
  for (int minute = 0; minute < 250; ++minute) add_fill(minute);
  auto data = make_keyed();
  const double since = *DataController::parse_api_time("2025-03-02T00:10:00Z");
  const std::string pages = kPages;
  ASSERT_TRUE(data->fill_records(since));
  EXPECT_EQ(targets(pages).size(), 2u);

  add_fill(250);
  add_fill(251);
  struct Step {
    double since;
    std::size_t pages_read;
  };
  const Step steps[] = {
      {.since = since, .pages_read = 1},
      // The period's start moved on: the held fills before it are left out.
      {.since = since + 3600, .pages_read = 1},
      // A start before the held one's is read whole.
      {.since = since - 60, .pages_read = 2},
  };
  for (const Step& step : steps) {
    clear_targets();
    const auto again = data->fill_records(step.since);
    ASSERT_TRUE(again);
    EXPECT_EQ(targets(pages).size(), step.pages_read) << step.since;
    const auto fresh = make_keyed()->fill_records(step.since);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(again->complete);
    EXPECT_EQ(entries(*again), entries(*fresh)) << step.since;
    EXPECT_EQ(entries(*again), added_since(step.since)) << step.since;
    // Each item's name is one text, however many fills carry it.
    std::map<std::string, const std::string*> texts;
    for (const FillEntry& e : again->buy) {
      EXPECT_EQ(texts.emplace(e.name.str(), &e.name.str()).first->second, &e.name.str()) << e.name.str();
    }
  }
}

// A busy account's window holds tens of thousands of fills: it is read whole
// once, all its pages, and after one new fill the read again asks for the
// one page that holds it and keeps the rest. Pages that do not say how many
// there are are followed past the bound of other history reads too.
TEST_F(HeldFillsTest, AWindowOfThirtyThousandFillsIsReadAgainFromOnePage) {
  struct Case {
    bool announced;
    int fills;
    std::size_t first_pages;
  };
  const Case cases[] = {
      {.announced = true, .fills = 30000, .first_pages = 150},
      // 51 full pages, then the empty page that ends the read.
      {.announced = false, .fills = 10200, .first_pages = 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fills);
    announced = c.announced;
    fills.clear();
    minutes.clear();
    for (int minute = 0; minute < c.fills; ++minute) add_fill(minute);
    auto data = make_keyed();
    clear_targets();
    const auto first = data->fill_records(midnight());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->complete);
    EXPECT_EQ(first->buy.size(), static_cast<std::size_t>(c.fills));
    EXPECT_EQ(targets(kPages).size(), c.first_pages);

    add_fill(c.fills);
    clear_targets();
    const auto again = data->fill_records(midnight() + 60);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->complete);
    EXPECT_EQ(targets(kPages).size(), 1u);
    EXPECT_EQ(entries(*again), added_since(midnight() + 60));
  }
}

}  // namespace
}  // namespace coinwick::test
