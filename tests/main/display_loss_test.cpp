// The control panel's display is lost: what the program says, whether the
// session under way is told and waited for, and when held input is let go
// here. Time is a FakeClock; the process-ending step is not run.

#include "main/display_loss.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace coinwick::test {
namespace {

constexpr const char* kLost = "The connection to the X display :7 was lost.";
constexpr const char* kSaid = "\nERROR: The connection to the X display :7 was lost. The control panel cannot go on "
                              "without it; the program ends.";

enum class Session { none, stops_when_told, never_stops };

struct LostDisplayCase {
  Session session;
  std::vector<std::string> said;
  bool released_here;
  double waited;
  friend void PrintTo(const LostDisplayCase& c, std::ostream* os) { *os << static_cast<int>(c.session); }
};

class LostDisplayTest : public RunFixture, public ::testing::WithParamInterface<LostDisplayCase> {};

TEST_P(LostDisplayTest, SaysWhyStopsTheSessionAndLetsGoOfInputOnce) {
  const LostDisplayCase& c = GetParam();
  std::vector<std::string> released;
  control.set_release_primitives({.key_up = [&](const std::string& key) { released.push_back(key); },
                                  .mouse_up = [](platform::MouseButton) {}});
  control.note_input("keyDown", {"shift"});

  std::optional<std::string> session_saw;
  LostDisplayServices services;
  services.control = &control;
  if (c.session != Session::none) {
    // The session's thread is this one: its checkpoint raises what it was told.
    services.session_running = [&] {
      if (session_saw) return false;
      try {
        control.checkpoint();
      } catch (const DisplayLost& e) {
        if (c.session == Session::stops_when_told) session_saw = e.message();
      }
      return !session_saw;
    };
  }
  services.log_path = [] { return std::optional<std::filesystem::path>("/logs/bot.log"); };
  std::vector<std::string> said;
  services.print = [&](std::string_view line) { said.emplace_back(line); };

  const double start = clock->monotonic();
  settle_lost_display(kLost, services, *clock);

  EXPECT_EQ(said, c.said);
  EXPECT_EQ(released, c.released_here ? std::vector<std::string>{"shift"} : std::vector<std::string>{});
  if (c.session == Session::stops_when_told) {
    EXPECT_EQ(session_saw, kLost);
  }
  EXPECT_GE(clock->monotonic() - start, c.waited);
  EXPECT_LT(clock->monotonic() - start, c.waited + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostDisplayTest,
    ::testing::Values(
        // No session: said, let go and saved here at once.
        LostDisplayCase{.session = Session::none,
                        .said = {kSaid, "Log saved to: /logs/bot.log"},
                        .released_here = true,
                        .waited = 0},
        // The session stops on the lost display and does its own clean-up.
        LostDisplayCase{.session = Session::stops_when_told, .said = {kSaid}, .released_here = false, .waited = 0},
        // A session that does not stop is given its time, then left behind.
        LostDisplayCase{.session = Session::never_stops,
                        .said = {kSaid, "WARNING: The bot did not stop within 10 s; ending without it.",
                                 "Log saved to: /logs/bot.log"},
                        .released_here = true,
                        .waited = DISPLAY_LOST_STOP_WAIT}));

}  // namespace
}  // namespace coinwick::test
