#pragma once
// The one way tests reach BotController's private state and its internal
// steps: each area's state struct by reference, so a test can set up or read
// what the area keeps, and the internal steps the tests drive one by one.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_controller.h"

namespace coinwick::test {

struct BotControllerPeer {
  // ---- each area's state ----
  static auto& gold(BotController& bot) { return bot.gold_; }
  static auto& tabs(BotController& bot) { return bot.tabs_; }
  static auto& startup(BotController& bot) { return bot.startup_; }
  static auto& pacing(BotController& bot) { return bot.pacing_; }
  static auto& idle(BotController& bot) { return bot.idle_; }
  static auto& buying(BotController& bot) { return bot.buy_; }
  static auto& repricing(BotController& bot) { return bot.reprice_; }
  static auto& portfolio(BotController& bot) { return bot.portfolio_; }
  static auto& selling(BotController& bot) { return bot.sell_; }
  static auto& flips(BotController& bot) { return bot.flips_; }
  static auto& gate(BotController& bot) { return bot.gate_; }

  // ---- internal steps ----
  static std::set<std::string> _apply_policy(BotController& bot, const std::set<std::string>& rejected,
                                               std::int64_t slots) {
    return bot._apply_policy(rejected, slots);
  }
  template <class... A>
  static decltype(auto) _best_unaffordable(BotController& bot, A&&... args) {
    return bot._best_unaffordable(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _collect_after_cancel(BotController& bot, A&&... args) {
    return bot._collect_after_cancel(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _cooldowns(BotController& bot, A&&... args) {
    return bot._cooldowns(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _cooling(BotController& bot, A&&... args) {
    return bot._cooling(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _group_cancel(BotController& bot, A&&... args) {
    return bot._group_cancel(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _held(BotController& bot, A&&... args) {
    return bot._held(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _keep_winners(BotController& bot, A&&... args) {
    return bot._keep_winners(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _list_from_bags(BotController& bot, A&&... args) {
    return bot._list_from_bags(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _list_from_sell_tab(BotController& bot, A&&... args) {
    return bot._list_from_sell_tab(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _units_at_screen_price(BotController& bot, A&&... args) {
    return bot._units_at_screen_price(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _bot_fill_times(BotController& bot, A&&... args) {
    return bot._bot_fill_times(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _live_bot_orders(BotController& bot, A&&... args) {
    return bot._live_bot_orders(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _log_collected(BotController& bot, A&&... args) {
    return bot._log_collected(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _log_tally(BotController& bot, A&&... args) {
    return bot._log_tally(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _merge_history_items(BotController& bot, A&&... args) {
    return bot._merge_history_items(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _money_tally_update(BotController& bot, A&&... args) {
    return bot._money_tally_update(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _note_exposure(BotController& bot, A&&... args) {
    return bot._note_exposure(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _note_failure(BotController& bot, A&&... args) {
    return bot._note_failure(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _note_success(BotController& bot, A&&... args) {
    return bot._note_success(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _order_rotation(BotController& bot, A&&... args) {
    return bot._order_rotation(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _policy_candidates(BotController& bot, A&&... args) {
    return bot._policy_candidates(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _buy_gate(BotController& bot, A&&... args) {
    return bot._buy_gate(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _portfolio_block(BotController& bot, A&&... args) {
    return bot._portfolio_block(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _portfolio_exposure(BotController& bot, A&&... args) {
    return bot._portfolio_exposure(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _print_money_tally(BotController& bot, A&&... args) {
    return bot._print_money_tally(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _recently_delivered(BotController& bot, A&&... args) {
    return bot._recently_delivered(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _retry_pending_relists(BotController& bot, A&&... args) {
    return bot._retry_pending_relists(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _set_aside(BotController& bot, A&&... args) {
    return bot._set_aside(std::forward<A>(args)...);
  }
  template <class... A>
  static decltype(auto) _stale_order_pass(BotController& bot, A&&... args) {
    return bot._stale_order_pass(std::forward<A>(args)...);
  }
  static std::vector<std::string> _tiered_order(BotController& bot, const std::vector<std::string>& ordered) {
    return bot._tiered_order(ordered);
  }
};

}  // namespace coinwick::test
