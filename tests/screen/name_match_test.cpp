// Whether a name read from the screen is the wanted item word for word:
// OCR's damage inside words is forgiven, a whole word more, less or
// different never is, in the row finder's scores, its ranking of equal
// scores and the Sell Items status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"
#include "screen/name_match.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(NameWordsTest, GarbleInsideWordsAgreesAndAWholeWordNever) {
  struct Case {
    const char* read;
    const char* name;
    bool agree;
  };
  const std::vector<Case> cases = {
      // OCR's damage inside words.
      {"blue 1antern kit", "blue lantern kit", true},
      {"biue lantern kit", "blue lantern kit", true},
      {"mithril 0re", "mithril ore", true},
      {"glob of ectoplasrn", "glob of ectoplasm", true},
      {"elder wod log", "elder wood log", true},
      {"elder woood log", "elder wood log", true},
      {"superior sigil of forcc", "superior sigil of force", true},
      {"blue lanterns", "blue lantern", true},
      {"glob of ecto plasm", "glob of ectoplasm", true},
      {"glob of ec to plasm", "glob of ectoplasm", true},
      {"globof ectoplasm", "glob of ectoplasm", true},
      {"globofectoplasm", "glob of ectoplasm", true},
      {"blue lantern", "blue  lantern", true},  // a separator folded away
      // The last word cut short, exactly or with a letter off.
      {"amber pebb", "amber pebble", true},
      {"amber pebx", "amber pebble", true},
      {"amber peb ble", "amber pebble", true},
      {"amberpeb", "amber pebble", true},
      {"amber x", "amber pebble", false},  // one letter off a beginning is no beginning
      // A whole word different, more or missing.
      {"major sigil of force", "minor sigil of force", false},
      {"minor sigil of force", "major sigil of force", false},
      {"superior sigil of fire", "superior sigil of force", false},
      {"blue lantern x", "blue lantern", false},
      {"sigil of force ii", "sigil of force", false},
      {"crate of polished xxx river stones", "crate of polished river stones", false},
      {"superior sigil of", "superior sigil of force", false},
      {"blue lantern", "blue lantern kit", false},
      {"amber", "amber pebble", false},
      {"pile of glitter dust", "pile of glittering dust", false},  // only the last word may be cut
      {"x blue lantern", "blue lantern", false},
      // Pieces and run-together words must agree letter for letter.
      {"blue lanternx", "blue lantern", true},  // one extra letter in one word
      {"blue lantern x", "blue lanternx", true},  // one word in two pieces
      {"bluelantern kit", "blue lantern", false},
      // In short words one letter makes another word.
      {"iron ora", "iron ore", false},
      {"sigil ot force", "sigil of force", false},
      // Confusions are no letter off, in short words too.
      {"tin 0re", "tin ore", true},
      {"sigil of 1ce", "sigil of ice", true},
      {"vial of 5ap", "vial of sap", true},
      {"lump of vvax", "lump of wax", true},
      {"vial of clye", "vial of dye", true},
      {"blue lantern k", "blue lantern kit", true},  // a short last word cut
      // Two letters off in one word is another word.
      {"glimmering dust", "glittering dust", false},
      {"", "blue lantern", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " / " + c.name);
    EXPECT_EQ(name_match::words_agree(c.read, c.name), c.agree);
  }
  // A word's shape ends with the word, whatever letter follows it.
  EXPECT_EQ(name_match::ocr_shape(std::string_view("barn", 3)), "bar");
}

TEST(NameWordsTest, AReadingAsCloseToAnotherKnownNameCouldBeThatItem) {
  name_match::NameIndex known;
  known.assign({"Blue Lantern", "Blue Lanterns", "blue lanterns", "Tin Plated Lantern", "Tin Plated Lantern Kit",
                "Glob of Ectoplasm"});
  struct Case {
    const char* read;
    const char* name;
    bool cut;
    std::optional<std::string> rival;
  };
  const std::vector<Case> cases = {
      {"blue lanterns", "blue lantern", false, "Blue Lanterns"},  // another's name exactly, first spelling
      {"blue lanternz", "blue lantern", false, "Blue Lanterns"},  // a letter off both
      {"blue lantern5", "blue lantern", false, "Blue Lanterns"},  // 5 for s
      {"blue lanfern", "blue lantern", false, std::nullopt},      // a letter off this one, two off the other
      {"blue lantem", "blue lantern", false, std::nullopt},       // rn read as m
      {"blue lantern", "blue lantern", false, std::nullopt},
      {"blue lantern", "blue lanterns", false, "Blue Lantern"},
      {"tin plated lantern", "tin plated lantern", false, std::nullopt},
      {"tin plated lantern", "tin plated lantern", true, "Tin Plated Lantern Kit"},  // a cut: a beginning of both
      {"tin plated lantern k", "tin plated lantern kit", true, std::nullopt},
      {"globof ectoplasm", "glob of ectoplasm", false, std::nullopt},
      {"", "blue lantern", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(known.rival(c.read, c.name, c.cut), c.rival);
  }
  // Nothing known: nothing to confuse.
  EXPECT_EQ(name_match::NameIndex().rival("blue lanterns", "blue lantern"), std::nullopt);
}

TEST(NameWordsTest, ACutIsTheDotsOrAStopInsideAWord) {
  EXPECT_TRUE(name_match::stops_inside_word("polished blue lantern of mid", "polished blue lantern of midnight"));
  EXPECT_FALSE(name_match::stops_inside_word("superior sigil of", "superior sigil of force"));
  // A word that lost its last letter, before more words: maybe another item.
  EXPECT_FALSE(name_match::stops_inside_word("tin plated lanter", "tin plated lantern kit"));
  EXPECT_TRUE(name_match::stops_inside_word("tin plated lant", "tin plated lantern kit"));
  EXPECT_TRUE(name_match::stops_inside_word("tin plated lanter", "tin plated lantern"));
  EXPECT_FALSE(name_match::stops_inside_word("blue lantern", "blue lantern"));
  EXPECT_FALSE(name_match::stops_inside_word("blue lantern kit", "blue lantern"));

  struct Case {
    const char* raw;
    bool cut;
  };
  for (const Case& c : {Case{"Mid\xE2\x80\xA6", true}, Case{"of...", true}, Case{"of.. ", true},
                        Case{"\xE2\x80\xA6", true}, Case{"..", true}, Case{"of.", false}, Case{"Force", false},
                        Case{"", false}}) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(name_match::shows_cut_mark(c.raw), c.cut);
  }
}

TEST(NameWordsTest, RowScoresRefuseLookAlikesAndKeepGarbledRows) {
  struct Case {
    const char* row;
    const char* target;
    double score;
  };
  const std::vector<Case> cases = {
      // Close as a whole, a word off: another item.
      {"Major Sigil of Force", "minor sigil of force", 0.0},
      {"Sigil of Force II", "sigil of force", 0.0},
      {"Blue Lantern X", "blue lantern", 0.0},
      {"x Blue Lantern", "blue lantern", 1.0},  // a short mark in front is passed over
      // The last word lost: no beginning of the name unless the cut shows.
      {"Superior Sigil of", "superior sigil of force", 0.0},
      {"Superior Sigil of 12", "superior sigil of force", 0.0},
      {"Superior Sigil of\xE2\x80\xA6", "superior sigil of force", 0.97},
      {"Superior Sigil of ...", "superior sigil of force", 0.97},
      {"Superior Sigil of ... 12", "superior sigil of force", 0.97},
      {"Superior Sigil of Fo", "superior sigil of force", 0.97},
      {"Superior Sig...", "superior sigil of force of the rivers", 0.97},  // shortest cut, most lost
      {"Blue Lantern", "blue lantern kit", 0.0},
      {"| Tin-Plated Lanter", "tin plated lantern kit", 0.0},
      // Garbled, but the right row.
      {"Minor Sigil of Forcc", "minor sigil of force", 2.0 * 19 / 40},
      {"Mithril 0re", "mithril ore", 2.0 * 10 / 22},
      {"Glob of Ectoplasrn", "glob of ectoplasm", 2.0 * 16 / 35},
      {"Glob ofEctoplasm", "glob of ectoplasm", 2.0 * 16 / 33},
      {"Elder Wod Log", "elder wood log", 2.0 * 13 / 27},
      {"Elder Wxod", "elder wood", 0.9},  // the least close still taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto m = UIControllerPeer::_strict_row_score(c.target, line_of(c.row));
    EXPECT_NEAR(m.score, c.score, 1e-9);
    EXPECT_EQ(m.words.has_value(), c.score > 0);
  }
}

// Lines of the results list per variant.
class RankUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::map<std::string, std::vector<OcrLine>> by_variant;
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion>, std::optional<RgbImage>,
                                       const std::string& variant, int) override {
    return by_variant[variant];
  }
};

class RowRankTest : public NavTest {
 protected:
  std::optional<ScreenPoint> find(RankUi& ui, const std::string& item) {
    CaptureStdout();
    const auto point = ui.find_result_row(item, region, true, picture);
    out = GetCapturedStdout();
    return point;
  }
  const ScreenRegion region{200, 150, 500, 300};
  const cv::Mat picture = cv::Mat(300, 500, CV_8UC3, cv::Scalar(0, 0, 0));
  std::string out;
};

TEST_F(RowRankTest, OfEqualScoresTheLongerBeginningWinsWhateverTheReadingOrder) {
  auto ui = make_nav<RankUi>();
  // Two beginnings of the name, both 0.97: the one read first reads less of it.
  ui->by_variant["otsu_inv"] = {line_of("Polished Blue Lantern of M\xE2\x80\xA6", 100, 200),
                                line_of("Polished Blue Lantern of Midn\xE2\x80\xA6", 100, 260)};
  const auto point = find(*ui, "Polished Blue Lantern of Midnight");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->y, 266);
  EXPECT_THAT(out, HasSubstr("(score 0.97)"));

  // The same two read the other way round: still the longer.
  std::swap(ui->by_variant["otsu_inv"][0], ui->by_variant["otsu_inv"][1]);
  EXPECT_EQ(find(*ui, "Polished Blue Lantern of Midnight")->y, 266);
}

TEST_F(RowRankTest, OfEqualScoresTheWholeNameWinsOverABeginning) {
  auto ui = make_nav<RankUi>();
  // Both 20/21: the first a beginning of the name, the second all of it with
  // a letter lost.
  ui->by_variant["otsu_inv"] = {line_of("Mithril Or", 100, 200), line_of("Mithrl Ore", 100, 260)};
  EXPECT_EQ(find(*ui, "Mithril Ore")->y, 266);
}

TEST_F(RowRankTest, ALookAlikeIsNeverOpenedWhenTheItemIsMissing) {
  auto ui = make_nav<RankUi>();
  ui->by_variant["otsu_inv"] = {line_of("Major Sigil of Force", 100, 200), line_of("Superior Sigil of", 100, 260)};
  EXPECT_EQ(find(*ui, "Minor Sigil of Force"), std::nullopt);
  EXPECT_THAT(out, HasSubstr("DEBUG: no result row is exactly 'Minor Sigil of Force'."));
  EXPECT_EQ(find(*ui, "Superior Sigil of Force"), std::nullopt);
  // The look-alike itself is still found.
  EXPECT_EQ(find(*ui, "Major Sigil of Force")->y, 206);
}

TEST(SellLookAlikeTest, ALookAlikeOnThePageIsMaybeNeverSeen) {
  struct Case {
    const char* item;
    const char* read;
    const char* status;  // on a complete page
  };
  const std::vector<Case> cases = {
      {"Minor Sigil of Force", "major sigil of force", "maybe"},
      {"Blue Lantern of the Northern Wastes", "blue lantern", "maybe"},  // ratio 0.51
      {"Superior Sigil of Force", "superior sigil of", "maybe"},
      {"Crate of Polished River Stones", "crate of polished", "maybe"},  // 17 letters, far below the ratio
      {"Crate of Polished River Stones", "crate of polished xxx river stones", "maybe"},
      // Noisy reads of the item itself.
      {"Minor Sigil of Force", "minor sigil of forcc", "seen"},
      {"Minor Sigil of Force", "mlnor sigil of force", "seen"},
      {"Superior Sigil of Force", "superior sigil of fo", "seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const UIController::SellListReading page{false, {{"iron ore"}, {c.read}}, true};
    EXPECT_EQ(UIController::sell_list_status(c.item, page), c.status);
  }
}

}  // namespace
}  // namespace coinwick::test
