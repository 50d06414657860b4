// Timing of the fill-time model's training as the bot runs it every buy
// cycle: read the whole order journal, build the training rows against the
// account's fills, fit both sides and save the model. Journals of 10,000 and
// 100,000 lines over 80 days (about one in eight an end line, re-placements
// chained to earlier orders) with 20,000 fills; then journals of one
// density, 1,250 lines a day, over 80 days and over a year, with the fills
// of the orders the web API's 85 days of history still hold.
//
// Usage: bench_flip_model [runs]   (default 7; each journal in a fresh temporary folder)

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "common/clock.h"
#include "learning/flip_model.h"

namespace {

using namespace coinwick;
using Steady = std::chrono::steady_clock;

constexpr int kItems = 400;
constexpr int kFills = 20000;
constexpr double kNow = 1'800'000'000.0;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// CPU time of this thread: on a shared, busy machine the wall time mostly
// measures the wait for a core.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Writes `lines` journal lines spread over the last `days` days and
// returns the fills: a share of the buy orders and sales filled within
// hours, the rest left open, cancelled or censored. With `fill_cap`, that
// many fills in all, the ones short of it orders the journal does not hold;
// without, the fills of the orders placed in the last 85 days.
FillRecords write_journal(FlipModel& model, int lines, std::mt19937_64& rng, double days = 80,
                          std::optional<int> fill_cap = kFills) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  FillRecords fills;
  fills.open = OpenOrders{};
  const double span = days * 86400.0;
  const auto fills_held = [&] { return static_cast<int>(fills.buy.size() + fills.sell.size()); };
  struct Placed {
    std::string name;
    std::string side;
    int64_t price;
    double placed, first;
  };
  std::vector<Placed> recent;
  int written = 0;
  while (written < lines) {
    const double t = kNow - span + span * written / lines;
    const int item = static_cast<int>(unit(rng) * kItems);
    const std::string name = "Item " + std::to_string(item);
    const double r = unit(rng);
    if (r < 0.125 && !recent.empty()) {
      const Placed& p = recent[static_cast<std::size_t>(unit(rng) * static_cast<double>(recent.size()))];
      model.record_end(p.name, p.side, static_cast<double>(p.price), "cancelled", t);
      ++written;
      continue;
    }
    MarketSnapshot s;
    s.item_id = 1000 + item;
    s.bid = 50 + item * 37 + static_cast<int64_t>(unit(rng) * 20);
    s.ask = s.bid + 30 + item * 11;
    s.demand = 500 + static_cast<int64_t>(unit(rng) * 20000);
    s.supply = 500 + static_cast<int64_t>(unit(rng) * 20000);
    VolumeRecord v;
    v.buy_sold_1d = std::floor(unit(rng) * 400);
    v.sell_sold_1d = std::floor(unit(rng) * 300);
    v.buy_sold_7d = std::floor(unit(rng) * 2800);
    v.sell_sold_7d = std::floor(unit(rng) * 2100);
    s.volume = v;
    const bool sell = r > 0.75;
    const std::string side = sell ? "sell" : "buy";
    std::optional<double> first;
    // A third of the buy orders re-place an earlier one of the same item.
    if (!sell && r < 0.35 && !recent.empty()) {
      const Placed& p = recent.back();
      if (p.side == "buy") first = p.first;
    }
    const int64_t qty = 1 + static_cast<int64_t>(unit(rng) * 250);
    model.record_order(name, s.item_id, side, static_cast<double>(s.bid + 1), static_cast<double>(qty), s,
                       "quick", t, first, "rules", std::nullopt);
    recent.push_back({name, side, s.bid + 1, t, first.value_or(t)});
    if (recent.size() > 64) recent.erase(recent.begin());
    const bool in_history = fill_cap ? fills_held() < *fill_cap : t >= kNow - 85 * 86400.0;
    if (in_history && unit(rng) < 0.6) {
      (sell ? fills.sell : fills.buy).push_back({name, s.bid + 1, t + 30, t + 3600 * (0.2 + 30 * unit(rng))});
    } else if (unit(rng) < 0.1) {
      (sell ? fills.open->sell : fills.open->buy).push_back({name, s.bid + 1});
    }
    ++written;
  }
  // The rest of the fills: history of orders the journal does not hold.
  while (fill_cap && fills_held() < *fill_cap) {
    const double t = kNow - span * unit(rng);
    fills.buy.push_back({"Other " + std::to_string(fills.buy.size()), 77, t, t + 3600});
  }
  return fills;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  struct Journal {
    int lines;
    double days;
    std::optional<int> fill_cap;
  };
  const Journal journals[] = {{10000, 80, kFills},
                              {100000, 80, kFills},
                              {1250 * 80, 80, std::nullopt},
                              {1250 * 365, 365, std::nullopt}};
  for (const Journal& journal : journals) {
    const int lines = journal.lines;
    std::string pattern = (std::filesystem::temp_directory_path() / "coinwick-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    const std::filesystem::path folder = pattern;
    auto clock = std::make_shared<FakeClock>(kNow);
    FlipModelServices services;
    services.clock = clock;
    services.print = [](std::string_view line) { fmt::print("{}\n", line); };
    FlipModel model(folder, Json(), services);
    std::mt19937_64 rng(20261217);
    const FillRecords fills = write_journal(model, lines, rng, journal.days, journal.fill_cap);
    const auto size = std::filesystem::file_size(model.journal_path);

    std::vector<double> times, cpu, sampling;
    std::string summary;
    for (int i = 0; i < runs; ++i) {
      const auto start = Steady::now();
      const double cpu_start = thread_cpu_seconds();
      summary = model.train(fills).summary;
      cpu.push_back(thread_cpu_seconds() - cpu_start);
      times.push_back(seconds_since(start));
      const double samples_start = thread_cpu_seconds();
      model.samples(fills);
      sampling.push_back(thread_cpu_seconds() - samples_start);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(sampling.begin(), sampling.end());
    const auto mid = times.size() / 2;
    fmt::print("{} journal lines over {:.0f} days ({:.1f} MB), {} fills, {} runs: train wall best {:.1f} ms, median "
               "{:.1f} ms, worst {:.1f} ms; CPU best {:.1f} ms, median {:.1f} ms (of it the training rows: median "
               "{:.1f} ms)\n",
               lines, journal.days, static_cast<double>(size) / 1e6, fills.buy.size() + fills.sell.size(), runs,
               times.front() * 1e3, times[mid] * 1e3,
               times.back() * 1e3, cpu.front() * 1e3, cpu[mid] * 1e3, sampling[mid] * 1e3);
    fmt::print("  {}\n", summary);
    std::filesystem::remove_all(folder);
  }
  return 0;
}
