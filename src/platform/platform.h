#pragma once
// The program's only road to the operating system: window management,
// synthetic input, key state, clipboard, screen capture, process facts,
// shared memory and title-bar colouring, as small interfaces over plain
// types. A native back end implements them; the simulated desktop in sim/
// implements them for tests and for builds without a native back end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick::platform {

// An opaque top-level window handle; 0 is "no window".
using WindowHandle = std::uint64_t;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Why a window's executable name could not be read.
enum class ProcessLookupError { None, Gone, AccessDenied, Other };

struct ExecutableName {
  std::string name;  // e.g. "gw2-64.exe"; empty on error
  ProcessLookupError error = ProcessLookupError::None;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // False where there is no window system to talk to.
  virtual bool available() const = 0;
  // Top-level windows in z-order, top first.
  virtual std::vector<WindowHandle> enumerate_windows() const = 0;
  virtual bool exists(WindowHandle w) const = 0;
  virtual bool visible(WindowHandle w) const = 0;
  virtual bool minimised(WindowHandle w) const = 0;
  // 0 when the window is gone.
  virtual std::uint32_t process_id(WindowHandle w) const = 0;
  virtual ExecutableName executable_name(std::uint32_t pid) const = 0;
  virtual std::optional<Rect> window_rect(WindowHandle w) const = 0;
  // The client area in screen coordinates.
  virtual std::optional<Rect> client_rect_on_screen(WindowHandle w) const = 0;
  virtual WindowHandle foreground_window() const = 0;
  // The top-level window under a screen point, 0 when none.
  virtual WindowHandle window_at(Point p) const = 0;
  virtual std::string title(WindowHandle w) const = 0;
  virtual bool restore(WindowHandle w) = 0;
  // Asks for the foreground; the system may refuse (returns false).
  virtual bool set_foreground(WindowHandle w) = 0;
  // A tap of the Alt key, which lets a later set_foreground succeed.
  virtual void alt_tap() = 0;
  virtual Size primary_screen_size() const = 0;
  // The rectangle spanning all monitors.
  virtual Rect virtual_screen_rect() const = 0;
  virtual std::uint32_t own_process_id() const = 0;
  // Whether a program other than the game holds the pointer grab now, so
  // that a button press goes to it wherever the pointer is (a screenshot
  // tool's area picker, a click-to-kill cursor). The game's own grab (its
  // cursor confined to its window `game`, whose rectangle is
  // `confined_within`) does not count; a grab whose holder cannot be told
  // does. False where the system has no such thing.
  virtual bool pointer_grabbed_elsewhere(WindowHandle /*game*/, const Rect& /*confined_within*/) const {
    return false;
  }
};

// Flags of a scan-code key event.
enum KeyFlags : unsigned {
  KEY_EXTENDED = 0x1,
  KEY_UP = 0x2,
  KEY_SCANCODE = 0x8,
};

enum class MouseButton { Left, Right, Middle };

// The buttons' one name map: "left", "right", "middle". Names are for what is
// printed or recorded; everything else passes the enum.
const char* to_text(MouseButton button);
std::optional<MouseButton> mouse_button_named(std::string_view name);

class InputSink {
 public:
  virtual ~InputSink() = default;
  // One keyboard event by hardware scan code.
  virtual void key_event(std::uint16_t scan_code, unsigned flags) = 0;
  // Absolute move to a point of the virtual desktop.
  virtual void mouse_move(Point p) = 0;
  virtual void mouse_button(MouseButton button, bool down) = 0;
  virtual Point cursor_position() const = 0;
  // One character as the keyboard's active layout types it: down presses
  // the modifiers its level needs (Shift, AltGr) and then its key; up lets
  // go of the key and then of those modifiers. False, with nothing sent,
  // when the layout has no key for the character (or, for up, when it is
  // not held).
  virtual bool character_event(char32_t /*c*/, bool /*down*/) { return false; }
  // Keys and buttons that synthetic input holds down on the desktop while
  // no program of this run pressed them (a run killed with kill -9 leaves
  // them so): lets go of them and names them ("Control_L", "button 1").
  // Nobody holds a synthetic key for longer than a press, so whatever is
  // down at the start is left over. Empty where the system cannot tell.
  virtual std::vector<std::string> release_left_down() { return {}; }
};

// A US keyboard's key for a character: its scan code (set 1) and whether
// Shift is held for it. nullopt for a character it has no key for.
struct UsCharacterKey {
  std::uint16_t scan_code = 0;
  bool shift = false;
};
std::optional<UsCharacterKey> us_character_key(char32_t c);

// The key-name table's name for a character typed through character_event
// ("u+003a" for ':'), by which a held one is recorded and released.
std::string character_key_name(char32_t c);
std::optional<char32_t> character_of_key_name(const std::string& name);

// A key's scan code and whether it is an extended key.
struct ScanKey {
  std::uint16_t scan_code = 0;
  bool extended = false;
  bool operator==(const ScanKey&) const = default;
};

// The key-name table: "a".."z", "0".."9", "f1".."f12", "space", "enter",
// "backspace", "tab", "ctrl", "shift", "alt", "left", "right", "up", "down",
// "home", "end", "delete", "insert", "pageup", "pagedown", "esc" and a few
// punctuation keys. Names are lower case. nullopt for unknown names.
std::optional<ScanKey> scan_key(const std::string& name);

// One scan-code event (down or up) for a key of the key-name table, the
// extended flag as the table gives it; for a character's name, its
// character_event. False, with nothing sent, for a name the table lacks.
bool send_named_key(InputSink& sink, const std::string& name, bool down);

// Virtual keys the hotkeys may use.
enum class VirtualKey {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Insert, Pause, ScrollLock, PageUp, PageDown,
};

// Hotkey name ("F8", "Insert", "Pause", "Scroll Lock", "Page Up", "Page
// Down"; case and blanks ignored) to its virtual key.
std::optional<VirtualKey> virtual_key_from_name(const std::string& name);

// The key of the key-name table that is the virtual key, whatever name it
// goes by there ("pageup" and "pgup" are one key); nullopt for a key the
// table lacks (Pause, Scroll Lock).
std::optional<ScanKey> scan_key_of(VirtualKey key);

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Is the key down now? Callable from any thread.
  virtual bool is_down(VirtualKey key) const = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual bool set_text(const std::string& utf8) = 0;
};

// RGB bytes of a desktop rectangle, row by row, exactly width*height*3.
struct RgbBytes {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Always exactly the asked size; parts outside every screen are black.
  virtual RgbBytes grab(const Rect& rect) = 0;
};

enum class Elevation { Yes, No, Unknown };

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual Elevation elevated(std::uint32_t pid) const = 0;
  // Full path of this process's executable.
  virtual std::string executable_path() const = 0;
  virtual bool stdin_is_terminal() const = 0;
};

class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  // The first `size` bytes of the named block; nullopt when there is none or
  // it cannot be read, with the reason in `error` when given.
  virtual std::optional<std::vector<std::uint8_t>> read(const std::string& name, std::size_t size,
                                                        std::string* error = nullptr) = 0;
  // Creates a zero-filled block when none exists and keeps it for the
  // process's life. False with the reason in `error` when that fails.
  virtual bool create_if_missing(const std::string& name, std::size_t size,
                                 std::string* error = nullptr) = 0;
};

// Looks of the frame the system draws around a window (its title bar and
// border).
enum class FrameAttribute {
  DarkMode,        // a dark title bar; value 1 or 0
  DarkModeLegacy,  // the same switch on older systems
  CaptionColor,    // title-bar colour as red + green*256 + blue*65536
  BorderColor,     // border colour, the same encoding
};

// Done; Refused: the system said no (an older system, a value it does not
// take); Unsupported: the system has no such facility at all.
enum class FrameAnswer { Done, Refused, Unsupported };

class TitleBar {
 public:
  virtual ~TitleBar() = default;
  // Colours a window's title bar; a no-op where the system cannot.
  virtual void set_colors(WindowHandle w, std::uint32_t caption_rgb, std::uint32_t text_rgb) = 0;
  // Sets one look of the frame around a toolkit window, given by the
  // toolkit's own window id; the back end finds the frame window that carries
  // the title bar. Where frames cannot be styled the answer is Unsupported.
  virtual FrameAnswer set_frame_attribute(WindowHandle /*toolkit_window*/, FrameAttribute /*attribute*/,
                                          std::uint32_t /*value*/) {
    return FrameAnswer::Unsupported;
  }
};

// Everything the program reaches the operating system through.
struct Platform {
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<InputSink> input;
  std::shared_ptr<KeyState> keys;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ScreenGrabber> screen;
  std::shared_ptr<ProcessInfo> process;
  std::shared_ptr<SharedMemory> shared_memory;
  std::shared_ptr<TitleBar> title_bar;
  // What the program talks to, for the start-up line: "the X11 display :0",
  // or the simulated desktop and why.
  std::string description;
};

// The platform of this run, made once and shared: the X11 desktop when a
// display can be opened; otherwise an empty simulated desktop with this
// machine's process facts and POSIX shared memory.
Platform default_platform();

// The empty simulated desktop with this machine's process facts and POSIX
// shared memory.
Platform simulated_platform(const std::string& why);

// A display connection of this process that is not the platform's own (the
// window toolkit's) broke. The system library would end the process at once
// from inside whatever call met the break, with nothing saved; `ending` runs
// there instead, given a sentence that names the display, and must end the
// process itself: the connection's owner cannot go on. An empty function
// puts the library's ending back.
using DisplayLostEnding = std::function<void(const std::string& message)>;
void on_other_display_lost(DisplayLostEnding ending);

// The platform's own display connection broke; every later operation fails
// with DisplayLost. `notice` runs once, on whichever thread met the break
// (the hotkey thread's poll meets it within a twentieth of a second), from
// inside the system library: it may only record the fact, so that a thread
// now waiting hears of it before its next display call. Empty: nobody is
// told.
void on_own_display_lost(std::function<void(const std::string& message)> notice);

// Hands the heap's freed pages back to the system, for a long-running
// process between two pieces of work: the allocator otherwise keeps what a
// busy moment freed, and the resident size follows the busiest moment
// instead of what is held. Nothing where the allocator offers no such call.
void return_freed_memory();

// How many heap arenas the process's threads share. The program sets it at
// its start, before a second thread runs: with an arena a thread, what each
// of its threads (the bot thread of each session, the inventory read's
// workers, the web clients') freed stays with its own arena, and the
// resident size grows with the threads that ever ran. Nothing where the
// allocator offers no such setting.
inline constexpr int HEAP_ARENAS = 1;
void limit_heap_arenas(int arenas);

}  // namespace coinwick::platform
