#include "gui/profit_summary.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/json_io.h"
#include "common/pyval.h"
#include "gui/settings_schema.h"

namespace coinwick::gui {

namespace fs = std::filesystem;

std::string coins(std::int64_t copper, bool sign) {
  std::string sign_text = copper < 0 ? "-" : (sign ? "+" : "");
  // The magnitude as unsigned, so the most negative amount has one too.
  std::uint64_t c = copper < 0 ? 0 - static_cast<std::uint64_t>(copper) : static_cast<std::uint64_t>(copper);
  return fmt::format("{}{}g {}s {}c", sign_text, c / 10000, c / 100 % 100, c % 100);
}

std::string coins(double copper, bool sign) {
  return coins(pyval::round_half_even_int(copper), sign);
}

std::int64_t open_listing_fees(const fs::path& data_dir) {
  Json state;
  try {
    state = read_json_file(data_dir / "bot_state.json");
  } catch (const std::exception&) {
    return 0;
  }
  if (!state.is_object()) return 0;
  auto it = state.find("open_listing_fees");
  if (it == state.end() || !pyval::truthy(*it)) return 0;
  const Json& v = *it;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return pyval::as_int(v).value_or(0);
  if (v.is_number_float()) {
    // Cut toward zero, as the state store's own readers do.
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) return pyval::parse_int(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::optional<double> sale_time(const std::string& when) {
  std::string text = when;
  for (size_t pos = text.find('Z'); pos != std::string::npos; pos = text.find('Z', pos)) {
    text.replace(pos, 1, "+00:00");
  }
  return parse_iso8601(text, NaiveTime::Local);
}

std::vector<ProfitRow> summarize(const LedgerView& ledger, const fs::path& data_dir, double now) {
  std::int64_t units = 0;
  std::int64_t cost = 0;
  for (const auto& [item, lots] : ledger.stock) {
    for (const auto& lot : lots) {
      units += lot.quantity;
      cost += lot.quantity * lot.unit_price;
    }
  }

  auto since = [&](std::optional<double> seconds) {
    std::int64_t total = 0;
    for (const auto& sale : ledger.sales) {
      if (sale.units == 0) continue;
      const auto at = sale_time(sale.when);
      if (!at) continue;
      if (seconds && now - *at > *seconds) continue;
      total += sale.proceeds - sale.cost;
    }
    return total;
  };

  std::vector<ProfitRow> rows{
      {"All time", since(std::nullopt)},
      {"Last 24 hours", since(86400.0)},
      {"Last 7 days", since(604800.0)},
  };
  if (std::int64_t fees = open_listing_fees(data_dir); fees != 0) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t shown = fees == lowest ? std::numeric_limits<std::int64_t>::max() : -fees;
    rows.push_back({"Fees on unsold", shown});
  }
  rows.push_back({"Unsold stock", fmt::format("{} unit(s), {}", units, coins(cost))});
  return rows;
}

std::int64_t earned_since(const LedgerView& ledger, double start) {
  std::int64_t total = 0;
  for (const auto& sale : ledger.sales) {
    if (sale.units == 0) continue;
    const auto at = sale_time(sale.when);
    if (!at) continue;
    if (*at >= start) total += sale.proceeds - sale.cost;
  }
  return total;
}

std::optional<std::vector<ProfitRow>> profit_summary(const LedgerReader& read_ledger, const fs::path& data_dir,
                                                     const Clock& clock) {
  const fs::path dir = data_dir.empty() ? settings::config_path().parent_path() / "data" : data_dir;
  std::optional<LedgerView> ledger;
  try {
    ledger = read_ledger(dir);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ledger) return std::nullopt;
  return summarize(*ledger, dir, clock.now());
}

}  // namespace coinwick::gui
