#pragma once
// Passing system faults on demand, for tests of what the program does when
// the disk or the process runs out: failing writes and no free descriptors.
// Both work for root too, unlike permission bits.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace coinwick::test {

// While alive, every write that would make a regular file non-empty fails
// with EFBIG (the file-size limit is 0 and its signal is ignored). With a
// limit of `bytes`, a write that would take a file past it stops there, as
// on a disk that fills up: it writes what fits and the next write fails.
class FailingWrites {
 public:
  explicit FailingWrites(rlim_t bytes = 0) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit none = old_;
    none.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  }
  ~FailingWrites() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

// While alive, the process has no free file descriptor: opening anything
// fails with EMFILE.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old_), 0);
    rlimit lower = old_;
    if (lower.rlim_cur > 4096) lower.rlim_cur = 4096;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    for (;;) {
      const int fd = ::dup(0);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~NoFreeDescriptors() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit old_{};
  std::vector<int> held_;
};

// Runs `scenario` in a child process with a tmpfs of `bytes` mounted on the
// folder `dir`, in a mount namespace of the child's own: the mount is seen by
// no other process and goes with the child. The child's answer is the
// scenario's result (0: as expected), or -1 when it died; nullopt when no
// tmpfs can be mounted here (no privilege, as in many containers).
inline std::optional<int> on_small_tmpfs(const std::filesystem::path& dir, size_t bytes,
                                         const std::function<int()>& scenario) {
  constexpr int NO_MOUNT = 77;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const std::string size = "size=" + std::to_string(bytes);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      ::_exit(NO_MOUNT);
    }
    ::_exit(scenario());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == NO_MOUNT) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace coinwick::test
