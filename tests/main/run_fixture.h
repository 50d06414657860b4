#pragma once
// What the main-loop and session tests share: run control on a fake clock
// with its status feed, the printed lines and errors, and a scripted bot.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/control.h"
#include "app/status_feed.h"
#include "common/clock.h"
#include "fake_cycle_bot.h"

namespace coinwick::test {

struct RunFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  StatusFeed feed{clock};
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  RunControl control{clock, feed, [this](std::string_view s) { lines.emplace_back(s); }};
  std::shared_ptr<FakeCycleBot> bot = std::make_shared<FakeCycleBot>(clock);
  std::vector<std::string> args;
};

}  // namespace coinwick::test
