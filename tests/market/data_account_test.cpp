// Paged current orders and history, the join of tracked orders with the live
// ones, and beaten orders.

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "common/clock.h"
#include "market/data_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DataAccount : public DataFixture {
 protected:
  // Serves `path` by page number: pages[n] is (status, body, X-Page-Total or "").
  struct Page {
    int status = 200;
    std::string body;
    std::string total;
  };
  void serve_pages(const std::string& path, std::function<Page(int page, int call)> pages) {
    server().Get(path, [this, pages](const httplib::Request& req, httplib::Response& res) {
      int call = 0;
      {
        std::lock_guard lock(seen_mu_);
        seen_.push_back(req.path + "?" + query_of(req));
        call = static_cast<int>(seen_.size());
      }
      const Page page = pages(req.has_param("page") ? std::stoi(req.get_param_value("page")) : -1, call);
      res.status = page.status;
      if (!page.total.empty()) res.set_header("X-Page-Total", page.total);
      res.set_content(page.body, "application/json");
    });
  }
  static std::string query_of(const httplib::Request& req) {
    std::string q;
    for (const char* name : {"page_size", "page", "ids"}) {
      if (req.has_param(name)) q += std::string(q.empty() ? "" : "&") + name + "=" + req.get_param_value(name);
    }
    return q;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(seen_mu_);
    return seen_;
  }
  void serve_items(const std::string& body, int status = 200) {
    server().Get("/v2/items", [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // The bot's buy of 10 Alpha at 100, clicked half a second into `t0` and
  // held against orders 1 and 2.
  static BotOrder alpha_held_against_both(double t0) {
    BotOrder order{"Alpha", "buy", 100, 10, t0 + 0.5};
    order.held = true;
    order.held_ids = {1, 2};
    return order;
  }
  // An account that trades buys only: its live buys and its buy history by
  // page, no sells.
  void serve_buys_only(std::function<Page(int page, int call)> live, std::function<Page(int page, int call)> history) {
    serve_pages("/v2/commerce/transactions/current/buys", std::move(live));
    serve_pages("/v2/commerce/transactions/current/sells", [](int, int) { return Page{200, "[]", "1"}; });
    serve_pages("/v2/commerce/transactions/history/sells", [](int, int) { return Page{200, "[]", "1"}; });
    serve_pages("/v2/commerce/transactions/history/buys", std::move(history));
  }
  // The account's buys of Alpha at 100: order 1 with 6 units listed, made at
  // `t0` and filled 4 a minute later, and order 2 of 10 made `second_after`
  // seconds after it; no sells.
  void serve_two_buys_beside_a_fill(double t0, double second_after) {
    const auto at = [t0](double seconds) { return format_utc_time(t0 + seconds, "%Y-%m-%dT%H:%M:%S+00:00"); };
    const std::string live =
        fmt::format(R"([{{"id": 1, "item_id": 1, "price": 100, "quantity": 6, "created": "{}"}},
                        {{"id": 2, "item_id": 1, "price": 100, "quantity": 10, "created": "{}"}}])",
                    at(0), at(second_after));
    const std::string fills = fmt::format(
        R"([{{"id": 11, "item_id": 1, "price": 100, "quantity": 4, "created": "{}", "purchased": "{}"}}])", at(0),
        at(60));
    serve_buys_only([=](int, int) { return Page{200, live, "1"}; }, [=](int, int) { return Page{200, fills, "1"}; });
    serve_items(R"([{"id": 1, "name": "Alpha"}])");
  }

  std::mutex seen_mu_;
  std::vector<std::string> seen_;
};

TEST_F(DataAccount, CurrentListsAreReadPageByPage) {
  serve_pages("/v2/commerce/transactions/current/buys", [](int page, int) {
    return Page{200, order_page(page < 2 ? 200 : 150, 1000 + page * 200), "3"};
  });
  serve_pages("/v2/commerce/transactions/current/sells",
              [](int, int) { return Page{200, order_page(200), ""}; });
  serve_pages("/v2/commerce/transactions/current/none", [](int, int) { return Page{200, "[]", "0"}; });
  serve_pages("/v2/commerce/transactions/current/huge",
              [](int, int) { return Page{200, order_page(200), "25"}; });
  auto data = make_keyed();

  const auto buys = data->get_account_buy_orders();
  ASSERT_TRUE(buys);
  EXPECT_EQ(buys->size(), 550u);
  EXPECT_EQ((*buys)[549]["item_id"], 1549);
  EXPECT_THAT(seen(), ElementsAre("/v2/commerce/transactions/current/buys?page_size=200&page=0",
                                  "/v2/commerce/transactions/current/buys?page_size=200&page=1",
                                  "/v2/commerce/transactions/current/buys?page_size=200&page=2"));

  EXPECT_EQ(data->get_account_sell_offers()->size(), 200u);  // no X-Page-Total: one page
  const auto none = Peer::_call_api_all_pages(*data, "commerce/transactions/current/none");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Peer::_call_api_all_pages(*data, "commerce/transactions/current/huge")->size(), 4000u);
  EXPECT_EQ(seen().size(), 3u + 1u + 1u + 20u);
  EXPECT_TRUE(lines().empty());
}

TEST_F(DataAccount, AListThatChangesUnderTheReaderIsReadAgain) {
  // Page 2 goes away in the first pass only.
  serve_pages("/v2/commerce/transactions/current/buys", [](int page, int call) {
    if (page == 2 && call == 3) return Page{400, R"({"text": "page out of range"})", ""};
    return Page{200, order_page(page < 2 ? 200 : 10), "3"};
  });
  // Page 2 never comes back.
  serve_pages("/v2/commerce/transactions/current/sells", [](int page, int) {
    if (page == 2) return Page{400, R"({"text": "page out of range"})", ""};
    return Page{200, order_page(200), "3"};
  });
  auto data = make_keyed();
  EXPECT_EQ(data->get_account_buy_orders()->size(), 410u);
  EXPECT_THAT(lines(), ElementsAre("API commerce/transactions/current/buys: page 2 went away mid-read "
                                   "(the list changed); reading it again from the start."));
  clear_lines();
  EXPECT_EQ(data->get_account_sell_offers(), std::nullopt);
  const std::string url = api_.url("/v2/commerce/transactions/current/sells?page_size=200&page=2");
  EXPECT_THAT(lines(),
              ElementsAre(HasSubstr("page 2 went away mid-read"),
                          "API Error (commerce/transactions/current/sells, page 2): 400 Client Error: "
                          "Bad Request for url: " + url));
}

TEST_F(DataAccount, FirstPageRefusedIsAnErrorThenASecondPass) {
  serve_pages("/v2/commerce/transactions/current/buys", [](int, int call) {
    if (call == 1) return Page{400, "{}", ""};
    if (call == 2) return Page{200, R"({"not": "a list"})", ""};
    return Page{200, "[]", ""};
  });
  auto data = make_keyed();
  EXPECT_EQ(data->get_account_buy_orders(), std::nullopt);
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("API Error (commerce/transactions/current/buys, page 0): 400"),
                                   "API Error (commerce/transactions/current/buys, page 0): unexpected reply."));
}

// History pages of `per_page` fills, newest first, one minute apart from
// 2024-05-01T12:00:00Z backwards.
std::string history_page(int page, int per_page) {
  std::string body = "[";
  for (int i = 0; i < per_page; ++i) {
    const int index = page * 200 + i;
    if (i) body += ",";
    body += R"({"id": )" + std::to_string(index) + R"(, "item_id": 5, "price": 10, "purchased": ")" +
            format_utc_time(1714564800.0 - index * 60.0, "%Y-%m-%dT%H:%M:%S") + R"(+00:00"})";
  }
  return body + "]";
}

TEST_F(DataAccount, HistorySinceStopsAtTheTimeOrTheStopTest) {
  serve_pages("/v2/commerce/transactions/history/buys",
              [](int page, int) { return Page{200, history_page(page, 200), "5"}; });
  auto data = make_keyed();

  // Record 400 is 400 minutes back: 2024-05-01T05:20:00.
  auto all = data->get_history_since("buys", "2024-05-01T05:20:00");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->complete);
  EXPECT_EQ(all->records.size(), 401u);
  EXPECT_EQ(seen().size(), 3u);

  // The stop test answers on the third record of page 1: page 1 is still read to its end.
  const auto stopped = data->get_history_since(
      "buys", "2000-01-01T00:00:00", [](const Json& record) { return record["id"] == 202; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->records.size(), 400u);
  EXPECT_EQ(seen().size(), 5u);

  const auto nothing = data->get_history_since("buys", "2030-01-01T00:00:00");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->records.empty());
  EXPECT_EQ(seen().size(), 6u);
  EXPECT_EQ(seen().back(), "/v2/commerce/transactions/history/buys?page_size=200&page=0");
}

TEST_F(DataAccount, HistoryReadsFullPagesWithinTheFiftyPageBound) {
  struct Case {
    const char* total;  // X-Page-Total; "" sends none
    int full_pages;     // pages 0 .. full_pages-1 hold 200 fills, the next one 10
    std::size_t requests;
    bool complete;
  };
  const Case cases[] = {
      {.total = "", .full_pages = 2, .requests = 3, .complete = true},      // read on past a full page
      {.total = "", .full_pages = 1000, .requests = 50, .complete = false},  // bound reached, still full
      {.total = "60", .full_pages = 1000, .requests = 50, .complete = false},
      {.total = "50", .full_pages = 50, .requests = 50, .complete = true},
      {.total = "3", .full_pages = 1000, .requests = 3, .complete = true},  // the announced pages, all full
      {.total = "3", .full_pages = 2, .requests = 3, .complete = true},     // the last page short
      {.total = "5", .full_pages = 2, .requests = 3, .complete = false},    // a short page before the last
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("total '") + c.total + "', full pages " + std::to_string(c.full_pages));
    const std::string side = "s" + std::to_string(round++);
    serve_pages("/v2/commerce/transactions/history/" + side, [c](int page, int) {
      return Page{200, history_page(page, page < c.full_pages ? 200 : 10), c.total};
    });
    const std::size_t before = seen().size();
    auto data = make_keyed();
    const auto read = data->get_history_since(side, "2000-01-01T00:00:00");
    ASSERT_TRUE(read);
    EXPECT_EQ(seen().size() - before, c.requests);
    EXPECT_EQ(read->complete, c.complete);
  }
}

// A record without its purchase time cannot be placed: it neither ends the
// read as one older than its start would, nor lets the read count as whole.
TEST_F(DataAccount, HistoryRecordWithoutAPurchaseTimeLeavesTheReadIncomplete) {
  serve_pages("/v2/commerce/transactions/history/buys", [](int, int) {
    std::string page = history_page(0, 3);
    page.insert(1, R"({"id": 77, "item_id": 5, "price": 10}, )");
    return Page{200, page, "1"};
  });
  auto data = make_keyed();
  const auto read = data->get_history_since("buys", "2000-01-01T00:00:00");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->complete);
  EXPECT_EQ(read->records.size(), 3u);
}

TEST_F(DataAccount, HistoryThatBreaksOffIsReportedIncomplete) {
  serve_pages("/v2/commerce/transactions/history/sells", [](int page, int) {
    if (page == 2) return Page{500, "{}", ""};
    return Page{200, history_page(page, 200), "4"};
  });
  serve_pages("/v2/commerce/transactions/history/buys", [](int, int) { return Page{404, "{}", ""}; });
  auto data = make_keyed();
  const auto partial = data->get_history_since("sells", "2000-01-01T00:00:00");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->complete);
  EXPECT_EQ(partial->records.size(), 400u);
  EXPECT_THAT(lines(), ElementsAre("API history/sells page 2: server error 500; retrying in 2s.",
                                   HasSubstr("API Error (history/sells, page 2): 500 Server Error")));
  clear_lines();
  EXPECT_EQ(data->get_history_since("buys", "2000-01-01T00:00:00"), std::nullopt);
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("API Error (history/buys, page 0): 404 Client Error")));
}

TEST_F(DataAccount, FirstHistoryPageIsKeptForAMinute) {
  serve_pages("/v2/commerce/transactions/history/sells",
              [](int, int) { return Page{200, history_page(0, 3), ""}; });
  auto data = make_keyed();
  auto first = data->get_transaction_history("sells");
  ASSERT_TRUE(first);
  first->clear();
  clock_->advance(59.9);
  EXPECT_EQ(data->get_sell_history().size(), 3u);
  EXPECT_THAT(seen(), ElementsAre("/v2/commerce/transactions/history/sells?page_size=200"));
  clock_->advance(0.1);
  EXPECT_EQ(data->get_sell_history().size(), 3u);
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_TRUE(data->get_buy_history().empty());  // 404: no value becomes empty
}

TEST_F(DataAccount, TrackedOrdersMatchTheOldestLiveOrders) {
  const double t0 = 1704067200.0;  // 2024-01-01T00:00:00Z
  auto at = [](int seconds) {
    return format_utc_time(1704067200.0 + seconds, "%Y-%m-%dT%H:%M:%SZ");
  };
  serve_pages("/v2/commerce/transactions/current/buys", [&](int, int) {
    return Page{200,
                R"([{"id": 1, "item_id": 1, "price": 100, "quantity": 4, "created": ")" + at(150) +
                    R"("}, {"id": 2, "item_id": 1, "price": 100, "quantity": 3, "created": ")" + at(90) +
                    R"("}, {"id": 3, "item_id": 9, "price": 1, "quantity": 1, "created": ")" + at(0) + R"("}])",
                ""};
  });
  serve_pages("/v2/commerce/transactions/current/sells", [&](int, int) {
    return Page{200,
                R"([{"id": 4, "item_id": 2, "price": 50, "quantity": 2, "created": ")" + at(10) +
                    R"("}, {"id": 5, "item_id": 2, "price": 60, "quantity": 1},
                       {"id": 6, "item_id": 2, "price": 70, "quantity": 1, "created": "garbage"}])",
                ""};
  });
  // Item 9 is unknown to the web API: neither matched nor counted.
  serve_items(R"([{"id": 1, "name": "Alpha"}, {"id": 2, "name": "Beta"}])");
  auto data = make_keyed();
  const std::vector<BotOrder> tracked = {
      {"Alpha", "buy", 100, 5, t0 + 151},
      {"Alpha", "buy", 100, 0, t0 + 91},
      {"Beta", "sell", 50, 0, t0 + 11},
      {"Gamma", "buy", 7, 1, t0},
  };
  const auto live = data->get_live_bot_orders(tracked);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 3u);
  const LiveBotOrder& beta = (*live)[0];
  EXPECT_EQ(beta.name, "Beta");
  EXPECT_EQ(beta.same_side_orders, 3);
  EXPECT_FALSE(beta.all_ours);
  EXPECT_EQ(beta.siblings, (std::vector<std::pair<int64_t, int64_t>>{{50, 2}}));
  const LiveBotOrder& older = (*live)[1];
  EXPECT_EQ(older.placed_at, t0 + 91);
  EXPECT_EQ(older.created, t0 + 90);
  EXPECT_EQ(older.quantity, 3);  // no tracked quantity: the live one
  EXPECT_EQ(older.live_quantity, 3);
  const LiveBotOrder& newer = (*live)[2];
  EXPECT_EQ(newer.created, t0 + 150);
  EXPECT_EQ(newer.quantity, 5);
  EXPECT_EQ(newer.live_quantity, 4);
  for (const auto* alpha : {&older, &newer}) {
    EXPECT_EQ(alpha->item_id, 1);
    EXPECT_EQ(alpha->same_side_orders, 2);
    EXPECT_TRUE(alpha->all_ours);
    EXPECT_EQ(alpha->siblings, (std::vector<std::pair<int64_t, int64_t>>{{100, 3}, {100, 4}}));
  }
}

// The game creates the order at the bot's click: a live order made more than
// a few seconds off it is not the watched or booked one.
TEST_F(DataAccount, WatchedOrdersNeedACreationTimeAtTheirClick) {
  const double t0 = 1704067200.0;
  serve_pages("/v2/commerce/transactions/current/buys", [](int, int) {
    return Page{200, R"([{"item_id": 1, "price": 100, "quantity": 1, "created": "2024-01-01T01:00:00Z"},
                         {"item_id": 1, "price": 100, "quantity": 1, "created": "2024-01-01T00:00:00Z"}])", ""};
  });
  serve_pages("/v2/commerce/transactions/current/sells", [](int, int) { return Page{200, "[]", ""}; });
  serve_items(R"([{"id": 1, "name": "Alpha"}])");
  auto data = make_keyed();
  auto watched = [&](double placed_at) {
    BotOrder order{"Alpha", "buy", 100, 1, placed_at};
    order.watch = true;
    return order;
  };
  // 4 s off: no match, and the live order stays for the next tracked order
  // (clicked 2 s after the order was created, on the whole second).
  auto live = data->get_live_bot_orders({watched(t0 - 4), BotOrder{"Alpha", "buy", 100, 1, t0 + 2}});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_FALSE((*live)[0].watch);
  EXPECT_EQ((*live)[0].created, t0);
  EXPECT_EQ((*live)[0].same_side_orders, 2);
  EXPECT_FALSE((*live)[0].all_ours);
  live = data->get_live_bot_orders({watched(t0 + 3)});
  ASSERT_EQ(live->size(), 1u);
  EXPECT_TRUE((*live)[0].watch);
}

// A booked order is held to the same window: the user's order at the bot's
// recorded price (the bot's own gone) is never taken for the bot's.
TEST_F(DataAccount, APendingPlacementOrABookedOrderTakesOnlyALiveOrderItCouldHaveMade) {
  const double t0 = 1704067200.0;  // when each placement was noted or booked
  struct Case {
    const char* what;
    std::optional<int> created;  // seconds after the note; none: no time given
    int64_t live_quantity;
    // Taken for a note written before its click's guards, for one written
    // at the press of its click, for an order booked at its click.
    bool taken_pending, taken_pressed, taken_booked;
  };
  const std::vector<Case> cases{
      {"created just after the note or click", 2, 5, true, true, true},
      {"3 s before (clock and whole seconds)", -3, 5, true, true, true},
      {"5 s after (the player's, off the press)", 5, 5, true, false, false},
      {"a minute before", -60, 5, false, false, false},
      {"900 s after", 900, 5, true, false, false},
      {"901 s after", 901, 5, false, false, false},
      // A note's order that filled in part before the look is still its own.
      {"partly filled", 2, 3, true, true, true},
      {"more units than placed", 2, 6, false, false, false},
      {"no units", 2, 0, false, false, false},
      {"no creation time", std::nullopt, 5, false, false, false},
  };
  // Three items per case, each with one live order at price 100: "Item <n>"
  // for a pending placement noted before its click, "Pressed <n>" for one
  // noted at its press, "Booked <n>" for an order the bot booked.
  enum Kind { pending, pressed, booked };
  const auto item_name = [](Kind kind, std::size_t i) {
    return std::string(kind == pending ? "Item " : kind == pressed ? "Pressed " : "Booked ") + std::to_string(i + 1);
  };
  std::string buys = "[";
  std::string items = "[";
  std::vector<BotOrder> candidates;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (const Kind kind : {pending, pressed, booked}) {
      const std::string id = std::to_string(i + 1 + 100 * static_cast<std::size_t>(kind));
      const std::string name = item_name(kind, i);
      buys += (buys.size() > 1 ? ", " : "") + std::string(R"({"item_id": )") + id + R"(, "price": 100, "quantity": )" +
              std::to_string(c.live_quantity) +
              (c.created ? R"(, "created": ")" + format_utc_time(t0 + *c.created, "%Y-%m-%dT%H:%M:%SZ") + "\"" : "") +
              "}";
      items += (items.size() > 1 ? ", " : "") + std::string(R"({"id": )") + id + R"(, "name": ")" + name + "\"}";
      if (kind == booked) {
        candidates.push_back(BotOrder{name, "buy", 100, 5, t0});
      } else {
        PendingPlacement note{.name = name, .side = "buy", .price = 100, .quantity = 5, .noted_at = t0};
        note.pressed = kind == pressed;
        candidates.push_back(note.candidate());
      }
    }
  }
  // Items 99 and 98: the user's own order of the same key came first; the
  // pending placement and the booked order pass it over for the one made.
  auto at = [&](int seconds) { return format_utc_time(t0 + seconds, "%Y-%m-%dT%H:%M:%SZ"); };
  buys += R"(, {"item_id": 99, "price": 100, "quantity": 5, "created": ")" + at(-3600) + R"("},
              {"item_id": 99, "price": 100, "quantity": 5, "created": ")" + at(1) + R"("}])";
  buys.back() = ',';
  buys += R"( {"item_id": 98, "price": 100, "quantity": 5, "created": ")" + at(-3600) + R"("},
              {"item_id": 98, "price": 100, "quantity": 5, "created": ")" + at(1) + R"("}])";
  items += R"(, {"id": 99, "name": "Mixed"}, {"id": 98, "name": "Mixed booked"}])";
  candidates.push_back(
      PendingPlacement{.name = "Mixed", .side = "buy", .price = 100, .quantity = 5, .noted_at = t0}.candidate());
  candidates.push_back(BotOrder{"Mixed booked", "buy", 100, 5, t0});
  serve_pages("/v2/commerce/transactions/current/buys", [&](int, int) { return Page{200, buys, ""}; });
  serve_pages("/v2/commerce/transactions/current/sells", [](int, int) { return Page{200, "[]", ""}; });
  serve_items(items);
  auto data = make_keyed();

  const auto live = data->get_live_bot_orders(candidates);
  ASSERT_TRUE(live);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const Kind kind : {pending, pressed, booked}) {
      const std::string name = item_name(kind, i);
      const auto pair =
          std::find_if(live->begin(), live->end(), [&](const LiveBotOrder& o) { return o.name == name; });
      const bool taken = kind == pending ? cases[i].taken_pending
                         : kind == pressed ? cases[i].taken_pressed
                                           : cases[i].taken_booked;
      EXPECT_EQ(pair != live->end(), taken) << cases[i].what << ", " << name;
      if (pair != live->end()) {
        EXPECT_EQ(pair->pending, kind != booked);
        EXPECT_EQ(pair->placed_at, t0);
        EXPECT_EQ(pair->quantity, 5);
      }
    }
  }
  for (const std::string name : {"Mixed", "Mixed booked"}) {
    std::vector<std::optional<double>> mixed;
    for (const LiveBotOrder& o : *live) {
      if (o.name == name) mixed.push_back(o.created);
    }
    EXPECT_EQ(mixed, (std::vector<std::optional<double>>{t0 + 1})) << name;
  }
}

// Each booked order joins the live order created nearest its click: the
// record of an order that filled out does not take its sibling's, however
// close the two were placed. The game's clock may run off the PC's: the
// web API's Date tells by how much, and the creation times are read through
// that (named once when it is over 30 s).
TEST_F(DataAccount, ABookedOrderJoinsTheLiveOrderCreatedNearestItsClick) {
  const double pc = clock_->now();
  struct Case {
    const char* what;
    double game_ahead;
    bool warned;
  };
  std::mutex mu;
  std::string buys, date;
  for (const char* side : {"buys", "sells"}) {
    const bool buy = std::string(side) == "buys";
    server().Get(std::string("/v2/commerce/transactions/current/") + side,
                 [&, buy](const httplib::Request&, httplib::Response& res) {
                   std::lock_guard lock(mu);
                   res.set_header("Date", date);
                   res.set_content(buy ? buys : "[]", "application/json");
                 });
  }
  serve_items(R"([{"id": 1, "name": "Alpha"}])");
  for (const Case& c : std::vector<Case>{{"same clocks", 0, false},
                                         {"game 20 min ahead", 1200, true},
                                         {"game 20 min behind", -1200, true},
                                         {"game 25 s ahead", 25, false}}) {
    const double game = pc + c.game_ahead;
    auto at = [&](double seconds) { return format_utc_time(game + seconds, "%Y-%m-%dT%H:%M:%SZ"); };
    {
      std::lock_guard lock(mu);
      buys = R"([{"id": 7, "item_id": 1, "price": 100, "quantity": 10, "created": ")" + at(-300) +
             R"("}, {"id": 8, "item_id": 1, "price": 100, "quantity": 2, "created": ")" + at(-3) + R"("}])";
      date = format_utc_time(game, "%a, %d %b %Y %H:%M:%S GMT");
    }
    clear_lines();
    auto data = make_keyed();
    // Three orders of 10 placed five minutes apart: the oldest filled out,
    // the last is partly filled.
    const auto live = data->get_live_bot_orders({BotOrder{"Alpha", "buy", 100, 10, pc - 600},
                                                 BotOrder{"Alpha", "buy", 100, 10, pc - 300},
                                                 BotOrder{"Alpha", "buy", 100, 10, pc}});
    ASSERT_TRUE(live) << c.what;
    ASSERT_EQ(live->size(), 2u) << c.what;
    EXPECT_EQ((*live)[0].placed_at, pc - 300) << c.what;
    EXPECT_EQ((*live)[0].created, pc - 300) << c.what;
    EXPECT_EQ((*live)[1].placed_at, pc) << c.what;
    EXPECT_EQ((*live)[1].live_quantity, 2) << c.what;
    EXPECT_TRUE((*live)[1].all_ours) << c.what;
    EXPECT_NEAR(data->game_clock_offset().value_or(-1e9), c.game_ahead, 1.0) << c.what;
    const auto said = lines();
    const auto warnings = std::count_if(said.begin(), said.end(), [](const std::string& l) {
      return l.rfind("This PC's clock is", 0) == 0;
    });
    EXPECT_EQ(warnings, c.warned ? 1 : 0) << c.what;
  }
}

// The fills on each order a tracked order could be, with that order's live
// units, tell the bot's own apart: it adds up to the units the bot typed.
// Times are seconds after a whole second; an order of the game is made at the
// click, in whole seconds.
struct FillProofCase {
  const char* what;
  std::vector<BotOrder> tracked;
  // Live orders of Alpha at 100c: (id, created, live units); fills: (created, units).
  std::vector<std::tuple<int64_t, int, int64_t>> live;
  std::vector<std::pair<int, int64_t>> fills;
  std::vector<std::pair<double, int64_t>> joined;  // (placed_at, live id)
  std::vector<double> held;                        // placed_at
  std::vector<std::pair<double, int>> filled_out;  // (placed_at, created)
  // The bot's order fills one more unit between the first read of the live
  // orders and the history's (the history shows it, the first read not).
  bool fills_meanwhile = false;
  // The ids the history gives the fills, in their order (none: numbered
  // apart from the orders' ids).
  std::vector<int64_t> fill_ids = {};
};

void PrintTo(const FillProofCase& c, std::ostream* os) { *os << c.what; }

// Seconds after the whole second, to a tenth.
double tenths(double seconds) { return std::round(seconds * 10) / 10; }

class FillProofTable : public DataAccount, public testing::WithParamInterface<FillProofCase> {};

TEST_P(FillProofTable, TheFillsOnEachOrderTellTheBotsOwnApart) {
  const FillProofCase& c = GetParam();
  const double t0 = std::floor(clock_->now());
  const auto at = [&](int seconds) { return format_utc_time(t0 + seconds, "%Y-%m-%dT%H:%M:%S+00:00"); };
  std::string live = "[";
  for (const auto& [id, created, units] : c.live) {
    live += fmt::format(R"({}{{"id": {}, "item_id": 1, "price": 100, "quantity": {}, "created": "{}"}})",
                        live.size() > 1 ? ", " : "", id, units, at(created));
  }
  live += "]";
  std::string fills = "[";
  int64_t fill_id = 900;
  std::vector<std::pair<int, int64_t>> made = c.fills;
  if (c.fills_meanwhile) made.emplace_back(std::get<1>(c.live.front()), 1);
  for (std::size_t n = 0; n < made.size(); ++n) {
    const auto& [created, units] = made[n];
    ++fill_id;
    fills += fmt::format(R"({}{{"id": {}, "item_id": 1, "price": 100, "quantity": {}, "created": "{}", "purchased": "{}"}})",
                         fills.size() > 1 ? ", " : "", n < c.fill_ids.size() ? c.fill_ids[n] : fill_id, units,
                         at(created), at(60));
  }
  fills += "]";
  // The live orders once the meanwhile fill is made: the first one less 1.
  std::string later = live;
  if (c.fills_meanwhile) {
    const auto& [id, created, units] = c.live.front();
    const std::string was = fmt::format(R"("id": {}, "item_id": 1, "price": 100, "quantity": {})", id, units);
    later.replace(later.find(was), was.size(),
                  fmt::format(R"("id": {}, "item_id": 1, "price": 100, "quantity": {})", id, units - 1));
  }
  const bool sell = c.tracked.front().side == "sell";
  auto history_read = std::make_shared<std::atomic<bool>>(false);
  for (const std::string side : {"buys", "sells"}) {
    const bool ours = (side == "sells") == sell;
    serve_pages("/v2/commerce/transactions/current/" + side,
                [=](int, int) { return Page{200, ours ? (*history_read ? later : live) : "[]", "1"}; });
    serve_pages("/v2/commerce/transactions/history/" + side, [=](int page, int) {
      *history_read = true;
      return Page{200, ours && page == 0 ? fills : "[]", "1"};
    });
  }
  serve_items(R"([{"id": 1, "name": "Alpha"}])");
  std::vector<BotOrder> tracked = c.tracked;
  for (BotOrder& order : tracked) order.placed_at += t0;
  auto data = make_keyed();
  const auto joined = data->get_live_bot_orders(tracked);
  ASSERT_TRUE(joined) << c.what;
  std::vector<std::pair<double, int64_t>> pairs;
  for (const LiveBotOrder& order : *joined) pairs.emplace_back(tenths(order.placed_at.value_or(0) - t0), order.order_id.value_or(0));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, c.joined) << c.what;
  std::vector<double> held;
  for (const BotOrder& order : data->held_bot_orders()) held.push_back(tenths(order.placed_at - t0));
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, c.held) << c.what;
  std::vector<std::pair<double, int>> filled_out;
  for (const BotOrder& order : data->filled_out_bot_orders()) {
    filled_out.emplace_back(tenths(order.placed_at - t0), static_cast<int>(order.order_created.value_or(0) - t0));
  }
  EXPECT_EQ(filled_out, c.filled_out) << c.what;
}

BotOrder pending_order(BotOrder order) {
  order.pending = true;
  return order;
}

BotOrder held_order(BotOrder order, std::vector<int64_t> ids) {
  order.held = true;
  order.held_ids = std::move(ids);
  return order;
}

INSTANTIATE_TEST_SUITE_P(
    DataAccount, FillProofTable,
    testing::Values(
        // The bot's listing of 1 sold out before any look; the player's
        // listing of 2, made 3 s after the click, sold 1 and stands with 1.
        // Its second's fill may as well be a listing of 1 made there and
        // gone (the bot's, as well as the one of the first second): held.
        // (With more units typed than that second filled, the one gone
        // first is proved the bot's: FillProofTest.)
        FillProofCase{"the player's later order stands, the bot's filled out unseen",
                      {{"Alpha", "sell", 100, 1, 0.5}},
                      {{181, 3, 1}},
                      {{0, 1}, {3, 1}},
                      {},
                      {0.5},
                      {}},
        // Two of the bot's orders of 64 clicked 1.4 s apart and a third
        // noted before a stop: the first has 8 filled, so its 56 live are
        // the 64 it was made with.
        FillProofCase{"three of the bot's orders at one price, the first part filled",
                      {{"Alpha", "buy", 100, 64, 0.6}, {"Alpha", "buy", 100, 64, 2.0},
                       pending_order({"Alpha", "buy", 100, 64, 3.4})},
                      {{1, 0, 56}, {2, 2, 64}, {3, 3, 64}},
                      {{0, 8}},
                      {{0.6, 1}, {2.0, 2}, {3.4, 3}},
                      {},
                      {}},
        // The bot typed 10; 4 filled on its own order. The player's order
        // made a second later holds 7.
        FillProofCase{"only the bot's own adds up to the units typed",
                      {{"Alpha", "buy", 100, 10, 0.5}},
                      {{1, 0, 6}, {2, 1, 7}},
                      {{0, 4}},
                      {{0.5, 1}},
                      {},
                      {}},
        FillProofCase{"held before, settled while both it was held against stand",
                      {held_order({"Alpha", "buy", 100, 10, 0.5}, {1, 2})},
                      {{1, 0, 6}, {2, 1, 7}},
                      {{0, 4}},
                      {{0.5, 1}},
                      {},
                      {}},
        // The bot's order fills 1 more while the history is read: the live
        // units read first do not show it, and only the player's order of
        // 10 would seem to add up.
        FillProofCase{"a fill while the history is read proves nothing",
                      {{"Alpha", "buy", 100, 10, 0.5}},
                      {{1, 0, 6}, {2, 1, 10}},
                      {{0, 4}},
                      {},
                      {0.5},
                      {},
                      true},
        // The player's order of 10 fits as well: nothing is tied.
        FillProofCase{"two orders add up to the units typed",
                      {{"Alpha", "buy", 100, 10, 0.5}},
                      {{1, 0, 6}, {2, 1, 10}},
                      {{0, 4}},
                      {},
                      {0.5},
                      {}},
        // Both filled out unseen at the units typed: neither is proved, and
        // the live order is not taken either.
        FillProofCase{"an order that filled out and a live one both add up",
                      {{"Alpha", "sell", 100, 2, 0.5}},
                      {{181, 2, 2}},
                      {{0, 2}},
                      {},
                      {0.5},
                      {}},
        // The bot's second order of 66 filled 35 and was cancelled by hand:
        // the first keeps the live order it joined, and the second is the
        // one gone, the only order it can be.
        FillProofCase{"the bot's other order cancelled by hand after a part fill",
                      {{"Alpha", "buy", 100, 66, 0.2}, {"Alpha", "buy", 100, 66, 1.6}},
                      {{65, 0, 66}},
                      {{1, 35}},
                      {{0.2, 65}},
                      {},
                      {{1.6, 1}}},
        // The player's order of 8 made in the second of the bot's click,
        // nothing filled yet: made with 8, it cannot be the bot's of 66.
        FillProofCase{"an order of other units in the bot's second is not the bot's",
                      {{"Alpha", "buy", 100, 66, 0.5}},
                      {{1, 0, 66}, {2, 0, 8}},
                      {},
                      {{0.5, 1}},
                      {},
                      {}},
        // Two orders of the bot's second with 6 and 7 live; the history
        // names the second's 4 filled units as the first one's own: it was
        // made with 10, the second with 7, which cannot be the bot's.
        FillProofCase{"the history's order ids tell the fills of one second apart",
                      {{"Alpha", "buy", 100, 10, 0.5}},
                      {{1, 0, 6}, {2, 0, 7}},
                      {{0, 4}},
                      {{0.5, 1}},
                      {},
                      {},
                      false,
                      {1}},
        // The bot's order of 98 filled 87 and was cancelled by hand; the
        // player's of 98 stands with 62: the bot's may be the one gone.
        FillProofCase{"an order gone with fewer units filled may be the bot's, cancelled",
                      {held_order({"Alpha", "buy", 100, 98, 2.0}, {36})},
                      {{36, 0, 62}},
                      {{0, 36}, {2, 87}},
                      {},
                      {2.0},
                      {}}));

// A held order's fills are read back to its click once, then on from the
// newest one read: however long the hold stands, a look reads one page of
// each side.
// A page of `count` fills of another item (Beta) than the held order's,
// newest first, made before the click and bought `spacing` seconds apart.
std::string other_item_fills(int count, int page, const std::function<std::string(double)>& at, double spacing) {
  std::string body = "[";
  for (int n = count - 1 - page * 200; n >= 0 && n >= count - (page + 1) * 200; --n) {
    body += fmt::format(R"({}{{"id": {}, "item_id": 2, "price": 50, "quantity": 1, "created": "{}", "purchased": "{}"}})",
                        body.size() > 1 ? ", " : "", 1000 + n, at(-100), at(10 + n * spacing));
  }
  return body + "]";
}

TEST_F(DataAccount, AHoldsFillsAreReadOnFromWhereTheLastReadEnded) {
  const double t0 = std::floor(clock_->now());
  const auto at = [&](double seconds) { return format_utc_time(t0 + seconds, "%Y-%m-%dT%H:%M:%S+00:00"); };
  // The account's fills of another item since the click, newest first.
  auto fills = std::make_shared<std::atomic<int>>(450);
  const std::string live = fmt::format(R"([{{"id": 1, "item_id": 1, "price": 100, "quantity": 10, "created": "{}"}},
                                           {{"id": 2, "item_id": 1, "price": 100, "quantity": 10, "created": "{}"}}])",
                                       at(0), at(1));
  serve_buys_only([=](int, int) { return Page{200, live, "1"}; }, [=](int page, int) {
    const int count = fills->load();
    return Page{200, other_item_fills(count, page, at, 1), std::to_string((count + 199) / 200)};
  });
  serve_items(R"([{"id": 1, "name": "Alpha"}, {"id": 2, "name": "Beta"}])");
  const BotOrder order = alpha_held_against_both(t0);
  auto data = make_keyed();
  const auto pages = [&] {
    const std::vector<std::string> asked = seen();
    return std::count_if(asked.begin(), asked.end(),
                         [](const std::string& s) { return s.starts_with("/v2/commerce/transactions/history/buys"); });
  };
  clock_->advance(600);
  ASSERT_TRUE(data->get_live_bot_orders({order}));
  EXPECT_EQ(pages(), 3);
  // The tally's read of the held entry reaches back a little further than
  // the look's: it reads on from the look's read, not the span again.
  ASSERT_TRUE(data->order_fills_at({"Alpha", "buy", 100}, order.placed_at, order.placed_at - 60));
  EXPECT_EQ(pages(), 3);
  for (int look = 1; look <= 3; ++look) {
    *fills += 10;
    clock_->advance(1200);
    ASSERT_TRUE(data->get_live_bot_orders({order}));
    EXPECT_EQ(pages(), 3 + look);
  }
  EXPECT_EQ(data->held_bot_orders().size(), 1u);
  // For hours between two looks (a reprice interval) only readers of a later
  // click ask: the hold's next look still reads on, not its whole span again.
  for (int read = 1; read <= 9; ++read) {
    *fills += 10;
    clock_->advance(1200);
    ASSERT_TRUE(data->order_fills_at({"Beta", "buy", 50}, clock_->now(), clock_->now() - 60));
  }
  const auto before = pages();
  ASSERT_TRUE(data->get_live_bot_orders({order}));
  EXPECT_EQ(pages(), before + 1);
}

// After a start the fills are read whole back to the oldest held click:
// however many pages that is, the read goes on to the end, so a hold whose
// candidates are gone settles instead of waiting on a read cut short.
TEST_F(DataAccount, AHoldSettlesWhateverTheNumberOfPagesBackToItsClick) {
  const double t0 = std::floor(clock_->now());
  const auto at = [&](double seconds) { return format_utc_time(t0 + seconds, "%Y-%m-%dT%H:%M:%S+00:00"); };
  const int count = (DataController::HISTORY_MAX_PAGES + 1) * 200;
  serve_buys_only([](int, int) { return Page{200, "[]", "1"}; }, [=](int page, int) {
    return Page{200, other_item_fills(count, page, at, 0.01), std::to_string((count + 199) / 200)};
  });
  serve_items(R"([{"id": 1, "name": "Alpha"}, {"id": 2, "name": "Beta"}])");
  const BotOrder order = alpha_held_against_both(t0);
  auto data = make_keyed();
  clock_->advance(600);
  ASSERT_TRUE(data->get_live_bot_orders({order}));
  ASSERT_EQ(data->hold_settlements().size(), 1u);
  EXPECT_EQ(data->hold_settlements().front().units, 0);
  EXPECT_TRUE(data->held_bot_orders().empty());
}

// A hold left with one listed order alone (the order that may be its own
// gone where no fill tells it apart) has nothing a later look can tell: it
// ends a day after its click, with none of it booked and the order the
// player's.
struct LoneHoldCase {
  std::string label;
  friend void PrintTo(const LoneHoldCase& c, std::ostream* os) { *os << c.label; }
  double after = 600;
  bool ends = false;
};

class LoneHoldTable : public DataAccount, public testing::WithParamInterface<LoneHoldCase> {};

TEST_P(LoneHoldTable, AHoldOnOneListedOrderAloneEndsADayOn) {
  const LoneHoldCase& c = GetParam();
  const double t0 = std::floor(clock_->now());
  // Beside the order made with the 10 units the bot typed, the player's
  // made a minute after the click.
  serve_two_buys_beside_a_fill(t0, 60);
  // A note left by a stop, held against the first (the player's, made
  // after it, could be its order as well).
  BotOrder order{"Alpha", "buy", 100, 10, t0 - 0.5};
  order.pending = true;
  order.held = true;
  order.held_ids = {1};
  auto data = make_keyed();
  clock_->advance(c.after);
  ASSERT_TRUE(data->get_live_bot_orders({order}));
  ASSERT_EQ(data->hold_settlements().size(), c.ends ? 1u : 0u);
  EXPECT_EQ(data->held_bot_orders().size(), c.ends ? 0u : 1u);
  if (c.ends) {
    EXPECT_EQ(data->hold_settlements().front().units, 0);
    EXPECT_EQ(data->hold_settlements().front().given_up, std::vector<int64_t>{1});
  }
}

INSTANTIATE_TEST_SUITE_P(DataAccount, LoneHoldTable,
                         testing::Values(LoneHoldCase{.label = "a_look_later"},
                                         LoneHoldCase{.label = "an_hour_short_of_a_day", .after = 82800},
                                         LoneHoldCase{.label = "a_day_later", .after = 86400, .ends = true}),
                         [](const auto& info) { return info.param.label; });

// Two records held at one price; the first one's hold ends a day on (its
// one order is left to the player), and the second was held against that
// order and another. With the order left to the player out, one record and
// one order seem one to one, yet the order gone may have been the second's
// own: it stays held, never joined with the one left.
TEST_F(DataAccount, AnOrderLeftToThePlayerKeepsTheOtherRecordsHoldOpen) {
  const double t0 = std::floor(clock_->now());
  serve_two_buys_beside_a_fill(t0, 1);
  BotOrder first{"Alpha", "buy", 100, 10, t0 + 0.5};
  first.held = true;
  first.held_ids = {1};
  BotOrder second{"Alpha", "buy", 100, 10, t0 + 1.5};
  second.held = true;
  second.held_ids = {1, 2};
  auto data = make_keyed();
  clock_->advance(86460);
  const auto got = data->get_live_bot_orders({first, second});
  ASSERT_TRUE(got);
  ASSERT_EQ(data->hold_settlements().size(), 1u);
  EXPECT_EQ(data->hold_settlements().front().given_up, std::vector<int64_t>{1});
  EXPECT_TRUE(got->empty());
  ASSERT_EQ(data->held_bot_orders().size(), 1u);
  EXPECT_EQ(data->held_bot_orders().front().placed_at, second.placed_at);
}

TEST_F(DataAccount, UnreadableOrdersOrNamesFailTheJoin) {
  std::atomic<bool> sells_down{true};
  serve_pages("/v2/commerce/transactions/current/buys",
              [](int, int) { return Page{200, R"([{"item_id": 1, "price": 100, "quantity": 1}])", ""}; });
  serve_pages("/v2/commerce/transactions/current/sells",
              [&](int, int) { return sells_down ? Page{503, "{}", ""} : Page{200, "[]", ""}; });
  serve_items(R"({"text": "down"})", 503);
  auto data = make_keyed();
  const std::vector<BotOrder> tracked = {{"Alpha", "buy", 100, 1, 0}};
  EXPECT_EQ(data->get_live_bot_orders(tracked), std::nullopt);
  EXPECT_THAT(lines().back(), HasSubstr("API Error (commerce/transactions/current/sells, page 0)"));

  // The lists read, the names do not: a failed read, not "no order stands".
  sells_down = false;
  clear_lines();
  EXPECT_EQ(data->get_live_bot_orders(tracked), std::nullopt);
  EXPECT_THAT(lines().back(), HasSubstr("API Error (items): 503 Server Error"));
  EXPECT_EQ(data->get_active_order_names(), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not fetch active buy orders: their item names could not be looked up.");
}

TEST_F(DataAccount, BeatenOrdersByMargin) {
  std::vector<std::string> asked;
  server().Get("/v2/commerce/prices", [&](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.get_param_value("ids"));
    res.set_content(R"([{"id": 1, "buys": {"unit_price": 122}, "sells": {"unit_price": 200}},
                        {"id": 2, "buys": {"unit_price": 121}, "sells": {}},
                        {"id": 3, "buys": {}, "sells": {"unit_price": 47}},
                        {"id": 4, "buys": {}, "sells": {"unit_price": 1}}])",
                    "application/json");
  });
  auto data = make_keyed();
  EXPECT_TRUE(data->find_beaten_orders({}).empty());
  EXPECT_TRUE(asked.empty());
  auto order = [](const char* name, const char* side, int64_t price, int64_t item_id) {
    LiveBotOrder o;
    o.name = name;
    o.side = side;
    o.price = price;
    o.item_id = item_id;
    return o;
  };
  const auto beaten = data->find_beaten_orders({order("Four", "sell", 50, 4), order("One", "buy", 120, 1),
                                                order("Two", "buy", 120, 2), order("Three", "sell", 50, 3),
                                                order("Nine", "buy", 5, 9)});
  EXPECT_THAT(asked, ElementsAre("1,2,3,4,9"));
  ASSERT_EQ(beaten.size(), 3u);
  EXPECT_EQ(beaten[0].order.name, "Four");
  EXPECT_EQ(beaten[0].new_price, 1);
  EXPECT_EQ(beaten[1].gap, 2);
  EXPECT_EQ(beaten[1].new_price, 123);
  EXPECT_EQ(beaten[2].rival, 47);
  EXPECT_EQ(beaten[2].new_price, 46);
  EXPECT_THAT(lines(), ElementsAre("  sell 'Four': ours 50, rival 1 (+49c) -> would re-place at 1",
                                   "  buy 'One': ours 120, rival 122 (+2c) -> would re-place at 123",
                                   "  sell 'Three': ours 50, rival 47 (+3c) -> would re-place at 46"));
}

// The best bid on each item's book that is not the bot's: the bot's open
// units come off the levels at their prices, however the answer splits
// them; an item the answer leaves out is not read.
TEST_F(DataAccount, RivalBidsLeaveTheBotsOwnUnitsOut) {
  std::vector<std::string> asked;
  bool down = false;
  server().Get("/v2/commerce/listings", [&](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.get_param_value("ids"));
    if (down) {
      res.status = 503;
      res.set_content(R"({"text": "down"})", "application/json");
      return;
    }
    res.set_content(R"([{"id": 1, "buys": [{"listings": 2, "unit_price": 1006, "quantity": 40},
                                           {"listings": 1, "unit_price": 1005, "quantity": 60}]},
                        {"id": 2, "buys": [{"unit_price": 500, "quantity": 10}, {"unit_price": 500, "quantity": 3},
                                           {"unit_price": 498, "quantity": 5}]},
                        {"id": 3, "buys": [{"unit_price": 300, "quantity": 10}]},
                        {"id": 4, "buys": [{"unit_price": 200, "quantity": 5}, {"unit_price": 199, "quantity": 1}]}])",
                    "application/json");
  });
  auto data = make_keyed();
  auto order = [](std::int64_t item_id, const char* side, std::int64_t price, std::int64_t quantity,
                  std::optional<std::int64_t> open) {
    LiveBotOrder o;
    o.name = "Item " + std::to_string(item_id);
    o.item_id = item_id;
    o.side = side;
    o.price = price;
    o.quantity = quantity;
    o.live_quantity = open;
    return o;
  };
  const std::vector<LiveBotOrder> own{
      // A rival level with the bot's top order; 19 of the top-up's units filled.
      order(1, "buy", 1006, 20, 20), order(1, "buy", 1005, 79, 60),
      // The bot's 10 and the player's 3 at one price, given apart.
      order(2, "buy", 500, 10, 10),
      // No other bid on the book.
      order(3, "buy", 300, 10, 10),
      // No live units given: the tracked ones stand for them.
      order(4, "buy", 200, 5, 0),
      // Left out of the answer.
      order(5, "buy", 100, 1, 1),
      // A listing has no place in the bids.
      order(6, "sell", 900, 1, 1)};
  const auto rivals = data->read_rival_bids(own);
  ASSERT_TRUE(rivals);
  EXPECT_EQ(*rivals, (std::map<std::int64_t, std::int64_t>{{1, 1006}, {2, 500}, {3, 0}, {4, 199}}));
  EXPECT_THAT(asked, ElementsAre("1,2,3,4,5"));

  down = true;
  EXPECT_EQ(data->read_rival_bids(own), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not fetch the order books of the tracked orders' items.");
  // Nothing to look at, nothing asked.
  asked.clear();
  EXPECT_EQ(data->read_rival_bids({order(6, "sell", 900, 1, 1)}), (std::map<std::int64_t, std::int64_t>{}));
  EXPECT_TRUE(asked.empty());
}

TEST_F(DataAccount, PricesAreAskedInRunsOf200) {
  std::vector<std::string> asked;
  server().Get("/v2/commerce/prices", [&](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.get_param_value("ids"));
    res.status = 404;
    res.set_content("{}", "application/json");
  });
  auto data = make_keyed();
  std::vector<LiveBotOrder> orders(450);
  for (int i = 0; i < 450; ++i) orders[i].item_id = 450 - i;
  EXPECT_TRUE(data->find_beaten_orders(orders).empty());
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].substr(0, 8), "1,2,3,4,");
  EXPECT_EQ(asked[2].substr(asked[2].rfind(',') + 1), "450");
  EXPECT_EQ(lines().back(), "Could not fetch prices for the tracked orders.");
}

}  // namespace
}  // namespace coinwick::test
