// UIController: the OCR line reader (prepared crops, the engine's per-word
// table turned into lines with screen positions), the exact-name scoring of
// result rows, opening an item from the search results, and the Sell Items
// list.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/pyval.h"
#include "common/text.h"
#include "screen/list_extent.h"
#include "screen/name_match.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// A cell of the engine's table as a whole number, the fraction dropped
// toward zero; none when it is not a number.
std::optional<double> whole_cell(const std::string& cell) {
  const std::string trimmed = text::strip(cell);
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(trimmed.c_str(), &end);
  // No image has a box or a number beyond a billion pixels: such a cell is
  // no number, and would not fit the word's integer box.
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(v) || std::abs(v) > 1e9) return std::nullopt;
  return std::trunc(v);
}

std::vector<std::string> split_tabs(const std::string& row) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t tab = row.find('\t', start);
    cells.push_back(row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return cells;
}

bool is_number(const std::string& folded) {
  return !folded.empty() && std::all_of(folded.begin(), folded.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_letters(const std::string& folded) {
  return std::all_of(folded.begin(), folded.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

int median_height(const std::vector<OcrWord>& words, int fallback) {
  std::vector<int> heights;
  for (const OcrWord& w : words) {
    if (w.height > 0) heights.push_back(w.height);
  }
  if (heights.empty()) return fallback;
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() / 2];
}

std::string last_word(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return text;
  const size_t start = text.find_last_of(' ', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

int floor_half(int v) { return static_cast<int>(pyval::floor_div(v, 2)); }

}  // namespace

// =====================================================================
// OCR line reader
// =====================================================================

cv::Mat UIController::_upscale(const RgbImage& img_rgb, std::optional<int> scale) const {
  const int by = scale.value_or(ocr_scale_);
  cv::Mat gray;
  cv::cvtColor(img_rgb, gray, cv::COLOR_RGB2GRAY);
  if (by == 1) return gray;
  cv::Mat out;
  cv::resize(gray, out, cv::Size(), by, by, cv::INTER_CUBIC);
  return out;
}

cv::Mat UIController::_preprocess_for_ocr(const RgbImage& img_rgb, const std::string& variant,
                                          std::optional<int> scale) const {
  const int by = scale.value_or(ocr_scale_);
  cv::Mat base;
  if (variant.rfind("max_", 0) == 0) {
    std::vector<cv::Mat> channels;
    cv::split(img_rgb, channels);
    cv::Mat top = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    if (by == 1) {
      base = top;
    } else {
      cv::resize(top, base, cv::Size(), by, by, cv::INTER_CUBIC);
    }
  } else {
    base = _upscale(img_rgb, by);
  }
  cv::Mat out;
  if (variant == "otsu_inv" || variant == "max_otsu_inv") {
    cv::threshold(base, out, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  } else if (variant == "adaptive_inv") {
    cv::adaptiveThreshold(base, out, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 25, 10);
  } else if (variant == "fixed_inv") {
    cv::threshold(base, out, 110, 255, cv::THRESH_BINARY_INV);
  } else {
    out = base;
  }
  return out;
}

std::vector<OcrLine> UIController::read_text_lines(std::optional<ScreenRegion> region, std::optional<RgbImage> image,
                                                   const std::string& variant, int psm) {
  if (!ocr_available_) return {};
  if (!image) {
    std::optional<ScreenCapture> shot = capture(region, "ocr");
    if (!shot) return {};
    region = shot->region;
    image = std::move(shot->image);
  }
  return _read_text_lines_at(region, *image, variant, psm, ocr_scale_);
}

std::vector<OcrLine> UIController::_read_text_lines_at(std::optional<ScreenRegion> region, const RgbImage& image,
                                                       const std::string& variant, int psm, int scale) {
  const cv::Mat prepared = _preprocess_for_ocr(image, variant, scale);
  const std::string tsv = ocr_engine_->tsv(prepared, psm);
  return _lines_from_tsv(tsv, scale, ocr_min_conf_, region ? region->left : 0, region ? region->top : 0);
}

std::vector<OcrLine> UIController::_read_list_lines(const ScreenRegion& region, std::optional<RgbImage> image,
                                                    const std::string& variant) {
  ScreenRegion origin = region;
  if (!image) {
    if (!ocr_available_) return {};
    std::optional<ScreenCapture> shot = capture(region, "ocr");
    if (!shot) return {};
    origin = shot->region;
    image = std::move(shot->image);
  }
  // The engine's time grows with the pixels and the text it is given:
  // columns after the names and empty rows below them are read for nothing.
  const ListExtent extent = list_extent(*image);
  const cv::Rect& r = extent.names;
  const ScreenRegion part{origin.left + r.x, origin.top + r.y, r.width, r.height};
  const RgbImage crop = (*image)(r).clone();
  if (extent.text_height >= LIST_UNSCALED_TEXT_HEIGHT && ocr_scale_ != 1) {
    if (!ocr_available_) return {};
    return _read_text_lines_at(part, crop, variant, 6, 1);
  }
  return read_text_lines(part, crop, variant);
}

std::vector<OcrLine> UIController::_lines_from_tsv(const std::string& tsv, double scale, double min_conf,
                                                   int offset_x, int offset_y) {
  // Columns by the header's names; the engine's own order when there is none.
  std::map<std::string, size_t> column{{"block_num", 2}, {"par_num", 3}, {"line_num", 4}, {"left", 6},
                                       {"top", 7},       {"width", 8},   {"height", 9},   {"conf", 10},
                                       {"text", 11}};
  std::map<std::tuple<double, double, double>, std::vector<OcrWord>> lines;
  size_t start = 0;
  bool first = true;
  while (start < tsv.size()) {
    size_t end = tsv.find('\n', start);
    if (end == std::string::npos) end = tsv.size();
    std::string row = tsv.substr(start, end - start);
    start = end + 1;
    if (!row.empty() && row.back() == '\r') row.pop_back();
    const std::vector<std::string> cells = split_tabs(row);
    if (first) {
      first = false;
      if (std::find(cells.begin(), cells.end(), "conf") != cells.end()) {
        for (size_t i = 0; i < cells.size(); ++i) column[cells[i]] = i;
        continue;
      }
    }
    const auto cell = [&](const char* name) -> std::string {
      const size_t i = column[name];
      return i < cells.size() ? cells[i] : std::string();
    };
    const std::string word = text::strip(cell("text"));
    if (word.empty()) continue;
    const double conf = whole_cell(cell("conf")).value_or(-1.0);
    if (conf < min_conf) continue;
    const auto block = whole_cell(cell("block_num"));
    const auto par = whole_cell(cell("par_num"));
    const auto line = whole_cell(cell("line_num"));
    const auto left = whole_cell(cell("left"));
    const auto top = whole_cell(cell("top"));
    const auto width = whole_cell(cell("width"));
    const auto height = whole_cell(cell("height"));
    // A row whose place cannot be read cannot be put on the screen.
    if (!block || !par || !line || !left || !top || !width || !height) continue;
    const auto px = [scale](double v) { return static_cast<int>(std::trunc(v / scale)); };
    lines[{*block, *par, *line}].push_back(
        OcrWord{word, px(*left) + offset_x, px(*top) + offset_y, px(*width), px(*height)});
  }
  std::vector<OcrLine> out;
  for (auto& [key, words] : lines) {
    OcrLine l;
    for (const OcrWord& w : words) {
      if (!l.text.empty()) l.text += ' ';
      l.text += w.text;
    }
    l.words = std::move(words);
    out.push_back(std::move(l));
  }
  return out;
}

std::string UIController::_folded_words(const std::vector<OcrWord>& words) {
  std::string folded;
  for (const OcrWord& w : words) {
    const std::string word = normalize(w.text);
    if (word.empty()) continue;
    if (!folded.empty()) folded += ' ';
    folded += word;
  }
  return folded;
}

ScreenPoint UIController::_span_center(const std::vector<OcrWord>& words) {
  int left = words.front().left;
  int top = words.front().top;
  int right = left + words.front().width;
  int bottom = top + words.front().height;
  for (const OcrWord& w : words) {
    left = std::min(left, w.left);
    top = std::min(top, w.top);
    right = std::max(right, w.left + w.width);
    bottom = std::max(bottom, w.top + w.height);
  }
  return {floor_half(left + right), floor_half(top + bottom)};
}

bool UIController::wait_for_results(const ScreenRegion& region, double timeout, double poll) {
  const double deadline = clock_->monotonic() + timeout;
  while (clock_->monotonic() < deadline) {
    for (const OcrLine& line : _read_list_lines(region)) {
      if (normalize(line.text).size() > 2) return true;
    }
    _pause(poll);
  }
  print_line(fmt::format("No results rendered in {} within {}s.", to_text(region), pyval::float_text(timeout)));
  return false;
}

// =====================================================================
// Exact-name scoring
// =====================================================================

std::vector<std::vector<OcrWord>> UIController::_word_clusters(const std::vector<OcrWord>& words) {
  if (words.empty()) return {words};
  const double gap_limit = COLUMN_GAP_HEIGHTS * median_height(words, 12);
  std::vector<OcrWord> ordered = words;
  std::stable_sort(ordered.begin(), ordered.end(), [](const OcrWord& a, const OcrWord& b) { return a.left < b.left; });
  for (size_t i = 1; i < ordered.size(); ++i) {
    const OcrWord& prev = ordered[i - 1];
    const int gap = ordered[i].left - (prev.left + prev.width);
    if (gap > gap_limit && is_number(normalize(ordered[i].text))) {
      return {words, std::vector<OcrWord>(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(i))};
    }
  }
  return {words};
}

UIController::RowMatch UIController::_strict_cluster_score(const std::string& target, const std::vector<OcrWord>& words) {
  struct Kept {
    OcrWord word;
    std::string folded;
    size_t at;  // its place in the cluster
  };
  std::vector<Kept> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string folded = normalize(words[i].text);
    if (!folded.empty()) kept.push_back({words[i], std::move(folded), i});
  }
  while (!kept.empty() && is_number(kept.back().folded)) kept.pop_back();
  // The dots of a name cut short: on the last word of the name, or read as
  // marks of their own right after it.
  bool cut_mark = false;
  if (!kept.empty()) {
    for (size_t i = kept.back().at; i < words.size(); ++i) {
      if (i > kept.back().at && !normalize(words[i].text).empty()) break;
      cut_mark = cut_mark || name_match::shows_cut_mark(words[i].text);
    }
  }
  RowMatch best;
  for (size_t s = 0; s < kept.size(); ++s) {
    // Short words in front (an icon's mark, a misread count) may be passed
    // over; a real word in front means a longer item name.
    if (s > 0 && kept[s - 1].folded.size() > 2) break;
    std::string row;
    std::vector<OcrWord> row_words;
    for (size_t i = s; i < kept.size(); ++i) {
      if (!row.empty()) row += ' ';
      row += kept[i].folded;
      row_words.push_back(kept[i].word);
    }
    if (row == target) return {1.0, row_words, cut_mark};
    if (row.size() >= 12 && target.starts_with(row) && target.size() - row.size() <= 25) {
      // A row that stops where a word of the name begins, without the dots
      // of a cut, has lost that word: it may be another item whose name
      // begins the same.
      const bool cut = name_match::stops_inside_word(row, target) || cut_mark;
      if (cut && best.score < 0.97) best = {0.97, row_words, true};
      continue;
    }
    const size_t diff = row.size() > target.size() ? row.size() - target.size() : target.size() - row.size();
    double score = 0.0;
    if (diff <= static_cast<size_t>(ROW_LENGTH_SLACK)) {
      const double ratio = text::similarity_ratio(row, target);
      // Close as a whole is not enough: a name a whole word off is another item.
      if (ratio >= ROW_MATCH_RATIO && name_match::words_agree(row, target)) score = ratio;
    }
    // The name as OCR's known confusions leave it (rn for m, 0 for o, ...)
    // is a near match however many letters the ratio counts them for; a
    // known name that reads as close is the callers' rival check.
    if (score == 0.0 && name_match::same_shape(row, target)) score = ROW_MATCH_RATIO;
    if (score > best.score) best = {score, row_words, cut_mark};
  }
  return best;
}

UIController::RowMatch UIController::_strict_row_score(const std::string& target, const OcrLine& line) {
  RowMatch best;
  for (const std::vector<OcrWord>& cluster : _word_clusters(line.words)) {
    RowMatch scored = _strict_cluster_score(target, cluster);
    if (scored.score >= 1.0) return scored;
    if (scored.score > best.score) best = std::move(scored);
  }
  return best;
}

// =====================================================================
// Item names
// =====================================================================

void UIController::set_item_name_source(std::function<std::vector<std::string>()> source) {
  names_.source = std::move(source);
}

const name_match::NameIndex& UIController::item_names() {
  if (names_.source) names_.index.assign(names_.source());
  return names_.index;
}

// =====================================================================
// The result row
// =====================================================================

std::optional<int> UIController::_name_column_left(const std::vector<OcrLine>& lines) {
  std::vector<int> lefts;
  for (const OcrLine& line : lines) {
    for (const OcrWord& w : line.words) {
      const std::string folded = normalize(w.text);
      if (folded.size() >= 3 && all_letters(folded)) lefts.push_back(w.left);
    }
  }
  if (lefts.empty()) return std::nullopt;
  std::sort(lefts.begin(), lefts.end());
  std::optional<int> best;
  long best_count = 0;
  for (int x : lefts) {
    const long count = std::count_if(lefts.begin(), lefts.end(), [x](int o) { return o >= x && o <= x + 6; });
    if (count > best_count) {
      best = x;
      best_count = count;
    }
  }
  return best;
}

int UIController::_name_shift_limit(const std::vector<OcrWord>& words) {
  return std::max(10, static_cast<int>(0.9 * median_height(words, 14)));
}

std::optional<ScreenPoint> UIController::find_result_row(const std::string& target_text, const ScreenRegion& region,
                                                         bool verbose, std::optional<RgbImage> image) {
  const std::string target = normalize(target_text);
  if (target.empty()) return std::nullopt;
  ScreenRegion origin = region;
  if (!image) {
    std::optional<ScreenCapture> shot = capture(region, "row:" + target_text);
    if (!shot) return std::nullopt;
    origin = shot->region;
    image = std::move(shot->image);
  }
  double best_score = 0.0;
  std::set<std::string> rejected;
  std::vector<RowMatch> candidates;
  std::vector<OcrLine> all_lines;
  for (const char* variant : OCR_VARIANTS) {
    for (OcrLine& line : _read_list_lines(origin, *image, variant)) {
      RowMatch scored = _strict_row_score(target, line);
      if (scored.words && scored.score > 0.0) candidates.push_back(scored);
      if (scored.words && scored.score > best_score) {
        best_score = scored.score;
      } else if (scored.score == 0.0 && normalize(line.text).find(target) != std::string::npos) {
        rejected.insert(text::strip(line.text));
      }
      all_lines.push_back(std::move(line));
    }
    if (best_score >= 1.0) break;
  }
  for (const std::string& row : rejected) {
    print_line(fmt::format("  not '{}' (different item containing the name): {}", target_text, pyval::repr(row)));
  }
  const std::optional<int> column = _name_column_left(all_lines);
  // Of equal scores, a match of the whole name goes before a beginning of
  // it, a row without the dots of a cut before one with them (the beginning
  // of a longer name), and a longer beginning before a shorter one: a line
  // that lost its last words must not win by being read first.
  const auto read_length = [&](const RowMatch& m) {
    const std::string folded = _folded_words(*m.words);
    const bool beginning = folded != target && target.starts_with(folded);
    return std::make_tuple(!beginning, !m.cut, folded.size());
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const RowMatch& a, const RowMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    return read_length(a) > read_length(b);
  });
  const name_match::NameIndex& known = item_names();
  std::set<std::string> told;
  // Why a candidate is not the item's, printed once per reading; none: it may be.
  const auto refusal = [&](const RowMatch& candidate) -> std::optional<std::string> {
    const std::vector<OcrWord>& words = *candidate.words;
    std::string read;
    for (const OcrWord& w : words) {
      if (!read.empty()) read += ' ';
      read += w.text;
    }
    const int shift = column ? words.front().left - *column : 0;
    if (shift > _name_shift_limit(words)) {
      return fmt::format(
          "  not '{}': the row read as {} starts {}px right of the name column, so a word in front of it was not read.",
          target_text, pyval::repr(read), shift);
    }
    if (const auto rival = known.rival(_folded_words(words), target, candidate.cut)) {
      if (!names_.look_alike) names_.look_alike = LookAlikeRow{read, *rival};
      return fmt::format("  not '{}': the row read as {} could be '{}', another item the bot knows.", target_text,
                         pyval::repr(read), *rival);
    }
    return std::nullopt;
  };
  names_.exact_rows.clear();
  names_.look_alike.reset();
  std::optional<ScreenPoint> chosen;
  for (const RowMatch& candidate : candidates) {
    if (chosen) {
      // The other rows that read the name exactly, for when the chosen one
      // opens another item.
      if (candidate.score < 1.0 || refusal(candidate)) continue;
      const ScreenPoint point = _span_center(*candidate.words);
      const auto same_row = [&](const ScreenPoint& p) { return std::abs(p.y - point.y) <= ROW_SAME_PIXELS; };
      if (same_row(*chosen) || std::any_of(names_.exact_rows.begin(), names_.exact_rows.end(), same_row)) continue;
      names_.exact_rows.push_back(point);
      continue;
    }
    if (const auto why = refusal(candidate)) {
      if (told.insert(*why).second) print_line(*why);
      continue;
    }
    const ScreenPoint point = _span_center(*candidate.words);
    print_line(fmt::format("DEBUG: result row for '{}' matched exactly (score {:.2f}) at ({}, {})", target_text,
                           candidate.score, point.x, point.y));
    chosen = point;
  }
  if (chosen) {
    names_.look_alike.reset();
    return chosen;
  }
  if (verbose) print_line(fmt::format("DEBUG: no result row is exactly '{}'.", target_text));
  return std::nullopt;
}

bool UIController::open_item_from_results(const std::string& item_name, const ScreenRegion& region, int retries) {
  last_look_alike.reset();
  // A dialog left up from an item before would be taken for this one's: it
  // is looked for on screen whatever this controller believes.
  if (!close_trade_window()) {
    print_line(fmt::format("A trade dialog is still open; not opening '{}' behind it.", item_name));
    return false;
  }
  wait_for_results(region);
  // Only the dialog that names this item may be priced, filled in or
  // clicked: another item's would book an order for the wrong one.
  bool other_closed = false;
  const auto opened = [&]() {
    if (_dialog_names_item(item_name)) {
      dialog_.open = true;
      return true;
    }
    other_closed = close_trade_window();
    return false;
  };
  for (int attempt = 1; attempt <= retries; ++attempt) {
    names_.exact_rows.clear();
    names_.look_alike.reset();
    const std::optional<ScreenPoint> point = find_result_row(item_name, region, attempt > 1);
    if (!point) {
      // A row refused as maybe another item is no item missing: the caller
      // says so rather than that the item is not there.
      if (names_.look_alike) last_look_alike = names_.look_alike;
      print_line(fmt::format("'{}' not present in results (attempt {}/{})", item_name, attempt, retries));
      _pause(1.2);
      continue;
    }
    last_look_alike.reset();
    const std::vector<ScreenPoint> next_rows = std::move(names_.exact_rows);
    names_.exact_rows.clear();
    print_line(fmt::format("Opening '{}' at {}", item_name, to_text(*point)));
    dialog_.open.reset();
    if (!safe_click(point->x, point->y, 1, 0.15, 0.3, "result:" + item_name)) return false;
    bool shown = wait_for_trade_window(3.0, 0.25).has_value();
    if (!shown) {
      print_line("Single click did not open the trade window; trying a double-click.");
      safe_click(point->x, point->y, 2, 0.12, 0.3, "result2:" + item_name);
      shown = wait_for_trade_window(3.0, 0.25).has_value();
    }
    if (!shown) {
      print_line("Clicked the result but the trade window did not open.");
      continue;
    }
    if (opened()) return true;
    // The row read best opened another item (a cut row of a longer name
    // reads like this one): the next row that reads the name exactly may
    // be the item's own.
    for (const ScreenPoint& next : next_rows) {
      if (!other_closed) return false;
      print_line(fmt::format("Opening the next row that reads exactly '{}' at {}", item_name, to_text(next)));
      dialog_.open.reset();
      if (!safe_click(next.x, next.y, 1, 0.15, 0.3, "result:" + item_name)) return false;
      if (!wait_for_trade_window(3.0, 0.25)) continue;
      if (opened()) return true;
    }
    return false;
  }
  return false;
}

// =====================================================================
// The Sell Items list
// =====================================================================

std::optional<UIController::SellListReading> UIController::scan_sell_list(const ScreenRegion& region, double settle) {
  if (const std::optional<ScreenPoint> point = locate_searchbox(); point && !_searchbox_leftover().empty()) {
    if (!clear_searchbox(point)) {
      print_line("Could not clear the search box to read the Sell Items page.");
      return std::nullopt;
    }
    if (!field_has_focus(_searchbox_region())) {
      print_line("REFUSED Enter on the Sell Items search box: no caret blinks in it." + _mumble_focus_note());
      return std::nullopt;
    }
    input->press("enter");
    _pause(1.5);
  }
  const double deadline = clock_->monotonic() + settle;
  for (;;) {
    std::optional<SellListReading> reading = _read_sell_list(region);
    if (reading || clock_->monotonic() >= deadline) return reading;
    _pause(0.6);
  }
}

std::optional<UIController::SellListReading> UIController::_read_sell_list(const ScreenRegion& region) {
  const std::optional<ScreenCapture> shot = capture(region, "sell_list");
  if (!shot) return std::nullopt;
  const int x0 = shot->region.left;
  const int y0 = shot->region.top;
  const int h = shot->region.height;
  // The bands that hold text. Once the variants read so far have named each
  // of them, the others would only read the same rows again; when the text
  // cannot be told from the panel, every variant is read.
  const ListExtent extent = list_extent(shot->image);
  std::set<int> inked;
  for (const auto& [top, bottom] : extent.lines) {
    inked.insert(static_cast<int>(std::floor((top + bottom) / 2.0 / SELL_LIST_ROW_PITCH)));
  }
  std::string joined;
  std::map<int, std::set<std::string>> bands;
  for (const char* variant : SELL_LIST_VARIANTS) {
    const std::vector<OcrLine> lines = _read_list_lines(shot->region, shot->image, variant);
    for (const OcrLine& line : lines) {
      if (!joined.empty()) joined += ' ';
      joined += line.text;
    }
    const std::string all = normalize(joined);
    for (const char* words : SELL_LIST_EMPTY_WORDS) {
      if (all.find(words) != std::string::npos) return SellListReading{true, {}, true};
    }
    for (const OcrLine& line : lines) {
      std::vector<std::pair<const OcrWord*, std::string>> words;
      for (const OcrWord& w : line.words) {
        std::string folded = normalize(w.text);
        if (!folded.empty()) words.emplace_back(&w, std::move(folded));
      }
      size_t first = 0;
      while (first < words.size() && (words[first].second.size() <= 2 || is_number(words[first].second))) ++first;
      if (first == words.size() || words[first].first->left - x0 > SELL_LIST_NAME_X) continue;
      std::string name;
      double cy = 0;
      for (size_t i = first; i < words.size(); ++i) {
        if (!name.empty()) name += ' ';
        name += words[i].second;
        cy += words[i].first->top + words[i].first->height / 2.0;
      }
      name = text::strip(name);
      if (std::count_if(name.begin(), name.end(), [](char c) { return c != ' '; }) < 4) continue;
      cy /= static_cast<double>(words.size() - first);
      const int band = static_cast<int>(std::floor((cy - y0) / SELL_LIST_ROW_PITCH));
      bands[band].insert(name);
    }
    const bool all_named =
        std::all_of(inked.begin(), inked.end(), [&](int band) { return bands.count(band) > 0; });
    if (extent.clear && all_named) break;
  }
  if (bands.empty()) return std::nullopt;
  SellListReading reading;
  for (const auto& [band, names] : bands) reading.rows.emplace_back(names.begin(), names.end());
  const int highest = bands.rbegin()->first;
  const int capacity = h / SELL_LIST_ROW_PITCH;
  // Rows fill the page from the top, so a band without a name below the
  // highest one is a row that was not read: an item may hide there.
  bool gapless = bands.begin()->first == 0 && static_cast<int>(bands.size()) == highest + 1;
  reading.complete = highest < capacity - 1 && gapless;
  return reading;
}

std::string UIController::sell_list_status(const std::string& item_name, const std::optional<SellListReading>& scan,
                                           const name_match::NameIndex* names) {
  if (!scan) return "unknown";
  if (scan->empty) return "absent";
  const std::string target = normalize(item_name);
  const std::string last = last_word(target);
  // A reading as close to another known item's name is that item's as
  // likely: the player's units of a look-alike are not this item's.
  const auto ours = [&](const std::string& r, bool cut) { return !names || !names->rival(r, target, cut); };
  bool maybe = false;
  for (const std::vector<std::string>& row : scan->rows) {
    for (const std::string& r : row) {
      if (r == target) return "seen";
      // A beginning of the name that stops where one of its words begins
      // may be another item with the same first words.
      const bool beginning = r.size() >= 12 && target.starts_with(r);
      if (beginning || r.find(target) != std::string::npos) maybe = true;
      if (beginning && name_match::stops_inside_word(r, target)) {
        if (ours(r, true)) return "seen";
        continue;
      }
      const double ratio = text::similarity_ratio(r, target);
      const bool tail_agrees = text::similarity_ratio(last_word(r), last) >= 0.8;
      const size_t diff = r.size() > target.size() ? r.size() - target.size() : target.size() - r.size();
      // The name under OCR's known confusions is the name, as on a result row.
      const bool shape = name_match::same_shape(r, target);
      if (ratio >= 0.6 || shape) maybe = true;
      const bool near = ratio >= 0.88 && tail_agrees && diff <= 4 && name_match::words_agree(r, target);
      if ((near || shape) && ours(r, false)) return "seen";
    }
  }
  if (maybe) return "maybe";
  return scan->complete ? "absent" : "unknown";
}

}  // namespace coinwick
