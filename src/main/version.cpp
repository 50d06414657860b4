#include "main/version.h"

namespace coinwick {

const char* version() { return COINWICK_VERSION; }

}  // namespace coinwick
