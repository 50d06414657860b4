// The report of an error nobody could handle: the calls that were active at
// the throw, between the place it was caught and the error itself.

#include "main/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"

namespace coinwick::test {

// Outside an anonymous namespace: the test program exports these names, so
// the trace can name them.
[[gnu::noinline]] void hang_the_trading_post() { throw TradingPostHung("the trading post is hung"); }
// Thrown inside the C++ library, not by the program's own code.
[[gnu::noinline]] void read_past_the_end() {
  std::vector<int> none;
  (void)none.at(3);
}

[[gnu::noinline]] std::string trace_of(void (*fail)()) {
  try {
    fail();
  } catch (...) {
    return exception_trace(std::current_exception(), "in a cycle of the main trading loop");
  }
  return {};
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The first line that holds `name`, or the number of lines.
size_t line_naming(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(name) != std::string::npos) return i;
  }
  return lines.size();
}

TEST(ExceptionTrace, NamesTheCallsOfTheThrowOutermostFirst) {
  struct Case {
    void (*fail)();
    std::string thrower;
    std::string error;
  };
  const Case cases[] = {
      {.fail = hang_the_trading_post,
       .thrower = "coinwick::test::hang_the_trading_post",
       .error = "coinwick::TradingPostHung: the trading post is hung"},
      {.fail = read_past_the_end, .thrower = "coinwick::test::read_past_the_end", .error = "std::out_of_range: "},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = lines_of(trace_of(c.fail));
    ASSERT_GE(lines.size(), 5u) << c.thrower;
    EXPECT_EQ(lines[0], "Traceback (most recent call last):");
    EXPECT_EQ(lines[1], "  in a cycle of the main trading loop");
    EXPECT_EQ(lines.back().rfind(c.error, 0), 0u) << lines.back();
    const size_t caught = line_naming(lines, "coinwick::test::trace_of");
    const size_t thrown = line_naming(lines, c.thrower);
    EXPECT_LT(caught, thrown) << c.thrower;
    EXPECT_LT(thrown, lines.size() - 1) << c.thrower;
    for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
  }
}

TEST(ExceptionTrace, AnErrorWithoutKeptCallsIsDescribedAsBefore) {
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(exception_trace(std::current_exception(), "in main"),
              "Traceback (most recent call last):\n  in main\nint");
  }
}

}  // namespace
}  // namespace coinwick::test
