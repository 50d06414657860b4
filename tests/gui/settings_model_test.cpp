#include "gui/settings_model.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;
using namespace settings;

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
    dir_ = fresh_temp_dir("cw_settings_model");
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
      {.kind = "bool", .stored = nullptr, .default_ = true, .expected = true},
      {.kind = "bool", .stored = "null", .default_ = true, .expected = false},
      {.kind = "bool", .stored = "\"no\"", .default_ = false, .expected = true},
      {.kind = "str", .stored = "null", .default_ = "d", .expected = std::string("")},
      {.kind = "int", .stored = "null", .default_ = 1, .expected = std::string("")},
      {.kind = "float", .stored = "null", .default_ = 1.0, .expected = std::string("")},
      {.kind = "list", .stored = R"(["a", "b"])", .default_ = Json::array(), .expected = std::string("a, b")},
      {.kind = "list", .stored = nullptr, .default_ = nullptr, .expected = std::string("")},
      {.kind = "list", .stored = "0", .default_ = nullptr, .expected = std::string("")},
      {.kind = "float", .stored = "2.0", .default_ = 1.0, .expected = std::string("2")},
      {.kind = "float", .stored = "2", .default_ = 1.0, .expected = std::string("2")},
      {.kind = "float", .stored = "-0.0", .default_ = 1.0, .expected = std::string("0")},
      {.kind = "float", .stored = "0.35", .default_ = 1.0, .expected = std::string("0.35")},
      {.kind = "float", .stored = "0.00001", .default_ = 1.0, .expected = std::string("1e-05")},
      {.kind = "float", .stored = "0.000025", .default_ = 1.0, .expected = std::string("2.5e-05")},
      {.kind = "float", .stored = "0.0001", .default_ = 1.0, .expected = std::string("0.0001")},
      {.kind = "float", .stored = "1e16", .default_ = 1.0, .expected = std::string("10000000000000000")},
      // A whole number with a point reads back as the whole number it is.
      {.kind = "int", .stored = "2.0", .default_ = 1, .expected = std::string("2")},
      {.kind = "int", .stored = "1e16", .default_ = 1, .expected = std::string("10000000000000000")},
      {.kind = "int", .stored = "-7", .default_ = 1, .expected = std::string("-7")},
      {.kind = "str", .stored = "true", .default_ = "", .expected = std::string("True")},
      {.kind = "secret", .stored = "\"K3Y\"", .default_ = "", .expected = std::string("K3Y")},
      {.kind = "float", .stored = nullptr, .default_ = 0.4, .expected = std::string("0.4")},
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
      {.field = &number, .raw = "20", .expected = "20"},
      {.field = &number, .raw = "20.0", .expected = "20.0"},
      {.field = &number, .raw = "2e1", .expected = "20.0"},
      {.field = &number, .raw = "2E1", .expected = "20.0"},
      {.field = &number, .raw = "1_000", .expected = "1000"},
      {.field = &number, .raw = "-0", .expected = "0"},
      {.field = &number, .raw = " 0.5 ", .expected = "0.5"},
      // No-break and ideographic spaces.
      {.field = &number, .raw = "\xC2\xA0" "0.5\xE3\x80\x80", .expected = "0.5"},
      {.field = &number, .raw = ".5", .expected = "0.5"},
      {.field = &number, .raw = "5.", .expected = "5.0"},
      {.field = &number, .raw = "+1e-05", .expected = "1e-05"},
      {.field = &number, .raw = "\xEF\xBC\x91\xEF\xBC\x92", .expected = "12"},  // full-width digits
      {.field = &number, .raw = "9007199254740993", .expected = "9007199254740992"},
      // Whole but beyond int64: stays a float.
      {.field = &number, .raw = "99999999999999999999", .expected = "1e+20"},
      {.field = &number, .raw = "1e-400", .expected = "0.0"},
      {.field = &number, .raw = "-1e-400", .expected = "-0.0"},
      // Exponents past the long range: tiny is zero, huge is refused.
      {.field = &number, .raw = "1e-99999999999999999999", .expected = "0.0"},
      {.field = &number, .raw = "0.5e99999999999999999999", .expected = "!must be a number"},
      {.field = &number, .raw = "0,5", .expected = "!must be a number"},
      {.field = &number, .raw = "1 000", .expected = "!must be a number"},
      {.field = &number, .raw = "1__0", .expected = "!must be a number"},
      {.field = &number, .raw = "_1", .expected = "!must be a number"},
      {.field = &number, .raw = "1e999", .expected = "!must be a number"},
      {.field = &number, .raw = "-1e999", .expected = "!must be a number"},
      {.field = &number, .raw = "inf", .expected = "!must be a number"},
      {.field = &number, .raw = "-Infinity", .expected = "!must be a number"},
      {.field = &number, .raw = "nan", .expected = "!must be a number"},
      {.field = &number, .raw = "0x10", .expected = "!must be a number"},
      {.field = &number, .raw = "", .expected = "!needs a value"},
      {.field = &number, .raw = "   ", .expected = "!needs a value"},
      {.field = &whole, .raw = "+7", .expected = "7"},
      {.field = &whole, .raw = "007", .expected = "7"},
      {.field = &whole, .raw = "1_000", .expected = "1000"},
      {.field = &whole, .raw = "\xD9\xA3", .expected = "3"},  // Arabic-Indic three
      {.field = &whole, .raw = "9223372036854775807", .expected = "9223372036854775807"},
      {.field = &whole, .raw = "1.5", .expected = "!must be a whole number"},
      {.field = &whole, .raw = "1e3", .expected = "!must be a whole number"},
      {.field = &whole, .raw = "1 000", .expected = "!must be a whole number"},
      {.field = &whole, .raw = "1e999", .expected = "!must be a whole number"},
      {.field = &whole, .raw = "", .expected = "!needs a value"},
      {.field = &whole, .raw = "-1", .expected = "!must be at least 0"},
      {.field = &whole, .raw = "99999999999999999999", .expected = "!must be at most 9.22337e+18"},
      {.field = &whole, .raw = "-99999999999999999999", .expected = "!must be at least 0"},
      {.field = &million, .raw = "99999999999999999999", .expected = "!must be at most 1e+06"},
      {.field = &million, .raw = "1000001", .expected = "!must be at most 1e+06"},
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
      {.field = &number, .raw = digits, .expected = "!must be a number"},
      {.field = &number, .raw = "0." + digits, .expected = "0.1111111111111111"},
      {.field = &number, .raw = "-." + digits + "e-5", .expected = "-1.111111111111111e-06"},
      {.field = &number, .raw = grouped, .expected = "!must be a number"},
      {.field = &number, .raw = digits + "x", .expected = "!must be a number"},
      {.field = &whole, .raw = digits, .expected = "!must be at most 9.22337e+18"},
      {.field = &whole, .raw = grouped, .expected = "!must be at most 9.22337e+18"},
      {.field = &whole, .raw = digits + ".5", .expected = "!must be a whole number"},
  });
}

TEST(ParseValueTest, BoundsAreInclusiveAndShownShort) {
  const Field& speed = schema_field({"action_speed"});
  const Field& budget = schema_field({"order_budget_gold"});
  const Field& count = schema_field({"top_earners", "count"});
  const Field& advantage = schema_field({"rebalance", "advantage"});
  check_parse({
      {.field = &speed, .raw = "0.05", .expected = "!must be at least 0.1"},
      {.field = &speed, .raw = "0.1", .expected = "0.1"},
      {.field = &speed, .raw = "2", .expected = "2"},
      {.field = &speed, .raw = "2.0", .expected = "2.0"},
      {.field = &speed, .raw = "2.5", .expected = "!must be at most 2"},
      {.field = &speed, .raw = "3", .expected = "!must be at most 2"},
      {.field = &budget, .raw = "0", .expected = "!must be at least 0.01"},
      {.field = &budget, .raw = "0.01", .expected = "0.01"},
      {.field = &count, .raw = "0", .expected = "!must be at least 1"},
      {.field = &count, .raw = "1", .expected = "1"},
      {.field = &count, .raw = "50", .expected = "50"},
      {.field = &count, .raw = "51", .expected = "!must be at most 50"},
      {.field = &advantage, .raw = "1.0", .expected = "!must be at least 1.1"},
      {.field = &advantage, .raw = "1.1", .expected = "1.1"},
  });
}

TEST(ParseValueTest, TextChoiceListAndSwitch) {
  const Field& source = schema_field({"item_source"});
  const Field& links = schema_field({"gw2bltc_lists"});
  const Field& name = schema_field({"character_name"});
  const Field& key = schema_field({"api_key"});
  const Field& enabled = schema_field({"rebalance", "enabled"});
  check_parse({
      {.field = &name, .raw = "  Zo\xC3\xAB  ", .expected = "\"Zo\\u00eb\""},
      {.field = &name, .raw = "   ", .expected = "\"\""},
      {.field = &key, .raw = " K3Y ", .expected = "\"K3Y\""},
      {.field = &source, .raw = "lists", .expected = "\"lists\""},
      {.field = &source, .raw = "Lists", .expected = "!must be one of: gw2tp, lists, both"},
      {.field = &source, .raw = "", .expected = "!must be one of: gw2tp, lists, both"},
      {.field = &links, .raw = " a , ,b,", .expected = "[\"a\", \"b\"]"},
      {.field = &links, .raw = "  ", .expected = "[]"},
      {.field = &enabled, .raw = true, .expected = "true"},
      {.field = &enabled, .raw = false, .expected = "false"},
      {.field = &enabled, .raw = nullptr, .expected = "false"},
      {.field = &enabled, .raw = "", .expected = "false"},
      {.field = &enabled, .raw = "false", .expected = "true"},
  });
}

// ------------------------------------------------------------ apply

TEST(ApplyValuesTest, OptionalFieldsStayAbsentAtTheirDefault) {
  const Field& wait = schema_field({"game_wait_minutes"});          // optional, default 15
  const Field& reserve = schema_field({"gold_reserve"});            // not optional, default 50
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

// A return or a share typed as a percentage would read as thousands of
// percent, or as no cap at all: the window refuses it by its key.
TEST(ApplyValuesTest, APercentageWhereAFractionBelongsIsRefused) {
  const Field& roi = schema_field({"profit", "min_roi"});
  const Field& quick = schema_field({"flip_tiers", "quick", "min_roi"});
  auto result = apply_values_detailed(Json::object(), {{&roi, "45"}, {&quick, "25"}});
  EXPECT_EQ(*result.message_for(&roi), "not saved: profit.min_roi needs a fraction from -1 to 10 (0.15 for 15%)");
  EXPECT_EQ(*result.message_for(&quick),
            "not saved: flip_tiers.quick.min_roi needs a fraction from 0 to 10 (0.25 for 25%)");
  EXPECT_TRUE(apply_values_detailed(Json::object(), {{&roi, "0.45"}, {&quick, "0.25"}}).ok());
}

// A budget under the smallest order lets no road place one: the window
// refuses it by its key, naming the minimum order it contradicts.
TEST(ApplyValuesTest, AnOrderBudgetBelowTheMinimumOrderIsRefused) {
  const Field& budget = schema_field({"order_budget_gold"});
  const Field& least = schema_field({"min_order_gold"});
  const Field& hot = schema_field({"tiers", "hot_order_budget_gold"});
  auto result = apply_values_detailed(Json::object(), {{&budget, "4"}});
  EXPECT_EQ(*result.message_for(&budget),
            "not saved: order_budget_gold needs a number of gold of at least min_order_gold (5.0), or a lower "
            "min_order_gold: no order fits under it");
  result = apply_values_detailed(parse_json(R"({"order_budget_gold": 10})"), {{&least, "3"}, {&hot, "2"}});
  EXPECT_EQ(*result.message_for(&hot),
            "not saved: tiers.hot_order_budget_gold needs 0 (no orders on hot items) or a number of gold of at least "
            "min_order_gold (3.0), or a lower min_order_gold: no order fits under it");
  EXPECT_TRUE(apply_values_detailed(Json::object(), {{&budget, "4"}, {&least, "4"}}).ok());
}

// An int field holding 10.0 shows as 10, so it reads back as the whole
// number it is and a later Save does not fail on it.
TEST(ApplyValuesTest, AWholeNumberWithAPointInAnIntFieldReadsBack) {
  const Field& undercut = schema_field({"sell_undercut_copper"});
  const Json cfg = parse_json(R"({"sell_undercut_copper": 10.0})");
  const DisplayValue shown = display_value(undercut, cfg);
  EXPECT_EQ(shown, DisplayValue(std::string("10")));
  auto result = apply_values_detailed(cfg, {{&undercut, std::get<std::string>(shown)}});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(text_of(result.new_), R"({"sell_undercut_copper": 10})");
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
      {.argv = {"coinwick", "--no-gui"}, .file = R"({"show_settings_at_start": true})", .expected = false},
      {.argv = {"coinwick", "--no-gui=1"}, .file = R"({"show_settings_at_start": true})", .expected = true},
      {.argv = {"coinwick"}, .file = nullptr, .expected = true},
      {.argv = {"coinwick"}, .file = "not json", .expected = true},
      {.argv = {"coinwick"}, .file = "[false]", .expected = true},
      {.argv = {"coinwick"}, .file = "\xEF\xBB\xBF{\"show_settings_at_start\": false}", .expected = true},
      {.argv = {"coinwick"}, .file = "{}", .expected = true},
      {.argv = {"coinwick"}, .file = R"({"show_settings_at_start": false})", .expected = false},
      {.argv = {"coinwick"}, .file = R"({"show_settings_at_start": 0})", .expected = false},
      {.argv = {"coinwick"}, .file = R"({"show_settings_at_start": null})", .expected = false},
      {.argv = {"coinwick"}, .file = R"({"show_settings_at_start": "false"})", .expected = true},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    if (c.file) spit(path, c.file);
    EXPECT_EQ(should_show(c.argv, path), c.expected) << (c.file ? c.file : "no file") << " " << c.argv.back();
  }
}

}  // namespace
}  // namespace coinwick::test
