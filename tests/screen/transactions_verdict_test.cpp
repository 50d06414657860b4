// The My Transactions row reader on the simulated desktop: the type verdict
// of a row (the template match and the cell's OCR must not contradict each
// other, and a row is confirmed only when both name the same type) and the
// rules by which a row's name cell is read. The template verdict is
// scripted; the cells are captured from the game window and read by a
// scripted OCR engine, one queue per cell kind.

#include <deque>

#include <gtest/gtest.h>

#include "numbers_fixture.h"

namespace coinwick::test {
namespace {

constexpr ScreenPoint kVerdictHome{900, 120};
// Cells are read enlarged three times: the type cell is 83 px wide, the name
// cell 286 px.
constexpr int kTypeCellWidth = 83 * ui_constants::TRANS_CELL_SCALE;

class RowUi : public NumbersUi {
 public:
  using NumbersUi::NumbersUi;
  using UIController::_trans_row_side;

  TypeVerdict verdict;
  TypeVerdict _trans_type_by_template(const ScreenRegion&) override { return verdict; }
};

class RowReaderTest : public NumbersTest {
 protected:
  void SetUp() override {
    NumbersTest::SetUp();
    ocr->on_text = [this](const cv::Mat& image, const std::string&) {
      std::deque<std::string>& queue = image.cols == kTypeCellWidth ? type_texts : name_texts;
      ++(image.cols == kTypeCellWidth ? type_reads : name_reads);
      if (queue.empty()) return std::string();
      std::string text = queue.front();
      queue.pop_front();
      return text;
    };
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    ::testing::internal::CaptureStdout();
    ui = std::make_unique<RowUi>(plat, clock, o);
    ::testing::internal::GetCapturedStdout();
    ui->tabs["home.png"] = kVerdictHome;
    ui->cancel_hits = {MatchHit{0.9, {kVerdictHome.x + 520, 300}, {}}};
  }

  // A row's type cell at screen height 300.
  static ScreenRegion type_cell() {
    return {kVerdictHome.x + ui_constants::TRANS_TYPE_CELL.first, 300 - ui_constants::TRANS_ROW_HALF_HEIGHT,
            ui_constants::TRANS_TYPE_CELL.second - ui_constants::TRANS_TYPE_CELL.first,
            2 * ui_constants::TRANS_ROW_HALF_HEIGHT};
  }

  std::unique_ptr<RowUi> ui;
  std::deque<std::string> type_texts, name_texts;
  int type_reads = 0, name_reads = 0;
};

const UIController::TypeVerdict kTemplateBuy{"buy", 0.93, 0.41};
const UIController::TypeVerdict kTemplateSell{"sell", 0.41, 0.93};
// A lead of 0.10 names no type.
const UIController::TypeVerdict kTemplateNone{std::nullopt, 0.85, 0.75};

TEST_F(RowReaderTest, TypeVerdictOfARow) {
  struct Case {
    const char* name;
    UIController::TypeVerdict templ;
    std::vector<std::string> readings;
    std::optional<std::string> type;
    bool confirmed;
  };
  const std::vector<Case> cases{
      {"both say buy", kTemplateBuy, {"Buying", "Buying", "Buying", "Buying"}, "buy", true},
      {"both say sell", kTemplateSell, {"Selling", "Selling", "", ""}, "sell", true},
      {"the template says buy, the OCR sell", kTemplateBuy, {"Selling", "Selling", "Selling", "Selling"},
       std::nullopt, false},
      {"the OCR votes both ways", kTemplateBuy, {"Buying", "Selling", "", ""}, std::nullopt, false},
      {"the OCR votes both ways, no template", kTemplateNone, {"Buying", "Selling", "", ""}, std::nullopt, false},
      {"the template alone", kTemplateBuy, {"", "...", "", ""}, "buy", false},
      {"the OCR alone", kTemplateNone, {"Buying", "Buying", "Buying", "Buying"}, "buy", false},
      {"neither", kTemplateNone, {"", "", "", ""}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->verdict = c.templ;
    type_texts.assign(c.readings.begin(), c.readings.end());
    type_reads = 0;
    const UIController::RowSide side = ui->_trans_row_side(type_cell());
    EXPECT_EQ(side.type, c.type);
    EXPECT_EQ(side.confirmed, c.confirmed);
    // Every variant is read: no reading stops the type cell early.
    EXPECT_EQ(type_reads, 4);
  }
  ui->verdict = kTemplateBuy;
  type_texts = {"Buying", "Buying", "Buying", "Buying"};
  EXPECT_EQ(ui->_trans_row_side(type_cell()).detail,
            "template buy 0.93/sell 0.41, ocr ['Buying', 'Buying', 'Buying', 'Buying']");
}

TEST_F(RowReaderTest, NameCellRules) {
  struct Case {
    const char* name;
    UIController::TypeVerdict templ;
    std::vector<std::string> type_readings = {};
    std::optional<std::string> item = std::nullopt;
    std::optional<std::string> side = std::nullopt;
    std::vector<std::string> name_readings;
    std::string row_name;
    double score;
    std::vector<std::string> readings;
  };
  const std::vector<std::string> sell = {"Selling", "Selling", "Selling", "Selling"};
  const std::vector<Case> cases{
      {.name = "a confirmed row of the other side, no item: its name is not read",
       .templ = kTemplateSell, .type_readings = sell, .side = "buy", .name_readings = {"Silk Scrap"},
       .row_name = "", .score = 0.0, .readings = {}},
      {.name = "an unsettled row is read in full", .templ = kTemplateNone, .side = "buy",
       .name_readings = {"Silk Scrap"}, .row_name = "Silk Scrap", .score = 0.0, .readings = {"Silk Scrap"}},
      {.name = "with an item, a confirmed row of the other side is still read and scored", .templ = kTemplateSell,
       .type_readings = sell, .item = "Silk Scrap", .side = "buy", .name_readings = {"Silk Scrap"},
       .row_name = "Silk Scrap", .score = 1.0, .readings = {"Silk Scrap"}},
      {.name = "reading stops at the first exact name", .templ = kTemplateBuy, .item = "Silk Scrap",
       .name_readings = {"Glob of Ectoplasm", "Silk Scrap", "Silk Scrap"}, .row_name = "Silk Scrap", .score = 1.0,
       .readings = {"Glob of Ectoplasm", "Silk Scrap"}},
      {.name = "no reading matches: the most frequent, the earliest of a tie", .templ = kTemplateBuy,
       .item = "Silk Scrap", .name_readings = {"Mithril Ore", "Vial of Blood", "Mithril Ore", "Vial of Blood"},
       .row_name = "Mithril Ore", .score = 0.0,
       .readings = {"Mithril Ore", "Vial of Blood", "Mithril Ore", "Vial of Blood"}},
      // A name cut short scores 0.97 however far it gets: the ties below are
      // exact.
      {.name = "a later, lower-scored reading never names the row, however it sorts", .templ = kTemplateBuy,
       .item = "Glob of Ectoplasm", .name_readings = {"Glob of Ectopl", "Vial of Blood", "Vial of Blood", "Vial of Blood"},
       .row_name = "Glob of Ectopl", .score = 0.97,
       .readings = {"Glob of Ectopl", "Vial of Blood", "Vial of Blood", "Vial of Blood"}},
      {.name = "of equally scored readings the larger names the row, whichever came first", .templ = kTemplateBuy,
       .item = "Glob of Ectoplasm", .name_readings = {"Glob of Ectoplas", "Glob of Ectopl", "Glob of Ectop", "Glob of Ecto"},
       .row_name = "Glob of Ectoplas", .score = 0.97,
       .readings = {"Glob of Ectoplas", "Glob of Ectopl", "Glob of Ectop", "Glob of Ecto"}},
      {.name = "no item: the first reading names the row, a longer one ends the reading", .templ = kTemplateBuy,
       .name_readings = {"ab", "abcdef", "abcdefgh"}, .row_name = "ab", .score = 0.0, .readings = {"ab", "abcdef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui->verdict = c.templ;
    type_texts.assign(c.type_readings.begin(), c.type_readings.end());
    name_texts.assign(c.name_readings.begin(), c.name_readings.end());
    name_reads = 0;
    const std::vector<TransactionRow> rows = ui->transaction_rows(c.item, c.side);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, c.row_name);
    EXPECT_DOUBLE_EQ(rows[0].score, c.score);
    EXPECT_EQ(rows[0].readings, c.readings);
    EXPECT_EQ(name_reads, static_cast<int>(c.readings.size()));
    EXPECT_EQ(rows[0].cancel, (ScreenPoint{kVerdictHome.x + 520, 300}));
  }
}

}  // namespace
}  // namespace coinwick::test
