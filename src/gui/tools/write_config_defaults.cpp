// Build step: writes config.defaults.json beside the program from the
// settings schema's defaults, so the file can never drift from the schema.

#include <cstdio>
#include <exception>

#include "gui/settings_schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_config_defaults <path of config.defaults.json>\n");
    return 2;
  }
  try {
    coinwick::settings::write_defaults_file(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 1;
  }
  return 0;
}
