#pragma once
// Panel mode's sessions: each Start runs one bot session on a new detached
// thread named "bot", registered with run control before it runs, so that
// its first checkpoint already answers pause and stop. The control panel
// calls start() only while is_running() answers false.

#include <atomic>
#include <functional>
#include <memory>

#include "app/control.h"

namespace coinwick {

class BotWorker {
 public:
  // `session` runs on the bot thread; `reload_settings` runs on the calling
  // thread before each new bot thread exists (re-reads the input settings).
  BotWorker(RunControl& control, std::function<void()> session, std::function<void()> reload_settings = {});

  // On the main thread: resets run control for a new run, reloads the input
  // settings, then starts the session on a new "bot" thread and returns.
  void start();

  // The latest bot thread exists and has not finished.
  bool is_running() const;

 private:
  RunControl& control_;
  std::function<void()> session_;
  std::function<void()> reload_settings_;
  // The latest thread's liveness; replaced by each start().
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace coinwick
