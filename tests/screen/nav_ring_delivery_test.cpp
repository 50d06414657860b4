#include <cmath>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

const cv::Scalar kGold(220, 170, 40);

// A dark 140 x 140 square with a gold ring of the given radius and thickness
// about (70 + dx, 70 + dy).
cv::Mat ring_square(int dx = 0, int dy = 0, int radius = 18, int thickness = 3) {
  cv::Mat sq(140, 140, CV_8UC3, cv::Scalar(30, 25, 20));
  cv::circle(sq, {70 + dx, 70 + dy}, radius, kGold, thickness, cv::LINE_8);
  return sq;
}

TEST(LoadingRingTest, TheRingTestAcceptsOnlyAThinRingAtItsPlace) {
  struct Case {
    const char* name;
    cv::Mat square;
    bool ring;
  };
  cv::Mat with_text = ring_square();
  with_text(cv::Rect(2, 2, 11, 1)).setTo(cv::Scalar(255, 255, 255));  // 11 bright pixels far out
  cv::Mat with_less_text = ring_square();
  with_less_text(cv::Rect(2, 2, 10, 1)).setTo(cv::Scalar(255, 255, 255));
  cv::Mat nineteen(140, 140, CV_8UC3, cv::Scalar(30, 25, 20));
  for (int i = 0; i < 19; ++i) nineteen.at<cv::Vec3b>(70 + 18, 60 + i) = {220, 170, 40};
  cv::Mat disc(140, 140, CV_8UC3, cv::Scalar(30, 25, 20));
  cv::circle(disc, {70, 70}, 22, kGold, cv::FILLED);
  const std::vector<Case> cases = {
      {"a ring at its place", ring_square(), true},
      // Several centres hold a thin ring wholly in the band; judged from the
      // first of them (6 px off) its spread was too wide and it counted as none.
      {"a thin ring, judged from its own centre", ring_square(0, 0, 18, 1), true},
      {"6 px off on both axes", ring_square(6, 6), true},
      {"19 gold pixels", nineteen, false},
      {"a filled disc", disc, false},
      {"a thick band", ring_square(0, 0, 18, 14), false},
      {"11 stray bright pixels", with_text, false},
      {"10 stray bright pixels", with_less_text, true},
      {"a cut square", ring_square()(cv::Rect(0, 0, 139, 140)).clone(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(UIControllerPeer::_ring_in_square(c.square), c.ring) << c.name;
}

class RecoverUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::vector<bool> open;  // answers of is_trading_post_open; the last repeats
  int open_looks = 0;
  bool reopens = true;
  std::vector<std::string> dumps;
  bool is_trading_post_open() override {
    return open[std::min<size_t>(open_looks++, open.size() - 1)];
  }
  bool ensure_trading_post_open(std::optional<double>) override { return reopens; }
  void _dump_panel(const std::string& tag) override { dumps.push_back(tag); }
  // The screen changes at every look unless the game is frozen.
  bool frozen = false;
  int looks = 0;
  std::optional<cv::Mat> _recovery_signature() override {
    return cv::Mat(8, 8, CV_8UC1, cv::Scalar(frozen ? 0 : (++looks * 100) % 256));
  }
};

class RecoveryTest : public NavTest {
 protected:
  std::vector<std::string> key_downs() const {
    std::vector<std::string> out;
    for (const auto& e : desktop->input_log_text()) {
      if (e.find(" up") == std::string::npos && e.rfind("move", 0) != 0) out.push_back(e);
    }
    return out;
  }
};

TEST_F(RecoveryTest, EscapeTwiceAtMostThenTheCloseButtonThenHung) {
  auto ui = make_nav<RecoverUi>();
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {500, 200}}};
  UIControllerPeer::searchbox(*ui).coords = ScreenPoint{400, 270};
  ui->open = {true};
  for (int n = 1; n <= 2; ++n) {
    CaptureStdout();
    EXPECT_THROW(ui->recover_stuck_list(std::string("TRADING POST NOT RESPONDING")), TradingPostHung);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("TRADING POST NOT RESPONDING: closing the trading post (Escape) and reopening it (F)."));
    EXPECT_THAT(out, HasSubstr("Pressing Escape (2/2)."));
    EXPECT_THAT(out, HasSubstr("Still open after Escape; clicking its close button at (1068, 127)."));
    EXPECT_THAT(out, HasSubstr(fmt::format("(failed recovery {} in a row)", n)));
    EXPECT_EQ(UIControllerPeer::watch(*ui).pause, 0);
  }
  EXPECT_THAT(ui->dumps, ElementsAre("list_stuck", "hung", "list_stuck", "hung"));
  const auto log = desktop->input_log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), "key 1"), 4);
  EXPECT_EQ(UIControllerPeer::searchbox(*ui).coords, (ScreenPoint{400, 270}));

  // The first Escape closes it: one Escape, the layout forgotten, reopened.
  desktop->clear_input_log();
  ui->open = {true, false};
  ui->open_looks = 0;
  CaptureStdout();
  EXPECT_TRUE(ui->recover_stuck_list());
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("ITEM LIST STUCK on its loading ring: closing"));
  EXPECT_THAT(out, Not(HasSubstr("(2/2)")));
  EXPECT_EQ(key_downs(), (std::vector<std::string>{"key 1"}));
  EXPECT_EQ(UIControllerPeer::recovery(*ui).failures, 0);
  EXPECT_EQ(UIControllerPeer::searchbox(*ui).coords, std::nullopt);
  EXPECT_TRUE(UIControllerPeer::tabs(*ui).slots.empty());
  EXPECT_EQ(UIControllerPeer::recovery(*ui).recovered_at, clock->now());

  // Closed on entry but not reopened: false, the count left as it was.
  UIControllerPeer::recovery(*ui).failures = 2;
  ui->open = {false};
  ui->reopens = false;
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_FALSE(ui->recover_stuck_list());
  GetCapturedStdout();
  EXPECT_EQ(UIControllerPeer::recovery(*ui).failures, 2);
  EXPECT_TRUE(key_downs().empty());
}

TEST_F(RecoveryTest, AFrozenScreenGetsOneEscapeAndNothingMore) {
  auto ui = make_nav<RecoverUi>();
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {500, 200}}};
  ui->open = {true};  // the pixels from before the Escape still show it open
  ui->frozen = true;
  const double start = clock->monotonic();
  CaptureStdout();
  EXPECT_THROW(ui->recover_stuck_list(std::string("TRADING POST NOT RESPONDING")), TradingPostHung);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(key_downs(), (std::vector<std::string>{"key 1"}));
  EXPECT_THAT(out, Not(HasSubstr("(2/2)")));
  EXPECT_THAT(out, Not(HasSubstr("clicking its close button")));
  EXPECT_THAT(out, HasSubstr("The screen has not changed since the Escape; not pressing anything more on it."));
  EXPECT_THAT(out, HasSubstr("(failed recovery 1 in a row)"));
  // The screen was given its time to show the Escape.
  EXPECT_GE(clock->monotonic() - start, 20.0);
  EXPECT_EQ(UIControllerPeer::watch(*ui).pause, 0);
}

TEST_F(RecoveryTest, AStuckListIsTheRingSeenAgainAfterEightSeconds) {
  struct RingUi : NavScriptUi {
    using NavScriptUi::NavScriptUi;
    std::vector<bool> seen;
    size_t looks = 0;
    bool loading_ring_visible() override { return seen[std::min(looks++, seen.size() - 1)]; }
  };
  auto ui = make_nav<RingUi>();
  ui->seen = {false};
  const double start = clock->monotonic();
  CaptureStdout();
  EXPECT_FALSE(ui->list_stuck_loading());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(clock->monotonic(), start);
  ui->seen = {true, true};
  ui->looks = 0;
  CaptureStdout();
  EXPECT_TRUE(ui->list_stuck_loading());
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("The item list shows its loading ring; checking again in 8s."));
  EXPECT_GE(clock->monotonic() - start, 8.0);
}

TEST_F(RecoveryTest, TheRingIsLookedForBesideTheHomeSlotOnScreen) {
  cv::Mat screen = game_image.clone();
  screen(cv::Rect(0, 0, 1280, 800)).setTo(cv::Scalar(30, 25, 20));
  // Home slot (500, 200): the ring's centre is (737, 501), client (637, 451).
  cv::circle(screen, {637, 451}, 18, kGold, 3, cv::LINE_8);
  desktop->set_window_image(game, to_bytes(screen));
  auto ui = make_nav();
  UIControllerPeer::tabs(*ui).search_failed_at = clock->monotonic();
  EXPECT_FALSE(ui->loading_ring_visible());  // no Home slot
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {500, 200}}};
  EXPECT_TRUE(ui->loading_ring_visible());
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {560, 200}}};
  EXPECT_FALSE(ui->loading_ring_visible());
}

class DeliveryTest : public NavTest {
 protected:
  // Paints the header band (Home slot (600, 200): band at (256, 548), client
  // (156, 498), 238 x 30) with `red` pure red pixels and `gold` gold ones.
  void header(int red, int gold) {
    cv::Mat screen(800, 1280, CV_8UC3, cv::Scalar(20, 20, 20));
    int n = 0;
    for (int y = 498; y < 528; ++y) {
      for (int x = 156; x < 394; ++x, ++n) {
        if (n < red) {
          screen.at<cv::Vec3b>(y, x) = {200, 40, 40};  // red and gold at once
        } else if (n < red + gold) {
          screen.at<cv::Vec3b>(y, x) = {200, 150, 60};
        } else if (n < red + gold + 50) {
          screen.at<cv::Vec3b>(y, x) = {170, 60, 130};  // r = 170: never red
        } else if (n < red + gold + 100) {
          screen.at<cv::Vec3b>(y, x) = {150, 150, 105};  // r - b = 45: never gold
        }
      }
    }
    desktop->set_window_image(game, to_bytes(screen));
  }
};

TEST_F(DeliveryTest, ReadyNeedsFortyRedAndFourHundredGoldPixels) {
  auto ui = make_nav();
  UIControllerPeer::tabs(*ui).search_failed_at = clock->monotonic();
  EXPECT_EQ(ui->delivery_ready(), std::nullopt);
  UIControllerPeer::tabs(*ui).slots = {{"home.png", {600, 200}}};
  struct Case {
    int red, gold;
    bool ready;
  };
  for (const Case& c : {Case{40, 360, true}, Case{39, 2000, false}, Case{40, 359, false}, Case{400, 0, true}}) {
    header(c.red, c.gold);
    EXPECT_EQ(ui->delivery_ready(), c.ready) << c.red << " red " << c.gold << " gold";
  }
}

// Delivery counts read per variant, with and without stopping early.
class CountUi : public NavScriptUi {
 public:
  using NavScriptUi::NavScriptUi;
  std::map<std::string, std::vector<std::string>> by_variant;
  std::vector<std::string> read;
  std::vector<OcrLine> read_text_lines(std::optional<ScreenRegion>, std::optional<RgbImage>,
                                       const std::string& variant, int) override {
    read.push_back(variant);
    std::vector<OcrLine> lines;
    for (const auto& t : by_variant[variant]) lines.push_back({t, {{t, 0, 0, 10, 10}}});
    return lines;
  }
};

TEST_F(DeliveryTest, TheCountIsWhatTwoVariantsAgreeOnAndStoppingEarlyChangesNothing) {
  struct Case {
    std::vector<std::string> otsu, fixed, gray;
    std::optional<int> count;
    size_t early_reads;
  };
  const std::vector<Case> cases = {
      {{"Items: 3"}, {"ITEM 3"}, {"items 8"}, 3, 2},
      {{"Items 3"}, {}, {"Items(8)"}, std::nullopt, 3},
      {{"Items7"}, {"x"}, {"items(7)"}, 7, 3},
      {{}, {}, {"Items 2"}, std::nullopt, 2},
      {{"Items 0"}, {"box", "Items 0", "Items 5"}, {}, 0, 2},
      {{"Items 2"}, {"Items 2"}, {"Items 2"}, 2, 2},
      // A digit run too long for a count is no reading, not an exception.
      {{"Items 99999999999999999999"}, {"Items 4"}, {"Items 4"}, 4, 3},
  };
  for (const Case& c : cases) {
    for (const bool early : {false, true}) {
      auto ui = make_nav<CountUi>();
      ui->by_variant = {{"otsu_inv", c.otsu}, {"fixed_inv", c.fixed}, {"gray", c.gray}};
      const auto count = UIControllerPeer::_delivery_count(*ui, {0, 0, 330, 80}, cv::Mat(80, 330, CV_8UC3), early);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(ui->read.size(), early ? c.early_reads : 3u);
    }
  }
  auto ui = make_nav<CountUi>();
  UIControllerPeer::tabs(*ui).search_failed_at = clock->monotonic();
  EXPECT_EQ(ui->read_delivery_item_count(), std::nullopt);
  EXPECT_TRUE(ui->read.empty());
}

}  // namespace
}  // namespace coinwick::test
