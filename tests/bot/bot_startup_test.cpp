// The start-up sequence on the scripted trading post, and the setup checks.

#include "bot/compat_check.h"
#include "screen/window_controller.h"
#include "bot_fixture.h"
#include "support/bot_controller_peer.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

class StartupTest : public BotTest {
 protected:
  platform::WindowHandle add_game() {
    platform::sim::WindowSpec spec;
    spec.pid = 7000;
    spec.executable = "Gw2-64.exe";
    spec.title = "Guild Wars 2";
    spec.rect = {0, 0, 1600, 900};
    return desktop->add_window(spec);
  }
};

TEST_F(StartupTest, NoGameWindowEndsStartUpAtOnce) {
  build("{}", true);
  lines.clear();
  EXPECT_FALSE(bot->startup());
  EXPECT_EQ(lines, std::vector<std::string>{"Guild Wars 2 is not running (no Gw2-64.exe window found)."});
  EXPECT_TRUE(ui->calls.empty());
}

TEST_F(StartupTest, AMinimisedGameWindowEndsStartUp) {
  const auto game = add_game();
  build("{}", true);
  ui->window->find_window();
  desktop->set_minimised(game, true);
  lines.clear();
  EXPECT_FALSE(bot->startup());
  EXPECT_EQ(lines, std::vector<std::string>{"The game window is minimized; nothing can be read from it. Restore it and retry."});
}

TEST_F(StartupTest, AFullStartUpOpensBuyItemsAndReportsTheChecks) {
  add_game();
  build("{}", true);
  compat_check::RESULTS().clear();
  EXPECT_TRUE(bot->startup());
  EXPECT_TRUE(printed_start("Bound: "));
  EXPECT_TRUE(printed("Startup checks: text reader OK (Tesseract 5.3.0, scripted-ocr); admin level OK (game normal, "
                      "bot normal); UI scale OK (1.00); language OK (English title read)."));
  EXPECT_TRUE(printed("Active tab on startup: home.png"));
  EXPECT_EQ(ui->active_tab, "buyitems.png");
  EXPECT_TRUE(printed("Results region: (2496, 907, 665, 577)"));
}

TEST_F(StartupTest, TheLaterOfTwoEqualBestTabsGivesTheScale) {
  build();
  ui->tab_details["home.png"] = MatchDetail{0.95, {}, {}, 0.98, "gray"};
  ui->tab_details["buyitems.png"] = MatchDetail{0.97, {}, {}, 1.01, "gray"};
  ui->tab_details["sellitems.png"] = MatchDetail{0.97, {}, {}, 1.02, "edge"};
  ui->tab_details["mytrans.png"] = std::nullopt;
  EXPECT_TRUE(bot->check_match_health());
  EXPECT_EQ(BotControllerPeer::startup(*bot).tab_match_scale, 1.02);
  EXPECT_TRUE(printed("  buyitems.png     0.97 (scale 1.01, gray)"));
  EXPECT_TRUE(printed("  mytrans.png      template missing"));
  EXPECT_FALSE(printed_start("NOTE: tab templates are matching weakly."));
}

TEST_F(StartupTest, WeakAndFailingTabTemplates) {
  build();
  for (const char* tab : ui_constants::TABS) ui->tab_details[tab] = MatchDetail{0.5, {}, {}, 1.0, "gray"};
  ui->tab_details["home.png"] = MatchDetail{0.7, {}, {}, 1.0, "gray"};
  EXPECT_TRUE(bot->check_match_health());
  EXPECT_EQ(BotControllerPeer::startup(*bot).tab_match_scale, std::nullopt);
  EXPECT_TRUE(printed_start("NOTE: tab templates are matching weakly."));
  ui->tab_details["home.png"] = MatchDetail{0.55, {}, {}, 1.0, "gray"};
  EXPECT_FALSE(bot->check_match_health());
  EXPECT_TRUE(printed_start("WARNING: no tab template scores above 0.60. Tab switching will fail. Fix it with:"));
}

TEST_F(StartupTest, ANonEnglishTitleStopsTheSession) {
  build();
  ui->title = "schwarzlöwen handelsgesellschaft";
  EXPECT_THROW(bot->startup(), IncompatibleSetup);
  EXPECT_TRUE(printed_start("\nCANNOT RUN ON THIS SETUP: The trading post's title reads 'schwarzlöwen handelsgesellschaft', "));
}

TEST_F(StartupTest, ALockedScaleOutsideTheToleranceStopsTheSession) {
  build();
  UIControllerPeer::matching(*ui).locked_scale = 0.9;
  EXPECT_THROW(bot->startup(), IncompatibleSetup);
  EXPECT_TRUE(printed_start("\nCANNOT RUN ON THIS SETUP: The trading post is drawn at 90% of the size"));
}

TEST(CompatCheck, UiScaleBoundaries) {
  struct Case {
    std::optional<double> scale;
    bool passes;
    std::string recorded;
  };
  for (const Case& c : {Case{std::nullopt, true, "not checked (trading post not seen)"}, Case{1.0, true, "OK (1.00)"},
                        Case{0.97, true, "OK (0.97)"}, Case{1.035, true, "OK (1.03)"}, Case{0.965, false, ""},
                        Case{1.1, false, ""}}) {
    compat_check::RESULTS().clear();
    const auto problem = compat_check::check_ui_scale(c.scale);
    EXPECT_EQ(!problem, c.passes) << c.scale.value_or(-1);
    if (c.passes) {
      EXPECT_EQ(compat_check::RESULTS()["UI scale"], c.recorded);
    }
  }
  EXPECT_NE(compat_check::check_ui_scale(1.1)->find("drawn at 110% of the size"), std::string::npos);
}

TEST(CompatCheck, TitleWords) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> verdict;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt}, Case{"lion 12 34", std::nullopt},
                        Case{"the lion sleeps tonight", "other"}, Case{"azazazaz", "other"}, Case{"lion company", "english"},
                        Case{"black lion trading company black lion trading company", "english"},
                        Case{"компания черного льва", "other"}}) {
    EXPECT_EQ(compat_check::title_language_verdict(c.text), c.verdict) << c.text.value_or("(none)");
  }
}

TEST(CompatCheck, Elevation) {
  auto desktop = std::make_shared<platform::sim::SimDesktop>();
  using E = platform::Elevation;
  struct Case {
    E game, bot;
    bool blocks;
    bool note;
  };
  for (const Case& c : {Case{E::Yes, E::Unknown, false, false}, Case{E::Unknown, E::Yes, false, false},
                        Case{E::Yes, E::Yes, false, false}, Case{E::Yes, E::No, true, false},
                        Case{E::No, E::Yes, false, true}}) {
    desktop->set_elevation(7000, c.game);
    desktop->set_elevation(4000, c.bot);
    std::vector<std::string> printed;
    const auto problem = compat_check::check_admin_level(7000u, *desktop, 4000,
                                                         [&](std::string_view l) { printed.emplace_back(l); });
    EXPECT_EQ(problem.has_value(), c.blocks);
    EXPECT_EQ(printed.size(), c.note ? 1u : 0u);
  }
  EXPECT_EQ(compat_check::RESULTS()["admin level"], "OK (game normal, bot administrator)");
  EXPECT_EQ(compat_check::check_admin_level(std::nullopt, *desktop, 4000, [](std::string_view) {}), std::nullopt);
  EXPECT_EQ(compat_check::RESULTS()["admin level"], "not checked (no game process)");
}

TEST(CompatCheck, VersionTextAndWhereTheEngineIs) {
  ScriptedOcrEngine engine;
  engine.version_answer = "5.3.0 leptonica-1.82";
  const std::filesystem::path folder = "/opt/Coinwick";
  EXPECT_EQ(compat_check::check_tesseract(engine, "/OPT/coinwick/tesseract/Tesseract.EXE", folder), std::nullopt);
  EXPECT_EQ(compat_check::RESULTS()["text reader"], "OK (Tesseract 5.3.0, the copy shipped with the bot)");
  compat_check::check_tesseract(engine, "tesseract", folder);
  EXPECT_EQ(compat_check::RESULTS()["text reader"], "OK (Tesseract 5.3.0, tesseract)");
  compat_check::check_tesseract(engine, "", folder);
  EXPECT_EQ(compat_check::RESULTS()["text reader"], "OK (Tesseract 5.3.0, on PATH)");
  engine.version_answer.reset();
  const auto problem = compat_check::check_tesseract(engine, "tesseract", folder);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->rfind("The text reader (Tesseract) does not run: scripted-ocr gave no version. ", 0), 0u);
  EXPECT_NE(problem->find("next to the coinwick program"), std::string::npos);
}

TEST(CompatCheck, SummaryKeepsTheFixedOrder) {
  compat_check::RESULTS().clear();
  EXPECT_EQ(compat_check::summary(), "Startup checks: .");
  compat_check::RESULTS()["language"] = "L";
  compat_check::RESULTS()["text reader"] = "T";
  EXPECT_EQ(compat_check::summary(), "Startup checks: text reader T; language L.");
}

}  // namespace
}  // namespace coinwick::test
