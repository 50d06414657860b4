#include "common/subprocess.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

TEST(Subprocess, FeedsInputAndCollectsOutputs) {
  auto r = run_process({"/bin/cat"}, "hello\nworld");
  EXPECT_EQ(r.out, "hello\nworld");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);

  r = run_process({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.exit_code, 128 + 9);
}

TEST(Subprocess, ArgumentsReachTheProgramUnchanged) {
  // Looked up on the search path, and no shell in between.
  auto r = run_process({"printf", "%s|", "a b", "$(echo x); rm -rf /nonexistent", "*"});
  EXPECT_EQ(r.out, "a b|$(echo x); rm -rf /nonexistent|*|");
}

TEST(Subprocess, LargeInputAndOutputDoNotDeadlock) {
  std::string big;
  for (int i = 0; big.size() < 4'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  auto r = run_process({"/bin/cat"}, big, 60);
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_TRUE(r.out == big);

  // Output on both streams while the input is still being written.
  r = run_process({"/bin/sh", "-c", "cat; cat /dev/null; i=0; while [ $i -lt 2000 ]; do echo e$i >&2; i=$((i+1)); done"},
                  big, 60);
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_NE(r.err.find("e1999\n"), std::string::npos);
}

TEST(Subprocess, ProgramThatIgnoresItsInputDoesNotKillUs) {
  auto r = run_process({"/bin/sh", "-c", "echo done"}, std::string(2'000'000, 'x'));
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Subprocess, TimeOutKillsTheProgram) {
  auto start = std::chrono::steady_clock::now();
  try {
    run_process({"sleep", "10"}, {}, 0.3);
    ADD_FAILURE() << "no time-out";
  } catch (const SubprocessError& e) {
    EXPECT_EQ(e.kind, SubprocessError::Kind::TimedOut);
    EXPECT_EQ(e.program, "sleep");
    EXPECT_NE(std::string(e.what()).find("sleep"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A stop during a long run of the program was seen only when it ended.
TEST(Subprocess, ACallerThatGivesUpEndsTheProgramAtTheNextAsk) {
  int asks = 0;
  try {
    run_process({"sleep", "10"}, {}, 30, {}, kMaxProcessOutputBytes, [&] { return ++asks >= 3; });
    ADD_FAILURE() << "the run went on";
  } catch (const SubprocessError& e) {
    EXPECT_EQ(e.kind, SubprocessError::Kind::Cancelled);
    EXPECT_EQ(e.program, "sleep");
  }
  EXPECT_EQ(asks, 3);
  // A caller that never gives up is asked all through the run, every 0.1 s
  // at the most (a slower machine only asks more often than this), and
  // changes nothing.
  asks = 0;
  const auto r = run_process({"/bin/sh", "-c", "sleep 0.5; echo done"}, {}, 30, {}, kMaxProcessOutputBytes,
                             [&] { return ++asks < 0; });
  EXPECT_EQ(r.out, "done\n");
  EXPECT_GE(asks, 4);
}

TEST(Subprocess, StartFailuresNameTheProgram) {
  struct Case {
    std::vector<std::string> argv;
    SubprocessError::Kind kind;
  };
  const Case cases[] = {
      {{"coinwick-no-such-program"}, SubprocessError::Kind::NotFound},
      {{"/nonexistent/dir/prog"}, SubprocessError::Kind::NotFound},
      {{"/etc/passwd"}, SubprocessError::Kind::StartFailed},
  };
  for (const auto& c : cases) {
    try {
      run_process(c.argv, "input");
      ADD_FAILURE() << c.argv[0];
    } catch (const SubprocessError& e) {
      EXPECT_EQ(e.kind, c.kind) << e.what();
      EXPECT_EQ(e.program, c.argv[0]);
      EXPECT_NE(std::string(e.what()).find(c.argv[0]), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(run_process({}), SubprocessError);
}

// True while `pid` runs (a zombie counts as ended). Waits up to 5 s for a
// kill to take effect, so a slow signal delivery is not taken for survival.
bool still_running(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Subprocess, TimeOutEndsTheProgramsChildrenToo) {
  const auto dir = test::fresh_temp_dir("cw-subprocess");
  const auto pid_file = dir / "grandchild.pid";
  try {
    run_process({"/bin/sh", "-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pid_file.string()}, {}, 0.5);
    ADD_FAILURE() << "no time-out";
  } catch (const SubprocessError& e) {
    EXPECT_EQ(e.kind, SubprocessError::Kind::TimedOut);
  }
  const auto text = read_file(pid_file);
  ASSERT_TRUE(text && !text->empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(*text));
  EXPECT_FALSE(still_running(grandchild)) << "the wrapper's child survived the time-out";
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  std::filesystem::remove_all(dir);
}

TEST(Subprocess, FinishedProgramIsNotTimedOutByAChildHoldingItsOutput) {
  // The shell exits at once; the sleep it leaves keeps both outputs open.
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_process({"/bin/sh", "-c", "sleep 5 & echo done; echo note >&2"}, {}, 3);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "note\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Subprocess, EndlessOutputIsCutAtTheLimit) {
  struct Case {
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exec yes"}},
      {{"/bin/sh", "-c", "exec yes >&2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const auto start = std::chrono::steady_clock::now();
    try {
      run_process(c.argv, {}, 60, {}, 1 << 20);
      ADD_FAILURE() << "no limit";
    } catch (const SubprocessError& e) {
      EXPECT_EQ(e.kind, SubprocessError::Kind::OutputTooLarge);
      EXPECT_NE(std::string(e.what()).find("more than 1048576 bytes"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // Output up to the limit is kept whole.
  const auto r = run_process({"/bin/sh", "-c", "head -c 1048576 /dev/zero"}, {}, 60, {}, 1 << 20);
  EXPECT_EQ(r.out.size(), 1u << 20);
}

TEST(Subprocess, DeadlineHoldsWhileAWriterKeepsThePipeFull) {
  const auto start = std::chrono::steady_clock::now();
  try {
    run_process({"/bin/sh", "-c", "exec cat /dev/zero"}, {}, 0.5, {}, std::size_t{1} << 40);
    ADD_FAILURE() << "no time-out";
  } catch (const SubprocessError& e) {
    EXPECT_EQ(e.kind, SubprocessError::Kind::TimedOut);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(Subprocess, EnvironmentOverridesReachOnlyTheProgram) {
  ::setenv("COINWICK_TEST_INHERITED", "kept", 1);
  ::setenv("COINWICK_TEST_REPLACED", "old", 1);
  const auto r = run_process({"/bin/sh", "-c",
                              "echo \"$COINWICK_TEST_INHERITED $COINWICK_TEST_REPLACED $COINWICK_TEST_NEW\"; "
                              "env | grep -c '^COINWICK_TEST_REPLACED='"},
                             {}, 30, {{"COINWICK_TEST_REPLACED", "new"}, {"COINWICK_TEST_NEW", "a b=c"}});
  EXPECT_EQ(r.out, "kept new a b=c\n1\n");
  EXPECT_STREQ(::getenv("COINWICK_TEST_REPLACED"), "old");
  EXPECT_EQ(::getenv("COINWICK_TEST_NEW"), nullptr);
  EXPECT_THROW(run_process({"/bin/true"}, {}, 30, {{"A=B", "x"}}), SubprocessError);
  EXPECT_THROW(run_process({"/bin/true"}, {}, 30, {{"", "x"}}), SubprocessError);
}

}  // namespace
}  // namespace coinwick::test
