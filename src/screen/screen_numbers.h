#pragma once
// The rules of the number readers that need no screen and no engine: coin
// strip segmentation, digit runs, glyph vectors and the price-digit
// classifier, the vote rules of the coin, price and quantity readers, the
// slider label's text and the listing bisection. UIController's readers
// capture, run the engine and print; these decide.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace coinwick::numbers {

// ---- digit runs ----------------------------------------------------------

// The value of a text of decimal digits only (leading zeros allowed); none
// for an empty text, any other character, or a value past int64_t.
std::optional<std::int64_t> digits_value(std::string_view digits);
// The first run of decimal digits in `text` as a value; none when there is
// no run or it does not fit.
std::optional<std::int64_t> first_digit_run(std::string_view text);
// The first run of decimal digits in `text` as it stands (leading zeros
// kept), or "" when there is none.
std::string first_digit_text(std::string_view text);
// The value of all decimal digits of `text` taken together (others
// dropped); none when there is none or it does not fit.
std::optional<std::int64_t> all_digits_value(std::string_view text);

// Per-pixel maximum of the three channels, 8-bit.
cv::Mat channel_max(const cv::Mat& rgb);

// ---- coin strip ------------------------------------------------------------

// One blob of the coin strip: kind "digit" or "coin", its box in strip pixels.
struct CoinToken {
  std::string kind;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const CoinToken&) const = default;
};
// The digit tokens of one figure, left to right.
using CoinGroup = std::vector<CoinToken>;

// The groups of a strip (none: the layout is not recognised) and its ink
// mask (1 where the channel maximum is above 110), given in both cases.
struct CoinSegmentation {
  std::optional<std::vector<CoinGroup>> groups;
  cv::Mat mask;
};
CoinSegmentation coin_groups(const cv::Mat& rgb);

// The group with every token at least `two_digit_width` wide cut at the
// thinnest columns into two (below 30 px) or three pieces.
CoinGroup split_touching(const cv::Mat& mask, const CoinGroup& group, int two_digit_width = 19);

// The token's box of the mask, clipped to it, as 0/1 floats stretched to
// 10 x 16 by area; none when the box holds no pixel.
std::optional<cv::Mat> glyph_image(const cv::Mat& mask, const CoinToken& token);

// The values flattened, minus their mean, divided by their length; none
// when they are uniform.
std::optional<std::vector<float>> unit_vector(const cv::Mat& values);
float dot(const std::vector<float>& a, const std::vector<float>& b);

// The coin glyph library: digits in the order first added, each with at
// least one glyph vector.
struct GlyphLibrary {
  std::vector<std::pair<char, std::vector<std::vector<float>>>> digits;
  std::vector<std::vector<float>>* find(char digit);
  std::size_t count(char digit) const;
};

// (best digit, sure) of a glyph vector against the library; ties go to the
// digit added first, a lone digit's runner-up scores -1.
std::pair<std::optional<char>, bool> shape_match(const GlyphLibrary& library, const std::vector<float>& vec,
                                                 double min_score, double min_margin);

// The first text counted twice wins while every counted text is the same:
// once two differ, renderings that disagree give no reading, not the first
// or the majority. Texts of another length or with anything but digits are
// not counted.
class FirstRepeat {
 public:
  explicit FirstRepeat(std::size_t length) : length_(length) {}
  std::optional<std::string> add(const std::string& text);
  // Two counted texts differed: no text may win any more.
  bool split() const { return counts_.size() > 1; }

 private:
  std::size_t length_;
  std::vector<std::pair<std::string, int>> counts_;
};

// The single-character vote of one coin glyph: texts that are one digit
// other than "1" vote. `digit` when one candidate leads; `tied` (ascending)
// when the top two counts are equal; neither when nothing voted.
struct DigitVote {
  std::optional<char> digit;
  std::vector<char> tied;
};
DigitVote digit_vote(const std::vector<std::string>& texts);
// "['3', '8']".
std::string quoted_digit_list(const std::vector<char>& digits);

// ---- price digit templates -------------------------------------------------

// One template: its digit and a 32-bit float image in [0, 1].
struct DigitTemplate {
  char digit = '?';
  cv::Mat image;
};
struct GlyphGuess {
  char digit = '?';
  double score = -9.0;
};
// (x0, x1, y0, y1), ends exclusive.
struct GlyphBox {
  int x0 = 0;
  int x1 = 0;
  int y0 = 0;
  int y1 = 0;
  bool operator==(const GlyphBox&) const = default;
};

// Linear-interpolated percentile p (0..100) of the values, as numpy takes it.
double percentile(const cv::Mat& values, double p);
// The channel maximum stretched from its 10th to its 99.5th percentile and
// clamped to [0, 1] (32-bit floats); none when those lie less than 40 apart.
std::optional<cv::Mat> normalise_field(const cv::Mat& rgb);
// Runs of inked columns (ink: above `ink`) whose ink spans at least 8 rows.
std::vector<GlyphBox> glyph_boxes(const cv::Mat& normalised, double ink = 0.45);
// Best normalised correlation of the template over the glyph framed by 2
// zero pixels, less 0.04 per pixel of size difference.
double glyph_score(const cv::Mat& glyph, const cv::Mat& tmpl);
// The templates as read, then each one's five half-pixel shifts.
std::vector<DigitTemplate> with_shifted_copies(const std::vector<DigitTemplate>& read);
// (best, runner-up); ("?", -9.0) fills in for missing candidates.
std::pair<GlyphGuess, GlyphGuess> classify_glyph(const cv::Mat& glyph, const std::vector<DigitTemplate>& templates);
bool glyph_ok(const GlyphGuess& first, const GlyphGuess& second, double min_score = 0.8,
              double min_margin = 0.08);

// ---- figures checked against their ink --------------------------------------

// How many figures the ink of a field can show, from its digit components
// (boxes, in any order): a component at most `one_max_aspect` times as wide
// as it is tall is one figure; a wider one is figures that touch, at least
// two and at most as many as digits three quarters as wide as tall fill.
struct InkFigures {
  int least = 0;
  int most = 0;
  // Every component is one figure: the count is known exactly, and the
  // components sorted left to right are the figures in reading order.
  bool exact() const { return least == most; }
};
InkFigures ink_figures(const std::vector<cv::Rect>& components, double one_max_aspect = 1.1);
bool fits_ink(std::size_t digits, const InkFigures& ink);

// Whether a reading fits the look of its figures: `glyphs` are the
// figures' grey crops in reading order, one per digit. Two figures that
// score at least `alike` against each other (the better way round) show
// one digit and must read alike; two that score below `unlike` show
// different digits and must not. Figures narrower than half their height
// (ones) are not compared.
bool alike_figures_agree(std::string_view digits, const std::vector<cv::Mat>& glyphs, double alike,
                         double unlike);

// The sole value that every reading agrees on, once at least `least` of
// them read it; none when no reading came or any two readings differ.
std::optional<std::int64_t> unanimous(const std::vector<std::int64_t>& reads, std::size_t least = 2);

// ---- price field OCR votes -------------------------------------------------

// The most frequent value (ties: the one cast first) and its count; none
// for an empty list.
std::optional<std::pair<std::int64_t, int>> most_frequent(const std::vector<std::int64_t>& values);
// A sub-field's votes lack a strict majority of at least two votes.
bool votes_split(const std::vector<std::int64_t>& votes);
// "[12, 15]".
std::string int_list(const std::vector<std::int64_t>& values);

// ---- quantity box sampling -------------------------------------------------

// The decisions of the quantity box sampling: feed each sample's template
// and Tesseract readings; an answer ends the sampling.
class QuantitySampling {
 public:
  explicit QuantitySampling(std::optional<std::int64_t> expected) : expected_(expected) {}
  std::optional<std::int64_t> template_read(std::int64_t value);
  std::optional<std::int64_t> ocr_read(std::int64_t value);
  // The answer once the samples are spent: the majority of the template
  // readings, else of the Tesseract readings. A lone Tesseract reading
  // never confirms the expected value here, since the early rules need two.
  std::optional<std::int64_t> final_answer() const;

  const std::vector<std::int64_t>& template_reads() const { return glyph_; }
  const std::vector<std::int64_t>& ocr_reads() const { return ocr_; }

 private:
  std::optional<std::int64_t> expected_;
  std::vector<std::int64_t> glyph_;
  std::vector<std::int64_t> ocr_;
};

// ---- sell slider count label -------------------------------------------------

struct SliderCount {
  int count = 0;
  int maximum = 0;
  bool operator==(const SliderCount&) const = default;
};
// The first "digits / digits" of the text, when 1 <= maximum <= 9999 and
// 0 <= count <= maximum.
std::optional<SliderCount> find_slider_count(const std::string& text);
// Exactly digits, "/", digits (nothing else), validated the same way.
std::optional<SliderCount> exact_slider_count(const std::string& text);

// ---- listing bisection -------------------------------------------------------

// The largest count in 1..first-1 that `accepted` takes, searched from the
// upper middle (lo = 1 when none is; 1 itself is never tried here).
int bisect_accepted(int first, const std::function<bool(int)>& accepted);

}  // namespace coinwick::numbers
