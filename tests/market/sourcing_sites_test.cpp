// Candidate items from the statistics sites: the gw2tp search pages and the
// gw2bltc search lists, read from small HTML pages served on 127.0.0.1.

#include <atomic>

#include <gmock/gmock.h>

#include "market/html_links.h"
#include "market/rules_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string site_fixture(const std::string& name) {
  return read_file(std::filesystem::path(COINWICK_TEST_DATA) / name).value();
}

std::string links_page(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string html = "<html><body><ul>";
  for (const auto& [href, text] : links) html += "<li><a href=\"" + href + "\">" + text + "</a></li>";
  return html + "</ul></body></html>";
}

TEST(HtmlLinks, SelectByXPathInDocumentOrderWithTheirTexts) {
  const std::string page = site_fixture("sourcing_gw2tp_page.html");
  const auto links = market::select_links(page, "//a[starts-with(@href, '/item/')]");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].href, "/item/19721");
  EXPECT_EQ(links[0].joined_text(), "");
  EXPECT_EQ(links[1].joined_text(), "Glob of Ectoplasm");
  EXPECT_EQ(links[2].href, "/item/19700-mithril-ore");
  EXPECT_EQ(links[3].joined_text(), "Mystery Label");
  EXPECT_EQ(market::select_links(page, "//a[contains(@href, '/item/')]").size(), 5u);
  EXPECT_THAT(market::select_links("", "//a"), IsEmpty());
  EXPECT_THAT(market::select_links("<a>open", "//a")[0].texts, ElementsAre("open"));
}

class SourcingSites : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(sites_.server(), "/search", [this](const httplib::Request& req) {
      const std::string page = req.has_param("page") ? req.get_param_value("page") : "1";
      const bool liquid = req.get_param_value("supplymin") != "1000";
      if (!liquid && page == "1") return Reply{200, site_fixture("sourcing_gw2tp_page.html")};
      if (!liquid && page == "2") return Reply{200, links_page({{"/item/19700", "Mithril"}})};
      if (!liquid && page == "3") return Reply{500, "{}"};
      if (!liquid && page == "4") return Reply{200, links_page({{"/item/19721", "Glob of Ectoplasm"}})};
      if (liquid && page == "1") return Reply{200, links_page({{"/item/24", "Ecto (rare)"}})};
      return Reply{200, "<html><body>nothing</body></html>"};
    });
    api("items", R"([{"id": 19721, "name": "Glob of Ectoplasm"}, {"id": 19700, "name": "Mithril Ore"},
                     {"id": 24, "name": "Sealed Ecto"}])");
  }
};

TEST_F(SourcingSites, Gw2tpScrapeCollectsCanonicalNamesAndCachesIds) {
  write_config(R"({"liquid_scrape": {"pages": "many", "buymin": 75}})");
  auto data = make_sites();
  const auto items = data->fetch_profitable_items_from_gw2tp();
  // "Mystery Label" has no id in its address, and no name is taken from a
  // label: it stays out.
  EXPECT_THAT(items, ElementsAre("Glob of Ectoplasm", "Mithril Ore", "Sealed Ecto"));

  const auto search = targets("/search");
  ASSERT_EQ(search.size(), 6u + 1u + 3u);  // page 3 is tried twice
  EXPECT_EQ(search[0], "/search?sort=spread&buymin=50&supplymin=1000&demandmin=1000");
  EXPECT_EQ(search[1], "/search?sort=spread&buymin=50&supplymin=1000&demandmin=1000&page=2");
  EXPECT_EQ(search[7], "/search?sort=spread&buymin=75&supplymin=5000&demandmin=5000");
  EXPECT_EQ(search[9], "/search?sort=spread&buymin=75&supplymin=5000&demandmin=5000&page=3");

  const auto said = lines();
  EXPECT_THAT(said, Contains("Setting liquid_scrape.pages = 'many' has the wrong type; using 3 instead."));
  EXPECT_THAT(said, Contains("Fetched page 1 (+3 items)"));
  EXPECT_THAT(said, Contains("Fetched page 2 (+1 items)"));
  EXPECT_THAT(said, Contains(HasSubstr("Error fetching page 3: 500 Server Error")));
  EXPECT_THAT(said, Contains("Fetched page 4 (+0 items)"));
  EXPECT_THAT(said, Contains("Fetched liquid page 1 (+1 items)"));
  EXPECT_THAT(said, Contains("gw2tp label 'Mithril' is item 19700 'Mithril Ore'; using the real name."));
  EXPECT_THAT(said, Contains("gw2tp label 'Ecto (rare)' is item 24 'Sealed Ecto'; using the real name."));
  // A pause after every page that was read (8), plus the retry's wait.
  EXPECT_GE(clock_->slept(), 8 * 0.5 + 2.0);
  EXPECT_LE(clock_->slept(), 8 * 1.5 + 2.0);

  EXPECT_EQ(Peer::name_to_id(*data), (std::map<std::string, int64_t>{
                                   {"glob of ectoplasm", 19721}, {"mithril ore", 19700}, {"sealed ecto", 24}}));
  EXPECT_EQ(Peer::items(*data).names.at(24), "Sealed Ecto");
  EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json"),
            "{\n  \"glob of ectoplasm\": 19721,\n  \"mithril ore\": 19700,\n  \"sealed ecto\": 24\n}");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "item_ids.json.tmp"));
}

TEST_F(SourcingSites, LiquidPassFollowsItsSwitch) {
  write_config(R"({"liquid_scrape": {"enabled": false}})");
  make_sites()->fetch_profitable_items_from_gw2tp();
  EXPECT_EQ(targets("/search").size(), 7u);
  clear_targets();
  write_config(R"({"liquid_scrape": false})");
  make_sites()->fetch_profitable_items_from_gw2tp();
  EXPECT_EQ(targets("/search").size(), 10u);
  // A section of the wrong type counts as empty, with one warning.
  clear_targets();
  clear_lines();
  write_config(R"({"liquid_scrape": [3]})");
  make_sites()->fetch_profitable_items_from_gw2tp();
  EXPECT_EQ(targets("/search").size(), 10u);
  EXPECT_THAT(lines(), Contains("Setting liquid_scrape = [3] has the wrong type; using its defaults instead."));
}

TEST_F(SourcingSites, HugeLiquidPageCountIsBoundedWithOneWarning) {
  write_config(R"({"liquid_scrape": {"pages": 1000000}})");
  auto data = make_sites();
  for (int round = 0; round < 2; ++round) {
    clear_targets();
    data->fetch_profitable_items_from_gw2tp();
    // The first pass's seven requests (page 3 is tried twice) and twenty liquid pages.
    EXPECT_EQ(targets("/search").size(), 7u + 20u);
  }
  const auto said = lines();
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "Setting liquid_scrape.pages = 1000000 is more than 20; reading 20 pages."),
            1);
}

TEST(BltcLinks, RecognisesSearchLinksOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.gw2bltc.com/en/tp/search?profit-pct-min=10&sort=profit", true},
      {"http://gw2bltc.com/de/tp/search", true},
      {"HTTPS://WWW.GW2BLTC.COM/EN/TP/SEARCH?SORT=X", true},
      {"https://www.gw2bltc.com/en/tp/search#note", false},
      {"https://www.gw2bltc.com/en/tp/search?sort=x#note", true},
      {"https://www.gw2bltc.com/en/tp/search # note", false},
      {"www.gw2bltc.com/en/tp/search", false},
      {"https://www.gw2bltc.com/english/tp/search", false},
      {"https://www.gw2bltc.com/en/tp/searches", false},
      {"https://www.gw2bltc.com/en/item/19721", false},
      {"ftp://www.gw2bltc.com/en/tp/search", false},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(DataController::is_bltc_link(link), want) << link;
}

TEST(BltcLinks, BaseLinkReadsEnglishPagesFromTheFirstOverHttps) {
  const std::string site = "https://www.gw2bltc.com";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.gw2bltc.com/de/tp/search?sort=profit&page=3", site + "/en/tp/search?sort=profit"},
      {"http://gw2bltc.com/en/tp/search?page=2&ipg=50", site + "/en/tp/search?ipg=50"},
      {"HTTP://GW2BLTC.COM/FR/tp/search", site + "/en/tp/search"},
      {"https://www.gw2bltc.com/en/tp/search?a=1&page=12&b=2", site + "/en/tp/search?a=1&b=2"},
      {"https://www.gw2bltc.com/es/tp/search?page=1", site + "/en/tp/search"},
  };
  for (const auto& [link, want] : cases) {
    EXPECT_EQ(Peer::_bltc_base_link(link, site), want) << link;
    EXPECT_EQ(Peer::_bltc_base_link(link, site + "/"), want) << link;
  }
}

class SourcingBltc : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    route(sites_.server(), "/en/tp/search", [this](const httplib::Request& req) {
      const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      if (page_one_fails) return Reply{503, "busy"};
      if (endless) return Reply{200, links_page({{"/en/item/" + std::to_string(1000 + page), "Item"}})};
      return Reply{200, site_fixture("sourcing_bltc_page.html")};
    });
    route(server(), "/v2/items", [this](const httplib::Request&) {
      if (names_fail) return Reply{503, "{}"};
      return Reply{200, R"([{"id": 100, "name": "Glob of Ectoplasm"}, {"id": 101, "name": "Mithril Ore"},
                            {"id": 102, "name": "Elder Wood Log"}])"};
    });
  }

  std::atomic<bool> page_one_fails{false};
  std::atomic<bool> endless{false};
  std::atomic<bool> names_fail{false};
  const std::string link = "http://www.gw2bltc.com/de/tp/search?sort=profit&page=3";
};

TEST_F(SourcingBltc, ReadsPagesUntilNothingNewAndNamesTheIds) {
  auto data = make_sites();
  EXPECT_THAT(data->fetch_gw2bltc_list(link),
              ElementsAre("Glob of Ectoplasm", "Mithril Ore", "Elder Wood Log"));
  // The local site stands in for https://www.gw2bltc.com: the English list
  // from its first page, then page 2, which repeats page 1.
  EXPECT_THAT(targets("/en/"), ElementsAre("/en/tp/search?sort=profit", "/en/tp/search?sort=profit&page=2"));
  EXPECT_EQ(clock_->sleep_calls(), 1);
  EXPECT_EQ(lines().back(), "gw2bltc list: 3 item(s) from " + sites_.base() + "/en/tp/search?sort=profit");

  // Kept for an hour: no request, no line.
  clear_targets();
  clear_lines();
  clock_->advance(3599);
  EXPECT_EQ(data->fetch_gw2bltc_list(link).size(), 3u);
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
  clock_->advance(1);
  data->fetch_gw2bltc_list(link);
  EXPECT_EQ(targets("/en/").size(), 2u);
}

TEST_F(SourcingBltc, LinkTextsNeverStandInWhenTheWebApiNamesNothing) {
  names_fail = true;
  auto data = make_sites();
  EXPECT_THAT(data->fetch_gw2bltc_list(link), IsEmpty());
  EXPECT_THAT(Peer::name_to_id(*data), IsEmpty());
  // Nothing was kept, so the next read asks again and names the items.
  names_fail = false;
  EXPECT_THAT(data->fetch_gw2bltc_list(link), ElementsAre("Glob of Ectoplasm", "Mithril Ore", "Elder Wood Log"));
}

TEST_F(SourcingBltc, FailedFirstPageGivesNothingAndCachesNothing) {
  page_one_fails = true;
  auto data = make_sites();
  EXPECT_THAT(data->fetch_gw2bltc_list(link), IsEmpty());
  EXPECT_THAT(lines(), Contains(HasSubstr("Could not read gw2bltc list page 1: 503 Server Error")));
  EXPECT_EQ(lines().back(), "gw2bltc list: 0 item(s) from " + sites_.base() + "/en/tp/search?sort=profit");
  page_one_fails = false;
  EXPECT_EQ(data->fetch_gw2bltc_list(link).size(), 3u);

  clear_lines();
  EXPECT_THAT(data->fetch_gw2bltc_list("https://example.com/en/tp/search"), IsEmpty());
  EXPECT_THAT(lines(), ElementsAre("Not a gw2bltc.com search link, skipped: https://example.com/en/tp/search"));
}

TEST_F(SourcingBltc, Gw2tpScrapeThatFindsNothingSavesNoCache) {
  write_config(R"({"liquid_scrape": {"enabled": false}})");
  auto data = make_sites();  // this site has no gw2tp search page
  EXPECT_THAT(data->fetch_profitable_items_from_gw2tp(), IsEmpty());
  EXPECT_THAT(lines(), Contains(HasSubstr("Error fetching page 6: 404 Client Error")));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "item_ids.json"));
}

TEST_F(SourcingBltc, PageCountComesFromTheSettingAndThePageSize) {
  endless = true;
  names_fail = true;
  struct Case {
    const char* setting;  // "" for none
    std::string link;
    std::size_t pages;
  };
  const std::string base = "https://www.gw2bltc.com/en/tp/search?sort=x";
  const std::vector<Case> cases = {
      {"", base, 4},          {"0", base, 1},          {"50", base, 20},
      {"\"3\"", base, 3},     {"2.9", base, 2},        {"\"lots\"", base, 4},
      {"null", base, 4},      {"20", base + "&ipg=100", 1}, {"20", base + "&ipg=99", 20},
      {"2", base + "&IPG=100", 2},
  };
  for (const auto& c : cases) {
    write_config(std::string(c.setting).empty() ? "{}" : std::string(R"({"gw2bltc_pages": )") + c.setting + "}");
    auto data = make_sites();
    clear_targets();
    data->fetch_gw2bltc_list(c.link);
    EXPECT_EQ(targets("/en/").size(), c.pages) << c.setting << " " << c.link;
  }
}


// The gw2tp scrape against a web API whose answers a test sets: a link's
// label and address are only a candidate until the web API names the id.
class SourcingTrust : public RulesFixture {
 protected:
  void SetUp() override {
    RulesFixture::SetUp();
    write_config(R"({"liquid_scrape": {"enabled": false}})");
    route(sites_.server(), "/search", [this](const httplib::Request& req) {
      if (req.has_param("page")) return Reply{200, "<html><body>nothing</body></html>"};
      std::lock_guard lock(page_mu);
      return Reply{200, links_page(links)};
    });
    route(server(), "/v2/items", [this](const httplib::Request&) {
      std::lock_guard lock(page_mu);
      return items;
    });
  }
  void set_links(std::vector<std::pair<std::string, std::string>> value) {
    std::lock_guard lock(page_mu);
    links = std::move(value);
  }
  void set_items(Reply value) {
    std::lock_guard lock(page_mu);
    items = std::move(value);
  }

  std::mutex page_mu;
  std::vector<std::pair<std::string, std::string>> links;
  Reply items{503, "{}"};
};

TEST_F(SourcingTrust, MislabelledLinkAndFailedNameReadLeaveTheRealName) {
  set_links({{"/item/24", "Ecto (rare)"}});
  auto data = make_sites();
  EXPECT_THAT(data->fetch_profitable_items_from_gw2tp(), IsEmpty());
  EXPECT_THAT(lines(), Contains("gw2tp: 1 item(s) could not be named by the game's web API; they are left out "
                                "until the next scrape."));
  EXPECT_THAT(Peer::name_to_id(*data), IsEmpty());
  EXPECT_FALSE(Peer::items(*data).names.count(24));

  // The id was not settled by the label: once the web API answers, the
  // delivery box and the bags name the item as the game does.
  set_items({200, R"([{"id": 24, "name": "Sealed Ecto"}])"});
  EXPECT_EQ(data->get_item_names({24}).at(24), "Sealed Ecto");
  EXPECT_THAT(data->fetch_profitable_items_from_gw2tp(), ElementsAre("Sealed Ecto"));
  EXPECT_EQ(Peer::name_to_id(*data), (std::map<std::string, int64_t>{{"sealed ecto", 24}}));
}

TEST_F(SourcingTrust, BogusIdNeverReplacesAConfirmedOne) {
  struct Case {
    const char* what;
    Reply items;
  };
  const std::vector<Case> cases = {
      {.what = "the name read fails", .items = {503, "{}"}},
      {.what = "the web API does not know the id", .items = {404, R"({"text": "all ids provided are invalid"})"}},
      {.what = "the id is a bound twin of the name",
       .items = {200, R"([{"id": 99999999, "name": "Mystic Coin", "flags": ["AccountBound"]}])"}},
  };
  set_links({{"/item/99999999", "Mystic Coin"}});
  for (const auto& c : cases) {
    write_data("item_ids.json", R"({"mystic coin": 19976})");
    set_items(c.items);
    auto data = make_sites();
    data->fetch_profitable_items_from_gw2tp();
    EXPECT_EQ(Peer::name_to_id(*data).at("mystic coin"), 19976) << c.what;
    EXPECT_EQ(read_file(folder_ / "data" / "item_ids.json"), "{\n  \"mystic coin\": 19976\n}") << c.what;
    // The bag read names every slot's id: a bound twin leaves the key too.
    set_items({200, R"([{"id": 5555, "name": "Mystic Coin", "flags": ["AccountBound", "NoSell"]}])"});
    EXPECT_EQ(data->get_item_names({5555}).at(5555), "Mystic Coin");
    EXPECT_EQ(data->get_item_id_by_name("Mystic Coin"), 19976) << c.what;
  }
}

TEST_F(SourcingTrust, NamesThatCannotBeKeptAreRefusedWithALine) {
  struct Case {
    std::string name;
    bool usable;
  };
  const std::vector<Case> cases = {
      {.name = "Sealed Ecto", .usable = true},
      {.name = "Orrian Truffle's \xC3\xA9", .usable = true},
      {.name = std::string(200, 'x'), .usable = true},
      {.name = "Sealed\nEcto", .usable = false},
      {.name = "Sealed\tEcto", .usable = false},
      {.name = "Sealed\rEcto", .usable = false},
      {.name = "Sealed\xE2\x80\xA8" "Ecto", .usable = false},
      {.name = std::string(5000, 'x'), .usable = false},
      {.name = "  ", .usable = false},
      {.name = "Bad \xFF byte", .usable = false},
  };
  for (const auto& c : cases) EXPECT_EQ(DataController::usable_item_name(c.name), c.usable) << c.name;

  // A two-line name from the web API never reaches the rotation: written one
  // name a line, it would read back as two items.
  set_links({{"/item/24", "Ecto"}, {"/item/19721", "Glob of Ectoplasm"}});
  set_items({200, R"([{"id": 24, "name": "Sealed\nEcto"}, {"id": 19721, "name": "Glob of Ectoplasm"}])"});
  auto data = make_sites();
  EXPECT_THAT(data->fetch_profitable_items_from_gw2tp(), ElementsAre("Glob of Ectoplasm"));
  EXPECT_THAT(lines(), Contains("Item 24 has a name that cannot be used ('Sealed\\nEcto'); skipped."));
  EXPECT_FALSE(Peer::name_to_id(*data).count("sealed\necto"));
  EXPECT_EQ(data->get_item_names({24}).at(24), std::nullopt);
}

}  // namespace
}  // namespace coinwick::test
