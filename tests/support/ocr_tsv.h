#pragma once
// The OCR engine's per-word table (TSV), written by hand for scripted
// engines: one row per word under the engine's header, boxes in pixels of
// the image the engine was given.

#include <string>
#include <vector>

#include <fmt/format.h>

namespace coinwick::test {

struct TsvWord {
  std::string text;
  int left = 0;
  int top = 0;
  int width = 10;
  int height = 10;
  std::string conf = "95";
  int block = 1;
  int par = 1;
  int line = 1;
};

inline std::string tsv_of(const std::vector<TsvWord>& words) {
  std::string out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  out += "1\t1\t0\t0\t0\t0\t0\t0\t640\t480\t-1\t\n";
  int n = 0;
  for (const TsvWord& w : words) {
    out += fmt::format("5\t1\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", w.block, w.par, w.line, ++n, w.left, w.top,
                       w.width, w.height, w.conf, w.text);
  }
  return out;
}

// One text line per entry, its words side by side from (left, top): each
// character `char_width` wide, one character's gap between words.
struct TsvLine {
  std::string text;
  int left = 0;
  int top = 0;
};

inline std::string tsv_lines(const std::vector<TsvLine>& lines, int char_width = 16, int height = 24) {
  std::vector<TsvWord> words;
  int line_num = 0;
  for (const TsvLine& l : lines) {
    ++line_num;
    int x = l.left;
    size_t start = 0;
    while (start <= l.text.size()) {
      size_t end = l.text.find(' ', start);
      if (end == std::string::npos) end = l.text.size();
      if (end > start) {
        const int w = static_cast<int>(end - start) * char_width;
        words.push_back({l.text.substr(start, end - start), x, l.top, w, height, "95", 1, 1, line_num});
        x += w + char_width;
      }
      start = end + 1;
    }
  }
  return tsv_of(words);
}

}  // namespace coinwick::test
