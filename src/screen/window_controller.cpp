#include "screen/window_controller.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/console.h"
#include "common/text.h"

namespace coinwick {

namespace {

// The two facilities a binding needs, as the unavailability message names them.
constexpr const char* WINDOW_FACILITY = "window-system";
constexpr const char* PROCESS_FACILITY = "process-info";

std::string unavailable_message() {
  return fmt::format(
      "{}/{} are unavailable, so the bot cannot bind to the game window. Install {} and {}, or run "
      "with require=False to fall back to full-screen capture.",
      WINDOW_FACILITY, PROCESS_FACILITY, WINDOW_FACILITY, PROCESS_FACILITY);
}

using text::join;

struct Candidate {
  platform::WindowHandle hwnd;
  std::string exe;
  std::uint32_t pid;
  long long area;
};

}  // namespace

WindowController::WindowController(std::shared_ptr<platform::WindowSystem> windows, SleepFn sleep,
                                   std::vector<std::string> process_names, bool require)
    : windows_(std::move(windows)), sleep_(std::move(sleep)), require_(require) {
  for (const auto& name : process_names) process_names_.push_back(text::lower(name));
  usable_ = windows_ && windows_->available();
  if (!usable_) {
    if (require_) throw WindowNotFoundError(unavailable_message());
    print_line("WARNING: " + unavailable_message());
  }
}

std::string WindowController::no_window_message() const {
  return "No visible window found for " + join(process_names_, "/") + ". Is Guild Wars 2 running?";
}

bool WindowController::_is_alive(platform::WindowHandle h) const {
  try {
    return windows_->exists(h) && windows_->visible(h);
  } catch (const std::exception&) {
    return false;
  }
}

platform::WindowHandle WindowController::find_window(bool force) {
  if (!usable_) return 0;
  if (hwnd != 0 && !force && _is_alive(hwnd)) return hwnd;

  std::vector<Candidate> candidates;
  bool other_client = false;
  for (platform::WindowHandle w : windows_->enumerate_windows()) {
    try {
      if (!windows_->visible(w)) continue;
      const std::uint32_t owner = windows_->process_id(w);
      if (owner == 0) continue;
      const platform::ExecutableName exe = windows_->executable_name(owner);
      if (exe.error != platform::ProcessLookupError::None || exe.name.empty()) continue;
      const std::string lowered = text::lower(exe.name);
      if (std::find(process_names_.begin(), process_names_.end(), lowered) == process_names_.end()) {
        continue;
      }
      // Bound to one game process for the session: another client (perhaps
      // another account) is never taken for it, even once the bound one is
      // gone.
      if (pid && owner != *pid) {
        other_client = true;
        continue;
      }
      const auto rect = windows_->window_rect(w);
      if (!rect) continue;
      const int width = rect->width();
      const int height = rect->height();
      if (width > 200 && height > 200) {
        candidates.push_back({w, exe.name, owner, static_cast<long long>(width) * height});
      }
    } catch (const std::exception&) {
      // A window that vanished or refuses its owner is simply not the game.
      continue;
    }
  }
  if (candidates.empty()) {
    if (other_client && !gone_noted_) {
      gone_noted_ = true;
      print_line(fmt::format("The game process the bot started with (pid {}) has no window any more; waiting for "
                             "it. Another game client is never used in its place: restart the bot to use one.",
                             *pid));
    }
    hwnd = 0;
    return 0;
  }
  gone_noted_ = false;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.area > b.area; });
  if (candidates.size() > 1) {
    print_line(fmt::format(
        "NOTE: {} game windows found; using the largest (hwnd {}). Close the others to be "
        "unambiguous.",
        candidates.size(), candidates.front().hwnd));
  }
  hwnd = candidates.front().hwnd;
  process_name = candidates.front().exe;
  pid = candidates.front().pid;
  return hwnd;
}

platform::WindowHandle WindowController::require_window() {
  if (platform::WindowHandle h = find_window()) return h;
  if (require_) throw WindowNotFoundError(no_window_message());
  print_line("WARNING: " + no_window_message());
  return 0;
}

std::optional<ScreenRegion> WindowController::client_rect() {
  const platform::WindowHandle h = require_window();
  if (!h) return std::nullopt;
  std::optional<platform::Rect> rect;
  std::string failure = "the window system did not answer";
  try {
    rect = windows_->client_rect_on_screen(h);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!rect) throw WindowNotFoundError("Could not read the window geometry: " + failure);
  const int cw = rect->width();
  const int ch = rect->height();
  if (cw <= 0 || ch <= 0) {
    throw WindowNotFoundError(
        fmt::format("Game window has no drawable area ({}x{}); it may be minimized.", cw, ch));
  }
  return ScreenRegion{rect->left, rect->top, cw, ch};
}

bool WindowController::is_foreground() {
  const platform::WindowHandle h = find_window();
  if (!h) return false;
  return windows_->foreground_window() == h;
}

bool WindowController::is_minimized() {
  const platform::WindowHandle h = find_window();
  if (!h) return false;
  try {
    return windows_->minimised(h);
  } catch (const std::exception&) {
    return false;
  }
}

bool WindowController::available() {
  try {
    if (!find_window(true)) return false;
    if (is_minimized()) return false;
    return client_rect().has_value();
  } catch (const WindowNotFoundError&) {
    return false;
  }
}

std::optional<std::string> WindowController::covering_window(
    const std::vector<std::pair<double, double>>& points) {
  const platform::WindowHandle h = find_window();
  if (!h) return std::nullopt;
  for (const auto& [px, py] : points) {
    platform::WindowHandle root = 0;
    try {
      if (!std::isfinite(px) || !std::isfinite(py)) continue;
      // The platform answers the top-level root of whatever lies there.
      root = windows_->window_at({static_cast<int>(std::trunc(px)), static_cast<int>(std::trunc(py))});
    } catch (const std::exception&) {
      continue;
    }
    if (root == 0 || root == h) continue;

    std::string title;
    std::string exe;
    try {
      title = windows_->title(root);
      if (title.empty()) title = "(no title)";
      const std::uint32_t owner = windows_->process_id(root);
      const platform::ExecutableName name = owner ? windows_->executable_name(owner)
                                                  : platform::ExecutableName{{}, platform::ProcessLookupError::Gone};
      if (name.error != platform::ProcessLookupError::None) {
        title = "(unknown)";
        exe.assign(1, '?');  // not `= "?"`: g++ 12 gives a false -Wrestrict there
      } else {
        exe = name.name;
      }
    } catch (const std::exception&) {
      title = "(unknown)";
      exe = "?";
    }
    return "'" + title + "' (" + exe + ")";
  }
  return std::nullopt;
}

bool WindowController::focus(double settle) {
  const platform::WindowHandle h = require_window();
  if (!h) return false;
  if (windows_->foreground_window() == h) return true;
  try {
    if (windows_->minimised(h)) windows_->restore(h);
    windows_->alt_tap();
    windows_->set_foreground(h);
    if (sleep_) sleep_(settle);
  } catch (const std::exception& e) {
    print_line(fmt::format("Could not focus the game window ({}). Click on it manually.", e.what()));
    return false;
  }
  return windows_->foreground_window() == h;
}

std::optional<ScreenRegion> WindowController::clamp_region(const ScreenRegion& region,
                                                           const std::string& label) {
  const std::optional<ScreenRegion> client = client_rect();
  if (!client) return region;
  const int left = std::max(region.left, client->left);
  const int top = std::max(region.top, client->top);
  const int right = std::min(region.right(), client->right());
  const int bottom = std::min(region.bottom(), client->bottom());
  if (right <= left || bottom <= top) {
    print_line(fmt::format("ERROR: {} {} lies entirely outside the game window {}. Nothing will be "
                           "read from it.",
                           label, to_text(region), to_text(*client)));
    return std::nullopt;
  }
  const ScreenRegion clamped{left, top, right - left, bottom - top};
  if (clamped != region) {
    const double area = static_cast<double>(region.width) * region.height;
    const double kept = 100.0 * static_cast<double>(clamped.width) * clamped.height / std::max(area, 1.0);
    const long long lost = 100 - static_cast<long long>(std::trunc(kept));
    print_line(fmt::format(
        "NOTE: {} {} extended outside the game window; clamped to {} ({}% of the area was outside).",
        label, to_text(region), to_text(clamped), lost));
  }
  return clamped;
}

bool WindowController::contains_point(int x, int y) {
  const std::optional<ScreenRegion> client = client_rect();
  if (!client) return true;
  return client->left <= x && x < client->right() && client->top <= y && y < client->bottom();
}

std::string WindowController::describe() {
  const platform::WindowHandle h = find_window();
  if (!h) return "not bound (game window not found)";
  const std::string who = fmt::format("bound to {} pid={} hwnd={}", process_name.value_or("?"),
                                      pid.value_or(0), h);
  std::optional<ScreenRegion> client;
  try {
    client = client_rect();
  } catch (const WindowNotFoundError& e) {
    return who + ", but " + e.what();
  }
  const std::string rect = client ? to_text(*client) : std::string("(unknown)");
  return who + " client=" + rect + " foreground=" + (is_foreground() ? "True" : "False");
}

}  // namespace coinwick
