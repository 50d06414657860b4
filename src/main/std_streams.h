#pragma once

namespace coinwick {

// Binds each of the standard descriptors 0, 1 and 2 that the process was
// started without (`coinwick >&-`, a launcher with no console) to the null
// device. Otherwise the next file the program opens (the run log) would get
// that number, and everything printed to the console would land in it raw.
void bind_missing_standard_streams();

}  // namespace coinwick
