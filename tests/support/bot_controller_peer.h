#pragma once
// The one way tests reach BotController's private state: each area's state
// struct by reference, so a test can set up or read what the area keeps.

#include "bot/bot_controller.h"

namespace coinwick::test {

struct BotControllerPeer {
  static auto& gold(BotController& bot) { return bot.gold_; }
  static auto& pacing(BotController& bot) { return bot.pacing_; }
  static auto& buying(BotController& bot) { return bot.buy_; }
};

}  // namespace coinwick::test
