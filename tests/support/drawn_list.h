#pragma once
// A list drawn the way the trading post draws its results and its Sell
// Items page: light names in DejaVu on the game's dark panel, one row per
// pitch, optionally a count at the right of each row, pixel noise and blur.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/drawn_text.h"

namespace coinwick::test {

struct DrawnList {
  std::vector<std::string> rows;
  int height = 16;  // text height in pixels
  int pitch = 40;
  int width = 520;
  int name_x = 10;  // where the names start
  double noise = 0;  // standard deviation of the pixel noise
  double blur = 0;   // of the Gaussian blur, in pixels
  bool counts = true;  // a count at the right of each row, as in the results list
};

// The x where the counts start.
inline int count_x(const DrawnList& spec) { return spec.width - 60; }

// The row's baseline.
inline int row_baseline(const DrawnList& spec, size_t row) {
  return spec.pitch / 2 + spec.height / 2 + spec.pitch * static_cast<int>(row);
}

inline cv::Mat draw_list(const DrawnList& spec) {
  cv::Mat img(spec.pitch * static_cast<int>(spec.rows.size()) + spec.pitch / 2, spec.width, CV_8UC3,
              cv::Scalar(26, 24, 22));
  for (int y = 0; y < img.rows; y += 4) cv::line(img, {0, y}, {img.cols - 1, y}, cv::Scalar(30, 28, 25), 1);
  for (size_t i = 0; i < spec.rows.size(); ++i) {
    draw_panel_text(img, spec.rows[i], {spec.name_x, row_baseline(spec, i)}, spec.height);
    if (spec.counts) draw_panel_text(img, std::to_string(12 + 7 * i), {count_x(spec), row_baseline(spec, i)}, spec.height);
  }
  if (spec.blur > 0) cv::GaussianBlur(img, img, cv::Size(0, 0), spec.blur);
  if (spec.noise > 0) {
    cv::Mat noise(img.size(), CV_16SC3);
    cv::RNG rng(37);
    rng.fill(noise, cv::RNG::NORMAL, 0, spec.noise);
    cv::Mat wide;
    img.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(img, CV_8UC3);
  }
  return img;
}

// The width in pixels of `text` as draw_list draws it.
inline int drawn_width(const std::string& text, int height) {
  static thread_local cv::Ptr<cv::freetype::FreeType2> face;
  if (!face) {
    face = cv::freetype::createFreeType2();
    face->loadFontData(DEJAVU_SANS, 0);
  }
  int baseline = 0;
  return face->getTextSize(text, height, -1, &baseline).width;
}

}  // namespace coinwick::test
