#include "screen/layout_controller.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "screen_fixture.h"
#include "scripted_ui.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class LayoutTest : public ScreenTest {
 protected:
  std::unique_ptr<LayoutScriptUi> make_ui() {
    CaptureStdout();
    auto ui = std::make_unique<LayoutScriptUi>(plat, clock, options(false));
    construction_output = GetCapturedStdout();
    return ui;
  }
  std::filesystem::path layout_path() const { return dir / "layout.json"; }
  void write_layout(const std::string& text) { std::ofstream(layout_path(), std::ios::binary) << text; }
  Json on_disk() const { return read_json_file(layout_path()); }

  std::string construction_output;
};

TEST_F(LayoutTest, MissingFileGivesTheEmptyLayoutAndWritesNothing) {
  auto ui = make_ui();
  EXPECT_EQ(ui->layout->layout.dump(), R"({"anchor":null,"targets":{}})");
  EXPECT_FALSE(std::filesystem::exists(layout_path()));
  EXPECT_EQ(construction_output.find("layout"), std::string::npos);
}

TEST_F(LayoutTest, UnreadableFileIsMovedAsideSoTheUsersDataSurvivesTheNextSave) {
  const std::string broken =
      R"({"anchor": "home.png", "anchor_aliases": {"sellitemsc.png": [240, 0]},
          "dialog_targets": {"confirm_order": [10, 20]}, )";  // cut short
  // Every damaged copy is kept: the second goes beside the first.
  std::string aside = "layout.json.unreadable";
  for (const std::string& text : {broken, std::string("[1, 2, 3]")}) {
    SCOPED_TRACE(text);
    write_layout(text);
    auto ui = make_ui();
    EXPECT_THAT(construction_output,
                HasSubstr("\nWARNING: could not read " + layout_path().string() + " ("));
    EXPECT_THAT(construction_output, HasSubstr("); using an empty layout. The file was moved to " +
                                               (dir / aside).string() + "."));
    EXPECT_EQ(ui->layout->layout.dump(), R"({"anchor":null,"targets":{}})");
    ui->layout->set_anchor("home.png");
    EXPECT_EQ(read_file(dir / aside), text);
    aside = "layout.json.unreadable.2";
  }
}

TEST_F(LayoutTest, SaveIsAtomicIndentedAndKeepsKeyOrderAndUserKeys) {
  write_layout(R"({"dialog_targets": {"confirm_order": [10, 20]}, "anchor": "home.png",
                   "anchor_aliases": {"homec.png": [0, 0]}, "extra": "\u00e9"})");
  auto ui = make_ui();
  ui->boxes["home.png"] = box_at(812, 140);
  CaptureStdout();
  EXPECT_TRUE(ui->layout->record_region("results_list", {700, 500, 665, 577}));
  EXPECT_EQ(GetCapturedStdout(),
            "Anchor home.png at (812, 140)\nRecorded region 'results_list' as [-112, 360, 665, 577]\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "layout.json.tmp"));
  EXPECT_EQ(*read_file(layout_path()),
            "{\n  \"dialog_targets\": {\n    \"confirm_order\": [\n      10,\n      20\n    ]\n  },\n"
            "  \"anchor\": \"home.png\",\n  \"anchor_aliases\": {\n    \"homec.png\": [\n      0,\n      0\n"
            "    ]\n  },\n  \"extra\": \"\\u00e9\",\n  \"regions\": {\n    \"results_list\": [\n      -112,\n"
            "      360,\n      665,\n      577\n    ]\n  }\n}");
  EXPECT_EQ(ui->layout->resolve_region("results_list"), (ScreenRegion{700, 500, 665, 577}));
}

TEST_F(LayoutTest, ResolveRegion) {
  write_layout(R"({"anchor": "home.png", "regions": {"results_list": [10, 300, 440, 518], "bad": [1, "x"]}})");
  auto ui = make_ui();

  CaptureStdout();
  EXPECT_EQ(ui->layout->resolve_region("sell_list", true), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(ui->searched.empty());  // an unknown name costs no screen search

  CaptureStdout();
  EXPECT_EQ(ui->layout->resolve_region("other"), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "No calibrated region named 'other'.\n");

  // No anchor visible: the search's own line only.
  CaptureStdout();
  EXPECT_EQ(ui->layout->resolve_region("results_list"), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "Could not locate any anchor on screen.\n");

  ui->boxes["home.png"] = box_at(812, 140);
  CaptureStdout();
  EXPECT_EQ(ui->layout->resolve_region("results_list"), (ScreenRegion{822, 440, 440, 518}));
  EXPECT_EQ(ui->layout->resolve_region("bad", true), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "Anchor home.png at (812, 140)\n");
}

TEST_F(LayoutTest, RecordWithoutAnchorChangesNothing) {
  auto ui = make_ui();
  CaptureStdout();
  EXPECT_FALSE(ui->layout->record_region("results_list", {1, 2, 300, 400}));
  EXPECT_EQ(GetCapturedStdout(),
            "Could not locate any anchor on screen.\nCannot record a region without a visible anchor.\n");
  EXPECT_FALSE(std::filesystem::exists(layout_path()));
  EXPECT_FALSE(ui->layout->layout.contains("regions"));
}

TEST_F(LayoutTest, FirstAnchorSeenIsAdopted) {
  auto ui = make_ui();
  ui->boxes["home.png"] = box_at(812, 140);
  CaptureStdout();
  EXPECT_EQ(ui->layout->_anchor_origin(), (ScreenPoint{812, 140}));
  EXPECT_EQ(GetCapturedStdout(), "Anchor home.png at (812, 140)\nAdopted 'home.png' as the layout anchor.\n");
  EXPECT_EQ(ui->searched, (std::vector<std::string>{"buyitemsc.png", "buyitems.png", "mytransc.png", "mytrans.png",
                                                    "sellitemsc.png", "sellitems.png", "homec.png", "home.png"}));
  EXPECT_EQ(on_disk().dump(), R"({"anchor":"home.png","targets":{}})");

  // Cached: no search, no line.
  ui->searched.clear();
  CaptureStdout();
  EXPECT_EQ(ui->layout->find_anchor(), (AnchorHit{"home.png", {812, 140}}));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(ui->searched.empty());

  // Recording on a fresh layout writes twice: the adoption, then the region.
  ui->layout->layout = empty_layout();
  ui->layout->invalidate();
  CaptureStdout();
  EXPECT_TRUE(ui->layout->record_region("r", {900, 200, 300, 300}));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Adopted 'home.png' as the layout anchor.\nRecorded region 'r' as [88, 60, 300, 300]\n"));
  EXPECT_EQ(on_disk().dump(), R"({"anchor":"home.png","targets":{},"regions":{"r":[88,60,300,300]}})");
}

TEST_F(LayoutTest, OtherCandidateNeedsAnAlias) {
  write_layout(R"({"anchor": "home.png", "anchor_aliases": {"sellitemsc.png": [240, 0]}})");
  auto ui = make_ui();
  ui->boxes["sellitemsc.png"] = box_at(1052, 140);
  CaptureStdout();
  EXPECT_EQ(ui->layout->_anchor_origin(), (ScreenPoint{812, 140}));
  EXPECT_EQ(GetCapturedStdout(),
            "NOTE: calibrated anchor home.png not visible; using sellitemsc.png. Offsets may be off unless "
            "'anchor_aliases' maps it.\nAnchor sellitemsc.png at (1052, 140)\n");
  // The preferred template is searched first.
  EXPECT_EQ(ui->searched.front(), "home.png");

  // Without the alias: none, and no further search or line while cached.
  ui->layout->layout.erase("anchor_aliases");
  ui->searched.clear();
  CaptureStdout();
  EXPECT_EQ(ui->layout->_anchor_origin(), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(ui->searched.empty());

  // set_anchor keeps the cache: the cached hit is now compared with the new anchor.
  ui->layout->set_anchor("mytrans.png");
  EXPECT_EQ(ui->layout->resolve_region("x", true), std::nullopt);
  ui->layout->set_anchor("sellitemsc.png");
  CaptureStdout();
  EXPECT_TRUE(ui->layout->record_region("r", {1052, 200, 300, 300}));
  EXPECT_EQ(GetCapturedStdout(), "Recorded region 'r' as [0, 60, 300, 300]\n");
}

TEST_F(LayoutTest, AnchorOutsideTheCandidatesIsNeverSearched) {
  write_layout(R"({"anchor": "custom.png"})");
  auto ui = make_ui();
  ui->boxes["custom.png"] = box_at(1, 1);
  ui->boxes["mytrans.png"] = box_at(500, 100);
  CaptureStdout();
  EXPECT_EQ(ui->layout->_anchor_origin(), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("NOTE: calibrated anchor custom.png not visible; using mytrans.png."));
  EXPECT_EQ(std::count(ui->searched.begin(), ui->searched.end(), "custom.png"), 0);
}

TEST_F(LayoutTest, BuyItemsAnchorUsesTheTabSlot) {
  write_layout(R"({"anchor": "buyitemsc.png"})");
  auto ui = make_ui();
  ui->buy_items_slot = ScreenPoint{900, 120};
  CaptureStdout();
  EXPECT_EQ(ui->layout->_anchor_origin(), (ScreenPoint{900, 120}));
  EXPECT_EQ(GetCapturedStdout(), "Anchor buyitemsc.png (Buy Items tab slot) at (900, 120)\n");
  EXPECT_TRUE(ui->searched.empty());

  // No slot: the template search follows.
  ui->buy_items_slot.reset();
  ui->boxes["buyitemsc.png"] = box_at(905, 121);
  CaptureStdout();
  EXPECT_EQ(ui->layout->find_anchor(true), (AnchorHit{"buyitemsc.png", {905, 121}}));
  EXPECT_EQ(GetCapturedStdout(), "Anchor buyitemsc.png at (905, 121)\n");
}

TEST_F(LayoutTest, ForcedSearchThatFindsNothingKeepsTheCache) {
  auto ui = make_ui();
  ui->boxes["homec.png"] = box_at(300, 300);
  CaptureStdout();
  ui->layout->find_anchor();
  ui->boxes.clear();
  EXPECT_EQ(ui->layout->find_anchor(true), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Could not locate any anchor on screen.\n"));
  EXPECT_EQ(ui->layout->find_anchor(), (AnchorHit{"homec.png", {300, 300}}));
  ui->layout->invalidate();
  CaptureStdout();
  EXPECT_EQ(ui->layout->find_anchor(), std::nullopt);
  GetCapturedStdout();
}

}  // namespace
}  // namespace coinwick::test
