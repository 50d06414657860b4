#pragma once
// FlipPolicy: the learning item chooser beside the trading rules. It replays
// flips on the stored hourly history, fits a Bayesian linear model of a
// flip's return per day, picks items by Thompson sampling, logs its picks
// beside the rules' (shadow mode), compares itself with the rules, and earns
// or loses a share of the buy slots. One class, one source file per area:
//   flip_policy.cpp          construction, settings, files, history cache
//   flip_policy_samples.cpp  replayed training flips, the bot's own flips
//   flip_policy_train.cpp    the training round
//   flip_policy_choose.cpp   choosing picks, feature rows for the journal
//   flip_policy_shadow.cpp   the shadow log and its evaluation
//   flip_policy_backtest.cpp the backtest against the rules
//   flip_policy_control.cpp  mode and share control, buy slots
//   flip_policy_round.cpp    the background learning round
//   flip_policy_report.cpp   the daily report and the text forms
//
// Threads: the bot thread chooses, logs, counts slots and starts rounds; a
// round runs on the thread "flip-policy" under `_lock`. The model, the last
// training and backtest summaries and the history cache are replaced whole
// (atomic shared pointers), so a reader keeps a complete old or new value.
// Every change-and-save of the state file takes the short state mutex, on
// either thread. A round co-owns the policy (hold it in a shared_ptr), so it
// may outlive its bot session; one process-wide guard keeps rounds of two
// sessions' policies from running at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "learning/bayes_linear.h"
#include "learning/flip_replay.h"
#include "learning/learning_policy.h"

namespace coinwick {

class FlipModel;
class MarketHistory;
class Rng;
namespace test {
struct FlipPolicyPeer;  // the tests' reach into private state
}

// Feature rows, targets (returns per day) and sample times, in parallel.
struct SampleSet {
  std::vector<std::vector<double>> X;
  std::vector<double> y;
  std::vector<double> ts;
};

// One of the bot's own finished (or given-up) flips.
struct RealFlip {
  std::vector<double> px;
  double value = 0.0;
  double start = 0.0;
  std::string chooser;
};

// Replayed returns per day of the logged shadow picks, per chooser.
struct ShadowReturns {
  std::vector<double> model;
  std::vector<double> rules;
};

// What the policy reaches outside itself; empty members take the running
// program's (system clock, standard output, generators seeded from the
// system).
struct FlipPolicyServices {
  std::shared_ptr<Clock> clock;
  LinePrinter print;
  // Standard normal draws (posterior samples).
  std::shared_ptr<Rng> rng;
  // Uniform draws (training replays on the learning thread, slot rounding
  // on the bot thread); Rng guards each draw.
  std::shared_ptr<Rng> prng;
};

// Share style (0.2 -> "20%") and return style (0.0123 -> "+1.2%").
std::string share_text(double fraction);
std::string return_text(double fraction);

class FlipPolicy : public LearningPolicy, public std::enable_shared_from_this<FlipPolicy> {
 public:
  // ==========================================================================
  // Construction, settings, files and history (flip_policy.cpp)
  // ==========================================================================

  // The twenty `ml_policy` settings and their defaults, in order.
  static Json defaults();

  // Creates `<data_dir>/ml`, lays the known keys of `config` over the
  // defaults (values as given), restores the state and the model. A state or
  // model file that does not parse, or does not have the shape the policy
  // reads (state_fault; a model of another shape or feature count), is moved
  // aside with a warning and a new one is started.
  FlipPolicy(std::shared_ptr<MarketHistory> history, std::shared_ptr<FlipModel> flip_model,
             const std::filesystem::path& data_dir, const Json& config = Json(), FlipPolicyServices services = {});
  FlipPolicy(const FlipPolicy&) = delete;
  FlipPolicy& operator=(const FlipPolicy&) = delete;

  const std::shared_ptr<MarketHistory> history;
  const std::shared_ptr<FlipModel> flip_model;
  std::filesystem::path dir;
  Json cfg;
  std::filesystem::path state_path, model_path, shadow_path;

  // The parsed file; none when it is missing or not valid UTF-8 JSON. Other
  // read errors (no access) throw IoError.
  static std::optional<Json> _load_json(const std::filesystem::path& path);
  // Replaces the file whole (indent 1); a file-system failure prints
  // "Policy: could not save <path>: <error>" and returns false.
  bool _save_json(const std::filesystem::path& path, const Json& obj) const;
  // Why a parsed state cannot be used: not an object, no "mode" text, no
  // "share" in share mode, an event without its time and text, a stored
  // backtest without its figures. None when it can.
  static std::optional<std::string> state_fault(const Json& state);
  // Index of the last row at or before ts; none before the first row.
  static std::optional<size_t> index_at(const replay::SeriesView& s, double ts);

  // A copy of the state, taken under the state mutex.
  Json state() const;
  // Changes the state as the file holds it now and saves it whole, under the
  // state mutex and the file's process-wide lock.
  void change_state(const std::function<void(Json&)>& change);

  std::shared_ptr<const BayesLinear> model() const { return model_.load(); }
  // The latest training summary ({} before the first).
  Json last_train() const { return *last_train_.load(); }
  // The latest backtest summary, or none.
  std::optional<Json> last_backtest() const;
  // The history cache; loaded once, reloaded on refresh.
  std::shared_ptr<const SeriesMap> series_map(bool refresh = false);

  // ---- the chooser's interface ----
  PolicyPlanSettings plan_settings() const override;
  std::string mode() const override;
  double share() const override;
  bool has_model() const override { return model()->fitted(); }
  void set_last_picks(std::vector<PolicyPick> picks) override;
  std::vector<PolicyPick> last_picks() const override;
  SeriesMap series(bool refresh = false) override { return *series_map(refresh); }

  // ==========================================================================
  // Training samples (flip_policy_samples.cpp)
  // ==========================================================================

  SampleSet replay_samples(const SeriesMap& data, std::optional<double> before_ts = std::nullopt);
  // Virtual: the control's tests script the evidence.
  virtual std::vector<RealFlip> real_samples(const FillRecords& fills) const;

  // ==========================================================================
  // Training round (flip_policy_train.cpp)
  // ==========================================================================

  Json train(const FillRecords* fills = nullptr);

  // ==========================================================================
  // Choosing picks (flip_policy_choose.cpp)
  // ==========================================================================

  // Item id -> the rows a choice may see.
  using SeriesLookup = std::function<std::optional<replay::SeriesView>(int64_t)>;

  std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>& candidates, int64_t slots) override;
  std::vector<PolicyPick> choose(const std::vector<PolicyCandidate>& candidates, int64_t slots, bool explore,
                                 std::shared_ptr<const BayesLinear> model, const SeriesLookup& series);
  std::optional<std::vector<double>> features_for(int64_t item_id, const MarketSnapshot& snap,
                                                  int64_t qty) override;

  // ==========================================================================
  // Shadow log (flip_policy_shadow.cpp)
  // ==========================================================================

  void log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                 double min_gap = 3600) override;
  // log_picks with its answer: true when the picks were appended.
  bool try_log_picks(const std::vector<PolicyPick>& model_picks, const std::vector<RulesPick>& rules_picks,
                     double min_gap = 3600);
  virtual ShadowReturns evaluate_shadow();

  // ==========================================================================
  // Backtest (flip_policy_backtest.cpp)
  // ==========================================================================

  struct RulesRank {
    std::optional<double> score;
    int64_t qty = 1;
  };
  RulesRank rules_rank(const replay::SeriesView& s, size_t i, double limit_roi = 0.03) const;
  std::optional<Json> backtest(int64_t slots = 5, double step_hours = 6, double budget_copper = 100000);

  // ==========================================================================
  // Mode and share control (flip_policy_control.cpp)
  // ==========================================================================

  std::string update_control(const FillRecords* fills, const std::optional<Json>& backtest);
  int64_t model_slots(int64_t total_slots, bool exact = false) override;

  // ==========================================================================
  // Learning round (flip_policy_round.cpp)
  // ==========================================================================

  bool busy() const override { return running_.load(); }
  bool due(std::optional<double> now = std::nullopt) override;
  void learn_async(std::shared_ptr<const FillRecords> fills,
                   std::optional<std::vector<RulesPick>> rules_picks = std::nullopt) override;
  // learn_async with its answer: true when a round was started. False while
  // this policy's round runs, or another policy's round in this process.
  bool start_round(std::shared_ptr<const FillRecords> fills);

  // ==========================================================================
  // Daily report (flip_policy_report.cpp)
  // ==========================================================================

  std::string write_report(const std::optional<Json>& backtest, const std::vector<PolicyPick>& picks,
                           const FillRecords* fills);

 protected:
  void _round(const std::shared_ptr<const FillRecords>& fills);
  double now() const { return clock_->now(); }
  void print(std::string_view line) const { print_(line); }
  // Brings step, max_share and initial_share of cfg into range.
  void keep_share_settings_in_range();
  // After a failed round: a policy in share mode goes back to shadow mode.
  void fall_back_to_shadow();
  double cfg_float(const char* key) const;
  int64_t cfg_int(const char* key) const;

 private:
  std::optional<Json> load_or_set_aside(const std::filesystem::path& path, const char* what);
  void set_aside(const std::filesystem::path& path, const char* what, const std::string& why);

  std::shared_ptr<Clock> clock_;
  LinePrinter print_;
  std::shared_ptr<Rng> rng_;
  std::shared_ptr<Rng> prng_;

  // One policy state per program folder: every policy object of a folder
  // (a round may outlive its session while the next session has its own)
  // re-reads the file before each change, under one process-wide lock per
  // file, so none writes back a copy older than another's change; readers
  // take the file again when it was replaced since they last looked.
  void sync_state_locked(bool always) const;
  struct FileStamp {
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  std::optional<FileStamp> state_stamp() const;

  mutable std::mutex state_mu_;
  mutable Json state_;
  mutable std::optional<FileStamp> state_seen_;
  // A change the file does not hold yet (its save failed): the file is not
  // read over it, and the next change saves it again.
  mutable bool state_unsaved_ = false;

  std::atomic<std::shared_ptr<const BayesLinear>> model_;
  std::atomic<std::shared_ptr<const Json>> last_train_;
  std::atomic<std::shared_ptr<const Json>> last_backtest_;
  std::atomic<std::shared_ptr<const SeriesMap>> series_cache_;

  mutable std::mutex picks_mu_;
  std::vector<PolicyPick> last_picks_;

  // Held by a round from its first step to its last.
  std::mutex lock_;
  std::atomic<bool> running_{false};

  friend struct test::FlipPolicyPeer;
};

}  // namespace coinwick
