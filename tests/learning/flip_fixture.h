#pragma once
// A FlipModel in a fresh data folder, on a fake clock, with its printed lines
// captured; and the snapshots the tests share.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "learning/flip_model.h"
#include "support/temp_dir.h"

namespace coinwick::test {

// Traded volumes as the statistics service gives them.
inline VolumeRecord volume(std::optional<double> buy_1d, std::optional<double> sell_1d,
                           std::optional<double> buy_7d, std::optional<double> sell_7d) {
  VolumeRecord v;
  v.buy_sold_1d = buy_1d;
  v.sell_sold_1d = sell_1d;
  v.buy_sold_7d = buy_7d;
  v.sell_sold_7d = sell_7d;
  return v;
}

// bid 100, ask 150, demand 1000, supply 300 and the volumes 10/140 (buy),
// 8/42 (sell): buy rate 15, sell rate 7 a day.
inline MarketSnapshot worked_snapshot() {
  MarketSnapshot s;
  s.item_id = 19721;
  s.bid = 100;
  s.ask = 150;
  s.demand = 1000;
  s.supply = 300;
  s.volume = volume(10, 8, 140, 42);
  return s;
}

class FlipFixture : public ::testing::Test {
 protected:
  static constexpr double NOW = 1'800'000'000.0;

  std::unique_ptr<FlipModel> make(const Json& config = Json()) {
    FlipModelServices services;
    services.clock = clock_;
    services.print = [this](std::string_view line) { lines_.emplace_back(line); };
    return std::make_unique<FlipModel>(folder_, config, services);
  }

  const std::filesystem::path folder_ = fresh_temp_dir("cw-flip");
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(NOW);
  std::vector<std::string> lines_;
};

}  // namespace coinwick::test
