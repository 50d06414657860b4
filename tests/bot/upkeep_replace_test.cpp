// Re-placing a buy order on the scripted trading post: the price the order
// goes in at is the screen's, and the gate and the budget hold there; a
// cancel that the list cannot show as done is not booked.

#include <fstream>

#include "upkeep_fixture.h"
#include "support/bot_controller_peer.h"

namespace coinwick::test {
namespace {

using ReplaceBook = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The web API shows the item's top bid at `bid` (a rival's), five minutes
// behind the game, whose top bid is `screen`. Each road re-places Silk Scrap
// at the API's bid + 1, so the dialog puts the order in at the screen's + 1.
struct ReplaceCase {
  std::string label;
  friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }
  std::string road;  // "reprice", "relist" or "top_earner"
  std::int64_t bid = 10000;
  std::int64_t ask = 18000;
  std::int64_t screen = 10000;
  std::int64_t units = 5;  // the bot's cancelled order, or the relist
  std::optional<std::int64_t> placed_at = std::nullopt;  // none: refused
  std::string line;
  std::optional<std::int64_t> placed_units = std::nullopt;
  std::string config = R"({"market_volume": {"enabled": false}})";
};

class ReplaceAtScreenPrice : public UpkeepTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceAtScreenPrice, TheGateAndTheBudgetHoldAtThePricePlaced) {
  const ReplaceCase& c = GetParam();
  model.add_item({.id = SILK, .name = "Silk Scrap", .bids = {{c.bid, 5000}}, .asks = {{c.ask, 5000}}});
  build_upkeep(c.config);
  model.set_wallet(500 * GOLD);
  if (c.road == "reprice") {
    bot_buy(SILK, "Silk Scrap", c.bid - 2, c.units);
  } else if (c.road == "relist") {
    bot->state->add_pending_relist("Silk Scrap", static_cast<double>(c.units), static_cast<double>(c.bid - 2));
  } else {
    // Silk Scrap sold well this week: the top-earner road adds an order.
    const std::string t = format_utc_time(clock->now() - 7200, "%Y-%m-%dT%H:%M:%S+00:00");
    const std::string s = format_utc_time(clock->now() - 3600, "%Y-%m-%dT%H:%M:%S+00:00");
    std::ofstream tally(folder / "data" / "money_tally.log");
    tally << "completed\tside\tqty\titem\tunit_c\ttotal_c\tfees_c\tnet_c\n";
    for (int i = 0; i < 2; ++i) tally << t << "\tbuy\t1\tSilk Scrap\t" << c.bid << "\t" << c.bid << "\t0\t-" << c.bid << "\n";
    for (int i = 0; i < 2; ++i) {
      tally << s << "\tsell\t1\tSilk Scrap\t" << c.ask << "\t" << c.ask << "\t" << c.ask * 15 / 100 << "\t"
            << c.ask * 85 / 100 << "\n";
    }
  }
  web.lag = 300;
  clock->advance(600);
  if (c.screen != c.bid) model.rival(SILK, "buy", c.screen, 5);
  const std::int64_t wallet_before = model.wallet();

  if (c.road == "reprice") {
    bot->run_reprice_cycle(std::nullopt);
  } else if (c.road == "relist") {
    BotControllerPeer::_retry_pending_relists(*bot);
  } else {
    bot->run_topearner_cycle();
  }
  EXPECT_TRUE(printed(c.line)) << c.line;
  const ReplaceBook book = account_buys(SILK);
  EXPECT_EQ(tracked_buys("Silk Scrap"), book);
  if (!c.placed_at) {
    EXPECT_TRUE(book.empty());
    EXPECT_EQ(ui->placements, 0);
    // Nothing is spent: what a cancel freed stays with the player.
    EXPECT_EQ(model.wallet() + model.web_view()["delivery"]["coins"].get<std::int64_t>(),
              wallet_before + (c.road == "reprice" ? (c.bid - 2) * c.units : 0));
    // A cancelled order keeps its way back; the relist counts the try.
    if (c.road != "top_earner") {
      const auto relist = relist_of("Silk Scrap");
      ASSERT_TRUE(relist);
      EXPECT_EQ(relist->quantity, c.units);
      EXPECT_EQ(relist->attempts, c.road == "relist" ? 1 : 0);
    }
  } else {
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book.front().first, *c.placed_at);
    if (c.placed_units) {
      EXPECT_EQ(book.front().second, *c.placed_units);
    }
    EXPECT_FALSE(relist_of("Silk Scrap"));
  }
}

constexpr const char* GATE_FAILS =
    "Refusing to re-place 'Silk Scrap' at 1g 2s 1c (the top bid on screen): after fees and the price buffer it "
    "returns 42% (< 45%).";

INSTANTIATE_TEST_SUITE_P(
    Upkeep, ReplaceAtScreenPrice,
    testing::Values(
        // Returns 45 % at 1g 0s 1c, 42 % at 1g 2s 1c (45 % needed).
        ReplaceCase{.label = "reprice_gate", .road = "reprice", .screen = 10200, .line = GATE_FAILS},
        ReplaceCase{.label = "relist_gate", .road = "relist", .screen = 10200, .line = GATE_FAILS},
        ReplaceCase{.label = "top_earner_gate", .road = "top_earner", .screen = 10200, .line = GATE_FAILS},
        // 99 sized at 0g 10s 1c fill the 10g budget; at 0g 10s 16c they pass
        // it: the cancelled order comes back with what the budget buys there.
        ReplaceCase{.label = "reprice_budget", .road = "reprice", .bid = 1000, .ask = 2500, .screen = 1015,
                    .units = 99, .placed_at = 1016,
                    .line = "'Silk Scrap': 99 x 0g 10s 16c (the top bid on screen) = 10g 5s 84c is more than its 10g "
                            "0s 0c order budget; re-placing 98 instead.",
                    .placed_units = 98},
        // A move of 2c on a budget the order filled to the copper.
        ReplaceCase{.label = "reprice_two_copper", .road = "reprice", .bid = 1000, .ask = 2500, .screen = 1002,
                    .units = 99, .placed_at = 1003,
                    .line = "'Silk Scrap': 99 x 0g 10s 3c (the top bid on screen) = 9g 92s 97c is more than its 9g "
                            "90s 99c order budget; re-placing 98 instead.",
                    .placed_units = 98,
                    .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 9.9099})"},
        ReplaceCase{.label = "relist_two_copper", .road = "relist", .bid = 1000, .ask = 2500, .screen = 1002,
                    .units = 99, .placed_at = 1003,
                    .line = "'Silk Scrap': 99 x 0g 10s 3c (the top bid on screen) = 9g 92s 97c is more than its 9g "
                            "90s 99c order budget; re-placing 98 instead.",
                    .placed_units = 98,
                    .config = R"({"market_volume": {"enabled": false}, "order_budget_gold": 9.9099})"},
        ReplaceCase{.label = "reprice_same_bid", .road = "reprice", .placed_at = 10001,
                    .line = "Re-placed 'Silk Scrap': 5 x 1g 0s 1c."},
        ReplaceCase{.label = "relist_same_bid", .road = "relist", .placed_at = 10001,
                    .line = "Re-placed 'Silk Scrap': 5 x 1g 0s 1c."},
        ReplaceCase{.label = "top_earner_same_bid", .road = "top_earner", .placed_at = 10001,
                    .line = "Top earners: 1 order(s) placed."}),
    [](const auto& info) { return info.param.label; });

// My Transactions shows the account's orders, and the bot's cancels run the
// screen's own road over them: a row whose cancel is confirmed is gone from
// the next look unless the click did not take. Then `stuck_item`'s row
// reads with no name, or (with `list_lost`) the list cannot be read at all.
class TransactionsUi : public UpkeepUi {
 public:
  using UpkeepUi::UpkeepUi;
  std::string stuck_item;
  bool list_lost = false;

  bool cancel_transaction(const std::string& item_name, const std::string& side, std::int64_t price_copper,
                          std::int64_t same_side_orders, bool all_ours = false) override {
    calls.push_back("cancel_transaction");
    confirmed_ = false;
    const bool done = UIController::cancel_transaction(item_name, side, price_copper, same_side_orders, all_ours);
    confirmed_ = false;
    return done;
  }
  bool is_tab_active(const std::string& tab_name, double = 0.9) override {
    return active_tab == std::optional<std::string>(tab_name);
  }
  bool search_transactions(const std::string&, const std::optional<std::string>& = std::nullopt) override {
    return open;
  }
  std::optional<ScreenPoint> tab_slot(const std::string& tab_name, double confidence = 0.9) override {
    if (confirmed_ && list_lost) {
      clock()->sleep(0.5);  // each look for the list takes its time
      return std::nullopt;
    }
    return TradingPostUi::tab_slot(tab_name, confidence);
  }
  std::vector<TransactionRow> transaction_rows(const std::optional<std::string>& item_name,
                                               const std::optional<std::string>&) override {
    // A look at the list takes its time.
    clock()->sleep(0.5);
    std::vector<TransactionRow> rows;
    for (const TpOrder& order : orders_of(item_name.value_or(""))) {
      TransactionRow row;
      row.type = order.side;
      row.confirmed = true;
      row.y = 300 + 30 * static_cast<int>(rows.size());
      row.cancel = ScreenPoint{1500, row.y};
      const bool unread = confirmed_ && item_name == stuck_item;
      row.name = unread ? "" : *item_name;
      row.score = unread ? 0.0 : 1.0;
      rows.push_back(row);
    }
    return rows;
  }
  bool cancel_order_at(const ScreenPoint& at, const std::string& = "confirm.png", double = 3.0, double = 0.3,
                       int = 2) override {
    const std::vector<TpOrder> rows = orders_of(searched_item_);
    const auto index = static_cast<std::size_t>((at.y - 300) / 30);
    confirmed_ = true;
    if (searched_item_ != stuck_item && index < rows.size()) model.cancel(rows[index].id);
    return true;
  }
  void _dump_transactions(const std::string&) override {}

 private:
  std::vector<TpOrder> orders_of(const std::string& name) {
    searched_item_ = name;
    std::vector<TpOrder> out;
    const auto item = model.item_named(name);
    for (const TpOrder& order : model.orders()) {
      if (item && order.item_id == item->id) out.push_back(order);
    }
    return out;
  }
  bool confirmed_ = false;
  std::string searched_item_;
};

struct ScreenCancelCase {
  std::string label;
  friend void PrintTo(const ScreenCancelCase& c, std::ostream* os) { *os << c.label; }
  bool stuck = false;  // Glob of Ectoplasm's cancel does not show as done
  bool list_lost = false;
  std::string line;
  ReplaceBook ecto;
  ReplaceBook silk;  // the next item of the pass
};

class ScreenCancelTable : public UpkeepTest, public testing::WithParamInterface<ScreenCancelCase> {
 protected:
  std::shared_ptr<TradingPostUi> make_ui(const UIController::Options& options) override {
    return std::make_shared<TransactionsUi>(plat, clock, options, model);
  }
  TransactionsUi& transactions() { return static_cast<TransactionsUi&>(*ui); }
};

TEST_P(ScreenCancelTable, ACancelTheListDoesNotShowAsDoneIsNotBooked) {
  const ScreenCancelCase& c = GetParam();
  build_upkeep();
  bot_buy(ECTO, "Glob of Ectoplasm", 1000, 20);
  bot_buy(SILK, "Silk Scrap", 1000, 10);
  model.rival(ECTO, "buy", 1002, 20);
  model.rival(SILK, "buy", 1002, 20);
  model.set_wallet(500 * GOLD);
  if (c.stuck) transactions().stuck_item = "Glob of Ectoplasm";
  transactions().list_lost = c.list_lost;

  bot->run_reprice_cycle(std::nullopt);
  EXPECT_TRUE(printed(c.line)) << c.line;
  EXPECT_EQ(account_buys(ECTO), c.ecto);
  EXPECT_EQ(tracked_buys("Glob of Ectoplasm"), c.ecto);
  EXPECT_EQ(account_buys(SILK), c.silk);
  const auto ends = journal_ends();
  EXPECT_EQ(std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.first == "Glob of Ectoplasm"; }),
            c.stuck ? 0 : 1);
  EXPECT_FALSE(relist_of("Glob of Ectoplasm"));
}

INSTANTIATE_TEST_SUITE_P(
    Upkeep, ScreenCancelTable,
    testing::Values(
        ScreenCancelCase{.label = "rows_gone", .line = "Reprice cycle complete: 2 order(s) re-placed.",
                         .ecto = {{1003, 20}}, .silk = {{1003, 10}}},
        // The order still stands with its name unread: it counts as standing.
        ScreenCancelCase{.label = "name_unread", .stuck = true,
                         .line = "Could not cancel the 'Glob of Ectoplasm' buy order; leaving it.",
                         .ecto = {{1000, 20}}, .silk = {{1003, 10}}},
        // No look at the list after the confirm: no answer, and the pass stops.
        ScreenCancelCase{.label = "list_unreadable", .stuck = true, .list_lost = true,
                         .line = "Stopping the reprice pass after the cancel alarm.", .ecto = {{1000, 20}},
                         .silk = {{1000, 10}}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace coinwick::test
