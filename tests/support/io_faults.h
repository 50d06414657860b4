#pragma once
// Passing system faults on demand, for tests of what the program does when
// the disk or the process runs out: failing writes and no free descriptors.
// Both work for root too, unlike permission bits.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace coinwick::test {

// While alive, every write that would make a regular file non-empty fails
// with EFBIG (the file-size limit is 0 and its signal is ignored).
class FailingWrites {
 public:
  FailingWrites() {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit none = old_;
    none.rlim_cur = 0;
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

}  // namespace coinwick::test
