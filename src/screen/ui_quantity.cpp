// UIController: order quantities. Reads the buy dialog's quantity box (the
// learned digit templates and Tesseract, sampled), types a quantity and
// reads it back, notices the dialog's red error text, reads the sell
// slider's count label and sets the quantity of a listing. A quantity counts
// as set only when it is read back equal to the request.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/clock.h"
#include "common/pyval.h"
#include "common/text.h"
#include "screen/image_files.h"
#include "screen/text_fold.h"
#include "screen/typed_ink.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// The typed digits' ink in the quantity box, and the second look at a digit
// that did not show at once (half a caret blink on).
constexpr int QUANTITY_TYPED_LEVEL = 160;
constexpr double QUANTITY_TYPED_RECHECK = 0.3;

std::string reads_text(const std::vector<std::int64_t>& reads) {
  return reads.empty() ? std::string("none") : numbers::int_list(reads);
}

std::string got_text(std::optional<std::int64_t> got) { return got ? std::to_string(*got) : std::string("None"); }

std::string most_suffix(std::int64_t quantity, std::int64_t most) {
  return quantity < most ? fmt::format(" (up to {} wanted).", most) : std::string(".");
}

// The figures of the slider's count label (digits and the slash): its
// bright components of at least 4 pixels and 0.6 of the tallest one's
// height, left to right.
std::vector<cv::Rect> label_components(const cv::Mat& gray) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(gray > 110, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> comps;
  for (int i = 1; i < n; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 4) continue;
    comps.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  }
  int tallest = 0;
  for (const cv::Rect& c : comps) tallest = std::max(tallest, c.height);
  std::erase_if(comps, [&](const cv::Rect& c) { return c.height < 0.6 * tallest; });
  std::stable_sort(comps.begin(), comps.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  return comps;
}

// How many characters the label's components show. The slash stands taller
// than the digits: a component taller than the digits' common height holds
// it, alone when it is narrow, else with the digits it touches. The other
// components are digits, one each or touching ones when wider than tall.
numbers::InkFigures label_figures(const std::vector<cv::Rect>& comps) {
  std::vector<int> heights;
  for (const cv::Rect& c : comps) heights.push_back(c.height);
  if (heights.empty()) return {};
  // The lower median: of two components, one may be the slash with the
  // digit it touches, taller than the digits.
  const std::size_t middle = (heights.size() - 1) / 2;
  std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(middle), heights.end());
  const int digit_height = heights[middle];
  numbers::InkFigures ink;
  std::vector<cv::Rect> digits;
  for (const cv::Rect& c : comps) {
    if (c.height <= 1.1 * digit_height) {
      digits.push_back(c);
    } else if (c.width <= 0.6 * c.height) {
      ink.least += 1;
      ink.most += 1;
    } else {
      ink.least += 2;
      ink.most += 1 + static_cast<int>(std::ceil((c.width - 0.5 * c.height) / (0.4 * c.height)));
    }
  }
  const numbers::InkFigures d = numbers::ink_figures(digits, ONE_FIGURE_MAX_ASPECT);
  return {ink.least + d.least, ink.most + d.most};
}

}  // namespace

// ---- buy quantity box ------------------------------------------------------

std::pair<std::optional<std::int64_t>, std::optional<RgbImage>> UIController::_read_quantity_glyphs() {
  if (!dialog_.anchor) return {std::nullopt, std::nullopt};
  const int left = dialog_.anchor->x + QUANTITY_FIELD_OFFSET.first + QUANTITY_GLYPH_CROP[0];
  const int top = dialog_.anchor->y + QUANTITY_FIELD_OFFSET.second + QUANTITY_GLYPH_CROP[1];
  const auto shot = capture(ScreenRegion{left, top, QUANTITY_GLYPH_CROP[2], QUANTITY_GLYPH_CROP[3]}, "qty_glyphs");
  if (!shot) return {std::nullopt, std::nullopt};
  std::optional<std::int64_t> reading;
  try {
    reading = _read_quantity_digits(shot->image);
  } catch (const std::exception&) {
    reading.reset();
  }
  return {reading, shot->image};
}

std::optional<std::int64_t> UIController::_read_quantity_digits(const RgbImage& rgb) {
  if (_load_price_templates().empty()) return std::nullopt;
  auto normalised = _normalise_field(rgb);
  if (!normalised) return std::nullopt;
  cv::Mat n = normalised->clone();
  // The caret: a column inked over more rows than any digit is tall.
  cv::Mat ink = n > PRICE_GLYPH_INK;
  bool caret = false;
  for (int c = 0; c < ink.cols; ++c) {
    if (cv::countNonZero(ink.col(c)) > QUANTITY_CARET_MIN_ROWS) {
      n.col(c).setTo(0.0f);
      caret = true;
    }
  }
  if (caret) ink = n > PRICE_GLYPH_INK;
  std::string digits;
  for (const GlyphBox& box : _glyph_boxes(n)) {
    const int width = box.x1 - box.x0;
    if (width <= 2) continue;
    const int rows = box.y1 - box.y0;
    const int quarter = rows / 4;
    bool gap = false;
    for (int r = box.y0 + quarter; r < box.y0 + rows - quarter; ++r) {
      if (cv::countNonZero(ink(cv::Range(r, r + 1), cv::Range(box.x0, box.x1))) == 0) gap = true;
    }
    if (rows - 2 * quarter > 0 && gap && width <= 8) continue;
    if (width > PRICE_GLYPH_MAX_WIDTH) return std::nullopt;
    const auto [best, second] = _classify_glyph(n(cv::Range(box.y0, box.y1), cv::Range(box.x0, box.x1)));
    if (!_glyph_ok(best, second)) return std::nullopt;
    digits += best.digit;
  }
  return numbers::digits_value(digits);
}

std::optional<std::int64_t> UIController::_read_quantity_once() {
  if (!dialog_.anchor) return std::nullopt;
  const auto shot = capture(ScreenRegion{dialog_.anchor->x - 40 - 14, dialog_.anchor->y - 139 - 11, 36, 26});
  if (!shot) return std::nullopt;
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  cv::Mat ink = gray > 110;
  cv::Mat bright = numbers::channel_max(shot->image);
  // The caret is no figure: a column inked over more rows than a digit is
  // tall is blanked before the engine sees it.
  for (int c = 0; c < ink.cols; ++c) {
    if (cv::countNonZero(ink.col(c)) > QUANTITY_CARET_MIN_ROWS) {
      ink.col(c).setTo(0);
      bright.col(c).setTo(0);
    }
  }
  std::vector<DigitGlyph> glyphs = _digit_glyphs(ink);
  // The caret's remains: a bar no wider than a stroke edge standing taller
  // than every figure beside it. Counted as a figure it would make every
  // reading of the digits one short.
  int tallest = 0;
  for (const DigitGlyph& g : glyphs) {
    if (g.width > QUANTITY_CARET_MAX_WIDTH) tallest = std::max(tallest, g.height);
  }
  std::erase_if(glyphs, [&](const DigitGlyph& g) {
    const bool caret = tallest > 0 && g.width <= QUANTITY_CARET_MAX_WIDTH && g.height > QUANTITY_CARET_TALLER * tallest;
    if (caret) {
      const cv::Rect bar(g.x, g.y, g.width, g.height);
      ink(bar).setTo(0);
      bright(bar).setTo(0);
    }
    return caret;
  });
  if (glyphs.empty()) return std::nullopt;
  const FigureCheck check = _price_figures(gray, glyphs, 0);

  // Three renderings: the box as a whole, its figures framed alone as the
  // price reader frames a part, and the box's brightness thresholded by
  // Otsu's method. Each mode's digits count only when the ink supports
  // them; a value needs every such reading to agree, at least two readings
  // from at least two renderings: one rendering's misreading is often
  // shared by all its modes.
  std::vector<std::int64_t> reads;
  std::array<bool, 5> rendering_read{};
  auto take = [&](std::size_t rendering, const std::string& text) {
    std::string digits;
    for (char c : text) {
      if (c >= '0' && c <= '9') digits += c;
    }
    // A run past the integer type is no reading either.
    const auto v = digits.empty() ? std::nullopt : check(digits);
    if (!v) return false;
    reads.push_back(*v);
    rendering_read[rendering] = true;
    return true;
  };
  auto ask = [&](const cv::Mat& image, const char* mode) {
    return ocr_engine().text(image, fmt::format("--psm {} -c tessedit_char_whitelist=0123456789", mode));
  };

  cv::Mat binary, big, framed;
  cv::bitwise_not(ink, binary);
  cv::resize(binary, big, cv::Size(), 6, 6, cv::INTER_CUBIC);
  cv::copyMakeBorder(big, framed, 20, 20, 20, 20, cv::BORDER_CONSTANT, cv::Scalar(255));
  for (const char* mode : {"7", "8", "13"}) take(0, ask(framed, mode));

  const cv::Mat tight_framed = _tight_rendering(ink, glyphs);
  if (glyphs.size() == 1 && glyphs[0].width <= MAX_LONE_WIDTH) {
    for (const char* mode : {"10", "6", "8", "13"}) {
      if (take(1, ask(tight_framed, mode))) break;
    }
  } else {
    for (const char* mode : {"8", "13", "7"}) take(1, ask(tight_framed, mode));
  }

  take(2, _ocr_digits(_coin_rendering(bright, ink / 255, 1), 7));

  // A value only one rendering read, with no reading against it (the
  // others read nothing the ink allows), is put to further renderings of
  // the same ink: the mask enlarged without smoothing, then the brightness
  // at a smaller scale, until a second one reads it or one reads otherwise.
  const auto renderings_read = [&] { return std::count(rendering_read.begin(), rendering_read.end(), true); };
  std::size_t extra = 3;
  for (int order : {0, 3}) {
    if (renderings_read() >= 2 || !numbers::unanimous(reads, 1)) break;
    take(extra++, _ocr_digits(_coin_rendering(bright, ink / 255, order), 7));
  }

  const auto renderings = renderings_read();
  if (renderings < 2) return std::nullopt;
  return numbers::unanimous(reads, 2);
}

std::optional<std::int64_t> UIController::_read_quantity_field(int samples, double spacing,
                                                               std::optional<std::int64_t> expected) {
  numbers::QuantitySampling sampling(expected);
  std::vector<RgbImage> frames;
  const int count = expected ? std::max(samples, QUANTITY_EXPECTED_SAMPLES) : samples;
  for (int i = 0; i < count; ++i) {
    const auto [glyph, image] = _read_quantity_glyphs();
    if (image && frames.size() < 3) frames.push_back(*image);
    if (glyph) {
      if (auto answer = sampling.template_read(*glyph)) return answer;
    }
    if (const auto v = _read_quantity_once()) {
      if (auto answer = sampling.ocr_read(*v)) return answer;
    }
    if (i < count - 1) input->sleep(spacing);
  }
  if (expected) _dump_quantity_frames(frames, *expected, sampling.template_reads(), sampling.ocr_reads());
  return sampling.final_answer();
}

void UIController::_dump_quantity_frames(const std::vector<RgbImage>& frames, std::int64_t expected,
                                         const std::vector<std::int64_t>& glyph_reads,
                                         const std::vector<std::int64_t>& ocr_reads) {
  print_line(fmt::format("Quantity box reads: templates {}, Tesseract {} (wanted {}).", reads_text(glyph_reads),
                         reads_text(ocr_reads), expected));
  const double now = clock()->monotonic();
  if (frames.empty() || (quantity_.last_dump && now - *quantity_.last_dump < 60.0)) return;
  quantity_.last_dump = now;
  try {
    const std::filesystem::path folder = diag_dir();
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("qty_fail_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + 17 < names.size(); ++i) std::filesystem::remove(folder / names[i]);
    const std::string stamp = format_local_time(clock()->now(), "%Y%m%d_%H%M%S");
    for (std::size_t i = 0; i < frames.size(); ++i) {
      cv::Mat big, bgr;
      cv::resize(frames[i], big, cv::Size(), 6, 6, cv::INTER_NEAREST);
      cv::cvtColor(big, bgr, cv::COLOR_RGB2BGR);
      image_files::write_png(folder / fmt::format("qty_fail_{}_want{}_{}.png", stamp, expected, i), bgr);
    }
    if (dialog_.anchor) {
      if (const auto shot =
              capture(ScreenRegion{dialog_.anchor->x - 330, dialog_.anchor->y - 260, 700, 300}, "qty_fail_dialog")) {
        cv::Mat bgr;
        cv::cvtColor(shot->image, bgr, cv::COLOR_RGB2BGR);
        image_files::write_png(folder / fmt::format("qty_fail_{}_want{}_dialog.png", stamp, expected), bgr);
      }
    }
    print_line("Saved the quantity box images to data/_diag (qty_fail_" + stamp + "_*).");
  } catch (const std::filesystem::filesystem_error&) {
  } catch (const cv::Exception&) {
  }
}

// ---- buy quantity entry ----------------------------------------------------

std::optional<std::int64_t> UIController::_type_quantity(std::int64_t quantity, bool end_clear) {
  // Nothing below 1 is ever typed: no order of 0 units, no minus sign.
  if (quantity < 1) return std::nullopt;
  if (!dialog_.anchor) throw std::logic_error("_type_quantity needs the trade dialog's anchor");
  const ScreenPoint anchor = *dialog_.anchor;
  const int cx = anchor.x + QUANTITY_FIELD_OFFSET.first;
  const int cy = anchor.y + QUANTITY_FIELD_OFFSET.second;
  if (!safe_click(cx, cy, 1, 0.15, 0.3, "qty_field")) return std::nullopt;
  _pause(0.2);
  input->hotkey({"ctrl", "a"});
  _pause(0.05);
  input->press("backspace");
  _pause(0.05);
  if (end_clear) {
    input->press_extended("end");
    _pause(0.05);
    for (int i = 0; i < 5; ++i) {
      input->press("backspace");
      _pause(0.04);
    }
  }
  // Digits are skill keys for the game once the box has lost the focus: its
  // caret must blink before the first one, and each must show in the box
  // before the next is sent.
  const ScreenRegion box{cx + QUANTITY_GLYPH_CROP[0], cy + QUANTITY_GLYPH_CROP[1], QUANTITY_GLYPH_CROP[2],
                         QUANTITY_GLYPH_CROP[3]};
  if (!field_has_focus(box)) {
    print_line(fmt::format(
        "REFUSED typing the quantity {}: no caret blinks in the quantity box, so it does not have keyboard focus; "
        "no digit sent.{}",
        quantity, _mumble_focus_note()));
    return std::nullopt;
  }
  const auto picture = [&]() -> std::optional<cv::Mat> {
    const std::optional<ScreenCapture> shot = capture(box, "qty_typed");
    if (!shot) return std::nullopt;
    return shot->image;
  };
  std::optional<cv::Mat> before = picture();
  for (char digit : std::to_string(quantity)) {
    input->press(std::string(1, digit));
    _pause(human_gap(0.06));
    std::optional<cv::Mat> after = picture();
    bool shown = before && after && typed_ink::landed(*before, *after, QUANTITY_TYPED_LEVEL);
    if (!shown) {
      // Half a caret blink later a narrow digit is no longer taken for it.
      input->sleep(QUANTITY_TYPED_RECHECK);
      after = picture();
      shown = before && after && typed_ink::landed(*before, *after, QUANTITY_TYPED_LEVEL);
    }
    if (!shown) {
      print_line(fmt::format(
          "REFUSED typing the quantity {}: the digit {} did not appear in the quantity box, so it does not have "
          "keyboard focus; no further digit sent.{}",
          quantity, digit, _mumble_focus_note()));
      return std::nullopt;
    }
    before = std::move(after);
  }
  input->moveTo(anchor.x - 330, anchor.y - 60);
  _pause(0.3);
  return _read_quantity_field(6, 0.12, quantity);
}

bool UIController::set_order_quantity(std::int64_t quantity, bool force) {
  quantity_.last_set = quantity;
  if (quantity < 1) {
    print_line(fmt::format("Refusing an order quantity of {}.", quantity));
    return false;
  }
  if (quantity == 1 && !force) return true;
  if (quantity == 1 && _read_quantity_field(6, 0.12, 1) == std::optional<std::int64_t>(1)) return true;
  if (!dialog_.anchor && !dialog_state()) return false;
  std::optional<std::int64_t> got = _type_quantity(quantity);
  if (got != quantity) {
    print_line(fmt::format("Quantity field shows {}, expected {}; retrying.", got_text(got), quantity));
    got = _type_quantity(quantity, true);
  }
  if (got == quantity) {
    print_line(fmt::format("Order quantity set to {}", quantity));
    return true;
  }
  print_line(fmt::format("Could not set quantity to {} (field shows {}); leaving at whatever it is.", quantity,
                         got_text(got)));
  return false;
}

// ---- error line ------------------------------------------------------------

bool UIController::quantity_error_visible() {
  if (!dialog_.anchor) return false;
  const ScreenRegion band{dialog_.anchor->x + QUANTITY_ERROR_BAND[0], dialog_.anchor->y + QUANTITY_ERROR_BAND[1],
                          QUANTITY_ERROR_BAND[2], QUANTITY_ERROR_BAND[3]};
  const auto shot = capture(band, "dialog_error");
  if (!shot) return false;
  int red = 0;
  for (int y = 0; y < shot->image.rows; ++y) {
    for (int x = 0; x < shot->image.cols; ++x) {
      const auto& px = shot->image.at<cv::Vec3b>(y, x);
      const int r = px[0], g = px[1], b = px[2];
      if (r > 170 && r - g > 90 && r - b > 90) ++red;
    }
  }
  if (red < QUANTITY_ERROR_MIN_PIXELS) return false;
  std::string joined;
  for (const OcrLine& line : read_text_lines(shot->region, shot->image)) {
    if (!joined.empty()) joined += ' ';
    joined += line.text;
  }
  const std::string folded = normalize(joined);
  for (const char* harmless : {"held until", "agrees to trade"}) {
    if (folded.find(harmless) != std::string::npos) return false;
  }
  for (const char* word : QUANTITY_ERROR_WORDS) {
    if (folded.find(normalize(word)) != std::string::npos) {
      print_line("The game shows an error under the buttons: " + text::strip(joined));
      return true;
    }
  }
  if (red >= QUANTITY_ERROR_TEXT_PIXELS) {
    print_line(fmt::format("The game shows red text under the buttons ({} red pixels, unreadable: {}); treating it "
                           "as an error.",
                           red, pyval::repr(text::strip(joined))));
    return true;
  }
  return false;
}

// ---- sell slider count label -----------------------------------------------

ScreenPoint UIController::_quantity_box_centre() const {
  return {dialog_.anchor->x + QUANTITY_FIELD_OFFSET.first, dialog_.anchor->y + QUANTITY_FIELD_OFFSET.second};
}

UIController::QuantityLabel UIController::read_quantity_label(int reads) {
  if (!dialog_.anchor) return {};
  const ScreenPoint box = _quantity_box_centre();
  const ScreenRegion region{box.x + QTY_LABEL_REGION[0], box.y + QTY_LABEL_REGION[1], QTY_LABEL_REGION[2],
                            QTY_LABEL_REGION[3]};
  std::vector<SliderCount> seen;
  int dark = 0;
  for (int i = 0; i < reads; ++i) {
    if (const auto shot = capture(region, "qty_label")) {
      const int lit = cv::countNonZero(numbers::channel_max(shot->image) > QTY_LABEL_LEVEL);
      if (lit < QTY_LABEL_MIN_PIXELS) {
        if (++dark >= 2) return {QuantityLabel::Kind::absent, {}};
      } else {
        dark = 0;
        if (const auto count = _ocr_quantity_label(shot->image)) {
          seen.push_back(*count);
          if (std::count(seen.begin(), seen.end(), *count) >= 2) return {QuantityLabel::Kind::count, *count};
        }
      }
    }
    if (i < reads - 1) input->sleep(0.12);
  }
  _dump_quantity_label(seen);
  return {};
}

std::optional<UIController::SliderCount> UIController::_ocr_quantity_label(const RgbImage& img) {
  cv::Mat big;
  cv::resize(numbers::channel_max(img), big, cv::Size(), 5, 5, cv::INTER_CUBIC);
  cv::Mat otsu, fixed;
  cv::threshold(big, otsu, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::threshold(big, fixed, 130, 255, cv::THRESH_BINARY_INV);
  // Every variant and mode is read, and the label is read only when they
  // agree: counts that differ, or a text without the slash whose digits
  // differ from the count's, leave the engine unsure of both.
  const numbers::InkFigures ink = label_figures(label_components(numbers::channel_max(img)));
  std::vector<SliderCount> counts;
  std::vector<std::string> digit_texts;
  try {
    for (const cv::Mat* variant : {&otsu, &fixed}) {
      cv::Mat framed;
      cv::copyMakeBorder(*variant, framed, 20, 20, 20, 20, cv::BORDER_CONSTANT, cv::Scalar(255));
      for (int psm : {7, 8}) {
        const std::string text =
            ocr_engine().text(framed, fmt::format("--psm {} -c tessedit_char_whitelist=0123456789/", psm));
        std::string digits;
        for (char c : text) {
          if (c >= '0' && c <= '9') digits += c;
        }
        digit_texts.push_back(digits);
        const auto count = numbers::find_slider_count(text);
        // A count of more or fewer characters than the label shows figures
        // is a misreading, however well it validates.
        if (count && numbers::fits_ink(std::to_string(count->count).size() + 1 + std::to_string(count->maximum).size(),
                                       ink)) {
          counts.push_back(*count);
        }
      }
    }
  } catch (const OcrError&) {
    // The label is a hint the listing can do without: no reading.
    return std::nullopt;
  }
  if (counts.empty()) return _ocr_quantity_label_glyphs(img);
  const std::string digits = std::to_string(counts.front().count) + std::to_string(counts.front().maximum);
  bool agreed = std::all_of(counts.begin(), counts.end(), [&](const SliderCount& c) { return c == counts.front(); });
  for (const std::string& d : digit_texts) {
    if (d.size() == digits.size() && d != digits) agreed = false;
  }
  if (agreed) return counts.front();
  // Readings of the whole label that disagree are settled only by the
  // figures read one at a time, every mode of each agreeing, giving one of
  // the counts the whole label was read as; anything else stays unread.
  const auto figures = _ocr_quantity_label_glyphs(img, true);
  if (figures && std::find(counts.begin(), counts.end(), *figures) != counts.end()) {
    return figures;
  }
  return std::nullopt;
}

std::optional<UIController::SliderCount> UIController::_ocr_quantity_label_glyphs(const RgbImage& img,
                                                                                  bool every_mode) {
  const cv::Mat gray = numbers::channel_max(img);
  const std::vector<cv::Rect> comps = label_components(gray);
  if (comps.empty()) return std::nullopt;

  auto read = [&](int x, int w, bool multi) -> std::string {
    const int c0 = std::max(0, x - 1);
    const int c1 = std::min(gray.cols, x + w + 1);
    cv::Mat big, binary, framed;
    cv::resize(gray(cv::Range::all(), cv::Range(c0, c1)), big, cv::Size(), 6, 6, cv::INTER_CUBIC);
    cv::threshold(big, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::copyMakeBorder(binary, framed, 24, 24, 24, 24, cv::BORDER_CONSTANT, cv::Scalar(255));
    std::string read_as;
    for (int psm : multi ? std::array<int, 2>{8, 7} : std::array<int, 2>{10, 7}) {
      try {
        const std::string text = text::strip(
            ocr_engine().text(framed, fmt::format("--psm {} -c tessedit_char_whitelist=0123456789/", psm)));
        if (text.empty()) continue;
        if (!every_mode) return text;
        if (!read_as.empty() && text != read_as) return "";
        read_as = text;
      } catch (const OcrError&) {
        return "";
      }
    }
    return read_as;
  };
  std::string joined;
  for (const cv::Rect& c : comps) {
    const std::string piece = read(c.x, c.width, c.width > 0.9 * c.height);
    if (piece.empty()) return std::nullopt;
    joined += piece;
  }
  return numbers::exact_slider_count(joined);
}

void UIController::_dump_quantity_label(const std::vector<SliderCount>& seen) {
  std::string list;
  if (seen.empty()) {
    list = "none";
  } else {
    list = "[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      list += fmt::format("{}({}, {})", i ? ", " : "", seen[i].count, seen[i].maximum);
    }
    list += "]";
  }
  print_line("Could not read the quantity slider's count (reads " + list + ").");
  const double now = clock()->monotonic();
  if (quantity_.last_label_dump && now - *quantity_.last_label_dump < 300.0) return;
  quantity_.last_label_dump = now;
  if (!dialog_.anchor) return;
  const auto shot = capture(ScreenRegion{dialog_.anchor->x - 330, dialog_.anchor->y - 260, 700, 300},
                            "qty_label_dialog");
  if (!shot) return;
  if (const auto name = _save_diag("qty_label", shot->image, 6)) {
    print_line("Saved the sell window to data/_diag/" + *name + ".");
  }
}

// ---- listing quantity ------------------------------------------------------

bool UIController::set_listing_quantity(std::int64_t most, std::optional<std::int64_t> hint) {
  last_quantity_found.reset();
  last_bags_shown.reset();
  if (!dialog_.anchor && !dialog_state()) return false;
  most = std::max<std::int64_t>(most, 1);
  const QuantityLabel label = read_quantity_label(5);
  if (label.kind == QuantityLabel::Kind::absent) {
    print_line("No quantity slider in the sell window: the bags hold 1" +
               (most > 1 ? fmt::format(" (up to {} wanted).", most) : std::string(".")));
    last_bags_shown = 1;
    return _set_known_listing_quantity(1, 1, most);
  }
  if (label.kind == QuantityLabel::Kind::count) {
    print_line(fmt::format("The quantity slider reads {}/{}: the bags hold {}.", label.value.count,
                           label.value.maximum, label.value.maximum));
    last_bags_shown = label.value.maximum;
    return _set_known_listing_quantity(std::min<std::int64_t>(most, label.value.maximum), label.value.maximum,
                                       most);
  }
  const std::int64_t first = (hint && *hint > 0) ? std::min(most, *hint) : most;
  if (_quantity_accepted(first)) {
    quantity_.last_set = first;
    print_line(fmt::format("Listing quantity set to {}{}", first, most_suffix(first, most)));
    return true;
  }
  const int capped = static_cast<int>(std::min<std::int64_t>(first, 1'000'000'000));
  const int lo = numbers::bisect_accepted(capped, [this](int mid) { return _quantity_accepted(mid); });
  if (!_quantity_accepted(lo)) {
    print_line("The quantity box would not take even 1; not listing.");
    return false;
  }
  last_quantity_found = lo;
  print_line(fmt::format("The bags hold {} (the box refused more); listing {} from a fresh window.", lo, lo));
  return false;
}

bool UIController::_quantity_accepted(std::int64_t quantity) {
  const auto got = _type_quantity(quantity);
  return got == quantity && !quantity_error_visible();
}

bool UIController::_quantity_shows(std::int64_t quantity, std::optional<std::int64_t> got) {
  if (got == quantity) return true;
  const QuantityLabel label = read_quantity_label(3);
  return label.kind == QuantityLabel::Kind::count && label.value.count == quantity;
}

bool UIController::_set_known_listing_quantity(std::int64_t target, std::int64_t avail, std::int64_t most) {
  for (int attempt = 1; attempt <= QTY_TYPE_TRIES; ++attempt) {
    const auto got = _type_quantity(target, attempt >= 2);
    if (_quantity_shows(target, got)) return _listing_quantity_done(target, most);
    print_line(fmt::format("The quantity box shows {} after typing {} (try {}/{}).", got_text(got), target, attempt,
                           QTY_TYPE_TRIES));
  }
  if (target == avail && avail > 1) {
    const ScreenPoint box = _quantity_box_centre();
    const ScreenPoint anchor = *dialog_.anchor;
    for (int dx : QTY_SLIDER_MAX_DX) {
      if (!safe_click(box.x + dx, box.y + QTY_SLIDER_DY, 1, 0.15, 0.3, "qty_slider_max")) break;
      input->moveTo(anchor.x - 330, anchor.y - 60);
      _pause(0.4);
      const QuantityLabel label = read_quantity_label(4);
      if ((label.kind == QuantityLabel::Kind::count && label.value.count == avail) ||
          _read_quantity_field(6, 0.12, avail) == std::optional<std::int64_t>(avail)) {
        return _listing_quantity_done(target, most, " with the slider");
      }
    }
    print_line(fmt::format("The slider did not set {} either.", avail));
  }
  last_quantity_found = target;
  print_line(fmt::format("Could not set the quantity to {}; listing {} from a fresh window.", target, target));
  return false;
}

bool UIController::_listing_quantity_done(std::int64_t quantity, std::int64_t most, const std::string& how) {
  quantity_.last_set = quantity;
  print_line(fmt::format("Listing quantity set to {}{}{}", quantity, how, most_suffix(quantity, most)));
  return true;
}

std::string UIController::_await_listing_result(double timeout, double poll) {
  const double deadline = clock()->monotonic() + timeout;
  while (true) {
    if (find_success_close(true)) return "success";
    if (quantity_error_visible()) return "error";
    if (clock()->monotonic() >= deadline) return "unconfirmed";
    _pause(poll);
  }
}

}  // namespace coinwick
