#include "app/status_feed.h"

#include <exception>

#include "common/errors.h"

namespace coinwick {

StatusFeed::StatusFeed(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

StatusFeed& StatusFeed::instance() {
  // Never destroyed: detached threads may post until the process ends.
  static StatusFeed* feed = new StatusFeed(SystemClock::instance());
  return *feed;
}

void StatusFeed::status(std::string text) {
  StatusItem item{clock_->now(), std::move(text)};
  std::vector<std::shared_ptr<const Listener>> targets;
  {
    std::lock_guard lock(mu_);
    lines_.push_back(item);
    if (lines_.size() > STATUS_KEEP) {
      lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - STATUS_KEEP));
    }
    targets.reserve(listeners_.size());
    for (const auto& entry : listeners_) targets.push_back(entry.second);
  }
  // Listeners run unlocked so that one may post in turn and a slow one only
  // delays the posting thread.
  for (const auto& fn : targets) {
    try {
      (*fn)(item);
    } catch (const std::exception&) {
      // A broken listener must not disturb the poster or the other listeners.
    }
  }
}

StatusFeed::Registration StatusFeed::add_status_listener(Listener fn) {
  std::lock_guard lock(mu_);
  Registration reg;
  reg.id = next_id_++;
  listeners_.emplace_back(reg.id, std::make_shared<const Listener>(std::move(fn)));
  reg.backlog = lines_;
  return reg;
}

void StatusFeed::remove_status_listener(ListenerId id) {
  std::lock_guard lock(mu_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == id) {
      listeners_.erase(it);
      return;
    }
  }
}

std::vector<StatusItem> StatusFeed::items() const {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace coinwick
