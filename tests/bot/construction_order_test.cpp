// The controller builds its learning objects in order: the fill-time model,
// then the market history, then the policy that uses both, each only once the
// one before it stands.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bot_fixture.h"

namespace coinwick::test {
namespace {

using ConstructionOrderTest = BotTest;

TEST_F(ConstructionOrderTest, TheFillTimeModelStandsBeforeTheMarketHistoryIsBuilt) {
  // A market history whose database cannot be opened stops the construction;
  // the fill-time model has been built (and has judged its settings) by then.
  std::filesystem::create_directories(folder / "data" / "ml" / "market.sqlite");
  EXPECT_ANY_THROW(build(R"({"flip_model": {"capture": "fast"}})"));
  EXPECT_TRUE(printed("Setting flip_model.capture = 'fast' has the wrong type; using 0.5 instead."));
}

// A history file that is not a database is moved aside with one warning
// and the session starts on a new, empty history.
TEST_F(ConstructionOrderTest, ASessionStartsOnADamagedMarketHistory) {
  const std::filesystem::path db = folder / "data" / "ml" / "market.sqlite";
  std::filesystem::create_directories(db.parent_path());
  const std::string damaged = "this is not a database, only some text in its place";
  atomic_write(db, damaged);
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(build());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(bot);
  EXPECT_NE(out.find("Warning: the market history " + db.string() + " could not be read"), std::string::npos)
      << out;
  EXPECT_EQ(read_file(db.string() + ".unreadable"), damaged);
  EXPECT_EQ(bot->history->stats().rows, 0);
}

}  // namespace
}  // namespace coinwick::test
