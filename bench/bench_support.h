#pragma once
// What the benchmarks share: medians, the machine's load to print beside a
// figure, a run control that waits on a fake clock and a scratch folder.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "screen/input_layer.h"

namespace coinwick::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The 1, 5 and 15 minute load averages, or "unknown".
inline std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  std::string out = read ? text : "unknown";
  size_t cut = 0;
  for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = out.find(' ', cut + 1);
  return out.substr(0, cut);
}

// The benchmarks' input waits on the fake clock; no run control, no guards.
using BenchControl = ClockRunControl;

// A new folder under the system's temporary folder, named from `prefix`
// ("coinwick-bench-" gives coinwick-bench-XXXXXX); nullopt when it cannot be made.
inline std::optional<std::filesystem::path> temp_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  return std::filesystem::path(pattern);
}

}  // namespace coinwick::bench
