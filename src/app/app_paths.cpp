#include "app/app_paths.h"

#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "platform/posix.h"

namespace coinwick::app_paths {
namespace {

std::mutex root_mutex;
std::optional<std::filesystem::path> root;

}  // namespace

std::filesystem::path folder_of_executable(const std::string& executable_path) {
  std::filesystem::path exe(executable_path);
  if (exe.is_relative()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(exe, ec);
    if (!ec) exe = absolute;
  }
  return exe.lexically_normal().parent_path();
}

void init_project_root(const std::string& executable_path) {
  set_project_root(folder_of_executable(executable_path));
}

void set_project_root(const std::filesystem::path& folder) {
  std::lock_guard lock(root_mutex);
  root = folder;
}

std::filesystem::path project_root() {
  std::lock_guard lock(root_mutex);
  if (!root) {
    // Not fixed by the entry yet: ask the operating system once.
    root = folder_of_executable(platform::LinuxProcessInfo().executable_path());
  }
  return *root;
}

std::filesystem::path data_dir() { return project_root() / "data"; }
std::filesystem::path logs_dir() { return data_dir() / "logs"; }
std::filesystem::path tesseract_dir() { return project_root() / "tesseract"; }
std::filesystem::path lists_dir() { return project_root() / "lists"; }

}  // namespace coinwick::app_paths
