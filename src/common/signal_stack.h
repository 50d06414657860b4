#pragma once
// A stack for the signal handlers of the calling thread: a thread whose own
// stack overflowed can run its crash handler (which lets go of held keys)
// only on another one.

namespace coinwick {

// Gives the calling thread an alternate signal stack of its own, kept until
// the thread ends; a second call on the same thread does nothing.
void give_thread_signal_stack();

}  // namespace coinwick
