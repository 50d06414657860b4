#pragma once

namespace coinwick {

// The program's version text, e.g. "0.1.0".
const char* version();

}  // namespace coinwick
