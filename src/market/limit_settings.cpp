#include "market/limit_settings.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "common/pyval.h"

namespace coinwick::limit_settings {

namespace {

// How the program reads the value: a JSON number only; a number, true or
// false; or anything the forgiving number reader takes (number texts too).
enum class Reader { number, number_or_bool, forgiving };

struct Rule {
  const char* section;  // nullptr: a top-level key
  const char* key;
  Reader reader;
  double low;
  bool low_open;  // the low end itself is not allowed
  double high;
  bool whole;
  const char* what;
};

// Zero gold budgets are allowed where zero means no order at all; the order
// budget itself must buy something.
constexpr Rule RULES[] = {
    {nullptr, "gold_reserve", Reader::number_or_bool, 0, false, MAX_GOLD, false, "a number of gold from 0 to 10000000"},
    {nullptr, "order_budget_gold", Reader::number, 0, true, MAX_GOLD, false,
     "a number of gold above 0, at most 10000000"},
    {nullptr, "min_buy_headroom_gold", Reader::number_or_bool, 0, false, MAX_GOLD, false,
     "a number of gold from 0 to 10000000"},
    {nullptr, "max_runtime_hours", Reader::forgiving, 0, false, 1.0e6, false,
     "a number of hours from 0 (no limit) to 1000000"},
    {"profit", "min_roi", Reader::forgiving, -1, false, 100, false, "a fraction from -1 to 100 (0.15 for 15%)"},
    {"profit", "price_buffer", Reader::forgiving, 0, false, 0.5, false, "a fraction from 0 to 0.5"},
    {"profit", "hold_buffer_per_day", Reader::forgiving, 0, false, 0.5, false, "a fraction from 0 to 0.5"},
    {"profit", "min_unit_profit", Reader::forgiving, 0, false, 1.0e12, true, "a whole number of copper of at least 0"},
    {"tiers", "hot_order_budget_gold", Reader::forgiving, 0, false, MAX_GOLD, false,
     "a number of gold from 0 to 10000000"},
    {"turnover", "min_demand", Reader::forgiving, 0, false, 1.0e12, false, "a number of units of at least 0"},
    {"turnover", "min_supply", Reader::forgiving, 0, false, 1.0e12, false, "a number of units of at least 0"},
    {"turnover", "max_imbalance", Reader::forgiving, 1, false, 1.0e12, false, "a number of at least 1"},
};

// The value as its reader takes it; nullopt when the reader would not.
std::optional<double> read_as(Reader reader, const Json& value) {
  std::optional<double> number;
  if (reader == Reader::forgiving) {
    number = pyval::as_float(value);
  } else if (value.is_number()) {
    number = value.get<double>();
  } else if (reader == Reader::number_or_bool && value.is_boolean()) {
    number = value.get<bool>() ? 1.0 : 0.0;
  }
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace

std::vector<Problem> check(const Json& config) {
  std::vector<Problem> problems;
  if (!config.is_object()) return problems;
  for (const Rule& rule : RULES) {
    const Json* holder = &config;
    if (rule.section) {
      const auto section = config.find(rule.section);
      if (section == config.end() || !section->is_object()) continue;
      holder = &*section;
    }
    const auto it = holder->find(rule.key);
    if (it == holder->end()) continue;
    const std::optional<double> number = read_as(rule.reader, *it);
    const bool fits = number && (rule.low_open ? *number > rule.low : *number >= rule.low) && *number <= rule.high &&
                      (!rule.whole || *number == std::trunc(*number));
    if (fits) continue;
    const std::string key = rule.section ? fmt::format("{}.{}", rule.section, rule.key) : std::string(rule.key);
    problems.push_back({key, *it, rule.what});
  }
  return problems;
}

std::string describe(const Problem& problem) {
  std::string line =
      fmt::format("Setting {} = {} cannot be used: it needs {}", problem.key, pyval::repr(problem.value), problem.needs);
  if (problem.value.is_string()) line += " (a number without quotes)";
  return line + ".";
}

}  // namespace coinwick::limit_settings
