// UIController: construction, image templates, screen capture, template
// matching, finding and clicking elements, diagnostic screenshots.

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/console.h"
#include "common/pyval.h"
#include "common/subprocess.h"
#include "screen/image_files.h"
#include "screen/input_settings.h"
#include "screen/ocr_cache.h"
#include "screen/layout_controller.h"
#include "screen/ocr_library_engine.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"
#include "state/state_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// Edge images: a light blur, then Canny with these hysteresis thresholds.
constexpr double CANNY_LOW = 50;
constexpr double CANNY_HIGH = 150;
// Scale factors tried around a locked interface scale.
constexpr double LOCK_BELOW = 0.97;
constexpr double LOCK_ABOVE = 1.03;
// A failed match leaves at most one screenshot per template this often.
constexpr double MATCH_DUMP_SPACING = 300.0;
constexpr int MATCH_DUMP_KEEP = 3;

// The template as used at one scale: unchanged at exactly 1.0, otherwise
// rounded half to even (at least 1 pixel), shrunk with INTER_AREA and
// enlarged with INTER_CUBIC.
cv::Mat scaled_template(const cv::Mat& templ, double scale) {
  if (scale == 1.0) return templ;
  const int w = static_cast<int>(std::max<int64_t>(1, pyval::round_half_even_int(templ.cols * scale)));
  const int h = static_cast<int>(std::max<int64_t>(1, pyval::round_half_even_int(templ.rows * scale)));
  cv::Mat out;
  cv::resize(templ, out, cv::Size(w, h), 0, 0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
  return out;
}

// A template without any variance scores 1.0 at every placement under
// TM_CCOEFF_NORMED; it can say nothing about where an element is.
bool has_contrast(const cv::Mat& img) {
  double lo = 0;
  double hi = 0;
  cv::minMaxLoc(img, &lo, &hi);
  return hi > lo;
}

std::string format_threshold(double value) {
  // The shortest form that reads back, without a forced ".0" (0.8, 1).
  std::string text = pyval::float_text(value);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

std::string stem_of(const std::string& template_name) {
  const auto dot = template_name.rfind('.');
  return dot == std::string::npos ? template_name : template_name.substr(0, dot);
}

// A file of the prefix: prefix, "_" and then a digit (the time stamp).
bool belongs_to_prefix(const std::string& file_name, const std::string& prefix) {
  if (file_name.size() < prefix.size() + 2) return false;
  if (file_name.compare(0, prefix.size(), prefix) != 0) return false;
  if (file_name[prefix.size()] != '_') return false;
  const char next = file_name[prefix.size() + 1];
  return next >= '0' && next <= '9';
}

}  // namespace

UIController::UIController(platform::Platform platform, std::shared_ptr<Clock> clock, Options options)
    : platform_(std::move(platform)), clock_(std::move(clock)) {
  install_input_guard();

  // A relative folder is the program folder's, never the working folder's.
  if (options.templates_dir.empty()) {
    templates_dir_ = app_paths::data_dir();
  } else if (options.templates_dir.is_relative()) {
    templates_dir_ = app_paths::project_root() / options.templates_dir;
  } else {
    templates_dir_ = options.templates_dir;
  }
  ocr_scale_ = options.ocr_scale;
  ocr_min_conf_ = options.ocr_min_conf;
  tesseract_cmd_ = options.tesseract_cmd.empty() ? tesseract_command() : options.tesseract_cmd;
  injected_ocr_ = options.ocr_engine != nullptr;
  if (injected_ocr_) {
    ocr_engine_ = options.ocr_engine;
  } else {
    // A program the caller or the user named is what runs; otherwise the
    // library in this process, which answers for itself as an injected one.
    OcrChoice choice = screen_ocr_engine(options.tesseract_cmd, app_paths::project_root() / "config.json");
    injected_ocr_ = choice.library;
    // Answers are remembered per exact image: several steps often read one
    // unchanged picture.
    ocr_engine_ = make_caching_ocr_engine(std::move(choice.engine));
  }
  ocr_available_ = _check_tesseract();

  match_profile_ = match_profile::load(templates_dir_);
  if (match_profile_.scale != 1.0) {
    print_line(fmt::format("Template scale {:.3f} (from {})", match_profile_.scale,
                           match_profile::path(templates_dir_).string()));
  }

  state_ = options.state;
  if (state_) {
    if (const auto remembered = state_->get_searchbox()) {
      searchbox_.coords = ScreenPoint{remembered->first, remembered->second};
    }
  }

  layout = std::make_unique<LayoutController>(*this, templates_dir_);

  if (options.window) {
    window = options.window;
  } else if (options.bind_window) {
    auto clk = clock_;
    window = std::make_shared<WindowController>(
        platform_.windows, [clk](double seconds) { clk->sleep(seconds); }, PROCESS_NAMES,
        options.require_window);
  }
  if (window) print_line("Window binding: " + window->describe());
}

UIController::~UIController() = default;

bool UIController::_check_tesseract() {
  if (injected_ocr_) {
    // An engine handed in (tests, the in-process engine) answers for itself.
    if (const auto version = ocr_engine_->version()) {
      print_line(fmt::format("Tesseract {} ready ({})", *version, ocr_engine_->describe()));
      return true;
    }
    print_line(fmt::format(
        "WARNING: Tesseract unavailable, OCR disabled. Install it or set 'tesseract_cmd' in "
        "config.json. ({} did not answer)",
        ocr_engine_->describe()));
    return false;
  }
  try {
    const SubprocessResult result = run_process({tesseract_cmd_, "--version"}, {}, 15.0, tesseract_environment());
    if (result.exit_code != 0) {
      print_line(fmt::format(
          "WARNING: Tesseract unavailable, OCR disabled. Install it or set 'tesseract_cmd' in "
          "config.json. ({} exited with status {})",
          tesseract_cmd_, result.exit_code));
      return false;
    }
    // "tesseract 5.3.0" on the first line, on standard output or (older
    // versions) standard error.
    const std::string& text = result.out.empty() ? result.err : result.out;
    std::string first = text.substr(0, text.find('\n'));
    std::string version = first;
    if (auto blank = first.find(' '); blank != std::string::npos) version = first.substr(blank + 1);
    while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
    print_line(fmt::format("Tesseract {} ready ({})", version, tesseract_cmd_));
    return true;
  } catch (const SubprocessError& e) {
    print_line(fmt::format(
        "WARNING: Tesseract unavailable, OCR disabled. Install it or set 'tesseract_cmd' in "
        "config.json. ({})",
        e.what()));
    return false;
  }
}

std::optional<cv::Mat> UIController::_load_template(const std::string& template_name) {
  const std::filesystem::path path = templates_dir_ / template_name;
  std::error_code ec;
  std::optional<std::filesystem::file_time_type> mtime;
  if (auto t = std::filesystem::last_write_time(path, ec); !ec) mtime = t;

  if (auto it = matching_.templates.find(path); it != matching_.templates.end() && mtime &&
                                            it->second.mtime == *mtime) {
    return it->second.image;
  }
  cv::Mat image = image_files::read(path, image_codec::Layout::Gray);
  if (!image.empty()) {
    if (mtime) matching_.templates[path] = CachedTemplate{*mtime, image};
    return image;
  }
  if (std::filesystem::exists(path, ec)) {
    print_line(fmt::format("Template {} could not be decoded: {}", template_name, path.string()));
  } else {
    print_line(fmt::format("Template {} not found: {}", template_name, path.string()));
  }
  return std::nullopt;
}

std::optional<ScreenCapture> UIController::capture(std::optional<ScreenRegion> region,
                                                   const std::string& label) {
  ScreenRegion target;
  if (window) {
    const std::optional<ScreenRegion> client = window->client_rect();
    if (!client) return std::nullopt;
    const std::optional<ScreenRegion> clamped = window->clamp_region(region.value_or(*client), label);
    if (!clamped) return std::nullopt;
    target = *clamped;
  } else if (region) {
    target = *region;
  } else {
    const platform::Size size = platform_.windows ? platform_.windows->primary_screen_size()
                                                  : platform::Size{};
    target = {0, 0, size.width, size.height};
  }
  if (target.width <= 0 || target.height <= 0 || !platform_.screen) return std::nullopt;

  const platform::RgbBytes bytes =
      platform_.screen->grab({target.left, target.top, target.right(), target.bottom()});
  if (bytes.width != target.width || bytes.height != target.height ||
      bytes.data.size() != static_cast<size_t>(target.width) * target.height * 3) {
    throw std::runtime_error(fmt::format("The screen grab of {} answered {}x{} pixels.",
                                         to_text(target), bytes.width, bytes.height));
  }
  cv::Mat image(target.height, target.width, CV_8UC3);
  std::copy(bytes.data.begin(), bytes.data.end(), image.data);
  return ScreenCapture{target, image};
}

std::vector<double> UIController::_scales_to_search() const {
  if (matching_.locked_scale) {
    const double locked = *matching_.locked_scale;
    return {locked, locked * LOCK_BELOW, locked * LOCK_ABOVE};
  }
  std::vector<double> scales;
  for (double factor : match_profile_.scale_search) scales.push_back(match_profile_.scale * factor);
  return scales;
}

std::optional<UIController::SingleMatch> UIController::_match_one(const cv::Mat& templ,
                                                                  const cv::Mat& screen_img,
                                                                  double scale) {
  const cv::Mat used = scaled_template(templ, scale);
  if (used.rows > screen_img.rows || used.cols > screen_img.cols) return std::nullopt;
  if (!has_contrast(used)) return std::nullopt;
  cv::Mat result;
  cv::matchTemplate(screen_img, used, result, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point where;
  cv::minMaxLoc(result, nullptr, &best, nullptr, &where);
  return SingleMatch{best, where, used.size()};
}

std::optional<UIController::SingleMatch> UIController::_match_pass(const cv::Mat& templ,
                                                                   const cv::Mat& screen_img,
                                                                   double scale,
                                                                   const std::string& /*mode*/) {
  return _match_one(templ, screen_img, scale);
}

cv::Mat UIController::_edges(const cv::Mat& img) {
  cv::Mat blurred;
  cv::GaussianBlur(img, blurred, cv::Size(3, 3), 0);
  cv::Mat edges;
  cv::Canny(blurred, edges, CANNY_LOW, CANNY_HIGH);
  return edges;
}

std::optional<MatchDetail> UIController::_match_detail(const std::string& template_name,
                                                       std::optional<ScreenRegion> region,
                                                       std::optional<std::vector<double>> scales) {
  const std::optional<cv::Mat> templ = _load_template(template_name);
  if (!templ) return std::nullopt;
  const std::optional<ScreenCapture> shot = capture(region, "match:" + template_name);
  if (!shot) return std::nullopt;

  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const std::vector<double> tried = scales ? *scales : _scales_to_search();

  struct Best {
    double score;
    cv::Point position;
    cv::Size size;
    double scale;
    const char* mode;
  };
  std::optional<Best> best;

  for (double scale : tried) {
    const auto got = _match_pass(*templ, gray, scale, "gray");
    if (got && (!best || got->score > best->score)) {
      best = Best{got->score, got->position, got->size, scale, "gray"};
    }
    if (best && best->score >= EARLY_EXIT_SCORE) break;
  }

  if (best && best->score >= SCALE_LOCK_SCORE && !matching_.locked_scale) {
    matching_.locked_scale = best->scale;
    print_line(fmt::format(
        "UI scale locked at {:.2f} (from {} {:.2f}); matching will search only around it.",
        best->scale, template_name, best->score));
  }

  if (!best || best->score < match_profile_.edge_fallback_below) {
    const cv::Mat templ_edges = _edges(*templ);
    const cv::Mat screen_edges = _edges(gray);
    for (double scale : tried) {
      const auto got = _match_pass(templ_edges, screen_edges, scale, "edge");
      if (got && (!best || got->score > best->score)) {
        best = Best{got->score, got->position, got->size, scale, "edge"};
      }
    }
  }

  if (!best) {
    if (!has_contrast(*templ)) {
      print_line(fmt::format("Template {} is one flat colour and cannot be matched; skipping.",
                             template_name));
    } else {
      print_line(fmt::format("Template {} is larger than the search area; skipping.", template_name));
    }
    return std::nullopt;
  }

  const ScreenRegion box{best->position.x + shot->region.left, best->position.y + shot->region.top,
                         best->size.width, best->size.height};
  return MatchDetail{best->score, center_of(box), box, best->scale, best->mode};
}

std::vector<MatchHit> UIController::find_all_elements(const std::string& template_name,
                                                      double confidence,
                                                      std::optional<ScreenRegion> region,
                                                      int min_separation) {
  const std::optional<cv::Mat> templ = _load_template(template_name);
  if (!templ) return {};
  const std::optional<ScreenCapture> shot = capture(region, "matchall:" + template_name);
  if (!shot) return {};
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const double threshold = confidence_for(template_name, confidence);

  std::vector<MatchHit> hits;
  for (double scale : _scales_to_search()) {
    const cv::Mat used = scaled_template(*templ, scale);
    if (used.rows > gray.rows || used.cols > gray.cols) continue;
    // A flat template would put a hit on every placement.
    if (!has_contrast(used)) continue;
    cv::Mat result;
    cv::matchTemplate(gray, used, result, cv::TM_CCOEFF_NORMED);
    for (int y = 0; y < result.rows; ++y) {
      const float* row = result.ptr<float>(y);
      for (int x = 0; x < result.cols; ++x) {
        const double score = row[x];
        if (score < threshold) continue;
        const ScreenRegion box{shot->region.left + x, shot->region.top + y, used.cols, used.rows};
        hits.push_back({score, center_of(box), box});
      }
    }
  }

  const std::vector<MatchHit> kept = _keep_separated(std::move(hits), min_separation);
  if (!kept.empty()) {
    std::string centres;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) centres += ", ";
      centres += to_text(kept[i].center);
    }
    print_line(fmt::format("DEBUG: {} -> {} match(es) at [{}]", template_name, kept.size(), centres));
  }
  return kept;
}

std::vector<MatchHit> UIController::_keep_separated(std::vector<MatchHit> hits, int min_separation) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const MatchHit& a, const MatchHit& b) { return a.score > b.score; });
  std::vector<MatchHit> kept;
  for (const MatchHit& hit : hits) {
    const bool near_kept = std::any_of(kept.begin(), kept.end(), [&](const MatchHit& k) {
      return std::abs(k.center.x - hit.center.x) < min_separation &&
             std::abs(k.center.y - hit.center.y) < min_separation;
    });
    if (!near_kept) kept.push_back(hit);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const MatchHit& a, const MatchHit& b) { return a.center.y < b.center.y; });
  return kept;
}

double UIController::confidence_for(const std::string& template_name, double fallback) const {
  return match_profile_.threshold_for(template_name).value_or(fallback);
}

std::pair<double, std::optional<ScreenPoint>> UIController::_match(const std::string& template_name,
                                                                   std::optional<ScreenRegion> region) {
  const std::optional<MatchDetail> detail = _match_detail(template_name, region);
  if (!detail) return {0.0, std::nullopt};
  return {detail->score, detail->center};
}

double UIController::match_score(const std::string& template_name, std::optional<ScreenRegion> region) {
  return _match(template_name, region).first;
}

std::optional<ScreenRegion> UIController::find_element_box(const std::string& template_name,
                                                           double confidence,
                                                           std::optional<ScreenRegion> region,
                                                           bool debug_dump) {
  const double threshold = confidence_for(template_name, confidence);
  const std::optional<MatchDetail> detail = _match_detail(template_name, region);
  if (!detail) return std::nullopt;
  if (detail->score < threshold) {
    if (debug_dump) {
      print_line(fmt::format("DEBUG: {} box match {:.2f} < {}", template_name, detail->score,
                             format_threshold(threshold)));
    }
    return std::nullopt;
  }
  return detail->box;
}

std::optional<ScreenPoint> UIController::find_element(const std::string& template_name,
                                                      double confidence,
                                                      std::optional<ScreenRegion> region,
                                                      bool debug_dump) {
  const double threshold = confidence_for(template_name, confidence);
  const std::optional<MatchDetail> detail = _match_detail(template_name, region);
  if (!detail) return std::nullopt;
  if (detail->score >= threshold) return detail->center;
  if (!debug_dump) return std::nullopt;

  std::optional<std::string> saved;
  // Without a bound game window a fresh capture could be the user's whole
  // desktop; such a picture is never kept.
  const bool game_bound = window && window->find_window() != 0;
  const double now = clock_->monotonic();
  auto last = matching_.last_dump.find(template_name);
  const bool due = last == matching_.last_dump.end() || now - last->second > MATCH_DUMP_SPACING;
  if (game_bound && due) {
    matching_.last_dump[template_name] = now;
    if (const std::optional<ScreenCapture> shot = capture(region, "debug")) {
      saved = _save_diag("failed_match_" + stem_of(template_name), shot->image, MATCH_DUMP_KEEP);
    }
  }
  std::string line = fmt::format("DEBUG: Failed to match {} (best {:.2f}).", template_name, detail->score);
  if (saved) line += " Saved data/_diag/" + *saved;
  print_line(line);
  return std::nullopt;
}

std::filesystem::path UIController::diag_dir() const {
  return (templates_dir_.empty() ? std::filesystem::path("data") : templates_dir_) / "_diag";
}

std::optional<std::string> UIController::_save_diag(const std::string& prefix, const RgbImage& rgb,
                                                    int keep) {
  try {
    const std::filesystem::path folder = diag_dir();
    std::filesystem::create_directories(folder);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (belongs_to_prefix(name, prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const long surplus = std::max<long>(0, static_cast<long>(names.size()) - keep + 1);
    for (long i = 0; i < surplus; ++i) std::filesystem::remove(folder / names[i]);

    const std::string name = prefix + format_local_time(clock_->now(), "_%Y%m%d_%H%M%S.png");
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    if (!image_files::write_png(folder / name, bgr)) return std::nullopt;
    return name;
  } catch (const std::exception&) {
    // A diagnostic picture is never worth failing the caller for.
    return std::nullopt;
  }
}

bool UIController::click_element(const std::string& template_name, double confidence, bool debug_dump) {
  const std::optional<ScreenPoint> coords = find_element(template_name, confidence, std::nullopt, debug_dump);
  if (!coords) {
    print_line("Could not find " + template_name);
    return false;
  }
  print_line(fmt::format("Clicking {} at {}", template_name, to_text(*coords)));
  return safe_click(coords->x, coords->y, 1, 0.15, 0.3, template_name);
}

}  // namespace coinwick
