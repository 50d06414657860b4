// DataController construction, settings, data-folder files, the item-id cache
// file and item-name folding.

#include <fstream>

#include <gmock/gmock.h>

#include "common/json_io.h"
#include "market/data_fixture.h"
#include "support/io_faults.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DataSettings : public DataFixture {};

TEST_F(DataSettings, NoConfigMeansNoKeyEmptySettingsAndTheClassBudget) {
  auto data = make();
  EXPECT_EQ(Peer::settings(*data).api_key, std::nullopt);
  EXPECT_TRUE(Peer::api(*data).headers.empty());
  EXPECT_EQ(data->config, Json::object());
  EXPECT_EQ(data->order_budget_copper, 100000);
  EXPECT_EQ(Peer::settings(*data).path, folder_ / "config.json");
  EXPECT_EQ(data->data_dir(), folder_ / "data");
  EXPECT_EQ(Peer::api(*data).base, api_.url("/v2"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(DataSettings, ReadsKeyAndBudgetFromConfig) {
  struct Case {
    std::string config;
    std::optional<std::string> key;
    bool header;
    int64_t budget;
  };
  const std::vector<Case> cases = {
      {"{}", std::nullopt, false, 100000},
      {"[1, 2]", std::nullopt, false, 100000},
      {R"({"api_key": ""})", "", false, 100000},
      {R"({"api_key": "K", "order_budget_gold": 25})", "K", true, 250000},
      {R"({"order_budget_gold": 2.5})", std::nullopt, false, 25000},
      {R"({"order_budget_gold": 0.00001})", std::nullopt, false, 0},
      {R"({"order_budget_gold": "25"})", std::nullopt, false, 100000},
      {R"({"order_budget_gold": 0})", std::nullopt, false, 100000},
      {R"({"order_budget_gold": -3})", std::nullopt, false, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write_config(c.config);
    auto data = make();
    EXPECT_EQ(Peer::settings(*data).api_key, c.key);
    EXPECT_EQ(data->order_budget_copper, c.budget);
    if (c.header) {
      EXPECT_EQ(Peer::api(*data).headers, (HeaderList{{"Authorization", "Bearer K"}}));
    } else {
      EXPECT_TRUE(Peer::api(*data).headers.empty());
    }
  }
  write_config(R"({"character_name": "Zoë Ålund"})");
  EXPECT_EQ(make()->config["character_name"], "Zoë Ålund");
}

TEST_F(DataSettings, UnparsableConfigStopsConstruction) {
  write_config("{\"api_key\": ");
  EXPECT_THROW(make(), JsonParseError);
}

TEST_F(DataSettings, ReadFileTrimsLinesAndFallsBackToLatin1) {
  auto data = make();
  write_data("rotation.txt", "First Name\r\n\r\nSecond Name \n");
  EXPECT_THAT(Peer::_read_file(*data, "rotation.txt"), ElementsAre("First Name", "", "Second Name"));
  write_data("latin.txt", "caf\xE9 au lait\n");
  EXPECT_THAT(Peer::_read_file(*data, "latin.txt"), ElementsAre("caf\xC3\xA9 au lait"));

  EXPECT_TRUE(Peer::_read_file(*data, "missing.txt").empty());
  EXPECT_THAT(lines(), ElementsAre("Warning: File " + (folder_ / "data" / "missing.txt").string() +
                                   " not found."));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "missing.txt"));

  Peer::_write_file(*data, "rotation.txt", "A\nB\n");
  EXPECT_EQ(read_file(folder_ / "data" / "rotation.txt"), "A\nB\n");
}

TEST_F(DataSettings, ItemIdCacheSkipsOnlyTheDamagedEntry) {
  write_data("item_ids.json",
             R"({"Glob of Ectoplasm": 19721, "broken": "abc", "mithril ore": "19700", "none": null})");
  auto data = make();
  EXPECT_EQ(Peer::name_to_id(*data),
            (std::map<std::string, int64_t>{{"glob of ectoplasm", 19721}, {"mithril ore", 19700}}));
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_THAT(lines()[0], HasSubstr("'broken'"));

  // The next save keeps what loaded, in the file's layout, through the atomic write.
  Peer::name_to_id(*data)["zoë's token"] = 5;
  Peer::_save_name_ids(*data);
  EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json"),
            "{\n  \"glob of ectoplasm\": 19721,\n  \"mithril ore\": 19700,\n"
            "  \"zo\\u00eb's token\": 5\n}");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "item_ids.json.tmp"));
  EXPECT_EQ(Peer::name_to_id(*make()).at("zoë's token"), 5);
}

TEST_F(DataSettings, UnreadableItemIdCacheIsMovedAsideNotOverwritten) {
  write_data("item_ids.json", "{\"glob of ectoplasm\": 19721,");
  auto data = make();
  EXPECT_TRUE(Peer::name_to_id(*data).empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0], HasSubstr("Could not read the item id cache: "));
  EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json.unreadable"),
            "{\"glob of ectoplasm\": 19721,");

  write_data("item_ids.json", "[1, 2]");
  clear_lines();
  EXPECT_TRUE(Peer::name_to_id(*make()).empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(DataSettings, ItemIdCacheThatCannotBeMovedAsideIsNeverOverwritten) {
  const std::string broken = "{\"glob of ectoplasm\": 19721,";
  write_data("item_ids.json", broken);
  // Every name a damaged copy could take is in use already.
  std::ofstream(folder_ / "data" / "item_ids.json.unreadable") << "older";
  for (int n = 2; n <= 1000; ++n) {
    std::ofstream(folder_ / "data" / ("item_ids.json.unreadable." + std::to_string(n))) << "older";
  }
  auto data = make();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0], HasSubstr("could not be moved aside; it is not overwritten"));
  Peer::name_to_id(*data)["mithril ore"] = 19700;
  Peer::_save_name_ids(*data);
  EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json"), broken);
  EXPECT_THAT(lines().back(), HasSubstr("Could not save the item id cache: "));
}

TEST_F(DataSettings, ItemIdCacheReadErrorLeavesTheFileAndBlocksTheSave) {
  const std::string ids = R"({"glob of ectoplasm": 19721})";
  const auto file = folder_ / "data" / "item_ids.json";
  // Nothing but the cache's load runs without descriptors: a sanitizer's
  // type checks need one of their own the first time they meet a type, so
  // the same failing path runs once beforehand (a folder in the file's place
  // fails the same way).
  std::filesystem::create_directories(file);
  auto data = make();
  std::filesystem::remove(file);
  write_data("item_ids.json", ids);
  Peer::ids(*data).save_blocked.reset();
  clear_lines();
  {
    test::NoFreeDescriptors exhausted;
    Peer::_load_name_ids(*data);
  }
  EXPECT_TRUE(Peer::name_to_id(*data).empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0], HasSubstr("Too many open files"));
  EXPECT_THAT(lines()[0], HasSubstr("(left in place)"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "item_ids.json.unreadable"));
  Peer::name_to_id(*data)["mithril ore"] = 19700;
  Peer::_save_name_ids(*data);
  EXPECT_EQ(read_file(file), ids);
  // A later start that can read it has every id.
  EXPECT_EQ(Peer::name_to_id(*make()).at("glob of ectoplasm"), 19721);
}

TEST(FoldPunctuation, BringsTypographicNamesToPlainAscii) {
  using market::fold_punctuation;
  EXPECT_EQ(fold_punctuation(""), "");
  EXPECT_EQ(fold_punctuation("Plain Name's (1)"), "Plain Name's (1)");
  EXPECT_EQ(fold_punctuation("Sword\u2013of\u2014Fire"), "Sword-of-Fire");
  EXPECT_EQ(fold_punctuation("Zojja\u2019s \u201CBest\u201D"), "Zojja's \"Best\"");
  EXPECT_EQ(fold_punctuation("Wait\u2026"), "Wait...");
  EXPECT_EQ(fold_punctuation("no\u00A0break"), "no break");
  EXPECT_EQ(fold_punctuation("thin\u2009space"), "thinspace");
  EXPECT_EQ(fold_punctuation("caf\u00E9`s"), "caf`s");
  EXPECT_EQ(fold_punctuation("\u00E9\u4E2D"), "");
  EXPECT_EQ(fold_punctuation("tab\there\nline"), "tabhereline");
}

}  // namespace
}  // namespace coinwick::test
