// The built program with a display: it opens the control panel, and a close
// request from the window manager ends it cleanly. The program runs from a
// folder of its own on a private X server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

// Last: the X11 headers' macros would disturb the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

// The top-level window whose title is `title`, searched among the root's
// children (no window manager reparents them on a bare server).
std::optional<Window> find_window(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// What a window manager sends when the user clicks the close box.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Starts the program with DISPLAY set to `display`, standard input on the
// null device and both output streams into `out_path`; its process id, or
// -1 when it could not be started.
pid_t spawn_program(const fs::path& program, const std::string& display, const std::string& out_path) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv{path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(ProgramPanel, WithADisplayTheProgramOpensThePanelAndClosesCleanly) {
  XvfbServer xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok()) << "Xvfb could not start";
  const fs::path folder = fresh_temp_dir("cw_program_panel");
  const fs::path program = folder / "coinwick";
  std::error_code ec;
  fs::create_hard_link(COINWICK_PROGRAM, program, ec);
  if (ec) fs::copy_file(COINWICK_PROGRAM, program);

  const std::string out_path = (folder / "out.txt").string();
  const pid_t pid = spawn_program(program, xvfb.display(), out_path);
  ASSERT_GT(pid, 0);

  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  std::optional<Window> panel;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (!panel && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    // The title is set before the window is placed and shown: wait for both.
    panel = find_window(display, "Coinwick");
    XWindowAttributes attributes{};
    if (panel && (XGetWindowAttributes(display, *panel, &attributes) == 0 || attributes.map_state != IsViewable ||
                  attributes.width != 600)) {
      panel.reset();
    }
    if (!panel) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(ended) << "the program ended without a window:\n" << slurp(out_path);
  ASSERT_TRUE(panel.has_value() || ended) << "no shown 600 px wide window titled Coinwick:\n" << slurp(out_path);
  if (panel) {
    request_close(display, *panel);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  XCloseDisplay(display);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after its window was closed";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string out = slurp(out_path);
  EXPECT_NE(out.find("F8 = start (control window)"), std::string::npos) << out;
  EXPECT_EQ(out.find("not part of this build"), std::string::npos) << out;
  EXPECT_EQ(out.find("Window error"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bot started"), std::string::npos) << "no session without Start";
  fs::remove_all(folder);
}

// The X server goes away while the panel runs a session that waits for the
// game. Xlib would end the program from inside the toolkit, with nothing
// said or saved; the program stops the session on the lost display, says
// why, saves its log and ends.
TEST(ProgramPanel, ALostDisplayStopsTheSessionAndTheLogSaysWhy) {
  XvfbServer xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok()) << "Xvfb could not start";
  const fs::path folder = fresh_temp_dir("cw_program_panel_lost");
  const fs::path program = folder / "coinwick";
  std::error_code ec;
  fs::create_hard_link(COINWICK_PROGRAM, program, ec);
  if (ec) fs::copy_file(COINWICK_PROGRAM, program);
  spit(folder / "config.json", R"({"api_key": "K", "market_history": {"enabled": false}})");
  const std::string out_path = (folder / "out.txt").string();
  const pid_t pid = spawn_program(program, xvfb.display(), out_path);
  ASSERT_GT(pid, 0);

  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until `done` or the program ends; false when it ended or `seconds`
  // (or the test's time) ran out.
  auto wait_for = [&](const std::function<bool()>& done, double seconds = 60.0) {
    const auto until = std::min(deadline, std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        return false;
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  auto out_says = [&](const std::string& part) { return slurp(out_path).find(part) != std::string::npos; };

  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  // Started by the start key once the panel is shown. The panel drops a
  // press made while it was still being built, so the key is pressed again
  // until the session runs (a press during a session does nothing).
  const bool shown = wait_for([&] {
    const std::optional<Window> panel = find_window(display, "Coinwick");
    XWindowAttributes attributes{};
    return panel && XGetWindowAttributes(display, *panel, &attributes) != 0 && attributes.map_state == IsViewable &&
           attributes.width == 600;
  });
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  bool waiting = false;
  for (int press = 0; shown && !waiting && !ended && press < 5; ++press) {
    XTestFakeKeyEvent(display, f8, True, 0);
    XSync(display, False);
    // Held across a few of the hotkey thread's polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    XTestFakeKeyEvent(display, f8, False, 0);
    XSync(display, False);
    waiting = wait_for([&] { return out_says("F7 stops the bot."); }, 5.0);
  }
  // Closed first: the test's own connection must not meet the loss.
  XCloseDisplay(display);
  if (!waiting) {
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    FAIL() << "the session did not wait for the game:\n" << slurp(out_path);
  }

  xvfb.stop();
  wait_for([] { return false; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after its display was lost";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string out = slurp(out_path);
  const std::string lost = "The connection to the X display " + xvfb.display() + " was lost.";
  EXPECT_NE(out.find("\nERROR: " + lost + " The control panel cannot go on without it; the program ends.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n--- Stopped: the display was lost (" + lost + ") ---\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("--- Stopped (F7"), std::string::npos) << out;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder / "data" / "logs", ec)) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = slurp(logs.front());
  EXPECT_NE(log.find("ERROR: " + lost), std::string::npos) << log;
  EXPECT_NE(log.find("--- Stopped: the display was lost (" + lost + ") ---"), std::string::npos) << log;
  // Saved to the end: the log names itself once, last.
  const auto saved = log.find("Log saved to: " + logs.front().string());
  EXPECT_NE(saved, std::string::npos) << log;
  EXPECT_EQ(log.find("Log saved to: ", saved + 1), std::string::npos) << log;
  fs::remove_all(folder);
}


// The built program in panel mode on a private X server of its own, run from
// a folder of its own with `config` as its config.json (none when empty).
class PanelProgram {
 public:
  explicit PanelProgram(const std::string& stem, const std::string& config = "") : xvfb_("1920x1080x24") {
    if (!xvfb_.ok()) return;
    folder_ = fresh_temp_dir(stem);
    const fs::path program = folder_ / "coinwick";
    std::error_code ec;
    fs::create_hard_link(COINWICK_PROGRAM, program, ec);
    if (ec) fs::copy_file(COINWICK_PROGRAM, program);
    if (!config.empty()) spit(folder_ / "config.json", config);
    out_path_ = (folder_ / "out.txt").string();
    pid_ = spawn_program(program, xvfb_.display(), out_path_);
    display_ = XOpenDisplay(xvfb_.display().c_str());
  }
  ~PanelProgram() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  PanelProgram(const PanelProgram&) = delete;
  PanelProgram& operator=(const PanelProgram&) = delete;

  bool ok() const { return pid_ > 0 && display_ != nullptr; }
  pid_t pid() const { return pid_; }
  Display* display() const { return display_; }
  std::string out() const { return slurp(out_path_); }
  bool says(const std::string& part) const { return out().find(part) != std::string::npos; }

  // Polls until `done` or the program ends; false when it ended or the time
  // ran out.
  bool wait_for(const std::function<bool()>& done, double seconds = 60.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
      if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
      if (ended_) return false;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The panel once it is shown.
  std::optional<Window> shown_panel() {
    std::optional<Window> panel;
    wait_for([&] {
      panel = find_window(display_, "Coinwick");
      XWindowAttributes attributes{};
      if (panel && (XGetWindowAttributes(display_, *panel, &attributes) == 0 || attributes.map_state != IsViewable)) {
        panel.reset();
      }
      return panel.has_value();
    });
    return panel;
  }
  // Starts a session with the start key (pressed again until the session
  // waits for the game: the panel drops a press made while it was built).
  bool start_session() {
    if (!shown_panel()) return false;
    const KeyCode f8 = XKeysymToKeycode(display_, XK_F8);
    for (int press = 0; press < 5 && !ended_; ++press) {
      XTestFakeKeyEvent(display_, f8, True, 0);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      XTestFakeKeyEvent(display_, f8, False, 0);
      XSync(display_, False);
      if (wait_for([&] { return says("F7 stops the bot."); }, 5.0)) return true;
    }
    return false;
  }
  // Waits for the end; the exit status, or nullopt when it had to be killed.
  std::optional<int> wait_end(double seconds = 30.0) {
    wait_for([] { return false; }, seconds);
    if (!ended_) return std::nullopt;
    return WIFEXITED(status_) ? std::optional<int>(WEXITSTATUS(status_)) : std::optional<int>(-status_);
  }
  // The one run log's text.
  std::string log() const {
    std::error_code ec;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder_ / "data" / "logs", ec)) logs.push_back(entry.path());
    return logs.size() == 1 ? slurp(logs.front()) : std::string();
  }

 private:
  XvfbServer xvfb_;
  fs::path folder_;
  std::string out_path_;
  pid_t pid_ = -1;
  Display* display_ = nullptr;
  bool ended_ = false;
  int status_ = 0;
};

// Another program destroys the panel's window mid-session (no close
// request): the session stops as for a close, with its cause, the held input
// let go and the log saved, and the program ends with its usual code.
TEST(ProgramPanel, APanelWindowDestroyedFromOutsideIsAClose) {
  PanelProgram run("cw_program_panel_destroyed", R"({"api_key": "K", "market_history": {"enabled": false}})");
  ASSERT_TRUE(run.ok()) << "Xvfb or the program could not start";
  ASSERT_TRUE(run.start_session()) << "the session did not wait for the game:\n" << run.out();
  const std::optional<Window> panel = find_window(run.display(), "Coinwick");
  ASSERT_TRUE(panel.has_value());
  XDestroyWindow(run.display(), *panel);
  XSync(run.display(), False);
  const std::optional<int> code = run.wait_end();
  ASSERT_TRUE(code.has_value()) << "the program did not end after its window was destroyed:\n" << run.out();
  EXPECT_EQ(*code, 0);
  const std::string out = run.out();
  EXPECT_NE(out.find("[Window closed] STOP requested"), std::string::npos) << out;
  EXPECT_NE(out.find("\n--- Stopped: the control panel's window was closed ---\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("--- Stopped (F7"), std::string::npos) << out;
  EXPECT_NE(out.find("Log saved to: "), std::string::npos) << out;
  EXPECT_NE(run.log().find("--- Stopped: the control panel's window was closed ---"), std::string::npos);
}

// A stop signal ends panel mode as the close box does: with no session at
// once and with one line; with one, after the session stopped and saved its
// log.
TEST(ProgramPanel, AStopSignalEndsThePanelLikeItsCloseBox) {
  struct Case {
    int signal_number;
    bool session;
    std::string line;
  };
  const Case cases[] = {
      {SIGTERM, false, "\n--- Closing: the system asked the program to end (SIGTERM or SIGHUP) ---\n"},
      {SIGHUP, true, "\n--- Stopped: the terminal was closed (SIGHUP) ---\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    PanelProgram run("cw_program_panel_signal", R"({"api_key": "K", "market_history": {"enabled": false}})");
    ASSERT_TRUE(run.ok()) << "Xvfb or the program could not start";
    if (c.session) {
      ASSERT_TRUE(run.start_session()) << "the session did not wait for the game:\n" << run.out();
    } else {
      ASSERT_TRUE(run.shown_panel().has_value()) << run.out();
    }
    ::kill(run.pid(), c.signal_number);
    const std::optional<int> code = run.wait_end();
    ASSERT_TRUE(code.has_value()) << "the program did not end on the signal:\n" << run.out();
    EXPECT_EQ(*code, 0);
    const std::string out = run.out();
    const auto at = out.find(c.line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Log saved to: ") != std::string::npos, c.session) << out;
  }
}
}  // namespace
}  // namespace coinwick::test
