#include "market/limit_settings.h"

#include <algorithm>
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

// A gold value as the bot reads it where the rule for its key let it pass;
// nullopt where the key is absent (its default applies) or unusable (its own
// problem names it).
std::optional<double> gold_of(const Json& holder, const char* key, Reader reader) {
  if (!holder.is_object()) return std::nullopt;
  const auto it = holder.find(key);
  if (it == holder.end()) return std::nullopt;
  return read_as(reader, *it);
}

// The default minimum order and order budget, in gold: the data
// controller's own.
constexpr double DEFAULT_MIN_ORDER_GOLD = 5.0;
constexpr double DEFAULT_ORDER_BUDGET_GOLD = 10.0;

// Two limits that are each usable but together stop every order: a budget
// under the smallest order the bot places lets no road place one, and the
// log would blame the market.
void contradictions(const Json& config, const std::vector<Problem>& found, std::vector<Problem>& problems) {
  const auto has_problem = [&](const char* key) {
    return std::any_of(found.begin(), found.end(), [&](const Problem& p) { return p.key == key; });
  };
  if (has_problem("min_order_gold")) return;
  const std::optional<double> min_order = gold_of(config, "min_order_gold", Reader::forgiving);
  const double least = min_order.value_or(DEFAULT_MIN_ORDER_GOLD);
  const auto shown = [](double gold) { return pyval::float_text(gold); };
  if (!has_problem("order_budget_gold")) {
    const std::optional<double> budget = gold_of(config, "order_budget_gold", Reader::number);
    if (budget.value_or(DEFAULT_ORDER_BUDGET_GOLD) < least && (budget || min_order)) {
      problems.push_back({"order_budget_gold", config.contains("order_budget_gold") ? config["order_budget_gold"]
                                                                                   : Json(DEFAULT_ORDER_BUDGET_GOLD),
                          fmt::format("a number of gold of at least min_order_gold ({}), or a lower min_order_gold: "
                                      "no order fits under it",
                                      shown(least))});
    }
  }
  if (!has_problem("tiers.hot_order_budget_gold")) {
    const auto tiers = config.find("tiers");
    if (tiers == config.end() || !tiers->is_object()) return;
    const std::optional<double> hot = gold_of(*tiers, "hot_order_budget_gold", Reader::forgiving);
    // Zero means no orders on hot items at all, as the player chose.
    if (hot && *hot > 0 && *hot < least) {
      problems.push_back({"tiers.hot_order_budget_gold", (*tiers)["hot_order_budget_gold"],
                          fmt::format("0 (no orders on hot items) or a number of gold of at least min_order_gold ({}), "
                                      "or a lower min_order_gold: no order fits under it",
                                      shown(least))});
    }
  }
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
  const std::vector<Problem> found = problems;
  contradictions(config, found, problems);
  return problems;
}

std::string describe(const Problem& problem) {
  std::string line =
      fmt::format("Setting {} = {} cannot be used: it needs {}", problem.key, pyval::repr(problem.value), problem.needs);
  if (problem.value.is_string() && problem.needs != ITEM_SOURCE_NEEDS) line += " (a number without quotes)";
  return line + ".";
}

}  // namespace coinwick::limit_settings
