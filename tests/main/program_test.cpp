// The built program as a user meets it: help, a bad or too open config.json,
// a second instance, and a console that is closed or goes away. Each test
// runs the real executable from a folder of its own, since the program keeps
// its settings, logs and lock beside itself.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <future>
#include <optional>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_lock.h"
#include "common/subprocess.h"
#include "platform/platform.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fresh_temp_dir("cw_program");
    std::error_code ec;
    fs::create_hard_link(COINWICK_PROGRAM, program(), ec);
    if (ec) fs::copy_file(COINWICK_PROGRAM, program());
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path program() const { return folder_ / "coinwick"; }
  fs::path config() const { return folder_ / "config.json"; }
  fs::path logs_dir() const { return folder_ / "data" / "logs"; }

  // Standard input is an empty pipe (not a terminal: no closing prompt).
  // Sessions are given a run-time limit of a fraction of a second: with no
  // game window the bot would wait for the game without end.
  SubprocessResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), program().string());
    return run_process(args, "", 120.0);
  }

  // Runs with standard input and error on the null device and standard
  // output on `stdout_fd`, or closed when it is -1. The exit code, or 128 +
  // the signal that ended the program.
  int run_with_stdout(std::vector<std::string> args, int stdout_fd) const {
    args.insert(args.begin(), program().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (stdout_fd < 0) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "could not start the program: " << rc;
      return -1;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<fs::path> logs() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs_dir(), ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string only_log() const {
    const auto all = logs();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::string() : slurp(all.front());
  }

  // A console session on `server`'s display where the game is not running,
  // started and seen waiting for the game; the test checks HasFailure() after.
  std::future<SubprocessResult> session_waiting_for_the_game(const XvfbServer& server) {
    auto running = std::async(std::launch::async, [this, display = server.display()] {
      return run_process({program().string(), "--no-gui"}, "", 60.0, {{"DISPLAY", display}});
    });
    auto log_says = [&](const std::string& part) {
      const auto files = logs();
      return files.size() == 1 && slurp(files.front()).find(part) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log_says("for the game window (closed, minimized or crashed?). F7 stops the bot.") &&
           std::chrono::steady_clock::now() < deadline) {
      if (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::timeout) {
        ADD_FAILURE() << "the program ended before it waited for the game: " << running.get().out;
        return running;
      }
    }
    EXPECT_TRUE(log_says("F7 stops the bot.")) << "the program did not wait for the game";
    return running;
  }

  fs::path folder_;
};

TEST_F(ProgramTest, HelpPrintsTheUsageAndStartsNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"--no-gui", "-h"}}) {
    const SubprocessResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* part : {"--no-gui", "--hours", "--recalibrate", "--selfcheck", "--help"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    EXPECT_NE(r.out.find("Program folder: " + folder_.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(config().string()), std::string::npos);
    EXPECT_NE(r.out.find(logs_dir().string()), std::string::npos);
    EXPECT_EQ(r.err, "");
    // No run log, no lock, no session.
    EXPECT_FALSE(fs::exists(folder_ / "data"));
    EXPECT_FALSE(fs::exists(InstanceLock::path_in(folder_)));
    EXPECT_EQ(r.out.find("Bot started"), std::string::npos);
  }
}

TEST_F(ProgramTest, SelfCheckReportNeverReplacesTheProgramsOwnFiles) {
  spit(config(), "{\"api_key\": \"secret\"}");
  for (const fs::path& path : {config(), folder_ / "data" / "bot_state.json"}) {
    const SubprocessResult r = run({"--selfcheck", path.string()});
    EXPECT_EQ(r.exit_code, 1) << path;
    EXPECT_NE(r.err.find("Refusing to write the self-check report to " + path.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing runs: " << path;
  }
  EXPECT_EQ(slurp(config()), "{\"api_key\": \"secret\"}");
  EXPECT_FALSE(fs::exists(folder_ / "data")) << "no run log, no state";
}

TEST_F(ProgramTest, AnUnreadableConfigIsNamedOnceNeverQuotedAndLeftAsItIs) {
  const std::string text = "{\"api_key\": \"SECRET-KEY-123\", ,}";
  spit(config(), text);
  ::chmod(config().c_str(), 0600);
  const SubprocessResult r = run({"--no-gui", "--nogui", "--hours", "0.0001"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string said = r.out + r.err;
  EXPECT_EQ(count(said, "Warning: " + config().string() + " could not be read ("), 1u) << said;
  EXPECT_EQ(count(said, "Ignoring the unknown argument '--nogui'"), 1u) << said;
  // No session starts on a file it cannot read: the start stops with a clear
  // line, without quoting the file, and never as a crash.
  EXPECT_EQ(said.find("--- The bot crashed ---"), std::string::npos) << said;
  EXPECT_EQ(said.find("Going on with the default settings"), std::string::npos) << said;
  EXPECT_EQ(count(said, "The bot will not start until you correct or remove it"), 1u) << said;
  EXPECT_EQ(count(said, "The bot does not start without your settings: correct the file or move it away, then start "
                        "again."),
            1u)
      << said;
  EXPECT_NE(said.find("--- Not started: fix the setting above and start the bot again ---"), std::string::npos) << said;
  const std::string log = only_log();
  EXPECT_NE(log.find("could not be read ("), std::string::npos);
  EXPECT_EQ(said.find("SECRET-KEY-123"), std::string::npos);
  EXPECT_EQ(log.find("SECRET-KEY-123"), std::string::npos);
  EXPECT_EQ(slurp(config()), text);
}

TEST_F(ProgramTest, AKeyFileOthersCanReadIsNarrowedOnceAndEachRunLogsPrivatelyToItsOwnFile) {
  spit(config(), R"({"api_key": "SECRET-KEY-123"})");
  ::chmod(config().c_str(), 0644);
  const SubprocessResult first = run({"--no-gui", "--hours", "0.0001"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(mode_of(config()), 0600u);
  EXPECT_EQ(count(first.out, config().string() + " could be read by other users of this computer (mode 0644); it is now 0600"),
            1u)
      << first.out;

  const SubprocessResult second = run({"--no-gui", "--hours", "0.0001"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out.find("could be read by other users"), std::string::npos);

  // A run that ends releases the lock; runs never share a log.
  const auto files = logs();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(count(slurp(file), "Logging this run to "), 1u);
    EXPECT_EQ(slurp(file).find("SECRET-KEY-123"), std::string::npos);
  }
}

TEST_F(ProgramTest, ASecondInstanceInTheSameFolderIsRefused) {
  {
    const InstanceLock running = InstanceLock::acquire(InstanceLock::path_in(folder_));
    ASSERT_TRUE(running.held());
    const SubprocessResult r = run({"--no-gui", "--hours", "0.0001"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Coinwick is already running from " + folder_.string() + " (process " +
                         std::to_string(::getpid()) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(logs_dir()));
  }
  // The system let go of the lock with its holder.
  const SubprocessResult r = run({"--no-gui", "--hours", "0.0001"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ProgramTest, AClosedOrBrokenStandardOutputNeitherEndsTheRunNorGarblesTheLog) {
  // A session's start and end lines carry the date and the offset from UTC
  // as well.
  const std::regex stamped(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d|\d\d:\d\d:\d\d) )");
  const std::regex dated(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d (--- Starting Automated Trading Bot ---|Log saved to: ))");
  auto check_log = [&](const fs::path& file) {
    const std::string log = slurp(file);
    EXPECT_NE(log.find("Log saved to: " + file.string()), std::string::npos) << log;
    // Every line carries its time: nothing printed to the console landed in
    // the file raw.
    int dated_lines = 0;
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
      EXPECT_TRUE(std::regex_search(line, stamped)) << line;
      if (std::regex_search(line, dated)) ++dated_lines;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_EQ(dated_lines, 2) << log;
  };

  EXPECT_EQ(run_with_stdout({"--no-gui", "--hours", "0.0001"}, -1), 0);
  ASSERT_EQ(logs().size(), 1u);
  check_log(logs().back());

  // `coinwick | head -0`: the reader is gone before the first line.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  EXPECT_EQ(run_with_stdout({"--no-gui", "--hours", "0.0001"}, pipe_fds[1]), 0);
  ::close(pipe_fds[1]);
  ASSERT_EQ(logs().size(), 2u);
  check_log(logs().back());
}

// On an X11 desktop where the game is not running, the session waits for it;
// the stop key, pressed on the real keyboard of that display (XTest from a
// connection of the test's own), ends the wait and the run cleanly.
TEST_F(ProgramTest, StopKeyOnTheX11DesktopEndsASessionThatWaitsForTheGame) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  auto running = session_waiting_for_the_game(server);
  if (HasFailure()) return;

  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode f7 = XKeysymToKeycode(d, XK_F7);
  ASSERT_NE(f7, 0);
  XTestFakeKeyEvent(d, f7, True, 0);
  XSync(d, False);
  // Held across a few of the hotkey thread's polls.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  XTestFakeKeyEvent(d, f7, False, 0);
  XSync(d, False);

  const SubprocessResult r = running.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Desktop: the X11 display " + server.display() + "."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Window binding: not bound (game window not found)"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\n--- Stopped (F7 or the Stop button) ---\n"), 1u) << r.out;
  EXPECT_EQ(r.out.find("Forcing the bot to quit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Log saved to: "), std::string::npos) << r.out;

  // Nothing is left down on the display: no key, no button.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  EXPECT_TRUE(std::all_of(std::begin(keys), std::end(keys), [](char byte) { return byte == 0; }));
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u);
  XCloseDisplay(d);
}

// The program's threads share the heap arenas it sets at its start, as the
// long-session benchmark measures it. Seen from outside in the running
// program's address map: the system allocator keeps each arena beyond the
// first in a region of its own, 64 MiB and aligned to it. (A sanitizer's
// allocator, which replaces the system's, has none to see.)
TEST_F(ProgramTest, TheProgramsThreadsShareItsHeapArenas) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  auto running = session_waiting_for_the_game(server);
  if (HasFailure()) return;
  pid_t pid = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == program()) pid = std::stoi(entry.path().filename().string());
  }
  ASSERT_NE(pid, 0) << "the running program was not found";
  // A session's threads take their arenas at their first allocations.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string maps = slurp(fs::path("/proc") / std::to_string(pid) / "maps");
  ::kill(pid, SIGTERM);
  const SubprocessResult r = running.get();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  if (maps.find("libasan") != std::string::npos) GTEST_SKIP() << "the sanitizer's allocator has no arenas";

  constexpr std::uint64_t kArena = 64ull << 20;
  int arenas = 0;
  // A read-write region begun at a 64 MiB boundary on the line before.
  std::optional<std::uint64_t> open_from;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    std::uint64_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    const std::optional<std::uint64_t> before = std::exchange(open_from, std::nullopt);
    if (line.find('/') != std::string::npos || line.find('[') != std::string::npos) continue;
    // An arena: its read-write start, and the rest of its 64 MiB reserved.
    if (std::string(perms) == "rw-p" && from % kArena == 0) {
      if (to - from == kArena) {
        ++arenas;
      } else {
        open_from = from;
      }
    } else if (std::string(perms) == "---p" && before && to == *before + kArena) {
      ++arenas;
    }
  }
  EXPECT_EQ(arenas, platform::HEAP_ARENAS - 1) << "arenas beyond the system allocator's first";
}

TEST_F(ProgramTest, ItemListsShipToTheFolderTheProgramReads) {
  const fs::path built = fs::path(COINWICK_PROGRAM).parent_path();
  EXPECT_EQ(slurp(built / "lists" / "README.txt"), slurp(fs::path(COINWICK_SOURCE_DIR) / "data" / "lists" / "README.txt"));
}

// The X server goes away under a console session that waits for the game:
// the session ends on the lost display and says so, not as a stop the user
// asked for, lets go of what it holds and saves its log.
TEST_F(ProgramTest, ALostDisplayEndsAConsoleSessionAndTheLogSaysWhy) {
  XvfbServer server;
  if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
  auto running = session_waiting_for_the_game(server);
  if (HasFailure()) return;

  server.stop();
  const SubprocessResult r = running.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string stopped =
      "\n--- Stopped: the display was lost (The connection to the X display " + server.display() + " was lost.) ---\n";
  EXPECT_EQ(count(r.out, stopped), 1u) << r.out;
  EXPECT_EQ(r.out.find("--- Stopped (F7"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "Log saved to: "), 1u) << r.out;
  const std::string log = only_log();
  EXPECT_NE(log.find("--- Stopped: the display was lost (The connection to the X display "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Log saved to: "), std::string::npos) << log;
}

}  // namespace
}  // namespace coinwick::test
