#pragma once
// The screen side of the scripted trading post: a UIController whose
// trading-post operations act on the market model instead of pixels. Every
// call is logged by name; per-call faults make it misbehave the way the game
// does: an unreadable or misread coin counter, a refused tab, a hung item
// list, a dialog that will not close, a missing Take All button, a stop at
// the n-th call.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "screen/list_extent.h"
#include "screen/ocr_cache.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "support/drawn_list.h"
#include "support/ocr_tsv.h"
#include "support/scripted_ocr.h"
#include "support/trading_post/market_model.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {

class TradingPostUi : public UIController {
 public:
  TradingPostUi(platform::Platform platform, std::shared_ptr<Clock> clock, Options options, MarketModel& model)
      : UIController(std::move(platform), std::move(clock), std::move(options)), model(model) {
    for (const char* tab : ui_constants::TABS) tab_details[tab] = MatchDetail{0.95, {}, {}, 1.0, "gray"};
  }

  MarketModel& model;

  // ---- what the trading post shows ----
  bool open = true;
  // Whether pressing Interact (or a recovery) brings it back.
  bool reopens = true;
  std::optional<std::string> active_tab = std::string("home.png");
  ScreenPoint home{1200, 400};
  std::string title = "black lion trading company";
  std::map<std::string, std::optional<MatchDetail>> tab_details;
  // A game error dialog on screen, and whether the character is in the world.
  std::optional<ErrorPopupInfo> popup;
  std::deque<bool> world_looks;  // empty: in the world

  // ---- faults ----
  // Scripted coin-counter readings, taken one per read (none: unreadable);
  // once used up, the counter shows the wallet.
  std::deque<std::optional<std::int64_t>> gold_readings;
  // The counter cannot be read until the reader learns from a value.
  bool counter_unreadable = false;
  // Per counter reading: whether it ran with the answer cache bypassed.
  std::vector<bool> gold_fresh;
  std::set<std::string> refused_tabs;
  // Scripted answers of the next tab switches (false: the click did not take).
  std::deque<bool> switch_answers;
  // list_stuck_loading answers true this many more times.
  int hung_lists = 0;
  // The trading post cannot even be closed: the recovery throws.
  bool unclosable = false;
  bool stuck_dialog = false;
  bool no_take_all = false;
  // The n-th logged call (counted from 1) raises BotStopped instead.
  std::optional<int> stop_at_call;
  // The n-th call of that name (counted from 1) raises BotStopped instead.
  std::optional<std::pair<std::string, int>> stop_on;

  // ---- record ----
  std::vector<std::string> calls;
  int take_alls = 0;

  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }
  // Drops what the records hold and their memory (a long session that
  // reads none of them keeps them from growing with its age; the call
  // counts start again).
  void forget_records() {
    std::vector<std::string>().swap(calls);
    std::vector<BuyAtRequest>().swap(buy_requests);
    decltype(cancels)().swap(cancels);
    std::vector<ListingRequest>().swap(listing_requests);
    std::vector<std::int64_t>().swap(dialogs_opened);
  }

  // ---- navigation ----
  bool is_trading_post_open() override {
    enter("is_trading_post_open");
    return open;
  }
  bool ensure_trading_post_open(std::optional<double> /*patience*/ = std::nullopt) override {
    enter("ensure_trading_post_open");
    if (!open && reopens) open = true;
    return open;
  }
  bool switch_to_tab(const std::string& tab_name, int = 2, double = 1.2) override {
    enter("switch_to_tab " + tab_name);
    if (!open || refused_tabs.count(tab_name)) return false;
    if (!switch_answers.empty()) {
      const bool answer = switch_answers.front();
      switch_answers.pop_front();
      if (!answer) return false;
    }
    active_tab = tab_name;
    return true;
  }
  std::optional<std::string> detect_active_tab(double = 0.9) override {
    enter("detect_active_tab");
    return open ? active_tab : std::nullopt;
  }
  bool list_stuck_loading() override {
    enter("list_stuck_loading");
    if (hung_lists <= 0) return false;
    --hung_lists;
    return true;
  }
  bool recover_stuck_list(const std::optional<std::string>& = std::nullopt) override {
    enter("recover_stuck_list");
    if (unclosable) throw TradingPostHung("the trading post is hung on its loading ring and could not be closed");
    UIControllerPeer::recovery(*this).recovered_at = clock()->now();
    open = reopens;
    if (open) active_tab = "home.png";
    return open;
  }
  std::optional<ScreenPoint> tab_slot(const std::string& tab_name, double = 0.9) override {
    enter("tab_slot " + tab_name);
    if (!open) return std::nullopt;
    return ScreenPoint{home.x + 150 * index_of(tab_name), home.y};
  }
  std::optional<MatchDetail> _match_detail(const std::string& template_name, std::optional<ScreenRegion> = std::nullopt,
                                           std::optional<std::vector<double>> = std::nullopt) override {
    enter("_match_detail " + template_name);
    const auto it = tab_details.find(template_name);
    return it == tab_details.end() ? std::nullopt : it->second;
  }
  std::string _read_small_text(const ScreenRegion&) override {
    enter("_read_small_text");
    return title;
  }
  bool park_mouse() override {
    enter("park_mouse");
    return true;
  }
  void _forget_tp_layout() override {
    enter("_forget_tp_layout");
    UIControllerPeer::tabs(*this).slots.clear();
    UIControllerPeer::dialog(*this).open.reset();
  }

  // ---- delivery box ----
  std::optional<bool> delivery_ready() override {
    enter("delivery_ready");
    if (!open) return std::nullopt;
    return model.delivery_lit();
  }
  // Scripted readings of the delivery counter, one per read (none:
  // unreadable); once used up, the counter shows the box.
  std::deque<std::optional<int>> counter_readings;
  std::optional<int> read_delivery_item_count() override {
    enter("read_delivery_item_count");
    if (!open) return std::nullopt;
    if (!counter_readings.empty()) {
      const auto reading = counter_readings.front();
      counter_readings.pop_front();
      return reading;
    }
    return static_cast<int>(model.delivery_item_count());
  }
  bool click_element(const std::string& template_name, double = 0.8, bool = true) override {
    enter("click_element " + template_name);
    if (template_name != "TakeAll.png" || !open || no_take_all || !model.delivery_lit()) return false;
    model.take_all();
    ++take_alls;
    return true;
  }

  // ---- coin counter ----
  std::optional<std::int64_t> read_screen_gold() override {
    enter("read_screen_gold");
    gold_fresh.push_back(FreshOcrReadings::active());
    if (!open) return std::nullopt;
    if (!gold_readings.empty()) {
      const auto reading = gold_readings.front();
      gold_readings.pop_front();
      return reading;
    }
    if (counter_unreadable) return std::nullopt;
    return model.wallet();
  }
  bool wait_gold_settled(std::optional<double> = std::nullopt) override {
    enter("wait_gold_settled");
    return open;
  }
  int learn_gold_glyphs() override {
    enter("learn_gold_glyphs");
    return 0;
  }
  GlyphLearning learn_gold_from_value(std::int64_t) override {
    enter("learn_gold_from_value");
    if (!open) return {0, std::string("trading post not visible")};
    counter_unreadable = false;
    return {4, std::nullopt};
  }

  // ---- trade dialog ----
  bool close_trade_window(int = 3) override {
    enter("close_trade_window");
    if (stuck_dialog) return false;
    UIControllerPeer::dialog(*this).open = false;
    dialog_item.reset();
    return true;
  }

  // ---- guards ----
  std::optional<ErrorPopupInfo> error_popup() override {
    enter("error_popup");
    return popup;
  }
  bool in_game_world() override {
    enter("in_game_world");
    clock()->sleep(1.2);
    if (world_looks.empty()) return true;
    const bool look = world_looks.front();
    world_looks.pop_front();
    return look;
  }

  // ---- buy orders at a chosen price and My Transactions (standing-order
  // upkeep): the dialog's checks against the game's book, the cancel of the
  // bot's rows ----
  bool refuse_placement = false;
  // The game takes the order, then a stop comes before the call returns.
  bool stop_after_placing = false;
  // Runs the moment the game has taken an order or a listing, before the
  // screen call counts it (the pause after the confirming click): a test
  // makes it throw to stop there, or copies the state file to play a crash.
  std::function<void()> on_taken;
  // Runs after the placement's note, written at the press, and before the
  // press counts as sent: a test makes it throw to play a press that failed.
  std::function<void()> before_click;
  // The game shows an error after the confirming click: nothing is placed.
  bool error_after_submit = false;
  // After the confirming click the screen shows neither the Success panel
  // nor an error; the game takes the order only when `taken_unconfirmed`.
  bool unconfirmed_submit = false;
  bool taken_unconfirmed = true;
  bool cancel_fails = false;
  // A failed cancel saw a row of the other side vanish.
  bool alarm_on_fail = false;
  std::vector<BuyAtRequest> buy_requests;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, bool>> cancels;

  bool place_buy_order_at(const BuyAtRequest& request) override {
    enter("place_buy_order_at");
    last_unconfirmed = false;
    last_live_ask.reset();
    buy_requests.push_back(request);
    const auto item = model.item_named(request.item_name);
    if (refuse_placement || !item) return false;
    const std::int64_t top = model.top_bid(item->id).value_or(0);
    std::int64_t price = request.price;
    if (request.exact) {
      const bool under = price < top && top - price <= ui_constants::MAX_STEPS_DOWN;
      if (!under && !(request.match_top && price == top)) return false;
    } else {
      if (request.market && request.market->highest_buy &&
          *request.market->highest_buy + 1 > request.price + ui_constants::REPRICE_DRIFT_LIMIT) {
        return false;
      }
      price = top + 1;
    }
    // The dialog reads the lowest seller before it prices the order, as
    // the game's does.
    if (request.min_live_ask && !live_ask_pays(item->id, *request.min_live_ask)) return false;
    std::int64_t quantity = request.quantity;
    if (request.price_check) {
      const std::int64_t allowed = request.price_check(price, quantity);
      if (allowed < 1) return false;
      quantity = std::min(quantity, allowed);
    }
    if (request.max_order_copper && price * quantity > *request.max_order_copper) return false;
    if (request.before_submit) request.before_submit(price, quantity);
    if (before_click) before_click();
    ++clicks_sent;
    last_order_at = clock()->now();
    if (error_after_submit) return false;
    if (unconfirmed_submit) {
      if (taken_unconfirmed) model.place_order(item->id, "buy", price, quantity);
      last_unconfirmed = true;
      return false;
    }
    model.place_order(item->id, "buy", price, quantity);
    if (on_taken) on_taken();
    ++placements;
    last_order_unit = price;
    last_order_quantity = quantity;
    last_order_total = price * quantity;
    if (stop_after_placing) throw BotStopped("stop requested");
    return true;
  }
  // The lowest seller the dialog shows: the book's and the account's own
  // listings alike. Remembered as the live ask; false (a live-ask refusal)
  // when it is under what the flip needs.
  bool live_ask_pays(std::int64_t item_id, std::int64_t needed) {
    std::optional<std::int64_t> low;
    if (const auto found = model.item(item_id); found && !found->asks.empty()) low = found->asks.front().unit_price;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id == item_id && order.side == "sell" && (!low || order.price < *low)) low = order.price;
    }
    last_live_ask = low;
    if (low && *low < needed) {
      last_refusal = "live_ask";
      return false;
    }
    return true;
  }
  bool cancel_transaction(const std::string& item_name, const std::string& side, std::int64_t price_copper,
                          std::int64_t same_side_orders, bool all_ours = false) override {
    enter("cancel_transaction");
    cancels.emplace_back(item_name, price_copper, same_side_orders, all_ours);
    cancel_alarm = false;
    if (side != "buy" || (same_side_orders > 1 && !all_ours) || active_tab != std::optional<std::string>("mytrans.png")) {
      return false;
    }
    if (cancel_fails) {
      cancel_alarm = alarm_on_fail;
      return false;
    }
    const auto item = model.item_named(item_name);
    if (!item) return false;
    bool any = false;
    for (const TpOrder& order : model.orders()) {
      if (order.item_id != item->id || order.side != "buy") continue;
      if (same_side_orders > 1 || order.price == price_copper) any = model.cancel(order.id) || any;
      if (same_side_orders <= 1 && any) break;
    }
    return any;
  }
  bool clear_transactions_search() override {
    enter("clear_transactions_search");
    return true;
  }

  // ==== Search, trade dialogs, placing and listing, the Sell Items page ====
  // (the buy, delivery and sell cycles' block). The search finds an item of
  // the model by its exact name; on the Buy Items tab it opens the buy
  // dialog, on the Sell Items tab only while the bags hold the item. Orders
  // go into the model at one copper above the best bid; listings at `steps`
  // under the chosen seller row, their units taken from the bags.

  // Faults: the search box refuses; the results show rows but not the item.
  bool search_fails = false;
  bool rows_without_match = false;
  // One-shot refusal of the next buy order ("live_ask", "wrong_item", "").
  std::optional<std::string> buy_refusal;
  // The quantity box takes at most this many units.
  std::optional<std::int64_t> quantity_box_max;
  // The Sell Items page cannot be read.
  bool sell_page_unreadable = false;
  // The last request of each kind, and the listings placed.
  std::optional<BuyOrderRequest> last_buy_request;
  std::vector<ListingRequest> listing_requests;
  std::optional<std::int64_t> dialog_item;
  std::string dialog_side;

  bool type_and_search(const std::string& template_name, const std::string& text, double = 0.8, bool = true,
                       int = 3) override {
    enter("type_and_search " + template_name + " " + text);
    if (!open || search_fails) return false;
    searched = text;
    return true;
  }
  // This many more searches show an empty results list (a list that had
  // not loaded, a look at the wrong moment).
  int empty_results = 0;
  bool open_item_from_results(const std::string& item_name, const ScreenRegion& region, int retries = 3) override {
    enter("open_item_from_results " + item_name);
    if (drawn_results && empty_results <= 0) return UIController::open_item_from_results(item_name, region, retries);
    if (empty_results > 0) {
      --empty_results;
      return false;
    }
    const auto item = model.item_named(item_name);
    if (!open || !item || item_name != searched) return false;
    if (active_tab == std::optional<std::string>("sellitems.png")) {
      if (model.units_in_bags(item->id) <= 0) return false;
      dialog_side = "sell";
    } else {
      dialog_side = "buy";
    }
    dialog_item = item->id;
    UIControllerPeer::dialog(*this).open = true;
    return true;
  }
  bool _search_returned_rows(int = 3, std::optional<ScreenRegion> = std::nullopt) override {
    enter("_search_returned_rows");
    return rows_without_match;
  }
  bool place_buy_order_undercut(const BuyOrderRequest& request) override {
    enter("place_buy_order_undercut");
    last_unconfirmed = false;
    last_buy_request = request;
    last_refusal.reset();
    if (buy_refusal) {
      const std::string why = *buy_refusal;
      buy_refusal.reset();
      if (!why.empty()) last_refusal = why;
      return false;
    }
    if (!dialog_item || dialog_side != "buy") return false;
    last_live_ask.reset();
    if (request.min_live_ask && *request.min_live_ask != 0 && !live_ask_pays(*dialog_item, *request.min_live_ask)) {
      return false;
    }
    const std::int64_t unit = best(*dialog_item, "buys") + request.steps;
    std::int64_t quantity = request.quantity;
    if (request.price_check) {
      const std::int64_t allowed = request.price_check(unit, quantity);
      if (allowed < 1) return false;
      quantity = std::min(quantity, allowed);
    }
    const std::int64_t total = unit * quantity;
    if (request.max_order_copper && total > *request.max_order_copper) return false;
    if (total > model.wallet()) return false;
    if (request.before_submit) request.before_submit(unit, quantity);
    if (before_click) before_click();
    ++clicks_sent;
    last_order_at = clock()->now();
    if (unconfirmed_submit) {
      if (taken_unconfirmed) model.place_order(*dialog_item, "buy", unit, quantity);
      last_unconfirmed = true;
      return false;
    }
    last_order_id = model.place_order(*dialog_item, "buy", unit, quantity);
    if (on_taken) on_taken();
    last_order_total = total;
    last_order_unit = unit;
    last_order_quantity = quantity;
    ++placements;
    if (stop_after_placing) throw BotStopped("stop requested");
    return true;
  }
  bool list_item_undercut(const ListingRequest& request) override {
    enter("list_item_undercut");
    last_unconfirmed = false;
    listing_requests.push_back(request);
    last_listing_error.reset();
    if (!dialog_item || dialog_side != "sell") return false;
    const Json asks = model.web_view()["listings"][std::to_string(*dialog_item)]["sells"];
    std::int64_t price = 0;
    if (!asks.empty()) {
      const std::size_t row = static_cast<std::size_t>(request.seller_row) < asks.size() ? request.seller_row : 0;
      // The dialog joins the bot's own listing at its price.
      const std::int64_t start = asks[row]["unit_price"].get<std::int64_t>();
      const auto& own = request.own_prices;
      price = start - (std::find(own.begin(), own.end(), start) != own.end() ? 0 : request.steps);
    }
    if (price <= 0) return false;
    if (request.min_unit_copper && price < *request.min_unit_copper) {
      last_listing_error = "below_cost";
      return false;
    }
    last_quantity_found.reset();
    const std::int64_t held = model.units_in_bags(*dialog_item);
    // The dialog's quantity slider shows what the bags hold now.
    if (request.allow_fewer && request.floor_for_bags) {
      if (const auto floor = request.floor_for_bags(held); floor && price < *floor) {
        last_listing_error = "below_cost";
        return false;
      }
    }
    if ((quantity_box_max && request.quantity > *quantity_box_max) || (!request.allow_fewer && request.quantity > held)) {
      last_listing_error = "quantity";
      last_quantity_found = std::min(held, quantity_box_max.value_or(held));
      return false;
    }
    const std::int64_t units = std::min(request.quantity, held);
    if (request.before_submit) request.before_submit(price, units);
    if (before_click) before_click();
    ++clicks_sent;
    last_order_at = clock()->now();
    model.take_from_bags(*dialog_item, units);
    last_order_id = model.place_order(*dialog_item, "sell", price, units);
    if (on_taken) on_taken();
    last_order_unit = price;
    last_order_quantity = units;
    ++placements;
    if (stop_after_placing) throw BotStopped("stop requested");
    return true;
  }
  std::optional<SellListReading> scan_sell_list(const ScreenRegion&, double = 4.0) override {
    enter("scan_sell_list");
    if (!open || sell_page_unreadable) return std::nullopt;
    SellListReading reading;
    for (const TpItem& item : model.all_items()) {
      if (model.units_in_bags(item.id) > 0) reading.rows.push_back({normalize(item.name)});
    }
    reading.empty = reading.rows.empty();
    reading.complete = true;
    return reading;
  }
  // ---- drawn results ----
  // On: the results list is drawn with the rows the game's search shows (the
  // model's items whose name holds the search text, on Sell Items only those
  // in the bags; `shown_rows` instead when set), the scripted engine reads
  // each drawn name as `misreads` says (else as drawn), and the controller's
  // own row finder, click and dialog name check open the dialog of the item
  // drawn on the row it clicks, whatever that is.
  bool drawn_results = false;
  std::optional<std::vector<std::string>> shown_rows;
  std::map<std::string, std::string> misreads;
  // The items whose dialog a click opened, in order.
  std::vector<std::int64_t> dialogs_opened;

  std::optional<ScreenCapture> capture(std::optional<ScreenRegion> region = std::nullopt,
                                       const std::string& label = "region") override {
    if (!drawn_results || !region) return UIController::capture(region, label);
    if (label == "dialog_name") {
      const std::string name = dialog_item ? model_name(*dialog_item) : std::string();
      return drawn(*region, DrawnList{.rows = {name}, .height = 14, .pitch = 40, .width = region->width, .counts = false},
                   false);
    }
    return drawn(*region, DrawnList{.rows = results_rows(), .height = 14, .pitch = 42, .width = region->width}, true);
  }
  bool wait_for_results(const ScreenRegion& region, double timeout = 6.0, double poll = 0.5) override {
    if (drawn_results) return true;
    return UIController::wait_for_results(region, timeout, poll);
  }
  bool safe_click(int x, int y, int clicks = 1, double interval = 0.15, double settle = 0.3,
                  const std::string& label = "click") override {
    if (!drawn_results) return UIController::safe_click(x, y, clicks, interval, settle, label);
    enter("safe_click " + label);
    if (label.rfind("result", 0) != 0) return true;
    const std::vector<std::string> rows = results_rows();
    const int row = (y - results_top) / 42;
    if (row < 0 || row >= static_cast<int>(rows.size())) return true;
    const auto item = model.item_named(rows[static_cast<std::size_t>(row)]);
    if (!item) return true;
    const bool selling = active_tab == std::optional<std::string>("sellitems.png");
    dialog_side = selling ? "sell" : "buy";
    dialog_item = item->id;
    dialogs_opened.push_back(item->id);
    UIControllerPeer::dialog(*this).anchor = ScreenPoint{900, 700};
    return true;
  }
  DialogState wait_for_trade_window(double timeout = 6.0, double poll = 0.4) override {
    if (!drawn_results) return UIController::wait_for_trade_window(timeout, poll);
    if (!dialog_item) return std::nullopt;
    return std::string(dialog_side == "sell" ? "sell" : "buy_instantly");
  }
  // The price field of an open buy dialog with its top row selected: the
  // best bid, or `shown_bid` (another item's book) when set.
  std::optional<std::int64_t> shown_bid;
  using UIController::read_max_price;
  std::optional<CoinParts> read_max_price(std::optional<CoinParts> = std::nullopt) override {
    enter("read_max_price");
    if (!dialog_item || dialog_side != "buy") return std::nullopt;
    return copper_to_gold(shown_bid.value_or(best(*dialog_item, "buys")));
  }
  std::int64_t last_order_id = 0;
  std::string searched;

 private:
  int results_top = 0;
  std::string model_name(std::int64_t id) const {
    for (const TpItem& item : model.all_items()) {
      if (item.id == id) return item.name;
    }
    return {};
  }
  std::vector<std::string> results_rows() const {
    if (shown_rows) return *shown_rows;
    std::vector<std::string> rows;
    const std::string wanted = normalize(searched);
    const bool selling = active_tab == std::optional<std::string>("sellitems.png");
    for (const TpItem& item : model.all_items()) {
      if (normalize(item.name).find(wanted) == std::string::npos) continue;
      if (selling && model.units_in_bags(item.id) <= 0) continue;
      rows.push_back(item.name);
    }
    return rows;
  }
  // The picture of `spec` at `region`, and the scripted engine set to read
  // its names where they are drawn (a list is read from its names' crop).
  std::optional<ScreenCapture> drawn(const ScreenRegion& region, const DrawnList& spec, bool list) {
    const cv::Mat picture = draw_list(spec);
    if (list) results_top = region.top;
    const cv::Rect crop = list ? list_extent(picture).names : cv::Rect(0, 0, picture.cols, picture.rows);
    std::vector<std::string> read;
    for (const std::string& row : spec.rows) {
      const auto it = misreads.find(row);
      read.push_back(it == misreads.end() ? row : it->second);
    }
    if (auto* engine = dynamic_cast<ScriptedOcrEngine*>(&ocr_engine())) {
      engine->on_tsv = [spec, crop, read](const cv::Mat& image, int) {
        const int scale = std::max(1, image.cols / std::max(1, crop.width));
        std::vector<TsvLine> lines;
        for (std::size_t i = 0; i < read.size(); ++i) {
          if (read[i].empty()) continue;
          lines.push_back({read[i], (spec.name_x - crop.x) * scale,
                           (row_baseline(spec, i) - spec.height - crop.y) * scale});
        }
        return tsv_lines(lines, 8 * scale, 10 * scale);
      };
    }
    return ScreenCapture{ScreenRegion{region.left, region.top, picture.cols, picture.rows}, picture};
  }

  // The best price of a side of the book as the game shows it now.
  std::int64_t best(std::int64_t item_id, const char* side) const {
    const Json levels = model.web_view()["listings"][std::to_string(item_id)][side];
    return levels.empty() ? 0 : levels[0]["unit_price"].get<std::int64_t>();
  }

 public:

 private:
  static int index_of(const std::string& tab_name) {
    for (int i = 0; i < static_cast<int>(ui_constants::TABS.size()); ++i) {
      if (tab_name == ui_constants::TABS[static_cast<size_t>(i)]) return i;
    }
    return 0;
  }
  void enter(const std::string& name) {
    calls.push_back(name);
    if (stop_at_call && static_cast<int>(calls.size()) == *stop_at_call) throw BotStopped("stop requested");
    if (stop_on && stop_on->first == name && count(name) == stop_on->second) throw BotStopped("stop requested");
  }
};

}  // namespace coinwick::test
