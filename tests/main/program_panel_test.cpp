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

}  // namespace
}  // namespace coinwick::test
