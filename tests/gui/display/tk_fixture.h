#pragma once
// A real Tk interpreter for window tests, with helpers to query widgets
// through Tcl and drive them with generated events. Each test program has an
// X server of its own: the tests take the keyboard focus and map windows,
// which on the suite's shared display would steal key presses from, or cover
// the windows of, the tests running beside them. One server serves every test
// of the program, one after the other, each with a fresh interpreter: Tk keeps
// its connection to a display for the life of the process, so a server that
// went away with its test would leave the next test's Tk on a dead connection.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_style.h"
#include "gui/tk/tk.h"
#include "support/taskbar.h"
#include "support/xvfb_server.h"

namespace coinwick::test {

// A label on view: what it asks for and gets, its right edge and its
// window's on the screen.
struct LabelSize {
  std::string path, text;
  int requested = 0, shown = 0;
  int requested_height = 0, shown_height = 0;
  int right = 0, window_right = 0;
};

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without Xvfb the shared display of xvfb-run is used as it is.
    const XvfbServer& display = program_display();
    if (display.ok()) ::setenv("DISPLAY", display.display().c_str(), 1);
    try {
      tk_ = std::make_unique<tk::Interp>("coinwick_test");
    } catch (const tk::TkError& e) {
      GTEST_FAIL() << "Tk could not start (run the window tests under xvfb-run): " << e.what();
    }
  }
  void TearDown() override {
    if (tk_) {
      EXPECT_TRUE(tk_->background_errors().empty()) << tk_->background_errors().front();
    }
    tk_.reset();
  }

  std::string q(std::initializer_list<tk::Value> words) { return tk_->call(std::vector<tk::Value>(words)).text(); }
  double num(std::initializer_list<tk::Value> words) { return tk_->call(std::vector<tk::Value>(words)).to_double(); }
  // A visible top-level window to stand for the control panel.
  std::string make_parent() {
    const std::string p = tk_->child_path(".", "panel");
    q({"toplevel", p});
    q({"wm", "geometry", p, "300x200+0+0"});
    tk_->update();
    return p;
  }
  void click(const std::string& w) {
    q({"event", "generate", w, "<Enter>"});
    q({"event", "generate", w, "<Button-1>", "-x", 2, "-y", 2});
    // A click may close the window it lands on.
    if (tk_->exists(w)) q({"event", "generate", w, "<ButtonRelease-1>", "-x", 2, "-y", 2});
    tk_->update();
  }
  // Every label with a text under `w` (itself included) that is on view.
  std::vector<LabelSize> shown_labels(const std::string& w);
  // A failure for each label on view under `w` that is cut (narrower or
  // lower than its text asks) or runs past its window's edge.
  void expect_labels_whole(const std::string& w);
  // The top-level window's place on the screen, with a failure when it (and
  // a title bar's room above it) is not inside the work area: the screen
  // less the taskbar.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box expect_on_screen(const std::string& win);
  // Whether `widget` is wholly inside what the canvas `view` shows.
  bool in_view(const std::string& widget, const std::string& view);
  // Saves a picture of the X window `window` (a window's frame, or "root"
  // for the whole screen) for a person to look at, at shot_path(stem).
  void screenshot(const std::string& stem, const std::string& window);
  // Where a picture named `stem` goes: the test output folder, the stem, the
  // screen's size and "_taskbar" when there is one
  // ("panel_1024x768_taskbar.png").
  std::filesystem::path shot_path(const std::string& stem);
  // Types text into an entry key by key, as a user would.
  void type(const std::string& entry, const std::string& text);
  std::vector<std::string> items(std::initializer_list<tk::Value> words) {
    std::vector<std::string> out;
    for (const auto& v : tk_->call(std::vector<tk::Value>(words)).items()) out.push_back(v.text());
    return out;
  }

  std::unique_ptr<tk::Interp> tk_;

 private:
  // Started by the first test, ended when the program exits; its size from
  // COINWICK_TEST_SCREEN ("1366x768x24"), else 1920 x 1080 (the window
  // tests run at both).
  static const XvfbServer& program_display() {
    static const XvfbServer server(screen_spec());
    static const std::unique_ptr<Taskbar> taskbar = taskbar_on(server);
    return server;
  }
  // A taskbar COINWICK_TEST_TASKBAR pixels high along the bottom of the
  // screen ("40"; none when unset), as a desktop has it: the windows then
  // size and place themselves in the work area above it.
  static std::unique_ptr<Taskbar> taskbar_on(const XvfbServer& server) {
    const char* height = std::getenv("COINWICK_TEST_TASKBAR");
    if (!server.ok() || height == nullptr || *height == '\0') return nullptr;
    auto bar = std::make_unique<Taskbar>(server.display(), std::atoi(height));
    if (!bar->ok()) ADD_FAILURE() << "no taskbar on " << server.display();
    return bar;
  }
  static std::string screen_spec() {
    const char* spec = std::getenv("COINWICK_TEST_SCREEN");
    return spec != nullptr && *spec != '\0' ? std::string(spec) : std::string("1920x1080x24");
  }
};

// The folder for files a person looks at after a run (screenshots).
std::filesystem::path test_output_dir();

}  // namespace coinwick::test
