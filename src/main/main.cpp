#include <cstdlib>
#include <exception>

#include "app/console.h"
#include "app/run_log.h"
#include "main/entry.h"
#include "main/trace.h"

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = coinwick::run_entry(argc, argv);
  } catch (...) {
    coinwick::print_error_line(coinwick::exception_trace(std::current_exception(), "in main"));
    code = 1;
  }
  // Detached threads (hotkeys, collectors) may still run: end without static
  // destructors, after the logs have everything.
  coinwick::flush_logs();
  std::_Exit(code);
}
