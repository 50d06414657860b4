// UIController: the coin counter reader. The wallet's gold, silver and
// copper are read from the coin strip beside the Home tab with digit glyphs
// the program learns itself; Tesseract reads only what the glyphs do not
// settle, and a disagreement the rules do not settle gives no value.

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/text.h"
#include "screen/image_files.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// "3_0.png", "3_12.png": the digit, an underscore, a serial.
bool is_gold_glyph_name(const std::string& name) {
  static const std::regex pattern(R"([0-9]_[0-9]+\.png)");
  return std::regex_match(name, pattern);
}

cv::Mat crop(const cv::Mat& img, int x0, int x1, int y0, int y1) {
  x1 = std::min(x1, img.cols);
  y1 = std::min(y1, img.rows);
  return img(cv::Range(y0, std::max(y0, y1)), cv::Range(x0, std::max(x0, x1)));
}

std::string group_reason_count(std::size_t n) { return fmt::format("a {}-digit number did not read", n); }

}  // namespace

// ---- glyph library ---------------------------------------------------------

std::filesystem::path UIController::_gold_glyph_path() {
  return (templates_dir_.empty() ? std::filesystem::path("data") : templates_dir_) / GOLD_GLYPH_DIR;
}

numbers::GlyphLibrary& UIController::_gold_glyphs() {
  if (coins_.glyph_cache) return *coins_.glyph_cache;
  numbers::GlyphLibrary library;
  std::vector<std::string> names;
  std::error_code ec;
  const std::filesystem::path folder = _gold_glyph_path();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!is_gold_glyph_name(name)) continue;
    const cv::Mat img = image_files::read(folder / name, image_codec::Layout::Gray);
    // A file of another size could never be compared with a glyph.
    if (img.empty() || img.cols != GOLD_GLYPH_SIZE.first || img.rows != GOLD_GLYPH_SIZE.second) continue;
    cv::Mat f;
    img.convertTo(f, CV_32F, 1.0 / 255.0);
    auto vec = _unit(f);
    if (!vec) continue;
    if (auto* list = library.find(name[0])) {
      list->push_back(std::move(*vec));
    } else {
      library.digits.push_back({name[0], {std::move(*vec)}});
    }
  }
  coins_.glyph_cache = std::move(library);
  return *coins_.glyph_cache;
}

std::pair<std::optional<char>, bool> UIController::_glyph_shape(const cv::Mat& mask, const CoinToken& token) {
  const numbers::GlyphLibrary& library = _gold_glyphs();
  if (library.digits.empty()) return {std::nullopt, false};
  const auto img = _glyph_image(mask, token);
  if (!img) return {std::nullopt, false};
  const auto vec = _unit(*img);
  if (!vec) return {std::nullopt, false};
  return numbers::shape_match(library, *vec, GOLD_GLYPH_MIN_SCORE, GOLD_GLYPH_MIN_MARGIN);
}

bool UIController::_is_one(const CoinToken& token) {
  return static_cast<double>(token.width) < GOLD_ONE_MAX_ASPECT * static_cast<double>(token.height);
}

// ---- group reading ---------------------------------------------------------

cv::Mat UIController::_coin_rendering(const cv::Mat& gray, const cv::Mat& mask, int order) {
  static constexpr std::array<int, 3> kScales{4, 3, 5};
  const int scale = kScales[static_cast<std::size_t>(order / 2)];
  cv::Mat out;
  if (order % 2 == 0) {
    cv::Mat big;
    cv::resize(mask * 255, big, cv::Size(), scale, scale, cv::INTER_NEAREST);
    cv::bitwise_not(big, out);
  } else {
    cv::Mat big;
    cv::resize(gray, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
    cv::threshold(big, out, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  }
  return out;
}

std::string UIController::_ocr_digits(const cv::Mat& img, int psm) {
  cv::Mat bordered;
  cv::copyMakeBorder(img, bordered, 24, 24, 24, 24, cv::BORDER_CONSTANT, cv::Scalar(255));
  std::string config = GOLD_OCR_CFG;
  config.replace(config.find("{psm}"), 5, std::to_string(psm));
  return text::strip(ocr_engine().text(bordered, config));
}

std::optional<std::string> UIController::_ocr_whole_group(const cv::Mat& gray, const cv::Mat& mask, std::size_t n) {
  numbers::FirstRepeat reads(n);
  for (int order = 0; order < COIN_RENDERINGS; ++order) {
    if (auto text = reads.add(_ocr_digits(_coin_rendering(gray, mask, order), 7))) return text;
    // Renderings that read two numbers leave the engine unsure of both.
    if (reads.split()) return std::nullopt;
  }
  return std::nullopt;
}

bool UIController::_alike_glyphs_agree(const cv::Mat& mx, const CoinGroup& glyphs, std::string_view digits) {
  std::vector<cv::Mat> crops;
  for (const CoinToken& t : glyphs) {
    const cv::Rect box = cv::Rect(t.x, t.y, t.width, t.height) & cv::Rect(0, 0, mx.cols, mx.rows);
    cv::Mat f;
    if (!box.empty()) mx(box).convertTo(f, CV_32F, 1.0 / 255.0);
    crops.push_back(f);
  }
  return numbers::alike_figures_agree(digits, crops, FIGURES_ALIKE_SCORE, FIGURES_UNLIKE_SCORE);
}

UIController::CoinGroupReading UIController::_read_group_merged(const cv::Mat& mx, const cv::Mat& mask,
                                                                const CoinGroup& glyphs) {
  // 1. The shapes first: they alone decide every glyph they know surely.
  std::vector<std::optional<char>> known;
  for (const CoinToken& token : glyphs) {
    const auto [shape, sure] = _glyph_shape(mask, token);
    if (_is_one(token)) {
      if (sure && shape != '1') return {std::nullopt, std::string("a thin glyph matched ") + *shape};
      known.emplace_back('1');
    } else {
      known.push_back(sure && shape != '1' ? shape : std::nullopt);
    }
  }

  // 2. The group crop.
  int min_x = glyphs.front().x, min_y = glyphs.front().y, max_r = 0, max_b = 0;
  for (const CoinToken& t : glyphs) {
    min_x = std::min(min_x, t.x);
    min_y = std::min(min_y, t.y);
    max_r = std::max(max_r, t.x + t.width);
    max_b = std::max(max_b, t.y + t.height);
  }
  const int x0 = std::max(0, min_x - 2), y0 = std::max(0, min_y - 2);
  const cv::Mat gray = crop(mx, x0, max_r + 2, y0, max_b + 2);
  const cv::Mat local = crop(mask, x0, max_r + 2, y0, max_b + 2);

  const bool all_known = std::all_of(known.begin(), known.end(), [](const auto& k) { return k.has_value(); });
  if (!all_known) {
    // 4. Tesseract on the whole group, taken when it agrees with the shapes.
    std::optional<std::string> whole = _ocr_whole_group(gray, local, glyphs.size());
    if (whole) {
      for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const char ch = (*whole)[i];
        if (known[i]) {
          if (*known[i] != ch) {
            return {std::nullopt, "Tesseract read " + *whole + ", the digit shapes disagree"};
          }
          continue;
        }
        if ((ch == '1') != _is_one(glyphs[i])) {
          whole.reset();
          break;
        }
      }
      // The reading must fit the glyphs' shapes: alike ones are one digit,
      // unlike ones two, however the engine read them.
      if (whole && !_alike_glyphs_agree(mx, glyphs, *whole)) whole.reset();
      if (whole) {
        if (auto value = numbers::digits_value(*whole)) return {value, std::nullopt};
      }
    }
  }

  // 5. Digit by digit.
  std::string digits;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (known[i]) {
      digits += *known[i];
      continue;
    }
    const CoinToken& t = glyphs[i];
    const int a = std::max(0, t.x - x0 - 1);
    const int b = t.x - x0 + t.width + 1;
    const cv::Mat win_gray = crop(gray, a, b, 0, gray.rows);
    const cv::Mat win_mask = crop(local, a, b, 0, local.rows);
    std::vector<std::string> texts;
    for (int order = 0; order < COIN_RENDERINGS; ++order) {
      texts.push_back(_ocr_digits(_coin_rendering(win_gray, win_mask, order), 10));
    }
    const numbers::DigitVote vote = numbers::digit_vote(texts);
    if (!vote.tied.empty()) return {std::nullopt, "a digit read as " + numbers::quoted_digit_list(vote.tied)};
    if (!vote.digit) return {std::nullopt, group_reason_count(glyphs.size())};
    digits += *vote.digit;
  }
  if (!_alike_glyphs_agree(mx, glyphs, digits)) return {std::nullopt, "the glyph shapes do not fit " + digits};
  if (auto value = numbers::digits_value(digits)) return {value, std::nullopt};
  return {std::nullopt, group_reason_count(glyphs.size())};
}

// ---- strip reading ---------------------------------------------------------

std::optional<std::int64_t> UIController::read_screen_gold() {
  if (!ocr_available_) return std::nullopt;
  const auto slot = tab_slot("home.png");
  if (!slot) return std::nullopt;
  const ScreenRegion region{slot->x + GOLD_STRIP[0], slot->y + GOLD_STRIP[1], GOLD_STRIP[2], GOLD_STRIP[3]};
  const auto shot = capture(region, "gold");
  if (!shot) return std::nullopt;
  const CoinStripReading reading = _parse_coin_strip(shot->image);
  if (!reading.copper) {
    print_line("Could not read the gold on screen (" + reading.reason + ").");
    _dump_gold_strip(shot->image, reading.reason);
  }
  return reading.copper;
}

UIController::CoinStripReading UIController::_parse_coin_strip(const RgbImage& rgb) {
  CoinStripReading out;
  numbers::CoinSegmentation seg = _coin_groups(rgb);
  if (!seg.groups) {
    out.reason = "layout not recognised";
    return out;
  }
  const cv::Mat& mask = seg.mask;
  std::vector<CoinGroup> groups;
  for (const CoinGroup& g : *seg.groups) groups.push_back(_split_touching(mask, g));
  const cv::Mat mx = numbers::channel_max(rgb);

  std::vector<std::pair<char, cv::Mat>> seen;
  std::vector<std::int64_t> values;
  for (const CoinGroup& group : groups) {
    const CoinGroupReading r = _read_group_merged(mx, mask, group);
    if (!r.value) {
      out.reason = r.reason.value_or("");
      return out;
    }
    const std::string text = std::to_string(*r.value);
    if (text.size() == group.size()) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (auto img = _glyph_image(mask, group[i])) seen.emplace_back(text[i], *img);
      }
    }
    values.push_back(*r.value);
  }
  while (values.size() < 3) values.insert(values.begin(), 0);
  const std::int64_t gold = values[0], silver = values[1], copper = values[2];
  if (silver > 99 || copper > 99) {
    out.reason = "silver/copper out of range " + numbers::int_list(values);
    return out;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(gold, 10000, &total) || __builtin_add_overflow(total, silver * 100 + copper, &total)) {
    out.reason = "gold out of range " + numbers::int_list(values);
    return out;
  }
  coins_.last_glyphs = std::move(seen);
  out.copper = total;
  out.parts = {gold, silver, copper};
  return out;
}

void UIController::_dump_gold_strip(const RgbImage& rgb, const std::string& /*detail*/) {
  const double now = clock()->monotonic();
  if (coins_.last_dump && now - *coins_.last_dump < 120.0) return;
  coins_.last_dump = now;
  _save_diag("gold_fail", rgb, 20);
}

// ---- learning --------------------------------------------------------------

UIController::GlyphLearning UIController::learn_gold_from_value(std::int64_t copper) {
  // A negative balance has no digits to label glyphs with.
  if (copper < 0) return {0, "a balance below 0 cannot label the strip"};
  const auto slot = tab_slot("home.png");
  if (!slot) return {0, "trading post not visible"};
  const ScreenRegion region{slot->x + GOLD_STRIP[0], slot->y + GOLD_STRIP[1], GOLD_STRIP[2], GOLD_STRIP[3]};
  const auto shot = capture(region, "gold");
  if (!shot) return {0, "no capture"};
  const numbers::CoinSegmentation seg = _coin_groups(shot->image);
  if (!seg.groups) return {0, "layout not recognised"};
  const std::vector<CoinGroup>& groups = *seg.groups;
  const cv::Mat mx = numbers::channel_max(shot->image);

  const CoinParts parts = copper_to_gold(copper);
  std::vector<std::int64_t> values{parts.gold, parts.silver, parts.copper};
  while (!values.empty() && values.front() == 0 && values.size() > groups.size()) values.erase(values.begin());
  if (values.size() != groups.size()) return {0, "number of coin groups does not fit"};

  std::vector<std::pair<char, cv::Mat>> labelled;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string text = std::to_string(values[g]);
    const CoinGroup& group = groups[g];
    if (text.size() != group.size()) {
      return {0, fmt::format("{} does not fit a {}-digit number", text, group.size())};
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      const char ch = text[i];
      if ((ch == '1') != _is_one(group[i])) {
        return {0, fmt::format("digit {} does not fit the glyph width", ch)};
      }
      const auto [shape, sure] = _glyph_shape(seg.mask, group[i]);
      if (sure && shape && *shape != ch) return {0, fmt::format("a glyph reads {}, not {}", *shape, ch)};
      if (auto img = _glyph_image(seg.mask, group[i])) labelled.emplace_back(ch, *img);
    }
    // Glyphs that look alike show one digit (and unlike ones two): a
    // balance that labels them otherwise is not what the strip shows.
    if (!_alike_glyphs_agree(mx, group, text)) return {0, fmt::format("{} does not fit the glyph shapes", text)};
  }
  coins_.last_glyphs = std::move(labelled);
  return {learn_gold_glyphs(), std::nullopt};
}

int UIController::learn_gold_glyphs() {
  std::vector<std::pair<char, cv::Mat>> pending = std::move(coins_.last_glyphs);
  coins_.last_glyphs.clear();
  if (pending.empty()) return 0;
  numbers::GlyphLibrary& library = _gold_glyphs();
  const std::filesystem::path folder = _gold_glyph_path();
  int count = 0;
  for (const auto& [digit, image] : pending) {
    const auto vec = _unit(image);
    if (!vec) continue;
    const auto* own = library.find(digit);
    if (own && static_cast<int>(own->size()) >= GOLD_GLYPHS_PER_DIGIT) continue;
    if (own) {
      float best = -2.0f;
      for (const auto& v : *own) best = std::max(best, numbers::dot(*vec, v));
      if (best > 0.97f) continue;
    }
    float other_best = -2.0f;
    bool has_other = false;
    for (const auto& [d, list] : library.digits) {
      if (d == digit) continue;
      for (const auto& v : list) {
        has_other = true;
        other_best = std::max(other_best, numbers::dot(*vec, v));
      }
    }
    if (has_other && other_best > 0.95f) continue;

    try {
      std::filesystem::create_directories(folder);
      // The serial counts the digit's glyphs; a file left under that number
      // (a gap, or a file that failed to load) is never overwritten.
      int n = static_cast<int>(library.count(digit));
      std::filesystem::path file;
      do {
        file = folder / fmt::format("{}_{}.png", digit, n++);
      } while (std::filesystem::exists(file));
      cv::Mat clamped;
      cv::min(image, 1.0, clamped);
      cv::max(clamped, 0.0, clamped);
      const cv::Mat scaled = clamped * 255.0;
      cv::Mat out(scaled.size(), CV_8U);
      // Truncated, not rounded, as the library's files have always been.
      for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) out.at<uchar>(r, c) = static_cast<uchar>(scaled.at<float>(r, c));
      }
      if (!image_files::write_png(file, out)) continue;
    } catch (const std::filesystem::filesystem_error&) {
      continue;
    } catch (const cv::Exception&) {
      continue;
    }
    if (auto* list = library.find(digit)) {
      list->push_back(*vec);
    } else {
      library.digits.push_back({digit, {*vec}});
    }
    ++count;
  }
  return count;
}

// ---- settling --------------------------------------------------------------

bool UIController::wait_gold_settled(std::optional<double> timeout) {
  const auto slot = tab_slot("home.png");
  if (!slot) return false;
  park_mouse();
  const ScreenRegion region{slot->x + GOLD_STRIP[0], slot->y + GOLD_STRIP[1], GOLD_STRIP[2], GOLD_STRIP[3]};
  const double limit = (timeout && *timeout != 0.0) ? *timeout : GOLD_SETTLE_TIMEOUT;
  const double deadline = clock()->monotonic() + limit;
  std::optional<cv::Mat> prev;
  bool waited = false;
  while (true) {
    const auto shot = capture(region, "gold_settle");
    if (!shot) return false;
    cv::Mat frame;
    numbers::channel_max(shot->image).convertTo(frame, CV_16S);
    if (prev && prev->size() == frame.size()) {
      cv::Mat diff;
      cv::absdiff(*prev, frame, diff);
      const int changed = cv::countNonZero(diff > GOLD_SETTLE_LEVEL);
      if (changed <= GOLD_SETTLE_MAX_PIXELS) {
        if (waited) print_line("Coin counter has settled.");
        return true;
      }
      if (!waited) {
        print_line("Coin counter is still rolling; waiting for it to settle.");
        waited = true;
      }
    }
    if (clock()->monotonic() >= deadline) {
      print_line(fmt::format("Coin counter still moving after {:.0f}s.", limit));
      return false;
    }
    prev = frame;
    input->sleep(GOLD_SETTLE_GAP);
  }
}

}  // namespace coinwick
