// Reading the command line: help, and the arguments that are ignored.

#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coinwick::test {
namespace {

TEST(CommandLineTest, HelpAndUnknownArgumentsRespectOptionValues) {
  struct Case {
    std::vector<std::string> args;
    bool help = false;
    std::vector<std::string> unknown = {};
  };
  const std::vector<Case> cases = {
      {.args = {"--help"}, .help = true},
      {.args = {"--no-gui", "-h"}, .help = true},
      {.args = {}},
      // An option's value is the next argument, whatever it is.
      {.args = {"--hours", "-h"}},
      // ... except that the self-check's report path is never an option.
      {.args = {"--selfcheck", "--help"}, .help = true},
      {.args = {"--selfcheck", "--no-gui"}},
      {.args = {"--selfcheck", "report.json"}},
      {.args = {"--hours", "2", "--hours", "3"}, .unknown = {"3"}},
      // Exact whole texts only: no case folding, no abbreviations, no "=".
      {.args = {"--HELP", "--nogui", "--help=yes", "--no-gui", "--hour"},
       .unknown = {"--HELP", "--nogui", "--help=yes", "--hour"}},
      {.args = {"--recalibrate", "--hours"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(wants_help(c.args), c.help);
    EXPECT_EQ(unknown_arguments(c.args), c.unknown);
  }
}

}  // namespace
}  // namespace coinwick::test
