#include "gui/settings_model.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::settings {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::slurp;
using test::spit;

const Field& schema_field(const KeyPath& path) {
  for (const Field* f : all_fields()) {
    if (f->path == path) return *f;
  }
  throw std::out_of_range("no field " + path.back());
}

// Values are compared as written, so 20 and 20.0 differ.
std::string text_of(const Json& value) { return dump_json(value); }

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_temp_dir("cw_settings_model");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// ------------------------------------------------------------ key paths

TEST(KeyPathTest, AbsentDiffersFromStoredNull) {
  Json cfg = parse_json(R"({"breaks": null, "anti_afk": {"idle_min_seconds": 200}, "lists": [{"a": 1}]})");
  const Json* breaks = get_path(cfg, {"breaks"});
  ASSERT_NE(breaks, nullptr);
  EXPECT_TRUE(breaks->is_null());
  EXPECT_EQ(get_path(cfg, {"breaks", "short_min_seconds"}), nullptr);
  EXPECT_EQ(get_path(cfg, {"breaks", "short_min_seconds"}, 10), Json(10));
  EXPECT_EQ(get_path(cfg, {"nothing"}), nullptr);
  EXPECT_EQ(get_path(cfg, {"lists", "a"}), nullptr);  // lists are never entered
  EXPECT_EQ(get_path(cfg, {}), &cfg);
  // The stored value itself, not a copy.
  EXPECT_EQ(get_path(cfg, {"anti_afk", "idle_min_seconds"}), &cfg["anti_afk"]["idle_min_seconds"]);
}

TEST(KeyPathTest, SetPathReplacesNonObjectsAndAppendsNewKeys) {
  Json cfg = parse_json(R"({"breaks": 5, "profit": {"min_roi": 0.4, "price_buffer": 0.05}})");
  set_path(cfg, {"breaks", "short_min_seconds"}, 30);
  set_path(cfg, {"profit", "min_roi"}, 0.5);
  set_path(cfg, {"flip_tiers", "quick", "min_roi"}, 0.25);
  EXPECT_EQ(text_of(cfg),
            R"({"breaks": {"short_min_seconds": 30}, "profit": {"min_roi": 0.5, "price_buffer": 0.05}, )"
            R"("flip_tiers": {"quick": {"min_roi": 0.25}}})");
}

TEST(KeyPathTest, DelPathRemovesOnlyTheLastKey) {
  Json cfg = parse_json(R"({"anti_afk": {"idle_min_seconds": 200}, "x": 1})");
  del_path(cfg, {"anti_afk", "idle_min_seconds"});
  del_path(cfg, {"anti_afk", "absent"});
  del_path(cfg, {"breaks", "short_min_seconds"});
  del_path(cfg, {"x", "y"});
  EXPECT_EQ(text_of(cfg), R"({"anti_afk": {}, "x": 1})");
  del_path(cfg, {"x"});
  EXPECT_EQ(text_of(cfg), R"({"anti_afk": {}})");
}

// ------------------------------------------------------------ load

TEST_F(TempFolder, LoadConfigFailsByKind) {
  auto path = dir_ / "config.json";
  for (const char* text : {"[1, 2]", "5", "\"text\""}) {
    spit(path, text);
    try {
      load_config(path);
      ADD_FAILURE() << text;
    } catch (const ParseError& e) {
      EXPECT_STREQ(e.what(), "config.json does not hold a JSON object");
    }
  }
  for (const char* text : {"", "{\"a\": 1,}", "\xEF\xBB\xBF{}", "{\"s\": \"\xFF\"}"}) {
    spit(path, text);
    EXPECT_THROW(load_config(path), JsonParseError) << text;
  }
  EXPECT_THROW(load_config(dir_ / "missing.json"), IoError);
  spit(path, R"({"b": 1, "a": 2.0})");
  EXPECT_EQ(text_of(load_config(path)), R"({"b": 1, "a": 2.0})");
}

// ------------------------------------------------------------ extra fields

TEST(ExtraFieldsTest, ListsValuesNoFieldDescribesInDocumentOrder) {
  Json only_schema = parse_json(R"({"gold_reserve": 20, "profit": {"min_roi": 0.45}, "show_settings_at_start": false})");
  EXPECT_TRUE(extra_fields(only_schema).empty());

  Json cfg = parse_json(R"({
    "hotkeys": {"start": "F8", "pause": "F6", "stop": "F7"},
    "advanced_settings": false,
    "flags": {"on": true, "count": 1, "ratio": 1.0, "links": ["a"], "none": [], "mixed": [1],
              "null": null, "obj": {}, "name": "x"},
    "breaks": 5
  })");
  std::vector<std::string> listed;
  for (const Field& f : extra_fields(cfg)) {
    listed.push_back(f.label + ":" + f.kind + "=" + dump_json(f.default_));
    EXPECT_TRUE(f.help.empty());
    EXPECT_FALSE(f.optional || f.lo || f.hi || f.choices || f.width);
  }
  // advanced_settings stays off the form: only the control panel's switch,
  // which parks and restores the advanced values, may turn it.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "hotkeys > start:str=\"F8\"", "hotkeys > pause:str=\"F6\"",
                        "hotkeys > stop:str=\"F7\"", "flags > on:bool=true", "flags > count:int=1",
                        "flags > ratio:float=1.0", "flags > links:list=[\"a\"]", "flags > none:list=[]",
                        "flags > name:str=\"x\"", "breaks:int=5"}));
  EXPECT_EQ(extra_fields(cfg).front().path, (KeyPath{"hotkeys", "start"}));
  // The schema's fields under the plain "breaks" value show their defaults.
  EXPECT_EQ(std::get<std::string>(display_value(schema_field({"breaks", "short_min_seconds"}), cfg)), "10");
}

// ------------------------------------------------------------ display

TEST(DisplayValueTest, ShowsWhatTheInputHolds) {
  struct Case {
    std::string kind;
    const char* stored;  // nullptr: absent
    Json default_;
    DisplayValue expected;
  };
  const std::vector<Case> cases = {
      {"bool", nullptr, true, true},
      {"bool", "null", true, false},
      {"bool", "\"no\"", false, true},
      {"str", "null", "d", std::string("")},
      {"int", "null", 1, std::string("")},
      {"float", "null", 1.0, std::string("")},
      {"list", R"(["a", "b"])", Json::array(), std::string("a, b")},
      {"list", nullptr, nullptr, std::string("")},
      {"list", "0", nullptr, std::string("")},
      {"float", "2.0", 1.0, std::string("2")},
      {"float", "2", 1.0, std::string("2")},
      {"float", "-0.0", 1.0, std::string("0")},
      {"float", "0.35", 1.0, std::string("0.35")},
      {"float", "0.00001", 1.0, std::string("1e-05")},
      {"float", "0.000025", 1.0, std::string("2.5e-05")},
      {"float", "0.0001", 1.0, std::string("0.0001")},
      {"float", "1e16", 1.0, std::string("10000000000000000")},
      {"int", "2.0", 1, std::string("2.0")},
      {"int", "1e16", 1, std::string("1e+16")},
      {"int", "-7", 1, std::string("-7")},
      {"str", "true", "", std::string("True")},
      {"secret", "\"K3Y\"", "", std::string("K3Y")},
      {"float", nullptr, 0.4, std::string("0.4")},
  };
  for (const Case& c : cases) {
    Field field{.path = {"s", "v"}, .label = "V", .kind = c.kind, .default_ = c.default_};
    Json cfg = Json::object();
    if (c.stored) set_path(cfg, field.path, parse_json(c.stored));
    EXPECT_EQ(display_value(field, cfg), c.expected) << c.kind << " " << (c.stored ? c.stored : "absent");
  }
}

// ------------------------------------------------------------ parse_value

struct ParseCase {
  const Field* field;
  Json raw;
  const char* expected;  // the stored value as JSON text, or "!message"
};

void check_parse(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    std::string got;
    try {
      got = dump_json(parse_value(*c.field, c.raw));
    } catch (const ValidationError& e) {
      got = std::string("!") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.field->kind << " " << c.field->label << " input " << dump_json(c.raw);
  }
}

TEST(ParseValueTest, NumbersPerKind) {
  const Field number{.path = {"f"}, .label = "F", .kind = "float"};
  const Field whole{.path = {"i"}, .label = "I", .kind = "int", .lo = 0};
  const Field million{.path = {"m"}, .label = "M", .kind = "int", .lo = 1, .hi = 1e6};
  check_parse({
      {&number, "20", "20"},
      {&number, "20.0", "20.0"},
      {&number, "2e1", "20.0"},
      {&number, "2E1", "20.0"},
      {&number, "1_000", "1000"},
      {&number, "-0", "0"},
      {&number, " 0.5 ", "0.5"},
      {&number, "\xC2\xA0" "0.5\xE3\x80\x80", "0.5"},  // no-break and ideographic spaces
      {&number, ".5", "0.5"},
      {&number, "5.", "5.0"},
      {&number, "+1e-05", "1e-05"},
      {&number, "\xEF\xBC\x91\xEF\xBC\x92", "12"},  // full-width digits
      {&number, "9007199254740993", "9007199254740992"},
      {&number, "99999999999999999999", "1e+20"},  // whole but beyond int64: stays a float
      {&number, "1e-400", "0.0"},
      {&number, "-1e-400", "-0.0"},
      {&number, "0,5", "!must be a number"},
      {&number, "1 000", "!must be a number"},
      {&number, "1__0", "!must be a number"},
      {&number, "_1", "!must be a number"},
      {&number, "1e999", "!must be a number"},
      {&number, "-1e999", "!must be a number"},
      {&number, "inf", "!must be a number"},
      {&number, "-Infinity", "!must be a number"},
      {&number, "nan", "!must be a number"},
      {&number, "0x10", "!must be a number"},
      {&number, "", "!needs a value"},
      {&number, "   ", "!needs a value"},
      {&whole, "+7", "7"},
      {&whole, "007", "7"},
      {&whole, "1_000", "1000"},
      {&whole, "\xD9\xA3", "3"},  // Arabic-Indic three
      {&whole, "9223372036854775807", "9223372036854775807"},
      {&whole, "1.5", "!must be a whole number"},
      {&whole, "1e3", "!must be a whole number"},
      {&whole, "1 000", "!must be a whole number"},
      {&whole, "1e999", "!must be a whole number"},
      {&whole, "", "!needs a value"},
      {&whole, "-1", "!must be at least 0"},
      {&whole, "99999999999999999999", "!must be at most 9.22337e+18"},
      {&whole, "-99999999999999999999", "!must be at least 0"},
      {&million, "99999999999999999999", "!must be at most 1e+06"},
      {&million, "1000001", "!must be at most 1e+06"},
  });
}

TEST(ParseValueTest, TwentyThousandDigitValuesDoNotExhaustTheStack) {
  const Field number{.path = {"f"}, .label = "F", .kind = "float"};
  const Field whole{.path = {"i"}, .label = "I", .kind = "int", .lo = 0};
  const std::string digits(20000, '1');
  const std::string grouped = [] {
    std::string text = "1";
    for (int i = 0; i < 10000; ++i) text += "_1";
    return text;
  }();
  check_parse({
      {&number, digits, "!must be a number"},
      {&number, "0." + digits, "0.1111111111111111"},
      {&number, "-." + digits + "e-5", "-1.111111111111111e-06"},
      {&number, grouped, "!must be a number"},
      {&number, digits + "x", "!must be a number"},
      {&whole, digits, "!must be at most 9.22337e+18"},
      {&whole, grouped, "!must be at most 9.22337e+18"},
      {&whole, digits + ".5", "!must be a whole number"},
  });
}

TEST(ParseValueTest, BoundsAreInclusiveAndShownShort) {
  const Field& speed = schema_field({"action_speed"});
  const Field& budget = schema_field({"order_budget_gold"});
  const Field& count = schema_field({"top_earners", "count"});
  const Field& advantage = schema_field({"rebalance", "advantage"});
  check_parse({
      {&speed, "0.05", "!must be at least 0.1"},
      {&speed, "0.1", "0.1"},
      {&speed, "2", "2"},
      {&speed, "2.0", "2.0"},
      {&speed, "2.5", "!must be at most 2"},
      {&speed, "3", "!must be at most 2"},
      {&budget, "0", "!must be at least 0.01"},
      {&budget, "0.01", "0.01"},
      {&count, "0", "!must be at least 1"},
      {&count, "1", "1"},
      {&count, "50", "50"},
      {&count, "51", "!must be at most 50"},
      {&advantage, "1.0", "!must be at least 1.1"},
      {&advantage, "1.1", "1.1"},
  });
}

TEST(ParseValueTest, TextChoiceListAndSwitch) {
  const Field& source = schema_field({"item_source"});
  const Field& links = schema_field({"gw2bltc_lists"});
  const Field& name = schema_field({"character_name"});
  const Field& key = schema_field({"api_key"});
  const Field& enabled = schema_field({"rebalance", "enabled"});
  check_parse({
      {&name, "  Zo\xC3\xAB  ", "\"Zo\\u00eb\""},
      {&name, "   ", "\"\""},
      {&key, " K3Y ", "\"K3Y\""},
      {&source, "lists", "\"lists\""},
      {&source, "Lists", "!must be one of: gw2tp, lists, both"},
      {&source, "", "!must be one of: gw2tp, lists, both"},
      {&links, " a , ,b,", "[\"a\", \"b\"]"},
      {&links, "  ", "[]"},
      {&enabled, true, "true"},
      {&enabled, false, "false"},
      {&enabled, nullptr, "false"},
      {&enabled, "", "false"},
      {&enabled, "false", "true"},
  });
}

// ------------------------------------------------------------ apply

TEST(ApplyValuesTest, OptionalFieldsStayAbsentAtTheirDefault) {
  const Field& wait = schema_field({"game_wait_minutes"});          // optional, default 15
  const Field& reserve = schema_field({"gold_reserve"});            // not optional, default 20
  const Field& name = schema_field({"character_name"});             // optional "str"
  const Field& interact = schema_field({"interact_key"});           // optional "str"
  const Field& key = schema_field({"api_key"});                     // "secret", not optional
  const Field& short_min = schema_field({"breaks", "short_min_seconds"});

  Json cfg = parse_json(R"({"interact_key": "G", "api_key": "K", "breaks": {"short_min_seconds": 10}})");
  const Json before = cfg;
  auto result = apply_values_detailed(cfg, {{&wait, "15.0"},
                                            {&reserve, "20"},
                                            {&name, ""},
                                            {&interact, "  "},
                                            {&key, ""},
                                            {&short_min, "10"}});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(text_of(result.new_), R"({"api_key": "", "breaks": {"short_min_seconds": 10}, "gold_reserve": 20})");
  EXPECT_EQ(cfg, before);
}

TEST(ApplyValuesTest, FailedInputsGetMessagesAndKeepTheDocumentValue) {
  const Field& speed = schema_field({"action_speed"});
  const Field& undercut = schema_field({"sell_undercut_copper"});
  const Field& reserve = schema_field({"gold_reserve"});
  Json cfg = parse_json(R"({"action_speed": 0.5, "sell_undercut_copper": 5})");
  auto result = apply_values_detailed(cfg, {{&speed, "9"}, {&undercut, "x"}, {&reserve, "30"}});
  ASSERT_EQ(result.by_field.size(), 2u);
  EXPECT_EQ(result.by_field[0].field, &speed);
  EXPECT_EQ(result.by_field[0].message, "must be at most 2");
  EXPECT_EQ(*result.message_for(&undercut), "must be a whole number");
  EXPECT_TRUE(result.general.empty());
  EXPECT_EQ(text_of(result.new_), R"({"action_speed": 0.5, "sell_undercut_copper": 5, "gold_reserve": 30})");
}

TEST(ApplyValuesTest, MinimumAboveMaximumIsRefused) {
  const Field& idle_min = schema_field({"anti_afk", "idle_min_seconds"});
  const Field& idle_max = schema_field({"anti_afk", "idle_max_seconds"});
  const Field& short_min = schema_field({"breaks", "short_min_seconds"});
  const Field& short_max = schema_field({"breaks", "short_max_seconds"});

  auto valid = apply_values_detailed(Json::object(), {{&idle_min, "500"}, {&idle_max, "420"}});
  ASSERT_EQ(valid.by_field.size(), 1u);
  EXPECT_EQ(valid.by_field[0].field, &idle_max);
  EXPECT_EQ(valid.by_field[0].message, "must not be below Idle min");
  EXPECT_TRUE(valid.general.empty());

  // The maximum's own input failed: the stored pair is checked, in general.
  Json stored = parse_json(R"({"anti_afk": {"idle_min_seconds": 500, "idle_max_seconds": 420}})");
  auto failed = apply_values_detailed(stored, {{&idle_max, "abc"}});
  EXPECT_EQ(*failed.message_for(&idle_max), "must be a whole number");
  EXPECT_EQ(failed.general, std::vector<std::string>{"Idle min must not be above its max"});

  EXPECT_TRUE(apply_values_detailed(Json::object(), {{&idle_min, "420"}, {&idle_max, "420"}}).ok());

  auto breaks = apply_values_detailed(Json::object(), {{&short_min, "10"}, {&short_max, "30"}});
  EXPECT_TRUE(breaks.ok());
  EXPECT_EQ(breaks.new_, Json::object());

  auto refused = apply_values_detailed(Json::object(), {{&short_min, "40"}, {&short_max, "30"}});
  EXPECT_EQ(*refused.message_for(&short_max), "must not be below Short break min");
  EXPECT_TRUE(apply_values_detailed(Json::object(), {{&short_min, "30"}, {&short_max, "30"}}).ok());
}

// ------------------------------------------------------------ save

TEST_F(TempFolder, SaveConfigWritesRawUtf8WithABackupOfThePreviousFile) {
  auto path = dir_ / "config.json";
  const std::string input = slurp(COINWICK_TEST_DATA "/settings_input.json");
  spit(path, input);
  fs::permissions(path, fs::perms(0644));
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(path, old_time);

  Json cfg = load_config(path);
  set_path(cfg, {"profit", "min_roi"}, 0.5);
  set_path(cfg, {"breaks", "short_min_seconds"}, 30);
  save_config(cfg, path);

  EXPECT_EQ(slurp(path), slurp(COINWICK_TEST_DATA "/settings_after_save_config.json"));
  auto prev = dir_ / "config.json.prev";
  EXPECT_EQ(slurp(prev), input);
  EXPECT_EQ(fs::last_write_time(prev), old_time);
  // Both hold the API key.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(prev), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
}

TEST_F(TempFolder, SaveConfigWithoutAFileMakesNoBackup) {
  auto path = dir_ / "config.json";
  save_config(parse_json(R"({"api_key": "K"})"), path);
  EXPECT_EQ(slurp(path), "{\n  \"api_key\": \"K\"\n}\n");
  EXPECT_FALSE(fs::exists(dir_ / "config.json.prev"));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(TempFolder, ShouldShow) {
  auto path = dir_ / "config.json";
  struct Case {
    std::vector<std::string> argv;
    const char* file;  // nullptr: no file
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"coinwick", "--no-gui"}, R"({"show_settings_at_start": true})", false},
      {{"coinwick", "--no-gui=1"}, R"({"show_settings_at_start": true})", true},
      {{"coinwick"}, nullptr, true},
      {{"coinwick"}, "not json", true},
      {{"coinwick"}, "[false]", true},
      {{"coinwick"}, "\xEF\xBB\xBF{\"show_settings_at_start\": false}", true},
      {{"coinwick"}, "{}", true},
      {{"coinwick"}, R"({"show_settings_at_start": false})", false},
      {{"coinwick"}, R"({"show_settings_at_start": 0})", false},
      {{"coinwick"}, R"({"show_settings_at_start": null})", false},
      {{"coinwick"}, R"({"show_settings_at_start": "false"})", true},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.file) spit(path, c.file);
    EXPECT_EQ(should_show(c.argv, path), c.expected) << (c.file ? c.file : "no file") << " " << c.argv.back();
  }
}

}  // namespace
}  // namespace coinwick::settings
