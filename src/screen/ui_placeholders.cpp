// Operations of UIController whose areas are not in this build yet. Each
// answers the safe "nothing": no input is sent and no dialog is seen. An
// area's own source file replaces its entries here.

#include "screen/ui_controller.h"

namespace coinwick {

}  // namespace coinwick
