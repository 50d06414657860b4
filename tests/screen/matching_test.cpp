#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_paths.h"
#include "screen/layout_controller.h"
#include "screen/window_controller.h"
#include "state/state_controller.h"
#include "screen_fixture.h"
#include "support/ui_controller_peer.h"
#include "screen/image_files.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A controller whose single-scale scores, whole-match answers and clicks can
// be scripted.
class ScriptedUi : public UIController {
 public:
  using UIController::UIController;

  // (mode, scale) -> score; when set, replaces the real correlation.
  std::function<std::optional<double>(const std::string& mode, double scale)> score_of;
  std::vector<std::pair<std::string, double>> passes;
  std::optional<SingleMatch> _match_pass(const cv::Mat& templ, const cv::Mat& screen, double scale,
                                         const std::string& mode) override {
    passes.emplace_back(mode, scale);
    if (!score_of) return UIController::_match_pass(templ, screen, scale, mode);
    const auto score = score_of(mode, scale);
    if (!score) return std::nullopt;
    return SingleMatch{*score, {10, 20}, {41, 30}};
  }

  // Whole matches answered in turn; empty: the real matcher.
  std::deque<std::optional<MatchDetail>> details;
  std::optional<MatchDetail> _match_detail(const std::string& name,
                                           std::optional<ScreenRegion> region = std::nullopt,
                                           std::optional<std::vector<double>> scales = std::nullopt) override {
    if (details.empty()) return UIController::_match_detail(name, region, scales);
    auto d = details.front();
    details.pop_front();
    return d;
  }

  std::vector<std::tuple<int, int, std::string>> clicks;
  bool click_answer = true;
  bool safe_click(int x, int y, int, double, double, const std::string& label) override {
    clicks.emplace_back(x, y, label);
    return click_answer;
  }
};

MatchDetail detail_with(double score) {
  return MatchDetail{score, {130, 85}, {110, 70, 41, 30}, 1.0, "gray"};
}

class MatchingTest : public ScreenTest {
 protected:
  // A 800x600 client area at (100, 50) showing the Home button at
  // (200, 100) of the client, drawn at `element_scale`.
  void game_with_home(double element_scale = 1.0) {
    screen = textured(800, 600, 1);
    home = button(80, 30, "Home", 2);
    paste(screen, resized(home, element_scale), 200, 100);
    write_template(dir, "home.png", home);
    game = add_game({100, 50, 900, 650}, screen);
  }
  std::unique_ptr<ScriptedUi> make_ui(bool bind = true, bool require = false) {
    CaptureStdout();
    auto ui = std::make_unique<ScriptedUi>(plat, clock, options(bind, require));
    construction_output = GetCapturedStdout();
    return ui;
  }
  std::vector<std::string> diag_files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir / "_diag")) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "_diag")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  cv::Mat screen;
  cv::Mat home;
  platform::WindowHandle game = 0;
  std::string construction_output;
};

TEST_F(MatchingTest, PerfectMatchLocksTheScaleOnce) {
  game_with_home();
  auto ui = make_ui();
  CaptureStdout();
  const auto d = ui->_match_detail("home.png");
  const std::string out = GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_GT(d->score, 0.999);
  EXPECT_EQ(d->box, (ScreenRegion{300, 150, 80, 30}));
  EXPECT_EQ(d->center, (ScreenPoint{340, 165}));
  EXPECT_EQ(d->scale, 1.0);
  EXPECT_EQ(d->mode, "gray");
  EXPECT_EQ(ui->passes.size(), 1u);  // early exit at the first scale
  EXPECT_EQ(out, "UI scale locked at 1.00 (from home.png 1.00); matching will search only around it.\n");
  EXPECT_EQ(UIControllerPeer::matching(*ui).locked_scale, 1.0);
  EXPECT_EQ(UIControllerPeer::_scales_to_search(*ui), (std::vector<double>{1.0, 0.97, 1.03}));

  CaptureStdout();
  ui->_match_detail("home.png");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(MatchingTest, FindsALargerInterfaceUntilAScaleIsLocked) {
  game_with_home(1.1);
  auto ui = make_ui();
  CaptureStdout();
  const auto d = ui->_match_detail("home.png");
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("UI scale locked at 1.10 (from home.png 1.00)"));
  ASSERT_TRUE(d);
  EXPECT_DOUBLE_EQ(d->scale, 1.1);
  EXPECT_EQ(d->box, (ScreenRegion{300, 150, 88, 33}));

  // A controller locked at 1.0 never tries 1.1: the element is missed.
  auto locked = make_ui();
  UIControllerPeer::matching(*locked).locked_scale = 1.0;
  CaptureStdout();
  EXPECT_EQ(locked->find_element("home.png", 0.8, std::nullopt, false), std::nullopt);
  GetCapturedStdout();
  for (const auto& [mode, scale] : locked->passes) {
    EXPECT_TRUE(scale == 1.0 || scale == 0.97 || scale == 1.03) << mode << " " << scale;
  }
  EXPECT_EQ(UIControllerPeer::matching(*locked).locked_scale, 1.0);
}

TEST_F(MatchingTest, ScaleSearchBoundariesWithScriptedScores) {
  game_with_home();
  struct Case {
    const char* name;
    std::map<double, double> gray;  // scale -> score
    std::map<double, double> edge;
    size_t gray_passes;
    bool edge_pass;
    std::optional<double> locked;
    double score;
    double scale;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {"0.96 stops without locking", {{1.0, 0.5}, {0.95, 0.96}, {1.05, 0.99}}, {}, 2, false, std::nullopt, 0.96, 0.95, "gray"},
      {"exactly 0.95 stops", {{1.0, 0.95}, {0.95, 0.99}}, {}, 1, false, std::nullopt, 0.95, 1.0, "gray"},
      {"exactly 0.97 locks", {{1.0, 0.8}, {0.95, 0.97}}, {}, 2, false, 0.95, 0.97, 0.95, "gray"},
      {"equal scores: earlier scale", {{1.0, 0.8}, {0.95, 0.8}}, {}, 9, false, std::nullopt, 0.8, 1.0, "gray"},
      {"exactly 0.75 runs no edge pass", {{1.0, 0.75}}, {{1.0, 0.99}}, 9, false, std::nullopt, 0.75, 1.0, "gray"},
      {"0.74 runs the edge pass, better edge wins", {{1.0, 0.74}}, {{0.9, 0.8}}, 9, true, std::nullopt, 0.8, 0.9, "edge"},
      {"edge must be strictly better", {{1.0, 0.74}}, {{1.05, 0.74}}, 9, true, std::nullopt, 0.74, 1.0, "gray"},
      {"edge may answer below the threshold", {{1.0, 0.5}}, {{1.1, 0.6}}, 9, true, std::nullopt, 0.6, 1.1, "edge"},
      {"edge 0.99 never locks", {{1.0, 0.1}}, {{1.0, 0.99}}, 9, true, std::nullopt, 0.99, 1.0, "edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make_ui();
    ui->score_of = [&](const std::string& mode, double scale) -> std::optional<double> {
      const auto& table = mode == "gray" ? c.gray : c.edge;
      for (const auto& [s, score] : table) {
        if (std::abs(s - scale) < 1e-9) return score;
      }
      return 0.0;
    };
    CaptureStdout();
    const auto d = ui->_match_detail("home.png");
    GetCapturedStdout();
    ASSERT_TRUE(d);
    size_t gray = 0;
    size_t edge = 0;
    for (const auto& [mode, scale] : ui->passes) (mode == "gray" ? gray : edge)++;
    EXPECT_EQ(gray, c.gray_passes);
    EXPECT_EQ(edge, c.edge_pass ? 9u : 0u);
    EXPECT_EQ(UIControllerPeer::matching(*ui).locked_scale, c.locked);
    EXPECT_DOUBLE_EQ(d->score, c.score);
    EXPECT_DOUBLE_EQ(d->scale, c.scale);
    EXPECT_EQ(d->mode, c.mode);
    // The scripted position (10, 20) maps from the captured client area.
    EXPECT_EQ(d->box, (ScreenRegion{110, 70, 41, 30}));
    EXPECT_EQ(d->center, (ScreenPoint{130, 85}));
  }
}

TEST_F(MatchingTest, OwnScaleListIsUsedAsGivenAndMayLock) {
  game_with_home();
  auto ui = make_ui();
  ui->score_of = [](const std::string& mode, double scale) -> std::optional<double> {
    if (mode == "gray" && std::abs(scale - 1.2) < 1e-9) return 0.98;
    return 0.3;
  };
  CaptureStdout();
  const auto d = ui->_match_detail("home.png", std::nullopt, std::vector<double>{0.8, 0.9, 1.0, 1.1, 1.2, 1.35});
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("UI scale locked at 1.20"));
  ASSERT_TRUE(d);
  EXPECT_EQ(UIControllerPeer::matching(*ui).locked_scale, 1.2);
  EXPECT_EQ(ui->passes.size(), 5u);
}

TEST_F(MatchingTest, MatchOneResizesHalfToEvenAndRefusesWhatDoesNotFit) {
  const cv::Mat gray_screen = [] {
    cv::Mat g;
    cv::cvtColor(textured(200, 100, 5), g, cv::COLOR_RGB2GRAY);
    return g;
  }();
  auto tpl = [](int w, int h) {
    cv::Mat g;
    cv::cvtColor(button(w, h, "x", 9), g, cv::COLOR_RGB2GRAY);
    return g;
  };
  EXPECT_EQ(UIControllerPeer::_match_one(tpl(25, 15), gray_screen, 0.9)->size, cv::Size(22, 14));
  EXPECT_EQ(UIControllerPeer::_match_one(tpl(35, 15), gray_screen, 1.1)->size, cv::Size(38, 16));
  // Exactly as large as the screen: one placement; one pixel more: none.
  const auto same = UIControllerPeer::_match_one(gray_screen, gray_screen, 1.0);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->position, cv::Point(0, 0));
  EXPECT_NEAR(same->score, 1.0, 1e-6);
  EXPECT_FALSE(UIControllerPeer::_match_one(tpl(201, 20), gray_screen, 1.0));
  // A flat template could be anywhere.
  EXPECT_FALSE(UIControllerPeer::_match_one(cv::Mat(10, 20, CV_8UC1, cv::Scalar(90)), gray_screen, 1.0));
}

TEST_F(MatchingTest, FlatOrEdgelessTemplatesNeverMatch) {
  game_with_home();
  write_template(dir, "flat.png", cv::Mat(20, 40, CV_8UC3, cv::Scalar(90, 90, 90)));
  // A gentle gradient: texture for the grey pass, but no edge for Canny.
  cv::Mat gradient(20, 40, CV_8UC3);
  for (int x = 0; x < 40; ++x) gradient.col(x).setTo(cv::Scalar(100 + x / 4, 100 + x / 4, 100 + x / 4));
  write_template(dir, "gradient.png", gradient);
  match_profile::Profile always_edges;
  always_edges.edge_fallback_below = 1.0;
  match_profile::save(always_edges, dir);
  auto ui = make_ui();

  CaptureStdout();
  EXPECT_EQ(ui->_match_detail("flat.png"), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "Template flat.png is one flat colour and cannot be matched; skipping.\n");
  CaptureStdout();
  EXPECT_TRUE(ui->find_all_elements("flat.png", 0.5).empty());
  EXPECT_FALSE(ui->click_element("flat.png"));
  GetCapturedStdout();
  EXPECT_TRUE(ui->clicks.empty());

  CaptureStdout();
  const auto d = ui->_match_detail("gradient.png");
  GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, "gray");
  EXPECT_LT(d->score, 1.0);
}

TEST_F(MatchingTest, EdgePassFindsAnInvertedElement) {
  screen = textured(800, 600, 1);
  home = button(80, 30, "Home", 2);
  cv::Mat inverted;
  cv::bitwise_not(home, inverted);
  paste(screen, inverted, 200, 100);
  write_template(dir, "home.png", home);
  add_game({0, 0, 800, 600}, screen);
  auto ui = make_ui();
  CaptureStdout();
  const auto d = ui->_match_detail("home.png");
  GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, "edge");
  EXPECT_EQ(d->center, (ScreenPoint{240, 115}));
  EXPECT_EQ(UIControllerPeer::matching(*ui).locked_scale, std::nullopt);
}

TEST_F(MatchingTest, TooLargeTemplateAndMissingTemplate) {
  game_with_home();
  write_template(dir, "huge.png", textured(1200, 40, 3));
  auto ui = make_ui();
  CaptureStdout();
  EXPECT_EQ(ui->_match_detail("huge.png"), std::nullopt);
  EXPECT_EQ(ui->_match_detail("nothere.png"), std::nullopt);
  EXPECT_EQ(ui->find_element("nothere.png"), std::nullopt);
  EXPECT_EQ(ui->match_score("nothere.png"), 0.0);
  const std::string missing = "Template nothere.png not found: " + (dir / "nothere.png").string() + "\n";
  EXPECT_EQ(GetCapturedStdout(),
            "Template huge.png is larger than the search area; skipping.\n" + missing + missing + missing);

  std::ofstream(dir / "broken.png") << "not an image";
  CaptureStdout();
  EXPECT_EQ(UIControllerPeer::_load_template(*ui, "broken.png"), std::nullopt);
  EXPECT_EQ(UIControllerPeer::_load_template(*ui, "broken.png"), std::nullopt);
  const std::string broken = "Template broken.png could not be decoded: " + (dir / "broken.png").string() + "\n";
  EXPECT_EQ(GetCapturedStdout(), broken + broken);
}

TEST_F(MatchingTest, TemplateCacheFollowsTheFileTime) {
  auto ui = make_ui(false);
  write_template(dir, "a.png", button(30, 20, "a", 1));
  const auto first = UIControllerPeer::_load_template(*ui, "a.png");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channels(), 1);  // colour files are read as grey
  const auto stamp = std::filesystem::last_write_time(dir / "a.png");
  // Same time: the cached picture, even though the bytes changed.
  write_template(dir, "a.png", button(50, 20, "b", 2));
  std::filesystem::last_write_time(dir / "a.png", stamp);
  EXPECT_EQ(UIControllerPeer::_load_template(*ui, "a.png")->cols, 30);
  std::filesystem::last_write_time(dir / "a.png", stamp + std::chrono::seconds(5));
  EXPECT_EQ(UIControllerPeer::_load_template(*ui, "a.png")->cols, 50);
}

TEST_F(MatchingTest, CaptureClampsToTheGameWindow) {
  game_with_home();
  auto ui = make_ui();
  CaptureStdout();
  const auto whole = ui->capture();
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->region, (ScreenRegion{100, 50, 800, 600}));
  EXPECT_EQ(whole->image.size(), cv::Size(800, 600));
  EXPECT_EQ(whole->image.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(whole->image, screen, cv::NORM_INF), 0.0);  // RGB order kept

  CaptureStdout();
  const auto half = ui->capture(ScreenRegion{800, 600, 200, 100}, "probe");
  EXPECT_EQ(GetCapturedStdout(),
            "NOTE: probe (800, 600, 200, 100) extended outside the game window; clamped to (800, 600, 100, 50) "
            "(75% of the area was outside).\n");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->image.size(), cv::Size(100, 50));

  CaptureStdout();
  EXPECT_EQ(ui->capture(ScreenRegion{0, 0, 50, 40}), std::nullopt);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("ERROR: region (0, 0, 50, 40) lies entirely outside"));

  // A region half outside still places the box at the element's true
  // position.
  CaptureStdout();
  const auto d = ui->_match_detail("home.png", ScreenRegion{250, 100, 400, 200});
  GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->box, (ScreenRegion{300, 150, 80, 30}));
}

TEST_F(MatchingTest, CaptureWithoutAGame) {
  write_template(dir, "home.png", button(80, 30, "Home", 2));
  auto optional = make_ui(true, false);
  EXPECT_THAT(construction_output, HasSubstr("Window binding: not bound (game window not found)\n"));
  CaptureStdout();
  EXPECT_EQ(optional->capture(), std::nullopt);  // never the whole screen instead
  GetCapturedStdout();

  auto required = make_ui(true, true);
  EXPECT_THROW(required->capture(), WindowNotFoundError);
  EXPECT_THROW(required->_match_detail("home.png"), WindowNotFoundError);

  auto unbound = make_ui(false);
  EXPECT_THAT(construction_output, ::testing::Not(HasSubstr("Window binding")));
  EXPECT_EQ(unbound->window, nullptr);
  const auto full = unbound->capture();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->region, (ScreenRegion{0, 0, 1920, 1080}));
  EXPECT_EQ(unbound->capture(ScreenRegion{-50, 10, 100, 20})->region, (ScreenRegion{-50, 10, 100, 20}));
}

TEST_F(MatchingTest, ThresholdsAtTheirExactBoundaries) {
  game_with_home();
  match_profile::Profile profile;
  profile.thresholds = {{"strict.png", 0.9}, {"loose.png", 0.7}};
  match_profile::save(profile, dir);
  auto ui = make_ui();
  struct Case {
    const char* name;
    double confidence;
    double score;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"home.png", 0.8, 0.8, true},      {"home.png", 0.8, 0.7999, false},
      {"strict.png", 0.8, 0.85, false},  {"strict.png", 0.8, 0.9, true},
      {"loose.png", 0.8, 0.7, true},     {"loose.png", 0.95, 0.69, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.score));
    ui->details = {detail_with(c.score), detail_with(c.score)};
    CaptureStdout();
    const auto point = ui->find_element(c.name, c.confidence, std::nullopt, false);
    const auto box = ui->find_element_box(c.name, c.confidence, std::nullopt, false);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(point.has_value(), c.hit);
    EXPECT_EQ(box.has_value(), c.hit);
    if (c.hit) {
      EXPECT_EQ(*point, (ScreenPoint{130, 85}));
      EXPECT_EQ(*box, (ScreenRegion{110, 70, 41, 30}));
    }
  }
  EXPECT_EQ(ui->confidence_for("strict.png", 0.5), 0.9);
  EXPECT_EQ(ui->confidence_for("other.png", 0.5), 0.5);

  ui->details = {detail_with(0.734)};
  CaptureStdout();
  EXPECT_EQ(ui->find_element_box("home.png"), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: home.png box match 0.73 < 0.8\n");
  ui->details = {detail_with(0.6), std::nullopt};
  EXPECT_EQ(ui->match_score("home.png"), 0.6);
  EXPECT_EQ(ui->match_score("home.png"), 0.0);
}

TEST_F(MatchingTest, FailedMatchScreenshotsAreThrottledPerTemplate) {
  game_with_home();
  auto ui = make_ui();
  const std::regex saved_line(
      R"(DEBUG: Failed to match home\.png \(best 0\.50\)\. Saved data/_diag/(failed_match_home_\d{8}_\d{6}\.png)\n)");
  std::smatch m;

  ui->details = {detail_with(0.5)};
  CaptureStdout();
  EXPECT_EQ(ui->find_element("home.png"), std::nullopt);
  std::string out = GetCapturedStdout();
  ASSERT_TRUE(std::regex_match(out, m, saved_line)) << out;
  EXPECT_EQ(diag_files(), std::vector<std::string>{m[1].str()});
  // The picture is a fresh capture of the client area.
  const cv::Mat written = image_files::read(dir / "_diag" / m[1].str(), image_codec::Layout::Bgr);
  cv::Mat rgb;
  cv::cvtColor(written, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(rgb, screen, cv::NORM_INF), 0.0);

  clock->advance(100);
  ui->details = {detail_with(0.5)};
  CaptureStdout();
  ui->find_element("home.png");
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: Failed to match home.png (best 0.50).\n");

  clock->advance(201);
  ui->details = {detail_with(0.5)};
  CaptureStdout();
  ui->find_element("home.png");
  out = GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, m, saved_line)) << out;
  EXPECT_EQ(diag_files().size(), 2u);

  ui->details = {detail_with(0.5)};
  CaptureStdout();
  EXPECT_EQ(ui->find_element("home.png", 0.8, std::nullopt, false), std::nullopt);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(MatchingTest, NoScreenshotOfTheDesktopWithoutABoundGame) {
  game_with_home();
  auto unbound = make_ui(false);
  unbound->details = {detail_with(0.5)};
  CaptureStdout();
  unbound->find_element("home.png");
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: Failed to match home.png (best 0.50).\n");
  EXPECT_TRUE(diag_files().empty());

  auto bound = make_ui();
  desktop->remove_window(game);
  bound->details = {detail_with(0.5)};
  CaptureStdout();
  bound->find_element("home.png");
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: Failed to match home.png (best 0.50).\n");
  EXPECT_TRUE(diag_files().empty());
}

TEST_F(MatchingTest, SaveDiagKeepsTheNewestOfItsPrefix) {
  auto ui = make_ui(false);
  std::filesystem::create_directories(dir / "_diag");
  for (int i = 0; i < 5; ++i) {
    std::ofstream(dir / "_diag" / ("failed_match_tab_2020010" + std::to_string(i) + "_000000.png")) << "x";
  }
  std::ofstream(dir / "_diag" / "failed_match_tab_home_20250101_000000.png") << "x";
  const cv::Mat img = textured(40, 30, 4);
  const auto name = UIControllerPeer::_save_diag(*ui, "failed_match_tab", img, 3);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "failed_match_tab" + format_local_time(clock->now(), "_%Y%m%d_%H%M%S.png"));
  EXPECT_EQ(diag_files(), (std::vector<std::string>{"failed_match_tab_20200103_000000.png",
                                                    "failed_match_tab_20200104_000000.png", *name,
                                                    "failed_match_tab_home_20250101_000000.png"}));
  // The same second again: one file, the later picture.
  const cv::Mat later = textured(40, 30, 5);
  EXPECT_EQ(UIControllerPeer::_save_diag(*ui, "failed_match_tab", later, 3), name);
  cv::Mat back;
  cv::cvtColor(image_files::read(dir / "_diag" / *name, image_codec::Layout::Bgr), back, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(back, later, cv::NORM_INF), 0.0);
  // The oldest went to make room; the later picture replaced the same name.
  EXPECT_EQ(diag_files(), (std::vector<std::string>{"failed_match_tab_20200104_000000.png", *name,
                                                    "failed_match_tab_home_20250101_000000.png"}));

  // A folder that cannot be made: none, silently.
  std::ofstream(dir / "blocker") << "x";
  UIController::Options o = options(false);
  o.templates_dir = dir / "blocker";
  CaptureStdout();
  UIController blocked(plat, clock, o);
  GetCapturedStdout();
  EXPECT_EQ(UIControllerPeer::_save_diag(blocked, "x", img), std::nullopt);
}

TEST_F(MatchingTest, FindAllElementsSuppressesAndOrdersTopDown) {
  screen = textured(400, 300, 11);
  const cv::Mat cancel = button(50, 20, "Cancel", 12);
  paste(screen, cancel, 100, 160);
  paste(screen, cancel, 100, 100);  // 60 px above the first
  paste(screen, resized(cancel, 1.05), 250, 40);
  write_template(dir, "cancel.png", cancel);
  add_game({0, 0, 400, 300}, screen);
  auto ui = make_ui();
  CaptureStdout();
  const auto hits = ui->find_all_elements("cancel.png", 0.9);
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: cancel.png -> 3 match(es) at [(276, 50), (125, 110), (125, 170)]\n");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[1].box, (ScreenRegion{100, 100, 50, 20}));
  EXPECT_EQ(hits[0].box.width, 52);  // found at 1.05, its own size
  EXPECT_EQ(UIControllerPeer::matching(*ui).locked_scale, std::nullopt);

  // A stored threshold replaces the caller's; region limits the search.
  match_profile::Profile p;
  p.thresholds = {{"cancel.png", 0.999}};
  match_profile::save(p, dir);
  auto strict = make_ui();
  CaptureStdout();
  const size_t inside = strict->find_all_elements("cancel.png", 0.5, ScreenRegion{90, 90, 100, 40}).size();
  const size_t elsewhere = strict->find_all_elements("cancel.png", 0.5, ScreenRegion{0, 200, 100, 100}).size();
  const size_t tiny = strict->find_all_elements("cancel.png", 0.5, ScreenRegion{0, 0, 30, 10}).size();
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: cancel.png -> 1 match(es) at [(125, 110)]\n");
  EXPECT_EQ(tiny, 0u);
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(elsewhere, 0u);

  // Without suppression every placement above the threshold is a hit.
  CaptureStdout();
  const size_t all = ui->find_all_elements("cancel.png", 0.6, std::nullopt, 0).size();
  GetCapturedStdout();
  EXPECT_GT(all, 3u);
}

TEST_F(MatchingTest, KeepSeparatedTable) {
  auto hit = [](double score, int x, int y) { return MatchHit{score, {x, y}, {x - 5, y - 5, 10, 10}}; };
  struct Case {
    const char* name;
    std::vector<MatchHit> hits;
    int sep;
    std::vector<ScreenPoint> kept;
  };
  const std::vector<Case> cases = {
      {"8 apart in x is kept", {hit(0.9, 100, 100), hit(0.8, 108, 100)}, 8, {{100, 100}, {108, 100}}},
      {"7 and 7 apart is dropped", {hit(0.8, 107, 107), hit(0.9, 100, 100)}, 8, {{100, 100}}},
      {"both axes must be close", {hit(0.9, 100, 100), hit(0.8, 103, 110)}, 8, {{100, 100}, {103, 110}}},
      {"compared with kept hits only",
       {hit(0.9, 100, 100), hit(0.8, 106, 100), hit(0.7, 112, 100)}, 8, {{100, 100}, {112, 100}}},
      {"same y keeps best-first order", {hit(0.7, 10, 50), hit(0.9, 300, 50), hit(0.8, 200, 20)}, 8,
       {{200, 20}, {300, 50}, {10, 50}}},
      {"zero keeps all", {hit(0.9, 100, 100), hit(0.8, 100, 100)}, 0, {{100, 100}, {100, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScreenPoint> got;
    for (const MatchHit& h : UIControllerPeer::_keep_separated(c.hits, c.sep)) got.push_back(h.center);
    EXPECT_EQ(got, c.kept);
  }
}

TEST_F(MatchingTest, ClickElementGoesThroughTheGuardedClick) {
  game_with_home();
  auto ui = make_ui();
  CaptureStdout();
  EXPECT_TRUE(ui->click_element("home.png"));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Clicking home.png at (340, 165)\n"));
  ASSERT_EQ(ui->clicks.size(), 1u);
  EXPECT_EQ(ui->clicks[0], std::make_tuple(340, 165, std::string("home.png")));

  ui->click_answer = false;
  ui->details = {detail_with(0.95)};
  CaptureStdout();
  EXPECT_FALSE(ui->click_element("home.png"));
  EXPECT_EQ(GetCapturedStdout(), "Clicking home.png at (130, 85)\n");

  ui->details = {detail_with(0.2)};
  CaptureStdout();
  EXPECT_FALSE(ui->click_element("home.png", 0.8, false));
  EXPECT_EQ(GetCapturedStdout(), "Could not find home.png\n");
  EXPECT_EQ(ui->clicks.size(), 2u);
}

// Only what the controller's construction reads of a store.
class RememberedSearchbox : public UiStateStore {
 public:
  std::optional<std::pair<int, int>> coords;
  Json get(const std::string&, const Json& fallback) const override { return fallback; }
  void set(const std::string&, Json) override {}
  std::optional<std::pair<int, int>> get_searchbox() const override { return coords; }
  void remember_searchbox(std::pair<int, int>) override {}
  std::optional<std::pair<int, int>> get_searchbox_offset() const override { return std::nullopt; }
  void remember_searchbox_offset(std::pair<double, double>) override {}
};

TEST_F(MatchingTest, SearchboxComesFromTheStore) {
  RememberedSearchbox store;
  UIController::Options o = options(false);
  o.state = &store;
  CaptureStdout();
  UIController without(plat, clock, o);
  store.coords = std::make_pair(640, 212);
  UIController with(plat, clock, o);
  GetCapturedStdout();
  EXPECT_EQ(UIControllerPeer::searchbox(without).coords, std::nullopt);
  EXPECT_EQ(UIControllerPeer::searchbox(with).coords, (ScreenPoint{640, 212}));
  EXPECT_EQ(UIControllerPeer::state(with), &store);
}

TEST_F(MatchingTest, TemplatesFolderIsTakenFromTheProgramFolder) {
  const auto root = app_paths::project_root();
  app_paths::set_project_root(dir);
  UIController::Options o = options(false);
  o.templates_dir = "";
  CaptureStdout();
  UIController by_default(plat, clock, o);
  o.templates_dir = "other";
  UIController relative(plat, clock, o);
  GetCapturedStdout();
  app_paths::set_project_root(root);
  EXPECT_EQ(by_default.templates_dir(), dir / "data");
  EXPECT_EQ(relative.templates_dir(), dir / "other");
  EXPECT_EQ(relative.layout->path, dir / "other" / "layout.json");
  EXPECT_EQ(relative.diag_dir(), dir / "other" / "_diag");
}

TEST_F(MatchingTest, OcrEngineVersionQuery) {
  const auto engine = dir / "fake-tesseract";
  std::ofstream(engine) << "#!/bin/sh\necho 'tesseract 5.3.0'\necho ' leptonica-1.82.0'\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  UIController::Options o = options(false);
  o.tesseract_cmd = engine.string();
  CaptureStdout();
  UIController ui(plat, clock, o);
  EXPECT_EQ(GetCapturedStdout(), "Tesseract 5.3.0 ready (" + engine.string() + ")\n");
  EXPECT_TRUE(UIControllerPeer::ocr_available(ui));
}

TEST_F(MatchingTest, ConstructionLines) {
  match_profile::Profile p;
  p.scale = 1.1;
  match_profile::save(p, dir);
  auto ui = make_ui(false);
  EXPECT_THAT(construction_output,
              HasSubstr("Template scale 1.100 (from " + (dir / "match_profile.json").string() + ")\n"));
  EXPECT_THAT(construction_output, HasSubstr("WARNING: Tesseract unavailable, OCR disabled. Install it or set "
                                             "'tesseract_cmd' in config.json. ("));
  EXPECT_FALSE(UIControllerPeer::ocr_available(*ui));
  EXPECT_EQ(UIControllerPeer::_scales_to_search(*ui).size(), 9u);
  EXPECT_DOUBLE_EQ(UIControllerPeer::_scales_to_search(*ui)[1], 1.1 * 0.95);
  EXPECT_EQ(UIControllerPeer::searchbox(*ui).coords, std::nullopt);

  match_profile::save(match_profile::Profile{}, dir);
  auto plain = make_ui(false);
  EXPECT_THAT(construction_output, ::testing::Not(HasSubstr("Template scale")));
}

}  // namespace
}  // namespace coinwick::test
