#include <cmath>

#include "common/pyval.h"
#include "common/rng.h"
#include "learning/flip_policy.h"

namespace coinwick {

namespace {

constexpr double CHANGE_GAP = 86400.0;
constexpr double SHARE_TOLERANCE = 1e-09;
constexpr size_t EVENTS_KEPT = 50;

double mean_of(const std::vector<double>& v) {
  double sum = 0.0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double round2(double v) { return pyval::round_half_even(v * 100.0) / 100.0; }

double float_at(const Json& st, const char* key) {
  const auto it = st.find(key);
  if (it == st.end()) return 0.0;
  return pyval::as_float(*it).value_or(0.0);
}

void add_event(Json& st, double at, const std::string& text) {
  if (!st.contains("events") || !st["events"].is_array()) st["events"] = Json::array();
  Json ev = Json::object();
  ev["at"] = at;
  ev["event"] = text;
  st["events"].push_back(std::move(ev));
}

}  // namespace

std::string FlipPolicy::update_control(const FillRecords* fills, const std::optional<Json>& backtest_in) {
  std::optional<Json> backtest = backtest_in;
  if (!backtest || !pyval::truthy(*backtest)) backtest = last_backtest();
  const Json snapshot = state();
  const std::string current_mode =
      snapshot.contains("mode") && snapshot["mode"].is_string() ? snapshot["mode"].get<std::string>() : "";

  // Evidence is gathered before the state mutex is taken: it reads files and
  // replays history, and the bot thread must not wait for that.
  std::optional<ShadowReturns> shadow;
  std::vector<RealFlip> real;
  // Records without a single fill are still evidence: a buy that never
  // filled is a flip that earned nothing.
  const bool has_fills = fills != nullptr;
  if (current_mode == "shadow")
    shadow = evaluate_shadow();
  else if (has_fills)
    real = real_samples(*fills);

  const double min_evals = cfg_float("min_evals");
  const double min_real = cfg_float("min_real_flips");
  const double initial = cfg_float("initial_share");
  const double max_share = cfg_float("max_share");
  const double step = cfg_float("step");
  const double promote = cfg_float("promote_margin");
  const double demote = cfg_float("demote_margin");

  std::string msg;
  change_state([&](Json& st) {
    const std::string mode_now = st.contains("mode") && st["mode"].is_string() ? st["mode"].get<std::string>() : "";
    if (mode_now == "shadow" && shadow) {
      const auto nm = static_cast<double>(shadow->model.size());
      const auto nr = static_cast<double>(shadow->rules.size());
      if (nm >= min_evals && nr >= min_evals) {
        const double m = mean_of(shadow->model), r = mean_of(shadow->rules);
        const bool bt_ok = !backtest || pyval::as_float(backtest->at("model")).value_or(0.0) >=
                                            pyval::as_float(backtest->at("rules")).value_or(0.0);
        if (initial > 0 && m > 0 && m > r + std::abs(r) * promote && bt_ok) {
          st["mode"] = "share";
          st["share"] = initial;
          const double t = now();
          st["last_change"] = t;
          add_event(st, t,
                    "promoted from shadow to " + share_text(initial) + " of buy slots (shadow picks " +
                        return_text(m) + "/day vs rules " + return_text(r) + "/day)");
          msg = "PROMOTED from shadow to " + share_text(initial) + " of buy slots";
        }
      }
    } else if (mode_now != "shadow" && has_fills) {
      std::vector<double> mv, rv;
      for (const RealFlip& f : real) {
        if (f.chooser == "model") mv.push_back(f.value);
        if (f.chooser == "rules") rv.push_back(f.value);
      }
      // Losing flips of the policy's own are reason enough to step back,
      // however few rules flips there are to compare them with.
      const bool rules_known = static_cast<double>(rv.size()) >= min_real;
      const double m = mv.empty() ? 0.0 : mean_of(mv);
      if (static_cast<double>(mv.size()) >= min_real && (rules_known || m < 0)) {
        const double r = rules_known ? mean_of(rv) : 0.0;
        if (now() - float_at(st, "last_change") > CHANGE_GAP) {
          const double share_now = float_at(st, "share");
          if (rules_known && m > r + std::abs(r) * promote && share_now < max_share) {
            const double next = round2(std::min(max_share, share_now + step));
            st["share"] = next;
            msg = "share raised to " + share_text(next);
          } else if (m < r - std::abs(r) * demote) {
            const double next = round2(share_now - step);
            st["share"] = next;
            if (next < initial - SHARE_TOLERANCE) {
              st["mode"] = "shadow";
              st["share"] = 0.0;
              msg = "returned to shadow mode (its real flips fell behind)";
            } else {
              msg = "share lowered to " + share_text(next);
            }
          }
          if (!msg.empty()) {
            const double t = now();
            st["last_change"] = t;
            const std::string against =
                rules_known ? "vs rules " + return_text(r) + "/day" : "with too few rules flips to compare";
            add_event(st, t, msg + " (real flips " + return_text(m) + "/day " + against + ")");
          }
        }
      }
    }
    if (st.contains("events") && st["events"].is_array() && st["events"].size() > EVENTS_KEPT) {
      Json& ev = st["events"];
      ev.erase(ev.begin(), ev.begin() + static_cast<std::ptrdiff_t>(ev.size() - EVENTS_KEPT));
    }
  });
  return msg;
}

int64_t FlipPolicy::model_slots(int64_t total_slots, bool exact_only) {
  if (!pyval::truthy(cfg["enabled"])) return 0;
  // Mode and share read as one pair, before or after a control change.
  const Json st = state();
  if (!st.is_object() || !st.contains("mode") || st["mode"] != "share") return 0;
  const double exact = static_cast<double>(total_slots) * float_at(st, "share");
  auto n = static_cast<int64_t>(std::trunc(exact));
  if (!exact_only && prng_->random() < exact - static_cast<double>(n)) ++n;
  return std::min(n, total_slots);
}

}  // namespace coinwick
