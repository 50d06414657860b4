// The checks a figure reading must pass before it counts: as many digits as
// the ink shows figures, figures that look alike read alike (and unlike ones
// differently), silver and copper below 100, renderings and modes that
// agree. On figures the test draws; the engine's answers are scripted, so
// each rule meets the misreading it stops.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "numbers_fixture.h"
#include "support/image_files.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using Value = std::optional<std::int64_t>;

// The digit components of a drawn field at the middle level, left to right,
// and their grey crops.
struct Figures {
  std::vector<cv::Rect> boxes;
  std::vector<cv::Mat> crops;
};
Figures figures_of(const std::string& text, int gap = 2) {
  cv::Mat gray;
  cv::cvtColor(number_field(text, 40, 20, 14, gap, 1), gray, cv::COLOR_RGB2GRAY);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(gray > 110, labels, stats, centroids, 8, CV_32S);
  Figures out;
  for (int i = 1; i < n; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 12) continue;
    out.boxes.emplace_back(stats.at<int>(i, 0), stats.at<int>(i, 1), stats.at<int>(i, 2), stats.at<int>(i, 3));
  }
  std::sort(out.boxes.begin(), out.boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  for (const cv::Rect& b : out.boxes) {
    cv::Mat f;
    gray(b).convertTo(f, CV_32F, 1.0 / 255.0);
    out.crops.push_back(f);
  }
  return out;
}

TEST(FigureChecks, DigitsMustBeAsManyAsTheFiguresTheInkShows) {
  struct Case {
    std::vector<cv::Rect> boxes;
    int least, most;
    std::vector<std::size_t> fit, misfit;
  };
  const std::vector<Case> cases{
      // Two digits side by side: exactly two.
      {.boxes = {{0, 0, 8, 10}, {10, 0, 8, 10}}, .least = 2, .most = 2, .fit = {2}, .misfit = {1, 3}},
      // As wide as tall and a tenth more is still one figure.
      {.boxes = {{0, 0, 11, 10}}, .least = 1, .most = 1, .fit = {1}, .misfit = {2}},
      // Wider: figures that touch, two at least.
      {.boxes = {{0, 0, 12, 10}}, .least = 2, .most = 2, .fit = {2}, .misfit = {1, 3}},
      {.boxes = {{0, 0, 18, 10}}, .least = 2, .most = 3, .fit = {2, 3}, .misfit = {1, 4}},
      {.boxes = {}, .least = 0, .most = 0, .fit = {0}, .misfit = {1}},
      // A box without rows shows nothing.
      {.boxes = {{0, 0, 8, 0}, {10, 0, 8, 10}}, .least = 1, .most = 1, .fit = {1}, .misfit = {2, 3}},
  };
  for (const Case& c : cases) {
    const numbers::InkFigures ink = numbers::ink_figures(c.boxes, ui_constants::ONE_FIGURE_MAX_ASPECT);
    EXPECT_EQ(ink.least, c.least) << c.boxes.size();
    EXPECT_EQ(ink.most, c.most) << c.boxes.size();
    for (std::size_t n : c.fit) EXPECT_TRUE(numbers::fits_ink(n, ink)) << n;
    for (std::size_t n : c.misfit) EXPECT_FALSE(numbers::fits_ink(n, ink)) << n;
  }
  // The drawn 12 is two figures, so the 120 the engine adds a 0 to is not it.
  const auto twelve = numbers::ink_figures(figures_of("12").boxes, ui_constants::ONE_FIGURE_MAX_ASPECT);
  EXPECT_TRUE(numbers::fits_ink(2, twelve));
  EXPECT_FALSE(numbers::fits_ink(3, twelve));
}

TEST(FigureChecks, FiguresThatLookAlikeReadAlike) {
  struct Case {
    std::string drawn, read;
    bool agrees;
  };
  const std::vector<Case> cases{
      {"88", "88", true},   {"88", "38", false}, {"99", "93", false}, {"55", "35", false},
      {"53", "53", true},   {"53", "33", false}, {"38", "38", true},  {"38", "88", false},
      {"707", "707", true}, {"707", "701", false},
  };
  for (const Case& c : cases) {
    const Figures f = figures_of(c.drawn);
    ASSERT_EQ(f.crops.size(), c.drawn.size()) << c.drawn;
    EXPECT_EQ(numbers::alike_figures_agree(c.read, f.crops, ui_constants::FIGURES_ALIKE_SCORE,
                                           ui_constants::FIGURES_UNLIKE_SCORE),
              c.agrees)
        << c.drawn << " read " << c.read;
  }
  // A bar has no shape to compare: two of them never refuse a reading.
  const std::vector<cv::Mat> bars{cv::Mat(12, 2, CV_32F, cv::Scalar(1)), cv::Mat(12, 3, CV_32F, cv::Scalar(1))};
  EXPECT_TRUE(numbers::alike_figures_agree("11", bars, 0.88, 0.8));
  // Half as wide as tall is no bar: such figures are compared.
  cv::Mat ring(12, 6, CV_32F, cv::Scalar(0));
  cv::rectangle(ring, cv::Rect(1, 1, 4, 10), cv::Scalar(1), 1);
  EXPECT_FALSE(numbers::alike_figures_agree("38", {ring, ring.clone()}, ui_constants::FIGURES_ALIKE_SCORE,
                                            ui_constants::FIGURES_UNLIKE_SCORE));
  // Both scores are bounds that count: at `alike` figures are alike, at
  // `unlike` not yet unlike.
  const Figures f = figures_of("53");
  const double score = std::max(numbers::glyph_score(f.crops[0], f.crops[1]), numbers::glyph_score(f.crops[1], f.crops[0]));
  EXPECT_FALSE(numbers::alike_figures_agree("53", f.crops, score, -2.0));
  EXPECT_TRUE(numbers::alike_figures_agree("33", f.crops, 2.0, score));
}

TEST(FigureChecks, RenderingsThatDisagreeGiveNoReading) {
  struct Case {
    std::vector<std::string> texts;
    std::size_t length;
    std::optional<std::string> answer;  // the first text given back
    bool split;
  };
  const std::vector<Case> cases{
      {.texts = {"38", "38"}, .length = 2, .answer = "38", .split = false},
      {.texts = {"38", "88", "38"}, .length = 2, .answer = std::nullopt, .split = true},
      {.texts = {"215", "275", "215", "215"}, .length = 3, .answer = std::nullopt, .split = true},
      // Texts of another length, or with a space, are no reading at all.
      {.texts = {"3 8", "388", "38", "", "38"}, .length = 2, .answer = "38", .split = false},
  };
  for (const Case& c : cases) {
    numbers::FirstRepeat reads(c.length);
    std::optional<std::string> answer;
    for (const std::string& t : c.texts) {
      if (auto a = reads.add(t); a && !answer) answer = a;
    }
    EXPECT_EQ(answer, c.answer) << c.texts.front();
    EXPECT_EQ(reads.split(), c.split) << c.texts.front();
  }

  struct Votes {
    std::vector<std::int64_t> reads;
    std::size_t least;
    Value value;
  };
  for (const Votes& v : std::vector<Votes>{{{12, 12, 12}, 2, 12},
                                           {{12, 15, 12}, 2, std::nullopt},
                                           {{12}, 2, std::nullopt},
                                           {{12}, 1, 12},
                                           {{}, 1, std::nullopt}}) {
    EXPECT_EQ(numbers::unanimous(v.reads, v.least), v.value) << v.reads.size();
  }
}

TEST(FigureChecks, TheMostFrequentReadingWinsNotTheFirst) {
  struct Case {
    std::vector<std::int64_t> votes;
    std::optional<std::pair<std::int64_t, int>> top;
    bool split;
  };
  const std::vector<Case> cases{
      {{12, 15, 15}, std::pair<std::int64_t, int>{15, 2}, false},
      // Ties go to the value cast first; half the votes is no majority.
      {{12, 12, 15, 15}, std::pair<std::int64_t, int>{12, 2}, true},
      {{12}, std::pair<std::int64_t, int>{12, 1}, true},
      {{}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers::most_frequent(c.votes), c.top) << c.votes.size();
    EXPECT_EQ(numbers::votes_split(c.votes), c.split) << c.votes.size();
  }
  // The quantity box's last word is its majority, not its first reading.
  numbers::QuantitySampling unconfirmed(25);
  for (std::int64_t v : {24, 26, 26}) EXPECT_FALSE(unconfirmed.template_read(v).has_value()) << v;
  EXPECT_EQ(unconfirmed.final_answer(), Value(26));
  // The expected value read as often as another is confirmed.
  numbers::QuantitySampling tied(25);
  EXPECT_FALSE(tied.template_read(28).has_value());
  EXPECT_EQ(tied.template_read(25), Value(25));
}

// ---- the price part read by Tesseract -------------------------------------------

class PricePartTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    ui = make_ui();
  }
  // The grey image of a price part showing `text`.
  static cv::Mat part_image(const std::string& text, std::size_t part) {
    const int width = ui_constants::MAX_PRICE_FIELDS[part].second.second;
    cv::Mat gray;
    cv::cvtColor(number_field(text, width, 20, 14, 1, 1), gray, cv::COLOR_RGB2GRAY);
    // The drawing fits the part: the ink shows as many figures as the text.
    std::vector<cv::Rect> boxes;
    for (const auto& g : UIControllerPeer::_digit_glyphs(gray > 110)) boxes.emplace_back(g.x, g.y, g.width, g.height);
    EXPECT_TRUE(numbers::fits_ink(text.size(), numbers::ink_figures(boxes, ui_constants::ONE_FIGURE_MAX_ASPECT)))
        << text;
    return gray;
  }
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(PricePartTest, ReadingsTheInkContradictsCastNoVote) {
  struct Case {
    std::string name;
    std::string drawn;
    std::size_t part;
    std::vector<std::string> answers;  // per engine run, in turn, then repeated from the start
    std::vector<std::int64_t> votes;
  };
  const std::vector<Case> cases{
      {"the digits drawn", "12", 0, {"12"}, {12, 12}},
      {"a 0 the field does not show", "12", 0, {"120"}, {}},
      {"a digit dropped", "77", 1, {"7"}, {}},
      {"silver above 99 with as many figures", "130", 1, {"130"}, {}},
      {"gold may pass 99", "130", 0, {"130"}, {130, 130}},
      {"two alike figures read as two digits", "88", 0, {"38"}, {}},
      {"two unlike figures read as one digit", "53", 1, {"33"}, {}},
      {"modes that disagree", "12", 0, {"12", "15", "12"}, {}},
      {"an inconsistent mode leaves the others", "12", 0, {"120", "12", "12"}, {12, 12}},
  };
  for (const Case& c : cases) {
    std::size_t next = 0;
    ocr->on_text = [&](const cv::Mat&, const std::string&) { return c.answers[next++ % c.answers.size()]; };
    const auto out = UIControllerPeer::_price_part_votes(*ui, part_image(c.drawn, c.part), c.part, std::nullopt);
    EXPECT_EQ(out.votes, c.votes) << c.name;
    ocr->calls.clear();
  }
}

TEST_F(PricePartTest, AnExpectedValueNeverMakesAContradictedReadingCount) {
  // The field shows 12; the engine adds a 0 and 120 is expected: no vote,
  // and the 120 is not among the readings that could settle a split.
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("120"); };
  const auto out = UIControllerPeer::_price_part_votes(*ui, part_image("12", 0), 0, Value(120));
  EXPECT_TRUE(out.votes.empty());
  EXPECT_TRUE(out.seen.empty());
}

// ---- the quantity box by Tesseract ---------------------------------------------------

class QuantityBoxTest : public NumbersTest {
 protected:
  static constexpr ScreenPoint kAnchor{900, 600};
  void SetUp() override {
    NumbersTest::SetUp();
    ui = make_ui();
    UIControllerPeer::dialog(*ui).anchor = kAnchor;
  }
  // The box showing `text` at its place, with a caret of `caret_rows` rows
  // after it when asked.
  void show_box(const std::string& text, bool caret = false, int caret_rows = 20) {
    cv::Mat box(40, 80, CV_8UC3, cv::Scalar(18, 18, 18));
    const int end = draw_chars(box, text, 17, 26, 14, cv::Scalar(230, 226, 214), 2);
    if (caret) {
      cv::line(box, cv::Point(end + 1, 10), cv::Point(end + 1, 10 + caret_rows - 1), cv::Scalar(220, 220, 210), 1);
    }
    show(box, kAnchor.x - 40 - 30, kAnchor.y - 139 - 20);
  }
  std::unique_ptr<NumbersUi> ui;
};

TEST_F(QuantityBoxTest, AValueCountsOnlyWhenRenderingsAgreeWithTheInk) {
  // Engine runs in order: the whole box (modes 7, 8, 13), its figures
  // framed alone (8, 13, 7; a lone figure 10, 6, 8, 13 until one reads),
  // then its brightness by Otsu's method (7); while one rendering alone
  // has read, its mask unsmoothed (7), then its brightness smaller (7).
  struct Case {
    std::string name;
    std::string drawn;
    std::vector<std::string> answers;
    Value value;
  };
  const std::vector<Case> cases{
      {"every rendering reads the box", "150", {"150", "150", "150", "150", "150", "150", "150"}, 150},
      {"a digit the ink does not show", "150", {"1590", "1590", "1590", "1590", "1590", "1590", "1590"}, {}},
      {"the first mode alone misreads", "85", {"65", "85", "85", "85", "85", "85", "85"}, {}},
      {"unread modes do not disagree", "85", {"85", "", "", "", "", "", "85"}, 85},
      {"one rendering is not enough", "85", {"85", "85", "85", "", "", "", ""}, {}},
      {"a further rendering confirms a lone one", "85", {"", "", "", "", "", "", "85", "85"}, 85},
      {"a further rendering reads otherwise", "85", {"", "", "", "", "", "", "85", "65", "85"}, {}},
      {"further renderings only confirm a reading", "85", {"", "", "", "", "", "", "", "85", "85"}, {}},
      {"a lone figure", "7", {"7", "", "", "7", "7"}, 7},
      {"two renderings agree: no further one is asked", "85", {"85", "", "", "85", "", "", "", "65"}, 85},
  };
  for (const Case& c : cases) {
    show_box(c.drawn);
    ocr->text_answers.clear();
    answer(c.answers);
    EXPECT_EQ(UIControllerPeer::_read_quantity_once(*ui), c.value) << c.name;
  }
}

TEST_F(QuantityBoxTest, TheCaretIsNoFigure) {
  // A caret of 20 rows goes by its column; one of 16 (too few for that)
  // by standing taller than the digits.
  for (int rows : {20, 16}) {
    show_box("150", true, rows);
    ocr->calls.clear();
    ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("150"); };
    EXPECT_EQ(UIControllerPeer::_read_quantity_once(*ui), Value(150)) << rows;
    // No column of the images the engine saw holds the caret.
    for (const auto& call : ocr->calls) {
      cv::Mat ink = call.image < 128;
      int tallest = 0;
      for (int c = 0; c < ink.cols; ++c) tallest = std::max(tallest, cv::countNonZero(ink.col(c)));
      EXPECT_LT(tallest * 2, ink.rows) << rows << " " << call.config;
    }
  }
}

TEST_F(QuantityBoxTest, OnlyABarTallerThanTheFiguresIsTheCaret) {
  // The box drawn as blocks, each (x, width, height) standing on one line.
  struct Block {
    int x, width, height;
  };
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::vector<std::string> answers;
    Value value;
  };
  cv::Mat probe(40, 80, CV_8UC3, cv::Scalar(18, 18, 18));
  const int end = draw_chars(probe, "150", 17, 26, 14, cv::Scalar(230, 226, 214), 2);
  cv::Mat gray;
  cv::cvtColor(probe, gray, cv::COLOR_RGB2GRAY);
  int digits = 0;
  for (const auto& g : UIControllerPeer::_digit_glyphs(gray > 110)) digits = std::max(digits, g.height);
  const std::vector<std::string> reads_150(12, "150");
  const std::vector<Case> cases{
      // Two pixels wide and 16 rows: too short for the column test, still the caret.
      {"a caret two pixels wide", {{end + 1, 2, 16}}, reads_150, 150},
      {"a bar 1.2 times as tall as the figures", {{end + 1, 1, digits * 6 / 5}}, reads_150, {}},
  };
  for (const Case& c : cases) {
    cv::Mat box = probe.clone();
    for (const Block& b : c.blocks) {
      box(cv::Rect(b.x, 28 - b.height, b.width, b.height)).setTo(cv::Scalar(220, 220, 210));
    }
    show(box, kAnchor.x - 40 - 30, kAnchor.y - 139 - 20);
    ocr->text_answers.clear();
    answer(c.answers);
    EXPECT_EQ(UIControllerPeer::_read_quantity_once(*ui), c.value) << c.name << " (figures " << digits << " rows)";
  }
  // Figures alone: a bar as narrow as the caret's remains, a figure as wide
  // as a lone one is read alone.
  struct Alone {
    std::string name;
    Block block;
    std::vector<std::string> answers;
    Value value;
  };
  const std::vector<Alone> alone{
      {"a lone bar two pixels wide", {30, 2, 12}, {"1", "", "", "1", "1"}, 1},
      {"a lone figure ten pixels wide", {30, 10, 12}, {"7", "", "", "7", "7", "5"}, 7},
  };
  for (const Alone& c : alone) {
    cv::Mat box(40, 80, CV_8UC3, cv::Scalar(18, 18, 18));
    box(cv::Rect(c.block.x, 28 - c.block.height, c.block.width, c.block.height)).setTo(cv::Scalar(230, 226, 214));
    show(box, kAnchor.x - 40 - 30, kAnchor.y - 139 - 20);
    ocr->text_answers.clear();
    answer(c.answers);
    EXPECT_EQ(UIControllerPeer::_read_quantity_once(*ui), c.value) << c.name;
  }
}


// ---- the coin strip ---------------------------------------------------------------

constexpr ScreenPoint kStripHome{700, 300};

class CoinFiguresTest : public NumbersTest {
 protected:
  // psm 7 (a whole group) answers from `whole`, psm 10 (one glyph) from
  // `single`, then "".
  void script(std::vector<std::string> whole, std::vector<std::string> single) {
    ocr->on_text = [whole, single, w = std::size_t{0}, s = std::size_t{0}](const cv::Mat&,
                                                                         const std::string& config) mutable {
      if (config.find("--psm 7") == 0) return w < whole.size() ? whole[w++] : std::string();
      return s < single.size() ? single[s++] : std::string();
    };
  }
};

TEST_F(CoinFiguresTest, AGroupReadingMustFitGlyphsThatLookAlike) {
  struct Case {
    std::string name, figure;
    std::vector<std::string> whole, single;
    Value value;
    std::string reason = "";
  };
  const std::vector<Case> cases{
      {"two renderings of three say 38", "88", {"38", "88", "38"}, {"3", "3", "3", "3", "8", "8", "8", "8", "8", "8", "8", "8"},
       {}, "the glyph shapes do not fit 38"},
      {"the whole reading set aside, the digits read alike", "88", {"38", "38"}, std::vector<std::string>(12, "8"), 88},
      {"unlike glyphs read as one digit", "53", {"33", "33"}, {"3", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3", "3"},
       {}, "the glyph shapes do not fit 33"},
      {"the shapes drawn", "53", {"53", "53"}, {}, 53},
  };
  for (const Case& c : cases) {
    const cv::Mat rgb = coin_strip({c.figure});
    const auto seg = numbers::coin_groups(rgb);
    ASSERT_TRUE(seg.groups.has_value());
    script(c.whole, c.single);
    auto ui = make_ui();
    const auto r = UIControllerPeer::_read_group_merged(*ui, numbers::channel_max(rgb), seg.mask, seg.groups->front());
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.reason.value_or(""), c.reason) << c.name;
  }
}

TEST_F(CoinFiguresTest, ABalanceThatLabelsAlikeGlyphsOtherwiseTeachesNothing) {
  struct Case {
    std::vector<std::string> figures;
    std::int64_t balance;
    int count;
    std::string reason;
  };
  const std::vector<Case> cases{
      {{"88"}, 38, 0, "38 does not fit the glyph shapes"},
      {{"53"}, 33, 0, "33 does not fit the glyph shapes"},
      {{"88"}, 88, 1, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "gold_glyphs");
    show(coin_strip(c.figures), kStripHome.x - 345, kStripHome.y - 45);
    auto ui = make_ui();
    ui->tabs["home.png"] = kStripHome;
    const auto learned = ui->learn_gold_from_value(c.balance);
    EXPECT_EQ(learned.count, c.count) << c.balance;
    EXPECT_EQ(learned.reason.value_or(""), c.reason) << c.balance;
  }
}


// ---- the slider's count label ---------------------------------------------------------

TEST_F(QuantityBoxTest, ALabelReadingCountsOnlyWhenEveryReadingAgreesWithItsInk) {
  // Engine runs in order: Otsu's rendering in modes 7 and 8, then the
  // fixed threshold in modes 7 and 8; when those disagree, each figure
  // alone in modes 10 and 7.
  struct Case {
    std::string name, drawn;
    std::vector<std::string> answers;
    std::optional<numbers::SliderCount> count;
    int gap = 2;
  };
  const std::vector<Case> cases{
      {"every reading agrees", "5/7", {"5/7", "5/7", "5/7", "5/7"}, numbers::SliderCount{5, 7}},
      {"a reading without the slash may drop figures", "5/7", {"5/7", "7", "5/7", ""}, numbers::SliderCount{5, 7}},
      {"two counts", "5/7", {"3/7", "", "5/7", ""}, std::nullopt},
      {"two counts of the same digits", "12/21", {"12/21", "", "1/221", ""}, std::nullopt},
      // The digits of a reading that dropped the slash disagree.
      {"digits read otherwise", "5/7", {"3/7", "57", "3/7", "7"}, std::nullopt},
      // 3/100 shows one figure more than the label has.
      {"a count the ink does not show", "3/10", {"3/10", "3/100", "3/10", "3/100"}, numbers::SliderCount{3, 10}},
      // The one and the slash touch: one component taller than the digit.
      {"a one touching the slash", "1/8", {"1/8", "", "1/8", ""}, numbers::SliderCount{1, 8}, 1},
      {"the figures one at a time settle two counts", "5/7",
       {"3/7", "5/7", "5/7", "5/7", "5", "5", "/", "/", "7", "7"}, numbers::SliderCount{5, 7}},
      {"a figure's modes disagree", "5/7", {"3/7", "5/7", "5/7", "5/7", "5", "3", "/", "/", "7", "7"}, std::nullopt},
      {"the figures read a third count", "5/7", {"3/7", "5/7", "5/7", "5/7", "6", "6", "/", "/", "7", "7"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    ocr->text_answers.clear();
    answer(c.answers);
    EXPECT_EQ(UIControllerPeer::_ocr_quantity_label(*ui, number_field(c.drawn, 90, 26, 14, c.gap)), c.count)
        << c.name;
  }
}

// ---- the price field by the learned templates -------------------------------------------

TEST(PriceGlyphs, BoxesAndSurenessHoldAtTheirBounds) {
  // A glyph of exactly eight rows from the top row, and one against the
  // right edge.
  cv::Mat n(16, 20, CV_32F, cv::Scalar(0));
  n(cv::Range(0, 8), cv::Range(2, 5)).setTo(1.0);
  n(cv::Range(5, 16), cv::Range(17, 20)).setTo(1.0);
  EXPECT_EQ(numbers::glyph_boxes(n), (std::vector<numbers::GlyphBox>{{2, 5, 0, 8}, {17, 20, 5, 16}}));
  // The least score and margin are sure (less the rounding allowance).
  EXPECT_TRUE(numbers::glyph_ok({'1', 0.8 - 1e-9}, {'2', -9.0}, 0.8, 0.08));
  EXPECT_TRUE(numbers::glyph_ok({'1', 0.08 - 1e-9}, {'2', 0.0}, 0.0, 0.08));
  EXPECT_FALSE(numbers::glyph_ok({'1', 0.08 - 2e-9}, {'2', 0.0}, 0.0, 0.08));
}

TEST_F(PricePartTest, SilverOrCopperTheTemplatesReadAbove99AskTesseract) {
  std::filesystem::create_directories(dir / "price_glyphs");
  for (char d : std::string("0134")) {
    const auto n = numbers::normalise_field(number_field(std::string(1, d), 16, 20, 14, 2, 1));
    const auto b = numbers::glyph_boxes(*n).at(0);
    cv::Mat out;
    (*n)(cv::Range(b.y0, b.y1), cv::Range(b.x0, b.x1)).convertTo(out, CV_8U, 255.0);
    ASSERT_TRUE(write_image(dir / "price_glyphs" / (std::string(1, d) + ".png"), out));
  }
  constexpr ScreenPoint anchor{900, 600};
  constexpr ScreenRegion price{600, 520, 180, 20};
  UIControllerPeer::dialog(*ui).anchor = anchor;
  ui->layout->layout["dialog_regions"]["max_price"] =
      Json::array({price.left - anchor.x, price.top - anchor.y, price.width, price.height});
  const std::array<std::string, 3> texts{"4", "130", "4"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& place = ui_constants::MAX_PRICE_FIELDS[i].second;
    show(number_field(texts[i], place.second, price.height, 14, 1, 1), price.left + place.first, price.top);
  }
  std::string out;
  out = printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  ASSERT_EQ(UIControllerPeer::_read_price_field_glyphs(*ui, number_field("130", 31, 20, 14, 1, 1)).value, Value(130));
  // Tesseract reads 13 where the templates read 130: neither is taken.
  ocr->on_text = [](const cv::Mat&, const std::string&) { return std::string("13"); };
  std::optional<CoinParts> parts;
  out = printed([&] { parts = ui->read_max_price(); });
  EXPECT_FALSE(parts.has_value());
  EXPECT_THAT(out, HasSubstr("Template reader unsure (silver: 130 is above 99)"));
}

}  // namespace
}  // namespace coinwick::test
