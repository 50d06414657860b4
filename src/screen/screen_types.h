#pragma once
// Values the screen layer hands around: points and regions in absolute
// desktop pixels, captured images and template matches.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace coinwick {

// (x, y) in absolute screen pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// (left, top, width, height) in absolute screen pixels.
struct ScreenRegion {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const ScreenRegion&) const = default;
};

// height x width x 3 unsigned 8-bit pixels in red, green, blue order
// (CV_8UC3). Converted once at the capture boundary; readers convert to grey
// with COLOR_RGB2GRAY and to BGR only to write a file.
using RgbImage = cv::Mat;

// What a capture answers: the region actually grabbed (after clamping to the
// game window) and exactly its pixels.
struct ScreenCapture {
  ScreenRegion region;
  RgbImage image;
};

// The best place of one template: score is the normalised correlation
// coefficient; scale the absolute factor applied to the template; mode
// "gray" or "edge".
struct MatchDetail {
  double score = 0.0;
  ScreenPoint center;
  ScreenRegion box;
  double scale = 1.0;
  std::string mode;
};

// One of several places where a template matched.
struct MatchHit {
  double score = 0.0;
  ScreenPoint center;
  ScreenRegion box;
};

// One OCR word with its box in screen pixels.
struct OcrWord {
  std::string text;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// One OCR line: its words joined by single blanks, and the words.
struct OcrLine {
  std::string text;
  std::vector<OcrWord> words;
};

// A row read for an item that could as well be another item the bot knows:
// the row's words as read, and that other item's name as spelt.
struct LookAlikeRow {
  std::string reading;
  std::string other;
};

// One order row of My Transactions as read from the screen, top to bottom.
struct TransactionRow {
  // "buy" or "sell"; none when the type could not be settled or its
  // readings contradict each other.
  std::optional<std::string> type;
  // The type template and the type cell's OCR both named the same type.
  bool confirmed = false;
  // "template buy <b>/sell <s>, ocr [<readings>]", for messages.
  std::string type_detail;
  int y = 0;  // screen y of the row's Cancel button
  ScreenPoint cancel;
  std::string name;
  // 1.0 when the name reads exactly as the wanted item; 0.0 without one.
  double score = 0.0;
  std::vector<std::string> readings;  // the name cell's OCR texts
};

// A row's Cancel button as one look sees it: "armed" (showing Confirm),
// "plain" (still Cancel) or none, with the centre of the face seen and both
// template scores.
struct ConfirmState {
  std::optional<std::string> state;
  std::optional<ScreenPoint> center;
  double confirm_score = 0.0;
  double cancel_score = 0.0;
};

// "(x, y)" and "(left, top, width, height)", as messages show them.
std::string to_text(const ScreenPoint& p);
std::string to_text(const ScreenRegion& r);

// The centre of a box: each half rounded down.
ScreenPoint center_of(const ScreenRegion& box);

}  // namespace coinwick

