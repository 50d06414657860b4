// A week and more of one scripted session (the real BotController on the
// scripted trading post, as the WholeSession tests run it): does a cycle cost
// the same on the last day as on the first? For the first fake day and the
// last it prints the bot thread's CPU per cycle and the wall time per cycle
// (both measured around the bot's calls only, not the harness's market moves
// and checks; the scripted web API answers on threads of its own), the
// resident memory and the heap in use at the day's end, the whole-file writes
// of bot_state.json per cycle, and the opens of each file per cycle (seen
// through inotify, so the bot's code is not touched to count them).
//
// After each cycle the freed heap is handed back to the system, as the
// trading loop does before its break, timed on its own; "keep" as an
// argument leaves it with the allocator, for the figures without.
//
// The process's heap arenas are the program's own setting (one, shared by
// every thread): the scripted web API answers on a pool of threads of its
// own (about 14), which share it too. "arenas" leaves the allocator's
// default (an arena a thread).
//
// The bot's thread also runs the scripted post's side of its calls (the
// market model's work, and the harness's checks as the game takes an
// order): that share is measured apart (PostTime), and the bot's own CPU is
// the rest. The scripted market does more a cycle as the bot's listings
// pile up (more units sold, more fills), so beside the CPU per cycle the
// bot's own CPU is also given per unit of work (per 100 units sold, per
// screen call, per state write, per buy order placed): the same work
// costing more on the last day is the run's age, more work is not. After
// each cycle a fixed reference work is timed on the same thread, so that a
// machine busier on one day than another is seen too.
//
// Scenario "busy" is a market about as busy as a busy account's: partial
// fills on a dozen items that pay, larger orders, about 15,000 units sold
// a day.
//
// Usage: bench_long_session [days] [scenario] [keep] [arenas]
//        (default 7 days, partial_fills)

#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "common/json_io.h"
#include "platform/platform.h"
#include "support/trading_post/whole_session.h"

using namespace coinwick;

namespace {

double thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A fixed piece of work that touches neither the heap nor the session: its
// CPU time tells how fast the machine ran the bench's thread at the time
// (on a shared machine, other work on the same cores slows every thread
// alike), so that a cycle costing more because the machine was busier is
// told apart from one costing more because the run is older.
double reference_cpu() {
  const double at = thread_cpu();
  std::uint64_t x = 88172645463325252ULL;
  double sum = 0;
  for (int i = 0; i < 2'000'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    sum += std::sqrt(static_cast<double>(x & 0xFFFFF));
  }
  volatile double keep = sum;
  (void)keep;
  return thread_cpu() - at;
}

// The resident memory in MB: the whole, and its anonymous and file-backed
// parts (the latter mostly the code of the libraries as it is touched).
struct Resident {
  double whole = 0, anon = 0, file = 0;
};
Resident resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  Resident r;
  auto field = [&](const char* name, double& to) {
    const std::size_t n = std::char_traits<char>::length(name);
    if (line.rfind(name, 0) == 0) to = std::atof(line.c_str() + n) / 1024.0;
  };
  while (std::getline(status, line)) {
    field("VmRSS:", r.whole);
    field("RssAnon:", r.anon);
    field("RssFile:", r.file);
  }
  return r;
}

// The allocator's figures over every arena, in MB: in use, held from the
// system in its arenas (in use or free), and in blocks of their own mapping.
struct Heap {
  double used = 0, arenas = 0, mapped = 0;
};
Heap heap_mb() {
  const struct mallinfo2 info = ::mallinfo2();
  constexpr double MB = 1024.0 * 1024.0;
  return {static_cast<double>(info.uordblks) / MB, static_cast<double>(info.arena) / MB,
          static_cast<double>(info.hblkhd) / MB};
}

// Counts, per file name, the opens and the renames onto the name (an atomic
// write ends in one) in the folders it watches, on a thread of its own.
class FileEvents {
 public:
  explicit FileEvents(const std::vector<std::filesystem::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO | IN_Q_OVERFLOW);
    reader_ = std::thread([this] { read_events(); });
  }
  ~FileEvents() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  // Waits until what happened so far is counted, and hands the counts over.
  std::map<std::string, long> take_opens() {
    settle();
    std::lock_guard lock(mu_);
    return std::exchange(opens_, {});
  }
  std::map<std::string, long> take_renames() {
    std::lock_guard lock(mu_);
    return std::exchange(renames_, {});
  }
  bool overflowed() const { return overflow_; }

 private:
  void settle() {
    // The reader drains the queue whenever it holds events: wait for a pass
    // that finds it empty.
    const long seen = passes_.load();
    while (passes_.load() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void read_events() {
    alignas(inotify_event) char buffer[1 << 16];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 5);
      for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->mask & IN_Q_OVERFLOW) overflow_ = true;
          if (event->len > 0) {
            std::string name = event->name;
            // Temporary files of atomic writes count as one name.
            if (const auto cut = name.find(".tmp.coinwick-"); cut != std::string::npos) name = name.substr(0, cut) + ".tmp";
            if (event->mask & IN_OPEN) ++opens_[name];
            if (event->mask & IN_MOVED_TO) ++renames_[name];
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ++passes_;
    }
  }

  int fd_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> overflow_{false};
  std::atomic<long> passes_{0};
  std::mutex mu_;
  std::map<std::string, long> opens_, renames_;
};

struct Cycle {
  double day = 0;  // fake days since the start, at the cycle's end
  double cpu = 0, wall = 0;
  double post_cpu = 0;  // of `cpu`, the scripted post's
  // The work the cycle did: buy orders placed, buy fills, units sold, screen
  // calls; and the bot's orders and listings standing at its end.
  long placements = 0, buy_fills = 0, screen_calls = 0;
  std::int64_t units_sold = 0;
  long buys_standing = 0, sells_standing = 0;
  double trim_cpu = 0;  // handing the freed heap back, after the cycle
  double reference = 0;  // the fixed work's CPU, after the cycle
  Resident rss;
  Heap heap;
  long state_writes = 0;
  std::map<std::string, long> opens;
  std::map<std::string, std::uintmax_t> sizes;
};

// The state file's keys by the bytes each takes in it, largest first.
std::string state_keys_by_size(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json state = Json::parse(bytes, nullptr, false);
  if (!state.is_object()) return "  (state file unreadable)";
  std::vector<std::pair<std::size_t, std::string>> keys;
  for (const auto& [key, value] : state.items()) keys.emplace_back(value.dump(2).size(), key);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string line = "  largest state keys:";
  for (std::size_t i = 0; i < keys.size() && i < 6; ++i) {
    line += fmt::format(" {} {:.1f} KB,", keys[i].second, static_cast<double>(keys[i].first) / 1024.0);
  }
  return line.substr(0, line.size() - 1);
}

// The bot's own CPU of a day's cycles over the work they did, each measure
// of work on its own: the scripted market's work per cycle is not flat over
// the days (more listings standing sell more units), so a figure per cycle
// tells the work's volume apart from the run's age only beside these.
struct OwnPerWork {
  double sold100 = 0, call = 0, write = 0, placement = 0;
};
OwnPerWork own_per_work(const std::vector<Cycle>& cycles) {
  double own = 0, sold = 0, calls = 0, writes = 0, placements = 0;
  for (const Cycle& c : cycles) {
    own += c.cpu - c.post_cpu;
    sold += static_cast<double>(c.units_sold);
    calls += static_cast<double>(c.screen_calls);
    writes += static_cast<double>(c.state_writes);
    placements += static_cast<double>(c.placements);
  }
  const auto per = [&](double work) { return work > 0 ? own / work : 0.0; };
  return {per(sold / 100), per(calls), per(writes), per(placements)};
}

void print_day(const char* label, const std::vector<Cycle>& cycles, const std::string& state_keys) {
  if (cycles.empty()) return;
  double cpu = 0, wall = 0, writes = 0, trim = 0, post = 0;
  std::map<std::string, double> opens;
  std::vector<double> cpus, own;
  for (const Cycle& c : cycles) {
    cpus.push_back(c.cpu);
    own.push_back(c.cpu - c.post_cpu);
    cpu += c.cpu;
    post += c.post_cpu;
    trim += c.trim_cpu;
    wall += c.wall;
    writes += static_cast<double>(c.state_writes);
    for (const auto& [name, n] : c.opens) opens[name] += static_cast<double>(n);
  }
  const double n = static_cast<double>(cycles.size());
  const Cycle& last = cycles.back();
  fmt::print("{} (days {:.2f}-{:.2f}, {} cycles):\n", label, cycles.front().day, last.day, cycles.size());
  fmt::print("  CPU per cycle (bot thread) {:.1f} ms (median {:.1f} ms), wall per cycle {:.1f} ms\n", 1000 * cpu / n,
             1000 * bench::median(cpus), 1000 * wall / n);
  fmt::print("  of it the scripted post's {:.1f} ms; the bot's own {:.1f} ms (median {:.1f} ms)\n", 1000 * post / n,
             1000 * (cpu - post) / n, 1000 * bench::median(own));
  double placements = 0, fills = 0, sold = 0, calls = 0;
  for (const Cycle& c : cycles) {
    placements += static_cast<double>(c.placements);
    fills += static_cast<double>(c.buy_fills);
    sold += static_cast<double>(c.units_sold);
    calls += static_cast<double>(c.screen_calls);
  }
  fmt::print("  work per cycle: {:.1f} buy orders placed, {:.1f} buy fills, {:.0f} units sold, {:.0f} screen calls; "
             "standing at the day's end: {} buy orders, {} listings\n",
             placements / n, fills / n, sold / n, calls / n, last.buys_standing, last.sells_standing);
  const OwnPerWork per = own_per_work(cycles);
  fmt::print("  the bot's own CPU per unit of work: {:.2f} ms per 100 units sold, {:.3f} ms per screen call, "
             "{:.3f} ms per state write, {:.2f} ms per buy order placed\n",
             1000 * per.sold100, 1000 * per.call, 1000 * per.write, 1000 * per.placement);
  double reference = 0;
  for (const Cycle& c : cycles) reference += c.reference;
  fmt::print("  a fixed reference work's CPU on the bot thread {:.2f} ms (how fast the machine ran it)\n",
             1000 * reference / n);
  fmt::print("  resident memory {:.1f} MB, heap in use {:.1f} MB (at the day's end)\n", last.rss.whole, last.heap.used);
  fmt::print("  of it: anonymous {:.1f} MB, file-backed {:.1f} MB; heap arenas {:.1f} MB, mapped blocks {:.1f} MB\n",
             last.rss.anon, last.rss.file, last.heap.arenas, last.heap.mapped);
  fmt::print("  handing the freed heap back: {:.2f} ms CPU per cycle\n", 1000 * trim / n);
  fmt::print("  bot_state.json writes per cycle {:.1f}\n", writes / n);
  std::string line = "  opens per cycle:";
  for (const auto& [name, count] : opens) {
    if (count / n >= 0.05) line += fmt::format(" {} {:.1f},", name, count / n);
  }
  fmt::print("{}\n", line.substr(0, line.size() - 1));
  line = "  file sizes:";
  for (const auto& [name, size] : last.sizes) line += fmt::format(" {} {:.0f} KB,", name, static_cast<double>(size) / 1024.0);
  fmt::print("{}\n", line.substr(0, line.size() - 1));
  fmt::print("{}\n", state_keys);
}

}  // namespace

int main(int argc, char** argv) {
  const double days = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 7.0;
  const std::string name = argc > 2 ? argv[2] : "partial_fills";
  bool keep = false, arenas = false;
  for (int i = 3; i < argc; ++i) {
    keep = keep || std::string(argv[i]) == "keep";
    arenas = arenas || std::string(argv[i]) == "arenas";
  }
  // As the program sets it, before any thread starts: each takes its arena
  // at its first allocation.
  if (!arenas) platform::limit_heap_arenas(platform::HEAP_ARENAS);
  test::SessionScenario scenario;
  bool found = false;
  for (const test::SessionScenario& s : test::whole_session_scenarios(1)) {
    if (s.name == name || (name == "busy" && s.name == "partial_fills")) scenario = s, found = true;
  }
  if (name == "busy") {
    scenario.name = "busy";
    scenario.extra_items = 8;
    scenario.order_budget_gold = 5;
    scenario.wallet_gold = 300;
    scenario.partial = false;
    scenario.fill = 0.3;
    scenario.sell = 1.0;
    scenario.undercut = 0.05;
  }
  if (!found) {
    fmt::print(stderr, "no scenario '{}'\n", name);
    return 2;
  }
  // Cycles for a little more than the days at the mean gap between two.
  scenario.cycles = static_cast<int>(std::ceil(1.03 * days * 86400.0 / ((scenario.gap_min + scenario.gap_max) / 2))) + 4;
  fmt::print("Session '{}' for {:.0f} fake days, freed heap {}, {} (load {})\n", name, days,
             keep ? "kept by the allocator" : "handed back after each cycle",
             arenas ? "a heap arena a thread" : fmt::format("{} heap arena(s), as the program sets it", platform::HEAP_ARENAS),
             bench::load_average());
  std::fflush(stdout);

  test::WholeSession session(scenario);
  const std::filesystem::path folder = session.folder();
  FileEvents events({folder, folder / "data", folder / "data" / "ml"});
  // The first day's cycles and those of the last day so far: the bench's
  // own records stay as large on the seventh day as on the first, so that
  // the memory it prints is the session's.
  std::vector<Cycle> first;
  std::deque<Cycle> recent;
  std::size_t cycle_count = 0;
  std::string first_keys, last_keys;
  double cpu_at = 0;
  std::chrono::steady_clock::time_point wall_at;
  double post_at = 0;
  test::SessionReport report_at;
  session.before_cycle = [&] {
    // The scripted window's records of every call are the harness's
    // memory, not the bot's, and nothing here reads them.
    session.ui().forget_records();
    events.take_opens();
    events.take_renames();
    wall_at = std::chrono::steady_clock::now();
    cpu_at = thread_cpu();
    post_at = test::PostTime::thread_seconds();
  };
  session.after_cycle = [&] {
    Cycle c;
    c.cpu = thread_cpu() - cpu_at;
    c.post_cpu = test::PostTime::thread_seconds() - post_at;
    const test::SessionReport& report = session.report();
    c.placements = report.placements - report_at.placements;
    c.buy_fills = report.buy_fills - report_at.buy_fills;
    c.units_sold = report.units_sold - report_at.units_sold;
    report_at = report;
    c.screen_calls = static_cast<long>(session.ui().calls.size());
    for (const test::TpOrder& order : session.model().orders()) {
      if (!order.by_bot) continue;
      ++(order.side == "buy" ? c.buys_standing : c.sells_standing);
    }
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_at).count();
    c.day = session.days();
    c.opens = events.take_opens();
    const auto renames = events.take_renames();
    if (const auto it = renames.find("bot_state.json"); it != renames.end()) c.state_writes = it->second;
    if (!keep) {
      const double at = thread_cpu();
      platform::return_freed_memory();
      c.trim_cpu = thread_cpu() - at;
    }
    c.reference = reference_cpu();
    c.rss = resident_mb();
    c.heap = heap_mb();
    for (const char* file : {"money_tally.log", "ml/order_journal.jsonl", "bot_state.json"}) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(folder / "data" / file, ec);
      if (!ec) c.sizes[std::filesystem::path(file).filename().string()] = size;
    }
    // Read at two cycles only: a parse of the whole state after every cycle
    // would churn the heap the session's memory is measured on.
    if (c.day >= 1.0 && first_keys.empty()) first_keys = state_keys_by_size(folder / "data" / "bot_state.json");
    if (static_cast<int>(cycle_count) + 1 == scenario.cycles) last_keys = state_keys_by_size(folder / "data" / "bot_state.json");
    if (c.day < 1.0) first.push_back(c);
    recent.push_back(std::move(c));
    while (recent.front().day <= recent.back().day - 1.0) recent.pop_front();
    if (++cycle_count % 48 == 0) {
      fmt::print("  ... day {:.1f}: {:.0f} ms CPU the last cycle ({:.0f} ms the post's), {:.0f} MB resident\n",
                 recent.back().day, 1000 * recent.back().cpu, 1000 * recent.back().post_cpu, recent.back().rss.whole);
      std::fflush(stdout);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  const test::SessionReport report = session.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::vector<Cycle> last(recent.begin(), recent.end());
  print_day("First day", first, first_keys);
  print_day("Last day", last, last_keys);
  if (!first.empty() && !last.empty()) {
    auto cpu = [](const std::vector<Cycle>& v) {
      double sum = 0;
      for (const Cycle& c : v) sum += c.cpu;
      return sum / static_cast<double>(v.size());
    };
    auto own = [](const std::vector<Cycle>& v) {
      double sum = 0;
      for (const Cycle& c : v) sum += c.cpu - c.post_cpu;
      return sum / static_cast<double>(v.size());
    };
    fmt::print("Last day against the first: CPU per cycle x{:.2f} (the bot's own x{:.2f}), resident memory {:+.1f}%\n",
               cpu(last) / cpu(first), own(last) / own(first),
               100.0 * (last.back().rss.whole / first.back().rss.whole - 1.0));
    auto reference = [](const std::vector<Cycle>& v) {
      double sum = 0;
      for (const Cycle& c : v) sum += c.reference;
      return sum / static_cast<double>(v.size());
    };
    fmt::print("  the fixed reference work x{:.2f}; the bot's own CPU per cycle over it x{:.2f}\n",
               reference(last) / reference(first), own(last) / reference(last) / (own(first) / reference(first)));
    const OwnPerWork a = own_per_work(first), b = own_per_work(last);
    const auto ratio = [](double later, double earlier) { return earlier > 0 ? later / earlier : 0.0; };
    fmt::print("  the bot's own CPU per unit of work, last day against the first: per unit sold x{:.2f}, per screen "
               "call x{:.2f}, per state write x{:.2f}, per buy order placed x{:.2f}; heap in use {:+.1f}%\n",
               ratio(b.sold100, a.sold100), ratio(b.call, a.call), ratio(b.write, a.write),
               ratio(b.placement, a.placement), 100.0 * (last.back().heap.used / first.back().heap.used - 1.0));
  }
  if (events.overflowed()) fmt::print("(the file event queue overflowed: some opens were not counted)\n");
  fmt::print("{}\n  wall {:.1f} s for {} cycles\n", report.summary(), seconds, cycle_count);
  for (const std::string& failure : report.failures) fmt::print("  {}\n", failure);
  return 0;
}
