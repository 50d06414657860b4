// Order placement on a scripted trade dialog: a small model of the buy and
// sell dialogs (state, price field, quantity, clicks, the error mark) behind
// the screen operations the chains call. Also the Success panel and closing
// the dialog by its Cancel button.

#include <deque>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "numbers_fixture.h"
#include "support/memory_state.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr ScreenPoint kTopRow{700, 400};

// The dialog as the chains see it. Clicking a buyer or seller row selects
// it and shows its price; each copper arrow click moves the price by one,
// except the clicks the spinner swallows.
class DialogUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;
  using UIController::read_max_price;

  bool open = true;
  bool sell = false;
  bool selected = false;
  std::int64_t top_bid = 100;
  std::int64_t lowest_ask = 150;
  std::vector<std::int64_t> sellers{1000};  // lowest first, SELLER_ROW_PITCH apart
  std::int64_t price = 0;
  int unreadable = 0;          // readings of the field that fail
  bool always_unreadable = false;
  std::set<int> swallowed;     // arrow clicks (counted from 1) the spinner ignores
  int arrow_clicks = 0;
  bool quantity_ok = true;
  std::optional<std::int64_t> box_takes;  // the most units the listing quantity box accepts
  bool error_mark = false;
  ScreenPoint error_at{640, 400};  // where the mark shows; the dialog's anchor is (700, 500)
  std::vector<double> click_times;  // when each confirming click went out
  double success_wait = 0;  // seconds the result takes to show
  std::set<std::string> refused;  // click labels the guard refuses
  std::string listing_outcome = "success";
  bool stop_in_success_wait = false;

  std::vector<std::string> clicks;
  int dismiss_calls = 0, close_calls = 0;
  std::vector<std::string> dumps;

  int count(const std::string& label) const { return static_cast<int>(std::count(clicks.begin(), clicks.end(), label)); }

  bool is_trade_window_open(double = 0.85) override { return open; }
  DialogState dialog_state(double = 0.85, std::optional<double> = std::nullopt, bool = false) override {
    if (!open || sell) return std::nullopt;
    return selected ? "place_order" : "buy_instantly";
  }
  DialogState sell_dialog_state(double = 0.85) override {
    if (!open || !sell) return std::nullopt;
    return selected ? "list_item" : "sell_instantly";
  }
  std::optional<ScreenPoint> _dialog_resolve(const std::string& name, bool = false) override {
    static const std::map<std::string, ScreenPoint> targets{{"top_buyer_row", kTopRow},
                                                            {"top_seller_row", kTopRow},
                                                            {"copper_up", {800, 300}},
                                                            {"copper_down", {800, 320}},
                                                            {"confirm_order", {900, 600}}};
    auto it = targets.find(name);
    if (it == targets.end()) return std::nullopt;
    return it->second;
  }
  bool safe_click(int, int y, int = 1, double = 0.15, double = 0.3, const std::string& label = "click") override {
    // A submitting click's note runs at its press: a refused click has none.
    auto note = std::exchange(UIControllerPeer::submit(*this).note, nullptr);
    if (note && !refused.count(label)) note();
    clicks.push_back(label);
    if (refused.count(label)) return false;
    if (label == "place_order" || label == "confirm_listing") click_times.push_back(clock()->now());
    if (label == "top_buyer_row") {
      selected = true;
      price = top_bid;
    } else if (label == "top_seller_row" || label == "seller_row") {
      selected = true;
      price = sellers.at(static_cast<std::size_t>((y - kTopRow.y) / ui_constants::SELLER_ROW_PITCH));
    } else if (label == "copper_up" || label == "copper_down") {
      if (!swallowed.count(++arrow_clicks)) price += label == "copper_up" ? 1 : -1;
    }
    return true;
  }
  std::optional<CoinParts> read_max_price(std::optional<CoinParts> = std::nullopt) override {
    if (always_unreadable) return std::nullopt;
    if (unreadable > 0) {
      --unreadable;
      return std::nullopt;
    }
    return copper_to_gold(selected ? price : lowest_ask);
  }
  bool set_order_quantity(std::int64_t quantity, bool = false) override {
    UIControllerPeer::quantity(*this).last_set = quantity;
    return quantity_ok;
  }
  bool set_listing_quantity(std::int64_t most, std::optional<std::int64_t> = std::nullopt) override {
    UIControllerPeer::quantity(*this).last_set = box_takes ? std::min(most, *box_takes) : most;
    return quantity_ok;
  }
  bool quantity_error_visible() override { return false; }
  std::string _await_listing_result(double = 3.0, double = 0.4) override {
    clock()->sleep(success_wait);
    return listing_outcome;
  }
  std::optional<ScreenPoint> find_element(const std::string& name, double = 0.8,
                                          std::optional<ScreenRegion> region = std::nullopt, bool = true) override {
    if (name != "Error.png" || !error_mark) return std::nullopt;
    if (region && (error_at.x < region->left || error_at.x >= region->right() || error_at.y < region->top ||
                   error_at.y >= region->bottom())) {
      return std::nullopt;
    }
    return error_at;
  }
  bool dismiss_success_dialog(int = 3, double = 0.0) override {
    ++dismiss_calls;
    if (stop_in_success_wait) throw BotStopped("stop");
    return true;
  }
  bool close_trade_window(int = 3) override {
    ++close_calls;
    return true;
  }
  void _dump_panel(const std::string& tag) override { dumps.push_back(tag); }
};

ItemMarketPrice market_at(std::optional<std::int64_t> bid, std::optional<std::int64_t> ask = std::nullopt,
                          std::vector<std::pair<std::int64_t, std::int64_t>> levels = {}) {
  ItemMarketPrice m;
  m.highest_buy = bid;
  m.lowest_sell = ask;
  m.sell_levels = std::move(levels);
  return m;
}

class OrdersTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    fresh();
  }
  // A new controller on a new dialog.
  void fresh() {
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<DialogUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    UIControllerPeer::dialog(*ui).anchor = ScreenPoint{700, 500};
    ui->last_order_unit = ui->last_order_total = ui->last_order_quantity = -1;
  }
  std::unique_ptr<DialogUi> ui;
};

TEST_F(OrdersTest, MoneyAndMarketChecks) {
  EXPECT_EQ(UIController::_copper_text(std::nullopt), "0g 0s 0c");
  EXPECT_EQ(UIController::_copper_text(120005), "12g 0s 5c");
  EXPECT_EQ(UIController::_copper_text(1234567), "123g 45s 67c");
  struct Case {
    std::optional<std::int64_t> best_bid;
    std::int64_t screen_bid;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{240, 245, true},
                                         {240, 250, false},
                                         {10000, 10200, true},
                                         {10000, 10201, false},
                                         {std::nullopt, 100, false}}) {
    bool got = false;
    const std::string out = printed([&] { got = ui->bid_matches_market(c.screen_bid, market_at(c.best_bid)); });
    EXPECT_EQ(got, c.matches) << c.screen_bid;
    if (c.screen_bid == 10201) {
      EXPECT_EQ(out, "Top bid 1g 2s 1c vs market 1g 0s 0c (allowed +/-200c).\n");
    }
  }
  std::optional<std::int64_t> api;
  EXPECT_EQ(printed([&] { api = UIControllerPeer::_api_price_copper(*ui, std::nullopt); }), "");
  EXPECT_FALSE(api);
  EXPECT_EQ(printed([&] { api = UIControllerPeer::_api_price_copper(*ui, market_at(std::nullopt)); }),
            "No standing buy orders to undercut for this item.\n");
  EXPECT_FALSE(api);
}

TEST_F(OrdersTest, BuyChainTable) {
  struct Case {
    std::string name = "";
    UIController::BuyOrderRequest request = {};
    std::int64_t market_bid = 100;
    int unreadable = 0;
    bool always_unreadable = false;
    bool placed = false;
    std::optional<std::int64_t> unit = std::nullopt;  // the order placed
    std::optional<int> arrow_clicks = std::nullopt;
    std::optional<int> row_clicks = std::nullopt;
    std::string line = "";
  };
  const std::vector<Case> cases{
      {.name = "target above the top bid", .request = {.target_copper = 101}, .placed = false,
       .line = "Not placing 'None' at 0g 1s 1c: the top bid is 0g 1s 0c right now."},
      {.name = "target equal without allow_equal", .request = {.target_copper = 100}, .placed = false,
       .line = "Not placing"},
      {.name = "target equal with allow_equal", .request = {.target_copper = 100, .allow_equal = true},
       .placed = true, .unit = 100, .arrow_clicks = 0, .line = "Bid set to 0g 1s 0c (+0c)"},
      {.name = "target 15 below", .request = {.target_copper = 85}, .placed = true, .unit = 85,
       .arrow_clicks = 15, .line = "Bid set to 0g 0s 85c (-15c)"},
      {.name = "target 16 below", .request = {.target_copper = 84}, .placed = false, .line = "Not placing"},
      {.name = "three steps up", .request = {.steps = 3}, .placed = true, .unit = 103, .arrow_clicks = 3,
       .line = "(+3c)"},
      {.name = "total equal to the ceiling", .request = {.quantity = 2, .max_order_copper = 202}, .placed = true,
       .unit = 101},
      {.name = "one copper over the ceiling", .request = {.quantity = 2, .max_order_copper = 201},
       .placed = false,
       .line = "Refusing to order: 2 x 0g 1s 1c = 0g 2s 2c exceeds the spending ceiling of 0g 2s 1c."},
      {.name = "top bid not the market's", .request = {.item_name = "Silk"}, .market_bid = 200, .placed = false,
       .line = "Refusing to order: the open item's top bid 0g 1s 0c does not match the market for 'Silk'."},
      {.name = "field unreadable three times: the API's bid", .request = {}, .unreadable = 3,
       .placed = true, .unit = 101, .row_clicks = 4,
       .line = "Price field unreadable (attempt 3/3); re-selecting the row."},
      {.name = "field never readable", .request = {}, .always_unreadable = true, .placed = false,
       .line = "Price field still unreadable after stepping"},
  };
  for (const Case& c : cases) {
    fresh();
    ui->unreadable = c.unreadable;
    ui->always_unreadable = c.always_unreadable;
    UIController::BuyOrderRequest request = c.request;
    request.market = market_at(c.market_bid);
    bool placed = !c.placed;
    const std::string out = printed([&] { placed = ui->place_buy_order_undercut(request); });
    EXPECT_EQ(placed, c.placed) << c.name << "\n" << out;
    EXPECT_THAT(out, HasSubstr(c.line)) << c.name;
    EXPECT_EQ(ui->count("place_order"), c.placed ? 1 : 0) << c.name;
    if (c.unit) {
      EXPECT_EQ(ui->last_order_unit, *c.unit) << c.name;
      EXPECT_EQ(ui->last_order_total, *c.unit * request.quantity) << c.name;
    } else {
      EXPECT_EQ(ui->last_order_unit, -1) << c.name;
    }
    if (c.arrow_clicks) {
      EXPECT_EQ(ui->count("copper_up") + ui->count("copper_down"), *c.arrow_clicks) << c.name;
    }
    if (c.row_clicks) {
      EXPECT_EQ(ui->count("top_buyer_row"), *c.row_clicks) << c.name;
    }
  }
}

TEST_F(OrdersTest, WrongItemSavesThePanelAndSetsTheRefusal) {
  printed([&] { ui->place_buy_order_undercut({.market = market_at(200)}); });
  EXPECT_EQ(ui->last_refusal, std::optional<std::string>("wrong_item"));
  EXPECT_EQ(ui->dumps, std::vector<std::string>{"wrong_item"});
}

TEST_F(OrdersTest, LiveAskBelowTheFlipsNeedRefuses) {
  ui->lowest_ask = 140;
  std::string out = printed([&] {
    EXPECT_FALSE(ui->place_buy_order_undercut({.item_name = "Silk", .market = market_at(100), .min_live_ask = 141}));
  });
  EXPECT_EQ(ui->last_refusal, std::optional<std::string>("live_ask"));
  EXPECT_EQ(ui->last_live_ask, std::optional<std::int64_t>(140));
  EXPECT_THAT(out, HasSubstr("the lowest seller is 0g 1s 40c right now (the API said 0g 0s 0c)"));
  EXPECT_TRUE(ui->clicks.empty());

  // A live ask of exactly the least that pays is enough.
  fresh();
  ui->lowest_ask = 141;
  out = printed([&] {
    EXPECT_TRUE(ui->place_buy_order_undercut({.item_name = "Silk", .market = market_at(100), .min_live_ask = 141}));
  });
  EXPECT_FALSE(ui->last_refusal) << out;
  EXPECT_EQ(ui->last_live_ask, std::optional<std::int64_t>(141));
  EXPECT_EQ(ui->last_order_unit, 101);
}

TEST_F(OrdersTest, DriftOfPlaceBuyOrderAt) {
  for (const auto& [bid, placed] : std::vector<std::pair<std::int64_t, bool>>{{204, true}, {205, false}}) {
    fresh();
    ui->top_bid = bid;
    bool got = !placed;
    const std::string out = printed(
        [&] { got = ui->place_buy_order_at({.item_name = "Silk", .price = 200, .market = market_at(bid)}); });
    EXPECT_EQ(got, placed) << bid << out;
    if (!placed) {
      EXPECT_EQ(out, "Top bid for 'Silk' moved to 0g 2s 5c since it was checked; not chasing it this pass.\n");
    } else {
      EXPECT_EQ(ui->last_order_unit, bid + 1);
    }
  }
}

TEST_F(OrdersTest, RefusedSubmitClickIsNotReportedAsPlaced) {
  ui->refused = {"place_order"};
  bool placed = true;
  const std::string out = printed([&] { placed = ui->place_buy_order_undercut({.market = market_at(100)}); });
  EXPECT_FALSE(placed);
  EXPECT_THAT(out, Not(HasSubstr("Buy order placed")));
  EXPECT_EQ(ui->last_order_unit, -1);
  EXPECT_EQ(ui->placements, 0);
  EXPECT_EQ(ui->dismiss_calls, 0);
}

TEST_F(OrdersTest, ErrorMarkAndDryRunLeaveTheResultFields) {
  ui->error_mark = true;
  std::string out = printed([&] { EXPECT_FALSE(ui->place_buy_order_undercut({.market = market_at(100)})); });
  EXPECT_THAT(out, HasSubstr("Game reported an error placing the order."));
  fresh();
  out = printed([&] { EXPECT_TRUE(ui->place_buy_order_undercut({.submit = false, .market = market_at(100)})); });
  EXPECT_THAT(out, HasSubstr("Dry run; order for 1 not submitted."));
  EXPECT_EQ(ui->count("place_order"), 0);
  EXPECT_EQ(ui->last_order_unit, -1);
}

// The game draws its error mark inside the trade dialog; a mark elsewhere on
// screen (another window's, an old one) says nothing of the order just
// submitted, which the game may well have taken.
TEST_F(OrdersTest, AnErrorMarkOutsideTheDialogDoesNotRefuseTheOrder) {
  struct Case {
    ScreenPoint mark;
    bool placed;
  };
  for (const Case& c : std::vector<Case>{{{640, 400}, false}, {{1800, 100}, true}, {{700, 990}, true}}) {
    for (const bool sell : {false, true}) {
      fresh();
      ui->sell = sell;
      ui->error_mark = true;
      ui->error_at = c.mark;
      bool placed = false;
      const std::string out = printed([&] {
        placed = sell ? ui->list_item_undercut({.quantity = 2}) : ui->place_buy_order_undercut({.market = market_at(100)});
      });
      EXPECT_EQ(placed, c.placed) << c.mark.x << "," << c.mark.y << (sell ? " listing" : " order");
      EXPECT_EQ(ui->placements, c.placed ? 1 : 0);
      EXPECT_EQ(out.find("Game reported an error") == std::string::npos, c.placed) << out;
    }
  }
}

// A submit that shows neither the Success panel nor an error may or may not
// have placed anything: it is not reported, counted or filled in as placed.
TEST_F(OrdersTest, ASubmitWithoutSuccessOrErrorIsNotReportedAsPlaced) {
  for (const bool sell : {false, true}) {
    fresh();
    ui->sell = sell;
    ui->listing_outcome = "unconfirmed";
    bool placed = true;
    const std::string out = printed([&] {
      placed = sell ? ui->list_item_undercut({.quantity = 2}) : ui->place_buy_order_undercut({.market = market_at(100)});
    });
    EXPECT_FALSE(placed);
    EXPECT_TRUE(ui->last_unconfirmed);
    EXPECT_EQ(ui->placements, 0);
    EXPECT_EQ(ui->last_order_unit, -1);
    EXPECT_THAT(out, HasSubstr(sell ? "the listing of 2 x 0g 9s 99c stays unconfirmed until the account's listings show it."
                                    : "the order of 1 x 0g 1s 1c stays unconfirmed until the account's orders show it."));
    EXPECT_THAT(out, Not(HasSubstr(sell ? "for sale" : "Buy order placed")));
  }
  // The next submit that succeeds clears the mark.
  ui->listing_outcome = "success";
  printed([&] { EXPECT_TRUE(ui->list_item_undercut({.quantity = 2})); });
  EXPECT_FALSE(ui->last_unconfirmed);
}

// The order's time is its confirming click's, however long the Success
// panel (a pause, a guard's wait) kept the call from returning.
TEST_F(OrdersTest, AnOrdersTimeIsItsConfirmingClick) {
  for (const bool sell : {false, true}) {
    fresh();
    ui->sell = sell;
    ui->success_wait = 1200;
    printed([&] {
      EXPECT_TRUE(sell ? ui->list_item_undercut({.quantity = 2}) : ui->place_buy_order_undercut({.market = market_at(100)}));
    });
    ASSERT_EQ(ui->click_times.size(), 1u);
    EXPECT_EQ(ui->last_order_at, ui->click_times[0]);
    EXPECT_GE(clock->now() - ui->last_order_at, 1200);
  }
}

TEST_F(OrdersTest, StopDuringTheSuccessWaitKeepsTheAcceptedOrderBooked) {
  ui->stop_in_success_wait = true;
  printed([&] { EXPECT_THROW(ui->place_buy_order_undercut({.quantity = 3, .market = market_at(100)}), BotStopped); });
  EXPECT_EQ(ui->placements, 1);
  EXPECT_EQ(ui->last_order_unit, 101);
  EXPECT_EQ(ui->last_order_quantity, 3);
  EXPECT_EQ(ui->last_order_total, 303);

  fresh();
  ui->sell = true;
  ui->stop_in_success_wait = true;
  printed([&] { EXPECT_THROW(ui->list_item_undercut({.quantity = 2}), BotStopped); });
  EXPECT_EQ(ui->placements, 1);
  EXPECT_EQ(ui->last_order_unit, 999);
  EXPECT_EQ(ui->last_order_quantity, 2);
}

TEST_F(OrdersTest, TheSubmitNoteComesJustBeforeTheConfirmingClick) {
  struct Note {
    std::int64_t unit, quantity;
    int confirms_before;
  };
  std::vector<Note> notes;
  const auto note_with = [&](const char* confirm) {
    return [&, confirm](std::int64_t unit, std::int64_t quantity) {
      notes.push_back({unit, quantity, ui->count(confirm)});
    };
  };
  printed([&] {
    EXPECT_TRUE(ui->place_buy_order_undercut(
        {.steps = 2, .quantity = 3, .market = market_at(100), .before_submit = note_with("place_order")}));
  });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ((std::tuple{notes[0].unit, notes[0].quantity, notes[0].confirms_before}), (std::tuple{102, 3, 0}));
  EXPECT_EQ(ui->count("place_order"), 1);

  // Refused before the click, or a dry run: no note.
  for (const UIController::BuyOrderRequest& request :
       {UIController::BuyOrderRequest{.quantity = 2, .max_order_copper = 201},
        UIController::BuyOrderRequest{.submit = false}}) {
    fresh();
    notes.clear();
    UIController::BuyOrderRequest r = request;
    r.market = market_at(100);
    r.before_submit = note_with("place_order");
    printed([&] { ui->place_buy_order_undercut(r); });
    EXPECT_TRUE(notes.empty());
  }

  // The guards refuse the confirming click itself: no note.
  for (const bool sell : {false, true}) {
    fresh();
    notes.clear();
    ui->sell = sell;
    ui->refused = {"place_order", "confirm_listing"};
    printed([&] {
      EXPECT_FALSE(sell ? ui->list_item_undercut({.quantity = 2, .before_submit = note_with("confirm_listing")})
                        : ui->place_buy_order_undercut({.market = market_at(100), .before_submit = note_with("place_order")}));
    });
    EXPECT_TRUE(notes.empty());
  }

  // A note that cannot be written stops the placement before its click.
  fresh();
  printed([&] {
    EXPECT_THROW(ui->place_buy_order_at({.item_name = "Silk", .price = 101, .market = market_at(100),
                                         .before_submit = [](std::int64_t, std::int64_t) { throw IoError("disk full"); }}),
                 IoError);
  });
  EXPECT_EQ(ui->count("place_order"), 0);

  // A listing notes the price the spinner reached, not the one asked for,
  // and the quantity set.
  fresh();
  notes.clear();
  ui->sell = true;
  ui->sellers = {1000};
  ui->swallowed = {3, 4};
  printed([&] {
    EXPECT_TRUE(ui->list_item_undercut(
        {.steps = 3, .quantity = 4, .allow_fewer = true, .before_submit = note_with("confirm_listing")}));
  });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ((std::tuple{notes[0].unit, notes[0].quantity, notes[0].confirms_before}), (std::tuple{998, 4, 0}));
  EXPECT_EQ(ui->last_order_unit, 998);

  // The box took fewer units than asked: the units it shows are noted and booked.
  fresh();
  notes.clear();
  ui->sell = true;
  ui->box_takes = 3;
  const std::string out = printed([&] {
    EXPECT_TRUE(ui->list_item_undercut({.quantity = 5, .allow_fewer = true, .before_submit = note_with("confirm_listing")}));
  });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].quantity, 3);
  EXPECT_EQ(ui->last_order_quantity, 3);
  EXPECT_THAT(out, HasSubstr("Listed 3 x 0g 9s 99c for sale."));
}

TEST_F(OrdersTest, ListingMarketCheckOfTheWorkedExample) {
  struct Case {
    std::int64_t reading;
    std::optional<std::int64_t> floor;
    bool listed;
    std::optional<std::string> moved_line;
  };
  const std::vector<Case> cases{
      {10150, std::nullopt, true, std::nullopt},
      {10200, std::nullopt, true, std::nullopt},  // exactly the slack off: the API's price holds
      {12500, std::nullopt, true, "The lowest seller moved to 1g 25s 0c"},  // exactly the drift allowed
      {10900, std::nullopt, true, "The lowest seller moved to 1g 9s 0c (the API still says 1g 0s 0c; it lags)."},
      {9500, 1000, true, "The lowest seller moved to 0g 95s 0c"},
      {9500, std::nullopt, false, std::nullopt},
      {9500, 0, false, std::nullopt},  // a floor of 0 is none
      {13000, std::nullopt, false, std::nullopt},
      {7000, 1000, false, std::nullopt},
  };
  for (const Case& c : cases) {
    fresh();
    ui->sell = true;
    ui->sellers = {c.reading};
    bool listed = !c.listed;
    const std::string out = printed([&] {
      listed = ui->list_item_undercut({.market = market_at(std::nullopt, 10000), .min_unit_copper = c.floor});
    });
    EXPECT_EQ(listed, c.listed) << c.reading << out;
    if (c.moved_line) {
      EXPECT_THAT(out, HasSubstr(*c.moved_line)) << c.reading;
    }
    if (!c.moved_line) {
      EXPECT_THAT(out, Not(HasSubstr("moved to"))) << c.reading;
    }
    if (!c.listed) {
      EXPECT_THAT(out, HasSubstr("Refusing to list: the field shows")) << c.reading;
      EXPECT_EQ(ui->count("confirm_listing"), 0);
    } else {
      EXPECT_EQ(ui->last_order_unit, c.reading - 1);
      EXPECT_EQ(ui->close_calls, 1);
    }
  }
}

TEST_F(OrdersTest, ListingSpinnerFloorAndSecondRow) {
  // The spinner swallows one of three clicks: one more click reaches the target.
  ui->sell = true;
  ui->sellers = {1000};
  ui->swallowed = {1};
  std::string out = printed([&] { EXPECT_TRUE(ui->list_item_undercut({.steps = 3})); });
  EXPECT_EQ(ui->count("copper_down"), 4);
  EXPECT_EQ(ui->last_order_unit, 997);
  EXPECT_THAT(out, HasSubstr("Listing price set to 0g 9s 97c (-3c)"));

  // Still lagging after the extra click: listed at the smaller undercut.
  fresh();
  ui->sell = true;
  ui->swallowed = {1, 2, 4};
  out = printed([&] { EXPECT_TRUE(ui->list_item_undercut({.steps = 3})); });
  EXPECT_THAT(out, HasSubstr("Undercut is 2c instead of 3c (the copper spinner would not go further)."));
  EXPECT_EQ(ui->last_order_unit, 998);

  // The arrow did not move at all.
  fresh();
  ui->sell = true;
  ui->swallowed = {1};
  out = printed([&] { EXPECT_FALSE(ui->list_item_undercut({})); });
  EXPECT_THAT(out, HasSubstr("Price went (0, 10, 0) -> (0, 10, 0), expected -1c. Aborting."));

  // A floor equal to the price lists; one copper lower holds the item.
  fresh();
  ui->sell = true;
  ui->sellers = {1001};
  printed([&] { EXPECT_TRUE(ui->list_item_undercut({.min_unit_copper = 1000})); });
  EXPECT_EQ(ui->last_order_unit, 1000);
  fresh();
  ui->sell = true;
  ui->sellers = {1000};
  out = printed([&] { EXPECT_FALSE(ui->list_item_undercut({.min_unit_copper = 1000})); });
  EXPECT_THAT(out, HasSubstr("Not listing: 0g 9s 99c would return 0g 8s 49c after fees, below the 0g 8s 50c paid."));
  EXPECT_EQ(ui->last_listing_error, std::optional<std::string>("below_cost"));
  EXPECT_EQ(ui->count("copper_down"), 0);

  // A second-seller row that does not match the market falls back to the lowest.
  fresh();
  ui->sell = true;
  ui->sellers = {500, 531};
  out = printed([&] {
    EXPECT_TRUE(ui->list_item_undercut({.market = market_at(std::nullopt, 500, {{500, 1}, {520, 4}}),
                                        .seller_row = 1}));
  });
  EXPECT_THAT(out, HasSubstr("The second seller row reads 0g 5s 31c, not 0g 5s 20c; listing under the lowest "
                             "seller instead."));
  EXPECT_EQ(ui->clicks.front(), "seller_row");
  EXPECT_EQ(ui->last_order_unit, 499);

  // Within the slack the second row is used.
  fresh();
  ui->sell = true;
  ui->sellers = {500, 530};
  out = printed([&] {
    EXPECT_TRUE(ui->list_item_undercut({.market = market_at(std::nullopt, 500, {{500, 1}, {520, 4}}),
                                        .seller_row = 1}));
  });
  EXPECT_THAT(out, HasSubstr("Matched second seller at 0g 5s 30c"));
  EXPECT_EQ(ui->last_order_unit, 529);

  // A second row the market does not list: the lowest row is read and undercut.
  fresh();
  ui->sell = true;
  ui->sellers = {500, 530};
  out = printed([&] {
    EXPECT_TRUE(ui->list_item_undercut({.market = market_at(std::nullopt, 500, {{500, 1}}), .seller_row = 1}));
  });
  EXPECT_EQ(ui->clicks.front(), "top_seller_row");
  EXPECT_EQ(ui->count("seller_row"), 0);
  EXPECT_THAT(out, HasSubstr("Matched lowest seller at 0g 5s 0c"));
  EXPECT_EQ(ui->last_order_unit, 499);
}

// The caller's check at the price the dialog will place sizes the order:
// fewer units go in, within the ceiling at that price; none refuses it
// before any step or click.
TEST_F(OrdersTest, ThePriceCheckSizesTheOrderAtThePriceOnScreen) {
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  const auto fewer = [&](std::int64_t unit, std::int64_t quantity) {
    asked.emplace_back(unit, quantity);
    return quantity - 1;
  };
  printed([&] {
    EXPECT_TRUE(ui->place_buy_order_undercut(
        {.steps = 2, .quantity = 3, .market = market_at(100), .max_order_copper = 204, .price_check = fewer}));
  });
  EXPECT_EQ(asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{102, 3}}));
  EXPECT_EQ(ui->last_order_quantity, 2);
  EXPECT_EQ(ui->last_order_total, 204);

  fresh();
  printed([&] {
    EXPECT_FALSE(ui->place_buy_order_undercut(
        {.steps = 2, .quantity = 3, .market = market_at(100), .price_check = [](std::int64_t, std::int64_t) {
           return std::int64_t{0};
         }}));
  });
  EXPECT_EQ(ui->count("copper_up"), 0);
  EXPECT_EQ(ui->count("place_order"), 0);
  EXPECT_EQ(ui->placements, 0);
}

// The lowest seller is the bot's own listing: more units join it at its
// price instead of stepping under it; any other seller is undercut.
TEST_F(OrdersTest, ListingJoinsTheBotsOwnListingInsteadOfUndercuttingIt) {
  const struct {
    std::vector<std::int64_t> own;
    std::int64_t unit;
    int clicks;
  } cases[] = {{{1000}, 1000, 0}, {{985, 1000}, 1000, 0}, {{1005}, 997, 3}, {{}, 997, 3}};
  for (const auto& c : cases) {
    fresh();
    ui->sell = true;
    ui->sellers = {1000};
    const std::string out = printed([&] { EXPECT_TRUE(ui->list_item_undercut({.steps = 3, .own_prices = c.own})); });
    EXPECT_EQ(ui->last_order_unit, c.unit) << out;
    EXPECT_EQ(ui->count("copper_down"), c.clicks);
    EXPECT_EQ(out.find("The bot's own listing stands at 0g 10s 0c; listing at its price, not under it.") !=
                  std::string::npos,
              c.clicks == 0);
  }
}

TEST_F(OrdersTest, ListingRefusedByTheGameKeepsTheFields) {
  ui->sell = true;
  ui->listing_outcome = "error";
  std::string out = printed([&] { EXPECT_FALSE(ui->list_item_undercut({.quantity = 4})); });
  EXPECT_THAT(out, HasSubstr("The game refused the listing of 4; the quantity has to be rechecked."));
  EXPECT_EQ(ui->last_listing_error, std::optional<std::string>("quantity"));
  EXPECT_EQ(ui->last_order_unit, -1);
  EXPECT_EQ(ui->placements, 0);
}

// ---- Success panel and closing ----------------------------------------------

class PanelUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;
  std::optional<bool> green;  // none: the real colour test
  bool _is_green_panel(int bx, int by) override { return green ? *green : NumbersUi::_is_green_panel(bx, by); }

  // The trade dialog, open until `closes_after` Cancel clicks.
  bool dialog = false;
  int closes_after = 1;
  std::vector<std::string> clicks;
  std::vector<std::string> dumps;
  bool is_trade_window_open(double = 0.85) override {
    if (closes_at && clock()->monotonic() >= *closes_at) dialog = false;
    if (dialog) UIControllerPeer::dialog(*this).anchor = ScreenPoint{700, 500};
    return dialog;
  }
  std::optional<ScreenPoint> _dialog_resolve(const std::string&, bool = false) override { return std::nullopt; }
  // The game carries a Cancel click out this many seconds late.
  double lag = 0;
  std::optional<double> closes_at;
  bool safe_click(int, int, int = 1, double = 0.15, double = 0.3, const std::string& label = "click") override {
    clicks.push_back(label);
    if (label.rfind("dialog_cancel", 0) == 0 && --closes_after == 0) {
      if (lag > 0) {
        closes_at = clock()->monotonic() + lag;
      } else {
        dialog = false;
      }
    }
    return true;
  }
  void _dump_panel(const std::string& tag) override { dumps.push_back(tag); }
};

class PanelTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    o.state = &store;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<PanelUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    ui->tabs["home.png"] = {500, 100};
    ui->centres["OkButton.png"] = {700, 450};
  }
  MemoryStateStore store;
  std::unique_ptr<PanelUi> ui;
};

TEST_F(PanelTest, CloseButtonScoresAndTheGreenLead) {
  struct Case {
    double score;
    std::optional<bool> green;
    std::vector<std::string> words;
    bool found;
  };
  const std::vector<Case> cases{
      {0.85, false, {}, true},             // strong enough alone
      {0.84, false, {}, false},            // weak, neither green nor titled
      {0.75, true, {}, true},              // at the floor and green
      {0.74, true, {}, false},             // below the floor
      {0.80, false, {"Success!"}, true},   // punctuation folds away
      {0.80, false, {"Listed for", "sale."}, true},
      {0.80, false, {"Purchase failed"}, false},
  };
  for (const Case& c : cases) {
    ui->scores["OkButton.png"] = {c.score};
    ui->green = c.green;
    ui->lines.clear();
    for (const auto& w : c.words) ui->lines.push_back(OcrLine{w, {}});
    UIControllerPeer::success(*ui).spot_cache = std::vector<UIController::SuccessSpot>{};
    std::optional<ScreenPoint> found;
    printed([&] { found = ui->find_success_close(true); });
    EXPECT_EQ(found.has_value(), c.found) << c.score;
  }

  // The colour test on the screen itself: a lead of exactly 10 is green.
  ui->green.reset();
  for (const auto& [g, green] : std::vector<std::pair<int, bool>>{{110, true}, {109, false}}) {
    cv::Mat strip(24, 400, CV_8UC3, cv::Scalar(100, g, 100));
    show(strip, 500, 360);
    show(strip, 500, 490);
    EXPECT_EQ(UIControllerPeer::_is_green_panel(*ui, 700, 450), green) << g;
  }
}

TEST_F(PanelTest, SpotsAreLearnedFromTheWholeWindowOnly) {
  ui->scores["OkButton.png"] = {0.9};
  std::string out = printed([&] { ui->find_success_close(true); });
  EXPECT_EQ(out, "Success panel seen at (200, 350) from the Home tab; remembered.\n");
  EXPECT_EQ(store.values["success_spots"], Json::parse("[[200, 350]]"));
  // Within 10 pixels on both axes: nothing new.
  ui->centres["OkButton.png"] = {710, 440};
  EXPECT_EQ(printed([&] { ui->find_success_close(true); }), "");
  // At a remembered spot: found, never learned again.
  EXPECT_EQ(printed([&] { EXPECT_TRUE(ui->find_success_close()); }), "");
  // A fifth distinct spot pushes out the oldest.
  for (int i = 1; i <= 4; ++i) {
    ui->centres["OkButton.png"] = {700 + 50 * i, 450};
    printed([&] { ui->find_success_close(true); });
  }
  EXPECT_EQ(store.values["success_spots"], Json::parse("[[250, 350], [300, 350], [350, 350], [400, 350]]"));

  // A new controller starts from the stored spots; an entry of another shape is skipped.
  store.values["success_spots"] = Json::parse(R"([[200, 350], [1, 2, 3], "x"])");
  UIController::Options o = options(true, false);
  o.ocr_engine = ocr;
  o.state = &store;
  ::testing::internal::CaptureStdout();
  PanelUi next(plat, clock, o);
  ::testing::internal::GetCapturedStdout();
  next.tabs["home.png"] = {500, 100};
  next.centres["OkButton.png"] = {700, 450};
  next.scores["OkButton.png"] = {0.9};
  EXPECT_EQ(printed([&] { EXPECT_TRUE(next.find_success_close()); }), "");
  EXPECT_EQ(UIControllerPeer::success(next).spot_cache,
            (std::optional<std::vector<UIController::SuccessSpot>>{{{200, 350}}}));
}

TEST_F(PanelTest, DismissWaitsAndReportsAPanelThatStays) {
  std::string out = printed([&] { EXPECT_TRUE(ui->dismiss_success_dialog(3, 4.0)); });
  EXPECT_EQ(out, "No Success panel appeared within 4s of submitting.\n");
  EXPECT_FALSE(UIControllerPeer::success(*ui).dismissed);

  ui->scores["OkButton.png"] = {0.9};
  out = printed([&] { EXPECT_FALSE(ui->dismiss_success_dialog()); });
  EXPECT_THAT(out, HasSubstr("Dismissing success dialog via Close at (700, 450)"));
  EXPECT_THAT(out, HasSubstr("Success dialog is still on screen."));
  EXPECT_EQ(std::count(ui->clicks.begin(), ui->clicks.end(), "success_close"), 3);
  EXPECT_TRUE(UIControllerPeer::success(*ui).dismissed);
}

TEST_F(PanelTest, ADialogBelievedClosedIsStillLookedForAndCancelled) {
  // One missed recognition marked it closed while it stayed up: the next
  // item would have been taken to be this one.
  UIControllerPeer::dialog(*ui).open = false;
  ui->dialog = true;
  ui->cancel_hits = {{0.9, {720, 510}, {}}};
  const std::string out = printed([&] { EXPECT_TRUE(ui->close_trade_window()); });
  EXPECT_THAT(out, HasSubstr("Closing trade window via Cancel at (720, 510) (attempt 1/3)"));
  EXPECT_EQ(ui->clicks, std::vector<std::string>{"dialog_cancel"});
  EXPECT_FALSE(ui->dialog);
}

TEST_F(PanelTest, ACancelClickIsWaitedOnBeforeTheNextOne) {
  // The game carries the first click out 2 s late: the close waits for the
  // dialog to go instead of clicking again.
  UIControllerPeer::dialog(*ui).open = std::nullopt;
  ui->dialog = true;
  ui->lag = 2.0;
  ui->cancel_hits = {{0.9, {720, 510}, {}}};
  const std::string out = printed([&] { EXPECT_TRUE(ui->close_trade_window()); });
  EXPECT_EQ(ui->clicks, std::vector<std::string>{"dialog_cancel"});
  EXPECT_THAT(out, Not(HasSubstr("still open")));
  EXPECT_EQ(UIControllerPeer::dialog(*ui).open, std::optional<bool>(false));
}

TEST_F(PanelTest, ClosingTheTradeDialog) {
  // Known closed and nothing on screen: no click.
  UIControllerPeer::dialog(*ui).open = false;
  EXPECT_TRUE(ui->close_trade_window());
  EXPECT_TRUE(ui->clicks.empty());

  // Open: the nearest Cancel right of the anchor is clicked.
  UIControllerPeer::dialog(*ui).open = std::nullopt;
  ui->dialog = true;
  ui->cancel_hits = {{0.9, {700, 500}, {}}, {0.9, {760, 500}, {}}, {0.9, {720, 510}, {}}};
  std::string out = printed([&] { EXPECT_TRUE(ui->close_trade_window()); });
  EXPECT_THAT(out, HasSubstr("Closing trade window via Cancel at (720, 510) (attempt 1/3)"));
  EXPECT_EQ(UIControllerPeer::dialog(*ui).open, std::optional<bool>(false));

  // Zero attempts: straight to the stuck line, the screenshot and one retry.
  UIControllerPeer::dialog(*ui).open = std::nullopt;
  ui->dialog = true;
  ui->closes_after = 1;
  ui->clicks.clear();
  out = printed([&] { EXPECT_TRUE(ui->close_trade_window(0)); });
  EXPECT_THAT(out, HasSubstr("Trade window is still open after clicking Cancel."));
  EXPECT_THAT(out, HasSubstr("The trade window closed on the retry."));
  EXPECT_EQ(ui->clicks, std::vector<std::string>{"dialog_cancel_retry"});
  EXPECT_EQ(ui->dumps, std::vector<std::string>{"dialog_stuck"});

  // No Cancel to be found: left open, never Escape.
  UIControllerPeer::dialog(*ui).open = std::nullopt;
  ui->dialog = true;
  ui->cancel_hits = {{0.9, {690, 500}, {}}};
  out = printed([&] { EXPECT_FALSE(ui->close_trade_window()); });
  EXPECT_THAT(out, HasSubstr("Cannot locate Cancel; leaving the dialog open"));
  for (const auto& e : desktop->input_log_text()) EXPECT_THAT(e, Not(HasSubstr("key"))) << e;
}

}  // namespace
}  // namespace coinwick::test
