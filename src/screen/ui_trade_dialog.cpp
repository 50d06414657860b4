// UIController: the trade dialog. Which dialog is open and in which state,
// the dialog anchor every dialog position is measured from, the calibrated
// targets and regions, and the price field: learned digit templates first,
// Tesseract votes for the parts the templates leave unsure.

#include <algorithm>
#include <ctime>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/json_io.h"
#include "common/pyval.h"
#include "common/text.h"
#include "screen/image_files.h"
#include "screen/layout_controller.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

struct Candidate {
  double score;
  std::string state;
  ScreenPoint center;
  std::string mode;
};

// `count` whole numbers stored under layout[key][name], or none when the
// entry is missing or malformed.
std::optional<std::vector<int>> layout_entry(const LayoutController* layout, const char* key,
                                             const std::string& name, std::size_t count) {
  if (!layout || !layout->layout.is_object()) return std::nullopt;
  const auto section = layout->layout.find(key);
  if (section == layout->layout.end() || !section->is_object()) return std::nullopt;
  const auto entry = section->find(name);
  if (entry == section->end() || !entry->is_array() || entry->size() != count) return std::nullopt;
  std::vector<int> out;
  for (const auto& v : *entry) {
    if (!v.is_number_integer()) return std::nullopt;
    const auto n = v.get<std::int64_t>();
    if (n < -100000 || n > 100000) return std::nullopt;
    out.push_back(static_cast<int>(n));
  }
  return out;
}

// How far a sub-field's capture is widened on a side its figure runs past:
// about a digit, enough to take a figure the box cuts whole.
constexpr int kPriceWiden = 10;

// The least ink of a figure's remains: a cut figure often falls apart into
// pieces too small for a digit (the corner of a one's foot), and those
// still show it was cut; a lone speck of noise does not, unless it is as
// bright as the digits themselves.
constexpr int kCutInkArea = 2;

// Whether ink of a figure touches the (left, right) side of a price part's
// grey image: at any of the fixed levels, a connected piece of at least
// kCutInkArea pixels (any piece at the highest level) in the first or last
// column.
std::pair<bool, bool> figure_cut(const cv::Mat& gray) {
  bool left = false, right = false;
  for (int level : PRICE_THRESHOLDS) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(gray > level, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < n; ++i) {
      if (level != PRICE_THRESHOLDS.back() && stats.at<int>(i, cv::CC_STAT_AREA) < kCutInkArea) continue;
      const int x = stats.at<int>(i, cv::CC_STAT_LEFT);
      left = left || x == 0;
      right = right || x + stats.at<int>(i, cv::CC_STAT_WIDTH) >= gray.cols;
    }
  }
  return {left, right};
}

// One price part's capture: the box's, or one widened past the sides its
// figure runs past when that holds the whole figure. `whole` is false when
// even the widened capture cuts the figure; none when the box's capture
// fails. `grab` captures a screen region.
struct PartShot {
  RgbImage image;
  bool whole = true;
};
template <class Grab>
std::optional<PartShot> part_shot(const ScreenRegion& box, Grab&& grab) {
  const std::optional<ScreenCapture> shot = grab(box);
  if (!shot) return std::nullopt;
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const auto [left, right] = figure_cut(gray);
  if (!left && !right) return PartShot{shot->image, true};
  const ScreenRegion wide{box.left - (left ? kPriceWiden : 0), box.top,
                          box.width + (left ? kPriceWiden : 0) + (right ? kPriceWiden : 0), box.height};
  const std::optional<ScreenCapture> wider = grab(wide);
  if (!wider || wider->image.cols != wide.width) return PartShot{shot->image, false};
  cv::cvtColor(wider->image, gray, cv::COLOR_RGB2GRAY);
  const auto [still_left, still_right] = figure_cut(gray);
  if (still_left || still_right) return PartShot{shot->image, false};
  return PartShot{wider->image, true};
}

std::int64_t count_of(const std::vector<std::int64_t>& values, std::int64_t v) {
  return std::count(values.begin(), values.end(), v);
}

// Whether the expected value may settle a sub-field whose votes split: it
// was read, and the ink does not speak against it. Readings of another
// value may not outnumber its readings (a level whose renderings disagree
// still counts what they read), and another value may not hold more votes:
// a level that voted for another value while none voted for the expected
// one leaves the field unread.
bool expected_settles(const std::vector<std::int64_t>& votes, const std::vector<std::int64_t>& reads,
                      std::int64_t want) {
  const std::int64_t want_reads = count_of(reads, want);
  if (want_reads == 0) return false;
  const std::int64_t want_votes = count_of(votes, want);
  for (std::int64_t v : reads) {
    if (v != want && count_of(reads, v) > want_reads) return false;
  }
  for (std::int64_t v : votes) {
    if (v != want && count_of(votes, v) > want_votes) return false;
  }
  return true;
}

}  // namespace

// ---- recognition -----------------------------------------------------------

std::optional<ScreenRegion> UIController::dialog_search_region() {
  const auto tab = tab_slot("buyitems.png");
  if (!tab) return std::nullopt;
  const int cx = tab->x + DIALOG_BUTTON_OFFSET.first;
  const int cy = tab->y + DIALOG_BUTTON_OFFSET.second;
  const auto [w, h] = DIALOG_SEARCH_SIZE;
  return ScreenRegion{cx - w / 2, cy - h / 2, w, h};
}

UIController::DialogState UIController::dialog_state(double confidence, std::optional<double> floor,
                                                     bool _resampled) {
  const double low = floor.value_or(DIALOG_STATE_FLOOR);
  std::vector<Candidate> candidates;
  for (const auto& [templ, state] : DIALOG_STATES) {
    const auto detail = _match_detail(templ, dialog_search_region());
    if (!detail) continue;
    candidates.push_back({detail->score, state, detail->center, detail->mode});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  for (const Candidate& c : candidates) {
    if (c.score >= confidence) {
      dialog_.anchor = c.center;
      return c.state;
    }
  }
  for (const Candidate& c : candidates) {
    if (c.score < low) continue;
    if (!_dialog_corroborated(c.center)) continue;
    if (!_resampled) {
      _pause(0.3);
      return dialog_state(confidence, low, true);
    }
    dialog_.anchor = c.center;
    print_line(fmt::format("DEBUG: dialog open but its button only matched weakly ({:.2f} {}); state not confirmed.",
                           c.score, c.mode));
    return std::string("open_unconfirmed");
  }
  dialog_.anchor.reset();
  return std::nullopt;
}

bool UIController::_dialog_corroborated(const ScreenPoint& center) {
  const ScreenRegion box{center.x + CANCEL_SEARCH_BOX[0], center.y + CANCEL_SEARCH_BOX[1], CANCEL_SEARCH_BOX[2],
                         CANCEL_SEARCH_BOX[3]};
  for (const MatchHit& hit : find_all_elements("cancel.png", DIALOG_CANCEL_CONFIDENCE, box)) {
    if (hit.center.x > center.x) return true;
  }
  return false;
}

UIController::DialogState UIController::sell_dialog_state(double confidence) {
  for (const auto& [templ, state] : SELL_DIALOG_STATES) {
    if (const auto hit = find_element(templ, confidence, dialog_search_region(), false)) {
      dialog_.anchor = *hit;
      return std::string(state);
    }
  }
  return std::nullopt;
}

UIController::DialogState UIController::any_dialog_state(double confidence) {
  if (auto state = dialog_state(confidence)) return state;
  return sell_dialog_state(confidence);
}

bool UIController::is_trade_window_open(double confidence) { return any_dialog_state(confidence).has_value(); }

UIController::DialogState UIController::wait_for_trade_window(double timeout, double poll) {
  const double deadline = clock()->monotonic() + timeout;
  while (clock()->monotonic() < deadline) {
    if (auto state = any_dialog_state()) return state;
    _pause(poll);
  }
  return std::nullopt;
}

std::optional<ScreenPoint> UIController::_dialog_resolve(const std::string& name, bool quiet) {
  if (!dialog_.anchor && !dialog_state()) {
    print_line("No buy dialog visible; refusing to click blind.");
    return std::nullopt;
  }
  const auto offset = layout_entry(layout.get(), "dialog_targets", name, 2);
  if (!offset) {
    if (!quiet) print_line("No dialog target named '" + name + "'.");
    return std::nullopt;
  }
  return ScreenPoint{dialog_.anchor->x + (*offset)[0], dialog_.anchor->y + (*offset)[1]};
}

std::optional<ScreenRegion> UIController::_dialog_region(const std::string& name) {
  if (!dialog_.anchor && !dialog_state()) return std::nullopt;
  const auto r = layout_entry(layout.get(), "dialog_regions", name, 4);
  if (!r || (*r)[2] <= 0 || (*r)[3] <= 0) return std::nullopt;
  return ScreenRegion{dialog_.anchor->x + (*r)[0], dialog_.anchor->y + (*r)[1], (*r)[2], (*r)[3]};
}

bool UIController::_dialog_names_item(const std::string& item_name) {
  const std::string target = normalize(item_name);
  if (target.empty() || (!dialog_.anchor && !any_dialog_state())) return false;
  std::optional<ScreenRegion> band = _dialog_region("item_name");
  if (!band) {
    band = ScreenRegion{dialog_.anchor->x + DIALOG_NAME_BAND[0], dialog_.anchor->y + DIALOG_NAME_BAND[1],
                        DIALOG_NAME_BAND[2], DIALOG_NAME_BAND[3]};
  }
  const std::optional<ScreenCapture> shot = capture(*band, "dialog_name");
  std::string seen;
  if (shot) {
    const name_match::NameIndex& known = item_names();
    for (const char* variant : OCR_VARIANTS) {
      for (const OcrLine& line : read_text_lines(shot->region, shot->image, variant)) {
        const RowMatch match = _strict_row_score(target, line);
        if (seen.empty()) seen = text::strip(line.text);
        if (!match.words || match.score <= 0.0) continue;
        // A letter off this name may be all of another's: the other item's
        // dialog must not be priced as this one's.
        if (const auto rival = known.rival(_folded_words(*match.words), target, match.cut)) {
          print_line(fmt::format("The open trade dialog is not surely '{}': its name line reads {}, which could be "
                                 "'{}', another item the bot knows.",
                                 item_name, pyval::repr(text::strip(line.text)), *rival));
          return false;
        }
        return true;
      }
    }
  }
  print_line(fmt::format("The open trade dialog is not '{}' (its name line reads {}).", item_name, pyval::repr(seen)));
  return false;
}

// ---- price digit templates -------------------------------------------------

std::filesystem::path UIController::_price_glyph_dir() {
  return (templates_dir_.empty() ? std::filesystem::path("data") : templates_dir_) / PRICE_GLYPH_DIR;
}

const std::vector<UIController::DigitTemplate>& UIController::_load_price_templates(bool reload) {
  if (price_.templates && !reload) return *price_.templates;
  const std::filesystem::path folder = _price_glyph_dir();
  std::vector<std::string> names;
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<DigitTemplate> read;
  for (const std::string& name : names) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
    if (name[0] < '0' || name[0] > '9') continue;
    const cv::Mat img = image_files::read(folder / name, image_codec::Layout::Gray);
    if (img.empty()) continue;
    cv::Mat f;
    img.convertTo(f, CV_32F, 1.0 / 255.0);
    // A flat template correlates with nothing and would only add noise.
    cv::Scalar mean, stddev;
    cv::meanStdDev(f, mean, stddev);
    if (stddev[0] <= 1e-6) continue;
    read.push_back({name[0], f});
  }
  if (read.empty()) print_line("No price digit templates in " + folder.string() + "; using Tesseract only.");
  price_.templates = numbers::with_shifted_copies(read);
  return *price_.templates;
}

std::pair<UIController::GlyphGuess, UIController::GlyphGuess> UIController::_classify_glyph(const cv::Mat& glyph) {
  return numbers::classify_glyph(glyph, _load_price_templates());
}

void UIController::_learn_price_glyphs(const std::vector<cv::Mat>& crops, std::int64_t value) {
  const std::string text = std::to_string(value);
  if (value < 0 || crops.size() != text.size()) return;
  const std::filesystem::path folder = _price_glyph_dir();
  std::filesystem::create_directories(folder);
  int learned = 0;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const std::string prefix = std::string(1, text[i]) + "_auto";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    int k = static_cast<int>(names.size());
    if (k >= PRICE_GLYPH_AUTO_LIMIT) continue;
    const auto stamp = static_cast<long long>(clock()->now());
    // A number no file has: a learned template is never overwritten.
    std::filesystem::path file;
    do {
      file = folder / fmt::format("{}{}_{}.png", prefix, k++, stamp);
    } while (std::filesystem::exists(file));
    cv::Mat clamped;
    cv::min(crops[i], 1.0, clamped);
    cv::max(clamped, 0.0, clamped);
    const cv::Mat scaled = clamped * 255.0;
    cv::Mat out(scaled.size(), CV_8U);
    for (int r = 0; r < out.rows; ++r) {
      for (int c = 0; c < out.cols; ++c) out.at<uchar>(r, c) = static_cast<uchar>(scaled.at<float>(r, c));
    }
    try {
      if (image_files::write_png(file, out)) ++learned;
    } catch (const cv::Exception&) {
    }
  }
  if (learned > 0) {
    print_line(fmt::format("Learned {} new price digit template(s) from a confirmed read.", learned));
    _load_price_templates(true);
  }
}

bool UIController::_crops_fit_label(const std::vector<cv::Mat>& crops, std::int64_t value) {
  const std::string text = std::to_string(value);
  if (crops.size() != text.size()) return false;
  if (!numbers::alike_figures_agree(text, crops, FIGURES_ALIKE_SCORE, FIGURES_UNLIKE_SCORE)) return false;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const auto [best, second] = _classify_glyph(crops[i]);
    if (_glyph_ok(best, second) && best.digit != text[i]) return false;
  }
  return true;
}

// ---- price field by Tesseract ----------------------------------------------

std::vector<UIController::DigitGlyph> UIController::_digit_glyphs(const cv::Mat& binary) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(binary != 0, labels, stats, centroids, 8, CV_32S);
  std::vector<DigitGlyph> out;
  for (int i = 1; i < n; ++i) {
    const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (stats.at<int>(i, cv::CC_STAT_AREA) < MIN_GLYPH_AREA || h < 8 || h > 20) continue;
    out.push_back({stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                   stats.at<int>(i, cv::CC_STAT_WIDTH), h});
  }
  std::sort(out.begin(), out.end(), [](const DigitGlyph& a, const DigitGlyph& b) {
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
  return out;
}

cv::Mat UIController::_tight_rendering(const cv::Mat& binary, const std::vector<DigitGlyph>& glyphs) {
  int x0 = glyphs.at(0).x, x1 = 0, y0 = glyphs[0].y, y1 = 0;
  for (const DigitGlyph& g : glyphs) {
    x0 = std::min(x0, g.x);
    y0 = std::min(y0, g.y);
    x1 = std::max(x1, g.x + g.width);
    y1 = std::max(y1, g.y + g.height);
  }
  cv::Mat inverted, big, framed;
  cv::bitwise_not(binary(cv::Range(std::max(y0 - 1, 0), std::min(y1 + 1, binary.rows)),
                         cv::Range(std::max(x0 - 1, 0), std::min(x1 + 1, binary.cols))),
                  inverted);
  cv::resize(inverted, big, cv::Size(), 5, 5, cv::INTER_CUBIC);
  cv::copyMakeBorder(big, framed, 30, 30, 40, 40, cv::BORDER_CONSTANT, cv::Scalar(255));
  return framed;
}

UIController::PricePartVotes UIController::_price_part_votes(const cv::Mat& gray, std::size_t part,
                                                             std::optional<std::int64_t> want) {
  PricePartVotes out;
  auto note_seen = [&](std::int64_t v) {
    out.supported.push_back(v);
    if (std::find(out.seen.begin(), out.seen.end(), v) == out.seen.end()) out.seen.push_back(v);
  };
  std::vector<std::int64_t>& votes = out.votes;
  for (int level : PRICE_THRESHOLDS) {
    const cv::Mat binary = (gray > level);
    const std::vector<DigitGlyph> glyphs = _digit_glyphs(binary);
    if (glyphs.empty()) continue;
    if (glyphs.size() == 1 && glyphs[0].width < glyphs[0].height * ONE_GLYPH_RATIO) {
      note_seen(1);
      votes.push_back(1);
      if (votes.size() == 2) break;
      continue;
    }
    const cv::Mat framed = _tight_rendering(binary, glyphs);
    const bool lone = glyphs.size() == 1 && glyphs[0].width <= MAX_LONE_WIDTH;
    const FigureCheck check = _price_figures(gray, glyphs, part);
    static constexpr std::array<const char*, 4> kLoneModes{"10", "6", "8", "13"};
    static constexpr std::array<const char*, 3> kModes{"8", "13", "7"};
    std::vector<std::int64_t> reads;
    const std::size_t mode_count = lone ? kLoneModes.size() : kModes.size();
    for (std::size_t m = 0; m < mode_count; ++m) {
      const char* mode = lone ? kLoneModes[m] : kModes[m];
      const std::string text =
          ocr_engine().text(framed, fmt::format("--psm {} -c tessedit_char_whitelist=0123456789", mode));
      const std::string digits = numbers::first_digit_text(text);
      if (digits.empty()) continue;
      // A reading the ink contradicts is no reading: another number of
      // digits than figures, figures that look alike read as different
      // digits (or unlike ones as one), silver or copper above 99.
      const auto v = check(digits);
      if (!v) continue;
      reads.push_back(*v);
      if (lone) break;
    }
    for (std::int64_t v : reads) note_seen(v);
    // Modes that read different numbers leave the level without a vote.
    if (const auto agreed = numbers::unanimous(reads, lone ? 1 : 2)) votes.push_back(*agreed);
    if (votes.size() == 2 && votes[0] == votes[1]) break;
    if (votes.size() == 1 && want && votes[0] == *want) {
      votes.push_back(votes[0]);
      break;
    }
  }
  return out;
}

std::optional<UIController::PriceOcrReading> UIController::_read_max_price_ocr_detail(
    std::optional<CoinParts> expected) {
  const auto region = _dialog_region("max_price");
  if (!region) return std::nullopt;
  PriceOcrReading result;
  std::array<std::int64_t, 3> values{};
  for (std::size_t k = 0; k < MAX_PRICE_FIELDS.size(); ++k) {
    const auto& [name, place] = MAX_PRICE_FIELDS[k];
    const ScreenRegion box{region->left + place.first, region->top, place.second, region->height};
    // A figure the box cuts is no evidence of any digit (a cut 9 reads 1):
    // it is read from a capture widened past the cut side when that holds
    // the whole figure, and otherwise the field gives no reading.
    const auto shot = part_shot(box, [&](const ScreenRegion& r) { return capture(r, std::string("price_") + name); });
    if (!shot) return std::nullopt;
    if (!shot->whole) {
      print_line(fmt::format("The {} figure runs past its box; no reading of the {} field.", name, name));
      return std::nullopt;
    }
    cv::Mat gray;
    cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
    // A flag and a plain value: g++ 12 takes the optional's value in the
    // message below for one that may be unset.
    const bool has_want = expected.has_value();
    const std::int64_t want = has_want ? expected->part(static_cast<int>(k)) : 0;
    const PricePartVotes part = _price_part_votes(gray, k, has_want ? std::optional<std::int64_t>(want) : std::nullopt);
    const std::vector<std::int64_t>& votes = part.votes;
    std::int64_t value = 0;
    if (numbers::votes_split(votes)) {
      std::vector<std::int64_t> shown = votes;
      if (shown.empty()) {
        shown = part.seen;
        std::sort(shown.begin(), shown.end());
      }
      const bool was_read = has_want && std::find(part.seen.begin(), part.seen.end(), want) != part.seen.end();
      if (was_read && expected_settles(votes, part.supported, want)) {
        value = want;
        print_line(fmt::format("{} field split {}; confirmed the expected {} among the reads.", name,
                               numbers::int_list(shown), value));
        result.settled_by_expected[k] = true;
      } else if (was_read) {
        // The expected value only settles a true split: never one where
        // the ink reads another value more often or voted for it.
        print_line(fmt::format("Ambiguous {} field: {}; the reads {} speak against the expected {}.", name,
                               numbers::int_list(shown), numbers::int_list(part.supported), want));
        return std::nullopt;
      } else {
        print_line(fmt::format("Ambiguous {} field: {}", name, numbers::int_list(shown)));
        return std::nullopt;
      }
    } else {
      value = numbers::most_frequent(votes)->first;
    }
    values[k] = value;
    // The ink itself supports the value when the engine read it and never
    // read anything else there that the ink allows.
    result.ink_supported[k] =
        !result.settled_by_expected[k] && !part.supported.empty() &&
        std::all_of(part.supported.begin(), part.supported.end(), [&](std::int64_t v) { return v == value; });
  }
  result.parts = {values[0], values[1], values[2]};
  return result;
}

UIController::FigureCheck UIController::_price_figures(const cv::Mat& gray, const std::vector<DigitGlyph>& glyphs,
                                                       std::size_t part) {
  std::vector<cv::Rect> boxes;
  for (const DigitGlyph& g : glyphs) boxes.emplace_back(g.x, g.y, g.width, g.height);
  const numbers::InkFigures ink = numbers::ink_figures(boxes, ONE_FIGURE_MAX_ASPECT);
  std::vector<cv::Mat> figures;
  if (ink.exact()) {
    for (const cv::Rect& box : boxes) {
      cv::Mat f;
      gray(box & cv::Rect(0, 0, gray.cols, gray.rows)).convertTo(f, CV_32F, 1.0 / 255.0);
      figures.push_back(f);
    }
  }
  const std::int64_t most = part == 0 ? std::numeric_limits<std::int64_t>::max() : 99;
  return [ink, figures = std::move(figures), most](const std::string& digits) -> std::optional<std::int64_t> {
    if (!numbers::fits_ink(digits.size(), ink)) return std::nullopt;
    if (!figures.empty() && !numbers::alike_figures_agree(digits, figures, FIGURES_ALIKE_SCORE, FIGURES_UNLIKE_SCORE)) return std::nullopt;
    const auto value = numbers::digits_value(digits);
    if (!value || *value > most) return std::nullopt;
    return value;
  };
}

std::optional<CoinParts> UIController::_read_max_price_ocr(std::optional<CoinParts> expected) {
  if (auto r = _read_max_price_ocr_detail(expected)) return r->parts;
  return std::nullopt;
}

// ---- price field -----------------------------------------------------------

UIController::PriceFieldReading UIController::_read_price_field_glyphs(const RgbImage& rgb) {
  PriceFieldReading out;
  if (_load_price_templates().empty()) {
    out.reason = "no templates";
    return out;
  }
  const auto n = _normalise_field(rgb);
  if (!n) {
    out.reason = "field is blank";
    return out;
  }
  const std::vector<GlyphBox> boxes = _glyph_boxes(*n);
  if (boxes.empty()) {
    out.reason = "no digits found";
    return out;
  }
  std::string digits;
  for (const GlyphBox& box : boxes) {
    const cv::Mat glyph = (*n)(cv::Range(box.y0, box.y1), cv::Range(box.x0, box.x1));
    const int w = box.x1 - box.x0;
    if (w <= PRICE_GLYPH_MAX_WIDTH) {
      const auto [best, second] = _classify_glyph(glyph);
      if (!_glyph_ok(best, second)) {
        out.crops.clear();
        out.reason = fmt::format("unsure digit: {} {:.2f} vs {} {:.2f}", best.digit, best.score, second.digit,
                                 second.score);
        return out;
      }
      digits += best.digit;
      out.crops.push_back(glyph.clone());
      continue;
    }
    std::optional<int> kept;
    double strength = 0.0;
    char left_digit = '?', right_digit = '?';
    for (int c = 4; c <= w - 4; ++c) {
      const auto [lb, ls] = _classify_glyph(glyph(cv::Range::all(), cv::Range(0, c)));
      const auto [rb, rs] = _classify_glyph(glyph(cv::Range::all(), cv::Range(c, w)));
      if (!_glyph_ok(lb, ls) || !_glyph_ok(rb, rs)) continue;
      const double s = std::min(lb.score, rb.score);
      if (!kept || s > strength) {
        kept = c;
        strength = s;
        left_digit = lb.digit;
        right_digit = rb.digit;
      }
    }
    if (!kept) {
      out.crops.clear();
      out.reason = fmt::format("touching digits {}px wide did not split cleanly", w);
      return out;
    }
    digits += left_digit;
    digits += right_digit;
    out.crops.push_back(glyph(cv::Range::all(), cv::Range(0, *kept)).clone());
    out.crops.push_back(glyph(cv::Range::all(), cv::Range(*kept, w)).clone());
  }
  out.value = numbers::digits_value(digits);
  if (!out.value) {
    out.crops.clear();
    out.reason = "no digits found";
  }
  return out;
}

std::optional<CoinParts> UIController::read_max_price(std::optional<CoinParts> expected) {
  const auto region = _dialog_region("max_price");
  if (!region) return std::nullopt;
  std::array<std::optional<std::int64_t>, 3> template_values;
  std::array<std::vector<cv::Mat>, 3> unsure_crops;
  std::vector<std::string> unsure;
  for (std::size_t i = 0; i < MAX_PRICE_FIELDS.size(); ++i) {
    const auto& [name, place] = MAX_PRICE_FIELDS[i];
    // A figure the box cuts is read whole from a widened capture, or not
    // by the templates at all; nothing is learned from its remains.
    const auto shot =
        part_shot(ScreenRegion{region->left + place.first, region->top, place.second, region->height},
                  [&](const ScreenRegion& r) { return capture(r, std::string("price_") + name); });
    if (!shot) return std::nullopt;
    const bool cut = !shot->whole;
    PriceFieldReading r = _read_price_field_glyphs(shot->image);
    // Silver and copper never show more than 99.
    if (r.value && i > 0 && *r.value > 99) {
      r.reason = fmt::format("{} is above 99", *r.value);
      r.value.reset();
    }
    if (cut) {
      r.reason = "a figure runs past the box";
      r.value.reset();
    }
    if (!r.value) {
      unsure.push_back(std::string(name) + ": " + r.reason);
      if (const auto n = cut ? std::nullopt : _normalise_field(shot->image)) {
        for (const GlyphBox& box : _glyph_boxes(*n)) {
          unsure_crops[i].push_back((*n)(cv::Range(box.y0, box.y1), cv::Range(box.x0, box.x1)).clone());
        }
      }
    }
    template_values[i] = r.value;
  }
  if (unsure.empty()) return CoinParts{*template_values[0], *template_values[1], *template_values[2]};

  std::string joined;
  for (std::size_t i = 0; i < unsure.size(); ++i) joined += (i ? "; " : "") + unsure[i];
  print_line("Template reader unsure (" + joined + "); asking Tesseract for those field(s).");
  const auto ocr = _read_max_price_ocr_detail(expected);
  if (!ocr) return std::nullopt;

  std::array<std::int64_t, 3> merged{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t ov = ocr->parts.part(static_cast<int>(i));
    if (template_values[i]) {
      merged[i] = *template_values[i];
      if (*template_values[i] != ov) {
        print_line(fmt::format("  {}: templates read {}, Tesseract {}; keeping the template reading.",
                               MAX_PRICE_FIELDS[i].first, *template_values[i], ov));
      }
      continue;
    }
    merged[i] = ov;
    // Only a part whose ink supports the expected value teaches templates:
    // a wrong template would later read surely and outvote Tesseract.
    if (expected && ov == expected->part(static_cast<int>(i)) && !unsure_crops[i].empty() &&
        ocr->ink_supported[i] && _crops_fit_label(unsure_crops[i], ov)) {
      _learn_price_glyphs(unsure_crops[i], ov);
    }
  }
  return CoinParts{merged[0], merged[1], merged[2]};
}

}  // namespace coinwick
