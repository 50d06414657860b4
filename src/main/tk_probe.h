#pragma once
// Whether the window toolkit can be used by this process.

#include <optional>
#include <string>

namespace coinwick {

// nullopt when Tk can create an interpreter and open a display; otherwise
// why not ("the window toolkit (Tk) is not installed", "... could not open a
// display"). The probe leaves no window and no interpreter behind.
std::optional<std::string> tk_unavailable_reason(const char* argv0);

}  // namespace coinwick
