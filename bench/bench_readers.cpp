// Benchmark: how often the screen readers are right, wrong or refuse, on a
// corpus of trading-post crops drawn here with a fixed seed, beside the
// plain engine run once on the same crops, in the same run.
//
//   bench_readers [crops per kind] [kinds...]
//
// Kinds: names (search results, the wanted item present or only a
// look-alike of it), sell (Sell Items pages), coins (coin strips), prices
// (price fields, with and without an expected price that may differ from
// the shown one), alike (price fields whose expected price differs from the
// shown one by one look-alike digit: 3/8, 5/6, 1/7, 0/8, 3/9), cut (price
// fields with one figure running past the side of its box, the whole figure
// on screen), noisy (price fields under heavier noise), quantity (quantity
// boxes read back after typing), labels (the sell slider's count label). Result names are drawn at the four
// interface sizes; the other kinds sit at fixed places, so their digits
// keep one size. Every crop gets pixel noise, some a blur.
//
// The readers run as on a fresh install: the in-process engine behind the
// answer cache, empty glyph and template libraries before every reading.
// Two further passes run the coin and price readers in sequence with
// learning on, as the program learns from a fresh install, and count the
// lessons whose label is not what the crop shows.
//
// A reading is exact (the truth), wrong (a value or an answer that is not
// the truth) or refused (no value, "maybe" or "unknown"). A false
// confirmation is a wrong reading that equals the value the caller expected
// (counted among the wrong ones too): the caller takes it for the field
// showing what it meant. Engine runs are
// the engine's own runs (answers from the cache are not runs); ms is the
// mean wall time of one reading, the engine's work included.

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "common/clock.h"
#include "common/json_io.h"
#include "platform/sim/sim_desktop.h"
#include "screen/image_files.h"
#include "screen/input_layer.h"
#include "screen/layout_controller.h"
#include "screen/ocr_cache.h"
#include "screen/ocr_library_engine.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "support/counting_ocr.h"
#include "support/digit_drawing.h"
#include "support/ui_controller_peer.h"

namespace cw = coinwick;

namespace {

using coinwick::bench::BenchControl;

using Peer = cw::test::UIControllerPeer;
using Steady = std::chrono::steady_clock;

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::uint64_t kSeed = 20240611;

// ---- the screen the readers capture ----------------------------------------

// Lessons handed to the learners, judged against what the crop shows.
struct Lessons {
  int given = 0;
  int bad = 0;
};

// Every capture is cut from `screen`; the tabs and the search box stand in.
class BenchUi : public cw::UIController {
 public:
  using UIController::UIController;

  cv::Mat screen;
  cw::ScreenPoint home{700, 300};
  // The price parts shown and expected, to judge what the learner is taught.
  cw::CoinParts shown_price;
  std::optional<cw::CoinParts> expected_price;
  bool learn = false;
  Lessons price_lessons;

  std::optional<cw::ScreenCapture> capture(std::optional<cw::ScreenRegion> region, const std::string&) override {
    const cv::Rect whole(0, 0, screen.cols, screen.rows);
    const cv::Rect want = region ? cv::Rect(region->left, region->top, region->width, region->height) : whole;
    const cv::Rect cut = want & whole;
    if (cut.empty()) return std::nullopt;
    return cw::ScreenCapture{{cut.x, cut.y, cut.width, cut.height}, screen(cut).clone()};
  }
  std::optional<cw::ScreenPoint> tab_slot(const std::string& name, double) override {
    if (name == "home.png") return home;
    return std::nullopt;
  }
  std::optional<cw::ScreenPoint> locate_searchbox(const std::string&, double, bool) override { return std::nullopt; }
  void _before_input(const std::string&) override {}

  void _learn_price_glyphs(const std::vector<cv::Mat>& crops, std::int64_t value) override {
    ++price_lessons.given;
    bool good = false;
    for (int i = 0; i < 3; ++i) {
      if (expected_price && expected_price->part(i) == value && shown_price.part(i) == value) good = true;
    }
    if (!expected_price) {
      for (int i = 0; i < 3; ++i) good = good || shown_price.part(i) == value;
    }
    if (!good) ++price_lessons.bad;
    if (learn) UIController::_learn_price_glyphs(crops, value);
  }
};

// ---- drawing -----------------------------------------------------------------

cv::Ptr<cv::freetype::FreeType2> sans() {
  static cv::Ptr<cv::freetype::FreeType2> face;
  if (!face) {
    face = cv::freetype::createFreeType2();
    face->loadFontData(kSans, 0);
  }
  return face;
}

int text_width(const std::string& text, int height) {
  int base = 0;
  return sans()->getTextSize(text, height, -1, &base).width;
}

// Width of digits drawn by draw_chars with `gap` between them.
int digits_width(const std::string& text, int height, int gap) {
  int w = 0;
  for (char c : text) {
    int base = 0;
    w += cw::test::dejavu()->getTextSize(std::string(1, c), height, -1, &base).width + gap;
  }
  return w - gap;
}

// Pixel noise everywhere (sigma from `least` to `least` + `span`), a light
// blur on some crops.
void weather(cv::Mat& img, std::mt19937_64& rng, double least = 1.0, double span = 6.0) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (u(rng) < 0.35) {
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.5 + 0.4 * u(rng));
  }
  const double sigma = least + span * u(rng);
  cv::Mat noise(img.size(), CV_16SC3);
  cv::theRNG().state = rng();
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(sigma));
  cv::Mat wide;
  img.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(img, CV_8UC3);
}

// A figure of `len` digits, often with repeated digits, ones and zeros: the
// figures the readers confuse.
std::string figure(std::mt19937_64& rng, int len, bool leading_zero_ok = false) {
  std::uniform_int_distribution<int> digit(0, 9), style(0, 9);
  std::string out;
  const int s = style(rng);
  for (int i = 0; i < len; ++i) {
    char c;
    if (s < 3 && i > 0) {
      c = out[0];  // repeated: 88, 333
    } else if (s < 6) {
      static const char kPicks[] = {'1', '0', '1', '8', '3', '0', '9', '5', '6', '7'};
      c = kPicks[digit(rng)];
    } else {
      c = static_cast<char>('0' + digit(rng));
    }
    if (i == 0 && c == '0' && len > 1 && !leading_zero_ok) c = '1';
    out += c;
  }
  return out;
}

std::int64_t value_of(const std::string& digits) { return std::stoll(digits); }

// A value near `v` that a reader could take for it: a look-alike digit
// swapped, a digit added or dropped.
std::int64_t look_alike(std::mt19937_64& rng, std::int64_t v, std::int64_t most) {
  std::string s = std::to_string(v);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
  static const std::string from = "0123456789";
  static const std::string to = "8738962158";  // 0-8 1-7 2-3 3-8 4-9 5-6 6-5 7-1 8-3 9-8
  for (int tries = 0; tries < 8; ++tries) {
    std::string t = s;
    switch (kind(rng)) {
      case 0:
      case 1: {
        const std::size_t i = at(rng);
        t[i] = to[from.find(t[i])];
        break;
      }
      case 2:
        t += '0';
        break;
      default:
        if (t.size() > 1) t.erase(at(rng), 1);
        break;
    }
    if (t.size() > 1 && t[0] == '0') continue;
    const std::int64_t w = std::stoll(t);
    if (w != v && w >= 0 && w <= most) return w;
  }
  return v == 0 ? 1 : v - 1;
}

// ---- item names -----------------------------------------------------------------

// Families of names that differ by one word, or where one name is a prefix
// or a longer form of another.
const std::vector<std::vector<std::string>>& name_families() {
  static const std::vector<std::vector<std::string>> families{
      {"Minor Sigil of Force", "Major Sigil of Force", "Superior Sigil of Force"},
      {"Superior Sigil of Fire", "Superior Sigil of Air", "Superior Sigil of Ice", "Superior Sigil of Frailty"},
      {"Superior Sigil of Bloodlust", "Superior Sigil of Accuracy", "Superior Sigil of Agony"},
      {"Superior Rune of the Scholar", "Major Rune of the Scholar", "Minor Rune of the Scholar"},
      {"Superior Rune of the Monk", "Superior Rune of the Pack", "Superior Rune of the Eagle"},
      {"Mithril Ore", "Iron Ore", "Platinum Ore", "Orichalcum Ore", "Copper Ore"},
      {"Iron Ingot", "Steel Ingot", "Mithril Ingot", "Darksteel Ingot", "Bronze Ingot"},
      {"Soft Wood Log", "Hard Wood Log", "Seasoned Wood Log", "Elder Wood Log", "Green Wood Log"},
      {"Soft Wood Plank", "Hard Wood Plank", "Seasoned Wood Plank", "Elder Wood Plank"},
      {"Jute Scrap", "Wool Scrap", "Cotton Scrap", "Linen Scrap", "Silk Scrap"},
      {"Bolt of Jute", "Bolt of Wool", "Bolt of Cotton", "Bolt of Linen", "Bolt of Silk"},
      {"Pile of Glittering Dust", "Pile of Shimmering Dust", "Pile of Radiant Dust", "Pile of Incandescent Dust"},
      {"Vial of Weak Blood", "Vial of Thin Blood", "Vial of Potent Blood", "Vial of Powerful Blood"},
      {"Small Fang", "Large Fang", "Sharp Fang", "Vicious Fang"},
      {"Glob of Ectoplasm", "Glob of Dark Matter", "Glob of Coagulated Mists Essence"},
      {"Tin-Plated Lantern", "Grand Tin-Plated Lantern", "Tin-Plated Lantern Kit"},
      {"Amber Pebble", "Garnet Pebble", "Amber Pebble Pouch"},
      {"Spiritwood Plank", "Deldrimor Steel Ingot", "Elonian Leather Square", "Bolt of Damask"},
      {"Mystic Coin", "Mystic Clover", "Mystic Crystal"},
      {"Lump of Coal", "Lump of Primordium", "Lump of Mithrillium"},
  };
  return families;
}

struct NamesCase {
  cv::Mat crop;
  std::string wanted;
  // The wanted row's top and bottom in the crop, or none when it is absent.
  std::optional<std::pair<int, int>> band;
  std::vector<std::pair<int, int>> bands;
};

// A results list: rows with an icon, a name and a count column; the wanted
// item present, or only look-alikes of it (one word off, a prefix, a longer
// name, a look-alike whose last word the column cuts).
NamesCase draw_results(std::mt19937_64& rng, int font) {
  const auto& families = name_families();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> fam(0, families.size() - 1);
  const std::vector<std::string>& family = families[fam(rng)];
  std::uniform_int_distribution<std::size_t> pick(0, family.size() - 1);
  NamesCase c;
  c.wanted = family[pick(rng)];
  const bool present = u(rng) < 0.6;
  std::vector<std::string> rows;
  if (present) rows.push_back(c.wanted);
  for (const std::string& other : family) {
    if (other != c.wanted && u(rng) < 0.7) rows.push_back(other);
  }
  if (!present && rows.empty()) rows.push_back(family[0] == c.wanted ? family[1] : family[0]);
  while (rows.size() < 3 || (rows.size() < 6 && u(rng) < 0.5)) {
    const auto& f2 = families[fam(rng)];
    const std::string& n = f2[std::uniform_int_distribution<std::size_t>(0, f2.size() - 1)(rng)];
    if (n != c.wanted && std::find(rows.begin(), rows.end(), n) == rows.end()) rows.push_back(n);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  // Absent wanted names never sneak in through the filler.
  if (!present) std::erase(rows, c.wanted);

  const int pitch = font * 3;
  const int width = 20 * font + 140;
  const int name_x = font * 3;
  cv::Mat img(pitch * static_cast<int>(rows.size()) + 8, width, CV_8UC3, cv::Scalar(22, 20, 18));
  const int clip_at = u(rng) < 0.3 ? static_cast<int>(rows.size()) : -1;
  int clipped = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int top = 4 + pitch * static_cast<int>(i);
    if (i % 2) cv::rectangle(img, cv::Rect(0, top, width, pitch), cv::Scalar(28, 26, 23), -1);
    // The icon: a textured square.
    const cv::Rect icon(4, top + pitch / 6, pitch * 2 / 3, pitch * 2 / 3);
    cv::rectangle(img, icon, cv::Scalar(60 + 20 * (i % 5), 90, 120 - 10 * (i % 4)), -1);
    cv::line(img, icon.tl(), icon.br(), cv::Scalar(180, 160, 90), 2);
    const int baseline = top + pitch / 2 + font * 2 / 5;
    sans()->putText(img, rows[i], {name_x, baseline}, font, cv::Scalar(232, 226, 210), -1, cv::LINE_AA, true);
    const std::string count = std::to_string(1 + (rng() % 900));
    sans()->putText(img, count, {width - text_width(count, font) - 10, baseline}, font, cv::Scalar(232, 226, 210),
                    -1, cv::LINE_AA, true);
    // One look-alike whose last word the column cuts.
    if (clip_at > 0 && rows[i] != c.wanted && clipped < 0 && rows[i].find(' ') != std::string::npos) {
      const std::string head = rows[i].substr(0, rows[i].rfind(' ') + 1);
      const int cut = name_x + text_width(head, font) + font / 2;
      cv::rectangle(img, cv::Rect(cut, top, width - 80 - cut, pitch), i % 2 ? cv::Scalar(28, 26, 23)
                                                                          : cv::Scalar(22, 20, 18), -1);
      clipped = static_cast<int>(i);
    }
    c.bands.emplace_back(top, top + pitch);
    if (rows[i] == c.wanted) c.band = std::make_pair(top, top + pitch);
  }
  weather(img, rng);
  c.crop = img;
  return c;
}

struct SellCase {
  cv::Mat page;
  std::string wanted;
  bool present = false;
};

// A Sell Items page: up to seven rows at the list's pitch.
SellCase draw_sell_page(std::mt19937_64& rng) {
  const auto& families = name_families();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> fam(0, families.size() - 1);
  const auto& region = cw::ui_constants::SELL_LIST_REGION;
  cv::Mat img(region[3], region[2], CV_8UC3, cv::Scalar(22, 20, 18));
  const std::vector<std::string>& family = families[fam(rng)];
  SellCase c;
  c.wanted = family[std::uniform_int_distribution<std::size_t>(0, family.size() - 1)(rng)];
  const double roll = u(rng);
  c.present = roll < 0.5;
  const bool look_alike = !c.present && roll < 0.8;
  std::vector<std::string> rows;
  if (c.present) rows.push_back(c.wanted);
  if (look_alike) {
    for (const std::string& other : family) {
      if (other != c.wanted) {
        rows.push_back(other);
        break;
      }
    }
  }
  const int n = std::uniform_int_distribution<int>(2, 7)(rng);
  while (static_cast<int>(rows.size()) < n) {
    const auto& f2 = families[fam(rng)];
    const std::string& name = f2[std::uniform_int_distribution<std::size_t>(0, f2.size() - 1)(rng)];
    if (&f2 == &family) continue;
    if (std::find(rows.begin(), rows.end(), name) == rows.end()) rows.push_back(name);
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  const int pitch = cw::ui_constants::SELL_LIST_ROW_PITCH;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int top = pitch * static_cast<int>(i);
    if (i % 2) cv::rectangle(img, cv::Rect(0, top, img.cols, pitch), cv::Scalar(28, 26, 23), -1);
    sans()->putText(img, rows[i], {6, top + 28}, 16, cv::Scalar(232, 226, 210), -1, cv::LINE_AA, true);
  }
  weather(img, rng);
  c.page = img;
  return c;
}

// ---- figures -------------------------------------------------------------------

struct CoinCase {
  cv::Mat strip;
  std::int64_t copper = 0;
  std::vector<std::string> figures;
};

CoinCase draw_coins(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  CoinCase c;
  std::string gold, silver, copper;
  const double roll = u(rng);
  // Leading units that are zero are not shown.
  if (roll < 0.7) {
    const int len = u(rng) < 0.3 ? 1 : u(rng) < 0.6 ? 2 : u(rng) < 0.8 ? 3 : 4;
    do {
      gold = figure(rng, len);
    } while (value_of(gold) == 0);
  }
  if (!gold.empty() || roll < 0.9) {
    do {
      silver = std::to_string(value_of(figure(rng, u(rng) < 0.25 ? 1 : 2)));
    } while (gold.empty() && silver == "0");
  }
  copper = std::to_string(value_of(figure(rng, u(rng) < 0.25 ? 1 : 2)));
  if (!gold.empty()) c.figures.push_back(gold);
  if (!silver.empty()) c.figures.push_back(silver);
  c.figures.push_back(copper);
  c.copper = (gold.empty() ? 0 : value_of(gold)) * 10000 + (silver.empty() ? 0 : value_of(silver)) * 100 +
             value_of(copper);
  c.strip = cw::test::coin_strip(c.figures);
  weather(c.strip, rng);
  return c;
}

// The dialog's anchor and its price field.
const cw::ScreenPoint kAnchor{900, 600};
const cv::Rect kPrice{600, 520, 180, 20};

struct PriceCase {
  cv::Mat field;  // the whole price field, `margin` wider on either side
  int margin = 0;
  cw::CoinParts shown;
  std::optional<cw::CoinParts> expected;
};

// How a price kind draws its fields.
enum class PriceStyle { plain, alike, cut, noisy };

// Screen pixels either side of the price field the cut kind draws on: a
// figure that runs past its box shows whole there.
constexpr int kPriceMargin = 12;

// The digit pairs an engine takes for each other.
constexpr std::array<std::pair<char, char>, 5> kAlikePairs{
    {{'3', '8'}, {'5', '6'}, {'1', '7'}, {'0', '8'}, {'3', '9'}}};

// `v` with one digit swapped for its look-alike, of as many digits and at
// most `most`; none when no digit of it has a look-alike that fits.
std::optional<std::int64_t> one_digit_alike(std::mt19937_64& rng, std::int64_t v, std::int64_t most) {
  const std::string s = std::to_string(v);
  std::vector<std::string> options;
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (const auto& [a, b] : kAlikePairs) {
      for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        if (s[i] != from || (i == 0 && to == '0' && s.size() > 1)) continue;
        std::string t = s;
        t[i] = to;
        if (std::stoll(t) <= most) options.push_back(t);
      }
    }
  }
  if (options.empty()) return std::nullopt;
  return std::stoll(options[rng() % options.size()]);
}

PriceCase draw_price(std::mt19937_64& rng, PriceStyle style = PriceStyle::plain) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  PriceCase c;
  std::array<std::int64_t, 3> parts{};
  parts[0] = u(rng) < 0.3 ? 0 : value_of(figure(rng, u(rng) < 0.45 ? 1 : u(rng) < 0.8 ? 2 : 3));
  parts[1] = value_of(figure(rng, u(rng) < 0.3 ? 1 : 2));
  parts[2] = value_of(figure(rng, u(rng) < 0.3 ? 1 : 2));
  // The figure that runs past its box: gold shows three digits, silver
  // and copper two, and it crosses the left or the right side by 2 to 5
  // pixels.
  std::size_t cut_part = 3;
  bool cut_left = false;
  int cut_by = 0;
  if (style == PriceStyle::cut) {
    cut_part = rng() % 3;
    cut_left = u(rng) < 0.5;
    cut_by = 2 + static_cast<int>(rng() % 4);
    parts[cut_part] = value_of(figure(rng, cut_part == 0 ? 3 : 2));
    c.margin = kPriceMargin;
  }
  c.field = cv::Mat(kPrice.height, kPrice.width + 2 * c.margin, CV_8UC3, cv::Scalar(28, 26, 24));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, place] = cw::ui_constants::MAX_PRICE_FIELDS[i];
    const std::string text = std::to_string(parts[i]);
    int gap = static_cast<int>(rng() % 3);
    if (style == PriceStyle::cut && i == cut_part) {
      const int width = digits_width(text, 14, gap);
      const int left = c.margin + place.first;
      const int x = cut_left ? left - cut_by : left + place.second + cut_by - width;
      cw::test::draw_chars(c.field, text, x, kPrice.height / 2 + 14 * 2 / 5, 14, cv::Scalar(230, 226, 214), gap);
      continue;
    }
    while (gap > 0 && digits_width(text, 14, gap) > place.second - 2) --gap;
    cw::test::number_field(text, place.second, kPrice.height, 14, gap, 1)
        .copyTo(c.field(cv::Rect(c.margin + place.first, 0, place.second, kPrice.height)));
  }
  if (style == PriceStyle::noisy) {
    weather(c.field, rng, 6.0, 8.0);
  } else {
    weather(c.field, rng);
  }
  c.shown = {parts[0], parts[1], parts[2]};
  if (style == PriceStyle::alike) {
    // The expected price differs from the shown one by one look-alike digit.
    for (int tries = 0; tries < 16 && !c.expected; ++tries) {
      const std::size_t k = rng() % 3;
      if (const auto e = one_digit_alike(rng, parts[k], k == 0 ? 999 : 99)) {
        std::array<std::int64_t, 3> want = parts;
        want[k] = *e;
        c.expected = cw::CoinParts{want[0], want[1], want[2]};
      }
    }
    if (!c.expected) c.expected = cw::CoinParts{parts[0], parts[1], parts[2] == 8 ? 3 : 8};
    return c;
  }
  const double roll = u(rng);
  if (roll < 0.35) {
    c.expected = c.shown;
  } else if (roll < 0.7) {
    // The price moved: one part differs by a look-alike.
    std::array<std::int64_t, 3> e = parts;
    const std::size_t k = style == PriceStyle::cut ? cut_part : rng() % 3;
    e[k] = look_alike(rng, e[k], k == 0 ? 999 : 99);
    c.expected = cw::CoinParts{e[0], e[1], e[2]};
  }
  return c;
}

// The quantity box centre and the crops the readers take around it.
const cw::ScreenPoint kBox{kAnchor.x + cw::ui_constants::QUANTITY_FIELD_OFFSET.first,
                           kAnchor.y + cw::ui_constants::QUANTITY_FIELD_OFFSET.second};

struct QuantityCase {
  cv::Mat box;  // 80 x 40 with the box centre at (30, 20)
  std::int64_t shown = 0;
  std::int64_t expected = 0;
};

QuantityCase draw_quantity(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  QuantityCase c;
  do {
    c.shown = value_of(figure(rng, u(rng) < 0.2 ? 1 : u(rng) < 0.5 ? 2 : 3));
  } while (c.shown < 1 || c.shown > 250);
  c.expected = u(rng) < 0.7 ? c.shown : std::max<std::int64_t>(1, look_alike(rng, c.shown, 250));
  c.box = cv::Mat(40, 80, CV_8UC3, cv::Scalar(18, 18, 18));
  const int gap = static_cast<int>(rng() % 2);
  const int x = 30 - 13 + static_cast<int>(rng() % 3);
  const int end = cw::test::draw_chars(c.box, std::to_string(c.shown), x, 20 + 6, 14, cv::Scalar(230, 226, 214), gap);
  // The caret blinks beside the digits half the time.
  if (u(rng) < 0.5) {
    cv::line(c.box, cv::Point(end + 1, 10), cv::Point(end + 1, 29), cv::Scalar(220, 220, 210), 1);
  }
  weather(c.box, rng);
  return c;
}

struct LabelCase {
  cv::Mat label;
  cw::numbers::SliderCount count;
};

LabelCase draw_label(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  LabelCase c;
  const int most = static_cast<int>(u(rng) < 0.3 ? 1 + rng() % 9 : u(rng) < 0.6 ? 10 + rng() % 90 : 100 + rng() % 151);
  c.count = {static_cast<int>(1 + rng() % most), most};
  const auto& r = cw::ui_constants::QTY_LABEL_REGION;
  const std::string text = std::to_string(c.count.count) + "/" + std::to_string(c.count.maximum);
  c.label = cw::test::number_field(text, r[2], r[3], 14, 1, 4 + static_cast<int>(rng() % 12));
  weather(c.label, rng);
  return c;
}

// ---- judging and reporting --------------------------------------------------------

enum class Verdict { exact, wrong, refused };

// With BENCH_READERS_DUMP naming a folder, every wrong crop is written there;
// with BENCH_READERS_LINES set, the readers' own lines reach standard output,
// the row finder's verbose ones included.
void dump_wrong(const std::string& tag, int index, const cv::Mat& rgb) {
  static const char* folder = std::getenv("BENCH_READERS_DUMP");
  if (!folder || rgb.empty()) return;
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  cw::image_files::write_png(std::filesystem::path(folder) / fmt::format("{}_{}.png", tag, index), bgr);
}

struct Tally {
  explicit Tally(std::string name) : tag(std::move(name)) {}
  std::string tag;
  int exact = 0, wrong = 0, refused = 0;
  // Wrong readings equal to the value the caller expected.
  int false_confirmations = 0;
  long runs = 0;
  double seconds = 0;
  Lessons lessons;
  std::vector<std::string> wrong_examples;
  int count() const { return exact + wrong + refused; }
  void add(Verdict v, const std::string& what, const cv::Mat& crop, bool confirms_expected = false) {
    (v == Verdict::exact ? exact : v == Verdict::wrong ? wrong : refused) += 1;
    if (v != Verdict::wrong) return;
    if (confirms_expected) ++false_confirmations;
    if (wrong_examples.size() < 6) wrong_examples.push_back(what);
    dump_wrong(tag, count(), crop);
  }
};

void print_row(const std::string& kind, const char* reader, const Tally& t, bool lessons) {
  const int n = std::max(1, t.count());
  fmt::print(stderr, "{:<22} {:<8} {:>5} {:>6} {:>6} {:>8} {:>9} {:>10.1f} {:>9.1f}", kind, reader, t.count(), t.exact,
             t.wrong, t.refused, t.false_confirmations, static_cast<double>(t.runs) / n, 1000.0 * t.seconds / n);
  if (lessons) fmt::print(stderr, "   lessons {} (false {})", t.lessons.given, t.lessons.bad);
  fmt::print(stderr, "\n");
  for (const std::string& w : t.wrong_examples) fmt::print(stderr, "{:<22}   wrong: {}\n", "", w);
}

// Times one reading and counts its engine runs.
template <class Read>
auto timed(Tally& t, cw::test::CountingEngine& counter, Read&& read) {
  const int before = counter.runs;
  const auto start = Steady::now();
  auto out = read();
  t.seconds += std::chrono::duration<double>(Steady::now() - start).count();
  t.runs += counter.runs - before;
  return out;
}

// The engine's words as lines: (folded text without numbers, vertical centre).
std::vector<std::pair<std::string, double>> plain_lines(const std::string& tsv) {
  std::vector<std::pair<std::string, double>> out;
  std::istringstream in(tsv);
  std::string row;
  std::getline(in, row);  // header
  std::string key, prev_key;
  std::string text;
  double cy = 0;
  int words = 0;
  auto flush = [&] {
    if (words) out.emplace_back(cw::normalize(text), cy / words);
    text.clear();
    cy = 0;
    words = 0;
  };
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    std::istringstream cells(row);
    std::string cell;
    while (std::getline(cells, cell, '\t')) f.push_back(cell);
    if (f.size() < 12 || f[0] != "5") continue;
    key = f[2] + "." + f[3] + "." + f[4];
    if (key != prev_key) flush();
    prev_key = key;
    const std::string word = f[11];
    if (word.empty() || std::all_of(word.begin(), word.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == ','; }))
      continue;
    if (!text.empty()) text += ' ';
    text += word;
    cy += std::stod(f[7]) + std::stod(f[9]) / 2.0;
    ++words;
  }
  flush();
  return out;
}

std::string digits_cfg(int psm, const char* extra = "") {
  return fmt::format("--psm {} -c tessedit_char_whitelist=0123456789{}", psm, extra);
}

std::string parts_text(const cw::CoinParts& p) { return fmt::format("{}g {}s {}c", p.gold, p.silver, p.copper); }

}  // namespace

int main(int argc, char** argv) {
  const int per_kind = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::vector<std::string> kinds;
  for (int i = 2; i < argc; ++i) kinds.emplace_back(argv[i]);
  const auto wanted = [&](const char* kind) {
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  // The program runs the engine with one thread.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  // The readers' own lines go to standard output; the figures to standard error.
  const bool verbose = std::getenv("BENCH_READERS_LINES") != nullptr;
  if (!verbose && !std::freopen("/dev/null", "w", stdout)) return 1;

  auto clock = std::make_shared<cw::FakeClock>();
  auto desktop = std::make_shared<cw::platform::sim::SimDesktop>(clock);
  auto plat = cw::platform::sim::make_platform(desktop);
  auto layer = std::make_shared<cw::InputLayer>(plat, clock, std::make_shared<BenchControl>(clock));
  cw::InputLayer::attach(layer);

  const std::optional<std::filesystem::path> scratch = cw::bench::temp_folder("coinwick-readers-");
  if (!scratch) return 1;
  const std::filesystem::path folder = *scratch;

  std::shared_ptr<cw::OcrEngine> library;
  try {
    library = cw::make_library_ocr_engine();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the Tesseract library does not load: %s\n", e.what());
    return 1;
  }
  auto plain = std::make_shared<cw::test::CountingEngine>(library);
  auto counted = std::make_shared<cw::test::CountingEngine>(library);

  int fresh = 0;
  const auto make_ui = [&]() {
    cw::UIController::Options o;
    o.templates_dir = folder / std::to_string(++fresh);
    std::filesystem::create_directories(o.templates_dir);
    o.bind_window = false;
    o.require_window = false;
    o.ocr_engine = cw::make_caching_ocr_engine(counted);
    auto ui = std::make_unique<BenchUi>(plat, clock, o);
    ui->screen = cv::Mat(1000, 1400, CV_8UC3, cv::Scalar(40, 36, 30));
    Peer::dialog(*ui).anchor = kAnchor;
    ui->layout->layout["dialog_regions"]["max_price"] =
        cw::Json::array({kPrice.x - kAnchor.x, kPrice.y - kAnchor.y, kPrice.width, kPrice.height});
    return ui;
  };
  const auto empty_libraries = [](BenchUi& ui) {
    std::error_code ec;
    std::filesystem::remove_all(ui.templates_dir() / "price_glyphs", ec);
    std::filesystem::remove_all(ui.templates_dir() / "gold_glyphs", ec);
    Peer::price(ui).templates = std::vector<cw::numbers::DigitTemplate>{};
    Peer::coins(ui).glyph_cache = cw::numbers::GlyphLibrary{};
  };

  fmt::print(stderr, "bench_readers: {} crops per kind, seed {}, engine {}\n", per_kind, kSeed, library->describe());
  fmt::print(stderr, "{:<22} {:<8} {:>5} {:>6} {:>6} {:>8} {:>9} {:>10} {:>9}\n", "kind", "reader", "crops", "exact",
             "wrong", "refused", "falseconf", "runs/read", "ms/read");

  // ---- result names ----
  if (wanted("names")) {
    std::mt19937_64 rng(kSeed + 1);
    static constexpr std::array<int, 4> kSizes{13, 15, 17, 19};  // small, normal, large, larger
    Tally p("names_plain"), r("names_readers");
    auto ui = make_ui();
    for (int i = 0; i < per_kind; ++i) {
      const int font = kSizes[static_cast<std::size_t>(i) % kSizes.size()];
      const NamesCase c = draw_results(rng, font);
      const cw::ScreenRegion region{100, 100, c.crop.cols, c.crop.rows};
      const auto row_of = [&](double y) {
        for (std::size_t k = 0; k < c.bands.size(); ++k) {
          if (y >= c.bands[k].first && y < c.bands[k].second) return static_cast<int>(k);
        }
        return -1;
      };
      const int truth = c.band ? row_of((c.band->first + c.band->second) / 2.0) : -1;
      const auto judge = [&](std::optional<double> y, Tally& t) {
        const std::string what = fmt::format("'{}' {} at {}px: {}", c.wanted, c.band ? "present" : "absent", font,
                                             y ? fmt::format("row {}", row_of(*y)) : std::string("none"));
        if (!y) {
          t.add(c.band ? Verdict::refused : Verdict::exact, what, c.crop);
        } else {
          t.add(c.band && row_of(*y) == truth ? Verdict::exact : Verdict::wrong, what, c.crop);
        }
      };
      // The plain engine: one run, a line equal to the name (numbers dropped).
      const auto plain_y = timed(p, *plain, [&]() -> std::optional<double> {
        for (const auto& [text, cy] : plain_lines(plain->tsv(c.crop, 6))) {
          if (text == cw::normalize(c.wanted)) return cy;
        }
        return std::nullopt;
      });
      judge(plain_y, p);
      ui->screen = cv::Mat(region.top + c.crop.rows + 10, region.left + c.crop.cols + 10, CV_8UC3,
                           cv::Scalar(40, 36, 30));
      c.crop.copyTo(ui->screen(cv::Rect(region.left, region.top, c.crop.cols, c.crop.rows)));
      const auto point = timed(r, *counted, [&] { return ui->find_result_row(c.wanted, region, verbose, c.crop); });
      judge(point ? std::optional<double>(point->y - region.top) : std::nullopt, r);
    }
    print_row("names (results)", "plain", p, false);
    print_row("", "readers", r, false);
  }

  // ---- Sell Items pages ----
  if (wanted("sell")) {
    std::mt19937_64 rng(kSeed + 2);
    Tally p("sell_plain"), r("sell_readers");
    auto ui = make_ui();
    const auto& reg = cw::ui_constants::SELL_LIST_REGION;
    const cw::ScreenRegion region{300, 200, reg[2], reg[3]};
    for (int i = 0; i < per_kind; ++i) {
      const SellCase c = draw_sell_page(rng);
      const auto judge = [&](const std::string& status, Tally& t) {
        const std::string what = fmt::format("'{}' {}: {}", c.wanted, c.present ? "present" : "absent", status);
        if (status == "seen") {
          t.add(c.present ? Verdict::exact : Verdict::wrong, what, c.page);
        } else if (status == "absent") {
          t.add(c.present ? Verdict::wrong : Verdict::exact, what, c.page);
        } else {
          t.add(Verdict::refused, what, c.page);
        }
      };
      const std::string plain_status = timed(p, *plain, [&] {
        for (const auto& [text, cy] : plain_lines(plain->tsv(c.page, 6))) {
          if (text == cw::normalize(c.wanted)) return std::string("seen");
        }
        return std::string("absent");
      });
      judge(plain_status, p);
      c.page.copyTo(ui->screen(cv::Rect(region.left, region.top, region.width, region.height)));
      const std::string status = timed(r, *counted, [&] {
        return cw::UIController::sell_list_status(c.wanted, ui->scan_sell_list(region, 0.0));
      });
      judge(status, r);
    }
    print_row("Sell Items pages", "plain", p, false);
    print_row("", "readers", r, false);
  }

  // ---- coin strips ----
  const auto coin_kind = [&](bool learning) {
    std::mt19937_64 rng(kSeed + 3);
    Tally p("coins_plain"), r(learning ? "coins_learning" : "coins_readers");
    auto ui = make_ui();
    for (int i = 0; i < per_kind; ++i) {
      const CoinCase c = draw_coins(rng);
      std::string shown;
      for (const auto& f : c.figures) shown += (shown.empty() ? "" : " ") + f;
      const auto judge = [&](std::optional<std::int64_t> v, Tally& t) {
        const std::string what = fmt::format("strip {} read {}", shown, v ? std::to_string(*v) : "none");
        t.add(!v ? Verdict::refused : *v == c.copper ? Verdict::exact : Verdict::wrong, what, c.strip);
      };
      if (!learning) {
        const auto pv = timed(p, *plain, [&]() -> std::optional<std::int64_t> {
          std::istringstream words(plain->text(c.strip, digits_cfg(7)));
          std::vector<std::int64_t> groups;
          std::string w;
          while (words >> w) {
            if (w.size() > 6) return std::nullopt;
            groups.push_back(std::stoll(w));
          }
          if (groups.empty() || groups.size() > 3) return std::nullopt;
          while (groups.size() < 3) groups.insert(groups.begin(), 0);
          return groups[0] * 10000 + groups[1] * 100 + groups[2];
        });
        judge(pv, p);
        empty_libraries(*ui);
      }
      c.strip.copyTo(ui->screen(cv::Rect(ui->home.x - 345, ui->home.y - 45, c.strip.cols, c.strip.rows)));
      const auto v = timed(r, *counted, [&] { return ui->read_screen_gold(); });
      judge(v, r);
      if (learning && v) {
        // The bot learns the pending glyphs once it takes the reading as
        // confirmed; a reading that is not the truth teaches false shapes.
        std::string labels;
        for (const auto& [d, img] : Peer::coins(*ui).last_glyphs) labels += d;
        std::string truth;
        for (const auto& f : c.figures) truth += f;
        const int added = ui->learn_gold_glyphs();
        r.lessons.given += added;
        if (labels != truth) r.lessons.bad += added;
      }
    }
    if (!learning) print_row("coin strips", "plain", p, false);
    print_row(learning ? "coin strips, learning" : "", "readers", r, learning);
  };
  if (wanted("coins")) coin_kind(false);

  // ---- price fields ----
  const auto price_kind = [&](bool learning, PriceStyle style, std::uint64_t seed, const char* tag,
                              const char* title) {
    std::mt19937_64 rng(seed);
    Tally p(std::string(tag) + "_plain"), r(learning ? std::string("prices_learning") : std::string(tag) + "_readers");
    auto ui = make_ui();
    ui->learn = learning;
    for (int i = 0; i < per_kind; ++i) {
      const PriceCase c = draw_price(rng, style);
      const auto judge = [&](std::optional<cw::CoinParts> v, Tally& t) {
        const std::string what =
            fmt::format("field {} (expected {}) read {}", parts_text(c.shown),
                        c.expected ? parts_text(*c.expected) : "none", v ? parts_text(*v) : "none");
        t.add(!v ? Verdict::refused : *v == c.shown ? Verdict::exact : Verdict::wrong, what, c.field,
              v && c.expected && *v == *c.expected);
      };
      if (!learning) {
        const auto pv = timed(p, *plain, [&]() -> std::optional<cw::CoinParts> {
          std::array<std::int64_t, 3> parts{};
          for (std::size_t k = 0; k < 3; ++k) {
            const auto& place = cw::ui_constants::MAX_PRICE_FIELDS[k].second;
            const cv::Mat part = c.field(cv::Rect(c.margin + place.first, 0, place.second, kPrice.height));
            const auto v = cw::numbers::first_digit_run(plain->text(part, digits_cfg(7)));
            if (!v) return std::nullopt;
            parts[k] = *v;
          }
          return cw::CoinParts{parts[0], parts[1], parts[2]};
        });
        judge(pv, p);
        empty_libraries(*ui);
      }
      c.field.copyTo(ui->screen(cv::Rect(kPrice.x - c.margin, kPrice.y, c.field.cols, c.field.rows)));
      ui->shown_price = c.shown;
      ui->expected_price = c.expected;
      const Lessons before = ui->price_lessons;
      const auto v = timed(r, *counted, [&] { return ui->read_max_price(c.expected); });
      judge(v, r);
      r.lessons.given += ui->price_lessons.given - before.given;
      r.lessons.bad += ui->price_lessons.bad - before.bad;
    }
    if (!learning) print_row(title, "plain", p, true);
    print_row(learning ? "price fields, learning" : "", "readers", r, true);
  };
  if (wanted("prices")) price_kind(false, PriceStyle::plain, kSeed + 4, "prices", "price fields");
  if (wanted("alike")) price_kind(false, PriceStyle::alike, kSeed + 7, "alike", "prices, look-alike");
  if (wanted("cut")) price_kind(false, PriceStyle::cut, kSeed + 8, "cut", "prices, figure cut");
  if (wanted("noisy")) price_kind(false, PriceStyle::noisy, kSeed + 9, "noisy", "prices, heavy noise");

  // ---- quantity boxes ----
  if (wanted("quantity")) {
    std::mt19937_64 rng(kSeed + 5);
    Tally p("quantity_plain"), r("quantity_readers");
    auto ui = make_ui();
    for (int i = 0; i < per_kind; ++i) {
      const QuantityCase c = draw_quantity(rng);
      const auto judge = [&](std::optional<std::int64_t> v, Tally& t) {
        const std::string what = fmt::format("box {} (typed {}) read {}", c.shown, c.expected,
                                             v ? std::to_string(*v) : "none");
        t.add(!v ? Verdict::refused : *v == c.shown ? Verdict::exact : Verdict::wrong, what, c.box,
              v && *v == c.expected);
      };
      const cv::Rect place(kBox.x - 30, kBox.y - 20, c.box.cols, c.box.rows);
      const auto pv = timed(p, *plain, [&] {
        // The crop the reader gives the engine: 36 x 26 from 14 left of the centre.
        const cv::Mat crop = c.box(cv::Rect(30 - 14, 20 - 11, 36, 26));
        return cw::numbers::all_digits_value(plain->text(crop, digits_cfg(7)));
      });
      judge(pv, p);
      empty_libraries(*ui);
      c.box.copyTo(ui->screen(place));
      const auto v = timed(r, *counted, [&] { return ui->_read_quantity_field(6, 0.12, c.expected); });
      judge(v, r);
    }
    print_row("quantity boxes", "plain", p, false);
    print_row("", "readers", r, false);
  }

  // ---- quantity labels ----
  if (wanted("labels")) {
    std::mt19937_64 rng(kSeed + 6);
    Tally p("labels_plain"), r("labels_readers");
    auto ui = make_ui();
    const auto& q = cw::ui_constants::QTY_LABEL_REGION;
    const cv::Rect place(kBox.x + q[0], kBox.y + q[1], q[2], q[3]);
    for (int i = 0; i < per_kind; ++i) {
      const LabelCase c = draw_label(rng);
      const auto judge = [&](std::optional<cw::numbers::SliderCount> v, Tally& t) {
        const std::string what =
            fmt::format("label {}/{} read {}", c.count.count, c.count.maximum,
                        v ? fmt::format("{}/{}", v->count, v->maximum) : std::string("none"));
        t.add(!v ? Verdict::refused : *v == c.count ? Verdict::exact : Verdict::wrong, what, c.label);
      };
      const auto pv = timed(p, *plain, [&] {
        std::string text = plain->text(c.label, digits_cfg(7, "/"));
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return cw::numbers::exact_slider_count(text);
      });
      judge(pv, p);
      c.label.copyTo(ui->screen(place));
      const auto label = timed(r, *counted, [&] { return ui->read_quantity_label(5); });
      judge(label.kind == cw::UIController::QuantityLabel::Kind::count
                ? std::optional<cw::numbers::SliderCount>(label.value)
                : std::nullopt,
            r);
    }
    print_row("quantity labels", "plain", p, false);
    print_row("", "readers", r, false);
  }

  // ---- learning from a fresh install, in sequence ----
  if (wanted("coins")) coin_kind(true);
  if (wanted("prices")) price_kind(true, PriceStyle::plain, kSeed + 4, "prices", "price fields");

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::fflush(stderr);
  std::_Exit(0);
}
