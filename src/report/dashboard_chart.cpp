// Money text and the profit-per-day chart.

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "common/html_text.h"
#include "common/money_text.h"
#include "common/text.h"
#include "report/dashboard.h"

namespace coinwick::report {
namespace {

constexpr double WIDTH = 720.0;
// The plot's least left edge; a wider scale label moves it right.
constexpr double LEFT = 64.0;
// From a scale label's right end to the plot, and the least room left of it.
constexpr double LABEL_GAP = 6.0;
constexpr double LABEL_ROOM = 2.0;
constexpr double TOP = 10.0;
constexpr double PLOT_H = 166.0;

// Correctly rounded, an exact tie to the even digit.
std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

// A money text's width in the chart's units. The page sets the chart's text
// at 11 px; the advances are DejaVu Sans's, the widest of the fonts the page
// names or falls back to, so a label is whole wherever the page is opened.
double label_width(std::string_view text) {
  double em = 0.0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      em += 0.636;
    } else if (c == 'g') {
      em += 0.635;
    } else if (c == 's') {
      em += 0.521;
    } else if (c == 'c') {
      em += 0.550;
    } else if (c == ',' || c == ' ') {
      em += 0.318;
    } else if (c == '-') {
      em += 0.361;
    } else {
      em += 1.0;
    }
  }
  return em * 11.0;
}

}  // namespace

std::string gold(std::optional<double> copper) { return gold_text_truncated(copper); }

std::string chart(const Counts& daily) {
  double hi = 0.0;
  double lo = 0.0;
  for (const auto& [day, v] : daily) {
    hi = std::max(hi, static_cast<double>(v));
    lo = std::min(lo, static_cast<double>(v));
  }
  const double span = hi - lo != 0.0 ? hi - lo : 1.0;
  const auto y = [&](double v) { return TOP + ((hi - v) / span) * PLOT_H; };
  // The scale labels stand left of the plot, right-aligned; anything left of
  // the view box is cut off, so the plot starts where the widest one fits.
  const double fractions[] = {0.0, 0.5, 1.0};
  double left = LEFT;
  for (const double fraction : fractions) {
    left = std::max(left, std::ceil(label_width(gold(lo + span * fraction)) + LABEL_GAP + LABEL_ROOM));
  }
  const double slot = (WIDTH - left) / static_cast<double>(daily.size());
  const double bar = std::min(24.0, slot * 0.6);

  std::string svg = R"(<svg viewBox="0 0 720 200" width="100%" role="img" aria-label="Profit per day, last 14 days">)";
  for (const double fraction : fractions) {
    const double v = lo + span * fraction;
    svg += fmt::format(R"~(<line x1="{0}" x2="720" y1="{1}" y2="{1}" stroke="var(--grid)" stroke-width="1"/>)~", left,
                       one_decimal(y(v)));
    svg += fmt::format(R"(<text x="{}" y="{}" text-anchor="end">{}</text>)", left - LABEL_GAP, one_decimal(y(v) + 4),
                       html_escape(gold(v)));
  }
  const double zero = y(0.0);
  for (size_t i = 0; i < daily.size(); ++i) {
    const auto& [day, amount] = daily[i];
    const double v = static_cast<double>(amount);
    const double column = left + static_cast<double>(i) * slot;
    const double x = column + (slot - bar) / 2;
    const double top_y = v >= 0 ? y(v) : zero;
    const double bot_y = v >= 0 ? zero : y(v);
    const double height = std::max(0.0, bot_y - top_y);
    const double r = std::min(4.0, height / 2);
    if (height > 0) {
      const auto f = one_decimal;
      // Corners away from the zero line are rounded: on top for a gain, at
      // the bottom for a loss.
      const std::string d =
          v >= 0 ? fmt::format("M{},{} V{} Q{},{} {},{} H{} Q{},{} {},{} V{} Z", f(x), f(bot_y), f(top_y + r), f(x),
                               f(top_y), f(x + r), f(top_y), f(x + bar - r), f(x + bar), f(top_y), f(x + bar),
                               f(top_y + r), f(bot_y))
                 : fmt::format("M{},{} V{} Q{},{} {},{} H{} Q{},{} {},{} V{} Z", f(x), f(top_y), f(bot_y - r), f(x),
                               f(bot_y), f(x + r), f(bot_y), f(x + bar - r), f(x + bar), f(bot_y), f(x + bar),
                               f(bot_y - r), f(top_y));
      svg += fmt::format(R"~(<path d="{}" fill="var(--series-1)"/>)~", d);
    }
    svg += fmt::format(
        R"(<rect class="hit" x="{}" y="10" width="{}" height="166" fill="transparent" data-tip="{}: {}"/>)",
        one_decimal(column), one_decimal(slot), html_escape(day), html_escape(gold(v)));
    if (i % 2 == 0 || i + 1 == daily.size()) {
      // The day without its year ("03-14"), counted in characters.
      const std::u32string chars = text::to_u32(day);
      const std::string label = chars.size() > 5 ? text::to_utf8(chars.substr(5)) : std::string();
      svg += fmt::format(R"(<text x="{}" y="194" text-anchor="middle">{}</text>)", one_decimal(column + slot / 2),
                         html_escape(label));
    }
  }
  svg += fmt::format(R"~(<line x1="{0}" x2="720" y1="{1}" y2="{1}" stroke="var(--muted)" stroke-width="1"/></svg>)~",
                     left, one_decimal(zero));
  return svg;
}

}  // namespace coinwick::report
