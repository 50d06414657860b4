// The background collector: keeps the hourly store filled for the candidate
// pool on its own thread "market-history". The bot thread only starts it and
// requests its stop; neither call waits for it.

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include <fmt/core.h>

#include "common/pyval.h"
#include "common/signal_stack.h"
#include "market/market_history.h"
#include "market/sqlite_db.h"

namespace coinwick {

namespace {

constexpr double kDueAfter = 3600.0;
constexpr double kPruneEvery = 21600.0;
constexpr double kWaitUpToDate = 300.0;
constexpr double kWaitPassError = 120.0;
constexpr double kWaitItemError = 30.0;

}  // namespace

int MarketHistory::failing_items() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return static_cast<int>(shared_->failing.size());
}

bool MarketHistory::stop_requested() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->stop_requested;
}

bool MarketHistory::wait_stop(double seconds) {
  std::unique_lock<std::mutex> lock(shared_->mu);
  double scaled = std::max(0.0, seconds * options_.wait_scale);
  auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(scaled));
  return shared_->cv.wait_for(lock, duration, [this] { return shared_->stop_requested; });
}

void MarketHistory::stop() noexcept {
  try {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->stop_requested = true;
    }
    shared_->cv.notify_all();
  } catch (...) {
    // A mutex that cannot be locked leaves nothing better to do; the caller
    // is ending its session and must not be stopped by this.
  }
}

void MarketHistory::start() {
  if (!pyval::truthy(cfg_.value("enabled", Json(true)))) return;
  bool expected = false;
  if (!shared_->alive.compare_exchange_strong(expected, true)) return;
  try {
    // The thread owns a handle on everything it touches, so it may finish
    // its step in progress after the session (and this object) are gone.
    std::thread thread([self = MarketHistory(*this)]() mutable {
      pthread_setname_np(pthread_self(), "market-history");
      give_thread_signal_stack();
      self.run();
      self.shared_->alive.store(false);
    });
    thread.detach();
  } catch (...) {
    shared_->alive.store(false);
    throw;
  }
  print_line("Market history collector started in the background.");
}

void MarketHistory::run() {
  std::optional<double> last_prune;  // none: the first pass prunes
  try {
    while (!stop_requested()) {
      try {
        refresh_candidates();
        int made = collect_once();
        if (!last_prune || clock_->monotonic() - *last_prune > kPruneEvery) {
          prune();
          last_prune = clock_->monotonic();
        }
        if (made == 0 && failing_items() > 0) {
          // Items whose download failed are waiting for their next try: the
          // store is not up to date, whatever else was collected.
          std::string failure;
          {
            std::lock_guard<std::mutex> lock(shared_->mu);
            failure = shared_->last_failure;
          }
          set_status(fmt::format("error: {} item(s) could not be downloaded ({})", failing_items(), failure));
          wait_stop(kWaitUpToDate);
        } else if (made == 0) {
          set_status(idle_status());
          wait_stop(kWaitUpToDate);
        }
      } catch (const std::exception& e) {
        set_status(fmt::format("error: {}", e.what()));
        wait_stop(kWaitPassError);
      }
    }
  } catch (...) {
    // Only a failure outside the ordinary error family gets here; the thread
    // ends rather than take the process down with it.
    set_status("error: the collector stopped after an unexpected failure");
  }
}

std::string MarketHistory::idle_status() {
  std::string bulk_state;
  size_t pool_items = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    bulk_state = shared_->bulk_state;
    pool_items = shared_->pool_items;
  }
  if (pool_items == 0) {
    if (!bulk_state.empty()) return "no items collected: the bulk table " + bulk_state;
    return "no items collected: the candidate pool is empty";
  }
  if (!holds_rows()) {
    return fmt::format("no items collected: the hourly history had no rows for the {} pool item(s)", pool_items);
  }
  return "up to date";
}

int MarketHistory::collect_once(std::optional<int> max_requests) {
  std::vector<int64_t> pool = candidate_ids();
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->pool_items = pool.size();
  }
  double now = clock_->now();
  std::map<int64_t, double> fetched = fetched_times();

  struct Due {
    int64_t id;
    double last;
  };
  std::vector<Due> due;
  const double steady = clock_->monotonic();
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    std::erase_if(shared_->retry_at, [steady](const auto& entry) { return entry.second <= steady; });
    for (int64_t id : pool) {
      if (shared_->retry_at.count(id)) continue;
      auto it = fetched.find(id);
      double last = it == fetched.end() ? 0.0 : it->second;
      // A download time ahead of the clock was taken while the clock ran
      // fast; since it was put back, the item would wait that long. It is
      // due now, and its newest hour is asked for again.
      if (last > now + FUTURE_ALLOWANCE) last = 0.0;
      if (now - last > kDueAfter) due.push_back({id, last});
    }
  }
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.last < b.last; });

  int made = 0;
  {
    // An item that left the pool is no longer waited for.
    std::lock_guard<std::mutex> lock(shared_->mu);
    std::erase_if(shared_->failing,
                  [&pool](int64_t id) { return std::find(pool.begin(), pool.end(), id) == pool.end(); });
  }
  int limit = max_requests.value_or(0);
  for (const Due& item : due) {
    if (stop_requested() || (limit != 0 && made >= limit)) break;
    std::optional<int64_t> newest = last_ts(item.id);
    double first_hour = now - HISTORY_DAYS * 86400.0;
    if (newest) {
      // An hour that had not ended at the last download was stored part-way:
      // ask for it again until a download comes after its end.
      const bool complete = item.last >= static_cast<double>(*newest) + kDueAfter;
      first_hour = static_cast<double>(*newest) + (complete ? kDueAfter : 0.0);
    }
    // A failing or empty download waits an hour like any other item instead
    // of being hammered every pass, but records no download time: the hour
    // in progress stays part-way until a real download comes after its end.
    const auto retry_later = [&] {
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->retry_at[item.id] = clock_->monotonic() + kDueAfter;
    };
    std::vector<HourlyRow> rows;
    try {
      rows = fetch_hourly(item.id, first_hour);
      if (!rows.empty()) store(rows, item.id);
    } catch (const std::exception& e) {
      set_status(fmt::format("error on item {}: {}", item.id, e.what()));
      shared_->errors.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->failing.insert(item.id);
        shared_->last_failure = e.what();
      }
      retry_later();
      wait_stop(kWaitItemError);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      shared_->failing.erase(item.id);
    }
    if (rows.empty()) {
      retry_later();
      wait_stop(REQUEST_GAP);
      continue;
    }
    ++made;
    set_status(fmt::format("collected {}/{}", made, due.size()));
    wait_stop(REQUEST_GAP);
  }
  return made;
}

}  // namespace coinwick
