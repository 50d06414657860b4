#include "gui/settings_schema.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "common/text.h"
#include "gui/settings_model.h"

namespace coinwick::test {
namespace {

using namespace settings;

using text::join;

std::string bound(const std::optional<double>& value) {
  return value ? fmt::format("{:g}", *value) : std::string();
}

// One line per field, in the column order of the reference table.
std::string table_row(const std::string& section, const Field& f) {
  return join({section, join(f.path, "."), f.label, f.kind,
               dump_json(f.default_, JsonStyle{-1, false, false, false, false}), bound(f.lo), bound(f.hi),
               f.choices ? join(*f.choices, ",") : "", f.optional ? "optional" : "",
               f.width ? std::to_string(*f.width) : "", f.help},
              "\t");
}

// Every field's key path, label, kind, default, bounds, choices, optional
// flag, width and help, checked at once against the reference table.
TEST(SettingsSchemaTest, EveryFieldMatchesTheReferenceTable) {
  std::ifstream in(COINWICK_TEST_DATA "/schema_table.tsv");
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  std::vector<std::string> actual;
  for (const auto& section : SCHEMA) {
    for (const auto& field : section.fields) actual.push_back(table_row(section.title, field));
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "row " << i + 1;
}

TEST(SettingsSchemaTest, SectionsCountsAndConsistencyOfEveryRow) {
  std::vector<std::pair<std::string, size_t>> sections;
  for (const auto& s : SCHEMA) sections.emplace_back(s.title, s.fields.size());
  EXPECT_EQ(sections, (std::vector<std::pair<std::string, size_t>>{
                          {"General", 13}, {"Profit", 5}, {"Overnight", 5}, {"Human input", 3},
                          {"Anti-AFK", 3}, {"Breaks", 4}, {"Order tiers", 7}, {"Portfolio", 15},
                          {"Rebalance", 5}, {"Flip tiers", 14}, {"Item selection", 16},
                          {"Learning", 20}}));

  std::map<std::string, int> kinds;
  int optional = 0, upper = 0, widths = 0;
  std::set<KeyPath> paths = {SHOW_AT_START.path};
  std::set<std::string> labels = {SHOW_AT_START.label};
  for (const Field* f : all_fields()) {
    SCOPED_TRACE(f->label);
    ++kinds[f->kind];
    optional += f->optional;
    widths += f->width.has_value();
    EXPECT_TRUE(paths.insert(f->path).second);
    EXPECT_TRUE(labels.insert(f->label).second);
    EXPECT_FALSE(f->help.empty());
    const Json& d = f->default_;
    if (f->kind == "int" || f->kind == "float") {
      ASSERT_TRUE(f->lo.has_value());
      upper += f->hi.has_value();
      EXPECT_TRUE(f->kind == "int" ? d.is_number_integer() : d.is_number());
      EXPECT_GE(d.get<double>(), *f->lo);
      if (f->hi) {
        EXPECT_LE(d.get<double>(), *f->hi);
      }
      // The default as the form shows it is accepted back.
      EXPECT_NO_THROW(parse_value(*f, std::get<std::string>(display_value(*f, Json::object()))));
    } else {
      EXPECT_FALSE(f->lo || f->hi);
    }
    EXPECT_EQ(f->choices.has_value(), f->kind == "choice");
    if (f->kind == "choice") {
      EXPECT_NE(std::find(f->choices->begin(), f->choices->end(), d.get<std::string>()), f->choices->end());
    }
    if (f->kind == "bool") {
      EXPECT_TRUE(d.is_boolean());
    } else if (f->kind == "str" || f->kind == "secret") {
      EXPECT_TRUE(d.is_string());
    } else if (f->kind == "list") {
      EXPECT_TRUE(d.is_array());
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"float", 55}, {"int", 34}, {"bool", 14}, {"str", 3},
                                               {"choice", 2}, {"secret", 1}, {"list", 1}}));
  EXPECT_EQ(all_fields().size(), 110u);
  EXPECT_EQ(optional, 31);
  EXPECT_EQ(upper, 22);  // the sell undercut has its upper bound
  EXPECT_EQ(widths, 5);

  for (const Field& f : SCHEMA.front().fields) EXPECT_EQ(f.path.size(), 1u) << f.label;
  EXPECT_EQ(SCHEMA[1].fields.back().path, KeyPath{"sell_above_cost_only"});
  EXPECT_EQ(SHOW_AT_START.path, KeyPath{"show_settings_at_start"});
  EXPECT_TRUE(SHOW_AT_START.optional);
  EXPECT_EQ(SHOW_AT_START.default_, Json(true));
}

TEST(SettingsSchemaTest, MinMaxPairsNameTheirMinimumWithoutItsUnit) {
  std::map<KeyPath, const Field*> by_path;
  for (const Field* f : all_fields()) by_path[f->path] = f;
  ASSERT_EQ(MIN_MAX_PAIRS.size(), 3u);
  for (const auto& pair : MIN_MAX_PAIRS) {
    ASSERT_TRUE(by_path.count(pair.lower) && by_path.count(pair.upper)) << pair.label;
    const std::string& caption = by_path[pair.lower]->label;
    EXPECT_EQ(caption.substr(0, caption.find(" (")), pair.label);
  }
}

// config.defaults.json is generated from these defaults; the basic keys stay
// out, since switching Advanced settings off ignores them anyway.
TEST(SettingsSchemaTest, DefaultsDocumentHoldsEveryAdvancedDefaultInSchemaOrder) {
  Json doc = defaults_document();
  size_t advanced = 0;
  for (const Field* f : all_fields()) {
    if (app_settings::is_basic_key(f->path.front())) {
      EXPECT_FALSE(doc.contains(f->path.front())) << f->label;
      continue;
    }
    ++advanced;
    const Json* stored = get_path(doc, f->path);
    ASSERT_NE(stored, nullptr) << f->label;
    EXPECT_EQ(dump_json(*stored), dump_json(f->default_)) << f->label;
  }
  EXPECT_EQ(extra_fields(doc).size(), 0u);
  EXPECT_EQ(advanced, 103u);
  EXPECT_EQ(doc.begin().key(), "min_buy_headroom_gold");

  auto path = std::filesystem::temp_directory_path() / ("cw_defaults_" + std::to_string(::getpid()));
  write_defaults_file(path);
  EXPECT_EQ(read_json_file(path), doc);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace coinwick::test
