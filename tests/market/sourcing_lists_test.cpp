// The user's item lists, the item source, list names resolved to item ids,
// and the item rotation with its store and rotation.txt.

#include <atomic>
#include <map>
#include <sstream>

#include <gmock/gmock.h>

#include "market/rules_fixture.h"
#include "support/data_controller_peer.h"
#include "state/state_controller.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SourcingLists : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(sites_.server(), "/gw2/v1/items/json", [this](const httplib::Request& req) {
      fields_ = req.get_param_value("fields");
      if (table_fails) return Reply{503, "{}"};
      return Reply{200, R"([{"id": 19721, "name": "Glob of Ectoplasm"}, {"id": 1, "name": "Shared Name"},
                            {"id": 2, "name": "Shared Name"}, {"id": "x", "name": "Bad Id"}, {"name": "No Id"},
                            {"id": 19976, "name": "Mystic Coin"}, {"id": 46731, "name": "Pile of Crystalline Dust"},
                            {"id": 24, "name": "Sealed Ecto"}, {"id": 19721, "name": "Charged Lodestone"},
                            {"id": 999, "name": "Ghost Item"}])"};
    });
    route(sites_.server(), "/en/tp/search", [](const httplib::Request&) {
      return Reply{200, "<html><body><a href=\"/en/item/19700\">mithril ore</a>"
                        "<a href=\"/en/item/19722\">Elder Wood Log</a></body></html>"};
    });
    // The web API's item names, for the ids asked.
    route(server(), "/v2/items", [this](const httplib::Request& req) {
      if (items_fail) return Reply{503, "{}"};
      static const std::map<std::string, std::string> names = {
          {"19700", "Mithril Ore"},      {"19722", "Elder Wood Log"}, {"19721", "Glob of Ectoplasm"},
          {"19976", "Mystic Coin"},      {"24", "Sealed Ecto"},       {"46731", "Pile of Crystalline Dust"},
          {"43", "Alpha Dust"},
          {"7", "Junk"},                 {"8", "Banned"}};
      Json out = Json::array();
      std::stringstream ids(req.get_param_value("ids"));
      for (std::string id; std::getline(ids, id, ',');) {
        if (const auto it = names.find(id); it != names.end()) out.push_back({{"id", std::stoll(id)}, {"name", it->second}});
      }
      return Reply{200, dump_json(out)};
    });
    route(sites_.server(), "/search", [this](const httplib::Request& req) {
      if (!scrape.empty() && !req.has_param("page")) return Reply{200, scrape};
      return Reply{200, "<html></html>"};
    });
  }

  void write_list(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder_ / "lists");
    atomic_write(folder_ / "lists" / name, bytes);
  }
  std::unique_ptr<StateController> make_state() {
    return std::make_unique<StateController>(folder_ / "data", clock_, "bot_state.json",
                                             [this](std::string_view line) {
                                               std::lock_guard lock(mu_);
                                               lines_.emplace_back(line);
                                             });
  }
  std::string rotation_txt() { return read_file(folder_ / "data" / "rotation.txt").value_or("<missing>"); }
  // A data controller in the lists mode over one list file, its id cache
  // holding `cache`.
  std::unique_ptr<DataController> lists_mode(const std::string& list,
                                             std::initializer_list<std::pair<const std::string, int64_t>> cache) {
    write_config(R"({"item_source": "lists"})");
    write_list("mine.txt", list);
    auto data = make_sites();
    using Cache = std::remove_reference_t<decltype(Peer::name_to_id(*data))>;
    Peer::name_to_id(*data) = Cache(cache.begin(), cache.end());
    return data;
  }

  std::atomic<bool> table_fails{false};
  std::atomic<bool> items_fail{false};
  std::string fields_;
  std::string scrape;
};

TEST_F(SourcingLists, ItemSourceAndConfiguredLinks) {
  struct Case {
    const char* config;
    const char* source;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"{}", "gw2tp", {}},
      {R"({"item_source": "  Lists "})", "lists", {}},
      {R"({"item_source": ""})", "gw2tp", {}},
      {R"({"item_source": null, "gw2bltc_lists": "https://www.gw2bltc.com/en/tp/search"})", "both",
       {"https://www.gw2bltc.com/en/tp/search"}},
      {R"({"item_source": "lists", "gw2bltc_lists": [" a ", "", "  ", "a"]})", "lists", {"a", "a"}},
      {R"({"item_source": "everything", "gw2bltc_lists": ["x"]})", "both", {"x"}},
      {R"({"gw2bltc_lists": 7})", "gw2tp", {}},
  };
  auto data = make();
  for (const auto& c : cases) {
    data->config = Json::parse(c.config);
    EXPECT_EQ(data->item_source(), c.source) << c.config;
    EXPECT_EQ(data->item_list_links(), c.links) << c.config;
  }
  EXPECT_THAT(lines(), Contains("Unknown item_source 'everything'; using gw2tp."));
  EXPECT_THAT(lines(), Contains("Setting gw2bltc_lists = 7 has the wrong type; using no links instead."));
}

TEST_F(SourcingLists, FirstReadCreatesTheFolderWithTheShippedReadme) {
  auto data = make();
  Peer::sourcing(*data).list_links = {"kept"};
  EXPECT_THAT(data->read_item_lists(), IsEmpty());
  EXPECT_EQ(data->lists_dir(), folder_ / "lists");
  const auto readme = read_file(folder_ / "lists" / "README.txt");
  EXPECT_EQ(readme, DataController::LISTS_README);
  EXPECT_EQ(readme, read_file(std::filesystem::path(COINWICK_SOURCE_DIR) / "data" / "lists" / "README.txt"));
  EXPECT_THAT(Peer::sourcing(*data).list_links, ElementsAre("kept"));
  EXPECT_THAT(data->read_item_lists(), IsEmpty());
  EXPECT_THAT(Peer::sourcing(*data).list_links, IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());

  std::filesystem::remove_all(folder_ / "lists");
  atomic_write(folder_ / "lists", "in the way");
  EXPECT_THAT(data->read_item_lists(), IsEmpty());
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("Could not create the lists folder " + (folder_ / "lists").string())));
}

TEST_F(SourcingLists, ListFilesGiveNamesAndLinksLineByLine) {
  write_list("B.txt",
             "\xEF\xBB\xBFMystic Coin\r\n\r\n# a comment\n   \nGlob of Ectoplasm # the good stuff\n"
             "https://www.gw2bltc.com/en/tp/search?sort=profit\n"
             "HTTPS://WWW.GW2BLTC.COM/EN/TP/SEARCH?X=1#keep\n"
             "https://www.gw2bltc.com/en/tp/search # note\n"
             "www.gw2bltc.com/en/tp/search\n"
             "https://example.com/a-very-long-address/" + std::string(100, 'x') + "\n");
  write_list("a.txt", "mystic coin\nMithril Ore\xE2\x80\xA8" "Elder Wood Log\rSealed Ecto");
  write_list("bad.txt", "Orichalcum Ore\n\xFF\xFE\n");
  write_list("notes.TXT", "Pile of Crystalline Dust\n");
  write_list("README.TXT", "Not Read\n");
  write_list("notes.csv", "Not Read Either\n");
  std::filesystem::create_directories(folder_ / "lists" / "folder.txt");
  auto data = make();
  EXPECT_THAT(data->read_item_lists(),
              ElementsAre("Mystic Coin", "Glob of Ectoplasm", "Mithril Ore", "Elder Wood Log", "Sealed Ecto",
                          "Pile of Crystalline Dust"));
  EXPECT_THAT(Peer::sourcing(*data).list_links, ElementsAre("https://www.gw2bltc.com/en/tp/search?sort=profit",
                                             "HTTPS://WWW.GW2BLTC.COM/EN/TP/SEARCH?X=1#keep"));
  EXPECT_THAT(lines(),
              ElementsAre(
                  "B.txt: only gw2bltc.com search links can be used as lists; skipped "
                  "https://www.gw2bltc.com/en/tp/search # note",
                  "B.txt: only gw2bltc.com search links can be used as lists; skipped www.gw2bltc.com/en/tp/search",
                  "B.txt: only gw2bltc.com search links can be used as lists; skipped "
                  "https://example.com/a-very-long-address/" + std::string(80 - 40, 'x'),
                  HasSubstr("Could not read the list bad.txt: ")));
}

TEST_F(SourcingLists, ListLinesThatCannotBeNamesAreSkippedWithALine) {
  write_list("a.txt", "Mystic\tCoin\n" + std::string(300, 'x') + "\nGlob of Ectoplasm\n");
  auto data = make();
  EXPECT_THAT(data->read_item_lists(), ElementsAre("Glob of Ectoplasm"));
  EXPECT_THAT(lines(), ElementsAre("a.txt: skipped a line that is not an item name: 'Mystic\\tCoin'",
                                   "a.txt: skipped a line that is not an item name: '" + std::string(80, 'x') + "'"));
}

TEST_F(SourcingLists, ListNamesResolveThroughTheCacheOrTheItemTable) {
  auto data = make_sites();
  Peer::name_to_id(*data) = {{"mithril ore", 19700}, {"orrian truffle's", 12}};
  std::vector<std::string> names = {"Mithril Ore", "Orrian Truffle\u2019s", "glob of ectoplasm", "Shared Name",
                                    "Misspeled Ore"};
  // Each name in the game's spelling; one the web API does not name keeps
  // the list's.
  EXPECT_THAT(data->resolve_list_names(names),
              ElementsAre("Mithril Ore", "Orrian Truffle\u2019s", "Glob of Ectoplasm"));
  EXPECT_EQ(fields_, "id,name");
  EXPECT_EQ(Peer::name_to_id(*data).at("glob of ectoplasm"), 19721);
  EXPECT_THAT(lines(), ElementsAre("List items not found as item names (check the spelling): Misspeled Ore",
                                   "List items left out because two items share the name: Shared Name"));
  EXPECT_THAT(read_file(folder_ / "data" / "item_ids.json").value(), HasSubstr("\"glob of ectoplasm\": 19721"));

  // Everything known: no download, no save, no line.
  clear_targets();
  clear_lines();
  std::filesystem::remove(folder_ / "data" / "item_ids.json");
  EXPECT_EQ(data->resolve_list_names({"Mithril Ore", "Glob of Ectoplasm"}).size(), 2u);
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "item_ids.json"));
}

TEST_F(SourcingLists, FailedItemTableLeavesNamesNotFoundAndStillSaves) {
  table_fails = true;
  auto data = make_sites();
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back("Thing " + std::to_string(i));
  EXPECT_THAT(data->resolve_list_names(names), IsEmpty());
  EXPECT_THAT(lines(), Contains(HasSubstr("Could not download item names to look up the list items (503")));
  EXPECT_EQ(lines().back(),
            "List items not found as item names (check the spelling): Thing 1, Thing 2, Thing 3, Thing 4, "
            "Thing 5, Thing 6, Thing 7, Thing 8, Thing 9, Thing 10...");
  EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json"), "{}");
}

// The site's table can pair a name with another item's id; the web API's
// name for the id decides, so no list name is priced and traded as another
// item.
TEST_F(SourcingLists, ListNameTakesTheSitesIdOnlyWhenTheGameNamesItSo) {
  auto data = make_sites();
  EXPECT_THAT(data->resolve_list_names({"Charged Lodestone", "Mystic Coin", "Ghost Item"}),
              ElementsAre("Mystic Coin"));
  EXPECT_EQ(Peer::name_to_id(*data).at("mystic coin"), 19976);
  EXPECT_FALSE(Peer::name_to_id(*data).count("charged lodestone"));
  EXPECT_FALSE(Peer::name_to_id(*data).count("ghost item"));
  EXPECT_THAT(lines(), ElementsAre("List items left out because the game names their item otherwise: Charged "
                                   "Lodestone (the game's item 19721 is 'Glob of Ectoplasm'), Ghost Item (the "
                                   "game's item 999 is unknown)"));

  // While the game's names cannot be read, nothing is learned.
  auto unasked = make_sites();
  items_fail = true;
  clear_lines();
  EXPECT_THAT(unasked->resolve_list_names({"Sealed Ecto"}), IsEmpty());
  EXPECT_FALSE(Peer::name_to_id(*unasked).count("sealed ecto"));
  EXPECT_THAT(lines(), Contains("List items left out until the game's item names can be read: Sealed Ecto"));
}

// A list name written otherwise than the game spells it is traded, booked
// and delivered under the game's spelling: the tally, the books and the
// delivery box never see the list's.
TEST_F(SourcingLists, AListNameIsTradedUnderTheGamesSpelling) {
  auto data = lists_mode("alpha dust\nALPHA DUST\nmithril ore\n", {{"alpha dust", 43}, {"mithril ore", 19700}});
  auto state = make_state();
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("Alpha Dust", "Mithril Ore"));
  EXPECT_EQ(rotation_txt(), "Alpha Dust\nMithril Ore");
  EXPECT_EQ(data->get_buy_list_items(), (std::set<std::string>{"Alpha Dust", "Mithril Ore"}));
}

// A wrong id already in the cache (saved by an older version) is checked as
// a new one is: dropped with a line and the name looked up again, so the
// list's item is never traded as, or renamed to, another item.
TEST_F(SourcingLists, ACachedIdTheGameNamesOtherwiseIsDroppedAndTheNameLookedUpAgain) {
  auto data = lists_mode("Mystic Coin\nmithril ore\n", {{"mystic coin", 19721}, {"mithril ore", 19700}});
  auto state = make_state();
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("Mystic Coin", "Mithril Ore"));
  EXPECT_EQ(Peer::name_to_id(*data).at("mystic coin"), 19976);
  EXPECT_THAT(lines(), Contains("Cached item ids dropped because the game names their item otherwise: Mystic Coin "
                                "(the game's item 19721 is 'Glob of Ectoplasm')"));
  EXPECT_THAT(read_file(folder_ / "data" / "item_ids.json").value(), HasSubstr("\"mystic coin\": 19976"));

  // A cached id the site's table cannot put right leaves the name out.
  auto other = make_sites();
  Peer::name_to_id(*other) = {{"banned thing", 7}};
  clear_lines();
  EXPECT_THAT(other->resolve_list_names({"Banned Thing"}), IsEmpty());
  EXPECT_FALSE(Peer::name_to_id(*other).count("banned thing"));
  EXPECT_THAT(lines(), ElementsAre("Cached item ids dropped because the game names their item otherwise: Banned "
                                   "Thing (the game's item 7 is 'Junk')",
                                   "List items not found as item names (check the spelling): Banned Thing"));
}

// Without the game's names the list items wait for the next read, rather
// than being booked under a spelling no fill carries.
TEST_F(SourcingLists, ListNamesWaitWhileTheGamesNamesCannotBeRead) {
  auto data = make_sites();
  Peer::name_to_id(*data) = {{"alpha dust", 43}};
  items_fail = true;
  clear_lines();
  EXPECT_THAT(data->resolve_list_names({"alpha dust"}), IsEmpty());
  EXPECT_THAT(lines(), Contains("List items left out until the game's item names can be read: alpha dust"));
}

// ---- the rotation ----

TEST_F(SourcingLists, Gw2tpRotationIsReusedWhileYoungAndScrapedWhenOld) {
  write_config(R"({"liquid_scrape": {"enabled": false}})");
  auto data = make_sites();
  auto state = make_state();
  std::vector<std::string> saved;
  for (int i = 0; i < 40; ++i) saved.push_back("Item " + std::to_string(i));
  state->set_rotation(saved);

  clock_->advance(11.97 * 3600);
  EXPECT_EQ(data->load_or_fetch_rotation(*state), saved);
  EXPECT_EQ(lines().back(), "Reusing saved rotation of 40 items (12.0h old).");
  EXPECT_THAT(targets("/search"), IsEmpty());

  // Exactly 12 hours old: a fresh scrape, filtered, stored and mirrored.
  clock_->advance(0.03 * 3600);
  scrape = "<a href='/item/24'>Sealed Ecto</a><a href='/item/19721'>Glob of Ectoplasm</a>"
           "<a href='/item/7'>Junk</a><a href='/item/8'>Banned</a>";
  state->mark_invalid("Junk");
  state->blacklist_item("Banned", "test");
  clear_lines();
  const auto fresh = data->load_or_fetch_rotation(*state);
  EXPECT_THAT(fresh, ElementsAre("Sealed Ecto", "Glob of Ectoplasm"));
  EXPECT_EQ(lines().front(), "Scraping a fresh item rotation from gw2tp...");
  EXPECT_EQ(lines().back(), "Saved a rotation of 2 items.");
  EXPECT_EQ(rotation_txt(), "Sealed Ecto\nGlob of Ectoplasm");
  EXPECT_EQ(data->get_buy_list_items(), (std::set<std::string>{"Glob of Ectoplasm", "Sealed Ecto"}));

  // Persisted: a new store on the same folder has the rotation, age restarted.
  auto reopened = make_state();
  EXPECT_THAT(reopened->get_rotation(), ElementsAre("Sealed Ecto", "Glob of Ectoplasm"));
  EXPECT_EQ(reopened->rotation_age_hours(), 0.0);

  // A forced refresh whose scrape finds nothing falls back to the saved one.
  scrape.clear();
  clear_lines();
  EXPECT_THAT(data->load_or_fetch_rotation(*reopened, 12, true), ElementsAre("Sealed Ecto", "Glob of Ectoplasm"));
  EXPECT_EQ(lines().back(), "Scrape returned nothing; falling back to the saved rotation.");
}

TEST_F(SourcingLists, EmptyScrapeWithoutSavedRotationStoresNothing) {
  write_config(R"({"liquid_scrape": {"enabled": false}})");
  auto data = make_sites();
  auto state = make_state();
  EXPECT_THAT(data->load_or_fetch_rotation(*state, 12, true), IsEmpty());
  EXPECT_EQ(lines().back(), "Scrape returned nothing and no saved rotation exists.");
  EXPECT_FALSE(state->rotation_age_hours());
  EXPECT_EQ(rotation_txt(), "<missing>");

  // A rotation whose storing time was lost is reused at unknown age.
  state->set_rotation({"A"});
  state->set("rotation_scraped_at", nullptr);
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("A"));
  EXPECT_EQ(lines().back(), "Reusing saved rotation of 1 items (unknown age).");
}

TEST_F(SourcingLists, ListsModeRebuildsFromFilesAndLinksEveryCall) {
  write_config(R"({"item_source": "lists"})");
  write_list("mine.txt", "Mithril Ore\nhttps://www.gw2bltc.com/en/tp/search?sort=profit\n");
  auto data = make_sites();
  auto state = make_state();
  Peer::name_to_id(*data) = {{"mithril ore", 19700}};
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("Mithril Ore", "Elder Wood Log"));
  EXPECT_EQ(lines().back(), "Item list: 2 item(s) from your list files.");
  EXPECT_EQ(rotation_txt(), "Mithril Ore\nElder Wood Log");
  EXPECT_THAT(state->get_rotation(), ElementsAre("Mithril Ore", "Elder Wood Log"));

  EXPECT_THAT(data->load_or_fetch_rotation(*state, 12, true), IsEmpty());
  EXPECT_EQ(lines().back(), "Every item on your lists has been looked at this cycle.");
  EXPECT_EQ(state->get_rotation().size(), 2u);

  std::filesystem::remove(folder_ / "lists" / "mine.txt");
  EXPECT_THAT(data->load_or_fetch_rotation(*state), IsEmpty());
  EXPECT_EQ(lines().back(), "Item source is 'lists' but no usable item names are in " +
                                (folder_ / "lists").string() + "; nothing to trade.");
}

TEST_F(SourcingLists, BothModeAddsListItemsNotYetInTheItemList) {
  write_config(R"({"item_source": "both"})");
  write_list("mine.txt", "B\nD\n");
  auto data = make_sites();
  auto state = make_state();
  Peer::name_to_id(*data) = {{"b", 2}, {"d", 4}};
  Peer::_write_file(*data, "rotation.txt", "A\nB\nC");
  state->set_rotation({"C"});
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("C", "D"));
  EXPECT_EQ(lines().back(), "Added 1 item(s) from your list files to the item list.");
  EXPECT_EQ(rotation_txt(), "A\nB\nC\nD");
  EXPECT_THAT(state->get_rotation(), ElementsAre("C", "D"));

  // Nothing new: the rotation as it stands, nothing written.
  clear_lines();
  EXPECT_THAT(data->load_or_fetch_rotation(*state), ElementsAre("C", "D"));
  EXPECT_EQ(lines().back(), "Reusing saved rotation of 2 items (0.0h old).");
}

TEST_F(SourcingLists, BuyListItemsAreTheTrimmedLinesOfRotationTxt) {
  auto data = make();
  EXPECT_THAT(data->get_buy_list_items(), IsEmpty());
  EXPECT_THAT(lines(), ElementsAre(HasSubstr("Warning: File ")));
  Peer::_write_file(*data, "rotation.txt", "  Mithril Ore \n\n\tGlob of Ectoplasm\n   \n");
  EXPECT_EQ(data->get_buy_list_items(), (std::set<std::string>{"Glob of Ectoplasm", "Mithril Ore"}));
}

}  // namespace
}  // namespace coinwick::test
