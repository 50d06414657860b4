#include "common/subprocess.h"

#include <chrono>

#include <gtest/gtest.h>

namespace coinwick {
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

}  // namespace
}  // namespace coinwick
