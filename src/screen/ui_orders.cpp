// UIController: order placement and dialog closing. Places a buy order one
// copper over the best bid (or at an exact price), lists an item under the
// lowest or second seller, confirms by the Success panel and closes the
// trade dialog by its Cancel button. Each chain reads back every value it
// set and refuses rather than guesses: nothing is submitted unless the price
// field shows exactly the unit the chain set, after the quantity was typed.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "app/console.h"
#include "common/errors.h"
#include "common/money_text.h"
#include "common/pyval.h"
#include "state/state_controller.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

std::string reading_text(const std::optional<CoinParts>& parts) { return parts ? to_text(*parts) : "None"; }

std::string figures(const CoinParts& p) { return fmt::format("{}g {}s {}c", p.gold, p.silver, p.copper); }

std::string point_text(const ScreenPoint& p) { return fmt::format("({}, {})", p.x, p.y); }

// The larger of BID_MATCH_MIN_COPPER and the tolerance share of `expected`.
std::int64_t match_slack(std::int64_t expected) {
  const auto share = static_cast<std::int64_t>(static_cast<double>(expected) * BID_MATCH_TOLERANCE);
  return std::max<std::int64_t>(BID_MATCH_MIN_COPPER, share);
}

}  // namespace

// ---- money and market cross-checks ----------------------------------------

std::string UIController::_copper_text(std::optional<std::int64_t> copper) { return coin_text(copper.value_or(0)); }

bool UIController::bid_matches_market(std::int64_t bid_copper, const std::optional<ItemMarketPrice>& market) {
  if (!market || !market->highest_buy) {
    print_line("No market snapshot to confirm the open item against.");
    return false;
  }
  const std::int64_t expected = *market->highest_buy;
  const std::int64_t slack = match_slack(expected);
  if (std::llabs(bid_copper - expected) <= slack) return true;
  print_line(fmt::format("Top bid {} vs market {} (allowed +/-{}c).", _copper_text(bid_copper), _copper_text(expected),
                         slack));
  return false;
}

std::optional<std::int64_t> UIController::_api_price_copper(const std::optional<ItemMarketPrice>& market) {
  if (!market) return std::nullopt;
  if (!market->highest_buy) {
    print_line("No standing buy orders to undercut for this item.");
    return std::nullopt;
  }
  return *market->highest_buy;
}

// ---- buy orders -------------------------------------------------------------

std::optional<std::int64_t> UIController::read_live_lowest_seller(const std::optional<ItemMarketPrice>& market) {
  if (dialog_state() != DialogState("buy_instantly")) return std::nullopt;
  const std::optional<std::int64_t> expected = market ? market->lowest_sell : std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto reading = expected ? read_max_price(*expected) : read_max_price();
    if (reading) {
      last_live_ask = _to_copper(*reading);
      return last_live_ask;
    }
    _pause(0.4);
  }
  print_line("Could not read the live lowest seller; going by the API's.");
  return std::nullopt;
}

bool UIController::place_buy_order_at(const BuyAtRequest& request) {
  BuyOrderRequest order;
  order.submit = request.submit;
  order.quantity = request.quantity;
  order.item_name = request.item_name;
  order.market = request.market;
  order.max_order_copper = request.max_order_copper;
  order.min_live_ask = request.min_live_ask;
  order.before_submit = request.before_submit;
  order.price_check = request.price_check;
  if (request.exact) {
    order.target_copper = request.price;
    order.allow_equal = request.match_top;
    return place_buy_order_undercut(order);
  }
  if (request.market && request.market->highest_buy) {
    const std::int64_t live_target = *request.market->highest_buy + 1;
    if (live_target - request.price > REPRICE_DRIFT_LIMIT) {
      print_line(fmt::format("Top bid for '{}' moved to {} since it was checked; not chasing it this pass.",
                             request.item_name, _copper_text(*request.market->highest_buy)));
      return false;
    }
  }
  order.steps = 1;
  return place_buy_order_undercut(order);
}

bool UIController::place_buy_order_undercut(const BuyOrderRequest& request) {
  last_refusal.reset();
  last_live_ask.reset();
  last_unconfirmed = false;
  const std::string item = request.item_name.value_or("None");
  const std::optional<ItemMarketPrice>& market = request.market;

  if (!is_trade_window_open()) {
    print_line("Trade window is not open; cannot place an order.");
    return false;
  }
  if (request.min_live_ask && *request.min_live_ask != 0) {
    const auto live = read_live_lowest_seller(market);
    if (live && *live < *request.min_live_ask) {
      const std::int64_t api_ask = market && market->lowest_sell ? *market->lowest_sell : 0;
      print_line(fmt::format(
          "Refusing to order '{}': the lowest seller is {} right now (the API said {}); the flip needs at least {} "
          "to pay.",
          item, _copper_text(*live), _copper_text(api_ask), _copper_text(*request.min_live_ask)));
      last_refusal = "live_ask";
      return false;
    }
  }

  const auto row = _dialog_resolve("top_buyer_row");
  if (!row) return false;
  safe_click(row->x, row->y, 1, 0.15, 0.3, "top_buyer_row");
  _pause(0.6);
  if (dialog_state() != DialogState("place_order")) {
    print_line("Top buyer row did not select (button still 'Buy Instantly').");
    return false;
  }

  const std::optional<std::int64_t> expected_bid = market ? market->highest_buy : std::nullopt;
  std::optional<CoinParts> before;
  for (int attempt = 1; attempt <= PRICE_READ_ATTEMPTS; ++attempt) {
    before = expected_bid ? read_max_price(*expected_bid) : read_max_price();
    if (before) break;
    print_line(fmt::format("Price field unreadable (attempt {}/{}); re-selecting the row.", attempt,
                           PRICE_READ_ATTEMPTS));
    safe_click(row->x, row->y, 1, 0.15, 0.3, "top_buyer_row");
    _pause(0.7);
  }

  std::int64_t start = 0;
  std::optional<std::int64_t> api_price;
  if (before) {
    print_line("Matched highest bidder at " + figures(*before));
    start = _to_copper(*before);
  } else {
    api_price = _api_price_copper(market);
    if (!api_price) {
      print_line("Refusing to order: the price field is unreadable and no market price could be fetched.");
      return false;
    }
    print_line(fmt::format("Price field unreadable; using the API's highest bid of {} as the starting price.",
                           _copper_text(*api_price)));
    start = *api_price;
  }

  std::int64_t steps = request.steps;
  if (request.target_copper) {
    steps = *request.target_copper - start;
    if (steps > 0 || (steps == 0 && !request.allow_equal) || -steps > MAX_STEPS_DOWN) {
      print_line(fmt::format("Not placing '{}' at {}: the top bid is {} right now.", item,
                             _copper_text(*request.target_copper), _copper_text(start)));
      return false;
    }
  }

  if (!api_price && !bid_matches_market(start, market)) {
    _dump_panel("wrong_item");
    print_line(fmt::format(
        "Refusing to order: the open item's top bid {} does not match the market for '{}'. The wrong item is "
        "probably open.",
        _copper_text(start), item));
    last_refusal = "wrong_item";
    return false;
  }

  const std::int64_t unit = start + steps;
  std::int64_t quantity = request.quantity;
  // The caller may size the order down to what its limits allow at this
  // price, before the ceiling is checked against the total.
  if (request.price_check) {
    const std::int64_t allowed = request.price_check(unit, std::max<std::int64_t>(1, quantity));
    if (allowed < 1) return false;
    quantity = std::min(quantity, allowed);
  }
  const std::int64_t total = unit * std::max<std::int64_t>(1, quantity);
  if (request.max_order_copper && total > *request.max_order_copper) {
    print_line(fmt::format("Refusing to order: {} x {} = {} exceeds the spending ceiling of {}.", quantity,
                           _copper_text(unit), _copper_text(total), _copper_text(*request.max_order_copper)));
    return false;
  }

  const std::string arrow = steps > 0 ? "copper_up" : "copper_down";
  const auto arrow_point = _dialog_resolve(arrow);
  if (!arrow_point) return false;
  for (std::int64_t i = 0; i < std::llabs(steps); ++i) {
    safe_click(arrow_point->x, arrow_point->y, 1, 0.15, 0.3, arrow);
    _pause(0.3);
  }

  const auto after = read_max_price(unit);
  if (!after) {
    print_line(api_price ? "Price field still unreadable after stepping; the bid could not be verified against the "
                           "market price. Aborting rather than submitting an unverified order."
                         : "Could not read the price back; aborting rather than guessing.");
    return false;
  }
  if (_to_copper(*after) != unit) {
    print_line(fmt::format("Price went {}, expected {}. Aborting.", to_text(*after), _copper_text(unit)));
    return false;
  }
  print_line(fmt::format("Bid set to {} ({:+d}c)", figures(*after), steps));

  if (!set_order_quantity(quantity, true)) {
    print_line(fmt::format("Could not set the quantity to {}; refusing to submit.", quantity));
    return false;
  }
  if (dialog_state() != DialogState("place_order")) {
    print_line("Button is no longer 'Place Order'; refusing to submit.");
    return false;
  }
  const auto final_reading = read_max_price(unit);
  if (!final_reading || _to_copper(*final_reading) != unit) {
    print_line(fmt::format("Price changed to {} after setting quantity; refusing to submit.",
                           reading_text(final_reading)));
    return false;
  }
  if (!request.submit) {
    print_line(fmt::format("Dry run; order for {} not submitted.", quantity));
    return true;
  }

  const auto confirm = _dialog_resolve("confirm_order");
  if (!confirm) return false;
  // A refused click sent nothing: reporting the order as placed would make
  // the caller book an order that does not exist.
  if (!_submit_click(*confirm, "place_order", [&] {
        if (request.before_submit) request.before_submit(unit, quantity);
      })) {
    return false;
  }
  last_order_at = clock()->now();
  _pause(1.5);
  const std::string outcome = _await_listing_result(SUCCESS_APPEAR_WAIT);
  if (outcome == "error" || _error_mark_in_dialog()) {
    print_line("Game reported an error placing the order.");
    return false;
  }
  if (outcome == "unconfirmed") {
    // Neither taken nor refused as far as the screen shows: the caller keeps
    // the placement's note, and the account's live orders decide.
    last_unconfirmed = true;
    print_line(fmt::format("No Success panel appeared and no error either; the order of {} x {} stays unconfirmed "
                           "until the account's orders show it.",
                           quantity, _copper_text(unit)));
    return false;
  }
  print_line(fmt::format("Buy order placed: {} x {}.", quantity, _copper_text(unit)));
  // Booked before the panel is dismissed: a stop there must not lose an
  // order the game has already accepted.
  last_order_total = unit * quantity;
  last_order_unit = unit;
  last_order_quantity = quantity;
  ++placements;
  dismiss_success_dialog();
  return true;
}

// ---- listing ----------------------------------------------------------------

bool UIController::list_item_undercut(const ListingRequest& request) {
  last_listing_error.reset();
  last_unconfirmed = false;
  const std::optional<ItemMarketPrice>& market = request.market;
  auto from_lowest = [&](const std::string& why) {
    print_line(why + "; listing under the lowest seller instead.");
    ListingRequest again = request;
    again.seller_row = 0;
    return list_item_undercut(again);
  };

  DialogState state = sell_dialog_state();
  const double waited_from = clock()->monotonic();
  while (!state && clock()->monotonic() - waited_from < 2.0) {
    _pause(0.4);
    state = sell_dialog_state();
  }
  if (!state) {
    print_line("Sell dialog is not open; cannot list an item.");
    return false;
  }

  auto row = _dialog_resolve("top_seller_row", true);
  if (!row) row = _dialog_resolve("top_buyer_row");
  if (!row) {
    print_line("No 'top_seller_row' or 'top_buyer_row' calibrated; cannot select a price to undercut.");
    return false;
  }

  const std::vector<std::pair<std::int64_t, std::int64_t>> levels =
      market ? market->sell_levels : std::vector<std::pair<std::int64_t, std::int64_t>>{};
  std::optional<std::int64_t> expected = market ? market->lowest_sell : std::nullopt;
  int seller_row = request.seller_row;
  if (seller_row > 0 && static_cast<int>(levels.size()) > seller_row) {
    row->y += SELLER_ROW_PITCH * seller_row;
    expected = levels[static_cast<std::size_t>(seller_row)].first;
  } else {
    seller_row = 0;
  }

  if (!safe_click(row->x, row->y, 1, 0.15, 0.3, seller_row ? "seller_row" : "top_seller_row")) return false;
  _pause(0.8);
  if (sell_dialog_state() != DialogState("list_item")) {
    print_line("Top seller row did not select (button still 'Sell Instantly').");
    return false;
  }

  std::optional<CoinParts> before;
  for (int attempt = 0; attempt < PRICE_READ_ATTEMPTS; ++attempt) {
    before = expected ? read_max_price(*expected) : read_max_price();
    if (before) break;
    _pause(0.5);
  }
  if (!before) {
    if (seller_row) return from_lowest("The second seller's price could not be read");
    print_line("Refusing to list without a readable starting price.");
    return false;
  }
  print_line(fmt::format("Matched {} seller at {}", seller_row ? "second" : "lowest", figures(*before)));

  if (market) {
    const std::int64_t got = _to_copper(*before);
    const std::int64_t exp = expected.value_or(0);
    const std::int64_t slack = match_slack(exp);
    const auto drift = static_cast<std::int64_t>(static_cast<double>(exp) * SELL_DRIFT_TOLERANCE);
    const std::int64_t off = std::llabs(got - exp);
    if (seller_row && (!expected || off > slack)) {
      return from_lowest(fmt::format("The second seller row reads {}, not {}", _copper_text(got), _copper_text(exp)));
    }
    // A cost floor of 0 is no floor: only a real floor makes a lower live
    // price safe to follow.
    if (expected && off > slack && off <= drift && (got > exp || request.min_unit_copper.value_or(0) > 0)) {
      print_line(fmt::format("The lowest seller moved to {} (the API still says {}; it lags). Using the live price.",
                             _copper_text(got), _copper_text(exp)));
    } else if (!expected || off > slack) {
      print_line(fmt::format(
          "Refusing to list: the field shows {} but the lowest seller is {}. The wrong item or row is probably "
          "selected.",
          _copper_text(got), expected && *expected != 0 ? _copper_text(*expected) : std::string("unknown")));
      return false;
    }
  }

  const std::int64_t start = _to_copper(*before);
  // Undercutting the bot's own listing only lowers the price of its own
  // units; they join it at its price instead.
  std::int64_t steps = request.steps;
  if (steps > 0 && std::find(request.own_prices.begin(), request.own_prices.end(), start) != request.own_prices.end()) {
    print_line(fmt::format("The bot's own listing stands at {}; listing at its price, not under it.",
                           _copper_text(start)));
    steps = 0;
  }
  const std::int64_t floor = request.min_unit_copper.value_or(0);
  if (floor && start - steps < floor) {
    const std::int64_t price = start - steps;
    print_line(fmt::format(
        "Not listing: {} would return {} after fees, below the {} paid. Keeping it until the price recovers.",
        _copper_text(price), _copper_text(static_cast<std::int64_t>(static_cast<double>(price) * 0.85)),
        _copper_text(static_cast<std::int64_t>(static_cast<double>(floor) * 0.85))));
    last_listing_error = "below_cost";
    return false;
  }

  const auto arrow = _dialog_resolve("copper_down");
  if (!arrow) return false;
  const std::int64_t target = start - steps;
  auto step_down = [&](std::int64_t clicks) {
    for (std::int64_t i = 0; i < clicks; ++i) {
      if (!safe_click(arrow->x, arrow->y, 1, 0.15, 0.3, "copper_down")) return false;
      _pause(human_gap(0.25));
    }
    return true;
  };
  if (!step_down(steps)) return false;
  auto after = read_max_price(target);
  if (!after) {
    print_line("Could not read the price back; aborting rather than guessing.");
    return false;
  }
  std::int64_t got = _to_copper(*after);
  if (target < got && got < start) {
    if (!step_down(got - target)) return false;
    after = read_max_price(target);
    if (!after) {
      print_line("Could not read the price back; aborting rather than guessing.");
      return false;
    }
    got = _to_copper(*after);
  }
  if (!(target <= got && (got < start || got == target))) {
    print_line(fmt::format("Price went {} -> {}, expected -{}c. Aborting.", to_text(*before), to_text(*after),
                           steps));
    return false;
  }
  if (got != target) {
    print_line(fmt::format("Undercut is {}c instead of {}c (the copper spinner would not go further).", start - got,
                           steps));
  }
  print_line(fmt::format("Listing price set to {} (-{}c)", figures(*after), start - got));

  bool quantity_ok = false;
  if (request.allow_fewer) {
    quantity_ok = set_listing_quantity(request.quantity, request.quantity_hint);
  } else {
    quantity_ok = set_order_quantity(request.quantity, true) && !quantity_error_visible();
  }
  if (!quantity_ok) {
    print_line(fmt::format("Could not set the listing quantity to {}; not listing.", request.quantity));
    last_listing_error = "quantity";
    return false;
  }
  const std::int64_t quantity = quantity_.last_set != 0 ? quantity_.last_set : request.quantity;
  // The floor again by the units the bags hold as the dialog shows them:
  // the count it was set by may lag behind units delivered since, which
  // may be dearer ones.
  if (request.allow_fewer && request.floor_for_bags && last_bags_shown) {
    const std::optional<std::int64_t> floor_now = request.floor_for_bags(*last_bags_shown);
    if (floor_now && got < *floor_now) {
      print_line(fmt::format("Not listing: the bags hold {}, so units not yet booked may be among them; {} is below "
                             "the {} they must sell for. Keeping it until the price recovers.",
                             *last_bags_shown, _copper_text(got), _copper_text(*floor_now)));
      last_listing_error = "below_cost";
      return false;
    }
  }

  if (sell_dialog_state() != DialogState("list_item")) {
    print_line("Button is no longer 'List This Item'; refusing to submit.");
    return false;
  }
  const auto final_reading = read_max_price(got);
  if (!final_reading || _to_copper(*final_reading) != got) {
    print_line(fmt::format("Price changed to {} after setting quantity; not listing.", reading_text(final_reading)));
    return false;
  }
  if (!request.submit) {
    print_line(fmt::format("Dry run; listing of {} not submitted.", quantity));
    return true;
  }

  auto confirm = _dialog_resolve("confirm_listing", true);
  if (!confirm) confirm = _dialog_resolve("confirm_order");
  if (!confirm) {
    print_line("No 'confirm_listing' or 'confirm_order' calibrated; listing not submitted.");
    return false;
  }
  if (!_submit_click(*confirm, "confirm_listing", [&] {
        if (request.before_submit) request.before_submit(got, quantity);
      })) {
    return false;
  }
  last_order_at = clock()->now();
  _pause(0.6);
  const std::string outcome = _await_listing_result();
  if (outcome == "error") {
    print_line(fmt::format("The game refused the listing of {}; the quantity has to be rechecked.", quantity));
    last_listing_error = "quantity";
    return false;
  }
  if (_error_mark_in_dialog()) {
    print_line("Game reported an error listing the item.");
    return false;
  }
  if (outcome == "unconfirmed") {
    last_unconfirmed = true;
    print_line(fmt::format("No Success panel appeared and no error either; the listing of {} x {} stays unconfirmed "
                           "until the account's listings show it.",
                           quantity, _copper_text(got)));
    return false;
  }
  print_line(fmt::format("Listed {} x {} for sale.", quantity, _copper_text(got)));
  // Booked before the panel and the dialog are dealt with: a stop there must
  // not lose a listing the game has already taken.
  last_order_unit = got;
  last_order_quantity = quantity;
  ++placements;
  dismiss_success_dialog();
  close_trade_window();
  return true;
}

bool UIController::_submit_click(const ScreenPoint& at, const std::string& label, std::function<void()> note) {
  submit_.note = std::move(note);
  // Taken by the click's start; a fake's click that never took it leaves
  // nothing for a later one.
  struct End {
    SubmitPress& press;
    ~End() { press.note = nullptr; }
  } end{submit_};
  return safe_click(at.x, at.y, 1, 0.15, 0.3, label);
}

bool UIController::_error_mark_in_dialog() {
  if (!dialog_.anchor) return false;
  const auto& [dx, dy, width, height] = ERROR_MARK_BOX;
  const ScreenRegion box{dialog_.anchor->x + dx, dialog_.anchor->y + dy, width, height};
  return find_element("Error.png", 0.85, box, false).has_value();
}

// ---- Success panel ------------------------------------------------------------

std::vector<UIController::SuccessSpot>& UIController::_success_spots() {
  if (success_.spot_cache) return *success_.spot_cache;
  std::vector<SuccessSpot> spots;
  if (state_) {
    const Json stored = state_->get("success_spots", Json::array());
    if (stored.is_array()) {
      for (const Json& pair : stored) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
          spots.emplace_back(pair[0].get<int>(), pair[1].get<int>());
        }
      }
    }
  }
  success_.spot_cache = std::move(spots);
  return *success_.spot_cache;
}

std::optional<ScreenPoint> UIController::find_success_close(bool full) {
  const std::vector<SuccessSpot> spots = _success_spots();
  std::optional<ScreenPoint> slot;
  if (!spots.empty() && !full) slot = tab_slot("home.png");
  std::optional<MatchDetail> detail;
  if (!slot) {
    detail = _match_detail("OkButton.png");
  } else {
    const auto [width, height] = SUCCESS_SPOT_BOX;
    for (const auto& [dx, dy] : spots) {
      const ScreenRegion box{slot->x + dx - width / 2, slot->y + dy - height / 2, width, height};
      const auto got = _match_detail("OkButton.png", box);
      if (got && (!detail || got->score > detail->score)) detail = got;
    }
  }
  if (!detail || detail->score < SUCCESS_BUTTON_FLOOR) return std::nullopt;
  const auto found = _confirm_success(*detail);
  if (found && !slot) _learn_success_spot(*found);
  return found;
}

std::optional<ScreenPoint> UIController::_confirm_success(const MatchDetail& detail) {
  if (detail.score >= 0.85) return detail.center;
  const int bx = detail.center.x, by = detail.center.y;
  if (_is_green_panel(bx, by)) return detail.center;
  const auto& band = SUCCESS_TITLE_BAND;
  std::string joined;
  for (const OcrLine& line : read_text_lines(ScreenRegion{bx + band[0], by + band[1], band[2], band[3]})) {
    if (!joined.empty()) joined += ' ';
    joined += line.text;
  }
  const std::string folded = normalize(joined);
  for (const char* words : {"success", "listed for sale", "order has been placed"}) {
    if (folded.find(words) != std::string::npos) return detail.center;
  }
  return std::nullopt;
}

bool UIController::_is_green_panel(int bx, int by) {
  for (const int offset : {-90, 40}) {
    const auto shot = capture(ScreenRegion{bx - 200, by + offset, 400, 24}, "success_green");
    if (!shot || shot->image.empty()) return false;
    const cv::Scalar mean = cv::mean(shot->image);  // red, green, blue
    if (mean[1] - std::max(mean[0], mean[2]) < SUCCESS_GREEN_LEAD) return false;
  }
  return true;
}

void UIController::_learn_success_spot(const ScreenPoint& center) {
  const auto slot = tab_slot("home.png");
  if (!slot) return;
  const SuccessSpot spot{center.x - slot->x, center.y - slot->y};
  std::vector<SuccessSpot>& spots = _success_spots();
  for (const auto& [dx, dy] : spots) {
    if (std::abs(dx - spot.first) <= 10 && std::abs(dy - spot.second) <= 10) return;
  }
  spots.push_back(spot);
  while (static_cast<int>(spots.size()) > SUCCESS_SPOTS_MAX) spots.erase(spots.begin());
  print_line(fmt::format("Success panel seen at ({}, {}) from the Home tab; remembered.", spot.first, spot.second));
  if (!state_) return;
  Json stored = Json::array();
  for (const auto& [dx, dy] : spots) stored.push_back(Json::array({dx, dy}));
  try {
    state_->set("success_spots", stored);
  } catch (const std::exception&) {
    // The spot stays remembered in memory for as long as the controller lives.
  }
}

bool UIController::dismiss_success_dialog(int attempts, double wait) {
  success_.dismissed = false;
  if (wait != 0.0) {
    const double deadline = clock()->monotonic() + wait;
    while (!find_success_close(true)) {
      if (clock()->monotonic() >= deadline) {
        print_line(fmt::format("No Success panel appeared within {}s of submitting.", pyval::round_half_even_int(wait)));
        break;
      }
      _pause(0.3);
    }
  }
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const auto close = find_success_close();
    if (!close) return true;
    success_.dismissed = true;
    print_line("Dismissing success dialog via Close at " + point_text(*close));
    safe_click(close->x, close->y, 1, 0.15, 0.3, "success_close");
    _pause(0.8);
  }
  if (!find_success_close()) return true;
  print_line("Success dialog is still on screen.");
  return false;
}

// ---- closing the trade dialog ---------------------------------------------------

std::optional<ScreenPoint> UIController::find_dialog_cancel() {
  if (const auto calibrated = _dialog_resolve("cancel_order", true)) return calibrated;
  if (!dialog_.anchor && !dialog_state()) return std::nullopt;
  if (!dialog_.anchor) return std::nullopt;
  const ScreenPoint anchor = *dialog_.anchor;
  const ScreenRegion box{anchor.x + CANCEL_SEARCH_BOX[0], anchor.y + CANCEL_SEARCH_BOX[1], CANCEL_SEARCH_BOX[2],
                         CANCEL_SEARCH_BOX[3]};
  std::optional<MatchHit> best;
  for (const MatchHit& hit : find_all_elements("cancel.png", 0.75, box)) {
    if (hit.center.x <= anchor.x) continue;
    if (!best || hit.center.x - anchor.x < best->center.x - anchor.x) best = hit;
  }
  if (!best) {
    print_line("Cancel button not found next to the dialog's action button.");
    return std::nullopt;
  }
  return best->center;
}

bool UIController::close_trade_window(int attempts) {
  // Always looked for on screen: one missed recognition must not leave a
  // dialog up that the next item would be taken to be.
  if (!dismiss_success_dialog()) return false;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (!is_trade_window_open()) {
      dialog_.open = false;
      return true;
    }
    const auto cancel = find_dialog_cancel();
    if (!cancel) {
      print_line("Cannot locate Cancel; leaving the dialog open rather than pressing Escape and closing the trading "
                 "post.");
      return false;
    }
    print_line(fmt::format("Closing trade window via Cancel at {} (attempt {}/{})", point_text(*cancel), attempt,
                           attempts));
    if (!safe_click(cancel->x, cancel->y, 1, 0.15, 0.3, "dialog_cancel")) return false;
    // A lagging game carries the click out late: the next click waits for
    // the dialog to go, or for the time-out.
    _pause(0.8);
    const double deadline = clock_->monotonic() + DIALOG_CLOSE_WAIT;
    while (clock_->monotonic() < deadline && is_trade_window_open()) _pause(DIALOG_CLOSE_POLL);
  }
  if (!is_trade_window_open()) {
    dialog_.open = false;
    return true;
  }
  print_line("Trade window is still open after clicking Cancel.");
  _dump_panel("dialog_stuck");
  park_mouse();
  _pause(1.5);
  dialog_.anchor.reset();
  std::optional<ScreenPoint> cancel;
  if (is_trade_window_open()) cancel = find_dialog_cancel();
  if (cancel && safe_click(cancel->x, cancel->y, 1, 0.15, 0.3, "dialog_cancel_retry")) _pause(1.0);
  if (!is_trade_window_open()) {
    dialog_.open = false;
    print_line("The trade window closed on the retry.");
    return true;
  }
  print_line("The trade window is still open; see the screenshot in data/_diag.");
  return false;
}

}  // namespace coinwick
