// One save of bot_state.json as the seen tally keys grow: the money tally
// marks every transaction it weighs, keeps the keys for 95 days and past
// 20,000, and the state is saved some 25 to 130 times a cycle. The rest of
// the state is a busy bot's: 600 money-tally watch entries, 40 stored orders.
// Each size is timed over saves that each follow a claim of one new key, as
// the tally makes them, in a folder on the disk (each save synced) and, for
// the work apart from the disk, in one in memory.
//
// Usage: bench_state_save [saves] [keys...]   (default 200 saves; 3000, 20000, 66000 keys)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "common/clock.h"
#include "state/state_controller.h"

using namespace coinwick;

namespace {

using Steady = std::chrono::steady_clock;

// A store whose state holds `keys` seen keys and a busy bot's watch and
// orders, saved once.
std::unique_ptr<StateController> busy_store(const std::filesystem::path& data, const std::shared_ptr<FakeClock>& clock,
                                            int keys) {
  auto store = std::make_unique<StateController>(data, clock, "bot_state.json", [](std::string_view) {});
  Json watch = Json::array();
  for (int i = 0; i < 600; ++i) {
    watch.push_back(Json{{"name", "Item " + std::to_string(i % 40)}, {"side", i % 3 ? "buy" : "sell"},
                         {"price", 1000 + i}, {"quantity", 250}, {"placed_at", clock->now() - 3600.0 * i},
                         {"filled", i % 250}, {"order_created", clock->now() - 3600.0 * i + 2},
                         {"order_id", 7000000000 + i}});
  }
  store->set("tally_watch", watch);
  for (int i = 0; i < 40; ++i) store->add_bot_order("Item " + std::to_string(i), "buy", 1000 + i, 250);
  Json seen = Json::array();
  for (int i = 0; i < keys; ++i) seen.push_back((i % 2 ? "sell:" : "buy:") + std::to_string(9000000000LL + i));
  store->set("tally_seen_ids", seen);
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {3000, 20000, 66000};
  fmt::print("load {}\n", bench::load_average());
  for (const char* where : {"disk", "memory"}) {
    const std::filesystem::path root = std::string(where) == "disk" ? std::filesystem::temp_directory_path()
                                                                     : std::filesystem::path("/dev/shm");
    for (const int keys : sizes) {
      std::string pattern = (root / "coinwick-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
      }
      const std::filesystem::path folder = pattern;
      auto clock = std::make_shared<FakeClock>(1.8e9);
      const auto store = busy_store(folder / "data", clock, keys);
      std::vector<double> times;
      for (int i = 0; i < saves; ++i) {
        clock->advance(30);
        store->claim_tally_fill("sell:" + std::to_string(8000000000LL + i), "X", "sell", 1, 1, std::nullopt, true);
        const auto start = Steady::now();
        store->save();
        times.push_back(std::chrono::duration<double>(Steady::now() - start).count());
      }
      std::uintmax_t bytes = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder / "data")) {
        if (entry.path().filename() == "bot_state.json") bytes = entry.file_size();
      }
      fmt::print("{:>6} seen keys, {}: one save median {:.2f} ms, mean {:.2f} ms; bot_state.json {:.0f} KB\n", keys,
                 where, 1e3 * bench::median(times), 1e3 * [&] {
                   double sum = 0;
                   for (const double t : times) sum += t;
                   return sum / static_cast<double>(times.size());
                 }(),
                 static_cast<double>(bytes) / 1024.0);
      std::fflush(stdout);
      std::filesystem::remove_all(folder);
    }
  }
  return 0;
}
