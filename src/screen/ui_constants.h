#pragma once
// The tuning constants of the screen areas that read the trading post:
// template names, match scores, offsets and regions, times, pixel counts and
// image-variant lists. Offsets (dx, dy) and regions (dx, dy, width, height)
// are signed screen pixels added to a base point: the centre of the Home tab
// unless the comment names another. Constants of the capture, input and
// guard areas are members of UIController itself.

#include <array>
#include <cstdint>
#include <utility>

namespace coinwick {

struct UiConstants {
  using Offset = std::pair<int, int>;
  using Region = std::array<int, 4>;

  // ---- My Transactions and buy-order cancelling ----
  static constexpr double CONFIRM_ARMED_SCORE = 0.93;
  static constexpr double CONFIRM_ARMED_MARGIN = 0.1;
  // Centre of the search field; "transsearch.png" is sought in the 400 x 100
  // region centred there.
  static constexpr Offset TRANS_SEARCH_OFFSET{-235, 72};
  static constexpr std::array<std::pair<const char*, Offset>, 2> TRANS_SIDE_TABS{{
      {"buy", {-308, 151}},
      {"sell", {-308, 184}},
  }};
  static constexpr Region TRANS_ROWS_REGION{-90, 115, 690, 560};
  static constexpr Region TRANS_CANCEL_COLUMN{460, 115, 130, 560};
  static constexpr double TRANS_SEARCH_CONFIDENCE = 0.8;
  static constexpr Offset TRANS_GROUP_HEADER{-247, 117};
  static constexpr Region TRANS_FILTER_CHIP{-80, 58, 260, 26};
  static constexpr double TRANS_FILTER_SETTLE = 4.0;
  static constexpr Region TRANS_TYPE_COLUMN{235, 120, 120, 480};
  // x spans from the Home tab's x; rows are 2 x TRANS_ROW_HALF_HEIGHT high,
  // centred on the row's Cancel button.
  static constexpr Offset TRANS_NAME_CELL{-24, 262};
  static constexpr Offset TRANS_TYPE_CELL{262, 345};
  static constexpr int TRANS_ROW_HALF_HEIGHT = 15;
  static constexpr double TRANS_CANCEL_CONFIDENCE = 0.75;
  static constexpr int TRANS_CELL_SCALE = 3;
  static constexpr std::array<std::pair<const char*, const char*>, 2> TRANS_TYPE_TEMPLATES{{
      {"buy", "trans_buying.png"},
      {"sell", "trans_selling.png"},
  }};
  static constexpr double TRANS_TYPE_MIN_SCORE = 0.8;
  static constexpr double TRANS_TYPE_MIN_MARGIN = 0.15;

  // ---- coin counter ----
  static constexpr Region GOLD_STRIP{-345, -45, 245, 41};
  // {psm} is replaced by the page-segmentation mode.
  static constexpr const char* GOLD_OCR_CFG = "--psm {psm} -c tessedit_char_whitelist=0123456789";
  static constexpr double GOLD_SETTLE_GAP = 0.25;
  static constexpr double GOLD_SETTLE_TIMEOUT = 10.0;
  static constexpr int GOLD_SETTLE_LEVEL = 40;
  static constexpr int GOLD_SETTLE_MAX_PIXELS = 12;
  static constexpr const char* GOLD_GLYPH_DIR = "gold_glyphs";
  static constexpr std::pair<int, int> GOLD_GLYPH_SIZE{10, 16};  // (width, height)
  static constexpr double GOLD_GLYPH_MIN_SCORE = 0.8;
  static constexpr double GOLD_GLYPH_MIN_MARGIN = 0.06;
  static constexpr int GOLD_GLYPHS_PER_DIGIT = 6;
  static constexpr double GOLD_ONE_MAX_ASPECT = 0.45;
  static constexpr int GOLD_TWO_DIGIT_WIDTH = 19;

  // ---- tabs, navigation and search box ----
  static constexpr std::array<const char*, 4> TABS{"home.png", "buyitems.png", "sellitems.png", "mytrans.png"};
  static constexpr double TAB_ACTIVE_FLOOR = 0.8;
  static constexpr double TAB_ACTIVE_MARGIN = 0.05;
  static constexpr Offset MOUSE_PARK{-250, 600};
  static constexpr int MOUSE_PARK_NEAR = 12;
  static constexpr double TAB_SEARCH_RETRY = 5.0;
  static constexpr int TAB_RESTORE_PIXELS = 3;
  static constexpr double TAB_RESTORE_SCORE = 0.8;
  static constexpr Region DELIVERY_BAND{-380, 340, 330, 80};
  static constexpr Region DELIVERY_HEADER{-344, 348, 238, 30};
  static constexpr int DELIVERY_READY_RED = 40;
  static constexpr int DELIVERY_READY_GOLD = 400;
  static constexpr const char* TP_HEADER_TEMPLATE = "tp_header.png";
  static constexpr double TP_HEADER_SCORE = 0.8;
  static constexpr double TP_TABS_FAST_SCORE = 0.75;
  static constexpr int LOADING_RING_SEARCH = 70;
  static constexpr double LOADING_STUCK_SECONDS = 8.0;
  static constexpr double ESCAPE_SETTLE = 1.5;
  static constexpr int FIRST_KEY_MIN_PIXELS = 3;
  static constexpr Offset TP_CLOSE_OFFSET{568, -73};
  static constexpr double TP_REOPEN_PATIENCE = 120.0;
  static constexpr double TP_REOPEN_POLL = 0.5;
  static constexpr double TP_REOPEN_WAIT_PER_PRESS = 10.0;
  static constexpr double TP_TABS_WAIT = 12.0;
  // From the search box's remembered point.
  static constexpr int SEARCHBOX_END_DX = 60;
  static constexpr std::array<const char*, 4> SEARCHBOX_NOISE{"show", "search", "available", "only"};
  static constexpr int SEARCHBOX_TEXT_MIN_PIXELS = 40;
  static constexpr int SEARCHBOX_EMPTY_MAX_PIXELS = 4;
  static constexpr double SEARCHBOX_BLINK_WATCH = 1.3;
  static constexpr std::pair<int, int> SEARCHBOX_READ_PAD{160, 18};  // half width, half height
  static constexpr double SEARCHBOX_FUZZY_RATIO = 0.6;

  // ---- trade dialog recognition and price field ----
  static constexpr std::array<std::pair<const char*, const char*>, 2> DIALOG_STATES{{
      {"BuyInstantly.png", "buy_instantly"},
      {"PlaceOrder.png", "place_order"},
  }};
  static constexpr double DIALOG_STATE_FLOOR = 0.7;
  static constexpr double DIALOG_CANCEL_CONFIDENCE = 0.75;
  // From the centre of the Buy Items tab.
  static constexpr Offset DIALOG_BUTTON_OFFSET{-126, 280};
  static constexpr std::pair<int, int> DIALOG_SEARCH_SIZE{520, 260};
  static constexpr std::array<std::pair<const char*, const char*>, 2> SELL_DIALOG_STATES{{
      {"SellInstantly.png", "sell_instantly"},
      {"ListThisItem.png", "list_item"},
  }};
  // (name, (x from the "max_price" region's left edge, width)).
  static constexpr std::array<std::pair<const char*, std::pair<int, int>>, 3> MAX_PRICE_FIELDS{{
      {"gold", {2, 27}},
      {"silver", {72, 31}},
      {"copper", {154, 22}},
  }};
  static constexpr const char* PRICE_GLYPH_DIR = "price_glyphs";
  static constexpr double PRICE_GLYPH_MIN_SCORE = 0.8;
  static constexpr double PRICE_GLYPH_MIN_MARGIN = 0.08;
  static constexpr double PRICE_GLYPH_INK = 0.45;
  static constexpr int PRICE_GLYPH_MAX_WIDTH = 11;
  static constexpr int PRICE_GLYPH_AUTO_LIMIT = 6;
  static constexpr std::array<int, 3> PRICE_THRESHOLDS{70, 110, 130};
  static constexpr double ONE_GLYPH_RATIO = 0.47;
  static constexpr int MIN_GLYPH_AREA = 12;
  static constexpr int MAX_LONE_WIDTH = 10;

  // ---- order quantity entry (from the trade dialog's anchor) ----
  static constexpr Offset QUANTITY_FIELD_OFFSET{-40, -139};
  // From the quantity box centre.
  static constexpr Region QUANTITY_GLYPH_CROP{-16, -11, 46, 26};
  static constexpr int QUANTITY_CARET_MIN_ROWS = 18;
  static constexpr int QUANTITY_EXPECTED_SAMPLES = 10;
  static constexpr Region QUANTITY_ERROR_BAND{-260, 8, 620, 52};
  static constexpr int QUANTITY_ERROR_MIN_PIXELS = 60;
  static constexpr int QUANTITY_ERROR_TEXT_PIXELS = 300;
  static constexpr std::array<const char*, 7> QUANTITY_ERROR_WORDS{
      "cannot", "less than", "quantity", "not enough", "insufficient", "do not have", "don't have"};
  // From the quantity box centre.
  static constexpr Region QTY_LABEL_REGION{232, -13, 90, 26};
  static constexpr int QTY_LABEL_LEVEL = 150;
  static constexpr int QTY_LABEL_MIN_PIXELS = 10;
  static constexpr std::array<int, 2> QTY_SLIDER_MAX_DX{226, 222};
  static constexpr int QTY_SLIDER_DY = 5;
  static constexpr int QTY_TYPE_TRIES = 3;

  // ---- order placement and dialog closing ----
  static constexpr int REPRICE_DRIFT_LIMIT = 5;
  static constexpr int MAX_STEPS_DOWN = 15;
  static constexpr int SELLER_ROW_PITCH = 28;
  static constexpr double SUCCESS_APPEAR_WAIT = 4.0;
  static constexpr double SUCCESS_BUTTON_FLOOR = 0.75;
  // From the Success panel's OK button.
  static constexpr Region SUCCESS_TITLE_BAND{-320, -190, 640, 160};
  static constexpr int SUCCESS_SPOTS_MAX = 4;
  static constexpr std::pair<int, int> SUCCESS_SPOT_BOX{300, 90};
  static constexpr int SUCCESS_GREEN_LEAD = 10;
  // From the trade dialog's anchor.
  static constexpr Region CANCEL_SEARCH_BOX{-20, -40, 420, 80};
  static constexpr int PRICE_READ_ATTEMPTS = 3;
  static constexpr double BID_MATCH_TOLERANCE = 0.02;
  static constexpr double SELL_DRIFT_TOLERANCE = 0.25;
  static constexpr int BID_MATCH_MIN_COPPER = 5;

  // ---- OCR line reader, search results and Sell Items list ----
  static constexpr double ROW_MATCH_RATIO = 0.9;
  static constexpr int ROW_LENGTH_SLACK = 3;
  static constexpr double COLUMN_GAP_HEIGHTS = 2.5;
  // From the layout anchor's origin.
  static constexpr Region SELL_LIST_REGION{-190, 83, 440, 518};
  static constexpr int SELL_LIST_ROW_PITCH = 61;
  static constexpr std::array<const char*, 3> SELL_LIST_EMPTY_WORDS{"no items match", "match this filter",
                                                                     "items match this"};
  static constexpr std::array<const char*, 3> SELL_LIST_VARIANTS{"max_otsu_inv", "otsu_inv", "fixed_inv"};
  static constexpr int SELL_LIST_NAME_X = 20;
  static constexpr std::array<const char*, 6> OCR_VARIANTS{"otsu_inv", "max_otsu_inv", "adaptive_inv",
                                                            "fixed_inv", "gray", "max_gray"};
};

}  // namespace coinwick
