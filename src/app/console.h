#pragma once
// Printing. All console output is the run log, so every component prints
// through the standard streams; components that tests listen to take a
// LinePrinter instead of writing to a stream themselves.

#include <functional>
#include <string_view>

namespace coinwick {

// Prints one line: the text, then a line feed.
using LinePrinter = std::function<void(std::string_view)>;

// One line to standard output / standard error, flushed.
void print_line(std::string_view text);
void print_error_line(std::string_view text);

}  // namespace coinwick
