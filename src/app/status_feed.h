#pragma once
// The status feed: short user-facing texts ("Paused.", a run's start and end,
// what the trading code wants the user to see) for the control panel. Any
// thread posts; the feed keeps the newest items so that a window attaching
// later still shows them, and hands each new item to the registered
// listeners on the posting thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace coinwick {

// One posted text and the wall-clock time (Unix seconds) it was posted at.
struct StatusItem {
  double time = 0.0;
  std::string text;
};

class StatusFeed {
 public:
  static constexpr std::size_t STATUS_KEEP = 300;

  using Listener = std::function<void(const StatusItem&)>;
  // Names one registration, for remove_status_listener.
  using ListenerId = std::uint64_t;

  struct Registration {
    ListenerId id = 0;
    // The kept items at the moment of registration, oldest first.
    std::vector<StatusItem> backlog;
  };

  explicit StatusFeed(std::shared_ptr<Clock> clock);

  // The process-wide feed (system clock).
  static StatusFeed& instance();

  // Records a new item and hands it to every listener, after the lock is
  // released. A listener's ordinary error is swallowed; a session signal
  // (a stop) passes to the caller and the remaining listeners miss the item.
  void status(std::string text);

  // Registers `fn` and returns its handle with the backlog. Every item posted
  // after this call reaches `fn` exactly once per registration and is not in
  // the backlog; every earlier one still kept is in the backlog.
  Registration add_status_listener(Listener fn);

  // Removes one registration; an unknown id does nothing. A post already
  // under way may still call the listener once.
  void remove_status_listener(ListenerId id);

  // A copy of the kept items, oldest first.
  std::vector<StatusItem> items() const;

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::vector<StatusItem> lines_;
  std::vector<std::pair<ListenerId, std::shared_ptr<const Listener>>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace coinwick
