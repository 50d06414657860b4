#include <deque>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"
#include "screen/ocr_cache.h"
#include "support/ocr_tsv.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string words_of(const UIController::RowMatch& m) {
  std::string out;
  for (const auto& w : m.words.value_or(std::vector<OcrWord>{})) out += (out.empty() ? "" : " ") + w.text;
  return out;
}

TEST(ExactNameTest, ScoresTable) {
  struct Case {
    const char* row;
    const char* target;
    double score;
    std::optional<const char*> words = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"Blue Lantern", "blue lantern", 1.0, "Blue Lantern"},
      {"Blue Lantern 250", "blue lantern", 1.0, "Blue Lantern"},
      {"Blue Lantern 3 250", "blue lantern", 1.0, "Blue Lantern"},
      {"80 Blue Lantern", "blue lantern", 1.0, "Blue Lantern"},
      {"| Blue Lantern", "blue lantern", 1.0, "Blue Lantern"},
      {"Grand Blue Lantern", "blue lantern", 0.0},
      {"Blue Lantern Kit", "blue lantern", 0.0},
      {"Blue Lanterns", "blue lantern", 0.96},
      {"Blue Lantern X", "blue lantern", 0.0},  // a word more: another item
      {"Blue Lantern", "grand blue lantern", 0.0},
      {"Blue Lantern", "blue lantern kit", 0.0},  // a word less, and no sign of a cut
      {"Polished Blue Lantern of Mid\xE2\x80\xA6", "polished blue lantern of midnight", 0.97},
      {"Blue 1antern Kit", "blue lantern kit", 0.9375},
      // OCR's known confusions count for no letter, in short names too; a
      // letter truly off a short name still does.
      {"Tin 0re", "tin ore", 0.9},
      {"Tin Ora", "tin ore", 0.0},
      {"Blue Lantem", "blue lantern", 0.9},
      {"B0lt", "bolt", 0.9},
      {"Min0r Sigil 0f F0rce", "minor sigil of force", 0.9},
      {"Mlnor Sigil of Force", "minor sigil of force", 0.95},
      {"Maj0r Sigil 0f F0rce", "minor sigil of force", 0.0},  // the twin's name under the confusions
      {"Superor Sigl of Forc", "superior sigil of force", 40.0 / 43.0},  // three letters short, the most compared
      {"Blue - Lantern", "blue  lantern", 0.96},
      {"12 345", "blue lantern", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto m = UIControllerPeer::_strict_row_score(c.target, line_of(c.row));
    EXPECT_NEAR(m.score, c.score, 1e-9);
    EXPECT_EQ(m.words.has_value(), c.score > 0);
    if (c.words) {
      EXPECT_EQ(words_of(m), *c.words);
    }
  }
  EXPECT_EQ(UIControllerPeer::_strict_row_score("blue lantern", OcrLine{}).score, 0.0);
}

TEST(ExactNameTest, ANumberColumnSplitsTheLineIntoASecondCluster) {
  // 'Blue Lantern', a gap wider than 2.5 word heights, then '12' and prices.
  OcrLine line = line_of("Blue Lantern");
  line.words.push_back({"12", 300, 200, 16, 12});
  line.words.push_back({"3s", 360, 200, 16, 12});
  line.words.push_back({"45c", 380, 200, 24, 12});
  const auto m = UIControllerPeer::_strict_row_score("blue lantern", line);
  EXPECT_EQ(m.score, 1.0);
  EXPECT_EQ(words_of(m), "Blue Lantern");
  const auto clusters = UIControllerPeer::_word_clusters(line.words);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[1].size(), 2u);

  // 'Lantern' ends at 196 and the limit is 30 px: a gap of exactly that much
  // still joins the number to the name.
  for (const auto& [at, count] : {std::pair{226, 1u}, std::pair{227, 2u}}) {
    SCOPED_TRACE(at);
    OcrLine near = line_of("Blue Lantern");
    near.words.push_back({"12", at, 200, 16, 12});
    EXPECT_EQ(UIControllerPeer::_word_clusters(near.words).size(), count);
  }
}

TEST(ExactNameTest, NameColumnAndShiftLimit) {
  const auto edges = [](std::vector<int> lefts) {
    OcrLine l;
    for (int x : lefts) l.words.push_back({"abc", x, 0, 10, 10});
    return std::vector<OcrLine>{l, OcrLine{"of 12", {{"of", 0, 0, 5, 5}, {"12", 1, 0, 5, 5}}}};
  };
  EXPECT_EQ(UIControllerPeer::_name_column_left(edges({100, 100, 101, 150, 152, 153, 154})), 150);
  EXPECT_EQ(UIControllerPeer::_name_column_left(edges({100, 103, 106})), 100);
  // A word 6 px right of an edge still starts at that edge's column.
  EXPECT_EQ(UIControllerPeer::_name_column_left(edges({100, 106, 150, 152})), 100);
  EXPECT_EQ(UIControllerPeer::_name_column_left({OcrLine{"x2", {{"x2", 5, 0, 5, 5}}}}), std::nullopt);
  const auto heights = [](std::vector<int> hs) {
    std::vector<OcrWord> words;
    for (int h : hs) words.push_back({"w", 0, 0, 5, h});
    return words;
  };
  EXPECT_EQ(UIControllerPeer::_name_shift_limit(heights({15, 15, 14})), 13);
  EXPECT_EQ(UIControllerPeer::_name_shift_limit(heights({8})), 10);
  EXPECT_EQ(UIControllerPeer::_name_shift_limit(heights({0, 0})), 12);
}

// Lines of the result list per variant.
class RowsUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::map<std::string, std::vector<OcrLine>> by_variant;
  std::vector<std::string> read;
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion>, std::optional<RgbImage>,
                                       const std::string& variant, int) override {
    read.push_back(variant);
    return by_variant[variant];
  }
};

class ResultRowTest : public NavTest {
 protected:
  const ScreenRegion region{200, 150, 500, 300};
  const cv::Mat picture = cv::Mat(300, 500, CV_8UC3, cv::Scalar(0, 0, 0));
};

TEST_F(ResultRowTest, OnlyTheExactItemMatchesAndLongerNamesAreNamed) {
  auto ui = make_nav<RowsUi>();
  OcrLine grand = line_of("Grand Blue Lantern");
  for (auto& w : grand.words) w.top = 240;
  ui->by_variant["otsu_inv"] = {line_of("Blue Lantern 12"), grand};
  CaptureStdout();
  const auto point = ui->find_result_row("Blue Lantern", region, false, picture);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(point, (ScreenPoint{148, 206}));  // the name's words only, not the count
  EXPECT_THAT(out, HasSubstr("  not 'Blue Lantern' (different item containing the name): 'Grand Blue Lantern'"));
  EXPECT_THAT(out, HasSubstr("DEBUG: result row for 'Blue Lantern' matched exactly (score 1.00) at (148, 206)"));
  EXPECT_THAT(ui->read, ElementsAre("otsu_inv"));
}

TEST_F(ResultRowTest, ARowShiftedRightOfTheNameColumnIsRefused) {
  auto ui = make_nav<RowsUi>();
  // 'Grand' lost by the variant: the rest starts a word's width right of
  // where the other names start.
  OcrLine lost = line_of("Blue Lantern", 148);
  ui->by_variant["otsu_inv"] = {line_of("Iron Ore"), line_of("Copper Ore"), lost};
  CaptureStdout();
  EXPECT_EQ(ui->find_result_row("Blue Lantern", region, true, picture), std::nullopt);
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("  not 'Blue Lantern': the row read as 'Blue Lantern' starts 48px right of the name "
                             "column, so a word in front of it was not read."));
  EXPECT_THAT(out, HasSubstr("DEBUG: no result row is exactly 'Blue Lantern'."));
  EXPECT_EQ(ui->read.size(), 1u);  // an exact reading ends the variants, refused or not

  // At the limit (0.9 of 12 px words, raised to 10) it is accepted; a pixel more is not.
  ui->by_variant["otsu_inv"] = {line_of("Iron Ore"), line_of("Blue Lantern", 110)};
  ui->read.clear();
  CaptureStdout();
  EXPECT_TRUE(ui->find_result_row("Blue Lantern", region, false, picture).has_value());
  ui->by_variant["otsu_inv"] = {line_of("Iron Ore"), line_of("Blue Lantern", 111)};
  EXPECT_FALSE(ui->find_result_row("Blue Lantern", region, false, picture).has_value());
  GetCapturedStdout();
}

TEST_F(ResultRowTest, NearMatchesReadEveryVariantAndTheBestWins) {
  auto ui = make_nav<RowsUi>();
  ui->by_variant["otsu_inv"] = {line_of("Blue Lanterns")};
  ui->by_variant["gray"] = {line_of("Blue Lantern X")};
  ui->by_variant["fixed_inv"] = {line_of("Blue Lanterm")};
  CaptureStdout();
  EXPECT_TRUE(ui->find_result_row("Blue Lantern", region, false, picture).has_value());
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("(score 0.96)"));
  EXPECT_EQ(ui->read.size(), 6u);
  EXPECT_EQ(ui->find_result_row("--", region, false, picture), std::nullopt);

  // Two rows read alike: the one read first, higher in the list, is opened.
  ui->by_variant["otsu_inv"] = {line_of("Blue Lanterns", 100, 200), line_of("Blue Lanterns", 100, 240)};
  CaptureStdout();
  EXPECT_EQ(ui->find_result_row("Blue Lantern", region, false, picture), (ScreenPoint{152, 206}));
  GetCapturedStdout();
}

// The row finder and the dialog scripted, to count the clicks.
class OpenUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::deque<std::optional<ScreenPoint>> rows;
  std::deque<bool> dialogs;
  std::vector<std::string> clicks;
  bool refuse = false;
  std::vector<bool> verbose;
  bool wait_for_results(const ScreenRegion&, double, double) override { return true; }
  std::optional<ScreenPoint> find_result_row(const std::string&, const ScreenRegion&, bool v,
                                             std::optional<RgbImage>) override {
    verbose.push_back(v);
    if (rows.empty()) return std::nullopt;
    auto r = rows.front();
    rows.pop_front();
    return r;
  }
  bool safe_click(int, int, int clicks_, double, double, const std::string& label) override {
    clicks.push_back(fmt::format("{}x{}", label, clicks_));
    events.push_back(label);
    return !refuse;
  }
  std::optional<std::string> wait_for_trade_window(double, double) override {
    if (dialogs.empty()) return std::nullopt;
    const bool seen = dialogs.front();
    dialogs.pop_front();
    if (seen) UIControllerPeer::dialog(*this).anchor = ScreenPoint{700, 600};
    return seen ? std::optional<std::string>("buy_instantly") : std::nullopt;
  }
  // The dialog closes by its Cancel button unless `stuck`; each close is
  // logged among the clicks' events.
  bool stuck = false;
  std::vector<std::string> events;
  bool close_trade_window(int) override {
    events.push_back("close");
    return !stuck;
  }
  // The dialog's name line; none: the item's own name.
  std::optional<std::string> name_line;
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion>, std::optional<RgbImage>, const std::string&,
                                       int) override {
    if (!name_line) return {line_of(item)};
    if (name_line->empty()) return {};
    return {line_of(*name_line)};
  }
  std::string item = "Iron Ore";
};

TEST_F(ResultRowTest, OpeningClicksOnceThenDoubleClicksWithinItsAttempts) {
  const ScreenRegion results{200, 150, 500, 300};
  {
    auto ui = make_nav<OpenUi>();
    ui->rows = {ScreenPoint{300, 200}};
    ui->dialogs = {true};
    CaptureStdout();
    EXPECT_TRUE(ui->open_item_from_results("Iron Ore", results));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Opening 'Iron Ore' at (300, 200)"));
    EXPECT_THAT(ui->clicks, ElementsAre("result:Iron Orex1"));
    EXPECT_EQ(UIControllerPeer::dialog(*ui).open, true);
  }
  {
    auto ui = make_nav<OpenUi>();
    ui->rows = {std::nullopt, ScreenPoint{300, 200}};
    ui->dialogs = {false, true};
    CaptureStdout();
    EXPECT_TRUE(ui->open_item_from_results("Iron Ore", results));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("'Iron Ore' not present in results (attempt 1/3)"));
    EXPECT_THAT(ui->clicks, ElementsAre("result:Iron Orex1", "result2:Iron Orex2"));
    EXPECT_THAT(ui->verbose, ElementsAre(false, true));
  }
  {
    auto ui = make_nav<OpenUi>();
    ui->rows = {ScreenPoint{1, 1}, ScreenPoint{1, 1}, ScreenPoint{1, 1}};
    CaptureStdout();
    EXPECT_FALSE(ui->open_item_from_results("Iron Ore", results));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(ui->clicks.size(), 6u);
    EXPECT_EQ(UIControllerPeer::dialog(*ui).open, std::nullopt);
  }
  {
    auto ui = make_nav<OpenUi>();
    ui->rows = {ScreenPoint{1, 1}, ScreenPoint{1, 1}};
    ui->refuse = true;
    UIControllerPeer::dialog(*ui).open = false;
    CaptureStdout();
    EXPECT_FALSE(ui->open_item_from_results("Iron Ore", results, 5));
    GetCapturedStdout();
    EXPECT_THAT(ui->clicks, ElementsAre("result:Iron Orex1"));
    EXPECT_EQ(ui->verbose.size(), 1u);
    EXPECT_EQ(UIControllerPeer::dialog(*ui).open, std::nullopt);
  }
}

TEST_F(ResultRowTest, ADialogLeftUpIsClosedFirstAndOnlyTheItemsOwnDialogCounts) {
  const ScreenRegion results{200, 150, 500, 300};
  struct Case {
    const char* what;
    bool stuck = false;
    std::optional<std::string> name_line = std::nullopt;
    bool opened = false;
    std::vector<std::string> events = {};
    std::string said = "";
  };
  const std::vector<Case> cases{
      {.what = "the dialog is the item's",
       .opened = true,
       .events = {"close", "result:Iron Ore"}},
      {.what = "a dialog left up will not close",
       .stuck = true,
       .events = {"close"},
       .said = "A trade dialog is still open; not opening 'Iron Ore' behind it."},
      {.what = "another item's dialog is up",
       .name_line = "Copper Ore",
       .events = {"close", "result:Iron Ore", "close"},
       .said = "The open trade dialog is not 'Iron Ore' (its name line reads 'Copper Ore')."},
      {.what = "a longer name holding the item's",
       .name_line = "Pile of Iron Ore",
       .events = {"close", "result:Iron Ore", "close"}},
      {.what = "no name line read", .name_line = "", .events = {"close", "result:Iron Ore", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = make_nav<OpenUi>();
    ui->rows = {ScreenPoint{300, 200}};
    ui->dialogs = {true};
    ui->stuck = c.stuck;
    ui->name_line = c.name_line;
    UIControllerPeer::dialog(*ui).open = false;
    CaptureStdout();
    EXPECT_EQ(ui->open_item_from_results("Iron Ore", results), c.opened);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(ui->events, c.events);
    EXPECT_EQ(UIControllerPeer::dialog(*ui).open == true, c.opened);
    if (!c.said.empty()) {
      EXPECT_THAT(out, HasSubstr(c.said));
    }
  }
}

TEST_F(ResultRowTest, AnUnchangedListAfterEnterCostsOneEngineRunWithTheSameAnswers) {
  // After Enter the same list is read three times: the rows check, the wait
  // for results and the row finder's first variant.
  const auto run = [&](bool reuse) {
    auto engine = std::make_shared<ScriptedOcrEngine>();
    engine->on_tsv = [](const cv::Mat&, int) {
      return tsv_lines({{"Blue Lantern", 20, 10}, {"Grand Blue Lantern", 20, 60}});
    };
    UIController::Options o = options(true, false);
    o.state = &store;
    o.ocr_engine = reuse ? make_caching_ocr_engine(engine) : std::shared_ptr<OcrEngine>(engine);
    CaptureStdout();
    auto controller = std::make_unique<NavScriptUi>(plat, clock, o);
    const bool rows = controller->_search_returned_rows(3, region);
    const bool rendered = controller->wait_for_results(region);
    const auto point = controller->find_result_row("Blue Lantern", region);
    const std::string out = GetCapturedStdout();
    return std::make_tuple(rows, rendered, point, out, engine->calls.size());
  };
  const auto [rows0, rendered0, point0, out0, runs0] = run(false);
  const auto [rows1, rendered1, point1, out1, runs1] = run(true);
  EXPECT_TRUE(rows0 && rendered0 && point0);
  EXPECT_EQ(std::tie(rows0, rendered0, point0, out0), std::tie(rows1, rendered1, point1, out1));
  EXPECT_EQ(runs0, 3u);
  EXPECT_EQ(runs1, 1u);
}

class SellListUi : public RowsUi {
 public:
  using RowsUi::RowsUi;
};

OcrLine at_row(const std::string& text, int left, int top) {
  OcrLine l = line_of(text, left);
  for (auto& w : l.words) w.top = top;
  return l;
}

TEST_F(ResultRowTest, TheSellListIsReadIntoBandsAndAGapMakesItIncomplete) {
  auto ui = make_nav<SellListUi>();
  const ScreenRegion list{200, 150, 440, 518};  // capacity 8
  // x0 = 200, y0 = 150; a row's centre top + 6.
  ui->by_variant["max_otsu_inv"] = {at_row("12 x Amber Pebble", 170, 160), at_row("Iron Ore", 205, 221),
                                    at_row("abc", 200, 282), at_row("Mithril Ore", 225, 282)};
  ui->by_variant["otsu_inv"] = {at_row("Amber Pebb1e", 205, 162), at_row("Iron Ore", 205, 221)};
  CaptureStdout();
  auto reading = UIControllerPeer::_read_sell_list(*ui, list);
  GetCapturedStdout();
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading->empty);
  ASSERT_EQ(reading->rows.size(), 1u + 1u);
  EXPECT_THAT(reading->rows[0], ElementsAre("amber pebb1e", "amber pebble"));
  EXPECT_THAT(reading->rows[1], ElementsAre("iron ore"));
  EXPECT_TRUE(reading->complete);

  // Names in bands 0 and 2 only: band 1 was not read, so an item there is
  // unknown, not absent.
  ui->by_variant["max_otsu_inv"] = {at_row("Amber Pebble", 205, 160), at_row("Mithril Ore", 205, 282)};
  ui->by_variant["otsu_inv"] = {};
  CaptureStdout();
  reading = UIControllerPeer::_read_sell_list(*ui, list);
  GetCapturedStdout();
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading->complete);
  EXPECT_EQ(UIController::sell_list_status("Copper Ore", reading), "unknown");

  // A name in band 7 makes it incomplete; the empty-list text wins over names.
  ui->by_variant["max_otsu_inv"] = {at_row("Amber Pebble", 205, 160), at_row("Iron Ore", 205, 150 + 7 * 61)};
  CaptureStdout();
  EXPECT_FALSE(UIControllerPeer::_read_sell_list(*ui, list)->complete);
  ui->by_variant["fixed_inv"] = {at_row("No items match this filter", 205, 300)};
  reading = UIControllerPeer::_read_sell_list(*ui, list);
  GetCapturedStdout();
  EXPECT_TRUE(reading->empty && reading->complete && reading->rows.empty());
  EXPECT_EQ(UIController::sell_list_status("Amber Pebble", reading), "absent");
  EXPECT_EQ(UIController::sell_list_status("Amber Pebble", std::nullopt), "unknown");

  // Seven rows read, a four-letter name among them: complete. An eighth, the
  // last the page shows, may have more below it.
  std::vector<OcrLine> seven;
  for (int band = 0; band < 7; ++band) seven.push_back(at_row(band == 3 ? "Salt" : "Iron Ore", 205, 160 + band * 61));
  ui->by_variant.clear();
  ui->by_variant["max_otsu_inv"] = seven;
  CaptureStdout();
  reading = UIControllerPeer::_read_sell_list(*ui, list);
  EXPECT_TRUE(reading && reading->complete && reading->rows.size() == 7u);
  seven.push_back(at_row("Iron Ore", 205, 160 + 7 * 61));
  ui->by_variant["max_otsu_inv"] = seven;
  reading = UIControllerPeer::_read_sell_list(*ui, list);
  GetCapturedStdout();
  EXPECT_TRUE(reading && !reading->complete);

  // Of each pair of lines only Iron Ore names an item:
  // - words of two letters before a name (a count, a stray mark) are not
  //   part of it, and a line of nothing else names no item;
  // - a name may start up to SELL_LIST_NAME_X right of the list's edge, and
  //   one starting further right is in another column.
  const std::vector<std::vector<OcrLine>> one_name{
      {at_row("2x ab Iron Ore", 170, 160), at_row("ab cd", 205, 221)},
      {at_row("Iron Ore", 200 + 20, 160), at_row("Copper Ore", 200 + 21, 221)},
  };
  for (const std::vector<OcrLine>& lines : one_name) {
    ui->by_variant["max_otsu_inv"] = lines;
    CaptureStdout();
    reading = UIControllerPeer::_read_sell_list(*ui, list);
    GetCapturedStdout();
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->rows.size(), 1u) << lines[0].text;
    EXPECT_THAT(reading->rows[0], ElementsAre("iron ore")) << lines[0].text;
  }
}

// The search box scripted around a real scan.
class ScanUi : public SellListUi {
 public:
  using SellListUi::SellListUi;
  std::string leftover;
  bool clears = true;
  bool focus = true;
  std::optional<ScreenPoint> locate_searchbox(const std::string&, double, bool) override {
    UIControllerPeer::searchbox(*this).coords = ScreenPoint{400, 120};
    return UIControllerPeer::searchbox(*this).coords;
  }
  std::string _searchbox_leftover() override { return leftover; }
  bool clear_searchbox(std::optional<ScreenPoint>) override { return clears; }
  bool field_has_focus(std::optional<ScreenRegion>) override { return focus; }
};

TEST_F(ResultRowTest, TheSellScanEmptiesALeftSearchFirstAndRefusesEnterWithoutACaret) {
  const ScreenRegion list{200, 150, 440, 518};
  auto ui = make_nav<ScanUi>();
  ui->by_variant["otsu_inv"] = {at_row("Iron Ore", 205, 160)};
  // Nothing left in the box: no key, one reading.
  CaptureStdout();
  EXPECT_TRUE(ui->scan_sell_list(list, 0.0).has_value());
  GetCapturedStdout();
  EXPECT_TRUE(desktop->input_log_text().empty());

  ui->leftover = "mithril";
  ui->clears = false;
  CaptureStdout();
  EXPECT_EQ(ui->scan_sell_list(list), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Could not clear the search box to read the Sell Items page."));
  ui->clears = true;
  ui->focus = false;
  CaptureStdout();
  EXPECT_EQ(ui->scan_sell_list(list), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("REFUSED Enter on the Sell Items search box: no caret blinks in it."));
  EXPECT_TRUE(desktop->input_log_text().empty());
  ui->focus = true;
  CaptureStdout();
  EXPECT_TRUE(ui->scan_sell_list(list).has_value());
  GetCapturedStdout();
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 28", "key 28 up"}));

  // Nothing readable: at least one reading, then none once the settle time is over.
  ui->by_variant.clear();
  ui->leftover.clear();
  ui->read.clear();
  EXPECT_EQ(ui->scan_sell_list(list, 0.0), std::nullopt);
  EXPECT_EQ(ui->read.size(), 3u);
}

TEST(SellListStatusTest, NamesReadForAnItem) {
  struct Case {
    const char* item;
    const char* read;
    const char* status;  // on a complete page
  };
  const std::vector<Case> cases = {
      {"Amber Pebble", "amber pebble", "seen"},
      {"Amber Pebble", "amber pebbl", "seen"},
      {"Amber Pebble", "amber pebb", "seen"},
      {"Amber Pebble", "amber pebb le", "maybe"},
      {"Amber Pebble", "amberpebble", "maybe"},
      {"Amber Pebble", "amber xy", "maybe"},
      {"Amber Pebble", "amber xyz", "absent"},
      {"Amber Pebble", "amber", "absent"},
      {"Amber Pebble", "amber pebble of the ancient riverbed", "maybe"},
      {"Crate of Polished River Stones", "crate of pol", "seen"},
      {"Crate of Polished River Stones", "crate of po", "absent"},
      {"Crate of Polished River Stones", "crate of polished xxx river stones", "maybe"},  // a word more
      {"Crate of Polished River Stones", "crate of polished xxxx river stones", "maybe"},
      {"Amber Pebble", "ambxer pebblx", "seen"},                              // the least close still seen
      {"Crate of Polished River Stones", "crat of polishd rivr stons", "seen"},  // the most letters lost
      {"Crate of Polished River Stones", "crate of polished river stxxes", "maybe"},  // the last word off
      {"Pile of Bloodstone Dust", "pile of bloodstone duxt", "maybe"},  // a short last word a letter off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    UIController::SellListReading page{false, {{c.read}}, true};
    EXPECT_EQ(UIController::sell_list_status(c.item, page), c.status);
    page.complete = false;
    EXPECT_EQ(UIController::sell_list_status(c.item, page),
              std::string(c.status) == "absent" ? "unknown" : c.status);
  }
}

// The Sell Items page beside another item the bot knows: a row that reads as
// that item's name as well is not the booked item's (the player's units of
// the look-alike are never listed as the bot's).
TEST(SellListStatusTest, ARowReadingAsAnotherKnownItemIsNotSeen) {
  name_match::NameIndex known;
  known.assign({"Blue Lantern", "Blue Lanterns", "Tin Plated Lantern", "Tin Plated Lantern Kit", "Minor Sigil of Force",
                "Major Sigil of Force", "Bolt"});
  struct Case {
    const char* item;
    const char* read;
    const char* status;  // with the names known
    const char* alone;   // without
  };
  const std::vector<Case> cases = {
      {"Blue Lantern", "blue lanterns", "maybe", "seen"},
      {"Blue Lantern", "blue lanternz", "maybe", "seen"},  // as near to both
      {"Blue Lantern", "blue lanfern", "seen", "seen"},
      {"Blue Lantern", "blue lantern", "seen", "seen"},
      {"Blue Lanterns", "blue lanterns", "seen", "seen"},
      {"Tin Plated Lantern Kit", "tin plated lantern k", "seen", "seen"},
      // The name under OCR's known confusions, and a twin's reading.
      {"Blue Lantern", "blue lantem", "seen", "seen"},
      {"Bolt", "b0lt", "seen", "seen"},
      {"Minor Sigil of Force", "min0r sigil 0f f0rce", "seen", "seen"},
      {"Minor Sigil of Force", "manor sigil of force", "maybe", "seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const UIController::SellListReading page{false, {{c.read}}, true};
    EXPECT_EQ(UIController::sell_list_status(c.item, page, &known), c.status);
    EXPECT_EQ(UIController::sell_list_status(c.item, page), c.alone);
  }
}

// The row finder's lines scripted per variant; a click on a row opens the
// dialog of the item drawn there, whose name line reads that item's name.
class DialogRowsUi : public RowsUi {
 public:
  using RowsUi::RowsUi;
  std::map<int, std::string> item_at;  // a row's centre height -> the item whose dialog it opens
  std::vector<int> clicked;
  std::optional<std::string> dialog_item;
  std::optional<ScreenCapture> capture(std::optional<ScreenRegion> region, const std::string&) override {
    const ScreenRegion r = region.value_or(ScreenRegion{0, 0, 500, 300});
    return ScreenCapture{r, cv::Mat(r.height, r.width, CV_8UC3, cv::Scalar(0, 0, 0))};
  }
  bool wait_for_results(const ScreenRegion&, double, double) override { return true; }
  bool safe_click(int, int y, int, double, double, const std::string&) override {
    clicked.push_back(y);
    for (const auto& [at, item] : item_at) {
      if (std::abs(at - y) <= 4) dialog_item = item;
    }
    return true;
  }
  std::optional<std::string> wait_for_trade_window(double, double) override {
    if (!dialog_item) return std::nullopt;
    UIControllerPeer::dialog(*this).anchor = ScreenPoint{700, 1000};
    return std::string("buy_instantly");
  }
  bool close_trade_window(int) override {
    dialog_item.reset();
    return true;
  }
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion> region, std::optional<RgbImage> image,
                                       const std::string& variant, int psm) override {
    if (region && region->top >= 700) return dialog_item ? std::vector<OcrLine>{line_of(*dialog_item)} : std::vector<OcrLine>{};
    return RowsUi::read_text_lines(region, image, variant, psm);
  }
};

TEST_F(ResultRowTest, WhenTheBestRowOpensAnotherItemTheNextExactRowIsTried) {
  struct Case {
    const char* what;
    std::vector<OcrLine> rows;
    std::map<int, std::string> items;
    std::vector<std::string> known = {};
    std::vector<int> clicked;
  };
  const std::vector<Case> cases{
      // The kit's row cut at a word's end, read first: its dialog is the
      // kit's, and the next row reading the name exactly is the lantern's.
      {.what = "the first exact row is another item's",
       .rows = {line_of("Tin Plated Lantern", 100, 200), line_of("Tin Plated Lantern", 100, 260)},
       .items = {{206, "Tin Plated Lantern Kit"}, {266, "Tin Plated Lantern"}},
       .clicked = {206, 266}},
      // The kit's row with the dots of its cut scores as the whole name: the
      // uncut row goes first, and with the kit known the cut one is refused.
      {.what = "a cut row of a longer item",
       .rows = {line_of("Tin Plated Lantern...", 100, 200), line_of("Tin Plated Lantern", 100, 260)},
       .items = {{206, "Tin Plated Lantern Kit"}, {266, "Tin Plated Lantern"}},
       .clicked = {266}},
      {.what = "a cut row, the longer item known",
       .rows = {line_of("Tin Plated Lantern...", 100, 200)},
       .items = {{206, "Tin Plated Lantern Kit"}},
       .known = {"Tin Plated Lantern", "Tin Plated Lantern Kit"},
       .clicked = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = make_nav<DialogRowsUi>();
    ui->by_variant["otsu_inv"] = c.rows;
    ui->item_at = c.items;
    const std::vector<std::string> known = c.known;
    ui->set_item_name_source([known] { return known; });
    CaptureStdout();
    const bool opened = ui->open_item_from_results("Tin Plated Lantern", region, 1);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(ui->clicked, c.clicked) << out;
    EXPECT_EQ(opened, !c.clicked.empty());
    EXPECT_EQ(ui->dialog_item, opened ? std::optional<std::string>("Tin Plated Lantern") : std::nullopt);
  }
}

}  // namespace
}  // namespace coinwick::test
