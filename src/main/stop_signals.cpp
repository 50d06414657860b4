#include "main/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "app/control.h"
#include "platform/crash_input.h"

namespace coinwick {

namespace {

std::atomic<RunControl*> target{nullptr};
std::atomic<bool> terminating{false};
// Signals of each kind since the handlers were installed.
std::atomic<int> received[NSIG] = {};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<RunControl*>::is_always_lock_free);
// Written by the handler, polled by waits that are no checkpoints.
int wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number > 0 && signal_number < NSIG && received[signal_number].fetch_add(1) > 0) {
    // A second one of the kind ends the process the system's way, but not
    // with the bot's keys and buttons still down on the desktop.
    platform::release_input_at_crash();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    errno = saved_errno;
    return;
  }
  if (signal_number != SIGINT) terminating.store(true);
  if (RunControl* control = target.load()) control->interrupt(signal_number);
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void catch_stop_signals(RunControl& control) {
  target.store(&control);
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;  // the waits then rely on the interrupted call alone
  }
  char drained[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) received[signal_number].store(0);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a waiting read returns. A second signal of the kind,
  // until the handlers are installed again, ends the process.
  action.sa_flags = SA_ONSTACK;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int stop_signal_fd() { return wake_pipe[0]; }

bool termination_requested() { return terminating.load(); }

void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace coinwick
