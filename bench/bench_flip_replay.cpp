// Timing of the flip replay and the learning policy's backtest on a generated
// history of 2000 items x 504 hours (the 21 days the store keeps).
//
// 1. A quick-sized flip replayed from every decision row that has a full
//    horizon after it (2000 x 432 replays), in C++ and, in the same run, by
//    the straightforward numpy version bench/replay_reference.py on the same
//    data (Debian python3-numpy); sampled outcomes must agree.
// 2. One full backtest() over the same history, loaded from the market
//    history store.
//
// Usage: bench_flip_replay [runs]   (default 3)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/clock.h"
#include "common/rng.h"
#include "learning/flip_model.h"
#include "learning/flip_policy.h"
#include "learning/flip_replay.h"
#include "market/market_history.h"

#ifndef COINWICK_SOURCE_DIR
#define COINWICK_SOURCE_DIR "."
#endif

namespace {

using namespace coinwick;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kItems = 2000;
constexpr int kHours = 504;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// A random walk per item around a price level, with a spread, hours without
// trades, outbids and undercuts.
std::vector<Series> generate(double first_hour) {
  Rng rng(20261217);
  std::vector<Series> out(kItems);
  for (Series& s : out) {
    double level = std::exp(rng.uniform(std::log(20.0), std::log(200000.0)));
    const double spread = rng.uniform(0.03, 0.35);
    const double activity = std::exp(rng.uniform(std::log(0.5), std::log(400.0)));
    for (int h = 0; h < kHours; ++h) {
      level *= std::exp(rng.gauss(0.0, 0.02));
      const double bid = std::max(1.0, std::floor(level * rng.uniform(0.99, 1.01)));
      const double ask = std::floor(bid * (1.0 + spread * rng.uniform(0.7, 1.3))) + 1;
      const auto volume = [&](double scale) {
        return rng.random() < 0.15 ? 0.0 : std::floor(activity * scale * rng.uniform(0.0, 2.0));
      };
      s.ts.push_back(first_hour + 3600.0 * h);
      s.bid.push_back(static_cast<float>(rng.random() < 0.01 ? 0.0 : bid));
      s.ask.push_back(static_cast<float>(ask));
      s.buy_sold.push_back(static_cast<float>(volume(1.0)));
      s.sell_sold.push_back(static_cast<float>(volume(0.8)));
      s.buy_listed.push_back(static_cast<float>(volume(1.5)));
      s.sell_listed.push_back(static_cast<float>(volume(1.2)));
      s.bid_qty.push_back(static_cast<float>(volume(30.0)));
      s.ask_qty.push_back(static_cast<float>(volume(40.0)));
    }
  }
  return out;
}

void write_columns(const std::vector<Series>& items, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  for (const auto column : {&Series::bid, &Series::ask, &Series::buy_sold, &Series::sell_sold, &Series::buy_listed,
                            &Series::sell_listed})
    for (const Series& s : items) out.write(reinterpret_cast<const char*>((s.*column).data()), kHours * sizeof(float));
}

// Every decision row with a full horizon after it; NaN where there is no
// outcome.
std::vector<double> replay_all(const std::vector<Series>& items) {
  const int decisions = kHours - replay::HORIZON;
  std::vector<double> values(static_cast<size_t>(kItems) * decisions);
  for (int it = 0; it < kItems; ++it) {
    const replay::SeriesView s(items[static_cast<size_t>(it)]);
    for (int i = 0; i < decisions; ++i) {
      const auto out = replay::simulate(s, static_cast<size_t>(i), replay::flow_qty(s, static_cast<size_t>(i), 4.0));
      values[static_cast<size_t>(it) * decisions + static_cast<size_t>(i)] = out ? out->value : std::nan("");
    }
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path folder = fs::temp_directory_path() / fmt::format("cw-bench-replay-{}", ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  const double now = std::floor(SystemClock::instance()->now() / 3600.0) * 3600.0;
  const std::vector<Series> items = generate(now - (kHours - 1) * 3600.0);
  const int decisions = kHours - replay::HORIZON;
  fmt::print("history: {} items x {} hours; {} replays per pass\n", kItems, kHours, kItems * decisions);

  // ---- the replay, C++ ----
  std::vector<double> cpp;
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = Steady::now();
    cpp = replay_all(items);
    best = std::min(best, seconds_since(start));
  }
  fmt::print("C++ replay:   {:.4f} s (best of {}), {:.0f} ns per replay\n", best, runs,
             best / (kItems * decisions) * 1e9);

  // ---- the replay, numpy ----
  const fs::path data = folder / "columns.f32", out = folder / "values.f64";
  write_columns(items, data);
  double numpy_best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const std::string cmd = fmt::format("/usr/bin/python3 {}/bench/replay_reference.py {} {} {} {} > {}",
                                        COINWICK_SOURCE_DIR, data.string(), kItems, kHours, out.string(),
                                        (folder / "time.txt").string());
    if (std::system(cmd.c_str()) != 0) {
      fmt::print("numpy reference failed (is python3-numpy installed?)\n");
      return 1;
    }
    std::ifstream t(folder / "time.txt");
    double secs = 0;
    t >> secs;
    numpy_best = std::min(numpy_best, secs);
  }
  fmt::print("numpy replay: {:.4f} s (best of {}); C++ is {:.1f}x faster\n", numpy_best, runs, numpy_best / best);

  std::vector<double> ref(cpp.size());
  std::ifstream in(out, std::ios::binary);
  in.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(double)));
  size_t compared = 0, differ = 0, outcomes = 0;
  for (size_t k = 0; k < cpp.size(); k += 37) {
    ++compared;
    const bool both_nan = std::isnan(cpp[k]) && std::isnan(ref[k]);
    if (!std::isnan(cpp[k])) ++outcomes;
    if (!both_nan && !(std::abs(cpp[k] - ref[k]) <= 1e-12)) ++differ;
  }
  fmt::print("sampled outcomes: {} compared ({} with an outcome), {} differ\n", compared, outcomes, differ);

  // ---- a full backtest ----
  {
    auto history = std::make_shared<MarketHistory>(folder, Json());
    std::vector<HourlyRow> rows;
    rows.reserve(static_cast<size_t>(kItems) * kHours);
    for (int it = 0; it < kItems; ++it) {
      const Series& s = items[static_cast<size_t>(it)];
      for (int h = 0; h < kHours; ++h) {
        const SeriesRow r = s.row(static_cast<size_t>(h));
        rows.push_back(HourlyRow{it + 1, static_cast<int64_t>(r.ts),
                                 {r.bid, r.ask, r.buy_sold, r.sell_sold, r.buy_listed, r.sell_listed, r.bid_qty,
                                  r.ask_qty}});
      }
    }
    auto start = Steady::now();
    history->store(rows);
    fmt::print("store: {:.2f} s for {} rows\n", seconds_since(start), rows.size());
    auto flip_model = std::make_shared<FlipModel>(folder, Json());
    FlipPolicyServices services;
    services.print = [](std::string_view) {};
    auto policy = std::make_shared<FlipPolicy>(history, flip_model, folder, Json(), services);
    start = Steady::now();
    const auto map = policy->series_map(true);
    fmt::print("series load: {:.2f} s ({} items)\n", seconds_since(start), map->size());
    start = Steady::now();
    const auto bt = policy->backtest();
    const double secs = seconds_since(start);
    if (bt)
      fmt::print("backtest(): {:.2f} s, {} decision points, model {} vs rules {} ({} / {} picks)\n", secs,
                 (*bt)["decisions"].get<int64_t>(), return_text((*bt)["model"].get<double>()),
                 return_text((*bt)["rules"].get<double>()), (*bt)["n_model"].get<int64_t>(),
                 (*bt)["n_rules"].get<int64_t>());
    else
      fmt::print("backtest(): {:.2f} s, no result\n", secs);
  }
  fs::remove_all(folder);
  return 0;
}
