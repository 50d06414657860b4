#pragma once
// The binding to the game's one top-level window: found by the executable
// name of its process, followed when it moves, hides or closes, and the
// client area that every capture and click is confined to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "platform/platform.h"
#include "screen/screen_types.h"

namespace coinwick {

// The executable names of the game's process, in order of preference only
// for messages: any of them is bound.
inline const std::vector<std::string> PROCESS_NAMES{"gw2-64.exe", "gw2.exe"};

class WindowController {
 public:
  // Waits `seconds` on the calling thread (the run control's sleep on the
  // bot thread, so a stop request ends it).
  using SleepFn = std::function<void(double seconds)>;

  // Binds nothing yet. Raises WindowNotFoundError when the window system is
  // unavailable and `require` is set; otherwise warns and stays unbound.
  WindowController(std::shared_ptr<platform::WindowSystem> windows, SleepFn sleep,
                   std::vector<std::string> process_names = PROCESS_NAMES, bool require = true);
  virtual ~WindowController() = default;

  // The bound window, searching when nothing live is bound or when forced;
  // 0 when no game window qualifies.
  platform::WindowHandle find_window(bool force = false);
  // find_window, or WindowNotFoundError (require) / a warning and 0.
  platform::WindowHandle require_window();
  bool _is_alive(platform::WindowHandle hwnd) const;

  // The client area on screen; nullopt only when no window is found and none
  // is required. WindowNotFoundError for unreadable or empty geometry.
  std::optional<ScreenRegion> client_rect();
  bool is_foreground();
  // "'title' (exe)" of the first other top-level window at one of the points.
  std::optional<std::string> covering_window(const std::vector<std::pair<double, double>>& points);
  bool available();
  bool is_minimized();
  // Brings the game to the front (one Alt tap straight to the system).
  bool focus(double settle = 0.6);
  // The part of the region inside the client area; the region itself when no
  // client area is known; nullopt when nothing of it is inside.
  std::optional<ScreenRegion> clamp_region(const ScreenRegion& region,
                                           const std::string& label = "region");
  bool contains_point(int x, int y);
  std::string describe();

  const std::vector<std::string>& process_names() const { return process_names_; }
  bool require() const { return require_; }

  // The binding: written together by a successful search; a search that finds
  // nothing clears hwnd alone. Once a process is bound, only its windows are
  // searched.
  platform::WindowHandle hwnd = 0;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> process_name;

 private:
  std::string no_window_message() const;

  std::shared_ptr<platform::WindowSystem> windows_;
  SleepFn sleep_;
  std::vector<std::string> process_names_;
  bool require_;
  bool usable_;  // the window system can be asked at all
  bool gone_noted_ = false;
};

}  // namespace coinwick
