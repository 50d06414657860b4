// UIController: the safety guards before every input (covered game, game
// error dialog, character moved, frozen trading post), the guarded click and
// the proof of keyboard focus by a blinking caret.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/console.h"
#include "common/errors.h"
#include "screen/ui_controller.h"
#include "screen/window_controller.h"

namespace coinwick {

using namespace ui_constants;

namespace {

constexpr const char* KEYBOARD_ELSEWHERE = "another program has the keyboard and the game cannot be brought forward";
constexpr const char* GAME_GONE = "the game window is gone";
constexpr double IN_WORLD_GAP = 1.2;
constexpr double BLINK_SAMPLE_GAP = 0.08;
constexpr double CLICK_HOLD_MIN = 0.045;
constexpr double CLICK_HOLD_MAX = 0.11;
// A panel pixel counts as changed above this grey-level difference; the
// square blanked around the loading ring reaches this far from its centre.
constexpr int WATCH_PIXEL_LEVEL = 40;
constexpr int WATCH_RING_HALF = 40;

std::optional<ScreenPoint> home_of(const std::map<std::string, ScreenPoint>& slots) {
  const auto it = slots.find("home.png");
  if (it == slots.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// ---- guarded click ------------------------------------------------------------

bool UIController::_in_no_click_zone(int x, int y) const {
  const std::optional<ScreenPoint> home = home_of(tabs_.slots);
  if (!home) return false;
  for (const auto& [dx, dy, r] : NO_CLICK_ZONES) {
    if (std::abs(x - (home->x + dx)) <= r && std::abs(y - (home->y + dy)) <= r) return true;
  }
  return false;
}

bool UIController::safe_click(int x, int y, int clicks, double interval, double settle, const std::string& label) {
  // A submitting click's note: run at this click's press, or not at all.
  std::function<void()> note = std::exchange(submit_.note, nullptr);
  if (_in_no_click_zone(x, y)) {
    print_line(fmt::format("REFUSED {} at ({}, {}): that is the settings cog beside the search box, which the bot "
                           "never uses.",
                           label, x, y));
    return false;
  }
  if (window) {
    if (!window->contains_point(x, y)) {
      const std::optional<ScreenRegion> client = window->client_rect();
      print_line(fmt::format("REFUSED {} at ({}, {}): outside the game window {}.", label, x, y,
                             client ? to_text(*client) : std::string("None")));
      return false;
    }
    if (!window->is_foreground() && !window->focus()) {
      print_line(fmt::format("REFUSED {} at ({}, {}): the game is not focused.", label, x, y));
      return false;
    }
  }
  // The rest of the click is aimed at the game as it is now: a game that
  // moves, hides or closes before the button goes down refuses the click.
  click_ = {};
  if (window) click_ = {window->client_rect(), ScreenPoint{x, y}};
  struct AimEnd {
    ClickAim& aim;
    ~AimEnd() { aim = {}; }
  } aim_end{click_};
  try {
    const InputLayer::ArmedPress armed(*input, std::move(note));
    input->moveTo(x, y);
    if (!input->settings().human().enabled) {
      _pause(settle);
      // A stop ends a single click before its press or not at all.
      input->click(ScreenPoint{x, y}, clicks, interval);
      ++clicks_sent;
      return true;
    }
    _pause(human_gap(settle));
    maybe_hesitate();
    if (clicks == 1) {
      input->mouseDown();
      // Down: a stop in the hold leaves the button to the release of held
      // input, which completes the click.
      ++clicks_sent;
      input->sleep(input->rng().uniform(CLICK_HOLD_MIN, CLICK_HOLD_MAX));
      input->mouseUp();
    } else {
      input->click(ScreenPoint{x, y}, clicks, interval);
      ++clicks_sent;
    }
  } catch (const InputRefused& refused) {
    print_line(fmt::format("REFUSED {} at ({}, {}): {}.", label, x, y, refused.what()));
    return false;
  }
  return true;
}

std::optional<std::string> UIController::_click_aim_lost() {
  if (!window || !click_.client) return std::nullopt;
  try {
    const platform::WindowHandle h = window->find_window();
    if (!h) return std::string(GAME_GONE);
    if (platform_.windows && platform_.windows->minimised(h)) return std::string("the game is minimised");
    if (window->client_rect() != click_.client) return std::string("the game window moved");
  } catch (const std::exception& e) {
    return fmt::format("the game window could not be checked ({})", e.what());
  }
  return std::nullopt;
}

std::optional<std::string> UIController::_reaches_game(const InputProofAsk& ask) {
  if (!window) return std::nullopt;
  // Any failure to ask throws, and the input layer refuses the input then.
  const platform::WindowHandle h = window->find_window();
  if (!h) return std::string(GAME_GONE);
  if (!platform_.windows) return std::string("the window system cannot be asked");
  if (platform_.windows->minimised(h)) return std::string("the game is minimised");
  if (platform_.windows->foreground_window() != h) return std::string("the game is not in front");
  if (!ask.button) return std::nullopt;
  if (const auto lost = _click_aim_lost()) return lost;
  if (!ask.point) return std::string("the cursor cannot be read");
  if (click_.target && *ask.point != *click_.target) return std::string("the cursor is not on the target");
  const std::optional<ScreenRegion> client = window->client_rect();
  if (!client || !window->contains_point(ask.point->x, ask.point->y)) {
    return std::string("the point is outside the game window");
  }
  // A pointer grab takes the press wherever the pointer is; the game's own
  // confinement of its cursor to its window is no other program's.
  const platform::Rect game_area = platform_.windows->window_rect(h).value_or(
      platform::Rect{client->left, client->top, client->right(), client->bottom()});
  if (platform_.windows->pointer_grabbed_elsewhere(h, game_area)) {
    return std::string("another program holds the mouse pointer (a screenshot or window picker would take the click)");
  }
  const platform::WindowHandle top = platform_.windows->window_at({ask.point->x, ask.point->y});
  if (top != h) {
    const auto who = window->covering_window({{ask.point->x, ask.point->y}});
    return (who ? *who : std::string("another window")) + " is over the point";
  }
  return std::nullopt;
}

// ---- the chain ------------------------------------------------------------------

void UIController::_before_input(const std::string& name) {
  if (name == "mouseDown" || name == "click") {
    // Checked before any guard waits: a guard that restored or waited for
    // the game would let the button go down on a point aimed at another
    // place.
    if (const auto lost = _click_aim_lost()) throw InputRefused(*lost);
  }
  _guard_covered(name);
  _guard_error_popup();
  _guard_position();
  _watch_input();
}

// ---- covered game --------------------------------------------------------------

std::vector<std::pair<double, double>> UIController::_cover_points() {
  if (!window) return {};
  // Only points of the game's own client area can say whether something
  // lies over the game: elsewhere the desktop or another program is
  // expected.
  const std::optional<ScreenRegion> client = window->client_rect();
  if (!client) return {};
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  if (const auto home = home_of(tabs_.slots)) {
    left = home->x + FREEZE_REGION[0];
    top = home->y + FREEZE_REGION[1];
    width = FREEZE_REGION[2];
    height = FREEZE_REGION[3];
  } else {
    left = client->left + client->width / 10;
    top = client->top + client->height / 10;
    width = client->width * 8 / 10;
    height = client->height * 8 / 10;
  }
  const auto inside = [&](int x, int y) {
    return client->left <= x && x < client->right() && client->top <= y && y < client->bottom();
  };
  std::vector<std::pair<double, double>> points;
  const auto [cols, rows] = COVER_GRID;
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int x = left + width * (2 * c + 1) / (2 * cols);
      const int y = top + height * (2 * r + 1) / (2 * rows);
      if (inside(x, y)) points.emplace_back(x, y);
    }
  }
  try {
    if (const auto cursor = input->position(); cursor && inside(cursor->x, cursor->y)) {
      points.emplace_back(cursor->x, cursor->y);
    }
  } catch (const std::exception&) {
    // Without the cursor the grid still tells.
  }
  return points;
}

std::optional<std::string> UIController::_blocker(const std::string& name) {
  const auto covered = [](const std::string& who) { return who + " is on top of the trading post"; };
  // A game that is gone, minimised or cannot be asked is no place to send
  // input: the test fails closed.
  const auto cover_test = [&]() -> std::optional<std::string> {
    try {
      const platform::WindowHandle h = window->find_window();
      if (!h) return std::string(GAME_GONE);
      if (platform_.windows && platform_.windows->minimised(h)) return std::string("the game is minimised");
      if (const auto who = window->covering_window(_cover_points())) return covered(*who);
      return std::nullopt;
    } catch (const std::exception& e) {
      return fmt::format("the game window could not be checked ({})", e.what());
    }
  };
  const auto is_foreground = [this] {
    try {
      return window->is_foreground();
    } catch (const std::exception&) {
      return false;
    }
  };
  const auto try_focus = [this] {
    try {
      return window->focus();
    } catch (const std::exception&) {
      return false;
    }
  };

  std::optional<std::string> cover = cover_test();
  const double now = clock_->monotonic();
  if (cover && !is_foreground() && (!cover_.focus_at || now - *cover_.focus_at >= COVER_FOCUS_EVERY)) {
    cover_.focus_at = now;
    if (!try_focus()) return cover;
    cover = cover_test();
  }
  if (cover) return cover;

  const bool keyboard = std::find(KEY_INPUTS.begin(), KEY_INPUTS.end(), name) != KEY_INPUTS.end();
  if (keyboard && !is_foreground()) {
    // Each attempt taps Alt for the whole desktop: after one that failed,
    // the next waits as long as a cover-caused one would.
    if (cover_.key_focus_failed_at && now - *cover_.key_focus_failed_at < COVER_FOCUS_EVERY) return KEYBOARD_ELSEWHERE;
    if (!try_focus()) {
      cover_.key_focus_failed_at = clock_->monotonic();
      return KEYBOARD_ELSEWHERE;
    }
    cover_.key_focus_failed_at.reset();
  }
  return std::nullopt;
}

void UIController::_guard_covered(const std::string& name) {
  if (!window) return;
  // A game that went away is waited for by the main loop, not here.
  const auto gone = [](const std::optional<std::string>& why) {
    if (why == GAME_GONE) throw WindowNotFoundError("The game window is gone; nothing was sent.");
  };
  std::optional<std::string> why = _blocker(name);
  gone(why);
  if (!why) return;
  const int minutes = COVER_WAIT_SECONDS / 60;
  print_line(fmt::format("BLOCKED: {}. Sending nothing until it is gone - close or move that window (waiting up "
                         "to {} min).",
                         *why, minutes));
  input->control().status("Another window is covering the game; waiting for it to be closed or moved.");
  const double started = clock_->monotonic();
  while (why) {
    if (clock_->monotonic() - started > COVER_WAIT_SECONDS) {
      print_line(fmt::format("Still blocked after {} min: {}. STOPPING.", minutes, *why));
      throw GameCovered(*why);
    }
    input->sleep(COVER_POLL_SECONDS);
    why = _blocker(name);
    gone(why);
  }
  print_line(fmt::format("The game is clear again after {:.0f}s; carrying on.", clock_->monotonic() - started));
  input->control().status("The game is clear again; carrying on.");
  _watch_reset();
}

// ---- game error dialog ------------------------------------------------------------

std::vector<ScreenRegion> UIController::_red_squares(const RgbImage& rgb) {
  cv::Mat mask(rgb.rows, rgb.cols, CV_8U);
  for (int y = 0; y < rgb.rows; ++y) {
    const cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
    std::uint8_t* out = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x) {
      const int r = row[x][0];
      const int g = row[x][1];
      const int b = row[x][2];
      out[x] = (r > 55 && r > g + 25 && r > b + 25) ? 1 : 0;
    }
  }
  cv::Mat closed;
  cv::morphologyEx(mask, closed, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 8);
  const auto [lo, hi] = POPUP_ICON_PX;
  std::vector<ScreenRegion> out;
  for (int i = 1; i < count; ++i) {
    const int x = stats.at<int>(i, cv::CC_STAT_LEFT);
    const int y = stats.at<int>(i, cv::CC_STAT_TOP);
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (w < lo || w > hi || h < lo || h > hi) continue;
    const double ratio = static_cast<double>(w) / h;
    if (ratio < 0.7 || ratio > 1.45) continue;
    if (area < 0.45 * w * h) continue;
    out.push_back({x, y, w, h});
  }
  return out;
}

std::optional<UIController::ErrorPopupInfo> UIController::error_popup() {
  ScreenRegion ref;
  if (window) {
    const std::optional<ScreenRegion> client = window->client_rect();
    if (!client) return std::nullopt;
    ref = *client;
  } else {
    const platform::Size size = platform_.windows ? platform_.windows->primary_screen_size() : platform::Size{};
    ref = {0, 0, size.width, size.height};
  }
  const auto part = [](int length, double fraction) { return static_cast<int>(std::trunc(length * fraction)); };
  const ScreenRegion scan{ref.left + part(ref.width, POPUP_AREA[0]), ref.top + part(ref.height, POPUP_AREA[1]),
                          part(ref.width, POPUP_AREA[2]), part(ref.height, POPUP_AREA[3])};
  const std::optional<ScreenCapture> shot = capture(scan, "error_popup");
  if (!shot) return std::nullopt;
  const int ax = shot->region.left;
  const int ay = shot->region.top;
  const std::vector<double> scales(POPUP_SCALES.begin(), POPUP_SCALES.end());
  for (const ScreenRegion& c : _red_squares(shot->image)) {
    const int pad = std::max(c.width, c.height);
    const ScreenRegion near{ax + c.left - pad / 2, ay + c.top - pad, c.width + pad, c.height + 2 * pad};
    const std::optional<MatchDetail> match = _match_detail(POPUP_TEMPLATE, near, scales);
    if (!match || match->score < POPUP_CONFIDENCE) continue;
    const ScreenRegion& icon = match->box;
    std::string text;
    try {
      text = _read_small_text({icon.left + icon.width + 4, icon.top - 4, 8 * icon.width, 3 * icon.height});
    } catch (const std::exception&) {
      text.clear();
    }
    return ErrorPopupInfo{icon, match->score, text};
  }
  return std::nullopt;
}

void UIController::_guard_error_popup(bool force) {
  if (popup_.tripped) throw GameErrorPopup(*popup_.tripped);
  const double now = clock_->monotonic();
  if (!force && popup_.checked && now - *popup_.checked < POPUP_CHECK_SECONDS) return;
  popup_.checked = now;
  std::optional<ErrorPopupInfo> popup;
  try {
    popup = error_popup();
  } catch (const std::exception&) {
    return;
  }
  if (popup) _popup_seen(*popup);
}

void UIController::_popup_seen(const ErrorPopupInfo& popup) {
  print_line(fmt::format("GAME ERROR DIALOG on screen (icon match {:.2f}): '{}'. Sending nothing more into the game.",
                         popup.score, popup.text.empty() ? std::string("(message unreadable)") : popup.text));
  if (const std::optional<ScreenCapture> shot = capture(std::nullopt, "error_popup")) {
    if (const auto name = _save_diag("error_popup", shot->image, 10)) {
      print_line("Saved a screenshot to data/_diag/" + *name + ".");
    }
  }
  popup_.tripped = popup.text.empty() ? std::string("game error dialog") : popup.text;
  throw GameErrorPopup(*popup_.tripped);
}

// ---- MumbleLink and the character-moved guard ----------------------------------------

std::optional<MumbleContext> UIController::_mumble_context() {
  if (!platform_.shared_memory) return std::nullopt;
  const auto bytes = read_mumble_block(*platform_.shared_memory, MUMBLE_CONTEXT_READ);
  if (!bytes) return std::nullopt;
  return parse_mumble_context(*bytes, clock_->now());
}

void UIController::_guard_position() {
  const double now = clock_->monotonic();
  if (position_.checked && now - *position_.checked < POSITION_CHECK_SECONDS) return;
  const double quiet = position_.checked ? now - *position_.checked : std::numeric_limits<double>::infinity();
  position_.checked = now;
  std::optional<MumbleContext> context;
  try {
    context = _mumble_context();
  } catch (const std::exception&) {
    return;
  }
  if (!context) return;
  if (!position_.anchor || position_.anchor->where != context->where || context->tick < position_.anchor->tick ||
      quiet > POSITION_REANCHOR_SECONDS) {
    position_.anchor = context;
    return;
  }
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(context->pos[i]) - static_cast<double>(position_.anchor->pos[i]);
    sum += d * d;
  }
  const double moved = std::sqrt(sum);
  if (moved > POSITION_TOLERANCE) {
    print_line(fmt::format("CHARACTER MOVED {:.1f} m from where it stood at the trading post. The bot never moves "
                           "it, so a key reached the game world. STOPPING - nothing more is sent. Walk back to the "
                           "trader and start the bot again.",
                           moved));
    throw CharacterMoved(fmt::format("the character moved {:.1f} m", moved));
  }
}

bool UIController::in_game_world() {
  std::optional<MumbleContext> first;
  try {
    first = _mumble_context();
  } catch (const std::exception&) {
    return false;
  }
  input->sleep(IN_WORLD_GAP);
  std::optional<MumbleContext> second;
  try {
    second = _mumble_context();
  } catch (const std::exception&) {
    return false;
  }
  return first && second && second->tick > first->tick && second->where.first != 0;
}

std::string UIController::_mumble_focus_note() {
  std::optional<MumbleContext> context;
  try {
    context = _mumble_context();
  } catch (const std::exception&) {
    return "";
  }
  if (!context) return "";
  const auto yes = [&](std::uint32_t flag) { return (context->ui_state & flag) != 0 ? "yes" : "no"; };
  return fmt::format(" (game flags: text box focused {}, game focused {})", yes(UI_TEXTBOX_FOCUS),
                     yes(UI_GAME_FOCUS));
}

// ---- keyboard focus proven by the caret ------------------------------------------------

std::optional<int> UIController::_bright_in(const ScreenRegion& region) {
  const std::optional<ScreenCapture> shot = capture(region, "focus-check");
  if (!shot) return std::nullopt;
  int count = 0;
  for (int y = 0; y < shot->image.rows; ++y) {
    const cv::Vec3b* row = shot->image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < shot->image.cols; ++x) {
      if (std::max({row[x][0], row[x][1], row[x][2]}) > SEARCHBOX_TEXT_LEVEL) ++count;
    }
  }
  return count;
}

std::pair<std::optional<int>, std::optional<int>> UIController::_blink_range(const ScreenRegion& region,
                                                                             std::optional<double> seconds) {
  const double length = seconds && *seconds != 0.0 ? *seconds : FOCUS_WATCH_SECONDS;
  const double deadline = clock_->monotonic() + length;
  std::optional<int> lowest;
  std::optional<int> highest;
  for (;;) {
    if (const std::optional<int> count = _bright_in(region)) {
      lowest = lowest ? std::min(*lowest, *count) : *count;
      highest = highest ? std::max(*highest, *count) : *count;
      if (*highest - *lowest >= FOCUS_BLINK_PIXELS) break;
    }
    if (clock_->monotonic() >= deadline) break;
    input->sleep(BLINK_SAMPLE_GAP);
  }
  return {lowest, highest};
}

bool UIController::field_has_focus(std::optional<ScreenRegion> region) {
  if (!region) {
    // The whole client area shows the moving game world, whose changes
    // would pass for a caret.
    print_line("NOTE: no text field is known to watch for a caret; treating it as not focused.");
    return false;
  }
  park_mouse();
  const auto [lowest, highest] = _blink_range(*region);
  return lowest && *highest - *lowest >= FOCUS_BLINK_PIXELS;
}

std::optional<ScreenRegion> UIController::_searchbox_region() const {
  if (!searchbox_.coords) return std::nullopt;
  return ScreenRegion{searchbox_.coords->x + SEARCHBOX_INSIDE[0], searchbox_.coords->y + SEARCHBOX_INSIDE[1],
                      SEARCHBOX_INSIDE[2], SEARCHBOX_INSIDE[3]};
}

// ---- trading-post freeze watchdog ------------------------------------------------------

void UIController::_watch_reset() {
  watch_.ring_since.reset();
  watch_.signature.reset();
  watch_.inputs = 0;
  watch_.last_sample.reset();
}

void UIController::watch_rearm() {
  watch_.tripped = false;
  _watch_reset();
}

bool UIController::recently_recovered(double seconds) const { return clock_->now() - recovery_.recovered_at < seconds; }

std::optional<cv::Mat> UIController::_panel_signature() {
  const std::optional<ScreenPoint> home = home_of(tabs_.slots);
  if (!home) return std::nullopt;
  const ScreenRegion panel{home->x + FREEZE_REGION[0], home->y + FREEZE_REGION[1], FREEZE_REGION[2],
                           FREEZE_REGION[3]};
  std::optional<ScreenCapture> shot;
  try {
    shot = capture(panel, "watchdog");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!shot) return std::nullopt;
  cv::Mat grey;
  cv::cvtColor(shot->image, grey, cv::COLOR_RGB2GRAY);
  // The ring's place in the picture actually taken: a capture cut at the
  // window's edge starts further right or lower than the panel.
  const int rx = home->x + LOADING_RING_OFFSET.first - shot->region.left;
  const int ry = home->y + LOADING_RING_OFFSET.second - shot->region.top;
  const int x0 = std::clamp(rx - WATCH_RING_HALF, 0, grey.cols);
  const int x1 = std::clamp(rx + WATCH_RING_HALF, 0, grey.cols);
  const int y0 = std::clamp(ry - WATCH_RING_HALF, 0, grey.rows);
  const int y1 = std::clamp(ry + WATCH_RING_HALF, 0, grey.rows);
  if (x1 > x0 && y1 > y0) grey(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(0);
  return grey;
}

void UIController::_watch_input() {
  if (!watch_.active || watch_.pause != 0 || watch_.tripped) return;
  const double now = clock_->monotonic();
  if (!watch_.last_input || now - *watch_.last_input > FREEZE_INPUT_GAP) _watch_reset();
  watch_.last_input = now;
  ++watch_.inputs;
  if (watch_.last_sample && now - *watch_.last_sample < FREEZE_SAMPLE_SECONDS) return;
  watch_.last_sample = now;

  bool ring = false;
  try {
    // The guards never start a tab-bar search: without a known Home slot
    // there is no place to look for the ring.
    ring = home_of(tabs_.slots) && loading_ring_visible();
  } catch (const std::exception&) {
    ring = false;
  }
  if (!ring) {
    watch_.ring_since.reset();
  } else if (!watch_.ring_since) {
    watch_.ring_since = now;
  } else if (now - *watch_.ring_since >= RING_FREEZE_SECONDS) {
    watch_.tripped = true;
    const double shown = now - *watch_.ring_since;
    print_line(fmt::format("FREEZE WATCHDOG: the item list has shown its loading ring for {:.0f}s while the bot "
                           "kept working.",
                           shown));
    throw TradingPostFrozen(fmt::format("the item list is stuck on its loading ring ({:.0f}s)", shown));
  }

  std::optional<cv::Mat> sig = _panel_signature();
  std::optional<cv::Mat> prev = std::move(watch_.signature);
  watch_.signature = sig;
  if (!prev || !sig || prev->size() != sig->size()) {
    watch_.still_since = now;
    watch_.inputs = 1;
    return;
  }
  cv::Mat diff;
  cv::absdiff(*prev, *sig, diff);
  const int changed = cv::countNonZero(diff > WATCH_PIXEL_LEVEL);
  if (changed > FREEZE_CHANGED_PIXELS) {
    watch_.still_since = now;
    watch_.inputs = 1;
    return;
  }
  const double still = now - watch_.still_since;
  if (watch_.inputs < FREEZE_MIN_INPUTS || still < FREEZE_SECONDS) return;

  watch_.tripped = true;
  const int inputs = watch_.inputs;
  print_line(fmt::format("FREEZE WATCHDOG: {} inputs over {:.0f}s and the trading post has not changed at all.",
                         inputs, still));
  try {
    _dump_panel("frozen");
  } catch (const std::exception& e) {
    // The freeze must still reach the main loop, which re-arms the watchdog
    // only for a frozen or hung trading post.
    print_line(fmt::format("WARNING: could not save a screenshot of the frozen panel ({}).", e.what()));
  }
  throw TradingPostFrozen(
      fmt::format("the trading post stopped responding ({} inputs, {:.0f}s, no change)", inputs, still));
}

}  // namespace coinwick
