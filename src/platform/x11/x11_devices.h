#pragma once
// Input, key state, screen capture and clipboard on an X11 desktop
// (internal to src/platform/x11).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

struct _XImage;

namespace coinwick::platform::x11 {

// The keysym a US keyboard gives for a set-1 scan code (extended: the
// E0-prefixed key), before any modifier; 0 for a code the table lacks.
unsigned long keysym_for_scan_code(std::uint16_t scan_code, bool extended);
// The keysym of a hotkey's virtual key.
unsigned long keysym_for_virtual_key(VirtualKey key);

// Synthetic input through the XTest extension: exactly the events asked for.
class X11Input : public InputSink {
 public:
  explicit X11Input(std::shared_ptr<Connection> connection);
  // Throws std::runtime_error for a scan code this keyboard has no key for.
  void key_event(std::uint16_t scan_code, unsigned flags) override;
  void mouse_move(Point p) override;
  void mouse_button(MouseButton button, bool down) override;
  Point cursor_position() const override;
  // Looks the character up in the active group of the keyboard's own layout
  // (read anew each time: the user may switch layouts), on whichever level
  // carries it, and holds Shift and/or AltGr as that level needs. A
  // character found only on a level that needs another modifier (Caps Lock,
  // Num Lock) or on no key at all is not typed.
  bool character_event(char32_t c, bool down) override;
  // What the XTest devices (the server's devices of synthetic input) hold
  // down, read through the input extension.
  std::vector<std::string> release_left_down() override;

 private:
  // A character down through character_event: its key and the modifier
  // keys pressed before it, in order.
  struct PressedCharacter {
    unsigned char code = 0;
    std::vector<unsigned char> modifiers;
  };
  std::map<char32_t, PressedCharacter> characters_;

  // A key down through key_event: the key code pressed and the Shift key
  // pressed with it (0: none), so that its release lets go of the same keys
  // whatever the layout does meanwhile.
  struct Pressed {
    unsigned char code = 0;
    unsigned char shift = 0;
  };

  std::shared_ptr<Connection> conn_;
  // By scan code * 2 + extended; guarded by the connection's lock.
  std::map<unsigned, Pressed> pressed_;
};

// The keyboard polled through XQueryKeymap: no grab, so the keys still reach
// whatever program has the focus.
class X11KeyState : public KeyState {
 public:
  explicit X11KeyState(std::shared_ptr<Connection> connection);
  bool is_down(VirtualKey key) const override;

 private:
  std::shared_ptr<Connection> conn_;
};

// Captures through the shared-memory extension where the server offers it
// (a local server), else through plain image requests.
class X11ScreenGrabber : public ScreenGrabber {
 public:
  // allow_shm false: plain image requests only (the benchmark's baseline).
  explicit X11ScreenGrabber(std::shared_ptr<Connection> connection, bool allow_shm = true);
  ~X11ScreenGrabber() override;
  RgbBytes grab(const Rect& rect) override;

 private:
  struct Shm;
  _XImage* shm_image(int width, int height);

  std::shared_ptr<Connection> conn_;
  bool use_shm_ = false;
  std::unique_ptr<Shm> shm_;
};

// Owns the CLIPBOARD selection on a connection of its own and answers paste
// requests from a thread until another program takes the selection.
class X11Clipboard : public Clipboard {
 public:
  explicit X11Clipboard(std::shared_ptr<Connection> connection);
  ~X11Clipboard() override;
  bool set_text(const std::string& utf8) override;

 private:
  void serve();

  std::shared_ptr<Connection> conn_;
  unsigned long window_ = 0;
  std::mutex text_lock_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NoTitleBar : public TitleBar {
 public:
  // An X11 title bar is drawn by the window manager, which takes no colours.
  void set_colors(WindowHandle, std::uint32_t, std::uint32_t) override {}
};

}  // namespace coinwick::platform::x11
