#include "screen/input_settings.h"

#include <fstream>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "screen/ocr_engine.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

class InputSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::fresh_temp_dir("coinwick-input-settings");
    config = dir / "config.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(config) << text; }
  void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }

  std::filesystem::path dir;
  std::filesystem::path config;
};

TEST_F(InputSettingsTest, UnreadableFilesGiveEveryDefault) {
  for (const char* text : {"", "[1, 2]", "{not json", "\"text\""}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(configured_speed(config), 0.4);
    EXPECT_EQ(configured_human(config), HumanInput{});
    EXPECT_EQ(configured_interact_key(config, [](std::string_view) { FAIL(); }), "f");
    EXPECT_EQ(configured_tesseract_cmd(config), std::nullopt);
  }
  std::filesystem::remove(config);
  EXPECT_EQ(configured_speed(config), 0.4);
}

TEST_F(InputSettingsTest, SpeedIsCoercedAndClamped) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"5", 2.0},       {"0", 0.1},      {"\"1.5\"", 1.5}, {"\"fast\"", 0.4},
      {"null", 0.4},    {"true", 1.0},   {"false", 0.1},   {"[1]", 0.4},
      {"0.25", 0.25},   {"{}", 0.4},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    write("{\"action_speed\": " + value + "}");
    EXPECT_DOUBLE_EQ(configured_speed(config), expected);
  }
}

TEST_F(InputSettingsTest, HumanInputIsCoercedAndClamped) {
  const std::vector<std::pair<std::string, HumanInput>> cases = {
      {"{\"mouse_speed\": 10}", {true, 4.0, 0.04}},
      {"{\"hesitate_chance\": -1}", {true, 1.0, 0.0}},
      {"{\"mouse_speed\": \"x\", \"hesitate_chance\": 0.2}", {true, 1.0, 0.04}},
      {"{\"enabled\": \"false\"}", {true, 1.0, 0.04}},
      {"{\"enabled\": 0}", {false, 1.0, 0.04}},
      {"{\"enabled\": false, \"mouse_speed\": 0.1, \"other\": 3}", {false, 0.3, 0.04}},
      {"[]", {true, 1.0, 0.04}},
      {"\"off\"", {true, 1.0, 0.04}},
      {"null", {true, 1.0, 0.04}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    write("{\"human_input\": " + value + "}");
    EXPECT_EQ(configured_human(config), expected);
  }
}

TEST_F(InputSettingsTest, InteractKeyIsTrimmedLowerCasedAndChecked) {
  struct Case {
    std::string value;
    std::string key;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"\" E \"", "e", ""},
      {"\"F12\"", "f12", ""},
      {"\"Escape\"", "f", "WARNING: interact_key 'escape' is not a key the bot can press; using F."},
      {"\"\"", "f", ""},
      {"\"   \"", "f", "WARNING: interact_key '' is not a key the bot can press; using F."},
      {"null", "f", ""},
      {"0", "f", ""},
      {"5", "5", ""},
      {"\"numlock\"", "f", "WARNING: interact_key 'numlock' is not a key the bot can press; using F."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    write("{\"interact_key\": " + c.value + "}");
    std::string printed;
    EXPECT_EQ(configured_interact_key(config, [&](std::string_view s) { printed += std::string(s); }), c.key);
    EXPECT_EQ(printed, c.warning);
  }
}

TEST_F(InputSettingsTest, AnInteractKeyThatIsAHotkeyFallsBackToF) {
  // The hotkey poll would take the bot's own press for the user's stop.
  struct Case {
    const char* doc;
    std::string key;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {.doc = R"({"interact_key": "pageup", "hotkeys": {"start": "F8", "pause": "F6", "stop": "Page Up"}})",
       .key = "f",
       .warning = "WARNING: interact_key 'pageup' is the stop hotkey (Page Up); using F."},
      {.doc = R"({"interact_key": "F7"})", .key = "f", .warning = "WARNING: interact_key 'f7' is the stop hotkey (F7); using F."},
      {.doc = R"({"interact_key": "pageup", "hotkeys": {"start": "F8", "pause": "F6", "stop": "Page Down"}})",
       .key = "pageup",
       .warning = ""},
      // The short names are the same keys.
      {.doc = R"({"interact_key": "pgup", "hotkeys": {"start": "F8", "pause": "F6", "stop": "Page Up"}})",
       .key = "f",
       .warning = "WARNING: interact_key 'pgup' is the stop hotkey (Page Up); using F."},
      {.doc = R"({"interact_key": "PgDn", "hotkeys": {"start": "Page Down", "pause": "F6", "stop": "F7"}})",
       .key = "f",
       .warning = "WARNING: interact_key 'pgdn' is the start hotkey (Page Down); using F."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    write(c.doc);
    std::string printed;
    EXPECT_EQ(configured_interact_key(config, [&](std::string_view s) { printed += std::string(s); }), c.key);
    EXPECT_EQ(printed, c.warning);
  }
}

TEST_F(InputSettingsTest, ReapplyChangesValuesInPlace) {
  InputSettings settings;
  InputSettings* same = &settings;
  write(R"({"action_speed": 1.2, "human_input": {"enabled": false}, "interact_key": "G", "tesseract_cmd": "/opt/t/tess"})");
  const std::string before = tesseract_command();
  settings.reapply(config);
  EXPECT_EQ(same->pause_scale(), 1.2);
  EXPECT_FALSE(same->human().enabled);
  EXPECT_EQ(same->interact_key(), "g");
  EXPECT_EQ(tesseract_command(), "/opt/t/tess");
  // A removed tesseract_cmd keeps the command in force.
  write(R"({"action_speed": 0.5})");
  settings.reapply(config);
  EXPECT_EQ(tesseract_command(), "/opt/t/tess");
  EXPECT_TRUE(same->human().enabled);
  set_tesseract_command(before);
}

TEST_F(InputSettingsTest, EngineSearchOrder) {
  const std::string before = tesseract_command();
  std::map<std::string, std::string> env;
  std::vector<std::string> printed;
  TesseractSearch search;
  search.program_folder = dir / "prog";
  search.config_path = config;
  search.get_env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  search.set_env = [&](const std::string& name, const std::string& value) { env[name] = value; };
  search.print = [&](std::string_view s) { printed.emplace_back(s); };

  // A configured path wins, checked or not.
  write(R"({"tesseract_cmd": "/nowhere/tesseract"})");
  EXPECT_EQ(find_tesseract(search), "/nowhere/tesseract");
  EXPECT_EQ(tesseract_command(), "/nowhere/tesseract");
  EXPECT_FALSE(env.count("TESSDATA_PREFIX"));

  // Empty setting: search; nothing anywhere, not on PATH either: warning.
  write(R"({"tesseract_cmd": ""})");
  env["PATH"] = (dir / "bin").string();
  EXPECT_EQ(find_tesseract(search), "tesseract");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0],
            "WARNING: Tesseract executable not found in the usual install paths or on PATH. Set 'tesseract_cmd' in "
            "config.json.");

  // On PATH: no warning.
  printed.clear();
  touch(dir / "bin" / "tesseract");
  std::filesystem::permissions(dir / "bin" / "tesseract", std::filesystem::perms::owner_all);
  EXPECT_EQ(find_tesseract(search), "tesseract");
  EXPECT_TRUE(printed.empty());

  // The per-user install place, expanded from LOCALAPPDATA: no data folder set.
  env["LOCALAPPDATA"] = (dir / "local").string();
  const std::filesystem::path user = (dir / "local").string() + "\\Programs\\Tesseract-OCR\\tesseract.exe";
  touch(user);
  EXPECT_EQ(find_tesseract(search), user.string());
  EXPECT_FALSE(env.count("TESSDATA_PREFIX"));

  // The bundled engine comes first and brings its data folder, replacing any.
  env["TESSDATA_PREFIX"] = "/old";
  touch(dir / "prog" / "tesseract" / "tesseract.exe");
  EXPECT_EQ(find_tesseract(search), (dir / "prog" / "tesseract" / "tesseract.exe").string());
  EXPECT_EQ(env["TESSDATA_PREFIX"], (dir / "prog" / "tesseract" / "tessdata").string());
  set_tesseract_command(before);
}

TEST_F(InputSettingsTest, BundledEnginesDataFolderReachesTheEngineNotThisProcess) {
  const std::string before = tesseract_command();
  ::unsetenv("TESSDATA_PREFIX");
  set_tessdata_prefix(std::nullopt);
  // A stand-in engine that answers --version with the data folder it was given.
  const auto engine = dir / "prog" / "tesseract" / "tesseract";
  std::filesystem::create_directories(engine.parent_path());
  std::ofstream(engine) << "#!/bin/sh\necho \"tesseract ${TESSDATA_PREFIX:-none}\"\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);

  TesseractSearch search;
  search.program_folder = dir / "prog";
  search.config_path = config;
  search.print = [](std::string_view) {};
  EXPECT_EQ(find_tesseract(search), engine.string());

  const std::string data = (dir / "prog" / "tesseract" / "tessdata").string();
  EXPECT_EQ(tessdata_prefix(), data);
  EXPECT_EQ(std::getenv("TESSDATA_PREFIX"), nullptr) << "set in the process environment";
  EXPECT_EQ(make_program_ocr_engine(engine.string())->version(), data);

  set_tessdata_prefix(std::nullopt);
  EXPECT_EQ(make_program_ocr_engine(engine.string())->version(), "none");
  set_tesseract_command(before);
}

}  // namespace
}  // namespace coinwick::test
