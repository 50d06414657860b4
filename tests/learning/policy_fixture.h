#pragma once
// Hourly series built in the tests, and a FlipPolicy in a fresh data folder
// on a fake clock with seeded generators and its printed lines captured.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/rng.h"
#include "learning/flip_model.h"
#include "learning/flip_policy.h"
#include "market/market_history.h"
#include "support/temp_dir.h"

namespace coinwick::test {

// Reaches the policy's private state.
struct FlipPolicyPeer {
  static void set_series(FlipPolicy& p, SeriesMap map) {
    p.series_cache_.store(std::make_shared<const SeriesMap>(std::move(map)));
  }
  static std::mutex& round_lock(FlipPolicy& p) { return p.lock_; }
  static void set_model(FlipPolicy& p, BayesLinear m) {
    p.model_.store(std::make_shared<const BayesLinear>(std::move(m)));
  }
  static void set_last_train(FlipPolicy& p, Json summary) {
    p.last_train_.store(std::make_shared<const Json>(std::move(summary)));
  }
};

// 22:00 UTC.
inline constexpr double T0 = 1'800'050'400.0;

struct RowValues {
  double bid = 100, ask = 130, buy_sold = 10, sell_sold = 4, buy_listed = 30, sell_listed = 0, bid_qty = 0,
         ask_qty = 0;
};

// n hourly rows from `t0`, every row alike.
inline Series constant_series(size_t n, RowValues r = {}, double t0 = T0) {
  Series s;
  for (size_t k = 0; k < n; ++k) {
    s.ts.push_back(t0 + 3600.0 * static_cast<double>(k));
    s.bid.push_back(static_cast<float>(r.bid));
    s.ask.push_back(static_cast<float>(r.ask));
    s.buy_sold.push_back(static_cast<float>(r.buy_sold));
    s.sell_sold.push_back(static_cast<float>(r.sell_sold));
    s.buy_listed.push_back(static_cast<float>(r.buy_listed));
    s.sell_listed.push_back(static_cast<float>(r.sell_listed));
    s.bid_qty.push_back(static_cast<float>(r.bid_qty));
    s.ask_qty.push_back(static_cast<float>(r.ask_qty));
  }
  return s;
}

inline std::shared_ptr<const Series> shared(Series s) { return std::make_shared<const Series>(std::move(s)); }

class PolicyFixture : public ::testing::Test {
 protected:
  static constexpr double NOW = T0 + 30 * 86400.0;

  template <class P = FlipPolicy>
  std::shared_ptr<P> make(const Json& config = Json()) {
    if (!history_) {
      // On the policy's clock: the store refuses rows dated after its now.
      MarketHistoryOptions history_options;
      history_options.clock = clock_;
      history_ = std::make_shared<MarketHistory>(folder_, Json(), history_options);
    }
    if (!flip_model_) {
      FlipModelServices ms;
      ms.clock = clock_;
      ms.print = [](std::string_view) {};
      flip_model_ = std::make_shared<FlipModel>(folder_, Json(), ms);
    }
    FlipPolicyServices services;
    services.clock = clock_;
    services.print = [this](std::string_view line) {
      std::lock_guard lock(lines_mu_);
      lines_.emplace_back(line);
    };
    services.rng = std::make_shared<Rng>(7);
    services.prng = std::make_shared<Rng>(11);
    return std::make_shared<P>(history_, flip_model_, folder_, config, services);
  }

  // Removes the policy's own files, keeping the market history store.
  void clear_policy_files() {
    std::filesystem::create_directories(ml_);
    for (const auto& entry : std::filesystem::directory_iterator(ml_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("policy_", 0) == 0 || name.rfind("shadow_", 0) == 0) std::filesystem::remove(entry.path());
    }
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mu_);
    return lines_;
  }

  const std::filesystem::path folder_ = fresh_temp_dir("cw-policy");
  const std::filesystem::path ml_ = folder_ / "ml";
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(NOW);
  std::shared_ptr<MarketHistory> history_;
  std::shared_ptr<FlipModel> flip_model_;
  std::mutex lines_mu_;
  std::vector<std::string> lines_;
};

}  // namespace coinwick::test
