#pragma once
// Running another program (e.g. the OCR engine) from an argument vector,
// never through a shell.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick {

// The program could not be started, or it was killed after the time-out.
class SubprocessError : public std::runtime_error {
 public:
  enum class Kind { NotFound, StartFailed, TimedOut, IoFailed };
  SubprocessError(Kind kind, std::string program, const std::string& message)
      : std::runtime_error(message), kind(kind), program(std::move(program)) {}
  Kind kind;
  std::string program;
};

struct SubprocessResult {
  // The exit status; 128 + signal number when a signal ended it.
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on the search path when it has no slash) with
// argv[1..], writes `input` to its standard input and closes it, and
// collects standard output and error. After `timeout_seconds` the program is
// killed and SubprocessError(TimedOut) is thrown. Never uses a shell.
SubprocessResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                             double timeout_seconds = 30.0);

}  // namespace coinwick
