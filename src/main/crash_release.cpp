#include "main/crash_release.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <vector>

#include "common/text.h"
#include "platform/crash_input.h"
#include "platform/platform.h"

namespace coinwick {

namespace {

// The signals whose default action ends the process, but for the stop
// signals (SIGINT, SIGTERM, SIGHUP: stop_signals) and SIGKILL and SIGSTOP,
// which cannot be caught.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGQUIT, SIGTRAP, SIGSYS,
                                 SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE};
// A fault of the program's own code, which comes again as its instruction
// runs again.
bool is_fault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL;
}
struct sigaction previous_actions[std::size(kCrashSignals)];
std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> installed{false};

extern "C" void on_crash_signal(int signal_number, siginfo_t* info, void*) {
  platform::release_input_at_crash();
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
  }
  // A fault of the program's own code comes again as the handler returns,
  // now to the previous handler with its true context; a signal that was
  // sent (abort's among them), or that the kernel sends once (a CPU or file
  // size limit, a breakpoint, a refused system call), is sent again.
  if (info != nullptr && info->si_code > 0 && is_fault(signal_number)) return;
  raise(signal_number);
}

[[noreturn]] void on_terminate() {
  platform::release_input_at_crash();
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

void release_input_on_crash() {
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = on_crash_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    const int signal_number = kCrashSignals[i];
    sigaction(signal_number, nullptr, &previous_actions[i]);
    // A signal the process ignores (SIGPIPE) or handles itself is no end
    // of it; the faults and abort are taken over always, their handler kept.
    const bool ends_by_default = previous_actions[i].sa_handler == SIG_DFL &&
                                 (previous_actions[i].sa_flags & SA_SIGINFO) == 0;
    if (!ends_by_default && !is_fault(signal_number) && signal_number != SIGABRT && signal_number != SIGQUIT) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  previous_terminate = std::set_terminate(on_terminate);
}

std::optional<std::string> release_input_left_down(platform::InputSink& sink) {
  std::vector<std::string> names;
  try {
    names = sink.release_left_down();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (names.empty()) return std::nullopt;
  return "Released what an earlier run left held down on the desktop (it ended without letting go): " +
         text::join(names, ", ") + ".";
}

}  // namespace coinwick
