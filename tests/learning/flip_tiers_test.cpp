// The flip tier settings, stale ages, quick horizons, required return and
// the interleaving of quick and big flips.

#include <gmock/gmock.h>

#include "common/errors.h"
#include "learning/flip_tiers.h"

namespace coinwick::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Json config_with(const char* section) { return Json{{"flip_tiers", Json::parse(section)}}; }

TEST(FlipTierSettings, MergeOverTheDefaults) {
  const Json d = flip_tiers::defaults();
  EXPECT_EQ(dump_json(d),
            "{\"enabled\": true, \"quick_share\": 0.6, \"quick\": {\"min_roi\": 0.25, \"max_cycle_hours\": 8.0, "
            "\"fill_target_hours\": 4.0, \"stale_hours\": 24.0}, \"stretch_max_fill_hours\": 12.0, \"big\": "
            "{\"min_roi\": 0.25, \"max_cycle_hours\": 72.0, \"max_buy_hours\": 48.0, \"fill_target_hours\": 24.0, "
            "\"stale_hours\": 48.0, \"max_open\": 6, \"idle_gold\": 20.0}}");
  for (const char* empty : {"null", "false", "0", "{}", "[]", "\"\""}) {
    EXPECT_EQ(flip_tiers::merged(config_with(empty)), d) << empty;
  }
  EXPECT_EQ(flip_tiers::merged(Json::object()), d);

  Json got = flip_tiers::merged(config_with(R"({"quick": {"min_roi": 0.3}})"));
  EXPECT_EQ(got["quick"]["min_roi"], 0.3);
  EXPECT_EQ(got["quick"]["stale_hours"], 24.0);
  EXPECT_EQ(got["big"], d["big"]);

  got = flip_tiers::merged(
      config_with(R"({"stretch_max_fill_hours": 16, "quick": {"stretch_max_fill_hours": 9}, "surprise": 1,
                      "big": {"extra": true}})"));
  EXPECT_EQ(got["stretch_max_fill_hours"], 16);
  EXPECT_EQ(got["quick"]["stretch_max_fill_hours"], 9);
  EXPECT_FALSE(got.contains("surprise"));
  EXPECT_EQ(got["big"]["extra"], true);
  std::vector<std::string> keys;
  for (const auto& [k, _] : got["big"].items()) keys.push_back(k);
  EXPECT_EQ(keys.back(), "extra");

  EXPECT_EQ(flip_tiers::merged(config_with(R"({"big": 5})"))["big"], 5);
  EXPECT_EQ(flip_tiers::merged(config_with(R"({"enabled": {"a": 1}})"))["enabled"], Json::parse(R"({"a": 1})"));
  EXPECT_THROW(flip_tiers::merged(config_with("[1]")), ParseError);
  // Each call is a fresh record.
  got["quick"]["min_roi"] = 9;
  EXPECT_EQ(flip_tiers::merged(config_with(R"({"quick": {"min_roi": 0.3}})"))["quick"]["min_roi"], 0.3);
}

TEST(FlipTierSettings, StaleHoursByTier) {
  const Json d = flip_tiers::defaults();
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(d, "quick", 30), 24.0);
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(d, "big", 30), 48.0);
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(d, "giant", 30), 30.0);
  Json s = flip_tiers::merged(config_with(R"({"quick": {"stale_hours": "12"}, "big": {}})"));
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(s, "quick", 30), 12.0);
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(s, "big", 30), 48.0);  // merged over the defaults
  s["big"] = Json::object();
  EXPECT_DOUBLE_EQ(flip_tiers::stale_hours(s, "big", 30), 30.0);
  s["big"] = 5;
  EXPECT_THROW(flip_tiers::stale_hours(s, "big", 30), ParseError);
  s["quick"]["stale_hours"] = "soon";
  EXPECT_THROW(flip_tiers::stale_hours(s, "quick", 30), ParseError);
}

TEST(FlipTierSettings, QuickHorizonsAndRequiredReturn) {
  EXPECT_THAT(flip_tiers::quick_horizons(4, 12, std::nullopt), ElementsAre(4, 8, 12));
  EXPECT_THAT(flip_tiers::quick_horizons(4, 4, std::nullopt), ElementsAre(4));
  EXPECT_THAT(flip_tiers::quick_horizons(4, 3, std::nullopt), ElementsAre(3, 4));
  EXPECT_THAT(flip_tiers::quick_horizons(4, 6, std::nullopt), ElementsAre(4, 6));
  EXPECT_THAT(flip_tiers::quick_horizons(4, 12, 12.0), ElementsAre(12));
  EXPECT_DOUBLE_EQ(flip_tiers::required_return(0.25, 0.45, 0.0, 0.04, 12), 0.47);
  EXPECT_DOUBLE_EQ(flip_tiers::required_return(0.5, 0.45, 0.05, 0.04, 0), 0.55);
}

TEST(FlipTierInterleave, FollowsTheQuickShare) {
  const auto names = [](char prefix, int count) {
    std::vector<flip_tiers::ScoredName> out;
    for (int i = 0; i < count; ++i) out.push_back({10.0 - i, std::string(1, prefix) + std::to_string(i)});
    return out;
  };
  EXPECT_THAT(flip_tiers::interleave(names('q', 6), names('b', 4), 0.6),
              ElementsAreArray({"q0", "q1", "b0", "q2", "b1", "q3", "q4", "b2", "q5", "b3"}));
  EXPECT_THAT(flip_tiers::interleave(names('q', 2), names('b', 2), 0.0), ElementsAre("b0", "b1", "q0", "q1"));
  EXPECT_THAT(flip_tiers::interleave(names('q', 2), names('b', 2), 1.0), ElementsAre("q0", "q1", "b0", "b1"));
  EXPECT_THAT(flip_tiers::interleave({}, names('b', 2), 0.6), ElementsAre("b0", "b1"));
  // Best score first; equal scores by name, later in character order first.
  EXPECT_THAT(flip_tiers::interleave({{1.0, "A"}, {1.0, "B"}, {2.0, "C"}}, {}, 0.6), ElementsAre("C", "B", "A"));
}

}  // namespace
}  // namespace coinwick::test
