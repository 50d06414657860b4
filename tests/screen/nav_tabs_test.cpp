#include <algorithm>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"
#include "common/errors.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using TabsTest = NavTest;

TEST_F(TabsTest, ActiveVariantNames) {
  EXPECT_EQ(UIControllerPeer::_active_variant("home.png"), "homec.png");
  EXPECT_EQ(UIControllerPeer::_active_variant("mytrans.png"), "mytransc.png");
  EXPECT_EQ(UIControllerPeer::_active_variant("home"), "homec.png");
  EXPECT_EQ(UIControllerPeer::_active_variant("a.b.png"), "a.bc.png");
  EXPECT_EQ(UIControllerPeer::_active_variant(".png"), ".pngc.png");
}

TEST_F(TabsTest, SlotsLieAtEqualStepsBetweenTheEndsRoundedHalfToEven) {
  struct Case {
    ScreenPoint home, mytrans;
    std::array<int, 4> xs;
    int y;
  };
  for (const Case& c : {Case{{400, 100}, {701, 103}, {400, 500, 601, 701}, 102},
                        Case{{400, 100}, {700, 101}, {400, 500, 600, 700}, 100},
                        Case{{400, 101}, {700, 102}, {400, 500, 600, 700}, 102}}) {
    store = MemoryStateStore();
    auto ui = make_nav(&store);
    ui->found = {{"home.png", {0.95, c.home}}, {"mytrans.png", {0.93, c.mytrans}}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ui->tab_slot(ui_constants::TABS[i]), (ScreenPoint{c.xs[i], c.y})) << ui_constants::TABS[i];
    }
  }
  // The ends are stored with the window rectangle.
  EXPECT_EQ(store.values["tab_ends"].dump(), R"({"window":[100,50,1280,800],"ends":[[400,101],[700,102]]})");
  auto ui = make_nav();
  EXPECT_EQ(ui->tab_slot("tp_header.png"), std::nullopt);
  EXPECT_TRUE(ui->asked.empty());
}

TEST_F(TabsTest, AFailedSearchWaitsFiveSecondsUnlessTheSlotsAreForgotten) {
  auto ui = make_nav();
  ui->found = {{"home.png", {0.95, {700, 100}}}, {"mytrans.png", {0.95, {700, 100}}}};  // not right of Home
  EXPECT_EQ(ui->tab_slot("home.png"), std::nullopt);
  const int after_first = searches(*ui);
  clock->advance(4.9);
  EXPECT_EQ(ui->tab_slot("home.png"), std::nullopt);
  EXPECT_EQ(searches(*ui), after_first);
  clock->advance(0.1);
  ui->found["home.png"] = {0.89, {400, 100}};  // below the confidence: Home fails, My Transactions is not sought
  ui->asked.clear();
  EXPECT_EQ(ui->tab_slot("home.png"), std::nullopt);
  EXPECT_EQ(searches(*ui), 2);
  ui->invalidate_tab_slots();
  ui->found["home.png"] = {0.9, {400, 100}};
  EXPECT_EQ(ui->tab_slot("buyitems.png"), (ScreenPoint{500, 100}));
}

TEST_F(TabsTest, TheActiveLookReplacesTheNormalOneOnlyWhenStrictlyBetter) {
  auto ui = make_nav();
  ui->found = {{"home.png", {0.85, {400, 100}}}, {"homec.png", {0.92, {404, 100}}},
               {"mytrans.png", {0.95, {704, 100}}}, {"mytransc.png", {0.95, {710, 100}}}};
  EXPECT_EQ(ui->tab_slot("home.png"), (ScreenPoint{404, 100}));
  EXPECT_EQ(ui->tab_slot("mytrans.png"), (ScreenPoint{704, 100}));
}

TEST_F(TabsTest, RemeberedEndsComeBackOnlyForTheSameWindowAndWhenOneIsConfirmed) {
  store.values["tab_ends"] = parse_json(R"({"window":[100,50,1280,800],"ends":[[400,100],[700,100]]})");
  struct Case {
    const char* name;
    std::map<std::string, NavScriptUi::Found> found;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"My Transactions within 3 px while Home is covered", {{"mytransc.png", {0.8, {703, 97}}}}, true},
      {"4 px away", {{"home.png", {0.95, {404, 100}}}}, false},
      {"score 0.79", {{"home.png", {0.79, {400, 100}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make_nav(&store);
    ui->found = c.found;
    const auto slot = ui->tab_slot("sellitems.png");
    EXPECT_EQ(slot.has_value(), c.restored);
    if (c.restored) {
      EXPECT_EQ(*slot, (ScreenPoint{600, 100}));
      EXPECT_EQ(searches(*ui), 0);
    }
  }
  // Another rectangle: the stored ends are not tried at all.
  desktop->move_window(game, {101, 50, 1381, 850});
  auto ui = make_nav(&store);
  ui->found = {{"home.png", {0.95, {400, 100}}}};
  EXPECT_EQ(ui->tab_slot("home.png"), std::nullopt);
  for (const auto& [name, region] : ui->asked) EXPECT_EQ(region, std::nullopt);
}

TEST_F(TabsTest, APanelMovedInsideTheWindowHasItsTabsFoundAgain) {
  struct Case {
    const char* what;
    int dx;
    bool searched_again;
  };
  for (const Case& c : {Case{"moved 60 px", 60, true}, Case{"moved 200 px", 200, true},
                        Case{"a match 2 px off", 2, false}}) {
    SCOPED_TRACE(c.what);
    auto ui = make_nav();
    ui->found = {{"home.png", {0.95, {400, 100}}}, {"mytrans.png", {0.95, {700, 100}}}};
    ASSERT_EQ(ui->tab_slot("sellitems.png"), (ScreenPoint{600, 100}));
    ui->found = {{"home.png", {0.95, {400 + c.dx, 100}}}, {"mytrans.png", {0.95, {700 + c.dx, 100}}}};
    ui->asked.clear();
    CaptureStdout();
    const auto slot = ui->tab_slot("sellitems.png");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(slot, (ScreenPoint{c.searched_again ? 600 + c.dx : 600, 100}));
    EXPECT_EQ(searches(*ui) > 0, c.searched_again);
    EXPECT_EQ(out.find("no longer where they were") != std::string::npos, c.searched_again);
  }
}

// The tabs show only at the interface scale `shown` (none: nowhere), and the
// one-scale open check sees nothing at the locked scale.
class SizeUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::optional<double> shown;
  int unlocked_looks = 0;
  std::optional<MatchDetail> _match_detail(const std::string& name, std::optional<ScreenRegion>,
                                           std::optional<std::vector<double>> scales) override {
    if (!scales) return std::nullopt;  // the search around the locked scale
    ++unlocked_looks;
    if (!shown || name != "home.png" || std::find(scales->begin(), scales->end(), *shown) == scales->end()) {
      return std::nullopt;
    }
    return MatchDetail{0.95, {400, 100}, {}, *shown, "gray"};
  }
};

TEST_F(TabsTest, AnInterfaceSizeChangedMidSessionEndsInTheSizeMessage) {
  struct Case {
    const char* what;
    std::optional<double> shown;
    bool by_tab_search;
    std::optional<std::string> stop;
  };
  const std::vector<Case> cases{
      {"larger: the post reads closed", 1.22, false,
       "The trading post is drawn at 122% of the size the bot reads and clicks at"},
      {"a bit larger: no tab found", 1.1, true,
       "The trading post is drawn at 110% of the size the bot reads and clicks at"},
      {"closed at the same size", 1.0, false, std::nullopt},
      {"not on screen at all", std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = make_nav<SizeUi>();
    ui->shown = c.shown;
    ui->fast = {{"home.png", 0.2}, {"homec.png", 0.2}, {"mytrans.png", 0.2}, {"mytransc.png", 0.2},
                {"tp_header.png", 0.2}};
    UIControllerPeer::matching(*ui).locked_scale = 1.0;
    desktop->clear_input_log();
    CaptureStdout();
    std::optional<std::string> stop;
    try {
      if (c.by_tab_search) {
        ui->tab_slot("home.png");
      } else {
        ui->ensure_trading_post_open(3.0);
      }
    } catch (const IncompatibleSetup& e) {
      stop = e.message();
    }
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(stop.has_value(), c.stop.has_value());
    if (c.stop) {
      EXPECT_THAT(*stop, HasSubstr(*c.stop));
      EXPECT_THAT(out, HasSubstr(*c.stop));
      // Not one press of Interact on a trading post it cannot see.
      EXPECT_TRUE(desktop->input_log_text().empty());
    }
    EXPECT_GT(ui->unlocked_looks, 0);
  }
}

TEST_F(TabsTest, StoredEndsOfAnotherShapeCountAsAbsent) {
  for (const char* stored : {R"([1, 2])", R"({"window": "x", "ends": [[400,100],[700,100]]})",
                             R"({"window": [100,50,1280,800], "ends": [[400,100]]})",
                             R"({"window": [100,50,1280,800], "ends": [[400,"a"],[700,100]]})",
                             R"({"window": [100,50,1280,800], "ends": [[400.5,100],[700,100]]})", R"("text")"}) {
    SCOPED_TRACE(stored);
    store.values["tab_ends"] = parse_json(stored);
    auto ui = make_nav(&store);
    ui->found = {{"home.png", {0.95, {400, 100}}}, {"mytrans.png", {0.95, {700, 100}}}};
    EXPECT_EQ(ui->tab_slot("buyitems.png"), (ScreenPoint{500, 100}));
    EXPECT_EQ(searches(*ui), 4);  // a fresh search of both ends in both looks, no restore
  }
}

TEST_F(TabsTest, AWindowMoveBeforeTheFirstLookupFromMemoryIsNoticed) {
  auto ui = make_nav();
  ui->found = {{"home.png", {0.95, {400, 100}}}, {"mytrans.png", {0.95, {700, 100}}}};
  ASSERT_EQ(ui->tab_slot("home.png"), (ScreenPoint{400, 100}));
  UIControllerPeer::searchbox(*ui).coords = ScreenPoint{300, 170};
  // Moved before any lookup from memory: the slots found belong to the old
  // rectangle and must not be clicked.
  desktop->move_window(game, {150, 50, 1430, 850});
  ui->found = {{"home.png", {0.95, {450, 100}}}, {"mytrans.png", {0.95, {750, 100}}}};
  CaptureStdout();
  EXPECT_EQ(ui->tab_slot("home.png"), (ScreenPoint{450, 100}));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("The game window moved or changed size; finding the trading post again."));
  EXPECT_EQ(UIControllerPeer::searchbox(*ui).coords, std::nullopt);
  // Unmoved: served from memory after one look beside the Home slot, with
  // no search of the window.
  ui->asked.clear();
  CaptureStdout();
  EXPECT_EQ(ui->tab_slot("mytrans.png"), (ScreenPoint{750, 100}));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(searches(*ui), 0);
  EXPECT_EQ(ui->asked.size(), 1u);
}

TEST_F(TabsTest, ATabIsActiveByTheFloorAndMarginWithASlotAndStrictlyBetterWithout) {
  struct Case {
    bool slot;
    double active, inactive;
    bool verdict;
  };
  for (const Case& c : {Case{true, 0.90, 0.80, true}, Case{true, 0.86, 0.82, false}, Case{true, 0.79, 0.10, false},
                        Case{false, 0.95, 0.95, false}, Case{false, 0.95, 0.94, true},
                        Case{false, 0.89, 0.10, false}}) {
    SCOPED_TRACE(testing::Message() << c.slot << " " << c.active << " " << c.inactive);
    auto ui = make_nav();
    if (c.slot) UIControllerPeer::tabs(*ui).slots = {{"buyitems.png", {500, 100}}};
    UIControllerPeer::tabs(*ui).search_failed_at = clock->monotonic();  // no search without a slot
    ui->found = {{"buyitemsc.png", {c.active, {500, 100}}}, {"buyitems.png", {c.inactive, {500, 100}}}};
    CaptureStdout();
    EXPECT_EQ(ui->is_tab_active("buyitems.png"), c.verdict);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr(fmt::format("DEBUG: buyitems.png active={:.2f} inactive={:.2f} -> {}",
                                                           c.active, c.inactive, c.verdict ? "ACTIVE" : "inactive")));
  }
}

TEST_F(TabsTest, TheActiveTabTiesGoToTheEarlierTab) {
  auto ui = make_nav();
  ui->found = {{"buyitemsc.png", {0.93, {500, 100}}}, {"sellitemsc.png", {0.93, {600, 100}}}};
  CaptureStdout();
  EXPECT_EQ(ui->detect_active_tab(), "buyitems.png");
  ui->found.clear();
  EXPECT_EQ(ui->detect_active_tab(), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("DEBUG: no tab matched above 0.9 (best home.png 0.00)"));
}

TEST_F(TabsTest, OpenStateBoundaries) {
  struct Case {
    const char* name;
    std::map<std::string, double> fast;
    UIController::TradingPostState state;
    std::optional<int> calls;
  };
  const std::vector<Case> cases = {
      {"a tab at exactly 0.75", {{"home.png", 0.1}, {"homec.png", 0.75}, {"tp_header.png", 0.1}}, {true, true}, std::nullopt},
      {"the header at exactly 0.8", {{"home.png", 0.74}, {"tp_header.png", 0.8}}, {true, false}, std::nullopt},
      {"header below", {{"home.png", 0.74}, {"tp_header.png", 0.79}}, {false, false}, std::nullopt},
      {"0.95 stops the scoring", {{"home.png", 0.95}, {"tp_header.png", 0.1}}, {true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make_nav();
    ui->fast = c.fast;
    CaptureStdout();
    EXPECT_EQ(ui->_tp_state(), c.state);
    GetCapturedStdout();
    if (c.calls) {
      EXPECT_EQ(ui->fast_calls, *c.calls);
    }
  }
  // Without a header template, only an open trade dialog says "open".
  auto ui = make_nav();
  ui->fast = {{"home.png", 0.2}};
  EXPECT_EQ(ui->_tp_state(), (UIController::TradingPostState{false, false}));
  ui->dialog = "buy_instantly";
  EXPECT_EQ(ui->_tp_state(), (UIController::TradingPostState{true, false}));
}

// The open state scripted as a sequence of looks.
class ReopenUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::vector<TradingPostState> states;  // the last one repeats
  bool tabs = false;
  int looks = 0;
  // From this many looks on, the tab bar shows cut by the window's edge.
  std::optional<int> cut_from;
  TradingPostState _tp_state() override {
    const size_t i = std::min<size_t>(looks++, states.size() - 1);
    return states[i];
  }
  bool _tp_tabs_visible() override { return tabs; }
  bool _tp_tab_bar_cut() override { return cut_from && looks >= *cut_from; }
};

TEST_F(TabsTest, ReopeningPressesTheInteractKeyWithTheWatchdogPaused) {
  {
    auto ui = make_nav<ReopenUi>();
    ui->states = {{true, true}};
    CaptureStdout();
    EXPECT_TRUE(ui->ensure_trading_post_open());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(desktop->input_log_text().empty());
  }
  {
    auto ui = make_nav<ReopenUi>();
    ui->states = {{false, false}};
    CaptureStdout();
    EXPECT_FALSE(ui->ensure_trading_post_open(0.0));
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("TRADING POST CLOSED"));
    EXPECT_THAT(out, HasSubstr("Trading post did not reopen within 0s."));
    EXPECT_TRUE(desktop->input_log_text().empty());
  }
  {
    // Never opens: ten presses in the default patience.
    auto ui = make_nav<ReopenUi>();
    ui->states = {{false, false}};
    CaptureStdout();
    EXPECT_FALSE(ui->ensure_trading_post_open());
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Pressing F to reopen the trading post (try 10)."));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("(try 11)")));
    EXPECT_EQ(UIControllerPeer::watch(*ui).pause, 0);
  }
  {
    // Up without tabs for the whole wait: carries on, the slots kept.
    auto ui = make_nav<ReopenUi>();
    ui->states = {{true, false}};
    UIControllerPeer::tabs(*ui).slots = {{"home.png", {400, 100}}};
    CaptureStdout();
    EXPECT_TRUE(ui->ensure_trading_post_open());
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Trading post window is up but its tabs are not drawn yet; waiting."));
    EXPECT_THAT(out, HasSubstr("Trading post window stayed empty; continuing anyway."));
    EXPECT_FALSE(UIControllerPeer::tabs(*ui).slots.empty());
  }
  {
    // Opens on the second look after a press; the layout is forgotten.
    auto ui = make_nav<ReopenUi>();
    ui->states = {{false, false}, {false, false}, {true, true}};
    ui->tabs = true;
    UIControllerPeer::tabs(*ui).slots = {{"home.png", {400, 100}}};
    desktop->clear_input_log();
    CaptureStdout();
    EXPECT_TRUE(ui->ensure_trading_post_open());
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Trading post reopened (after 1 press(es))."));
    EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 33", "key 33 up"}));
    EXPECT_TRUE(UIControllerPeer::tabs(*ui).slots.empty());
  }
}

// Two rounds of ten presses that bring nothing up, one after the other as
// the main loop's retries make them: the presses in a row stop at twenty
// with their line, unless the post was seen up in between.
TEST_F(TabsTest, PressesOfInteractInARowAreBoundedOverTheSession) {
  struct Case {
    const char* between;
    std::vector<UIController::TradingPostState> middle;  // the looks of a call between the rounds; none: no call
    bool stopped;
  };
  const std::vector<Case> cases{
      {"nothing", {}, true},
      {"the post seen up", {{true, true}}, false},
      {"a press that brings it up", {{false, false}, {false, false}, {true, true}}, false},
      {"its window up, the tabs drawn late", {{true, false}}, false},
  };
  const std::string line =
      "Pressed F 20 times in a row without the trading post coming up; not pressing it again. Open the trading post "
      "at a Black Lion trader, fully inside the game window (and if the game's Interact key is not F, set 'Interact "
      "key' in the settings), then start the bot again.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    auto ui = make_nav<ReopenUi>();
    const auto round = [&](std::vector<UIController::TradingPostState> states, bool tabs) {
      ui->states = std::move(states);
      ui->looks = 0;
      ui->tabs = tabs;
      return ui->ensure_trading_post_open();
    };
    desktop->clear_input_log();
    CaptureStdout();
    EXPECT_FALSE(round({{false, false}}, false));
    if (!c.middle.empty()) {
      EXPECT_TRUE(round(c.middle, true));
    }
    const int before = static_cast<int>(desktop->input_log_text().size());
    std::optional<std::string> stop;
    try {
      EXPECT_FALSE(round({{false, false}}, false));
    } catch (const IncompatibleSetup& e) {
      stop = e.message();
    }
    const std::string out = GetCapturedStdout();
    const int presses = (static_cast<int>(desktop->input_log_text().size()) - before) / 2;  // down and up
    EXPECT_EQ(stop.has_value(), c.stopped) << out;
    EXPECT_EQ(presses, 10) << out;
    // The stop comes at the twentieth press, not at the end of its round.
    int gave_up = 0;
    for (size_t at = out.find("did not reopen within 120s."); at != std::string::npos;
         at = out.find("did not reopen within 120s.", at + 1)) {
      ++gave_up;
    }
    EXPECT_EQ(gave_up, c.stopped ? 1 : 2);
    if (c.stopped) {
      EXPECT_EQ(*stop, line);
      EXPECT_THAT(out, HasSubstr(line + "\n"));
    } else {
      EXPECT_THAT(out, ::testing::Not(HasSubstr("times in a row")));
    }
  }
}

// The post closed, and the first press brings it up where the window's
// edge cuts its tab bar: it reads closed still, and a second press would
// land on it.
TEST_F(TabsTest, APressThatBringsThePostUpCutIsNotFollowedByAnother) {
  auto ui = make_nav<ReopenUi>();
  ui->states = {{false, false}};
  ui->cut_from = 2;
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_THROW(ui->ensure_trading_post_open(), IncompatibleSetup);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(desktop->input_log_text(), (std::vector<std::string>{"key 33", "key 33 up"})) << out;
  EXPECT_THAT(out, HasSubstr("move the trading post fully into the game window"));
}

// Every half of an end tab scores as scripted.
class CutScoreUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  using UIController::_tp_tab_bar_cut;
  double half_score = 0.0;
  std::optional<cv::Mat> _load_template(const std::string&) override { return textured(100, 36, 7); }
  std::optional<SingleMatch> _match_pass(const cv::Mat& templ, const cv::Mat&, double, const std::string&) override {
    return SingleMatch{half_score, {}, templ.size()};
  }
};

TEST_F(TabsTest, HalfAnEndTabAtTheTabScoreIsATabBarCutByTheWindowsEdge) {
  for (const auto& [score, cut] : {std::pair{0.75, true}, std::pair{0.7499, false}}) {
    SCOPED_TRACE(score);
    auto ui = make_nav<CutScoreUi>();
    ui->half_score = score;
    EXPECT_EQ(ui->_tp_tab_bar_cut(), cut);
  }
}

// A click on a tab draws it active there.
class TabClickUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::vector<ScreenPoint> clicks;
  bool safe_click(int x, int y, int, double, double, const std::string&) override {
    clicks.push_back({x, y});
    for (const char* tab : ui_constants::TABS) {
      const auto it = found.find(tab);
      if (it == found.end() || std::abs(it->second.center.x - x) > 6 || std::abs(it->second.center.y - y) > 6) continue;
      found[_active_variant(tab)] = it->second;
      found.erase(it);
      break;
    }
    return true;
  }
};

TEST_F(TabsTest, ASlotInMemoryIsClickedOnlyWhereItsTabShows) {
  struct Case {
    const char* what;
    int dx;  // how far the panel moved since the slots were found
    ScreenPoint clicked;
  };
  for (const Case& c : {Case{"moved 200 px", 200, {800, 100}}, Case{"moved 2 px", 2, {600, 100}},
                        Case{"unmoved", 0, {600, 100}}}) {
    SCOPED_TRACE(c.what);
    auto ui = make_nav<TabClickUi>();
    UIControllerPeer::tabs(*ui).slots = {
        {"home.png", {400, 100}}, {"buyitems.png", {500, 100}}, {"sellitems.png", {600, 100}}, {"mytrans.png", {700, 100}}};
    ui->found = {{"home.png", {0.95, {400 + c.dx, 100}}},
                 {"buyitems.png", {0.95, {500 + c.dx, 100}}},
                 {"sellitems.png", {0.95, {600 + c.dx, 100}}},
                 {"mytrans.png", {0.95, {700 + c.dx, 100}}}};
    CaptureStdout();
    EXPECT_TRUE(ui->switch_to_tab("sellitems.png"));
    const std::string out = GetCapturedStdout();
    ASSERT_FALSE(ui->clicks.empty());
    EXPECT_EQ(ui->clicks.front(), c.clicked) << out;
    EXPECT_EQ(out.find("does not show at its remembered slot") != std::string::npos, c.dx > 6);
  }
}

TEST_F(TabsTest, SwitchingTabs) {
  auto ui = make_nav();
  ui->found = {{"sellitemsc.png", {0.95, {600, 100}}}};
  CaptureStdout();
  EXPECT_TRUE(ui->switch_to_tab("sellitems.png"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Tab sellitems.png is already active."));
  ui->found.clear();
  CaptureStdout();
  EXPECT_FALSE(ui->switch_to_tab("sellitems.png", 0));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Failed to switch to sellitems.png after 0 attempts."));
  EXPECT_TRUE(desktop->input_log_text().empty());
}

}  // namespace
}  // namespace coinwick::test
