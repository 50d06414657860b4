#pragma once
// What the benchmarks share: medians, the machine's load to print beside a
// figure, and a run control that waits on a fake clock.

#include <algorithm>
#include <cstdio>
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

// Waits on the fake clock; no run control, no guards.
class BenchControl : public InputRunControl {
 public:
  explicit BenchControl(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void checkpoint() override {}
  void note_input(const std::string&, const InputArgs&, const InputKwargs&) override {}
  void sleep(double seconds) override { clock_->sleep(seconds); }
  void status(const std::string&) override {}

 private:
  std::shared_ptr<Clock> clock_;
};

}  // namespace coinwick::bench
