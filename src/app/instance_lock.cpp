#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/errors.h"

namespace coinwick {

std::filesystem::path InstanceLock::path_in(const std::filesystem::path& program_folder) {
  return program_folder / "coinwick.lock";
}

InstanceLock InstanceLock::acquire(const std::filesystem::path& path) {
  // Close-on-exec: a program the bot runs must not keep the lock alive.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.open()) {
    throw IoError(fmt::format("Could not open the lock file {}: {}", path.string(), std::strerror(errno)));
  }
  InstanceLock lock;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) {
      throw IoError(fmt::format("Could not lock {}: {}", path.string(), std::strerror(errno)));
    }
    char text[32] = {};
    const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
    long pid = 0;
    if (n > 0) {
      const auto [end, ec] = std::from_chars(text, text + n, pid);
      if (ec == std::errc() && pid > 0) lock.holder_ = pid;
    }
    return lock;
  }
  // The id is only a courtesy for the message of a refused second start; the
  // lock itself is the flock.
  const std::string id = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), id.data(), id.size(), 0);
  }
  lock.fd_.reset(fd.release());
  return lock;
}

}  // namespace coinwick
