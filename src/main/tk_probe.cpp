#include "main/tk_probe.h"

#include <cstdlib>

#include <tcl.h>
#include <tk.h>

namespace coinwick {

std::optional<std::string> tk_unavailable_reason(const char* argv0) {
  // Without a display Tk_Init fails anyway; asking first keeps X11 from
  // printing its own complaints.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::string("the window toolkit (Tk) has no display to open");
  }
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (interp == nullptr) return std::string("the window toolkit (Tk) is not installed");
  std::optional<std::string> reason;
  if (Tcl_Init(interp) != TCL_OK) {
    reason = std::string("the window toolkit (Tk) is not installed (") + Tcl_GetStringResult(interp) + ")";
  } else if (Tk_Init(interp) != TCL_OK) {
    reason = std::string("the window toolkit (Tk) could not start (") + Tcl_GetStringResult(interp) + ")";
  } else {
    Tcl_Eval(interp, "destroy .");
  }
  Tcl_DeleteInterp(interp);
  return reason;
}

}  // namespace coinwick
