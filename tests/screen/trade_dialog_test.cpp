// Trade dialog recognition through scripted template scores, the
// calibrated targets and regions, and the price field: the digit-template
// classifier on rendered digits, the Tesseract votes on a scripted engine,
// and how the two merge and teach new templates.

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "numbers_fixture.h"
#include "support/ui_controller_peer.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

// ---- recognition -----------------------------------------------------------

class DialogTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    ui = make_ui();
    ui->centres["BuyInstantly.png"] = {500, 400};
    ui->centres["PlaceOrder.png"] = {510, 410};
  }
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(DialogTest, BuySideStates) {
  struct Case {
    double buy, place;
    std::vector<MatchHit> cancel = {};
    std::optional<std::string> state = std::nullopt;
    std::optional<ScreenPoint> anchor = std::nullopt;
    bool resampled = false;
  };
  const MatchHit right{0.9, {660, 400}, {}};
  const MatchHit level{0.9, {500, 400}, {}};
  const std::vector<Case> cases{
      {.buy = 0.6, .place = 0.85, .state = "place_order", .anchor = ScreenPoint{510, 410}},
      {.buy = 0.91, .place = 0.91, .state = "buy_instantly", .anchor = ScreenPoint{500, 400}},
      {.buy = 0.8, .place = 0.5, .cancel = {right}, .state = "open_unconfirmed", .anchor = ScreenPoint{500, 400},
       .resampled = true},
      {.buy = 0.7, .place = 0.5, .cancel = {right}, .state = "open_unconfirmed", .anchor = ScreenPoint{500, 400},
       .resampled = true},
      {.buy = 0.8, .place = 0.5},
      {.buy = 0.69, .place = 0.5, .cancel = {right}},
      {.buy = 0.8, .place = 0.5, .cancel = {level}},
  };
  for (const Case& c : cases) {
    ui->scores["BuyInstantly.png"] = {c.buy};
    ui->scores["PlaceOrder.png"] = {c.place};
    ui->cancel_hits = c.cancel;
    UIControllerPeer::dialog(*ui).anchor = ScreenPoint{1, 1};
    const double before = clock->monotonic();
    std::optional<std::string> state;
    const std::string out = printed([&] { state = ui->dialog_state(); });
    EXPECT_EQ(state, c.state) << c.buy;
    EXPECT_EQ(UIControllerPeer::dialog(*ui).anchor, c.anchor) << c.buy;
    EXPECT_NEAR(clock->monotonic() - before, c.resampled ? 0.3 * settings->pause_scale() : 0.0, 1e-9) << c.buy;
    if (c.state == "open_unconfirmed") {
      EXPECT_EQ(out, fmt::format("DEBUG: dialog open but its button only matched weakly ({:.2f} gray); state not "
                                 "confirmed.\n",
                                 c.buy));
    }
  }
}

TEST_F(DialogTest, AWeakMatchThatTurnsConfidentGivesTheRealState) {
  ui->scores["BuyInstantly.png"] = {0.8, 0.9};
  ui->scores["PlaceOrder.png"] = {0.5};
  ui->cancel_hits = {{0.9, {660, 400}, {}}};
  EXPECT_EQ(ui->dialog_state(), std::optional<std::string>("buy_instantly"));
}

TEST_F(DialogTest, SellSideAndEitherDialog) {
  ui->scores["SellInstantly.png"] = {0.9};
  ui->scores["ListThisItem.png"] = {0.95};
  ui->centres["SellInstantly.png"] = {700, 300};
  EXPECT_EQ(ui->sell_dialog_state(), std::optional<std::string>("sell_instantly"));
  EXPECT_EQ(UIControllerPeer::dialog(*ui).anchor, (std::optional<ScreenPoint>(ScreenPoint{700, 300})));

  ui->scores.clear();
  EXPECT_FALSE(ui->sell_dialog_state().has_value());
  EXPECT_EQ(UIControllerPeer::dialog(*ui).anchor, (std::optional<ScreenPoint>(ScreenPoint{700, 300}))) << "kept";
  EXPECT_FALSE(ui->any_dialog_state().has_value());
  EXPECT_FALSE(UIControllerPeer::dialog(*ui).anchor.has_value()) << "the buy side cleared it";
  EXPECT_FALSE(ui->is_trade_window_open());

  ui->match_calls = 0;
  EXPECT_FALSE(ui->wait_for_trade_window(0).has_value());
  EXPECT_EQ(ui->match_calls, 0);
  ui->scores["ListThisItem.png"] = {0.9};
  EXPECT_EQ(ui->wait_for_trade_window(), std::optional<std::string>("list_item"));
}

TEST_F(DialogTest, TargetsAndRegionsFromTheLayout) {
  ui->layout->layout["dialog_targets"] = Json::parse(
      R"({"top_buyer_row": [35, -120], "short": [35], "text": ["a", 1], "object": {"x": 1}, "float": [1.5, 2],
          "far": [-100000, 100000], "too_far_left": [-100001, 0], "too_far_down": [0, 100001]})");
  ui->layout->layout["dialog_regions"] =
      Json::parse(R"({"max_price": [-200, -60, 230, 30], "flat": [0, 0, 0, 30], "thin": [0, 0, 30, 0], "short": [1, 2, 3]})");
  UIControllerPeer::dialog(*ui).anchor = ScreenPoint{1000, 600};
  EXPECT_EQ(UIControllerPeer::_dialog_resolve(*ui, "top_buyer_row"), (std::optional<ScreenPoint>(ScreenPoint{1035, 480})));
  EXPECT_EQ(UIControllerPeer::_dialog_region(*ui, "max_price"), (std::optional<ScreenRegion>(ScreenRegion{800, 540, 230, 30})));
  EXPECT_EQ(UIControllerPeer::_dialog_resolve(*ui, "far"), (std::optional<ScreenPoint>(ScreenPoint{-99000, 100600})));
  for (const char* name : {"short", "text", "object", "float", "absent", "too_far_left", "too_far_down"}) {
    std::string out = printed([&] { EXPECT_FALSE(UIControllerPeer::_dialog_resolve(*ui, name).has_value()) << name; });
    EXPECT_EQ(out, std::string("No dialog target named '") + name + "'.\n");
    out = printed([&] { EXPECT_FALSE(UIControllerPeer::_dialog_resolve(*ui, name, true).has_value()) << name; });
    EXPECT_EQ(out, "");
  }
  for (const char* name : {"flat", "thin", "short", "absent"}) EXPECT_FALSE(UIControllerPeer::_dialog_region(*ui, name).has_value()) << name;

  // A whole layout of the wrong shape counts as no calibration.
  ui->layout->layout["dialog_targets"] = Json::parse("[1, 2]");
  EXPECT_FALSE(UIControllerPeer::_dialog_resolve(*ui, "top_buyer_row", true).has_value());

  UIControllerPeer::dialog(*ui).anchor.reset();
  const std::string out = printed([&] { EXPECT_FALSE(UIControllerPeer::_dialog_resolve(*ui, "top_seller_row", true).has_value()); });
  EXPECT_EQ(out, "No buy dialog visible; refusing to click blind.\n");
  EXPECT_FALSE(UIControllerPeer::_dialog_region(*ui, "max_price").has_value());
}

// ---- price field -------------------------------------------------------------

constexpr ScreenPoint kDialogAnchor{900, 600};
constexpr ScreenRegion kPrice{600, 520, 180, 20};

class PriceTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    ui = make_ui();
    UIControllerPeer::dialog(*ui).anchor = kDialogAnchor;
    ui->layout->layout["dialog_regions"]["max_price"] =
        Json::array({kPrice.left - kDialogAnchor.x, kPrice.top - kDialogAnchor.y, kPrice.width, kPrice.height});
  }
  // Draws the three parts of the price field.
  void show_price(const std::string& gold, const std::string& silver, const std::string& copper) {
    const std::array<std::string, 3> texts{gold, silver, copper};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& [name, place] = ui_constants::MAX_PRICE_FIELDS[i];
      show(number_field(texts[i], place.second, kPrice.height, 14, 2, 1), kPrice.left + place.first, kPrice.top);
    }
  }
  // Templates "0.png".."9.png" cut from rendered digits.
  void write_templates(const std::string& digits = "0123456789", int digit_height = 14, bool plain_one = false) {
    std::filesystem::create_directories(dir / "price_glyphs");
    for (char d : digits) {
      const auto n =
          numbers::normalise_field(number_field(std::string(1, d), 16, kPrice.height, digit_height, 2, 1, plain_one));
      ASSERT_TRUE(n.has_value());
      const auto boxes = numbers::glyph_boxes(*n);
      ASSERT_EQ(boxes.size(), 1u) << d;
      const GlyphBoxRef b{boxes[0].x0, boxes[0].x1, boxes[0].y0, boxes[0].y1};
      cv::Mat out;
      (*n)(cv::Range(b.y0, b.y1), cv::Range(b.x0, b.x1)).convertTo(out, CV_8U, 255.0);
      ASSERT_TRUE(write_image(dir / "price_glyphs" / (std::string(1, d) + ".png"), out));
    }
  }
  struct GlyphBoxRef {
    int x0, x1, y0, y1;
  };
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(PriceTest, TemplatesReadRenderedDigitsAndSplitTouchingPairs) {
  write_templates();
  printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  EXPECT_EQ(UIControllerPeer::_load_price_templates(*ui).size(), 60u);
  const auto r = UIControllerPeer::_read_price_field_glyphs(*ui, number_field("407", 40, 20, 14, 2, 1));
  EXPECT_EQ(r.value, std::optional<std::int64_t>(407)) << r.reason;
  EXPECT_EQ(r.crops.size(), 3u);

  cv::Mat touching = number_field("45", 40, 20, 14, -3, 1);
  const auto boxes = numbers::glyph_boxes(*numbers::normalise_field(touching));
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_GT(boxes[0].x1 - boxes[0].x0, ui_constants::PRICE_GLYPH_MAX_WIDTH);
  EXPECT_EQ(UIControllerPeer::_read_price_field_glyphs(*ui, touching).value, std::optional<std::int64_t>(45));

  EXPECT_EQ(UIControllerPeer::_read_price_field_glyphs(*ui, cv::Mat(20, 30, CV_8UC3, cv::Scalar(40, 40, 40))).reason,
            "field is blank");

  // A six as wide as the widest figure a template reads (11 pixels) is one
  // figure.
  write_templates("0123456789", 18);
  printed([&] { UIControllerPeer::_load_price_templates(*ui, true); });
  const cv::Mat six = number_field("6", 20, kPrice.height, 18, 2, 1);
  const auto six_boxes = numbers::glyph_boxes(*numbers::normalise_field(six));
  ASSERT_EQ(six_boxes.size(), 1u);
  ASSERT_EQ(six_boxes[0].x1 - six_boxes[0].x0, ui_constants::PRICE_GLYPH_MAX_WIDTH);
  const auto six_read = UIControllerPeer::_read_price_field_glyphs(*ui, six);
  EXPECT_EQ(six_read.value, std::optional<std::int64_t>(6)) << six_read.reason;

  // A one drawn as a plain bar four pixels wide, touching the four before
  // it: the pair splits only at its last cut, four columns from its end.
  write_templates("0123456789", 16, true);
  printed([&] { UIControllerPeer::_load_price_templates(*ui, true); });
  const cv::Mat forty_one = number_field("41", 30, kPrice.height, 16, -2, 1, true);
  const auto pair_boxes = numbers::glyph_boxes(*numbers::normalise_field(forty_one));
  ASSERT_EQ(pair_boxes.size(), 1u);
  ASSERT_EQ(pair_boxes[0].x1 - pair_boxes[0].x0, 12);
  const auto pair_read = UIControllerPeer::_read_price_field_glyphs(*ui, forty_one);
  EXPECT_EQ(pair_read.value, std::optional<std::int64_t>(41)) << pair_read.reason;
  ASSERT_EQ(pair_read.crops.size(), 2u);
  EXPECT_EQ(pair_read.crops[1].cols, 4);
}

TEST_F(PriceTest, AFlatTemplateIsNotLoaded) {
  // Normalised correlation scores a flat template 1 against anything.
  std::filesystem::create_directories(dir / "price_glyphs");
  ASSERT_TRUE(write_image(dir / "price_glyphs" / "7.png", cv::Mat(12, 8, CV_8U, cv::Scalar(200))));
  printed([&] { EXPECT_TRUE(UIControllerPeer::_load_price_templates(*ui).empty()); });
}

TEST_F(PriceTest, ClassifierScoresAndSureness) {
  // One template of the digit 3: an exact glyph scores 1 against it.
  write_templates("3");
  const auto& templates = UIControllerPeer::_load_price_templates(*ui);
  ASSERT_EQ(templates.size(), 6u);
  const auto [best, second] = UIControllerPeer::_classify_glyph(*ui, templates[0].image);
  EXPECT_EQ(best.digit, '3');
  EXPECT_NEAR(best.score, 1.0, 1e-4);
  EXPECT_EQ(second.digit, '?');
  EXPECT_TRUE(UIControllerPeer::_glyph_ok(best, second));
  EXPECT_LE(UIControllerPeer::_glyph_score(templates[0].image, templates[1].image), 1.0 - 0.16 + 1e-6);

  struct Case {
    double best, second;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{0.85, 0.70, true}, {0.85, 0.80, false}, {0.79, -9.0, false},
                                         {0.8, 0.72, true}, {0.85, 0.77, true}}) {
    EXPECT_EQ(UIControllerPeer::_glyph_ok({'1', c.best}, {'2', c.second}), c.ok) << c.best << " " << c.second;
  }
}

TEST_F(PriceTest, WithNoTemplatesTesseractReadsAndAConfirmedReadTeachesTheFirstTemplates) {
  show_price("4", "23", "45");
  answer({"4", "23", "23", "23", "45", "45", "45"});
  std::optional<CoinParts> price;
  std::string out = printed([&] { price = ui->read_max_price(CoinParts{4, 23, 45}); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{4, 23, 45})));
  EXPECT_THAT(out, HasSubstr("Template reader unsure (gold: no templates; silver: no templates; copper: no "
                             "templates); asking Tesseract for those field(s)."));
  EXPECT_THAT(out, HasSubstr("Learned 2 new price digit template(s) from a confirmed read."));
  EXPECT_TRUE(ocr->text_answers.empty());
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "price_glyphs")) {
    files += e.path().filename().string().find("_auto") == 1;
  }
  EXPECT_EQ(files, 5);

  // The learned templates read the same field alone.
  ocr->calls.clear();
  out = printed([&] { price = ui->read_max_price(std::int64_t{42345}); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{4, 23, 45})));
  EXPECT_TRUE(ocr->calls.empty());
  EXPECT_EQ(out, "");
}

TEST_F(PriceTest, ASplitSettledByTheExpectedValueTeachesNoTemplate) {
  show_price("4", "23", "45");
  // Copper: 12, then 45, then no vote: split, settled by the expected 45.
  answer({"4", "23", "23", "23", "12", "12", "", "45", "45", "",
                       "12", "45", ""});
  std::optional<CoinParts> price;
  const std::string out = printed([&] { price = ui->read_max_price(CoinParts{4, 23, 45}); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{4, 23, 45})));
  EXPECT_THAT(out, HasSubstr("copper field split [12, 45]; confirmed the expected 45 among the reads."));
  EXPECT_FALSE(std::filesystem::exists(dir / "price_glyphs" / "5_auto0_" ) );
  for (const auto& e : std::filesystem::directory_iterator(dir / "price_glyphs")) {
    EXPECT_NE(e.path().filename().string()[0], '5') << "nothing learned from the copper part";
  }
}

TEST_F(PriceTest, TesseractVotes) {
  struct Case {
    std::vector<std::string> copper;  // answers after gold and silver
    std::optional<std::int64_t> want = std::nullopt;
    std::optional<std::int64_t> value = std::nullopt;
    std::string line = "";
  };
  const std::vector<Case> cases{
      {.copper = {"12", "12", "12", "12", "12", "12"}, .value = 12},
      {.copper = {"15", "15", ""}, .want = 15, .value = 15},
      {.copper = {"12", "12", "", "15", "15", "", "12", "15", ""}, .want = 15, .value = 15,
       .line = "copper field split [12, 15]; confirmed the expected 15 among the reads."},
      {.copper = {"12", "12", "", "15", "15", "", "12", "15", ""}, .line = "Ambiguous copper field: [12, 15]"},
      {.copper = {"57", "57", "", "75", "75", "", "57", "57", "57"}, .value = 57},
      // Modes that read two numbers cast no vote, however the count goes.
      {.copper = {"12", "15", "12", "12", "15", "12"}, .line = "Ambiguous copper field: [12, 15]"},
      // Nor does a reading of another number of digits than the field shows.
      {.copper = {"120", "120", "12", "120", "120", "12"}, .line = "Ambiguous copper field: [12]"},
      // Three modes reading 12, 15 and nothing cast no vote.
      {.copper = {"12", "15", "", "12", "15", "", "12", "15", ""}, .line = "Ambiguous copper field: [12, 15]"},
      {.copper = {"99999999999999999999", "", "", "", "", "", "", "", ""}, .line = "Ambiguous copper field: []"},
  };
  for (const Case& c : cases) {
    show_price("45", "45", "45");
    ocr->text_answers.clear();
    const int clear = c.want ? 3 : 6;
    for (int i = 0; i < 2 * clear; ++i) answer({"45"});
    answer(c.copper);
    std::optional<CoinParts> price;
    const std::optional<CoinParts> expected =
        c.want ? std::optional<CoinParts>(CoinParts{45, 45, *c.want}) : std::nullopt;
    const std::string out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, expected); });
    EXPECT_EQ(price ? std::optional<std::int64_t>(price->copper) : std::nullopt, c.value) << c.copper.size();
    if (!c.line.empty()) {
      EXPECT_THAT(out, HasSubstr(c.line));
    }
  }
}

// The copper part shows 58 while the caller expects 56: the expected value
// ends the levels early and settles a true split, but never outvotes what
// the ink reads.
TEST_F(PriceTest, TheExpectedValueNeverOutvotesTheInk) {
  struct Case {
    std::string name;
    std::vector<std::string> copper;  // answers after gold and silver
    std::optional<std::int64_t> value = std::nullopt;
    std::string line = "";
    std::size_t copper_calls = 9;
  };
  const std::vector<Case> cases{
      {.name = "each level's modes read 58, 58, 56: no level votes, the reads say 58",
       .copper = {"58", "58", "56", "58", "58", "56", "58", "58", "56"},
       .line = "Ambiguous copper field: [56, 58]; the reads [58, 58, 56, 58, 58, 56, 58, 58, 56] speak against "
               "the expected 56."},
      {.name = "a unanimous level for 58 and 7 of 9 reads",
       .copper = {"58", "58", "58", "58", "56", "58", "56", "58", "58"},
       .line = "Ambiguous copper field: [58]"},
      {.name = "a unanimous level for 58, none for 56, the reads even",
       .copper = {"58", "58", "", "56", "56", "58", "56", "56", "58"},
       .line = "Ambiguous copper field: [58]"},
      {.name = "a true split, the reads even: the expected value settles it",
       .copper = {"58", "58", "", "56", "56", "", "58", "56", ""},
       .value = 56,
       .line = "copper field split [58, 56]; confirmed the expected 56 among the reads."},
      {.name = "a first level voting the expected value ends the levels",
       .copper = {"56", "56", ""},
       .value = 56,
       .copper_calls = 3},
      {.name = "a clear majority keeps its value", .copper = {"58", "58", "58", "58", "58", ""}, .value = 58,
       .copper_calls = 6},
  };
  for (const Case& c : cases) {
    show_price("45", "45", "58");
    ocr->text_answers.clear();
    ocr->calls.clear();
    answer({"45", "45", "45", "45", "45", "45"});
    answer(c.copper);
    std::optional<CoinParts> price;
    const std::string out =
        printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 56}); });
    EXPECT_EQ(price ? std::optional<std::int64_t>(price->copper) : std::nullopt, c.value) << c.name << "\n" << out;
    if (!c.line.empty()) {
      EXPECT_THAT(out, HasSubstr(c.line)) << c.name;
    }
    EXPECT_EQ(ocr->calls.size(), 6 + c.copper_calls) << c.name;
  }
}

// A figure the box cuts is read from a capture that holds it whole, or not
// at all: its remains are no evidence of any digit.
TEST_F(PriceTest, AFigureCutByTheBoxIsReadWholeOrNotAtAll) {
  const auto& copper = ui_constants::MAX_PRICE_FIELDS[2].second;
  // The engine's image of the whole figure inside its box.
  show_price("45", "45", "58");
  answer({"45", "45", "45", "45", "45", "45", "56", "56", "56"});
  printed([&] { UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 56}); });
  ASSERT_EQ(ocr->calls.size(), 9u);
  const int whole_cols = ocr->calls.back().image.cols;

  // Copper 58 runs 4 px past its box's right side: read whole from the
  // widened capture.
  show_price("45", "45", "");
  show(number_field("58", 40, kPrice.height, 14, 2, 1), kPrice.left + copper.first + 5, kPrice.top);
  ocr->calls.clear();
  answer({"45", "45", "45", "45", "45", "45", "56", "56", "56"});
  std::optional<CoinParts> price;
  std::string out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 56}); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{45, 45, 56}))) << out;
  ASSERT_EQ(ocr->calls.size(), 9u);
  EXPECT_EQ(ocr->calls.back().image.cols, whole_cols);

  // Copper 11 whose second one the box cuts down to the corner of its foot
  // or flag: those remains still show the cut, and the field reads 11, not
  // the first one alone.
  for (int shift : {7, 8}) {
    show_price("45", "45", "");
    show(number_field("11", 40, kPrice.height, 14, 2, 1), kPrice.left + copper.first + shift, kPrice.top);
    ocr->text_answers.clear();
    answer({"45", "45", "45", "45", "45", "45", "11", "11", "11"});
    out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 11}); });
    EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{45, 45, 11}))) << shift << "\n" << out;
  }

  // What is left of a cut stroke may be two dim pixels or one bright one in
  // the box's last column: a streak that runs on past the widened capture
  // is cut there too, and the field gives no reading.
  struct Streak {
    int rows;
    int level;
  };
  for (const Streak& c : std::vector<Streak>{{2, 100}, {1, 200}}) {
    show_price("45", "45", "58");
    show(cv::Mat(c.rows, 14, CV_8UC3, cv::Scalar(c.level, c.level, c.level)),
         kPrice.left + copper.first + copper.second - 1, kPrice.top + 1);
    ocr->text_answers.clear();
    answer({"45", "45", "45", "45", "45", "45", "58", "58", "58"});
    out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 58}); });
    EXPECT_FALSE(price.has_value()) << c.rows << " rows at " << c.level;
    EXPECT_THAT(out, HasSubstr("The copper figure runs past its box; no reading of the copper field."));
  }

  // One dim pixel in the box's last column is noise, no cut: the box is read
  // as it is, whatever lies beyond it (here a bar the widening would cut).
  show_price("45", "45", "58");
  show(cv::Mat(1, 1, CV_8UC3, cv::Scalar(100, 100, 100)), kPrice.left + copper.first + copper.second - 1,
       kPrice.top + 1);
  show(cv::Mat(kPrice.height, 4, CV_8UC3, cv::Scalar(200, 200, 200)), kPrice.left + copper.first + copper.second + 6,
       kPrice.top);
  ocr->text_answers.clear();
  answer({"45", "45", "45", "45", "45", "45", "58", "58", "58"});
  out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{45, 45, 58}); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{45, 45, 58}))) << out;

  // Gold 999 starts 14 px left of its box: more than the widening takes.
  const auto& gold = ui_constants::MAX_PRICE_FIELDS[0].second;
  const auto show_cut_gold = [&] {
    show_price("", "45", "45");
    show(number_field("999", 40, kPrice.height, 14, 2, 1), kPrice.left + gold.first - 15, kPrice.top);
  };
  show_cut_gold();
  ocr->calls.clear();
  ocr->text_answers.clear();
  answer({"199", "199", "199"});
  out = printed([&] { price = UIControllerPeer::_read_max_price_ocr(*ui, CoinParts{199, 45, 45}); });
  EXPECT_FALSE(price.has_value());
  EXPECT_THAT(out, HasSubstr("The gold figure runs past its box; no reading of the gold field."));
  EXPECT_TRUE(ocr->calls.empty());

  // The learned templates do not read its remains either.
  write_templates();
  printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  show_cut_gold();
  out = printed([&] { price = ui->read_max_price(); });
  EXPECT_FALSE(price.has_value());
  EXPECT_THAT(out, HasSubstr("(gold: a figure runs past the box)"));
}

TEST_F(PriceTest, DigitGlyphsAreInkOfADigitsSize) {
  struct Case {
    std::string name;
    int width, height;
    bool glyph;
  };
  const std::vector<Case> cases{
      {"twelve pixels", 1, 12, true},   {"eleven pixels", 1, 11, false}, {"eight rows", 2, 8, true},
      {"seven rows", 2, 7, false},      {"twenty rows", 1, 20, true},    {"twenty-one rows", 1, 21, false},
  };
  for (const Case& c : cases) {
    cv::Mat binary = cv::Mat::zeros(30, 20, CV_8U);
    binary(cv::Rect(5, 2, c.width, c.height)).setTo(255);
    EXPECT_EQ(UIControllerPeer::_digit_glyphs(binary).size(), c.glyph ? 1u : 0u) << c.name;
  }
}

TEST_F(PriceTest, ALoneBarVotesOneAndALoneFigureIsReadInTheLoneModes) {
  cv::Mat bar = cv::Mat::zeros(20, 30, CV_8U);
  bar(cv::Rect(10, 4, 2, 12)).setTo(200);
  const auto ones = UIControllerPeer::_price_part_votes(*ui, bar, 1, std::nullopt);
  EXPECT_EQ(ones.votes, (std::vector<std::int64_t>{1, 1}));
  EXPECT_TRUE(ocr->calls.empty());

  // Ten pixels wide: still one figure alone, read in one mode per level.
  cv::Mat block = cv::Mat::zeros(20, 30, CV_8U);
  block(cv::Rect(10, 4, 10, 12)).setTo(200);
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("7"); };
  const auto sevens = UIControllerPeer::_price_part_votes(*ui, block, 1, std::nullopt);
  EXPECT_EQ(sevens.votes, (std::vector<std::int64_t>{7, 7}));
  EXPECT_EQ(ocr->calls.size(), 2u);
}

TEST_F(PriceTest, AConfirmedZeroTeachesItsTemplate) {
  cv::Mat crop(14, 8, CV_32F);
  cv::RNG(5).fill(crop, cv::RNG::UNIFORM, 0.0, 1.0);
  const std::string out = printed([&] { UIControllerPeer::_learn_price_glyphs(*ui, std::vector<cv::Mat>{crop}, 0); });
  EXPECT_THAT(out, HasSubstr("Learned 1 new price digit template(s)"));
}

TEST_F(PriceTest, AnAmbiguousGoldPartEndsTheReadingBeforeSilverIsCaptured) {
  show_price("45", "45", "45");
  answer({"12", "23", "34"});
  const std::string out = printed([&] { EXPECT_FALSE(UIControllerPeer::_read_max_price_ocr(*ui).has_value()); });
  EXPECT_THAT(out, HasSubstr("Ambiguous gold field: [12, 23, 34]"));
  EXPECT_EQ(ocr->calls.size(), 9u);
}

TEST_F(PriceTest, SureTemplatesWinOverTesseract) {
  write_templates("45");
  show_price("4", "23", "45");
  printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  // Gold and copper read surely; silver's digits have no templates.
  answer({"5", "5", "23", "23", "23", "23", "23", "23", "46", "46", "46", "46", "46", "46"});
  std::optional<CoinParts> price;
  const std::string out = printed([&] { price = ui->read_max_price(); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{4, 23, 45})));
  EXPECT_THAT(out, HasSubstr("Template reader unsure (silver: unsure digit: "));
  EXPECT_THAT(out, HasSubstr("  gold: templates read 4, Tesseract 5; keeping the template reading."));
  EXPECT_THAT(out, HasSubstr("  copper: templates read 45, Tesseract 46; keeping the template reading."));
}

// Silver and copper end at 99, which the templates still read; gold has no
// such end.
TEST_F(PriceTest, TemplatesReadSilverAt99AndGoldAbove99) {
  write_templates("159");
  show_price("15", "99", "15");
  printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  answer({"16", "16", "16", "16", "16", "16", "98", "98", "98", "98", "98", "98", "16", "16", "16", "16", "16",
          "16"});
  std::optional<CoinParts> price;
  const std::string out = printed([&] { price = ui->read_max_price(); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{15, 99, 15}))) << out;

  // Three figures fill the gold box (its one a plain bar) and the templates
  // read them alone; Tesseract, were it asked, would read 23.
  write_templates("0123456789", 14, true);
  printed([&] { UIControllerPeer::_load_price_templates(*ui, true); });
  const auto& gold = ui_constants::MAX_PRICE_FIELDS[0].second;
  show_price("", "99", "45");
  const cv::Mat gold_field = number_field("123", gold.second, kPrice.height, 14, 1, 1, true);
  const auto gold_boxes = numbers::glyph_boxes(*numbers::normalise_field(gold_field));
  ASSERT_EQ(gold_boxes.size(), 3u);
  ASSERT_LT(gold_boxes.back().x1, gold.second - 1);
  show(gold_field, kPrice.left + gold.first, kPrice.top);
  ocr->calls.clear();
  ocr->text_answers.clear();
  answer({"23", "23", "23", "23", "23", "23", "99", "99", "99", "99", "99", "99", "45", "45", "45", "45", "45",
          "45"});
  const std::string gold_out = printed([&] { price = ui->read_max_price(); });
  EXPECT_EQ(price, (std::optional<CoinParts>(CoinParts{123, 99, 45}))) << gold_out;
  EXPECT_TRUE(ocr->calls.empty()) << gold_out;
}

}  // namespace
}  // namespace coinwick::test
