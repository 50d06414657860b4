#pragma once
// A store on a fresh temporary data folder, driven by a fake clock, that
// counts its saves and collects its printed lines.

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/files.h"
#include "state/state_controller.h"
#include "support/temp_dir.h"

namespace coinwick::test {

// The member names of an object, in order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class CountingStore : public StateController {
 public:
  using StateController::StateController;
  void save() override {
    ++saves;
    StateController::save();
  }
  int saves = 0;
};

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_temp_dir("coinwick-state");
    data_ = dir_ / "data";
    clock_ = std::make_shared<FakeClock>(1'700'000'000.0);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::unique_ptr<CountingStore> make_store() {
    return std::make_unique<CountingStore>(
        data_, clock_, "bot_state.json",
        [this](std::string_view line) { lines_.emplace_back(line); });
  }

  std::filesystem::path file() const { return data_ / "bot_state.json"; }
  std::string file_text() const { return read_file(file()).value_or("<missing>"); }
  // The older seen keys' own file beside it.
  std::filesystem::path seen_file() const { return data_ / "bot_state.tally_seen_ids.log"; }
  // The state file as one render of the whole state writes it: the seen
  // keys its mark says the keys file holds put back at the front of its
  // list, the mark taken out.
  std::string whole_file_text() const {
    Json state = parse_json(file_text());
    const auto mark = state.find(StateController::TALLY_SEEN_FILE_KEY);
    if (mark == state.end()) return file_text();
    const std::string lines = read_file(seen_file()).value_or("");
    Json seen = Json::array();
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < (*mark)["lines"].get<std::uint64_t>(); ++n) {
      const std::size_t end = lines.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = lines.substr(at, end - at);
      // A plain key as it is; any other element parsed.
      const bool plain = line.size() >= 2 && line.find_first_of("\\", 1) == std::string::npos &&
                         line.find('"', 1) == line.size() - 1;
      if (n >= (*mark)["skip"].get<std::uint64_t>()) seen.push_back(plain ? Json(line.substr(1, line.size() - 2)) : parse_json(line));
      at = end + 1;
    }
    for (const Json& key : state["tally_seen_ids"]) seen.push_back(key);
    state["tally_seen_ids"] = std::move(seen);
    state.erase(StateController::TALLY_SEEN_FILE_KEY);
    return dump_json(state, JsonStyle::indent2_ascii());
  }
  void write_file(const std::string& bytes) {
    std::filesystem::create_directories(data_);
    atomic_write(file(), bytes);
  }

  std::filesystem::path dir_;
  std::filesystem::path data_;
  std::shared_ptr<FakeClock> clock_;
  std::vector<std::string> lines_;
};

// A StateTest with one store made before each test.
class StoreTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    store = make_store();
  }
  std::unique_ptr<CountingStore> store;
};

}  // namespace coinwick::test
