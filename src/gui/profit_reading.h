#pragma once
// The control panel's profit figures, read on a thread of their own so that
// a large trade ledger never holds up the window. The window asks for a read
// and later collects the figures, both on its own thread; the toolkit is
// never touched by the reading thread. One read at a time: a request made
// while one runs is served by one more read after it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "gui/profit_summary.h"

namespace coinwick::gui {

// What one read of the ledger gives the panel.
struct ProfitFigures {
  // nullopt: no ledger, or one that cannot be read.
  std::optional<std::vector<ProfitRow>> rows;
  // Earned by the sales since the session's start; nullopt likewise.
  std::optional<std::int64_t> earned;
  bool operator==(const ProfitFigures&) const = default;
};

// The figures of one read, on the calling thread. An empty data_dir means
// the "data" folder beside config.json.
ProfitFigures read_profit_figures(const LedgerReader& read_ledger, const std::filesystem::path& data_dir,
                                  const Clock& clock, double session_start);

class ProfitReading {
 public:
  ProfitReading(LedgerReader read_ledger, std::filesystem::path data_dir, std::shared_ptr<const Clock> clock);

  // Starts a read for a session that began at `session_start` (Unix
  // seconds), or has one follow the read under way.
  void request(double session_start);
  // The figures of the latest read finished since the last take.
  std::optional<ProfitFigures> take();
  // Waits until no read runs or is asked for.
  void wait_idle();

 private:
  struct Shared {
    LedgerReader read_ledger;
    std::filesystem::path data_dir;
    std::shared_ptr<const Clock> clock;
    std::mutex mu;
    std::condition_variable idle;
    bool busy = false;
    std::optional<double> wanted;  // the session start of the next read
    std::optional<ProfitFigures> ready;
  };
  static void run(const std::shared_ptr<Shared>& shared);

  // Shared with the reading thread, which may outlive the window.
  std::shared_ptr<Shared> shared_;
};

}  // namespace coinwick::gui
