#pragma once
// Numbers drawn the way the game shows them, for the number readers' tests:
// DejaVu digits rendered by FreeType, light on a dark ground. The coin
// strip's one is a plain bar (as in the game's coin font), drawn as a
// capital I; coins are gold ellipses.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

namespace coinwick::test {

inline cv::Ptr<cv::freetype::FreeType2> dejavu(bool bold = true) {
  static cv::Ptr<cv::freetype::FreeType2> regular, heavy;
  cv::Ptr<cv::freetype::FreeType2>& font = bold ? heavy : regular;
  if (!font) {
    font = cv::freetype::createFreeType2();
    font->loadFontData(bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                            : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                       0);
  }
  return font;
}

// Draws `text` character by character from x with `gap` pixels between
// the characters' advance boxes (negative: they overlap); the x after it.
inline int draw_chars(cv::Mat& img, const std::string& text, int x, int baseline, int height,
                      const cv::Scalar& colour, int gap = 2, bool plain_one = false) {
  for (char c : text) {
    const std::string glyph = (plain_one && c == '1') ? "I" : std::string(1, c);
    int base = 0;
    const cv::Size size = dejavu()->getTextSize(glyph, height, -1, &base);
    dejavu()->putText(img, glyph, cv::Point(x, baseline), height, colour, -1, cv::LINE_AA, true);
    x += size.width + gap;
  }
  return x;
}

// A 245 x 41 coin strip: each figure followed by its coin, RGB.
inline cv::Mat coin_strip(const std::vector<std::string>& figures, int digit_height = 18) {
  cv::Mat strip(41, 245, CV_8UC3, cv::Scalar(24, 20, 16));
  int x = 12;
  for (const std::string& figure : figures) {
    x = draw_chars(strip, figure, x, 28, digit_height, cv::Scalar(235, 232, 220), 3, true);
    cv::ellipse(strip, cv::Point(x + 8, 23), cv::Size(8, 4), 0, 0, 360, cv::Scalar(230, 180, 40), -1);
    x += 22;
  }
  return strip;
}

// A dark field of `width` x `height` with `text` drawn light from x = 2.
inline cv::Mat number_field(const std::string& text, int width, int height, int digit_height = 14, int gap = 2,
                            int x = 2, bool plain_one = false) {
  cv::Mat field(height, width, CV_8UC3, cv::Scalar(28, 26, 24));
  draw_chars(field, text, x, height / 2 + digit_height * 2 / 5, digit_height, cv::Scalar(230, 226, 214), gap,
             plain_one);
  return field;
}

}  // namespace coinwick::test
