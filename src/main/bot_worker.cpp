#include "main/bot_worker.h"

#include <pthread.h>

#include <future>
#include <thread>

#include "common/signal_stack.h"

namespace coinwick {

BotWorker::BotWorker(RunControl& control, std::function<void()> session, std::function<void()> reload_settings)
    : control_(control), session_(std::move(session)), reload_settings_(std::move(reload_settings)) {}

void BotWorker::start() {
  control_.reset_run();
  if (reload_settings_) reload_settings_();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::promise<void> registered;
  std::thread bot([go = registered.get_future(), alive, session = session_]() mutable {
    pthread_setname_np(pthread_self(), "bot");
    give_thread_signal_stack();
    go.wait();
    try {
      session();
    } catch (...) {
      // The session reports its own endings; nothing may escape a thread.
    }
    alive->store(false);
  });
  // Registered before the session's first checkpoint can run.
  control_.set_bot_thread(bot.get_id());
  alive_ = alive;
  registered.set_value();
  // Never waited for: a bot thread must not hold the process open.
  bot.detach();
}

bool BotWorker::is_running() const { return alive_ && alive_->load(); }

}  // namespace coinwick
