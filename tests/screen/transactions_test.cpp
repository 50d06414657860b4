// My Transactions on a scripted list: the side filter, the search field, the
// row verdicts, the two-click Cancel and Confirm, and the roads of
// cancelling a buy order.

#include <deque>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "numbers_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr ScreenPoint kTransactionsHome{900, 120};

class TransUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;

  std::vector<std::string> clicks;
  std::set<std::string> refused;
  bool safe_click(int, int, int = 1, double = 0.15, double = 0.3, const std::string& label = "click") override {
    clicks.push_back(label);
    return !refused.count(label);
  }
  int count(const std::string& label) const { return static_cast<int>(std::count(clicks.begin(), clicks.end(), label)); }

  // ---- side filter: small-text readings by region top, queued ----
  std::deque<std::string> entry_texts, chip_texts;
  std::deque<std::pair<int, int>> type_counts;
  std::string _read_small_text(const ScreenRegion& region) override {
    auto& queue = region.height == 32 ? entry_texts : chip_texts;
    if (queue.empty()) return "";
    std::string text = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return text;
  }
  std::pair<int, int> _type_column_counts() override {
    if (type_counts.empty()) return {0, 0};
    auto counts = type_counts.front();
    if (type_counts.size() > 1) type_counts.pop_front();
    return counts;
  }
  std::vector<std::string> dumps;
  void _dump_panel(const std::string& tag) override { dumps.push_back(tag); }
  void _dump_transactions(const std::string& label) override { dumps.push_back("trans_" + label); }

  // ---- search field ----
  std::deque<std::optional<ScreenPoint>> boxes;
  std::optional<ScreenPoint> _find_trans_searchbox() override {
    if (boxes.empty()) return std::nullopt;
    auto box = boxes.front();
    if (boxes.size() > 1) boxes.pop_front();
    return box;
  }
  std::vector<std::string> typed;
  bool type_into_searchbox(const std::string& text, double = 0.12, std::optional<ScreenRegion> = std::nullopt) override {
    typed.push_back(text);
    return true;
  }

  // ---- cancelling: rows per look, queued; the last repeats ----
  std::optional<bool> searched_ok;  // none: the real search
  int clears = 0;
  std::optional<bool> clear_ok;     // none: the real clearing
  std::deque<std::vector<TransactionRow>> looks;
  std::deque<bool> cancel_results;
  bool stop_in_cancel = false;
  bool is_tab_active(const std::string&, double = 0.9) override { return true; }
  bool search_transactions(const std::string& item,
                           const std::optional<std::string>& side = std::nullopt) override {
    return searched_ok ? *searched_ok : NumbersUi::search_transactions(item, side);
  }
  bool clear_transactions_search() override {
    ++clears;
    return clear_ok ? *clear_ok : NumbersUi::clear_transactions_search();
  }
  std::vector<TransactionRow> transaction_rows(const std::optional<std::string>&,
                                               const std::optional<std::string>&) override {
    if (looks.empty()) return {};
    auto rows = looks.front();
    if (looks.size() > 1) looks.pop_front();
    return rows;
  }
  std::vector<ScreenPoint> cancelled_at;
  std::function<void()> on_cancel;
  bool cancel_order_at(const ScreenPoint& at, const std::string& = "confirm.png", double = 3.0, double = 0.3,
                       int = 2) override {
    if (stop_in_cancel) throw BotStopped("stop");
    cancelled_at.push_back(at);
    if (on_cancel) on_cancel();
    if (cancel_results.empty()) return true;
    bool ok = cancel_results.front();
    cancel_results.pop_front();
    return ok;
  }
};

class TransTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    fresh();
  }
  // A new controller on a new list.
  void fresh() {
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<TransUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    ui->tabs["home.png"] = kTransactionsHome;
  }
  std::unique_ptr<TransUi> ui;
};

TransactionRow row(int y, std::optional<std::string> type, bool confirmed, std::string name, double score) {
  TransactionRow r;
  r.type = std::move(type);
  r.confirmed = confirmed;
  r.type_detail = "template buy 0.93/sell 0.41, ocr ['Buying']";
  r.y = y;
  r.cancel = {kTransactionsHome.x + 520, y};
  r.name = std::move(name);
  r.score = score;
  return r;
}

TEST_F(TransTest, SideFilterTable) {
  struct Case {
    std::string name;
    std::vector<std::string> entry = {"buying"};
    std::vector<std::string> chip = {""};
    std::vector<std::pair<int, int>> counts = {};
    bool confirmed = false;
    std::string line = "";
    int entry_clicks = 0;
    std::optional<double> pause_scale = std::nullopt;
  };
  const std::vector<Case> cases{
      {.name = "the label names the side", .chip = {"buying"}, .confirmed = true,
       .line = "Confirmed: the list's filter shows 'Buying'.", .entry_clicks = 1},
      {.name = "rows prove it", .counts = {{3, 0}}, .confirmed = true,
       .line = "Confirmed from the rows: 3 'Buying' row(s), no 'Selling' rows.", .entry_clicks = 1},
      {.name = "both words: the rows decide", .chip = {"buying selling"}, .counts = {{2, 1}},
       .line = "(1 'Selling' row(s); filter label read as 'buying selling')", .entry_clicks = 2},
      {.name = "an empty list", .line = "(an empty list and an unreadable filter label; filter label read as '')",
       .entry_clicks = 2},
      {.name = "the filter still reads Selling", .chip = {"selling"},
       .line = "(the filter still reads 'Selling'; filter label read as 'selling')", .entry_clicks = 2},
      {.name = "group collapsed and stays so", .entry = {""},
       .line = "Could not find 'Buying' under Current Transactions; not touching any order."},
      // A look each second: the fourth is at the settle time and the last of
      // the first click, so the label is seen only after clicking again.
      {.name = "the label shows only after the settle time", .chip = {"", "", "", "", "buying"}, .confirmed = true,
       .line = "Confirmed: the list's filter shows 'Buying'.", .entry_clicks = 2, .pause_scale = 1.25},
  };
  const double scale = ui->input->settings().pause_scale();
  for (const Case& c : cases) {
    fresh();
    ui->input->settings().set_pause_scale(c.pause_scale.value_or(scale));
    ui->entry_texts.assign(c.entry.begin(), c.entry.end());
    ui->chip_texts.assign(c.chip.begin(), c.chip.end());
    ui->type_counts.assign(c.counts.begin(), c.counts.end());
    bool ok = !c.confirmed;
    const std::string out = printed([&] { ok = ui->select_transactions_side("buy"); });
    EXPECT_EQ(ok, c.confirmed) << c.name << out;
    EXPECT_THAT(out, HasSubstr(c.line)) << c.name;
    EXPECT_EQ(ui->count("transactions_buy"), c.entry_clicks) << c.name;
    EXPECT_EQ(ui->dumps.size(), !c.confirmed && c.entry_clicks ? 1u : 0u) << c.name;
  }
  ui->input->settings().set_pause_scale(scale);
  fresh();
  EXPECT_EQ(printed([&] { EXPECT_FALSE(ui->select_transactions_side("both")); }), "");
  EXPECT_TRUE(ui->clicks.empty());
}

// The type column read in every small-text variant, one queued reading each.
class TypeColumnUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;
  std::deque<std::vector<std::string>> per_variant;
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion> = std::nullopt, std::optional<RgbImage> = std::nullopt,
                                       const std::string& = "otsu_inv", int = 6) override {
    if (per_variant.empty()) return {};
    OcrLine line;
    for (const std::string& w : per_variant.front()) line.words.push_back(OcrWord{w});
    per_variant.pop_front();
    return {line};
  }
  std::pair<int, int> counts() { return _type_column_counts(); }
};

TEST_F(TransTest, TheTypeColumnKeepsTheFirstOfEquallyFullReadings) {
  UIController::Options o = options(true, false);
  o.ocr_engine = ocr;
  ::testing::internal::CaptureStdout();
  TypeColumnUi column(plat, clock, o);
  ::testing::internal::GetCapturedStdout();
  column.tabs["home.png"] = kTransactionsHome;
  column.per_variant = {{"Buying", "Buying"}, {"Buying", "Selling"}};
  EXPECT_EQ(column.counts(), (std::pair<int, int>{2, 0}));
}

TEST_F(TransTest, SearchFieldMustStayWithinSixPixels) {
  for (const auto& [shift, typed] : std::vector<std::pair<int, bool>>{{6, true}, {7, false}}) {
    fresh();
    ui->boxes = {ScreenPoint{665, 192}, ScreenPoint{665 + shift, 192}};
    ui->looks = {{row(380, "buy", true, "Mithril Ore - Rich", 1.0)}};
    bool ok = !typed;
    const std::string out = printed([&] { ok = ui->search_transactions("Mithril Ore \u2014 Rich"); });
    EXPECT_EQ(ok, typed) << shift;
    EXPECT_EQ(ui->typed.size(), typed ? 1u : 0u) << shift;
    if (typed) {
      EXPECT_EQ(ui->typed.front(), "Mithril Ore - Rich");
    }
    if (!typed) {
      EXPECT_THAT(out, HasSubstr("Search field moved or was covered after the click; typing nothing."));
    }
  }
  // Up or down, the same six pixels.
  for (const auto& [shift, typed] : std::vector<std::pair<int, bool>>{{6, true}, {7, false}}) {
    fresh();
    ui->boxes = {ScreenPoint{665, 192}, ScreenPoint{665, 192 - shift}};
    ui->looks = {{row(380, "buy", true, "Mithril Ore - Rich", 1.0)}};
    printed([&] { EXPECT_EQ(ui->search_transactions("Mithril Ore - Rich"), typed) << shift; });
    EXPECT_EQ(ui->typed.size(), typed ? 1u : 0u) << shift;
  }
  // Not found, and clearing it refused: nothing typed, no second look.
  fresh();
  ui->clear_ok = false;
  const std::string out = printed([&] { EXPECT_FALSE(ui->search_transactions("Silk")); });
  EXPECT_THAT(out, HasSubstr("Transactions search field not found; typing nothing."));
  EXPECT_TRUE(ui->clicks.empty());
}

TEST_F(TransTest, AFilterThatListsNothingIsRetriedWithTheNamesWordsAlone) {
  ui->boxes = {ScreenPoint{665, 192}};
  ui->clear_ok = true;
  ui->looks = {{}, {row(380, "buy", true, "Recipe: Mithril (Rare)", 1.0)}};
  bool ok = false;
  const std::string out = printed([&] { ok = ui->search_transactions("Recipe: Mithril (Rare)"); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(ui->typed, (std::vector<std::string>{"Recipe: Mithril (Rare)", "Recipe Mithril Rare"}));
  EXPECT_THAT(out, HasSubstr("No transactions listed for 'Recipe: Mithril (Rare)'; retrying with 'Recipe Mithril "
                             "Rare'."));
  EXPECT_EQ(ui->clears, 1);

  // Rows listed, or a name of words alone: typed once.
  for (const std::string name : {"Recipe: Mithril (Rare)", "Mithril Ore"}) {
    fresh();
    ui->boxes = {ScreenPoint{665, 192}};
    ui->looks = {{name == "Mithril Ore" ? std::vector<TransactionRow>{} : std::vector<TransactionRow>{row(380, "buy", true, name, 1.0)}}};
    printed([&] { EXPECT_TRUE(ui->search_transactions(name)); });
    EXPECT_EQ(ui->typed, (std::vector<std::string>{name})) << name;
  }
}

TEST_F(TransTest, ConfirmStateTable) {
  struct Case {
    std::optional<double> confirm, cancel;
    std::optional<std::string> state;
  };
  const std::vector<Case> cases{
      {0.95, 0.80, "armed"}, {0.95, 0.88, std::nullopt},       {0.90, 0.90, "plain"},
      {0.50, 0.79, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
      {0.93, 0.50, "armed"},       {0.50, 0.80, "plain"},
  };
  for (const Case& c : cases) {
    ui->scores.clear();
    if (c.confirm) ui->scores["confirm.png"] = {*c.confirm};
    if (c.cancel) ui->scores["cancel.png"] = {*c.cancel};
    const ConfirmState got = UIControllerPeer::_confirm_state(*ui, 700, 400);
    EXPECT_EQ(got.state, c.state) << c.confirm.value_or(0) << "/" << c.cancel.value_or(0);
    EXPECT_EQ(got.center.has_value(), c.state.has_value());
    EXPECT_DOUBLE_EQ(got.confirm_score, c.confirm.value_or(0.0));
  }
}

TEST_F(TransTest, TransTypeTable) {
  struct Case {
    std::string text;
    std::optional<std::string> type;
  };
  for (const Case& c : std::vector<Case>{{"Buying", "buy"},
                                         {"Buy ing", "buy"},
                                         {"Buv1ng", "buy"},
                                         {"Selling", "sell"},
                                         {"selIing", "sell"},
                                         {"8uying", "buy"},
                                         {"Sclling", "sell"},
                                         {"ing", std::nullopt},
                                         {"...", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(UIControllerPeer::_trans_type(c.text), c.type) << c.text;
  }
  // A name cell's words are split at blanks: a count read after the name
  // is passed over as a word of its own.
  EXPECT_EQ(UIControllerPeer::_trans_name_score("silk scrap", "Silk Scrap 250"), 1.0);
}

TEST_F(TransTest, NearNamedRowIsNeverCancelledAsTheBots) {
  ui->searched_ok = true;
  ui->clear_ok = true;
  ui->looks = {{row(300, "buy", true, "Blue Lanterns", 0.96)}};
  std::string out = printed([&] { EXPECT_FALSE(ui->cancel_transaction("Blue Lantern", "buy", 120, 1)); });
  EXPECT_THAT(out, HasSubstr("Expected 1 confirmed 'Blue Lantern' buy row(s), found 0; not cancelling anything."));
  EXPECT_TRUE(ui->cancelled_at.empty());

  // Beside the bot's exactly named row the near one stays, and the cancel is
  // seen as that one row gone.
  fresh();
  ui->searched_ok = true;
  ui->clear_ok = true;
  ui->looks = {{row(300, "buy", true, "Blue Lanterns", 0.96), row(330, "buy", true, "Blue Lantern", 1.0)},
               {row(300, "buy", true, "Blue Lanterns", 0.96)}};
  out = printed([&] { EXPECT_TRUE(ui->cancel_transaction("Blue Lantern", "buy", 120, 1)); });
  ASSERT_EQ(ui->cancelled_at.size(), 1u);
  EXPECT_EQ(ui->cancelled_at.front().y, 330);
  EXPECT_THAT(out, HasSubstr("'Blue Lantern' buy order cancelled."));
}

TEST_F(TransTest, CancelRoads) {
  struct Case {
    std::string name;
    std::vector<std::vector<TransactionRow>> looks = {};
    std::int64_t orders = 1;
    bool all_ours = false;
    std::deque<bool> cancel_results = {};
    bool result = false;
    int cancels = 0;
    std::string line = "";
    std::optional<std::string> dump = std::nullopt;
    bool alarm = false;
    std::string unsaid = "";
    std::optional<double> pause_scale = std::nullopt;
  };
  const auto buy = [](int y) { return row(y, "buy", true, "Silk", 1.0); };
  const auto listing = [](int y) { return row(y, "sell", true, "Silk", 1.0); };
  const std::vector<Case> cases{
      {.name = "one order", .looks = {{buy(300)}, {}}, .result = true, .cancels = 1,
       .line = "Cancelling buy order for 'Silk' at 0g 1s 20c (row y=300, read as 'Silk', score 1.00"},
      {.name = "two confirmed rows for one expected", .looks = {{buy(300), buy(330)}},
       .line = "Expected 1 confirmed 'Silk' buy row(s), found 2", .dump = "trans_nomatch"},
      {.name = "empty list", .looks = {{}}, .line = "   (no Cancel buttons visible - did the search return nothing?)",
       .dump = "trans_nomatch"},
      {.name = "an unconfirmed row of the item", .looks = {{buy(300), row(330, std::nullopt, false, "Silk", 1.0)}},
       .line = "it might be the sell order, so nothing is cancelled. Rows read:", .dump = "trans_type_unsure"},
      {.name = "the alarm beats a gone buy row", .looks = {{buy(300), listing(330)}, {}}, .cancels = 1,
       .line = "ALARM: a 'Silk' listing disappeared together with the cancel (1 before, 0 after).",
       .dump = "trans_alarm_other_side", .alarm = true},
      {.name = "a listing beside it stays", .looks = {{buy(300), listing(330)}, {listing(300)}}, .result = true,
       .cancels = 1, .line = "Note: 'Silk' also has 1 listing(s) on screen"},
      {.name = "an unconfirmed buy row still stands", .looks = {{buy(300)}, {row(300, "buy", false, "Silk", 1.0)}},
       .cancels = 1, .line = "The 'Silk' row is still listed after confirming the cancel.",
       .dump = "trans_still_listed"},
      // A look that could not read the order's name is no sign that it went.
      {.name = "a buy row whose name was not read still stands",
       .looks = {{buy(300)}, {row(300, "buy", true, "", 0.0)}}, .cancels = 1,
       .line = "The 'Silk' row is still listed after confirming the cancel.", .dump = "trans_still_listed"},
      {.name = "an unread row of no type still stands",
       .looks = {{buy(300)}, {row(300, std::nullopt, false, "", 0.0)}}, .cancels = 1,
       .line = "The 'Silk' row is still listed after confirming the cancel.", .dump = "trans_still_listed"},
      {.name = "an unread listing is no sign of the buy row",
       .looks = {{buy(300)}, {row(300, "sell", true, "", 0.0)}}, .result = true, .cancels = 1,
       .line = "'Silk' buy order cancelled."},
      {.name = "three of the bot's, the second fails",
       .looks = {{buy(300), buy(330), buy(360)}, {buy(300), buy(330)}, {buy(300), buy(330)}},
       .orders = 3, .all_ours = true, .cancel_results = {true, false}, .cancels = 2,
       .line = "Stopped with 2 of the 3 'Silk' orders still standing.", .dump = "trans_confirm_failed"},
      // Nothing was cancelled, so nothing "still stands" of the run.
      {.name = "three of the bot's, the first fails", .looks = {{buy(300), buy(330), buy(360)}},
       .orders = 3, .all_ours = true, .cancel_results = {false}, .cancels = 1,
       .line = "Cancelling buy order for 'Silk'", .dump = "trans_confirm_failed", .unsaid = "Stopped with"},
      {.name = "two of the bot's, both go",
       .looks = {{buy(300), buy(330)}, {buy(300)}, {buy(300)}, {}},
       .orders = 2, .all_ours = true, .cancel_results = {true, true}, .result = true, .cancels = 2,
       .line = "cancelling all 2"},
      {.name = "the API's orders not all the bot's", .orders = 2,
       .line = "The API lists 2 'Silk' buy orders and not all are the bot's"},
      // A look each second after the confirm: the fifth is at the deadline
      // and the last, so the row gone a second later is not seen.
      {.name = "the look at the deadline is the last",
       .looks = {{buy(300)}, {buy(300)}, {buy(300)}, {buy(300)}, {buy(300)}, {buy(300)}, {}}, .cancels = 1,
       .line = "The 'Silk' row is still listed after confirming the cancel.", .dump = "trans_still_listed",
       .pause_scale = 1.25},
  };
  const double scale = ui->input->settings().pause_scale();
  for (const Case& c : cases) {
    fresh();
    ui->input->settings().set_pause_scale(c.pause_scale.value_or(scale));
    ui->searched_ok = true;
    ui->clear_ok = true;
    ui->looks.assign(c.looks.begin(), c.looks.end());
    ui->cancel_results = c.cancel_results;
    bool ok = !c.result;
    const std::string out = printed([&] { ok = ui->cancel_transaction("Silk", "buy", 120, c.orders, c.all_ours); });
    EXPECT_EQ(ok, c.result) << c.name << out;
    EXPECT_THAT(out, HasSubstr(c.line)) << c.name;
    if (!c.unsaid.empty()) {
      EXPECT_THAT(out, Not(HasSubstr(c.unsaid))) << c.name;
    }
    EXPECT_EQ(static_cast<int>(ui->cancelled_at.size()), c.cancels) << c.name;
    if (c.dump) {
      EXPECT_EQ(ui->dumps, std::vector<std::string>{*c.dump}) << c.name;
    }
    EXPECT_EQ(ui->cancel_alarm, c.alarm) << c.name;
    EXPECT_EQ(ui->clears, c.looks.empty() ? 0 : 1) << c.name;
  }
  fresh();
  EXPECT_FALSE(ui->cancel_transaction("Silk", "sell", 120, 1));
  EXPECT_EQ(ui->clears, 0);
}

TEST_F(TransTest, AListThatCannotBeReadAfterTheConfirmIsNoCancel) {
  ui->searched_ok = true;
  ui->clear_ok = true;
  ui->looks = {{row(300, "buy", true, "Silk", 1.0)}, {}};
  ui->cancel_results = {true};
  // The confirm goes through, then the tab's place is lost with the list.
  ui->on_cancel = [&] { ui->tabs.erase("home.png"); };
  bool ok = true;
  const std::string out = printed([&] { ok = ui->cancel_transaction("Silk", "buy", 120, 1); });
  EXPECT_FALSE(ok);
  EXPECT_THAT(out, HasSubstr("Could not read the transactions list after confirming the cancel of 'Silk'; the order "
                             "counts as standing. Stopping cancels for this pass."));
  EXPECT_THAT(out, Not(HasSubstr("buy order cancelled.")));
  EXPECT_TRUE(ui->cancel_alarm);

  // A look each second: the fifth is at the deadline and the last. A list
  // back by then shows the row gone; one back half a second later is not
  // looked at.
  const double scale = ui->input->settings().pause_scale();
  for (const double back_after : {4.5, 5.5}) {
    const bool in_time = back_after < 5.0;
    fresh();
    ui->input->settings().set_pause_scale(1.25);
    ui->searched_ok = true;
    ui->clear_ok = true;
    ui->looks = {{row(300, "buy", true, "Silk", 1.0)}, {}};
    ui->on_cancel = [&] {
      ui->tabs.erase("home.png");
      clock->after(back_after, [&] { ui->tabs["home.png"] = kTransactionsHome; });
    };
    const std::string later = printed([&] { ok = ui->cancel_transaction("Silk", "buy", 120, 1); });
    EXPECT_EQ(ok, in_time) << back_after << later;
    EXPECT_EQ(ui->cancel_alarm, !in_time) << back_after;
  }
  ui->input->settings().set_pause_scale(scale);
}

TEST_F(TransTest, OnlyARowOfTheWantedTypeEndsTheWait) {
  ui->looks = {{row(300, std::nullopt, false, "Silk", 1.0)}, {row(300, "buy", false, "Silk", 0.5)}};
  const auto rows = ui->wait_for_transaction_rows("Silk", "buy");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().type, std::optional<std::string>("buy"));

  // Nor does a row of the type whose name did not match at all.
  ui->looks = {{row(300, "buy", true, "Vial of Blood", 0.0)}, {row(300, "buy", true, "Silk", 1.0)}};
  const auto named = ui->wait_for_transaction_rows("Silk", "buy");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named.front().name, "Silk");

  // The last look is the one at the deadline itself: the list found then is
  // the answer, however it reads a moment later.
  const TransactionRow unsettled = row(300, std::nullopt, false, "Silk", 1.0);
  ui->looks = {{unsettled}, {unsettled}, {unsettled}, {row(300, "buy", true, "Silk", 1.0)}};
  const double scale = ui->input->settings().pause_scale();
  ui->input->settings().set_pause_scale(1.0);
  const auto late = ui->wait_for_transaction_rows("Silk", "buy", 1.0, 0.5);
  ui->input->settings().set_pause_scale(scale);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_FALSE(late.front().type.has_value());
}

TEST_F(TransTest, SearchFieldIsClearedAfterAnExceptionButNotAfterAFreeze) {
  for (const bool tripped : {false, true}) {
    fresh();
    ui->searched_ok = true;
    ui->clear_ok = true;
    ui->stop_in_cancel = true;
    UIControllerPeer::watch(*ui).tripped = tripped;
    ui->looks = {{row(300, "buy", true, "Silk", 1.0)}};
    printed([&] { EXPECT_THROW(ui->cancel_transaction("Silk", "buy", 120, 1), BotStopped); });
    EXPECT_EQ(ui->clears, tripped ? 0 : 1) << tripped;
  }
}

TEST_F(TransTest, CancelOrderAtClicksAgainOnlyOnAPlainFace) {
  // Plain until Cancel has been clicked twice, then armed.
  class FaceUi : public TransUi {
   public:
    using TransUi::TransUi;
    ConfirmState plain{"plain", ScreenPoint{700, 400}, 0.5, 0.9};
    ConfirmState armed{"armed", ScreenPoint{702, 401}, 0.95, 0.3};
    ConfirmState _confirm_state(int, int, const std::string& = "confirm.png") override {
      return count("cancel") >= 2 ? armed : plain;
    }
    bool cancel_order_at(const ScreenPoint& at, const std::string& t = "confirm.png", double timeout = 3.0,
                         double poll = 0.3, int attempts = 2) override {
      return UIController::cancel_order_at(at, t, timeout, poll, attempts);
    }
    std::optional<cv::Mat> _load_template(const std::string&) override { return cv::Mat(4, 4, CV_8UC1); }
  };
  UIController::Options o = options(true, false);
  o.ocr_engine = ocr;
  ::testing::internal::CaptureStdout();
  FaceUi face_ui(plat, clock, o);
  ::testing::internal::GetCapturedStdout();
  bool ok = false;
  std::string out = printed([&] { ok = face_ui.cancel_order_at({700, 400}); });
  EXPECT_TRUE(ok) << out;
  EXPECT_THAT(out, HasSubstr("Cancel button did not arm (confirm 0.50, cancel 0.90); clicking it again (attempt 2/2)."));
  EXPECT_THAT(out, HasSubstr("Cancel armed (confirm 0.95 vs cancel 0.30); confirming at (702, 401)"));
  EXPECT_EQ(face_ui.clicks, (std::vector<std::string>{"cancel", "cancel", "confirm"}));

  face_ui.clicks.clear();
  out = printed([&] { EXPECT_FALSE(face_ui.cancel_order_at({700, 400}, "confirm.png", 0.0)); });
  EXPECT_THAT(out, HasSubstr("Confirm button never appeared at (700, 400) (confirm 0.00, cancel 0.00)"));
  EXPECT_EQ(face_ui.clicks, std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace coinwick::test
