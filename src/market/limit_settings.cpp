#include "market/limit_settings.h"

#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/pyval.h"
#include "common/text.h"

namespace coinwick::limit_settings {

namespace {

// How the program reads the value: a JSON number only; a number, true or
// false; or anything the forgiving number reader takes (number texts too).
enum class Reader { number, number_or_bool, forgiving };

struct Rule {
  const char* section;  // nullptr: a top-level key
  const char* key;      // within the section; "quick.min_roi" goes one section deeper
  Reader reader;
  double low;
  bool low_open;  // the low end itself is not allowed
  double high;
  bool whole;
  const char* what;
};

constexpr const char* SHARE = "a fraction from 0 to 1 (0.15 for 15%)";
constexpr const char* RETURN = "a fraction from 0 to 10 (0.25 for 25%)";

// Zero gold budgets are allowed where zero means no order at all; the order
// budget itself must buy something. Shares and returns are fractions: a value
// written as a percentage (5 for 5%, 45 for 45%) would lift a share's cap or
// read as a return of thousands of percent, so it is refused rather than
// taken.
constexpr Rule RULES[] = {
    {nullptr, "gold_reserve", Reader::number_or_bool, 0, false, MAX_GOLD, false, "a number of gold from 0 to 10000000"},
    {nullptr, "order_budget_gold", Reader::number, 0, true, MAX_GOLD, false,
     "a number of gold above 0, at most 10000000"},
    {nullptr, "min_buy_headroom_gold", Reader::number_or_bool, 0, false, MAX_GOLD, false,
     "a number of gold from 0 to 10000000"},
    {nullptr, "min_order_gold", Reader::forgiving, 0, false, MAX_GOLD, false, "a number of gold from 0 to 10000000"},
    {nullptr, "max_runtime_hours", Reader::forgiving, 0, false, 1.0e6, false,
     "a number of hours from 0 (no limit) to 1000000"},
    {"profit", "min_roi", Reader::forgiving, -1, false, 10, false, "a fraction from -1 to 10 (0.15 for 15%)"},
    {"profit", "price_buffer", Reader::forgiving, 0, false, 0.5, false, "a fraction from 0 to 0.5"},
    {"profit", "hold_buffer_per_day", Reader::forgiving, 0, false, 0.5, false, "a fraction from 0 to 0.5"},
    {"profit", "min_unit_profit", Reader::forgiving, 0, false, 1.0e12, true, "a whole number of copper of at least 0"},
    {"tiers", "hot_order_budget_gold", Reader::forgiving, 0, false, MAX_GOLD, false,
     "a number of gold from 0 to 10000000"},
    {"portfolio", "max_item_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"portfolio", "max_type_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"portfolio", "explore_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"portfolio", "idle_gold_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"portfolio", "core_budget_boost", Reader::forgiving, 1, false, 10, false,
     "a number of times the order budget from 1 to 10"},
    {"top_earners", "max_item_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"flip_tiers", "quick_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"flip_tiers", "quick.min_roi", Reader::forgiving, 0, false, 10, false, RETURN},
    {"flip_tiers", "big.min_roi", Reader::forgiving, 0, false, 10, false, RETURN},
    {"flip_tiers", "big.idle_gold", Reader::forgiving, 0, false, MAX_GOLD, false,
     "a number of gold from 0 to 10000000"},
    {"ml_policy", "initial_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"ml_policy", "max_share", Reader::forgiving, 0, false, 1, false, SHARE},
    {"turnover", "min_roi", Reader::forgiving, 0, false, 10, false, RETURN},
    {"turnover", "min_demand", Reader::forgiving, 0, false, 1.0e12, false, "a number of units of at least 0"},
    {"turnover", "min_supply", Reader::forgiving, 0, false, 1.0e12, false, "a number of units of at least 0"},
    {"turnover", "max_imbalance", Reader::forgiving, 1, false, 1.0e12, false, "a number of at least 1"},
};

// The item sources the bot knows; anything else would quietly run as gw2tp.
constexpr const char* ITEM_SOURCE_NEEDS = "one of gw2tp, lists, both";

std::optional<Problem> item_source_problem(const Json& config) {
  const auto it = config.find("item_source");
  if (it == config.end() || !pyval::truthy(*it)) return std::nullopt;
  if (it->is_string()) {
    const std::string source = text::lower(text::strip(it->get<std::string>()));
    if (source == "gw2tp" || source == "lists" || source == "both") return std::nullopt;
  }
  return Problem{"item_source", *it, ITEM_SOURCE_NEEDS};
}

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
  if (auto source = item_source_problem(config)) problems.push_back(std::move(*source));
  for (const Rule& rule : RULES) {
    const Json* holder = &config;
    std::string_view inner_key = rule.key;
    if (rule.section) {
      const auto section = config.find(rule.section);
      if (section == config.end() || !section->is_object()) continue;
      holder = &*section;
    }
    if (const auto dot = inner_key.find('.'); dot != std::string_view::npos) {
      const auto inner = holder->find(std::string(inner_key.substr(0, dot)));
      if (inner == holder->end() || !inner->is_object()) continue;
      holder = &*inner;
      inner_key = inner_key.substr(dot + 1);
    }
    const auto it = holder->find(std::string(inner_key));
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
  if (problem.value.is_string() && problem.needs != ITEM_SOURCE_NEEDS) line += " (a number without quotes)";
  return line + ".";
}

}  // namespace coinwick::limit_settings
