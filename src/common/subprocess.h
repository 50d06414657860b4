#pragma once
// Running another program (e.g. the OCR engine) from an argument vector,
// never through a shell.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coinwick {

// The program could not be started, or it was killed after the time-out,
// for writing more than the output limit or because its caller gave up.
class SubprocessError : public std::runtime_error {
 public:
  enum class Kind { NotFound, StartFailed, TimedOut, IoFailed, OutputTooLarge, Cancelled };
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

// Variables set in the program's environment on top of this process's own
// (name, value); a name given here replaces the inherited value.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Output beyond this many bytes on either stream ends the run.
inline constexpr std::size_t kMaxProcessOutputBytes = 16 * 1024 * 1024;

// Runs argv[0] (looked up on the search path when it has no slash) with
// argv[1..] in a process group of its own, writes `input` to its standard
// input and closes it, and collects standard output and error until the
// program itself exits (a child it left behind holding the output open does
// not keep the call waiting). After `timeout_seconds`, or when either stream
// passes `max_output_bytes`, the whole group is killed and SubprocessError
// (TimedOut, OutputTooLarge) is thrown; likewise (Cancelled) once
// `cancelled`, asked at least every 0.1 s while the program runs, answers
// true. Never uses a shell; the environment is this process's plus
// `environment`.
SubprocessResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                             double timeout_seconds = 30.0, const EnvironmentOverrides& environment = {},
                             std::size_t max_output_bytes = kMaxProcessOutputBytes,
                             const std::function<bool()>& cancelled = {});

}  // namespace coinwick
