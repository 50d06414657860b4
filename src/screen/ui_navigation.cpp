// UIController: the trading post's tabs and their slots, whether it is open,
// opening it and switching tabs, the search box (locating, typing, clearing,
// reading back, searching), the loading ring with the recovery of a stuck
// list, and the delivery box.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/errors.h"
#include "common/json_io.h"
#include "common/pyval.h"
#include "common/text.h"
#include "platform/platform.h"
#include "screen/layout_controller.h"
#include "screen/text_fold.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"
#include "state/state_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

// Half the probe box (240 x 150) about a tab slot.
constexpr int TAB_PROBE_HALF_W = 120;
constexpr int TAB_PROBE_HALF_H = 75;
constexpr double TP_EARLY_STOP_SCORE = 0.95;
constexpr double PARK_PAUSE = 0.15;
constexpr double FOCUS_FAIL_WAIT = 3.0;
constexpr double PRESS_FAIL_WAIT = 2.0;
// Half the search region about the search box's expected centre.
constexpr int SEARCHBOX_NEAR_HALF_W = 260;
constexpr int SEARCHBOX_NEAR_HALF_H = 70;
// After a recovery Escape: how long the screen is given to show that the
// game took it, and the grey-level difference that counts as a change.
constexpr double ESCAPE_CHANGE_WAIT = 20.0;
constexpr int ESCAPE_CHANGE_LEVEL = 40;
// The least score of the Home tab that, found at another scale than the
// locked one, shows that the interface size changed.
constexpr double TAB_SIZE_CHECK_SCORE = 0.9;
// Scales this share apart are one size: the locked search covers them.
constexpr double SAME_SCALE_SHARE = 0.03;

ScreenRegion probe_box(const ScreenPoint& p) {
  return {p.x - TAB_PROBE_HALF_W, p.y - TAB_PROBE_HALF_H, 2 * TAB_PROBE_HALF_W, 2 * TAB_PROBE_HALF_H};
}

int round_even(double v) { return static_cast<int>(pyval::round_half_even_int(v)); }

// The four slots from the two ends of the tab bar: equal steps, one height.
std::map<std::string, ScreenPoint> slots_from_ends(const std::array<ScreenPoint, 2>& ends) {
  const auto& tabs = TABS;
  const double step = static_cast<double>(ends[1].x - ends[0].x) / static_cast<double>(tabs.size() - 1);
  const int y = round_even((ends[0].y + ends[1].y) / 2.0);
  std::map<std::string, ScreenPoint> slots;
  for (size_t i = 0; i < tabs.size(); ++i) {
    slots[tabs[i]] = ScreenPoint{round_even(ends[0].x + static_cast<double>(i) * step), y};
  }
  return slots;
}

std::optional<int> whole_number(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  const auto n = v.get<int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int>(n);
}

// The stored "tab_ends" for this window key; any other shape counts as absent.
std::optional<std::array<ScreenPoint, 2>> stored_ends(const Json& stored,
                                                      const std::optional<std::array<int, 4>>& key) {
  if (!stored.is_object()) return std::nullopt;
  const auto ends = stored.find("ends");
  if (ends == stored.end() || !ends->is_array() || ends->size() != 2) return std::nullopt;
  std::optional<std::array<int, 4>> window;
  if (const auto w = stored.find("window"); w != stored.end() && !w->is_null()) {
    if (!w->is_array() || w->size() != 4) return std::nullopt;
    std::array<int, 4> rect{};
    for (size_t i = 0; i < 4; ++i) {
      const auto n = whole_number((*w)[i]);
      if (!n) return std::nullopt;
      rect[i] = *n;
    }
    window = rect;
  }
  if (window != key) return std::nullopt;
  std::array<ScreenPoint, 2> out;
  for (size_t i = 0; i < 2; ++i) {
    const Json& p = (*ends)[i];
    if (!p.is_array() || p.size() != 2) return std::nullopt;
    const auto x = whole_number(p[0]);
    const auto y = whole_number(p[1]);
    if (!x || !y) return std::nullopt;
    out[i] = {*x, *y};
  }
  return out;
}

int count_bright(const RgbImage& img, int level) {
  int count = 0;
  for (int y = 0; y < img.rows; ++y) {
    const cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
    for (int x = 0; x < img.cols; ++x) {
      if (std::max({row[x][0], row[x][1], row[x][2]}) > level) ++count;
    }
  }
  return count;
}

std::string upper_key(const std::string& key) { return text::upper_ascii(key); }

std::string compact(const std::string& text) {
  std::string out = normalize(text);
  std::erase(out, ' ');
  return out;
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// =====================================================================
// Tabs and mouse parking
// =====================================================================

std::string UIController::_active_variant(const std::string& tab_name) {
  std::string stem = tab_name;
  std::string ext;
  if (const auto dot = tab_name.rfind('.'); dot != std::string::npos) {
    // As for file names: a leading run of dots is part of the stem.
    const bool named_before = tab_name.find_first_not_of('.') < dot;
    if (named_before) {
      stem = tab_name.substr(0, dot);
      ext = tab_name.substr(dot);
    }
  }
  if (ext.empty()) ext = ".png";
  return stem + "c" + ext;
}

bool UIController::is_tab_active(const std::string& tab_name, double confidence) {
  const std::string active = _active_variant(tab_name);
  const double threshold = confidence_for(active, confidence);
  const std::optional<ScreenPoint> slot = tab_slot(tab_name);
  std::optional<ScreenRegion> region;
  if (slot) region = probe_box(*slot);
  const double active_score = match_score(active, region);
  const double inactive_score = match_score(tab_name, region);
  const bool is_active = slot ? (active_score >= TAB_ACTIVE_FLOOR && active_score >= inactive_score + TAB_ACTIVE_MARGIN)
                              : (active_score >= threshold && active_score > inactive_score);
  print_line(fmt::format("DEBUG: {} active={:.2f} inactive={:.2f} -> {}", tab_name, active_score, inactive_score,
                         is_active ? "ACTIVE" : "inactive"));
  return is_active;
}

std::optional<std::string> UIController::detect_active_tab(double confidence) {
  std::string best;
  double best_score = 0.0;
  for (const char* tab : TABS) {
    const double score = match_score(_active_variant(tab));
    if (best.empty() || score > best_score) {
      best = tab;
      best_score = score;
    }
  }
  const double threshold = confidence_for(_active_variant(best), confidence);
  if (best_score < threshold) {
    print_line(fmt::format("DEBUG: no tab matched above {} (best {} {:.2f})", pyval::float_text(threshold), best,
                           best_score));
    return std::nullopt;
  }
  print_line(fmt::format("DEBUG: active tab is {} ({:.2f})", best, best_score));
  return best;
}

bool UIController::park_mouse() {
  const std::optional<ScreenPoint> home = tab_slot("home.png");
  if (!home) return false;
  const int px = home->x + MOUSE_PARK.first;
  const int py = home->y + MOUSE_PARK.second;
  if (window) {
    if (!window->is_foreground()) return false;
    if (!window->contains_point(px, py)) return false;
  }
  if (const auto at = input->position();
      at && std::abs(at->x - px) <= MOUSE_PARK_NEAR && std::abs(at->y - py) <= MOUSE_PARK_NEAR) {
    return true;
  }
  input->moveTo(px, py);
  _pause(PARK_PAUSE);
  return true;
}

// =====================================================================
// Tab slots and their memory
// =====================================================================

std::optional<ScreenPoint> UIController::tab_slot(const std::string& tab_name, double confidence) {
  if (std::find(TABS.begin(), TABS.end(), tab_name) == TABS.end()) return std::nullopt;
  if (!tabs_.slots.empty() && _window_moved()) {
    print_line("The game window moved or changed size; finding the trading post again.");
    _forget_tp_layout();
    searchbox_.coords.reset();
  }
  // The panel can be dragged inside the same window: slots found from ends
  // on screen are used only while one end still shows where it was.
  if (!tabs_.slots.empty() && tabs_.ends && !_ends_confirmed(*tabs_.ends)) {
    print_line("The trading post's tabs are no longer where they were; finding them again.");
    _forget_tp_layout();
    searchbox_.coords.reset();
    tabs_.ends.reset();
  }
  const auto held = [&]() -> std::optional<ScreenPoint> {
    const auto it = tabs_.slots.find(tab_name);
    if (it == tabs_.slots.end()) return std::nullopt;
    return it->second;
  };
  if (!tabs_.slots.empty()) return held();
  if (_restore_tab_slots()) return held();
  if (tabs_.search_failed_at && clock_->monotonic() - *tabs_.search_failed_at < TAB_SEARCH_RETRY) {
    return std::nullopt;
  }

  std::array<ScreenPoint, 2> ends;
  const std::array<std::string, 2> end_names{TABS.front(), TABS.back()};
  for (size_t i = 0; i < 2; ++i) {
    std::optional<MatchDetail> kept = _match_detail(end_names[i]);
    // The active look replaces the normal one only when strictly better.
    if (auto active = _match_detail(_active_variant(end_names[i])); active && (!kept || active->score > kept->score)) {
      kept = active;
    }
    if (!kept || kept->score < confidence) {
      tabs_.search_failed_at = clock_->monotonic();
      _check_interface_size();
      return std::nullopt;
    }
    ends[i] = kept->center;
  }
  if (ends[1].x <= ends[0].x) {
    tabs_.search_failed_at = clock_->monotonic();
    return std::nullopt;
  }
  tabs_.slots = slots_from_ends(ends);
  _remember_tab_slots(ends);
  // The rectangle the slots belong to: a move before the first lookup from
  // memory must still be noticed.
  tabs_.window = _window_key();
  return held();
}

void UIController::invalidate_tab_slots() {
  tabs_.slots.clear();
  tabs_.search_failed_at.reset();
}

void UIController::set_home_tab(const ScreenPoint& centre) { tabs_.slots = {{TABS.front(), centre}}; }

bool UIController::_window_moved() {
  const std::optional<std::array<int, 4>> key = _window_key();
  if (!key) return false;
  const std::optional<std::array<int, 4>> seen = tabs_.window;
  tabs_.window = key;
  return seen && *seen != *key;
}

std::optional<std::array<int, 4>> UIController::_window_key() const {
  if (!window) return std::nullopt;
  try {
    const std::optional<ScreenRegion> rect = window->client_rect();
    if (!rect || rect->width <= 0 || rect->height <= 0) return std::nullopt;
    return std::array<int, 4>{rect->left, rect->top, rect->width, rect->height};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void UIController::_remember_tab_slots(const std::array<ScreenPoint, 2>& ends) {
  tabs_.ends = ends;
  if (!state_) return;
  try {
    Json value = Json::object();
    if (const auto key = _window_key()) {
      value["window"] = Json::array({(*key)[0], (*key)[1], (*key)[2], (*key)[3]});
    } else {
      value["window"] = nullptr;
    }
    value["ends"] = Json::array({Json::array({ends[0].x, ends[0].y}), Json::array({ends[1].x, ends[1].y})});
    state_->set("tab_ends", std::move(value));
  } catch (const std::exception&) {
    // The slots in memory stay in use; the next start searches again.
  }
}

bool UIController::_ends_confirmed(const std::array<ScreenPoint, 2>& ends) {
  return _tab_seen_at(TABS.front(), ends[0], TAB_RESTORE_PIXELS) ||
         _tab_seen_at(TABS.back(), ends[1], TAB_RESTORE_PIXELS);
}

bool UIController::_tab_seen_at(const std::string& tab_name, const ScreenPoint& at, int pixels) {
  for (const std::string& templ : {tab_name, _active_variant(tab_name)}) {
    const std::optional<MatchDetail> m = _match_detail(templ, probe_box(at));
    if (m && m->score >= TAB_RESTORE_SCORE && std::abs(m->center.x - at.x) <= pixels &&
        std::abs(m->center.y - at.y) <= pixels) {
      return true;
    }
  }
  return false;
}

bool UIController::_restore_tab_slots() {
  std::optional<std::array<ScreenPoint, 2>> saved = tabs_.ends;
  if (!saved && state_) saved = stored_ends(state_->get("tab_ends"), _window_key());
  if (!saved || !_ends_confirmed(*saved)) return false;
  tabs_.slots = slots_from_ends(*saved);
  tabs_.ends = saved;
  tabs_.window = _window_key();
  return true;
}

// =====================================================================
// Trading-post open state_
// =====================================================================

std::vector<std::pair<std::string, double>> UIController::_tp_fast_scores(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, double>> scores;
  const std::optional<ScreenCapture> shot = capture(std::nullopt, "tp_check");
  if (!shot) return scores;
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const double scale = _tp_scale();
  for (const std::string& name : names) {
    const std::optional<cv::Mat> templ = _load_template(name);
    if (!templ) continue;
    const std::optional<SingleMatch> m = _match_pass(*templ, gray, scale, "gray");
    const double score = m ? m->score : 0.0;
    scores.emplace_back(name, score);
    if (score >= TP_EARLY_STOP_SCORE) break;
  }
  return scores;
}

namespace {

// The two end tabs, each as drawn idle and active (`active` gives the latter's
// template name).
std::vector<std::string> end_tab_names(std::string (*active)(const std::string&)) {
  const std::string home = TABS.front();
  const std::string mytrans = TABS.back();
  return {home, active(home), mytrans, active(mytrans)};
}

}  // namespace

bool UIController::_tp_tabs_visible() {
  for (const auto& [name, score] : _tp_fast_scores(end_tab_names(&_active_variant))) {
    if (score >= TP_TABS_FAST_SCORE) return true;
  }
  return false;
}

double UIController::_tp_scale() const {
  return matching_.locked_scale && *matching_.locked_scale != 0.0 ? *matching_.locked_scale : match_profile_.scale;
}

bool UIController::_tp_tab_bar_cut() {
  const std::optional<ScreenCapture> shot = capture(std::nullopt, "tp_check");
  if (!shot) return false;
  cv::Mat gray;
  cv::cvtColor(shot->image, gray, cv::COLOR_RGB2GRAY);
  const double scale = _tp_scale();
  const int width = gray.cols;
  const int height = gray.rows;
  // On screen a tab is as large as its template at the scale; a band along
  // an edge a pixel narrower than that holds only placements with some of
  // the tab beyond the edge.
  const auto shown = [scale](int pixels) {
    return std::max(1, static_cast<int>(pyval::round_half_even_int(pixels * scale)));
  };
  for (const std::string& name : end_tab_names(&_active_variant)) {
    const std::optional<cv::Mat> templ = _load_template(name);
    if (!templ) continue;
    const int w = templ->cols;
    const int h = templ->rows;
    const int band_h = std::min(height, shown(h) - 1);
    const int band_w = std::min(width, shown(w) - 1);
    // The half of the tab away from each edge, and the band along it.
    const std::array<std::pair<cv::Rect, cv::Rect>, 4> sides{{
        {cv::Rect(0, h / 2, w, h - h / 2), cv::Rect(0, 0, width, band_h)},
        {cv::Rect(0, 0, w, h / 2), cv::Rect(0, height - band_h, width, band_h)},
        {cv::Rect(w / 2, 0, w - w / 2, h), cv::Rect(0, 0, band_w, height)},
        {cv::Rect(0, 0, w / 2, h), cv::Rect(width - band_w, 0, band_w, height)},
    }};
    for (const auto& [half, band] : sides) {
      // A half too thin to hold a row of the tab says nothing.
      if (half.empty()) continue;
      const std::optional<SingleMatch> m = _match_pass((*templ)(half), gray(band), scale, "gray");
      if (m && m->score >= TP_TABS_FAST_SCORE) return true;
    }
  }
  return false;
}

UIController::TradingPostState UIController::_tp_state() {
  std::vector<std::string> names = end_tab_names(&_active_variant);
  names.emplace_back(TP_HEADER_TEMPLATE);
  double header = 0.0;
  for (const auto& [name, score] : _tp_fast_scores(names)) {
    if (name == TP_HEADER_TEMPLATE) {
      header = score;
    } else if (score >= TP_TABS_FAST_SCORE) {
      return {true, true};
    }
  }
  if (header >= TP_HEADER_SCORE) return {true, false};
  if (_load_template(TP_HEADER_TEMPLATE)) return {false, false};
  // Without a header template, an open trade dialog is the only sign left.
  if (any_dialog_state()) return {true, false};
  return {false, false};
}

bool UIController::is_trading_post_open() { return _tp_state().open; }

void UIController::_check_interface_size() {
  if (!matching_.locked_scale) return;
  const double locked = *matching_.locked_scale;
  std::vector<double> scales;
  for (double factor : match_profile_.scale_search) scales.push_back(match_profile_.scale * factor);
  std::optional<MatchDetail> best;
  for (const std::string& name : {std::string(TABS.front()), _active_variant(TABS.front())}) {
    const std::optional<MatchDetail> m = _match_detail(name, std::nullopt, scales);
    if (m && (!best || m->score > best->score)) best = m;
  }
  // The tabs are not on screen at any size, or still at the locked one:
  // the trading post is simply closed or covered.
  if (!best || best->score < TAB_SIZE_CHECK_SCORE || std::fabs(best->scale - locked) <= locked * SAME_SCALE_SHARE) {
    return;
  }
  if (const std::optional<std::string> problem = match_profile::interface_size_problem(best->scale)) {
    print_line(*problem);
    throw IncompatibleSetup(*problem);
  }
  print_line(fmt::format("The interface size changed (the tabs now match at {:.2f}); matching at the new size.",
                         best->scale));
  matching_.locked_scale = best->scale;
}

void UIController::_forget_tp_layout() {
  invalidate_tab_slots();
  layout->invalidate();
  dialog_.open.reset();
  dialog_.anchor.reset();
}

// =====================================================================
// Opening the trading post and switching tabs
// =====================================================================

bool UIController::wait_for_tp_tabs(std::optional<double> timeout) {
  const double deadline = clock_->monotonic() + timeout.value_or(TP_TABS_WAIT);
  while (clock_->monotonic() < deadline) {
    if (_tp_tabs_visible()) return true;
    input->sleep(TP_REOPEN_POLL);
  }
  return false;
}

bool UIController::ensure_trading_post_open(std::optional<double> patience) {
  return _watch_paused([&]() -> bool {
    const std::string key = interact_key();
    const std::string shown = upper_key(key);
    // A trading post dragged partly out of the game window reads closed,
    // and Interact pressed on it would go on for as long as the bot runs.
    const auto stop_if_cut = [&] {
      if (!_tp_tab_bar_cut()) return;
      const std::string problem =
          "The trading post is partly outside the game window (its tab bar is cut off at the window's edge): move "
          "the trading post fully into the game window and start the bot again.";
      print_line(problem);
      throw IncompatibleSetup(problem);
    };
    if (const TradingPostState tp = _tp_state(); tp.open) {
      if (tp.tabs_drawn) {
        reopen_.presses = 0;
        return true;
      }
      // A tab bar the window's edge cuts is drawn, and waiting will not
      // bring it into the window.
      stop_if_cut();
      print_line("Trading post window is up but its tabs are not drawn yet; waiting.");
      if (wait_for_tp_tabs()) {
        reopen_.presses = 0;
        _forget_tp_layout();
        return true;
      }
      if (is_trading_post_open()) {
        print_line("Trading post window stayed empty; continuing anyway.");
        return true;
      }
      // The window went away meanwhile: reopen it.
    } else {
      // Under a scale locked before the interface size changed, an open
      // trading post reads closed, and Interact would be pressed for ever.
      _check_interface_size();
      stop_if_cut();
    }

    _guard_error_popup(true);
    print_line(fmt::format(
        "TRADING POST CLOSED (map/instance change, disconnect or a stray key?). Reopening it with {} before "
        "anything else.",
        shown));
    const double wait = patience.value_or(TP_REOPEN_PATIENCE);
    const double deadline = clock_->monotonic() + wait;
    int presses = 0;
    while (clock_->monotonic() < deadline) {
      if (window && !window->is_foreground() && !window->focus()) {
        print_line(fmt::format("The game cannot be focused; waiting before pressing {}.", shown));
        input->sleep(FOCUS_FAIL_WAIT);
        continue;
      }
      _guard_error_popup(true);
      // A press may have brought the post up where it reads closed: the
      // next would land on it.
      stop_if_cut();
      ++presses;
      ++reopen_.presses;
      print_line(fmt::format("Pressing {} to reopen the trading post (try {}).", shown, presses));
      input->press(key);
      const double wait_until = std::min(deadline, clock_->monotonic() + TP_REOPEN_WAIT_PER_PRESS);
      while (clock_->monotonic() < wait_until) {
        input->sleep(TP_REOPEN_POLL);
        if (!is_trading_post_open()) continue;
        reopen_.presses = 0;
        _forget_tp_layout();
        if (wait_for_tp_tabs()) {
          print_line(fmt::format("Trading post reopened (after {} press(es)).", presses));
          return true;
        }
        print_line("Trading post reopened but its tabs did not appear.");
        return _tp_tabs_visible();
      }
      // Whatever keeps the trading post from coming up (a post that reads
      // closed while it shows, a character away from the trader), more
      // presses would only go on for as long as the bot runs.
      if (reopen_.presses >= TP_REOPEN_MAX_PRESSES) {
        const std::string problem = fmt::format(
            "Pressed {} {} times in a row without the trading post coming up; not pressing it again. Open the "
            "trading post at a Black Lion trader, fully inside the game window (and if the game's Interact key is "
            "not {}, set 'Interact key' in the settings), then start the bot again.",
            shown, reopen_.presses, shown);
        print_line(problem);
        throw IncompatibleSetup(problem);
      }
      input->sleep(PRESS_FAIL_WAIT);
    }
    const double shown_seconds = std::isfinite(wait) ? std::trunc(wait) : 0.0;
    print_line(fmt::format(
        "Trading post did not reopen within {}s. Is the character still next to a Black Lion trader (and the map "
        "finished loading)? If the game's Interact key is not {}, set 'Interact key' in the settings.",
        static_cast<long long>(std::clamp(shown_seconds, -1e15, 1e15)), shown));
    return false;
  });
}

bool UIController::switch_to_tab(const std::string& tab_name, int retries, double verify_delay) {
  if (is_tab_active(tab_name)) {
    print_line(fmt::format("Tab {} is already active.", tab_name));
    return true;
  }
  for (int attempt = 1; attempt <= retries; ++attempt) {
    print_line(fmt::format("Switching to tab: {} (attempt {}/{})", tab_name, attempt, retries));
    bool clicked = false;
    std::optional<ScreenPoint> slot = tab_slot(tab_name);
    // A slot in memory is clicked only where the tab still shows: a panel
    // moved since would take the click on another tab.
    if (slot && !_tab_seen_at(tab_name, *slot, TAB_SLOT_PIXELS)) {
      print_line(fmt::format("{} does not show at its remembered slot ({}, {}); finding the tabs again.", tab_name,
                             slot->x, slot->y));
      _forget_tp_layout();
      searchbox_.coords.reset();
      tabs_.ends.reset();
      tabs_.search_failed_at.reset();
      slot = tab_slot(tab_name);
      if (slot && !_tab_seen_at(tab_name, *slot, TAB_SLOT_PIXELS)) slot.reset();
    }
    if (slot) {
      print_line(fmt::format("Clicking {} at its tab-bar slot ({}, {})", tab_name, slot->x, slot->y));
      clicked = safe_click(slot->x, slot->y, 1, 0.15, 0.3, tab_name);
    } else {
      clicked = click_element(tab_name);
    }
    if (!clicked) {
      if (is_tab_active(tab_name)) return true;
      continue;
    }
    _pause(verify_delay);
    if (is_tab_active(tab_name)) {
      print_line(fmt::format("Confirmed {} is now active.", tab_name));
      return true;
    }
    print_line(fmt::format("Click registered but {} is still not active.", tab_name));
  }
  print_line(fmt::format("Failed to switch to {} after {} attempts.", tab_name, retries));
  return false;
}

// =====================================================================
// Locating the search box
// =====================================================================

std::optional<ScreenPoint> UIController::locate_searchbox(const std::string& template_name, double confidence,
                                                          bool force) {
  const std::optional<ScreenPoint> slot = tab_slot("home.png");
  std::optional<std::pair<int, int>> offset;
  if (state_) offset = state_->get_searchbox_offset();

  if (!force) {
    std::optional<ScreenRegion> region;
    if (slot && offset) {
      const int ex = slot->x + offset->first;
      const int ey = slot->y + offset->second;
      region = ScreenRegion{ex - SEARCHBOX_NEAR_HALF_W, ey - SEARCHBOX_NEAR_HALF_H, 2 * SEARCHBOX_NEAR_HALF_W,
                            2 * SEARCHBOX_NEAR_HALF_H};
    }
    if (const std::optional<ScreenPoint> found = find_element(template_name, confidence, region, false)) {
      searchbox_.coords = *found;
      if (state_) {
        state_->remember_searchbox({found->x, found->y});
        if (slot) {
          state_->remember_searchbox_offset(
              {static_cast<double>(found->x - slot->x), static_cast<double>(found->y - slot->y)});
        }
      }
      print_line(fmt::format("Cached search box position at ({}, {})", found->x, found->y));
      return found;
    }
  }
  if (slot && offset) {
    const ScreenPoint derived{slot->x + offset->first, slot->y + offset->second};
    print_line(fmt::format("searchbox.png not usable ({}); using the tab-relative position ({}, {})",
                           force ? "re-locating" : "text is in it", derived.x, derived.y));
    searchbox_.coords = derived;
    return derived;
  }
  if (state_) {
    if (const auto saved = state_->get_searchbox()) {
      print_line(fmt::format("searchbox.png not visible (likely has text in it); using saved ({}, {})", saved->first,
                             saved->second));
      searchbox_.coords = ScreenPoint{saved->first, saved->second};
      return searchbox_.coords;
    }
  }
  return std::nullopt;
}

// =====================================================================
// Typing into the search box
// =====================================================================

bool UIController::_send_scancode(std::uint16_t code, bool shift) {
  // Through the input layer's scan-code press: the guards run first and a
  // held Shift is released at a stop.
  try {
    return input->press_scancode(code, shift);
  } catch (const std::system_error& e) {
    print_line(fmt::format("Could not send scan code {}: {}", code, e.what()));
    return false;
  }
}

// =====================================================================
// Clearing and reading the search box
// =====================================================================

std::optional<int> UIController::_searchbox_text_pixels() {
  const std::optional<ScreenRegion> strip = _searchbox_region();
  if (!strip) return std::nullopt;
  const std::optional<ScreenCapture> shot = capture(*strip, "searchbox-inside");
  if (!shot) return std::nullopt;
  return count_bright(shot->image, SEARCHBOX_TEXT_LEVEL);
}

std::optional<int> UIController::_searchbox_min_bright(std::optional<int> start) {
  std::optional<int> low = start;
  const double deadline = clock_->monotonic() + SEARCHBOX_BLINK_WATCH;
  while (clock_->monotonic() < deadline) {
    input->sleep(0.1);
    const std::optional<int> count = _searchbox_text_pixels();
    if (!count) continue;
    low = low ? std::min(*low, *count) : *count;
    if (*low <= SEARCHBOX_EMPTY_MAX_PIXELS) break;
  }
  return low;
}

std::string UIController::_searchbox_leftover() {
  park_mouse();
  const std::optional<int> bright = _searchbox_text_pixels();
  if (bright && *bright < SEARCHBOX_TEXT_MIN_PIXELS) {
    if (*bright <= SEARCHBOX_EMPTY_MAX_PIXELS) return "";
    const std::optional<int> low = _searchbox_min_bright(bright);
    if (!low || *low <= SEARCHBOX_EMPTY_MAX_PIXELS) return "";
    return fmt::format("(a character or two: {} bright pixels that do not blink)", *low);
  }
  std::string text;
  for (const std::string& word : split_words(read_searchbox_text())) {
    if (std::find(SEARCHBOX_NOISE.begin(), SEARCHBOX_NOISE.end(), word) != SEARCHBOX_NOISE.end()) continue;
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (bright) return text.empty() ? fmt::format("({} bright pixels)", *bright) : text;
  return without_spaces(text).size() >= 3 ? text : "";
}

std::string UIController::read_searchbox_text() {
  if (!searchbox_.coords) return "";
  const ScreenRegion band{searchbox_.coords->x - SEARCHBOX_READ_PAD.first, searchbox_.coords->y - SEARCHBOX_READ_PAD.second,
                          2 * SEARCHBOX_READ_PAD.first, 2 * SEARCHBOX_READ_PAD.second};
  const std::optional<ScreenCapture> shot = capture(band, "searchbox-text");
  if (!shot) return "";
  std::string best;
  for (const char* variant : {"fixed_inv", "otsu_inv", "gray"}) {
    std::string joined;
    for (const OcrLine& line : read_text_lines(shot->region, shot->image, variant)) {
      if (!joined.empty()) joined += ' ';
      joined += line.text;
    }
    std::string folded = normalize(joined);
    if (text::to_u32(folded).size() > text::to_u32(best).size()) best = std::move(folded);
  }
  return best;
}

bool UIController::clear_searchbox(std::optional<ScreenPoint> coords) {
  if (!coords) coords = locate_searchbox();
  if (!coords) return false;
  const int x = coords->x;
  const int y = coords->y;
  if (!safe_click(x, y, 1, 0.15, 0.3, "searchbox")) return false;
  _pause(0.6);
  const ScreenRegion inside{x + SEARCHBOX_INSIDE[0], y + SEARCHBOX_INSIDE[1], SEARCHBOX_INSIDE[2],
                            SEARCHBOX_INSIDE[3]};
  if (!field_has_focus(inside)) {
    print_line(
        "REFUSED clearing the search box: no caret blinks in it after clicking, so it does not have keyboard focus; "
        "no key sent." +
        _mumble_focus_note());
    return false;
  }
  safe_click(x, y, 3, 0.15, 0.3, "searchbox-select");
  _pause(0.4);
  input->press("backspace");
  _pause(0.3);
  std::string leftover = _searchbox_leftover();
  for (int passes = 0; !leftover.empty() && passes < 3; ++passes) {
    print_line(fmt::format("The search box still holds '{}'; deleting it.", leftover));
    if (!safe_click(x + SEARCHBOX_END_DX, y, 1, 0.15, 0.3, "searchbox-end")) return false;
    _pause(0.3);
    if (!field_has_focus(inside)) {
      print_line("REFUSED deleting from the search box: no caret blinks in it; no key sent." + _mumble_focus_note());
      return false;
    }
    input->press_extended("end");
    _pause(0.05);
    const int length = static_cast<int>(text::to_u32(leftover).size());
    const int presses = std::min(70, std::max(length, 20) + 10);
    for (int i = 0; i < presses; ++i) {
      input->press("backspace");
      _pause(0.02);
    }
    _pause(0.3);
    const std::string before = leftover;
    leftover = _searchbox_leftover();
    if (!leftover.empty() && leftover == before && leftover.front() == '(') {
      print_line(fmt::format(
          "The search box's {} did not change through a full delete, so they are not text; the box is empty.",
          leftover.substr(1, leftover.size() - 2)));
      const double now = clock_->now();
      if (now - searchbox_.last_dump.value_or(0.0) > 600.0) {
        searchbox_.last_dump = now;
        _dump_panel("searchbox_static");
      }
      leftover.clear();
    }
  }
  if (!leftover.empty()) {
    print_line(fmt::format("Could not empty the search box (reads '{}').", leftover));
    _dump_panel("searchbox_full");
    return false;
  }
  return true;
}

void UIController::discard_stray_typing() {
  print_line("Typing did not land in the search box; clearing it before retrying.");
  input->hotkey({"ctrl", "a"});
  input->press("backspace");
  _pause(0.3);
}

// =====================================================================
// Searching for an item by name
// =====================================================================

bool UIController::type_and_search(const std::string& template_name, const std::string& text, double confidence,
                                   bool verify, int attempts) {
  const std::vector<std::string> candidates = search_query_candidates(text);
  if (candidates.empty()) {
    print_line(fmt::format("'{}' has no typeable characters; cannot search for it.", text));
    return false;
  }
  const std::string& query = candidates.front();
  bool landed = false;
  for (int attempt = 1; attempt <= attempts && !landed; ++attempt) {
    const std::optional<ScreenPoint> coords = locate_searchbox(template_name, confidence, attempt > 1);
    if (!coords) {
      print_line(fmt::format("Could not find {} to type into", template_name));
      return false;
    }
    print_line(fmt::format("Typing '{}' into search box at ({}, {}) (attempt {}/{})", query, coords->x, coords->y,
                           attempt, attempts));
    if (!clear_searchbox(coords)) {
      searchbox_.coords.reset();
      if (list_stuck_loading()) {
        recover_stuck_list();
        return false;
      }
      continue;
    }
    if (!type_into_searchbox(query)) {
      searchbox_.coords.reset();
      continue;
    }
    _pause(0.5);
    if (_searchbox_text_landed()) {
      landed = true;
      break;
    }
    const std::string typed = read_searchbox_text();
    // With the strip measurable, too few bright pixels mean the keys went
    // elsewhere whatever the OCR read; only an unmeasurable strip asks it.
    if (!_searchbox_text_pixels() && (_searchbox_holds(query, typed, true) || _searchbox_fuzzy_holds(query, typed))) {
      landed = true;
      break;
    }
    print_line(fmt::format(
        "No typed text in the search box (it reads '{}'); the keystrokes for '{}' went elsewhere.", typed, query));
    discard_stray_typing();
    searchbox_.coords.reset();
  }
  if (!landed) {
    print_line(fmt::format("Could not get '{}' into the search box; not searching.", query));
    return false;
  }
  _pause(0.4);
  input->press("enter");
  _pause(2.0);
  if (!verify || candidates.size() < 2) return true;
  if (_search_returned_rows()) return true;
  const std::string& alt = candidates[1];
  print_line(fmt::format("No results for '{}'; retrying with '{}'.", query, alt));
  if (clear_searchbox() && type_into_searchbox(alt)) {
    _pause(0.5);
    if (_searchbox_text_landed()) {
      input->press("enter");
      _pause(2.0);
    } else {
      discard_stray_typing();
    }
  }
  return true;
}

bool UIController::_searchbox_text_landed() {
  const std::optional<int> count = _searchbox_text_pixels();
  return count && *count >= SEARCHBOX_TEXT_MIN_PIXELS;
}

bool UIController::_searchbox_holds(const std::string& query, const std::string& typed, bool box_was_empty) {
  const std::string q = compact(query);
  const std::string t = without_spaces(typed);
  if (q.empty() || t.empty()) return false;
  const std::string head = q.substr(0, 10);
  const size_t at = t.find(head);
  if (box_was_empty && (at != std::string::npos || t.find(q.substr(q.size() > 10 ? q.size() - 10 : 0)) != std::string::npos)) {
    return true;
  }
  if (at != std::string::npos) return at <= 2;
  // A long name of which the box shows only a part, its end included.
  return q.size() > 18 && q.find(t.substr(0, 8)) != std::string::npos &&
         t.find(q.substr(q.size() - 8)) != std::string::npos;
}

bool UIController::_searchbox_fuzzy_holds(const std::string& query, const std::optional<std::string>& typed) {
  const std::string q = compact(query);
  const std::string t = without_spaces(typed.value_or(""));
  if (q.size() < 3 || t.size() < 3) return false;
  double best = 0.0;
  for (size_t s = 0; s < std::min<size_t>(4, t.size()); ++s) {
    best = std::max(best, text::similarity_ratio(q, t.substr(s, q.size())));
  }
  return best >= SEARCHBOX_FUZZY_RATIO;
}

bool UIController::_search_returned_rows(int min_chars, std::optional<ScreenRegion> region) {
  if (!region) {
    // Without a calibrated list nothing can be checked: count it as rows, so
    // no second form is searched blind.
    if (!state_) return true;
    region = layout->resolve_region("results_list", true);
    if (!region) return true;
  }
  for (const OcrLine& line : _read_list_lines(*region)) {
    if (static_cast<int>(normalize(line.text).size()) >= min_chars) return true;
  }
  return false;
}

// =====================================================================
// Loading ring and stuck-list recovery
// =====================================================================

bool UIController::_ring_in_square(const RgbImage& square) {
  const int s = LOADING_RING_SEARCH;
  if (square.rows < 2 * s || square.cols < 2 * s) return false;
  std::vector<cv::Point> gold;
  std::vector<cv::Point> bright;
  for (int y = 0; y < square.rows; ++y) {
    const cv::Vec3b* row = square.ptr<cv::Vec3b>(y);
    for (int x = 0; x < square.cols; ++x) {
      const int r = row[x][0];
      const int g = row[x][1];
      const int b = row[x][2];
      if (r > 150 && g > 120 && b < 90 && r - b > 90) gold.emplace_back(x, y);
      if (std::max({r, g, b}) > 150) bright.emplace_back(x, y);
    }
  }
  if (gold.size() < 20) return false;
  const auto dist = [](const cv::Point& p, double cx, double cy) { return std::hypot(p.x - cx, p.y - cy); };
  // Population spread of the on-ring distances about one centre.
  const auto spread = [&](double cx, double cy, int& count) {
    double sum = 0;
    double sum_sq = 0;
    count = 0;
    for (const cv::Point& p : gold) {
      const double d = dist(p, cx, cy);
      if (d < 11 || d > 25) continue;
      ++count;
      sum += d;
      sum_sq += d * d;
    }
    if (count == 0) return 0.0;
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, sum_sq / count - mean * mean));
  };
  // A thin ring lies wholly inside the band for several neighbouring
  // centres; of those, the one it is centred on has the smallest spread.
  // (Keeping the first of them would judge the ring from a centre up to
  // 6 px off, where its spread passes the limit and a clear ring counts as
  // none.)
  int best_count = -1;
  double best_spread = 0;
  double best_cx = 0;
  double best_cy = 0;
  for (int ox = -6; ox <= 6; ox += 2) {
    for (int oy = -6; oy <= 6; oy += 2) {
      int count = 0;
      const double sd = spread(s + ox, s + oy, count);
      if (count > best_count || (count == best_count && sd < best_spread)) {
        best_count = count;
        best_spread = sd;
        best_cx = s + ox;
        best_cy = s + oy;
      }
    }
  }
  int inner = 0;
  int outer = 0;
  for (const cv::Point& p : gold) {
    const double d = dist(p, best_cx, best_cy);
    if (d < 9) ++inner;
    if (d > 28) ++outer;
  }
  int stray = 0;
  for (const cv::Point& p : bright) {
    const double d = dist(p, best_cx, best_cy);
    if (d > 28 || d < 9) ++stray;
  }
  return best_count >= 20 && inner <= 3 && outer <= 10 && stray <= 10 && best_spread <= 3.0;
}

bool UIController::loading_ring_visible() {
  const std::optional<ScreenPoint> home = tab_slot("home.png");
  if (!home) return false;
  const int s = LOADING_RING_SEARCH;
  const int cx = home->x + LOADING_RING_OFFSET.first;
  const int cy = home->y + LOADING_RING_OFFSET.second;
  const std::optional<ScreenCapture> shot = capture(ScreenRegion{cx - s, cy - s, 2 * s, 2 * s}, "loading_ring");
  if (!shot) return false;
  return _ring_in_square(shot->image);
}

bool UIController::list_stuck_loading() {
  if (!loading_ring_visible()) return false;
  print_line(fmt::format("The item list shows its loading ring; checking again in {:.0f}s.", LOADING_STUCK_SECONDS));
  input->sleep(LOADING_STUCK_SECONDS);
  if (loading_ring_visible()) return true;
  print_line("The list finished loading.");
  return false;
}

bool UIController::recover_stuck_list(const std::optional<std::string>& why) {
  return _watch_paused([&]() -> bool {
    const std::string reason = why && !why->empty() ? *why : std::string("ITEM LIST STUCK on its loading ring");
    print_line(fmt::format("{}: closing the trading post (Escape) and reopening it ({}).", reason,
                           upper_key(interact_key())));
    _dump_panel("list_stuck");
    if (window && !window->is_foreground() && !window->focus()) {
      print_line("The game is not focused; not pressing anything.");
      return false;
    }
    const std::optional<ScreenPoint> home = tab_slot("home.png");
    // A game that lags shows the screen from before an Escape for a while:
    // judged on those pixels it still looks open, and a second Escape would
    // open the game menu once the first has closed the trading post. So the
    // screen is judged again only once it has changed.
    bool unchanged = false;
    for (int press = 1; press <= 2 && !unchanged; ++press) {
      if (!is_trading_post_open()) break;
      const std::optional<cv::Mat> before = _recovery_signature();
      print_line(fmt::format("Pressing Escape ({}/2).", press));
      input->recovery_escape();
      input->sleep(ESCAPE_SETTLE);
      unchanged = !_screen_changed_since(before);
    }
    if (unchanged) {
      print_line("The screen has not changed since the Escape; not pressing anything more on it.");
    } else if (home && is_trading_post_open()) {
      const int x = home->x + TP_CLOSE_OFFSET.first;
      const int y = home->y + TP_CLOSE_OFFSET.second;
      print_line(fmt::format("Still open after Escape; clicking its close button at ({}, {}).", x, y));
      safe_click(x, y, 1, 0.15, 0.3, "tp_close");
      input->sleep(ESCAPE_SETTLE);
    }
    if (unchanged || is_trading_post_open()) {
      ++recovery_.failures;
      print_line(fmt::format("The trading post is still open and hung (failed recovery {} in a row).",
                             recovery_.failures));
      _dump_panel("hung");
      throw TradingPostHung("the trading post is hung on its loading ring and could not be closed");
    }
    _forget_tp_layout();
    searchbox_.coords.reset();
    recovery_.recovered_at = clock_->now();
    if (!ensure_trading_post_open()) return false;
    recovery_.failures = 0;
    return true;
  });
}

std::optional<cv::Mat> UIController::_recovery_signature() {
  if (std::optional<cv::Mat> panel = _panel_signature()) return panel;
  const std::optional<ScreenCapture> shot = capture(std::nullopt, "recovery");
  if (!shot) return std::nullopt;
  cv::Mat grey;
  cv::cvtColor(shot->image, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

bool UIController::_screen_changed_since(const std::optional<cv::Mat>& before) {
  // Without a picture to compare there is nothing to wait for.
  if (!before) return true;
  const double deadline = clock_->monotonic() + ESCAPE_CHANGE_WAIT;
  for (;;) {
    const std::optional<cv::Mat> now = _recovery_signature();
    if (!now || now->size() != before->size()) return true;
    cv::Mat diff;
    cv::absdiff(*before, *now, diff);
    if (cv::countNonZero(diff > ESCAPE_CHANGE_LEVEL) > FREEZE_CHANGED_PIXELS) return true;
    if (clock_->monotonic() >= deadline) return false;
    input->sleep(TP_REOPEN_POLL);
  }
}

// =====================================================================
// Delivery box
// =====================================================================

std::optional<bool> UIController::delivery_ready() {
  const std::optional<ScreenPoint> slot = tab_slot("home.png");
  if (!slot) return std::nullopt;
  const std::optional<ScreenCapture> shot =
      capture(ScreenRegion{slot->x + DELIVERY_HEADER[0], slot->y + DELIVERY_HEADER[1], DELIVERY_HEADER[2],
                           DELIVERY_HEADER[3]},
              "delivery_header");
  if (!shot) return std::nullopt;
  int red = 0;
  int gold = 0;
  for (int y = 0; y < shot->image.rows; ++y) {
    const cv::Vec3b* row = shot->image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < shot->image.cols; ++x) {
      const int r = row[x][0];
      const int g = row[x][1];
      const int b = row[x][2];
      if (r > 170 && r - g > 80 && r - b > 80) ++red;
      if (r - b > 45 && r > 90) ++gold;
    }
  }
  return red >= DELIVERY_READY_RED && gold >= DELIVERY_READY_GOLD;
}

std::optional<int> UIController::read_delivery_item_count() {
  const std::optional<ScreenPoint> slot = tab_slot("home.png");
  if (!slot) return std::nullopt;
  const std::optional<ScreenCapture> shot = capture(
      ScreenRegion{slot->x + DELIVERY_BAND[0], slot->y + DELIVERY_BAND[1], DELIVERY_BAND[2], DELIVERY_BAND[3]});
  if (!shot) return std::nullopt;
  return _delivery_count(shot->region, shot->image, delivery_.early_stop);
}

std::optional<int> UIController::_delivery_count(const ScreenRegion& region, const RgbImage& image, bool early_stop) {
  static const std::regex pattern("items?\\W*(\\d+)", std::regex::icase);
  constexpr std::array<const char*, 3> variants{"otsu_inv", "fixed_inv", "gray"};
  std::vector<int> reads;
  const auto decided = [&reads]() -> std::pair<int, int> {
    // (most frequent value, its count); the earliest read wins a tie.
    int best = 0;
    int best_count = 0;
    for (int v : reads) {
      const int n = static_cast<int>(std::count(reads.begin(), reads.end(), v));
      if (n > best_count) {
        best = v;
        best_count = n;
      }
    }
    return {best, best_count};
  };
  for (size_t i = 0; i < variants.size(); ++i) {
    for (const OcrLine& line : read_text_lines(region, image, variants[i])) {
      std::smatch m;
      if (!std::regex_search(line.text, m, pattern)) continue;
      const std::string digits = m[1].str();
      int value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // A run of digits too long for a count is no reading of this variant.
      if (ec == std::errc() && end == digits.data() + digits.size()) reads.push_back(value);
      break;
    }
    if (!early_stop) continue;
    const auto [value, count] = decided();
    const int left = static_cast<int>(variants.size() - i - 1);
    if (count >= 2) return value;
    if (count + left < 2) return std::nullopt;
  }
  if (reads.empty()) return std::nullopt;
  const auto [value, count] = decided();
  if (count >= 2) return value;
  return std::nullopt;
}

}  // namespace coinwick
