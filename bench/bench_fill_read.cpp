// The history pages the fill records' read asks for each cycle as the
// account's history window fills: the flip planning reads every fill since
// the start of the fill-time model's window, and a busy account holds tens
// of thousands there. A web API on 127.0.0.1 pages a history of the given
// size per side (newest first, 200 a page, X-Page-Total sent); the first
// read of a session, then cycles ten minutes apart with 7 new fills a side
// between two (about the held-out week's 14 fills a cycle), each read again
// for the same window.
//
// Usage: bench_fill_read [cycles] [fills a side...]   (default 20 cycles; 5000, 15000, 30000)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.h"
#include "common/clock.h"
#include "common/files.h"
#include "market/data_controller.h"
#include "support/local_server.h"

using namespace coinwick;

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kStart = 1.75e9;
constexpr int kItems = 12;

// One side's history: fill i purchased i minutes after the start.
class History {
 public:
  void add(long count) {
    std::lock_guard lock(mu_);
    for (long n = 0; n < count; ++n, ++made_) {
      const double at = kStart + 60.0 * static_cast<double>(made_);
      fills_.push_front(fmt::format(
          R"({{"id": {}, "item_id": {}, "price": {}, "quantity": 5, "created": "{}", "purchased": "{}"}})",
          1000000 + made_, 100 + made_ % kItems, 100 + made_ % 97, format_utc_time(at - 3600, "%Y-%m-%dT%H:%M:%S+00:00"),
          format_utc_time(at, "%Y-%m-%dT%H:%M:%S+00:00")));
    }
  }
  // The page, and how many there are.
  std::pair<std::string, std::size_t> page(std::size_t number, std::size_t size) {
    std::lock_guard lock(mu_);
    std::string body = "[";
    for (std::size_t i = number * size; i < fills_.size() && i < (number + 1) * size; ++i) {
      body += (i > number * size ? "," : "") + fills_[i];
    }
    return {body + "]", (fills_.size() + size - 1) / size};
  }
  double newest() const { return kStart + 60.0 * static_cast<double>(made_ - 1); }

 private:
  std::mutex mu_;
  std::deque<std::string> fills_;
  long made_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {5000, 15000, 30000};
  fmt::print("load {}\n", bench::load_average());
  for (const long size : sizes) {
    test::LocalServer api;
    History histories[2];
    std::atomic<long> pages{0};
    for (const int side : {0, 1}) {
      histories[side].add(size);
      api.server().Get(side == 0 ? "/v2/commerce/transactions/history/buys" : "/v2/commerce/transactions/history/sells",
                       [&, side](const httplib::Request& req, httplib::Response& res) {
                         ++pages;
                         const auto [body, total] =
                             histories[side].page(std::stoul(req.get_param_value("page")),
                                                  std::stoul(req.get_param_value("page_size")));
                         res.set_header("X-Page-Total", std::to_string(total));
                         // A type the server does not compress, which the client reads as JSON.
                         res.set_content(body, "application/json; charset=utf-8");
                       });
    }
    for (const char* side : {"buys", "sells"}) {
      api.server().Get(std::string("/v2/commerce/transactions/current/") + side,
                       [](const httplib::Request&, httplib::Response& res) {
                         res.set_content("[]", "application/json; charset=utf-8");
                       });
    }
    api.server().Get("/v2/items", [](const httplib::Request&, httplib::Response& res) {
      std::string body = "[";
      for (int i = 0; i < kItems; ++i) body += fmt::format("{}{{\"id\": {}, \"name\": \"Item {}\"}}", i ? "," : "", 100 + i, i);
      res.set_content(body + "]", "application/json; charset=utf-8");
    });
    const auto folder = bench::temp_folder("coinwick-bench-");
    if (!folder) return 1;
    std::filesystem::create_directories(*folder / "data");
    atomic_write(*folder / "config.json", R"({"api_key": "BENCH"})");
    auto clock = std::make_shared<FakeClock>(histories[0].newest() + 60);
    DataControllerServices services;
    services.program_folder = *folder;
    services.base_api = api.url("/v2");
    services.clock = clock;
    services.print = [](std::string_view) {};
    DataController data("config.json", "data", services);
    // The window reaches back past the oldest fill.
    const double since = kStart - 3600;

    const auto read = [&](std::size_t& fills) {
      pages = 0;
      const auto start = Steady::now();
      const auto records = data.fill_records(since);
      const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
      fills = records ? records->buy.size() + records->sell.size() : 0;
      return std::tuple(pages.load(), seconds, records && records->complete);
    };
    std::size_t fills = 0;
    const auto [first_pages, first_seconds, first_whole] = read(fills);
    fmt::print("{:>6} fills a side: first read {} pages, {:.0f} ms, {} fills held, {}\n", size, first_pages,
               1e3 * first_seconds, fills, first_whole ? "whole" : "cut short");
    std::vector<double> later_pages, later_ms;
    bool all_whole = true;
    for (int c = 0; c < cycles; ++c) {
      for (History& h : histories) h.add(7);
      clock->advance(600);
      const auto [p, seconds, whole] = read(fills);
      later_pages.push_back(static_cast<double>(p));
      later_ms.push_back(1e3 * seconds);
      all_whole = all_whole && whole;
    }
    fmt::print("        a later cycle (median of {}): {:.0f} pages, {:.1f} ms, {} fills held, {}\n", cycles,
               bench::median(later_pages), bench::median(later_ms), fills, all_whole ? "all whole" : "some cut short");
    std::fflush(stdout);
    std::filesystem::remove_all(*folder);
  }
  return 0;
}
