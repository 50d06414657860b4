#pragma once
// The tuning constants of the screen areas that read the trading post and
// send input to it: template names, match scores, offsets and regions, times,
// pixel counts, key codes and image-variant lists. Offsets (dx, dy) and
// regions (dx, dy, width, height) are signed screen pixels added to a base
// point: the centre of the Home tab unless the comment names another.

#include <array>
#include <cstdint>
#include <utility>

namespace coinwick::ui_constants {

using Offset = std::pair<int, int>;
using Region = std::array<int, 4>;

// ---- capture and template matching ----
// A score at which the scale search stops.
inline constexpr double EARLY_EXIT_SCORE = 0.95;
// A score at which the interface scale is locked.
inline constexpr double SCALE_LOCK_SCORE = 0.97;

// ---- input ----
// Keys typed by scan code (set 1, US layout): without Shift, and with Shift
// held. Together they are every ASCII punctuation character.
inline constexpr std::array<std::pair<char, std::uint16_t>, 11> EXTRA_KEY_CODES{{
    {'-', 12}, {'=', 13}, {'[', 26}, {']', 27}, {';', 39}, {'\'', 40},
    {'`', 41}, {'\\', 43}, {',', 51}, {'.', 52}, {'/', 53},
}};
inline constexpr std::array<std::pair<char, std::uint16_t>, 21> SHIFTED_KEY_CODES{{
    {'!', 2},  {'@', 3},  {'#', 4},  {'$', 5},  {'%', 6},  {'^', 7},  {'&', 8},
    {'*', 9},  {'(', 10}, {')', 11}, {'_', 12}, {'+', 13}, {'{', 26}, {'}', 27},
    {'|', 43}, {':', 39}, {'"', 40}, {'<', 51}, {'>', 52}, {'?', 53}, {'~', 41},
}};

// ---- input guards: guarded click ----
// No click lands in these squares (dx, dy, half side) around the Home
// tab's centre: the settings cog beside the search box.
inline constexpr std::array<std::array<int, 3>, 1> NO_CLICK_ZONES{{{-112, 73, 12}}};

// ---- input guards: covered game ----
inline constexpr std::pair<int, int> COVER_GRID{6, 5};
inline constexpr double COVER_POLL_SECONDS = 2.0;
inline constexpr int COVER_WAIT_SECONDS = 900;
inline constexpr double COVER_FOCUS_EVERY = 30.0;
// The inputs that type: they need the keyboard on the game.
inline constexpr std::array<const char*, 5> KEY_INPUTS{"press", "keyDown", "write", "typewrite", "hotkey"};

// ---- input guards: game error dialog ----
inline constexpr const char* POPUP_TEMPLATE = "error_popup.png";
inline constexpr double POPUP_CONFIDENCE = 0.8;
inline constexpr std::array<double, 6> POPUP_SCALES{0.8, 0.9, 1.0, 1.1, 1.2, 1.35};
inline constexpr double POPUP_CHECK_SECONDS = 5.0;
inline constexpr std::array<double, 4> POPUP_AREA{0.05, 0.08, 0.9, 0.7};
inline constexpr std::pair<int, int> POPUP_ICON_PX{30, 100};

// ---- input guards: MumbleLink and the character-moved guard ----
inline constexpr double POSITION_TOLERANCE = 1.5;
inline constexpr double POSITION_CHECK_SECONDS = 0.3;
inline constexpr int POSITION_REANCHOR_SECONDS = 120;
inline constexpr std::uint32_t UI_TEXTBOX_FOCUS = 32;
inline constexpr std::uint32_t UI_GAME_FOCUS = 8;

// ---- input guards: keyboard focus proven by the caret ----
inline constexpr double FOCUS_WATCH_SECONDS = 1.4;
inline constexpr int FOCUS_BLINK_PIXELS = 8;
inline constexpr Region SEARCHBOX_INSIDE{-120, -10, 212, 21};
inline constexpr int SEARCHBOX_TEXT_LEVEL = 180;

// ---- input guards: trading-post freeze watchdog ----
inline constexpr double FREEZE_SECONDS = 15.0;
inline constexpr int FREEZE_MIN_INPUTS = 3;
inline constexpr double FREEZE_INPUT_GAP = 10.0;
inline constexpr double FREEZE_SAMPLE_SECONDS = 1.0;
inline constexpr int FREEZE_CHANGED_PIXELS = 8;
inline constexpr double RING_FREEZE_SECONDS = 6.0;
inline constexpr Region FREEZE_REGION{-335, -110, 915, 690};
inline constexpr Offset LOADING_RING_OFFSET{237, 301};

// ---- My Transactions and buy-order cancelling ----
inline constexpr double CONFIRM_ARMED_SCORE = 0.93;
inline constexpr double CONFIRM_ARMED_MARGIN = 0.1;
// Centre of the search field; "transsearch.png" is sought in the 400 x 100
// region centred there.
inline constexpr Offset TRANS_SEARCH_OFFSET{-235, 72};
inline constexpr std::array<std::pair<const char*, Offset>, 2> TRANS_SIDE_TABS{{
    {"buy", {-308, 151}},
    {"sell", {-308, 184}},
}};
inline constexpr Region TRANS_ROWS_REGION{-90, 115, 690, 560};
inline constexpr Region TRANS_CANCEL_COLUMN{460, 115, 130, 560};
inline constexpr double TRANS_SEARCH_CONFIDENCE = 0.8;
inline constexpr Offset TRANS_GROUP_HEADER{-247, 117};
inline constexpr Region TRANS_FILTER_CHIP{-80, 58, 260, 26};
inline constexpr double TRANS_FILTER_SETTLE = 4.0;
inline constexpr Region TRANS_TYPE_COLUMN{235, 120, 120, 480};
// x spans from the Home tab's x; rows are 2 x TRANS_ROW_HALF_HEIGHT high,
// centred on the row's Cancel button.
inline constexpr Offset TRANS_NAME_CELL{-24, 262};
inline constexpr Offset TRANS_TYPE_CELL{262, 345};
inline constexpr int TRANS_ROW_HALF_HEIGHT = 15;
inline constexpr double TRANS_CANCEL_CONFIDENCE = 0.75;
inline constexpr int TRANS_CELL_SCALE = 3;
inline constexpr std::array<std::pair<const char*, const char*>, 2> TRANS_TYPE_TEMPLATES{{
    {"buy", "trans_buying.png"},
    {"sell", "trans_selling.png"},
}};
inline constexpr double TRANS_TYPE_MIN_SCORE = 0.8;
inline constexpr double TRANS_TYPE_MIN_MARGIN = 0.15;

// ---- coin counter ----
inline constexpr Region GOLD_STRIP{-345, -45, 245, 41};
// {psm} is replaced by the page-segmentation mode.
inline constexpr const char* GOLD_OCR_CFG = "--psm {psm} -c tessedit_char_whitelist=0123456789";
inline constexpr double GOLD_SETTLE_GAP = 0.25;
inline constexpr double GOLD_SETTLE_TIMEOUT = 10.0;
inline constexpr int GOLD_SETTLE_LEVEL = 40;
inline constexpr int GOLD_SETTLE_MAX_PIXELS = 12;
inline constexpr const char* GOLD_GLYPH_DIR = "gold_glyphs";
inline constexpr std::pair<int, int> GOLD_GLYPH_SIZE{10, 16};  // (width, height)
inline constexpr double GOLD_GLYPH_MIN_SCORE = 0.8;
inline constexpr double GOLD_GLYPH_MIN_MARGIN = 0.06;
inline constexpr int GOLD_GLYPHS_PER_DIGIT = 6;
inline constexpr double GOLD_ONE_MAX_ASPECT = 0.45;
inline constexpr int GOLD_TWO_DIGIT_WIDTH = 19;
// OCR renderings of a coin group tried in turn: scales 4, 3, 5, the mask
// before the thresholded channel maximum at each.
inline constexpr int COIN_RENDERINGS = 6;

// ---- tabs, navigation and search box ----
inline constexpr std::array<const char*, 4> TABS{"home.png", "buyitems.png", "sellitems.png", "mytrans.png"};
inline constexpr double TAB_ACTIVE_FLOOR = 0.8;
inline constexpr double TAB_ACTIVE_MARGIN = 0.05;
inline constexpr Offset MOUSE_PARK{-250, 600};
inline constexpr int MOUSE_PARK_NEAR = 12;
inline constexpr double TAB_SEARCH_RETRY = 5.0;
inline constexpr int TAB_RESTORE_PIXELS = 3;
inline constexpr double TAB_RESTORE_SCORE = 0.8;
// A tab's slot is clicked only while the tab shows this close to it.
inline constexpr int TAB_SLOT_PIXELS = 6;
inline constexpr Region DELIVERY_BAND{-380, 340, 330, 80};
inline constexpr Region DELIVERY_HEADER{-344, 348, 238, 30};
inline constexpr int DELIVERY_READY_RED = 40;
inline constexpr int DELIVERY_READY_GOLD = 400;
inline constexpr const char* TP_HEADER_TEMPLATE = "tp_header.png";
inline constexpr double TP_HEADER_SCORE = 0.8;
inline constexpr double TP_TABS_FAST_SCORE = 0.75;
inline constexpr int LOADING_RING_SEARCH = 70;
inline constexpr double LOADING_STUCK_SECONDS = 8.0;
inline constexpr double ESCAPE_SETTLE = 1.5;
inline constexpr int FIRST_KEY_MIN_PIXELS = 3;
inline constexpr Offset TP_CLOSE_OFFSET{568, -73};
inline constexpr double TP_REOPEN_PATIENCE = 120.0;
inline constexpr double TP_REOPEN_POLL = 0.5;
inline constexpr double TP_REOPEN_WAIT_PER_PRESS = 10.0;
inline constexpr double TP_TABS_WAIT = 12.0;
// Presses of Interact in a row, across the session's reopenings, that may
// go without the trading post coming up; after the last the bot stops.
inline constexpr int TP_REOPEN_MAX_PRESSES = 20;
// From the search box's remembered point.
inline constexpr int SEARCHBOX_END_DX = 60;
inline constexpr std::array<const char*, 4> SEARCHBOX_NOISE{"show", "search", "available", "only"};
inline constexpr int SEARCHBOX_TEXT_MIN_PIXELS = 40;
inline constexpr int SEARCHBOX_EMPTY_MAX_PIXELS = 4;
inline constexpr double SEARCHBOX_BLINK_WATCH = 1.3;
inline constexpr std::pair<int, int> SEARCHBOX_READ_PAD{160, 18};  // half width, half height
inline constexpr double SEARCHBOX_FUZZY_RATIO = 0.6;

// ---- trade dialog recognition and price field ----
inline constexpr std::array<std::pair<const char*, const char*>, 2> DIALOG_STATES{{
    {"BuyInstantly.png", "buy_instantly"},
    {"PlaceOrder.png", "place_order"},
}};
inline constexpr double DIALOG_STATE_FLOOR = 0.7;
inline constexpr double DIALOG_CANCEL_CONFIDENCE = 0.75;
// From the centre of the Buy Items tab.
inline constexpr Offset DIALOG_BUTTON_OFFSET{-126, 280};
inline constexpr std::pair<int, int> DIALOG_SEARCH_SIZE{520, 260};
inline constexpr std::array<std::pair<const char*, const char*>, 2> SELL_DIALOG_STATES{{
    {"SellInstantly.png", "sell_instantly"},
    {"ListThisItem.png", "list_item"},
}};
// (name, (x from the "max_price" region's left edge, width)).
inline constexpr std::array<std::pair<const char*, std::pair<int, int>>, 3> MAX_PRICE_FIELDS{{
    {"gold", {2, 27}},
    {"silver", {72, 31}},
    {"copper", {154, 22}},
}};
inline constexpr const char* PRICE_GLYPH_DIR = "price_glyphs";
inline constexpr double PRICE_GLYPH_MIN_SCORE = 0.8;
inline constexpr double PRICE_GLYPH_MIN_MARGIN = 0.08;
inline constexpr double PRICE_GLYPH_INK = 0.45;
inline constexpr int PRICE_GLYPH_MAX_WIDTH = 11;
inline constexpr int PRICE_GLYPH_AUTO_LIMIT = 6;
inline constexpr std::array<int, 3> PRICE_THRESHOLDS{70, 110, 130};
inline constexpr double ONE_GLYPH_RATIO = 0.47;
inline constexpr int MIN_GLYPH_AREA = 12;
inline constexpr int MAX_LONE_WIDTH = 10;

// ---- figures read by the engine, checked against their ink ----
// A digit component at most this many times as wide as it is tall is one
// figure; a wider one is figures that touch.
inline constexpr double ONE_FIGURE_MAX_ASPECT = 1.1;
// Two figures of one field that score at least this against each other
// (the price glyph score, over their grey pixels) show the same digit; two
// that score below the second figure show different digits.
inline constexpr double FIGURES_ALIKE_SCORE = 0.88;
inline constexpr double FIGURES_UNLIKE_SCORE = 0.8;

// ---- order quantity entry (from the trade dialog's anchor) ----
inline constexpr Offset QUANTITY_FIELD_OFFSET{-40, -139};
// From the quantity box centre.
inline constexpr Region QUANTITY_GLYPH_CROP{-16, -11, 46, 26};
inline constexpr int QUANTITY_CARET_MIN_ROWS = 18;
// What the column test leaves of the caret (its blurred edge, or a caret
// that noise thinned below that many rows) is a bar at most this wide
// standing taller than the figures by this factor: no figure either.
inline constexpr int QUANTITY_CARET_MAX_WIDTH = 2;
inline constexpr double QUANTITY_CARET_TALLER = 1.2;
inline constexpr int QUANTITY_EXPECTED_SAMPLES = 10;
inline constexpr Region QUANTITY_ERROR_BAND{-260, 8, 620, 52};
inline constexpr int QUANTITY_ERROR_MIN_PIXELS = 60;
inline constexpr int QUANTITY_ERROR_TEXT_PIXELS = 300;
inline constexpr std::array<const char*, 7> QUANTITY_ERROR_WORDS{
    "cannot", "less than", "quantity", "not enough", "insufficient", "do not have", "don't have"};
// From the quantity box centre.
inline constexpr Region QTY_LABEL_REGION{232, -13, 90, 26};
inline constexpr int QTY_LABEL_LEVEL = 150;
inline constexpr int QTY_LABEL_MIN_PIXELS = 10;
inline constexpr std::array<int, 2> QTY_SLIDER_MAX_DX{226, 222};
inline constexpr int QTY_SLIDER_DY = 5;
inline constexpr int QTY_TYPE_TRIES = 3;

// ---- order placement and dialog closing ----
inline constexpr int REPRICE_DRIFT_LIMIT = 5;
inline constexpr int MAX_STEPS_DOWN = 15;
inline constexpr int SELLER_ROW_PITCH = 28;
inline constexpr double SUCCESS_APPEAR_WAIT = 4.0;
inline constexpr double SUCCESS_BUTTON_FLOOR = 0.75;
// From the Success panel's OK button.
inline constexpr Region SUCCESS_TITLE_BAND{-320, -190, 640, 160};
inline constexpr int SUCCESS_SPOTS_MAX = 4;
inline constexpr std::pair<int, int> SUCCESS_SPOT_BOX{300, 90};
inline constexpr int SUCCESS_GREEN_LEAD = 10;
// From the trade dialog's anchor: the whole dialog, where the game shows its
// error mark after a submit.
inline constexpr Region ERROR_MARK_BOX{-460, -440, 920, 520};
// From the trade dialog's anchor.
inline constexpr Region CANCEL_SEARCH_BOX{-20, -40, 420, 80};
// After a Cancel click, how long the dialog is watched for going before the
// next click, and how often it is looked at.
inline constexpr double DIALOG_CLOSE_WAIT = 4.0;
inline constexpr double DIALOG_CLOSE_POLL = 0.4;
// The band of the dialog's item name line, from the trade dialog's anchor,
// when the layout has no calibrated "item_name" region.
inline constexpr Region DIALOG_NAME_BAND{-330, -262, 620, 44};
inline constexpr int PRICE_READ_ATTEMPTS = 3;
inline constexpr double BID_MATCH_TOLERANCE = 0.02;
inline constexpr double SELL_DRIFT_TOLERANCE = 0.25;
inline constexpr int BID_MATCH_MIN_COPPER = 5;

// ---- OCR line reader, search results and Sell Items list ----
inline constexpr double ROW_MATCH_RATIO = 0.9;
inline constexpr int ROW_LENGTH_SLACK = 3;
// Two readings whose centres lie this close in height are one row.
inline constexpr int ROW_SAME_PIXELS = 8;
inline constexpr double COLUMN_GAP_HEIGHTS = 2.5;
// A word read is the name's word with OCR's damage when it is at most this
// many letters off, and only in a word of at least NAME_WORD_GARBLE_LETTERS:
// in a shorter word one letter makes another word.
inline constexpr int NAME_WORD_GARBLE_EDITS = 1;
inline constexpr int NAME_WORD_GARBLE_LETTERS = 4;
// The most pieces one word may be read split into, or words read run together.
inline constexpr int NAME_WORD_PIECES = 3;
// Where a list's text lies, told from its ink before the engine runs: more
// ink than this share of the picture is no text on a panel; a line of text
// is at least LIST_MIN_TEXT_HEIGHT pixels high; the names are the first
// column at least LIST_NAME_MIN_HEIGHTS text heights wide.
inline constexpr double LIST_INK_SHARE = 0.35;
inline constexpr int LIST_MIN_TEXT_HEIGHT = 4;
inline constexpr int LIST_NAME_MIN_HEIGHTS = 3;
// Text lines at least this many pixels high are read as they are; lower
// ones are enlarged by the reader's scale first.
inline constexpr int LIST_UNSCALED_TEXT_HEIGHT = 24;
// From the layout anchor's origin.
inline constexpr Region SELL_LIST_REGION{-190, 83, 440, 518};
inline constexpr int SELL_LIST_ROW_PITCH = 61;
inline constexpr std::array<const char*, 3> SELL_LIST_EMPTY_WORDS{"no items match", "match this filter",
                                                                   "items match this"};
inline constexpr std::array<const char*, 3> SELL_LIST_VARIANTS{"max_otsu_inv", "otsu_inv", "fixed_inv"};
inline constexpr int SELL_LIST_NAME_X = 20;
inline constexpr std::array<const char*, 6> OCR_VARIANTS{"otsu_inv", "max_otsu_inv", "adaptive_inv",
                                                          "fixed_inv", "gray", "max_gray"};

}  // namespace coinwick::ui_constants
