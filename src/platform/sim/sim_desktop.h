#pragma once
// The simulated desktop: every platform interface over an in-memory model of
// a Windows desktop (monitors, top-level windows with their processes and
// contents, focus, cursor, keyboard, clipboard, shared memory). Tests script
// it through the methods below; builds without a native back end use it
// empty, so the program finds no game window and waits for the game.
//
// All methods are thread-safe. Input listeners run after the event has been
// applied and without the desktop's lock held, so a listener may script the
// desktop (e.g. repaint a window in answer to a click).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "platform/platform.h"

namespace coinwick::platform::sim {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// The rectangles Windows reports for a minimised window: parked far off
// screen, with an empty client area.
inline constexpr Rect kMinimisedWindowRect{-32000, -32000, -31840, -31972};
inline constexpr Rect kMinimisedClientRect{-32000, -32000, -32000, -32000};

// A window to add. The client area defaults to the whole window rect; the
// client content is `color`, overlaid by `image` (RGB rows, anchored at the
// client area's top-left, clipped to it) when it has pixels. The frame (the
// window rect outside the client area) is drawn in `frame_color`.
struct WindowSpec {
  std::uint32_t pid = 0;
  // The owning process's executable name; registers the process unless
  // `exe_error` says its lookup fails.
  std::string executable;
  ProcessLookupError exe_error = ProcessLookupError::None;
  std::string title;
  Rect rect{0, 0, 800, 600};
  std::optional<Rect> client;
  bool visible = true;
  bool minimised = false;
  Rgb color{128, 128, 128};
  Rgb frame_color{40, 40, 40};
  RgbBytes image;
  // Added on top of the z-order, or at the bottom.
  bool on_top = true;
};

// Who may take the foreground through set_foreground.
enum class FocusPolicy {
  Always,
  Never,
  // Only after an alt_tap; each tap grants one successful request.
  AfterAltTap,
};

enum class InputKind { Key, Move, Button, AltTap };

// One recorded input. `time` is the clock's monotonic time, `wall_time` its
// wall time, both at the moment the desktop received the input.
struct InputEvent {
  InputKind kind = InputKind::Key;
  double time = 0.0;
  double wall_time = 0.0;
  std::uint16_t scan_code = 0;  // Key
  unsigned flags = 0;           // Key
  Point point;                  // Move: the asked point; Button: the cursor
  MouseButton button = MouseButton::Left;  // Button
  bool down = false;                       // Button; Key: !(flags & KEY_UP)
};

// Short readable form for assertions: "key 30", "key 30 up", "key 79 ext",
// "key 79 ext up", "move 10,20", "left down 10,20", "right up 5,6",
// "alt tap".
std::string describe(const InputEvent& e);

// What the game writes into its "MumbleLink" block, at the offsets the
// program reads (little-endian).
struct MumbleLinkData {
  std::uint32_t tick = 0;                   // at 4
  float position[3] = {0.0f, 0.0f, 0.0f};   // at 8
  std::u16string identity;                  // at 592, at most 255 units + NUL
  std::uint32_t map_id = 0;                 // at 1136
  std::uint32_t instance = 0;               // at 1148
  std::uint32_t ui_state = 0;               // at 1156
};

class SimDesktop : public WindowSystem,
                   public InputSink,
                   public KeyState,
                   public Clipboard,
                   public ScreenGrabber,
                   public SharedMemory,
                   public TitleBar,
                   public ProcessInfo {
 public:
  static constexpr const char* kMumbleLinkName = "MumbleLink";
  static constexpr std::size_t kMumbleLinkSize = 5460;

  // One 1920x1080 monitor at the origin, no windows.
  explicit SimDesktop(std::shared_ptr<Clock> clock = nullptr);

  // --- Scripting: the desktop -------------------------------------------
  void set_available(bool available);
  // Replaces the monitors; the first is the primary one. An empty list
  // leaves a desktop without screens (every grab is black).
  void set_monitors(std::vector<Rect> monitors);
  std::vector<Rect> monitors() const;
  // Colour of the desktop where no window is.
  void set_desktop_color(Rgb color);
  void set_own_process_id(std::uint32_t pid);

  // --- Scripting: windows and processes ---------------------------------
  WindowHandle add_window(const WindowSpec& spec);
  void remove_window(WindowHandle w);
  void raise_window(WindowHandle w);
  void lower_window(WindowHandle w);
  // Moves the window; the client area keeps its offset within the window.
  void move_window(WindowHandle w, const Rect& rect);
  void set_client_rect(WindowHandle w, const Rect& client);
  void set_title(WindowHandle w, const std::string& title);
  void set_visible(WindowHandle w, bool visible);
  void set_minimised(WindowHandle w, bool minimised);
  void set_window_color(WindowHandle w, Rgb color);
  void set_window_image(WindowHandle w, RgbBytes image);
  // Registers or replaces a process's executable name.
  void set_process(std::uint32_t pid, const std::string& executable);
  // Makes the executable-name lookup of a process fail.
  void set_process_error(std::uint32_t pid, ProcessLookupError error);
  void remove_process(std::uint32_t pid);

  // --- Scripting: focus --------------------------------------------------
  void set_focus_policy(FocusPolicy policy);
  // Another program takes the foreground (0: none); a window also comes to
  // the top of the z-order, as an activated window does.
  void force_foreground(WindowHandle w);
  int set_foreground_calls() const;
  int alt_taps() const;
  int restore_calls() const;
  // The program with process id `holder` grabs the pointer (nullopt: lets it
  // go).
  void set_pointer_grab(std::optional<std::uint32_t> holder);

  // --- Scripting: input --------------------------------------------------
  std::vector<InputEvent> input_log() const;
  // describe() of every logged event, in order.
  std::vector<std::string> input_log_text() const;
  void clear_input_log();
  // Runs after every input (alt taps included) with the logged event.
  // Returns an id for remove_input_listener.
  int add_input_listener(std::function<void(const InputEvent&)> listener);
  void remove_input_listener(int id);
  // Keys held down by key events: (scan code, extended).
  std::vector<ScanKey> held_keys() const;
  bool key_held(std::uint16_t scan_code, bool extended = false) const;
  // By key name of scan_key(); false for unknown names.
  bool key_held(const std::string& name) const;
  std::vector<MouseButton> held_buttons() const;
  bool button_held(MouseButton button) const;
  // Puts the cursor somewhere without logging an input (the user moved it).
  void set_cursor(Point p);

  // --- Scripting: hotkeys, clipboard, title bars, process facts ---------
  void set_key_down(VirtualKey key, bool down);
  std::optional<std::string> clipboard_text() const;
  // When false, set_text fails and keeps the old text.
  void set_clipboard_available(bool available);
  // The last colours given to a window's title bar (caption, text).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> title_bar_colors(WindowHandle w) const;
  void set_elevation(std::uint32_t pid, Elevation elevation);
  void set_executable_path(const std::string& path);
  void set_stdin_is_terminal(bool terminal);

  // --- Scripting: shared memory -----------------------------------------
  // The whole block, nullopt when there is none.
  std::optional<std::vector<std::uint8_t>> shared_memory_block(const std::string& name) const;
  // Writes bytes into a block at an offset (what another process does),
  // creating the block or growing it with zeros as needed.
  void write_shared_memory(const std::string& name, std::size_t offset,
                           const std::vector<std::uint8_t>& bytes);
  void remove_shared_memory(const std::string& name);
  // Makes reads of a block fail with this text (nullopt: reads work again).
  void set_shared_memory_error(const std::string& name, std::optional<std::string> error);
  // Writes the game's MumbleLink fields (the block is created at
  // kMumbleLinkSize when missing).
  void write_mumble_link(const MumbleLinkData& data);

  // --- WindowSystem --------------------------------------------------------
  bool available() const override;
  std::vector<WindowHandle> enumerate_windows() const override;
  bool exists(WindowHandle w) const override;
  bool visible(WindowHandle w) const override;
  bool minimised(WindowHandle w) const override;
  std::uint32_t process_id(WindowHandle w) const override;
  ExecutableName executable_name(std::uint32_t pid) const override;
  std::optional<Rect> window_rect(WindowHandle w) const override;
  std::optional<Rect> client_rect_on_screen(WindowHandle w) const override;
  WindowHandle foreground_window() const override;
  WindowHandle window_at(Point p) const override;
  std::string title(WindowHandle w) const override;
  bool restore(WindowHandle w) override;
  bool set_foreground(WindowHandle w) override;
  void alt_tap() override;
  Size primary_screen_size() const override;
  Rect virtual_screen_rect() const override;
  bool pointer_grabbed_elsewhere(WindowHandle game, const Rect& confined_within) const override;
  std::uint32_t own_process_id() const override;

  // --- InputSink -------------------------------------------------------------
  void key_event(std::uint16_t scan_code, unsigned flags) override;
  void mouse_move(Point p) override;
  void mouse_button(MouseButton button, bool down) override;
  Point cursor_position() const override;
  // A US keyboard: Shift (scan code 0x2A) around the key where it needs it,
  // logged as the key events they are.
  bool character_event(char32_t c, bool down) override;

  // --- KeyState, Clipboard, ScreenGrabber ------------------------------------
  bool is_down(VirtualKey key) const override;
  bool set_text(const std::string& utf8) override;
  RgbBytes grab(const Rect& rect) override;

  // --- SharedMemory ----------------------------------------------------------
  std::optional<std::vector<std::uint8_t>> read(const std::string& name, std::size_t size,
                                                std::string* error = nullptr) override;
  bool create_if_missing(const std::string& name, std::size_t size,
                         std::string* error = nullptr) override;

  // --- TitleBar, ProcessInfo -------------------------------------------------
  void set_colors(WindowHandle w, std::uint32_t caption_rgb, std::uint32_t text_rgb) override;
  Elevation elevated(std::uint32_t pid) const override;
  std::string executable_path() const override;
  bool stdin_is_terminal() const override;

 private:
  struct Window {
    std::uint32_t pid = 0;
    std::string title;
    Rect rect;
    Rect client;
    bool visible = true;
    bool minimised = false;
    Rgb color;
    Rgb frame_color;
    RgbBytes image;
  };
  struct Process {
    std::string executable;
    ProcessLookupError error = ProcessLookupError::None;
  };

  Window* find(WindowHandle w);
  const Window* find(WindowHandle w) const;
  // Appends to the log; returns the event for the listeners.
  InputEvent log_locked(InputEvent e);
  void notify(const InputEvent& e);
  void draw_window_locked(const Window& win, const Rect& clip, const Rect& out_rect,
                          RgbBytes& out) const;

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  bool available_ = true;
  std::vector<Rect> monitors_;
  Rgb desktop_color_{0, 64, 96};
  std::uint32_t own_pid_ = 4000;

  WindowHandle next_handle_ = 0x10010;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> z_order_;  // top first
  std::map<std::uint32_t, Process> processes_;

  FocusPolicy focus_policy_ = FocusPolicy::Always;
  WindowHandle foreground_ = 0;
  std::optional<std::uint32_t> pointer_grab_;
  int alt_grants_ = 0;
  int set_foreground_calls_ = 0;
  int alt_taps_ = 0;
  int restore_calls_ = 0;

  std::vector<InputEvent> log_;
  std::vector<std::pair<int, std::function<void(const InputEvent&)>>> listeners_;
  int next_listener_id_ = 1;
  std::set<std::pair<std::uint16_t, bool>> held_keys_;
  std::set<char32_t> held_characters_;
  std::set<MouseButton> held_buttons_;
  Point cursor_;

  std::set<VirtualKey> keys_down_;
  std::optional<std::string> clipboard_;
  bool clipboard_available_ = true;
  std::map<WindowHandle, std::pair<std::uint32_t, std::uint32_t>> title_bar_colors_;
  std::map<std::uint32_t, Elevation> elevation_;
  std::string executable_path_ = "/opt/coinwick/coinwick";
  bool stdin_terminal_ = false;

  std::map<std::string, std::vector<std::uint8_t>> shared_memory_;
  std::map<std::string, std::string> shared_memory_errors_;
};

// A Platform whose every part is this desktop.
Platform make_platform(const std::shared_ptr<SimDesktop>& desktop);

}  // namespace coinwick::platform::sim
