// The MumbleLink reader, the played character and bag inventory counts.

#include <system_error>
#include <thread>

#include <gmock/gmock.h>

#include "common/errors.h"
#include "market/data_fixture.h"
#include "support/data_controller_peer.h"

namespace coinwick::test {
namespace {

using Peer = DataControllerPeer;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// A MumbleLink block as the game writes it: tick at 4, the identity as
// UTF-16LE at 592 (512 bytes, NUL-ended when shorter).
std::vector<std::uint8_t> mumble_block(const std::u16string& identity, std::uint32_t tick = 7,
                                       std::size_t size = 5460) {
  std::vector<std::uint8_t> block(size, 0);
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
  for (std::size_t i = 0; i < identity.size() && 2 * i + 1 < 512; ++i) {
    block[592 + 2 * i] = static_cast<std::uint8_t>(identity[i] & 0xFF);
    block[592 + 2 * i + 1] = static_cast<std::uint8_t>(identity[i] >> 8);
  }
  return block;
}

TEST(MumbleIdentity, NameIsDecodedFromUtf16Json) {
  struct Case {
    std::u16string identity;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {u"{\"name\": \"Zo\u00EB \u00C5lund\", \"profession\": 4}", "Zo\u00EB \u00C5lund"},
      {u"  {\"name\": \"  Spaced Out \"}  ", "Spaced Out"},
      {u"{\"name\": \"\"}", std::nullopt},
      {u"{\"name\": \"   \"}", std::nullopt},
      {u"{\"name\": 42}", std::nullopt},
      {u"[\"name\"]", std::nullopt},
      {u"name: Someone", std::nullopt},
      {u"{\"name\": \"Broken\"", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataController::parse_mumble_identity(mumble_block(c.identity)), c.name);
  }
  // All 512 bytes used, no NUL: decoded whole.
  std::u16string full = u"{\"name\": \"" + std::u16string(244, u'x') + u"\"}";
  ASSERT_EQ(full.size(), 256u);
  EXPECT_EQ(DataController::parse_mumble_identity(mumble_block(full)), std::string(244, 'x'));
  // A short read holds no identity.
  EXPECT_EQ(DataController::parse_mumble_identity(std::vector<std::uint8_t>(100, 0)), std::nullopt);
}

class DataBags : public DataFixture {
 protected:
  void SetUp() override {
    DataFixture::SetUp();
    server().Get(R"(/v2/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // The path as sent, before the server decodes it.
      std::string path = req.target.substr(4);
      path = path.substr(0, path.find('?'));
      std::pair<int, std::string> answer{404, R"({"text": "not found"})"};
      int delay_ms = 0;
      {
        std::lock_guard lock(mu_answers_);
        asked_.push_back(path);
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
        if (auto it = delays_.find(path); it != delays_.end()) delay_ms = it->second;
        in_flight_ = in_flight_ + 1;
        most_in_flight_ = std::max(most_in_flight_, in_flight_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      {
        std::lock_guard lock(mu_answers_);
        in_flight_ = in_flight_ - 1;
        ++answered_;
      }
      res.status = answer.first;
      res.set_content(answer.second, "application/json");
    });
    answer("items", R"([{"id": 1, "name": "Mithril Ore"}, {"id": 2, "name": "Glob of Ectoplasm"},
                         {"id": 3, "name": "Glob of Ectoplasm"}])");
  }
  void answer(const std::string& path, const std::string& body, int status = 200, int delay_ms = 0) {
    std::lock_guard lock(mu_answers_);
    answers_[path] = {status, body};
    delays_[path] = delay_ms;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_answers_);
    return asked_;
  }
  void play(const std::u16string& name) {
    memory_->write_shared_memory("MumbleLink", 0, mumble_block(u"{\"name\": \"" + name + u"\"}"));
  }

  std::mutex mu_answers_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, int> delays_;
  std::vector<std::string> asked_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  int answered_ = 0;
};

TEST_F(DataBags, MissingBlockIsCreatedAndReadAsZeros) {
  MumbleRead read = Peer::_read_mumble_link(*memory_, 1104);
  ASSERT_TRUE(read.data);
  EXPECT_EQ(read.why, std::nullopt);
  EXPECT_EQ(*read.data, std::vector<std::uint8_t>(1104, 0));
  EXPECT_EQ(memory_->shared_memory_block("MumbleLink")->size(), 5460u);

  memory_->set_shared_memory_error("MumbleLink", "access refused");
  read = Peer::_read_mumble_link(*memory_, 1104);
  EXPECT_EQ(read.data, std::nullopt);
  EXPECT_EQ(read.why, "access refused");
}

TEST_F(DataBags, PlayedCharacterComesFromTheBlockThenTheSetting) {
  write_config(R"({"api_key": ")" + kTestKey + R"(", "character_name": "  Fallback  "})");
  auto data = make();
  // No block yet: it is made, names nobody, and the setting speaks.
  EXPECT_EQ(data->current_character(), "Fallback");
  EXPECT_THAT(lines(), ElementsAre("Could not read the played character from the game: MumbleLink is there "
                                   "but names no character (tick 0; the game has not written it - is it on "
                                   "the character select screen?)."));
  play(u"Aria");
  EXPECT_EQ(data->current_character(), "Fallback");  // decided for a minute
  clock_->advance(60);
  EXPECT_EQ(data->current_character(), "Aria");
  EXPECT_EQ(lines().back(), "Playing 'Aria' (from the game's MumbleLink); only that character's bags are read.");
  clock_->advance(60);
  EXPECT_EQ(data->current_character(), "Aria");
  EXPECT_EQ(lines().size(), 2u);  // the same answer says nothing

  memory_->write_shared_memory("MumbleLink", 0, mumble_block(u"garbage", 99));
  clock_->advance(60);
  EXPECT_EQ(data->current_character(), "Fallback");
  EXPECT_EQ(lines().back(), "Could not read the played character from the game: MumbleLink is there but "
                            "names no character (tick 99).");
  memory_->set_shared_memory_error("MumbleLink", "refused");
  clock_->advance(60);
  EXPECT_EQ(data->current_character(), "Fallback");
  EXPECT_EQ(lines().size(), 3u);  // a failure after a failure says nothing
}

TEST_F(DataBags, PlayedCharacterBagsAndSharedSlotsAreTotalled) {
  play(u"Aria S\u00F6l");
  answer("characters/Aria%20S%C3%B6l/inventory",
         R"({"bags": [null, {"inventory": [{"id": 1, "count": 5}, null, {"id": 2, "count": 0}]},
                      {"size": 20}, {"inventory": [{"id": 1, "count": 7}, {"id": 3}, {"id": 4, "count": 2}]}]})");
  answer("account/inventory", R"([null, {"id": 2, "count": 250}])");
  auto data = make_keyed();
  const auto counts = data->get_bag_counts();
  ASSERT_TRUE(counts);
  EXPECT_THAT(*counts, ElementsAre(Pair("Mithril Ore", 12), Pair("Glob of Ectoplasm", 252)));
  EXPECT_THAT(asked(), ElementsAre(::testing::AnyOf("characters/Aria%20S%C3%B6l/inventory", "account/inventory"),
                                   ::testing::AnyOf("characters/Aria%20S%C3%B6l/inventory", "account/inventory"),
                                   "items"));

  // One reading serves every filter for 45 s.
  clock_->advance(30);
  EXPECT_THAT(*data->get_bag_counts(std::vector<std::string>{"  glob of ECTOPLASM "}),
              ElementsAre(Pair("Glob of Ectoplasm", 252)));
  EXPECT_THAT(*data->get_bag_counts(std::vector<std::string>{"nothing"}), IsEmpty());
  EXPECT_EQ(asked().size(), 3u);
  clock_->advance(16);
  data->get_bag_counts();
  // Two inventories, and the names of what is still unnamed (item 4).
  EXPECT_EQ(asked().size(), 6u);
  EXPECT_EQ(asked().back(), "items");
  data->get_bag_counts(std::nullopt, 0.0);
  EXPECT_EQ(asked().size(), 6u);  // no time has passed
  clock_->advance(0.5);
  data->get_bag_counts(std::nullopt, 0.0);
  EXPECT_EQ(asked().size(), 9u);
}

TEST_F(DataBags, CountsBeyondSixtyFourBitsCountAsOne) {
  play(u"Aria");
  answer("characters/Aria/inventory",
         R"({"bags": [{"inventory": [{"id": 1, "count": 1e300}, {"id": 2, "count": -9.5e18},
                                     {"id": 2, "count": 3}]}]})");
  answer("account/inventory", "[]");
  auto data = make_keyed();
  const auto counts = data->get_bag_counts();
  ASSERT_TRUE(counts);
  EXPECT_THAT(*counts, ElementsAre(Pair("Mithril Ore", 1), Pair("Glob of Ectoplasm", 4)));
}

TEST_F(DataBags, WorkerThatCannotStartFailsTheReadAfterJoiningTheOthers) {
  answer("characters", R"(["A", "B", "C", "D"])");
  for (const char* name : {"A", "B", "C", "D"}) {
    answer(std::string("characters/") + name + "/inventory", R"({"bags": []})", 200, 20);
  }
  answer("account/inventory", "[]");
  write_config(R"({"api_key": ")" + kTestKey + R"("})");
  DataControllerServices services;
  services.program_folder = folder_;
  services.base_api = api_.url("/v2");
  services.clock = clock_;
  services.print = [this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  };
  services.shared_memory = memory_;
  int started = 0;
  services.start_thread = [&started](std::function<void()> work) {
    if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  DataController data("config.json", "data", services);
  EXPECT_EQ(data.get_bag_counts(), std::nullopt);
  EXPECT_THAT(lines().back(), HasSubstr("Could not start the inventory readers ("));
  EXPECT_EQ(Peer::bags(data).last, std::nullopt);
}

TEST_F(DataBags, UnnamedItemsFailTheReadingWhenTheNamesCannotBeAsked) {
  play(u"Aria");
  answer("characters/Aria/inventory", R"({"bags": [{"inventory": [{"id": 1, "count": 5}]}]})");
  answer("account/inventory", "[]");
  answer("items", "{}", 503);
  auto data = make_keyed();
  EXPECT_EQ(data->get_bag_counts(), std::nullopt);
  EXPECT_EQ(lines().back(), "Could not look up the names of the items in the bags; inventory not checked.");
  EXPECT_EQ(Peer::bags(*data).last, std::nullopt);

  // Ids the web API does not know (it answers 404 when it knows none) are only left out.
  answer("items", R"({"text": "all ids provided are invalid"})", 404);
  const auto counts = data->get_bag_counts();
  ASSERT_TRUE(counts);
  EXPECT_THAT(*counts, IsEmpty());
}

TEST_F(DataBags, UnreadablePlayedCharacterFallsBackToEveryCharacter) {
  play(u"Lost");
  answer("characters", R"(["Lost", "Other"])");
  answer("characters/Lost/inventory", "{}", 404);
  answer("characters/Other/inventory", R"({"bags": [{"inventory": [{"id": 1, "count": 2}]}]})");
  answer("account/inventory", "[]");
  write_config(R"({"api_key": ")" + kTestKey + R"(", "character_name": "Lost"})");
  auto data = make();
  clear_lines();
  const auto counts = data->get_bag_counts();
  EXPECT_EQ(counts, std::nullopt);  // Lost fails again among every character
  const auto got = lines();
  EXPECT_THAT(got, ::testing::Contains("Could not read the bags of 'Lost' (the character being played); "
                                       "reading every character instead."));
  EXPECT_THAT(got, ::testing::Contains("Could not tell which character is being played (the game's MumbleLink, "
                                       "or \"character_name\" in config.json); reading every character's bags."));
  EXPECT_EQ(got.back(), "Could not read Lost's bags; inventory not checked.");
  EXPECT_TRUE(data->config["character_name"].is_null());

  answer("characters", R"(["Other"])");
  clock_->advance(1801);  // the character list is kept for 30 minutes
  memory_->remove_shared_memory("MumbleLink");
  clear_lines();
  EXPECT_THAT(*data->get_bag_counts(), ElementsAre(Pair("Mithril Ore", 2)));
  for (const auto& line : lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("reading every character's bags")));
}

TEST_F(DataBags, CharacterNameCannotChangeTheRequestPath) {
  answer("characters", R"(["..", "A/../../account"])");
  answer("characters/A%2F..%2F..%2Faccount/inventory", R"({"bags": [{"inventory": [{"id": 1}]}]})");
  answer("account/inventory", "[]");
  play(u"..");
  auto data = make_keyed();
  clear_lines();
  EXPECT_EQ(data->get_bag_counts(), std::nullopt);
  for (const auto& path : asked()) EXPECT_EQ(path.find("/../"), std::string::npos) << path;
  EXPECT_THAT(lines(), ::testing::Contains(HasSubstr("Refusing to ask for the bags of '..'")));
  EXPECT_EQ(lines().back(), "Could not read ..'s bags; inventory not checked.");
  EXPECT_THAT(asked(), ::testing::Contains("characters/A%2F..%2F..%2Faccount/inventory"));
}

TEST_F(DataBags, NineCharactersAreReadByEightWorkersInOrder) {
  std::string list = "[";
  for (int i = 0; i < 9; ++i) {
    const std::string name = "C" + std::to_string(i);
    list += std::string(i ? "," : "") + "\"" + name + "\"";
    // Later characters answer first; each holds a different item.
    answer("characters/" + name + "/inventory",
           R"({"bags": [{"inventory": [{"id": )" + std::to_string(10 + i) + "}]}]}", 200, 40 * (9 - i));
  }
  answer("characters", list + "]");
  answer("account/inventory", "[]", 200, 10);
  std::string items = "[";
  for (int i = 0; i < 9; ++i) {
    items += std::string(i ? "," : "") + R"({"id": )" + std::to_string(10 + i) + R"(, "name": "Item )" +
             std::to_string(i) + "\"}";
  }
  answer("items", items + "]");
  auto data = make_keyed();
  const auto counts = data->get_bag_counts();
  ASSERT_TRUE(counts);
  ASSERT_EQ(counts->size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ((*counts)[i].first, "Item " + std::to_string(i));
  std::lock_guard lock(mu_answers_);
  EXPECT_LE(most_in_flight_, 8);
  EXPECT_GE(most_in_flight_, 2);
}

// A clock whose waits end in a stop, as the run control's sleep does on a stop.
class StoppingClock : public FakeClock {
 public:
  void sleep(double) override { throw BotStopped("stopped"); }
};

TEST_F(DataBags, WorkerErrorIsRaisedAfterEveryWorkerEnded) {
  answer("characters", R"(["Fast", "Slow"])");
  answer("characters/Fast/inventory", "{}", 503);  // its retry wait raises
  answer("characters/Slow/inventory", R"({"bags": []})", 200, 400);
  answer("account/inventory", "[]", 200, 300);
  auto data = make(std::make_shared<StoppingClock>());
  EXPECT_THROW(data->get_bag_counts(), BotStopped);
  std::lock_guard lock(mu_answers_);
  EXPECT_EQ(answered_, 4);  // the character list and all three inventories
  EXPECT_EQ(in_flight_, 0);
}

}  // namespace
}  // namespace coinwick::test
