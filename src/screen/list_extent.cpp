#include "screen/list_extent.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "screen/ui_constants.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// Runs of indices whose count is above 0, as [begin, end), with gaps of at
// most `bridge` closed.
std::vector<std::pair<int, int>> runs(const std::vector<int>& counts, int bridge) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
    if (counts[static_cast<size_t>(i)] == 0) continue;
    if (!out.empty() && i - out.back().second <= bridge) {
      out.back().second = i + 1;
    } else {
      out.emplace_back(i, i + 1);
    }
  }
  return out;
}

}  // namespace

ListExtent list_extent(const cv::Mat& rgb) {
  ListExtent out;
  out.names = cv::Rect(0, 0, rgb.cols, rgb.rows);
  if (rgb.empty()) return out;
  // The brightest channel: names drawn in a rarity's colour stand out from
  // the panel as much as white ones.
  cv::Mat top;
  if (rgb.channels() == 3) {
    std::vector<cv::Mat> channels;
    cv::split(rgb, channels);
    top = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  } else {
    top = rgb;
  }
  cv::Mat ink;
  cv::threshold(top, ink, 0, 1, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const double total = static_cast<double>(ink.total());
  double share = cv::countNonZero(ink) / total;
  // Text is the smaller of the two classes, whichever way it is drawn.
  if (share > 0.5) {
    ink = 1 - ink;
    share = 1 - share;
  }
  // No ink, or so much that it is no text on a panel: nothing to go by.
  if (share > LIST_INK_SHARE) return out;
  out.clear = true;
  if (share == 0) return out;

  cv::Mat per_row;
  cv::reduce(ink, per_row, 1, cv::REDUCE_SUM, CV_32S);
  std::vector<int> rows(per_row.begin<int>(), per_row.end<int>());
  // Dots and accents are a pixel or two from their letters.
  for (const auto& [begin, end] : runs(rows, 2)) {
    if (end - begin >= LIST_MIN_TEXT_HEIGHT) out.lines.emplace_back(begin, end);
  }
  if (out.lines.empty()) return out;
  std::vector<int> heights;
  for (const auto& [begin, end] : out.lines) heights.push_back(end - begin);
  std::sort(heights.begin(), heights.end());
  out.text_height = heights[heights.size() / 2];

  const int margin = out.text_height;
  const int band_top = std::max(0, out.lines.front().first - margin);
  const int band_bottom = std::min(rgb.rows, out.lines.back().second + margin);
  cv::Mat per_column;
  cv::reduce(ink.rowRange(band_top, band_bottom), per_column, 0, cv::REDUCE_SUM, CV_32S);
  std::vector<int> cols(per_column.begin<int>(), per_column.end<int>());
  const auto columns = runs(cols, static_cast<int>(COLUMN_GAP_HEIGHTS * out.text_height));
  if (columns.empty()) return out;
  // The names are the first column wide enough for a name; narrower ones in
  // front of it (icons, counts) stay, the columns after it go.
  int right = columns.back().second;
  for (const auto& [begin, end] : columns) {
    if (end - begin >= LIST_NAME_MIN_HEIGHTS * out.text_height) {
      right = end;
      break;
    }
  }
  const int left = std::max(0, columns.front().first - margin);
  right = std::min(rgb.cols, right + margin);
  out.names = cv::Rect(left, band_top, right - left, band_bottom - band_top);
  return out;
}

}  // namespace coinwick
