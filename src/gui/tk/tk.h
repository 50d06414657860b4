#pragma once
// The one bridge to Tcl/Tk. Every window of the program talks to the toolkit
// through an Interp: commands are lists of words (each word one Tcl_Obj, so
// no text ever becomes Tcl code), C++ callbacks are Tcl commands that go away
// with the widget that owns them, and variables, traces, timers, photo images
// and fonts follow the same ownership. Main thread only.
//
// This header names no Tcl or Tk type beyond two opaque declarations; tcl.h
// and tk.h are included only by the bridge's own sources.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace coinwick::tk {

// A Tcl command failed; the text is Tcl's error message.
class TkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One Tcl value, shared by reference count. Words of a command and results
// are both Values.
class Value {
 public:
  Value();  // the empty text
  Value(const char* text);
  Value(std::string_view text);
  Value(const std::string& text);
  Value(int number);
  Value(long number);
  Value(long long number);
  Value(double number);
  Value(bool truth);
  // A Tcl list of the given values.
  static Value list(const std::vector<Value>& items);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value other) noexcept;
  ~Value();

  std::string text() const;
  // Throw TkError when the value is not of that type.
  long long to_int() const;
  double to_double() const;
  bool to_bool() const;
  std::vector<Value> items() const;

  // The wrapped object, for the bridge's own sources.
  Tcl_Obj* obj() const { return obj_; }
  static Value adopt(Tcl_Obj* obj);

 private:
  explicit Value(Tcl_Obj* obj, bool);
  Tcl_Obj* obj_;
};

// What a binding passes to its handler. Fields the event does not have are 0
// or empty.
struct Event {
  std::string widget;  // %W
  int x = 0, y = 0;    // %x %y, relative to the widget
  int width = 0, height = 0;  // %w %h (Configure)
  int delta = 0;       // %D (MouseWheel)
  int button = 0;      // %b
  std::string keysym;  // %K
  std::string chars;   // %A
};

// Message boxes, injected so tests answer them without a person.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void info(const std::string& parent, const std::string& title, const std::string& message) = 0;
  virtual void error(const std::string& parent, const std::string& title, const std::string& message) = 0;
  virtual bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& message) = 0;
  // An OK/Cancel question, with the warning icon when `warning`; true for
  // OK. Without its own form, the yes/no question stands in.
  virtual bool ask_ok_cancel(const std::string& parent, const std::string& title, const std::string& message,
                             bool warning = false) {
    (void)warning;
    return ask_yes_no(parent, title, message);
  }
};

class Interp;

// A global Tcl variable owned by a widget (unset when the widget goes).
class Var {
 public:
  Var() = default;
  const std::string& name() const { return name_; }
  Value get() const;
  std::string text() const;
  // The variable's truth as a boolean variable reads it; false when unset or
  // not a boolean.
  bool truth() const;
  void set(const Value& value) const;
  // Calls fn after every write of the variable, also one that does not
  // change its value. Removed with the variable's owner.
  void on_write(std::function<void()> fn) const;
  explicit operator bool() const { return interp_ != nullptr; }

 private:
  friend class Interp;
  Var(Interp* interp, std::string name, std::string owner)
      : interp_(interp), name_(std::move(name)), owner_(std::move(owner)) {}
  Interp* interp_ = nullptr;
  std::string name_;
  std::string owner_;
};

class Interp {
 public:
  // Creates an interpreter with Tk loaded and its main window "." withdrawn.
  // Throws TkError when Tk cannot start (no display, no Tk).
  explicit Interp(const std::string& app_name = "coinwick");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one command, its words given one by one. Throws TkError.
  Value call(const std::vector<Value>& words);
  Value operator()(std::initializer_list<Value> words) { return call(std::vector<Value>(words)); }
  // The same, answering nullopt instead of throwing.
  std::optional<Value> try_call(const std::vector<Value>& words) noexcept;

  // --- widgets
  bool exists(const std::string& path);
  // A fresh child path of `parent` ("." or a widget path).
  std::string child_path(const std::string& parent, std::string_view stem = "w");
  // Runs cleanup once, when the widget `owner` is destroyed ("" or "." means
  // when the interpreter goes).
  void on_destroy(const std::string& owner, std::function<void()> cleanup);

  // Small texts kept on a widget for as long as it lives (the image that
  // serves as its icon, a flag of its own).
  void set_attribute(const std::string& widget, const std::string& key, const std::string& value);
  std::optional<std::string> attribute(const std::string& widget, const std::string& key) const;

  // --- callbacks
  using Handler = std::function<void(const std::vector<Value>& args)>;
  // A new Tcl command that calls fn with its arguments; deleted when owner is
  // destroyed. Returns the command's name.
  std::string command(const std::string& owner, Handler fn);
  // A command with no arguments for -command options and the like.
  std::string command0(const std::string& owner, std::function<void()> fn);
  // Binds fn to an event sequence of a widget or bind tag; the binding's
  // command is owned by `owner` (the widget itself when empty).
  void bind(const std::string& tag, const std::string& sequence, std::function<void(const Event&)> fn,
            const std::string& owner = "");
  // Binds for every widget of the application; when owner is destroyed the
  // binding that was there before is put back.
  void bind_all(const std::string& sequence, std::function<void(const Event&)> fn, const std::string& owner);

  // --- variables
  Var variable(const std::string& owner, const Value& initial);

  // --- timers: cancelled when their owner is destroyed before they run
  void after(int ms, std::function<void()> fn, const std::string& owner = "");
  void after_idle(std::function<void()> fn, const std::string& owner = "");

  // --- images and fonts
  // A photo image of RGBA pixels; deleted with its owner. Returns its name.
  std::string photo(const std::string& owner, int width, int height, const std::vector<std::uint8_t>& rgba);
  // A named font; deleted with its owner. No family: the toolkit's default.
  std::string font(const std::string& owner, const std::optional<std::string>& family, int size, bool bold,
                   bool underline = false);
  std::vector<std::string> font_families();

  // --- the screen
  // The part of the screen of `window` that windows may take: the window
  // manager's work area (_NET_WORKAREA, without panels and docks) when it
  // publishes one, else the whole screen.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
  };
  Area work_area(const std::string& window);

  // --- event loop
  void update();
  void update_idletasks();
  // Processes events until the window is destroyed.
  void wait_window(const std::string& path);

  // Errors raised by callbacks while the event loop ran them.
  const std::vector<std::string>& background_errors() const { return background_errors_; }
  std::vector<std::string> take_background_errors() { return std::exchange(background_errors_, {}); }

  Dialogs& dialogs() { return *dialogs_; }
  void set_dialogs(std::shared_ptr<Dialogs> dialogs) { dialogs_ = std::move(dialogs); }

  struct Impl;

 private:
  friend class Var;
  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> background_errors_;
  std::shared_ptr<Dialogs> dialogs_;
};

// Message boxes through tk_messageBox.
class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(Interp& interp) : interp_(interp) {}
  void info(const std::string& parent, const std::string& title, const std::string& message) override;
  void error(const std::string& parent, const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& message) override;
  bool ask_ok_cancel(const std::string& parent, const std::string& title, const std::string& message,
                     bool warning = false) override;

 private:
  Interp& interp_;
};

}  // namespace coinwick::tk
