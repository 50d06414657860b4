#include "app/console.h"

#include <iostream>

namespace coinwick {

void print_line(std::string_view text) {
  std::cout << text << '\n' << std::flush;
}

void print_error_line(std::string_view text) {
  std::cerr << text << '\n' << std::flush;
}

}  // namespace coinwick
