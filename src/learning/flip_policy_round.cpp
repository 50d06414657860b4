#include <pthread.h>

#include <exception>
#include <thread>

#include "common/pyval.h"
#include "common/signal_stack.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

// Rounds of all policies of the process write the same files; the round of
// an ended bot session may still run when the next session's policy is due.
std::atomic<bool>& process_round_running() {
  static std::atomic<bool> running{false};
  return running;
}

double at_of(const Json& summary) {
  if (!summary.is_object() || !summary.contains("at")) return 0.0;
  return pyval::as_float(summary["at"]).value_or(0.0);
}

}  // namespace

void FlipPolicy::fall_back_to_shadow() {
  // A round that cannot run cannot watch the policy's share either: the
  // policy stops buying until a round succeeds and earns it back.
  try {
    bool changed = false;
    change_state([&](Json& st) {
      const bool sharing = st.contains("mode") && st["mode"].is_string() && st["mode"] != "shadow";
      if (!sharing) return;
      st["mode"] = "shadow";
      st["share"] = 0.0;
      const double t = now();
      st["last_change"] = t;
      if (!st.contains("events") || !st["events"].is_array()) st["events"] = Json::array();
      st["events"].push_back(Json{{"at", t}, {"event", "returned to shadow mode (its learning round failed)"}});
      changed = true;
    });
    if (changed) print("Learning policy: back to shadow mode (not buying) until a learning round succeeds.");
  } catch (const std::exception& e) {
    print(std::string("Learning policy: could not return to shadow mode (") + e.what() + ").");
  }
}

bool FlipPolicy::due(std::optional<double> now_in) {
  const double t = now_in && *now_in != 0 ? *now_in : now();
  return t - at_of(last_train()) > cfg_float("train_every_hours") * 3600.0;
}

void FlipPolicy::learn_async(std::shared_ptr<const FillRecords> fills, std::optional<std::vector<RulesPick>>) {
  start_round(std::move(fills));
}

bool FlipPolicy::start_round(std::shared_ptr<const FillRecords> fills) {
  if (running_.load()) return false;
  bool expected = false;
  if (!process_round_running().compare_exchange_strong(expected, true)) return false;
  running_.store(true);
  try {
    // The round co-owns the policy: the bot session may end before it does.
    std::shared_ptr<FlipPolicy> self = shared_from_this();
    std::thread([self = std::move(self), fills = std::move(fills)] {
      pthread_setname_np(pthread_self(), "flip-policy");
      give_thread_signal_stack();
      self->_round(fills);
    }).detach();
  } catch (...) {
    running_.store(false);
    process_round_running().store(false);
    throw;
  }
  return true;
}

void FlipPolicy::_round(const std::shared_ptr<const FillRecords>& fills) {
  {
    std::lock_guard lock(lock_);
    try {
      const FillRecords* f = fills.get();
      const Json info = train(f);
      std::string line = "Learning policy: trained on " + std::to_string(info.value("sim", int64_t{0})) +
                         " replayed and " + std::to_string(info.value("real", int64_t{0})) + " real flip(s)";
      if (info.contains("note") && info["note"].is_string() && !info["note"].get<std::string>().empty())
        line += " - " + info["note"].get<std::string>();
      print(line + ".");

      std::optional<Json> bt;
      const auto last_bt = last_backtest();
      if (model()->fitted() &&
          now() - (last_bt ? at_of(*last_bt) : 0.0) > cfg_float("backtest_every_hours") * 3600.0) {
        bt = backtest();
        if (bt)
          print("Learning policy backtest: model " + return_text((*bt)["model"].get<double>()) + "/day vs rules " +
                return_text((*bt)["rules"].get<double>()) + "/day over " +
                std::to_string((*bt)["decisions"].get<int64_t>()) + " decision points.");
      }

      const std::string change = update_control(f, bt);
      if (!change.empty()) print("Learning policy: " + change + ".");

      const std::string path = write_report(bt, last_picks(), f);
      if (bt) print("Learning policy report: " + path);
    } catch (const std::exception& e) {
      print(std::string("Learning policy: background training failed (") + e.what() + ").");
      fall_back_to_shadow();
    } catch (...) {
      print("Learning policy: background training failed (unknown error).");
      fall_back_to_shadow();
    }
  }
  // The process-wide guard goes first: once this policy reads as idle, the
  // next session's policy may start its round.
  process_round_running().store(false);
  running_.store(false);
}

}  // namespace coinwick
