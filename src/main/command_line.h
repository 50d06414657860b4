#pragma once
// The command line as the entry reads it: exact whole arguments, in any
// order; an option's value is the argument right after its first occurrence,
// whatever that argument is, except that the self-check's report path is
// never an argument that begins with "-".

#include <string>
#include <vector>

namespace coinwick {

// "--help" or "-h" stands among the arguments as an argument of its own (not
// as the value of "--hours" or "--selfcheck").
bool wants_help(const std::vector<std::string>& args);

// The arguments that are neither options nor an option's value, in order.
// They are ignored; the entry names each in one line.
std::vector<std::string> unknown_arguments(const std::vector<std::string>& args);

// The usage: the options, the program folder (app_paths::project_root) and
// where config.json and the run logs are in it.
std::string usage_text();

}  // namespace coinwick
