// The controller builds its learning objects in order: the fill-time model,
// then the market history, then the policy that uses both, each only once the
// one before it stands.

#include <filesystem>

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

}  // namespace
}  // namespace coinwick::test
