// The saved-screen check command: reads every saved screen of the program
// folder's data/test_screens with the real screen readers and compares the
// readings with expected.json there (exit status 1 when a screen changed),
// or records them into it with --record.

#include <iostream>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "diagnostics/saved_screens.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  coinwick::app_paths::init_project_root(coinwick::platform::simulated_platform("the saved-screen check").process->executable_path());
  try {
    return coinwick::test_screens::main(args, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "The saved-screen check failed: " << e.what() << '\n';
    return 2;
  }
}
