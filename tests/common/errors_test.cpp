#include "common/errors.h"

#include <gtest/gtest.h>

namespace coinwick::test {
namespace {

// An ordinary handler must not swallow a stop: it has to reach the session.
TEST(Errors, OrdinaryHandlerLetsStopsThrough) {
  auto run = [](auto thrown) {
    try {
      try {
        throw thrown;
      } catch (const std::exception&) {
        return std::string("swallowed");
      }
    } catch (const SessionSignal& s) {
      return std::string("passed: ") + s.what();
    }
  };
  EXPECT_EQ(run(BotStopped("stop key")), "passed: stop key");
  EXPECT_EQ(run(CharacterMoved("moved")), "passed: moved");
  EXPECT_EQ(run(TradingPostFrozen("frozen")), "passed: frozen");
  EXPECT_EQ(run(ConsoleInterrupt("ctrl-c")), "passed: ctrl-c");
  EXPECT_EQ(run(IoError("disk")), "swallowed");
  EXPECT_EQ(run(TradingPostHung("hung")), "swallowed");
}

TEST(Errors, StopFamilyIsCaughtAsBotStopped) {
  bool caught = false;
  try {
    throw GameCovered("covered");
  } catch (const BotStopped& e) {
    caught = std::string(e.what()) == "covered";
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace coinwick::test
