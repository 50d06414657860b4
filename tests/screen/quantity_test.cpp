// Order quantities: the quantity box sampling, typing a quantity on the
// simulated desktop's input log, the dialog's error line, the sell
// slider's count label and the listing quantity's bisection.

#include <deque>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "numbers_fixture.h"
#include "support/ui_controller_peer.h"
#include "support/image_files.h"
#include "support/digit_drawing.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;

constexpr ScreenPoint kQuantityAnchor{900, 600};
constexpr ScreenPoint kBox{860, 461};

// Quantity readings, typing and labels scripted per call.
class QuantityUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;

  // One sample: (template reading, Tesseract reading); absent: nothing read.
  std::deque<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> samples;
  int glyph_samples = 0, ocr_samples = 0;
  std::optional<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> current;

  std::pair<std::optional<std::int64_t>, std::optional<RgbImage>> _read_quantity_glyphs() override {
    ++glyph_samples;
    current.reset();
    if (samples.empty()) return {std::nullopt, std::nullopt};
    current = samples.front();
    samples.pop_front();
    return {current->first, RgbImage(26, 46, CV_8UC3, cv::Scalar(10, 20, 30))};
  }
  std::optional<std::int64_t> _read_quantity_once() override {
    ++ocr_samples;
    return current ? current->second : std::nullopt;
  }

  bool accepted(std::int64_t q) { return _quantity_accepted(q); }
  void dump_frames(std::int64_t expected) {
    _dump_quantity_frames({RgbImage(26, 46, CV_8UC3, cv::Scalar(10, 20, 30))}, expected, {24}, {});
  }
  void dump_label() { _dump_quantity_label({}); }

  // Whether the box shows a blinking caret, one answer per check; then yes.
  std::deque<bool> focus;
  int focus_checks = 0;
  bool field_has_focus(std::optional<ScreenRegion>) override {
    ++focus_checks;
    if (focus.empty()) return true;
    const bool has = focus.front();
    focus.pop_front();
    return has;
  }

  // Read-backs of the whole box, when scripted.
  std::optional<std::deque<std::optional<std::int64_t>>> box_reads;
  std::vector<std::optional<std::int64_t>> asked;
  std::optional<std::int64_t> _read_quantity_field(int samples_ = 6, double spacing = 0.12,
                                                   std::optional<std::int64_t> expected = std::nullopt) override {
    if (!box_reads) return NumbersUi::_read_quantity_field(samples_, spacing, expected);
    asked.push_back(expected);
    if (box_reads->empty()) return std::nullopt;
    const auto v = box_reads->front();
    box_reads->pop_front();
    return v;
  }
};

class QuantityTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<QuantityUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    UIControllerPeer::dialog(*ui).anchor = kQuantityAnchor;
    listener = desktop->add_input_listener([this](const sim::InputEvent& e) { on_key(e); });
    paint_box();
    desktop->clear_input_log();
  }
  void TearDown() override {
    desktop->remove_input_listener(listener);
    NumbersTest::TearDown();
  }

  // The game's quantity box: the digits typed while it has the focus, drawn
  // where the box's digits are read.
  void on_key(const sim::InputEvent& e) {
    if (e.kind != sim::InputKind::Key) return;
    if (e.scan_code == 0x1D) ctrl = e.down;
    if (!e.down || !box_focused) return;
    if (ctrl && e.scan_code == 0x1E) {
      selected = true;
    } else if (e.scan_code == 0x0E) {
      if (selected) box_text.clear();
      if (!box_text.empty()) box_text.pop_back();
      selected = false;
    } else if (e.scan_code >= 0x02 && e.scan_code <= 0x0B) {
      if (selected) box_text.clear();
      selected = false;
      box_text += static_cast<char>(e.scan_code == 0x0B ? '0' : '1' + (e.scan_code - 0x02));
      if (lose_focus_after && box_text.size() >= *lose_focus_after) box_focused = false;
    } else {
      return;
    }
    paint_box();
  }
  void paint_box() {
    const ScreenPoint field{kQuantityAnchor.x + ui_constants::QUANTITY_FIELD_OFFSET.first,
                            kQuantityAnchor.y + ui_constants::QUANTITY_FIELD_OFFSET.second};
    const auto& crop = ui_constants::QUANTITY_GLYPH_CROP;
    show(number_field(box_text, crop[2], crop[3]), field.x + crop[0], field.y + crop[1]);
  }
  std::string box_text;
  bool box_focused = true, ctrl = false, selected = false;
  std::optional<std::size_t> lose_focus_after;
  int listener = 0;
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& e : desktop->input_log_text()) {
      if (e.rfind("key ", 0) == 0) out.push_back(e);
    }
    return out;
  }
  std::unique_ptr<QuantityUi> ui;
};

TEST_F(QuantityTest, SamplingTable) {
  using Sample = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  const std::optional<std::int64_t> none;
  struct Case {
    std::string name;
    std::optional<std::int64_t> expected;
    std::vector<Sample> samples;
    std::optional<std::int64_t> answer;
    int glyph_samples;
    int ocr_samples;
  };
  const std::vector<Case> cases{
      {"a template reading equal to the expected value", 1, {{1, none}}, 1, 1, 0},
      {"two equal template readings", none, {{12, none}, {15, none}, {12, none}}, 12, 3, 2},
      {"two equal Tesseract readings without templates", none, {{none, 7}, {none, 7}}, 7, 2, 2},
      {"a template reading outranks Tesseract", none, {{3, 8}, {none, 8}, {none, 8}, {none, 8}, {none, 8}, {none, 8}},
       3, 6, 6},
      {"three equal template readings", 25, {{28, none}, {none, none}, {28, none}, {28, none}}, 28, 4, 3},
      {"Tesseract confirms twice", 25, {{28, 25}, {none, 25}}, 25, 2, 2},
      // The expected value is never confirmed against more readings of another.
      {"a template reading of the expected value outnumbered", 25, {{28, none}, {28, none}, {25, none}}, 28, 10, 10},
      {"Tesseract's expected value outnumbered", 25, {{none, 28}, {none, 28}, {none, 28}, {none, 25}, {none, 25}},
       28, 10, 10},
      {"the expected value as often as another", 25, {{28, none}, {none, 25}, {25, none}}, 25, 3, 2},
      {"never confirmed: the first of the tied majority", 25, {{24, none}, {26, none}}, 24, 10, 10},
      {"nothing read", 25, {}, none, 10, 10},
  };
  for (const Case& c : cases) {
    ui->samples.assign(c.samples.begin(), c.samples.end());
    ui->glyph_samples = ui->ocr_samples = 0;
    std::optional<std::int64_t> answer;
    printed([&] { answer = ui->_read_quantity_field(6, 0.12, c.expected); });
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(ui->glyph_samples, c.glyph_samples) << c.name;
    EXPECT_EQ(ui->ocr_samples, c.ocr_samples) << c.name;
  }
}

TEST_F(QuantityTest, ALoneTesseractReadingNeverConfirmsTheExpectedValueAtTheEnd) {
  // The box shows 125; Tesseract once read it as the typed 25.
  ui->samples = {{std::nullopt, 25}};
  std::optional<std::int64_t> answer = 0;
  const std::string out = printed([&] { answer = ui->_read_quantity_field(6, 0.12, 25); });
  EXPECT_FALSE(answer.has_value());
  EXPECT_THAT(out, HasSubstr("Quantity box reads: templates none, Tesseract [25] (wanted 25)."));
  numbers::QuantitySampling without(std::nullopt);
  without.ocr_read(25);
  EXPECT_EQ(without.final_answer(), std::optional<std::int64_t>(25)) << "unchanged without an expected value";
}

TEST_F(QuantityTest, AnUnconfirmedSamplingSavesItsFramesOncePerMinute) {
  ui->samples = {{24, std::nullopt}, {26, std::nullopt}, {24, std::nullopt}};
  std::string out = printed([&] { ui->_read_quantity_field(6, 0.12, 25); });
  EXPECT_THAT(out, HasSubstr("Quantity box reads: templates [24, 26, 24], Tesseract none (wanted 25)."));
  EXPECT_THAT(out, HasSubstr("Saved the quantity box images to data/_diag (qty_fail_"));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "_diag")) files += e.path().filename().string().rfind("qty_fail_", 0) == 0;
  EXPECT_EQ(files, 4);  // three frames and the dialog
  ui->samples = {{24, std::nullopt}};
  out = printed([&] { ui->_read_quantity_field(6, 0.12, 25); });
  EXPECT_THAT(out, Not(HasSubstr("Saved")));

  // A minute after the last saving: the oldest are pruned to 17 before
  // three frames (of four) and the dialog are added; other files stay.
  for (int i = 0; i < 16; ++i) {
    std::ofstream(dir / "_diag" / fmt::format("qty_fail_20000101_0000{:02}_want25_0.png", i)) << "x";
  }
  std::ofstream(dir / "_diag" / "price_fail_20000101_000000.png") << "x";
  clock->advance(60.0);
  ui->samples = {{24, std::nullopt}, {26, std::nullopt}, {24, std::nullopt}, {26, std::nullopt}};
  out = printed([&] { ui->_read_quantity_field(6, 0.12, 25); });
  EXPECT_THAT(out, HasSubstr("Saved the quantity box images"));
  files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "_diag")) files += e.path().filename().string().rfind("qty_fail_", 0) == 0;
  EXPECT_EQ(files, 17 + 4);
  EXPECT_TRUE(std::filesystem::exists(dir / "_diag" / "price_fail_20000101_000000.png"));

  // Saved again exactly a minute after the last saving.
  auto& last_dump = UIControllerPeer::quantity(*ui).last_dump;
  last_dump = clock->monotonic() - 60.0;
  ASSERT_EQ(clock->monotonic() - *last_dump, 60.0);
  out = printed([&] { ui->dump_frames(25); });
  EXPECT_THAT(out, HasSubstr("Saved the quantity box images"));
}

TEST_F(QuantityTest, TheCaretIsRemovedBeforeTheDigitsAreRead) {
  std::filesystem::create_directories(dir / "price_glyphs");
  for (char d : std::string("04")) {
    const auto n = numbers::normalise_field(number_field(std::string(1, d), 16, 26, 14, 2, 2));
    const auto b = numbers::glyph_boxes(*n).at(0);
    cv::Mat out;
    (*n)(cv::Range(b.y0, b.y1), cv::Range(b.x0, b.x1)).convertTo(out, CV_8U, 255.0);
    ASSERT_TRUE(write_image(dir / "price_glyphs" / (std::string(1, d) + ".png"), out));
  }
  printed([&] { UIControllerPeer::_load_price_templates(*ui); });
  for (int rows : {19, 18}) {
    cv::Mat crop = number_field("40", 46, 26, 14, 2, 4);
    const auto n = numbers::normalise_field(crop);
    const auto boxes = numbers::glyph_boxes(*n);
    ASSERT_EQ(boxes.size(), 2u);
    // The caret right against the last digit.
    const int x = boxes[1].x1;
    cv::line(crop, cv::Point(x, 3), cv::Point(x, 3 + rows - 1), cv::Scalar(230, 226, 214), 1);
    EXPECT_EQ(UIControllerPeer::_read_quantity_digits(*ui, crop), rows == 19 ? std::optional<std::int64_t>(40) : std::nullopt) << rows;
  }
  EXPECT_EQ(UIControllerPeer::_read_quantity_digits(*ui, number_field("40", 46, 26, 14, -3, 4)), std::nullopt) << "touching digits";

  // Beside the digits: marks that are no figure are passed over (a bar two
  // pixels wide; a sign at most 8 wide with an empty row in its middle
  // half), anything else is read or leaves the box unread.
  struct Mark {
    int dx, width;
    std::vector<int> rows;  // inked rows from the top of the mark
  };
  auto bars = [](int from, int to) {
    std::vector<int> r;
    for (int y = from; y < to; ++y) r.push_back(y);
    return r;
  };
  struct Case {
    std::string name;
    std::vector<Mark> marks;
    std::optional<std::int64_t> value;
  };
  std::vector<int> notched = bars(0, 6);
  notched.push_back(7);
  std::vector<int> sign = bars(0, 3);
  for (int y : bars(5, 8)) sign.push_back(y);
  const std::vector<Case> marks{
      {"a bar two pixels wide and a sign eight wide", {{4, 2, bars(0, 10)}, {10, 8, sign}}, 40},
      // Only the lowest quarter's rows are outside the middle half.
      {"a mark whose empty row is in its lowest quarter", {{4, 6, notched}}, std::nullopt},
  };
  for (const Case& c : marks) {
    cv::Mat crop = number_field("40", 70, 26, 14, 2, 4);
    int x = numbers::glyph_boxes(*numbers::normalise_field(crop)).back().x1;
    for (const Mark& m : c.marks) {
      for (int y : m.rows) crop(cv::Rect(x + m.dx, 8 + y, m.width, 1)).setTo(cv::Scalar(230, 226, 214));
    }
    EXPECT_EQ(UIControllerPeer::_read_quantity_digits(*ui, crop), c.value) << c.name;
  }
  // With the caret removed the marks are judged on the same ink, above the
  // ink level: pixels exactly at it (grey 120 on a ground of 30 under digits
  // of 230 normalise to 0.45) leave the sign's middle rows empty.
  {
    cv::Mat crop(26, 70, CV_8UC3, cv::Scalar(30, 30, 30));
    const int end = draw_chars(crop, "40", 4, 13 + 14 * 2 / 5, 14, cv::Scalar(230, 230, 230), 2);
    const int x = numbers::glyph_boxes(*numbers::normalise_field(crop)).back().x1;
    for (int y : sign) crop(cv::Rect(x + 10, 8 + y, 8, 1)).setTo(cv::Scalar(230, 230, 230));
    crop(cv::Rect(x + 13, 8 + 3, 1, 2)).setTo(cv::Scalar(120, 120, 120));
    cv::line(crop, cv::Point(end + 30, 3), cv::Point(end + 30, 3 + 19), cv::Scalar(230, 230, 230), 1);
    const auto n = numbers::normalise_field(crop);
    ASSERT_EQ(n->at<float>(8 + 3, x + 13), static_cast<float>(ui_constants::PRICE_GLYPH_INK));
    EXPECT_EQ(UIControllerPeer::_read_quantity_digits(*ui, crop), std::optional<std::int64_t>(40));
  }

  // A figure as wide as the widest a template reads (11 pixels) is read.
  cv::Mat seven(10, 11, CV_8U, cv::Scalar(255));
  seven(cv::Rect(4, 3, 3, 4)).setTo(0);
  ASSERT_TRUE(write_image(dir / "price_glyphs" / "7.png", seven));
  printed([&] { UIControllerPeer::_load_price_templates(*ui, true); });
  cv::Mat crop = number_field("40", 70, 26, 14, 2, 4);
  const int x = numbers::glyph_boxes(*numbers::normalise_field(crop)).back().x1 + 4;
  crop(cv::Rect(x, 8, 11, 10)).setTo(cv::Scalar(230, 226, 214));
  crop(cv::Rect(x + 4, 11, 3, 4)).setTo(cv::Scalar(28, 26, 24));
  EXPECT_EQ(UIControllerPeer::_read_quantity_digits(*ui, crop), std::optional<std::int64_t>(407));
}

// ---- typing ------------------------------------------------------------------

TEST_F(QuantityTest, TypingSendsTheDigitsAndConfirmsByReadBack) {
  ui->box_reads = std::deque<std::optional<std::int64_t>>{250};
  std::string out = printed([&] { EXPECT_TRUE(ui->set_order_quantity(250, true)); });
  EXPECT_EQ(out, "Order quantity set to 250\n");
  EXPECT_EQ(keys(), (std::vector<std::string>{"key 29", "key 30", "key 30 up", "key 29 up", "key 14", "key 14 up",
                                              "key 3", "key 3 up", "key 6", "key 6 up", "key 11", "key 11 up"}));
  EXPECT_THAT(desktop->input_log_text(), ::testing::Contains("left down 860,461"));
  EXPECT_EQ(desktop->input_log_text().back(), "move 570,540");
  EXPECT_EQ(ui->asked, (std::vector<std::optional<std::int64_t>>{250}));
  EXPECT_EQ(UIControllerPeer::quantity(*ui).last_set, 250);

  // Read back as 120: one retry with the strong clearing.
  desktop->clear_input_log();
  ui->box_reads = std::deque<std::optional<std::int64_t>>{120, 12};
  out = printed([&] { EXPECT_TRUE(ui->set_order_quantity(12, true)); });
  EXPECT_EQ(out, "Quantity field shows 120, expected 12; retrying.\nOrder quantity set to 12\n");
  const auto sent = keys();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "key 79 ext"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "key 14"), 1 + 1 + 5);
}

TEST_F(QuantityTest, ABoxThatLosesTheFocusGetsNoFurtherDigit) {
  // Digits are skill keys in the game: after the first one the box lost the
  // focus, and the second did not show in it.
  lose_focus_after = 1;
  ui->box_reads = std::deque<std::optional<std::int64_t>>{};
  std::optional<std::int64_t> got;
  const std::string out = printed([&] { got = UIControllerPeer::_type_quantity(*ui, 250); });
  EXPECT_EQ(got, std::nullopt);
  EXPECT_THAT(out, HasSubstr("REFUSED typing the quantity 250: the digit 5 did not appear in the quantity box, so it "
                             "does not have keyboard focus; no further digit sent."));
  EXPECT_EQ(keys(), (std::vector<std::string>{"key 29", "key 30", "key 30 up", "key 29 up", "key 14", "key 14 up",
                                              "key 3", "key 3 up", "key 6", "key 6 up"}));
  EXPECT_EQ(ui->focus_checks, 1);
  EXPECT_TRUE(ui->asked.empty());

  // No caret before the first digit: nothing typed at all.
  desktop->clear_input_log();
  ui->focus = {false};
  const std::string refused = printed([&] { got = UIControllerPeer::_type_quantity(*ui, 250); });
  EXPECT_THAT(refused, HasSubstr("REFUSED typing the quantity 250: no caret blinks in the quantity box, so it does "
                                 "not have keyboard focus; no digit sent."));
  EXPECT_EQ(keys(), (std::vector<std::string>{"key 29", "key 30", "key 30 up", "key 29 up", "key 14", "key 14 up"}));
}

TEST_F(QuantityTest, EveryDigitOfALongQuantityIsProvenOnTheDrawnBox) {
  ui->box_reads = std::deque<std::optional<std::int64_t>>{1250};
  const std::string out = printed([&] { EXPECT_TRUE(ui->set_order_quantity(1250, true)); });
  EXPECT_EQ(out, "Order quantity set to 1250\n");
  EXPECT_EQ(box_text, "1250");
  EXPECT_EQ(ui->focus_checks, 1);
}

TEST_F(QuantityTest, NothingIsTypedWithoutADialogOrBelowOneUnit) {
  ui->box_reads = std::deque<std::optional<std::int64_t>>{};
  EXPECT_FALSE(ui->set_order_quantity(0, true));
  EXPECT_FALSE(ui->set_order_quantity(-3));
  EXPECT_EQ(UIControllerPeer::quantity(*ui).last_set, -3);
  EXPECT_FALSE(UIControllerPeer::_type_quantity(*ui, 0).has_value());
  EXPECT_TRUE(ui->set_order_quantity(1));
  ui->box_reads = std::deque<std::optional<std::int64_t>>{1};
  EXPECT_TRUE(ui->set_order_quantity(1, true));
  EXPECT_EQ(ui->asked, (std::vector<std::optional<std::int64_t>>{1}));
  UIControllerPeer::dialog(*ui).anchor.reset();
  EXPECT_FALSE(ui->set_order_quantity(5, true));
  EXPECT_EQ(UIControllerPeer::quantity(*ui).last_set, 5);
  EXPECT_TRUE(desktop->input_log_text().empty());
}

TEST_F(QuantityTest, BothClicksRefusedSendNoKey) {
  UIControllerPeer::dialog(*ui).anchor = ScreenPoint{2000, 600};  // the box lies outside the game window
  ui->box_reads = std::deque<std::optional<std::int64_t>>{};
  const std::string out = printed([&] { EXPECT_FALSE(ui->set_order_quantity(12, true)); });
  EXPECT_THAT(out, HasSubstr("Quantity field shows None, expected 12; retrying."));
  EXPECT_THAT(out, HasSubstr("Could not set quantity to 12 (field shows None); leaving at whatever it is."));
  EXPECT_TRUE(keys().empty());
}

TEST_F(QuantityTest, AListingQuantityIsAcceptedOnlyWhenReadBackAsTyped) {
  ui->box_reads = std::deque<std::optional<std::int64_t>>{5, 4};
  printed([&] {
    EXPECT_TRUE(ui->accepted(5));
    EXPECT_FALSE(ui->accepted(5)) << "read back as 4";
  });
}

// ---- error line ----------------------------------------------------------------

TEST_F(QuantityTest, ErrorLine) {
  struct Case {
    int red;
    std::string text;
    bool error;
    std::string line = "";
    cv::Vec3b colour = {171, 80, 80};
    bool left_edge = false;  // the band's first column red first, then the rows
  };
  const std::vector<Case> cases{
      {.red = 59, .text = "Quantity", .error = false},
      {.red = 60, .text = "Quantity  too high ", .error = true,
       .line = "The game shows an error under the buttons: Quantity  too high\n"},
      {.red = 100, .text = "Quantity held until", .error = false},
      {.red = 100, .text = "You don't have enough", .error = true},
      {.red = 299, .text = "", .error = false},
      {.red = 300, .text = "", .error = true,
       .line = "The game shows red text under the buttons (300 red pixels, unreadable: ''); treating it as an error.\n"},
      {.red = 400, .text = "cannot", .error = false, .colour = {170, 0, 0}},
      {.red = 400, .text = "cannot", .error = false, .colour = {200, 110, 100}},
      {.red = 299, .text = "", .error = false, .left_edge = true},
      {.red = 400, .text = "cannot", .error = false, .colour = {200, 100, 110}},
  };
  for (const Case& c : cases) {
    cv::Mat band(52, 620, CV_8UC3, cv::Scalar(20, 20, 20));
    int left = c.red;
    for (int y = 0; c.left_edge && y < band.rows && left > 0; ++y, --left) band.at<cv::Vec3b>(y, 0) = c.colour;
    for (int i = 0; i < left; ++i) band.at<cv::Vec3b>(i / 619, 1 + i % 619) = c.colour;
    show(band, kQuantityAnchor.x - 260, kQuantityAnchor.y + 8);
    ui->lines = {OcrLine{c.text, {}}};
    ui->lines_calls = 0;
    bool error = false;
    const std::string out = printed([&] { error = ui->quantity_error_visible(); });
    EXPECT_EQ(error, c.error) << c.red << " " << c.text;
    if (!c.line.empty()) {
      EXPECT_EQ(out, c.line);
    }
    EXPECT_EQ(ui->lines_calls, c.red >= 60 && c.colour == cv::Vec3b(171, 80, 80) ? 1 : 0) << c.red;
  }
  UIControllerPeer::dialog(*ui).anchor.reset();
  EXPECT_FALSE(ui->quantity_error_visible());
}

// ---- slider count label -------------------------------------------------------

TEST_F(QuantityTest, SliderLabel) {
  const ScreenRegion label{kBox.x + 232, kBox.y - 13, 90, 26};
  show(cv::Mat(26, 90, CV_8UC3, cv::Scalar(20, 20, 20)), label.left, label.top);
  using Kind = UIController::QuantityLabel::Kind;
  EXPECT_EQ(ui->read_quantity_label().kind, Kind::absent);
  EXPECT_EQ(ui->read_quantity_label(2).kind, Kind::absent) << "two dark reads are enough";
  EXPECT_TRUE(ocr->calls.empty());

  show(number_field("3/10", 90, 26, 14), label.left, label.top);
  // Each reading asks both variants in both modes; two readings agree.
  answer({"3/10", "3 / 10", "", "", "3/10", "", "", ""});
  const auto read = ui->read_quantity_label();
  EXPECT_EQ(read.kind, Kind::count);
  EXPECT_EQ(read.value, (numbers::SliderCount{3, 10}));
  EXPECT_EQ(ocr->calls.size(), 8u);

  // The engine failing gives no reading, without the component reader.
  ocr->calls.clear();
  for (int i = 0; i < 5; ++i) ocr->text_answers.push_back({"", std::string("engine gone")});
  std::string out = printed([&] { EXPECT_EQ(ui->read_quantity_label().kind, Kind::unreadable); });
  EXPECT_EQ(ocr->calls.size(), 5u);
  EXPECT_THAT(out, HasSubstr("Could not read the quantity slider's count (reads none)."));
  EXPECT_THAT(out, HasSubstr("Saved the sell window to data/_diag/qty_label_"));

  // Ten bright pixels are a label to read, not an empty place.
  cv::Mat faint(26, 90, CV_8UC3, cv::Scalar(20, 20, 20));
  faint(cv::Rect(40, 8, 1, ui_constants::QTY_LABEL_MIN_PIXELS)).setTo(cv::Scalar(200, 200, 200));
  show(faint, label.left, label.top);
  ocr->text_answers.clear();
  printed([&] { EXPECT_EQ(ui->read_quantity_label().kind, Kind::unreadable); });

  // The sell window is saved again five minutes after the last saving.
  auto& last_dump = UIControllerPeer::quantity(*ui).last_label_dump;
  last_dump = clock->monotonic() - 300.0;
  ASSERT_EQ(clock->monotonic() - *last_dump, 300.0);
  out = printed([&] { ui->dump_label(); });
  EXPECT_THAT(out, HasSubstr("Saved the sell window to data/_diag/qty_label_"));

  UIControllerPeer::dialog(*ui).anchor.reset();
  EXPECT_EQ(ui->read_quantity_label().kind, Kind::unreadable);
}

TEST(SliderTextTest, CountsValidate) {
  struct Case {
    std::string text;
    std::optional<numbers::SliderCount> found, exact;
  };
  const std::vector<Case> cases{
      {"7/7", numbers::SliderCount{7, 7}, numbers::SliderCount{7, 7}},
      {"0/5", numbers::SliderCount{0, 5}, numbers::SliderCount{0, 5}},
      {"x 3 / 10 y", numbers::SliderCount{3, 10}, std::nullopt},
      {"12/3", std::nullopt, std::nullopt},
      {"3/0", std::nullopt, std::nullopt},
      {"5/10000", std::nullopt, std::nullopt},
      {"99999999999999999999/5", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers::find_slider_count(c.text), c.found) << c.text;
    EXPECT_EQ(numbers::exact_slider_count(c.text), c.exact) << c.text;
  }
  // The bounds of the maximum are counts.
  EXPECT_EQ(numbers::find_slider_count("1/1"), (numbers::SliderCount{1, 1}));
  EXPECT_EQ(numbers::find_slider_count("5/9999"), (numbers::SliderCount{5, 9999}));
}

// The label's figures counted from its bright components, at the edges of
// what counts as a figure, a digit or the slash. Each label is drawn as
// blocks: two digits and, between them, the slash.
TEST_F(QuantityTest, TheLabelsFiguresAreCountedAtTheEdgesOfEachShape) {
  struct Block {
    int x, width, height;
  };
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::optional<numbers::SliderCount> count;
  };
  const std::vector<Case> cases{
      // Digits 0.6 of the slash's height are figures; a slash 0.6 as wide
      // as tall stands alone.
      {"figures at 0.6 of the tallest, a slash at 0.6 of its height", {{10, 5, 9}, {25, 9, 15}, {45, 5, 9}},
       numbers::SliderCount{5, 7}},
      // A component 1.1 times the digits' height is a digit, one figure.
      {"a figure 1.1 times as tall as the digits", {{10, 5, 10}, {25, 10, 11}, {45, 5, 10}},
       numbers::SliderCount{5, 7}},
      {"a figure of four pixels", {{10, 4, 6}, {25, 1, 4}, {45, 4, 6}}, numbers::SliderCount{5, 7}},
      // Digits just 0.6 of a narrow slash's height still count beside it.
      {"figures at 0.6 of a narrow slash", {{10, 5, 9}, {25, 3, 15}, {45, 5, 9}}, numbers::SliderCount{5, 7}},
  };
  for (const Case& c : cases) {
    cv::Mat label(26, 90, CV_8UC3, cv::Scalar(28, 26, 24));
    for (const Block& b : c.blocks) {
      label(cv::Rect(b.x, 20 - b.height, b.width, b.height)).setTo(cv::Scalar(230, 226, 214));
    }
    ocr->text_answers.clear();
    answer({"5/7", "5/7", "5/7", "5/7", "", "", "", "", "", ""});
    EXPECT_EQ(UIControllerPeer::_ocr_quantity_label(*ui, label), c.count) << c.name;
  }
}

// ---- listing quantity -----------------------------------------------------------

class ListingUi : public QuantityUi {
 public:
  using QuantityUi::QuantityUi;
  UIController::QuantityLabel label;
  std::vector<std::int64_t> typed;
  std::int64_t accepts_up_to = 0;
  bool error_shown = false;
  std::deque<QuantityLabel> labels;  // read first, then `label` for good
  QuantityLabel read_quantity_label(int = 5) override {
    if (labels.empty()) return label;
    const QuantityLabel next = labels.front();
    labels.pop_front();
    return next;
  }
  bool _quantity_accepted(std::int64_t q) override {
    typed.push_back(q);
    return q <= accepts_up_to;
  }
  std::optional<std::int64_t> _type_quantity(std::int64_t q, bool = false) override {
    typed.push_back(q);
    return std::nullopt;
  }
  bool quantity_error_visible() override { return error_shown; }
};

class ListingTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<ListingUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    UIControllerPeer::dialog(*ui).anchor = kQuantityAnchor;
    ui->box_reads = std::deque<std::optional<std::int64_t>>{};
  }
  std::unique_ptr<ListingUi> ui;
};

TEST_F(ListingTest, BisectionFindsTheLargestCountTheBoxTakes) {
  ui->accepts_up_to = 6;
  const std::string out = printed([&] { EXPECT_FALSE(ui->set_listing_quantity(10)); });
  EXPECT_EQ(ui->typed, (std::vector<std::int64_t>{10, 5, 7, 6, 6}));
  EXPECT_EQ(ui->last_quantity_found, std::optional<std::int64_t>(6));
  EXPECT_THAT(out, HasSubstr("The bags hold 6 (the box refused more); listing 6 from a fresh window."));

  struct Case {
    std::optional<std::int64_t> hint;
    std::int64_t first;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{{4, 4, "Listing quantity set to 4 (up to 10 wanted).\n"},
                                         {20, 10, "Listing quantity set to 10.\n"},
                                         {0, 10, "Listing quantity set to 10.\n"}}) {
    ui->typed.clear();
    ui->accepts_up_to = 100;
    const std::string said = printed([&] { EXPECT_TRUE(ui->set_listing_quantity(10, c.hint)); });
    EXPECT_EQ(ui->typed.front(), c.first);
    EXPECT_EQ(UIControllerPeer::quantity(*ui).last_set, c.first);
    EXPECT_THAT(said, HasSubstr(c.said));
  }

  ui->typed.clear();
  ui->accepts_up_to = 0;
  const std::string none = printed([&] { EXPECT_FALSE(ui->set_listing_quantity(1)); });
  EXPECT_EQ(ui->typed, (std::vector<std::int64_t>{1, 1}));
  EXPECT_THAT(none, HasSubstr("The quantity box would not take even 1; not listing."));
  EXPECT_FALSE(ui->last_quantity_found.has_value());
}

TEST_F(ListingTest, AKnownCountTriesTypingThenTheSliderEnd) {
  ui->label = {UIController::QuantityLabel::Kind::count, {1, 3}};
  desktop->clear_input_log();
  const std::string out = printed([&] { EXPECT_FALSE(ui->set_listing_quantity(10)); });
  EXPECT_EQ(ui->typed, (std::vector<std::int64_t>{3, 3, 3}));
  EXPECT_THAT(out, HasSubstr("The quantity slider reads 1/3: the bags hold 3."));
  EXPECT_THAT(out, HasSubstr("The quantity box shows None after typing 3 (try 3/3)."));
  EXPECT_THAT(out, HasSubstr("The slider did not set 3 either."));
  EXPECT_THAT(out, HasSubstr("Could not set the quantity to 3; listing 3 from a fresh window."));
  EXPECT_THAT(desktop->input_log_text(), ::testing::Contains("left down 1086,466"));
  EXPECT_THAT(desktop->input_log_text(), ::testing::Contains("left down 1082,466"));
  EXPECT_EQ(ui->last_quantity_found, std::optional<std::int64_t>(3));

  // Fewer wanted than the bags hold: typing only.
  ui->typed.clear();
  desktop->clear_input_log();
  printed([&] { EXPECT_FALSE(ui->set_listing_quantity(2)); });
  EXPECT_EQ(ui->typed, (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_THAT(desktop->input_log_text(), Not(::testing::Contains(HasSubstr("left down"))));
  EXPECT_EQ(ui->last_quantity_found, std::optional<std::int64_t>(2));

  ui->label = {UIController::QuantityLabel::Kind::absent, {}};
  desktop->clear_input_log();
  const std::string absent = printed([&] { ui->set_listing_quantity(5); });
  EXPECT_THAT(absent, HasSubstr("No quantity slider in the sell window: the bags hold 1 (up to 5 wanted)."));
  // A single item has no slider end to drag to.
  EXPECT_THAT(absent, Not(HasSubstr("The slider did not set")));
  EXPECT_THAT(desktop->input_log_text(), Not(::testing::Contains(HasSubstr("left down"))));
  const std::string one = printed([&] { ui->set_listing_quantity(1); });
  EXPECT_THAT(one, HasSubstr("No quantity slider in the sell window: the bags hold 1.\n"));

  // The label showing the typed count confirms it when the box is unread.
  ui->label = {UIController::QuantityLabel::Kind::count, {3, 3}};
  const std::string shown = printed([&] { EXPECT_TRUE(ui->set_listing_quantity(3)); });
  EXPECT_THAT(shown, HasSubstr("Listing quantity set to 3.\n"));

  // Typing never shows the count, the label at the slider's end does.
  ui->typed.clear();
  ui->label = {UIController::QuantityLabel::Kind::count, {1, 3}};
  ui->labels = {ui->label, ui->label, ui->label, ui->label, {UIController::QuantityLabel::Kind::count, {3, 3}}};
  const std::string slid = printed([&] { EXPECT_TRUE(ui->set_listing_quantity(10)); });
  EXPECT_EQ(ui->typed, (std::vector<std::int64_t>{3, 3, 3}));
  EXPECT_THAT(slid, HasSubstr("with the slider"));
  EXPECT_EQ(UIControllerPeer::quantity(*ui).last_set, 3);
}

TEST_F(ListingTest, ListingOutcome) {
  const double start = clock->monotonic();
  EXPECT_EQ(UIControllerPeer::_await_listing_result(*ui, 0), "unconfirmed");
  EXPECT_EQ(clock->monotonic(), start) << "no further look once the time is up";
  const double before = clock->monotonic();
  EXPECT_EQ(UIControllerPeer::_await_listing_result(*ui), "unconfirmed");
  EXPECT_GE(clock->monotonic() - before, 3.0);
  ui->error_shown = true;
  EXPECT_EQ(UIControllerPeer::_await_listing_result(*ui), "error");
}

}  // namespace
}  // namespace coinwick::test
