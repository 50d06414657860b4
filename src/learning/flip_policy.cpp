#include "learning/flip_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/pyval.h"
#include "common/rng.h"
#include "learning/flip_model.h"
#include "market/market_history.h"

namespace coinwick {

Json FlipPolicy::defaults() {
  Json d = Json::object();
  d["enabled"] = true;
  d["start_mode"] = "shadow";
  d["initial_share"] = 0.2;
  d["max_share"] = 0.8;
  d["step"] = 0.1;
  d["min_evals"] = 40;
  d["min_real_flips"] = 20;
  d["promote_margin"] = 0.1;
  d["demote_margin"] = 0.2;
  d["sim_weight"] = 0.2;
  d["half_life_days"] = 3.0;
  d["sims_per_item"] = 4;
  d["max_sims"] = 8000;
  d["quick_hours"] = 4.0;
  d["big_hours"] = 24.0;
  d["train_every_hours"] = 1.0;
  d["backtest_every_hours"] = 24.0;
  d["pool_size"] = 150;
  d["max_unit_gold"] = 25.0;
  d["size_lean"] = 0.1;
  return d;
}

FlipPolicy::FlipPolicy(std::shared_ptr<MarketHistory> history_in, std::shared_ptr<FlipModel> flip_model_in,
                       const std::filesystem::path& data_dir, const Json& config, FlipPolicyServices services)
    : history(std::move(history_in)),
      flip_model(std::move(flip_model_in)),
      clock_(services.clock ? std::move(services.clock) : SystemClock::instance()),
      print_(services.print ? std::move(services.print) : LinePrinter(print_line)),
      rng_(services.rng ? std::move(services.rng) : std::make_shared<Rng>()),
      prng_(services.prng ? std::move(services.prng) : std::make_shared<Rng>()) {
  dir = data_dir / "ml";
  std::filesystem::create_directories(dir);

  cfg = defaults();
  if (config.is_object()) {
    for (auto& [key, value] : cfg.items())
      if (const auto it = config.find(key); it != config.end()) value = *it;
  }
  keep_share_settings_in_range();

  state_path = dir / "policy_state.json";
  model_path = dir / "policy_model.json";
  shadow_path = dir / "shadow_log.jsonl";

  std::optional<Json> stored = load_or_set_aside(state_path, "state");
  if (stored && pyval::truthy(*stored)) {
    // A state the rounds and the report cannot read would end every round
    // in an error: keep it for the user and start a new one.
    if (const std::optional<std::string> fault = state_fault(*stored)) {
      set_aside(state_path, "state", *fault);
      stored.reset();
    }
  }
  if (stored && pyval::truthy(*stored)) {
    state_ = std::move(*stored);
  } else {
    state_ = Json::object();
    state_["mode"] = cfg["start_mode"];
    state_["share"] = 0.0;
    state_["events"] = Json::array();
  }
  state_seen_ = state_stamp();

  const std::optional<Json> stored_model = load_or_set_aside(model_path, "model");
  BayesLinear restored;
  if (stored_model && pyval::truthy(*stored_model)) {
    // A model of another shape would stop every session at its first choice.
    try {
      restored = BayesLinear::from_dict(*stored_model);
      if (restored.mu && restored.mu->size() != replay::FEATURE_COUNT) {
        throw ParseError(fmt::format("policy model: it has {} feature(s) where the policy uses {}",
                                     restored.mu->size(), replay::FEATURE_COUNT));
      }
    } catch (const ParseError& e) {
      set_aside(model_path, "model", e.what());
      restored = BayesLinear();
    }
  }
  model_.store(std::make_shared<const BayesLinear>(std::move(restored)));

  last_train_.store(std::make_shared<const Json>(Json::object()));
  if (state_.is_object() && state_.contains("last_backtest") && pyval::truthy(state_["last_backtest"]))
    last_backtest_.store(std::make_shared<const Json>(state_["last_backtest"]));
}

std::optional<Json> FlipPolicy::_load_json(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  const std::string text = read_file_or_throw(path);
  try {
    return parse_json(text);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
}

std::optional<Json> FlipPolicy::load_or_set_aside(const std::filesystem::path& path, const char* what) {
  std::optional<Json> value = _load_json(path);
  std::error_code ec;
  if (!value && std::filesystem::exists(path, ec)) {
    // A torn or hand-broken file must not be overwritten by a fresh one
    // without a trace: a promoted policy would silently fall back to shadow.
    const auto moved = move_aside_unreadable(path);
    print(std::string("WARNING: Policy ") + what + " file " + path.string() + " could not be read" +
          (moved ? "; kept as " + moved->string() : "; it could not be moved aside") + ", starting anew.");
  }
  return value;
}

void FlipPolicy::set_aside(const std::filesystem::path& path, const char* what, const std::string& why) {
  const auto moved = move_aside_unreadable(path);
  print(std::string("WARNING: Policy ") + what + " file " + path.string() +
        " does not have the shape the policy needs (" + why + ")" +
        (moved ? "; kept as " + moved->string() : "; it could not be moved aside") + ", starting anew.");
}

std::optional<std::string> FlipPolicy::state_fault(const Json& st) {
  if (!st.is_object()) return "it does not hold an object";
  const auto mode = st.find("mode");
  if (mode == st.end() || !mode->is_string()) return "it has no \"mode\" text";
  if (*mode == "share" && !st.contains("share")) return "it has no \"share\" in share mode";
  if (const auto events = st.find("events"); events != st.end() && events->is_array()) {
    for (const Json& event : *events) {
      if (!event.is_object() || !event.contains("at") || !event["at"].is_number() || !event.contains("event") ||
          !event["event"].is_string()) {
        return "an entry of \"events\" is not a time and a text";
      }
    }
  }
  if (const auto bt = st.find("last_backtest"); bt != st.end() && pyval::truthy(*bt)) {
    const auto number = [&bt](const char* key) {
      return bt->is_object() && bt->contains(key) && (*bt)[key].is_number();
    };
    if (!number("model") || !number("rules") || !number("decisions")) {
      return "its \"last_backtest\" lacks the model's or the rules' return or the decision count";
    }
  }
  return std::nullopt;
}

bool FlipPolicy::_save_json(const std::filesystem::path& path, const Json& obj) const {
  const std::string text = dump_json(obj, JsonStyle::indent1());
  try {
    atomic_write(path, text);
  } catch (const IoError& e) {
    print("Policy: could not save " + path.string() + ": " + e.what());
    return false;
  }
  return true;
}

std::optional<size_t> FlipPolicy::index_at(const replay::SeriesView& s, double ts) {
  size_t lo = 0, hi = s.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (s.ts(mid) <= ts)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return std::nullopt;
  return lo - 1;
}

namespace {

// The lock of one state file, shared by every policy object of the process.
std::mutex& state_file_lock(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  // Never destroyed: a detached round may still save at exit.
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = std::filesystem::absolute(path, ec);
  std::lock_guard lock(registry_mu);
  auto& slot = (*locks)[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

std::optional<FlipPolicy::FileStamp> FlipPolicy::state_stamp() const {
  struct stat st {};
  if (::stat(state_path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_ino), static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void FlipPolicy::sync_state_locked(bool always) const {
  // The file is older than what this object holds: reading it would undo
  // the change that could not be saved.
  if (state_unsaved_) return;
  const std::optional<FileStamp> stamp = state_stamp();
  if (!stamp) return;
  if (!always && state_seen_ == stamp) return;
  try {
    std::optional<Json> stored = _load_json(state_path);
    // A file that cannot be used now is left to the next start, which sets
    // it aside; this object goes on with what it holds.
    if (stored && !state_fault(*stored)) state_ = std::move(*stored);
  } catch (const std::exception&) {
    return;
  }
  state_seen_ = stamp;
}

Json FlipPolicy::state() const {
  std::lock_guard lock(state_mu_);
  sync_state_locked(false);
  return state_;
}

void FlipPolicy::change_state(const std::function<void(Json&)>& change) {
  std::lock_guard file_lock(state_file_lock(state_path));
  std::lock_guard lock(state_mu_);
  sync_state_locked(true);
  change(state_);
  state_unsaved_ = !_save_json(state_path, state_);
  if (!state_unsaved_) state_seen_ = state_stamp();
}

std::optional<Json> FlipPolicy::last_backtest() const {
  const auto bt = last_backtest_.load();
  if (!bt) return std::nullopt;
  return *bt;
}

void FlipPolicy::keep_share_settings_in_range() {
  // The share moves in steps above 0, starts at most at its highest value,
  // and that is at most every buy slot. A text is left for the round to
  // report; a number out of range is brought in with one line.
  const auto fix = [&](const char* key, double value) {
    print(fmt::format("Learning policy setting ml_policy.{} = {} is out of range; using {}.", key,
                      pyval::repr(cfg[key]), pyval::float_text(value)));
    cfg[key] = value;
  };
  const Json d = defaults();
  const auto step = pyval::as_float(cfg["step"]);
  if (step && !(*step > 0 && *step <= 1)) fix("step", d["step"].get<double>());
  const auto max_share = pyval::as_float(cfg["max_share"]);
  if (max_share && !(*max_share >= 0 && *max_share <= 1)) fix("max_share", std::clamp(*max_share, 0.0, 1.0));
  const auto top = pyval::as_float(cfg["max_share"]);
  const auto initial = pyval::as_float(cfg["initial_share"]);
  if (top && initial && !(*initial > 0 && *initial <= *top)) {
    fix("initial_share", std::min(d["initial_share"].get<double>(), *top));
  }
}

std::shared_ptr<const SeriesMap> FlipPolicy::series_map(bool refresh) {
  auto cached = series_cache_.load();
  if (refresh || !cached) {
    const double since = now() - MarketHistory::KEEP_DAYS * 86400.0;
    cached = std::make_shared<const SeriesMap>(history->load(std::nullopt, since));
    series_cache_.store(cached);
  }
  return cached;
}

double FlipPolicy::cfg_float(const char* key) const {
  const auto v = pyval::as_float(cfg.at(key));
  if (!v) throw std::runtime_error(fmt::format("setting ml_policy.{} = {} is not a number", key, pyval::repr(cfg.at(key))));
  return *v;
}

int64_t FlipPolicy::cfg_int(const char* key) const {
  const Json& value = cfg.at(key);
  if (const auto v = pyval::as_float(value)) {
    if (*v >= -9.2e18 && *v <= 9.2e18) return static_cast<int64_t>(*v);
  }
  throw std::runtime_error(fmt::format("setting ml_policy.{} = {} is not a number", key, pyval::repr(value)));
}

PolicyPlanSettings FlipPolicy::plan_settings() const {
  PolicyPlanSettings s;
  s.enabled = pyval::truthy(cfg["enabled"]);
  s.pool_size = pyval::as_float(cfg["pool_size"]) ? cfg_int("pool_size") : s.pool_size;
  s.max_unit_gold = pyval::as_float(cfg["max_unit_gold"]).value_or(s.max_unit_gold);
  return s;
}

std::string FlipPolicy::mode() const {
  std::lock_guard lock(state_mu_);
  sync_state_locked(false);
  if (state_.is_object()) {
    const auto it = state_.find("mode");
    if (it != state_.end() && it->is_string()) return it->get<std::string>();
  }
  return "shadow";
}

double FlipPolicy::share() const {
  std::lock_guard lock(state_mu_);
  sync_state_locked(false);
  if (!state_.is_object() || !state_.contains("share")) return 0.0;
  return pyval::as_float(state_["share"]).value_or(0.0);
}

void FlipPolicy::set_last_picks(std::vector<PolicyPick> picks) {
  std::lock_guard lock(picks_mu_);
  last_picks_ = std::move(picks);
}

std::vector<PolicyPick> FlipPolicy::last_picks() const {
  std::lock_guard lock(picks_mu_);
  return last_picks_;
}

}  // namespace coinwick
