#pragma once
// Per-test folders under the system's temporary folder.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace coinwick::test {

// A new, empty folder `<prefix>-<pid>-<n>`; anything an earlier, crashed run
// left under that name is removed first.
inline std::filesystem::path fresh_temp_dir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace coinwick::test
