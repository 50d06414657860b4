#pragma once
// One running program per program folder. Two would drive one game with
// interleaved input and write one state, one journal and one set of logs.
// The lock is the system's own (flock on a file in the program folder): held
// for the life of the process and released by the system however the
// process ends, so a crash or a forced quit never leaves a stale lock behind.

#include <filesystem>
#include <optional>

#include "common/fd.h"

namespace coinwick {

class InstanceLock {
 public:
  // <program folder>/coinwick.lock
  static std::filesystem::path path_in(const std::filesystem::path& program_folder);

  // Tries to take the lock without waiting; on success the file holds this
  // process's id. Throws IoError when the lock file cannot be opened.
  static InstanceLock acquire(const std::filesystem::path& path);

  // This process holds the lock.
  bool held() const { return fd_.open(); }
  // When not held: the process id the running instance wrote, if readable.
  std::optional<long> holder() const { return holder_; }

 private:
  InstanceLock() = default;

  Fd fd_;
  std::optional<long> holder_;
};

}  // namespace coinwick
