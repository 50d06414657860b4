#pragma once
// Where a list's text lies in its picture, found from the ink alone before
// any OCR: the lines of text, their height, and the part of the picture the
// names need (the rows' band and the name column). The engine's time grows
// with the pixels it is given, and columns of counts and prices after the
// names are read only to be thrown away.

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace coinwick {

struct ListExtent {
  // The rows' band and the name column with a margin round them; the whole
  // picture when the text cannot be told from its background.
  cv::Rect names;
  // Top and bottom (exclusive) of each line of text, top to bottom.
  std::vector<std::pair<int, int>> lines;
  // The median height of those lines in pixels; 0 when none was found.
  int text_height = 0;
  // Whether text and panel could be told apart at all; when not, there are
  // no lines and the names are the whole picture.
  bool clear = false;
};

// `rgb` is a list as the trading post draws it: text of one colour or
// another on a plain panel.
ListExtent list_extent(const cv::Mat& rgb);

}  // namespace coinwick
