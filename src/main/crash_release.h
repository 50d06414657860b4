#pragma once
// A crash (abort, segfault, bus error, an illegal instruction or arithmetic
// fault, std::terminate) lets go of the keys and mouse buttons the bot holds
// on the desktop before the process ends. The handler in place before (the
// system's core dump, a sanitizer's report, the standard library's
// terminate message) still runs and writes its record. A kill -9 cannot be
// caught: the README says what to do then.

namespace coinwick {

// Installs the handlers once per process; later calls do nothing.
void release_input_on_crash();

}  // namespace coinwick
