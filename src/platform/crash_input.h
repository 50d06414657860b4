#pragma once
// What a crash handler asks of the platform.

namespace coinwick::platform {

// From a crash handler: lets go of the keys and mouse buttons that this
// process's synthetic input holds down on the system, which would otherwise
// stay down for every program on the desktop. Best effort, for a process
// about to end; the simulated desktop holds nothing outside the process.
void release_input_at_crash() noexcept;

}  // namespace coinwick::platform
