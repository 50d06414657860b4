// The built program with a display: it opens the control panel, and a close
// request from the window manager ends it cleanly. The program runs from a
// folder of its own on a private X server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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

TEST(ProgramPanel, WithADisplayTheProgramOpensThePanelAndClosesCleanly) {
  XvfbServer xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok()) << "Xvfb could not start";
  const fs::path folder = fresh_temp_dir("cw_program_panel");
  const fs::path program = folder / "coinwick";
  std::error_code ec;
  fs::create_hard_link(COINWICK_PROGRAM, program, ec);
  if (ec) fs::copy_file(COINWICK_PROGRAM, program);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=" + xvfb.display());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv{path.data(), nullptr};
  const std::string out_path = (folder / "out.txt").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);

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

}  // namespace
}  // namespace coinwick::test
