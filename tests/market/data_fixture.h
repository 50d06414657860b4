#pragma once
// A DataController in a temporary program folder, pointed at a local web API
// on 127.0.0.1, with a fake clock, captured lines and simulated shared memory.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/files.h"
#include "market/data_controller.h"
#include "support/local_server.h"
#include "platform/sim/sim_desktop.h"
#include "support/temp_dir.h"

namespace coinwick::test {


inline const std::string kTestKey = "TEST-KEY-0123456789";

class DataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::fresh_temp_dir("cw-data");
    std::filesystem::create_directories(folder_ / "data");
    clock_ = std::make_shared<FakeClock>();
    memory_ = std::make_shared<platform::sim::SimDesktop>(clock_);
  }

  void TearDown() override {
    // The account key never reaches a line, whatever the test did.
    for (const auto& line : lines()) {
      EXPECT_EQ(line.find(kTestKey), std::string::npos) << "key printed: " << line;
    }
    std::filesystem::remove_all(folder_);
  }

  void write_config(const std::string& text) { atomic_write(folder_ / "config.json", text); }
  void write_data(const std::string& name, const std::string& bytes) {
    atomic_write(folder_ / "data" / name, bytes);
  }

  std::unique_ptr<DataController> make(std::shared_ptr<Clock> clock = nullptr) {
    DataControllerServices services;
    services.program_folder = folder_;
    services.base_api = api_.url("/v2");
    services.clock = clock ? clock : clock_;
    services.print = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    services.shared_memory = memory_;
    services.stop_requested = stop_requested_;
    return std::make_unique<DataController>("config.json", "data", services);
  }
  // A controller with the test key.
  std::unique_ptr<DataController> make_keyed() {
    write_config(R"({"api_key": ")" + kTestKey + R"("})");
    return make();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

  httplib::Server& server() { return api_.server(); }

  std::filesystem::path folder_;
  LocalServer api_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<platform::sim::SimDesktop> memory_;
  // Empty: run control's stop.
  std::function<bool()> stop_requested_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A JSON array of n order records for item ids from `first_id`.
inline std::string order_page(int n, int first_id = 1000, const char* extra = "") {
  std::string body = "[";
  for (int i = 0; i < n; ++i) {
    if (i) body += ",";
    body += R"({"id": )" + std::to_string(i) + R"(, "item_id": )" + std::to_string(first_id + i) +
            R"(, "price": 10, "quantity": 1)" + extra + "}";
  }
  return body + "]";
}

}  // namespace coinwick::test
