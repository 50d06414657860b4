#pragma once
// This machine's process facts and POSIX shared memory, for builds without a
// native Windows back end.

#include <string>

#include "platform/platform.h"

namespace coinwick::platform {

// Elevation is the effective user id: root counts as elevated. Another
// process's effective uid comes from the "Uid:" line of <proc_root>/<pid>/status;
// Unknown when that cannot be read.
class LinuxProcessInfo : public ProcessInfo {
 public:
  explicit LinuxProcessInfo(std::string proc_root = "/proc");
  Elevation elevated(std::uint32_t pid) const override;
  // From <proc_root>/self/exe; empty when it cannot be read.
  std::string executable_path() const override;
  bool stdin_is_terminal() const override;

 private:
  std::string proc_root_;
};

// A block named N is the POSIX shared-memory object "/N".
//
// read() fails when the block is shorter than the bytes asked for, as
// mapping past the end of a Windows section does: zeros made up here would
// read as a valid, empty MumbleLink.
//
// A block that create_if_missing() made stays open and mapped until the
// process ends, held process-wide. Unlike a Windows section, a POSIX object
// outlives its creator until shm_unlink; the program leaves it in place so
// that a game started later finds it.
class PosixSharedMemory : public SharedMemory {
 public:
  std::optional<std::vector<std::uint8_t>> read(const std::string& name, std::size_t size,
                                                std::string* error = nullptr) override;
  bool create_if_missing(const std::string& name, std::size_t size,
                         std::string* error = nullptr) override;
};

}  // namespace coinwick::platform
