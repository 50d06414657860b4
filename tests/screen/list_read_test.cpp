// The list readers give the engine only the pixels the names need: the
// rows' band and the name column, enlarged only when the text is low, and
// the Sell Items page's further variants only when a row with text was left
// unread. Lists are drawn; the engine is scripted so that what it is given
// can be looked at.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "screen/list_extent.h"
#include "screen/ui_constants.h"
#include "support/drawn_list.h"
#include "support/ocr_tsv.h"
#include "support/scripted_ocr.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(ListExtentTest, TheNamesAreTheRowsBandAndTheFirstWideColumn) {
  const std::vector<std::string> names{"Grand Tin-Plated Lantern", "Tin-Plated Lantern", "Iron Ore"};
  struct Case {
    const char* what;
    DrawnList list;
    bool icons = false;  // a square of ink in front of each name
  };
  const std::vector<Case> cases = {
      {.what = "small text", .list = {.rows = names, .height = 13}},
      {.what = "large text", .list = {.rows = names, .height = 24, .pitch = 60}},
      {.what = "icons in front", .list = {.rows = names, .name_x = 60}, .icons = true},
      {.what = "no counts", .list = {.rows = names, .counts = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat picture = draw_list(c.list);
    if (c.icons) {
      for (size_t i = 0; i < names.size(); ++i) {
        const int y = row_baseline(c.list, i) - 12;
        cv::rectangle(picture, cv::Rect(4, y, 20, 12), cv::Scalar(200, 170, 90), cv::FILLED);
      }
    }
    const ListExtent extent = list_extent(picture);
    EXPECT_TRUE(extent.clear);
    EXPECT_EQ(extent.lines.size(), names.size());
    EXPECT_GE(extent.text_height, c.list.height * 6 / 10);
    EXPECT_LE(extent.text_height, c.list.height * 11 / 10);
    const cv::Rect& r = extent.names;
    // Every name whole, with room round it; the counts left out.
    const int longest = c.list.name_x + drawn_width(names[0], c.list.height);
    EXPECT_LE(r.x, c.icons ? 4 : c.list.name_x - extent.text_height / 2);
    EXPECT_GE(r.x + r.width, longest + extent.text_height / 2);
    if (c.list.counts) {
      EXPECT_LT(r.x + r.width, count_x(c.list));
    }
    EXPECT_LE(r.y, row_baseline(c.list, 0) - c.list.height - extent.text_height / 2);
    EXPECT_GE(r.y + r.height, row_baseline(c.list, names.size() - 1) + extent.text_height / 2);
    EXPECT_LT(r.y + r.height, picture.rows);
  }
}

TEST(ListExtentTest, APictureWithoutTextOnAPanelIsTakenWhole) {
  const cv::Mat flat(120, 300, CV_8UC3, cv::Scalar(26, 24, 22));
  ListExtent extent = list_extent(flat);
  EXPECT_TRUE(extent.clear);
  EXPECT_TRUE(extent.lines.empty());
  EXPECT_EQ(extent.names, cv::Rect(0, 0, 300, 120));

  extent = list_extent(textured(300, 120, 3));
  EXPECT_FALSE(extent.clear);
  EXPECT_TRUE(extent.lines.empty());
  EXPECT_EQ(extent.names, cv::Rect(0, 0, 300, 120));
}

class ListReadTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    UIController::Options o = options(true, false);
    o.ocr_engine = ocr;
    CaptureStdout();
    ui = std::make_unique<UIController>(plat, clock, o);
    GetCapturedStdout();
  }

  // Shows `picture` on the game window with its top-left at `region`'s.
  void show(const cv::Mat& picture, const ScreenRegion& region) {
    picture.copyTo(game_image(cv::Rect(region.left - kGameRect.left, region.top - kGameRect.top, picture.cols,
                                       picture.rows)));
    desktop->set_window_image(game, to_bytes(game_image));
  }

  std::shared_ptr<ScriptedOcrEngine> ocr = std::make_shared<ScriptedOcrEngine>();
  std::unique_ptr<UIController> ui;
};

TEST_F(ListReadTest, TheRowFinderReadsTheNamesOnlyAndPlacesTheirWordsOnTheScreen) {
  struct Case {
    int height;
    int scale;  // by which the engine's image is enlarged
  };
  for (const Case c : {Case{14, 2}, Case{36, 1}}) {
    SCOPED_TRACE(c.height);
    const DrawnList list{.rows = {"Blue Lantern", "Grand Blue Lantern"}, .height = c.height, .pitch = c.height * 3,
                         .width = 800};
    const cv::Mat picture = draw_list(list);
    const ScreenRegion region{300, 200, picture.cols, picture.rows};
    const cv::Rect names = list_extent(picture).names;
    // The engine reads the first row at its place in the image it is given.
    const int x = (list.name_x - names.x) * c.scale;
    const int y = (row_baseline(list, 0) - c.height - names.y) * c.scale;
    ocr->calls.clear();
    ocr->on_tsv = [&](const cv::Mat&, int) { return tsv_lines({{"Blue Lantern", x, y}}, 8 * c.scale, 10 * c.scale); };
    CaptureStdout();
    const auto point = ui->find_result_row("Blue Lantern", region, false, picture);
    GetCapturedStdout();
    ASSERT_EQ(ocr->calls.size(), 1u);
    EXPECT_EQ(ocr->calls[0].image.size(), names.size() * c.scale);
    EXPECT_LT(names.x + names.width, count_x(list));
    // 'Blue Lantern' as the scripted engine spaces it: 12 characters of 8 px.
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, (ScreenPoint{region.left + list.name_x + 48, region.top + row_baseline(list, 0) - c.height + 5}));
  }

  // Lines exactly LIST_UNSCALED_TEXT_HEIGHT high are read as they are; a
  // pixel lower, enlarged. A bar of ink stands for a line of text.
  constexpr int unscaled = ui_constants::LIST_UNSCALED_TEXT_HEIGHT;
  for (const Case c : {Case{unscaled, 1}, Case{unscaled - 1, 2}}) {
    SCOPED_TRACE(c.height);
    cv::Mat picture(160, 500, CV_8UC3, cv::Scalar(26, 24, 22));
    cv::rectangle(picture, cv::Rect(10, 60, 240, c.height), cv::Scalar(230, 225, 210), cv::FILLED);
    ASSERT_EQ(list_extent(picture).text_height, c.height);
    ocr->calls.clear();
    ocr->on_tsv = [](const cv::Mat&, int) { return tsv_of({}); };
    CaptureStdout();
    ui->find_result_row("Blue Lantern", ScreenRegion{300, 200, picture.cols, picture.rows}, false, picture);
    GetCapturedStdout();
    ASSERT_FALSE(ocr->calls.empty());
    EXPECT_EQ(ocr->calls[0].image.size(), list_extent(picture).names.size() * c.scale);
  }
}

TEST_F(ListReadTest, TheSellItemsPageReadsMoreVariantsOnlyForARowLeftUnread) {
  const DrawnList list{.rows = {"Mithril Ore", "Iron Ingot"}, .pitch = 61, .width = 440, .counts = false};
  const cv::Mat page = draw_list(list);
  const ScreenRegion region{400, 300, page.cols, page.rows};
  const cv::Rect names = list_extent(page).names;
  // A row's words where the engine finds them in its (enlarged) image.
  const auto row = [&](size_t i) {
    return TsvLine{list.rows[i], (list.name_x - names.x) * 2, (row_baseline(list, i) - list.height - names.y) * 2};
  };
  struct Case {
    const char* what;
    std::vector<std::vector<TsvLine>> readings;  // per variant
    bool textured = false;
    size_t runs;
    size_t rows;
  };
  const std::vector<Case> cases = {
      {.what = "every row read at once", .readings = {{row(0), row(1)}}, .runs = 1, .rows = 2},
      {.what = "a row left unread", .readings = {{row(0)}, {row(0)}, {row(0), row(1)}}, .runs = 3, .rows = 2},
      {.what = "no ink to go by", .readings = {{row(0), row(1)}}, .textured = true, .runs = 3, .rows = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat shown = page.clone();
    if (c.textured) shown = textured(page.cols, page.rows, 9);
    show(shown, region);
    ocr->calls.clear();
    size_t call = 0;
    ocr->on_tsv = [&](const cv::Mat&, int) {
      const auto& lines = c.readings[std::min(call++, c.readings.size() - 1)];
      return tsv_lines(lines, 8 * 2, 10 * 2);
    };
    CaptureStdout();
    const auto reading = UIControllerPeer::_read_sell_list(*ui, region);
    GetCapturedStdout();
    EXPECT_EQ(ocr->calls.size(), c.runs);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->rows.size(), c.rows);
  }
}

// The booked "Blue Lantern" beside another item the bot knows, "Blue
// Lanterns": a row or a dialog's name line that reads as the other item's
// name as well is never taken for the booked one. The list is drawn, the
// engine reads each drawn row as scripted (a misread or the name itself).
TEST_F(ListReadTest, ARowReadingAsCloseToAnotherKnownItemIsNeverTheBookedOne) {
  ui->set_item_name_source([] { return std::vector<std::string>{"Blue Lantern", "Blue Lanterns", "Iron Ore"}; });
  struct Case {
    const char* what;
    std::vector<std::string> rows;  // drawn
    std::vector<std::string> read;  // what the engine reads of each
    std::optional<size_t> opened = std::nullopt;  // the row taken
    std::string said = "";
  };
  const std::vector<Case> cases{
      {.what = "only the other item's row shown",
       .rows = {"Blue Lanterns"},
       .read = {"Blue Lanterns"},
       .said = "  not 'Blue Lantern': the row read as 'Blue Lanterns' could be 'Blue Lanterns', another item the bot "
               "knows."},
      {.what = "the right row a letter off",
       .rows = {"Blue Lantern", "Blue Lanterns"},
       .read = {"Blue Lanfern", "Blue Lanterns"},
       .opened = 0},
      {.what = "the right row misread rn as m",
       .rows = {"Blue Lantern", "Blue Lanterns"},
       .read = {"Blue Lantem", "Blue Lanterns"},
       .opened = 0},
      {.what = "a reading as near to both",
       .rows = {"Blue Lantern"},
       .read = {"Blue Lanternz"},
       .said = "  not 'Blue Lantern': the row read as 'Blue Lanternz' could be 'Blue Lanterns', another item the bot "
               "knows."},
      {.what = "both rows read right",
       .rows = {"Blue Lanterns", "Blue Lantern"},
       .read = {"Blue Lanterns", "Blue Lantern"},
       .opened = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DrawnList list{.rows = c.rows, .height = 14, .pitch = 42, .width = 600};
    const cv::Mat picture = draw_list(list);
    const ScreenRegion region{300, 200, picture.cols, picture.rows};
    const cv::Rect names = list_extent(picture).names;
    ocr->on_tsv = [&](const cv::Mat& image, int) {
      const int scale = image.cols / names.width;
      std::vector<TsvLine> lines;
      for (size_t i = 0; i < c.read.size(); ++i) {
        lines.push_back({c.read[i], (list.name_x - names.x) * scale,
                         (row_baseline(list, i) - list.height - names.y) * scale});
      }
      return tsv_lines(lines, 8 * scale, 10 * scale);
    };
    CaptureStdout();
    const auto point = ui->find_result_row("Blue Lantern", region, true, picture);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(point.has_value(), c.opened.has_value()) << out;
    if (c.opened) {
      EXPECT_EQ((point->y - region.top) / list.pitch, static_cast<int>(*c.opened));
    }
    if (!c.said.empty()) {
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
  }
}

TEST_F(ListReadTest, ADialogWhoseNameLineReadsAsAnotherKnownItemIsNotTheBookedOnes) {
  ui->set_item_name_source([] { return std::vector<std::string>{"Blue Lantern", "Blue Lanterns"}; });
  UIControllerPeer::dialog(*ui).anchor = ScreenPoint{900, 700};
  const ScreenRegion band{900 + ui_constants::DIALOG_NAME_BAND[0], 700 + ui_constants::DIALOG_NAME_BAND[1],
                          ui_constants::DIALOG_NAME_BAND[2], ui_constants::DIALOG_NAME_BAND[3]};
  struct Case {
    const char* line;
    bool named;
  };
  for (const Case& c : {Case{"Blue Lanterns", false}, Case{"Blue Lanternz", false}, Case{"Blue Lanfern", true},
                        Case{"Blue Lantern", true}}) {
    SCOPED_TRACE(c.line);
    const DrawnList drawn{.rows = {c.line}, .height = 14, .pitch = band.height, .width = band.width, .counts = false};
    cv::Mat picture = draw_list(drawn)(cv::Rect(0, 0, band.width, band.height)).clone();
    show(picture, band);
    ocr->on_tsv = [&](const cv::Mat& image, int) {
      const int scale = image.cols / band.width;
      return tsv_lines({{c.line, drawn.name_x * scale, (row_baseline(drawn, 0) - drawn.height) * scale}}, 8 * scale,
                       10 * scale);
    };
    CaptureStdout();
    EXPECT_EQ(UIControllerPeer::_dialog_names_item(*ui, "Blue Lantern"), c.named);
    const std::string out = GetCapturedStdout();
    if (!c.named) {
      EXPECT_NE(out.find("The open trade dialog is not surely 'Blue Lantern': its name line reads '" +
                         std::string(c.line) + "', which could be 'Blue Lanterns', another item the bot knows."),
                std::string::npos)
          << out;
    }
  }
}

}  // namespace
}  // namespace coinwick::test
