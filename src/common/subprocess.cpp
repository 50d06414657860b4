#include "common/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "common/fd.h"

extern char** environ;

namespace coinwick {

namespace {

using Kind = SubprocessError::Kind;
using SteadyClock = std::chrono::steady_clock;

std::string error_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// A close-on-exec pipe whose ends stay clear of 0, 1 and 2, so that placing
// them on the child's standard streams cannot overwrite one another.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int& fd : fds) {
    if (fd < 3) {
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return fds[0] >= 0 && fds[1] >= 0;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing to a program that has stopped reading must give EPIPE, not end
// this process: SIGPIPE is held back on this thread while talking to the
// child, and one raised by our writes is taken off before it is let through.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeBlock() {
    if (broke_ && !was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void broke() { broke_ = true; }

 private:
  sigset_t old_{};
  bool was_pending_ = false;
  bool broke_ = false;
};

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string seconds_text(double seconds) {
  return seconds == std::floor(seconds) ? fmt::format("{:.0f}", seconds) : fmt::format("{:g}", seconds);
}

// Why a run was cut short while its output was read.
enum class Cut { None, Deadline, TooLarge };

// Reads what is there; false at end of file. Throws on a read error. Stops
// early (setting `cut`) at the deadline or past `limit` bytes, so that a
// program writing without pause cannot hold the caller here.
bool drain(int fd, std::string& into, const std::string& program, size_t limit,
           SteadyClock::time_point deadline, Cut& cut) {
  char buf[65536];
  for (;;) {
    if (SteadyClock::now() >= deadline) {
      cut = Cut::Deadline;
      return true;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - std::min(limit, into.size())) {
        cut = Cut::TooLarge;
        return true;
      }
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    throw SubprocessError(Kind::IoFailed, program,
                          fmt::format("reading the output of {} failed: {}", program, error_text(errno)));
  }
}

// True once the program has exited; it is left unreaped, so that its process
// group's number cannot be taken by another process before the group is
// signalled.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // no such child: nothing left to wait for
  }
}

// A descriptor that becomes readable when the process exits; -1 where the
// system has none (the loop then looks every few milliseconds).
int exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// This process's environment with `overrides` in place.
std::vector<std::string> child_environment(const EnvironmentOverrides& overrides, const std::string& program) {
  for (const auto& [name, value] : overrides) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw SubprocessError(Kind::StartFailed, program,
                            fmt::format("could not start {}: bad environment variable '{}'", program, name));
    }
  }
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& pair) { return pair.first == name; });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

SubprocessResult run_process(const std::vector<std::string>& argv, std::string_view input, double timeout_seconds,
                             const EnvironmentOverrides& environment, size_t max_output_bytes,
                             const std::function<bool()>& cancelled) {
  if (argv.empty() || argv[0].empty()) throw SubprocessError(Kind::StartFailed, "", "no program to run");
  const std::string& program = argv[0];

  std::vector<std::string> env_text = child_environment(environment, program);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    throw SubprocessError(Kind::StartFailed, program,
                          fmt::format("could not start {}: {}", program, error_text(errno)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  // The child starts with no signals blocked and SIGPIPE at its default,
  // whatever this thread has set, and leads a process group of its own so
  // that whatever it starts can be ended with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_set;
  sigemptyset(&none);
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_set);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    throw SubprocessError(rc == ENOENT ? Kind::NotFound : Kind::StartFailed, program,
                          fmt::format("could not start {}: {}", program, error_text(rc)));
  }
  in_read.reset();
  out_write.reset();
  err_write.reset();
  set_nonblocking(in_write.get());
  set_nonblocking(out_read.get());
  set_nonblocking(err_read.get());
  Fd exited_fd(exit_descriptor(pid));

  const double limit = std::isfinite(timeout_seconds) ? std::clamp(timeout_seconds, 0.0, 1e7) : 0.0;
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(limit));
  // The program leads its group, and it is not reaped before this, so the
  // group's number is still its own.
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    wait_child(pid);
  };
  auto timed_out = [&]() -> SubprocessError {
    return SubprocessError(Kind::TimedOut, program,
                           fmt::format("{} did not finish within {} seconds and was stopped", program,
                                       seconds_text(limit)));
  };
  auto too_large = [&]() -> SubprocessError {
    return SubprocessError(Kind::OutputTooLarge, program,
                           fmt::format("{} wrote more than {} bytes of output and was stopped", program,
                                       max_output_bytes));
  };
  // How often a caller that may give up is asked.
  constexpr long long CANCEL_POLL_MS = 100;
  auto check = [&](Cut cut) {
    if (cut == Cut::Deadline) throw timed_out();
    if (cut == Cut::TooLarge) throw too_large();
  };

  SubprocessResult result;
  size_t written = 0;
  if (input.empty()) in_write.reset();
  try {
    SigpipeBlock sigpipe;
    // Feed the input and collect both outputs together, so that a program
    // that writes much before reading all its input cannot stall us. The run
    // ends when the program exits, not when the outputs close: a child it
    // started may hold them open long after.
    bool exited = false;
    std::chrono::milliseconds pause(1);
    while (!exited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) throw timed_out();
      if (cancelled && cancelled()) {
        throw SubprocessError(Kind::Cancelled, program, fmt::format("{} was stopped: its caller gave up", program));
      }
      pollfd fds[4];
      nfds_t n = 0;
      int in_at = -1, out_at = -1, err_at = -1;
      if (in_write.open()) {
        in_at = static_cast<int>(n);
        fds[n++] = {in_write.get(), POLLOUT, 0};
      }
      if (out_read.open()) {
        out_at = static_cast<int>(n);
        fds[n++] = {out_read.get(), POLLIN, 0};
      }
      if (err_read.open()) {
        err_at = static_cast<int>(n);
        fds[n++] = {err_read.get(), POLLIN, 0};
      }
      long long wait_ms = std::min<long long>(left, 1000);
      if (exited_fd.open()) {
        fds[n++] = {exited_fd.get(), POLLIN, 0};
      } else if (!out_read.open() && !err_read.open()) {
        // Nothing to watch but the clock: look again soon, then less often.
        wait_ms = std::min<long long>(wait_ms, pause.count());
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
      } else {
        wait_ms = std::min<long long>(wait_ms, 50);
      }
      if (cancelled) wait_ms = std::min(wait_ms, CANCEL_POLL_MS);
      int ready = ::poll(fds, n, static_cast<int>(wait_ms));
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw SubprocessError(Kind::IoFailed, program,
                              fmt::format("waiting for {} failed: {}", program, error_text(errno)));
      }
      if (in_at >= 0 && fds[in_at].revents != 0) {
        size_t chunk = std::min<size_t>(input.size() - written, 65536);
        ssize_t w = ::write(in_write.get(), input.data() + written, chunk);
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == input.size()) in_write.reset();
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          // The program closed its input (or it broke): it has all it wants.
          if (errno == EPIPE) sigpipe.broke();
          in_write.reset();
        }
      }
      Cut cut = Cut::None;
      if (out_at >= 0 && fds[out_at].revents != 0 &&
          !drain(out_read.get(), result.out, program, max_output_bytes, deadline, cut)) {
        out_read.reset();
      }
      check(cut);
      if (err_at >= 0 && fds[err_at].revents != 0 &&
          !drain(err_read.get(), result.err, program, max_output_bytes, deadline, cut)) {
        err_read.reset();
      }
      check(cut);
      exited = has_exited(pid);
    }
    in_write.reset();

    // What the program wrote before it exited is in the pipes by now.
    Cut cut = Cut::None;
    if (out_read.open()) drain(out_read.get(), result.out, program, max_output_bytes, deadline, cut);
    check(cut);
    if (err_read.open()) drain(err_read.get(), result.err, program, max_output_bytes, deadline, cut);
    check(cut);

    int status = wait_child(pid);
    pid = -1;  // reaped; never signal a number that may be reused
    if (status < 0) {
      throw SubprocessError(Kind::IoFailed, program,
                            fmt::format("waiting for {} failed: {}", program, error_text(errno)));
    }
    result.exit_code = exit_code_of(status);
  } catch (...) {
    if (pid > 0) kill_group();
    throw;
  }
  return result;
}

}  // namespace coinwick
