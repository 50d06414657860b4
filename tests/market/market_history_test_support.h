#pragma once
// Shared pieces of the market-history tests: a temporary program folder and
// a store whose services point at a local server.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json_io.h"
#include "market/market_history.h"

namespace coinwick::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "coinwick-history-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// 14 November 2023 22:13:20 UTC.
inline constexpr double kStartWall = 1'700'000'000.0;

inline MarketHistoryOptions local_options(const std::string& base, std::shared_ptr<Clock> clock,
                                          double wait_scale = 0.0) {
  MarketHistoryOptions options;
  options.datawars2_base = base;
  options.gw2bltc_base = base;
  options.clock = std::move(clock);
  options.wait_scale = wait_scale;
  return options;
}

}  // namespace coinwick::test
