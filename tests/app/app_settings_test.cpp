#include "app/app_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "app/app_paths.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

using namespace coinwick::app_settings;

namespace fs = std::filesystem;

using test::mode_of;
using test::slurp;
using test::spit;

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::fresh_temp_dir("cw_app_settings");
    app_paths::set_project_root(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_config(std::string_view text) { spit(config_path(), text); }
  Json config() { return parse_json(slurp(config_path())); }

  fs::path root_;
};

TEST(AppPathsTest, ProgramFolderIsTheExecutablesFolderWhateverTheWorkingFolder) {
  EXPECT_EQ(app_paths::folder_of_executable("/opt/coinwick/build/../bin/coinwick"),
            fs::path("/opt/coinwick/bin"));
  EXPECT_EQ(app_paths::folder_of_executable("bin/coinwick"), fs::current_path() / "bin");

  auto old = app_paths::project_root();
  app_paths::init_project_root("/srv/cw/coinwick");
  EXPECT_EQ(app_paths::project_root(), fs::path("/srv/cw"));
  EXPECT_EQ(config_path(), fs::path("/srv/cw/config.json"));
  EXPECT_EQ(app_paths::logs_dir(), fs::path("/srv/cw/data/logs"));
  EXPECT_EQ(app_paths::tesseract_dir(), fs::path("/srv/cw/tesseract"));
  app_paths::set_project_root(old);
}

TEST_F(AppSettingsTest, NoConfigFileLoadsEmptyAndSaveBasicCreatesItPrivately) {
  EXPECT_EQ(load(), Json::object());
  EXPECT_FALSE(advanced_enabled());
  save_basic("api_key", "K3Y");
  EXPECT_EQ(slurp(config_path()), "{\n  \"api_key\": \"K3Y\"\n}");
  // The file holds the API key: owner only.
  EXPECT_EQ(mode_of(config_path()), 0600u);
}

TEST_F(AppSettingsTest, AdvancedEnabledIsTheTruthOfTheStoredValue) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{R"({"advanced_settings": 1})", true},
                                         {R"({"advanced_settings": "false"})", true},
                                         {R"({"advanced_settings": true})", true},
                                         {R"({"advanced_settings": 0})", false},
                                         {R"({"advanced_settings": null})", false},
                                         {R"({"advanced_settings": ""})", false},
                                         {R"({"other": true})", false},
                                         {R"([1, 2])", false}}) {
    write_config(c.text);
    EXPECT_EQ(advanced_enabled(), c.expected) << c.text;
  }
  write_config("[1, 2]");
  EXPECT_EQ(load(), Json::object());
}

TEST_F(AppSettingsTest, SaveBasicWritesTheSettingsLayoutKeepingOrderAndNumberKinds) {
  spit(config_path(), slurp(COINWICK_TEST_DATA "/settings_input.json"));
  save_basic("character_name", "Zo\xc3\xab");
  save_basic("interact_key", "G");
  EXPECT_EQ(slurp(config_path()), slurp(COINWICK_TEST_DATA "/settings_after_save_basic.json"));
}

TEST_F(AppSettingsTest, SaveBasicRefusesKeysThatAreNotBasic) {
  write_config(R"({"api_key": "K"})");
  try {
    save_basic("action_speed", 1.0);
    FAIL() << "no KeyError";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.key, "action_speed");
  }
  EXPECT_EQ(slurp(config_path()), R"({"api_key": "K"})");
}

// A save over a file that cannot be read would keep only the saved key.
TEST_F(AppSettingsTest, UnreadableConfigIsNeverOverwritten) {
  const std::vector<std::string> unreadable = {
      "{\"api_key\": \"SECRET-KEY-123\", \"gold_reserve\": 5,,}",
      "\xEF\xBB\xBF{\"api_key\": \"SECRET-KEY-123\"}",
      "[{\"api_key\": \"SECRET-KEY-123\"}]",
      "{\"api_key\": \"SECRET-KEY-123\n",
      "",
  };
  for (const auto& text : unreadable) {
    write_config(text);
    try {
      save_basic("gold_reserve", 30);
      ADD_FAILURE() << "saved over: " << text;
    } catch (const UnreadableConfigError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("config.json could not be read"), std::string::npos) << message;
      EXPECT_EQ(message.find("SECRET-KEY-123"), std::string::npos) << message;
    }
    for (bool on : {true, false}) {
      auto error = set_advanced(on);
      ASSERT_TRUE(error.has_value()) << text;
      EXPECT_EQ(error->rfind("config.json could not be saved (", 0), 0u) << *error;
      EXPECT_EQ(error->find("SECRET-KEY-123"), std::string::npos) << *error;
    }
    EXPECT_EQ(slurp(config_path()), text);
    EXPECT_FALSE(fs::exists(advanced_path()));
  }
}

TEST_F(AppSettingsTest, UnreadableReasonNamesTheFaultWithoutQuotingTheFile) {
  struct Case {
    std::string name;
    std::optional<std::string> text = std::nullopt;  // nullopt: config.json is a folder
    std::optional<std::string> reason = std::nullopt;  // a part of it; nullopt: readable
  };
  const std::vector<Case> cases = {
      {.name = "object", .text = R"({"api_key": "SECRET-KEY-123"})"},
      {.name = "bad syntax", .text = "{\"api_key\": \"SECRET-KEY-123\", ,}", .reason = "line 1"},
      {.name = "byte-order mark", .text = "\xEF\xBB\xBF{\"api_key\": \"SECRET-KEY-123\"}", .reason = "byte-order mark"},
      {.name = "list", .text = "[\"SECRET-KEY-123\"]", .reason = "does not hold a JSON object"},
      {.name = "empty", .text = "", .reason = "line 1 column 1"},
      {.name = "folder", .reason = "Is a directory"},
  };
  EXPECT_EQ(unreadable_reason(), std::nullopt) << "no file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_path());
    if (c.text) {
      write_config(*c.text);
    } else {
      fs::create_directory(config_path());
    }
    const auto reason = unreadable_reason();
    ASSERT_EQ(reason.has_value(), c.reason.has_value()) << reason.value_or("");
    if (!reason) continue;
    EXPECT_NE(reason->find(*c.reason), std::string::npos) << *reason;
    EXPECT_EQ(reason->find("SECRET-KEY-123"), std::string::npos) << *reason;
  }
}

TEST_F(AppSettingsTest, AKeyFileOthersCanReadIsNarrowedToItsOwner) {
  EXPECT_EQ(narrow_config_mode(), std::nullopt) << "no file";
  write_config(R"({"api_key": "K"})");
  for (unsigned mode : {0644u, 0640u, 0604u, 0666u}) {
    ::chmod(config_path().c_str(), mode);
    const auto line = narrow_config_mode();
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(fmt::format("(mode {:04o}); it is now 0600", mode)), std::string::npos) << *line;
    EXPECT_EQ(mode_of(config_path()), 0600u);
  }
  // Already private: nothing to say.
  EXPECT_EQ(narrow_config_mode(), std::nullopt);
  ::chmod(config_path().c_str(), 0400);
  EXPECT_EQ(narrow_config_mode(), std::nullopt);
  EXPECT_EQ(mode_of(config_path()), 0400u);
}

TEST_F(AppSettingsTest, SwitchingOffWithoutDefaultsChangesNothing) {
  write_config(R"({"advanced_settings": true, "profit": {"min_roi": 0.3}})");
  auto error = set_advanced(false);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("the default settings could not be read (", 0), 0u) << *error;
  EXPECT_EQ(error->back(), ')');
  EXPECT_EQ(slurp(config_path()), R"({"advanced_settings": true, "profit": {"min_roi": 0.3}})");
  EXPECT_FALSE(fs::exists(advanced_path()));

  // A byte-order mark makes the defaults unreadable too.
  spit(defaults_path(), "\xEF\xBB\xBF{}");
  ASSERT_TRUE(set_advanced(false).has_value());
}

TEST_F(AppSettingsTest, SwitchingOffParksTheUserValuesAndInstallsDefaults) {
  spit(defaults_path(), R"({"api_key": "default-key", "profit": {"min_roi": 0.45}, "breaks": {}})");
  write_config(R"({"profit": {"min_roi": 0.3, "x": 20.0}, "api_key": "K", "advanced_settings": true,
                   "turnover": {"min_demand": 7}, "gold_reserve": 20})");
  ASSERT_FALSE(set_advanced(false).has_value());
  EXPECT_EQ(slurp(advanced_path()),
            "{\n  \"profit\": {\n    \"min_roi\": 0.3,\n    \"x\": 20.0\n  },\n"
            "  \"turnover\": {\n    \"min_demand\": 7\n  }\n}");
  // Defaults' non-basic members, then the basics in BASIC_KEYS order.
  EXPECT_EQ(config().dump(),
            R"({"profit":{"min_roi":0.45},"breaks":{},"api_key":"K","advanced_settings":false,"gold_reserve":20})");
  EXPECT_EQ(mode_of(advanced_path()), 0600u);

  // Off again: the parked values stay, and a value written by hand since
  // (it differs from the defaults) is parked beside them, not lost.
  write_config(R"({"advanced_settings": false, "profit": {"min_roi": 0.9}, "api_key": "K"})");
  std::string note;
  ASSERT_FALSE(set_advanced(false, &note).has_value());
  EXPECT_EQ(parse_json(slurp(advanced_path())).dump(), R"({"profit":{"min_roi":0.9,"x":20.0},"turnover":{"min_demand":7}})");
  EXPECT_EQ(config().dump(), R"({"profit":{"min_roi":0.45},"breaks":{},"api_key":"K","advanced_settings":false})");
  EXPECT_EQ(note,
            "Parked in config.advanced.json (back when switched on): profit.min_roi. Changed: profit.min_roi, breaks; "
            "the previous file is kept as config.json.prev.");
  // Off once more, nothing written by hand: the parked values stay as they are.
  const std::string parked = slurp(advanced_path());
  ASSERT_FALSE(set_advanced(false).has_value());
  EXPECT_EQ(slurp(advanced_path()), parked);
}

TEST_F(AppSettingsTest, SwitchingOnRestoresParkedOrKeepsCurrentSettings) {
  // Nothing parked: the settings in use become the user's own; the flag,
  // absent before, goes last.
  write_config(R"({"profit": {"min_roi": 0.3}, "api_key": "K"})");
  ASSERT_FALSE(set_advanced(true).has_value());
  EXPECT_EQ(config().dump(), R"({"profit":{"min_roi":0.3},"api_key":"K","advanced_settings":true})");

  // A parked file that is no object holds nothing: only the basics remain.
  write_config(R"({"profit": {"min_roi": 0.3}, "api_key": "K", "advanced_settings": false})");
  spit(advanced_path(), "[]");
  ASSERT_FALSE(set_advanced(true).has_value());
  EXPECT_EQ(config().dump(), R"({"api_key":"K","advanced_settings":true})");

  // A parked file with a byte-order mark cannot be read: current settings kept.
  write_config(R"({"profit": {"min_roi": 0.3}})");
  spit(advanced_path(), "\xEF\xBB\xBF{\"profit\": {}}");
  ASSERT_FALSE(set_advanced(true).has_value());
  EXPECT_EQ(config().dump(), R"({"profit":{"min_roi":0.3},"advanced_settings":true})");
}

// Values written into config.json by hand while the defaults were in use are
// the user's newest: switching on keeps them over the parked ones, keeps a
// copy of the file it replaces and names what changed.
TEST_F(AppSettingsTest, SwitchingOnKeepsValuesWrittenByHandWhileOff) {
  spit(defaults_path(), R"({"order_budget_gold": 4, "profit": {"min_roi": 0.6, "price_buffer": 0.05}})");
  spit(advanced_path(), R"({"order_budget_gold": 6, "profit": {"min_roi": 0.3, "price_buffer": 0.1}})");
  write_config(R"({"api_key": "K", "order_budget_gold": 2, "profit": {"min_roi": 0.9, "price_buffer": 0.05},
                   "advanced_settings": false})");
  const std::string before = slurp(config_path());
  std::string note;
  ASSERT_FALSE(set_advanced(true, &note).has_value());
  EXPECT_EQ(config().dump(),
            R"({"order_budget_gold":2,"profit":{"min_roi":0.9,"price_buffer":0.1},"api_key":"K","advanced_settings":true})");
  EXPECT_EQ(slurp(backup_path()), before);
  EXPECT_EQ(mode_of(backup_path()), 0600u);
  EXPECT_EQ(note,
            "Kept as written in config.json: order_budget_gold, profit.min_roi. Changed: profit.price_buffer; the "
            "previous file is kept as config.json.prev.");
}

TEST_F(AppSettingsTest, AbsentBasicKeyStaysAbsentAfterSwitchingOff) {
  spit(defaults_path(), R"({"character_name": "from-defaults", "profit": {}})");
  write_config(R"({"advanced_settings": false})");
  ASSERT_FALSE(set_advanced(false).has_value());
  EXPECT_EQ(config().dump(), R"({"profit":{},"advanced_settings":false})");
}

TEST_F(AppSettingsTest, AdvancedRoundTripLosesNoValue) {
  spit(defaults_path(), R"({"profit": {"min_roi": 0.45, "price_buffer": 0.05}, "breaks": {"short_min_seconds": 10}})");
  write_config(R"({"api_key": "K", "profit": {"min_roi": 0.45, "price_buffer": 0.05}})");

  ASSERT_FALSE(set_advanced(true).has_value());
  // The user edits advanced and basic values (order and number kinds matter).
  Json edited = config();
  edited["profit"]["min_roi"] = 0.5;
  edited["profit"]["price_buffer"] = 1.0;
  edited["turnover"] = {{"min_demand", 700}, {"max_imbalance", 12.0}};
  write_json_file(config_path(), edited, JsonStyle::indent2_ascii());
  std::vector<std::pair<std::string, Json>> advanced_members;
  for (const auto& [key, value] : edited.items()) {
    if (!is_basic_key(key)) advanced_members.emplace_back(key, value);
  }

  // Switching on again while on (a stale switch) keeps the edits rather than
  // restoring older parked values.
  spit(advanced_path(), R"({"profit": {"min_roi": 0.1}})");
  ASSERT_FALSE(set_advanced(true).has_value());

  ASSERT_FALSE(set_advanced(false).has_value());
  save_basic("gold_reserve", 35);
  ASSERT_FALSE(set_advanced(true).has_value());

  Json restored = config();
  Json expected = Json::object();
  for (const auto& [key, value] : advanced_members) expected[key] = value;
  expected["api_key"] = "K";
  expected["advanced_settings"] = true;
  expected["gold_reserve"] = 35;
  EXPECT_EQ(dump_json(restored), dump_json(expected));
  EXPECT_TRUE(restored["profit"]["price_buffer"].is_number_float());
}

}  // namespace
}  // namespace coinwick::test
