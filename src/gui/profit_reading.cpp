#include "gui/profit_reading.h"

#include <pthread.h>

#include <exception>
#include <thread>
#include <utility>

#include "common/signal_stack.h"
#include "gui/settings_schema.h"

namespace coinwick::gui {

namespace fs = std::filesystem;

ProfitFigures read_profit_figures(const LedgerReader& read_ledger, const fs::path& data_dir, const Clock& clock,
                                  double session_start) {
  const fs::path dir = data_dir.empty() ? settings::config_path().parent_path() / "data" : data_dir;
  std::optional<LedgerView> ledger;
  try {
    ledger = read_ledger(dir);
  } catch (const std::exception&) {
    return {};
  }
  if (!ledger) return {};
  return {summarize(*ledger, dir, clock.now()), earned_since(*ledger, session_start)};
}

ProfitReading::ProfitReading(LedgerReader read_ledger, fs::path data_dir, std::shared_ptr<const Clock> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->read_ledger = std::move(read_ledger);
  // Fixed here, on the window's thread: the program folder is not the
  // reading thread's to look up.
  shared_->data_dir = data_dir.empty() ? settings::config_path().parent_path() / "data" : std::move(data_dir);
  shared_->clock = std::move(clock);
}

void ProfitReading::request(double session_start) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->wanted = session_start;
    if (shared_->busy) return;
    shared_->busy = true;
  }
  try {
    std::thread([shared = shared_] {
      pthread_setname_np(pthread_self(), "ledger");
      give_thread_signal_stack();
      run(shared);
    }).detach();
  } catch (const std::exception&) {
    // No thread to be had: read here rather than show nothing.
    run(shared_);
  }
}

void ProfitReading::run(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    double start = 0;
    {
      std::lock_guard lock(shared->mu);
      if (!shared->wanted) {
        shared->busy = false;
        shared->idle.notify_all();
        return;
      }
      start = *shared->wanted;
      shared->wanted.reset();
    }
    ProfitFigures figures;
    try {
      figures = read_profit_figures(shared->read_ledger, shared->data_dir, *shared->clock, start);
    } catch (...) {
      // Nothing may escape a thread; the figures stay as they were shown.
      continue;
    }
    std::lock_guard lock(shared->mu);
    shared->ready = std::move(figures);
  }
}

std::optional<ProfitFigures> ProfitReading::take() {
  std::lock_guard lock(shared_->mu);
  return std::exchange(shared_->ready, std::nullopt);
}

void ProfitReading::wait_idle() {
  std::unique_lock lock(shared_->mu);
  shared_->idle.wait(lock, [this] { return !shared_->busy; });
}

}  // namespace coinwick::gui
