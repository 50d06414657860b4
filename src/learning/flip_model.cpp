#include "learning/flip_model.h"

#include <utility>

#include "common/pyval.h"

namespace coinwick {

namespace {

struct SettingKey {
  const char* key;
  double FlipModelSettings::*field;
};

constexpr SettingKey SETTING_KEYS[] = {
    {"capture", &FlipModelSettings::capture},
    {"latency_hours", &FlipModelSettings::latency_hours},
    {"ridge_lambda", &FlipModelSettings::ridge_lambda},
    {"item_shrink", &FlipModelSettings::item_shrink},
    {"blend_k", &FlipModelSettings::blend_k},
    {"censor_hours", &FlipModelSettings::censor_hours},
    {"match_window", &FlipModelSettings::match_window},
    {"history_days", &FlipModelSettings::history_days},
};

}  // namespace

FlipModel::FlipModel(const std::filesystem::path& data_dir, const Json& config,
                     FlipModelServices services)
    : clock_(services.clock ? std::move(services.clock) : SystemClock::instance()),
      print_(services.print ? std::move(services.print) : LinePrinter(print_line)) {
  dir = data_dir / "ml";
  std::filesystem::create_directories(dir);
  journal_path = dir / "order_journal.jsonl";
  model_path = dir / "flip_model.json";

  cfg = DEFAULTS;
  if (config.is_object()) {
    for (const auto& [key, field] : SETTING_KEYS) {
      const auto it = config.find(key);
      if (it == config.end()) continue;
      if (const auto value = pyval::as_float(*it)) {
        cfg.*field = *value;
      } else {
        print(std::string("Setting flip_model.") + key + " = " + pyval::repr(*it) +
              " has the wrong type; using " + pyval::float_text(DEFAULTS.*field) + " instead.");
      }
    }
  }

  model_.store(LearnedModel::from_map(_load_model()));
}

void FlipModel::print(std::string_view line) const { print_(line); }

double FlipModel::now() const { return clock_->now(); }

}  // namespace coinwick
