#include <deque>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"
#include "support/ocr_tsv.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using LocateTest = NavTest;

TEST_F(LocateTest, NearTheRememberedPlaceElseFromTheHomeSlotElseSaved) {
  // Home slot and offset known, box empty: searched only near slot + offset.
  store.values["searchbox_offset"] = Json::array({-100, 70});
  auto ui = make_nav(&store);
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {600, 200}}};
  ui->found = {{"searchbox.png", {0.9, {505, 268}}}};
  CaptureStdout();
  EXPECT_EQ(ui->locate_searchbox(), (ScreenPoint{505, 268}));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Cached search box position at (505, 268)"));
  EXPECT_EQ(ui->asked.back().second, (ScreenRegion{240, 200, 520, 140}));
  EXPECT_EQ(store.values["searchbox_offset"], Json::array({-95, 68}));
  EXPECT_EQ(store.values["searchbox_coords"], Json::array({505, 268}));

  // Text in the box hides the template: the tab-relative place, nothing saved.
  ui->found.clear();
  const int sets = store.sets;
  CaptureStdout();
  EXPECT_EQ(ui->locate_searchbox(), (ScreenPoint{505, 268}));
  EXPECT_THAT(GetCapturedStdout(),
              HasSubstr("searchbox.png not usable (text is in it); using the tab-relative position (505, 268)"));
  EXPECT_EQ(store.sets, sets);

  // Forced: no template search at all.
  ui->asked.clear();
  CaptureStdout();
  EXPECT_EQ(ui->locate_searchbox("searchbox.png", 0.8, true), (ScreenPoint{505, 268}));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("(re-locating)"));
  EXPECT_TRUE(ui->asked.empty());

  // No Home slot: the saved absolute place.
  UIControllerPeer::tabs(*ui).slots.clear();
  UIControllerPeer::tabs(*ui).search_failed_at = clock->monotonic();
  UIControllerPeer::searchbox(*ui).coords.reset();
  CaptureStdout();
  EXPECT_EQ(ui->locate_searchbox("searchbox.png", 0.8, true), (ScreenPoint{505, 268}));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("searchbox.png not visible (likely has text in it); using saved (505, 268)"));

  // No store: the whole window, nothing remembered but the field; a miss is none.
  auto bare = make_nav();
  UIControllerPeer::tabs(*bare).search_failed_at = clock->monotonic();
  EXPECT_EQ(bare->locate_searchbox(), std::nullopt);
  EXPECT_EQ(bare->asked.back().second, std::nullopt);
}

TEST_F(LocateTest, ReadBackComparisons) {
  struct Case {
    const char* query;
    const char* typed;
    bool box_was_empty;
    bool holds;
  };
  for (const Case& c : {Case{"Mithril Ore", "abc mithril ore", true, true},
                        Case{"Mithril Ore", "abc mithril ore", false, false},
                        Case{"Mithril Ore", "i mithril ore", true, true},
                        Case{"Mithril Ore", "mithril 0re", false, false},
                        Case{"Superior Sigil of Bloodlust", "sigil of bloodlust", false, true},
                        Case{"Superior Sigil of Bloodlust", "igil of bloodlus", false, false},
                        Case{"", "x", true, false}}) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.typed);
    EXPECT_EQ(UIControllerPeer::_searchbox_holds(c.query, c.typed, c.box_was_empty), c.holds);
  }
  EXPECT_TRUE(UIControllerPeer::_searchbox_fuzzy_holds("Mithril Ore", std::string("mithril 0re")));
  EXPECT_FALSE(UIControllerPeer::_searchbox_fuzzy_holds("Mithril Ore", std::string("ore")));
  EXPECT_FALSE(UIControllerPeer::_searchbox_fuzzy_holds("Mithril Ore", std::string("mi")));
  EXPECT_FALSE(UIControllerPeer::_searchbox_fuzzy_holds("Mithril Ore", std::nullopt));
}

TEST_F(LocateTest, ReturnedRowsNeedThreeFoldedCharactersAndAnswerYesWhenTheyCannotBeChecked) {
  auto ui = make_nav();
  EXPECT_TRUE(ui->_search_returned_rows());  // no store, no region: not read
  EXPECT_TRUE(ocr->calls.empty());
  const ScreenRegion region{300, 300, 400, 200};
  for (const auto& [reads, rows] : std::vector<std::pair<std::string, bool>>{{"ab", false}, {"a b", true}, {"-- ..", false}}) {
    ocr->on_tsv = [reads = reads](const cv::Mat&, int) { return tsv_lines({{reads}}); };
    EXPECT_EQ(ui->_search_returned_rows(3, region), rows) << reads;
  }
}

// The search box's own operations scripted, to follow the search's road.
class SearchUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::vector<std::string> log;
  std::deque<bool> clears;   // results of clear_searchbox; then true
  std::deque<bool> typings;  // results of type_into_searchbox; then true
  std::deque<std::optional<int>> pixels;  // bright counts after typing; then 60
  std::string reads;
  bool stuck = false;
  bool rows = true;

  std::optional<ScreenPoint> locate_searchbox(const std::string&, double, bool force) override {
    log.push_back(force ? "locate forced" : "locate");
    UIControllerPeer::searchbox(*this).coords = ScreenPoint{500, 270};
    return UIControllerPeer::searchbox(*this).coords;
  }
  bool clear_searchbox(std::optional<ScreenPoint>) override { return next(clears, "clear"); }
  bool type_into_searchbox(const std::string& text, double, std::optional<ScreenRegion>) override {
    return next(typings, "type " + text);
  }
  std::optional<int> _searchbox_text_pixels() override {
    log.push_back("pixels");
    if (pixels.empty()) return 60;
    const auto v = pixels.front();
    pixels.pop_front();
    return v;
  }
  std::string read_searchbox_text() override { return reads; }
  void discard_stray_typing() override { log.push_back("discard"); }
  bool list_stuck_loading() override { return stuck; }
  bool recover_stuck_list(const std::optional<std::string>&) override {
    log.push_back("recover");
    return true;
  }
  bool _search_returned_rows(int, std::optional<ScreenRegion>) override {
    log.push_back("rows?");
    return rows;
  }

 private:
  bool next(std::deque<bool>& q, const std::string& entry) {
    log.push_back(entry);
    if (q.empty()) return true;
    const bool v = q.front();
    q.pop_front();
    return v;
  }
};

class SearchTest : public NavTest {
 protected:
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& e : desktop->input_log_text()) {
      if (e.find(" up") == std::string::npos) out.push_back(e);
    }
    return out;
  }
};

TEST_F(SearchTest, ClearingFailsTwiceThenTheThirdAttemptTypesAndPressesEnter) {
  auto ui = make_nav<SearchUi>();
  ui->clears = {false, false};
  CaptureStdout();
  EXPECT_TRUE(ui->type_and_search("searchbox.png", "Mithril Ore"));
  const std::string out = GetCapturedStdout();
  for (int a = 1; a <= 3; ++a) {
    EXPECT_THAT(out, HasSubstr(fmt::format("Typing 'Mithril Ore' into search box at (500, 270) (attempt {}/3)", a)));
  }
  EXPECT_THAT(ui->log, ElementsAre("locate", "clear", "locate forced", "clear", "locate forced", "clear",
                                   "type Mithril Ore", "pixels"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"key 28"}));  // Enter; one candidate: no results check
}

TEST_F(SearchTest, ThirtyNineBrightPixelsAreAMissWhateverTheOcrReads) {
  auto ui = make_nav<SearchUi>();
  ui->pixels = {39, 39, 39, 39, 39, 39};
  ui->reads = "mithril ore";
  CaptureStdout();
  EXPECT_FALSE(ui->type_and_search("searchbox.png", "Mithril Ore"));
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("No typed text in the search box (it reads 'mithril ore'); the keystrokes for "
                             "'Mithril Ore' went elsewhere."));
  EXPECT_THAT(out, HasSubstr("Could not get 'Mithril Ore' into the search box; not searching."));
  EXPECT_EQ(std::count(ui->log.begin(), ui->log.end(), "discard"), 3);
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(UIControllerPeer::searchbox(*ui).coords, std::nullopt);

  // An unmeasurable strip lets the read-back decide.
  auto blind = make_nav<SearchUi>();
  blind->pixels = {std::nullopt, std::nullopt};
  blind->reads = "i mithril ore";
  CaptureStdout();
  EXPECT_TRUE(blind->type_and_search("searchbox.png", "Mithril Ore"));
  GetCapturedStdout();
}

TEST_F(SearchTest, AStuckListEndsTheSearchAfterItsRecovery) {
  auto ui = make_nav<SearchUi>();
  ui->clears = {false};
  ui->stuck = true;
  CaptureStdout();
  EXPECT_FALSE(ui->type_and_search("searchbox.png", "Mithril Ore"));
  GetCapturedStdout();
  EXPECT_THAT(ui->log, ElementsAre("locate", "clear", "recover"));
}

TEST_F(SearchTest, NoRowsRetriesOnceWithThePlainForm) {
  auto ui = make_nav<SearchUi>();
  ui->rows = false;
  CaptureStdout();
  EXPECT_TRUE(ui->type_and_search("searchbox.png", "Cu-Ni Alloy"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("No results for 'Cu-Ni Alloy'; retrying with 'Cu Ni Alloy'."));
  EXPECT_THAT(ui->log, ElementsAre("locate", "clear", "type Cu-Ni Alloy", "pixels", "rows?", "clear",
                                   "type Cu Ni Alloy", "pixels"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"key 28", "key 28"}));

  auto none = make_nav<SearchUi>();
  CaptureStdout();
  EXPECT_FALSE(none->type_and_search("searchbox.png", "   "));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("'   ' has no typeable characters; cannot search for it."));
  EXPECT_FALSE(none->type_and_search("searchbox.png", "Ore", 0.8, true, 0));
  EXPECT_TRUE(none->log.empty());
}

}  // namespace
}  // namespace coinwick::test
