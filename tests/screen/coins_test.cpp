// The coin counter reader on strips drawn with FreeType digits and gold
// coins, reading with a scripted OCR engine.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "numbers_fixture.h"
#include "support/ui_controller_peer.h"
#include "screen/image_files.h"
#include "support/image_files.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

constexpr ScreenPoint kCoinHome{700, 300};

class CoinsTest : public NumbersTest {
 protected:
  std::unique_ptr<NumbersUi> ui_with_strip(const std::vector<std::string>& figures) {
    show(coin_strip(figures), kCoinHome.x - 345, kCoinHome.y - 45);
    auto ui = make_ui();
    ui->tabs["home.png"] = kCoinHome;
    UIControllerPeer::ocr_available(*ui) = true;
    return ui;
  }
  std::filesystem::path glyph_dir() const { return dir / "gold_glyphs"; }

  // Shows a new copper figure every 0.25 s while `rolling`.
  void roll() {
    if (!rolling) return;
    show(coin_strip({"12", "34", std::to_string(10 + (roll_count++ % 80))}), kCoinHome.x - 345, kCoinHome.y - 45);
    clock->after(0.25, [this] { roll(); });
  }
  bool rolling = false;
  int roll_count = 0;
};

TEST_F(CoinsTest, SegmentationFindsOneGroupPerFigureAndSplitsTouchingDigits) {
  struct Case {
    std::vector<std::string> figures;
    std::vector<std::size_t> tokens;  // per group; empty: layout not recognised
  };
  const std::vector<Case> cases{
      {.figures = {"12", "34", "56"}, .tokens = {2, 2, 2}},
      {.figures = {"34", "56"}, .tokens = {2, 2}},
      {.figures = {"7"}, .tokens = {1}},
      {.figures = {"1", "2", "3", "4"}, .tokens = {}},
  };
  for (const Case& c : cases) {
    const auto seg = numbers::coin_groups(coin_strip(c.figures));
    if (c.tokens.empty()) {
      EXPECT_FALSE(seg.groups.has_value());
      continue;
    }
    ASSERT_TRUE(seg.groups.has_value()) << c.figures.size();
    std::vector<std::size_t> sizes;
    for (const auto& g : *seg.groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.tokens);
  }
  // Digits drawn overlapping become one wide token, which the split cuts.
  cv::Mat strip(41, 245, CV_8UC3, cv::Scalar(24, 20, 16));
  int x = draw_chars(strip, "48", 12, 30, 22, cv::Scalar(235, 232, 220), -4);
  cv::ellipse(strip, cv::Point(x + 16, 23), cv::Size(8, 4), 0, 0, 360, cv::Scalar(230, 180, 40), -1);
  const auto seg = numbers::coin_groups(strip);
  ASSERT_TRUE(seg.groups.has_value());
  ASSERT_EQ(seg.groups->front().size(), 1u);
  EXPECT_GE(seg.groups->front()[0].width, 19);
  EXPECT_EQ(numbers::split_touching(seg.mask, seg.groups->front()).size(), 2u);
  // A dark strip has no layout.
  EXPECT_FALSE(numbers::coin_groups(cv::Mat(41, 245, CV_8UC3, cv::Scalar(30, 30, 30))).groups);
}

TEST(CoinBlobTest, EachBlobRuleHoldsAtItsBound) {
  // Blocks drawn exactly at the bounds of the rules; the last one is a coin.
  struct Case {
    std::string name;
    std::vector<cv::Rect> blocks;
    std::vector<std::size_t> tokens;
  };
  const std::vector<Case> cases{
      {"a speck of six pixels is ink", {{0, 0, 6, 10}, {8, 2, 1, 6}, {12, 2, 12, 6}}, {2}},
      {"blobs sharing one column are one figure", {{0, 0, 5, 5}, {4, 6, 5, 5}, {12, 0, 6, 11}, {22, 2, 14, 7}}, {2}},
      {"a blob 0.45 of the tallest is a figure", {{0, 0, 8, 20}, {10, 11, 4, 9}, {20, 5, 16, 10}}, {2}},
      {"0.85 of the tallest is no coin", {{0, 0, 8, 20}, {10, 0, 30, 17}, {45, 5, 16, 10}}, {2}},
      {"1.15 times as wide as tall is no coin", {{0, 0, 10, 40}, {12, 0, 23, 20}, {40, 5, 30, 20}}, {2}},
  };
  for (const Case& c : cases) {
    cv::Mat strip(50, 120, CV_8UC3, cv::Scalar(20, 20, 20));
    for (const cv::Rect& r : c.blocks) cv::rectangle(strip, r + cv::Point(4, 4), cv::Scalar(255, 255, 255), cv::FILLED);
    const auto seg = numbers::coin_groups(strip);
    ASSERT_TRUE(seg.groups.has_value()) << c.name;
    std::vector<std::size_t> sizes;
    for (const auto& g : *seg.groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.tokens) << c.name;
  }
}

TEST(CoinBlobTest, ABoxWithoutPixelsHasNoGlyph) {
  const cv::Mat mask(20, 60, CV_8U, cv::Scalar(1));
  EXPECT_TRUE(numbers::glyph_image(mask, {"digit", 0, 0, 5, 20}).has_value());
  EXPECT_FALSE(numbers::glyph_image(mask, {"digit", 0, 20, 5, 4}).has_value()) << "below the mask";
  EXPECT_FALSE(numbers::glyph_image(mask, {"digit", 60, 0, 5, 10}).has_value()) << "right of the mask";
}

TEST(CoinShapeTest, SurenessBoundsAreInclusiveAndALoneDigitsRunnerUpScoresMinusOne) {
  cv::Mat four(16, 10, CV_32F, cv::Scalar(0));
  cv::rectangle(four, cv::Rect(2, 2, 5, 10), cv::Scalar(1), cv::FILLED);
  const std::vector<float> v = numbers::unit_vector(four).value();
  numbers::GlyphLibrary library;
  library.digits.emplace_back('4', std::vector<std::vector<float>>{v});
  // The bound that, less the rounding allowance, is the value itself.
  const auto bound_at = [](double value) {
    double bound = value + 1e-9;
    while (bound - 1e-9 < value) bound = std::nextafter(bound, 10.0);
    while (bound - 1e-9 > value) bound = std::nextafter(bound, -10.0);
    return bound;
  };
  const double best = numbers::dot(v, v);
  const double score_bound = bound_at(best), margin_bound = bound_at(best - -1.0);
  ASSERT_EQ(score_bound - 1e-9, best);
  ASSERT_EQ(margin_bound - 1e-9, best - -1.0);
  using Match = std::pair<std::optional<char>, bool>;
  EXPECT_EQ(numbers::shape_match(library, v, score_bound, 0.06), Match('4', true));
  EXPECT_EQ(numbers::shape_match(library, v, 0.8, margin_bound), Match('4', true));
  EXPECT_EQ(numbers::shape_match(library, v, 0.8, std::nextafter(margin_bound, 10.0)), Match('4', false));
}

TEST(CoinSplitTest, CutWindowsFollowTheTokenWidth) {
  // A flat profile: every cut lands on its window's leftmost column.
  cv::Mat mask(20, 60, CV_8U, cv::Scalar(1));
  struct Case {
    int width;
    std::vector<int> piece_widths;
  };
  for (const Case& c : std::vector<Case>{{18, {18}}, {19, {5, 14}}, {29, {10, 19}}, {30, {6, 10, 14}}}) {
    const auto pieces = numbers::split_touching(mask, {{"digit", 0, 0, c.width, 20}});
    std::vector<int> widths;
    for (const auto& p : pieces) widths.push_back(p.width);
    EXPECT_EQ(widths, c.piece_widths) << c.width;
  }
  // A thin column just past the window is not cut.
  cv::Mat gap = mask.clone();
  gap.col(14).setTo(0);
  std::vector<int> widths;
  for (const auto& p : numbers::split_touching(gap, {{"digit", 0, 0, 19, 20}})) widths.push_back(p.width);
  EXPECT_EQ(widths, (std::vector<int>{5, 14}));
  // A token too narrow to hold a cut window stays whole.
  EXPECT_EQ(numbers::split_touching(mask, {{"digit", 0, 0, 8, 20}}, 8).size(), 1u);
}

TEST_F(CoinsTest, LearnedFromAKnownBalanceTheStripReadsByShapesAlone) {
  auto ui = ui_with_strip({"12", "34", "56"});
  const auto learned = ui->learn_gold_from_value(123456);
  EXPECT_FALSE(learned.reason.has_value()) << *learned.reason;
  // Five: the thin one fills its whole frame, so it has no shape to store
  // (a one is told by its width anyway).
  EXPECT_EQ(learned.count, 5);
  EXPECT_TRUE(std::filesystem::exists(glyph_dir() / "3_0.png"));
  EXPECT_EQ(image_files::read(glyph_dir() / "3_0.png", image_codec::Layout::Gray).size(), cv::Size(10, 16));

  EXPECT_EQ(ui->read_screen_gold(), std::optional<std::int64_t>(123456));
  EXPECT_TRUE(ocr->calls.empty());
  // The good reading left its glyphs pending; all are already known.
  EXPECT_EQ(UIControllerPeer::coins(*ui).last_glyphs.size(), 6u);
  EXPECT_EQ(ui->learn_gold_glyphs(), 0);
  EXPECT_TRUE(UIControllerPeer::coins(*ui).last_glyphs.empty());

  // A new controller loads the same library from the folder.
  auto again = make_ui();
  again->tabs["home.png"] = kCoinHome;
  UIControllerPeer::ocr_available(*again) = true;
  EXPECT_EQ(again->read_screen_gold(), std::optional<std::int64_t>(123456));
  EXPECT_TRUE(ocr->calls.empty());
}

TEST_F(CoinsTest, LearningRefusesLabelsThatDoNotFitTheStrip) {
  struct Case {
    std::vector<std::string> figures;
    std::int64_t balance;
    std::string reason;
  };
  const std::vector<Case> cases{
      {{"5"}, 10005, "number of coin groups does not fit"},
      {{"0", "5"}, 10005, "number of coin groups does not fit"},
      {{"34", "56", "78"}, 1055678, "105 does not fit a 2-digit number"},
      {{"12", "34"}, 2134, "digit 2 does not fit the glyph width"},
  };
  for (const Case& c : cases) {
    auto ui = ui_with_strip(c.figures);
    UIControllerPeer::coins(*ui).last_glyphs = {{'9', cv::Mat(16, 10, CV_32F, cv::Scalar(0.5))}};
    const auto learned = ui->learn_gold_from_value(c.balance);
    EXPECT_EQ(learned.count, 0);
    EXPECT_EQ(learned.reason.value_or("none"), c.reason) << c.balance;
    EXPECT_EQ(UIControllerPeer::coins(*ui).last_glyphs.size(), 1u) << "a refusal keeps what was pending";
  }
  EXPECT_FALSE(std::filesystem::exists(glyph_dir()));

  auto ui = ui_with_strip({"7"});
  EXPECT_EQ(ui->learn_gold_from_value(-7).reason,
            std::optional<std::string>("a balance below 0 cannot label the strip"));
  ui->tabs.clear();
  EXPECT_EQ(ui->learn_gold_from_value(7).reason, std::optional<std::string>("trading post not visible"));
}

TEST_F(CoinsTest, ABalanceOfZeroLabelsTheZeroTheStripShows) {
  auto ui = ui_with_strip({"0"});
  const auto learned = ui->learn_gold_from_value(0);
  EXPECT_FALSE(learned.reason.has_value()) << *learned.reason;
  EXPECT_EQ(learned.count, 1);
}

TEST_F(CoinsTest, ADigitAtItsGlyphLimitOrAGlyphLikeAnotherDigitsTeachesNothing) {
  const auto noise = [](std::uint64_t seed) {
    cv::Mat g(16, 10, CV_32F);
    cv::RNG(seed).fill(g, cv::RNG::UNIFORM, 0.0, 1.0);
    return g;
  };
  std::vector<std::vector<float>> threes;
  for (int i = 0; i < ui_constants::GOLD_GLYPHS_PER_DIGIT; ++i) threes.push_back(UIControllerPeer::_unit(noise(100 + i)).value());
  numbers::GlyphLibrary library;
  library.digits.emplace_back('3', threes);
  library.digits.emplace_back('8', std::vector<std::vector<float>>{UIControllerPeer::_unit(noise(8)).value()});
  auto ui = make_ui();
  UIControllerPeer::coins(*ui).glyph_cache = library;
  // A new shape of the full 3, and the 8's own shape labelled 5.
  UIControllerPeer::coins(*ui).last_glyphs = {{'3', noise(3)}, {'5', noise(8)}};
  EXPECT_EQ(ui->learn_gold_glyphs(), 0);
  EXPECT_FALSE(std::filesystem::exists(glyph_dir()));
}

struct CoinOneRule : UIController {
  using UIController::_coin_rendering;
  using UIController::_is_one;
};

TEST(CoinOneTest, TheFirstRenderingIsTheMaskAndTheSecondOtsusThreshold) {
  cv::Mat mask(10, 10, CV_8U, cv::Scalar(0));
  mask(cv::Rect(3, 3, 4, 4)).setTo(1);
  const cv::Mat gray(10, 10, CV_8U, cv::Scalar(0));
  cv::Mat drawn;
  cv::resize(mask * 255, drawn, cv::Size(), 4, 4, cv::INTER_NEAREST);
  EXPECT_EQ(cv::countNonZero(CoinOneRule::_coin_rendering(gray, mask, 0) != (255 - drawn)), 0);
  // A flat grey has no dark ink under Otsu's threshold.
  EXPECT_EQ(cv::countNonZero(CoinOneRule::_coin_rendering(gray, mask, 1)), 40 * 40);
}

TEST(CoinOneTest, AOneIsNarrowerThanFortyFiveHundredthsOfItsHeight) {
  EXPECT_TRUE(CoinOneRule::_is_one({"digit", 0, 0, 8, 20}));
  EXPECT_FALSE(CoinOneRule::_is_one({"digit", 0, 0, 9, 20}));
}

TEST_F(CoinsTest, ASureShapeOfAnotherDigitRefusesTheLabel) {
  auto ui = ui_with_strip({"34", "56"});
  ASSERT_EQ(ui->learn_gold_from_value(3456).count, 4);
  EXPECT_EQ(ui->learn_gold_from_value(4356).reason, std::optional<std::string>("a glyph reads 3, not 4"));
}

TEST_F(CoinsTest, LibraryLoadSkipsForeignNamesAndSizesAndLearningNeverOverwrites) {
  std::filesystem::create_directories(glyph_dir());
  cv::Mat glyph(16, 10, CV_8U, cv::Scalar(0));
  cv::rectangle(glyph, cv::Rect(2, 2, 5, 10), cv::Scalar(255), -1);
  for (const char* name : {"3_0.png", "3_12.png", "12_0.png", "3_a.png", "3_0.PNG", "3-0.png"}) {
    ASSERT_TRUE(write_image(glyph_dir() / name, glyph));
  }
  cv::Mat wrong(20, 12, CV_8U, cv::Scalar(0));
  cv::circle(wrong, cv::Point(6, 10), 4, cv::Scalar(255), -1);
  ASSERT_TRUE(write_image(glyph_dir() / "5_0.png", wrong));
  auto ui = make_ui();
  const auto& library = UIControllerPeer::_gold_glyphs(*ui);
  ASSERT_EQ(library.digits.size(), 1u);
  EXPECT_EQ(library.digits[0].first, '3');
  EXPECT_EQ(library.digits[0].second.size(), 2u);

  // The digit 5 has no loaded glyph, but 5_0.png exists: the new glyph
  // takes 5_1.png.
  cv::Mat five(16, 10, CV_32F, cv::Scalar(0));
  cv::circle(five, cv::Point(5, 8), 4, cv::Scalar(1), -1);
  UIControllerPeer::coins(*ui).last_glyphs = {{'5', five}};
  EXPECT_EQ(ui->learn_gold_glyphs(), 1);
  EXPECT_EQ(image_files::read(glyph_dir() / "5_0.png", image_codec::Layout::Gray).size(), cv::Size(12, 20));
  EXPECT_TRUE(std::filesystem::exists(glyph_dir() / "5_1.png"));
}

TEST_F(CoinsTest, AGlyphWhoseFileCannotBeWrittenIsNotLearned) {
  std::filesystem::create_directories(dir);
  { std::ofstream(glyph_dir().string()) << "a file where the folder should be"; }
  auto ui = ui_with_strip({"34", "56"});
  const auto learned = ui->learn_gold_from_value(3456);
  EXPECT_FALSE(learned.reason.has_value());
  EXPECT_EQ(learned.count, 0);
  EXPECT_TRUE(UIControllerPeer::_gold_glyphs(*ui).digits.empty());
}

// ---- group reading with OCR ------------------------------------------------

class GroupTest : public CoinsTest {
 protected:
  // The strip of one figure segmented for real.
  void strip_of(const std::string& figure) {
    rgb = coin_strip({figure});
    auto seg = numbers::coin_groups(rgb);
    ASSERT_TRUE(seg.groups.has_value());
    group = seg.groups->front();
    mask = seg.mask;
    mx = numbers::channel_max(rgb);
  }
  // psm 7 answers from `whole`, psm 10 from `single`, then "".
  void script(std::vector<std::string> whole, std::vector<std::string> single) {
    ocr->on_text = [whole, single, w = std::size_t{0}, s = std::size_t{0}](const cv::Mat&,
                                                                         const std::string& config) mutable {
      if (config.find("--psm 7") == 0) return w < whole.size() ? whole[w++] : std::string();
      return s < single.size() ? single[s++] : std::string();
    };
  }
  cv::Mat rgb, mask, mx;
  UIController::CoinGroup group;
};

TEST_F(GroupTest, DecisionTable) {
  struct Case {
    std::string figure;
    std::vector<std::string> whole = {}, single = {};
    std::optional<std::int64_t> value = std::nullopt;
    std::string reason = "";
    std::optional<std::size_t> runs = std::nullopt;
  };
  const std::vector<Case> cases{
      {.figure = "11", .value = 11, .runs = 0},
      // Two renderings that read different numbers leave the group to its
      // digits (the 1 is thin, so only the 2 and the 5 are read).
      {.figure = "215", .whole = {"215", "275", "215"}, .single = {"2", "2", "2", "2", "2", "2", "5", "5", "5", "5", "5", "5"},
       .value = 215, .runs = 14},
      {.figure = "05", .whole = {"05", "05"}, .value = 5, .runs = 2},
      {.figure = "38", .whole = {"3 8", "3 8", "388", "388"}, .single = {"3", "3", "3", "3", "3", "3", "8"},
       .value = 38},
      {.figure = "8", .single = {"8", "8", "3", "8", "1", ""}, .value = 8, .runs = 12},
      {.figure = "8", .single = {"3", "8", "3", "8", "", ""}, .reason = "a digit read as ['3', '8']"},
      {.figure = "258", .single = {"1", "", "1", "", "", ""}, .reason = "a 3-digit number did not read"},
      // A one read on a wide glyph sets the whole reading aside.
      {.figure = "48", .whole = {"18", "18"}, .single = {"4", "4", "4", "4", "4", "4", "8"}, .value = 48},
  };
  for (const Case& c : cases) {
    ocr->calls.clear();
    strip_of(c.figure);
    script(c.whole, c.single);
    auto ui = make_ui();
    const auto r = UIControllerPeer::_read_group_merged(*ui, mx, mask, group);
    EXPECT_EQ(r.value, c.value) << c.figure;
    EXPECT_EQ(r.reason.value_or(""), c.reason) << c.figure;
    if (c.runs) {
      EXPECT_EQ(ocr->calls.size(), *c.runs) << c.figure;
    }
  }
}

TEST_F(GroupTest, SureShapesOutrankTesseract) {
  // The library knows the middle glyph of 245 surely as a 4.
  strip_of("245");
  auto ui = make_ui();
  numbers::GlyphLibrary library;
  const std::vector<float> four = UIControllerPeer::_unit(*UIControllerPeer::_glyph_image(mask, group[1])).value();
  library.digits.emplace_back('4', std::vector<std::vector<float>>{four});
  UIControllerPeer::coins(*ui).glyph_cache = library;
  script({"215", "215"}, {});
  const auto r = UIControllerPeer::_read_group_merged(*ui, mx, mask, group);
  EXPECT_FALSE(r.value.has_value());
  EXPECT_EQ(r.reason, std::optional<std::string>("Tesseract read 215, the digit shapes disagree"));

  // A thin glyph the library surely calls another digit refuses the group.
  mask = cv::Mat::zeros(20, 12, CV_8U);
  cv::line(mask, cv::Point(2, 2), cv::Point(7, 2), cv::Scalar(1), 2);
  cv::line(mask, cv::Point(7, 2), cv::Point(3, 17), cv::Scalar(1), 2);
  mx = mask * 200;
  group = {{"digit", 2, 1, 6, 17}};
  const std::vector<float> seven = UIControllerPeer::_unit(*UIControllerPeer::_glyph_image(mask, group[0])).value();
  library.digits.clear();
  library.digits.emplace_back('7', std::vector<std::vector<float>>{seven});
  UIControllerPeer::coins(*ui).glyph_cache = library;
  EXPECT_EQ(UIControllerPeer::_read_group_merged(*ui, mx, mask, group).reason, std::optional<std::string>("a thin glyph matched 7"));
}

TEST_F(CoinsTest, AFailedReadingPrintsItsReasonAndDumpsTheStripOnceInTwoMinutes) {
  auto ui = ui_with_strip({"1", "2", "3"});
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string(); };
  // "2" reads by nothing: a 1-digit group that did not read.
  const std::string out = printed([&] { EXPECT_FALSE(ui->read_screen_gold().has_value()); });
  EXPECT_THAT(out, HasSubstr("Could not read the gold on screen (a 1-digit number did not read)."));
  clock->advance(60);
  printed([&] { ui->read_screen_gold(); });
  const auto dumps = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "_diag")) {
      n += e.path().filename().string().rfind("gold_fail_", 0) == 0;
    }
    return n;
  };
  EXPECT_EQ(dumps(), 1);
  // Two minutes after the first, the next failure is saved.
  clock->advance(60);
  printed([&] { ui->read_screen_gold(); });
  EXPECT_EQ(dumps(), 2);
}

TEST_F(CoinsTest, SilverOrCopperAbove99IsNoReading) {
  auto ui = ui_with_strip({"100"});
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("100"); };
  EXPECT_EQ(ui->_parse_coin_strip(coin_strip({"100"})).reason, "silver/copper out of range [0, 0, 100]");
  // 99 is the most either shows.
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("99"); };
  EXPECT_EQ(ui->_parse_coin_strip(coin_strip({"99", "99"})).copper, std::optional<std::int64_t>(9999));
  auto learned = ui_with_strip({"34", "56"});
  ASSERT_EQ(learned->learn_gold_from_value(3456).count, 4);
  const auto ok = learned->_parse_coin_strip(coin_strip({"34", "56"}));
  EXPECT_EQ(ok.copper, std::optional<std::int64_t>(3456));
  EXPECT_EQ(ok.parts, (std::array<std::int64_t, 3>{0, 34, 56}));
}

TEST_F(CoinsTest, DigitRunsPastTheIntegerTypeAreNoReading) {
  EXPECT_EQ(numbers::digits_value("9223372036854775807"), std::optional<std::int64_t>(INT64_MAX));
  EXPECT_FALSE(numbers::digits_value("9223372036854775808").has_value());
  EXPECT_FALSE(numbers::first_digit_run("x99999999999999999999").has_value());
  EXPECT_EQ(numbers::first_digit_run("a 12 34"), std::optional<std::int64_t>(12));
  // Digits that end the text: nothing past its end is read.
  const std::vector<char> ending{'a', '1', '2'};
  EXPECT_EQ(numbers::first_digit_run(std::string_view(ending.data(), ending.size())), std::optional<std::int64_t>(12));
}

// ---- settling ----------------------------------------------------------------

TEST_F(CoinsTest, SettlingWaitsForTwoAlikeCaptures) {
  auto ui = ui_with_strip({"12", "34", "56"});
  std::string out = printed([&] { EXPECT_TRUE(ui->wait_gold_settled()); });
  EXPECT_EQ(out, "");

  // The counter rolls for a while, then stands.
  const double start = clock->monotonic();
  for (int i = 1; i <= 4; ++i) {
    clock->at(start + 0.25 * i - 0.01, [this, i] { show(coin_strip({"12", "34", std::to_string(50 + i)}), kCoinHome.x - 345, kCoinHome.y - 45); });
  }
  out = printed([&] { EXPECT_TRUE(ui->wait_gold_settled()); });
  EXPECT_EQ(out, "Coin counter is still rolling; waiting for it to settle.\nCoin counter has settled.\n");

  // It keeps rolling: the time-out names the configured seconds.
  rolling = true;
  clock->after(0.2, [this] { roll(); });
  out = printed([&] { EXPECT_FALSE(ui->wait_gold_settled(3.6)); });
  rolling = false;
  EXPECT_THAT(out, HasSubstr("Coin counter still moving after 4s."));

  // Twelve pixels changed between two captures is standing still.
  cv::Mat still = coin_strip({"12", "34", "56"});
  show(still, kCoinHome.x - 345, kCoinHome.y - 45);
  still(cv::Range(0, 1), cv::Range(0, ui_constants::GOLD_SETTLE_MAX_PIXELS)).setTo(cv::Scalar(255, 255, 255));
  clock->at(clock->monotonic() + 0.24, [&] { show(still, kCoinHome.x - 345, kCoinHome.y - 45); });
  out = printed([&] { EXPECT_TRUE(ui->wait_gold_settled()); });
  EXPECT_EQ(out, "");

  // No capture is taken past the time-out.
  rolling = true;
  clock->after(0.2, [this] { roll(); });
  const double from = clock->monotonic();
  printed([&] { EXPECT_FALSE(ui->wait_gold_settled(1.0)); });
  rolling = false;
  EXPECT_EQ(clock->monotonic() - from, 1.0);

  ui->tabs.clear();
  EXPECT_FALSE(ui->wait_gold_settled());
}

}  // namespace
}  // namespace coinwick::test
