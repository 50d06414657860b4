#include "screen/typed_ink.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace coinwick::typed_ink {

namespace {

// The caret is a bar at most this wide.
constexpr int CARET_MAX_WIDTH = 2;
// A channel difference above this is a changed pixel.
constexpr int CHANGE_LEVEL = 60;
// Changed pixels outside the caret's bars that prove moved text.
constexpr int MIN_MOVED_PIXELS = 6;

struct Run {
  int begin = 0;  // first column
  int end = 0;    // one past the last
  int tallest = 0;
  int pixels = 0;
};

bool bright(const cv::Vec3b& px, int level) { return std::max({px[0], px[1], px[2]}) > level; }

// Runs of columns holding bright pixels, left to right.
std::vector<Run> ink_runs(const cv::Mat& field, int level) {
  std::vector<Run> runs;
  std::optional<Run> open;
  for (int x = 0; x < field.cols; ++x) {
    int count = 0;
    for (int y = 0; y < field.rows; ++y) count += bright(field.at<cv::Vec3b>(y, x), level);
    if (count == 0) {
      if (open) runs.push_back(*open);
      open.reset();
      continue;
    }
    if (!open) open = Run{x, x, 0, 0};
    open->end = x + 1;
    open->tallest = std::max(open->tallest, count);
    open->pixels += count;
  }
  if (open) runs.push_back(*open);
  return runs;
}

// The caret's run: a bar no wider than a caret, taller than every other run.
std::optional<Run> caret_of(const std::vector<Run>& runs) {
  std::optional<Run> caret;
  for (const Run& r : runs) {
    if (r.end - r.begin > CARET_MAX_WIDTH) continue;
    if (!caret || r.tallest > caret->tallest) caret = r;
  }
  if (!caret) return std::nullopt;
  for (const Run& r : runs) {
    if (r.begin != caret->begin && r.tallest >= caret->tallest) return std::nullopt;
  }
  return caret;
}

}  // namespace

int field_ink(const cv::Mat& field, int level) {
  const std::vector<Run> runs = ink_runs(field, level);
  int ink = 0;
  for (const Run& r : runs) ink += r.pixels;
  if (const auto caret = caret_of(runs)) ink -= caret->pixels;
  return ink;
}

bool landed(const cv::Mat& before, const cv::Mat& after, int level) {
  if (before.size() != after.size() || before.type() != CV_8UC3 || after.type() != CV_8UC3) return false;
  if (field_ink(after, level) > field_ink(before, level)) return true;
  // A full field scrolls: as much ink may leave on the left as comes in.
  const auto caret_before = caret_of(ink_runs(before, level));
  const auto caret_after = caret_of(ink_runs(after, level));
  const auto in = [](const std::optional<Run>& r, int x) { return r && x >= r->begin && x < r->end; };
  int moved = 0;
  for (int x = 0; x < before.cols; ++x) {
    if (in(caret_before, x) || in(caret_after, x)) continue;
    for (int y = 0; y < before.rows; ++y) {
      const cv::Vec3b& a = before.at<cv::Vec3b>(y, x);
      const cv::Vec3b& b = after.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > CHANGE_LEVEL) {
          ++moved;
          break;
        }
      }
    }
  }
  return moved >= MIN_MOVED_PIXELS;
}

}  // namespace coinwick::typed_ink
