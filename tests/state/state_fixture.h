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
