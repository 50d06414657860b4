#include "screen/screen_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

namespace coinwick::numbers {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Comparisons that the rules call inclusive hold for values written as
// decimals (0.85 - 0.77 is a hair below 0.08 in binary).
constexpr double kInclusiveSlack = 1e-9;

}  // namespace

// ---- digit runs ----------------------------------------------------------

std::optional<std::int64_t> digits_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string first_digit_text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !is_digit(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && is_digit(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

std::optional<std::int64_t> first_digit_run(std::string_view text) { return digits_value(first_digit_text(text)); }

std::optional<std::int64_t> all_digits_value(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (is_digit(c)) kept += c;
  }
  return digits_value(kept);
}

cv::Mat channel_max(const cv::Mat& rgb) {
  if (rgb.channels() == 1) return rgb.clone();
  std::vector<cv::Mat> planes;
  cv::split(rgb, planes);
  cv::Mat out = cv::max(planes[0], planes[1]);
  return cv::max(out, planes[2]);
}

// ---- coin strip ------------------------------------------------------------

CoinSegmentation coin_groups(const cv::Mat& rgb) {
  CoinSegmentation out;
  const cv::Mat mx = channel_max(rgb);
  cv::Mat mask = (mx > 110) / 255;
  out.mask = mask;

  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> boxes;
  for (int i = 1; i < n; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 6) continue;
    boxes.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });

  std::vector<cv::Rect> merged;
  for (const cv::Rect& box : boxes) {
    if (!merged.empty() && box.x <= merged.back().x + merged.back().width - 1) {
      cv::Rect& last = merged.back();
      const int left = std::min(last.x, box.x);
      const int top = std::min(last.y, box.y);
      const int right = std::max(last.x + last.width, box.x + box.width);
      const int bottom = std::max(last.y + last.height, box.y + box.height);
      last = cv::Rect(left, top, right - left, bottom - top);
    } else {
      merged.push_back(box);
    }
  }
  if (merged.empty()) return out;

  int tall = 0;
  for (const cv::Rect& box : merged) tall = std::max(tall, box.height);

  std::vector<CoinGroup> groups;
  CoinGroup current;
  for (const cv::Rect& box : merged) {
    if (box.height < 0.45 * tall) continue;
    const bool coin = box.width > 1.15 * box.height && box.height < 0.85 * tall;
    if (coin) {
      if (!current.empty()) {
        groups.push_back(std::move(current));
        current.clear();
      }
      continue;
    }
    current.push_back({"digit", box.x, box.y, box.width, box.height});
  }
  if (!current.empty() || groups.empty() || groups.size() > 3) return out;
  out.groups = std::move(groups);
  return out;
}

CoinGroup split_touching(const cv::Mat& mask, const CoinGroup& group, int two_digit_width) {
  CoinGroup out;
  for (const CoinToken& token : group) {
    const int w = token.width;
    if (w < two_digit_width) {
      out.push_back(token);
      continue;
    }
    const int parts = w < 30 ? 2 : 3;
    std::vector<int> profile(w, 0);
    for (int c = 0; c < w; ++c) {
      const int col = token.x + c;
      if (col < 0 || col >= mask.cols) continue;
      for (int r = std::max(0, token.y); r < std::min(mask.rows, token.y + token.height); ++r) {
        if (mask.at<uchar>(r, col)) ++profile[c];
      }
    }
    std::vector<int> cuts;
    int start = 0;
    bool whole = false;
    for (int i = 1; i < parts; ++i) {
      const int centre = w * i / parts;
      const int lo = std::max(start + 4, centre - 4);
      const int hi = std::min(w - 4, centre + 5);
      if (hi <= lo) {
        whole = true;
        break;
      }
      int best = lo;
      for (int c = lo + 1; c < hi; ++c) {
        if (profile[c] < profile[best]) best = c;
      }
      cuts.push_back(best);
      start = best;
    }
    if (whole) {
      out.push_back(token);
      continue;
    }
    std::vector<int> edges{0};
    edges.insert(edges.end(), cuts.begin(), cuts.end());
    edges.push_back(w);
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
      out.push_back({token.kind, token.x + edges[i], token.y, edges[i + 1] - edges[i], token.height});
    }
  }
  return out;
}

std::optional<cv::Mat> glyph_image(const cv::Mat& mask, const CoinToken& token) {
  const int r0 = std::max(0, token.y);
  const int r1 = std::min(mask.rows, token.y + token.height);
  const int c0 = std::max(0, token.x);
  const int c1 = std::min(mask.cols, token.x + token.width);
  if (r1 <= r0 || c1 <= c0) return std::nullopt;
  cv::Mat cut;
  mask(cv::Range(r0, r1), cv::Range(c0, c1)).convertTo(cut, CV_32F);
  cv::Mat out;
  cv::resize(cut, out, cv::Size(10, 16), 0, 0, cv::INTER_AREA);
  return out;
}

std::optional<std::vector<float>> unit_vector(const cv::Mat& values) {
  cv::Mat f;
  values.convertTo(f, CV_32F);
  f = f.reshape(1, 1).clone();
  std::vector<float> v(f.begin<float>(), f.end<float>());
  if (v.empty()) return std::nullopt;
  double mean = 0;
  for (float x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double norm = 0;
  for (float& x : v) {
    x = static_cast<float>(x - mean);
    norm += static_cast<double>(x) * x;
  }
  norm = std::sqrt(norm);
  if (!(norm > 1e-6)) return std::nullopt;
  for (float& x : v) x = static_cast<float>(x / norm);
  return v;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return -1.0f;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += static_cast<double>(a[i]) * b[i];
  return static_cast<float>(sum);
}

std::vector<std::vector<float>>* GlyphLibrary::find(char digit) {
  for (auto& [d, list] : digits) {
    if (d == digit) return &list;
  }
  return nullptr;
}

std::size_t GlyphLibrary::count(char digit) const {
  for (const auto& [d, list] : digits) {
    if (d == digit) return list.size();
  }
  return 0;
}

std::pair<std::optional<char>, bool> shape_match(const GlyphLibrary& library, const std::vector<float>& vec,
                                                 double min_score, double min_margin) {
  if (library.digits.empty()) return {std::nullopt, false};
  std::vector<std::pair<char, double>> scores;
  for (const auto& [digit, list] : library.digits) {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& stored : list) best = std::max(best, static_cast<double>(dot(vec, stored)));
    scores.emplace_back(digit, best);
  }
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const double best = scores[0].second;
  const double runner_up = scores.size() > 1 ? scores[1].second : -1.0;
  const bool sure = best >= min_score - kInclusiveSlack && best - runner_up >= min_margin - kInclusiveSlack;
  return {scores[0].first, sure};
}

std::optional<std::string> FirstRepeat::add(const std::string& text) {
  if (text.size() != length_ || text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == text; });
  if (it == counts_.end()) {
    counts_.emplace_back(text, 1);
  } else {
    ++it->second;
  }
  if (split() || counts_.front().second < 2) return std::nullopt;
  return text;
}

DigitVote digit_vote(const std::vector<std::string>& texts) {
  std::vector<std::pair<char, int>> votes;
  for (const std::string& t : texts) {
    if (t.size() != 1 || !is_digit(t[0]) || t[0] == '1') continue;
    auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == t[0]; });
    if (it == votes.end()) {
      votes.emplace_back(t[0], 1);
    } else {
      ++it->second;
    }
  }
  DigitVote out;
  if (votes.empty()) return out;
  std::stable_sort(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (votes.size() >= 2 && votes[0].second == votes[1].second) {
    for (const auto& v : votes) out.tied.push_back(v.first);
    std::sort(out.tied.begin(), out.tied.end());
    return out;
  }
  out.digit = votes[0].first;
  return out;
}

std::string quoted_digit_list(const std::vector<char>& digits) {
  std::string out = "[";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i) out += ", ";
    out += '\'';
    out += digits[i];
    out += '\'';
  }
  return out + "]";
}

// ---- price digit templates -------------------------------------------------

double percentile(const cv::Mat& values, double p) {
  cv::Mat f;
  values.convertTo(f, CV_64F);
  std::vector<double> v(f.begin<double>(), f.end<double>());
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double pos = p / 100.0 * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

std::optional<cv::Mat> normalise_field(const cv::Mat& rgb) {
  if (rgb.empty()) return std::nullopt;
  cv::Mat g;
  channel_max(rgb).convertTo(g, CV_32F);
  const double bg = percentile(g, 10.0);
  const double peak = percentile(g, 99.5);
  if (peak - bg < 40.0) return std::nullopt;
  cv::Mat out = (g - bg) / (peak - bg);
  cv::min(out, 1.0, out);
  cv::max(out, 0.0, out);
  return out;
}

std::vector<GlyphBox> glyph_boxes(const cv::Mat& normalised, double ink) {
  std::vector<GlyphBox> out;
  const cv::Mat inked = normalised > ink;
  const int w = inked.cols;
  auto column_inked = [&](int c) { return cv::countNonZero(inked.col(c)) > 0; };
  int c = 0;
  while (c < w) {
    if (!column_inked(c)) {
      ++c;
      continue;
    }
    const int x0 = c;
    while (c < w && column_inked(c)) ++c;
    const int x1 = c;
    int first = -1, last = -1;
    for (int r = 0; r < inked.rows; ++r) {
      if (cv::countNonZero(inked(cv::Range(r, r + 1), cv::Range(x0, x1))) > 0) {
        if (first < 0) first = r;
        last = r;
      }
    }
    if (first >= 0 && last - first >= 7) out.push_back({x0, x1, first, last + 1});
  }
  return out;
}

double glyph_score(const cv::Mat& glyph, const cv::Mat& tmpl) {
  const int gh = glyph.rows, gw = glyph.cols, th = tmpl.rows, tw = tmpl.cols;
  const int H = std::max(gh, th) + 4;
  const int W = std::max(gw, tw) + 4;
  cv::Mat canvas = cv::Mat::zeros(H, W, CV_32F);
  cv::Mat g32;
  glyph.convertTo(g32, CV_32F);
  g32.copyTo(canvas(cv::Rect(2, 2, gw, gh)));
  cv::Mat t32;
  tmpl.convertTo(t32, CV_32F);
  cv::Mat r;
  cv::matchTemplate(canvas, t32, r, cv::TM_CCOEFF_NORMED);
  double best = -1.0;
  for (int y = 0; y < r.rows; ++y) {
    for (int x = 0; x < r.cols; ++x) {
      const float v = r.at<float>(y, x);
      if (std::isfinite(v)) best = std::max(best, static_cast<double>(v));
    }
  }
  best = std::min(best, 1.0);
  return best - 0.04 * (std::abs(gw - tw) + std::abs(gh - th));
}

std::vector<DigitTemplate> with_shifted_copies(const std::vector<DigitTemplate>& read) {
  static constexpr std::array<std::pair<double, double>, 5> kShifts{
      {{0.5, 0.0}, {-0.5, 0.0}, {0.0, 0.5}, {0.0, -0.5}, {0.5, 0.5}}};
  std::vector<DigitTemplate> out = read;
  for (const DigitTemplate& t : read) {
    cv::Mat padded;
    cv::copyMakeBorder(t.image, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    for (const auto& [dx, dy] : kShifts) {
      const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
      cv::Mat moved;
      cv::warpAffine(padded, moved, m, padded.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
      out.push_back({t.digit, moved});
    }
  }
  return out;
}

std::pair<GlyphGuess, GlyphGuess> classify_glyph(const cv::Mat& glyph, const std::vector<DigitTemplate>& templates) {
  std::vector<GlyphGuess> kept;
  for (const DigitTemplate& t : templates) {
    const double s = glyph_score(glyph, t.image);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const GlyphGuess& g) { return g.digit == t.digit; });
    if (it == kept.end()) {
      if (s > -9.0) kept.push_back({t.digit, s});
    } else if (s > it->score) {
      it->score = s;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const GlyphGuess& a, const GlyphGuess& b) { return a.score > b.score; });
  kept.push_back({'?', -9.0});
  kept.push_back({'?', -9.0});
  return {kept[0], kept[1]};
}

bool glyph_ok(const GlyphGuess& first, const GlyphGuess& second, double min_score, double min_margin) {
  return first.score >= min_score - kInclusiveSlack && first.score - second.score >= min_margin - kInclusiveSlack;
}

// ---- figures checked against their ink --------------------------------------

InkFigures ink_figures(const std::vector<cv::Rect>& components, double one_max_aspect) {
  InkFigures out;
  for (const cv::Rect& c : components) {
    if (c.height <= 0) continue;
    if (c.width <= one_max_aspect * c.height) {
      ++out.least;
      ++out.most;
      continue;
    }
    // Touching figures: two at least, and no more than digits about three
    // quarters as wide as tall fill (narrower ones fill less).
    out.least += 2;
    out.most += std::max(2, static_cast<int>(std::ceil(c.width / (0.75 * c.height))));
  }
  return out;
}

bool fits_ink(std::size_t digits, const InkFigures& ink) {
  return static_cast<int>(digits) >= ink.least && static_cast<int>(digits) <= ink.most;
}

bool alike_figures_agree(std::string_view digits, const std::vector<cv::Mat>& glyphs, double alike,
                         double unlike) {
  if (digits.size() != glyphs.size()) return true;
  // A bar (a one) has no shape to compare beyond its width.
  auto shaped = [](const cv::Mat& g) { return !g.empty() && 2 * g.cols >= g.rows; };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
      if (!shaped(glyphs[i]) || !shaped(glyphs[j])) continue;
      const double score = std::max(glyph_score(glyphs[i], glyphs[j]), glyph_score(glyphs[j], glyphs[i]));
      if (digits[i] != digits[j] && score >= alike) return false;
      if (digits[i] == digits[j] && score < unlike) return false;
    }
  }
  return true;
}

std::optional<std::int64_t> unanimous(const std::vector<std::int64_t>& reads, std::size_t least) {
  if (reads.empty() || reads.size() < least) return std::nullopt;
  for (std::int64_t v : reads) {
    if (v != reads.front()) return std::nullopt;
  }
  return reads.front();
}

// ---- price field OCR votes -------------------------------------------------

std::optional<std::pair<std::int64_t, int>> most_frequent(const std::vector<std::int64_t>& values) {
  std::vector<std::pair<std::int64_t, int>> counts;
  for (std::int64_t v : values) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
    if (it == counts.end()) {
      counts.emplace_back(v, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return *best;
}

bool votes_split(const std::vector<std::int64_t>& votes) {
  const auto top = most_frequent(votes);
  if (!top) return true;
  return top->second < 2 || top->second * 2 <= static_cast<int>(votes.size());
}

std::string int_list(const std::vector<std::int64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// ---- quantity box sampling -------------------------------------------------

namespace {

// No value is read more often than `v` over both lists of readings.
bool not_outnumbered(std::int64_t v, const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  const auto count = [&](std::int64_t x) { return std::count(a.begin(), a.end(), x) + std::count(b.begin(), b.end(), x); };
  const auto mine = count(v);
  for (const auto* list : {&a, &b}) {
    for (std::int64_t x : *list) {
      if (x != v && count(x) > mine) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> QuantitySampling::template_read(std::int64_t g) {
  glyph_.push_back(g);
  if (expected_) {
    // The expected value is confirmed only while no other value has been
    // read more often in this box.
    if (g == *expected_) return not_outnumbered(g, glyph_, ocr_) ? std::optional<std::int64_t>(g) : std::nullopt;
    if (glyph_.size() >= 3 && std::all_of(glyph_.end() - 3, glyph_.end(), [&](std::int64_t v) { return v == g; })) {
      return g;
    }
    return std::nullopt;
  }
  if (std::count(glyph_.begin(), glyph_.end(), g) >= 2) return g;
  return std::nullopt;
}

std::optional<std::int64_t> QuantitySampling::ocr_read(std::int64_t v) {
  ocr_.push_back(v);
  const auto seen = std::count(ocr_.begin(), ocr_.end(), v);
  if (expected_) {
    if (v == *expected_ && seen >= 2 && not_outnumbered(v, glyph_, ocr_)) return v;
    return std::nullopt;
  }
  if (glyph_.empty() && seen >= 2) return v;
  return std::nullopt;
}

std::optional<std::int64_t> QuantitySampling::final_answer() const {
  const bool by_templates = !glyph_.empty();
  const auto top = most_frequent(by_templates ? glyph_ : ocr_);
  if (!top) return std::nullopt;
  if (expected_ && !by_templates && top->first == *expected_ && top->second < 2) return std::nullopt;
  return top->first;
}

// ---- sell slider count label -------------------------------------------------

namespace {

std::optional<SliderCount> valid_count(std::string_view count_text, std::string_view max_text) {
  const auto count = digits_value(count_text);
  const auto maximum = digits_value(max_text);
  if (!count || !maximum) return std::nullopt;
  if (*maximum < 1 || *maximum > 9999 || *count < 0 || *count > *maximum) return std::nullopt;
  return SliderCount{static_cast<int>(*count), static_cast<int>(*maximum)};
}

}  // namespace

std::optional<SliderCount> find_slider_count(const std::string& text) {
  static const std::regex pattern(R"((\d+)\s*/\s*(\d+))");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return std::nullopt;
  return valid_count(m[1].str(), m[2].str());
}

std::optional<SliderCount> exact_slider_count(const std::string& text) {
  static const std::regex pattern(R"((\d+)/(\d+))");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  return valid_count(m[1].str(), m[2].str());
}

// ---- listing bisection -------------------------------------------------------

int bisect_accepted(int first, const std::function<bool(int)>& accepted) {
  int lo = 1;
  int hi = first - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    if (accepted(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace coinwick::numbers
