#include "screen/match_profile.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "screen_fixture.h"

namespace coinwick::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class MatchProfileTest : public ScreenTest {
 protected:
  void write(const std::string& text) {
    std::ofstream(match_profile::path(dir), std::ios::binary) << text;
  }
};

TEST_F(MatchProfileTest, LoadsStoredKeysOverDefaults) {
  const match_profile::Profile defaults = match_profile::default_profile();
  struct Case {
    const char* text;  // nullptr: no file
    match_profile::Profile expected;
  };
  match_profile::Profile scaled = defaults;
  scaled.scale = 1.05;
  match_profile::Profile full;
  full.scale = 1.1;
  full.scale_search = {1.0, 0.98, 1.02};
  full.edge_fallback_below = 0.7;
  full.thresholds = {{"home.png", 0.85}};
  const std::vector<Case> cases = {
      {nullptr, defaults},
      {R"({"scale": 1.05})", scaled},
      {R"({"scale": 1.05, "other": 3})", scaled},
      {R"([1, 2])", defaults},
      {"null", defaults},
      {R"({"thresholds": [0.9]})", defaults},
      {R"({"scale": 1.1, "scale_search": [1.0, 0.98, 1.02], "edge_fallback_below": 0.7,
           "thresholds": {"home.png": 0.85}})", full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    std::filesystem::remove(match_profile::path(dir));
    if (c.text) write(c.text);
    CaptureStdout();
    EXPECT_EQ(match_profile::load(dir), c.expected);
    EXPECT_EQ(GetCapturedStdout(), "");
  }
  EXPECT_EQ(defaults.scale_search,
            (std::vector<double>{1.0, 0.95, 1.05, 0.9, 1.1, 0.85, 1.15, 1.22, 0.8}));
  EXPECT_EQ(defaults.edge_fallback_below, 0.75);
}

TEST_F(MatchProfileTest, UnreadableFileIsMovedAsideWithAWarning) {
  // Every damaged copy is kept: the second goes beside the first.
  std::string aside = "match_profile.json.unreadable";
  for (const std::string& text : {std::string("{not json"), std::string("\xEF\xBB\xBF{\"scale\": 1.1}")}) {
    write(text);
    CaptureStdout();
    EXPECT_EQ(match_profile::load(dir), match_profile::default_profile());
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, StartsWith("WARNING: could not read " + match_profile::path(dir).string() + " ("));
    EXPECT_THAT(out, HasSubstr("); using match defaults. The file was moved to "));
    EXPECT_FALSE(std::filesystem::exists(match_profile::path(dir)));
    EXPECT_EQ(read_file(dir / aside), text);
    aside = "match_profile.json.unreadable.2";
  }
}

TEST_F(MatchProfileTest, ValueOfTheWrongKindKeepsItsDefault) {
  write(R"({"scale": "big", "scale_search": [1.0, "x"], "thresholds": {"a.png": 0.7, "b.png": "high"}})");
  CaptureStdout();
  const match_profile::Profile p = match_profile::load(dir);
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(p.scale, 1.0);
  EXPECT_EQ(p.scale_search, match_profile::default_profile().scale_search);
  EXPECT_EQ(p.thresholds, (std::vector<std::pair<std::string, double>>{{"a.png", 0.7}}));
  EXPECT_THAT(out, HasSubstr("WARNING: ignoring 'scale' in "));
  EXPECT_THAT(out, HasSubstr("WARNING: ignoring 'thresholds.b.png' in "));
}

TEST_F(MatchProfileTest, SaveThenLoadGivesTheSameProfile) {
  match_profile::Profile p;
  p.scale = 1.25;
  p.scale_search = {1.0, 0.9};
  p.edge_fallback_below = 0.6;
  p.thresholds = {{"cancel.png", 0.9}, {"home.png", 0.8}};
  const auto written = match_profile::save(p, dir / "sub");
  EXPECT_EQ(written, dir / "sub" / "match_profile.json");
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "match_profile.json.tmp"));
  EXPECT_EQ(match_profile::load(dir / "sub"), p);
  EXPECT_EQ(*read_file(written),
            "{\n  \"scale\": 1.25,\n  \"scale_search\": [\n    1.0,\n    0.9\n  ],\n"
            "  \"edge_fallback_below\": 0.6,\n  \"thresholds\": {\n    \"cancel.png\": 0.9,\n"
            "    \"home.png\": 0.8\n  }\n}");
}

}  // namespace
}  // namespace coinwick::test
