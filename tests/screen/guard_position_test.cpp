#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fixture.h"
#include "support/ui_controller_peer.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class GuardPositionTest : public GuardTest {
 protected:
  void game_writes(float x, std::uint32_t tick = 7, std::uint32_t map = 15, std::uint32_t instance = 3,
                   std::uint32_t ui_state = 8) {
    sim::MumbleLinkData data;
    data.tick = tick;
    data.position[0] = x;
    data.position[1] = 2.0f;
    data.position[2] = -4.0f;
    data.map_id = map;
    data.instance = instance;
    data.ui_state = ui_state;
    desktop->write_mumble_link(data);
  }
};

TEST_F(GuardPositionTest, ReadsTheContextAndIgnoresAnUnwrittenBlock) {
  auto ui = make();
  EXPECT_FALSE(UIControllerPeer::_mumble_context(*ui)) << "no block yet: one of our own, all zero";
  EXPECT_TRUE(desktop->shared_memory_block("MumbleLink"));
  game_writes(10.0f, 0);
  EXPECT_FALSE(UIControllerPeer::_mumble_context(*ui));
  game_writes(10.0f, 9, 1234, 5, 40);
  const auto ctx = UIControllerPeer::_mumble_context(*ui);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->tick, 9u);
  EXPECT_EQ(ctx->pos[0], 10.0f);
  EXPECT_EQ(ctx->pos[2], -4.0f);
  EXPECT_EQ(ctx->where, (std::pair<std::uint32_t, std::uint32_t>{1234, 5}));
  EXPECT_EQ(ctx->ui_state, 40u);
  EXPECT_EQ(ctx->at, clock->now());
}

TEST_F(GuardPositionTest, TripsBeyondOneAndAHalfMetresFromTheAnchor) {
  auto ui = make();
  game_writes(10.0f);
  UIControllerPeer::_guard_position(*ui);  // anchors
  clock->advance(0.31);
  game_writes(11.5f);
  EXPECT_NO_THROW(UIControllerPeer::_guard_position(*ui));
  clock->advance(0.1);
  game_writes(40.0f);
  EXPECT_NO_THROW(UIControllerPeer::_guard_position(*ui)) << "within 0.3 s nothing is read";
  clock->advance(0.31);
  game_writes(11.51f);
  CaptureStdout();
  try {
    UIControllerPeer::_guard_position(*ui);
    FAIL() << "no trip";
  } catch (const CharacterMoved& e) {
    EXPECT_STREQ(e.what(), "the character moved 1.5 m");
  }
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("CHARACTER MOVED 1.5 m from where it stood at the trading post."));
}

TEST_F(GuardPositionTest, ReanchorsOnANewMapABackwardCounterOrALongQuiet) {
  struct Case {
    const char* name;
    double gap;
    std::uint32_t tick;
    std::uint32_t map;
    bool trips;
  };
  const std::vector<Case> cases = {
      {"exactly 120 s compares", 120.0, 8, 15, true},
      {"more than 120 s re-anchors", 120.5, 8, 15, false},
      {"another map re-anchors", 1.0, 8, 16, false},
      {"counter went back", 1.0, 3, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = make();
    game_writes(10.0f, 7);
    UIControllerPeer::_guard_position(*ui);
    clock->advance(c.gap);
    game_writes(30.0f, c.tick, c.map);
    CaptureStdout();
    if (c.trips) {
      EXPECT_THROW(UIControllerPeer::_guard_position(*ui), CharacterMoved);
    } else {
      EXPECT_NO_THROW(UIControllerPeer::_guard_position(*ui));
      EXPECT_EQ(UIControllerPeer::position(*ui).anchor->pos[0], 30.0f);
    }
    GetCapturedStdout();
  }
}

TEST_F(GuardPositionTest, TheFirstInputOfARunAnchorsAndAMoveStopsTheInput) {
  auto ui = make();
  game_writes(500.0f);
  layer->press("a");
  clock->advance(1.0);
  game_writes(505.0f);
  desktop->clear_input_log();
  CaptureStdout();
  EXPECT_THROW(layer->press("a"), CharacterMoved);
  GetCapturedStdout();
  EXPECT_TRUE(desktop->input_log().empty());
}

TEST_F(GuardPositionTest, FocusNoteAndInWorldTest) {
  auto ui = make();
  EXPECT_EQ(UIControllerPeer::_mumble_focus_note(*ui), "");
  const std::vector<std::pair<std::uint32_t, std::string>> notes = {
      {40, " (game flags: text box focused yes, game focused yes)"},
      {8, " (game flags: text box focused no, game focused yes)"},
      {0, " (game flags: text box focused no, game focused no)"},
  };
  for (const auto& [flags, note] : notes) {
    game_writes(1.0f, 7, 15, 3, flags);
    EXPECT_EQ(UIControllerPeer::_mumble_focus_note(*ui), note);
  }
  desktop->set_shared_memory_error("MumbleLink", "access denied");
  EXPECT_EQ(UIControllerPeer::_mumble_focus_note(*ui), "");
  EXPECT_FALSE(ui->in_game_world());
  desktop->set_shared_memory_error("MumbleLink", std::nullopt);

  game_writes(1.0f, 7);
  double start = clock->monotonic();
  EXPECT_FALSE(ui->in_game_world()) << "counter did not advance";
  EXPECT_GE(clock->monotonic() - start, 1.2);
  clock->after(0.5, [&] { game_writes(1.0f, 8); });
  EXPECT_TRUE(ui->in_game_world());
  clock->after(0.5, [&] { game_writes(1.0f, 9, 0); });
  EXPECT_FALSE(ui->in_game_world()) << "map 0: not in the world";
}

}  // namespace
}  // namespace coinwick::test
