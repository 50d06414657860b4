#pragma once
// Crops of text drawn with DejaVu through OpenCV's FreeType module, for
// tests and benchmarks that run a real OCR engine: dark text on a light,
// slightly textured background, like the game's panels after preparation.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

namespace coinwick::test {

inline constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* DEJAVU_SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct DrawnText {
  std::vector<std::string> lines;
  int height = 28;  // font height in pixels
  bool bold = false;
  bool grey = false;  // one channel instead of three
  cv::Scalar ink{20, 20, 20};
  cv::Scalar paper{235, 232, 228};
};

// The lines one below the other with a margin round them.
inline cv::Mat draw_text(const DrawnText& spec) {
  static thread_local cv::Ptr<cv::freetype::FreeType2> regular, bold;
  cv::Ptr<cv::freetype::FreeType2>& face = spec.bold ? bold : regular;
  if (!face) {
    face = cv::freetype::createFreeType2();
    face->loadFontData(spec.bold ? DEJAVU_SANS_BOLD : DEJAVU_SANS, 0);
  }
  const int margin = spec.height;
  const int pitch = spec.height * 3 / 2;
  int width = 0;
  for (const auto& line : spec.lines) {
    int baseline = 0;
    width = std::max(width, face->getTextSize(line, spec.height, -1, &baseline).width);
  }
  cv::Mat img(margin * 2 + pitch * static_cast<int>(spec.lines.size()), width + margin * 2, CV_8UC3, spec.paper);
  // A faint texture: real crops are never flat.
  for (int y = 0; y < img.rows; y += 3) {
    cv::line(img, {0, y}, {img.cols - 1, y}, spec.paper - cv::Scalar(6, 6, 6), 1);
  }
  for (size_t i = 0; i < spec.lines.size(); ++i) {
    face->putText(img, spec.lines[i], {margin, margin + pitch * static_cast<int>(i)}, spec.height, spec.ink, -1,
                  cv::LINE_AA, false);
  }
  if (spec.grey) cv::cvtColor(img, img, cv::COLOR_RGB2GRAY);
  return img;
}

// Light text on the game's dark panel, written into `img` (RGB) with its
// baseline-left corner at `origin`, as the trading post draws its lists.
inline void draw_panel_text(cv::Mat& img, const std::string& text, cv::Point origin, int height = 16,
                            cv::Scalar ink = {232, 226, 210}) {
  static thread_local cv::Ptr<cv::freetype::FreeType2> face;
  if (!face) {
    face = cv::freetype::createFreeType2();
    face->loadFontData(DEJAVU_SANS, 0);
  }
  face->putText(img, text, origin, height, ink, -1, cv::LINE_AA, true);
}

// A whole window of text, as a calibration read takes one: 26 lines of item
// names and prices, about 1070 x 740.
inline cv::Mat draw_whole_window_page() {
  const std::vector<std::string> words = {"Glob", "of", "Ectoplasm", "Mithril", "Ore", "Elder", "Wood", "Log",
                                          "Vial", "Powerful", "Blood", "12", "g", "34", "s", "56", "c"};
  std::vector<std::string> lines;
  std::size_t next = 0;
  for (int row = 0; row < 26; ++row) {
    std::string line;
    for (int i = 0; i < 22; ++i) line += words[next++ % words.size()] + " ";
    lines.push_back(line);
  }
  return draw_text({.lines = lines, .height = 18});
}

}  // namespace coinwick::test
